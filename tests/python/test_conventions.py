"""One magnet, one naming, one sign in every tool: a generated magnet with its centre at
(+50 um, -20 um) from the coil axis, rolled by +2 mrad, with b3 = -2.73 and a3 = +1.15
units, shows those signed values under the names offset_x_um, offset_y_um, roll_mrad, b3
and a3 in the generator's own description, in rotcoil-series' table, in rotcoil-report's records
and summary and in every result of the Python package; rotcoil's note keeps its words and gives the opposite displacement and
rotation."""

import csv
import io
import re
import subprocess

import pytest

import rotcoil
from conftest import BENCHGEN, PROGRAM_ENV, REPORT, ROTCOIL, SERIES

LENGTH = 0.0574
MAGNET = {"offset_x_um": 50.0, "offset_y_um": -20.0, "roll_mrad": 2.0, "b3": -2.73, "a3": 1.15}
GENERATOR = ["--harmonics", "15", "--gradient", "61.45", "--nominal-length", str(LENGTH),
             "--x0", "50e-6", "--y0", "-20e-6", "--roll", "2e-3", "--b", "3=-2.73",
             "--a", "3=1.15", "--b", "6=5.36", "--records", "4"]

# The analysis undoes the generator's transforms to rounding: 1e-9 of a unit, a micrometre
# and a milliradian is far below what any table prints, and far above the rounding of a few
# rotations and translations of 15 terms. The series' table is judged on the digits it
# prints (10; its offsets come from the note's 9 digits of DX, DY and the angle).
TOLERANCE = 1e-9


@pytest.fixture(scope="module")
def magnet(tmp_path_factory):
    """The bench file, and the generator's description of it."""
    folder = tmp_path_factory.mktemp("conventions")
    raw = folder / "PMQ_0017.dat"
    made = subprocess.run([BENCHGEN, "--describe", *GENERATOR, str(raw)], check=True,
                          capture_output=True, text=True, timeout=60, env=PROGRAM_ENV)
    return raw, next(csv.DictReader(io.StringIO(made.stdout)))


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text)))


def test_every_tool_shows_the_same_signed_offset_roll_and_harmonics(magnet, tmp_path):
    raw, described = magnet
    shown = {}  # where -> {name: value}
    shown["rotcoil-benchgen --describe"] = {k: float(described[k]) for k in MAGNET}

    # rotcoil-series at the coil's radius, where the generator gave the units.
    subprocess.run([SERIES, "--length", str(LENGTH), "--radius", "20", "-o", str(tmp_path),
                    str(raw)], check=True, capture_output=True, timeout=60, env=PROGRAM_ENV)
    table = rows_of((tmp_path / "series.csv").read_text())[0]
    shown["series.csv"] = {k: float(table[k]) for k in MAGNET}

    # rotcoil-report: every record, and the means of its summary (both tables of it).
    subprocess.run([REPORT, "--length", str(LENGTH), "--radius", "20", "-o", str(tmp_path),
                    str(raw)], check=True, capture_output=True, timeout=60, env=PROGRAM_ENV)
    columns = {"b3": "b3_20mm", "a3": "a3_20mm"}
    report = rows_of((tmp_path / f"{raw.name}records.csv").read_text())
    assert len(report) == 4
    for r, row in enumerate(report):
        shown[f"records.csv, record {r + 1}"] = {k: float(row[columns.get(k, k)]) for k in MAGNET}
    summary = {}
    for table in (tmp_path / f"{raw.name}summary.csv").read_text().strip().split("\n\n"):
        summary.update({row[0]: float(row[1]) for row in list(csv.reader(io.StringIO(table)))[1:]})
    shown["summary.csv"] = {k: summary[columns.get(k, k)] for k in MAGNET}

    res = rotcoil.analyse(raw, LENGTH)
    shown["rotcoil.analyse"] = {"offset_x_um": res.offset_x_um, "offset_y_um": res.offset_y_um,
                                "roll_mrad": res.roll_mrad, "b3": res.b(3, 0.02),
                                "a3": res.a(3, 0.02)}
    records = rotcoil.analyse_records(raw, LENGTH)
    assert records.records == 4
    for r in range(records.records):
        shown[f"rotcoil.analyse_records, record {r + 1}"] = {
            "offset_x_um": records.offset_x_um[r], "offset_y_um": records.offset_y_um[r],
            "roll_mrad": records.roll_mrad[r], "b3": records.b(3, 0.02)[r],
            "a3": records.a(3, 0.02)[r]}
    frame = rotcoil.series([raw], length=LENGTH, radius_mm=20).to_frame()
    shown["rotcoil.series"] = {k: frame[k][0] for k in MAGNET}

    for where, values in shown.items():
        for name, expected in MAGNET.items():
            assert values[name] == pytest.approx(expected, rel=TOLERANCE, abs=TOLERANCE), \
                f"{name} in {where}"
    # The description states the magnet as given, exactly.
    assert (described["offset_x_um"], described["offset_y_um"], described["roll_mrad"],
            described["b3"], described["a3"]) == ("50", "-20", "2", "-2.73", "1.15")


def test_the_note_gives_the_opposite_displacement_and_rotation(magnet, tmp_path):
    raw, _ = magnet
    subprocess.run([ROTCOIL, "-l", str(LENGTH), "-o", str(tmp_path), str(raw)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60,
                   env=PROGRAM_ENV)
    note = (tmp_path / f"{raw.name}units20mm.csv").read_text().split("\n\n")[1]
    dx, dy, angle = map(float, re.match(
        r"Displaced magnet by DX=(\S+) DY=(\S+) metres\nRotated A/C by (\S+) radians", note
    ).groups())
    assert (dx * 1e6, dy * 1e6, angle * 1e3) == pytest.approx((-50.0, 20.0, -2.0), rel=1e-8)
    res = rotcoil.analyse(raw, LENGTH)
    assert (res.dx, res.dy, res.angle) == pytest.approx(
        (-res.offset_x_um / 1e6, -res.offset_y_um / 1e6, -res.roll_mrad / 1e3), rel=1e-15)
