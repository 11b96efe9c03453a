#!/usr/bin/env python3
"""Starts quillmarsh.exe on an archive under Xvfb and Wine and checks what its window shows: the caption,
the designed size, the menus with their mnemonics, separators and shortcuts, and, with the root selected,
the root's files in the list, as the command-line tool lists them."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

MENUS = """\
menu
  File(&F)
    Open
    Close
    -
    Exit(&X)
  Search(&S)
    Item(&I)...
    Next(&N)
  View(&V)
    List(&L)
    Table(&T)
  Directory(&D)
    Extract(&E)
  Item(&I)
    Open(&O)
    -
    Extract Selected(&S)
    Extract All(&A)
    -
    Replace...(&R)
  About(&A)
    Author...
context menus 1 6
key Ctrl+O Open
key Ctrl+W Close
key Ctrl+F Item(&I)...
key F3 Next(&N)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--prefix", required=True, help="a Wine prefix of its own: one whose Wine runs without a "
                        "display cannot show windows")
    args = parser.parse_args()
    os.environ["QM_WINEPREFIX"] = args.prefix

    listing = subprocess.run([args.wine_run, args.cli, "ls", "--json", args.archive], check=True,
                             capture_output=True, text=True).stdout
    items = [json.loads(line) for line in listing.splitlines()]
    rows = [i["name"] + ("." + i["type"] if i["type"] else "") for i in items
            if i["parent"] == 0 and i["kind"] == "file"]
    nodes = 1 + sum(1 for i in items if i["kind"] == "directory")
    expected = ("caption Quillmarsh V1.1\nsize 700x400\n" + MENUS + "tree %d nodes\n" % nodes +
                "".join("row %s\n" % r for r in rows))

    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.txt")
        env = dict(os.environ, QM_SMOKE_REPORT="Z:" + report.replace("/", "\\"))
        subprocess.run(["xvfb-run", "-a", args.wine_run, args.program, args.archive], env=env, check=True,
                       timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report, encoding="utf-8") as f:
            shown = f.read()
    if shown != expected:
        print("quillmarsh.exe showed:\n" + shown + "\nexpected:\n" + expected)
        return 1
    print("quillmarsh.exe shows the seed's menus and the root's %d files" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
