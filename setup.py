"""The build step of `pip install .`: CMake builds the extension _quillmarsh, which setuptools puts in
the package beside its Python files. QM_WHEEL_BUILD_DIR chooses the build folder of CMake and setuptools
(default: build/wheel, kept between runs so that a second install compiles nothing new); QM_WHEEL_JOBS
the parallel jobs (default 4)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("QM_WHEEL_BUILD_DIR", SOURCE / "build" / "wheel")).resolve()


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(Quillmarsh VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        configure = ["cmake", "-S", str(SOURCE), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
                     "-DPython_EXECUTABLE=" + sys.executable, "-DQM_BUILD_GUI=OFF", "-DQM_BUILD_TESTS=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)  # each time: the Python may be another virtual environment's
        jobs = os.environ.get("QM_WHEEL_JOBS", "4")
        subprocess.run(["cmake", "--build", str(BUILD), "--target", "quillmarsh_python", "-j", jobs], check=True)
        built = BUILD / "python" / self.get_ext_filename(ext.name)  # python/quillmarsh/_quillmarsh.cpython-...
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("quillmarsh._quillmarsh", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")}},  # setuptools' own files there too
)
