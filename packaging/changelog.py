#!/usr/bin/env python3
"""Reads CHANGELOG.md (each version a "## <version> (<YYYY-MM-DD>)" heading
over a list of "- " items, newest first) and writes what is made from it:

  changelog.py debian CHANGELOG.md --maintainer "Name <mail>" [--revision 1]
      the Debian changelog, one entry per version (Debian revision added),
      items wrapped for the 80 columns Debian's tools want;
  changelog.py notes CHANGELOG.md VERSION
      one version's release notes, in Markdown;
  changelog.py date CHANGELOG.md VERSION
      that version's date (YYYY-MM-DD).

Fails with a message naming the line when the file breaks that form, when a
version comes twice or when the version asked for has no section.
"""
import argparse
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\d+(?:\.\d+)*) \((\d{4}-\d{2}-\d{2})\)\s*$")


class ChangelogError(Exception):
    pass


def parse(path):
    """The versions, newest first: (version, date, [item text])."""
    versions = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (path, number)
        if line.startswith("## "):
            match = HEADING.match(line)
            if not match:
                raise ChangelogError("%s: a version heading is '## <version> (<YYYY-MM-DD>)': %s" % (where, line))
            version, day = match.groups()
            try:
                date = datetime.date.fromisoformat(day)
            except ValueError:
                raise ChangelogError("%s: no such date: %s" % (where, day))
            if version in seen:
                raise ChangelogError("%s: version %s comes twice" % (where, version))
            seen.add(version)
            versions.append((version, date, []))
        elif not versions or not line.strip():
            continue
        elif line.startswith("- "):
            versions[-1][2].append(line[2:].strip())
        elif line.startswith("  ") and versions[-1][2]:
            versions[-1][2][-1] += " " + line.strip()
        else:
            raise ChangelogError("%s: under a version, only '- ' items and their indented lines: %s" % (where, line))
    for version, _, items in versions:
        if not items:
            raise ChangelogError("%s: version %s lists no change" % (path, version))
    return versions


def find(versions, wanted):
    for entry in versions:
        if entry[0] == wanted:
            return entry
    raise ChangelogError("CHANGELOG.md has no section for version %s: add one (## %s (YYYY-MM-DD))" % (wanted, wanted))


def plain(text):
    """Markdown's code marks are noise in a Debian changelog."""
    return text.replace("`", "")


def debian(versions, maintainer, revision):
    out = []
    for version, date, items in versions:
        out.append("kvx-update (%s-%s) unstable; urgency=medium" % (version, revision))
        out.append("")
        for item in items:
            out += textwrap.wrap(plain(item), width=78, initial_indent="  * ", subsequent_indent="    ",
                                 break_long_words=False, break_on_hyphens=False)
        out.append("")
        noon = datetime.datetime(date.year, date.month, date.day, 12, 0, tzinfo=datetime.timezone.utc)
        out.append(" -- %s  %s" % (maintainer, email.utils.format_datetime(noon)))
        out.append("")
    return "\n".join(out[:-1]) + "\n"


def notes(entry):
    version, date, items = entry
    out = ["# KVXUpdateProgram %s" % version, "", "Released %s." % date.isoformat(), ""]
    for item in items:
        out += textwrap.wrap(item, width=88, initial_indent="- ", subsequent_indent="  ",
                             break_long_words=False, break_on_hyphens=False)
    out += ["", "## Verifying a download", "",
            "`SHA256SUMS` lists the SHA-256 checksum of every file of this release. In the folder",
            "that holds the downloads and `SHA256SUMS`:", "",
            "```sh", "sha256sum -c --ignore-missing SHA256SUMS", "```", "",
            "prints `OK` for each file there; any other answer means the file is not the one released.",
            "On Windows (PowerShell): `Get-FileHash KVXUpdateProgram-%s-windows-x64.zip` and" % version,
            "compare the hash with the zip's line in `SHA256SUMS`."]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("debian", "notes", "date"))
    parser.add_argument("changelog")
    parser.add_argument("version", nargs="?")
    parser.add_argument("--maintainer")
    parser.add_argument("--revision", default="1")
    args = parser.parse_args()
    try:
        versions = parse(args.changelog)
        if not versions:
            raise ChangelogError("%s lists no version" % args.changelog)
        if args.what == "debian":
            if not args.maintainer:
                parser.error("debian needs --maintainer")
            sys.stdout.write(debian(versions, args.maintainer, args.revision))
        else:
            if not args.version:
                parser.error("%s needs a version" % args.what)
            entry = find(versions, args.version)
            sys.stdout.write(notes(entry) if args.what == "notes" else entry[1].isoformat() + "\n")
    except (ChangelogError, OSError) as error:
        print("changelog.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
