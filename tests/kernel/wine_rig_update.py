#!/usr/bin/env python3
"""Runs inside the Wine rig's guest: the real KVXUpdateProgram.exe beside the
product hidlink.dll and small update files, under Wine and Xvfb, against the
KVX-R5 gadget that kvx_wine_rig_gadgets serves (firmware 1.02). A whole update
to the done screen, after which the gadget's received images must equal the
files' records; then an update during which the gadget is unplugged, which
must end on the failed screen. Saves a picture of each screen.

Usage: wine_rig_update.py --program EXE --dll hidlink.dll --prefix WINEPREFIX
                          --control CONTROL_FOLDER --screenshots FOLDER
                          --launcher HidlinkRigClient.exe
Runs under the guest's X server (DISPLAY) and in its Wine session, whose
desktop process must be up and held already.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import kvx_e2e  # noqa: E402
import make_update_files  # noqa: E402
from kvx_e2e import E2EError, wait_until  # noqa: E402
import run_wine_e2e  # noqa: E402
from run_wine_e2e import WineSession, WineTools, bar_filled, expect, save  # noqa: E402

# Wine's first start in the emulated guest, its services included, takes
# minutes on a loaded machine.
run_wine_e2e.WINE_START_TIMEOUT = 420.0

# Few records: each takes about a tenth of a second under emulation.
FILES = {"model": "KVX-R5", "version": "123", "main_records": 40, "usb_records": 12}
# Long enough that the transfer is still under way when the progress seen on
# the screen (slow to capture here) calls for the unplug.
LONG_FILES = dict(FILES, main_records=400)
UPDATE_TIMEOUT = 240.0
START_TIMEOUT = 60.0
PROGRAM_END_TIMEOUT = 120.0
REQUEST_TIMEOUT = 30.0
UNPLUG_AT_PROGRESS = 0.1


class RigSession(WineSession):
    """A session inside the guest's one Wine session: its X server, Wine's
    desktop process and the process that holds it (see run-wine-rig.sh) are
    up before the first session and stay for the next. A program that makes
    its first window before the desktop window exists is left without a
    display driver under emulation, and every Wine session costs minutes to
    start there."""

    def _start_x(self, window_manager):
        self.display = os.environ["DISPLAY"]
        wait_until(self._x_answers, "the X server")
        if window_manager and shutil.which("openbox"):
            self._start_window_manager()

    launcher = None

    def start(self, wait_for_window=True, **extra_env):
        # Through HidlinkRigClient.exe --run, which records the program's own
        # exit code: Wine kills a process's Unix side a second after its
        # Windows side ended, and here its teardown can take longer.
        self.exit_code_file = os.path.join(self.root, "exit-code")
        self.app = self._spawn(["wine", RigSession.launcher, "--run", windows_path(self.exit_code_file),
                                windows_path(self.program)], "program.log", env=self.env(**extra_env), cwd=self.app_dir)
        if wait_for_window:
            self.window = wait_until(self.find_window, "the updater window", run_wine_e2e.WINE_START_TIMEOUT)
            self.wait_for_screen("language", run_wine_e2e.WINE_START_TIMEOUT)
        return self.app

    def wait_for_exit(self, timeout=kvx_e2e.DEFAULT_TIMEOUT):
        status = super().wait_for_exit(timeout)
        try:
            with open(self.exit_code_file) as f:
                return int(f.read())
        except (OSError, ValueError):
            return "no exit code (the launcher ended with %s)" % status

    def close(self, keep=False):
        # Wine's session stays for the next program; the guest ends it. The
        # launcher's end does not end the program it started, and a program
        # left over from a failed scenario would stay the running instance:
        # the next scenario's program would hand over to it and quit.
        if self.app is not None and self.app.poll() is None:
            self.end_program()
        kvx_e2e.Session.close(self, keep=keep)

    def end_program(self):
        subprocess.run(["wine", "taskkill", "/F", "/IM", run_wine_e2e.EXE_NAME], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PROGRAM_END_TIMEOUT, check=False)
        try:
            wait_until(lambda: not self.program_windows(), "the program's window to go", PROGRAM_END_TIMEOUT)
        except E2EError as e:
            print("the left-over program could not be ended: %s" % e, flush=True)


def windows_path(path):
    """The path as Wine sees the host's root, on drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def request(control, verb, gadget):
    """Asks the gadget server for something and waits until it was done."""
    path = os.path.join(control, "%s-%s" % (verb, gadget))
    open(path, "wb").close()
    wait_until(lambda: not os.path.exists(path), "the gadget server to %s %s" % (verb, gadget), REQUEST_TIMEOUT)


def timed(label, started):
    print("KVX-RIG-TIMING %s_s=%.1f" % (label, time.monotonic() - started), flush=True)


def update_to_done(tools, control, screenshots):
    with RigSession(tools, "rig-update", files=FILES) as session:
        started = time.monotonic()
        session.start()
        timed("wine_program_to_language_screen", started)
        save(session, screenshots, "language")
        session.click_right_button()            # OK on the language screen
        session.wait_for_screen("ready", 60)
        timed("wine_program_to_ready_screen", started)
        save(session, screenshots, "ready")

        update_started = time.monotonic()
        session.click_right_button()            # Start
        # A quiet machine sends these few records in a few seconds, and a look
        # at the window takes a while under emulation: the whole update may
        # end between two looks.
        session.wait_for_screen(("updating", "done"), START_TIMEOUT)
        done = session.wait_for_screen("done", UPDATE_TIMEOUT)
        timed("wine_update_%d_records" % (FILES["main_records"] + FILES["usb_records"]), update_started)
        save(session, screenshots, "done")

        request(control, "images", "r5")
        for suffix, name in (("main", "KXR5MAIN.UPD"), ("usb", "KXR5USB.UPD")):
            with open(os.path.join(control, "r5-%s.bin" % suffix), "rb") as f:
                received = f.read()
            expected = make_update_files.expected_image(session.files[name])
            expect(received == expected, "the %s image: %d bytes received, %d expected%s" % (
                suffix, len(received), len(expected), "" if len(received) != len(expected) else ", different"))

        session.click_right_button()            # OK on the done screen
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)
        expect(done is not None, "no done screen")


def unplugged_during_update(tools, control, screenshots):
    with RigSession(tools, "rig-unplugged", files=LONG_FILES) as session:
        session.start()
        session.click_right_button()
        session.wait_for_screen("ready", 60)
        session.click_right_button()            # Start
        session.wait_for_screen("updating")
        wait_until(lambda: bar_filled(session, UNPLUG_AT_PROGRESS), "progress before the unplug", UPDATE_TIMEOUT)
        request(control, "unplug", "r5")
        session.wait_for_screen("failed", 120)
        save(session, screenshots, "failed")
        request(control, "plug", "r5")
        session.click_right_button()            # OK
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--launcher", required=True, help="HidlinkRigClient.exe, which runs the program")
    args = parser.parse_args()
    os.makedirs(args.screenshots, exist_ok=True)
    # The session puts the given library beside the program: here the product one.
    tools = WineTools(args.program, args.dll, args.prefix)
    RigSession.launcher = os.path.abspath(args.launcher)

    failed = 0
    for scenario in (update_to_done, unplugged_during_update):
        started = time.monotonic()
        try:
            scenario(tools, args.control, args.screenshots)
            print("PASS %s (%.1f s)" % (scenario.__name__, time.monotonic() - started), flush=True)
        except E2EError as e:
            failed += 1
            print("FAIL %s: %s" % (scenario.__name__, e), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
