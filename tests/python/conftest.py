"""Shared fixtures: the bundled example magnets, rotcoil's own files for them, and bench
files of generated magnets whose harmonics, offset and roll are known.

ctest passes the built programs in ROTCOIL_BINARY, ROTCOIL_BENCHGEN_BINARY,
ROTCOIL_REPORT_BINARY and ROTCOIL_SERIES_BINARY and puts the built package on PYTHONPATH."""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ROTCOIL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD_DIR = SOURCE_DIR / "build"
ROTCOIL = os.environ.get("ROTCOIL_BINARY", str(BUILD_DIR / "rotcoil"))
BENCHGEN = os.environ.get("ROTCOIL_BENCHGEN_BINARY", str(BUILD_DIR / "rotcoil-benchgen"))
REPORT = os.environ.get("ROTCOIL_REPORT_BINARY", str(BUILD_DIR / "rotcoil-report"))
SERIES = os.environ.get("ROTCOIL_SERIES_BINARY", str(BUILD_DIR / "rotcoil-series"))
RAW_DIR = SOURCE_DIR / "examples" / "Vorna" / "Measurements" / "Raw coil data"

# The programs carry their own sanitizer runtime; the one preloaded for the interpreter of a
# sanitizer build must not reach them.
PROGRAM_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

# rotcoil's built-in job list: raw file, nominal length (m), target dipole (Bx, By) in tesla.
JOBS = [
    ("QUOLT-PMQ_0302_0002_001.dat", 0.061859729043563, (-0.0, 0.376786308527953)),
    ("QUOLT-PMQ_0303_0001_001.dat", 0.061859729043563, (-0.0, 0.376786308527953)),
    ("QUOLT-PMQ_0501_0001_001.dat", 0.057441176969023, (0.0, 0.0)),
    ("QUOLT-PMQ_0501_0002_001.dat", 0.057441176969023, (0.0, 0.0)),
    ("QUOLT-PMQ_0502_0001_001.dat", 0.057441176969023, (0.0, 0.0)),
    ("QUOLT-PMQ_0503_0001_001.dat", 0.057441176969023, (0.0, 0.0)),
]


@pytest.fixture(scope="session")
def rotcoil_outputs(tmp_path_factory):
    """The folder in which rotcoil ran its built-in jobs, which open
    ..\\Vorna\\Measurements\\Raw coil data\\<name> from the working directory."""
    top = tmp_path_factory.mktemp("rotcoil")
    (top / "Vorna").symlink_to(SOURCE_DIR / "examples" / "Vorna")
    work = top / "work"
    work.mkdir()
    subprocess.run([ROTCOIL], cwd=work, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=120, env=PROGRAM_ENV)
    return work


@pytest.fixture
def bench_file(tmp_path):
    """Writes a bench raw file with rotcoil-benchgen; options as keywords (x0=5e-5 for
    --x0 5e-5, normal_units=["2=3.1"] for repeated --normal-units)."""
    count = 0

    def write(**options):
        nonlocal count
        count += 1
        path = tmp_path / f"bench{count}.dat"
        args = [BENCHGEN]
        for key, value in options.items():
            for item in value if isinstance(value, list) else [value]:
                args += ["--" + key.replace("_", "-"), str(item)]
        subprocess.run(args + [str(path)], check=True, timeout=60, env=PROGRAM_ENV)
        return path

    return write
