# The archive as zipfile users handle one: iteration, len, in, open() as a file, extract's result, the
# exceptions, and the memory of listing a deep tree of long names.
import errno
import io
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quillmarsh
from conftest import run_cli, tree


def test_iteration_len_and_in_follow_items(sample):
    with quillmarsh.open(sample) as a:
        listed = a.items()
        iterated = list(a)
        assert [(i.index, i.path, i.kind) for i in iterated] == [(i.index, i.path, i.kind) for i in listed]
        assert len(a) == len(listed) == len(run_cli("ls", sample).stdout.splitlines())
        assert [i.is_dir() for i in listed] == [i.kind == "directory" for i in listed]
        # Two iterations at once run apart.
        first, second = iter(a), iter(a)
        assert next(first).index == 1 and next(first).index == 2 and next(second).index == 1
        for present in ("Textures/Deep/grass.DDS", "/Textures", "", "#1", 0, len(a), listed[-1]):
            assert present in a, present
        for absent in ("Textures/grass.DDS", "readme", "#99", len(a) + 1, -1, 2**70, 1.5, None, b"readme.TXT"):
            assert absent not in a, absent
        it = iter(a)
        next(it)
    with pytest.raises(ValueError, match="closed"):
        next(it)
    for call in (lambda: len(a), lambda: "readme.TXT" in a, lambda: list(a)):
        with pytest.raises(ValueError, match="closed"):
            call()
    # Items made before the close keep their fields.
    assert [i.path for i in iterated] == [i.path for i in listed]


def test_paths_of_deep_trees_and_empty_names(make_archive):
    archive = make_archive([
        {"dir": "a", "entries": [
            {"dir": "b", "entries": [{"dir": "c", "entries": [{"file": "deep", "type": "TXT", "text": "1"}]}]},
            {"file": "mid", "type": "TXT", "text": "2"},
            {"dir": "", "entries": [{"file": "under", "type": "TXT", "text": "3"}]},
        ]},
        {"dir": "", "entries": [{"file": "top", "type": "", "text": "4"}]},
        {"file": "last", "type": "TXT", "text": "5"},
    ])
    cli = [line for line in run_cli("ls", archive).stdout.decode().splitlines()]
    with quillmarsh.open(archive) as a:
        assert [i.path for i in a] == [i.path for i in a.items()] == cli
        # One item asked for alone, and found ones, are named as in the listing.
        assert [a.item(n).path for n in range(1, len(a) + 1)] == cli
        assert [i.path for i in a.find("e")] == run_cli("find", archive, "e").stdout.decode().splitlines()


def test_open_reads_what_read_gives(sample):
    with quillmarsh.open(sample) as a:
        for item in a:
            if item.kind != "file":
                continue
            whole = a.read(item)
            with a.open(item) as f:
                assert isinstance(f, io.BufferedIOBase) and isinstance(f, quillmarsh.ItemFile)
                assert f.readable() and f.seekable() and not f.writable()
                assert f.name == item.path and f.size == item.data_size == len(whole)
                assert f.read() == whole, item.path
                assert f.read() == b"" and f.tell() == len(whole)
            with a.open(item.path) as f:
                pieces = iter(lambda: f.read(7), b"")
                assert b"".join(pieces) == whole
            with a.open(item.index) as f:
                buffer = bytearray(len(whole) + 10)
                assert f.readinto(buffer) == len(whole) and bytes(buffer[:len(whole)]) == whole
        stone = a.read("Textures/stone_wall.DDS")
        with a.open("Textures/stone_wall.DDS") as f:
            cases = [  # (offset, whence, position after, size read)
                (100, io.SEEK_SET, 100, 50), (-20, io.SEEK_CUR, 130, 1), (-10, io.SEEK_END, len(stone) - 10, 100),
                (len(stone) + 5, io.SEEK_SET, len(stone) + 5, 3), (0, io.SEEK_SET, 0, 2**70),
            ]
            for offset, whence, position, size in cases:
                assert f.seek(offset, whence) == position == f.tell()
                assert f.read(size) == stone[position:position + size], (offset, whence)
            f.seek(2990)
            assert f.read1(2**70) == stone[2990:]
            with pytest.raises(ValueError, match="negative seek"):
                f.seek(-1)
        with a.open("readme.TXT") as f:
            assert f.readlines() == a.read("readme.TXT").splitlines(keepends=True)
        with a.open("empty.CFG") as f:
            assert f.read() == b"" and f.size == 0
        with pytest.raises(ValueError, match="Not a file"):
            a.open("Textures")
        with pytest.raises(ValueError):
            a.open("readme.TXT", "w")
        f = a.open("version")
    # The file reads on after the archive closes, through its own handle on the volume.
    assert f.read() == b"1.1\n"
    f.close()
    with pytest.raises(ValueError):
        f.read()


def test_open_streams_and_reports_a_volume_that_shrinks(make_archive):
    size = 1 << 20
    archive = make_archive([{"file": "big", "type": "DAT", "bytes": {"size": size, "seed": 5}, "volume": 1}])
    volume = archive.with_name("a_1.rez")
    with quillmarsh.open(archive) as a:
        data = a.read("big.DAT")
        f = a.open("big.DAT")
        assert f.read(10) == data[:10]
        # Only the start has been read: cut the volume below the rest.
        volume.write_bytes(volume.read_bytes()[:a.item("big.DAT").data_pos + size // 2])
        f.seek(size // 2 - 5)
        assert f.read(5) == data[size // 2 - 5:size // 2]
        with pytest.raises(quillmarsh.Error) as e:
            f.read(10)
        assert e.value.message == "Failed to extract big item" and "ends before" in e.value.cause
        # A volume already short when opened is refused at once, as read() refuses it.
        with pytest.raises(quillmarsh.Error, match="ends before"):
            a.open("big.DAT")


def test_extract_gives_the_files_written(make_archive, tmp_path):
    # Depth first in table order; an entry of position and size 0 writes nothing.
    archive = make_archive([
        {"dir": "d", "entries": [{"dir": "e", "entries": [{"file": "deep", "type": "TXT", "text": "1"}]},
                                 {"file": "after", "type": "TXT", "text": "2"},
                                 {"file": "none", "type": "TXT", "dataPos": 0}]},
        {"file": "empty", "type": "", "text": ""},
        {"file": "none", "type": "TXT", "dataPos": 0},
    ])
    out = tmp_path / "out"
    with quillmarsh.open(archive) as a:
        assert a.item("none.TXT").data_pos == a.item("none.TXT").data_size == 0
        cases = [  # (items, folder below out, expected relative paths in order)
            (None, "all", ["d/e/deep.TXT", "d/after.TXT", "empty"]),
            ("empty", "one", ["empty"]),
            (["d", "empty", a.item("d/after.TXT")], "some", ["d/e/deep.TXT", "d/after.TXT", "empty", "after.TXT"]),
            ("none.TXT", "none", []),
        ]
        for items, below, expected in cases:
            folder = out / below
            written = a.extract(items, folder)
            assert written == [os.path.join(str(folder), p) for p in expected], items
            assert sorted(written) == sorted(str(folder / p) for p in tree(folder)), items
        # A folder given as text with its separator: the paths start with it as given.
        assert a.extract("empty", str(out / "text") + "/") == [str(out / "text") + "/empty"]


def test_a_later_item_of_the_same_name_is_listed_once(make_archive, tmp_path):
    archive = make_archive([{"file": "same", "type": "TXT", "text": "first"},
                            {"file": "same", "type": "TXT", "text": "second"}])
    with quillmarsh.open(archive) as a:
        assert a.extract(None, tmp_path / "out") == [str(tmp_path / "out" / "same.TXT")]
    assert (tmp_path / "out" / "same.TXT").read_bytes() == b"second"


def test_open_failures_are_os_errors(sample, tmp_path):
    missing = tmp_path / "missing.rez"
    unreadable = tmp_path / "locked.rez"
    unreadable.write_bytes(sample.read_bytes())
    unreadable.chmod(0)
    folder = tmp_path / "folder.rez"
    folder.mkdir()
    not_an_archive = tmp_path / "text.rez"
    not_an_archive.write_bytes(b"not an archive")
    cases = [  # (path, the OSError subclass, errno)
        (missing, FileNotFoundError, errno.ENOENT),
        (folder, OSError, errno.EISDIR),
        (not_an_archive, OSError, None),
        (tmp_path / "a.zip", OSError, None),
    ]
    if os.geteuid() != 0:  # root reads any file
        cases.append((unreadable, PermissionError, errno.EACCES))
    for path, expected, code in cases:
        with pytest.raises(expected) as e:
            quillmarsh.open(path)
        assert isinstance(e.value, quillmarsh.OpenError) and isinstance(e.value, quillmarsh.Error), path
        assert e.value.message == "Failed to open file" and e.value.cause, path
        assert (e.value.errno, e.value.filename) == (code, str(path)), path
        assert e.value.strerror == (e.value.cause if code else None)
        assert str(e.value) == "Failed to open file: " + e.value.cause
    with pytest.raises(quillmarsh.ArchiveNotFoundError):
        quillmarsh.open(str(missing))
    # Failures that are not the archive's own file are no OSError.
    with pytest.raises(quillmarsh.Error) as e:
        quillmarsh.open(sample, transform=tmp_path / "librez.so")
    assert not isinstance(e.value, OSError)


def test_indexes_outside_the_table_are_index_errors(sample):
    with quillmarsh.open(sample) as a:
        calls = [a.item, a.read, a.open, lambda i: a.extract(i, "unused"), lambda i: a.replace(i, b"x")]
        for index in (len(a) + 1, -1, 2**31, 2**70, -2**70):
            for call in calls:
                with pytest.raises(IndexError, match="No such item") as e:
                    call(index)
                assert isinstance(e.value, KeyError) and isinstance(e.value, quillmarsh.ItemIndexError)
        with pytest.raises(KeyError) as e:
            a.item("#%d" % (len(a) + 1))
        assert not isinstance(e.value, IndexError)
        with pytest.raises(TypeError):
            a.read(True)


def deep_archive(make_archive, tmp_path, depth, name_length):
    """An archive of `depth` directories, each inside the one before, each named by name_length bytes."""
    name = "n" * name_length
    desc = tmp_path / "deep.json"
    desc.write_text('{"entries":[' + ('{"dir":"%s","entries":[' % name) * depth + "]}" * depth + "]}")
    out = tmp_path / "deep.rez"
    subprocess.run([os.environ["QM_MAKE_SAMPLE"], str(desc), str(out)], check=True)
    return out


CHILD = textwrap.dedent("""
    import resource, sys
    import quillmarsh
    size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:"))
    limit = size * 1024 + 100 * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    with quillmarsh.open(sys.argv[1]) as a:
        items = a.items()
        found = a.find("n")
        longest = max(len(i.path) for i in a)
        print(len(items), len(found), sum(len(i.path) for i in items), longest)
""")


def test_items_of_a_deep_tree_of_long_names_stay_in_100_mb(make_archive, tmp_path):
    # 1,030 levels, 4,000-byte names: a 4 MB archive whose paths add up to 2 GB. The walk lists the
    # first 1,024 levels. The child may grow by 100 MB of address space at most.
    archive = deep_archive(make_archive, tmp_path, 1030, 4000)
    child = subprocess.run([sys.executable, "-c", CHILD, str(archive)], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    levels = 1024
    paths = sum(level * 4001 - 1 for level in range(1, levels + 1))
    assert child.stdout.split() == [str(levels), str(levels), str(paths), str(levels * 4001 - 1)]
