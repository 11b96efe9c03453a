#!/usr/bin/env python3
"""Checks the hardening of the Windows programs: as shipped in the ZIP, each image asks for a dynamic base
(with the relocations that it needs), NX and high-entropy addresses, and imports no DLL of the mingw-w64
toolchain (libssp's, the C++ runtime's, ...) that the ZIP does not hold; as built, each carries the stack
protector (the symbols are stripped from the ZIP's copies).

  check_windows_hardening.py --build build/windows   (after: cmake --build --preset windows --target package)
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

OBJDUMP = "x86_64-w64-mingw32-objdump"
PROGRAMS = {"quillmarsh.exe": "src/win32/quillmarsh.exe", "quillmarsh-cli.exe": "src/cli/quillmarsh-cli.exe"}
CHARACTERISTICS = ("DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA")
TOOLCHAIN_DLLS = ("/usr/lib/gcc/x86_64-w64-mingw32", "/usr/x86_64-w64-mingw32/lib")

problems = []


def expect(ok, what):
    if not ok:
        problems.append(what)
    return ok


def objdump(*args):
    return subprocess.run([OBJDUMP, *map(str, args)], capture_output=True, text=True, check=True).stdout


def toolchain_dlls():
    return {p.name.lower() for root in TOOLCHAIN_DLLS for p in pathlib.Path(root).rglob("*.dll")}


def check_image(name, image, shipped, forbidden):
    headers = objdump("-p", image)
    flags = re.search(r"^DllCharacteristics\s+[0-9a-fA-F]+\n((?:\s+[A-Z_]+\n)*)", headers, re.M)
    present = set(flags[1].split()) if flags else set()
    for flag in CHARACTERISTICS:
        expect(flag in present, f"{name}: DllCharacteristics lacks {flag} (has {sorted(present)})")
    relocations = re.search(r"^Entry 5 ([0-9a-fA-F]+) ([0-9a-fA-F]+) Base Relocation Directory", headers, re.M)
    expect(relocations and int(relocations[2], 16) > 0, f"{name}: no base relocations, so no dynamic base")
    imports = {d.lower() for d in re.findall(r"^\s*DLL Name: (\S+)", headers, re.M)}
    expect(imports, f"{name}: no imports found")
    missing = sorted((imports & forbidden) - shipped)
    expect(not missing, f"{name} needs {missing} of the toolchain, which the ZIP does not hold")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Windows build folder that the package was made in")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    zips = sorted((build / "package").glob("Quillmarsh-*-windows-x64.zip"))
    if len(zips) != 1:
        print(f"check_windows_hardening: expected one ZIP in {build / 'package'}, found {zips}", file=sys.stderr)
        return 1
    forbidden = toolchain_dlls()
    expect("libssp-0.dll" in forbidden, "the toolchain's libssp-0.dll was not found (mingw-w64 not installed?)")
    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(work)
        files = {p.name.lower(): p for p in pathlib.Path(work).rglob("*") if p.is_file()}
        shipped = {n for n in files if n.endswith(".dll")}
        for name in PROGRAMS:
            if expect(name in files, f"the ZIP lacks {name}"):
                check_image(name, files[name], shipped, forbidden)
    for name, built in PROGRAMS.items():
        symbols = objdump("-t", build / built)
        expect(re.search(r"\s__stack_chk_fail$", symbols, re.M), f"{built}: no stack protector (__stack_chk_fail)")
    for p in problems:
        print("check_windows_hardening: " + p, file=sys.stderr)
    if not problems:
        print("check_windows_hardening: " + ", ".join(PROGRAMS) + " are hardened")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
