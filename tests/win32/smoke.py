#!/usr/bin/env python3
"""Starts quillmarsh.exe on an archive under Xvfb and Wine and checks what its window shows: the caption,
the designed size, splitter and column widths scaled to the prefix's DPI, a menu bar on one line and column
captions shown whole, the menus with their mnemonics, separators and shortcuts, and, with the root selected,
the root's files in the list, as the command-line tool lists them. --help and --version print on standard
output without a window."""
import argparse
import json
import struct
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
    -
    Preview Pane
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
key F4 Preview Pane
"""

TEXT_TYPES = {"txt", "ini", "cfg", "xml", "json", "lua", "csv", "log", "htm", "html", "md", "inf", "bat", "sh"}


def looks_like_text(data):
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return True
    return bool(data) and all(b >= 0x20 and b != 0x7F or b in b"\t\n\r\f" for b in data[:1024 * 1024])


def preview_problems(shown, items, cat):
    """The preview pane's report of each file against the file's bytes: text shown as text, a PNG as a
    picture of the size in its header, anything else as a hex view whose last line is the file's last 16
    bytes or fewer, so the view reaches the end."""
    problems = []
    blocks = {}
    current = None
    for line in shown.splitlines():
        if line.startswith("item "):
            current = int(line[5:])
            blocks[current] = []
        elif current is not None:
            blocks[current].append(line)
    files = [i for i in items if i["kind"] == "file"]
    for item in files:
        got = blocks.get(item["index"])
        if got is None:
            problems.append("no preview of %s" % item["path"])
            continue
        data = cat(item["path"])
        if item["type"].lower() in TEXT_TYPES or looks_like_text(data):
            if got[0] != "preview text":
                problems.append("%s: %r, expected text" % (item["path"], got))
            continue
        if item["type"].lower() == "png":
            width, height = struct.unpack(">II", data[16:24])
            want = ["preview image", "preview picture %dx%d" % (width, height)]
            if got != want:
                problems.append("%s: %r, expected %r" % (item["path"], got, want))
            continue
        lines = (len(data) + 15) // 16
        tail = data[(lines - 1) * 16:]
        want = ["preview hex", "preview hex lines %d" % lines,
                "preview hex last %08x  %s%s |%s|" % ((lines - 1) * 16, "".join("%02x " % b for b in tail),
                                                      "   " * (16 - len(tail)),
                                                      "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in tail))]
        if len(got) < 4 or [got[0], got[1], got[3]] != want:
            problems.append("%s: %r, expected %r" % (item["path"], got, want))
    return problems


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
    expected = ("caption Quillmarsh V1.1\n" + layout + MENUS + "tree %d nodes\n" % nodes +
                "".join("row %s\n" % r for r in rows))

    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.txt")
        env = dict(os.environ, QM_SMOKE_REPORT="Z:" + report.replace("/", "\\"))
        # A screen that holds the window at any DPI tested: Wine keeps a window within the screen.
        subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 2400x1600x24", args.wine_run, args.program, args.archive],
                       env=env, check=True,
                       timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report, encoding="utf-8") as f:
            shown = f.read()
    main_part = shown.partition("\nitem ")[0] + "\n"
    with tempfile.TemporaryDirectory() as files:
        subprocess.run([args.wine_run, args.cli, "extract", args.archive, "-o", files], check=True,
                       capture_output=True)

        def cat(path):
            with open(os.path.join(files, *path.split("/")), "rb") as f:
                return f.read()

        problems = preview_problems(shown, items, cat)
    if problems:
        print("the preview pane showed:\n" + "\n".join(problems))
        return 1
    shown = main_part
    if shown != expected:
        print("quillmarsh.exe showed:\n" + shown + "\nexpected:\n" + expected)
        return 1
    print("quillmarsh.exe at %d DPI shows its layout scaled, the menus, the root's %d files and a preview of each "
          "file" % (args.dpi, len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
