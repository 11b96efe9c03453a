#!/usr/bin/env python3
"""Runs the Linux and the Windows (under Wine) quillmarsh-cli on copies of the same archive and checks that
ls --json, ls -l, info, cat, find, extract, replace, verify, compact and create give the same bytes, files
and exit statuses."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def tree(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-cli", required=True)
    parser.add_argument("--windows-cli", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--archive", required=True, help="main file; its volumes lie beside it")
    args = parser.parse_args()
    for name in ("linux_cli", "windows_cli", "wine_run", "archive"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    commands = [
        ["ls", "--json", "A.rez"],
        ["ls", "-l", "A.rez"],
        ["info", "A.rez"],
        ["cat", "A.rez", "readme.TXT"],
        ["find", "A.rez", "e"],
        ["find", "A.rez", "nothing-like-this"],
        ["ls", "A.rez", "No/Such"],
        ["extract", "A.rez", "-o", "out", "-q"],
        ["extract", "A.rez", "-o", "Ordner \u00e9/\u30c6", "-q", "Textures", "readme.TXT"],
        ["info", "--json", "A.rez"],
        ["find", "--json", "A.rez", ".dds"],
        ["extract", "A.rez", "-o", "kept", "-j", "1", "-v", "-i", "**/*.dds", "Interface/Fonts"],
        ["extract", "A.rez", "-o", "kept", "--keep-existing", "Textures"],
        ["extract", "A.rez", "-o", "flat", "--flat", "-j", "1", "-v", "Textures/grass.DDS", "Interface"],
        ["extract", "A.rez", "-o", "flat", "--flat", "--keep-going", "Interface/Fonts/default.FNT", "Nothing*"],
        ["replace", "A.rez", "readme.TXT", "new.txt"],
        ["cat", "A.rez", "readme.TXT"],
        ["verify", "A.rez"],
        ["verify", "--full", "--json", "A.rez"],
        ["compact", "A.rez", "C.rez", "-q"],
        ["ls", "--json", "C.rez"],
        ["compact", "A.rez", "C.rez", "-q"],
        ["create", "out", "P.rez", "-q", "--volume-size", "1000000"],
        ["create", "out", "P.rez", "-q"],
        ["verify", "--full", "P.rez"],
        ["cat", "P.rez", "readme.TXT"],
    ]
    stem = os.path.basename(args.archive)[:-4]
    source = os.path.dirname(os.path.abspath(args.archive))
    runs = {}
    with tempfile.TemporaryDirectory() as work:
        for side, program in (("linux", [args.linux_cli]), ("windows", [args.wine_run, args.windows_cli])):
            folder = os.path.join(work, side)
            os.mkdir(folder)
            for name in os.listdir(source):
                if name == stem + ".rez" or (name.startswith(stem + "_") and name.endswith(".rez")):
                    shutil.copy(os.path.join(source, name), os.path.join(folder, "A" + name[len(stem):]))
            with open(os.path.join(folder, "new.txt"), "wb") as f:
                f.write("replaced on both\n".encode())
            results = []
            for command in commands:
                # Into files, not pipes: Wine's services, started with the first program of a session, keep
                # its streams open until the session ends, so a pipe's end would come seconds later.
                with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                    code = subprocess.run(program + command, cwd=folder, stdout=out, stderr=err,
                                          timeout=600).returncode
                    out.seek(0)
                    err.seek(0)
                    results.append((command, code, out.read(), err.read()))
            runs[side] = (results, tree(folder))
    failed = 0
    for (command, *linux), (_, *windows) in zip(runs["linux"][0], runs["windows"][0]):
        if linux != windows:
            failed += 1
            print("differs:", " ".join(command), "\n  linux:  ", linux, "\n  windows:", windows)
    if runs["linux"][1] != runs["windows"][1]:
        failed += 1
        print("the folders differ afterwards:", sorted(runs["linux"][1]), sorted(runs["windows"][1]))
    print("%d passed, %d failed" % (len(commands) + 1 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
