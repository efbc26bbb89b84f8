"""rotcoil.series against rotcoil-series on one production series: the same verdict, exit
status and statistics, a frame whose every value prints as the program's series.csv prints
it, and the same three files; the program's refusals raised with its messages."""

import csv
import io
import math
import subprocess
import sys

import pytest

import rotcoil
from conftest import BENCHGEN, PROGRAM_ENV, ROTCOIL, SERIES

LENGTH = 0.0574
TOLERANCES = """radius_mm = 10
[main]
nominal = 2.87
relative = 2e-3
[centre]
max_offset_um = 50
[roll]
max_mrad = 2
[harmonics]
b3 = { max = 3.0, systematic = 1.0, random = 0.8 }
a3 = { max = 3.0 }
b6 = { max = 2.0, systematic = 1.5 }
default = { max = 5.0 }
"""
# Per magnet: offset (um), roll (mrad), b3, a3, b6 at the coil's 20 mm, gradient (T/m).
# The third fails b3.max and the centre, the fourth its main field and roll; the first is
# measured again as the third (and so fails), and b3's mean over the two magnets accepted
# fails the series.
MAGNETS = [(12.5, -8.1, 0.31, 1.2, -0.4, 2.3, 50.0),
           (-21.7, 14.9, -0.77, -2.1, 0.9, 1.9, 50.03),
           (48.2, 22.0, 1.4, 7.8, 0.2, 3.1, 49.98),
           (5.3, -3.9, 2.6, 0.5, -1.3, 2.2, 50.4)]


@pytest.fixture(scope="module")
def production(tmp_path_factory):
    """The inputs (four raw files, the first measured again, a units CSV of another magnet
    and a file that is not a raw file), the tolerance file, and rotcoil-series' run on them:
    (inputs, tolerances, folder of its files, its console, its exit status)."""
    top = tmp_path_factory.mktemp("series")
    inputs = []
    for k, (x, y, roll, b3, a3, b6, gradient) in enumerate(MAGNETS):
        raw = top / f"PMQ_{k + 1:04d}_0001_001.dat"
        subprocess.run([BENCHGEN, "--gradient", str(gradient), "--nominal-length", str(LENGTH),
                        "--x0", f"{x}e-6", "--y0", f"{y}e-6", "--roll", f"{roll}e-3",
                        "--b", f"3={b3}", "--a", f"3={a3}", "--b", f"6={b6}", "--records", "3",
                        "--noise-rel", "1e-5", "--seed", str(k + 7), str(raw)],
                       check=True, timeout=60, env=PROGRAM_ENV)
        inputs.append(raw)
    # The first magnet measured again: its first measurement is superseded, still listed.
    again = top / "again"
    again.mkdir()
    (again / inputs[0].name).write_bytes(inputs[2].read_bytes())
    inputs.append(again / inputs[0].name)
    csv_dir = top / "csv"
    csv_dir.mkdir()
    twin = top / "PMQ_0005_0001_001.dat"
    twin.write_bytes(inputs[1].read_bytes())
    subprocess.run([ROTCOIL, "-o", str(csv_dir), str(twin)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60,
                   env=PROGRAM_ENV)
    inputs.append(csv_dir / "PMQ_0005_0001_001.datunits20mm.csv")
    bad = top / "PMQ_0006_0001_001.dat"
    bad.write_text("not a raw file\n")
    inputs.append(bad)
    tolerances = top / "pmq.toml"
    tolerances.write_text(TOLERANCES)
    out = top / "out"
    out.mkdir()
    run = subprocess.run([SERIES, "--tolerances", str(tolerances), "--length", str(LENGTH),
                          "-o", str(out)] + [str(p) for p in inputs],
                         capture_output=True, text=True, timeout=120, env=PROGRAM_ENV)
    return inputs, tolerances, out, run.stdout, run.returncode


def printed(value):
    """A value of the frame as series.csv prints it: %.10g, empty where there is none."""
    if isinstance(value, str):
        return value
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return ""
    if not isinstance(value, float):
        return str(int(value))
    return "%.10g" % value


def test_verdict_frame_and_files_are_the_programs(production, tmp_path):
    pytest.importorskip("pandas")
    inputs, tolerances, out, console, status = production
    s = rotcoil.series(inputs, tolerances=tolerances, length=LENGTH)
    assert status == 1  # an input that is not a raw file
    assert (s.verdict, s.exit_status) == (console, status)
    assert s.counts == {"pass": 2, "fail": 3, "error": 1, "superseded": 1}
    assert s.failed == ["b3.systematic"]
    assert (s.count, s.nharm, s.main, s.radius_mm) == (7, 15, "b2", 10.0)

    table = list(csv.reader(io.StringIO((out / "series.csv").read_text())))
    frame = s.to_frame()
    assert list(frame.columns) == table[0]
    assert len(frame) == len(table) - 1
    for j, row in enumerate(table[1:]):
        assert [printed(frame[name].iloc[j] if not frame[name].isna().iloc[j] else None)
                for name in table[0]] == row, row[0]
    assert frame["status"].tolist() == ["superseded", "pass", "fail", "fail", "fail", "pass",
                                        "error"]
    assert frame["failed"][6] == "No 'Ref. radius:' line in raw file '%s'" % inputs[6]

    harmonics = list(csv.DictReader(io.StringIO((out / "series-harmonics.csv").read_text())))
    assert len(s.harmonics) == len(harmonics) == 30
    assert list(s.harmonics[0]) == list(harmonics[0])
    for mine, theirs in zip(s.harmonics, harmonics):
        assert {k: printed(mine[k]) for k in theirs} == theirs

    s.write(tmp_path)
    for name in ("series.csv", "series-harmonics.csv", "series.html"):
        assert (tmp_path / name).read_bytes() == (out / name).read_bytes(), name


def test_threads_and_columns_give_the_same_numbers(production):
    inputs, tolerances, _, _, _ = production
    one = rotcoil.series(inputs, tolerances=tolerances, length=LENGTH).columns()
    many = rotcoil.series(inputs, tolerances=tolerances, length=LENGTH, jobs=4).columns()
    assert list(one) == list(many)
    for name in one:
        assert [printed(v) for v in one[name]] == [printed(v) for v in many[name]], name


def test_refusals_are_the_programs(production, tmp_path):
    inputs, tolerances, _, _, _ = production
    bad = tmp_path / "bad.toml"
    for text in ("[main]\nrelatve = 2e-3\n", "radius_mm = 10\n[harmonics]\nb16 = { max = 1.0 }\n",
                 "[harmonics]\nb3 = { random = -0.5 }\n"):
        bad.write_text(text)
        program = subprocess.run(
            [SERIES, "--tolerances", str(bad), "--length", str(LENGTH), str(inputs[0])],
            capture_output=True, text=True, cwd=tmp_path, timeout=60, env=PROGRAM_ENV)
        assert program.returncode == 2
        with pytest.raises(rotcoil.Error) as caught:
            rotcoil.series(inputs[:1], tolerances=bad, length=LENGTH)
        assert "Error: %s\n" % caught.value == program.stderr
    with pytest.raises(rotcoil.Error, match="Cannot open tolerance file"):
        rotcoil.series(inputs, tolerances=tmp_path / "missing.toml")
    for options in ({"length": math.nan}, {"length": -1.0}, {"radius_mm": 0.0},
                    {"target": (0.0, math.inf)}, {"jobs": -1}):
        with pytest.raises(ValueError):
            rotcoil.series(inputs, **options)


def test_another_radius_converts_the_limits_as_the_program_does(production, tmp_path):
    inputs, tolerances, _, _, _ = production
    program = subprocess.run(
        [SERIES, "--tolerances", str(tolerances), "--length", str(LENGTH), "--radius", "20",
         "-o", str(tmp_path)] + [str(p) for p in inputs[:4]],
        capture_output=True, text=True, timeout=60, env=PROGRAM_ENV)
    s = rotcoil.series(inputs[:4], tolerances=tolerances, length=LENGTH, radius_mm=20)
    assert (s.verdict, s.exit_status, s.radius_mm) == (program.stdout, program.returncode, 20.0)
    harmonics = list(csv.DictReader(io.StringIO((tmp_path / "series-harmonics.csv").read_text())))
    assert [{k: printed(h[k]) for k in harmonics[0]} for h in s.harmonics] == harmonics


def test_to_frame_without_pandas_says_what_it_needs(production, monkeypatch):
    inputs, _, _, _, _ = production
    s = rotcoil.series(inputs[:1])
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="python3-pandas"):
        s.to_frame()
    assert s.columns()["status"] == ["pass"]
