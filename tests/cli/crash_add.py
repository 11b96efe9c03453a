#!/usr/bin/env python3
"""Kills a large `quillmarsh-cli add` at random moments and checks that the archive is the old tree or the
new one, whole, and never a mix.

Each round adds a folder of many small files and a few big ones under a new directory (in turn below the
root and below a nested directory; its data in turn to the main file, to an existing volume and to a volume
the add makes) and sends SIGKILL after a random delay: over the whole run the delays reach from the first
reads to past the end, and a share of them fall in the last part of the add, where the blocks, the flushes
and the root write are. Then `ls --json` must equal the old listing exactly (the root was not switched) or
be the new tree, every file extracted must hold the old or new tree's data to match, and `verify --full`
must be clean.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_support as es  # noqa: E402


def description():
    return {"entries": [
        {"file": "zero", "type": "BIN", "bytes": {"size": 70000, "seed": 1}},
        {"file": "keep", "type": "TXT", "text": "left alone\n"},
        {"dir": "sub", "entries": [
            {"file": "one", "type": "BIN", "bytes": {"size": 90000, "seed": 2}, "volume": 1},
            {"dir": "deeper", "entries": [
                {"file": "two", "type": "DAT", "bytes": {"size": 30000, "seed": 3}, "volume": 1},
                {"file": "three", "type": "", "text": "three\n"},
            ]},
        ]},
        {"dir": "empty", "entries": []},
    ]}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--iterations", type=int, default=300)
    ap.add_argument("--min-kills", type=int, default=0, help="go on past --iterations until this many kills")
    ap.add_argument("--files", type=int, default=1000, help="small files in the folder added")
    ap.add_argument("--size", type=int, default=2 << 20, help="bytes of each of the three big files")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qm-crash-add-", dir=args.workdir or os.getcwd())
    arch_dir = os.path.join(work, "archive")
    os.mkdir(arch_dir)
    archive = os.path.join(arch_dir, "crash.rez")
    scratch = os.path.join(work, "scratch")
    payload_dir = os.path.join(work, "payload")
    payload = es.make_payload(payload_dir, rng, args.files, 3, args.size)
    payload_bytes = sum(len(d) for d in payload.values())

    def fresh():
        for name in os.listdir(arch_dir):
            os.remove(os.path.join(arch_dir, name))
        es.make_archive(args.make, description(), archive)
        items = es.listing(args.cli, archive)
        data, why = es.extracted(args.cli, archive, scratch)
        if items is None or data is None:
            sys.exit("cannot read the fresh archive: " + why)
        return items, data

    def archive_bytes():
        return {n: os.path.getsize(os.path.join(arch_dir, n)) for n in os.listdir(arch_dir)}

    # The median time of an uninterrupted add bounds the first random delays.
    times = []
    for k in range(3):
        fresh()
        t0 = time.monotonic()
        r = es.run([args.cli, "add", "-q", archive, "--to", "timed", payload_dir])
        times.append(time.monotonic() - t0)
        if r.returncode != 0:
            sys.exit("add failed: " + r.stderr.decode(errors="replace"))
    duration = sorted(times)[1]
    max_delay = duration
    old_items, old_data = fresh()
    completed_since_fresh = 0

    kills = completed = 0
    outcome = {"old tree untouched": 0, "old tree with data appended": 0, "old tree with blocks appended": 0,
               "old tree with a volume made": 0, "new tree": 0}
    failures = []
    targets = [("", 0), ("sub/deeper", 1), ("", 4), ("sub", 0), ("empty", 1), ("sub/deeper", 4)]
    n = -1
    while n + 1 < args.iterations or (kills < args.min_kills and n + 1 < 4 * max(args.iterations, args.min_kills)):
        n += 1
        if completed_since_fresh >= 3 or sum(archive_bytes().values()) > 40 * args.size:
            old_items, old_data = fresh()
            completed_since_fresh = 0
        parent, volume = targets[n % len(targets)]
        dest = (parent + "/" if parent else "") + "r%d" % n
        new_dirs, new_files = es.added_tree(dest, "payload", payload)
        sizes_before = archive_bytes()

        # Half the rounds over the whole run, half in the last part of it.
        late = n % 2 == 1
        delay = rng.uniform(0.7, 1.0) * max_delay if late else rng.uniform(0, max_delay)
        proc = subprocess.Popen([args.cli, "add", "-q", archive, "--to", dest, "--volume", str(volume), payload_dir],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(delay)
        # The delay bound follows the machine's speed so that most rounds end in a kill.
        killed = proc.poll() is None
        if killed:
            proc.send_signal(signal.SIGKILL)
            kills += 1
            max_delay *= 1.02
        else:
            completed += 1
            max_delay *= 0.9
        _, err = proc.communicate()
        if not killed and proc.returncode != 0:
            failures.append("round %d: add exit %d: %s" % (n, proc.returncode, err.decode(errors="replace")))

        items = es.listing(args.cli, archive)
        if items is None:
            failures.append("round %d: ls fails" % n)
            old_items, old_data = fresh()
            continue
        is_old = items == old_items
        expected_shape = es.shape(old_items) | {(d, "directory", None, None, None) for d in new_dirs} | {
            (p, "file", os.path.basename(p).rpartition(".")[2] if "." in os.path.basename(p) else "",
             len(payload[p[len(dest + "/payload/"):]]), volume) for p in new_files}
        is_new = not is_old and es.shape(items) == expected_shape
        if not is_old and not is_new:
            got = es.shape(items)
            failures.append("round %d (%s): neither the old nor the new tree: %d items unexpected, %d missing"
                            % (n, "killed" if killed else "completed", len(got - expected_shape - es.shape(old_items)),
                               len(expected_shape - got)))
            old_items, old_data = fresh()
            continue
        if not killed and not is_new:
            failures.append("round %d: add succeeded but the archive is the old tree" % n)
        want = dict(old_data)
        if is_new:
            want.update(new_files)
        data, why = es.extracted(args.cli, archive, scratch)
        if data is None:
            failures.append("round %d: %s" % (n, why))
        elif data != want:
            wrong = sorted(p for p in set(data) | set(want) if data.get(p) != want.get(p))
            failures.append("round %d: %d files read differently from the %s tree, e.g. %s"
                            % (n, len(wrong), "new" if is_new else "old", wrong[:3]))
        problem = es.verify_clean(args.cli, archive)
        if problem:
            failures.append("round %d: %s" % (n, problem))

        sizes = archive_bytes()
        if is_new:
            if killed:
                outcome["new tree"] += 1
            old_items, old_data = items, want
            completed_since_fresh += 1
        elif set(sizes) != set(sizes_before):
            outcome["old tree with a volume made"] += 1
        elif sizes["crash.rez"] != sizes_before["crash.rez"]:
            # The main file takes the blocks, after the data when that goes to volume 0.
            grown = sizes["crash.rez"] - sizes_before["crash.rez"]
            outcome["old tree with blocks appended" if volume != 0 or grown > payload_bytes else "old tree with data appended"] += 1
        elif sizes != sizes_before:
            outcome["old tree with data appended"] += 1
        else:
            outcome["old tree untouched"] += 1

    rounds = n + 1
    print("add crash test: seed %d, %d rounds, %d kills while running, %d finished first; after a kill: "
          "%s; add %.1f ms; %d failures"
          % (seed, rounds, kills, completed, "; ".join("%s %d" % kv for kv in outcome.items()),
             duration * 1000, len(failures)))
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
