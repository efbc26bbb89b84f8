"""analyse_records against rotcoil-report: every record centred and aligned on its own, the
values of its records.csv to the last bit, the magnet's offset and roll by record, and for a
file of one record the numbers of analyse."""

import csv
import io
import re
import subprocess

import numpy as np
import pytest

import rotcoil
from conftest import BENCHGEN, JOBS, PROGRAM_ENV, RAW_DIR, REPORT

# records.csv's columns of units: "b<n>_<R>mm" and "a<n>_<R>mm".
UNITS_COLUMN = re.compile(r"^([ab])([0-9]+)_(\S+)mm$")


def test_values_are_the_reports_records(tmp_path):
    name, length, target = JOBS[0]  # seven records, centred on a dipole of 0.377 T
    subprocess.run([REPORT, "-l", str(length), "-t", *map(str, target), "-o", str(tmp_path),
                    str(RAW_DIR / name)], check=True, stdout=subprocess.DEVNULL, timeout=60,
                   env=PROGRAM_ENV)
    table = list(csv.DictReader(io.StringIO((tmp_path / f"{name}records.csv").read_text())))
    res = rotcoil.analyse_records(RAW_DIR / name, length, target)
    assert (res.records, res.nharm, res.refr) == (7, 15, 0.02)
    assert len(table) == 7

    columns = {"offset_x_um": res.offset_x_um, "offset_y_um": res.offset_y_um,
               "roll_mrad": res.roll_mrad}
    for column in table[0]:
        m = UNITS_COLUMN.match(column)
        if m:
            n, radius = int(m.group(2)), float(m.group(3)) / 1000
            columns[column] = (res.b if m.group(1) == "b" else res.a)(n, radius)
    assert len(columns) == 3 + 4 * 15
    # Both are the same doubles: the report prints the shortest text that reads back.
    for column, values in columns.items():
        assert [float(row[column]) for row in table] == values.tolist(), column

    assert np.array_equal(res.offset_x_um, -res.dx * 1e6)
    assert np.array_equal(res.offset_y_um, -res.dy * 1e6)
    assert np.array_equal(res.roll_mrad, -res.angle * 1e3)
    # The integrated main field of each record, which averages to the magnet's.
    assert res.main.mean() == pytest.approx(rotcoil.analyse(RAW_DIR / name, length,
                                                            target).units_ref[0, 0], rel=1e-9)
    with pytest.raises(IndexError):
        res.b(16, 0.01)
    with pytest.raises(ValueError):
        res.a(3, 0.0)


def test_one_record_gives_the_analysis_of_the_file(tmp_path):
    raw = tmp_path / "one.dat"
    subprocess.run([BENCHGEN, "--records", "1", "--x0", "3.1e-5", "--y0", "-1.7e-5", "--roll",
                    "1.4e-3", "--b", "3=2.2", "--a", "4=-0.6", str(raw)], check=True,
                   timeout=60, env=PROGRAM_ENV)
    one = rotcoil.analyse_records(raw, 0.06, (0.0, 0.01), jobs=3)
    whole = rotcoil.analyse(raw, 0.06, (0.0, 0.01))
    assert one.records == 1
    assert (one.dx[0], one.dy[0], one.angle[0]) == (whole.dx, whole.dy, whole.angle)
    assert (one.offset_x_um[0], one.roll_mrad[0]) == (whole.offset_x_um, whole.roll_mrad)
    for n in range(1, 16):
        assert (one.b(n, 0.01)[0], one.a(n, 0.01)[0]) == (whole.b(n, 0.01), whole.a(n, 0.01))


def test_errors_are_the_reports(tmp_path):
    bad = tmp_path / "bad.dat"
    bad.write_text("Ref. radius: 20\n")
    with pytest.raises(rotcoil.Error, match="No 'Loop Lengths' line in raw file"):
        rotcoil.analyse_records(bad)
    with pytest.raises(rotcoil.Error, match="Cannot open raw file"):
        rotcoil.analyse_records(tmp_path / "missing.dat")
    with pytest.raises(ValueError):
        rotcoil.analyse_records(bad, float("nan"))
