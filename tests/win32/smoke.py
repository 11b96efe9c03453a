#!/usr/bin/env python3
"""Starts quillmarsh.exe on an archive under Xvfb and Wine and checks what its window shows: the caption,
the designed size, splitter and column widths scaled to the prefix's DPI, a menu bar on one line and column
captions shown whole, the menus with their mnemonics, separators and shortcuts, and, with the root selected,
the root's files in the list, as the command-line tool lists them. Then the additions: the idle counts in
the status bar, the filter box above the list, the table sorted by name and reversed by a second click, and,
started a second time, the archive among the recent ones. --help and --version print on standard output
without a window."""
import argparse
import json
import os
import re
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
    -
    Properties...\tAlt+Enter
%(recent)s  Search(&S)
    Item(&I)...
    Next(&N)
    -
    All Matches...(&A)
  View(&V)
    List(&L)
    Table(&T)
    -
    Preview Pane\tF4
    -
    Names: Automatic
    Names: Windows-1252
    Names: CP932
    Names: GBK
    Names: Windows-1251
    Names: UTF-8
  Directory(&D)
    Extract(&E)
  Item(&I)
    Open(&O)
    -
    Extract Selected(&S)
    Extract All(&A)
    -
    Replace...(&R)
  Upkeep(&U)
    Verify...(&V)
    Compact...(&C)
    -
    Create...(&R)
  About(&A)
    Author...
context menus 1 6
key Ctrl+O Open
key Ctrl+W Close
key Ctrl+F Item(&I)...
key F3 Next(&N)
key Ctrl+Shift+F All Matches...(&A)
key Alt+Return Properties...\tAlt+Enter
key F4 Preview Pane\tF4
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--prefix", required=True, help="a Wine prefix of its own: one whose Wine runs without a "
                        "display cannot show windows")
    parser.add_argument("--dpi", type=int, default=96, help="the prefix's DPI (Wine runs one DPI per prefix)")
    args = parser.parse_args()
    os.environ["QM_WINEPREFIX"] = args.prefix
    if args.dpi != 96:
        subprocess.run([args.wine_run, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(args.dpi), "/f"], check=True, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=args.prefix), check=True)

    # Answered on standard output, with no window: no display is given.
    quiet = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    cli_version = subprocess.run([args.wine_run, args.cli, "--version"], check=True, capture_output=True,
                                 text=True).stdout
    version = subprocess.run([args.wine_run, args.program, "--version"], env=quiet, capture_output=True, text=True,
                             timeout=120)
    usage = subprocess.run([args.wine_run, args.program, "--help"], env=quiet, capture_output=True, text=True,
                           timeout=120)
    wrong = subprocess.run([args.wine_run, args.program, "--encoding", "NO-SUCH"], env=quiet, capture_output=True,
                           text=True, timeout=120)
    # The server those started has no display: the window's run needs one that does.
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=args.prefix), check=True)
    problems = []
    if (version.returncode, version.stdout) != (0, cli_version.replace("quillmarsh-cli", "quillmarsh")):
        problems.append("--version: %d %r" % (version.returncode, version.stdout))
    if usage.returncode != 0 or not usage.stdout.startswith("Usage: quillmarsh [OPTIONS] [ARCHIVE]\n"):
        problems.append("--help: %d %r" % (usage.returncode, usage.stdout[:80]))
    if wrong.returncode != 2 or "unknown encoding NO-SUCH" not in wrong.stderr:
        problems.append("--encoding NO-SUCH: %d %r" % (wrong.returncode, wrong.stderr))
    if problems:
        print("\n".join(problems))
        return 1

    listing = subprocess.run([args.wine_run, args.cli, "ls", "--json", args.archive], check=True,
                             capture_output=True, text=True).stdout
    items = [json.loads(line) for line in listing.splitlines()]
    rows = [i["name"] + ("." + i["type"] if i["type"] else "") for i in items
            if i["parent"] == 0 and i["kind"] == "file"]
    nodes = 1 + sum(1 for i in items if i["kind"] == "directory")
    def scaled(n):
        return n * args.dpi // 96

    layout = ("size %dx%d\ndpi %d\nsplitter %d %d\ncolumns %s\ncolumn captions fit\nmenu bar one line\n" %
              (scaled(700), scaled(400), args.dpi, scaled(200), scaled(4),
               " ".join(str(scaled(w)) for w in (200, 50, 60, 70, 60))))
    # The table by name in natural order ("f2" before "f10"), then reversed; the order itself is the desktop
    # layer's, tested there.
    names = [i["name"] for i in items if i["parent"] == 0 and i["kind"] == "file"]
    natural = sorted(names, key=lambda n: [int(p) if p.isdigit() else p.casefold() for p in re.split(r"(\d+)", n)])
    sorted_rows = ("sorted by File Name ascending\n" + "".join("  %s\n" % n for n in natural) +
                   "sorted by File Name descending\n" + "".join("  %s\n" % n for n in reversed(natural)))
    # The counts are the desktop layer's text; here only that they are the list's.
    counts = r"status %d files?, [0-9.]+ [KMG]?B\n" % len(rows)

    def expected(recent):
        return re.escape("caption Quillmarsh V1.1\n" + layout + MENUS % {"recent": recent} + "tree %d nodes\n" % nodes +
                         "".join("row %s\n" % r for r in rows)) + counts + re.escape("filter box above the list\n" +
                                                                                       sorted_rows)

    # Nothing remembered from an earlier run in this prefix.
    subprocess.run([args.wine_run, "reg", "delete", r"HKCU\Software\Quillmarsh", "/f"], capture_output=True)
    archive = "Z:" + os.path.abspath(args.archive).replace("/", "\\")
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.txt")
        env = dict(os.environ, QM_SMOKE_REPORT="Z:" + report.replace("/", "\\"))
        recent = "    -\n    &1 %s\n    Clear Recent Archives\n" % archive
        # A screen that holds the window at any DPI tested: Wine keeps a window within the screen.
        xvfb = ["xvfb-run", "-a", "-s", "-screen 0 2400x1600x24", args.wine_run, args.program]
        subprocess.run(xvfb + [args.archive], env=env, check=True, timeout=120, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(report, encoding="utf-8") as f:
            shown = f.read()
        if not re.fullmatch(expected(recent), shown):
            print("quillmarsh.exe showed:\n%s\nexpected (a pattern):\n%s" % (shown, expected(recent)))
            return 1
        # Started again without an archive: the one opened before is the recent one.
        subprocess.run(xvfb, env=env, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report, encoding="utf-8") as f:
            shown = f.read()
        if "    Properties...\tAlt+Enter\n" + recent not in shown:
            print("quillmarsh.exe started again showed:\n%s\nwithout the recent archive %s" % (shown, archive))
            return 1
    print("quillmarsh.exe at %d DPI shows its layout scaled, the menus with the additions, the root's %d files, "
          "their counts, the filter box, the table sorted both ways and the recent archive" % (args.dpi, len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
