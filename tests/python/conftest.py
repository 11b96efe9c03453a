# Fixtures for the Python module's tests: archives made by the sample builder from a JSON description.
import json
import os
import pathlib
import subprocess

import pytest

MAKE_SAMPLE = os.environ.get("QM_MAKE_SAMPLE", "")
CLI = os.environ.get("QM_CLI", "")


@pytest.fixture
def make_archive(tmp_path):
    """make_archive(entries, name="a.rez") -> the main file's path, volumes beside it."""

    def make(entries, name="a.rez"):
        desc = tmp_path / (name + ".json")
        desc.write_text(json.dumps({"entries": entries}))
        out = tmp_path / name
        subprocess.run([MAKE_SAMPLE, str(desc), str(out)], check=True)
        return out

    return make


SAMPLE_ENTRIES = [
    {"file": "readme", "type": "TXT", "text": "hello\n"},
    {"file": "version", "type": "", "text": "1.1\n"},
    {"dir": "Textures", "entries": [
        {"file": "stone_wall", "type": "DDS", "bytes": {"size": 3000, "seed": 21}, "volume": 1},
        {"file": "Caf\u00e9 sign", "type": "DTX", "bytes": {"size": 200, "seed": 23}, "volume": 1},
        {"dir": "Deep", "entries": [{"file": "grass", "type": "DDS", "bytes": {"size": 90, "seed": 2}}]},
    ]},
    {"file": "empty", "type": "CFG", "text": ""},
]


@pytest.fixture
def sample(make_archive):
    return make_archive(SAMPLE_ENTRIES)


def run_cli(*args, check=True):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, check=check)


def tree(folder):
    """Every file below folder as {relative path: bytes}."""
    folder = pathlib.Path(folder)
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}
