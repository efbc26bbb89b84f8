"""rotcoil-sort against an exact model of its lattice: a thin-lens FODO ring (and line) built
here, its optics table written from exact Twiss functions, and the exact beta-beat and orbit
of the perturbed one-turn matrices and maps. End to end from bench files of magnets with
chosen gradient errors, offsets and sextupoles, through rotcoil-series."""

import csv
import json
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

from latticemodel import Fodo, rms, series_csv

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = SOURCE_DIR / "build"
SORT = os.environ.get("ROTCOIL_SORT_BINARY", str(BUILD_DIR / "rotcoil-sort"))
SERIES = os.environ.get("ROTCOIL_SERIES_BINARY", str(BUILD_DIR / "rotcoil-series"))
BENCHGEN = os.environ.get("ROTCOIL_BENCHGEN_BINARY", str(BUILD_DIR / "rotcoil-benchgen"))
# The programs carry their own sanitizer runtime; one preloaded for an interpreter must not
# reach them.
ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120, env=ENV,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def placed(tmp_path):
    """Gradient errors, centres (m) and names of the magnets in sort.csv's slots, in order."""
    rows = read_csv(tmp_path / "sort.csv")
    dev = np.array([float(r["main_dev_rel"]) for r in rows])
    x0 = np.array([float(r["offset_x_um"]) / 1e6 for r in rows])
    y0 = np.array([float(r["offset_y_um"]) / 1e6 for r in rows])
    return dev, x0, y0, [r["magnet"] for r in rows]


# A line starts from Twiss values of its own, chosen off the ring's.
LINE_START = ((11.3, -1.7), (4.1, 0.9))


@pytest.mark.parametrize("line", [False, True], ids=["ring", "line"])
def test_linear_beat_and_orbit_stay_within_ten_percent_of_the_exact_model(tmp_path, line):
    fodo = Fodo()
    fodo.write_tfs(tmp_path / "twiss.tfs", LINE_START if line else None)
    rng = np.random.default_rng(2385)
    magnets = [dict(name="PMQ_%02d" % k, dev=rng.normal(0, 3e-3), x_um=rng.normal(0, 30),
                    y_um=rng.normal(0, 30), roll_mrad=rng.normal(0, 0.5)) for k in range(40)]
    series_csv(tmp_path / "series.csv", magnets)
    # A random assignment, given: the tool's figures of exactly these magnets in these slots.
    order = rng.permutation(40)
    with open(tmp_path / "assign.csv", "w") as f:
        f.write("slot,magnet\n")
        for j, i in enumerate(fodo.slots):
            f.write("%s,%s\n" % (fodo.names[i], magnets[order[j]]["name"]))
    run([SORT, "--twiss", "twiss.tfs", "--slots", "^Q[FD]\\.", "--assign", "assign.csv"]
        + (["--line"] if line else []) + ["series.csv"], tmp_path)
    dev, x0, y0, names = placed(tmp_path)
    assert names == [magnets[i]["name"] for i in order[:36]]
    optics = read_csv(tmp_path / "sort-optics.csv")
    figures = json.load(open(tmp_path / "errors.json"))["figures"]["result"]
    for plane, xy in enumerate("xy"):
        start = LINE_START[plane] if line else None
        exact = fodo.exact_beat(plane, dev, start)[0] * 100
        linear = np.array([float(o["beat_%s_pct" % xy]) for o in optics])
        # Second order in the errors: a few per cent of beats of a few per cent.
        assert rms(exact) > 1.0
        assert abs(rms(linear) - rms(exact)) < 0.1 * rms(exact)
        assert np.max(np.abs(linear - exact)) < 0.1 * np.max(np.abs(exact))
        assert figures["beat_%s_pct" % xy] == pytest.approx(rms(linear), rel=1e-9)
        exact = fodo.exact_orbit(plane, dev, x0, y0, line)[0] * 1e3
        linear = np.array([float(o["orbit_%s_mm" % xy]) for o in optics])
        # Linear in the kicks exactly; the gradient errors change it by the beat's order.
        assert rms(exact) > 0.05
        assert abs(rms(linear) - rms(exact)) < 0.1 * rms(exact)
        assert np.max(np.abs(linear - exact)) < 0.1 * np.max(np.abs(exact))
        assert figures["orbit_%s_mm" % xy] == pytest.approx(rms(linear), rel=1e-9)


# The bench magnets: 50 T/m over 1 m, measured at 20 mm; the series' table at 10 mm.
GRADIENT = 50.0
TOLERANCES = """radius_mm = 10
[main]
nominal = 50.0
relative = 0.1
"""


def bench_series(tmp_path, count=40):
    """count bench files of known gradient errors (a few 1e-3), centres (tens of um), rolls
    and sextupoles, qualified by rotcoil-series; the truth per magnet name."""
    rng = np.random.default_rng(7)
    truth = {}
    for k in range(count):
        name = "PMQ_%02d" % (k + 1)
        t = dict(dev=rng.normal(0, 3e-3), x0=rng.normal(0, 30e-6), y0=rng.normal(0, 30e-6),
                 roll=rng.normal(0, 0.4e-3), b3=rng.normal(0, 2.0), a3=rng.normal(0, 1.0))
        truth[name] = t
        run([BENCHGEN, "--gradient", repr(GRADIENT * (1 + t["dev"])), "--x0", repr(t["x0"]),
             "--y0", repr(t["y0"]), "--roll", repr(t["roll"]), "--normal-units",
             "2=%r" % t["b3"], "--skew-units", "2=%r" % t["a3"], "--records", "3",
             name + ".dat"], tmp_path)
    (tmp_path / "tol.toml").write_text(TOLERANCES)
    run([SERIES, "--tolerances", "tol.toml"] + ["PMQ_%02d.dat" % (k + 1) for k in range(count)],
        tmp_path)
    return truth


def test_bench_magnets_sorted_below_the_random_fifth_percentile_of_the_exact_model(tmp_path):
    truth = bench_series(tmp_path)
    fodo = Fodo()
    fodo.write_tfs(tmp_path / "twiss.tfs")
    out = run([SORT, "--twiss", "twiss.tfs", "--slots", "^Q", "--seed", "5", "series.csv"], tmp_path)
    assert "Magnets from 'series.csv': 40 (status pass; 0 rows left out), 4 spares" in out

    # The series' numbers of each magnet are the generated ones: gradient errors to the
    # relative 1e-9 of the file's digits, centres to 1e-4 um, rolls to 1e-5 mrad.
    dev, x0, y0, names = placed(tmp_path)
    for j, name in enumerate(names):
        t = truth[name]
        assert dev[j] == pytest.approx(t["dev"], abs=1e-9)
        assert x0[j] == pytest.approx(t["x0"], abs=1e-10)
        assert y0[j] == pytest.approx(t["y0"], abs=1e-10)
    rolls = [float(r["roll_mrad"]) for r in read_csv(tmp_path / "sort.csv")]
    assert rolls == pytest.approx([truth[n]["roll"] * 1e3 for n in names], abs=1e-5)

    # The exact model of the sorted assignment against 1000 random ones of the 40 magnets.
    all_names = sorted(truth)
    every = np.array([[truth[n][k] for n in all_names] for k in ("dev", "x0", "y0")])
    rng = np.random.default_rng(11)
    picks = np.array([rng.permutation(40)[:36] for _ in range(1000)])

    def figures(d, x, y):
        beat = sum(rms(fodo.exact_beat(p, d)) for p in (0, 1)) * 100
        orbit = sum(rms(fodo.exact_orbit(p, d, x, y)) for p in (0, 1)) * 1e3
        return beat, orbit

    beat, orbit = figures(*(every[:, picks][k] for k in range(3)))
    sorted_beat, sorted_orbit = figures(dev[None], x0[None], y0[None])
    assert sorted_beat[0] < np.percentile(beat, 5)
    assert sorted_orbit[0] < np.percentile(orbit, 5)
    # The tool's own random figures tell the same: its result below its 5th percentile.
    report = json.load(open(tmp_path / "errors.json"))["figures"]
    for key in ("beat_x_pct", "beat_y_pct", "orbit_x_mm", "orbit_y_mm", "objective"):
        assert report["result"][key] < report["random_p5"][key], key


STATEMENT = re.compile(r"\s*([A-Z]+)\s*,\s*(.*)")
PAIR = re.compile(r"([A-Z]+)\s*=\s*(\{[^}]*\}|\"[^\"]*\"|[^,]+)")


def madx_blocks(text):
    """errors.madx parsed: comments dropped, statements split at ';', each a keyword and its
    attributes; the statements grouped by the SELECT, FLAG=ERROR, CLEAR that opens a slot."""
    code = "\n".join(line.split("!")[0] for line in text.splitlines())
    blocks = []
    for statement in filter(str.strip, code.split(";")):
        m = STATEMENT.fullmatch(statement.strip())
        assert m, statement
        keyword, rest = m.groups()
        attributes = {}
        for key, value in PAIR.findall(rest):
            value = value.strip()
            if value.startswith("{"):
                attributes[key] = [float(v) for v in value[1:-1].split(",")]
            elif value.startswith('"'):
                attributes[key] = value[1:-1]
            else:
                attributes[key] = value if key == "FLAG" else float(value)
        rest_left = PAIR.sub("", rest).replace(",", "").strip()
        if keyword == "SELECT" and rest_left == "CLEAR":
            blocks.append([])
            attributes["CLEAR"] = True
        assert rest_left in ("", "CLEAR"), statement
        blocks[-1].append((keyword, attributes))
    return blocks


def test_errors_madx_parses_back_to_the_table_and_the_series(tmp_path):
    bench_series(tmp_path, count=36)
    Fodo().write_tfs(tmp_path / "twiss.tfs")
    run([SORT, "--twiss", "twiss.tfs", "--slots", "^Q", "series.csv"], tmp_path)
    blocks = madx_blocks((tmp_path / "errors.madx").read_text())
    table = read_csv(tmp_path / "sort.csv")
    series = {r["magnet"]: r for r in read_csv(tmp_path / "series.csv")}
    assert len(blocks) == len(table) + 1  # a slot each, and a last CLEAR
    assert blocks[-1] == [("SELECT", {"FLAG": "ERROR", "CLEAR": True})]
    for block, row in zip(blocks, table):
        kinds = [k for k, _ in block]
        assert kinds == ["SELECT", "SELECT", "EALIGN", "EFCOMP"]
        assert block[1][1]["PATTERN"] == "^" + row["slot"].lower().replace(".", "\\.") + "$"
        ealign, efcomp = block[2][1], block[3][1]
        assert ealign == {"DX": float(row["offset_x_um"]) / 1e6,
                          "DY": float(row["offset_y_um"]) / 1e6,
                          "DPSI": float(row["roll_mrad"]) / 1e3}
        assert efcomp["ORDER"] == 1 and efcomp["RADIUS"] == 0.01
        magnet = series[row["magnet"]]
        normal = [float(magnet["b%d" % n]) * 1e-4 for n in range(1, 16)]
        skew = [float(magnet["a%d" % n]) * 1e-4 for n in range(1, 16)]
        normal[1] = float(row["main_dev_rel"])
        assert efcomp["DKNR"] == normal
        assert efcomp["DKSR"] == skew
        assert float(magnet["main_dev_rel"]) == normal[1]
