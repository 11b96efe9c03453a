#!/usr/bin/env python3
"""Checks the Debian package: its control fields and contents, then the programs, the manual pages, the
completion, the Python module and the desktop integration as unpacked into a scratch root (dpkg -x), so
that nothing is installed on this system.

  check_package.py --build build/default   (after: cmake --build --preset default --target package)
"""
import argparse
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]

CONTENTS = [
    "usr/bin/quillmarsh",
    "usr/bin/quillmarsh-cli",
    "usr/share/applications/quillmarsh.desktop",
    "usr/share/mime/packages/quillmarsh-rez.xml",
    "usr/share/icons/hicolor/scalable/apps/quillmarsh.svg",
    "usr/share/metainfo/org.example.quillmarsh.metainfo.xml",
    "usr/share/man/man1/quillmarsh.1.gz",
    "usr/share/man/man1/quillmarsh-cli.1.gz",
    "usr/share/bash-completion/completions/quillmarsh-cli",
]

problems = []


def expect(ok, what):
    if not ok:
        problems.append(what)
    return ok


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def check_control(deb, version):
    info = run("dpkg-deb", "-f", deb).stdout
    fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))
    arch = run("dpkg", "--print-architecture").stdout.strip()
    expect(fields.get("Package") == "quillmarsh", f"Package: {fields.get('Package')}")
    expect(fields.get("Version") == version, f"Version: {fields.get('Version')}, the project's is {version}")
    expect(fields.get("Architecture") == arch, f"Architecture: {fields.get('Architecture')}")
    depends = fields.get("Depends", "")
    for lib in ("libc6", "libstdc++6", "libqt6widgets6", "qt6-qpa-plugins", "python3"):
        expect(re.search(r"(^|, )" + re.escape(lib) + r"\b", depends), f"Depends lacks {lib}: {depends}")


def check_contents(deb):
    listing = run("dpkg-deb", "-c", deb).stdout
    paths = {line.split()[-1].lstrip("./") for line in listing.splitlines()}
    for path in CONTENTS:
        expect(path in paths, f"the package lacks {path}")
    package = "usr/lib/python3/dist-packages/quillmarsh/"
    expect(any(re.fullmatch(re.escape(package) + r"_quillmarsh\.cpython-\d+-.*\.so", p) for p in paths),
           "the package lacks the Python extension in " + package)
    for name in ("__init__.py", "_errors.py", "_file.py", "_quillmarsh.pyi", "py.typed"):
        expect(package + name in paths, f"the package lacks {package}{name}")
    expect(all(p.startswith("usr/") or p == "" for p in paths), "files outside usr/")


def check_unpacked(root, version, sample, work):
    usr = root / "usr"
    cli = usr / "bin/quillmarsh-cli"
    gui = usr / "bin/quillmarsh"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    expect(run(cli, "--version").stdout == f"quillmarsh-cli {version}\n", "quillmarsh-cli --version")
    expect(run(gui, "--version", env=env).stdout == f"quillmarsh {version}\n", "quillmarsh --version")
    listing = run(cli, "ls", sample)
    expect(listing.returncode == 0 and "Textures/grass.DDS" in listing.stdout.splitlines(),
           f"quillmarsh-cli ls: {listing.returncode} {listing.stderr}")
    missing = run("ldd", cli).stdout + run("ldd", gui).stdout
    expect("not found" not in missing, "libraries not found:\n" + missing)

    # The pages as installed, against the programs as installed.
    pages = work / "man"
    pages.mkdir()
    for page in ("quillmarsh.1", "quillmarsh-cli.1"):
        (pages / page).write_bytes(gzip.decompress((usr / "share/man/man1" / (page + ".gz")).read_bytes()))
        if shutil.which("groff"):
            lint = run("groff", "-man", "-ww", "-z", pages / page)
            expect(lint.returncode == 0 and not lint.stderr, f"groff on {page}: {lint.stderr}")
    man = run(sys.executable, HERE / "check_man_pages.py", "--cli", cli, "--cli-page", pages / "quillmarsh-cli.1",
              "--gui", gui, "--gui-page", pages / "quillmarsh.1")
    expect(man.returncode == 0, "manual pages:\n" + man.stderr)
    if shutil.which("man"):
        shown = run("man", "-l", pages / "quillmarsh-cli.1", env=dict(env, MANPAGER="cat", MANWIDTH="80"))
        expect("extract ARCHIVE" in shown.stdout, "man -l quillmarsh-cli.1 does not show the commands")

    completion = run(sys.executable, HERE / "check_completion.py", "--cli", cli, "--archive", sample,
                     "--script", usr / "share/bash-completion/completions/quillmarsh-cli")
    expect(completion.returncode == 0, "completion:\n" + completion.stderr)

    python = run("/usr/bin/python3", "-c",
                 "import quillmarsh, sys\n"
                 "with quillmarsh.open(sys.argv[1]) as a: print(quillmarsh.__version__, len(a.items()))",
                 sample, env=dict(env, PYTHONPATH=str(usr / "lib/python3/dist-packages")))
    expect(python.returncode == 0 and python.stdout.split()[0] == version, f"the Python module: {python.stderr}")

    if shutil.which("appstreamcli"):
        valid = run("appstreamcli", "validate", "--no-net", usr / "share/metainfo/org.example.quillmarsh.metainfo.xml")
        expect(valid.returncode == 0, "appstreamcli validate:\n" + valid.stdout + valid.stderr)
    if shutil.which("desktop-file-validate"):
        valid = run("desktop-file-validate", usr / "share/applications/quillmarsh.desktop")
        expect(valid.returncode == 0 and not valid.stdout, "desktop-file-validate:\n" + valid.stdout)
    if shutil.which("xdg-mime") and shutil.which("update-desktop-database"):
        # What the desktop-file-utils trigger does on installation, here in the scratch root.
        run("update-desktop-database", usr / "share/applications", check=True)
        home = work / "home"
        home.mkdir()
        xdg = dict(env, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_DATA_DIRS=str(usr / "share"), XDG_CONFIG_DIRS=str(home / "etc"), XDG_CURRENT_DESKTOP="")
        default = run("xdg-mime", "query", "default", "application/x-vorn-rez", env=xdg).stdout.strip()
        expect(default == "quillmarsh.desktop", f"xdg-mime query default application/x-vorn-rez: {default!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build folder that the package was made in")
    args = parser.parse_args()
    version = re.search(r"project\(Quillmarsh VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())[1]
    arch = run("dpkg", "--print-architecture").stdout.strip()
    build = pathlib.Path(args.build).resolve()
    deb = build / f"quillmarsh_{version}_{arch}.deb"
    sample = build / "samples/sample.rez"
    if not expect(deb.is_file(), f"no {deb}"):
        print("check_package: " + problems[0], file=sys.stderr)
        return 1
    check_control(deb, version)
    check_contents(deb)
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        root = work / "root"
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
        check_unpacked(root, version, sample, work)
    for p in problems:
        print("check_package: " + p, file=sys.stderr)
    if not problems:
        print(f"check_package: {deb.name} is complete")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
