"""What the editing tests share: running the tool, an archive's listing and data, a folder's bytes, a
payload tree to add, and a child process's state read from /proc."""
import hashlib
import json
import os
import random
import shutil
import subprocess


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def small_archive():
    """A small archive's description: files in the main file and in volume 1, two levels of folders."""
    return {"entries": [
        {"file": "zero", "type": "BIN", "bytes": {"size": 70000, "seed": 1}},
        {"file": "keep", "type": "TXT", "text": "left alone\n"},
        {"dir": "sub", "entries": [
            {"file": "one", "type": "BIN", "bytes": {"size": 90000, "seed": 2}, "volume": 1},
            {"dir": "deeper", "entries": [{"file": "two", "type": "DAT", "text": "two\n", "volume": 1}]},
        ]},
    ]}


def make_archive(make, description, archive):
    """Builds `archive` from a qm_make_sample description (a dict); exits the test when that fails."""
    desc_path = archive + ".json"
    with open(desc_path, "w") as f:
        json.dump(description, f)
    r = run([make, desc_path, archive])
    os.remove(desc_path)
    if r.returncode != 0:
        raise SystemExit("cannot make the archive: " + r.stderr.decode(errors="replace"))


def listing(cli, archive, keep_positions=True):
    """`ls --json` as a list of dicts, or None when it fails."""
    r = run([cli, "ls", "--json", archive])
    if r.returncode != 0:
        return None
    items = [json.loads(line) for line in r.stdout.decode().splitlines()]
    if not keep_positions:
        for j in items:
            for key in ("index", "parent", "recordPos", "dataPos", "dirPos", "dirSize"):
                j.pop(key, None)
    return items


def shape(items):
    """A listing as a set of (path, kind, type, size, volume), the table order and positions aside."""
    return {(j["path"], j["kind"], j.get("type"), j.get("dataSize"), j.get("volume")) for j in items}


def digest(data):
    return hashlib.sha256(data).hexdigest()


def folder_digests(folder):
    """Every regular file below `folder`: relative path ("/"-joined) -> sha256."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder).replace(os.sep, "/")] = digest(f.read())
    return out


def extracted(cli, archive, scratch):
    """The archive's files extracted whole: path -> sha256, or (None, message) when extract fails."""
    shutil.rmtree(scratch, ignore_errors=True)
    r = run([cli, "extract", archive, "-o", scratch, "-q"])
    if r.returncode != 0:
        return None, "extract exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip())
    out = folder_digests(scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    return out, ""


def verify_clean(cli, archive):
    """'' when `verify --full` finds nothing, else what it said."""
    r = run([cli, "verify", "--full", archive])
    text = r.stdout.decode(errors="replace")
    if r.returncode == 0 and text.rstrip().endswith(", 0 problems"):
        return ""
    lines = text.splitlines()
    shown = lines[:3] + (["..."] if len(lines) > 4 else []) + lines[3:][-1:]
    return "verify exit %d: %s %s" % (r.returncode, " | ".join(shown), r.stderr.decode(errors="replace").strip())


def make_payload(folder, rng, small, big, big_size):
    """A tree of `small` small files in nested folders and `big` files of `big_size` bytes.
    Returns the files as path relative to `folder` -> bytes."""
    files = {}
    subdirs = ["", "a", "a/deeper", "b", "c/d/e"]
    for k in range(small):
        sub = subdirs[k % len(subdirs)]
        ext = (".DAT", ".TXT", "", ".PNG4")[k % 4]
        rel = (sub + "/" if sub else "") + "f%04d%s" % (k, ext)
        files[rel] = rng.randbytes(rng.randrange(0, 3000))
    for k in range(big):
        files["big%d.BIN" % k] = bytes([k]) * 16 + rng.randbytes(big_size)
    for rel, data in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(folder, "empty folder"), exist_ok=True)
    return files


def added_tree(dest, folder_name, files):
    """The items an add of folder `folder_name` (holding `files`) into archive directory `dest` makes:
    (directory paths, file path -> sha256)."""
    base = (dest + "/" if dest else "") + folder_name
    dirs = {base, base + "/empty folder"}
    parts = dest.split("/") if dest else []
    for i in range(1, len(parts) + 1):
        dirs.add("/".join(parts[:i]))
    data = {}
    for rel, content in files.items():
        comps = rel.split("/")
        for i in range(1, len(comps)):
            dirs.add(base + "/" + "/".join(comps[:i]))
        data[base + "/" + rel] = digest(content)
    return dirs, data


def archive_files(folder):
    """Every file of the folder holding an archive (its main file and volumes): name -> sha256."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = digest(f.read())
    return out


# Linux system call numbers of the sleeps the writer's lock wait makes between its tries.
_SLEEPS = {"x86_64": {35, 230}, "aarch64": {101, 115}}


def sleeping_in_lock_wait(pid, archive):
    """Whether process `pid` holds `archive` open and sits in a sleep: the only sleep a writer makes is
    between its tries of the writer's lock, so it has read its table and waits for the lock. None when
    /proc cannot tell (not Linux, or an unknown machine)."""
    machine = os.uname().machine
    if machine not in _SLEEPS:
        return None
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
        target = os.path.realpath(archive)
        fds = "/proc/%d/fd" % pid
        opened = any(os.path.realpath(os.path.join(fds, fd)) == target for fd in os.listdir(fds))
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False
    return opened and bool(fields) and fields[0].isdigit() and int(fields[0]) in _SLEEPS[machine]


def lock_wait_observable():
    try:
        with open("/proc/self/syscall"):
            pass
    except OSError:
        return False
    return os.uname().machine in _SLEEPS
