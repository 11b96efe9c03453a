#!/usr/bin/env python3
"""Two writers on one archive serialize through the writer's lock: never a lost update, never a damaged
archive, and a writer whose table was read before another's commit refuses with "The archive was changed
by another program; open it again" and changes nothing.

- In order: this script holds the lock (flock, as the tool's writers take it) while two writers start; once
  both have read their tables and wait for the lock (seen in /proc), the second is stopped (SIGSTOP), the
  lock let go, the first runs to its end and the second goes on. The first's result must be byte for byte
  that of it alone, the second must refuse, and then succeed when run again on the new table. Edits (add, rm, mv, mkdir)
  against each other and against `replace`, both ways.
- At once: two writers started together, with no order forced: each succeeds or refuses as stale, and the
  archive holds the changes of exactly those that succeeded.
- A writer that gives up waiting for the lock fails saying so and leaves the archive as it was.
- A long-lived holder (the Python package, when it can be imported): its replace or commit after another
  process's edit refuses and changes nothing, while its own commits in a row do not refuse.
"""
import argparse
import fcntl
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

STALE = "The archive was changed by another program; open it again"
DEADLINE = 120.0


def description():
    return es.small_archive()


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("waited %d s for %s" % (DEADLINE, what))
        time.sleep(0.002)


class LockHolder:
    """The writer's lock on the archive's main file, held by this process."""

    def __init__(self, archive):
        self.fd = os.open(archive, os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def release(self):
        if self.fd >= 0:
            fcntl.flock(self.fd, fcntl.LOCK_UN)
            os.close(self.fd)
            self.fd = -1


class Test:
    def __init__(self, args, work):
        self.cli = args.cli
        self.make = args.make
        self.work = work
        self.rng = random.Random(args.seed)
        self.failures = []
        self.children = []
        self.payloads = {}
        for name, size in (("p1.BIN", 150000), ("p2.BIN", 120000), ("p3.TXT", 50)):
            path = os.path.join(work, "payload", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(self.rng.randbytes(size))
            self.payloads[name] = path
        folder = os.path.join(work, "payload", "pack")
        self.pack = es.make_payload(folder, self.rng, 60, 1, 200000)
        self.payloads["pack"] = folder

    def fresh(self, name):
        """A new archive in a folder of its own."""
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        archive = os.path.join(folder, "edit.rez")
        es.make_archive(self.make, description(), archive)
        return archive

    def command(self, archive, words):
        """A writer's command line: words with "%p1.BIN"-style payload names."""
        return [self.cli] + [archive if w == "ARCHIVE" else self.payloads.get(w[1:], w) if w.startswith("%") else w
                             for w in words]

    def start(self, argv, wait_ms=600000):
        env = dict(os.environ, QM_LOCK_WAIT_MS=str(wait_ms))
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.children.append(p)
        return p

    def finish(self, p):
        out, err = p.communicate(timeout=DEADLINE)
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def waiting_for_lock(self, p, archive):
        def seen():
            if p.poll() is not None:
                raise RuntimeError("the writer ended before it waited for the lock: exit %d: %s"
                                   % (p.returncode, p.stderr.read().decode(errors="replace")))
            # Twice in a row: a sleep seen once could be a moment of something else.
            return es.sleeping_in_lock_wait(p.pid, archive) and es.sleeping_in_lock_wait(p.pid, archive)
        wait_until(seen, "a writer to wait for the lock")

    def kill_children(self):
        for p in self.children:
            if p.poll() is None:
                p.send_signal(signal.SIGCONT)
                p.kill()
                p.wait()
        self.children = []

    def fail(self, label, text):
        self.failures.append("%s: %s" % (label, text))

    # In order: the first commits, the second's table is stale.
    def in_order(self, label, first, second, again=True):
        reference = self.fresh("reference")
        r = es.run(self.command(reference, first))
        if r.returncode != 0:
            return self.fail(label, "the first alone fails: " + r.stderr.decode(errors="replace"))
        want = es.archive_files(os.path.dirname(reference))

        archive = self.fresh("ordered")
        holder = LockHolder(archive)
        try:
            # The second starts first, so that a volume both write is made by the one that refuses.
            p2 = self.start(self.command(archive, second))
            self.waiting_for_lock(p2, archive)
            p1 = self.start(self.command(archive, first))
            self.waiting_for_lock(p1, archive)
            p2.send_signal(signal.SIGSTOP)
            holder.release()
            s1, _, e1 = self.finish(p1)
            p2.send_signal(signal.SIGCONT)
            s2, _, e2 = self.finish(p2)
        except (RuntimeError, TimeoutError, subprocess.TimeoutExpired) as e:
            return self.fail(label, str(e))
        finally:
            holder.release()
            self.kill_children()
        if s1 != 0:
            self.fail(label, "the first fails: exit %d: %s" % (s1, e1.strip()))
        if s2 != 1 or STALE not in e2:
            self.fail(label, "the second, its table read before the first's commit, ends with exit %d: %r"
                      % (s2, e2))
        got = es.archive_files(os.path.dirname(archive))
        if got != want:
            changed = sorted(n for n in set(got) | set(want) if got.get(n) != want.get(n))
            self.fail(label, "the archive differs from the first's change alone in %s" % ", ".join(changed))
        problem = es.verify_clean(self.cli, archive)
        if problem:
            self.fail(label, problem)
        retried = es.run(self.command(archive, second)) if again else None
        if retried and retried.returncode != 0:
            self.fail(label, "the second, run again, fails: " + retried.stderr.decode(errors="replace"))

    # At once: no order forced.
    def at_once(self, label, writers, rounds):
        """`writers`: two (command words, check) pairs; check(archive) tells whether its change is there."""
        outcomes = {}
        for n in range(rounds):
            archive = self.fresh("at-once")
            procs = [self.start(self.command(archive, words), wait_ms=DEADLINE * 1000) for words, _ in writers]
            ends = [self.finish(p) for p in procs]
            self.children = []
            ok = [s == 0 for s, _, _ in ends]
            for k, (s, _, e) in enumerate(ends):
                if s != 0 and not (s == 1 and STALE in e):
                    self.fail(label, "round %d: writer %d ends with exit %d: %r" % (n, k + 1, s, e))
            if not any(ok):
                self.fail(label, "round %d: neither writer succeeded" % n)
            for k, (_, check) in enumerate(writers):
                there = check(archive)
                if there != ok[k]:
                    self.fail(label, "round %d: writer %d %s, but its change is %s" % (
                        n, k + 1, "succeeded" if ok[k] else "refused", "there" if there else "not there"))
            problem = es.verify_clean(self.cli, archive)
            if problem:
                self.fail(label, "round %d: %s" % (n, problem))
            key = "both" if all(ok) else "one refused as stale"
            outcomes[key] = outcomes.get(key, 0) + 1
        return outcomes

    def has_files(self, prefix, files):
        def check(archive):
            data, why = es.extracted(self.cli, archive, os.path.join(self.work, "scratch"))
            if data is None:
                self.fail(prefix, why)
                return False
            return all(data.get(prefix + "/" + rel) == es.digest(content) for rel, content in files.items())
        return check

    def reads(self, item, payload):
        with open(self.payloads[payload], "rb") as f:
            content = f.read()
        return lambda archive: es.run([self.cli, "cat", archive, item]).stdout == content

    def gives_up_waiting(self, label, words):
        archive = self.fresh("lock-held")
        before = es.archive_files(os.path.dirname(archive))
        holder = LockHolder(archive)
        try:
            s, _, err = self.finish(self.start(self.command(archive, words), wait_ms=100))
        finally:
            holder.release()
            self.kill_children()
        if s != 1 or "Another program is writing to it" not in err:
            self.fail(label, "exit %d: %r" % (s, err))
        if es.archive_files(os.path.dirname(archive)) != before:
            self.fail(label, "the archive's files changed")

    # A long-lived holder through the Python package.
    def python_holder(self, quillmarsh):
        cases = [
            ("a reader's replace after an add", "r", ["add", "ARCHIVE", "--to", "new", "%p3.TXT"],
             lambda a: a.replace("keep.TXT", b"lost")),
            ("a reader's replace after a replace", "r", ["replace", "ARCHIVE", "zero.BIN", "%p2.BIN"],
             lambda a: a.replace("sub/one.BIN", b"lost")),
            ("a reader's replace of a file removed", "r", ["rm", "ARCHIVE", "sub/one.BIN"],
             lambda a: a.replace("sub/one.BIN", b"lost")),
            ("an editor's commit after an rm", "a", ["rm", "ARCHIVE", "keep.TXT"],
             lambda a: (a.writestr("held/x.TXT", b"x"), a.commit())),
            ("an editor's commit after a replace", "a", ["replace", "ARCHIVE", "sub/one.BIN", "%p1.BIN"],
             lambda a: (a.remove("zero.BIN"), a.commit())),
            ("an editor's commit after a mkdir", "a", ["mkdir", "ARCHIVE", "made/here"],
             lambda a: (a.rename("keep.TXT", "kept.TXT"), a.commit())),
            ("an editor's replace after an mv", "a", ["mv", "ARCHIVE", "keep.TXT", "sub/keep.TXT"],
             lambda a: (a.replace("zero.BIN", b"lost"), a.commit())),
        ]
        for label, mode, other, attempt in cases:
            label = "Python holder, " + label
            archive = self.fresh("python")
            a = quillmarsh.open(archive, mode=mode)
            try:
                if mode == "a":
                    # Its own commits in a row are not taken for another program's.
                    for k in range(2):
                        a.writestr("own/%d.TXT" % k, b"own")
                        a.commit()
                r = es.run(self.command(archive, other))
                if r.returncode != 0:
                    self.fail(label, "the other process's edit fails: " + r.stderr.decode(errors="replace"))
                    continue
                before = es.archive_files(os.path.dirname(archive))
                try:
                    attempt(a)
                    self.fail(label, "the stale holder's change is accepted")
                except quillmarsh.Error as e:
                    if STALE not in str(e):
                        self.fail(label, "refused with %r" % str(e))
                if es.archive_files(os.path.dirname(archive)) != before:
                    self.fail(label, "the stale holder changed the archive")
            except quillmarsh.Error as e:
                self.fail(label, "unexpected error: %s" % e)
            finally:
                try:
                    a.close()
                except quillmarsh.Error:
                    pass  # the staged edits of the stale holder refuse again
            problem = es.verify_clean(self.cli, archive)
            if problem:
                self.fail(label, problem)
        return len(cases)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cli", required=True, help="path of quillmarsh-cli")
    ap.add_argument("--make", required=True, help="path of qm_make_sample")
    ap.add_argument("--rounds", type=int, default=4, help="rounds of each pair of writers started at once")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None, help="folder for the archives (default: a new one here)")
    args = ap.parse_args()
    if args.seed is None:
        args.seed = int(time.time())
    work = tempfile.mkdtemp(prefix="qm-edit-concurrency-", dir=args.workdir or os.getcwd())
    t = Test(args, work)
    notes = []
    try:
        add1 = ["add", "ARCHIVE", "--to", "first", "%pack"]
        add2 = ["add", "ARCHIVE", "--to", "sub/second", "%p1.BIN", "%p3.TXT"]
        if es.lock_wait_observable():
            ordered = [
                ("add against add", add1, add2),
                ("add against add, both into a volume the second makes",
                 add1 + ["--volume", "3"], add2 + ["--volume", "3"]),
                ("add against add, both into volume 1", add2 + ["--volume", "1"], add1 + ["--volume", "1"]),
                ("add against replace", add1, ["replace", "ARCHIVE", "zero.BIN", "%p2.BIN"]),
                ("replace against add", ["replace", "ARCHIVE", "sub/one.BIN", "%p2.BIN"], add2),
                ("rm against a replace of the file removed", ["rm", "ARCHIVE", "sub/one.BIN"],
                 ["replace", "ARCHIVE", "sub/one.BIN", "%p1.BIN"], False),
                ("replace against rm", ["replace", "ARCHIVE", "keep.TXT", "%p3.TXT"], ["rm", "ARCHIVE", "sub"]),
                ("mv against add", ["mv", "ARCHIVE", "keep.TXT", "sub/deeper/kept.TXT"], add2),
                ("mkdir against mv", ["mkdir", "ARCHIVE", "a/b/c"], ["mv", "ARCHIVE", "zero.BIN", "sub"]),
            ]
            for case in ordered:
                t.in_order(*case)
        else:
            notes.append("the ordered cases are skipped: /proc does not show a process's system call here")
        pack_check = t.has_files("first/pack", t.pack)
        with open(t.payloads["p1.BIN"], "rb") as f:
            p1 = {"p1.BIN": f.read()}
        at_once = [
            ("add and add at once", [(add1, pack_check), (add2, t.has_files("sub/second", p1))]),
            ("add and add at once into a volume neither finds",
             [(add1 + ["--volume", "3"], pack_check), (add2 + ["--volume", "3"], t.has_files("sub/second", p1))]),
            ("add and replace at once",
             [(add1, pack_check), (["replace", "ARCHIVE", "zero.BIN", "%p2.BIN"], t.reads("zero.BIN", "p2.BIN"))]),
        ]
        for label, writers in at_once:
            outcomes = t.at_once(label, writers, args.rounds)
            notes.append("%s: %s" % (label, ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
        t.gives_up_waiting("an add that gives up waiting for the lock",
                           ["add", "ARCHIVE", "--to", "new", "--volume", "3", "%p1.BIN"])
        t.gives_up_waiting("an rm that gives up waiting for the lock", ["rm", "ARCHIVE", "keep.TXT"])
        try:
            import quillmarsh
        except ImportError as e:
            notes.append("the Python holder cases are skipped: %s" % e)
        else:
            notes.append("%d Python holder cases" % t.python_holder(quillmarsh))
    finally:
        t.kill_children()
    for n in notes:
        print("edit concurrency: " + n)
    for f in t.failures:
        print("  " + f)
    if t.failures:
        print("edit concurrency: seed %d, %d failures; the files are in %s" % (args.seed, len(t.failures), work))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("edit concurrency: no lost update, every stale writer refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
