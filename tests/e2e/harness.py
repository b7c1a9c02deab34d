# SPDX-License-Identifier: MIT
"""Runs the real Tickwright for the end-to-end tests and lets a scenario see and drive it as a user would.

The outer side (run by CTest, as root) makes a work folder, starts Xvfb and runs the scenario again inside
`dbus-run-session`, optionally as another user; it ends everything it started, whatever happens. The inner side
starts the program with accessibility on, reads every window, box text, caption and message box through AT-SPI
(pyatspi) and types and clicks with xdotool. There is no window manager: windows get the focus by a click.
"""

import argparse
import contextlib
import os
import select
import shutil
import signal
import subprocess
import sys
import time

# Long enough for a loaded two-core machine; a healthy run waits a fraction of these.
START_TIMEOUT = 30.0
STEP_TIMEOUT = 15.0


class Failed(AssertionError):
    pass


# The exit code of a scenario that needs what the machine does not give it.
SKIPPED = 77


class Skipped(Exception):
    pass


def in_ci():
    """CI sets CI=true. There a test that cannot run fails instead of being skipped, so that a package missing
    from the lists tools/install-deps installs never passes as a green run."""
    return os.environ.get("CI") == "true"


def cannot_run(name, why):
    """The end of a test that cannot run on this machine, `why` saying what it needs and how to get it: skipped
    (exit code 77), or failed in CI. Gives the exit code."""
    if in_ci():
        print(f"FAILED: {name}: cannot run here: {why}; in CI (CI=true) a test that cannot run fails", flush=True)
        return 1
    print(f"SKIPPED: {name}: {why}", flush=True)
    return SKIPPED


def wait_for(what, probe, timeout=STEP_TIMEOUT, interval=0.05, seen=None):
    """Calls probe() until it gives something true, and gives that; fails naming `what` after `timeout` seconds,
    and what `seen()` tells of the state at that moment."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # an object that went away between two calls: try again
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            if seen:
                try:
                    detail += f"; {seen()}"
                except Exception as error:
                    detail += f"; (could not tell the state: {error})"
            raise Failed(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def check(condition, message):
    if not condition:
        raise Failed(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failed(f"{what}: expected {shorten(expected)}, got {shorten(actual)}")


def shorten(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"


def kill_group(pgid):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signal.SIGKILL)


# ----------------------------------------------------------------------------------------------------------------
# Outer side


class VirtualDisplay:
    """An Xvfb of its own, on the first free display number, which it names when it is ready."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + START_TIMEOUT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    raise Failed(f"Xvfb did not start (see {self.log_path}): {self.log_tail()}")
                number += chunk
        except BaseException:
            self.__exit__(None, None, None)
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def log_tail(self):
        with contextlib.suppress(OSError), open(self.log_path, errors="replace") as log:
            return log.read()[-2000:]
        return ""

    def __exit__(self, *_):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                kill_group(self.process.pid)
                self.process.wait()


def run_inside_session(command, env, timeout, user=None):
    """Runs `command` inside a session bus of its own, as `user` when given; ends the whole process group after
    it, the bus and the accessibility services it started included. Gives the exit code."""
    full = ["dbus-run-session", "--"] + command
    if user:
        full = ["setpriv", f"--reuid={user}", f"--regid={group_of(user)}", "--clear-groups", "--"] + full
    process = subprocess.Popen(full, env=env, stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        print(f"FAILED: the scenario did not end within {timeout:.0f} s and was stopped", flush=True)
        return 124
    finally:
        kill_group(process.pid)
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(5)


def group_of(user):
    import grp
    import pwd
    return grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name


def remove_tree(path):
    """Removes a work folder, also the parts a scenario made read-only."""
    for root, dirs, _ in os.walk(path):
        for name in dirs:
            with contextlib.suppress(OSError):
                os.chmod(os.path.join(root, name), 0o755)
    shutil.rmtree(path, ignore_errors=True)


# ----------------------------------------------------------------------------------------------------------------
# Inner side


def atspi():
    """pyatspi with every cache off: the program's windows come and go and their texts change between reads."""
    import pyatspi
    from gi.repository import Atspi
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.set_cache_mask(Atspi.Cache.NONE)
    return pyatspi, desktop


def xdotool(*args, timeout=STEP_TIMEOUT):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise Failed(f"xdotool {' '.join(map(str, args))} failed: {result.stderr.strip()}")
    return result.stdout


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def extents(accessible):
    import pyatspi
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def click(accessible):
    x, y, width, height = extents(accessible)
    check(width > 0 and height > 0, f"{describe(accessible)} is not on the screen")
    # No --sync: it waits for the pointer to move, for ever when it is already there.
    xdotool("mousemove", x + width // 2, y + height // 2, "click", "1")


def describe(accessible):
    try:
        return f"{accessible.getRoleName()} {accessible.name!r}"
    except Exception:
        return "an object that is gone"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def tree(accessible, depth=0):
    """The accessible tree as text, for failure reports."""
    lines = []
    try:
        line = f"{'  ' * depth}{accessible.getRoleName()} name={accessible.name!r}"
        if accessible.description:
            line += f" description={accessible.description!r}"
        with contextlib.suppress(Exception):
            line += f" text={shorten(text_of(accessible), 120)}"
        with contextlib.suppress(Exception):
            line += f" at={extents(accessible)}"
        lines.append(line)
        for child in children(accessible):
            lines.extend(tree(child, depth + 1))
    except Exception as error:
        lines.append(f"{'  ' * depth}<gone: {error}>")
    return lines


def screenshot_pixels(area=None):
    """The screen, or an (x, y, width, height) area of it, as (width, height, rgb bytes)."""
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*area)] if area else []
    data = subprocess.run(["import", "-window", "root", *crop, "-depth", "8", "ppm:-"], capture_output=True,
                          timeout=STEP_TIMEOUT, check=True).stdout
    fields = []
    position = 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    position += 1
    return int(fields[1]), int(fields[2]), data[position:]


def red_share(area):
    """The share of clearly red pixels in an (x, y, width, height) area of the screen: the critical icon is a red
    disc, the other icons are blue or yellow."""
    _, _, pixels = screenshot_pixels(area)
    red = sum(1 for i in range(0, len(pixels) - 2, 3)
              if pixels[i] > 150 and pixels[i + 1] < 110 and pixels[i + 2] < 110)
    return red / max(len(pixels) // 3, 1)


def wait_painted(accessible):
    """Waits until the program has drawn the window: light background and dark text in its middle. AT-SPI calls a
    window showing as soon as it is asked to show, and the X server fills a new window with its background colour
    when it maps it; a user acts only on what the program has drawn."""
    def painted():
        x, y, width, height = extents(accessible)
        if width <= 0 or height <= 0:
            return False
        _, _, pixels = screenshot_pixels((x + width // 8, y + height // 4, width * 3 // 4, height // 2))
        levels = [sum(pixels[i:i + 3]) // 3 for i in range(0, len(pixels) - 2, 3)]
        return any(level < 80 for level in levels) and any(level > 170 for level in levels)
    wait_for(f"{describe(accessible)} to be drawn", painted)


class MessageBox:
    def __init__(self, accessible):
        self.accessible = accessible
        self.title = accessible.name
        parts = children(accessible)
        self.text = "\n".join(c.name for c in parts if c.getRoleName() == "label" and c.name)
        # QMessageBox shows its icon as an image; without an icon there is only an empty, hidden label.
        icons = [extents(c) for c in parts if c.getRoleName() == "image"]
        self.icon_area = next((area for area in icons if area[2] > 0 and area[3] > 0), None)
        self.buttons = [b.name for b in self._buttons()]

    def _buttons(self):
        found = []
        stack = list(children(self.accessible))
        while stack:
            child = stack.pop(0)
            if child.getRoleName() == "push button":
                found.append(child)
            else:
                stack[:0] = children(child)
        return found

    def has_critical_icon(self):
        return self.icon_area is not None and red_share(self.icon_area) > 0.2

    def press(self, name):
        matching = [b for b in self._buttons() if b.name == name]
        check(matching, f"the message box {self.text[:80]!r} has no button {name!r}, only {self.buttons}")
        click(matching[0])

    def __repr__(self):
        return f"message box {self.title!r} {shorten(self.text, 200)} buttons {self.buttons}"


class Program:
    """One run of the program, seen through AT-SPI."""

    def __init__(self, path, env, log_path, args=()):
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([path, *args], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log)
        self.pyatspi, self.desktop = atspi()
        self._application = None

    @property
    def pid(self):
        return self.process.pid

    def application(self):
        if self._application is None:
            def find():
                check(self.process.poll() is None,
                      f"the program ended with exit code {self.process.returncode} before it showed anything")
                for application in children(self.desktop):
                    if application is not None and application.get_process_id() == self.pid:
                        return application
                return None
            self._application = wait_for("the program to appear on the accessibility bus", find, START_TIMEOUT)
        return self._application

    def windows(self):
        """The program's top-level windows that are on the screen."""
        showing = self.pyatspi.STATE_SHOWING
        return [w for w in children(self.application()) if w.getState().contains(showing)]

    def message_boxes(self):
        return [MessageBox(w) for w in self.windows() if w.getRoleName() == "alert"]

    def message_box(self, timeout=START_TIMEOUT):
        """The message box that is open, once one is."""
        def find():
            self.check_running("while a message box was awaited")
            boxes = self.message_boxes()
            return boxes[0] if boxes else None
        box = wait_for("a message box", find, timeout, seen=self.describe_windows)
        wait_painted(box.accessible)
        return box

    def main_window(self, timeout=START_TIMEOUT):
        def find():
            self.check_running("while the window was awaited")
            boxes = self.message_boxes()
            check(not boxes, f"a message box is open instead of the window: {boxes}")
            windows = [w for w in self.windows() if w.getRoleName() != "alert" and w.name == "Tickwright"]
            return MainWindow(self, windows[0]) if windows else None
        window = wait_for("the main window", find, timeout, seen=self.describe_windows)
        wait_painted(window.accessible)
        return window

    def describe_windows(self):
        windows = self.windows()
        return "open: " + (", ".join(describe(w) for w in windows) if windows else "no window")

    def wait_closed(self, box):
        path = box.accessible.path
        wait_for(f"{box} to close", lambda: all(w.path != path for w in self.windows()))

    def check_running(self, when):
        code = self.process.poll()
        check(code is None, f"the program ended with exit code {code} {when}")

    def exit_code(self, timeout=STEP_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program was still running {timeout:.0f} s after it should have ended") from None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stop(self):
        self.kill()
        self.log.close()

    def log_text(self):
        with contextlib.suppress(OSError), open(self.log_path, errors="replace") as log:
            return log.read()
        return ""


# The text boxes by their tooltips, which are their accessible descriptions; the frame rate box is the one without.
BOX_TOOLTIPS = {
    "txtFPS": "",
    "txtGenA": "Beats per measure",
    "txtGenB": "Beat",
    "txtGenC": "Number of measures",
    "txtBT": "Like a 12 beat or an 8 beat...",
    "txtMetr": "Metronome number: beats per minute",
    "txtBeatCount": "Number of intervals. Tap one more than this.",
}


class MainWindow:
    def __init__(self, program, accessible):
        self.program = program
        self.accessible = accessible

    def box(self, name):
        tooltip = BOX_TOOLTIPS[name]
        boxes = [c for c in children(self.accessible) if c.getRoleName() == "text" and c.description == tooltip]
        check(len(boxes) == 1, f"expected one text box for {name}, found {len(boxes)}")
        return boxes[0]

    def text(self, name):
        return text_of(self.box(name))

    def texts(self):
        return {name: self.text(name) for name in BOX_TOOLTIPS}

    def wait_text(self, name, expected, timeout=STEP_TIMEOUT):
        wait_for(f"{name} to show {shorten(expected, 60)} (it shows {shorten(self.text(name), 60)})",
                 lambda: self.text(name) == expected, timeout)

    def type_over(self, name, keys, delay_ms=30):
        """Clicks into the box, selects all it holds and types `keys` over it."""
        box = self.box(name)
        click(box)
        wait_for(f"{name} to take the focus",
                 lambda: box.getState().contains(self.program.pyatspi.STATE_FOCUSED))
        xdotool("key", "--delay", delay_ms, "ctrl+a")
        xdotool("type", "--delay", delay_ms, keys)

    def key(self, keysym):
        """A key for the window itself: pressed with the focus in the frame rate box, which passes Esc on."""
        box = self.box("txtFPS")
        click(box)
        wait_for("txtFPS to take the focus", lambda: box.getState().contains(self.program.pyatspi.STATE_FOCUSED))
        xdotool("key", keysym)

    def close(self):
        """What the close box does: a window manager asks the window to close with WM_DELETE_WINDOW."""
        from Xlib import X, display, protocol
        ids = wait_for("the X window of the main window",
                       lambda: xdotool("search", "--onlyvisible", "--name", "^Tickwright$").split())
        check(len(ids) == 1, f"expected one visible window named Tickwright, found {len(ids)}")
        connection = display.Display()
        try:
            window = connection.create_resource_object("window", int(ids[0]))
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            connection.sync()  # flush() alone can leave the request unsent when the connection closes
        finally:
            connection.close()


def session_env(work, display, program, **extra):
    """The environment of a run's inner side: only the work folder's own places, the display and the program."""
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "DISPLAY": display.display,
        "HOME": os.path.join(work, "home"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "TICKWRIGHT_E2E_WORK": work,
        "TICKWRIGHT_E2E_PROGRAM": program,
        "PYTHONDONTWRITEBYTECODE": "1",
    }
    # The inner side decides whether a scenario that cannot run is skipped or, in CI, failed.
    if in_ci():
        env["CI"] = "true"
    env.update(extra)
    return env


def run_scenario(name, script, program, work, artifacts, timeout, user=None, **extra_env):
    """The outer side's run of one scenario: Xvfb and a session around `script --inside name`, then the report of
    how it ended; its exit code."""
    with VirtualDisplay(os.path.join(work, "xvfb.log")) as display:
        env = session_env(work, display, program, **extra_env)
        began = time.monotonic()
        code = run_inside_session(["/usr/bin/python3", script, "--inside", name], env, timeout, user)
        took = time.monotonic() - began
    return report_run(name, code, took, work, artifacts)


def report_run(name, code, took, work, artifacts):
    """Says how a scenario ended and, when it failed, keeps what it left under `artifacts`; its exit code."""
    if code == 0:
        print(f"PASSED: {name} ({took:.1f} s)")
        return 0
    if code == SKIPPED:
        print(f"SKIPPED: {name} ({took:.1f} s)")
        return SKIPPED
    kept = os.path.join(work, "artifacts")
    if artifacts and os.listdir(kept):
        target = os.path.join(artifacts, name)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(kept, target)
        if os.path.exists(os.path.join(work, "xvfb.log")):
            shutil.copy(os.path.join(work, "xvfb.log"), target)
        for log in os.listdir(os.path.join(work, "logs")):
            shutil.copy(os.path.join(work, "logs", log), target)
        print(f"artifacts of the failure: {target}")
    print(f"FAILED: {name} (exit code {code}, {took:.1f} s)")
    return 1


def main(doc, scenarios, run_inside, run_outside):
    """The command line of a scenario script: --list, one scenario run from outside, or its inner side."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program")
    parser.add_argument("--artifacts")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(scenarios))
        return 0
    if args.scenario not in scenarios:
        parser.error(f"unknown scenario {args.scenario!r}; known: {', '.join(scenarios)}")
    if args.inside:
        return run_inside(args.scenario)
    if not args.program or not os.access(args.program, os.X_OK):
        parser.error(f"--program must name the built tickwright, not {args.program!r}")
    # Stopped from outside (a CTest timeout): unwind, so that Xvfb, the session and the work folder go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    return run_outside(args.scenario, os.path.abspath(args.program), args.artifacts)
