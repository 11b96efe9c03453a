#!/usr/bin/env python3
"""compact and create out of room: the failure names the cause, as the system words it, and nothing is left
beside OUT.

Their data is copied inside the kernel where it can be (copy_file_range), whose failure once lost its
error code and read "Writing failed" for both. --limit fsize: under a file-size limit (RLIMIT_FSIZE; the
tool ignores SIGXFSZ, so the copy fails with EFBIG): "File too large". --limit enospc: on a small tmpfs
holding the source too, so that the kernel copies (needs root and mount; exits 77, skipped, when the mount
is not allowed): "No space left on device".
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kw)


def make_sources(make, folder):
    """An archive with 6 MiB of data in its main file and a folder of two 3 MiB files; their paths."""
    archive = os.path.join(folder, "source.rez")
    desc = archive + ".json"
    with open(desc, "w") as f:
        json.dump({"entries": [{"file": "f%d" % k, "type": "BIN", "bytes": {"size": 3 << 20, "seed": 60 + k}}
                               for k in range(2)]}, f)
    r = run([make, desc, archive])
    os.remove(desc)
    if r.returncode != 0:
        raise SystemExit("cannot make the archive: " + r.stderr.decode(errors="replace"))
    tree = os.path.join(folder, "tree")
    os.makedirs(tree)
    for k in range(2):
        with open(os.path.join(tree, "big%d.bin" % k), "wb") as f:
            f.write(os.urandom(3 << 20))
    return archive, tree


def check(label, cmd, out_dir, cause, preexec=None):
    """The command fails with exit 1 and `cause` in its message; OUT's folder holds nothing afterwards."""
    failures = []
    r = run(cmd, preexec_fn=preexec)
    err = r.stderr.decode(errors="replace")
    if r.returncode != 1:
        failures.append("%s: exit %d, 1 wanted (%s)" % (label, r.returncode, err.strip()))
    if cause not in err:
        failures.append("%s: the message does not say %r: %r" % (label, cause, err))
    left = os.listdir(out_dir)
    if left:
        failures.append("%s: %d files left beside OUT: %s" % (label, len(left), ", ".join(sorted(left))))
    return failures


def cases(cli, archive, tree, out_dir):
    out = os.path.join(out_dir, "out.rez")
    return [
        ("compact", [cli, "compact", "-q", archive, out]),
        ("create", [cli, "create", "-q", tree, out]),
    ]


def file_size_limit(args, work):
    archive, tree = make_sources(args.make, work)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)
    limit = 1 << 20

    def preexec():
        os.environ["GCOV_PREFIX"] = "/dev/null"  # a coverage build's counts would be cut off at exit
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    failures = []
    for label, cmd in cases(args.cli, archive, tree, out_dir):
        failures += check("file-size limit, " + label, cmd, out_dir, "File too large", preexec)
    return failures


def no_space(args, work):
    if not sys.platform.startswith("linux") or os.geteuid() != 0:
        print("upkeep limits: skipped, the tmpfs needs root on Linux")
        return None
    mount = os.path.join(work, "tmpfs")
    os.makedirs(mount)
    r = run(["mount", "-t", "tmpfs", "-o", "size=%d" % (16 << 20), "qm-upkeep-limits", mount])
    if r.returncode != 0:
        print("upkeep limits: skipped, mount fails: " + r.stderr.decode(errors="replace").strip())
        return None
    failures = []
    try:
        archive, tree = make_sources(args.make, mount)  # 12 MiB and a little of the 16
        out_dir = os.path.join(mount, "out")
        os.makedirs(out_dir)
        for label, cmd in cases(args.cli, archive, tree, out_dir):
            failures += check("no space, " + label, cmd, out_dir, "No space left on device")
    finally:
        r = run(["umount", mount])
        if r.returncode != 0:
            failures.append("cannot unmount %s: %s" % (mount, r.stderr.decode(errors="replace")))
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--limit", choices=["fsize", "enospc"], required=True)
    ap.add_argument("--workdir", default=None, help="folder for the files (default: a new one here)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qm-upkeep-limits-", dir=args.workdir or os.getcwd())
    failures = file_size_limit(args, work) if args.limit == "fsize" else no_space(args, work)
    if failures is None:
        shutil.rmtree(work, ignore_errors=True)
        return SKIPPED
    for f in failures:
        print("  " + f)
    if failures:
        print("upkeep limits (%s): %d failures; the files are in %s" % (args.limit, len(failures), work))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("upkeep limits (%s): compact and create name the cause" % args.limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
