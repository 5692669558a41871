#!/usr/bin/env python3
"""Start-up of the real KVXUpdateProgram with the simulated hidlink under Xvfb.

bench/startup.py --program P --sim-lib-dir D [--runs N] [--floor F]

Each run starts the unchanged program (under /usr/bin/time -v) in the same
private X server with a window manager, a simulated KVX-R5 and update files
beside it, and watches the window from outside: its pixels are read straight
from the X server every few milliseconds, and the first picture that shows the
painted language screen ends the measurement. Cancel then ends the program as
a user would, and /usr/bin/time reports the run's peak resident memory.

With --floor, each run of the program is followed by a run of F, the
framework's own empty window built the same way (kvx_startup_floor), measured
alike: its first frame is the first picture filled with the background colour.
The program's figures over the floor's show what the program adds to what the
framework costs anyway.

Prints each run and the medians. Measures; asserts nothing about the figures.
"""
import argparse
import ctypes
import ctypes.util
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kvx_e2e import (E2EError, Screen, Session, Shot, Tools, BACKGROUND,  # noqa: E402
                     PROGRAM_NAME, WIDTH, HEIGHT)

DEVICES = "B3E5@0102"
FILES = dict(model="KVX-R5", version="123", main_records=300, usb_records=60)
DEFAULT_RUNS = 7
POLL_SECONDS = 0.005
# Far beyond any start-up seen; only a program that never paints gets here.
FIRST_FRAME_LIMIT = 120.0
FLOOR_NAME = "KVXStartupFloor"
EXIT_LIMIT = 20.0
# Share of the client area in the background colour once the component has
# painted; an unpainted window shows the black of the server's root.
PAINTED_BACKGROUND_SHARE = 0.5
TIME_TOOL = "/usr/bin/time"


#==============================================================================
# Just enough of Xlib to find the program's window and read its pixels.
class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class XConnection:
    def __init__(self, display_name):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        # A window can go between two requests; Xlib's default handler would
        # end this script for that.
        self.ignore_errors = ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self.ignore_errors)
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise E2EError("cannot open display %s" % display_name)
        self.root = x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return found

    def _class_of(self, window):
        hint = XClassHint()
        if not self.x.XGetClassHint(self.display, window, ctypes.byref(hint)):
            return None
        names = []
        # The strings are Xlib's copies, ours to free.
        for pointer in (hint.res_name, hint.res_class):
            if pointer:
                names.append(ctypes.string_at(pointer))
                self.x.XFree(pointer)
        return names

    def program_window(self, window_class=PROGRAM_NAME):
        """The program's viewable window of the main component's size, or None."""
        pending = [self.root]
        while pending:
            window = pending.pop()
            for child in self._children(window):
                names = self._class_of(child)
                if names is not None and window_class.encode() in names:
                    attributes = XWindowAttributes()
                    if (self.x.XGetWindowAttributes(self.display, child, ctypes.byref(attributes))
                            and attributes.map_state == IS_VIEWABLE
                            and (attributes.width, attributes.height) == (WIDTH, HEIGHT)):
                        return child
                pending.append(child)
        return None

    def grab(self, window):
        """The window's pixels as a Shot, or None when it cannot be read now."""
        image = self.x.XGetImage(self.display, window, 0, 0, WIDTH, HEIGHT, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            info = image.contents
            if info.bits_per_pixel != 32:
                raise E2EError("expected a 32-bit visual, got %d bits per pixel" % info.bits_per_pixel)
            raw = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        finally:
            self.x.XDestroyImage(image)
        # Blue, green, red, pad per pixel (a little-endian TrueColor server).
        rows = [raw[y * info.bytes_per_line:y * info.bytes_per_line + WIDTH * 4] for y in range(HEIGHT)]
        bgrx = b"".join(rows)
        rgb = bytearray(WIDTH * HEIGHT * 3)
        rgb[0::3] = bgrx[2::4]
        rgb[1::3] = bgrx[1::4]
        rgb[2::3] = bgrx[0::4]
        return Shot(WIDTH, HEIGHT, bytes(rgb))


def looks_painted(shot):
    """A quick look before the full reading of the screen."""
    r, g, b = BACKGROUND
    return shot.data.count(bytes((r, g, b))) >= PAINTED_BACKGROUND_SHARE * WIDTH * HEIGHT


#==============================================================================
def peak_rss_kib(report_path):
    with open(report_path) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1])
    raise E2EError("no peak memory in %s" % report_path)


def program_pid(time_pid):
    """The program's process: the one child of /usr/bin/time."""
    try:
        with open("/proc/%d/task/%d/children" % (time_pid, time_pid)) as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except OSError:
        return None


def resident_peak_now_kib(pid):
    """VmHWM of a running process: its peak resident memory so far."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def shows_language_screen(shot):
    return looks_painted(shot) and Screen(shot).name() == "language"


class Subject:
    """What one run starts and how it knows the first frame."""

    def __init__(self, label, program, window_class, first_frame):
        self.label = label
        self.program = program
        self.window_class = window_class
        self.first_frame = first_frame


def one_run(session, xconn, number, subject):
    report = os.path.join(session.root, "time-%s-%d.txt" % (subject.label, number))
    log = open(os.path.join(session.root, "%s-%d.log" % (subject.label, number)), "wb")
    started = time.monotonic()
    process = subprocess.Popen([TIME_TOOL, "-v", "-o", report, subject.program], env=session.env(),
                               cwd=session.root, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    session.processes.append(process)

    mapped_at = painted_at = None
    deadline = started + FIRST_FRAME_LIMIT
    while painted_at is None:
        if process.poll() is not None:
            raise E2EError("%s ended with %s before its first frame" % (subject.label, process.returncode))
        if time.monotonic() > deadline:
            raise E2EError("no painted first frame of %s within %.0f s" % (subject.label, FIRST_FRAME_LIMIT))
        # Looked up on every poll: the program may replace its first window
        # (a change of title bar makes a new one) before it paints.
        window = xconn.program_window(subject.window_class)
        if window is not None and mapped_at is None:
            mapped_at = time.monotonic()
        if window is not None:
            shot = xconn.grab(window)
            seen_at = time.monotonic()
            if shot is not None and subject.first_frame(shot):
                painted_at = seen_at
                break
        time.sleep(POLL_SECONDS)

    pid = program_pid(process.pid)
    peak_at_frame = resident_peak_now_kib(pid) if pid is not None else None

    # Cancel, as a user ends the program on the language screen (the floor
    # ends on any click).
    session.window = str(window)
    session.click_left_button()
    try:
        process.wait(EXIT_LIMIT)
    except subprocess.TimeoutExpired:
        if pid is not None:
            os.kill(pid, signal.SIGTERM)
        process.wait(EXIT_LIMIT)
    log.close()

    return {
        "mapped_ms": (mapped_at - started) * 1000.0,
        "first_frame_ms": (painted_at - started) * 1000.0,
        "peak_rss_mib": peak_rss_kib(report) / 1024.0,
        "peak_at_frame_mib": (peak_at_frame or 0) / 1024.0,
        "exit": process.returncode,
    }


def describe(label, number, result):
    print("%s run %d: window mapped %.0f ms, first painted frame %.0f ms, peak RSS %.1f MiB"
          " (%.1f MiB at the first frame), exit %s"
          % (label, number, result["mapped_ms"], result["first_frame_ms"], result["peak_rss_mib"],
             result["peak_at_frame_mib"], result["exit"]), flush=True)


def spread(values):
    return "%.2f / %.2f / %.2f" % (min(values), statistics.median(values), max(values))


def summarise(label, runs):
    print("%s, median of %d runs: window mapped %.0f ms, first painted frame %.0f ms, peak RSS %.1f MiB"
          " (%.1f MiB at the first frame)"
          % (label, len(runs), statistics.median(r["mapped_ms"] for r in runs),
             statistics.median(r["first_frame_ms"] for r in runs),
             statistics.median(r["peak_rss_mib"] for r in runs),
             statistics.median(r["peak_at_frame_mib"] for r in runs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--runs", type=int, default=DEFAULT_RUNS)
    parser.add_argument("--floor", help="kvx_startup_floor, measured after each run of the program")
    args = parser.parse_args()

    if args.runs < 1:
        parser.error("--runs must be 1 or more")
    if not os.access(TIME_TOOL, os.X_OK):
        sys.exit("startup.py: %s is missing (scripts/setup.sh installs it)" % TIME_TOOL)
    if args.floor and not os.access(args.floor, os.X_OK):
        sys.exit("startup.py: %s is not a program" % args.floor)

    # The controller comes from KVX_SIM_DEVICES; kvx-sim is not needed.
    tools = Tools(args.program, args.sim_lib_dir, os.devnull)
    runs, floor_runs = [], []
    with Session(tools, "startup", devices=DEVICES, files=FILES) as session:
        subjects = [(Subject("program", session.program, PROGRAM_NAME, shows_language_screen), runs)]
        if args.floor:
            subjects.append((Subject("floor", os.path.abspath(args.floor), FLOOR_NAME, looks_painted), floor_runs))
        xconn = XConnection(session.display)
        try:
            for number in range(1, args.runs + 1):
                for subject, results in subjects:
                    result = one_run(session, xconn, number, subject)
                    results.append(result)
                    describe(subject.label, number, result)
        finally:
            xconn.close()

    summarise("program", runs)
    if floor_runs:
        summarise("floor", floor_runs)
        # Each run of the program over the floor's run right after it, so that
        # both saw about the same load.
        print("program over floor, min / median / max of %d pairs: first painted frame %s, peak RSS %s" % (
            len(runs), spread([p["first_frame_ms"] / f["first_frame_ms"] for p, f in zip(runs, floor_runs)]),
            spread([p["peak_rss_mib"] / f["peak_rss_mib"] for p, f in zip(runs, floor_runs)])))


if __name__ == "__main__":
    main()
