#!/usr/bin/env python3
"""The real kvx-update program, bound to the simulated shared flavour of hidlink,
with a transfer in flight against what may come from outside: the reader of its
output gone (piped into `head`, or closed before the program starts), its
terminal closed (SIGHUP, then EIO on every write), a SIGHUP alone, Ctrl+C once
(a warning; the update goes on), Ctrl+C twice (stopped, exit 14), SIGTERM and
SIGQUIT (stopped, exit 14), SIGKILL (an interrupted entry in the history), its output blocked for several times the answers'
limit (a terminal's output stopped, a full pipe nobody reads, also with --json --all
and 8 controllers), and a stop by the terminal (SIGTSTP, SIGTTOU), held until the
transfer has ended.

The simulated bus lives in the program's process, so the controller is watched
through kvx-sim while the program runs: its state word and the images it has
received, compared with the update files' records. A whole MAIN image is seen
while USB is under way; the USB file's end is what the exit code 0 stands for
(and, when a look catches it, the state `done` with the whole USB image).

Usage: run_kvx_update_signals.py --program kvx-update --kvx-sim kvx-sim --sim-lib-dir DIR
"""
import argparse
import fcntl
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_update_files  # noqa: E402
from checks import expect, failures, json_lines  # noqa: E402

MAIN_RECORDS = 300
USB_RECORDS = 150
RECORD_SIZE = 26
# 2 ms per report each way: the whole update takes a few seconds, time enough to cut into it. The
# controller restarts after the update as a real one does, with the files' version, so that a program
# that waits for it and reads its version back ends done too. Its images stay with it.
DEVICE = "B3E5@0102:latency_us=2000:next_rev=0123"
# Records of MAIN received before the test acts: the transfer is then surely in flight.
UNDER_WAY_RECORDS = 20
# What the program writes on its terminal before its first command.
STARTED_LINE = b"Updating HID 0 (KVX-R5"
TIMEOUT = 60
WARNING = "Press Ctrl+C again within 5 s"
SUSPEND_NOTE = "the program stops when the transfer has ended"
KILLED_TEXT = "interrupted: the updater ended without finishing (killed or crashed)"
# How long a blocked output stays blocked: several times the 2 s a controller's answer may take.
OUTPUT_PAUSE = 6


class Case:
    def __init__(self, name, arguments, output, actions, exit_code, whole, saying=None):
        self.name = name
        self.arguments = arguments  # before and after DIR ("update" is added)
        self.output = output        # "files", "head N", "head N both", "closed pipe", "full pipe" or "terminal"
        self.actions = actions      # done one after the other once the transfer is under way
        self.exit_code = exit_code
        self.whole = whole          # whether the controller must receive both images whole
        self.saying = saying        # in the error output (when it goes to a file)


CASES = [
    Case("output into a pipe closed from the start", [], "closed pipe", [], 0, True),
    Case("output into head -n 1", [], "head 1", [], 0, True),
    Case("output into head -n 3", [], "head 3", [], 0, True),
    Case("--json output into head -n 1", ["--json"], "head 1", [], 0, True),
    Case("output and errors into head -n 1, then Ctrl+C once", [], "head 1 both", ["SIGINT"], 0, True),
    Case("its terminal closed", [], "terminal", ["close terminal"], 0, True),
    Case("SIGHUP", [], "files", ["SIGHUP"], 0, True),
    Case("Ctrl+C once", [], "files", ["SIGINT"], 0, True, WARNING),
    Case("Ctrl+C twice within 5 s", [], "files", ["SIGINT", "SIGINT"], 14, False, "interrupted at record"),
    Case("SIGTERM", [], "files", ["SIGTERM"], 14, False, "interrupted at record"),
    Case("SIGQUIT (Ctrl+\\)", [], "files", ["SIGQUIT"], 14, False, "interrupted at record"),
    # Nothing can hold this one off: the history's entry, written before the first command, tells.
    Case("SIGKILL", [], "files", ["SIGKILL"], -signal.SIGKILL, False),
    # The output blocked for several times the answers' limit of 2 s: the update ends all the same, and
    # what it wrote comes out once the output flows again.
    Case("output of its terminal stopped (Ctrl+S)", [], "terminal", ["stop output"], 0, True),
    Case("--json output into a full pipe that is not read", ["--json"], "full pipe", ["stop output"], 0, True),
    # A stop by the terminal waits for the transfer's end, where the program stops itself until continued.
    Case("SIGTSTP (Ctrl+Z), SIGCONT 5 s later", [], "files", ["SIGTSTP", "wait 5", "SIGCONT"], 0, True, SUSPEND_NOTE),
    Case("SIGTTOU, continued once stopped", [], "files", ["SIGTTOU", "SIGCONT once stopped"], 0, True, SUSPEND_NOTE),
]


class Controller:
    """What kvx-sim shows of the one simulated controller while the program lives."""

    def __init__(self, kvx_sim, socket, folder, expected_main, expected_usb):
        self.kvx_sim = kvx_sim
        self.socket = socket
        self.folder = folder
        self.expected = (expected_main, expected_usb)
        self.state = None
        self.images = (b"", b"")
        self.whole_main_seen = False
        self.done_seen = False
        self.usb_seen = False
        self.not_received = []  # images that were no beginning of the file's records

    def ask(self, *command):
        return subprocess.run([self.kvx_sim, "--socket", self.socket] + list(command), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=False)

    def look(self):
        """False when the bus did not answer (not up yet, or gone with the program)."""
        listed = self.ask("list")
        fields = listed.stdout.decode().split()
        if listed.returncode != 0 or len(fields) < 4 or self.ask("image", fields[0], self.folder).returncode != 0:
            return False
        images = []
        for name in ("main.bin", "usb.bin"):
            with open(os.path.join(self.folder, name), "rb") as f:
                images.append(f.read())
        for image, expected, name in zip(images, self.expected, ("MAIN", "USB")):
            if not expected.startswith(image):
                self.not_received.append("%s image of %d bytes" % (name, len(image)))
        self.state = fields[3]
        self.images = tuple(images)
        self.whole_main_seen |= images[0] == self.expected[0]
        self.usb_seen |= len(images[1]) > 0
        # The state was read first: `done` then means the USB image looked at is final.
        if self.state == "done":
            self.done_seen = True
            expect(images[1] == self.expected[1], "done with a USB image of %d of %d bytes"
                   % (len(images[1]), len(self.expected[1])))
        return True

    def under_way(self):
        return self.state == "receiving" and len(self.images[0]) >= UNDER_WAY_RECORDS * RECORD_SIZE


def read_waiting(terminal):
    """All the terminal holds now, without waiting for more."""
    taken = b""
    while True:
        try:
            chunk = os.read(terminal, 65536)
        except (BlockingIOError, OSError):
            return taken
        if not chunk:
            return taken
        taken += chunk


def fill_pipe():
    """A pipe whose buffer is full: the program's first write to it blocks until the test reads."""
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    try:
        while True:
            os.write(writing, b"\n" * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(writing, True)
    os.set_blocking(reading, False)
    return reading, writing


def is_stopped(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")
    except OSError:
        return False


def take_terminal():
    # In the child: a session of its own with the pseudo-terminal as its controlling terminal, so that
    # closing the terminal's other side hangs it up as closing a terminal window does.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_case(case, args, firmware, folder, expected):
    print("== " + case.name)
    socket = os.path.join(folder, "bus.sock")
    images = tempfile.mkdtemp(prefix="images.", dir=folder)
    state = tempfile.mkdtemp(prefix="state.", dir=folder)
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.sim_lib_dir), KVX_SIM_DEVICES=DEVICE,
               KVX_SIM_SOCKET=socket, XDG_STATE_HOME=state)
    command = [args.program] + case.arguments + ["update", firmware]
    errors_path = os.path.join(folder, "errors.txt")
    errors = open(errors_path, "wb")
    head = None
    terminal = None
    side = None
    terminal_output = b""
    resume_at = None
    done_while_blocked = None
    stopped_seen = False
    # A full pipe is not read until the output's pause is over.
    holding = case.output == "full pipe"

    if case.output.startswith("head"):
        words = case.output.split()
        program = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT if "both" in words else errors)
        head = subprocess.Popen(["head", "-n", words[1]], stdin=program.stdout, stdout=subprocess.DEVNULL)
        # head holds the only reading end: when it has its lines and ends, the pipe is closed.
        program.stdout.close()
    elif case.output == "closed pipe":
        reading, writing = os.pipe()
        os.close(reading)
        program = subprocess.Popen(command, env=env, stdout=writing, stderr=errors)
        os.close(writing)
    elif case.output == "terminal":
        terminal, side = pty.openpty()
        program = subprocess.Popen(command, env=env, stdin=side, stdout=side, stderr=side, preexec_fn=take_terminal)
        if "stop output" not in case.actions:
            os.close(side)
            side = None
        os.set_blocking(terminal, False)
    elif case.output == "full pipe":
        terminal, writing = fill_pipe()
        program = subprocess.Popen(command, env=env, stdout=writing, stderr=errors)
        os.close(writing)
    else:
        # A process group of its own under this one, as a shell's job is: a stop by the terminal is not
        # discarded as it would be in an orphaned group.
        program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors,
                                   preexec_fn=lambda: os.setpgid(0, 0))
    errors.close()

    controller = Controller(args.kvx_sim, socket, images, *expected)
    actions = list(case.actions)
    head_ended_first = False
    deadline = time.monotonic() + TIMEOUT

    while program.poll() is None and time.monotonic() < deadline:
        if terminal is not None and resume_at is None and not holding:
            terminal_output += read_waiting(terminal)
        alive = controller.look()
        stopped_seen |= is_stopped(program.pid)
        if resume_at is not None and time.monotonic() >= resume_at:
            done_while_blocked = controller.done_seen
            resume_at = None
            holding = False
            if side is not None:
                termios.tcflow(side, termios.TCOON)
        if head is not None and head.poll() is not None and alive and controller.state == "receiving":
            head_ended_first = True
        if actions and controller.under_way():
            action = actions.pop(0)
            if action == "close terminal":
                # The program wrote its first line before its first command, but
                # the terminal may pass it on a little later under load: read it
                # before the terminal goes away.
                settle = time.monotonic() + 5
                while STARTED_LINE not in terminal_output and time.monotonic() < settle:
                    terminal_output += read_waiting(terminal)
                    time.sleep(0.01)
                os.close(terminal)
                terminal = None
            elif action == "stop output":
                # Held from the start for a full pipe; a terminal's output is stopped now.
                if side is not None:
                    termios.tcflow(side, termios.TCOOFF)
                resume_at = time.monotonic() + OUTPUT_PAUSE
            elif action.startswith("wait "):
                time.sleep(float(action.split()[1]))
            elif action == "SIGCONT once stopped":
                settle = time.monotonic() + TIMEOUT
                while not is_stopped(program.pid) and program.poll() is None and time.monotonic() < settle:
                    controller.look()
                    time.sleep(0.01)
                stopped_seen |= is_stopped(program.pid)
                program.send_signal(signal.SIGCONT)
            elif program.poll() is None:
                stopped_seen |= is_stopped(program.pid)
                program.send_signal(getattr(signal, action))
            # Apart, as presses of a key are, and well within 5 s.
            time.sleep(0.2)
        else:
            time.sleep(0.01)

    if program.poll() is None:
        program.kill()
        expect(False, "%s: still running after %d s" % (case.name, TIMEOUT))
    program.wait()
    if head is not None:
        head.wait(timeout=TIMEOUT)
    if terminal is not None:
        os.close(terminal)
    if side is not None:
        os.close(side)
    with open(errors_path, "rb") as f:
        said = f.read().decode(errors="replace")

    print("   exit %d; last state %s, MAIN %d/%d bytes, USB %d/%d bytes; done seen: %s"
          % (program.returncode, controller.state, len(controller.images[0]), len(expected[0]),
             len(controller.images[1]), len(expected[1]), controller.done_seen))
    expect(program.returncode == case.exit_code, "%s: ended with %d, not %d: %r"
           % (case.name, program.returncode, case.exit_code, said))
    expect(not actions, "%s: the transfer was never seen under way to do %r" % (case.name, actions))
    expect(not controller.not_received, "%s: %s" % (case.name, controller.not_received))
    if head is not None:
        expect(head_ended_first, "%s: head did not end before the transfer did" % case.name)
    if case.output == "terminal":
        expect(STARTED_LINE in terminal_output, "%s: the terminal showed %r" % (case.name, terminal_output))
    if case.whole:
        expect(controller.whole_main_seen, "%s: the whole MAIN image was never seen" % case.name)
    else:
        expect(not controller.whole_main_seen and not controller.usb_seen,
               "%s: the controller received more than part of MAIN" % case.name)
    if case.saying is not None:
        expect(case.saying in said, "%s: the error output %r lacks %r" % (case.name, said, case.saying))
    if "stop output" in case.actions:
        expect(done_while_blocked, "%s: the update did not end while its output was blocked" % case.name)
    if "SIGCONT" in case.actions or "SIGCONT once stopped" in case.actions:
        expect(stopped_seen, "%s: the program never stopped itself after its transfer" % case.name)
        expect(said.count(SUSPEND_NOTE) == 1, "%s: the held stop was told %d times: %r"
               % (case.name, said.count(SUSPEND_NOTE), said))
    if case.exit_code == 14:
        expect("of KXR5MAIN.UPD" in said, "%s: no record of MAIN named in %r" % (case.name, said))

    # Whatever happened to the output, the outcome is in the history.
    shown = subprocess.run([args.program, "--json", "history"], env=env, stdout=subprocess.PIPE, timeout=TIMEOUT, check=False)
    entries = [e for e in json_lines(shown.stdout) if e.get("type") == "history"]
    outcome = "interrupted" if case.exit_code in (14, -signal.SIGKILL) else "verified"
    expect(len(entries) == 1 and entries[0].get("outcome") == outcome,
           "%s: the history holds %r, not one %s entry" % (case.name, entries, outcome))
    if case.exit_code == -signal.SIGKILL:
        shown = subprocess.run([args.program, "history"], env=env, stdout=subprocess.PIPE, timeout=TIMEOUT, check=False)
        expect(KILLED_TEXT in shown.stdout.decode(), "%s: the history shows %r" % (case.name, shown.stdout.decode()))


def all_into_unread_pipe(args, firmware, folder, expected):
    """--json --all with 8 controllers into a full pipe that is not read for several times the answers'
    limit: every controller updated whole and verified, each image byte-exact."""
    name = "--json --all with 8 controllers into a full pipe that is not read"
    print("== " + name)
    socket = os.path.join(folder, "all.sock")
    images = tempfile.mkdtemp(prefix="images.", dir=folder)
    state = tempfile.mkdtemp(prefix="state.", dir=folder)
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.sim_lib_dir), KVX_SIM_DEVICES=",".join([DEVICE] * 8),
               KVX_SIM_SOCKET=socket, XDG_STATE_HOME=state)
    reading, writing = fill_pipe()
    program = subprocess.Popen([args.program, "--json", "update", firmware, "--all"], env=env, stdout=writing,
                               stderr=subprocess.DEVNULL)
    os.close(writing)
    sim = lambda *command: subprocess.run([args.kvx_sim, "--socket", socket] + list(command), stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=False)
    # Every controller's images, taken once it is done, while the output is still blocked.
    whole = set()
    deadline = time.monotonic() + OUTPUT_PAUSE
    while time.monotonic() < deadline or (len(whole) < 8 and time.monotonic() < deadline + TIMEOUT):
        for row in sim("list").stdout.decode().splitlines():
            fields = row.split()
            if len(fields) >= 4 and fields[3] == "done" and fields[0] not in whole:
                target = os.path.join(images, fields[0])
                os.makedirs(target, exist_ok=True)
                if sim("image", fields[0], target).returncode == 0:
                    got = tuple(open(os.path.join(target, n), "rb").read() for n in ("main.bin", "usb.bin"))
                    expect(got == expected, "%s: controller %s received other images" % (name, fields[0]))
                    whole.add(fields[0])
        time.sleep(0.05)
    expect(len(whole) == 8, "%s: %d of 8 controllers were seen done while the output was blocked" % (name, len(whole)))
    expect(program.poll() is None, "%s: ended (%r) with its output blocked" % (name, program.returncode))

    os.set_blocking(reading, True)
    text = b""
    while True:
        chunk = os.read(reading, 65536)
        if not chunk:
            break
        text += chunk
    os.close(reading)
    program.wait(timeout=TIMEOUT)
    objects = json_lines(text)
    results = [o for o in objects if o.get("type") == "result"]
    expect(program.returncode == 0, "%s: ended with %d" % (name, program.returncode))
    expect(len(results) == 8 and all(r.get("verified") for r in results), "%s: results %r" % (name, results))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--kvx-sim", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--case", help="run only the cases whose name holds this text")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-update-signals.")
    firmware = os.path.join(folder, "firmware")
    os.makedirs(firmware)
    written = make_update_files.write_files(firmware, "KVX-R5", "123", MAIN_RECORDS, USB_RECORDS)
    expected = (make_update_files.expected_image(written["KXR5MAIN.UPD"]),
                make_update_files.expected_image(written["KXR5USB.UPD"]))

    try:
        for case in CASES:
            if args.case is None or args.case in case.name:
                run_case(case, args, firmware, folder, expected)
        if args.case is None or args.case in "--json --all":
            all_into_unread_pipe(args, firmware, folder, expected)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
