"""Drives the real KVXUpdateProgram under Xvfb: one private X server, window
manager, runtime folder and simulated bus per session; clicks with xdotool,
plugs and unplugs controllers with kvx-sim, and reads the screen back from the
window's pixels and title.

Every wait has a time-out; nothing sleeps where it can poll for the state it
waits for.
"""
import os
import shutil
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_update_files  # noqa: E402
from checks import raising  # noqa: E402

PROGRAM_NAME = "KVXUpdateProgram"
WIDTH, HEIGHT = 400, 150
DEFAULT_TIMEOUT = 20.0
# The first window can take long on a loaded machine (fonts, X start-up).
START_TIMEOUT = 60.0
X_START_ATTEMPTS = 3
POLL_INTERVAL = 0.05

# Where MainComponent puts things (see its layout constants).
ICON_BOX = (20, 15, 64, 64)
BAR_BOX = (20, HEIGHT - 80, WIDTH - 40, 20)
RIGHT_BUTTON = (WIDTH - 120, HEIGHT - 40, 100, 20)
LEFT_BUTTON = (WIDTH - 230, HEIGHT - 40, 100, 20)
BACKGROUND = (234, 234, 234)
PROGRESS_BACKGROUND = (8, 8, 8)

ENGLISH_TITLE = "Updater Program"
# Caption ink at 13 px bold: "OK" is about 16 px wide, "Close" and "Start" 26 or more.
CLOSE_CAPTION_MIN_WIDTH = 22


class E2EError(AssertionError):
    pass


# The end-to-end scenarios stop at their first failed expectation.
expect = raising(E2EError)


def wait_until(predicate, what, timeout=DEFAULT_TIMEOUT):
    """Polls predicate until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = predicate()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise E2EError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(POLL_INTERVAL)


#==============================================================================
class Shot:
    """An RGB picture of the window's client area."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(blob):
        # P6 <w> <h> <max>\n<rgb...>
        fields = []
        pos = 0
        while len(fields) < 4:
            while blob[pos:pos + 1].isspace():
                pos += 1
            if blob[pos:pos + 1] == b"#":
                pos = blob.index(b"\n", pos) + 1
                continue
            end = pos
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[pos:end])
            pos = end
        pos += 1
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise E2EError("unexpected picture format %r" % fields)
        width, height = int(fields[1]), int(fields[2])
        return Shot(width, height, blob[pos:pos + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, box):
        x0, y0, w, h = box
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                yield x, y, self.pixel(x, y)

    def count(self, box, predicate):
        return sum(1 for _, _, p in self.pixels(box) if predicate(p))


def is_dark(p):
    return max(p) < 100


def is_warning_yellow(p):
    r, g, b = p
    return r > 180 and g > 150 and b < 120


def near(p, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


class Screen:
    """What one picture of the window shows, read from its pixels."""

    def __init__(self, shot):
        self.shot = shot
        self.icon = shot.count(ICON_BOX, is_warning_yellow) > 200
        # The progress bar paints its own background colour at its edges; the
        # language box (framework look) does not.
        bx, by, bw, bh = BAR_BOX
        self.bar = all(near(shot.pixel(x, y), PROGRESS_BACKGROUND)
                       for x, y in ((bx, by), (bx + bw - 1, by), (bx, by + bh - 1), (bx + bw - 1, by + bh - 1)))
        self.combo = (not self.bar) and shot.count(BAR_BOX, lambda p: not near(p, BACKGROUND, 10)) > bw * bh // 2
        self.right_button = self._button(RIGHT_BUTTON)
        self.left_button = self._button(LEFT_BUTTON)
        self.text_lines, self.text_left = self._text_rows()
        self.right_caption_width = self._caption_width(RIGHT_BUTTON)

    def _button(self, box):
        # The bevel's dark right edge lies inside the button's last column.
        x, y, w, h = box
        column = [self.shot.pixel(x + w - 1, y + row) for row in range(2, h - 2)]
        return all(is_dark(p) for p in column)

    def _caption_width(self, box):
        """Width of the caption's ink inside a button, bevel left out."""
        x, y, w, h = box
        columns = [cx for cx in range(x + 3, x + w - 3)
                   if any(is_dark(self.shot.pixel(cx, cy)) for cy in range(y + 3, y + h - 3))]
        return (columns[-1] - columns[0] + 1) if columns else 0

    def _text_rows(self):
        """Bands of rows with ink above the widgets, and the leftmost inked column."""
        top, bottom = 10, BAR_BOX[1] - 2
        x0 = ICON_BOX[0] + ICON_BOX[2] + 4 if self.icon else 10
        rows = []
        left = WIDTH
        for y in range(top, bottom):
            inked = [x for x in range(x0, WIDTH - 10) if is_dark(self.shot.pixel(x, y))]
            rows.append(bool(inked))
            if inked:
                left = min(left, inked[0])
        bands = 0
        previous = False
        for r in rows:
            if r and not previous:
                bands += 1
            previous = r
        return bands, left

    def ink_signature(self):
        """The dark pixels of the text area, to tell two texts apart."""
        return bytes(1 if is_dark(p) else 0 for _, _, p in self.shot.pixels((0, 0, WIDTH, BAR_BOX[1] - 2)))

    def name(self):
        if self.bar and not self.left_button and not self.right_button:
            return "updating"
        if self.combo and self.left_button and self.right_button:
            return "language"
        if self.icon and self.right_button and not self.left_button:
            if self.text_lines >= 2:
                return "failed"
            # "Close" is wider than "OK".
            return "not-connected" if self.right_caption_width > CLOSE_CAPTION_MIN_WIDTH else "file-error"
        if not self.icon and self.left_button and self.right_button:
            return "ready"
        if not self.icon and self.right_button and not self.left_button and not self.bar:
            return "done"
        return "unknown"

    def __repr__(self):
        return ("Screen(%s: icon=%s bar=%s combo=%s left=%s right=%s lines=%d text_left=%d caption=%d)"
                % (self.name(), self.icon, self.bar, self.combo, self.left_button, self.right_button,
                   self.text_lines, self.text_left, self.right_caption_width))


#==============================================================================
class Session:
    """One X server, one window manager, one program folder and one run of the program."""

    def __init__(self, tools, name, devices="", files=None, lang="en_US.UTF-8", window_manager=True, root=None,
                 app_dir=None):
        self.tools = tools
        self.name = name
        # A given root is the caller's and is kept; a temporary one goes at close.
        self.own_root = root is None
        self.root = tempfile.mkdtemp(prefix="kvx-e2e-%s-" % name) if root is None else root
        # A given program folder (an unpacked download) is the caller's too:
        # the program runs where it lies, beside what came with it.
        self.own_app_dir = app_dir is None
        self.app_dir = os.path.join(self.root, "app") if app_dir is None else app_dir
        self.run_dir = os.path.join(self.root, "run")
        self.home = os.path.join(self.root, "home")
        for folder in (self.app_dir, self.run_dir, self.home):
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.run_dir, stat.S_IRWXU)
        if self.own_app_dir:
            self.program = os.path.join(self.app_dir, PROGRAM_NAME)
            shutil.copy2(tools.program, self.program)
        else:
            self.program = tools.program
        self.files = {}
        if files is not None:
            self.files = make_update_files.write_files(self.app_dir, **files)
        self.devices = devices
        self.lang = lang
        self.processes = []
        self.app = None
        self.window = None
        self.display = None
        self.xvfb = None
        self.window_manager = None
        try:
            self._start_x(window_manager)
        except BaseException:
            self.close(keep=True)
            raise

    # -- environment ---------------------------------------------------------
    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.run_dir,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "KVX_SIM_SOCKET": os.path.join(self.run_dir, "kvx-sim.sock"),
            "KVX_SIM_DEVICES": self.devices,
            # The session's simulated controllers are its own: so are its transfer locks.
            "KVX_SIM_BUS": self.root,
            "LD_LIBRARY_PATH": self.tools.sim_lib_dir,
            "LANG": self.lang,
        })
        if self.display is not None:
            env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def _spawn(self, argv, log_name, **kwargs):
        log = open(os.path.join(self.root, log_name), "wb")
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=kwargs.pop("env", self.env()), **kwargs)
        self.processes.append(process)
        return process

    def _start_x(self, window_manager):
        # A fresh server now and then refuses the window manager; a new server
        # (with a new display number) is tried then.
        for attempt in range(X_START_ATTEMPTS):
            self._start_xvfb()
            try:
                wait_until(self._x_answers, "the X server")
                if window_manager and shutil.which("openbox"):
                    self._start_window_manager()
                return
            except E2EError:
                if attempt + 1 == X_START_ATTEMPTS:
                    raise
                self._stop_xvfb()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not number.endswith(b"\n"):
            if time.monotonic() >= deadline:
                raise E2EError("Xvfb did not start")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise E2EError("Xvfb ended before it named its display")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def _stop_xvfb(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.processes = []
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    def _x_answers(self):
        return subprocess.run(["xprop", "-root"], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT).returncode == 0

    def _start_window_manager(self):
        # The window manager gives the program its title bar, focus and stacking.
        # It claims the screen (_NET_SUPPORTING_WM_CHECK) early in its start-up
        # but handles map requests only at the end of it: a window mapped in
        # between stays unmapped at 1 x 1 for good. Its start-up command runs
        # once it handles them, so that is what is waited for.
        ready = os.path.join(self.root, "window-manager-ready")
        for _ in range(3):
            wm = self._spawn(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(ready)], "openbox.log")
            wait_until(lambda: os.path.exists(ready) or wm.poll() is not None, "the window manager")
            if wm.poll() is None:
                self.window_manager = wm
                return
        raise E2EError("the window manager did not start; see openbox.log")

    def pause_window_manager(self):
        """Stops the window manager, as a loaded machine can, until resume_window_manager."""
        self.window_manager.send_signal(signal.SIGSTOP)

    def resume_window_manager(self):
        self.window_manager.send_signal(signal.SIGCONT)

    def x(self, argv, check=True):
        result = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        if check and result.returncode != 0:
            raise E2EError("%s failed: %s" % (" ".join(argv), result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    # -- the program ---------------------------------------------------------
    def start(self, wait_for_window=True, **extra_env):
        self.app = self._spawn([self.program], "program.log", env=self.env(**extra_env), cwd=self.root)
        if wait_for_window:
            self.window = wait_until(self.find_window, "the updater window", START_TIMEOUT)
            self.wait_for_screen("language")
        return self.app

    def program_windows(self):
        """Visible windows of the program with the main component's size."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--class", PROGRAM_NAME], check=False)
        found = []
        for line in out.split():
            geometry = self.x(["xdotool", "getwindowgeometry", line], check=False)
            if "Geometry: %dx%d" % (WIDTH, HEIGHT) in geometry:
                found.append(line)
        return found

    def find_window(self):
        if self.app.poll() is not None:
            raise E2EError("the program ended with %s before showing its window; log:\n%s"
                           % (self.app.returncode, self.log()))
        windows = self.program_windows()
        return windows[0] if windows else None

    def log(self):
        with open(os.path.join(self.root, "program.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def title(self):
        """The window's title (WM_NAME, which the program sets as UTF-8)."""
        result = subprocess.run(["xprop", "-notype", "-id", self.window, "WM_NAME"],
                                env=self.env(LC_ALL="C.UTF-8"), stdout=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        out = result.stdout.decode("utf-8", errors="replace").strip()
        if "=" not in out:
            return ""
        value = out.split("=", 1)[1].strip()
        return value[1:-1] if value.startswith('"') and value.endswith('"') else value

    def shot(self):
        # xwd reads the window without grabbing anything; ImageMagick's import
        # grabs, which the program sees as losing the focus.
        dump = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT, check=True).stdout
        blob = subprocess.run(["convert", "xwd:-", "-depth", "8", "ppm:-"], input=dump,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT, check=True).stdout
        return Shot.from_ppm(blob)

    def screen(self):
        return Screen(self.shot())

    def wait_for_screen(self, name, timeout=DEFAULT_TIMEOUT):
        """The named screen; name may also be a tuple of screens, any of which will do."""
        names = (name,) if isinstance(name, str) else tuple(name)
        seen = []

        def check():
            try:
                s = self.screen()
            except subprocess.CalledProcessError:
                # The window manager has not shown the window yet, or the
                # program replaced its first window before painting it: look
                # the window up again rather than poll a destroyed one.
                replacement = self.find_window()
                if replacement:
                    self.window = replacement
                return None
            seen[:] = [s]
            return s if s.name() in names else None

        try:
            return wait_until(check, "the %s screen" % " or ".join(names), timeout)
        except E2EError as e:
            raise E2EError("%s; last seen %r" % (e, seen[0] if seen else None))

    def save(self, path, frame=False):
        """A PNG of the window; with frame, of the window manager's frame around it."""
        argv = ["import", "-silent", "-window", self.window]
        if frame:
            argv.insert(2, "-frame")
        subprocess.run(argv + [path], env=self.env(), check=True, timeout=DEFAULT_TIMEOUT)

    def click(self, box_or_point):
        if len(box_or_point) == 4:
            x, y, w, h = box_or_point
            point = (x + w // 2, y + h // 2)
        else:
            point = box_or_point
        # As a hand does it: the pointer comes in from outside, rests, and the
        # button is held a moment. The framework can miss a press that arrives
        # with no motion before it.
        self.x(["xdotool", "mousemove", "0", "0", "sleep", "0.05",
                "mousemove", "--window", self.window, str(point[0]), str(point[1]), "sleep", "0.1",
                "mousedown", "1", "sleep", "0.1", "mouseup", "1"])

    def click_right_button(self):
        self.click(RIGHT_BUTTON)

    def click_left_button(self):
        self.click(LEFT_BUTTON)

    def wait_for_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2EError("the program did not end within %.0f s" % timeout)

    # -- the simulated bus ----------------------------------------------------
    def sim(self, *args):
        result = subprocess.run([self.tools.kvx_sim] + [str(a) for a in args], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        if result.returncode != 0:
            raise E2EError("kvx-sim %s failed: %s%s" % (" ".join(map(str, args)), result.stdout.decode(),
                                                       result.stderr.decode()))
        return result.stdout.decode()

    def sim_devices(self):
        """Rows of `kvx-sim list`: (id, pid, revision, state)."""
        rows = []
        for line in self.sim("list").splitlines():
            parts = line.split()
            if len(parts) >= 4 and parts[0].isdigit():
                rows.append((int(parts[0]), parts[1], parts[2], parts[3]))
        return rows

    def plug(self, description):
        out = self.sim("plug", description)
        return int(out.split()[0])

    def unplug(self, device_id):
        self.sim("unplug", device_id)

    def received_images(self, device_id):
        folder = tempfile.mkdtemp(dir=self.root)
        self.sim("image", device_id, folder)
        images = []
        for name in ("main.bin", "usb.bin"):
            with open(os.path.join(folder, name), "rb") as f:
                images.append(f.read())
        return images

    # -- end -------------------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        failed = kind is not None
        if failed and self.display is not None:
            # What the screen showed when the scenario failed, for the log reader.
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(self.root, "failure.png")],
                           env=self.env(), timeout=DEFAULT_TIMEOUT, check=False)
        self.close(keep=failed)
        return False

    def close(self, keep=False):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if keep and self.own_root:
            print("kept the session's files in %s" % self.root)
        elif self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)


class Tools:
    def __init__(self, program, sim_lib_dir, kvx_sim, kvx_update=None):
        self.program = os.path.abspath(program)
        self.sim_lib_dir = os.path.abspath(sim_lib_dir)
        self.kvx_sim = os.path.abspath(kvx_sim)
        self.kvx_update = os.path.abspath(kvx_update) if kvx_update else None
