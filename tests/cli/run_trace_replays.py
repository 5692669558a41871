#!/usr/bin/env python3
"""Every session trace in a folder (tests/cli/traces: users' reports and our own
recordings), replayed through the real kvx-update by a simulated controller that
answers from the trace (replay=NAME), against this build.

For each trace: update files that make the updater send the trace's commands again
(tools/trace_update_files.py, so the files it was made with are not needed), a
controller of the header's model and firmware, and a run recorded again. It must end
with the exit code of the recorded outcome, and with the same outcome, cause, answer
code, place reached and version read back, having sent the recorded commands byte for
byte. A trace whose end a replay cannot bring about (stopped by the user, refused
before anything was sent) is named and skipped.

A trace is named by its file name in KVX_SIM_REPLAY_DIR: letters, digits, '_', '.',
'-', at most 32 characters.

Usage: run_trace_replays.py --program kvx-update --sim-lib-dir DIR --traces DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import trace_update_files  # noqa: E402
from checks import exit_status, expect, read_json_lines  # noqa: E402

PRODUCT_IDS = {"KVX-R5": "B3E5", "KVX-M2": "B3E9", "KVX-ZETA": "B3E7"}
# outcome, cause -> exit code, --restart-timeout
EXPECTED = {
    ("verified", None): (0, "30"),
    ("done", None): (0, "0"),
    ("done", "not-back"): (16, "2"),
    ("failed", "other-version"): (15, "30"),
    ("failed", "time-out"): (10, "0"),
    ("failed", "wrong-answer"): (11, "0"),
    ("failed", "removed"): (12, "0"),
}
REPLAY_NAME = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,31}$")
COMPARED = ("outcome", "cause", "answerCode", "reachedFile", "reachedRecord", "versionAfter")
TIMEOUT = 120


def commands(lines):
    return [line["data"] for line in lines if line.get("type") == "report" and line.get("dir") == "out"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--traces", required=True)
    arguments = parser.parse_args()

    names = sorted(name for name in os.listdir(arguments.traces) if name.endswith(".jsonl"))
    expect(names, "no trace in %s" % arguments.traces)
    work = tempfile.mkdtemp(prefix="kvx-trace-replays.")
    try:
        for name in names:
            path = os.path.join(arguments.traces, name)
            if not expect(REPLAY_NAME.match(name), "%s: a device option cannot name it: rename it to at most 32 "
                          "letters, digits, '_', '.', '-'" % name):
                continue
            lines = read_json_lines(path)
            header, outcome = lines[0], lines[-1]
            expected = EXPECTED.get((outcome.get("outcome"), outcome.get("cause")))
            if outcome.get("type") != "outcome" or expected is None:
                print("%s: skipped: a replay cannot end as %s (%s)" % (name, outcome.get("outcome"), outcome.get("cause")))
                continue
            exit_code, restart_timeout = expected

            folder = os.path.join(work, name + ".files")
            os.makedirs(folder)
            with open(path, encoding="utf-8") as f:
                for file_name, data in trace_update_files.files_from_trace(f.read().splitlines()).items():
                    with open(os.path.join(folder, os.path.basename(file_name)), "wb") as out:
                        out.write(data)

            revision = "%04d" % (header["controller"]["versionBefore"] or 100)
            device = "%s@%s:replay=%s" % (PRODUCT_IDS[header["controller"]["model"]], revision, name)
            replayed = os.path.join(work, name + ".replayed")
            environment = dict(os.environ, LD_LIBRARY_PATH=arguments.sim_lib_dir, KVX_SIM_DEVICES=device,
                               KVX_SIM_REPLAY_DIR=os.path.abspath(arguments.traces),
                               KVX_SIM_SOCKET=os.path.join(work, "bus.sock"), XDG_STATE_HOME=os.path.join(work, "state"),
                               KVX_SIM_BUS="run_trace_replays.%d" % os.getpid())
            run = subprocess.run([arguments.program, "update", folder, "--restart-timeout", restart_timeout,
                                  "--record", replayed], env=environment, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
            said = run.stderr.decode(errors="replace").strip()
            if not expect(run.returncode == exit_code and os.path.exists(replayed),
                          "%s: ended with %d, recorded as %d: %s" % (name, run.returncode, exit_code, said)):
                continue
            again = read_json_lines(replayed)
            for key in COMPARED:
                expect(again[-1].get(key) == outcome.get(key),
                       "%s: %s is %r, recorded %r" % (name, key, again[-1].get(key), outcome.get(key)))
            expect(commands(again) == commands(lines), "%s: the commands differ from the recorded ones" % name)
            print("%s: exit %d, %d commands as recorded" % (name, run.returncode, len(commands(again))))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return exit_status("every trace replays to its recorded end")


if __name__ == "__main__":
    sys.exit(main())
