#!/usr/bin/env python3
"""Runs the Windows console program kvx-update.exe under Wine against the
simulated flavour of hidlink.dll, with an update under way, against what may
end it from outside: the reader of its output gone (piped into `head`) or not
reading for several times the answers' limit (a full pipe), Ctrl+C
once (a warning; the update goes on) and twice (stopped, exit 14), taskkill
without /F (WM_CLOSE: stopped, exit 14) and the session ending (asked first, and
refused while the transfer runs). Wine turns SIGINT into the console's Ctrl+C.

Usage: run_wine_cli_signals.py --program kvx-update.exe --sim-dll hidlink.dll
The caller gives the Wine prefix (WINEPREFIX) and, for the hidden windows, a display.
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
from checks import expect, failures  # noqa: E402

# Wine starts its services with the first program of a session.
RUN_TIMEOUT = 300
# 2 ms per report each way: a few seconds for the whole update, time enough to act midway.
# Comes back after the update with the files' version.
CONTROLLER = "B3E5@0102:latency_us=2000:next_rev=0123"
# The plain progress line of the first tenth: the transfer is in flight.
UNDER_WAY = "(10%)"


CASES = [
    # name, options, where the output goes, what is done once the transfer is under way, exit code, said
    ("output into head -n 1", [], "head", None, 0, []),
    ("--json output and errors into head -n 1", ["--json"], "head both", None, 0, []),
    ("Ctrl+C once", [], "files", "Ctrl+C", 0, ["Press Ctrl+C again within 5 s", "Done: the KVX-R5"]),
    ("Ctrl+C twice", [], "files", "Ctrl+C twice", 14, ["interrupted at record"]),
    ("taskkill without /F", [], "files", "taskkill", 14, ["interrupted at record"]),
    ("the session ends", [], "files", "end session", 0, ["Done: the KVX-R5"]),
    # Not read for several times the answers' limit of 2 s, as a console in selection mode is not: the
    # update ends all the same, and what it wrote comes out once the pipe is read.
    ("output into a full pipe that is not read", [], "full pipe", None, 0, ["Done: the KVX-R5 restarted with Ver. 1.23"]),
]
# How long the full pipe is left unread.
OUTPUT_PAUSE = 8


def wine(arguments, **kwargs):
    return subprocess.run(["wine"] + arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=RUN_TIMEOUT, check=False, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def fill_pipe():
    """A pipe whose buffer is full of line ends: the program's first write to it blocks until it is read."""
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    try:
        while True:
            os.write(writing, b"\n" * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(writing, True)
    return reading, writing


def run_case(folder, name, options, output, action, exit_code, said):
    print("== kvx-update.exe %s" % name)
    env = dict(os.environ, KVX_SIM_DEVICES=CONTROLLER, WINEDEBUG="-all")
    command = ["wine", os.path.join(folder, "kvx-update.exe")] + options + ["update", "firmware"]
    out_path = os.path.join(folder, "out.txt")
    err_path = os.path.join(folder, "err.txt")

    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        if output.startswith("head"):
            program = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT if output == "head both" else err)
            head = subprocess.Popen(["head", "-n", "1"], stdin=program.stdout, stdout=subprocess.DEVNULL)
            program.stdout.close()
        elif output == "full pipe":
            head = None
            reading, writing = fill_pipe()
            program = subprocess.Popen(command, cwd=folder, env=env, stdout=writing, stderr=err)
            os.close(writing)
        else:
            head = None
            program = subprocess.Popen(command, cwd=folder, env=env, stdout=out, stderr=err)

    if output == "full pipe":
        time.sleep(OUTPUT_PAUSE)
        expect(program.poll() is None, "%s: ended (%r) with its output blocked" % (name, program.returncode))
        with open(out_path, "wb") as out:
            while True:
                chunk = os.read(reading, 65536)
                if not chunk:
                    break
                out.write(chunk)
        os.close(reading)

    deadline = time.monotonic() + RUN_TIMEOUT
    if action is not None:
        while program.poll() is None and UNDER_WAY not in read(out_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(program.poll() is None, "%s: ended (%r) before it could be done" % (name, program.returncode))
        if action.startswith("Ctrl+C"):
            program.send_signal(signal.SIGINT)
            if action == "Ctrl+C twice":
                time.sleep(0.3)
                program.send_signal(signal.SIGINT)
        elif action == "taskkill":
            wine(["taskkill", "/im", "kvx-update.exe"], cwd=folder)
        elif action == "end session":
            wine(["wineboot", "--end-session"], cwd=folder)

    try:
        program.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        expect(False, "%s: still running after %d s" % (name, RUN_TIMEOUT))
    if head is not None:
        head.wait(timeout=RUN_TIMEOUT)

    text = read(out_path) + read(err_path)
    expect(program.returncode == exit_code, "%s: ended with %d, not %d: %r" % (name, program.returncode, exit_code, text))
    for words in said:
        expect(words in text, "%s: %r lacks %r" % (name, text, words))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dll", required=True)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-update-wine-signals.")
    try:
        shutil.copy2(args.program, os.path.join(folder, "kvx-update.exe"))
        shutil.copy2(args.sim_dll, os.path.join(folder, "hidlink.dll"))
        os.makedirs(os.path.join(folder, "firmware"))
        make_update_files.write_files(os.path.join(folder, "firmware"), "KVX-R5", "123", 300, 150)
        for case in CASES:
            run_case(folder, *case)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("kvx-update.exe against signals under Wine: %s" % ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
