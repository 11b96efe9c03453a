#!/usr/bin/env python3
"""Checks the Debian packages: their control fields and contents, lintian's verdict, then the programs'
hardening, the programs, the manual pages, the completion, the Python module and the desktop integration as
unpacked into a scratch root (dpkg -x), so that nothing is installed on this system.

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

# Each package's files, and the packages that its Depends must name (exactly these, for the tool).
PACKAGES = {
    "quillmarsh-cli": {
        "contents": ["usr/bin/quillmarsh-cli", "usr/share/man/man1/quillmarsh-cli.1.gz",
                     "usr/share/bash-completion/completions/quillmarsh-cli"],
        "depends": {"libc6", "libgcc-s1", "libstdc++6"},
        "only": True,
        "section": "utils",
    },
    "quillmarsh": {
        "contents": ["usr/bin/quillmarsh", "usr/share/applications/quillmarsh.desktop",
                     "usr/share/mime/packages/quillmarsh-rez.xml",
                     "usr/share/icons/hicolor/scalable/apps/quillmarsh.svg",
                     "usr/share/metainfo/org.quillmarsh.Quillmarsh.metainfo.xml",
                     "usr/share/man/man1/quillmarsh.1.gz"],
        "depends": {"libc6", "libstdc++6", "libqt6widgets6", "libqt6multimedia6", "qt6-qpa-plugins"},
        "only": False,
        "section": "utils",
    },
    "python3-quillmarsh": {
        "contents": [],
        "depends": {"libc6", "libstdc++6", "python3"},
        "only": False,
        "section": "python",
    },
}
METAINFO = "usr/share/metainfo/org.quillmarsh.Quillmarsh.metainfo.xml"

problems = []


def expect(ok, what):
    if not ok:
        problems.append(what)
    return ok


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def check_control(name, deb, version):
    info = run("dpkg-deb", "-f", deb).stdout
    fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))
    arch = run("dpkg", "--print-architecture").stdout.strip()
    want = PACKAGES[name]
    expect(fields.get("Package") == name, f"Package: {fields.get('Package')}, expected {name}")
    expect(fields.get("Version") == version, f"{name}: Version {fields.get('Version')}, the project's is {version}")
    expect(fields.get("Architecture") == arch, f"{name}: Architecture {fields.get('Architecture')}")
    expect(fields.get("Section") == want["section"], f"{name}: Section {fields.get('Section')}")
    depends = {re.split(r"[\s(]", d.strip())[0] for d in fields.get("Depends", "").split(",") if d.strip()}
    if want["only"]:
        expect(depends == want["depends"], f"{name}: Depends {sorted(depends)}, expected only {sorted(want['depends'])}")
    else:
        expect(want["depends"] <= depends, f"{name}: Depends {sorted(depends)} lacks {sorted(want['depends'] - depends)}")


def check_contents(name, deb):
    listing = run("dpkg-deb", "-c", deb).stdout
    paths = {line.split()[-1].lstrip("./") for line in listing.splitlines()}
    files = {p for p in paths if p and not p.endswith("/")}
    wanted = PACKAGES[name]["contents"] + [f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.gz"]
    for path in wanted:
        expect(path in paths, f"{name} lacks {path}")
    # The Python package: its extension beside its Python files.
    package = "usr/lib/python3/dist-packages/quillmarsh/"
    module = {p for p in files if p.startswith(package)}
    if name == "python3-quillmarsh":
        expect(any(re.fullmatch(re.escape(package) + r"_quillmarsh\.cpython-\d+-.*\.so", p) for p in module),
               "the package lacks the Python extension in " + package)
        for part in ("__init__.py", "_errors.py", "_file.py", "_quillmarsh.pyi", "py.typed"):
            expect(package + part in module, f"the package lacks {package}{part}")
    else:
        expect(not module, f"{name} holds the Python package")
    # Nothing beyond its own files, its documents and lintian's overrides.
    extra = files - set(wanted) - module - {f"usr/share/lintian/overrides/{name}"}
    expect(not extra, f"{name} also holds {sorted(extra)}")
    expect(all(p.startswith("usr/") or p == "" for p in paths), f"{name}: files outside usr/")
    return files


def check_lintian(debs):
    """Each package passes lintian: no error and no warning that an override does not explain."""
    if not shutil.which("lintian"):
        return
    verdict = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", *debs)
    shown = [line for line in verdict.stdout.splitlines() if re.match(r"[EW]: ", line)]
    expect(verdict.returncode == 0 and not shown, "lintian:\n" + verdict.stdout + verdict.stderr)
    overrides = run("lintian", "--show-overrides", *debs).stdout
    for line in overrides.splitlines():
        if line.startswith("O: "):
            tag = line.split()[2]
            package = line.split()[1].rstrip(":")
            text = (SOURCE / f"packaging/debian/{package}.lintian-overrides").read_text()
            # An override is preceded by the comment that says why.
            expect(re.search(r"^# .+\n" + re.escape(f"{package}: {tag}"), text, re.M),
                   f"{package}: the override of {tag} gives no reason")


def check_hardening(root):
    """Every program and library unpacked passes hardening-check: PIE, the stack protector, fortified calls
    and full RELRO (read-only relocations, immediate binding). Not control-flow protection: the objects are
    built for it, but Debian 12's C library start files (Scrt1.o, crti.o) carry no such mark, so no program
    linked there has one (/usr/bin/bash neither)."""
    if not expect(shutil.which("hardening-check"), "hardening-check (Debian's devscripts) is not installed"):
        return
    binaries = [p for p in sorted((root / "usr").rglob("*"))
                if p.is_file() and not p.is_symlink() and p.read_bytes()[:4] == b"\x7fELF"]
    expect(len(binaries) >= 3, f"hardening-check: only {[str(b.relative_to(root)) for b in binaries]} to check")
    for binary in binaries:
        verdict = run("hardening-check", "--nocfprotection", binary)
        expect(verdict.returncode == 0, f"hardening-check {binary.relative_to(root)}:\n{verdict.stdout}{verdict.stderr}")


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
        valid = run("appstreamcli", "validate", "--no-net", root / METAINFO)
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
        # The type by content, as the shared-mime-info trigger builds it: a main file has it, its volume
        # (also named .rez) does not. Without File::MimeInfo, xdg-mime asks file(1), which knows no type.
        if expect(shutil.which("mimetype"), "xdg-mime needs mimetype (libfile-mimeinfo-perl) to read MIME types"):
            run("update-mime-database", usr / "share/mime", check=True)
            volume = sample.with_name(sample.stem + "_1" + sample.suffix)
            for path, named in ((sample, True), (volume, False)):
                found = run("xdg-mime", "query", "filetype", path, env=xdg).stdout.strip()
                expect((found == "application/x-vorn-rez") == named, f"xdg-mime query filetype {path.name}: {found}")

    # One release date: the changelog's top entry's.
    changelog = gzip.decompress((usr / "share/doc/quillmarsh/changelog.gz").read_bytes()).decode()
    signed = re.search(r"^ -- .*  \w{3}, (\d+) (\w{3}) (\d{4}) ", changelog, re.M)
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    date = f"{signed[3]}-{months.index(signed[2]) + 1:02d}-{int(signed[1]):02d}" if signed else "?"
    metainfo = (root / METAINFO).read_text()
    expect(f'date="{date}"' in metainfo, f"the AppStream release date is not the changelog's {date}")
    # The licence in every package: the text of LICENSE.
    license_words = (SOURCE / "LICENSE").read_text().split()
    for name in PACKAGES:
        copyright_text = (usr / f"share/doc/{name}/copyright").read_text()
        expect(" ".join(license_words[6:]) in " ".join(w for w in copyright_text.split() if w != "."),
               f"{name}: the copyright file lacks the text of LICENSE")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build folder that the package was made in")
    args = parser.parse_args()
    version = re.search(r"project\(Quillmarsh VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())[1]
    arch = run("dpkg", "--print-architecture").stdout.strip()
    build = pathlib.Path(args.build).resolve()
    debs = {name: build / f"{name}_{version}_{arch}.deb" for name in PACKAGES}
    sample = build / "samples/sample.rez"
    missing = [str(d) for d in debs.values() if not d.is_file()]
    if missing:
        print("check_package: no " + ", ".join(missing), file=sys.stderr)
        return 1
    for name, deb in debs.items():
        check_control(name, deb, version)
        check_contents(name, deb)
    check_lintian(list(debs.values()))
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        root = work / "root"
        for deb in debs.values():
            subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
        check_hardening(root)
        check_unpacked(root, version, sample, work)
    for p in problems:
        print("check_package: " + p, file=sys.stderr)
    if not problems:
        print("check_package: " + ", ".join(d.name for d in debs.values()) + " are complete")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
