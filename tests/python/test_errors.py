"""Failures raise rotcoil.Error with the library's exact message, leave records as they were,
never reach the process-ending hook, and leak nothing."""

import ctypes
import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import rotcoil
from conftest import JOBS, PROGRAM_ENV, RAW_DIR, ROTCOIL

HEAD = "Ref. radius: 20\nLoop Lengths\n 0.05 0.048\n"
BLOCK = " H 1\n  1 0 0.001\n  2 0 0.5\n skew\n  1 1 0.0002\n  2 1 0.01\n"

# (raw file text, message with {} for the path)
RAW_CASES = [
    ("", "No 'Ref. radius:' line in raw file '{}'"),
    ("Ref. radius: 20\n", "No 'Loop Lengths' line in raw file '{}'"),
    ("Ref. radius: 20\nLoop Lengths\n", "No line after 'Loop Lengths' in raw file '{}'"),
    ("Ref. radius: 20\nLoop Lengths\n 0.05\n", "Cannot read the loop lengths in raw file '{}'"),
    (HEAD, "No 'Hterms:' line in raw file '{}'"),
    (HEAD + "Hterms: 0\n", "Bad number of harmonic terms 0 in raw file '{}'"),
    (HEAD + "Hterms: 1001\n", "Bad number of harmonic terms 1001 in raw file '{}'"),
    (HEAD + "Hterms: 2\n", "No records in raw file '{}'"),
    (HEAD + "Hterms: 2\n" + BLOCK[:30], "Raw file '{}' ends inside record 1"),
    (HEAD + "Hterms: 2\n" + BLOCK.replace("0.5", "x"), "Bad value line 7 in raw file '{}'"),
    ("Ref. radius: 0\n" + HEAD[16:] + "Hterms: 2\n" + BLOCK,
     "Called RotCoilData_toSI with rd->refr<=1e-10"),
    (HEAD + "Hterms: 2\n" + BLOCK.replace("0.5", "inf"), "Bad value line 7 in raw file '{}'"),
]


@pytest.mark.parametrize("text,message", RAW_CASES)
@pytest.mark.parametrize("load", [rotcoil.load_raw, rotcoil.load_records, rotcoil.analyse])
def test_bad_raw_files(tmp_path, load, text, message):
    path = tmp_path / "magnet.dat"
    path.write_text(text)
    if load is rotcoil.analyse and "not finite" in message:
        message = "analyse gives a number that is not finite"
    with pytest.raises(rotcoil.Error) as caught:
        load(path)
    assert str(caught.value) == message.format(path)


def test_missing_files_and_unanalysable_magnets(tmp_path):
    missing = str(tmp_path / "x.dat")
    for call in (rotcoil.load_raw, rotcoil.load_records, rotcoil.analyse):
        with pytest.raises(rotcoil.Error, match=r"^Cannot open raw file '.*/x\.dat': No such file or directory$"):
            call(missing)
    with pytest.raises(rotcoil.Error, match=r"^Cannot open units file '.*/x\.dat': No such file or directory$"):
        rotcoil.load_units(missing, 0.02, 1.0)

    dipole = tmp_path / "dipole.dat"
    dipole.write_text(HEAD + "Hterms: 1\n H 1\n  1 0 0.001\n skew\n  1 1 0.0002\n")
    with pytest.raises(rotcoil.Error) as caught:
        rotcoil.analyse(dipole)
    assert str(caught.value) == f"Cannot centre magnet from '{dipole}': no quadrupole term"
    with pytest.raises(rotcoil.Error, match=r"^Cannot centre row 0: no quadrupole term$"):
        rotcoil.load_raw(dipole).centre()

    for text, message in [("5\n", "No units table in '{}'"),
                          ("1,0\n3,4\n", "Could not find reference pole in RotCoilData_load")]:
        units = tmp_path / "units.csv"
        units.write_text(text)
        with pytest.raises(rotcoil.Error) as caught:
            rotcoil.load_units(units, 0.02, 1.0)
        assert str(caught.value) == message.format(units)

    assert issubclass(rotcoil.Error, RuntimeError)
    with pytest.raises(ValueError, match="embedded null character"):
        rotcoil.load_raw(str(RAW_DIR / JOBS[0][0]) + "\0.bak")


@pytest.mark.parametrize("as_given", [os.fsencode, os.fsdecode], ids=["bytes", "str"])
def test_paths_that_are_not_utf8(tmp_path, as_given):
    """A file name that is not UTF-8 opens its file, and a message quotes it as given."""
    raw = os.fsencode(tmp_path) + b"/magnet\xff.dat"
    shutil.copyfile(RAW_DIR / JOBS[2][0], raw)
    rec = rotcoil.load_raw(as_given(raw), JOBS[2][1])
    res = rotcoil.analyse(as_given(raw), JOBS[2][1])
    assert np.array_equal(rec.units, rotcoil.load_raw(RAW_DIR / JOBS[2][0], JOBS[2][1]).units)
    assert res.path == os.fsdecode(raw)
    missing = os.fsencode(tmp_path) + b"/gone\xfe.dat"
    with pytest.raises(rotcoil.Error) as caught:
        rotcoil.load_records(as_given(missing))
    assert str(caught.value) == (f"Cannot open raw file '{os.fsdecode(missing)}': "
                                 "No such file or directory")
    folder = os.fsencode(tmp_path) + b"/out\xfd"
    with pytest.raises(rotcoil.Error) as caught:
        res.write(as_given(folder))
    assert str(caught.value) == (f"Cannot create output file '{os.fsdecode(folder)}/"
                                 f"{os.fsdecode(raw).rsplit('/', 1)[1]}units20mm.csv': "
                                 "No such file or directory")


def test_analyse_refuses_what_rotcoil_refuses(tmp_path, monkeypatch):
    """A quadrupole of 1e-150 T/m beside a 0.5 T dipole puts the centre some 1e150 m away,
    where the sextupole's feed-down overflows: rotcoil writes nothing and says why, and
    analyse raises the same words."""
    far = tmp_path / "far.dat"
    far.write_text("Ref. radius: 20\nLoop Lengths\n 0.05 0.048\nHterms: 3\n"
                   " H 1\n  1 0 0.5\n  2 0 1e-150\n  3 0 1e-3\n"
                   " skew\n  1 1 0\n  2 1 0\n  3 1 0\n")
    run = subprocess.run([ROTCOIL, far.name], cwd=tmp_path, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60, env=PROGRAM_ENV)
    said = run.stdout.splitlines()[-1]
    assert said == "Error: Centre and roll from 'far.dat' are not finite"
    monkeypatch.chdir(tmp_path)
    with pytest.raises(rotcoil.Error) as caught:
        rotcoil.analyse(far.name)
    assert "Error: " + str(caught.value) == said


@pytest.mark.parametrize("n", [-1, 2**30 - 1, 2**31 - 1])
def test_harmonic_name_refuses_what_has_no_name(n):
    with pytest.raises(ValueError, match="n must be from 0 to 1073741822"):
        rotcoil.harmonic_name(n)


def test_failed_transforms_leave_the_record_as_it_was():
    rec = rotcoil.load_raw(RAW_DIR / JOBS[2][0], JOBS[2][1])
    before = (rec.pn, rec.ps, rec.units, rec.refr)

    def unchanged():
        assert all(np.array_equal(a, b) for a, b in zip(before[:3], (rec.pn, rec.ps, rec.units)))
        assert rec.refr == before[3]

    # A radius the programs refuse is refused by name, before the library sees it.
    for bad in (0.0, -0.01, 1e200):
        with pytest.raises(ValueError, match=r"^r must be a finite number from 1e-06 to 10 \(m\)$"):
            rec.set_radius(bad)
        unchanged()
    with pytest.raises(rotcoil.Error, match="^translate gives a number that is not finite$"):
        rec.translate(1e200, 0.0)
    unchanged()
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError, match="must be a finite number"):
            rec.translate(bad, 0.0)
        with pytest.raises(ValueError, match="must be a finite number"):
            rec.centre(target=(0.0, bad))
    with pytest.raises(IndexError, match="row 1 out of range for a record of 1 rows"):
        rec.align(row=1)
    with pytest.raises(IndexError):
        rec.field(0.0, 0.0, row=-1)
    unchanged()

    # A main harmonic of zero makes every unit infinite.
    rec.pn = np.zeros((1, 15))
    rec.ps = np.zeros((1, 15))
    with pytest.raises(rotcoil.Error, match="^to_units gives a number that is not finite$"):
        rec.to_units()
    assert np.array_equal(rec.units, before[2])
    with pytest.raises(rotcoil.Error, match="^field gives a number that is not finite$"):
        rotcoil.load_raw(RAW_DIR / JOBS[2][0]).field(1e300, 1e300)


def test_write_failure_names_the_file(tmp_path):
    res = rotcoil.analyse(RAW_DIR / JOBS[2][0], JOBS[2][1])
    folder = tmp_path / "missing"
    with pytest.raises(rotcoil.Error) as caught:
        res.write(folder)
    assert str(caught.value) == (f"Cannot create output file '{folder}/{JOBS[2][0]}"
                                 "units20mm.csv': No such file or directory")


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                 "uordblks", "fordblks", "keepcost")]


def heap_in_use():
    """Bytes of the C heap in use (glibc), or None where malloc is not glibc's."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    in_use = info.uordblks + info.hblkhd
    return in_use or None


def test_nothing_leaks_after_errors(tmp_path):
    cut = tmp_path / "cut.dat"
    cut.write_text(HEAD + "Hterms: 2\n" + BLOCK[:30])
    dipole = tmp_path / "dipole.dat"
    dipole.write_text(HEAD + "Hterms: 1\n H 1\n  1 0 0.001\n skew\n  1 1 0.0002\n")
    rec = rotcoil.load_raw(RAW_DIR / JOBS[2][0])

    def failures():
        for call in (lambda: rotcoil.load_raw(cut), lambda: rotcoil.load_records(cut),
                     lambda: rotcoil.analyse(dipole), lambda: rec.translate(1e200, 0.0),
                     lambda: rotcoil.load_raw(dipole).centre()):
            with pytest.raises(rotcoil.Error):
                call()

    failures()
    start = heap_in_use()
    if start is None:
        pytest.skip("no glibc heap statistics (sanitizer build)")
    for _ in range(2000):
        failures()
    # A record of 15 terms is some 600 bytes in 35 blocks: 2000 rounds of five failures
    # leaking even one block each would grow the heap by far more than this.
    assert heap_in_use() - start < 64 * 1024


# The arguments the programs take in ranges are taken in the same ranges here, and a value
# outside is a ValueError naming the argument (not a message of the library's about a
# coefficient, nor a record accepted with a negative length).
@pytest.mark.parametrize("call,message", [
    (lambda: rotcoil.analyse(RAW_DIR / JOBS[2][0], 0.0), r"^length must be a finite number from "
     r"0\.0001 to 100 \(m\)$"),
    (lambda: rotcoil.analyse(RAW_DIR / JOBS[2][0], -0.0574), r"^length must be"),
    (lambda: rotcoil.load_raw(RAW_DIR / JOBS[2][0], -1.0), r"^length must be"),
    (lambda: rotcoil.analyse(RAW_DIR / JOBS[2][0], 0.0574, target=(0.0, 1e3)),
     r"^target By must be a finite number from -100 to 100 \(T\)$"),
    (lambda: rotcoil.analyse_records(RAW_DIR / JOBS[2][0], 1e9), r"^length must be"),
])
def test_arguments_out_of_the_programs_ranges_are_value_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()
