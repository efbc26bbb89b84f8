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


def test_offset_roll_and_harmonics_by_name(rotcoil_outputs):
    name, length, target = JOBS[2]
    res = rotcoil.analyse(RAW_DIR / name, length, target)
    # The magnet's offset and roll are minus the note's displacement and rotation.
    assert (res.offset_x_um, res.offset_y_um, res.roll_mrad) == (
        -res.dx * 1e6, -res.dy * 1e6, -res.angle * 1e3)
    assert (res.nharm, res.records) == (15, 8)
    # b(n) and a(n) are rows n of the units tables, at any radius.
    for n in range(1, res.nharm + 1):
        assert (res.b(n, res.refr), res.a(n, res.refr)) == tuple(res.units_ref[n])
        assert (res.b(n, 0.01), res.a(n, radius=0.01)) == tuple(res.units_10mm[n])
    # Between radii the units scale as (R2 / R1)^(n - 2) against the quadrupole.
    assert res.b(6, 0.015) == pytest.approx(res.b(6, 0.01) * 1.5 ** 4, rel=1e-13)
    for n in (0, -1, 16):
        with pytest.raises(IndexError, match="harmonics are numbered from 1|beyond the 15"):
            res.b(n, 0.01)
    for radius in (0.0, -0.01, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="radius"):
            res.a(3, radius)
