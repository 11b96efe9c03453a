#!/usr/bin/env python3
"""Kills `quillmarsh-cli extract` at random moments and checks that no file stands incomplete under its
own name.

Every round extracts an archive of many files of known contents, in turn into a fresh folder and over a
folder holding an earlier complete extraction with other contents, and sends SIGKILL after a random delay.
Every file found under an item's name must then hold either that item's complete data or, over an earlier
extraction, its complete earlier data. Files under other names (the writers' temporary ones) are allowed.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FILES = 120
DIRS = 4


def description(seed):
    dirs = []
    for d in range(DIRS):
        entries = [{"file": "f%03d" % k, "type": "BIN", "bytes": {"size": 20000 + 997 * k, "seed": seed * 1000 + d * FILES + k}}
                   for k in range(FILES)]
        dirs.append({"dir": "d%d" % d, "entries": entries})
    return {"entries": dirs}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def tree(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--iterations", type=int, default=100)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qm-crash-extract-", dir=args.workdir or os.getcwd())

    archives = []
    for k in range(2):
        archive = os.path.join(work, "a%d.rez" % k)
        desc = os.path.join(work, "a%d.json" % k)
        with open(desc, "w") as f:
            json.dump(description(k + 1), f)
        r = run([args.make, desc, archive])
        if r.returncode != 0:
            sys.exit("cannot make the archive: " + r.stderr.decode(errors="replace"))
        whole = os.path.join(work, "whole%d" % k)
        r = run([args.cli, "extract", archive, "-o", whole, "-q"])
        if r.returncode != 0:
            sys.exit("extract failed: " + r.stderr.decode(errors="replace"))
        archives.append((archive, tree(whole)))

    times = []
    for _ in range(3):
        out = os.path.join(work, "timed")
        shutil.rmtree(out, ignore_errors=True)
        t0 = time.monotonic()
        run([args.cli, "extract", archives[0][0], "-o", out, "-q"])
        times.append(time.monotonic() - t0)
    max_delay = sorted(times)[1]

    kills = torn = rounds_with_files = 0
    failures = []
    for n in range(args.iterations):
        over = n % 2 == 1  # odd rounds write over the other archive's complete extraction
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        allowed = {}
        if over:
            shutil.copytree(os.path.join(work, "whole1"), out)
            allowed = {name: [data] for name, data in archives[1][1].items()}
        for name, data in archives[0][1].items():
            allowed.setdefault(name, []).append(data)
        proc = subprocess.Popen([args.cli, "extract", archives[0][0], "-o", out, "-q"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, max_delay))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            kills += 1
            max_delay *= 1.02
        else:
            max_delay *= 0.9
        proc.wait()
        got = tree(out) if os.path.isdir(out) else {}
        named = {name: data for name, data in got.items() if name in allowed}
        rounds_with_files += bool(named)
        for name, data in named.items():
            if data not in allowed[name]:
                torn += 1
                failures.append("round %d (%s): %s holds %d bytes, not a complete file"
                                % (n, "over files" if over else "fresh folder", name, len(data)))

    print("crash test: seed %d, %d rounds, %d kills while running, %d rounds left files; extraction %.1f ms; "
          "%d torn files" % (seed, args.iterations, kills, rounds_with_files, max_delay * 1000, torn))
    for f in failures[:20]:
        print("  " + f)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
