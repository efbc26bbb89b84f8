"""The README's example script still runs against the package and draws its figure."""

import subprocess
import sys

import pytest

from conftest import SOURCE_DIR


def test_harmonics_example_writes_its_png(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "harmonics.png"
    raw = SOURCE_DIR / "examples/Vorna/Measurements/Raw coil data/QUOLT-PMQ_0501_0001_001.dat"
    out = subprocess.run([sys.executable, str(SOURCE_DIR / "examples/python/harmonics.py"),
                          str(raw), str(png)], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    assert out == ("QUOLT-PMQ_0501_0001_001.dat: centre moved by DX = -57.20 um, "
                   f"DY = -31.59 um, rotated by -3.840 mrad\nwrote {png}\n")
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
