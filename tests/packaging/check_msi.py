#!/usr/bin/env python3
"""Checks the Windows installer: its tables (msiinfo), the programs' icon, version and manifest, then under
Wine in the build's own prefix (wineprefix in the build folder, kept between runs; an installation left by a
run cut short is removed first): a silent installation for the user, the files, the Start-menu shortcut
and the ".rez" association, the sample opened through the association (the window shown under Xvfb), a
newer MSI replacing it, and the uninstallation leaving nothing behind. All of it runs in one Wine session
with one X server, and each step waits for what it checks (the report, the product list), never a time.

  check_msi.py --build build/windows   (after: cmake --build --preset windows --target package)
"""
import argparse
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "win32"))
from wine_session import Session, run_for_report, start_xvfb, wait_for  # noqa: E402
UPGRADE_CODE = "{2D948DA2-2953-49F3-9BAE-C02255FD9171}"
FILES = ["quillmarsh.exe", "quillmarsh-cli.exe", "sample.rez", "sample_1.rez", "LICENSE.txt", "README.md"]
PROG_ID = "Quillmarsh.Archive"

problems = []


def expect(ok, what):
    if not ok:
        problems.append(what)
    return ok


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def table(msi, name):
    """The rows of an MSI table as dictionaries. msiinfo writes a table's streams (the Icon table's icons)
    as files into the current folder: a scratch one."""
    with tempfile.TemporaryDirectory() as scratch:
        lines = run("msiinfo", "export", msi.resolve(), name, check=True, cwd=scratch).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def check_tables(msi, version):
    info = run("msiinfo", "suminfo", msi)
    if not expect(info.returncode == 0, f"msiinfo cannot read {msi.name}: {info.stderr}"):
        return
    expect("Template: x64;" in info.stdout, "the MSI is not for x64:\n" + info.stdout)
    source = int(re.search(r"^Source: (\d+)", info.stdout, re.M)[1])
    expect(source & 8, "the MSI asks for elevated privileges (word count lacks 8)")
    properties = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    expect(properties.get("UpgradeCode") == UPGRADE_CODE, f"UpgradeCode {properties.get('UpgradeCode')}")
    expect(properties.get("ProductVersion") == version, f"ProductVersion {properties.get('ProductVersion')}")
    expect("ALLUSERS" not in properties, "ALLUSERS is set: the installation would not be the user's alone")
    expect(properties.get("ARPPRODUCTICON") in {r["Name"] for r in table(msi, "Icon")}, "no icon in the programs list")
    names = {r["FileName"].split("|")[-1] for r in table(msi, "File")}
    expect(set(FILES) <= names, f"the MSI's files {sorted(names)} lack {sorted(set(FILES) - names)}")
    for component in table(msi, "Component"):
        expect(int(component["Attributes"]) & 256, f"component {component['Component']} is not 64-bit")
    expect(any(r["Directory_"] == "ProgramMenuFolder" for r in table(msi, "Shortcut")), "no Start-menu shortcut")
    expect(any(r["ActionProperty"] == "WIX_UPGRADE_DETECTED" for r in table(msi, "Upgrade")),
           "no major upgrade of older versions")


def resources(exe):
    """{type id: [resource data]} of a PE file's resource section."""
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    rva = struct.unpack_from("<I", data, pe + 24 + 112 + 2 * 8)[0]  # PE32+: the resource directory
    table_at = pe + 24 + optional
    for i in range(sections):
        _, vsize, vaddr, _, raw = struct.unpack_from("<8sIIII", data, table_at + 40 * i)
        if vaddr <= rva < vaddr + vsize:
            base, delta = raw + (rva - vaddr), vaddr - raw
            break
    else:
        return {}

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        return [struct.unpack_from("<II", data, base + at + 16 + 8 * k) for k in range(named + ids)]

    found = {}
    for type_id, level1 in entries(0):
        for _, level2 in entries(level1 & 0x7FFFFFFF):
            for _, leaf in entries(level2 & 0x7FFFFFFF):
                at, size = struct.unpack_from("<II", data, base + (leaf & 0x7FFFFFFF))
                found.setdefault(type_id, []).append(data[at - delta:at - delta + size])
    return found


def check_resources(exe, version):
    found = resources(exe)
    expect(3 in found and 14 in found, f"{exe.name} has no icon")
    fixed = next((v for v in found.get(16, []) if b"\xbd\x04\xef\xfe" in v), b"")
    if expect(fixed, f"{exe.name} has no version resource"):
        at = fixed.index(b"\xbd\x04\xef\xfe")
        ms, ls = struct.unpack_from("<II", fixed, at + 8)
        shown = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
        want = ".".join((version.split(".") + ["0", "0"])[:3])
        expect(shown == want, f"{exe.name}: file version {shown}, the project's is {want}")
        expect(f"Copyright the Quillmarsh developers".encode("utf-16-le") in fixed, f"{exe.name}: no copyright")
    manifest = b"".join(found.get(24, []))
    expect(re.search(rb"<longPathAware[^>]*>true</longPathAware>", manifest), f"{exe.name}: not long-path aware")


class Wine:
    # Wine's own failures to start a program, as opposed to the program's answer.
    WINE_FAILURE = re.compile(r"wine client error|wineserver|could not (load|start|connect)|^wine: ", re.M | re.I)

    def __init__(self, prefix, display):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all", DISPLAY=display,
                        # No menus or associations of the host's desktop; no Mono or Gecko prompts.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.prefix = prefix
        self.session = Session(prefix, self.env)

    def run(self, *args, **kw):
        """The program's result; a start that Wine itself failed is made again."""
        env = dict(self.env, **kw.pop("env", {}))
        for attempt in range(3):
            result = run("wine", *args, env=env, stdin=subprocess.DEVNULL, **kw)
            if result.returncode == 0 or not self.WINE_FAILURE.search(result.stderr or ""):
                return result
            print(f"check_msi: Wine failed to start {args[0]} (attempt {attempt + 1}): {result.stderr.strip()}",
                  file=sys.stderr)
        return result

    def query(self, key, name=None):
        """The value of a registry key (its default without a name), or None when it is missing."""
        out = self.run("reg", "query", key, *(["/v", name] if name else ["/ve"]))
        if out.returncode != 0:
            return None
        match = re.search(r"REG_\w+\s+(.*?)\s*$", out.stdout.replace("\r", ""), re.M)
        return match[1] if match else ""

    def files(self):
        """Every file and folder of drive C:, but Wine's own scratch and installer cache."""
        c = self.prefix / "drive_c"
        skip = re.compile(r"(^|/)(Temp|temp|Installer)(/|$)|^windows/")
        return {str(p.relative_to(c)) for p in c.rglob("*") if not skip.search(str(p.relative_to(c)))}

    def mentions(self):
        """The registry's lines naming the program or ".rez", from the prefix's files: the session is ended
        (which writes them) and a new one started."""
        self.session.restart()
        text = "".join(p.read_text(errors="replace") for p in self.prefix.glob("*.reg"))
        return sorted({line for line in text.splitlines() if re.search(r"quillmarsh|\\.rez\b", line, re.I)})


def installed_products(wine):
    """{product code: DisplayVersion} of every installed Quillmarsh product (per user, else per machine)."""
    products = {}
    for root in ("HKCU", "HKLM"):
        entries = wine.run("reg", "query", root + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           "/s").stdout
        for block in re.split(r"\n(?=HKEY_)", entries.replace("\r", "")):
            code = re.match(r"HKEY_\S*\\(\{[0-9A-Fa-f-]+\})\s*$", block.split("\n", 1)[0])
            version = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", block)
            if code and version and re.search(r"DisplayName\s+REG_SZ\s+Quillmarsh", block):
                products[code[1]] = version[1]
        if products:
            break
    return products


def installed_versions(wine):
    return sorted(installed_products(wine).values())


def remove_left_installations(wine):
    """Uninstalls what a run cut short left installed; False when something stays."""
    for code in installed_products(wine):
        wine.run("msiexec", "/x", code, "/qn")
    return not installed_products(wine)


def check_under_wine(msi, newer, work, version, wine):
    user = next((wine.prefix / "drive_c/users").glob("*/AppData"), None)
    if not expect(user, "the Wine prefix has no user folder"):
        return
    user = user.parent
    if not expect(remove_left_installations(wine), f"installed before the check: {installed_products(wine)}"):
        return
    before_files, before_registry = wine.files(), wine.mentions()

    installed = wine.run("msiexec", "/i", msi, "/qn")
    expect(installed.returncode == 0, f"msiexec /i: {installed.returncode} {installed.stderr}")
    folder = user / "AppData/Local/Programs/Quillmarsh"
    for name in FILES:
        expect((folder / name).is_file(), f"not installed: {folder / name}")
    expect((user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillmarsh.lnk").is_file(),
           "no Start-menu shortcut")
    windows_exe = "C:\\users\\" + user.name + "\\AppData\\Local\\Programs\\Quillmarsh\\quillmarsh.exe"
    extension = wine.query("HKCR\\.rez")
    expect(extension == PROG_ID, f"HKCR\\.rez: {extension!r}")
    command = wine.query(f"HKCR\\{PROG_ID}\\shell\\open\\command")
    expect(command == f'"{windows_exe}" "%1"', f"the ProgID's open command: {command!r}")
    icon = wine.query(f"HKCR\\{PROG_ID}\\DefaultIcon")
    expect(icon == f'"{windows_exe}",0', f"the ProgID's DefaultIcon: {icon!r}")
    expect(wine.query("HKCR\\.rez\\OpenWithProgids", PROG_ID) == "", "no Open with entry for .rez")
    expect(wine.query("HKCR\\Applications\\quillmarsh.exe\\shell\\open\\command") == f'"{windows_exe}" "%1"',
           "quillmarsh.exe is not offered under Open with")
    wow = [line for line in wine.mentions() if "Wow6432Node" in line]
    expect(not wow, f"32-bit registry entries: {wow}")
    cli = wine.run(folder / "quillmarsh-cli.exe", "--version")
    expect(cli.stdout.strip() == f"quillmarsh-cli {version}", f"the installed quillmarsh-cli: {cli.stdout!r}")

    # The sample opened as the shell opens it: through the association, the window shown, then closed.
    report = work / "report.txt"
    sample = "C:\\users\\" + user.name + "\\AppData\\Local\\Programs\\Quillmarsh\\sample.rez"
    try:
        shown = run_for_report(["wine", "start", "/wait", sample], str(report),
                               dict(wine.env, QM_SMOKE_REPORT="Z:" + str(report).replace("/", "\\")),
                               "check_msi: start sample.rez")
    except AssertionError as e:
        shown = str(e)
    expect(shown.startswith("caption Quillmarsh V1.1\n") and "\nrow " in shown,
           f"start sample.rez: the window showed {shown!r}")
    # What the program remembered for this user when it ran (its window, view, dialogs' folders,
    # recent archives and drop setting) is the user's, as settings are, not the installer's: it stays
    # after an uninstall. Only the installer's own entries are checked below.
    for setting in ("dialogs", "edit", "recent", "view", "window"):
        wine.run("reg", "delete", "HKCU\\Software\\Quillmarsh\\" + setting, "/f")

    if newer:
        log = work / "upgrade.log"
        upgraded = wine.run("msiexec", "/i", newer, "/qn", "/l*v", "Z:" + str(log).replace("/", "\\"))
        expect(upgraded.returncode == 0, f"msiexec /i (newer): {upgraded.returncode}")
        # The older product's removal can still be settling when msiexec returns: ask until it is done.
        try:
            wait_for(lambda: (lambda p: len(p) == 1 and p[0] != version)(installed_versions(wine)),
                     "the older product replaced")
        except AssertionError:
            pass
        products = installed_versions(wine)
        if not expect(len(products) == 1 and products[0] != version,
                      f"after the newer MSI, the installed versions are {products}"):
            raw = log.read_bytes() if log.is_file() else b""
            text = raw.decode("utf-16" if raw[:2] == b"\xff\xfe" else "utf-8", errors="replace")
            tail = [line for line in text.splitlines() if re.search(r"error|fail|return value 3|upgrade", line, re.I)]
            print("check_msi: the newer MSI's log:\n" + "\n".join(tail[-40:]), file=sys.stderr)
        msi = newer

    removed = wine.run("msiexec", "/x", msi, "/qn")
    expect(removed.returncode == 0, f"msiexec /x: {removed.returncode} {removed.stderr}")
    try:
        wait_for(lambda: not installed_products(wine) and not wine.files() - before_files, "the uninstallation")
    except AssertionError:
        pass
    left = sorted(wine.files() - before_files)
    expect(not left, f"left after uninstalling: {left}")
    registry = sorted(set(wine.mentions()) - set(before_registry))
    expect(not registry, f"registry entries left after uninstalling: {registry}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Windows build folder that the package was made in")
    args = parser.parse_args()
    version = re.search(r"project\(Quillmarsh VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())[1]
    build = pathlib.Path(args.build).resolve()
    msi = build / f"package/Quillmarsh-{version}-windows-x64.msi"
    if not msi.is_file():
        print(f"check_msi: no {msi}", file=sys.stderr)
        return 1
    check_tables(msi, version)
    for exe in ("src/win32/quillmarsh.exe", "src/cli/quillmarsh-cli.exe"):
        check_resources(build / exe, version)
    with tempfile.TemporaryDirectory(dir=build) as work:
        work = pathlib.Path(work)
        # A newer version of the same installer, from the same staged files.
        newer = None
        stage = next((build / "package/_CPack_Packages").glob("*/*/*/quillmarsh.exe"), None)
        if shutil.which("wixl") and stage:
            newer = work / "newer.msi"
            icon = os.path.relpath(SOURCE / "packaging/windows/quillmarsh.ico", stage.parent)
            made = run("wixl", "-a", "x64", "-D", f"Version={version}.1", "-D", "HomePage=x", "-D", f"Icon={icon}",
                       "-o", newer, SOURCE / "packaging/windows/quillmarsh.wxs", cwd=stage.parent)
            if not expect(made.returncode == 0, f"wixl (the newer MSI): {made.stderr}"):
                newer = None
        if expect(shutil.which("Xvfb"), "Xvfb is needed to open the sample through the association"):
            xvfb, display = start_xvfb()
            # The prefix's session (the Windows leg's, if it runs) is started again with this display.
            wine = Wine(build / "wineprefix", display)
            try:
                wine.session.start()
                check_under_wine(msi, newer, work, version, wine)
            finally:
                wine.session.stop()
                xvfb.terminate()
                xvfb.wait()
    for p in problems:
        print("check_msi: " + p, file=sys.stderr)
    if not problems:
        print(f"check_msi: {msi.name} installs, opens .rez files and uninstalls cleanly")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
