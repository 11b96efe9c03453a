# Editing in mode "a": the changes of a with block as one transaction, committed when it ends and not
# at all when it raises; the refusals; reading back through a fresh open and the command line's verify.
import io
import os
import signal

import pytest

import quillmarsh
from conftest import run_cli


def contents(path, **options):
    """Every item of the archive as {path: data}, None for a directory."""
    with quillmarsh.open(path, **options) as a:
        return {i.path: None if i.is_dir() else a.read(i) for i in a}


def files_of(archive):
    """The main file and its volumes, byte for byte."""
    return {p.name: p.read_bytes() for p in sorted(archive.parent.glob(archive.stem + "*.rez"))}


@pytest.fixture
def disk(tmp_path):
    """Files and a folder to add: new.TXT, mods/a.CFG, mods/sub/b.DDS."""
    d = tmp_path / "disk"
    (d / "mods" / "sub").mkdir(parents=True)
    (d / "new.TXT").write_bytes(b"new file")
    (d / "mods" / "a.CFG").write_bytes(b"a")
    (d / "mods" / "sub" / "b.DDS").write_bytes(b"bb")
    return d


def mods_at(prefix):
    return {prefix: None, prefix + "/a.CFG": b"a", prefix + "/sub": None, prefix + "/sub/b.DDS": b"bb"}


def without(model, *prefixes):
    return {p: v for p, v in model.items() if not any(p == x or p.startswith(x + "/") for x in prefixes)}


def moved(model, old, new):
    out = without(model, old)
    out.update({new + p[len(old):]: v for p, v in model.items() if p == old or p.startswith(old + "/")})
    return out


# (edits made in one block, the model after them from the one before)
CASES = {
    "writestr-str-makes-directories": (
        lambda a, d: a.writestr("notes/deep/n.TXT", "h\u00e9"),
        lambda m: {**m, "notes": None, "notes/deep": None, "notes/deep/n.TXT": "h\u00e9".encode()}),
    "writestr-bytes-kinds": (
        lambda a, d: (a.writestr("b.BIN", b"\x00\xff"), a.writestr("Textures/ba.BIN", bytearray(b"ba")),
                      a.writestr("mv.BIN", memoryview(b"xmvx")[1:3]), a.writestr("nothing.BIN", b"")),
        lambda m: {**m, "b.BIN": b"\x00\xff", "Textures/ba.BIN": b"ba", "mv.BIN": b"mv", "nothing.BIN": b""}),
    "write-file-at-the-root-by-default": (
        lambda a, d: a.write(d / "new.TXT"),
        lambda m: {**m, "new.TXT": b"new file"}),
    "write-file-into-a-directory": (
        lambda a, d: (a.write(str(d / "new.TXT"), arcname="Textures/"), a.write(d / "new.TXT", "/")),
        lambda m: {**m, "Textures/new.TXT": b"new file", "new.TXT": b"new file"}),
    "write-file-as-arcname": (
        lambda a, d: a.write(d / "new.TXT", arcname="Textures/Deep/other.DDS"),
        lambda m: {**m, "Textures/Deep/other.DDS": b"new file"}),
    "write-folder": (
        lambda a, d: (a.write(d / "mods"), a.write(str(d / "mods") + "/.", arcname="Textures/Deep/")),
        lambda m: {**m, **mods_at("mods"), **mods_at("Textures/Deep/mods")}),
    "write-folder-merges-into-a-directory": (
        lambda a, d: a.write(d / "mods", arcname="Textures/Deep"),
        lambda m: {**m, "Textures/Deep/a.CFG": b"a", "Textures/Deep/sub": None, "Textures/Deep/sub/b.DDS": b"bb"}),
    "remove-by-every-kind-of-name": (
        lambda a, d: (a.remove("Textures/Deep"), a.remove(a.item("version")), a.remove(1)),
        lambda m: without(m, "Textures/Deep", "version", "readme.TXT")),
    "rename-file-and-directory": (
        lambda a, d: (a.rename("readme.TXT", "README.md"), a.rename("Textures", "Art")),
        lambda m: moved(moved(m, "readme.TXT", "README.md"), "Textures", "Art")),
    "move-into-an-existing-directory": (
        lambda a, d: (a.rename("readme.TXT", "Textures/Deep"), a.rename("#%d" % a.item("Textures/Deep").index, "")),
        lambda m: moved(moved(m, "readme.TXT", "Textures/Deep/readme.TXT"), "Textures/Deep", "Deep")),
    "mkdir-with-parents": (
        lambda a, d: (a.mkdir("x/y/z"), a.mkdir("Textures"), a.mkdir("Textures/Deep/e"), a.writestr("w/", b"")),
        lambda m: {**m, "x": None, "x/y": None, "x/y/z": None, "Textures/Deep/e": None, "w": None}),
    "replace-as-a-step": (
        lambda a, d: (a.replace("Textures/stone_wall.DDS", b"new wall"), a.replace("version", d / "new.TXT")),
        lambda m: {**m, "Textures/stone_wall.DDS": b"new wall", "version": b"new file"}),
    "later-steps-see-earlier-ones": (
        lambda a, d: (a.writestr("n/one.TXT", "1"), a.rename("n/one.TXT", "n/two.TXT"),
                      a.replace("n/two.TXT", b"2"), a.writestr("n/one.TXT", "again"),
                      a.writestr("gone/x.TXT", "x"), a.remove("gone"),
                      a.remove("empty.CFG"), a.writestr("empty.CFG", "full")),
        lambda m: {**m, "n": None, "n/two.TXT": b"2", "n/one.TXT": b"again", "empty.CFG": b"full"}),
}


@pytest.mark.parametrize("edit, expect", CASES.values(), ids=CASES.keys())
def test_a_with_block_commits_its_edits(sample, disk, edit, expect):
    before = contents(sample)
    files = files_of(sample)
    with quillmarsh.open(sample, mode="a") as a:
        assert a.mode == "a" and a.writable
        edit(a, disk)
        # Nothing is written before the block ends: reads see the archive as it was.
        assert {i.path for i in a} == set(before)
        assert files_of(sample) == files
    assert a.closed
    assert contents(sample) == expect(before)
    assert run_cli("verify", "--full", sample, check=False).returncode == 0


def test_commit_writes_the_changes_so_far_and_keeps_the_archive_open(sample):
    with quillmarsh.open(sample, mode="a") as a:
        count = len(a)
        a.writestr("one.TXT", "1")
        a.commit()
        assert a.read("one.TXT") == b"1" and len(a) == count + 1
        a.rename("one.TXT", "Textures/one.TXT")
        a.commit()
        before = files_of(sample)
        a.commit()  # nothing staged: nothing written
        assert files_of(sample) == before
        assert a.read("Textures/one.TXT") == b"1" and "one.TXT" not in a
        a.writestr("two.TXT", "2")
    assert set(contents(sample)) >= {"Textures/one.TXT", "two.TXT"}


@pytest.mark.parametrize("finish", ["raises", "dropped-unclosed"])
def test_edits_that_are_not_committed_leave_the_archive_byte_for_byte(sample, disk, finish):
    before = files_of(sample)

    def edit_everything(a):
        a.writestr("notes/n.TXT", "n" * 5000)
        a.write(disk / "mods", arcname="Textures/")
        a.replace("Textures/stone_wall.DDS", b"w")
        a.remove("version")
        a.rename("readme.TXT", "Textures")
        a.mkdir("x/y")

    if finish == "raises":
        with pytest.raises(RuntimeError, match="stop"):
            with quillmarsh.open(sample, mode="a") as a:
                edit_everything(a)
                raise RuntimeError("stop")
        assert a.closed
    else:
        a = quillmarsh.open(sample, mode="a")
        edit_everything(a)
        del a
    assert files_of(sample) == before


def test_mode_r_refuses_edits(sample, disk):
    before = files_of(sample)
    with quillmarsh.open(sample) as a:
        assert a.mode == "r"
        calls = {
            "write": lambda: a.write(disk / "new.TXT"),
            "writestr": lambda: a.writestr("n.TXT", b"n"),
            "remove": lambda: a.remove("version"),
            "rename": lambda: a.rename("version", "v2"),
            "mkdir": lambda: a.mkdir("d"),
            "commit": a.commit,
        }
        for name, call in calls.items():
            with pytest.raises(io.UnsupportedOperation, match=r'%s\(\) requires mode "a"' % name) as e:
                call()
            assert isinstance(e.value, ValueError) and isinstance(e.value, OSError)
    assert files_of(sample) == before
    with pytest.raises(ValueError, match='mode must be "r" or "a"'):
        quillmarsh.open(sample, mode="w")
    with pytest.raises(TypeError):
        quillmarsh.open(sample, None, None, "a")  # mode is a keyword
    with quillmarsh.Archive(sample, mode="a") as a:
        assert a.mode == "a"


def test_refused_edits_raise_and_stage_nothing(sample, disk):
    os.mkfifo(disk / "fifo")
    refused = [
        (lambda a: a.writestr("readme.TXT", b"x"), "readme.TXT: An item of that name is already in the directory"),
        (lambda a: a.writestr("readme.TXT/x.TXT", b"x"), "A file stands where a directory is named"),
        (lambda a: a.writestr("", b"x"), "A new file needs a path"),
        (lambda a: a.write(disk / "missing.TXT"), "missing.TXT: No such file or directory"),
        (lambda a: a.write(disk / "fifo"), "fifo: "),
        (lambda a: a.write(disk / "new.TXT", arcname="Textures"), "An item of that name is already"),
        (lambda a: a.remove("Textures/none.DDS"), "Textures/none.DDS: No such item"),
        (lambda a: a.remove(""), "The root cannot be removed"),
        (lambda a: a.rename("Textures", "Textures/Deep/T"), "cannot be moved into itself"),
        (lambda a: a.rename("readme.TXT", "version"), "An item of that name is already"),
        (lambda a: a.rename("readme.TXT", "nowhere/readme.TXT"), "No such directory"),
        (lambda a: a.mkdir("readme.TXT/d"), "A file stands where a directory is named"),
        (lambda a: a.replace("Textures", b"x"), "Not a file item"),
    ]
    before = contents(sample)
    with quillmarsh.open(sample, mode="a") as a:
        for call, text in refused:
            with pytest.raises(quillmarsh.Error, match=text) as e:
                call(a)
            assert e.value.message == "Falied" and text in e.value.cause
        for call, kind in [(lambda: a.writestr("n.TXT", 5), TypeError), (lambda: a.remove(1.5), TypeError),
                           (lambda: a.writestr("d/", b"data"), ValueError),
                           (lambda: a.replace("version", "a str is not data"), TypeError),
                           (lambda: a.remove(99), quillmarsh.ItemIndexError),
                           (lambda: a.rename(-1, "x"), quillmarsh.ItemIndexError)]:
            with pytest.raises(kind):
                call()
        a.writestr("after.TXT", "the block goes on")
    assert contents(sample) == {**before, "after.TXT": b"the block goes on"}


def test_a_failed_commit_raises_on_close_and_changes_nothing(sample, disk):
    source = disk / "new.TXT"
    before = files_of(sample)
    a = quillmarsh.open(sample, mode="a")
    a.writestr("kept/out.TXT", "x" * 10000)
    a.write(source)
    source.unlink()  # read at the commit
    with pytest.raises(quillmarsh.Error) as e:
        a.close()
    assert e.value.message == "Falied" and "new.TXT" in e.value.cause
    assert a.closed
    assert files_of(sample) == before


def test_ctrl_c_during_a_commit_cuts_back_what_it_wrote(sample, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(bytes(32 << 20))  # read a MiB at a time, asked between two whether to stop
    before = files_of(sample)
    armed = []

    def interrupt(signum, frame):  # as Ctrl+C does, once
        if armed:
            armed.clear()
            raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    try:
        for _ in range(100):
            a = quillmarsh.open(sample, mode="a")
            a.write(big)
            armed.append(True)
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
            with pytest.raises(KeyboardInterrupt):
                try:
                    a.close()
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    armed.clear()
            if a.closed:  # stopped inside the commit, not before close() began
                break
            del a  # dropped unclosed: nothing is written
    finally:
        signal.signal(signal.SIGALRM, old)
    assert a.closed
    assert files_of(sample) == before


def test_a_table_that_another_writer_changed_is_refused(sample):
    with quillmarsh.open(sample, mode="a") as first:
        first.writestr("first.TXT", "1")
        with quillmarsh.open(sample, mode="a") as second:
            second.writestr("second.TXT", "2")
        after_second = files_of(sample)
        with pytest.raises(quillmarsh.Error, match="The archive was changed by another program; open it again"):
            first.commit()
        assert first.read("readme.TXT") == b"hello\n"  # still the table it read
        with pytest.raises(quillmarsh.Error, match="changed by another program"):
            first.close()
    assert files_of(sample) == after_second
    assert "second.TXT" in contents(sample) and "first.TXT" not in contents(sample)


def test_mode_r_replace_after_another_writers_edit_is_refused(sample):
    with quillmarsh.open(sample) as reader:
        with quillmarsh.open(sample, mode="a") as editor:
            editor.writestr("new.TXT", "n")
        with pytest.raises(quillmarsh.Error, match="changed by another program"):
            reader.replace("readme.TXT", b"lost")
    assert contents(sample)["readme.TXT"] == b"hello\n"


def test_an_archive_that_cannot_be_edited_is_refused_at_open(make_archive):
    archive = make_archive([{"file": "readme", "type": "TXT", "text": "hello\n"},
                            {"dir": "Textures", "entries": [{"file": "grass", "type": "DDS", "text": "g"}]}])
    with quillmarsh.open(archive) as a:
        cut = a.item("Textures").dir_pos + 10
    archive.write_bytes(archive.read_bytes()[:cut])  # the directory's entry cut off
    before = archive.read_bytes()
    with pytest.raises(quillmarsh.OpenError) as e:
        quillmarsh.open(archive, mode="a")
    assert e.value.message == "Failed to open file"
    assert "The archive is damaged; it cannot be edited" in e.value.cause
    assert archive.read_bytes() == before
    with quillmarsh.open(archive) as a:  # still read as far as it goes
        assert a.damaged and [i.path for i in a] == ["readme.TXT", "Textures"]


def test_links_below_an_added_folder_are_left_out_with_a_warning(sample, disk):
    (disk / "mods" / "link.TXT").symlink_to(disk / "new.TXT")
    with quillmarsh.open(sample, mode="a") as a:
        with pytest.warns(RuntimeWarning, match="Left out \\(a link or a special file\\): mods/link.TXT"):
            a.write(disk / "mods")
    after = contents(sample)
    assert "mods/a.CFG" in after and "mods/link.TXT" not in after


def test_new_names_take_the_encoding_only_when_it_is_given(make_archive, sample):
    ascii_names = make_archive([{"file": "readme", "type": "TXT", "text": "x"}], name="b.rez")
    # No encoding=: the archive's own rule, ANSI for an ASCII archive, UTF-8 where names are UTF-8 already.
    for archive, shown in [(ascii_names, "\u00e9.TXT"), (sample, "\u00c3\u00a9.TXT")]:
        with quillmarsh.open(archive, mode="a") as a:
            a.writestr("\u00e9.TXT", b"e")
        assert shown in contents(archive, encoding="CP1252"), archive
    with quillmarsh.open(ascii_names, mode="a", encoding="CP932") as a:
        a.writestr("\u65e5\u672c.TXT", b"j")
    assert contents(ascii_names, encoding="CP932")["\u65e5\u672c.TXT"] == b"j"
    assert "\u65e5\u672c.TXT" not in contents(ascii_names)
    with quillmarsh.open(ascii_names, mode="a", encoding="CP1252") as a:
        with pytest.raises(quillmarsh.Error, match="cannot be stored in"):
            a.writestr("\u65e5.TXT", b"j")
