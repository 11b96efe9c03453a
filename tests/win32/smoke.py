#!/usr/bin/env python3
"""Starts quillmarsh.exe on an archive under Xvfb and Wine and checks what its window shows: the caption,
the designed size, splitter and column widths scaled to the prefix's DPI, a menu bar on one line and column
captions shown whole, the menus with their mnemonics, separators and shortcuts, and, with the root selected,
the root's files in the list, as the command-line tool lists them. Then the additions: the idle counts in
the status bar, the filter box above the list, the table sorted by name and reversed by a second click, and,
started a second time, the archive among the recent ones; the editing items behind their separators, in the
menu bar and the context menus, and the keys that act only in the list or the tree. Then, on a copy, a file
added, renamed in place, deleted and two undos, the window's tree checked against the command-line tool's
listing after each step. --help and --version print on standard output without a window. Everything runs
in one Wine session with one X server of its own."""
import argparse
import json
import struct
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_session import Session, run_for_report, start_xvfb

MENUS = """\
menu
  File(&F)
    Open
    Close
    -
    Exit(&X)
    -
    Undo\tCtrl+Z
    Redo\tCtrl+Y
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
    Add Files Dropped on the Tree
    -
    Names: Automatic
    Names: Windows-1252
    Names: CP932
    Names: GBK
    Names: Windows-1251
    Names: UTF-8
%(directory)s%(item)s  Upkeep(&U)
    Verify...(&V)
    Compact...(&C)
    -
    Create...(&R)
  About(&A)
    Author...
context menu tree
%(tree)scontext menu list
%(list)skey Ctrl+O Open
key Ctrl+W Close
key Ctrl+F Item(&I)...
key F3 Next(&N)
key Ctrl+Shift+F All Matches...(&A)
key Alt+Return Properties...\tAlt+Enter
key F4 Preview Pane\tF4
key F2 in the list Rename\tF2
key Del in the list Delete\tDel
key Ctrl+Z in the list Undo\tCtrl+Z
key Ctrl+Y in the list Redo\tCtrl+Y
key F2 in the tree Rename
key Del in the tree Delete
key Ctrl+Z in the tree Undo\tCtrl+Z
key Ctrl+Y in the tree Redo\tCtrl+Y
"""
# The Directory and Item menus, in the menu bar and as the tree's and the list's context menus: the
# standard items, then the editing ones behind a separator.
DIRECTORY_ITEMS = ["Extract(&E)", "-", "New Folder", "Add Folder...", "Rename", "Delete"]
ITEM_ITEMS = ["Open(&O)", "-", "Extract Selected(&S)", "Extract All(&A)", "-", "Replace...(&R)", "-", "Add Files...",
              "Add Folder...", "Rename\tF2", "Delete\tDel", "Open for Editing"]


def menu_lines(items, indent):
    return "".join("%s%s\n" % (indent, i) for i in items)


MENU_PARTS = {"directory": "  Directory(&D)\n" + menu_lines(DIRECTORY_ITEMS, "    "),
              "item": "  Item(&I)\n" + menu_lines(ITEM_ITEMS, "    "),
              "tree": menu_lines(DIRECTORY_ITEMS, "  "), "list": menu_lines(ITEM_ITEMS, "  ")}

TEXT_TYPES = {"txt", "ini", "cfg", "xml", "json", "lua", "csv", "log", "htm", "html", "md", "inf", "bat", "sh"}


def looks_like_text(data):
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return True
    return bool(data) and all(b >= 0x20 and b != 0x7F or b in b"\t\n\r\f" for b in data[:1024 * 1024])


# Play where no sound comes out says so.
NOT_PLAYED = "preview not played: No audio output device: the sound cannot be played"


def preview_problems(shown, items, cat):
    """The preview pane's report of each file against the file's bytes: text in the encoding its bytes
    show, a PNG, DDS or TGA as a picture of the size in its header, a WAV with its rate and channels and
    its playback started or refused cleanly, anything else as a hex view whose last line is the file's
    last 16 bytes or fewer, so the view reaches the end."""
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
    shown_kinds = set()
    sounds = []
    for item in files:
        got = blocks.get(item["index"])
        if got is None:
            problems.append("no preview of %s" % item["path"])
            continue
        data = cat(item["path"])
        kind = item["type"].lower()
        want = None
        if kind in TEXT_TYPES or looks_like_text(data):
            want = ["preview text", "preview details " + text_caption(data)]
            got = got[:2]
        elif kind == "png":
            want = ["preview image", "preview picture %dx%d" % struct.unpack(">II", data[16:24])]
        elif kind == "dds" and data[:4] == b"DDS ":
            height, width = struct.unpack("<II", data[12:20])
            want = ["preview texture", "preview picture %dx%d" % (width, height)]
            got = got[:1] + got[2:]
        elif kind == "tga" and len(data) > 18:
            want = ["preview texture", "preview picture %dx%d" % struct.unpack("<HH", data[12:16])]
            got = got[:1] + got[2:]
        elif (kind == "wav" and data[:4] == b"RIFF") or (kind == "ogg" and b"\x01vorbis" in data[:256]):
            if kind == "wav":
                channels, rate = struct.unpack("<HI", data[22:28])
            else:  # the identification header: version, channels, rate
                at = data.index(b"\x01vorbis") + 11
                channels, rate = data[at], struct.unpack("<I", data[at + 1:at + 5])[0]
            # The details: format, duration, rate and channels; then a played or a cleanly refused start.
            details = got[1].split("   ") if len(got) > 1 else []
            ok = (len(got) == 4 and got[0] == "preview sound" and len(details) == 4 and
                  details[2:] == ["%d Hz" % rate, {1: "Mono", 2: "Stereo"}.get(channels, "%d channels" % channels)]
                  and got[2].startswith("preview sound of ") and got[3] in ("preview playing", NOT_PLAYED))
            if not ok:
                problems.append("%s: %r, expected a sound of %d Hz, %d channels" % (item["path"], got, rate, channels))
            sounds.append(got[3] if ok else "")
            continue
        if want is not None:
            if got != want:
                problems.append("%s: %r, expected %r" % (item["path"], got, want))
            shown_kinds.add(want[0])
            continue
        lines = (len(data) + 15) // 16
        tail = data[(lines - 1) * 16:]
        want = ["preview hex", "preview hex lines %d" % lines,
                "preview hex last %08x  %s%s |%s|" % ((lines - 1) * 16, "".join("%02x " % b for b in tail),
                                                      "   " * (16 - len(tail)),
                                                      "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in tail))]
        if got and got[1].startswith("preview details "):
            got = got[:1] + got[2:]  # the reason a decoder refused the data
        if len(got) < 5 or [got[0], got[1], got[3], got[4]] != want + ["preview hex text column reachable"]:
            problems.append("%s: %r, expected %r" % (item["path"], got, want + ["preview hex text column reachable"]))
    for kind in ("preview text", "preview image", "preview texture"):
        if kind not in shown_kinds:
            problems.append("the sample gave no " + kind)
    if not sounds:
        problems.append("the sample gave no sound")
    return problems


def text_caption(data):
    if data[:2] == b"\xff\xfe":
        return "UTF-16 LE"
    if data[:2] == b"\xfe\xff":
        return "UTF-16 BE"
    try:
        data[:1024 * 1024].decode("utf-8")
        return "UTF-8"
    except UnicodeDecodeError:
        return "ANSI code page"


# The edit script's steps: each one's end status and the root's files it leaves (besides the sample's).
EDIT_STEPS = [("add", "Added 1 file", ["added.txt"]), ("rename cancelled", None, ["added.txt"]),
              ("rename", "Renamed", ["renamed.txt"]), ("delete", "Deleted 1 item", []),
              ("undo", "Undone", ["renamed.txt"]), ("undo again", "Undone", ["added.txt"]),
              ("update", "Updated", ["added.txt"]), ("rename folder", "Renamed", ["added.txt"]),
              ("undo folder", "Undone", ["added.txt"]), ("paste", "Added 1 file", ["added.txt", "pasted.txt"]),
              ("undo paste", "Undone", ["added.txt"]), ("drop on the tree", "Added 1 file", ["added.txt"]),
              ("undo drop", "Undone", ["added.txt"])]
# What Open for Editing's file holds once saved again, and so the archive's readme after the update.
EDITED_TEXT = b"edited by the smoke test\n"


def edit_problems(args, window, work):
    """On a copy of the sample: a file added to the root through the dialog (answered by the test hook),
    its rename in the table started with F2 and cancelled with Esc, then typed and ended with Return in the
    list's own editor, the file deleted (the question answered Yes), and two undos. After each step the window's tree
    and root rows are the command-line tool's listing of the archive's files as they were then."""
    def windows(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    copy = os.path.join(work, "edited")
    snapshots = os.path.join(work, "snapshots")
    os.mkdir(copy)
    os.mkdir(snapshots)
    folder = os.path.dirname(os.path.abspath(args.archive))
    stem = os.path.splitext(os.path.basename(args.archive))[0]
    for name in os.listdir(folder):
        if name.startswith(stem) and name.endswith(".rez"):
            shutil.copy(os.path.join(folder, name), copy)
    added = os.path.join(work, "added.txt")
    with open(added, "w") as f:
        f.write("added by the smoke test\n")
    with open(os.path.join(work, "pasted.txt"), "w") as f:  # Ctrl+V's, from the clipboard
        f.write("pasted by the smoke test\n")
    with open(os.path.join(work, "dropped.txt"), "w") as f:  # dropped onto the tree's last directory
        f.write("dropped by the smoke test\n")
    report = os.path.join(work, "edit-report.txt")
    # Traced: the shell opens nothing then (Open for Editing's file).
    env = dict(os.environ, QM_SMOKE_REPORT=windows(report), QM_SMOKE_TRACE=windows(os.path.join(work, "trace.txt")),
               QM_SMOKE_EDIT_FILE=windows(added),
               QM_SMOKE_EDIT_SNAPSHOTS=windows(snapshots))
    archive = os.path.join(copy, os.path.basename(args.archive))
    shown = run_for_report(window + [archive], report, env, "the edits").partition("\nstep ")
    if not shown[1]:
        return ["no edit steps in the report:\n" + shown[0][-2000:]]
    problems = []
    for line in ("rename cancelled: done", "rename: done", "delete: selected", "editing allowed",
                 "open for editing: watched", "update: done", "folder editor text Scripts", "folder editor ended",
                 "clipboard holds the file", "drop setting checked"):
        if line not in shown[0].splitlines() + (shown[2].splitlines()):
            problems.append("no line %r" % line)
    # The boxes: the deletion's question and the update's, answered Yes by the test hook; no error.
    with open(os.path.join(work, "trace.txt"), encoding="utf-8", errors="replace") as f:
        boxes = [line.rstrip("\n").split(" ", 2)[2] for line in f if line.split(" ", 2)[1:2] == ["box"]]
    if boxes != ["Delete 1 item?", "readme.TXT was changed. Update it in the archive?", "Successfully"]:
        problems.append("boxes shown: %r" % boxes)
    # The table's editor holds the name with its type, though the column shows the name alone.
    editors = [line for line in shown[2].splitlines() if line.startswith("editor text ")]
    if editors != ["editor text added.txt"] * 2:
        problems.append("the name editors showed %r" % editors)
    # Replace in the table: the row shows the new data's position and size, as the archive now holds them.
    listing = subprocess.run([args.wine_run, args.cli, "ls", "--json", archive], capture_output=True, text=True)
    readme = [json.loads(line) for line in listing.stdout.splitlines()
              if json.loads(line)["path"].lower() == "readme.txt"]
    replaced = [line for line in shown[2].splitlines() if line.startswith("replaced row ")]
    size = os.path.getsize(added)
    want = ["replaced row %X %d B" % (readme[0]["dataPos"], size)] if readme and size < 1024 else ["(no readme.TXT)"]
    if not readme or readme[0]["dataSize"] != size or replaced != want:
        problems.append("after Replace the row showed %r, expected %r" % (replaced, want))
    blocks = {}
    current = None
    for line in ("step " + shown[2]).splitlines():
        if line.startswith("step "):
            current = line[5:]
            blocks[current] = {"nodes": [], "rows": [], "status": None}
        elif line.startswith("node "):
            blocks[current]["nodes"].append(line[5:])
        elif line.startswith("row "):
            blocks[current]["rows"].append(line[4:])
        elif line.startswith("status "):
            blocks[current]["status"] = line[7:]
    sample_rows = None
    for number, (name, status, extra) in enumerate(EDIT_STEPS):
        got = blocks.get(name)
        if got is None:
            problems.append("no step %r" % name)
            continue
        listing = subprocess.run([args.wine_run, args.cli, "ls", "--json",
                                  os.path.join(snapshots, "step%d" % number, os.path.basename(args.archive))],
                                 capture_output=True, text=True)
        if listing.returncode != 0:
            problems.append("%s: ls of the archive failed: %s" % (name, listing.stderr.strip()))
            continue
        items = [json.loads(line) for line in listing.stdout.splitlines()]
        directories = sorted(i["path"] for i in items if i["kind"] == "directory")
        files = sorted(i["name"] + ("." + i["type"] if i["type"] else "") for i in items
                       if i["parent"] == 0 and i["kind"] == "file")
        if sorted(got["nodes"]) != directories:
            problems.append("%s: the tree %r, the archive's directories %r" % (name, got["nodes"], directories))
        if sorted(got["rows"]) != files:
            problems.append("%s: the root's rows %r, the archive's files %r" % (name, got["rows"], files))
        if sample_rows is None:
            sample_rows = [f for f in files if f not in extra]
        if sorted(f.lower() for f in files) != sorted(f.lower() for f in sample_rows + extra):
            problems.append("%s: the archive's root files %r, expected the sample's and %r" % (name, files, extra))
        if status is not None and got["status"] != status:
            problems.append("%s: status %r, expected %r" % (name, got["status"], status))
        dropped = [i["path"] for i in items if i["name"] == "dropped"]
        if dropped != (["Scripts/dropped.txt"] if name == "drop on the tree" else []):
            problems.append("%s: the dropped file in the archive: %r" % (name, dropped))
        renamed = [d for d in directories if d.startswith("Scripts")]
        want = ["Scripts renamed"] if name == "rename folder" else ["Scripts"]
        if renamed != want:
            problems.append("%s: the archive's directories %r, expected %r among them" % (name, directories, want))
        if name == "update":
            text = subprocess.run([args.wine_run, args.cli, "cat", os.path.join(snapshots, "step%d" % number,
                                   os.path.basename(args.archive)), "readme.TXT"], capture_output=True).stdout
            if text.replace(b"\r\n", b"\n") != EDITED_TEXT:
                problems.append("update: the archive's readme.TXT holds %r" % text[:200])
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
    # A screen that holds the window at any DPI tested: Wine keeps a window within the screen.
    xvfb, display = start_xvfb("2400x1600x24")
    os.environ["DISPLAY"] = display
    session = Session(os.path.abspath(args.prefix), dict(os.environ), args.wine_run)
    os.environ.update(session.env)
    try:
        session.start()
        # The DPI is read as Wine's desktop starts: set, then the session started again.
        subprocess.run([args.wine_run, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(args.dpi), "/f"], check=True, capture_output=True)
        session.restart()
        return check(args)
    except AssertionError as e:
        print(e)
        return 1
    finally:
        session.stop()
        xvfb.terminate()
        xvfb.wait()


def check(args):

    # Answered on standard output, with no window: no display is given.
    quiet = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    cli_version = subprocess.run([args.wine_run, args.cli, "--version"], check=True, capture_output=True,
                                 text=True).stdout
    version = subprocess.run([args.wine_run, args.program, "--version"], env=quiet, capture_output=True, text=True,
                             timeout=600)
    usage = subprocess.run([args.wine_run, args.program, "--help"], env=quiet, capture_output=True, text=True,
                           timeout=600)
    wrong = subprocess.run([args.wine_run, args.program, "--encoding", "NO-SUCH"], env=quiet, capture_output=True,
                           text=True, timeout=600)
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
        return re.escape("caption Quillmarsh V1.1\n" + layout + MENUS % dict(MENU_PARTS, recent=recent) + "tree %d nodes\n" % nodes +
                         "".join("row %s\n" % r for r in rows)) + counts + re.escape("filter box above the list\n"
                                                                                       "editing enabled\n" + sorted_rows)

    # Nothing remembered from an earlier run in this prefix.
    subprocess.run([args.wine_run, "reg", "delete", r"HKCU\Software\Quillmarsh", "/f"], capture_output=True)
    archive = "Z:" + os.path.abspath(args.archive).replace("/", "\\")
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.txt")
        env = dict(os.environ, QM_SMOKE_REPORT="Z:" + report.replace("/", "\\"))
        recent = "    -\n    &1 %s\n    Clear Recent Archives\n" % archive
        window = [args.wine_run, args.program]
        shown = run_for_report(window + [args.archive], report, env, "the window")
        # The preview pane's report of every file follows the window's own lines.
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
        if not re.fullmatch(expected(recent), main_part):
            print("quillmarsh.exe showed:\n%s\nexpected (a pattern):\n%s" % (main_part, expected(recent)))
            return 1
        # Started again without an archive: the one opened before is the recent one.
        shown = run_for_report(window, report, env, "the window started again")
        if not re.search(r"^editing greyed: .+$", shown, re.M):
            print("quillmarsh.exe started without an archive showed the editing items:\n%s" %
                  "\n".join(line for line in shown.splitlines() if line.startswith("editing")))
            return 1
        if "    Properties...\tAlt+Enter\n" + recent not in shown:
            print("quillmarsh.exe started again showed:\n%s\nwithout the recent archive %s" % (shown, archive))
            return 1
        problems = edit_problems(args, window, work)
        if problems:
            print("the edits in quillmarsh.exe:\n" + "\n".join(problems))
            return 1
    print("quillmarsh.exe at %d DPI shows its layout scaled, the menus with the additions, the root's %d files, "
          "their counts, the filter box, the table sorted both ways, a preview of each file, the recent archive, "
          "and after an added file, its rename cancelled and done in place, its deletion and two undos the tree "
          "and the root's files of the archive as the command-line tool lists them" % (args.dpi, len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
