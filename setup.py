"""Builds the module rotcoil._rotcoil with the project's own CMake build, for the interpreter
that runs this script, so that the package and the programs share one build description."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The x.y.z of project(rotcoil VERSION x.y.z), the version every program prints."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(rotcoil VERSION (\d+\.\d+\.\d+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DROTCOIL_PYTHON=ON",
                        "-DROTCOIL_TESTS=OFF", "-DROTCOIL_BENCH=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = str(min(os.cpu_count() or 1, 4))
        subprocess.run(["cmake", "--build", str(build), "--target", "_rotcoil", "-j", jobs],
                       check=True)
        built = build / "python" / "rotcoil" / ("_rotcoil" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("rotcoil._rotcoil", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
