"""Analyses one bundled example magnet as rotcoil does and plots its field harmonics.

Usage: harmonics.py [RAW-FILE [PNG-FILE]]
  (defaults: the example QUOLT-PMQ_0501_0001_001.dat and docs/harmonics.png)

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
    png = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "docs" / "harmonics.png"
    res = rotcoil.analyse(raw, LENGTH)
    print(f"{raw.name}: centre moved by DX = {res.dx * 1e6:.2f} um, DY = {res.dy * 1e6:.2f} um, "
          f"rotated by {res.angle * 1e3:.3f} mrad")

    # Row 0 of the units table is the integrated main field; row n + 1 is harmonic n.
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    for ax, units, radius in ((axes[0], res.units_ref, res.refr * 1000),
                              (axes[1], res.units_10mm, 10.0)):
        harmonics = units[1:]
        n = np.arange(len(harmonics))
        other = n != 1  # the main quadrupole reads 10000 by definition
        ax.bar(n[other] - 0.2, harmonics[other, 0], width=0.4, label="normal $b_n$")
        ax.bar(n[other] + 0.2, harmonics[other, 1], width=0.4, label="skew $a_n$")
        ax.axhline(0.0, color="black", linewidth=0.6)
        ax.set_xticks(n[other], [str(2 * (k + 1)) for k in n[other]])
        ax.set_xlabel("poles (2 dipole, 6 sextupole, ...)")
        ax.set_title(f"at R = {radius:g} mm")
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
