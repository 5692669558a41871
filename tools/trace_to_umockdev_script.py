#!/usr/bin/env python3
"""Writes a session trace (kvx-update --record, KVX_RECORD; docs/trace-format.md) as
a umockdev script of the controller's hidraw node, so that umockdev-run replays the
session against the product library: each command as the write umockdev expects
(report id 0, then the command's data bytes), each answer as a read it gives, the
recorded time after the line before it.

umockdev-record's own script of a hidraw node is right only while answers come
10 ms or more apart: it records each descriptor of the node into one file, and
appends a read that comes less than 10 ms after the last one of its descriptor to
whatever line is last in the file by then, which is the write of another
descriptor (the product opens the node for every write). A trace has no such
limit, so this makes the script from the trace instead.

  trace_to_umockdev_script.py TRACE DEVICE_NODE [--input-bytes N] > controller.script
  trace_to_umockdev_script.py TRACE DEVICE_NODE --check SCRIPT

--check compares the reads and writes of a script umockdev-record made of the same
session with the trace's, and names the first that differs (exit 1): a recording with
an answer glued onto a write is refused before anyone relies on it.

DEVICE_NODE is the node as the umockdev-record device description names it
(/dev/hidraw0). An answer goes out as the node's read returns it: the first
--input-bytes bytes of the recorded input (default 32, the controller's input report
without its id). Input before the first command and commands whose write failed are
left out. A removal ends the script (umockdev-run cannot replay a device leaving),
with a comment saying so.
"""
import argparse
import json
import sys

FORMAT = 1
REPORT_ID = b"\x00"


def escape(data):
    """umockdev's script encoding: bytes below 32 as ^ and the byte plus 64, ^ as ^`."""
    out = bytearray()
    for byte in data:
        if byte < 32:
            out += b"^" + bytes([byte + 64])
        elif byte == ord("^"):
            out += b"^`"
        else:
            out.append(byte)
    return bytes(out)


def convert(lines, node, input_bytes):
    header = json.loads(lines[0])
    if header.get("type") != "kvx-trace" or header.get("format") != FORMAT:
        raise ValueError("not a trace of format %d" % FORMAT)
    script = [b"d 0 " + node.encode()]
    previous = None  # time of the line before, in microseconds
    for number, text in enumerate(lines[1:], start=2):
        if not text.strip():
            continue
        line = json.loads(text)
        kind = line.get("type")
        if kind == "report" and line["dir"] == "out":
            script.append(b"w 0 " + escape(REPORT_ID + bytes.fromhex(line["data"])))
            previous = line["t"]
        elif kind == "report" and previous is not None:
            delay = max(0, round((line["t"] - previous) / 1000))
            script.append(b"r %d " % delay + escape(bytes.fromhex(line["data"])[:input_bytes]))
            previous = line["t"]
        elif kind == "device" and line["event"] == "write-failed" and script[-1].startswith(b"w "):
            script.pop()
        elif kind == "device" and line["event"] == "removed" and previous is not None:
            script.append(b"# line %d: the controller left here; umockdev-run cannot replay that" % number)
            break
    return b"\n".join(script) + b"\n"


def decode(encoded):
    """The bytes of a line's data in umockdev's script encoding."""
    out = bytearray()
    i = 0
    while i < len(encoded):
        if encoded[i] == ord("^") and i + 1 < len(encoded):
            out.append(ord("^") if encoded[i + 1] == ord("`") else encoded[i + 1] - 64)
            i += 2
        else:
            out.append(encoded[i])
            i += 1
    return bytes(out)


def operations(script):
    """The script's reads and writes in order, without their times: (op, bytes)."""
    found = []
    for line in script.split(b"\n"):
        parts = line.split(b" ", 2)
        if len(parts) == 3 and parts[0] in (b"r", b"w"):
            found.append((parts[0].decode(), decode(parts[2])))
    return found


def first_difference(expected, recorded):
    """None when both scripts hold the same reads and writes, else what differs first."""
    expected_operations, recorded_operations = operations(expected), operations(recorded)
    for number, (want, got) in enumerate(zip(expected_operations, recorded_operations), start=1):
        if want != got:
            return "operation %d: %s of %d bytes recorded, %s of %d bytes in the trace" % (
                number, got[0], len(got[1]), want[0], len(want[1]))
    if len(expected_operations) != len(recorded_operations):
        return "%d operations recorded, %d in the trace" % (len(recorded_operations), len(expected_operations))
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("trace")
    parser.add_argument("node")
    parser.add_argument("--input-bytes", type=int, default=32)
    parser.add_argument("--check", metavar="SCRIPT")
    args = parser.parse_args(argv)
    with open(args.trace, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        script = convert(lines, args.node, args.input_bytes)
    except (ValueError, KeyError, IndexError) as problem:
        print("trace_to_umockdev_script.py: %s: %s" % (args.trace, problem), file=sys.stderr)
        return 1
    if args.check is None:
        sys.stdout.buffer.write(script)
        return 0
    with open(args.check, "rb") as f:
        difference = first_difference(script, f.read())
    if difference is not None:
        print("trace_to_umockdev_script.py: %s differs from the trace: %s" % (args.check, difference), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
