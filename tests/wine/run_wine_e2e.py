#!/usr/bin/env python3
"""Runs the Windows KVXUpdateProgram.exe under Wine against the simulated
flavour of hidlink.dll (put beside the program, where Windows looks first):
the language screen, the ready screen with the controller's version, a whole
update to the done screen, and the program's end; saves a picture of each
screen. One Wine prefix (made by the caller) and one Xvfb per session.

Usage: run_wine_e2e.py --program KVXUpdateProgram.exe --sim-dll hidlink.dll
                       --prefix WINEPREFIX [--screenshots FOLDER]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import kvx_e2e  # noqa: E402
from kvx_e2e import E2EError, wait_until  # noqa: E402

# Wine starts its services with the first program of a session.
WINE_START_TIMEOUT = 120.0
UPDATE_TIMEOUT = 180.0
EXE_NAME = "KVXUpdateProgram.exe"
# The controller of the update files: KVX-R5 with firmware 1.02, slow enough
# that the updating screen stays for seconds, and 1.23 after its restart.
DEVICE = "B3E5@0102:latency_us=2000:next_rev=0123"
FILES = {"model": "KVX-R5", "version": "123", "main_records": 600, "usb_records": 100}


class WineTools:
    def __init__(self, program, sim_dll, prefix):
        self.program = os.path.abspath(program)
        self.sim_dll = os.path.abspath(sim_dll)
        self.prefix = os.path.abspath(prefix)
        self.sim_lib_dir = os.path.dirname(self.sim_dll)
        self.kvx_sim = None


class WineSession(kvx_e2e.Session):
    """A session whose program is the Windows one, run by Wine."""

    def __init__(self, tools, name, **kwargs):
        super().__init__(tools, name, **kwargs)
        os.replace(self.program, os.path.join(self.app_dir, EXE_NAME))
        self.program = os.path.join(self.app_dir, EXE_NAME)
        shutil.copy2(tools.sim_dll, os.path.join(self.app_dir, "hidlink.dll"))

    def env(self, **extra):
        env = super().env(**extra)
        env.update({
            "WINEPREFIX": self.tools.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml,winealsa.drv,winepulse.drv=",
        })
        env.pop("LD_LIBRARY_PATH", None)
        return env

    def start(self, wait_for_window=True, **extra_env):
        self.app = self._spawn(["wine", self.program], "program.log", env=self.env(**extra_env), cwd=self.app_dir)
        if wait_for_window:
            self.window = wait_until(self.find_window, "the updater window", WINE_START_TIMEOUT)
            self.wait_for_screen("language", WINE_START_TIMEOUT)
        return self.app

    def close(self, keep=False):
        # The prefix's wineserver outlives the program; end it with the session.
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)
        super().close(keep=keep)


def expect(condition, message):
    if not condition:
        raise E2EError(message)


def save(session, folder, name):
    if folder:
        session.save(os.path.join(folder, name + ".png"))


def update_to_done(tools, screenshots):
    """Language, ready, updating, done, and the program ends by itself."""
    with WineSession(tools, "wine-update", devices=DEVICE, files=FILES) as session:
        session.start()
        save(session, screenshots, "language")

        session.click_right_button()            # OK on the language screen
        ready = session.wait_for_screen("ready")
        expect(session.title() == kvx_e2e.ENGLISH_TITLE, "title %r after the language screen" % session.title())
        save(session, screenshots, "ready")

        session.click_right_button()            # Start
        session.wait_for_screen("updating")
        save(session, screenshots, "updating")
        done = session.wait_for_screen("done", UPDATE_TIMEOUT)
        save(session, screenshots, "done")
        expect(done.ink_signature() != ready.ink_signature(), "the done screen shows the ready screen's text")

        session.click_right_button()            # OK on the done screen
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


def not_connected(tools, screenshots):
    """No controller: the not-connected screen after the language screen."""
    with WineSession(tools, "wine-not-connected", devices="", files=FILES) as session:
        session.start()
        session.click_right_button()
        session.wait_for_screen("not-connected")
        save(session, screenshots, "not-connected")
        session.click_right_button()            # Close
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


SCENARIOS = [update_to_done, not_connected]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dll", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    tools = WineTools(args.program, args.sim_dll, args.prefix)

    failed = 0
    for scenario in SCENARIOS:
        started = time.monotonic()
        try:
            scenario(tools, args.screenshots)
            print("PASS %s (%.1f s)" % (scenario.__name__, time.monotonic() - started))
        except E2EError as e:
            failed += 1
            print("FAIL %s: %s" % (scenario.__name__, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
