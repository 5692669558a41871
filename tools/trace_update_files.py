#!/usr/bin/env python3
"""Writes update files that make kvx-update send the commands of a session trace
(docs/trace-format.md) again, byte for byte, so that a trace can be replayed without
the files it was made with: the names, tags and versions from the trace's header, each
file's record count from its start command, and each record from the first command
that carried it. Records the session never reached (it failed before them) are 0xFF;
the replay fails where the session did and never sends them. A short last record goes
in whole with its 0xFF padding, which the updater would have added.

  trace_update_files.py TRACE DIR
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_update_files  # noqa: E402

CMD_FILE_START = 0xF0
CMD_FILE_RECORD = 0xF1
RECORD_SIZE = make_update_files.RECORD_SIZE
MAX_RECORDS = 65535


def files_from_trace(lines):
    """{file name: bytes} for the MAIN and USB files of the trace's header."""
    header = json.loads(lines[0])
    if header.get("type") != "kvx-trace" or header.get("format") != 1:
        raise ValueError("not a trace of format 1")
    counts = {1: header["files"][0]["records"] or 0, 2: header["files"][1]["records"] or 0}
    records = {1: {}, 2: {}}
    started = None
    group = 0  # records of the started file before the current group
    last_position = 0
    previous = None
    for text in lines[1:]:
        if not text.strip():
            continue
        line = json.loads(text)
        if line.get("type") != "report" or line.get("dir") != "out":
            continue
        data = bytes.fromhex(line["data"])
        if len(data) < 4:
            continue
        number = data[1]
        if data[0] == CMD_FILE_START and number in counts:
            counts[number] = data[2] | data[3] << 8
            started, group, last_position = number, 0, 0
        elif data[0] == CMD_FILE_RECORD and number == started and len(data) >= 4 + RECORD_SIZE and data != previous:
            position = data[2] | data[3] << 8
            # Positions count from 1 within a group and start again after its end.
            if position <= last_position and position == 1:
                group += last_position
            last_position = position
            records[number].setdefault(group + position - 1, data[4:4 + RECORD_SIZE])
        # A record sent again (refused, or its position echoed wrong) is the same command.
        previous = data
    written = {}
    for index, number in ((0, 1), (1, 2)):
        count = counts[number]
        if not 0 < count <= MAX_RECORDS:
            continue
        body = b"".join(records[number].get(i, b"\xff" * RECORD_SIZE) for i in range(count))
        facts = header["files"][index]
        version = "%03d" % facts["version"]
        written[facts["name"]] = make_update_files.update_file(facts["tag"], version, body)
    return written


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("trace")
    parser.add_argument("folder")
    args = parser.parse_args(argv)
    with open(args.trace, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        files = files_from_trace(lines)
    except (ValueError, KeyError, IndexError, TypeError) as problem:
        print("trace_update_files.py: %s: %s" % (args.trace, problem), file=sys.stderr)
        return 1
    os.makedirs(args.folder, exist_ok=True)
    for name, data in files.items():
        # The name comes from the trace: only its last part, inside the folder.
        with open(os.path.join(args.folder, os.path.basename(name)), "wb") as f:
            f.write(data)
        print(os.path.join(args.folder, os.path.basename(name)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
