"""analyse against the rotcoil program: the same numbers as its CSV files, to the last
printed digit, and the same four files byte for byte."""

import re

import pytest

import rotcoil
from conftest import JOBS, RAW_DIR

NOTE = re.compile(r"Displaced magnet by DX=(\S+) DY=(\S+) metres\n"
                  r"Rotated A/C by (\S+) radians \((\S+) degrees\)\n$")


def read_units_csv(path):
    """The table's fields as texts, and the note's four numbers as texts."""
    text = path.read_text()
    table, note = text.split("\n\n")
    return [line.split(",") for line in table.split("\n")], NOTE.match(note).groups()


def table_text(units):
    return [["%.16g" % value for value in row] for row in units]


@pytest.mark.parametrize("name,length,target", JOBS, ids=[job[0][10:19] for job in JOBS])
def test_numbers_and_files_equal_rotcoil(rotcoil_outputs, tmp_path, name, length, target):
    res = rotcoil.analyse(RAW_DIR / name, length, target)
    mm = "%g" % (res.refr * 1000)

    table, note = read_units_csv(rotcoil_outputs / f"{name}units{mm}mm.csv")
    assert table_text(res.units_ref) == table
    assert ("%.9g" % res.dx, "%.9g" % res.dy, "%.9g" % res.angle, "%g" % res.degrees) == note
    table10, note10 = read_units_csv(rotcoil_outputs / f"{name}units10mm.csv")
    assert table_text(res.units_10mm) == table10
    assert note10 == note

    res.write(tmp_path)
    written = sorted(p.name for p in tmp_path.iterdir())
    expected = sorted(f"{name}units{r}mm.{kind}" for r in (mm, "10") for kind in ("csv", "tex"))
    assert written == expected
    for file in written:
        assert (tmp_path / file).read_bytes() == (rotcoil_outputs / file).read_bytes(), file


def test_result_shape_and_path():
    name, length, target = JOBS[2]
    res = rotcoil.analyse(str(RAW_DIR / name), length=length, target=target)
    assert res.path == str(RAW_DIR / name)
    assert res.units_ref.shape == res.units_10mm.shape == (16, 2)
    assert res.refr == 0.02
    # The main harmonic is normal and reads 10000 at both radii after the alignment.
    assert res.units_ref[2, 0] == pytest.approx(10000, abs=1e-9)
    assert res.units_10mm[2, 0] == pytest.approx(10000, abs=1e-9)
    assert abs(res.units_ref[2, 1]) < 1e-9


def test_console_lines_only_when_verbose(capfd):
    path = str(RAW_DIR / JOBS[2][0])
    rotcoil.analyse(path, JOBS[2][1])
    rotcoil.load_raw(path)
    assert capfd.readouterr().out == ""
    rotcoil.analyse(path, JOBS[2][1], verbose=True)
    assert capfd.readouterr().out == (
        f"Loading raw file '{path}'\n"
        "Coil radius = 0.02 m\n"
        "Length of T coil = 0.15 m, D/Q coils = 0.148 m\n"
        "Hterms (pm) = 15\n"
        "8 records read\n"
        "Detected refp=1 refsk=0\n")
