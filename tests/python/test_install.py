# `pip install .` into a fresh virtual environment, offline: the package built from the source tree by
# CMake, importable there with its stubs, and listing as the build's module does.
import os
import pathlib
import subprocess
import sys

import quillmarsh

SOURCE_DIR = pathlib.Path(os.environ.get("QM_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

CHECK = """
import pathlib, sys
import quillmarsh
package = pathlib.Path(quillmarsh.__file__).parent
assert package.is_relative_to(sys.prefix), (package, sys.prefix)
assert (package / "py.typed").is_file() and (package / "_quillmarsh.pyi").is_file()
with quillmarsh.open(sys.argv[1]) as a:
    print(quillmarsh.__version__)
    for item in a:
        print(item.path)
"""


def test_pip_install_builds_the_package_into_a_fresh_venv(tmp_path, sample):
    venv = tmp_path / "venv"
    # Debian's setuptools and wheel come from the system's packages: nothing is downloaded.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}  # not the build folder's package
    env.setdefault("QM_WHEEL_BUILD_DIR", str(tmp_path / "build"))
    pip = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                          str(SOURCE_DIR)], env=env, capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout[-4000:] + pip.stderr[-4000:]

    check = subprocess.run([python, "-c", CHECK, str(sample)], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert check.returncode == 0, check.stderr
    with quillmarsh.open(sample) as a:
        assert check.stdout.splitlines() == [quillmarsh.__version__] + [i.path for i in a]
