#!/usr/bin/env python3
"""compact copies many runs with few system calls, also when the kernel cannot copy between the archive's
file system and OUT's.

An archive with dead space between most of its files (every other file removed) has a run to copy for each
file left: 3,000 small ones and 24 of 96 KiB, in the main file and in a volume. compact runs with a
preloaded library (io_shim.cpp) that makes copy_file_range fail with EXDEV, as between two file systems,
and counts the calls: the kernel is asked once per output at most, and the reads and writes are a few per
MiB of data and per directory block, not one per run. The new archive is byte for byte the one compact
writes without the library.
"""
import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile

DEADLINE = 120.0  # seconds; only a hung tool takes this long
SMALL = 3000
LARGE = 24


def run(cmd, env=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=DEADLINE)
    if r.returncode != 0:
        raise SystemExit("%s: exit %d: %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))
    return r


def description():
    """Each file to keep followed by one to remove, in the main file and in volume 1."""
    entries = []
    for k in range(SMALL):
        volume = k % 2
        for kind in ("keep", "drop"):
            entries.append({"file": "%s%d" % (kind, k), "type": "DAT", "volume": volume,
                            "bytes": {"size": 20 + k % 90, "seed": k + 1}})
    for k in range(LARGE):
        for kind in ("big", "gone"):
            entries.append({"file": "%s%d" % (kind, k), "type": "BIN", "volume": 1,
                            "bytes": {"size": 96 << 10, "seed": 9000 + k}})
    return {"entries": [{"dir": "d", "entries": entries}]}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--shim", required=True, help="path of the preloaded library (qm_io_shim)")
    ap.add_argument("--workdir", default=None, help="folder for the files (default: a new one here)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qm-compact-copies-", dir=args.workdir or os.getcwd())

    archive = os.path.join(work, "src", "source.rez")
    os.makedirs(os.path.dirname(archive))
    desc = os.path.join(work, "source.json")
    with open(desc, "w") as f:
        json.dump(description(), f)
    run([args.make, desc, archive])
    run([args.cli, "rm", "-q", archive, "d/drop*", "d/gone*"])
    runs = SMALL + LARGE

    reference = os.path.join(work, "reference", "out.rez")
    os.makedirs(os.path.dirname(reference))
    run([args.cli, "compact", "-q", archive, reference])

    out = os.path.join(work, "out", "out.rez")
    os.makedirs(os.path.dirname(out))
    counts_file = os.path.join(work, "counts")
    env = dict(os.environ, LD_PRELOAD=args.shim, QM_SHIM_XDEV="1", QM_SHIM_COUNTS=counts_file)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    run([args.cli, "compact", "-q", archive, out], env)
    with open(counts_file) as f:
        counts = {name: int(n) for name, n in (line.split() for line in f)}

    failures = []
    outputs = sorted(os.listdir(os.path.dirname(reference)))
    if sorted(os.listdir(os.path.dirname(out))) != outputs:
        failures.append("files %s, %s wanted" % (sorted(os.listdir(os.path.dirname(out))), outputs))
    else:
        for name in outputs:
            if not filecmp.cmp(os.path.join(os.path.dirname(reference), name),
                               os.path.join(os.path.dirname(out), name), shallow=False):
                failures.append("%s differs from compact's output without EXDEV" % name)
    # One refusal per output learns it; each run's own copy would take a call of each kind per run.
    if counts["copy_file_range"] > len(outputs):
        failures.append("copy_file_range called %d times for %d outputs" % (counts["copy_file_range"], len(outputs)))
    bound = runs // 20
    for call in ("pread", "pwrite"):
        if counts[call] > bound:
            failures.append("%d calls of %s for %d runs (at most %d wanted)" % (counts[call], call, runs, bound))

    for f in failures:
        print("  " + f)
    print("compact across file systems: %s for %d runs" % (", ".join("%s %d" % kv for kv in sorted(counts.items())),
                                                           runs))
    if failures:
        print("compact copies: %d failures; the files are in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
