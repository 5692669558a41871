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
from kvx_e2e import E2EError, expect, wait_until  # noqa: E402

# Wine starts its services with the first program of a session.
WINE_START_TIMEOUT = 120.0
UPDATE_TIMEOUT = 180.0
EXE_NAME = "KVXUpdateProgram.exe"
# The controller of the update files: KVX-R5 with firmware 1.02, slow enough
# that the updating screen stays for seconds, and 1.23 after its restart.
DEVICE = "B3E5@0102:latency_us=2000:next_rev=0123"
FILES = {"model": "KVX-R5", "version": "123", "main_records": 600, "usb_records": 100}
# The same controller answering its 40th report with a wrong code.
FAULTY_DEVICE = "B3E5@0102:wrong_code=40"
SHOWN_PROGRESS = 0.3


class WineTools:
    def __init__(self, program, sim_dll, prefix):
        self.program = os.path.abspath(program)
        # Without a simulated flavour the program runs on the hidlink.dll beside it.
        self.sim_dll = os.path.abspath(sim_dll) if sim_dll else None
        self.prefix = os.path.abspath(prefix)
        self.sim_lib_dir = os.path.dirname(self.sim_dll) if sim_dll else ""
        self.kvx_sim = None


class WineSession(kvx_e2e.Session):
    """A session whose program is the Windows one, run by Wine."""

    def __init__(self, tools, name, **kwargs):
        super().__init__(tools, name, **kwargs)
        if self.own_app_dir:
            os.replace(self.program, os.path.join(self.app_dir, EXE_NAME))
            self.program = os.path.join(self.app_dir, EXE_NAME)
        if tools.sim_dll:
            shutil.copy2(tools.sim_dll, os.path.join(self.app_dir, "hidlink.dll"))

    def env(self, **extra):
        env = super().env(**extra)
        env.update({
            "WINEPREFIX": self.tools.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml,winealsa.drv,winepulse.drv=",
        })
        env.pop("LD_LIBRARY_PATH", None)
        env.update(extra)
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
        # A picture with some progress, unless the update is already over.
        wait_until(lambda: bar_filled(session, SHOWN_PROGRESS) or session.screen().name() != "updating",
                   "progress on the bar", UPDATE_TIMEOUT)
        if session.screen().name() == "updating":
            save(session, screenshots, "updating")
        done = session.wait_for_screen("done", UPDATE_TIMEOUT)
        save(session, screenshots, "done")
        expect(done.ink_signature() != ready.ink_signature(), "the done screen shows the ready screen's text")

        session.click_right_button()            # OK on the done screen
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


def bar_filled(session, fraction):
    """True when the progress bar's fill reaches fraction of its width."""
    x, y, w, _ = kvx_e2e.BAR_BOX
    return not kvx_e2e.near(session.shot().pixel(x + int(w * fraction), y + 3), kvx_e2e.PROGRESS_BACKGROUND, 20)


def failed_update(tools, screenshots):
    """A controller that answers with a wrong code ends on the failed screen."""
    with WineSession(tools, "wine-failed", devices=FAULTY_DEVICE, files=FILES) as session:
        session.start()
        session.click_right_button()
        session.wait_for_screen("ready")
        session.click_right_button()            # Start
        session.wait_for_screen("failed", UPDATE_TIMEOUT)
        save(session, screenshots, "failed")
        session.click_right_button()            # OK
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


def file_error(tools, screenshots):
    """Without update files: the file-error screen after the language screen."""
    with WineSession(tools, "wine-file-error", devices=DEVICE, files=None) as session:
        session.start()
        session.click_right_button()
        session.wait_for_screen("file-error")
        save(session, screenshots, "file-error")
        session.click_right_button()            # OK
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


# A list row of the language box's popup, which Wine opens inside the window.
POPUP_ROW_HEIGHT = 18
GERMAN_INDEX = 2
POPUP_ATTEMPTS = 3
POPUP_TIMEOUT = 5.0
GERMAN_TITLE = "Aktualisierungsprogramm"
JAPANESE_TITLE = "\u30a2\u30c3\u30d7\u30c7\u30fc\u30c8\u30d7\u30ed\u30b0\u30e9\u30e0"


def popup_is_drawn(session):
    """The list covers the screen below the box with its own colours, not black."""
    shot = session.shot()
    x, y, w, h = kvx_e2e.BAR_BOX
    area = (x, y + h + 2, w, kvx_e2e.HEIGHT - (y + h + 2) - 2)
    pixels = area[2] * area[3]
    black = shot.count(area, lambda p: max(p) < 8)
    background = shot.count(area, lambda p: kvx_e2e.near(p, kvx_e2e.BACKGROUND, 10))
    return black < pixels // 2 and background < pixels // 2


def language_choice(tools, screenshots):
    """The language list opens, German is picked, and OK applies it."""
    with WineSession(tools, "wine-language", devices=DEVICE, files=FILES) as session:
        session.start()
        session.click(kvx_e2e.BAR_BOX)
        wait_until(lambda: popup_is_drawn(session), "the language list")
        save(session, screenshots, "language-list")
        # The list's mouse tracker must see the pointer over the row before
        # the press, and the press must last; a press it missed is repeated.
        x, y, w, _ = kvx_e2e.BAR_BOX
        session.x(["xdotool", "mousemove", "--window", session.window, str(x + w // 4),
                   str(y + POPUP_ROW_HEIGHT // 2 + GERMAN_INDEX * POPUP_ROW_HEIGHT), "sleep", "0.4"])
        for _ in range(POPUP_ATTEMPTS):
            session.x(["xdotool", "mousedown", "1", "sleep", "0.2", "mouseup", "1"])
            try:
                wait_until(lambda: not popup_is_drawn(session), "the list to close", POPUP_TIMEOUT)
                break
            except E2EError:
                continue
        expect(not popup_is_drawn(session), "the language list did not take the choice")
        session.click_right_button()            # OK
        session.wait_for_screen("ready")
        wait_until(lambda: session.title() == GERMAN_TITLE, "the German title, not %r" % session.title())
        save(session, screenshots, "ready-german")
        session.click_left_button()             # Schliessen
        code = session.wait_for_exit(60)
        expect(code == 0, "the program ended with %s" % code)


def user_language(tools, screenshots):
    """The start language follows the user's language as Wine reports it."""
    with WineSession(tools, "wine-japanese", devices="", files=FILES, lang="ja_JP.UTF-8") as session:
        session.start()
        session.click_right_button()
        wait_until(lambda: session.title() == JAPANESE_TITLE, "the Japanese title, not %r" % session.title())


def second_instance(tools, screenshots):
    """A second start ends at once with 0 and leaves one window."""
    with WineSession(tools, "wine-second", devices=DEVICE, files=FILES) as session:
        session.start()
        second = session._spawn(["wine", session.program], "second.log", cwd=session.app_dir)
        try:
            code = second.wait(WINE_START_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise E2EError("the second instance did not end")
        expect(code == 0, "the second instance ended with %s" % code)
        expect(len(session.program_windows()) == 1, "windows: %s" % session.program_windows())
        expect(session.app.poll() is None, "the first instance ended")


# Display scaling as Windows sets it: the desktop's pixels per inch, 96 at 100 %.
SCALINGS = [(144, "150"), (192, "200")]
DESKTOP_KEY = "HKCU\\Control Panel\\Desktop"
STEADY_SHOTS = 3
SCALE_ROUNDING = 2


def set_logical_dpi(session, dpi):
    subprocess.run(["wine", "reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                   env=session.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=WINE_START_TIMEOUT, check=True)


def scaled_windows(session, width, height):
    """The program's windows of about width x height: the scaled sizes round."""
    found = []
    out = session.x(["xdotool", "search", "--onlyvisible", "--class", "KVXUpdateProgram"], check=False)
    for window in out.split():
        geometry = session.x(["xdotool", "getwindowgeometry", window], check=False)
        size = geometry.split("Geometry:")[-1].split()[0] if "Geometry:" in geometry else "0x0"
        w, h = (int(part) for part in size.split("x"))
        if abs(w - width) <= SCALE_ROUNDING and abs(h - height) <= SCALE_ROUNDING:
            found.append(window)
    return found


def steady_picture(session):
    """The window's picture once it stopped changing over a few looks."""
    shots = []

    def steady():
        shots.append(session.shot().data)
        return len(shots) >= STEADY_SHOTS and all(shot == shots[-1] for shot in shots[-STEADY_SHOTS:])
    wait_until(steady, "a steady picture")


def scaled_display(tools, screenshots):
    """At 150 % and 200 % display scaling the window grows by the same factor,
    its buttons where the scale puts them; pictures of the language and the
    ready screen."""
    for dpi, name in SCALINGS:
        with WineSession(tools, "wine-scaled-" + name, devices=DEVICE, files=FILES) as session:
            set_logical_dpi(session, dpi)
            try:
                session.start(wait_for_window=False)
                width, height = kvx_e2e.WIDTH * dpi // 96, kvx_e2e.HEIGHT * dpi // 96
                found = wait_until(lambda: scaled_windows(session, width, height),
                                   "a window of %d x %d at %d dpi" % (width, height, dpi), WINE_START_TIMEOUT)
                session.window = found[0]
                steady_picture(session)
                save(session, screenshots, "language-" + name)
                x, y, w, h = kvx_e2e.RIGHT_BUTTON
                session.click((int((x + w / 2) * dpi / 96), int((y + h / 2) * dpi / 96)))   # OK
                wait_until(lambda: session.title() == kvx_e2e.ENGLISH_TITLE, "the ready screen's title")
                steady_picture(session)
                save(session, screenshots, "ready-" + name)
                x, y, w, h = kvx_e2e.LEFT_BUTTON
                session.click((int((x + w / 2) * dpi / 96), int((y + h / 2) * dpi / 96)))   # Close
                code = session.wait_for_exit(60)
                expect(code == 0, "the program ended with %s" % code)
            finally:
                set_logical_dpi(session, 96)


SCENARIOS = [update_to_done, failed_update, not_connected, file_error, language_choice, user_language,
             second_instance, scaled_display]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dll", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("only", nargs="*", help="names of the scenarios to run (default: all)")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    tools = WineTools(args.program, args.sim_dll, args.prefix)

    failed = 0
    for scenario in SCENARIOS:
        if args.only and scenario.__name__ not in args.only:
            continue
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
