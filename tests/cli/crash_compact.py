#!/usr/bin/env python3
"""Kills `quillmarsh-cli compact` at random moments and checks that it leaves no half archive.

The source archive has data in the main file and in two volumes, and dead space from replacements. Each
round compacts it to OUT (every other round over an existing OUT with --force), sends SIGKILL after a
random delay, then requires that OUT is either absent or complete: `verify --full` is clean, `ls --json`
matches the source's (positions aside), and every item reads back (`cat`) as in the source.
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


def description():
    entries = []
    for k in range(6):
        entries.append({"file": "zero%d" % k, "type": "BIN", "bytes": {"size": 300000 + k, "seed": 10 + k}})
    entries.append({"file": "keep", "type": "TXT", "text": "left alone\n"})
    sub = [{"file": "one%d" % k, "type": "BIN", "bytes": {"size": 400000 + k, "seed": 20 + k}, "volume": 1}
           for k in range(4)]
    sub.append({"dir": "deeper", "entries": [
        {"file": "two%d" % k, "type": "DAT", "bytes": {"size": 250000 + k, "seed": 30 + k}, "volume": 2}
        for k in range(4)]})
    entries.append({"dir": "sub", "entries": sub})
    return {"entries": entries}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def listing(cli, archive):
    r = run([cli, "ls", "--json", archive])
    if r.returncode != 0:
        return None
    items = []
    for line in r.stdout.decode().splitlines():
        j = json.loads(line)
        for key in ("recordPos", "dataPos", "dirPos", "dirSize"):
            j.pop(key, None)
        items.append(j)
    return items


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qm-crash-compact-", dir=args.workdir or os.getcwd())
    src_dir = os.path.join(work, "src")
    out_dir = os.path.join(work, "out")
    os.mkdir(src_dir)
    os.mkdir(out_dir)
    archive = os.path.join(src_dir, "source.rez")
    out = os.path.join(out_dir, "out.rez")
    desc_path = os.path.join(work, "source.json")
    with open(desc_path, "w") as f:
        json.dump(description(), f)
    r = run([args.make, desc_path, archive])
    if r.returncode != 0:
        sys.exit("cannot make the archive: " + r.stderr.decode(errors="replace"))
    payload = os.path.join(work, "payload.bin")
    with open(payload, "wb") as f:
        f.write(rng.randbytes(200000))
    for item in ("zero0.BIN", "zero3.BIN", "sub/one1.BIN", "sub/deeper/two2.DAT"):
        if run([args.cli, "replace", archive, item, payload]).returncode != 0:
            sys.exit("replace failed")

    expected_list = listing(args.cli, archive)
    names = [j["path"] for j in expected_list if j["kind"] == "file"]
    expected_data = {n: run([args.cli, "cat", archive, n]).stdout for n in names}

    def check(n, failures):
        """OUT is absent, or a complete archive with the source's items and data."""
        present = sorted(e for e in os.listdir(out_dir) if not e.startswith(".quillmarsh-"))
        if "out.rez" not in present:
            return "absent"
        v = run([args.cli, "verify", "--full", out])
        if v.returncode != 0:
            failures.append("round %d: verify exit %d: %s" % (n, v.returncode, v.stdout.decode(errors="replace")))
            return "bad"
        if listing(args.cli, out) != expected_list:
            failures.append("round %d: the listing differs" % n)
            return "bad"
        for name in names:
            if run([args.cli, "cat", out, name]).stdout != expected_data[name]:
                failures.append("round %d: %s reads differently" % (n, name))
                return "bad"
        return "complete"

    def clear_out():
        for e in os.listdir(out_dir):
            os.remove(os.path.join(out_dir, e))

    times = []
    for _ in range(3):
        clear_out()
        t0 = time.monotonic()
        r = run([args.cli, "compact", "-q", archive, out])
        times.append(time.monotonic() - t0)
        if r.returncode != 0:
            sys.exit("compact failed: " + r.stderr.decode(errors="replace"))
    duration = sorted(times)[1]
    max_delay = duration

    kills = completed = absent = whole = 0
    failures = []
    for n in range(args.iterations):
        force = n % 2 == 1
        if not force:
            clear_out()
        cmd = [args.cli, "compact", "-q"] + (["--force"] if force else []) + [archive, out]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, max_delay))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            kills += 1
            max_delay *= 1.02
        else:
            completed += 1
            max_delay *= 0.9
        proc.wait()
        state = check(n, failures)
        if state == "absent":
            absent += 1
            if force:
                clear_out()
        elif state == "complete":
            whole += 1
        else:
            clear_out()
        if proc.returncode == 0 and state != "complete":
            failures.append("round %d: compact succeeded but OUT is %s" % (n, state))

    print("compact crash test: seed %d, %d rounds, %d kills while running, %d finished first; "
          "OUT absent %d times, complete %d times; compact %.1f ms; %d failures"
          % (seed, args.iterations, kills, completed, absent, whole, duration * 1000, len(failures)))
    for f in failures[:20]:
        print("  " + f)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
