"""rotcoil.sort against the rotcoil-sort program on the same inputs: the same assignment,
figures and files; failures raised with the program's messages."""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import rotcoil
from conftest import PROGRAM_ENV, SOURCE_DIR

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "lattice"))
from latticemodel import Fodo, series_csv  # noqa: E402

SORT = os.environ.get("ROTCOIL_SORT_BINARY", str(SOURCE_DIR / "build" / "rotcoil-sort"))
FILES = ["sort.csv", "errors.madx", "errors.json", "sort-optics.csv", "sort.html"]


@pytest.fixture
def inputs(tmp_path):
    Fodo(cells=8).write_tfs(tmp_path / "twiss.tfs")
    rng = np.random.default_rng(19)
    series_csv(tmp_path / "series.csv",
               [dict(name="PMQ_%02d" % k, dev=rng.normal(0, 3e-3), x_um=rng.normal(0, 30),
                     y_um=rng.normal(0, 30), roll_mrad=rng.normal(0, 0.5),
                     status="fail" if k == 3 else "pass") for k in range(20)])
    return tmp_path


def program(folder, *args):
    out = folder / "program"
    out.mkdir(exist_ok=True)
    subprocess.run([SORT, "--twiss", "twiss.tfs", "--slots", "^Q", "-o", "program", *args,
                    "series.csv"], cwd=folder, check=True, capture_output=True, env=PROGRAM_ENV)
    return out


def test_sort_gives_the_programs_assignment_figures_and_files(inputs):
    wanted = program(inputs, "--seed", "4", "--weights", "beat=2,orbit=0.5", "--all")
    (inputs / "python").mkdir()
    got = rotcoil.sort(inputs / "series.csv", twiss=str(inputs / "twiss.tfs"), slots="^Q",
                       seed=4, weights={"beat": 2, "orbit": 0.5}, all=True,
                       output=inputs / "python")
    table = (wanted / "sort.csv").read_text().splitlines()[1:]
    assert got["assignment"] == [tuple(line.split(",")[0:3:2]) for line in table]
    assert got["sorted"] is True
    report = json.loads((wanted / "errors.json").read_text())
    assert got["figures"] == report["figures"]
    assert got["spares"] == report["spares"] and len(got["spares"]) == 4
    # The files too, but for the paths that errors.madx, errors.json and the page name.
    for name in FILES:
        a = (wanted / name).read_text().replace(str(inputs) + "/", "")
        b = (inputs / "python" / name).read_text().replace(str(inputs) + "/", "")
        assert a == b, name


def test_an_assignment_given_is_evaluated_not_sorted(inputs):
    program(inputs)
    got = rotcoil.sort(str(inputs / "series.csv"), twiss=inputs / "twiss.tfs", slots="^Q",
                       assign=inputs / "program" / "sort.csv")
    assert got["sorted"] is False
    report = json.loads((inputs / "program" / "errors.json").read_text())
    assert got["figures"]["given"] == report["figures"]["result"]
    assert got["figures"]["result"] == report["figures"]["result"]


def test_failures_raise_with_the_programs_message(inputs):
    with pytest.raises(rotcoil.Error, match="^Cannot open series table '.*none.csv': No such file"):
        rotcoil.sort(inputs / "none.csv", twiss=inputs / "twiss.tfs", slots="^Q")
    with pytest.raises(rotcoil.Error, match="matches no QUADRUPOLE"):
        rotcoil.sort(inputs / "series.csv", twiss=inputs / "twiss.tfs", slots="^X")
    with pytest.raises(ValueError, match="weights"):
        rotcoil.sort(inputs / "series.csv", twiss=inputs / "twiss.tfs", slots="^Q",
                     weights={"speed": 1})
    with pytest.raises(ValueError, match="radius_mm"):
        rotcoil.sort(inputs / "series.csv", twiss=inputs / "twiss.tfs", slots="^Q", radius_mm=0)
    with pytest.raises(rotcoil.Error, match="the weights must be finite, not negative, and not both 0"):
        rotcoil.sort(inputs / "series.csv", twiss=inputs / "twiss.tfs", slots="^Q",
                     weights={"beat": 0, "orbit": 0})
