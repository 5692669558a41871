#!/usr/bin/env python3
"""Checks that each C and C++ source includes only what its folder may include
(docs/ARCHITECTURE.md says which folder may include which).

    scripts/check-includes.py      names each include that breaks a rule as
                                   file:line, and fails when there is one

A quoted include is looked up as the compiler would find it in this tree: beside
the including file, then below the including file's part (updater/, hidlink/...),
then anywhere in the tree by its trailing path; an include that names no file of
the tree (a framework's or the system's) is the system's. Angle includes count
only for the rule that portable hidlink code sees no system header.
"""
import os
import re
import subprocess
import sys

# (the including files, the folders they may not include, why), each folder a
# path from the tree's root; a file follows the longest one that holds it.
FORBIDDEN = [
    ("protocol/", ["platform/", "hidlink/", "updater/", "sim/"], "the wire formats stand below everything"),
    ("platform/", ["hidlink/", "updater/", "sim/"], "the windows layer stands below hidlink and the updater"),
    ("hidlink/", ["updater/", "sim/src/"], "the library knows nothing of its clients"),
    ("sim/", ["updater/"], "the simulated controller is the controller's side"),
    ("updater/cli/", ["updater/app/", "updater/ui/"], "kvx-update is built without the window program"),
    ("updater/transfer/", ["updater/app/", "updater/ui/", "updater/cli/"], "the transfer core serves both programs"),
    ("updater/record/", ["updater/app/", "updater/ui/", "updater/cli/"], "the record serves both programs"),
    ("updater/device/", ["updater/app/", "updater/ui/", "updater/cli/", "updater/transfer/", "updater/record/"],
     "the device bridge stands below the transfer"),
    ("updater/files/", ["updater/app/", "updater/ui/", "updater/cli/", "updater/transfer/", "updater/record/"],
     "the update files stand below the transfer"),
    ("updater/ui/", ["updater/app/", "updater/cli/", "updater/transfer/", "updater/record/"],
     "the widgets know nothing of what they show"),
    ("updater/os/", ["updater/app/", "updater/ui/", "updater/cli/", "updater/transfer/", "updater/record/",
                     "updater/device/", "updater/files/", "updater/data/"],
     "the updater's system calls stand below everything of the updater"),
]

# Portable hidlink code: the library's logic and what every OS implementation
# shares. Its system headers are the C and C++ standard library's alone.
PORTABLE_HIDLINK = ["hidlink/src/", "hidlink/os/common/"]
PORTABLE_HIDLINK_EXCEPT = ["hidlink/src/linux/", "hidlink/src/win32/"]
PORTABLE_HIDLINK_HEADERS = re.compile(r"hidlink/os/[^/]+\.h$")
C_STANDARD_HEADERS = {
    "assert.h", "ctype.h", "errno.h", "float.h", "inttypes.h", "limits.h", "locale.h", "math.h", "setjmp.h",
    "signal.h", "stdarg.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "string.h", "time.h",
    "wchar.h", "wctype.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h")


def tracked_sources():
    listing = subprocess.run(["git", "ls-files", "-z", "--", "*.c", "*.cc", "*.cpp", "*.h"],
                             check=True, capture_output=True).stdout.decode()
    return [path for path in listing.split("\0") if path.endswith(SOURCE_ENDINGS) and os.path.isfile(path)]


def part_of(path):
    """The part a file belongs to for lookups: updater/, hidlink/, sim/, ... ."""
    return path.split("/", 1)[0] + "/"


def resolve(including, name, sources, by_suffix):
    """The tree's file a quoted include names, or None when it is not the tree's."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in sources:
        return beside
    in_part = os.path.normpath(os.path.join(part_of(including), name))
    if in_part in sources:
        return in_part
    candidates = by_suffix.get(os.path.normpath(name), [])
    if not candidates:
        return None
    same_part = [path for path in candidates if path.startswith(part_of(including))]
    return (same_part or candidates)[0]


def rule_for(path):
    matching = [rule for rule in FORBIDDEN if path.startswith(rule[0])]
    return max(matching, key=lambda rule: len(rule[0])) if matching else None


def is_portable_hidlink(path):
    if PORTABLE_HIDLINK_HEADERS.match(path):
        return True
    return any(path.startswith(p) for p in PORTABLE_HIDLINK) and not any(
        path.startswith(p) for p in PORTABLE_HIDLINK_EXCEPT)


def is_standard_header(name):
    return ("/" not in name and "." not in name) or name in C_STANDARD_HEADERS


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    paths = tracked_sources()
    sources = set(paths)
    by_suffix = {}
    for path in sorted(paths):
        parts = path.split("/")
        for start in range(len(parts)):
            by_suffix.setdefault("/".join(parts[start:]), []).append(path)

    problems = []
    for path in sorted(paths):
        rule = rule_for(path)
        portable = is_portable_hidlink(path)
        if rule is None and not portable:
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, name = match.group(1) == '"', match.group(2)
                if not quoted:
                    if portable and not is_standard_header(name):
                        problems.append(f"{path}:{number}: includes <{name}>, a system header in portable "
                                        "hidlink code (only hidlink/os/<system>/ and src/<system>/ see the system)")
                    continue
                target = resolve(path, name, sources, by_suffix)
                if target is None or rule is None:
                    continue
                source_prefix, forbidden, why = rule
                for prefix in forbidden:
                    if target.startswith(prefix):
                        problems.append(f"{path}:{number}: includes \"{name}\" ({target}): {source_prefix} "
                                        f"never includes {prefix} ({why})")

    for problem in problems:
        print(problem)
    if problems:
        print("These includes break the rules of docs/ARCHITECTURE.md.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
