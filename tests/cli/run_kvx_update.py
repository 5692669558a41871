#!/usr/bin/env python3
"""The real kvx-update program bound to the simulated shared flavour of hidlink
by the library path, as a user runs it: its JSON list, a whole update's plain
progress lines, Ctrl+C (SIGINT) twice during an update ending it cleanly
with exit code 14 and the record it reached, and a second kvx-update refused
with exit code 18 while the first sends to the same controller.

Usage: run_kvx_update.py --program kvx-update --sim-lib-dir DIR
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_update_files  # noqa: E402
from checks import expect, failures, json_lines  # noqa: E402

TIMEOUT = 60


def two_updaters(program, folder, env):
    """Each process has a simulated bus of its own whose controller has the same
    device path: the second kvx-update takes it for the first one's controller
    and is refused before it sends anything, naming the first; the first
    completes. The first announces its start only once it holds the lock, and
    its transfer runs for seconds (2 ms per report each way)."""
    firmware = os.path.join(folder, "long")
    os.makedirs(firmware)
    make_update_files.write_files(firmware, "KVX-R5", "123", 1200, 40)
    command = [program, "update", firmware, "--restart-timeout", "0"]

    first = subprocess.Popen(command, env=env("B3E5@0102:latency_us=2000", "first.sock"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        started = first.stdout.readline().decode()
        expect(started.startswith("Updating HID 0 (KVX-R5"), "first updater began with %r" % started)

        second = subprocess.run(command, env=env("B3E5@0102:latency_us=0", "second.sock"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
        said = second.stderr.decode()
        expect(second.returncode == 18, "second updater ended with %d: %s" % (second.returncode, said))
        expect("is busy: another updater holds it: kvx-update (pid %d). Nothing was sent." % first.pid in said,
               "second updater said %r" % said)
        expect(second.stdout.decode() == "", "second updater wrote %r" % second.stdout.decode())

        out, err = first.communicate(timeout=TIMEOUT)
        lines = out.decode().splitlines()
        expect(first.returncode == 0, "first updater ended with %d: %s" % (first.returncode, err.decode()))
        expect("USB: 40/40 records, 1240/1240 in all (100%)" in lines, "the first updater's last lines: %r" % lines[-3:])
    finally:
        if first.poll() is None:
            first.kill()
            first.communicate()

    # Ended, the first gives the controller back.
    again = subprocess.run(command, env=env("B3E5@0102:latency_us=0", "second.sock"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
    expect(again.returncode == 0, "the update after the first ended with %d: %s" % (again.returncode, again.stderr.decode()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-update-process.")
    firmware = os.path.join(folder, "firmware")
    os.makedirs(firmware)
    make_update_files.write_files(firmware, "KVX-R5", "123", 300, 20)

    # The updaters of this test lock each other out, and nobody else's.
    def env(devices, socket="bus.sock"):
        return dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.sim_lib_dir), KVX_SIM_DEVICES=devices,
                    KVX_SIM_SOCKET=os.path.join(folder, socket), KVX_SIM_BUS=folder,
                    XDG_STATE_HOME=os.path.join(folder, "state"))

    def last_history_entry():
        shown = subprocess.run([args.program, "--json", "history", "--last", "1"], env=env(""),
                               stdout=subprocess.PIPE, timeout=TIMEOUT, check=False)
        entries = json_lines(shown.stdout)
        entries = [e for e in entries if e.get("type") == "history"]
        return entries[-1] if entries else {}

    try:
        listed = subprocess.run([args.program, "--json", "list"], env=env("B3E5@0102,B3E9@0110"),
                                stdout=subprocess.PIPE, timeout=TIMEOUT, check=False)
        objects = json_lines(listed.stdout)
        models = [(o["hidNo"], o["model"], o["firmware"]) for o in objects if o["type"] == "controller"]
        expect(listed.returncode == 0, "list ended with %d" % listed.returncode)
        expect(models == [(0, "KVX-R5", "1.02"), (1, "KVX-M2", "1.10")], "list gave %r" % models)

        updated = subprocess.run([args.program, "update", firmware], env=env("B3E5@0102:latency_us=0:next_rev=0123"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
        lines = updated.stdout.decode().splitlines()
        expect(updated.returncode == 0, "update ended with %d: %s" % (updated.returncode, updated.stderr.decode()))
        expect("USB: 20/20 records, 320/320 in all (100%)" in lines, "no last progress line in %r" % lines)
        expect(not any("\r" in line for line in lines), "a bar was drawn into a pipe")
        entry = last_history_entry()
        expect(entry.get("outcome") == "verified" and entry.get("versionAfter") == 123,
               "the history holds %r for the verified update" % entry)

        # Slow enough to be interrupted midway: 2 ms per report each way.
        running = subprocess.Popen([args.program, "update", firmware], env=env("B3E5@0102:latency_us=2000"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = running.stdout.readline().decode()
        expect(first.startswith("Updating HID 0 (KVX-R5"), "first line %r" % first)
        time.sleep(0.3)
        # The first Ctrl+C only warns; the second stops.
        running.send_signal(signal.SIGINT)
        time.sleep(0.2)
        running.send_signal(signal.SIGINT)
        out, err = running.communicate(timeout=TIMEOUT)
        expect(running.returncode == 14, "interrupted update ended with %d" % running.returncode)
        expect("interrupted at record" in err.decode() and "of KXR5MAIN.UPD" in err.decode(),
               "interrupted update said %r" % err.decode())
        entry = last_history_entry()
        expect(entry.get("outcome") == "interrupted" and entry.get("cause") == "stopped",
               "the history holds %r for the interrupted update" % entry)

        two_updaters(args.program, folder, env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
