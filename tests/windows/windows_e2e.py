#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Windows program end to end under Wine, as a user meets it: installed by its setup program, started from the
install folder, driven with the keyboard and the mouse, and uninstalled again.

    windows_e2e.py --setup SETUP.exe --version VERSION [--artifacts DIR] [--tones expected|absent]
    windows_e2e.py --setup SETUP.exe --version VERSION --measure SECONDS

With --measure it installs, then plays the metronome for SECONDS at 24 fps and at 25 fps (12 frames) and prints what
the sink heard (the mean beat, the tempo error, the beat-to-beat error) and the CPU of the program under Wine: figures
for a benchmark, not a test.

Everything runs in a Wine prefix of its own (made with wineboot, a few seconds), on an Xvfb of its own, with a
PulseAudio of its own (a null sink, recorded from its monitor) that Wine's sound driver plays to. Steps:

- the setup program installs silently (/S) for the user alone: the folder, the Start-menu entry, the uninstaller's
  entry in the registry;
- --version answers on the standard output, as it does from a Command Prompt;
- the installed tickwright.com writes an XDTS timesheet, read back as JSON, and a PDF sheet, read back with
  pdftotext (the installed minimal platform and the fonts Wine gives it);
- the installed program starts, the disclaimer is answered with Enter (Yes), a beat of 8 frames is typed, and the
  window read from a screenshot with tesseract shows the bpm worked out (180 at 24 fps), at 100 %, 150 % and 200 %;
- the stored values are read with `wine reg query`;
- the metronome plays for a few seconds: the tones recorded from the null sink are 730 Hz, one frame long, one a
  beat apart. --tones absent (the build sounds no tone through the sound server yet) only reports what was heard;
- while it runs, the setup program and the uninstaller (/S) end with exit status 2 and leave every file ("Close
  Tickwright first"); once Esc has ended it, the setup program installs again over it;
- the uninstaller (/S) takes away the program, its entries and its folder, and leaves the settings.

Exit code 0 when every step passed, 1 on a failure, 77 when a tool is missing (1 in CI, CI=true). Figures are printed; screenshots and
logs are kept in the artifacts folder.
"""

import argparse
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
import tone_capture  # noqa: E402

WINDOW_SIZE = (470, 220)  # the window's client size at 100 %, in pixels
TONE_HZ = 730
FPS = 24
BEAT_FRAMES = 8
RATE = 48000
# The programs the test runs, and the Debian package of each (all in tools/packages/windows-test.txt).
TOOLS = {"wine": "wine", "wineboot": "wine", "wineserver": "wine", "Xvfb": "xvfb", "xdotool": "xdotool",
         "xwininfo": "x11-utils", "import": "imagemagick", "convert": "imagemagick", "tesseract": "tesseract-ocr",
         "pulseaudio": "pulseaudio", "pactl": "pulseaudio-utils", "parec": "pulseaudio-utils"}


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_for(what, probe, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Run:
    def __init__(self, work, artifacts):
        self.work = work
        self.artifacts = artifacts
        self.processes = []
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "PULSE_SERVER"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", HOME=os.path.join(work, "home"),
                        XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                        PULSE_CLIENTCONFIG=os.path.join(work, "client.conf"))
        for sub in ("home", "runtime", "logs"):
            os.makedirs(os.path.join(work, sub))
        os.chmod(os.path.join(work, "runtime"), 0o700)
        with open(self.env["PULSE_CLIENTCONFIG"], "w") as file:
            file.write("autospawn = no\n")

    def log(self, name):
        return open(os.path.join(self.work, "logs", name), "ab")

    def spawn(self, command, log_name, **kwargs):
        log = self.log(log_name)
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True, **kwargs)
        log.close()
        self.processes.append(process)
        return process

    def wine(self, *arguments, timeout=120, capture=False):
        return subprocess.run(["wine", *arguments], env=self.env, timeout=timeout, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False) if capture else subprocess.run(
            ["wine", *arguments], env=self.env, timeout=timeout, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    # -------------------------------------------------------------------------------------------------------------
    # The screen and the sound server

    def start_display(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd", str(write_end)],
                   "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def start_sound_server(self):
        self.spawn(["pulseaudio", "--daemonize=no", "-n", "--load=module-null-sink",
                    "--load=module-native-protocol-unix", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--log-target=stderr"], "pulseaudio.log")
        wait_for("the private PulseAudio", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True, timeout=5).returncode == 0)
        self.recording = os.path.join(self.work, "logs", "sink.raw")
        output = open(self.recording, "wb")
        self.processes.append(subprocess.Popen(
            ["parec", "--latency-msec=10", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1",
             f"--rate={RATE}"], env=self.env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.DEVNULL,
            start_new_session=True))
        output.close()

    def recorded(self):
        return os.path.getsize(self.recording)

    def samples_since(self, offset):
        return tone_capture.read_samples(self.recording, offset)

    def uninstaller_copies(self):
        """The processes of this run's Wine prefix that an uninstaller started as its copy (with _?=)."""
        found = []
        prefix = f"WINEPREFIX={self.env['WINEPREFIX']}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as file:
                    command = file.read()
                with open(f"/proc/{pid}/environ", "rb") as file:
                    environment = file.read().split(b"\0")
            except OSError:
                continue
            if b"_?=" in command and prefix in environment:
                found.append(int(pid))
        return found

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout.strip() if result.returncode == 0 else ""

    def windows_named(self, name):
        found = []
        for window in self.xdotool("search", "--name", f"^{name}$").split():
            info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True).stdout
            if "IsViewable" not in info:
                continue
            geometry = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                    geometry[key] = int(value)
            found.append((window, geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"],
                          geometry["Width"], geometry["Height"]))
        return found

    def screenshot(self, name, area=None):
        path = os.path.join(self.artifacts, f"{name}.png")
        whole = os.path.join(self.work, "screen.png")
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", whole], env=self.env,
                       check=True, timeout=30)
        crop = [] if area is None else ["-crop", "{2}x{3}+{0}+{1}".format(*area), "+repage"]
        subprocess.run(["convert", whole, *crop, "-strip", path], check=True, timeout=30)
        return path

    def read_text(self, picture, name):
        """The text tesseract reads in a picture, enlarged and made grey first (it reads small screen text badly)."""
        enlarged = os.path.join(self.work, f"{name}-ocr.png")
        subprocess.run(["convert", picture, "-colorspace", "Gray", "-resize", "300%", "-sharpen", "0x1", enlarged],
                       check=True, timeout=30)
        return subprocess.run(["tesseract", enlarged, "-", "--psm", "6"], capture_output=True, text=True,
                              timeout=60).stdout

    def reg_query(self, key):
        """The values under a registry key as {name: (type, data)}; None when the key is not there."""
        result = self.wine("reg", "query", key, capture=True)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values


# -----------------------------------------------------------------------------------------------------------------
# The steps


def install(run, setup):
    began = time.monotonic()
    result = run.wine(setup, "/S", timeout=180)
    check(result.returncode == 0, f"the setup program ended with exit code {result.returncode}")
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=120)
    print(f"install: {time.monotonic() - began:.1f} s")
    users = os.path.join(run.env["WINEPREFIX"], "drive_c", "users")
    user = next(name for name in os.listdir(users) if name not in ("Public", "Default"))
    profile = os.path.join(users, user)
    folder = os.path.join(profile, "AppData", "Local", "Programs", "Tickwright")
    shortcut = os.path.join(profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Tickwright.lnk")
    for name in ("tickwright.exe", "tickwright.com", "Uninstall.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6PrintSupport.dll", "qt.conf",
                 "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "platforms/qwindows.dll",
                 "platforms/qminimal.dll", "styles/qwindowsvistastyle.dll"):
        check(os.path.isfile(os.path.join(folder, name)), f"the install folder has no {name}")
    check(os.path.isfile(shortcut), "no Start-menu entry")
    return folder, shortcut


def check_uninstall_entry(run, folder, version):
    entry = run.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tickwright")
    check(entry is not None, "no uninstall entry in HKCU")
    for name, expected in (("DisplayName", "Tickwright"), ("DisplayVersion", version),
                           ("Publisher", "The Tickwright developers")):
        check(entry.get(name, (None, None))[1] == expected, f"uninstall entry {name}: {entry.get(name)}")
    check(entry.get("DisplayIcon", ("", ""))[1].lower().endswith("tickwright.exe,0"), f"DisplayIcon: {entry}")
    check(entry.get("UninstallString", ("", ""))[1].lower().endswith('uninstall.exe"'), f"UninstallString: {entry}")
    # Installed for the user alone: nothing in the machine's part of the registry.
    check(run.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tickwright") is None,
          "an uninstall entry in HKLM")


def check_command_line(run, program, version):
    result = run.wine(program, "--version", capture=True, timeout=60)
    check(result.returncode == 0, f"--version ended with {result.returncode}")
    check(result.stdout.startswith(f"Tickwright {version}\n"), f"--version printed {result.stdout!r}")
    result = run.wine(program, "--no-such-option", capture=True, timeout=60)
    check(result.returncode == 2, f"an unknown option ended with {result.returncode}")
    check("--help" in result.stderr, f"an unknown option printed {result.stderr!r}")


def check_console_program(run, console, version):
    """tickwright.com answers the options itself, with the status a script reads."""
    result = run.wine(console, "--version", capture=True, timeout=60)
    check(result.returncode == 0 and result.stdout.startswith(f"Tickwright {version}\n"),
          f"tickwright.com --version: {result.returncode} {result.stdout!r}")
    result = run.wine(console, "--chart", "--fps", "24", "--beat", "12", capture=True, timeout=60)
    check(result.returncode == 0, f"tickwright.com --chart ended with {result.returncode}: {result.stderr!r}")
    lines = result.stdout.splitlines()
    check(len(lines) == 17 and lines[0] == "measure,beat,frame,exact,seconds,timecode,length,sec+frames,feet+frames"
          and lines[-1] == "4,4,181,181,7.500,00:00:07:12,12,7+12,11+04", f"tickwright.com --chart printed {result.stdout!r}")
    result = run.wine(console, "--chart", "--fps", "24", "--beat", "0", capture=True, timeout=60)
    check(result.returncode == 2 and "--beat '0'" in result.stderr,
          f"tickwright.com with a bad value: {result.returncode} {result.stderr!r}")
    check_console_timesheets(run, console)


def check_console_timesheets(run, console):
    """The installed tickwright.com writes the XDTS and the PDF sheet, the sheet with the installed minimal platform
    and the fonts Windows (here Wine) gives it."""
    chart = ("--fps", "25", "--beat", "11.52", "--beats-per-measure", "3", "--measures", "2", "--title", "Szene 3")
    xdts = os.path.join(run.work, "take.xdts")
    result = run.wine(console, "--xdts", xdts, *chart, capture=True, timeout=60)
    check((result.returncode, result.stdout, result.stderr) == (0, "", ""),
          f"tickwright.com --xdts: {result.returncode} {result.stdout!r} {result.stderr!r}")
    with open(xdts, "rb") as written:
        identifier, _, text = written.read().partition(b"\n")
    check(identifier == b"exchangeDigitalTimeSheet Save Data", f"the XDTS begins {identifier!r}")
    table = json.loads(text)["timeTables"][0]
    cells = {frame["frame"]: frame["data"][0]["values"][0] for frame in table["fields"][0]["tracks"][0]["frames"]}
    check((table["name"], table["duration"], table["timeTableHeaders"][0]["names"]) == ("Szene 3", 69, ["BEAT"])
          and cells == {0: "1", 11: "2", 23: "3", 34: "1", 46: "2", 57: "3", 69: "SYMBOL_NULL_CELL"},
          f"the XDTS of tickwright.com: {table}")

    sheet = os.path.join(run.work, "take.pdf")
    began = time.monotonic()
    result = run.wine(console, "--sheet", sheet, "--sheet-layout", "western", *chart, capture=True, timeout=120)
    check((result.returncode, result.stdout, result.stderr) == (0, "", ""),
          f"tickwright.com --sheet: {result.returncode} {result.stdout!r} {result.stderr!r}")
    print(f"tickwright.com --sheet: {time.monotonic() - began:.1f} s")
    info = subprocess.run(["pdfinfo", sheet], capture_output=True, text=True, check=True).stdout
    text = subprocess.run(["pdftotext", "-layout", sheet, "-"], capture_output=True, text=True, check=True).stdout
    first = text.split("\f")[0].splitlines()
    check(re.search(r"^Pages:\s+1$", info, re.M) and first[0].strip() == "Szene 3"
          and "25 fps beat 11.52 frames (130.21 bpm) 3 - 11.52" in " ".join(first[1].split())
          and "frames 1 to 69" in first[2] and "page 1 of 1" in first[2] and "2.1" in text and "12.52" in text,
          f"the sheet of tickwright.com reads {info!r} {text[:600]!r}")


def start_program(run, program, answer_disclaimer):
    began = time.monotonic()
    process = run.spawn(["wine", program], "program.log")
    if answer_disclaimer:
        box = wait_for("the disclaimer", lambda: run.windows_named("Tickwright"), timeout=60)[0]
        print(f"start to the disclaimer: {time.monotonic() - began:.2f} s")
        run.xdotool("windowfocus", "--sync", box[0])
        run.xdotool("key", "Return")
    # The main window is the one of the fixed client size (times the scale).
    def main_window():
        for window in run.windows_named("Tickwright"):
            if abs(window[3] / window[4] - WINDOW_SIZE[0] / WINDOW_SIZE[1]) < 0.02 and window[3] >= WINDOW_SIZE[0]:
                return window
        return None
    window = wait_for("the main window", main_window, timeout=60)
    print(f"start to the window: {time.monotonic() - began:.2f} s")
    run.xdotool("windowfocus", "--sync", window[0])
    time.sleep(1.0)  # drawn
    return process, window


def click(run, window, x, y, scale):
    run.xdotool("mousemove", "--window", window[0], str(round(x * scale)), str(round(y * scale)))
    run.xdotool("click", "1")


def type_beat(run, window, scale):
    # The beat box (18, 147, 43 x 23 at 100 %): select its text, type the beat; the bpm follows on the key's release.
    click(run, window, 39, 158, scale)
    run.xdotool("key", "--delay", "50", "ctrl+a", "BackSpace")
    run.xdotool("type", "--delay", "80", str(BEAT_FRAMES))
    time.sleep(1.0)


def read_window(run, window, name, scale):
    picture = run.screenshot(name, window[1:])
    text = run.read_text(picture, name)
    expected_bpm = str(round(FPS * 60 / BEAT_FRAMES))
    print(f"{name}: {window[3]}x{window[4]} px, read: {' '.join(text.split())!r}")
    check(window[3] == round(WINDOW_SIZE[0] * scale) and window[4] == round(WINDOW_SIZE[1] * scale),
          f"the window is {window[3]}x{window[4]} at {scale:.0%}")
    for word in ("Frames", "Beat", "bpm", "intervals", expected_bpm):
        check(word in text, f"{name}: {word!r} not read in the window ({picture})")


def check_settings(run, expect):
    values = wait_for("the settings in the registry",
                      lambda: run.reg_query(r"HKCU\Software\Tickwright\Tickwright\Settings"), timeout=10)
    for name, text in expect.items():
        check(values.get(name) == ("REG_SZ", text), f"stored {name}: {values.get(name)}, not {text!r}")
    return values


def tones_in(samples):
    """The tones in a recording: (start, length) in seconds, and each one's frequency from its zero crossings."""
    tones = []
    threshold = 1000
    gap = int(RATE * 0.01)  # silence that ends a tone
    i = 0
    while i < len(samples):
        if abs(samples[i]) <= threshold:
            i += 1
            continue
        start = i
        last = i
        while i < len(samples) and i - last < gap:
            if abs(samples[i]) > threshold:
                last = i
            i += 1
        body = samples[start:last + 1]
        crossings = sum(1 for a, b in zip(body, body[1:]) if (a < 0) != (b < 0))
        length = (last + 1 - start) / RATE
        tones.append((start / RATE, length, crossings / 2 / length if length > 0 else 0.0))
    return tones


# Stop is clicked this long before a beat: the stream, whose buffer holds 60 ms, has not written it by then (it
# writes some 85 ms ahead, with the period or two that Wine's driver keeps in the server and the sink's part). A
# tone that begins later than TAIL_LIMIT after the click was in a buffer longer than that, which WASAPI cannot take
# back. The click's moment and the recorder's lag both make a tone look earlier, never later.
STOP_LEAD = 0.150
TAIL_LIMIT = 0.060


def stop_just_before_a_beat(run, clock):
    """Clicks at the pointer (the metronome's Stop) STOP_LEAD before the next beat heard; gives the click's moment,
    or None where no tone was heard to time it by."""
    from Xlib import X, display
    from Xlib.ext import xtest
    beat = BEAT_FRAMES / FPS
    now = time.monotonic()
    heard = clock.tones(run.recording, now - 2.0, now - 0.1)
    if not heard:
        return None
    target = heard[-1] + beat * (int((now + 0.3 - heard[-1]) / beat) + 1) - STOP_LEAD
    connection = display.Display(run.env["DISPLAY"])
    try:
        time.sleep(max(target - time.monotonic(), 0.0))
        xtest.fake_input(connection, X.ButtonPress, 1)
        xtest.fake_input(connection, X.ButtonRelease, 1)
        connection.sync()
        return time.monotonic()
    finally:
        connection.close()


def play_metronome(run, window, tones_expected):
    offset = run.recorded()
    clock = tone_capture.SinkClock(run.recorded)
    click(run, window, 236, 159, 1.0)  # metronome Play
    time.sleep(3.5)
    # Where the recording was when Play was clicked again, which stops it: the beats before are the steady ones.
    stopped_at = (run.recorded() - offset) / 2 / RATE
    clicked = stop_just_before_a_beat(run, clock)
    if clicked is None:
        click(run, window, 236, 159, 1.0)
    time.sleep(0.6)
    tail = [] if clicked is None else [t - clicked for t in clock.tones(run.recording, clicked, clicked + 0.5)]
    clock.stop()
    tones = tones_in(run.samples_since(offset))
    beat = BEAT_FRAMES / FPS
    print(f"metronome: {len(tones)} tones heard in 4 s, stopped at {stopped_at:.3f} s" +
          "".join(f"\n  at {start:.3f} s, {length * 1000:.1f} ms, {hz:.0f} Hz" for start, length, hz in tones[:14]))
    if not tones and not tones_expected:
        why = ("the tone check: this build has no WASAPI stream (platform/sound/wasapi_tone_stream.cpp) and sounds "
               "no tone through the sound server; the check runs once the stream is in the build")
        check(not harness.in_ci(), f"{why}, and in CI (CI=true) no check is left out")
        print(f"SKIPPED: {why}")
        return
    steady = [tone for tone in tones if tone[0] + tone[1] < stopped_at - 0.05]
    check(len(steady) >= 8, f"{len(steady)} tones before the stop, in 3.5 s of a beat of {beat:.3f} s")
    for start, length, hz in steady[1:]:  # the first may be cut by the recording
        check(abs(hz - TONE_HZ) < 15, f"a tone of {hz:.0f} Hz, not {TONE_HZ}")
        check(abs(length - 1 / FPS) < 0.006, f"a tone of {length * 1000:.1f} ms, not one frame")
    intervals = [b[0] - a[0] for a, b in zip(steady, steady[1:])]
    worst = max(abs(interval - beat) for interval in intervals)
    print(f"metronome: beat intervals {min(intervals) * 1000:.1f} to {max(intervals) * 1000:.1f} ms "
          f"(beat {beat * 1000:.1f} ms), worst {worst * 1000:.2f} ms off")
    check(worst < 0.005, f"a beat interval {worst * 1000:.1f} ms off the beat")
    after = [tone for tone in tones if tone not in steady]
    if after:
        print(f"metronome: {len(after)} tone(s) from the stop on, at " +
              ", ".join(f"{start:.3f} s" for start, _, _ in after))
    # Stop's tail: only what the stream's short buffer held may sound after the click.
    print(f"metronome: Stop {STOP_LEAD * 1000:.0f} ms before a beat, tones after it at " +
          (", ".join(f"{t * 1000:.0f} ms" for t in tail) or "none"))
    check(all(t <= TAIL_LIMIT for t in tail),
          f"a tone began {max(tail, default=0) * 1000:.0f} ms after the Stop click (more than the 30 ms buffer)")


def end_with_escape(run, process, window):
    run.xdotool("windowfocus", "--sync", window[0])
    run.xdotool("key", "Escape")
    wait_for("the program to end after Esc", lambda: process.poll() is not None, timeout=30)
    check(process.returncode == 0, f"exit code {process.returncode} after Esc")
    # Started through tickwright.com, the process is that of the console program, which ended at once: the window
    # program's end shows as its window's.
    wait_for("the window to close after Esc", lambda: not run.windows_named("Tickwright"), timeout=30)


def set_scale(run, scale):
    # Windows' display scale is the logical pixels per inch of the desktop: 96 at 100 %.
    result = run.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                      str(round(96 * scale)), "/f")
    check(result.returncode == 0, "could not set the display scale")
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=60)


def check_close_first(run, setup, folder, shortcut):
    """With the program running, the setup program and the uninstaller change nothing and end with status 2."""
    began = time.monotonic()
    files = sorted(os.path.join(top, name) for top, _, names in os.walk(folder) for name in names)
    stamps = {path: os.stat(path).st_mtime_ns for path in files}
    result = run.wine(setup, "/S", timeout=180)
    check(result.returncode == 2, f"the setup program, run while Tickwright runs, ended with {result.returncode}")
    # Run in place (_?=), the uninstaller gives its own exit status; as Settings > Apps runs it, from its copy in the
    # temporary folder, it must stop all the same.
    windows_folder = run.wine("winepath", "-w", folder, capture=True).stdout.strip()
    uninstaller = os.path.join(folder, "Uninstall.exe")
    result = run.wine(uninstaller, "/S", f"_?={windows_folder}", timeout=180)
    check(result.returncode == 2, f"the uninstaller, run while Tickwright runs, ended with {result.returncode}")
    run.wine(uninstaller, "/S", timeout=180)
    wait_for("the uninstaller's copy to end", lambda: not run.uninstaller_copies(), timeout=60)
    now = sorted(os.path.join(top, name) for top, _, names in os.walk(folder) for name in names)
    check(now == files, f"the install folder changed while Tickwright ran: {sorted(set(files) ^ set(now))}")
    check(all(os.stat(path).st_mtime_ns == stamps[path] for path in files), "a file was rewritten while it ran")
    check(os.path.isfile(shortcut), "the Start-menu entry went while Tickwright ran")
    check(run.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tickwright") is not None,
          "the uninstall entry went while Tickwright ran")
    print(f"close Tickwright first: the setup program and the uninstaller ended with 2 and left the install as it "
          f"was ({time.monotonic() - began:.1f} s)")


def uninstall(run, folder, shortcut):
    began = time.monotonic()
    run.wine(os.path.join(folder, "Uninstall.exe"), "/S")
    # The uninstaller runs from a copy of itself in the temporary folder, so that it can delete the original.
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=120)
    wait_for("the install folder to go", lambda: not os.path.exists(folder), timeout=60)
    print(f"uninstall: {time.monotonic() - began:.1f} s")
    check(not os.path.exists(shortcut), "the Start-menu entry is left")
    check(run.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tickwright") is None,
          "the uninstall entry is left")


def cpu_seconds(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as file:
                total += int(file.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def measure(run, program, seconds):
    """The metronome at 24 and 25 fps, 12 frames, for `seconds` each: the figures of what the sink heard."""
    key = r"HKCU\Software\Tickwright\Tickwright\Settings"
    for fps in (24, 25):
        for name, value in (("FPS", str(fps)), ("BT", "12")):
            run.wine("reg", "add", key, "/v", name, "/d", value, "/f")
        subprocess.run(["wineserver", "-w"], env=run.env, timeout=60)
        process, window = start_program(run, program, answer_disclaimer=False)
        pid = int(subprocess.run(["pgrep", "-f", "tickwright.exe"], capture_output=True, text=True).stdout.split()[0])
        offset = run.recorded()
        click(run, window, 236, 159, 1.0)  # metronome Play
        time.sleep(1.0)
        began, cpu = time.monotonic(), cpu_seconds(pid)
        time.sleep(seconds)
        cpu = (cpu_seconds(pid) - cpu) / (time.monotonic() - began) * 100.0
        click(run, window, 236, 159, 1.0)
        time.sleep(1.0)
        starts = tone_capture.onsets(run.samples_since(offset), RATE)
        figures = tone_capture.beat_figures(starts[1:-1], 12 / fps, RATE)
        print(f"measure {fps} fps / 12 frames: {figures['beats']} beats, mean beat {figures['mean_beat_ms']:.3f} ms, "
              f"tempo {figures['tempo_error_percent']:+.4f} %, beat-to-beat p95 {figures['beat_error_p95_ms']:.3f} ms, p99 {figures['beat_error_p99_ms']:.3f} ms, "
              f"max {figures['beat_error_max_ms']:.3f} ms, program CPU {cpu:.2f} % of a core", flush=True)
        end_with_escape(run, process, window)


def scenario(run, setup, version, tones_expected, measure_seconds=None):
    run.start_display()
    run.start_sound_server()
    began = time.monotonic()
    subprocess.run(["wineboot", "-i"], env=run.env, timeout=300, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # Wine's PulseAudio driver and no other: Wine would otherwise fall back to ALSA, and from there to whatever it
    # finds, past the test's own server.
    run.wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f")
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=120)
    print(f"Wine prefix: {time.monotonic() - began:.1f} s")

    folder, shortcut = install(run, setup)
    check_uninstall_entry(run, folder, version)
    program = os.path.join(folder, "tickwright.exe")
    check_command_line(run, program, version)
    console = os.path.join(folder, "tickwright.com")
    check_console_program(run, console, version)

    process, window = start_program(run, program, answer_disclaimer=True)
    if measure_seconds:
        end_with_escape(run, process, window)
        measure(run, program, measure_seconds)
        return
    type_beat(run, window, 1.0)
    read_window(run, window, "window-100", 1.0)
    check_settings(run, {"DisclaimerAgreedTo": "1", "BT": str(BEAT_FRAMES), "GenB": "12", "TapTot": "4"})
    play_metronome(run, window, tones_expected)
    check_close_first(run, setup, folder, shortcut)
    end_with_escape(run, process, window)
    # Once it has ended, the setup program runs again over the install.
    install(run, setup)

    # The same window at 150 % and 200 %: the layout scaled whole, the values read back from the registry. At 200 %
    # it is started through tickwright.com without options, which starts the window program and ends.
    for scale in (1.5, 2.0):
        set_scale(run, scale)
        process, window = start_program(run, program if scale == 1.5 else console, answer_disclaimer=False)
        read_window(run, window, f"window-{round(scale * 100)}", scale)
        end_with_escape(run, process, window)
    set_scale(run, 1.0)

    uninstall(run, folder, shortcut)
    # Only the settings are left.
    check_settings(run, {"DisclaimerAgreedTo": "1", "BT": str(BEAT_FRAMES)})
    check(not os.path.exists(os.path.dirname(folder)) or not os.listdir(os.path.dirname(folder))
          or "Tickwright" not in os.listdir(os.path.dirname(folder)), "the install folder is left")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--tones", choices=("expected", "absent"), default="expected")
    parser.add_argument("--measure", type=float, default=None, metavar="SECONDS")
    arguments = parser.parse_args()

    return run_checked("windows.e2e", "tickwright-windows-e2e-", arguments.setup, "setup program",
                       arguments.artifacts,
                       lambda run: scenario(run, os.path.abspath(arguments.setup), arguments.version,
                                            arguments.tones == "expected", arguments.measure))


def run_checked(name, prefix, program, what, kept_artifacts, body):
    """Runs `body` on a fresh Run with its own work folder, once the tools and `program` (a built file, `what` it
    is) are there: prints PASSED or FAILED, keeps the logs (and, after a failure, the recordings) in the artifacts
    folder, and gives the exit code."""
    missing = [f"{tool} ({package})" for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if missing:
        return harness.cannot_run(name, f"needs {', '.join(missing)}: tools/install-deps windows-test")
    if not os.path.isfile(program):
        print(f"FAILED: no {what} at {program} (cmake --build . --target windows_package)")
        return 1
    work = tempfile.mkdtemp(prefix=prefix)
    artifacts = kept_artifacts or os.path.join(work, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    run = Run(work, artifacts)
    status = 0
    try:
        body(run)
        print("PASSED")
    except (Failed, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}")
        status = 1
    finally:
        run.close()
        for log in os.listdir(os.path.join(work, "logs")):
            if not log.endswith(".raw") or status != 0:
                shutil.copy(os.path.join(work, "logs", log), artifacts)
        if kept_artifacts:
            shutil.rmtree(work, ignore_errors=True)
    if status and not kept_artifacts:
        print(f"artifacts kept in {artifacts}")
    return status


if __name__ == "__main__":
    sys.exit(main())
