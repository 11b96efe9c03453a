#!/usr/bin/env python3
"""Kills `quillmarsh-cli replace` at random moments and checks that the archive survives.

Each round replaces one item (in turn on volume 0 and on volume 1) with a large payload, sends SIGKILL
after a random delay, then requires that the archive still walks (`ls` exits 0) and that every item reads
back (`cat`) as either its complete old data or, for the replaced item, its complete new data.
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

ITEMS = {"zero.BIN": 0, "keep.TXT": 0, "sub/one.BIN": 1, "sub/two.BIN": 1}


def description():
    return {"entries": [
        {"file": "zero", "type": "BIN", "bytes": {"size": 70000, "seed": 1}},
        {"file": "keep", "type": "TXT", "text": "left alone\n"},
        {"dir": "sub", "entries": [
            {"file": "one", "type": "BIN", "bytes": {"size": 90000, "seed": 2}, "volume": 1},
            {"file": "two", "type": "BIN", "text": "also left alone\n", "volume": 1},
        ]},
    ]}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--iterations", type=int, default=300)
    ap.add_argument("--min-kills", type=int, default=0, help="go on past --iterations until this many kills")
    ap.add_argument("--size", type=int, default=4 << 20, help="bytes of each replacement")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qm-crash-", dir=args.workdir or os.getcwd())
    archive = os.path.join(work, "crash.rez")
    desc_path = os.path.join(work, "crash.json")
    with open(desc_path, "w") as f:
        json.dump(description(), f)

    payloads = []
    for k in range(3):
        p = os.path.join(work, "payload%d.bin" % k)
        data = bytes([k]) * 16 + rng.randbytes(args.size)
        with open(p, "wb") as f:
            f.write(data)
        payloads.append((p, data))

    def fresh():
        r = run([args.make, desc_path, archive])
        if r.returncode != 0:
            sys.exit("cannot make the archive: " + r.stderr.decode(errors="replace"))
        return {item: run([args.cli, "cat", archive, item]).stdout for item in ITEMS}

    def volumes_size():
        return sum(os.path.getsize(os.path.join(work, n)) for n in os.listdir(work) if n.startswith("crash"))

    current = fresh()

    # The median time of an uninterrupted replacement bounds the first random delays.
    times = []
    for _ in range(3):
        t0 = time.monotonic()
        r = run([args.cli, "replace", archive, "zero.BIN", payloads[0][0]])
        times.append(time.monotonic() - t0)
        if r.returncode != 0:
            sys.exit("replace failed: " + r.stderr.decode(errors="replace"))
    duration = sorted(times)[1]
    max_delay = duration
    current = fresh()

    kills = completed = kept_old = took_new = appended_only = 0
    failures = []
    targets = ["zero.BIN", "sub/one.BIN"]
    n = -1
    while n + 1 < args.iterations or (kills < args.min_kills and n + 1 < 4 * max(args.iterations, args.min_kills)):
        n += 1
        if volumes_size() > 64 * args.size:
            current = fresh()
        item = targets[n % 2]
        size_before = volumes_size()
        path, data = rng.choice([p for p in payloads if p[1] != current[item]])
        proc = subprocess.Popen([args.cli, "replace", archive, item, path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, max_delay))
        # The delay bound follows the machine's speed so that most rounds end in a kill.
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            kills += 1
            max_delay *= 1.02
        else:
            completed += 1
            max_delay *= 0.9
        proc.wait()

        ls = run([args.cli, "ls", archive])
        if ls.returncode != 0:
            failures.append("round %d: ls exit %d: %s" % (n, ls.returncode, ls.stderr.decode(errors="replace")))
            current = fresh()
            continue
        for name in ITEMS:
            got = run([args.cli, "cat", archive, name])
            allowed = [current[name]] + ([data] if name == item else [])
            if got.returncode != 0 or got.stdout not in allowed:
                failures.append("round %d: %s read %d bytes (exit %d), neither old nor new"
                                % (n, name, len(got.stdout), got.returncode))
            elif name == item:
                if got.stdout == data:
                    took_new += 1
                else:
                    kept_old += 1
                    if volumes_size() > size_before:
                        appended_only += 1
                current[name] = got.stdout

    rounds = n + 1
    print("crash test: seed %d, %d rounds, %d kills while running, %d finished first; "
          "%d rounds kept the old data (%d of them after data was appended), %d have the new; "
          "replacement %.1f ms; %d failures"
          % (seed, rounds, kills, completed, kept_old, appended_only, took_new, duration * 1000,
             len(failures)))
    for f in failures[:20]:
        print("  " + f)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    if kills < args.min_kills:
        print("  only %d kills, %d wanted" % (kills, args.min_kills))
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
