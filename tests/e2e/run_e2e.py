#!/usr/bin/env python3
"""End-to-end scenarios of KVXUpdateProgram against the simulated flavour of
hidlink, each in a private X server: run_e2e.py SCENARIO --program P
--sim-lib-dir D --kvx-sim K [--kvx-update U] [--keep]. Exit 0 when the
scenario passes."""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvx_e2e import (E2EError, Session, expect, Tools, wait_until, ENGLISH_TITLE, BAR_BOX, START_TIMEOUT,  # noqa: E402
                     DEFAULT_TIMEOUT, PROGRAM_NAME)
import make_update_files  # noqa: E402

R5_OLD = "B3E5@0102"
M2 = "B3E9@0100"
FILES_R5 = dict(model="KVX-R5", version="123", main_records=300, usb_records=60)
# Enough records and USB timing that the transfer runs for seconds.
FILES_R5_LONG = dict(model="KVX-R5", version="123", main_records=1500, usb_records=200, short_last=7)
SLOW_LINK = ":latency_us=2000"
# Slow enough that a transfer outlasts any step of a scenario until it is sped up.
CRAWL = ":latency_us=400000"
# The simulated controller restarts after an update with this revision.
NEXT_REVISION = ":next_rev=0123"

# How long a screen must stay unchanged after an event that must not change it.
STEADY_SECONDS = 1.5
# How long the window manager stays stopped while the program starts.
WINDOW_MANAGER_PAUSE = 1.0
POPUP_ATTEMPTS = 5
POPUP_TIMEOUT = 3.0

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def stays(session, name, seconds=STEADY_SECONDS):
    """The screen shows name throughout the period (an event that must change nothing)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        screen = session.screen()
        expect(screen.name() == name, "expected the %s screen to stay, saw %r" % (name, screen))
        time.sleep(0.1)


def device_ids(session, pid="B3E5"):
    return [row[0] for row in session.sim_devices() if row[1] == pid and row[3] != "unplugged"]


def open_language_popup_and_pick(session, index, count=12):
    """Opens the language box and clicks the index-th language of count."""
    def popup():
        # The list opens below the box as a window of its own, as wide as the box.
        out = session.x(["xdotool", "search", "--onlyvisible", "--class", PROGRAM_NAME], check=False)
        for window in out.split():
            if window == session.window:
                continue
            geometry = session.x(["xdotool", "getwindowgeometry", window], check=False)
            for line in geometry.splitlines():
                line = line.strip()
                if line.startswith("Geometry:"):
                    w, h = (int(v) for v in line.split()[1].split("x"))
                    if w == BAR_BOX[2] and h > count * 10:
                        return window, h
        return None

    # The list closes at once when none of the program's windows has the
    # focus, which the window manager may not have given yet: try again.
    found = None
    for _ in range(POPUP_ATTEMPTS):
        session.x(["xdotool", "windowfocus", "--sync", session.window])
        # The pointer comes in from outside and holds the button a moment, so
        # the box sees it enter and press as a user's hand would.
        session.x(["xdotool", "mousemove", "0", "0", "sleep", "0.1",
                   "mousemove", "--window", session.window, str(BAR_BOX[0] + BAR_BOX[2] // 2),
                   str(BAR_BOX[1] + BAR_BOX[3] // 2), "sleep", "0.1",
                   "mousedown", "1", "sleep", "0.2", "mouseup", "1"])
        try:
            found = wait_until(popup, "the language list", POPUP_TIMEOUT)
            break
        except E2EError:
            continue
    expect(found is not None, "the language list did not open")
    window, height = found
    item_height = (height - 4) // count
    # The list reacts to what its mouse tracker sees: it must see the pointer
    # over the item, then the button down and up, a quarter second or more after
    # it opened. An instant click passes unseen.
    session.x(["xdotool", "mousemove", "--window", window, str(BAR_BOX[2] // 2),
               str(2 + item_height * index + item_height // 2), "sleep", "0.4"])
    # The tracker polls the button; a press it missed is pressed again.
    for _ in range(POPUP_ATTEMPTS):
        session.x(["xdotool", "mousedown", "1", "sleep", "0.2", "mouseup", "1"])
        try:
            wait_until(lambda: popup() is None, "the language list to close", POPUP_TIMEOUT)
            break
        except E2EError:
            continue
    expect(popup() is None, "the language list did not take the choice")
    # Where the list lay, the window can show the list's last picture until its
    # next repaint (an X expose the framework may answer late); the next click
    # changes the screen and repaints it whole.


#==============================================================================
@scenario
def language_screen(tools):
    """The language screen stays while controllers come and go; a language
    chosen and then cancelled ends the program with exit code 0."""
    with Session(tools, "language", files=FILES_R5) as s:
        s.start()
        screen = s.screen()
        expect(screen.combo and screen.left_button and screen.right_button and not screen.icon,
               "language screen: %r" % screen)
        device = s.plug(R5_OLD)
        stays(s, "language")
        s.unplug(device)
        stays(s, "language")
        open_language_popup_and_pick(s, 2)     # Deutsch
        s.click_left_button()                  # Cancel
        expect(s.wait_for_exit() == 0, "Cancel should end the program with 0")


@scenario
def language_choice(tools):
    """OK applies the chosen language: the next screen and the window title
    follow it; the start language follows the user's locale."""
    with Session(tools, "language-choice", devices=R5_OLD, files=FILES_R5) as s:
        s.start()
        open_language_popup_and_pick(s, 1)     # Français
        s.click_right_button()                 # OK
        s.wait_for_screen("ready")
        wait_until(lambda: s.title() == "Programme de mise à jour", "the French title, not %r" % s.title())
        s.click_left_button()                  # Fermer
        expect(s.wait_for_exit() == 0, "Close should end the program with 0")

    with Session(tools, "locale", files=FILES_R5, lang="ja_JP.UTF-8") as s:
        s.start()
        s.click_right_button()
        # The not-connected screen; its caption is not the English one the
        # screen reader knows, so only the widgets are checked.
        screen = wait_until(lambda: (lambda x: x if x.icon and x.right_button and not x.left_button else None)(s.screen()),
                            "the not-connected screen")
        expect(screen.text_lines == 1, "one line of text: %r" % screen)
        wait_until(lambda: s.title() == "アップデートプログラム", "the Japanese title, not %r" % s.title())


@scenario
def not_connected(tools):
    """Without a controller: the not-connected screen; the model's controller
    turns it into the ready screen and back; another model's changes nothing."""
    with Session(tools, "not-connected", files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("not-connected")
        expect(s.title() == ENGLISH_TITLE, "title after OK: %r" % s.title())
        other = s.plug(M2)
        stays(s, "not-connected")
        device = s.plug(R5_OLD)
        s.wait_for_screen("ready")
        s.unplug(device)
        s.wait_for_screen("not-connected")
        s.unplug(other)
        s.plug(R5_OLD)
        s.wait_for_screen("ready")
        s.click_left_button()                  # Close
        expect(s.wait_for_exit() == 0, "Close should end the program with 0")


@scenario
def ready_follows_controller(tools):
    """The ready screen shows the connected controller's version: another
    revision plugged in shows other text; Close quits."""
    with Session(tools, "ready", devices=R5_OLD, files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        first = s.wait_for_screen("ready")
        s.unplug(device_ids(s)[0])
        s.wait_for_screen("not-connected")
        s.plug("B3E5@0150")
        s.wait_for_screen("ready")
        wait_until(lambda: s.screen().ink_signature() != first.ink_signature(),
                   "the ready screen to show the new controller's version")
        s.unplug(device_ids(s)[0])
        s.wait_for_screen("not-connected")
        s.plug(R5_OLD)
        s.wait_for_screen("ready")
        wait_until(lambda: s.screen().ink_signature() == first.ink_signature(),
                   "the ready screen to show the first version again")
        s.click_left_button()
        expect(s.wait_for_exit() == 0, "Close should end the program with 0")


@scenario
def successful_update(tools):
    """Start sends both files: the updating screen with a growing bar and no
    buttons, then the done screen, which stays when the controller restarts;
    the controller received the files' records byte for byte."""
    with Session(tools, "update", devices=R5_OLD + SLOW_LINK + NEXT_REVISION, files=FILES_R5_LONG) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        device = device_ids(s)[0]
        s.click_right_button()                 # Start
        s.wait_for_screen("updating")
        bar_x, bar_y, bar_w, bar_h = BAR_BOX

        def filled():
            shot = s.shot()
            row = bar_y + bar_h // 2
            return sum(1 for x in range(bar_x + 2, bar_x + bar_w - 2) if shot.pixel(x, row)[0] > 60)

        first = filled()
        wait_until(lambda: s.screen().name() != "updating" or filled() > first + 10, "the bar to grow")
        s.wait_for_screen("done", timeout=120)
        # The controller restarts with the new firmware: removal, then arrival.
        wait_until(lambda: any(r[2] == "0123" for r in s.sim_devices()), "the controller's restart")
        stays(s, "done")
        main_image, usb_image = s.received_images(device_ids(s)[0] if device_ids(s) else device)
        names = sorted(s.files)
        expected = {name: make_update_files.expected_image(data) for name, data in s.files.items()}
        expect(main_image == expected["KXR5MAIN.UPD"], "MAIN image differs from the file (%d vs %d bytes)"
               % (len(main_image), len(expected["KXR5MAIN.UPD"])))
        expect(usb_image == expected["KXR5USB.UPD"], "USB image differs from the file (%s)" % names)
        s.click_right_button()                 # OK
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def second_controller_during_restart(tools):
    """A second KVX-R5, at the files' version, plugged in while the updated
    one restarts: the done screen stays, and the history holds the updated
    one's own version (1.50) and port, never the newcomer's 1.23."""
    with Session(tools, "second", devices=R5_OLD + ":next_rev=0150:restart_ms=2500", files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        updated = device_ids(s)[0]
        s.click_right_button()                 # Start
        s.wait_for_screen("done", timeout=120)
        wait_until(lambda: any(r[0] == updated and r[3] == "unplugged" for r in s.sim_devices()), "the restart")
        s.plug("B3E5@0123:restart=0")
        history = os.path.join(s.home, ".local", "state", "kvx-update", "history.jsonl")

        def entries():
            # The attempt's line as completed; its in-progress line went in before the first command.
            try:
                with open(history, encoding="utf-8") as f:
                    return [e for e in (json.loads(line) for line in f if line.strip()) if e.get("outcome") != "in-progress"]
            except OSError:
                return []

        wait_until(lambda: entries(), "the history entry", timeout=30)
        stays(s, "done")
        found = entries()
        expect(len(found) == 1, "one completed history entry expected, found %d" % len(found))
        entry = found[0]
        expect(entry.get("versionAfter") == 150 and entry.get("outcome") == "failed"
               and entry.get("cause") == "other-version",
               "the history should hold the updated controller's 1.50: %r" % entry)
        expect(str(entry.get("port", "")).endswith("-1"), "the entry should name the first port: %r" % entry)
        s.click_right_button()                 # OK
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def unplug_during_update(tools):
    """Unplugging the controller while the transfer runs gives the failed
    screen, which stays when the controller comes back; OK quits."""
    with Session(tools, "unplug", devices=R5_OLD + SLOW_LINK, files=FILES_R5_LONG) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        s.click_right_button()
        s.wait_for_screen("updating")
        s.unplug(device_ids(s)[0])
        s.wait_for_screen("failed")
        s.plug(R5_OLD)
        stays(s, "failed")
        s.click_right_button()
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def controller_fault(tools):
    """A controller that answers with a wrong code fails the transfer."""
    with Session(tools, "fault", devices=R5_OLD + SLOW_LINK, files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        s.sim("fault", device_ids(s)[0], "wrong_code:20")
        s.click_right_button()
        s.wait_for_screen("failed", timeout=30)
        s.click_right_button()
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def file_changed_on_ready(tools):
    """An update file cut short while the ready screen shows: Start leads to
    the failed screen, and the controller receives no record."""
    with Session(tools, "changed", devices=R5_OLD, files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        main_path = os.path.join(s.app_dir, "KXR5MAIN.UPD")
        with open(main_path, "r+b") as f:
            f.truncate(len(s.files["KXR5MAIN.UPD"]) // 2)
        s.click_right_button()                 # Start
        s.wait_for_screen("failed", timeout=30)
        main_image, usb_image = s.received_images(device_ids(s)[0])
        expect(main_image == b"" and usb_image == b"",
               "the controller received %d MAIN and %d USB bytes" % (len(main_image), len(usb_image)))
        s.click_right_button()                 # OK
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def pipe_beside_program(tools):
    """A named pipe called like an update file does not keep the window from
    appearing; the valid files beside it are used."""
    with Session(tools, "pipe", devices=R5_OLD, files=FILES_R5) as s:
        os.mkfifo(os.path.join(s.app_dir, "KXM2MAIN.UPD"))
        os.remove(os.path.join(s.app_dir, "KXR5USB.UPD"))
        os.mkfifo(os.path.join(s.app_dir, "KXR5USB.UPD"))
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        s.click_left_button()                  # Close
        expect(s.wait_for_exit() == 0, "Close should end the program with 0")


def copy_program_and_files_into(session, folder_fd):
    """Puts the program and the update files into the folder open as folder_fd,
    without naming its path, which may be longer than the system takes."""
    with open(session.tools.program, "rb") as f:
        contents = {PROGRAM_NAME: (f.read(), 0o755)}
    contents.update({name: (data, 0o644) for name, data in session.files.items()})
    for name, (data, mode) in contents.items():
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode, dir_fd=folder_fd)
        with os.fdopen(fd, "wb") as f:
            f.write(data)


def start_and_expect_ready(session, argv, preexec_fn=None):
    session.app = session._spawn(argv, "program.log", preexec_fn=preexec_fn)
    session.window = wait_until(session.find_window, "the updater window", START_TIMEOUT)
    session.wait_for_screen("language")
    session.click_right_button()
    session.wait_for_screen("ready")
    session.click_left_button()                # Close
    expect(session.wait_for_exit() == 0, "Close should end the program with 0")


@scenario
def unusual_program_folder(tools):
    """The update files are found beside the program in a folder whose name is
    not valid UTF-8, and in a folder whose path is longer than 4096 bytes with
    the program started by a relative name from inside it."""
    with Session(tools, "odd-name", devices=R5_OLD, files=FILES_R5) as s:
        folder = os.path.join(os.fsencode(s.root), b"app-\xff\xfe-\xc3")
        os.mkdir(folder)
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            copy_program_and_files_into(s, folder_fd)
        finally:
            os.close(folder_fd)
        start_and_expect_ready(s, [os.path.join(folder, os.fsencode(PROGRAM_NAME))])

    with Session(tools, "deep", devices=R5_OLD, files=FILES_R5) as s:
        steps = ["deep-%02d-" % i + "x" * 200 for i in range(22)]
        folder_fd = os.open(s.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for step in steps:
                os.mkdir(step, dir_fd=folder_fd)
                inner = os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder_fd)
                os.close(folder_fd)
                folder_fd = inner
            copy_program_and_files_into(s, folder_fd)
        finally:
            os.close(folder_fd)
        expect(len(s.root) + sum(len(step) + 1 for step in steps) > 4096, "the folder is not deep enough")

        def enter_folder():
            os.chdir(s.root)
            for step in steps:
                os.chdir(step)

        start_and_expect_ready(s, ["./" + PROGRAM_NAME], enter_folder)


@scenario
def file_error(tools):
    """Without usable update files every screen after the language screen is
    the file-error screen; controllers change nothing; OK quits."""
    with Session(tools, "file-error", devices=R5_OLD, files=None) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("file-error")
        s.unplug(device_ids(s)[0])
        stays(s, "file-error")
        s.plug(R5_OLD)
        stays(s, "file-error")
        s.click_right_button()
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def second_instance(tools):
    """A second start shows no second window, brings the first to the front
    and ends with exit code 0."""
    with Session(tools, "second", files=FILES_R5) as s:
        s.start()
        other = s._spawn(["xclock"], "xclock.log")
        clock = wait_until(lambda: s.x(["xdotool", "search", "--onlyvisible", "--class", "xclock"], check=False).split(),
                           "another window")[0]
        s.x(["xdotool", "windowfocus", "--sync", clock])
        wait_until(lambda: s.x(["xdotool", "getactivewindow"], check=False).strip() == clock, "the other window's focus")
        second = subprocess.run([s.program], env=s.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=DEFAULT_TIMEOUT)
        expect(second.returncode == 0, "second start exited with %d: %s" % (second.returncode, second.stderr.decode()))
        wait_until(lambda: s.x(["xdotool", "getactivewindow"], check=False).strip() == s.window,
                   "the first window to come to the front")
        expect(len(s.program_windows()) == 1, "a second window appeared")
        other.terminate()
        s.click_left_button()
        expect(s.wait_for_exit() == 0, "Cancel should end the program with 0")


@scenario
def window_manager_slow_at_start(tools):
    """The window appears when the window manager, just started, is too busy
    to answer while the program maps its window."""
    with Session(tools, "slow-wm", files=FILES_R5) as s:
        s.pause_window_manager()
        try:
            s.start(wait_for_window=False)
            # The notice socket is opened once the window has been asked for.
            wait_until(lambda: os.path.exists(os.path.join(s.run_dir, "KVXUpdateProgram.sock"))
                       or s.app.poll() is not None, "the program to ask for its window", START_TIMEOUT)
            time.sleep(WINDOW_MANAGER_PAUSE)
        finally:
            s.resume_window_manager()
        s.window = wait_until(s.find_window, "the updater window", START_TIMEOUT)
        s.wait_for_screen("language")
        s.click_left_button()                  # Cancel
        expect(s.wait_for_exit() == 0, "Cancel should end the program with 0")


def start_kvx_update(session, devices, *options):
    """kvx-update on a simulated bus of its own, whose controllers have the same
    paths as the session's, updating from the session's files; returns once it
    has taken the controller (its first line) and is sending to it, with the
    control socket of its bus."""
    expect(session.tools.kvx_update is not None, "this scenario needs --kvx-update")
    socket = os.path.join(session.run_dir, "cli-%d.sock" % len(session.processes))
    command = [session.tools.kvx_update, "update", session.app_dir, "--restart-timeout", "0"] + list(options)
    process = subprocess.Popen(command, env=session.env(KVX_SIM_DEVICES=devices, KVX_SIM_SOCKET=socket),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    session.processes.append(process)
    first = process.stdout.readline().decode()
    if not first.startswith("Updating HID"):
        err = process.communicate(timeout=DEFAULT_TIMEOUT)[1].decode()
        raise E2EError("kvx-update began with %r: %s" % (first, err))
    return process, socket


def speed_up(session, socket):
    """Takes the crawl off every controller of the bus behind socket."""
    env = session.env(KVX_SIM_SOCKET=socket)
    listed = subprocess.run([session.tools.kvx_sim, "list"], env=env, stdout=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
    for line in listed.stdout.decode().splitlines():
        if line.split() and line.split()[0].isdigit():
            subprocess.run([session.tools.kvx_sim, "fault", line.split()[0], "latency_us:0"], env=env,
                           stdout=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT, check=True)


def expect_finished(process, name):
    out, err = process.communicate(timeout=120)
    expect(process.returncode == 0, "%s ended with %d: %s" % (name, process.returncode, err.decode()))


@scenario
def two_updaters(tools):
    """Two updaters, one controller. While kvx-update sends to the controller
    (on a simulated bus of its own, whose controller has the same device
    path), Start shows the failed screen and sends nothing, and kvx-update
    completes. kvx-update on another controller of the model leaves Start
    alone; while the window program sends, a kvx-update for its controller is
    refused with exit 18, naming the program, and the program's transfer
    completes. The transfers crawl (0.4 s per report each way) until the other
    updater has been seen at its end, so the order does not hang on timing."""
    with Session(tools, "two-updaters-refused", devices=R5_OLD, files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        device = device_ids(s)[0]
        cli, cli_bus = start_kvx_update(s, R5_OLD + CRAWL)
        s.click_right_button()                 # Start
        s.wait_for_screen("failed")
        expect(s.received_images(device) == [b"", b""], "the refused program sent records")
        expect(cli.poll() is None, "kvx-update ended before Start was refused, which proves nothing")
        speed_up(s, cli_bus)
        expect_finished(cli, "kvx-update beside the refused program")
        s.click_right_button()                 # OK
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")

    with Session(tools, "two-updaters-holding", devices=R5_OLD + CRAWL, files=FILES_R5) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        device = device_ids(s)[0]
        # The second KVX-R5 of kvx-update's bus has another path than the program's controller.
        other, other_bus = start_kvx_update(s, "%s,%s" % (R5_OLD + CRAWL, R5_OLD + CRAWL), "--device", "1")
        s.click_right_button()                 # Start
        s.wait_for_screen("updating")
        expect(other.poll() is None, "kvx-update on the other controller ended before Start, which proves nothing")
        bus = os.path.join(s.run_dir, "refused.sock")
        refused = subprocess.run([tools.kvx_update, "update", s.app_dir, "--restart-timeout", "0"],
                                 env=s.env(KVX_SIM_DEVICES=R5_OLD, KVX_SIM_SOCKET=bus),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        said = refused.stderr.decode()
        expect(refused.returncode == 18,
               "kvx-update beside the updating program ended with %d: %s" % (refused.returncode, said))
        expect("another updater holds it: %s (pid %d)" % (PROGRAM_NAME, s.app.pid) in said, "kvx-update said %r" % said)
        s.sim("fault", device, "latency_us:0")
        speed_up(s, other_bus)
        s.wait_for_screen("done", timeout=120)
        expected = [make_update_files.expected_image(s.files[name]) for name in ("KXR5MAIN.UPD", "KXR5USB.UPD")]
        expect(s.received_images(device) == expected, "the program's controller did not receive the files whole")
        expect_finished(other, "kvx-update on the other controller")
        s.click_right_button()                 # OK
        expect(s.wait_for_exit() == 0, "OK should end the program with 0")


@scenario
def no_display(tools):
    """Without a usable display the program says so and ends with an error,
    rather than crashing."""
    with Session(tools, "no-display", files=FILES_R5, window_manager=False) as s:
        for display in (None, ":4242"):
            env = s.env()
            env.pop("DISPLAY", None)
            if display:
                env["DISPLAY"] = display
            result = subprocess.run([s.program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=DEFAULT_TIMEOUT)
            expect(result.returncode == 2, "DISPLAY=%s: exit code %d" % (display, result.returncode))
            expect(b"display" in result.stderr.lower(), "DISPLAY=%s: no message: %r" % (display, result.stderr))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("scenario", choices=sorted(SCENARIOS) + ["all"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--kvx-sim", required=True)
    parser.add_argument("--kvx-update")
    args = parser.parse_args(argv)
    tools = Tools(args.program, args.sim_lib_dir, args.kvx_sim, args.kvx_update)
    names = sorted(SCENARIOS) if args.scenario == "all" else [args.scenario]
    failed = 0
    for name in names:
        started = time.monotonic()
        try:
            SCENARIOS[name](tools)
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
        except (E2EError, subprocess.SubprocessError, OSError) as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
