"""The example script still runs against the package and draws its figure: into the
current folder by default, never over the tracked docs/harmonics.png."""

import subprocess
import sys

import pytest

from conftest import SOURCE_DIR


def test_harmonics_example_writes_its_png(tmp_path):
    pytest.importorskip("matplotlib")
    script = str(SOURCE_DIR / "examples/python/harmonics.py")
    tracked = (SOURCE_DIR / "docs/harmonics.png").read_bytes()
    line = ("QUOLT-PMQ_0501_0001_001.dat: offset x = 57.20 um, y = 31.59 um, "
            "roll = 3.840 mrad\n")
    out = subprocess.run([sys.executable, script], cwd=tmp_path, check=True,
                         capture_output=True, text=True, timeout=120).stdout
    assert out == line + "wrote harmonics.png\n"
    assert (tmp_path / "harmonics.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert (SOURCE_DIR / "docs/harmonics.png").read_bytes() == tracked

    png = tmp_path / "elsewhere.png"
    raw = SOURCE_DIR / "examples/Vorna/Measurements/Raw coil data/QUOLT-PMQ_0501_0001_001.dat"
    out = subprocess.run([sys.executable, script, str(raw), str(png)], check=True,
                         capture_output=True, text=True, timeout=120).stdout
    assert out == line + f"wrote {png}\n"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
