#!/usr/bin/env python3
"""Checks the manual pages against the programs' --help.

  check_man_pages.py --cli PROGRAM --cli-page PAGE [--gui PROGRAM --gui-page PAGE] [--self-test]

Every option, command and operand in `quillmarsh-cli --help` and in each command's `--help` must appear in
quillmarsh-cli(1): each global option as a .TP term under OPTIONS, each command as a .SS under COMMANDS with
a .TP term for each of its options (--help aside) and its operands named; every option term of the page must
be one the program has. The same holds for the desktop
program's options and quillmarsh(1). --self-test also checks that an undocumented option and a token taken
out of the page are both reported.
"""
import argparse
import os
import re
import subprocess
import sys


def run_help(program, *args):
    out = subprocess.run([program, *args, "--help"], capture_output=True, text=True, check=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return out


def parse_help(text):
    """{"options": [[names...]], "positionals": [...], "commands": [...]} from CLI11-style help."""
    parsed = {"options": [], "positionals": [], "commands": []}
    section = None
    for line in text.splitlines():
        heading = re.fullmatch(r"(Options|Positionals|Subcommands):", line.strip())
        if heading and not line.startswith(" "):
            section = {"Options": "options", "Positionals": "positionals", "Subcommands": "commands"}[heading[1]]
            continue
        if not line.strip() or not line.startswith("  ") or line.startswith("   "):
            if not line.strip() and section is None:
                continue
            if not line.startswith(" "):
                section = None
            continue
        if section is None:
            continue
        term = line.split()[0]
        if section == "options":
            parsed["options"].append([n for n in term.split(",") if n.startswith("-")])
        else:
            parsed[section].append(term)
    return parsed


def normalize(roff):
    text = re.sub(r"\\f(\[[A-Z]*\]|[BIRP])", "", roff)
    return text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\").replace("\\(em", "--")


def parse_page(roff):
    """{"th": ..., "sections": {name: text}, "commands": {name: text}, "terms": {name: [option terms]}}."""
    page = {"th": "", "sections": {}, "commands": {}, "terms": {}}
    current = None  # ("section" | "command", name)
    term_next = False
    for raw in roff.splitlines():
        if raw.startswith('.\\"'):
            continue
        line = normalize(raw)
        if line.startswith(".TH "):
            page["th"] = line
            continue
        if line.startswith(".SH "):
            current = ("sections", line[4:].strip().strip('"'))
            page["sections"].setdefault(current[1], "")
            continue
        if line.startswith(".SS "):
            heading = line[4:].strip().replace('"', " ")
            current = ("commands", heading.split()[0])
            page["commands"].setdefault(current[1], "")
            page["commands"][current[1]] += heading + "\n"  # the synopsis names the operands
            continue
        if current is None:
            continue
        if line.startswith(".TP"):
            term_next = True
            continue
        body = re.sub(r"^\.[A-Z]{1,2}\s*", "", line).replace('"', " ")
        if term_next:
            page["terms"].setdefault(current[1], []).extend(t for t in re.split(r"[\s,]+", body) if t.startswith("-"))
            term_next = False
        page[current[0]][current[1]] += body + "\n"
    return page


def mentions(text, token):
    return re.search(r"(?<![\w-])" + re.escape(token) + r"(?![\w-])", text) is not None


def check(program_name, helps, page, version):
    """Problems of one page: helps maps "" (the program) and each command to its parsed help."""
    problems = []
    top = helps[""]
    terms = page["terms"].get("OPTIONS", [])
    for names in top["options"]:
        for name in names:
            if name not in terms:
                problems.append(f"{program_name}: option {name} has no .TP under OPTIONS")
    for name in top["positionals"]:
        if not mentions(page["sections"].get("SYNOPSIS", ""), name):
            problems.append(f"{program_name}: operand {name} is missing from SYNOPSIS")
    known_top = {n for names in top["options"] for n in names}
    for term in terms:
        if term not in known_top:
            problems.append(f"{program_name}: the page documents {term}, which --help does not list")
    for command in top["commands"]:
        text = page["commands"].get(command)
        if text is None:
            problems.append(f"{program_name}: command {command} has no .SS under COMMANDS")
            continue
        sub = helps.get(command, {"options": [], "positionals": []})
        known = set()
        for names in sub["options"]:
            known.update(names)
            for name in names:
                # --help is documented once, under OPTIONS.
                if name not in ("-h", "--help") and name not in page["terms"].get(command, []):
                    problems.append(f"{program_name} {command}: option {name} has no .TP in its .SS")
        for name in sub["positionals"]:
            if not mentions(text, name):
                problems.append(f"{program_name} {command}: operand {name} is missing from its .SS")
        for term in page["terms"].get(command, []):
            if term not in known:
                problems.append(f"{program_name} {command}: the page documents {term}, which --help does not list")
    for command in page["commands"]:
        if command not in top["commands"]:
            problems.append(f"{program_name}: the page documents command {command}, which --help does not list")
    if version and f"Quillmarsh {version}" not in page["th"]:
        problems.append(f"{program_name}: the .TH line does not name version {version}")
    return problems


def load(program, page_path):
    top = parse_help(run_help(program))
    helps = {"": top}
    for command in top["commands"]:
        helps[command] = parse_help(run_help(program, command))
    version_out = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout.split()
    with open(page_path, encoding="utf-8") as f:
        page = parse_page(f.read())
    return helps, page, version_out[-1] if version_out else ""


def self_test(name, helps, page, version):
    """The check must report an option that the page lacks and every token taken out of the page."""
    failures = []
    for command in helps:
        added = {k: {**v, "options": v["options"] + [["--not-documented-anywhere"]]} for k, v in helps.items()}
        if not any("--not-documented-anywhere" in p for p in check(name, added, page, version)):
            failures.append(f"an undocumented option of {command or name} was not reported")
    for command, sub in helps.items():
        for names in sub["options"]:
            for option in names:
                if command and option in ("-h", "--help"):
                    continue
                key = command or "OPTIONS"
                cut = {**page, "terms": {**page["terms"], key: [t for t in page["terms"].get(key, []) if t != option]}}
                if not any(option in p for p in check(name, helps, cut, version)):
                    failures.append(f"{option} of {command or name} taken out of the page was not reported")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--cli-page", required=True)
    parser.add_argument("--gui")
    parser.add_argument("--gui-page")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    targets = [("quillmarsh-cli", args.cli, args.cli_page)]
    if args.gui:
        targets.append(("quillmarsh", args.gui, args.gui_page))
    problems = []
    for name, program, page_path in targets:
        helps, page, version = load(program, page_path)
        if not helps[""]["options"]:
            problems.append(f"{name}: no options found in --help; has its format changed?")
        problems += check(name, helps, page, version)
        if args.self_test:
            problems += self_test(name, helps, page, version)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("Update docs/man/*.1.in (see the comment at the top of each page).", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
