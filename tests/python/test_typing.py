# The package's types: the stubs and the Python code against the runtime, the signatures of the
# extension against its stub, a type checker finding them through py.typed, and a docstring on every
# public name and field.
import ast
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quillmarsh
from quillmarsh import _quillmarsh

HERE = pathlib.Path(__file__).parent
PACKAGE = pathlib.Path(quillmarsh.__file__).parent


def run_mypy_module(module, *args, cwd):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    return subprocess.run([sys.executable, "-m", module, *args], capture_output=True, text=True, cwd=cwd, env=env)


def test_stubtest_finds_the_stubs_true(tmp_path):
    result = run_mypy_module("mypy.stubtest", "quillmarsh", "--allowlist", str(HERE / "stubtest-allowlist.txt"),
                             "--mypy-config-file", os.devnull, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def split_top_level(text):
    """Splits "a: X[int, str], b: Y = 1" at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c in "[(" and 1 or c in "])" and -1 or 0
        if c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:])
    return [p.strip() for p in parts]


def runtime_parameters(function):
    """The parameters of a pybind11 function from its signature line: [(name, has a default)], self left out."""
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(") ->")]
    parameters = [(p.split(":")[0].split("=")[0].strip(), "=" in p) for p in split_top_level(inside)]
    return [p for p in parameters if p[0] != "self"]


def stub_parameters(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    parameters = [(a.arg, d) for a, d in zip(positional, defaults)]
    if args.vararg:
        parameters.append(("*" + args.vararg.arg, False))
    elif args.kwonlyargs:
        parameters.append(("*", False))
    parameters += [(a.arg, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [p for p in parameters if p[0] != "self"]


def stub_classes():
    tree = ast.parse((PACKAGE / "_quillmarsh.pyi").read_text())
    classes = {None: {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
    return classes


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def test_the_extension_matches_its_stub_name_for_name():
    stubs = stub_classes()
    runtime = {None: vars(_quillmarsh)}
    runtime.update({name: vars(getattr(_quillmarsh, name)) for name in stubs if name})
    for cls, members in runtime.items():
        checked = set()
        for name, value in members.items():
            if isinstance(value, property):
                assert name in stubs[cls] and is_property(stubs[cls][name]), (cls, name)
                checked.add(name)
            elif callable(value) and (value.__doc__ or "").startswith(name + "("):
                if name == "__init__" and cls != "Archive":
                    continue  # made only by the extension
                assert name in stubs[cls], (cls, name)
                assert not is_property(stubs[cls][name]), (cls, name)
                assert runtime_parameters(value) == stub_parameters(stubs[cls][name]), (cls, name)
                checked.add(name)
        assert set(stubs[cls]) - {"__init__"} <= checked | {"__init__"}, (cls, set(stubs[cls]) - checked)


USER_CODE = textwrap.dedent("""
    import io
    from typing import List, Optional

    import quillmarsh

    def sizes(path: str) -> List[Optional[int]]:
        with quillmarsh.open(path, encoding="CP1252") as archive:
            out = [item.data_size for item in archive if not item.is_dir()]
            with archive.open("readme.TXT") as f:
                head: bytes = f.read(10)
                f.seek(0, io.SEEK_END)
            written: List[str] = archive.extract(None, "out")
            return out + [len(head), len(written), len(archive), int("x" in archive)]

    def edit(path: str) -> Optional[quillmarsh.Item]:
        with quillmarsh.open(path, mode="a") as archive:
            archive.writestr("notes/readme.TXT", "text")
            archive.write("mods", arcname="Mods/")
            archive.rename(1, "first.TXT")
            archive.remove(archive.item("version"))
            archive.mkdir("a/b")
            archive.commit()
            return archive.replace("first.TXT", b"data")

    try:
        sizes("a.rez")
        edit("a.rez")
    except quillmarsh.ArchiveNotFoundError as e:
        print(e.filename, e.message)
    except quillmarsh.Error as e:
        print(e.cause)
""")


def test_a_type_checker_finds_the_types_through_py_typed(tmp_path):
    assert (PACKAGE / "py.typed").is_file()
    good = tmp_path / "good.py"
    good.write_text(USER_CODE)
    bad = tmp_path / "bad.py"
    bad.write_text("import quillmarsh\n"
                   "n: int = quillmarsh.open('a.rez').items()\n"
                   "quillmarsh.open('a.rez').read(1.5)\n"
                   "quillmarsh.open('a.rez', mode='w')\n")
    common = ["--strict", "--cache-dir", str(tmp_path / "cache"), "--config-file", os.devnull]
    result = run_mypy_module("mypy", *common, str(good), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    result = run_mypy_module("mypy", *common, str(bad), cwd=tmp_path)
    assert result.returncode == 1
    assert 'Incompatible types in assignment (expression has type "List[Item]"' in result.stdout, result.stdout
    assert 'Argument 1 to "read" of "Archive" has incompatible type "float"' in result.stdout, result.stdout
    assert 'Argument "mode" to "open" has incompatible type' in result.stdout, result.stdout


def documentation(value):
    """The text of a docstring, without the signature line that pybind11 puts first."""
    doc = inspect.getdoc(value) or ""
    if callable(value) and not isinstance(value, type) and doc.startswith(getattr(value, "__name__", "?") + "("):
        doc = doc.partition("\n")[2]
    return doc.strip()


def test_every_public_name_and_field_has_a_docstring():
    assert documentation(quillmarsh)
    missing = []
    for name in quillmarsh.__all__:
        value = getattr(quillmarsh, name)
        if name == "__version__":
            continue
        if not documentation(value):
            missing.append(name)
        if isinstance(value, type) and not issubclass(value, BaseException):
            for member, attribute in vars(value).items():
                public = not member.startswith("_") or member in ("__len__", "__contains__", "__iter__")
                if public and not documentation(attribute):
                    missing.append(name + "." + member)
    assert missing == []
