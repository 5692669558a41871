#!/usr/bin/env python3
"""Unplugs and plugs a simulated device many times while one window program
runs, and prints the program's resident memory, threads and open descriptors
before and after: for a KVX-R5 (which the program reads and shows on its ready
screen) and for a foreign device of the same maker (which it passes over).

The program runs under Xvfb with the simulated hidlink, as the end-to-end
tests run it, and is taken past the language screen to the ready screen
first. The first cycles warm the program up (fonts, the first controller's
screens); the figures compare the state after them with the state at the end.

    python3 bench/window_plug_cycles.py --program build/default/updater/KVXUpdateProgram \\
        --sim-lib-dir build/default/hidlink/sim --kvx-sim build/default/sim/kvx-sim [--cycles 1000]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kvx_e2e import Session, Tools  # noqa: E402

WARM_UP_CYCLES = 20
FILES_R5 = dict(model="KVX-R5", version="123", main_records=30, usb_records=6)
DEVICES = [("KVX-R5", "B3E5@0102"), ("foreign device", "1234@0100")]


def figures(pid):
    """Resident memory in KiB, threads and open descriptors of a process."""
    rss = threads = None
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads, len(os.listdir("/proc/%d/fd" % pid))


def cycle(session, device_id, description, count):
    """count unplug-and-plug cycles; returns the device's last id."""
    for _ in range(count):
        session.unplug(device_id)
        device_id = session.plug(description)
    return device_id


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--kvx-sim", required=True)
    parser.add_argument("--cycles", type=int, default=1000)
    args = parser.parse_args()
    tools = Tools(args.program, args.sim_lib_dir, args.kvx_sim)

    print("%-15s %7s %10s %10s %8s %8s %6s %6s" % ("device", "cycles", "rss_kib_0", "rss_kib_1", "kib/cyc",
                                                  "threads", "fds_0", "fds_1"))
    for name, description in DEVICES:
        with Session(tools, "plug-cycles", devices=description, files=FILES_R5) as session:
            session.start()
            session.click_right_button()
            session.wait_for_screen("ready" if name == "KVX-R5" else "not-connected")
            device_id = session.sim_devices()[0][0]
            device_id = cycle(session, device_id, description, WARM_UP_CYCLES)
            before = figures(session.app.pid)
            started = time.monotonic()
            cycle(session, device_id, description, args.cycles)
            # The last arrival is shown before the program is measured.
            session.wait_for_screen(("ready", "not-connected"))
            after = figures(session.app.pid)
            print("%-15s %7d %10d %10d %8.2f %4d→%-3d %6d %6d   (%.0f s)"
                  % (name, args.cycles, before[0], after[0], (after[0] - before[0]) / args.cycles,
                     before[1], after[1], before[2], after[2], time.monotonic() - started))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
