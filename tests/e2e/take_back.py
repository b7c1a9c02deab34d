#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the stream holds and has not played yet is taken back: Stop clicked, and a beat edited, just before a beat,
through a PulseAudio of the test's own.

    take_back.py --list                                   the scenario names, one a line
    take_back.py --program PATH [--artifacts DIR] NAME    runs one scenario; exit code 0 when it passed

The run is sound_server.py's (a work folder, Xvfb, a session bus, a private PulseAudio with a null sink whose
monitor is recorded). Each sample's heard moment comes from the recording's growth (tone_capture.SinkClock), and
each click is timed by the beats already heard: it comes 35 to 60 ms before the next beat, which the stream has
written by then as a rule (it writes 50 ms at a time, up to some 80 ms ahead of the listener). The assertions are
on the recording's samples: after the click the sink may still play what it holds (some milliseconds), and nothing
that begins later than 30 ms; the errors of the click's moment and of the recorder's lag both make a tone look
earlier, never later. Of the six rounds two may miss, for a machine so loaded that the window takes the click
late (a whole test suite beside it: the key's handler stores the beat before the new plan goes); a stream that
takes nothing back misses nearly all of them.
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import sound_server  # noqa: E402
import tone_capture  # noqa: E402
from harness import check  # noqa: E402

SCENARIOS = {}
BEAT_S = 12 / 25
# A tone that begins later than this after the click was taken back too late: the sink's part is less. A beat the
# stream had written and not taken back sounds at the lead the click had, 35 ms or more.
LATEST_AFTER_CLICK_S = 0.030
LEADS_S = (0.035, 0.060)
ROUNDS = 6
MISSES_ALLOWED = 2


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def next_beat(server, clock, ahead=0.4):
    """The moment of the first beat at least `ahead` from now, from the last tone heard."""
    now = time.monotonic()
    heard = clock.tones(server.recording, now - 2.0, now - 0.1)
    check(heard, "no tone heard in the last two seconds")
    beats = max(int((now + ahead - heard[-1]) / BEAT_S) + 1, 1)
    return heard[-1] + beats * BEAT_S


class Input:
    """Clicks and keys sent straight to the X server (XTest), at the moment asked: xdotool takes tens of
    milliseconds to start, more on a loaded machine."""

    def __init__(self):
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        self.X, self.XK, self.xtest = X, XK, xtest
        self.display = display.Display()

    def click(self):
        self.xtest.fake_input(self.display, self.X.ButtonPress, 1)
        self.xtest.fake_input(self.display, self.X.ButtonRelease, 1)
        self.display.sync()

    def key(self, name):
        code = self.display.keysym_to_keycode(self.XK.string_to_keysym(name))
        self.xtest.fake_input(self.display, self.X.KeyPress, code)
        self.xtest.fake_input(self.display, self.X.KeyRelease, code)
        self.display.sync()

    def close(self):
        self.display.close()


def just_before(beat, action):
    """Runs `action` LEADS_S before `beat`; gives the moment it ran."""
    time.sleep(max(beat - random.uniform(*LEADS_S) - time.monotonic(), 0.0))
    at = time.monotonic()
    action()
    return at


def started(run, server):
    server.start()
    time.sleep(sound_server.SINK_SETTLES)
    program, window = sound_server.start_accepted(run, FPS="25", BT="12")
    return program, window, tone_capture.SinkClock(server.recorded)


@scenario
def stop_just_before_a_beat_sounds_no_more(run, server):
    """Stop clicked just before a beat that the stream has written: that beat does not sound, nor any after it."""
    program, window, clock = started(run, server)
    keys = Input()
    try:
        x, y, width, height = harness.extents(sound_server.metronome_button(window))
        harness.xdotool("mousemove", x + width // 2, y + height // 2)
        missed = 0
        for round_ in range(ROUNDS):
            keys.click()
            time.sleep(1.2)
            beat = next_beat(server, clock)
            clicked = just_before(beat, keys.click)
            time.sleep(0.8)
            after = [t - clicked for t in clock.tones(server.recording, clicked, clicked + 0.7)]
            print(f"figure: round {round_ + 1}: Stop {(beat - clicked) * 1000:.0f} ms before a beat, tones after it "
                  f"at {', '.join(f'{a * 1000:.0f} ms' for a in after) or 'none'}", flush=True)
            missed += any(a > LATEST_AFTER_CLICK_S for a in after)
        check(missed <= MISSES_ALLOWED, f"{missed} of {ROUNDS} Stop clicks were followed by a tone more than "
                           f"{LATEST_AFTER_CLICK_S * 1000:.0f} ms after them")
        window.key("Escape")
        program.exit_code()
    finally:
        keys.close()
        clock.stop()


@scenario
def an_edit_just_before_a_beat_changes_it(run, server):
    """A 0 typed after the 12 of the beat in frames (120 frames, 4.8 s) just before a beat that the stream has
    written: that beat does not sound where the old beat put it."""
    program, window, clock = started(run, server)
    keys = Input()
    try:
        harness.click(sound_server.metronome_button(window))
        window.type_over("txtBT", "12")  # the focus, and the caret after the 12
        time.sleep(1.5)
        missed = 0
        for round_ in range(ROUNDS):
            beat = next_beat(server, clock)
            typed = just_before(beat, lambda: keys.key("0"))
            time.sleep(max(beat + 0.4 - time.monotonic(), 0.0))
            after = [t - typed for t in clock.tones(server.recording, typed, beat + 0.3)]
            print(f"figure: round {round_ + 1}: edit {(beat - typed) * 1000:.0f} ms before a beat, tones after it at "
                  f"{', '.join(f'{a * 1000:.0f} ms' for a in after) or 'none'}", flush=True)
            missed += any(a > LATEST_AFTER_CLICK_S for a in after)
            keys.key("BackSpace")
            time.sleep(1.5)
        check(missed <= MISSES_ALLOWED, f"{missed} of {ROUNDS} edits left the beat after them where the old beat put it")
        window.key("Escape")
        program.exit_code()
    finally:
        keys.close()
        clock.stop()


def main():
    return harness.main(__doc__, SCENARIOS, run_inside, run_outside)


def run_inside(name):
    server = sound_server.PulseServer(os.environ["TICKWRIGHT_E2E_WORK"])
    return sound_server.e2e.run_in_session(name, lambda run: SCENARIOS[name](run, server), server.kill)


def run_outside(name, program, artifacts):
    missing = sound_server.missing_tools()
    if missing:
        return harness.cannot_run(name, f"needs {', '.join(missing)} (tools/install-deps test-audio)")
    work, client_conf = sound_server.make_work(f"tickwright-take-back-{name}-")
    try:
        return harness.run_scenario(name, os.path.abspath(__file__), program, work, artifacts,
                                    sound_server.e2e.SCENARIO_TIMEOUT, PULSE_CLIENTCONFIG=client_conf)
    finally:
        harness.remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
