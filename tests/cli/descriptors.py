#!/usr/bin/env python3
"""Extracts an archive of a few thousand files in many folders with eight writers under a small limit on
open descriptors (RLIMIT_NOFILE), as `ulimit -n 16` sets it: the extraction goes on with fewer writers
instead of failing with "Too many open files", and writes exactly what a plain extraction writes.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

FOLDERS = 60
LIMITS = (16, 24)


def description():
    def files(prefix, count, seed):
        return [{"file": "%s%02d" % (prefix, k), "type": "BIN", "bytes": {"size": 50 + 131 * k, "seed": seed + k}}
                for k in range(count)]

    dirs = []
    for d in range(FOLDERS):
        deepest = {"dir": "t", "entries": files("c", 5, d * 100 + 80)}
        middle = {"dir": "s", "entries": files("b", 15, d * 100 + 50) + [deepest]}
        dirs.append({"dir": "d%02d" % d, "entries": files("a", 30, d * 100) + [middle]})
    return {"entries": dirs}


def tree(folder):
    """Every folder and file below `folder`, each file with its bytes."""
    out = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(root, name), folder) + "/"] = None
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def extract(cli, archive, out, workers, limit=None):
    def limited():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    return subprocess.run([cli, "extract", archive, "-o", out, "-q", "-j", str(workers)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited if limit else None)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="qm-descriptors-")
    try:
        archive = os.path.join(work, "many.rez")
        desc = os.path.join(work, "many.json")
        with open(desc, "w") as f:
            json.dump(description(), f)
        r = subprocess.run([args.make, desc, archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit("cannot make the archive: " + r.stderr.decode(errors="replace"))
        plain = os.path.join(work, "plain")
        r = extract(args.cli, archive, plain, 1)
        if r.returncode != 0:
            sys.exit("the plain extraction failed: " + r.stderr.decode(errors="replace"))
        expected = tree(plain)
        files = sum(1 for v in expected.values() if v is not None)
        if files != FOLDERS * 50:
            sys.exit("the plain extraction wrote %d files, not %d" % (files, FOLDERS * 50))

        failures = []
        for limit in LIMITS:
            out = os.path.join(work, "limit%d" % limit)
            r = extract(args.cli, archive, out, 8, limit)
            err = r.stderr.decode(errors="replace")
            if r.returncode != 0 or err:
                failures.append("ulimit -n %d: exit status %d, %s" % (limit, r.returncode, err.strip()[:300]))
                continue
            got = tree(out)
            missing = sorted(set(expected) - set(got))
            extra = sorted(set(got) - set(expected))
            differ = sorted(k for k in expected if k in got and got[k] != expected[k])
            if missing or extra or differ:
                failures.append("ulimit -n %d: %d missing (%s), %d extra (%s), %d differ (%s)"
                                % (limit, len(missing), missing[:3], len(extra), extra[:3], len(differ), differ[:3]))
        print("descriptors: %d files in %d folders, -j 8 under ulimit -n %s" % (files, FOLDERS * 3, "/".join(map(str, LIMITS))))
        for f in failures:
            print("  " + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
