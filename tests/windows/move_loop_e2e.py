#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The metronome keeps its beats while the system holds the window's thread: Windows' move loop, the mouse button
held down on the title bar.

    move_loop_e2e.py --zip Tickwright-VERSION-windows.zip [--artifacts DIR] [--tolerance-ms MS] [--no-hold]

The program runs from its zip, unpacked into the run's folder, inside Wine's virtual desktop
(`wine explorer /desktop=Tickwright,1280x1024`), where Wine draws the title bar and runs the move loop in the
program's window thread as Windows does, in a Wine prefix, an Xvfb and a PulseAudio of its own (windows_e2e.py's).
The settings in the registry answer the disclaimer and set 24 fps, a beat of 12 frames (0.5 s).

Play is clicked; 1.5 s later the mouse button goes down on the title bar, drags the window a few pixels (a real move,
not a click) and is held 2 s in all; 1.5 s after its release Stop is clicked. From the sink's recording: every beat
sounds, each 0.5 s (24000 samples) after the last within the tolerance, before, during and after the hold; the window
has moved by the drag, so the move loop did run.

The tolerance is 5 ms by default, as windows_e2e.py's: Wine's own sound path (its mixing thread, which Windows would
run at a raised priority) now and then shifts a beat by a few milliseconds whatever the program does, with the hold or
without it; a window thread held up would leave a gap of the hold's length. A run that fails is tried afresh, up to
three runs in all, since that step of Wine's comes once in a while; a hold that stops or shifts the beats fails all.

With --no-hold the title bar is left alone (the same run, the same checks): what Wine's sound path does at rest,
to set beside a run with the hold.

Exit code 0 when it passed, 1 on a failure, 77 when a tool is missing (in CI, CI=true, a missing tool is a failure).
"""

import argparse
import os
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import windows_e2e  # noqa: E402
from windows_e2e import Failed, check, wait_for, tone_capture  # noqa: E402

RATE = windows_e2e.RATE
FPS = 24
BEAT_FRAMES = 12
BEAT_SAMPLES = RATE * BEAT_FRAMES // FPS
CLIENT_SIZE = windows_e2e.WINDOW_SIZE
PLAY = (236, 159)  # the metronome's Play button in the client area, at 100 %
DESKTOP = "Tickwright"
HOLD_SECONDS = 2.0
DRAG = (24, 12)  # how far the held title bar is dragged, in pixels
ATTEMPTS = 3


def prepare(run, package):
    """The prefix with Wine's PulseAudio driver and the settings, and the program unpacked: its tickwright.exe."""
    subprocess.run(["wineboot", "-i"], env=run.env, timeout=300, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    run.wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f")
    key = r"HKCU\Software\Tickwright\Tickwright\Settings"
    for name, value in (("DisclaimerAgreedTo", "1"), ("FPS", str(FPS)), ("BT", str(BEAT_FRAMES))):
        run.wine("reg", "add", key, "/v", name, "/d", value, "/f")
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=120)
    try:
        with zipfile.ZipFile(package) as archive:
            archive.extractall(run.work)
    except zipfile.BadZipFile as error:
        raise Failed(f"{package}: {error} (being written by a build?)") from error
    programs = [os.path.join(root, "tickwright.exe") for root, _, files in os.walk(run.work)
                if "tickwright.exe" in files and "prefix" not in root]
    check(len(programs) == 1, f"the zip holds {len(programs)} tickwright.exe")
    return programs[0]


def frame_of(run):
    """The program's window inside the desktop, frame and all: (id, x, y, width, height); None while not shown."""
    for window in run.windows_named("Tickwright"):
        if window[3] > CLIENT_SIZE[0] and window[4] > CLIENT_SIZE[1] + 10:
            return window
    return None


class Frame:
    """Where a window's parts stand on the screen: Wine draws the border round the client area and the title bar
    above it."""

    def __init__(self, window):
        self.id, self.x, self.y, self.width, self.height = window
        self.border = (self.width - CLIENT_SIZE[0]) // 2
        self.top = self.height - CLIENT_SIZE[1] - self.border

    def client(self, x, y):
        return self.x + self.border + x, self.y + self.top + y

    def title_bar(self):
        # The middle of the bar: clear of the caption's text at the left and of the buttons at the right.
        return self.x + self.width // 2, self.y + (self.border + self.top) // 2


def click_at(run, point):
    run.xdotool("mousemove", str(point[0]), str(point[1]))
    run.xdotool("click", "1")


def seconds_recorded(run, offset):
    return (run.recorded() - offset) / 2 / RATE


def hold_title_bar(run, frame, offset):
    """The button down on the title bar, dragged a few pixels, held HOLD_SECONDS: where the recording stood at the
    press and at the release, in seconds from `offset`."""
    x, y = frame.title_bar()
    run.xdotool("mousemove", str(x), str(y))
    time.sleep(0.1)
    pressed = time.monotonic()
    run.xdotool("mousedown", "1")
    pressed_at = seconds_recorded(run, offset)
    time.sleep(0.2)
    steps = 6
    for step in range(1, steps + 1):
        run.xdotool("mousemove", str(x + DRAG[0] * step // steps), str(y + DRAG[1] * step // steps))
        time.sleep(0.05)
    time.sleep(max(0.0, HOLD_SECONDS - (time.monotonic() - pressed)))
    run.xdotool("mouseup", "1")
    released_at = seconds_recorded(run, offset)
    print(f"title bar: pressed at ({x}, {y}), dragged by {DRAG}, held {time.monotonic() - pressed:.2f} s")
    return pressed_at, released_at


def scenario(run, package, tolerance, hold):
    run.start_display()
    run.start_sound_server()
    began = time.monotonic()
    program = prepare(run, package)
    print(f"Wine prefix and program: {time.monotonic() - began:.1f} s")
    run.spawn(["wine", "explorer", f"/desktop={DESKTOP},1280x1024", program], "program.log")
    desktop = wait_for("Wine's virtual desktop", lambda: run.windows_named(f"{DESKTOP} - Wine desktop"),
                       timeout=60)[0]
    check(desktop[3:] == (1280, 1024), f"the virtual desktop is {desktop[3]}x{desktop[4]}")
    window = wait_for("the window inside the virtual desktop", lambda: frame_of(run), timeout=60)
    time.sleep(1.0)  # drawn
    frame = Frame(frame_of(run))
    print(f"window: frame {frame.width}x{frame.height} at ({frame.x}, {frame.y}), border {frame.border} px, "
          f"title bar and top border {frame.top} px")
    check(frame.top > frame.border, f"no title bar above the client area: {window}")
    run.screenshot("before", (frame.x, frame.y, frame.width, frame.height))

    offset = run.recorded()
    click_at(run, frame.client(*PLAY))
    time.sleep(1.5)
    if hold:
        pressed_at, released_at = hold_title_bar(run, frame, offset)
    else:
        pressed_at = seconds_recorded(run, offset)
        time.sleep(HOLD_SECONDS)
        released_at = seconds_recorded(run, offset)
    time.sleep(1.5)
    moved = Frame(frame_of(run))
    stopped_at = seconds_recorded(run, offset)
    click_at(run, moved.client(*PLAY))  # Stop
    time.sleep(0.5)
    run.screenshot("after", (moved.x, moved.y, moved.width, moved.height))
    check((moved.x - frame.x, moved.y - frame.y) == (DRAG if hold else (0, 0)),
          f"the window moved by ({moved.x - frame.x}, {moved.y - frame.y}), not by the drag {DRAG}: no move loop")

    samples = run.samples_since(offset)
    tones = windows_e2e.tones_in(samples)
    print(f"recording: Play at 0, title bar pressed at {pressed_at:.3f} s, released at {released_at:.3f} s, "
          f"Stop at {stopped_at:.3f} s; {len(tones)} tones:" +
          "".join(f"\n  at {start:.4f} s, {length * 1000:.1f} ms, {hz:.0f} Hz" for start, length, hz in tones))
    # The beats up to the Stop; the first is left out, whole: it begins the stream, which the recording may cut, and
    # Wine's sound path often breaks it in two.
    onsets = tone_capture.onsets(samples, RATE)
    check(onsets, "no tone heard")
    starts = [start for start in onsets
              if start - onsets[0] > BEAT_SAMPLES // 2 and start / RATE < stopped_at - 0.05]
    check(len(starts) >= 8, f"{len(starts)} beats heard before the Stop, in {stopped_at:.1f} s of 0.5 s beats")
    intervals = [b - a for a, b in zip(starts, starts[1:])]
    worst = max(abs(interval - BEAT_SAMPLES) for interval in intervals)
    held = [start for start in starts if pressed_at <= start / RATE <= released_at]
    print(f"beats: {len(starts)} from {starts[0] / RATE:.3f} s to {starts[-1] / RATE:.3f} s, {len(held)} while the "
          f"title bar was held; intervals {min(intervals)} to {max(intervals)} samples "
          f"({min(intervals) / RATE * 1000:.3f} to {max(intervals) / RATE * 1000:.3f} ms, beat {BEAT_SAMPLES}), "
          f"worst {worst / RATE * 1000:.3f} ms off")
    print("intervals: " + ", ".join(f"{b - a}{' (held)' if pressed_at <= b / RATE and a / RATE <= released_at else ''}"
                                    for a, b in zip(starts, starts[1:])))
    check(starts[0] / RATE < pressed_at and starts[-1] / RATE > released_at,
          "the beats heard do not span the hold")
    check(len(held) >= int(HOLD_SECONDS * RATE / BEAT_SAMPLES) - 1,
          f"{len(held)} beats while the title bar was held {HOLD_SECONDS} s")
    check(max(intervals) < 1.5 * BEAT_SAMPLES, f"a gap of {max(intervals) / RATE:.3f} s between two beats")
    check(worst <= tolerance * RATE, f"a beat {worst / RATE * 1000:.3f} ms off its 0.5 s after the last "
          f"(tolerance {tolerance * 1000:.1f} ms)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--tolerance-ms", type=float, default=5.0)
    parser.add_argument("--no-hold", action="store_true")
    arguments = parser.parse_args()

    # Wine's sound path now and then breaks its stream for a moment on a busy machine, shifting one beat by some
    # milliseconds, hold or no hold: a run that fails is tried afresh, up to ATTEMPTS runs in all. A window thread
    # whose hold stops or shifts the beats fails every run.
    status = 1
    for attempt in range(1, ATTEMPTS + 1):
        status = windows_e2e.run_checked(
            "windows.move_loop", "tickwright-move-loop-", arguments.zip, "program zip", arguments.artifacts,
            lambda run: scenario(run, os.path.abspath(arguments.zip), arguments.tolerance_ms / 1000,
                                 not arguments.no_hold))
        if status != 1 or attempt == ATTEMPTS:
            break
        print(f"run {attempt} of {ATTEMPTS} failed: trying again in a fresh prefix", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
