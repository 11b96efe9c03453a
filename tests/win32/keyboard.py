#!/usr/bin/env python3
"""Types into quillmarsh.exe under Xvfb and Wine, as a user at the keyboard would, and checks what the window
did through its trace: Tab and Shift+Tab move between the tree, the filter box and the list, Enter opens
the selected file, Shift+F10 and the Menu key open the list's and the tree's context menus at the selection
(not at the mouse),
a directory extraction stopped at its third file leaves three files and says "Cancelled after 3 files"
with no box, Ctrl+Shift+F lists the matches of a search, the one chosen with Enter selected in its
directory, the search's boxes over the window's middle, and F2 opens the list's and the tree's own name editors, which Esc closes with nothing renamed,
while F2, Del and Ctrl+Z in the filter box run nothing. The window runs in a Wine desktop of its own, which takes
the keys without a window manager. Last, an archive whose first entry has a bad kind word: after its
"Bad item type" box the tree has selected no node. A key is typed once the trace shows that the control or dialog it is meant
for has the keyboard (keys go where the focus was when they arrive); no step waits for a time."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_session import Session, start_xvfb, wait_for

CANCEL_AT = 3


class Trace:
    def __init__(self, path):
        self.path = path
        self.seen = 0  # lines looked at by earlier waits

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]
        except FileNotFoundError:
            return []

    def wait(self, pattern, what, deadline=300):
        """The first line after the last one waited for that matches `pattern`."""
        def found():
            lines = self.lines()
            for i in range(self.seen, len(lines)):
                if re.fullmatch(pattern, lines[i]):
                    self.seen = i + 1
                    return lines[i]
            return None

        try:
            return wait_for(found, what, deadline)
        except AssertionError:
            raise AssertionError("%s: no line like %r after:\n  %s" % (what, pattern, "\n  ".join(self.lines())))


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def key(name):
    xdotool("key", name)


def type_text(text):
    xdotool("type", "--delay", "30", text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()

    def windows_path(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    with tempfile.TemporaryDirectory() as work:
        trace_path = os.path.join(work, "trace.txt")
        out = os.path.join(work, "out")
        os.mkdir(out)
        xvfb, display = start_xvfb()
        os.environ["DISPLAY"] = display
        session = Session(os.path.abspath(args.prefix), dict(os.environ), args.wine_run)
        env = dict(session.env, QM_SMOKE_TRACE=windows_path(trace_path), QM_SMOKE_FOLDER=windows_path(out),
                   QM_SMOKE_CANCEL_AT_FILE=str(CANCEL_AT))
        program = None
        try:
            session.start()
            # Nothing remembered from an earlier run in this prefix (the view, the preview pane, the recent).
            subprocess.run([args.wine_run, "reg", "delete", r"HKCU\Software\Quillmarsh", "/f"], env=session.env,
                           capture_output=True)
            program = subprocess.Popen([args.wine_run, "explorer.exe", "/desktop=QmKeys,1000x700",
                                        windows_path(args.program), windows_path(args.archive)],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            trace = Trace(trace_path)
            trace.wait(r"opened \d+ nodes", "the archive opens")
            # No window manager: a click on the caption gives the Wine desktop the keyboard. A Ctrl+F that
            # came before the desktop had it is lost, so it is typed again until the input box has the focus.
            for attempt in range(5):
                xdotool("mousemove", "400", "60", "click", "1")
                key("ctrl+f")  # Search > Item...: selects the root and the file in the list
                try:
                    trace.wait(r"input focused", "Ctrl+F opens the input box", deadline=30 * (attempt + 1))
                    break
                except AssertionError:
                    if attempt == 4:
                        raise
            type_text("readme")
            key("Return")
            trace.wait(r"focus list", "the search puts the focus on the list")
            for keys, control, what in (("Tab", "tree", "Tab from the list"), ("Tab", "filter", "Tab from the tree"),
                                        ("Tab", "list", "Tab from the filter"),
                                        ("shift+Tab", "filter", "Shift+Tab from the list"),
                                        ("shift+Tab", "tree", "Shift+Tab from the filter"),
                                        ("shift+Tab", "list", "Shift+Tab from the tree")):
                key(keys)
                trace.wait(r"focus %s" % control, what)
            key("Return")
            trace.wait(r"open .*readme\.TXT", "Enter opens the selected file")

            problems = []
            for keys, control in (("shift+F10", "list"), ("shift+Tab", "=filter"), ("shift+Tab", "=tree"),
                                  ("Menu", "tree")):
                key(keys)
                if control.startswith("="):
                    trace.wait(r"focus " + control[1:], "Shift+Tab to the " + control[1:])
                    continue
                line = trace.wait(r"menu %s -?\d+,-?\d+" % control, "%s opens the %s's menu" % (keys, control))
                x, y = map(int, line.split()[2].split(","))
                # At the selection, below the caption and the menu bar, not at the mouse on the caption.
                if not (50 < x < 750 and 90 < y < 450):
                    problems.append("%s: the %s's menu at %d,%d" % (keys, control, x, y))
                key("Escape")

            key("alt+d")  # Directory > Extract of the root, stopped as its third file starts
            key("e")
            cancelled = trace.wait(r"status Cancelled.*", "the extraction ends as cancelled")
            if cancelled != "status Cancelled after %d files" % CANCEL_AT:
                problems.append("status after the cancel: %r" % cancelled)
            files = sum(len(names) for _, _, names in os.walk(out))
            if files != CANCEL_AT:
                problems.append("%d files written, not %d" % (files, CANCEL_AT))
            boxes = [line for line in trace.lines()[trace.seen:] if line.startswith("box ")]
            if boxes:
                problems.append("boxes after the cancel: %r" % boxes)

            # Search > All Matches: the one match listed and chosen with Enter is the list's selected row.
            key("ctrl+shift+f")
            trace.wait(r"input focused", "Ctrl+Shift+F opens the input box")
            type_text("door")
            key("Return")
            trace.wait(r'results 1 item matches "door"', "Ctrl+Shift+F lists the matches")
            trace.wait(r"results focused", "the list of matches has the keyboard")
            key("Return")
            trace.wait(r"focus list", "the chosen match is selected in the list")
            key("Return")
            trace.wait(r"open .*door_open\.WAV", "the chosen match is selected in its directory")

            # F2 opens the list's own editor on the selected file, Esc closes it with nothing renamed; in the
            # filter box F2 and Del are the box's; in the tree F2 opens the tree's editor on the directory.
            key("F2")
            trace.wait(r"rename started in the list", "F2 in the list opens the editor")
            type_text("never")
            key("Escape")
            trace.wait(r"rename cancelled", "Esc in the list's editor cancels")
            key("shift+Tab")
            trace.wait(r"focus filter", "Shift+Tab from the list")
            key("F2")
            key("Delete")
            key("ctrl+z")
            key("shift+Tab")
            trace.wait(r"focus tree", "Shift+Tab from the filter")
            key("F2")
            trace.wait(r"rename started in the tree", "F2 in the tree opens the editor")
            type_text("never")
            key("Escape")
            trace.wait(r"rename cancelled", "Esc in the tree's editor cancels")
            since_filter = trace.lines()
            at = max(i for i, line in enumerate(since_filter) if line == "focus filter")
            acted = [line for line in since_filter[at:] if line.startswith("command ") or line.startswith("box ")]
            if acted != ["command 1034"]:  # the tree's F2 alone: Rename of the Directory menu
                problems.append("keys in the filter box and the editors ran %r" % acted)

            # The search's boxes stand over the window's middle, not the screen's.
            for box in ("input", "results"):
                placed = [line for line in trace.lines() if line.startswith(box + " placed ")]
                if not placed or any(line != box + " placed over the window's middle" for line in placed):
                    problems.append("the %s box placed: %r" % (box, placed))

            key("alt+f")
            key("x")
            trace.wait(r"closed", "Exit closes the window")
            program.wait()

            # An archive whose first entry has a bad kind word: the "Bad item type" box, closed with Enter,
            # gives the focus back to the tree, which must not select ROOT itself (loading selects no node).
            bad = os.path.join(work, "bad.rez")
            shutil.copy(args.archive, bad)
            with open(bad, "r+b") as f:
                # The root block's first kind word (its offset at 131 in the header) is XOR-transformed, so
                # flipping the low bits of its first byte makes 0 (file) 7 and 1 (directory) 6.
                f.seek(131)
                first = int.from_bytes(f.read(4), "little")
                f.seek(first)
                byte = f.read(1)[0]
                f.seek(first)
                f.write(bytes([byte ^ 7]))
            program = subprocess.Popen([args.wine_run, "explorer.exe", "/desktop=QmKeys,1000x700",
                                        windows_path(args.program), windows_path(bad)],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            trace.wait(r"box Bad item type", "the bad archive's box")
            at_box = trace.seen
            for attempt in range(5):
                key("Return")
                try:
                    trace.wait(r"opened \d+ nodes", "Enter closes the box", deadline=20 * (attempt + 1))
                    break
                except AssertionError:
                    if attempt == 4:
                        raise
                    xdotool("mousemove", "500", "350", "click", "1")
            statuses = [line for line in trace.lines()[at_box:trace.seen] if line.startswith("status ")]
            if statuses[-1:] != ["status "]:
                problems.append("after the bad archive's box the status showed %r" % statuses)
            key("alt+f")
            key("x")
            trace.wait(r"closed", "Exit closes the window")
        except AssertionError as e:
            print(e)
            return 1
        finally:
            session.stop()  # ends the window too, if a failed step left it open
            if program:
                program.wait()
            xvfb.terminate()
            xvfb.wait()
    if problems:
        print("\n".join(problems))
        return 1
    print("Tab, Shift+Tab, Enter, Shift+F10, the Menu key, Ctrl+Shift+F and F2 with Esc in the list and the tree "
          "act, the filter box keeps its keys; the cancelled extraction left %d files; the search's boxes stand over "
          "the window; after the Bad item type box no node is selected" % CANCEL_AT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
