#!/usr/bin/env python3
"""Runs the Windows console program kvx-update.exe under Wine against the
simulated flavour of hidlink.dll (put beside it, where Windows looks first):
--version, list, a whole update, an update whose controller is unplugged
midway, and a second update refused with exit code 18 while the first sends
to the same controller, each with its exit code and its JSON lines.

Usage: run_wine_cli.py --program kvx-update.exe --sim-dll hidlink.dll --version X.Y.Z.W
The caller gives the Wine prefix (WINEPREFIX) and, for the hidden windows, a display.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_update_files  # noqa: E402
from checks import expect, failures, json_lines  # noqa: E402

# Wine starts its services with the first program of a session.
RUN_TIMEOUT = 300
MAIN_RECORDS = 120
USB_RECORDS = 30
# Restarts after the update with the files' version, as a controller that took it.
CONTROLLER = "B3E5@0102:latency_us=0:next_rev=0123"
# 0.1 s per report each way: a whole update takes half a minute, longer than a
# second program takes to start under Wine.
SLOW_CONTROLLER = "B3E5@0102:latency_us=100000"


def environment(folder, devices):
    # The updaters of this run lock each other out, and nobody else's.
    return dict(os.environ, KVX_SIM_DEVICES=devices, WINEDEBUG="-all",
                KVX_SIM_SOCKET=os.path.join(folder, "bus.sock"), KVX_SIM_BUS=folder)


def run(folder, arguments, devices):
    done = subprocess.run(["wine", os.path.join(folder, "kvx-update.exe")] + arguments, cwd=folder,
                          env=environment(folder, devices), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=RUN_TIMEOUT, check=False)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def two_updaters(folder):
    """Each process has a simulated bus of its own whose controller has the
    same device path: the second kvx-update.exe, started once the first has
    announced its start (which it does holding the controller), is refused
    before it sends anything; the first completes."""
    first = subprocess.Popen(["wine", os.path.join(folder, "kvx-update.exe"), "--json", "update", "firmware",
                              "--restart-timeout", "0"], cwd=folder, env=environment(folder, SLOW_CONTROLLER),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        started = None
        for line in first.stdout:
            objects = json_lines(line.decode("utf-8", "replace"))
            if objects and objects[0].get("type") in ("start", "result"):
                started = objects[0]
                break
        expect(started is not None and started.get("type") == "start", "the first update began with %r" % started)

        code, out, err = run(folder, ["--json", "update", "firmware", "--restart-timeout", "0"], CONTROLLER)
        result = json_lines(out)[-1] if out.strip() else {}
        expect(code == 18 and result.get("outcome") == "busy"
               and "is busy: another updater holds it. Nothing was sent." in result.get("message", ""),
               "the second update ended with %d: %r %s" % (code, result, err))
        expect(not [o for o in json_lines(out) if o.get("type") == "start"], "the second update started")
        expect(first.poll() is None, "the first update ended before the second was refused, which proves nothing")

        rest, err = first.communicate(timeout=RUN_TIMEOUT)
        objects = json_lines(rest.decode("utf-8", "replace"))
        progress = [o for o in objects if o.get("type") == "progress"]
        expect(first.returncode == 0 and objects and objects[-1].get("outcome") == "done",
               "the first update ended with %d: %r" % (first.returncode, objects[-1] if objects else err))
        expect(progress and progress[-1].get("records") == MAIN_RECORDS + USB_RECORDS,
               "the first update's last progress: %r" % (progress[-1] if progress else None))
    finally:
        if first.poll() is None:
            first.kill()
            first.communicate()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dll", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-update-wine.")
    try:
        shutil.copy2(args.program, os.path.join(folder, "kvx-update.exe"))
        shutil.copy2(args.sim_dll, os.path.join(folder, "hidlink.dll"))
        os.makedirs(os.path.join(folder, "firmware"))
        make_update_files.write_files(os.path.join(folder, "firmware"), "KVX-R5", "123", MAIN_RECORDS, USB_RECORDS)

        print("== kvx-update.exe --version")
        code, out, err = run(folder, ["--version"], "")
        expect(code == 0 and out.strip() == "kvx-update " + args.version, "--version: %d %r %r" % (code, out, err))

        print("== kvx-update.exe --json list")
        code, out, err = run(folder, ["--json", "list"], CONTROLLER)
        objects = json_lines(out)
        controllers = [o for o in objects if o.get("type") == "controller"]
        expect(code == 0, "list ended with %d: %s" % (code, err))
        expect(len(controllers) == 1 and controllers[0].get("model") == "KVX-R5"
               and controllers[0].get("firmware") == "1.02", "list gave %r" % controllers)

        print("== kvx-update.exe --json update firmware")
        code, out, err = run(folder, ["--json", "update", "firmware"], CONTROLLER)
        objects = json_lines(out)
        progress = [o for o in objects if o.get("type") == "progress"]
        expect(code == 0, "update ended with %d: %s" % (code, err))
        expect(objects and objects[-1].get("type") == "result" and objects[-1].get("outcome") == "done"
               and objects[-1].get("verified") is True and objects[-1].get("versionAfter") == "1.23",
               "update's last line: %r" % (objects[-1] if objects else None))

        print("== kvx-update.exe update firmware, the controller back with another version")
        code, out, err = run(folder, ["update", "firmware"], CONTROLLER.replace("0123", "0150"))
        expect(code == 15 and "restarted with Ver. 1.50, not with Ver. 1.23" in err,
               "update of a controller back as 1.50 ended with %d: %r" % (code, err))
        expect(progress and progress[-1].get("records") == MAIN_RECORDS + USB_RECORDS,
               "update's last progress: %r" % (progress[-1] if progress else None))

        print("== kvx-update.exe update firmware, the controller unplugged midway")
        code, out, err = run(folder, ["update", "firmware"], CONTROLLER + ":unplug_after=50")
        expect(code == 12, "unplugged update ended with %d, not 12: %s" % (code, err))
        expect("record 49 of %d of KXR5MAIN.UPD" % MAIN_RECORDS in err, "unplugged update said: %r" % err)

        print("== two kvx-update.exe at once on one controller")
        two_updaters(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("kvx-update.exe under Wine: %s" % ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
