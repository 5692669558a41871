#!/usr/bin/env python3
"""Runs the Windows console program kvx-update.exe under Wine against the
simulated flavour of hidlink.dll (put beside it, where Windows looks first):
--version, list, a whole update, and an update whose controller is unplugged
midway, each with its exit code and its JSON lines.

Usage: run_wine_cli.py --program kvx-update.exe --sim-dll hidlink.dll --version X.Y.Z.W
The caller gives the Wine prefix (WINEPREFIX) and, for the hidden windows, a display.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_update_files  # noqa: E402

# Wine starts its services with the first program of a session.
RUN_TIMEOUT = 300
MAIN_RECORDS = 120
USB_RECORDS = 30
# Restarts after the update with the files' version, as a controller that took it.
CONTROLLER = "B3E5@0102:latency_us=0:next_rev=0123"

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(folder, arguments, devices):
    env = dict(os.environ, KVX_SIM_DEVICES=devices, WINEDEBUG="-all",
               KVX_SIM_SOCKET=os.path.join(folder, "bus.sock"))
    done = subprocess.run(["wine", os.path.join(folder, "kvx-update.exe")] + arguments, cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def json_lines(text):
    objects = []
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            objects.append(json.loads(line))
        except ValueError:
            expect(False, "not a JSON line: %r" % line)
    return objects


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
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("kvx-update.exe under Wine: %s" % ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
