#!/usr/bin/env python3
"""An add that runs out of room fails with a clear message and exit status 1, and leaves every file of the
archive byte for byte as it was, with no volume it would have made.

--limit fsize: under a file-size limit (RLIMIT_FSIZE; the tool ignores SIGXFSZ, so the write fails with
EFBIG). --limit enospc: with the archive on a small tmpfs (needs root and mount; exits 77, skipped, when the
mount is not allowed). Each case limits the room so that the add fails in the data to the main file, to a
volume there or to a volume it makes, or in the blocks after the data. Once the limit is gone the same add
succeeds on the archive left behind.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_support as es  # noqa: E402

SKIPPED = 77
PAGE = 4096


def description():
    return es.small_archive()


class Env:
    def __init__(self, args, work):
        self.cli = args.cli
        self.make = args.make
        self.work = work
        self.rng = random.Random(args.seed)
        self.failures = []

    def payload(self, name, size=None, empty_files=0):
        """A file of `size` random bytes, or a folder of `empty_files` empty files; its path."""
        path = os.path.join(self.work, "payload", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if size is not None:
            with open(path, "wb") as f:
                f.write(self.rng.randbytes(size))
        else:
            os.makedirs(path, exist_ok=True)
            for k in range(empty_files):
                open(os.path.join(path, "empty%04d.DAT" % k), "wb").close()
        return path

    def check_refused(self, label, arch_dir, archive, add_args, cause, preexec=None):
        """The add fails saying `cause`, exit 1, and no file of `arch_dir` changed, none was made."""
        before = es.archive_files(arch_dir)
        r = subprocess.run([self.cli, "add", archive] + add_args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=preexec)
        err = r.stderr.decode(errors="replace")
        if r.returncode != 1:
            self.failures.append("%s: exit %d, 1 wanted (%s)" % (label, r.returncode, err.strip()))
        if cause not in err:
            self.failures.append("%s: the message does not say %r: %r" % (label, cause, err))
        if "Successfully" in r.stdout.decode(errors="replace") + err:
            self.failures.append("%s: says it succeeded: %r" % (label, err))
        after = es.archive_files(arch_dir)
        if after != before:
            changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
            self.failures.append("%s: the archive's files changed: %s" % (label, ", ".join(changed)))
        return r.returncode == 1

    def check_succeeds(self, label, archive, add_args, new_path):
        r = es.run([self.cli, "add", "-q", archive] + add_args)
        if r.returncode != 0:
            self.failures.append("%s: without the limit the add fails: %s" % (label, r.stderr.decode(errors="replace")))
            return
        items = es.listing(self.cli, archive)
        if items is None or new_path not in {j["path"] for j in items}:
            self.failures.append("%s: without the limit the add does not show %s" % (label, new_path))
        problem = es.verify_clean(self.cli, archive)
        if problem:
            self.failures.append("%s: after the add without the limit: %s" % (label, problem))


def fresh_archive(env, arch_dir):
    shutil.rmtree(arch_dir, ignore_errors=True)
    os.makedirs(arch_dir)
    archive = os.path.join(arch_dir, "edit.rez")
    es.make_archive(env.make, description(), archive)
    return archive


def file_size_cases(env):
    arch_dir = os.path.join(env.work, "fsize")
    big = env.payload("big.BIN", 400000)
    small = env.payload("small.BIN", 10000)
    empties = env.payload("empties", empty_files=300)
    # (label, add arguments, the path it adds, limit from the sizes of the main file and volume 1)
    cases = [
        ("data to the main file", ["--to", "new", big], "new/big.BIN", lambda m, v: m + 100000),
        ("the blocks after the data", ["--to", "new", small], "new/small.BIN", lambda m, v: m + 10000 + 8),
        ("the blocks alone", ["--to", "new", empties], "new/empties/empty0000.DAT", lambda m, v: m + 16),
        ("data to volume 1", ["--to", "sub/new", "--volume", "1", big], "sub/new/big.BIN",
         lambda m, v: max(m + 65536, v + 100000)),
        ("data to a volume it makes", ["--to", "new", "--volume", "5", big], "new/big.BIN", lambda m, v: m + 65536),
    ]
    for label, add_args, new_path, limit_of in cases:
        label = "file-size limit, " + label
        archive = fresh_archive(env, arch_dir)
        main_size = os.path.getsize(archive)
        limit = limit_of(main_size, os.path.getsize(os.path.join(arch_dir, "edit_1.rez")))

        def preexec(limit=limit):
            # A coverage build's counts would be cut off by the limit at exit, spoiling the files that every
            # later run merges into: this child writes none.
            os.environ["GCOV_PREFIX"] = "/dev/null"
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        if env.check_refused(label, arch_dir, archive, add_args, "File too large", preexec):
            env.check_succeeds(label, archive, add_args, new_path)
    shutil.rmtree(arch_dir, ignore_errors=True)


def mount_tmpfs(where, size):
    if not sys.platform.startswith("linux"):
        return "not Linux"
    if os.geteuid() != 0:
        return "not running as root"
    r = es.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "qm-edit-limits", where])
    if r.returncode != 0:
        return "mount fails: " + r.stderr.decode(errors="replace").strip()
    return ""


def fill_to(folder, free_pages):
    """Fills the file system of `folder` with one file until `free_pages` pages are left."""
    st = os.statvfs(folder)
    spare = st.f_bavail * st.f_frsize - free_pages * PAGE
    filler = os.path.join(folder, "filler")
    with open(filler, "wb") as f:
        f.write(b"\0" * max(0, spare))
    return filler


def free_for(path):
    """The bytes a file can still grow by in place: its last page's slack and the free pages."""
    st = os.statvfs(os.path.dirname(path))
    size = os.path.getsize(path)
    return (-size) % PAGE + st.f_bavail * st.f_frsize


def no_space_cases(env):
    mount = os.path.join(env.work, "tmpfs")
    os.mkdir(mount)
    why = mount_tmpfs(mount, 4 << 20)
    if why:
        print("edit limits: the tmpfs cases are skipped: %s" % why)
        return False
    try:
        arch_dir = os.path.join(mount, "archive")
        big = env.payload("big.BIN", 600000)
        empties = env.payload("empties", empty_files=300)
        # (label, add arguments, the path it adds, pages left free, or a file sized to what the main file can take)
        cases = [
            ("data to the main file", ["--to", "new", big], "new/big.BIN", 25, None),
            ("the blocks after the data", ["--to", "new"], "new/fits.BIN", 3, -24),
            ("the blocks alone", ["--to", "new", empties], "new/empties/empty0000.DAT", 0, None),
            ("data to volume 1", ["--to", "sub/new", "--volume", "1", big], "sub/new/big.BIN", 25, None),
            ("data to a volume it makes", ["--to", "new", "--volume", "5", big], "new/big.BIN", 25, None),
        ]
        for label, add_args, new_path, pages, sized in cases:
            label = "no space, " + label
            archive = fresh_archive(env, arch_dir)
            filler = fill_to(mount, pages)
            add = list(add_args)
            if sized is not None:
                # The data fills what the main file can take but for a few bytes; its new blocks do not fit.
                fits = os.path.join(env.work, "payload", "fits.BIN")
                with open(fits, "wb") as f:
                    f.write(env.rng.randbytes(free_for(archive) + sized))
                add.append(fits)
            refused = env.check_refused(label, arch_dir, archive, add, "No space left on device")
            os.remove(filler)
            if refused:
                env.check_succeeds(label, archive, add, new_path)
            shutil.rmtree(arch_dir, ignore_errors=True)
    finally:
        r = es.run(["umount", mount])
        if r.returncode != 0:
            env.failures.append("cannot unmount %s: %s" % (mount, r.stderr.decode(errors="replace")))
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--limit", choices=["fsize", "enospc"], required=True)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()
    if args.seed is None:
        args.seed = int(time.time())

    work = tempfile.mkdtemp(prefix="qm-edit-limits-", dir=args.workdir or os.getcwd())
    env = Env(args, work)
    ran = True
    if args.limit == "fsize":
        file_size_cases(env)
    else:
        ran = no_space_cases(env)
    for f in env.failures:
        print("  " + f)
    if env.failures:
        print("edit limits (%s): seed %d, %d failures; the files are in %s" % (args.limit, args.seed,
                                                                              len(env.failures), work))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    if not ran:
        return SKIPPED
    print("edit limits (%s): every add refused cleanly" % args.limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
