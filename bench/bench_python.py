"""The Python package against the C++ library, side by side on the same data.

Usage (from the source folder, after building):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [BUILD-FOLDER [FILE]]

Runs build/bench_python_reference (which writes the 64 MiB bench file when it is missing and
times processMagnet on it and the field of its record on 10^6 points in a C++ loop), then
times, best of five, rotcoil.analyse on the same file, analyse followed by Analysis.write
(all that processMagnet does), and Record.field on the same 10^6 points in one call.
Then numpy's Horner evaluation of the same series on the same points. Targets: analyse
within 1.2x of processMagnet, field within 2x of the loop and at or below numpy's Horner.
"""

import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import rotcoil

RUNS = 5
POINTS = 1000000


def best(call):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    path = sys.argv[2] if len(sys.argv) > 2 else "/tmp/rotcoil_bench_raw.dat"
    lines = subprocess.run([str(build / "bench_python_reference"), path], check=True,
                           capture_output=True, text=True).stdout.split("\n")
    cpp = {name: float(value) for name, value in (line.split() for line in lines if line)}

    analyse = best(lambda: rotcoil.analyse(path))
    with tempfile.TemporaryDirectory() as folder:
        road = best(lambda: rotcoil.analyse(path).write(folder))
    rec = rotcoil.load_raw(path)
    t = np.arange(POINTS) / (POINTS - 1)
    x, y = -0.01 + 0.02 * t, 0.006 - 0.012 * t
    field = best(lambda: rec.field(x, y))
    assert abs(rec.field(x, y)[POINTS // 3].real - cpp["field_check"]) < 1e-12
    # The same series by numpy: Horner's rule in z over the complex coefficients.
    coefficients = rec.pn[0] + 1j * rec.ps[0]
    z = x + 1j * y

    def horner():
        total = np.zeros_like(z)
        for c in coefficients[::-1]:
            total = total * z + c
        return total

    numpy_horner = best(horner)
    assert abs(horner()[POINTS // 3].real - rec.field(x, y)[POINTS // 3].real) < 1e-9

    size = pathlib.Path(path).stat().st_size / 2**20
    print(f"{path}: {size:.1f} MiB, {rec.nharm} terms; best of {RUNS}")
    print(f"{'measurement':<40}{'C++ ms':>10}{'Python ms':>12}{'ratio':>8}")
    for name, ours, theirs in (("analyse vs processMagnet", analyse, cpp["processMagnet"]),
                               ("analyse + write vs processMagnet", road, cpp["processMagnet"]),
                               (f"field, {POINTS} points", field, cpp["field"])):
        print(f"{name:<40}{theirs:>10.1f}{ours:>12.1f}{ours / theirs:>8.2f}")
    print(f"{'field against numpy Horner':<40}{numpy_horner:>10.1f}{field:>12.1f}"
          f"{field / numpy_horner:>8.2f}   (numpy in the C++ column)")
    met = analyse <= 1.2 * cpp["processMagnet"] and field <= 2 * cpp["field"] and \
        field <= numpy_horner
    print("targets (analyse <= 1.2x processMagnet, field <= 2x the loop and <= numpy's "
          f"Horner): {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
