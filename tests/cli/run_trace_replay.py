#!/usr/bin/env python3
"""The real kvx-update, bound to the simulated shared flavour of hidlink: a session
recorded with --record, then replayed by a simulated controller (replay=NAME, found in
KVX_SIM_REPLAY_DIR) against the same program, as a user's trace is replayed in CI.

- Recorded at USB timing and replayed at the recorded times: the same exit code and
  output, the same commands byte for byte (the replay is recorded too).
- Replayed with a changed update file: while the program waits for the answer that
  never comes, `kvx-sim list` shows `replay-mismatch N byte B` at the first changed
  command; `kvx-sim plug` refuses a damaged trace with its line; SIGTERM ends the run.
- A damaged trace in KVX_SIM_DEVICES: the error output says why, and no controller is
  there. A trace that cannot be written: exit 20.

Usage: run_trace_replay.py --program kvx-update --kvx-sim kvx-sim --sim-lib-dir DIR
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
from checks import exit_status, expect, read_json_lines  # noqa: E402

MAIN_RECORDS = 40
USB_RECORDS = 10
RECORD_SIZE = 26
HEADER_SIZE = 32
# The controller's default group of 16: MAIN's 16th record ends a group, whose answer the
# program waits for without a limit.
GROUP_END_RECORD = 15
CHANGED_BYTE = 3
TIMEOUT = 60


def commands(trace):
    return [line["data"] for line in read_json_lines(trace) if line.get("type") == "report" and line["dir"] == "out"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--kvx-sim", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    arguments = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kvx-trace-replay.")
    folder = os.path.join(work, "firmware")
    traces = os.path.join(work, "traces")
    os.makedirs(traces)
    socket = os.path.join(work, "bus.sock")
    os.makedirs(folder)
    make_update_files.write_files(folder, "KVX-R5", "123", MAIN_RECORDS, USB_RECORDS)
    environment = dict(os.environ, LD_LIBRARY_PATH=arguments.sim_lib_dir, KVX_SIM_SOCKET=socket,
                       KVX_SIM_REPLAY_DIR=traces, XDG_STATE_HOME=os.path.join(work, "state"),
                       KVX_SIM_BUS="run_trace_replay.%d" % os.getpid())

    def update(devices, *extra):
        return subprocess.run([arguments.program, "update", folder] + list(extra),
                              env=dict(environment, KVX_SIM_DEVICES=devices), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)

    def sim(*command):
        return subprocess.run([arguments.kvx_sim, "--socket", socket] + list(command), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)

    try:
        # USB timing, a restart with the files' version read back.
        recorded = update("B3E5@0102:latency_us=1000:next_rev=0123", "--record", os.path.join(traces, "user.jsonl"))
        expect(recorded.returncode == 0, "the recorded update ended with %d: %s" % (recorded.returncode, recorded.stderr))
        replayed = update("B3E5@0102:replay=user.jsonl", "--record", os.path.join(traces, "replayed.jsonl"))
        expect(replayed.returncode == recorded.returncode,
               "the replay ended with %d, the recorded session with %d: %s"
               % (replayed.returncode, recorded.returncode, replayed.stderr))
        expect(replayed.stdout.decode().splitlines()[-1].startswith("Done: the KVX-R5 restarted with Ver. 1.23"),
               "the replay did not read the version back: %s" % replayed.stdout)
        expect(commands(os.path.join(traces, "replayed.jsonl")) == commands(os.path.join(traces, "user.jsonl")),
               "the replay's commands differ from the recorded ones")
        expect(len(commands(os.path.join(traces, "user.jsonl"))) == 2 + MAIN_RECORDS + USB_RECORDS,
               "the trace holds %d commands" % len(commands(os.path.join(traces, "user.jsonl"))))

        # A record of MAIN changed after the recording: the replay stops there.
        main_file = os.path.join(folder, "KXR5MAIN.UPD")
        with open(main_file, "rb") as f:
            body = bytearray(f.read())
        records = body[HEADER_SIZE:HEADER_SIZE + MAIN_RECORDS * RECORD_SIZE]
        records[GROUP_END_RECORD * RECORD_SIZE + CHANGED_BYTE] ^= 0xA5
        with open(main_file, "wb") as f:
            f.write(make_update_files.update_file("KVX-R5 MAIN     Ver", "123", bytes(records)))
        # Cut short in its third line, as a copy that broke off.
        with open(os.path.join(traces, "user.jsonl")) as whole:
            lines = whole.readlines()
        with open(os.path.join(traces, "damaged.jsonl"), "w") as f:
            f.write(lines[0] + lines[1] + lines[2][:40])

        process = subprocess.Popen([arguments.program, "update", folder],
                                   env=dict(environment, KVX_SIM_DEVICES="B3E5@0102:replay=user.jsonl:replay_speed=0"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        expected = "replay-mismatch %d byte %d" % (1 + GROUP_END_RECORD + 1, 4 + CHANGED_BYTE)
        state = ""
        give_up = time.monotonic() + TIMEOUT
        while time.monotonic() < give_up and not state.startswith("replay-mismatch"):
            listed = sim("list").stdout.decode().split(None, 3)
            state = listed[3].strip() if len(listed) == 4 else ""
            time.sleep(0.05)
        expect(state == expected, "kvx-sim list shows '%s', not '%s'" % (state, expected))
        plugged = sim("plug", "B3E5:replay=damaged.jsonl")
        expect(plugged.returncode == 1 and "replay trace damaged.jsonl: line 3: not one JSON object" in plugged.stderr.decode(),
               "kvx-sim plug of a damaged trace: %d %s" % (plugged.returncode, plugged.stderr))
        expect(process.poll() is None, "the program did not wait for the answer that never came")
        process.send_signal(signal.SIGTERM)
        expect(process.wait(TIMEOUT) == 14, "SIGTERM ended the waiting program with %s" % process.returncode)

        refused = update("B3E5@0102:replay=damaged.jsonl")
        expect(refused.returncode == 3 and "KVX_SIM_DEVICES: no device plugged: replay trace damaged.jsonl: line 3"
               in refused.stderr.decode(), "a damaged trace in KVX_SIM_DEVICES: %d %s" % (refused.returncode, refused.stderr))

        unwritable = update("B3E5@0102:latency_us=0", "--record", os.path.join(work, "missing", "t.jsonl"))
        expect(unwritable.returncode == 20 and b"cannot write the trace" in unwritable.stderr,
               "an unwritable trace: %d %s" % (unwritable.returncode, unwritable.stderr))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return exit_status("recorded session replayed")


if __name__ == "__main__":
    sys.exit(main())
