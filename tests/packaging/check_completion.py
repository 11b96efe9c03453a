#!/usr/bin/env python3
"""Runs the bash completion of quillmarsh-cli on typed lines and checks what it offers.

  check_completion.py --script data/completion/quillmarsh-cli --cli PROGRAM --archive SAMPLE.rez
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

# Runs the completion function on the words of $1 (a trailing blank starts a new, empty word).
DRIVER = r'''
source "$SCRIPT"
read -ra COMP_WORDS <<<"$1"
[[ $1 == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_quillmarsh_cli
printf '%s\n' "${COMPREPLY[@]}"
'''

# (typed line, what must be offered: exactly, or at least when the set ends with ...).
CASES = [
    ("quillmarsh-cli ", {"info", "ls", "extract", "cat", "replace", "find", "verify", "compact", "create", "add",
                         "rm", "mv", "mkdir"}),
    ("quillmarsh-cli --", {"--help", "--transform", "--encoding", "--version"}),
    # After the command: its own options and the global ones that take a value.
    ("quillmarsh-cli ls -", {"-h", "--help", "-l", "--json", "--transform", "--encoding"}),
    ("quillmarsh-cli extract A -", {"-h", "--help", "-o", "--output", "-q", "--quiet", "-v", "--verbose", "-j",
                                    "--jobs", "--flat", "-i", "--ignore-case", "--keep-existing", "--overwrite",
                                    "--keep-going", "--transform", "--encoding"}),
    ("quillmarsh-cli extract A --keep-", {"--keep-existing", "--keep-going"}),
    ("quillmarsh-cli info -", {"-h", "--help", "--json", "--transform", "--encoding"}),
    ("quillmarsh-cli find -", {"-h", "--help", "--json", "--transform", "--encoding"}),
    ("quillmarsh-cli extract A ", {"readme.TXT", "version", "Interface/", "Textures/", "Sounds/", "Scripts/"}),
    ("quillmarsh-cli extract A Tex", {"Textures/"}),
    ("quillmarsh-cli cat A Textures/", {"Textures/stone_wall.DDS", "Textures/grass.DDS", r"Textures/Café\ sign.DTX"}),
    ("quillmarsh-cli cat A Textures/Caf", {r"Textures/Café\ sign.DTX"}),
    # The values of options are not operands; global options go on to `ls`.
    ("quillmarsh-cli extract -o out A Interface/F", {"Interface/Fonts/"}),
    ("quillmarsh-cli --encoding WINDOWS-1252 ls A Interface/Fonts/", {"Interface/Fonts/default.FNT"}),
    ("quillmarsh-cli --transform /no/such.so ls A ", set()),
    ("quillmarsh-cli ls --encoding WINDOWS-1252 A Interface/Fonts/", {"Interface/Fonts/default.FNT"}),
    ("quillmarsh-cli ls A --transform /no/such.so ", set()),
    ("quillmarsh-cli ls A --encoding CP93", {"CP932", "..."}),
    ("quillmarsh-cli replace A readme.TXT sa", {"sample.rez", "sample.json", r"sample\ folder"}),
    ("quillmarsh-cli ls sa", {"sample.rez", r"sample\ folder/"}),
    ("quillmarsh-cli extract A -o sa", {r"sample\ folder/"}),
    ("quillmarsh-cli --encoding CP93", {"CP932", "..."}),
    ("quillmarsh-cli add A -", {"-h", "--help", "--to", "--volume", "--type", "-q", "--quiet", "-v", "--verbose",
                                "--transform", "--encoding"}),
    ("quillmarsh-cli add A --to Tex", {"Textures/"}),
    ("quillmarsh-cli add A --volume ", set()),
    ("quillmarsh-cli add A --to Textures sa", {"sample.rez", "sample.json", r"sample\ folder"}),
    ("quillmarsh-cli rm -v A Tex", {"Textures/"}),
    ("quillmarsh-cli mv A readme.TXT Tex", {"Textures/"}),
    ("quillmarsh-cli mkdir A Interface/F", {"Interface/Fonts/"}),
    ("quillmarsh-cli find A ", set()),
    ("quillmarsh-cli cat A nothing", set()),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--archive", required=True)
    args = parser.parse_args()
    env = dict(os.environ, SCRIPT=os.path.abspath(args.script),
               PATH=os.path.dirname(os.path.abspath(args.cli)) + os.pathsep + os.environ.get("PATH", ""))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        (work / "sample.rez").symlink_to(os.path.abspath(args.archive))
        (work / "sample.json").write_text("{}")
        (work / "sample folder").mkdir()
        for typed, expected in CASES:
            line = typed.replace(" A ", " %s " % os.path.abspath(args.archive))
            run = subprocess.run(["bash", "-c", DRIVER, "driver", line], cwd=work, env=env,
                                 capture_output=True, text=True)
            offered = {w for w in run.stdout.splitlines() if w}
            at_least = "..." in expected
            want = expected - {"..."}
            ok = want <= offered if at_least else offered == want
            if not ok or run.returncode != 0:
                failures += 1
                print(f"{typed!r}: offered {sorted(offered)}, expected {sorted(expected)}\n{run.stderr}",
                      file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
