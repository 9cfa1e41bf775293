#!/usr/bin/env python3
"""Writes the README's example outputs from fresh runs of the built tools.

Each example is a region of the README between

    <!-- example output: NAME (scripts/readme-examples.sh) -->
    <!-- example output: end -->

and holds what this script writes there: the commands as they are run (in a
scratch folder where build/bin is the build's bin folder and build-host the
example host's), unless the README gives them just above, and what they print.
A new example is an entry of EXAMPLES and a region of that name.
Outputs are shown as printed, with two changes, said next to each block: long
lines are wrapped after a comma, continuation lines indented by one space; and
numbers with more than four decimals are rounded to four (to two significant
digits below 0.001), as measured values differ in their last digits from one
machine to another. Nothing else varies: the outputs hold no time and no
absolute path.

    readme_examples.py --bin BUILD/bin --example-host PROGRAM [--check] README.md

writes the regions into README.md, or with --check only compares them and
fails, saying what differs, when a fresh run would write something else.
scripts/readme-examples.sh builds what is needed and runs this.
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile
import textwrap

WIDTH = 96  # the block's text, inside the README's four spaces of indentation
WRAPPED = "long lines wrapped after a comma, continuing one space in"
ROUNDED = ("numbers rounded to four decimals, or two significant digits below 0.001, as their last digits "
           "differ between machines")

REGION = re.compile(r"(<!-- example output: (\S+) \(scripts/readme-examples\.sh\) -->\n)(.*?)"
                    r"(<!-- example output: end -->)", re.DOTALL)
NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?")


def rounded(number):
    """A number as shown: integers as printed, others to four decimals."""
    if not re.search(r"[.eE]", number):
        return number
    value = float(number)
    if value != 0 and abs(value) < 0.001:
        return f"{value:.2g}"
    text = f"{value:.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def json_pieces(line):
    """The line with its numbers rounded, cut after every comma outside a string."""
    pieces, current, i = [], "", 0
    while i < len(line):
        c = line[i]
        if c == '"':
            end = i + 1
            while line[end] != '"':
                end += 2 if line[end] == "\\" else 1
            current += line[i:end + 1]
            i = end + 1
        elif c == "-" or c.isdigit():
            match = NUMBER.match(line, i)
            current += rounded(match.group(0))
            i = match.end()
        else:
            current += c
            i += 1
            if c == ",":
                pieces.append(current)
                current = ""
    return pieces + [current] if current else pieces


def wrapped(pieces):
    """Pieces packed into lines of at most WIDTH characters."""
    lines, current = [], ""
    for piece in pieces:
        if current and len(current) + len(piece) > WIDTH:
            lines.append(current)
            current = " "
        current += piece
    return lines + [current]


def json_block(text):
    lines = []
    for line in text.splitlines():
        lines += wrapped(json_pieces(line))
    return lines


def csv_block(text):
    return [",".join(rounded(field) if NUMBER.fullmatch(field) else field for field in line.split(","))
            for line in text.splitlines()]


def plain_block(text):
    return text.splitlines()


def changes(output, lines):
    """What the layout changed of the output, said in words."""
    said = []
    if len(lines) > len(output.splitlines()):
        said.append(WRAPPED)
    if "".join(line.lstrip() for line in lines) != "".join(output.splitlines()):
        said.append(ROUNDED)
    return "; ".join(said)


def indented(lines):
    return "\n".join("    " + line if line else "" for line in lines) + "\n"


# Each example: the commands shown and run (those of "setup" print nothing
# shown), the status the last one must end with, and what is shown of the
# run: its standard output or a file it wrote, each with its layout.
EXAMPLES = {
    "sample": {
        "setup": [],
        "run": "build/bin/cali-center --overlay sample-overlay.png",
        "status": 0,
        "show": [("stdout", json_block, "It prints")],
        "commands_shown": False,
    },
    "refine": {
        "setup": ["build/bin/cali-center --save-sample-frame frame.png"],
        "run": "build/bin/cali-center --image frame.png --circle 322,239,76 --refine --refined-overlay refined.png",
        "status": 0,
        "show": [("stdout", json_block, "prints")],
        "commands_shown": True,
    },
    "batch": {
        "setup": ["build/bin/make_frames frames 2 --size 320x240 --jitter 0.05 --noise 3 --seed 7",
                  ": > frames/empty.png"],
        "run": "build/bin/cali-center --circle 160.3,119.8,60 --refine --csv table.csv frames/",
        "status": 1,
        "show": [("stdout", json_block, "prints, and ends with status 1, as a frame could not be read"),
                 ("table.csv", csv_block, "and writes `table.csv`")],
        "commands_shown": True,
    },
    "example-host": {
        "setup": ["build/bin/cali-center --save-sample-frame frame.png"],
        "run": "build-host/calicenter-example-host frame.png 320.5 240.25 80",
        "status": 0,
        "show": [("stdout", plain_block, "It prints")],
        "commands_shown": False,
    },
}


def run(command, folder, status=0):
    result = subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True, text=True)
    if result.returncode != status:
        sys.exit(f"readme_examples: '{command}' ended with status {result.returncode}, not {status}:\n"
                 f"{result.stdout}{result.stderr}")
    return result.stdout


def generate(name, bin_dir, example_host):
    example = EXAMPLES[name]
    with tempfile.TemporaryDirectory(prefix="readme-example-") as folder:
        os.makedirs(os.path.join(folder, "build"))
        os.symlink(os.path.abspath(bin_dir), os.path.join(folder, "build", "bin"))
        os.makedirs(os.path.join(folder, "build-host"))
        os.symlink(os.path.abspath(example_host), os.path.join(folder, "build-host", "calicenter-example-host"))
        for command in example["setup"]:
            run(command, folder)
        stdout = run(example["run"], folder, example["status"])
        text = "\n"
        if example["commands_shown"]:
            text += indented(example["setup"] + [example["run"]]) + "\n"
        for what, layout, lead in example["show"]:
            if what == "stdout":
                output = stdout
            else:
                with open(os.path.join(folder, what), encoding="utf-8") as file:
                    output = file.read()
            lines = layout(output)
            changed = changes(output, lines)
            said = f"{lead} ({changed})" if changed else lead
            text += textwrap.fill(said + ":", 100, break_on_hyphens=False) + "\n\n"
            text += indented(lines) + "\n"
        return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder (cali-center, make_frames)")
    parser.add_argument("--example-host", required=True, help="examples/host built against the installed package")
    parser.add_argument("--check", action="store_true", help="compare only; fail when a fresh run differs")
    parser.add_argument("readme")
    args = parser.parse_args()

    with open(args.readme, encoding="utf-8") as file:
        readme = file.read()
    found = [match.group(2) for match in REGION.finditer(readme)]
    unknown = sorted(set(found) - set(EXAMPLES))
    missing = sorted(set(EXAMPLES) - set(found))
    if unknown or missing or len(found) != len(set(found)):
        sys.exit(f"readme_examples: {args.readme}'s regions are {found}; this script writes each of "
                 f"{sorted(EXAMPLES)} once")

    fresh = REGION.sub(lambda m: m.group(1) + generate(m.group(2), args.bin, args.example_host) + m.group(4),
                       readme)
    if not args.check:
        if fresh != readme:
            with open(args.readme, "w", encoding="utf-8") as file:
                file.write(fresh)
        print(f"readme_examples: {len(found)} example outputs written into {args.readme}")
        return
    if fresh != readme:
        diff = difflib.unified_diff(readme.splitlines(True), fresh.splitlines(True),
                                    f"{args.readme} (as it is)", f"{args.readme} (a fresh run)")
        sys.stdout.writelines(diff)
        sys.exit(f"readme_examples: {args.readme}'s example outputs differ from a fresh run of the built tools "
                 "(above); run scripts/readme-examples.sh to write them, and read the difference before "
                 "committing it")
    print(f"readme_examples: {len(found)} example outputs in {args.readme} are those of a fresh run")


if __name__ == "__main__":
    main()
