# The Python module against the command-line tool: the same items, data and rules.
import fcntl
import json
import os
import pathlib
import re
import subprocess
import sys
import warnings

import pytest

import quillmarsh
from conftest import run_cli, tree

SOURCE_DIR = pathlib.Path(os.environ.get("QM_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

JSON_KEYS = {"index": "index", "parent": "parent", "kind": "kind", "name": "name", "type": "type",
             "path": "path", "recordPos": "record_pos", "dataPos": "data_pos", "dataSize": "data_size",
             "volume": "volume", "dirPos": "dir_pos", "dirSize": "dir_size"}


def test_items_are_the_fields_of_ls_json(sample):
    lines = run_cli("ls", "--json", sample).stdout.decode().splitlines()
    with quillmarsh.open(sample) as a:
        items = a.items()
    assert len(items) == len(lines)
    for item, line in zip(items, lines):
        expected = json.loads(line)
        for key, attr in JSON_KEYS.items():
            assert getattr(item, attr) == expected.get(key), (line, attr)


def test_items_are_named_as_on_the_command_line(sample):
    with quillmarsh.open(str(sample)) as a:
        grass = a.item("Textures/Deep/grass.DDS")
        assert grass.name == "grass" and grass.type == "DDS" and grass.kind == "file"
        for ref in ("#%d" % grass.index, grass.index, grass, "/Textures/Deep/grass.DDS"):
            assert a.item(ref).index == grass.index, ref
        assert a.item("version").type == ""
        assert a.item("Textures/Café sign.DTX").volume == 1
        root = a.item("")
        assert (root.index, root.kind, root.path) == (0, "directory", "")
        assert a.item("/").index == 0
        for missing in ("Textures/grass.DDS", "readme", "readme.TXT/x", "#99", 99, -1):
            with pytest.raises(KeyError, match="No such item"):
                a.item(missing)
        with pytest.raises(TypeError):
            a.item(1.5)
        for text in ("S", "café", "deep"):
            expected = run_cli("find", sample, text).stdout.decode().splitlines()
            assert [i.path for i in a.find(text)] == expected, text
        assert [i.path for i in a.find("café")] == ["Textures/Café sign.DTX"]
        assert [i.path for i in a.find("café")] == ["Textures/Café sign.DTX"]
        assert a.find("nothing like it") == []
        with pytest.raises(ValueError):
            a.find(" ")


def test_read_gives_what_cat_writes(sample):
    with quillmarsh.open(sample) as a:
        for item in a.items():
            if item.kind == "file":
                assert a.read(item) == run_cli("cat", sample, item.path).stdout, item.path
        assert a.read("empty.CFG") == b""
        for not_a_file in ("Textures", ""):
            with pytest.raises(ValueError, match="Not a file"):
                a.read(not_a_file)


def test_read_of_a_short_volume_is_the_item_failure(sample):
    volume = sample.with_name("a_1.rez")
    volume.write_bytes(volume.read_bytes()[:100])
    with quillmarsh.open(sample) as a:
        with pytest.raises(quillmarsh.Error) as e:
            a.read("Textures/stone_wall.DDS")
    assert e.value.message == "Failed to extract stone_wall item"
    assert "ends before" in e.value.cause


@pytest.mark.parametrize("items, expected", [
    (None, "whole"),
    ([], "whole"),
    ("readme.TXT", {"readme.TXT"}),
    (["Textures/Deep", "version"], {"Deep/grass.DDS", "version"}),
    ("", "whole"),
], ids=["none", "empty-list", "file", "directory-and-file", "root"])
def test_extract_writes_what_the_cli_does(sample, tmp_path, items, expected):
    out = tmp_path / "out" / "new"
    with quillmarsh.open(sample) as a:
        a.extract(items, out)
    if expected == "whole":
        cli_out = tmp_path / "cli"
        run_cli("extract", sample, "-o", cli_out, "-q")
        assert tree(out) == tree(cli_out)
        assert "Textures/Deep/grass.DDS" in tree(out)
    else:
        assert set(tree(out)) == expected


def test_extract_keeps_the_safety_rules(make_archive, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    archive = make_archive([
        {"dir": "Textures", "entries": [{"file": "grass", "type": "DDS", "text": "g"}]},
        {"file": "../escape", "type": "TXT", "text": "x"},
        {"file": "a", "type": "rez", "text": "overwrites the archive"},
    ])
    before = archive.read_bytes()
    out = tmp_path / "out"
    out.mkdir()
    (out / "Textures").symlink_to(outside)
    cases = [
        ("Textures", out, "Failed to extract"),  # a link below the folder
        ("#3", out, "Failed to extract ../escape item"),  # a name that leaves the folder
        ("a.rez", archive.parent, "Failed to extract a item"),  # the archive itself as the output
    ]
    with quillmarsh.open(archive) as a:
        for item, folder, message in cases:
            with pytest.raises(quillmarsh.Error) as e:
                a.extract(item, folder)
            # The same message and cause as the command line's.
            cli = run_cli("extract", archive, "-o", folder, "-q", item, check=False).stderr.decode().splitlines()
            assert [e.value.message, "  " + e.value.cause] == cli, item
            assert e.value.message == message and e.value.cause, item
    assert list(outside.iterdir()) == []
    assert not (tmp_path / "escape.TXT").exists()
    assert archive.read_bytes() == before


def test_replace_writes_through_the_core(sample, tmp_path):
    with quillmarsh.open(sample) as a:
        assert a.writable
        updated = a.replace("Textures/Deep/grass.DDS", b"new data")
        assert updated.data_size == 8
        assert a.read(updated) == b"new data"
        source = tmp_path / "source.bin"
        source.write_bytes(bytes(range(256)) * 4)
        a.replace(a.item("readme.TXT"), source)
        a.replace("version", bytearray(b"2.0\n"))
        with pytest.raises(TypeError):
            a.replace("version", "text is not data")
        with pytest.raises(ValueError, match="Not a file"):
            a.replace("Textures", b"x")
    assert run_cli("cat", sample, "Textures/Deep/grass.DDS").stdout == b"new data"
    assert run_cli("cat", sample, "readme.TXT").stdout == source.read_bytes()
    assert run_cli("cat", sample, "version").stdout == b"2.0\n"


def test_replace_waits_for_another_writer_then_fails(sample):
    with quillmarsh.open(sample) as a, open(sample, "rb") as other:
        fcntl.flock(other, fcntl.LOCK_EX)
        with pytest.raises(quillmarsh.Error) as e:
            a.replace("readme.TXT", b"late")
        assert e.value.message == "Falied"
        assert "Another program is writing" in e.value.cause
        fcntl.flock(other, fcntl.LOCK_UN)
        assert a.read("readme.TXT") == b"hello\n"


def test_failures_carry_the_message_and_the_cause(sample, tmp_path):
    with pytest.raises(quillmarsh.Error) as e:
        quillmarsh.open(tmp_path / "missing.rez")
    assert (e.value.message, e.value.cause) == ("Failed to open file", "No such file or directory")
    assert isinstance(e.value, Exception)
    not_rez = tmp_path / "a.zip"
    not_rez.write_bytes(sample.read_bytes())
    with pytest.raises(quillmarsh.Error, match="Failed to open file"):
        quillmarsh.open(not_rez)
    with pytest.raises(quillmarsh.Error) as e:
        quillmarsh.open(sample, transform=tmp_path / "librez.so")
    assert e.value.message.startswith("Failed to load transform library")
    with pytest.raises(ValueError, match="Unknown encoding: NO-SUCH"):
        quillmarsh.open(sample, encoding="NO-SUCH")


def test_a_damaged_archive_still_lists_what_it_can(make_archive):
    archive = make_archive([{"file": "readme", "type": "TXT", "text": "hello\n"},
                            {"dir": "Textures", "entries": [{"file": "grass", "type": "DDS", "text": "g"}]}])
    textures = json.loads(run_cli("ls", "--json", archive).stdout.decode().splitlines()[1])
    archive.write_bytes(archive.read_bytes()[:textures["dirPos"] + 10])  # cuts the directory's entry
    cli = run_cli("ls", archive, check=False)
    with quillmarsh.open(archive) as a:
        assert a.damaged
        assert a.messages == cli.stderr.decode().splitlines() == ["Damaged file table"]
        assert [i.path for i in a.items()] == cli.stdout.decode().splitlines() == ["readme.TXT", "Textures"]
    assert cli.returncode == 1


def test_extracting_a_damaged_archive_raises_or_warns_after_writing_what_it_can(make_archive, tmp_path):
    archive = make_archive([{"file": "readme", "type": "TXT", "text": "hello\n"},
                            {"dir": "Textures", "entries": [{"file": "grass", "type": "DDS", "text": "g"}]}])
    textures = json.loads(run_cli("ls", "--json", archive).stdout.decode().splitlines()[1])
    archive.write_bytes(archive.read_bytes()[:textures["dirPos"] + 10])
    text = "Damaged file table: 1 file written, from the items read before the damage"
    cli = run_cli("extract", archive, "-o", tmp_path / "cli", "-q", check=False)
    assert cli.stderr.decode().splitlines()[-1] == text
    with quillmarsh.open(archive) as a:
        with pytest.raises(quillmarsh.Error, match=text):
            a.extract(None, tmp_path / "raised")
        assert (tmp_path / "raised" / "readme.TXT").read_text() == "hello\n"
        with pytest.warns(RuntimeWarning, match=text):
            paths = a.extract(None, tmp_path / "warned", damaged="warn")
        assert paths == [str(tmp_path / "warned" / "readme.TXT")]
        with pytest.raises(ValueError):
            a.extract(None, tmp_path / "other", damaged="ignore")
        assert not (tmp_path / "other").exists()


BAD_KIND = {"kind": 7}
LONG_NAME = {"file": "n" * 65537, "type": "TXT", "text": "n"}  # above the walk's cap on a name


def _cut_off_last(archive):
    """Cuts the main file inside its last entry, the last in sub's block."""
    last = json.loads(run_cli("ls", "--json", archive).stdout.decode().splitlines()[-1])
    archive.write_bytes(archive.read_bytes()[:last["recordPos"] + 6])


# label: (sub's entries after kept, the root's after sub, changed afterwards, the walk's messages, damage)
WALK_TROUBLES = {
    "nothing": ([], [], None, [], False),
    "bad_item_type": ([BAD_KIND], [], None, ["Bad item type"], False),
    "name_above_the_cap": ([LONG_NAME], [], None, ["Damaged file table"], True),
    "cut_off_entry": ([{"file": "cut", "type": "TXT", "text": ""}], [], _cut_off_last, ["Damaged file table"], True),
    "bad_item_type_and_damage": ([BAD_KIND], [LONG_NAME], None, ["Bad item type", "Damaged file table"], True),
}


@pytest.mark.parametrize("label", WALK_TROUBLES)
def test_only_damage_makes_an_extraction_raise(make_archive, tmp_path, label):
    in_sub, after_sub, change, messages, damaged = WALK_TROUBLES[label]
    archive = make_archive([{"file": "first", "type": "TXT", "text": "1"},
                            {"dir": "sub", "entries": [{"file": "kept", "type": "TXT", "text": "2"}, *in_sub]},
                            *after_sub])
    if change:
        change(archive)
    cli = run_cli("extract", archive, "-o", tmp_path / "cli", check=False)
    end = ("Damaged file table: 2 files written, from the items read before the damage" if damaged
           else "Successfully")
    assert cli.stderr.decode().splitlines() == messages + [end]
    assert cli.returncode == (1 if messages else 0)
    with quillmarsh.open(archive) as a:
        assert (a.messages, a.damaged) == (messages, damaged)
        if damaged:
            with pytest.raises(quillmarsh.Error, match=end):
                a.extract(None, tmp_path / "py")
        else:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                assert len(a.extract(None, tmp_path / "py", damaged="warn")) == 2
        assert a.messages == messages
    assert tree(tmp_path / "py") == tree(tmp_path / "cli") == {"first.TXT": b"1", "sub/kept.TXT": b"2"}


def test_names_follow_the_encoding(make_archive):
    archive = make_archive([{"file": "\u00e9", "type": "TXT", "text": "e"}])
    cli = json.loads(run_cli("--encoding", "CP932", "ls", "--json", archive).stdout)
    with quillmarsh.open(archive, encoding="CP932") as a:
        assert a.items()[0].name == cli["name"] != "\u00e9"
        assert a.item(cli["path"]).index == 1
    with quillmarsh.open(archive) as a:
        assert a.items()[0].path == "\u00e9.TXT"


LONE = "a\ud800b"  # a lone surrogate: neither text nor a file name

SURROGATE_CALLS = {
    "item": lambda a, d: a.item(LONE),
    "read": lambda a, d: a.read(LONE),
    "open": lambda a, d: a.open(LONE),
    "extract an item": lambda a, d: a.extract(LONE, d / "out"),
    "extract into": lambda a, d: a.extract(None, d / LONE),
    "find": lambda a, d: a.find(LONE),
    "writestr": lambda a, d: a.writestr(LONE, b"x"),
    "writestr text": lambda a, d: a.writestr("new.TXT", LONE),
    "write": lambda a, d: a.write(d / LONE),
    "write as": lambda a, d: a.write(d / "file.txt", LONE),
    "replace from": lambda a, d: a.replace("readme.TXT", d / LONE),
    "rename": lambda a, d: a.rename("readme.TXT", LONE),
    "remove": lambda a, d: a.remove(LONE),
    "mkdir": lambda a, d: a.mkdir(LONE),
    "open an archive": lambda a, d: quillmarsh.open(d / LONE),
    "transform": lambda a, d: quillmarsh.open(a.path, transform=d / LONE),
}


@pytest.mark.parametrize("call", SURROGATE_CALLS.values(), ids=SURROGATE_CALLS.keys())
def test_a_lone_surrogate_in_a_name_or_a_path_is_named(sample, tmp_path, call):
    (tmp_path / "file.txt").write_text("x")
    made = set(tmp_path.iterdir())
    before = sample.read_bytes()
    with quillmarsh.open(sample, mode="a") as a:
        # Python's own words, as os.open gives them: the character and its place, a ValueError.
        with pytest.raises(UnicodeEncodeError, match=r"'\\ud800' in position \d+: surrogates not allowed"):
            call(a, tmp_path)
        assert LONE not in a
    assert sample.read_bytes() == before
    assert set(tmp_path.iterdir()) == made


def test_paths_are_taken_and_given_back_as_os_functions_do(sample, tmp_path):
    # A file name that is not UTF-8 comes as surrogate escapes (os.fsdecode) and goes back as its bytes.
    folder = tmp_path / "caf\udce9"
    with quillmarsh.open(sample) as a:
        assert a.extract("readme.TXT", folder) == [str(folder / "readme.TXT")]
        assert a.extract("readme.TXT", os.fsencode(tmp_path / "b")) == [str(tmp_path / "b" / "readme.TXT")]
    assert b"caf\xe9" in os.listdir(os.fsencode(tmp_path))
    main = tmp_path / "\udcff.rez"
    main.write_bytes(sample.read_bytes())
    (tmp_path / "\udcff_1.rez").write_bytes(sample.with_name(sample.stem + "_1.rez").read_bytes())
    with quillmarsh.open(main) as a:
        assert a.path == str(main)
        assert len(a.read("Textures/stone_wall.DDS")) == 3000
    with pytest.raises(quillmarsh.ArchiveNotFoundError) as e:
        quillmarsh.open(tmp_path / "\udcfe.rez")
    assert e.value.filename == str(tmp_path / "\udcfe.rez")


def test_a_directory_whose_name_cannot_be_a_folder_says_why(make_archive, tmp_path):
    archive = make_archive([{"dir": "..", "entries": [{"file": "f", "type": "TXT", "text": "f"}]},
                            {"file": "g", "type": "TXT", "text": "g"}])
    cases = [("#1", "Failed to extract"), (None, "Failed to extract .. directory")]
    with quillmarsh.open(archive) as a:
        for ref, message in cases:
            with pytest.raises(quillmarsh.Error) as e:
                a.extract(ref, tmp_path / "out")
            assert (e.value.message, e.value.cause) == (message, "The name cannot be a file name in the folder")
            # The command line's first message and its cause are the same.
            cli = run_cli("extract", archive, "-o", tmp_path / "cli", "-q", *([ref] if ref else []), check=False)
            assert cli.stderr.decode().splitlines()[:2] == [message, "  " + e.value.cause], ref
    assert not (tmp_path / "f.TXT").exists()


def test_extract_under_a_small_descriptor_limit_writes_everything(make_archive, tmp_path):
    # Eight writers and many folders under `ulimit -n 24`: fewer writers, the files of a plain extraction.
    files = lambda d, n, prefix: [{"file": "%s%02d" % (prefix, k), "type": "BIN",
                                   "bytes": {"size": 40 + 7 * k, "seed": d * 100 + k}} for k in range(n)]
    archive = make_archive([{"dir": "d%02d" % d, "entries": files(d, 30, "f") + [{"dir": "s", "entries": files(d, 10, "g")}]}
                            for d in range(40)])
    script = ("import resource, sys, quillmarsh\n"
              "resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))\n"
              "print(len(quillmarsh.open(sys.argv[1]).extract(None, sys.argv[2])))\n")
    r = subprocess.run([sys.executable, "-c", script, str(archive), str(tmp_path / "py")], capture_output=True)
    assert (r.returncode, r.stderr.decode()) == (0, "")
    assert r.stdout.decode() == "1600\n"
    run_cli("extract", archive, "-o", tmp_path / "cli", "-q", "-j", "1")
    assert tree(tmp_path / "py") == tree(tmp_path / "cli")


def test_a_closed_archive_refuses_work(sample):
    a = quillmarsh.open(sample)
    with a:
        pass
    assert a.closed
    for call in (a.items, lambda: a.item("readme.TXT"), lambda: a.read("readme.TXT")):
        with pytest.raises(ValueError, match="closed"):
            call()
    a.close()


def test_the_version_is_the_projects():
    project = re.search(r"project\(Quillmarsh VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert quillmarsh.__version__ == project.group(1)
    assert run_cli("--version").stdout.decode() == "quillmarsh-cli %s\n" % project.group(1)
