# SPDX-License-Identifier: MIT
"""What still sounds after the user ends or changes the beats: sound_server_bench.py's `--measure stray`.

Through the bench's server (a null sink recorded from its monitor, each sample's heard moment found from the
recording's growth, see sound_server_bench.py), at 25 fps / 12 frames (0.48 s beats):

stops    --stray-stops Stop clicks at random moments while the metronome plays (Play, 0.4 to 1.4 s, Stop): how many
         are followed by a tone that begins more than 25 ms after the click, how many by one within 25 ms (what the
         sink itself held), and the latest tone after a click.
resets   --stray-resets Reset clicks at random moments (the frame rate goes from 25 to 24, which stops the
         metronome); the frame rate typed back to 25 before each Play.
exits    --stray-exits Esc (Exit) at random moments while the metronome plays, a fresh program each time.
edits    --stray-edits edits typed 0 to 200 ms before a beat: a 0 typed after the 12 of the beat in frames (12 becomes
         120, a beat of 4.8 s), BackSpace after each. An edit changes the beat it comes before when that beat does
         not sound; the goal is every edit typed 25 ms or more before its beat.
pattern  --stray-patterns clicks on the pattern's Stop at random moments while it plays its quickest beats (120 fps,
         4 frames: a tone of 8 ms every 33 ms): how long after the tone in progress (or the click, between two tones)
         the sound goes on.

Each figure is printed as a count out of the clicks made, with the worst case.
"""

import math
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import sound_server  # noqa: E402
import tone_capture  # noqa: E402

RATE = tone_capture.RATE
GOAL_S = 0.025  # no tone may begin later than this after a click, nor sound past the tone in progress by more
BEAT_S = 12 / 25
# What is heard of a click: a beat and a little more, and less than the wait before the next Play, so that a
# recorder's coarse blocks (PipeWire's) cannot bring that Play's first tone in.
LISTEN_S = 0.6


def add_options(parser):
    parser.add_argument("--stray-stops", type=int, default=100)
    parser.add_argument("--stray-resets", type=int, default=20)
    parser.add_argument("--stray-exits", type=int, default=10)
    parser.add_argument("--stray-edits", type=int, default=50)
    parser.add_argument("--stray-patterns", type=int, default=20)


class Heard:
    """The heard moment of each sample of the recording, from the bench's readings of its growth near a moment: the
    least (t - n / rate) of the readings within a few seconds, so that a recorder that lost a block long before
    shifts nothing."""

    def __init__(self, growth):
        self.growth = growth

    def base(self, near):
        readings = [(t, n) for t, n in list(self.growth.readings) if abs(t - near) < 3.0]
        return min(t - n / RATE for t, n in readings)

    def tones(self, server, since, until):
        """The heard moments of the tones beginning between two moments."""
        base = self.base(since)
        first = max(int((since - base - 0.5) * RATE), 0)
        samples = tone_capture.read_samples(server.recording, first * 2)
        return [base + (first + s) / RATE for s in tone_capture.onsets(samples)
                if since < base + (first + s) / RATE < until]

    def sound_end(self, server, since, until):
        """The heard moment of the last loud sample between two moments, or None."""
        base = self.base(since)
        first = max(int((since - base) * RATE), 0)
        last = int((until - base) * RATE)
        samples = tone_capture.read_samples(server.recording, first * 2)[:max(last - first, 0)]
        loud = [i for i in range(len(samples)) if abs(samples[i]) > tone_capture.THRESHOLD]
        return base + (first + loud[-1]) / RATE if loud else None


def button_named(window, name):
    found = [c for c in harness.children(window.accessible) if c.getRoleName() == "push button" and c.name == name]
    harness.check(len(found) == 1, f"expected one {name} button, found {len(found)}")
    return found[0]


def centre(accessible):
    x, y, width, height = harness.extents(accessible)
    return x + width // 2, y + height // 2


def after_click(heard, server, clicked, until):
    """The delays of the tones that begin after a click, seconds."""
    return [t - clicked for t in heard.tones(server, clicked, until)]


def stops(run, args, bench, server, heard):
    program, window = sound_server.start_accepted(run, server.program_env(), FPS="25", BT="12")
    time.sleep(1.0)
    bench.hover(sound_server.metronome_button(window))
    clicks = []
    for _ in range(args.stray_stops):
        played = bench.timed_click()
        time.sleep(random.uniform(0.4, 1.4))
        clicks.append((played, bench.timed_click()))
        time.sleep(0.9)  # the beat in progress ends
    time.sleep(0.5)
    window.key("Escape")
    program.exit_code()
    return [after_click(heard, server, s, s + LISTEN_S) for _, s in clicks]


def resets(run, args, bench, server, heard):
    program, window = sound_server.start_accepted(run, server.program_env(), FPS="25", BT="12")
    time.sleep(1.0)
    play = centre(sound_server.metronome_button(window))
    reset = centre(button_named(window, "Reset"))
    clicks = []
    for _ in range(args.stray_resets):
        window.type_over("txtFPS", "25")
        harness.wait_for("txtFPS to read 25", lambda: window.text("txtFPS") == "25")
        harness.xdotool("mousemove", *play)
        time.sleep(0.1)
        played = bench.timed_click()
        harness.xdotool("mousemove", *reset)
        time.sleep(random.uniform(0.3, 1.3))
        clicks.append((played, bench.timed_click()))
        time.sleep(0.9)
    window.key("Escape")
    program.exit_code()
    return [after_click(heard, server, s, s + LISTEN_S) for _, s in clicks]


def exits(run, args, bench, server, heard):
    found = []
    for _ in range(args.stray_exits):
        program, window = sound_server.start_accepted(run, server.program_env(), FPS="25", BT="12")
        time.sleep(1.0)
        box = window.box("txtFPS")  # Esc goes to the window from the frame rate box, which keeps the focus
        harness.click(box)
        harness.wait_for("txtFPS to take the focus", lambda: box.getState().contains(program.pyatspi.STATE_FOCUSED))
        harness.xdotool("mousemove", *centre(sound_server.metronome_button(window)))
        time.sleep(0.1)
        bench.timed_click()
        time.sleep(random.uniform(0.4, 1.4))
        harness.xdotool("key", "Escape")
        pressed = time.monotonic()
        program.exit_code()
        time.sleep(0.8)
        found.append(after_click(heard, server, pressed, pressed + LISTEN_S))
    return found


def edits(run, args, bench, server, heard):
    """[(lead before the beat, whether the beat sounded)] for each edit."""
    program, window = sound_server.start_accepted(run, server.program_env(), FPS="25", BT="12")
    time.sleep(1.0)
    harness.click(sound_server.metronome_button(window))
    window.type_over("txtBT", "12")  # the focus, the caret after the 12
    time.sleep(1.5)
    took = []  # how long xdotool takes from its start to the key, to aim the next one
    found = []
    for _ in range(args.stray_edits):
        now = time.monotonic()
        tones = heard.tones(server, now - 2.0, now - 0.15)
        if not tones:
            time.sleep(0.5)
            continue
        beat = tones[-1] + BEAT_S * math.ceil((now + 0.4 - tones[-1]) / BEAT_S)
        aim = beat - random.uniform(0.0, 0.2) - (statistics.median(took) if took else 0.05)
        time.sleep(max(aim - time.monotonic(), 0.0))
        began = time.monotonic()
        harness.xdotool("key", "0")
        typed = time.monotonic()
        took.append(typed - began)
        time.sleep(max(beat + 0.5 - time.monotonic(), 0.0))
        sounded = bool(heard.tones(server, typed + GOAL_S, beat + 0.3))
        found.append((beat - typed, sounded))
        harness.xdotool("key", "BackSpace")
        time.sleep(1.2)
    window.key("Escape")
    program.exit_code()
    return found


def patterns(run, args, bench, server, heard):
    """[(seconds the sound went on past the tone in progress or the click)] for each click."""
    program, window = sound_server.start_accepted(run, server.program_env(), FPS="120", BT="4", GenA="4", GenB="4",
                                                  GenC="8")
    time.sleep(1.0)
    bench.hover(bench.pattern_button(window))
    tone_s = 8 / 1000
    clicks = []
    for _ in range(args.stray_patterns):
        played = bench.timed_click()
        time.sleep(random.uniform(0.2, 0.7))  # 32 beats of 33 ms: the pattern is still playing
        clicks.append((played, bench.timed_click()))
        time.sleep(1.0)
    window.key("Escape")
    program.exit_code()
    found = []
    for _, stopped in clicks:
        end = stopped + LISTEN_S
        in_progress = [t for t in heard.tones(server, stopped - 0.05, stopped) if t + tone_s > stopped]
        allowed_from = in_progress[-1] + tone_s if in_progress else stopped
        last = heard.sound_end(server, stopped, end)
        found.append(max(last - allowed_from, 0.0) if last is not None else 0.0)
    return found


def measure(run, args, bench):
    server = bench.fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    growth = bench.Growth(server)
    heard = Heard(growth)
    result = {}
    try:
        for name, part, count in (("stops", stops, args.stray_stops), ("resets", resets, args.stray_resets),
                                  ("exits", exits, args.stray_exits), ("edits", edits, args.stray_edits),
                                  ("patterns", patterns, args.stray_patterns)):
            if count > 0:
                print(f"# stray {name}", flush=True)
                result[name] = part(run, args, bench, server, heard)
        return result
    finally:
        growth.stop()
        server.kill()


def ms(value):
    return f"{value * 1000.0:.0f} ms"


def report(result):
    print("stray tones (goal: no tone begins more than 25 ms after a Stop, a Reset or an Exit; an edit 25 ms or more "
          "before a beat changes it; a pattern's sound ends within the tone in progress plus 25 ms)")
    for name, label in (("stops", "Stop clicks"), ("resets", "Reset clicks"), ("exits", "Exits (Esc)")):
        if name not in result:
            continue
        delays = result[name]
        late = sum(1 for d in delays if any(x > GOAL_S for x in d))
        held = sum(1 for d in delays if d and all(x <= GOAL_S for x in d))
        worst = max((max(d) for d in delays if d), default=None)
        print(f"  {label}: {late} of {len(delays)} followed by a tone more than 25 ms after, {held} by one within "
              f"25 ms (the sink's), {len(delays) - late - held} by none; latest tone after a click "
              f"{ms(worst) if worst is not None else 'none'}")
    if "edits" in result:
        edits_found = result["edits"]
        goal = [(lead, sounded) for lead, sounded in edits_found if lead >= GOAL_S]
        missed = [lead for lead, sounded in goal if sounded]
        near = [(lead, sounded) for lead, sounded in edits_found if lead < GOAL_S]
        print(f"  edits 25..200 ms before a beat: {len(goal) - len(missed)} of {len(goal)} changed that beat"
              + (f"; missed at {', '.join(ms(m) for m in sorted(missed))} before it" if missed else "")
              + f"; {len(near)} typed under 25 ms before their beat, not counted")
    if "patterns" in result:
        over = result["patterns"]
        late = sum(1 for o in over if o > GOAL_S)
        print(f"  pattern Stop clicks (120 fps / 4 frames): {late} of {len(over)} sounded more than 25 ms past the "
              f"tone in progress; longest past it {ms(max(over)) if over else 'none'}")
