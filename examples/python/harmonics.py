"""Analyses one bundled example magnet as rotcoil does and plots its field harmonics.

Usage: harmonics.py [RAW-FILE [PNG-FILE]]
  (defaults: the example QUOLT-PMQ_0501_0001_001.dat and harmonics.png in the current folder)

With the package built by CMake and not installed:
  PYTHONPATH=build/python /usr/bin/python3 examples/python/harmonics.py
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import numpy as np

import rotcoil

ROOT = pathlib.Path(__file__).resolve().parents[2]
RAW = ROOT / "examples" / "Vorna" / "Measurements" / "Raw coil data" / "QUOLT-PMQ_0501_0001_001.dat"
LENGTH = 0.057441176969023  # nominal length of the 0501 magnets, m


def main():
    raw = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else RAW
    png = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path("harmonics.png")
    res = rotcoil.analyse(raw, LENGTH)
    print(f"{raw.name}: offset x = {res.offset_x_um:.2f} um, y = {res.offset_y_um:.2f} um, "
          f"roll = {res.roll_mrad:.3f} mrad")

    # b1 .. bN and a1 .. aN, the main quadrupole b2 (10000 by definition) left out.
    n = np.arange(1, res.nharm + 1)
    other = n != 2
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    for ax, radius in ((axes[0], res.refr), (axes[1], rotcoil.SECOND_RADIUS)):
        normal = np.array([res.b(k, radius) for k in n])
        skew = np.array([res.a(k, radius) for k in n])
        ax.bar(n[other] - 0.2, normal[other], width=0.4, label="normal $b_n$")
        ax.bar(n[other] + 0.2, skew[other], width=0.4, label="skew $a_n$")
        ax.axhline(0.0, color="black", linewidth=0.6)
        ax.set_xticks(n[other], [str(k) for k in n[other]])
        ax.set_xlabel("n (1 dipole, 3 sextupole, 6 dodecapole, ...)")
        ax.set_title(f"at R = {radius * 1000:g} mm")
        ax.grid(axis="y", alpha=0.3)
    axes[0].set_ylabel("units (1e-4 of the quadrupole at R)")
    axes[0].legend()
    fig.suptitle(f"{raw.name}: centred and aligned, main field "
                 f"{res.units_ref[0, 0] / LENGTH:.2f} T/m")
    fig.tight_layout()
    fig.savefig(png, dpi=100)
    print(f"wrote {png}")


if __name__ == "__main__":
    main()
