#!/usr/bin/env python3
"""The product kvx-update and the product libhidlink.so replay, on the host under
umockdev-run, a session recorded in the kernel rig's guest (record-umockdev.sh): the
controller's hidraw node with its sysfs and udev description (found through libudev,
its report descriptor read from sysfs), the HIDIOCGRAWINFO answer every open of the
node checks, and the reports. No QEMU and no simulated library: the library opens the
node for its reader thread and again for each write (open, check, lock, write), and the
whole update runs to done.

Cases:
- umockdev's own script of the session, and the script made from kvx-update's trace of
  the same session (tools/trace_to_umockdev_script.py), which holds the same reports:
  the update ends done, with every record taken, the node opened once more than there
  are commands;
- a MAIN record changed after the recording: umockdev-run stops at that write, naming
  it, and the update does not end done.

The controller's restart after the update is not replayed (umockdev-run replays no
device leaving or coming), so the update runs with --restart-timeout 0.

Usage: replay_umockdev.py --program kvx-update --library-dir DIR --data DIR
Exit 77 when umockdev-run is not installed.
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
import trace_to_umockdev_script  # noqa: E402
from checks import exit_status, expect  # noqa: E402

COMMANDS = 2 + 18 + 4  # both starts and the records of the recorded files
DONE = "Done: the KVX-R5 took every record of Ver. 1.23 (22 records"
TIMEOUT = 120
SKIP = 77


def recorded_node(description):
    """The node of the first device of a umockdev-record description: /dev/hidrawN."""
    with open(description, encoding="utf-8") as f:
        for line in f:
            if line.startswith("N: "):
                return "/dev/" + line[3:].strip()
    raise ValueError("%s names no device node" % description)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--library-dir", required=True)
    parser.add_argument("--data", required=True)
    arguments = parser.parse_args()

    if shutil.which("umockdev-run") is None:
        print("SKIP: umockdev-run is not installed (scripts/setup.sh)")
        return SKIP

    work = tempfile.mkdtemp(prefix="kvx-umockdev.")
    node = recorded_node(os.path.join(arguments.data, "controller.umockdev"))
    try:
        with open(os.path.join(arguments.data, "session.jsonl"), encoding="utf-8") as f:
            converted = trace_to_umockdev_script.convert(f.read().splitlines(), node, 32)
        with open(os.path.join(work, "converted.script"), "wb") as f:
            f.write(converted)
        with open(os.path.join(arguments.data, "controller.script"), "rb") as f:
            recorded = f.read()
        difference = trace_to_umockdev_script.first_difference(converted, recorded)
        expect(difference is None, "the trace and umockdev's script of the same session differ: %s" % difference)

        changed = os.path.join(work, "changed")
        shutil.copytree(os.path.join(arguments.data, "firmware"), changed)
        main_file = os.path.join(changed, "KXR5MAIN.UPD")
        with open(main_file, "rb") as f:
            body = bytearray(f.read()[make_update_files.HEADER_SIZE:-2])
        body[5 * make_update_files.RECORD_SIZE + 3] ^= 0xA5
        with open(main_file, "wb") as f:
            f.write(make_update_files.update_file("KVX-R5 MAIN     Ver", "123", bytes(body)))

        recorded_files = os.path.join(arguments.data, "firmware")
        cases = [
            ("umockdev's own script", os.path.join(arguments.data, "controller.script"), recorded_files, True),
            ("the script made from the trace", os.path.join(work, "converted.script"), recorded_files, True),
            ("a MAIN record changed after the recording", os.path.join(arguments.data, "controller.script"), changed, False),
        ]
        for name, script, folder, done in cases:
            environment = dict(os.environ, LD_LIBRARY_PATH=arguments.library_dir, UMOCKDEV_DEBUG="ioctl",
                               XDG_STATE_HOME=os.path.join(work, "state"),
                               KVX_SIM_BUS="replay_umockdev.%d" % os.getpid(),
                               # The preload library comes before a sanitizer's runtime.
                               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
            run = subprocess.run(
                ["umockdev-run", "--device", os.path.join(arguments.data, "controller.umockdev"),
                 "--ioctl", node + "=" + os.path.join(arguments.data, "controller.ioctl"),
                 "--script", node + "=" + script, "--",
                 arguments.program, "update", folder, "--restart-timeout", "0"],
                env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
            out, err = run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")
            opens = err.count("ioctl_emulate_open")
            if done:
                expect(run.returncode == 0 and DONE in out,
                       "%s: ended with %d:\n%s\n%s" % (name, run.returncode, out, err[-2000:]))
                # The reader's own open, then one for each command.
                expect(opens >= COMMANDS + 1, "%s: the node was opened %d times for %d commands" % (name, opens, COMMANDS))
            else:
                expect(run.returncode != 0 and "data mismatch" in err and DONE not in out,
                       "%s: not refused at the changed write: %d\n%s\n%s" % (name, run.returncode, out, err[-2000:]))
            print("%s: exit %d, %d opens of %s" % (name, run.returncode, opens, node))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return exit_status("the recorded session replays under umockdev-run")


if __name__ == "__main__":
    sys.exit(main())
