#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP during a writing command: it stops, removes every temporary file it made and
exits with 128 + the signal's number, as tar does; and volumes that a kill left without their main file are
removed by the next compact or create to that OUT.

Each of compact, create, extract (on a file system without unnamed files, so that extract writes under
temporary names) and add runs with a preloaded library (io_shim.cpp) that makes its writes slow; the test
waits until it writes (a temporary file stands beside the output; add: the archive grew), sends the
signal, and then counts every file left there. Extraction keeps the files it finished: each one left must
be whole; the edit leaves the archive byte for byte as it was. A kill -9 between compact's volume renames
and its main file's (the renames made slow) leaves volumes alone; the next compact or create to that OUT,
without --force, removes them, as it removes the old set's extra volumes under --force.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE = 120.0  # seconds; only a hung tool takes this long
TEMP_PREFIX = ".quillmarsh-"


def run(cmd, env=None):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=DEADLINE)


class Env:
    def __init__(self, args, work):
        self.cli = args.cli
        self.make = args.make
        self.shim = args.shim
        self.work = work
        self.failures = []

    def shimmed(self, **settings):
        env = dict(os.environ)
        env["LD_PRELOAD"] = self.shim
        # A sanitizer's runtime would want to be first; the shim only passes calls on.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        for key, value in settings.items():
            env["QM_SHIM_" + key] = str(value)
        return env

    def fail(self, text):
        self.failures.append(text)

    def make_archive(self, description, path):
        desc = path + ".json"
        with open(desc, "w") as f:
            json.dump(description, f)
        r = run([self.make, desc, path])
        os.remove(desc)
        if r.returncode != 0:
            raise SystemExit("cannot make the archive: " + r.stderr.decode(errors="replace"))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def wait_for(proc, condition):
    """Polls `condition` until it holds; False when the process ended first or the deadline passed."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if condition():
            return True
        if proc.poll() is not None:
            return condition()
        time.sleep(0.001)
    return False


def temporaries(folder):
    return [e for e in os.listdir(folder) if e.startswith(TEMP_PREFIX)]


def archive_description():
    """Data in the main file and in two volumes, 24 MiB in all."""
    blob = lambda k, volume: {"file": "f%d" % k, "type": "BIN", "bytes": {"size": 4 << 20, "seed": 40 + k},
                              "volume": volume}
    return {"entries": [blob(0, 0), blob(1, 0), {"dir": "sub", "entries": [blob(2, 1), blob(3, 1), blob(4, 2)]},
                        blob(5, 0)]}


# Slow writes: 64 KiB a call, 2 ms before each (a 24 MiB copy takes a second or more).
SLOW = {"WRITE_CHUNK": 65536, "WRITE_DELAY_US": 2000}
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def interrupted(env, label, cmd, watched, shim, check_left, writing=None):
    """Runs `cmd` slowed down, signals it once it writes (a temporary file stands in `watched`, or
    `writing()` holds), checks the end."""
    writing = writing or (lambda: bool(temporaries(watched)))
    for sig in SIGNALS:
        name = "%s, %s" % (label, signal.Signals(sig).name)
        check_left(None)  # a fresh start
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env.shimmed(**shim))
        if not wait_for(proc, writing):
            proc.kill()
            proc.wait()
            env.fail("%s: it ended before it was seen writing (exit %s)" % (name, proc.returncode))
            continue
        proc.send_signal(sig)
        try:
            _, err = proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            env.fail("%s: did not end after the signal" % name)
            continue
        if proc.returncode != 128 + sig:
            env.fail("%s: exit %d, %d wanted (%s)" % (name, proc.returncode, 128 + sig,
                                                      err.decode(errors="replace").strip()))
        left = temporaries(watched)
        if left:
            env.fail("%s: %d temporary files left: %s" % (name, len(left), ", ".join(sorted(left))))
        problem = check_left(watched)
        if problem:
            env.fail("%s: %s" % (name, problem))


def signal_cases(env):
    src = fresh(os.path.join(env.work, "src"))
    archive = os.path.join(src, "source.rez")
    env.make_archive(archive_description(), archive)
    out_dir = os.path.join(env.work, "out")
    out = os.path.join(out_dir, "out.rez")

    def nothing_left(folder):
        """compact and create: no file at all beside OUT (before a run: an empty folder)."""
        if folder is None:
            fresh(out_dir)
            return ""
        left = os.listdir(folder)
        return "%d files left beside OUT: %s" % (len(left), ", ".join(sorted(left))) if left else ""

    interrupted(env, "compact", [env.cli, "compact", "-q", archive, out], out_dir, SLOW, nothing_left)

    # create packs a folder of big files and many small ones.
    tree = fresh(os.path.join(env.work, "tree"))
    for k in range(3):
        with open(os.path.join(tree, "big%d.bin" % k), "wb") as f:
            f.write(os.urandom(6 << 20))
    small = os.path.join(tree, "small")
    os.mkdir(small)
    for k in range(300):
        with open(os.path.join(small, "s%03d.txt" % k), "wb") as f:
            f.write(os.urandom(2000 + k))
    interrupted(env, "create", [env.cli, "create", "-q", tree, out, "--volume-size", str(8 << 20)], out_dir, SLOW,
                nothing_left)

    # extract, without unnamed files: finished files stay, whole; nothing else. Its archive holds more than
    # the writers' queue, so that the plan is still going when the signal comes.
    many = os.path.join(src, "many.rez")
    env.make_archive({"entries": [{"file": "m%02d" % k, "type": "BIN", "bytes": {"size": 4 << 20, "seed": k}}
                                  for k in range(20)]}, many)
    reference = fresh(os.path.join(env.work, "reference"))
    r = run([env.cli, "extract", "-q", many, "-o", reference])
    if r.returncode != 0:
        raise SystemExit("cannot extract the reference: " + r.stderr.decode(errors="replace"))
    target = os.path.join(env.work, "extracted")

    def whole_files_only(folder):
        if folder is None:
            fresh(target)
            return ""
        problems = []
        written = 0
        for root, dirs, files in os.walk(folder):
            for name in files:
                written += 1
                path = os.path.join(root, name)
                rel = os.path.relpath(path, folder)
                want = os.path.join(reference, rel)
                if name.startswith(TEMP_PREFIX):
                    problems.append("temporary file %s" % rel)
                elif not os.path.exists(want):
                    problems.append("unexpected file %s" % rel)
                else:
                    with open(path, "rb") as a, open(want, "rb") as b:
                        if a.read() != b.read():
                            problems.append("%s is not whole" % rel)
        # Stopped while its first files were written, it writes what it had planned, not the rest.
        if written >= len(reference_files):
            problems.append("all %d files were written after the signal" % written)
        return "; ".join(problems)

    reference_files = [name for _, _, files in os.walk(reference) for name in files]
    no_tmpfile = dict(SLOW, NO_TMPFILE=1)
    # Temporary files stand in the folder of the file being written: the first ones in FOLDER itself.
    interrupted(env, "extract", [env.cli, "extract", "-q", "-j", "2", many, "-o", target],
                target, no_tmpfile, whole_files_only)

    # An edit appends to the archive itself: stopped, it cuts the archive back to what it was.
    edited_dir = os.path.join(env.work, "edited")
    edited = os.path.join(edited_dir, "edited.rez")
    original = {}

    def archive_as_before(folder):
        if folder is None:
            fresh(edited_dir)
            shutil.copy(archive, edited)
            original["bytes"] = open(edited, "rb").read()
            return ""
        left = sorted(set(os.listdir(folder)) - {"edited.rez"})
        if left:
            return "%d files left beside the archive: %s" % (len(left), ", ".join(left))
        return "" if open(edited, "rb").read() == original["bytes"] else "the archive changed"

    interrupted(env, "add", [env.cli, "add", "-q", edited, "--to", "new", tree], edited_dir, SLOW, archive_as_before,
                writing=lambda: os.path.getsize(edited) > len(original["bytes"]))


def set_of(folder):
    return sorted(os.listdir(folder))


def lone_volume_cases(env):
    src = os.path.join(env.work, "src")
    archive = os.path.join(src, "source.rez")
    if not os.path.exists(archive):
        src = fresh(src)
        env.make_archive(archive_description(), archive)
    expected = ["out.rez", "out_1.rez", "out_2.rez"]

    # A kill -9 between the volumes' renames and the main file's: volumes alone.
    out_dir = fresh(os.path.join(env.work, "killed"))
    out = os.path.join(out_dir, "out.rez")
    proc = subprocess.Popen([env.cli, "compact", "-q", archive, out], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env.shimmed(RENAME_DELAY_US=10000000))
    renamed = wait_for(proc, lambda: os.path.exists(os.path.join(out_dir, "out_1.rez")))
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    names = [e for e in set_of(out_dir) if not e.startswith(TEMP_PREFIX)]
    if not renamed or "out.rez" in names:
        env.fail("kill -9 between the renames: not caught there (%s)" % ", ".join(names))
    # The next compact, without --force, puts a whole set in their place.
    r = run([env.cli, "compact", "-q", archive, out])
    names = [e for e in set_of(out_dir) if not e.startswith(TEMP_PREFIX)]
    if r.returncode != 0 or names != expected:
        env.fail("compact after a kill between the renames: exit %d, files %s (%s)"
                 % (r.returncode, ", ".join(names), r.stderr.decode(errors="replace").strip()))
    v = run([env.cli, "verify", "--full", out])
    if v.returncode != 0:
        env.fail("compact after a kill between the renames: verify says %s" % v.stdout.decode(errors="replace"))

    # Volumes without a main file, one of a number the new set does not use; and the old set's extra
    # volume under --force.
    tree = os.path.join(env.work, "small-tree")
    fresh(tree)
    with open(os.path.join(tree, "a.txt"), "w") as f:
        f.write("a" * 5000)
    with open(os.path.join(tree, "b.txt"), "w") as f:
        f.write("b" * 5000)
    cases = [
        ("compact over lone volumes", ["out_1.rez", "out_7.rez", "out_-2.rez"],
         [env.cli, "compact", "-q", archive], expected),
        ("create over lone volumes", ["out_2.rez", "out_9.rez"],
         [env.cli, "create", "-q", "--volume-size", "6000", tree], ["out.rez", "out_1.rez", "out_2.rez"]),
        ("compact --force over a longer set", ["out.rez", "out_1.rez", "out_2.rez", "out_3.rez"],
         [env.cli, "compact", "-q", "--force", archive], expected),
        ("create --force over a longer set", ["out.rez", "out_1.rez", "out_5.rez"],
         [env.cli, "create", "-q", "--force", tree], ["out.rez"]),
    ]
    for label, standing, cmd, want in cases:
        folder = fresh(os.path.join(env.work, "lone"))
        for name in standing + ["out_1.rez.keep", "other_1.rez", "out_01.rez"]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"left by an earlier run")
        r = run(cmd + [os.path.join(folder, "out.rez")])
        names = set_of(folder)
        unrelated = ["other_1.rez", "out_01.rez", "out_1.rez.keep"]
        if r.returncode != 0 or names != sorted(want + unrelated):
            env.fail("%s: exit %d, files %s, %s wanted (%s)" % (label, r.returncode, ", ".join(names),
                                                                ", ".join(sorted(want + unrelated)),
                                                                r.stderr.decode(errors="replace").strip()))

    # create packing the folder that holds OUT: lone volumes there are not packed.
    folder = fresh(os.path.join(env.work, "inside"))
    with open(os.path.join(folder, "data.txt"), "w") as f:
        f.write("data")
    with open(os.path.join(folder, "out_4.rez"), "wb") as f:
        f.write(b"lone")
    out = os.path.join(folder, "out.rez")
    r = run([env.cli, "create", "-q", folder, out])
    ls = run([env.cli, "ls", out])
    listed = ls.stdout.decode(errors="replace").split()
    if r.returncode != 0 or listed != ["data.txt"] or set_of(folder) != ["data.txt", "out.rez"]:
        env.fail("create into the folder it packs: exit %d, listed %s, files %s" % (r.returncode, listed,
                                                                                  set_of(folder)))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--shim", required=True, help="path of the preloaded library (qm_io_shim)")
    ap.add_argument("--workdir", default=None, help="folder for the files (default: a new one here)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qm-signal-cleanup-", dir=args.workdir or os.getcwd())
    env = Env(args, work)
    signal_cases(env)
    lone_volume_cases(env)
    for f in env.failures:
        print("  " + f)
    if env.failures:
        print("signal clean-up: %d failures; the files are in %s" % (len(env.failures), work))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("signal clean-up: every signal left nothing behind, every lone volume was removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
