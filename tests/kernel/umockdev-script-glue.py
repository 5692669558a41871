#!/usr/bin/env python3
"""The smallest reproduction of why umockdev-record's script of a hidraw node is not
what a user with a real controller can hand over, and why tools/trace_to_umockdev_script.py
makes the script from kvx-update's own trace instead.

umockdev-record --script records every descriptor of the device into one file, each
descriptor through a stream of its own. A descriptor's operation that comes less than
10 ms after its previous one of the same kind is appended to "the previous stanza"
without a new line, but by then the last line of the file is another descriptor's. The
product's library reads answers on one descriptor (its reader thread) and opens the node
anew for every write, so with a controller that answers within 10 ms (a real one does,
in 2 ms) each answer is glued to the next command's write line, and umockdev-run then
waits for a write that never comes. In the rig's guest the answers come tens of ms
apart under emulation, so the recording there is whole.

Here a pty stands for the node: its master answers every write at once, a reader keeps
one descriptor and a writer opens the node for each command, as the library does. Prints
the script; the writes after the first carry the answer glued on, "w 0 cmd1ack1", and
the first one the reader's own "d 0" line. Exit 1 when that is what it shows.

  umockdev-script-glue.py       (needs umockdev-record)
"""
import os
import subprocess
import sys
import tempfile
import threading
import tty


def client(node):
    reader = os.open(node, os.O_RDONLY | os.O_NOCTTY)
    for i in range(4):
        writer = os.open(node, os.O_WRONLY | os.O_NOCTTY)
        os.write(writer, b"cmd%d" % i)
        os.close(writer)
        os.read(reader, 64)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        client(sys.argv[2])
        return 0

    master, slave = os.openpty()
    tty.setraw(slave)
    node = os.ttyname(slave)

    def answer():
        while True:
            try:
                written = os.read(master, 64)
            except OSError:
                return
            os.write(master, b"ack" + written[-1:])

    threading.Thread(target=answer, daemon=True).start()
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "node.script")
        subprocess.run(["umockdev-record", "--script", node + "=" + script, "--",
                        sys.executable, os.path.abspath(__file__), "--client", node], check=True)
        with open(script, "rb") as f:
            recorded = f.read()
    sys.stdout.write(recorded.decode("latin-1") + "\n")
    glued = b"w 0 cmd1ack1" in recorded
    print("glued:", glued)
    return 1 if glued else 0


if __name__ == "__main__":
    sys.exit(main())
