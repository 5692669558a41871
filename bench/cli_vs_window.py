#!/usr/bin/env python3
"""A whole update's wall time through kvx-update and through the window program,
against the same simulated controller (the simulated hidlink, one KVX-R5 with
USB full-speed timing, the same update files), several runs each.

kvx-update: from the launch of the process to its end (start-up, the bridge,
the transfer, the ending). The window program: from the end of the click on
Start (after the language and ready screens) to the controller reporting the
whole of both files (`kvx-sim list` says `done`), polled every few ms; the
program's start-up is not in it. Prints min, median and max of each, and the
transfer time kvx-update reports itself.

Usage: cli_vs_window.py --program KVXUpdateProgram --kvx-update kvx-update
                        --sim-lib-dir DIR --kvx-sim kvx-sim [--runs 5]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import kvx_e2e  # noqa: E402
import make_update_files  # noqa: E402

CONTROLLER = "B3E5@0102:latency_us=1000"
FILES = {"model": "KVX-R5", "version": "123", "main_records": 900, "usb_records": 150}
POLL_S = 0.005
TIMEOUT_S = 120


def figures(name, values):
    print("%-32s min %7.3f  median %7.3f  max %7.3f s  (%d runs)"
          % (name, min(values), statistics.median(values), max(values), len(values)))


def run_cli(args, folder):
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.sim_lib_dir), KVX_SIM_DEVICES=CONTROLLER,
               KVX_SIM_SOCKET=os.path.join(folder, "bus.sock"))
    started = time.monotonic()
    done = subprocess.run([os.path.abspath(args.kvx_update), "update", os.path.join(folder, "firmware")], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_S, check=False)
    wall = time.monotonic() - started
    if done.returncode != 0:
        raise RuntimeError("kvx-update ended with %d: %s" % (done.returncode, done.stderr.decode()))
    reported = float(re.search(r"records in ([0-9.]+) s", done.stdout.decode()).group(1))
    return wall, reported


def run_window(tools):
    with kvx_e2e.Session(tools, "bench", devices=CONTROLLER, files=FILES) as s:
        s.start()
        s.click_right_button()                 # OK on the language screen
        s.wait_for_screen("ready")
        s.click_right_button()                 # Start
        started = time.monotonic()
        while True:
            if any(row[3] == "done" for row in s.sim_devices()):
                return time.monotonic() - started
            if time.monotonic() - started > TIMEOUT_S:
                raise RuntimeError("the window program's update did not end")
            time.sleep(POLL_S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--kvx-update", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--kvx-sim", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-bench-cli.")
    try:
        os.makedirs(os.path.join(folder, "firmware"))
        make_update_files.write_files(os.path.join(folder, "firmware"), **FILES)
        cli = [run_cli(args, folder) for _ in range(args.runs)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    tools = kvx_e2e.Tools(args.program, args.sim_lib_dir, args.kvx_sim)
    window = [run_window(tools) for _ in range(args.runs)]

    records = FILES["main_records"] + FILES["usb_records"]
    print("controller %s, %d records (ideal at 2 ms per record: %.3f s)" % (CONTROLLER, records, records * 0.002))
    figures("kvx-update, process wall", [w for w, _ in cli])
    figures("kvx-update, its transfer", [r for _, r in cli])
    figures("window program, Start to done", window)
    return 0


if __name__ == "__main__":
    sys.exit(main())
