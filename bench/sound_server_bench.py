#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Plays the real program's metronome through a private sound server with a null sink and measures what a listener
hears and how long the window keeps a user waiting: the sink's monitor is recorded, each tone's first sample
found, and the beats compared with the beat asked for.

    sound_server_bench.py --program build/tickwright [--server pulseaudio|pipewire|pipewire-pulse] [--seconds 15]
                          [--idle-seconds 10] [--idle-cpu-seconds 10] [--cpu-seconds 10]
                          [--rows 24/12,24/4,48/4,60/4,120/4 | --fps F --beat B] [--loads rest,busy] [--loops 1]
                          [--measure play,first,hammer] [--second-recorder] [--trace-alsa] [--debs DIR] [--keep]

The server (--server, sound_servers.py): a private PulseAudio, which the program plays on through PulseAudio's
client library; a private PipeWire with no server on PulseAudio's socket, so that the program plays through ALSA
and PipeWire's ALSA plugin; or a private PipeWire with pipewire-pulse, which the program plays on through
PulseAudio's client library.

Measurements (--measure, any of them, in this order):

play    For each row (frame rate / beat in frames) and each load (at rest, and beside --loops busy loops): a
        fresh server and program; a quiet idle stretch for the CPU (--idle-cpu-seconds), accessibility queries while
        idle (--idle-seconds), Play, queries while it plays (--seconds), then a quiet stretch without queries
        (--cpu-seconds) for the CPU, and Stop. It prints the heard figures (mean beat and tempo error, beat-to-beat
        error p95/p99/max, onsets off a straight grid, the streams the server saw, the first tone after the click),
        how long an event waits in the window's thread (the round trip of an AT-SPI query reading the bpm box's
        text, sent after exponential gaps of 50 ms on average: median, p99, max, idle and playing), and the CPU of
        each thread of the program (the window's thread is the process's main thread) and of the server's processes.
        Below the first table, for each row: the idle CPU, the program's streams and the sink's state idle, playing
        and after Stop, any notice shown, whether each tone is whole, the intervals seen, and what the server adds
        (with --second-recorder, a second recorder's beats: a beat that both hear off is the sink's, one that only
        one hears is a recorder that missed a buffer; with --trace-alsa, the program's ALSA underruns and its tone
        thread's longest gap between two looks at the stream).
first   The first tone after the Play click, for the first Play since start-up and for later Plays of the same
        program (--first-row), with the first sound of the server's own player (paplay, pw-play) after its start
        beside it as a reference.
hammer  100 clicks in 3 s (xdotool click --repeat 100 --delay 30) on each Play button at --hammer-row: how long
        after the last click the window answers a query, and the last tone heard relative to the last click.
flash   (not in the default) The flash against the tones, its CPU and idle wake-ups, and silent mode: see
        flash_figures.py (--flash-rows, --flash-beats, --flash-delay, --flash-poll, --silent-poll).
freeze  (not in the default) At --freeze-row, the server (pipewire itself through PipeWire) stopped with SIGSTOP for
        3 s while the program plays, and let go on: the round trips of queries meanwhile, the tones before, those
        after CONT, whether the "stopped answering" notice is shown, and the tones after it is dismissed.
stray   (not in the default) What still sounds after Stop, Reset, Exit, an edit just before a beat and a click on the
        pattern's Stop (stray_tones.py, its options --stray-*).

When is a sample heard: the null sink runs on the system's monotonic clock, so sample n of the recording is heard at
T + n / 48000. T is found from the recording's growth, its size read every millisecond around each click: each
reading (t, n samples so far) gives T <= t - n / 48000, and the least of them is T plus the recorder's least lag
(the sink's block rendered, sent to the recorder and written), which is taken as the moment the sample was heard.
The recorder's lag above that least one is printed (a reading's median); the player's figure shows the whole path's.
PipeWire's recorder takes the sink's sound in blocks of 100 ms, so its first-tone figures are that much coarser, and
where the graph misses cycles (a machine loaded past its cores) the recording lacks them and a first tone can come
out early, even before the click.

Figures, not a test: it exits 0 whenever it could measure. Needs Xvfb, xdotool and the accessibility bus (what the
end-to-end tests need), and for PulseAudio pulseaudio, pactl, parec, paplay and ALSA's pulse plugin; for PipeWire
pipewire and pipewire-bin (`apt-get install --no-install-recommends pipewire pipewire-bin`), dpkg and apt-get (the
ALSA plugin, WirePlumber and pipewire-pulse are fetched and unpacked into the work folder, see pipewire_server.py),
and cc and libasound2-dev for --trace-alsa. The busy load is one `stress-ng --cpu 1` a loop, or a shell loop where
stress-ng is not installed.
"""

import argparse
import array
import glob
import math
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import e2e  # noqa: E402
import flash_figures  # noqa: E402
import harness  # noqa: E402
import sound_server  # noqa: E402
import sound_servers  # noqa: E402
import stray_tones  # noqa: E402
import tone_capture  # noqa: E402

RATE = tone_capture.RATE
GOALS = ("goals: tempo |error| <= 0.001 %, beat-to-beat p99 <= 0.05 ms (0.1 ms busy); one stream a Play; "
         "window's thread p99 <= 16 ms, max <= 50 ms at 24/12, 24/4, 60/4; program CPU <= 0.5 % at 24/12 at rest; "
         "first tone <= 50 ms after every click; hammer: answer <= 1 s, no beat 1.2 s after the last click")
QUERY_GAP = 0.05  # the mean gap between two queries, seconds


# ----------------------------------------------------------------------------------------------------------------
# What the program and the server cost


def thread_times(pid):
    """{thread id: (name, CPU seconds so far)} for each thread of `pid` (schedstat, to the nanosecond)."""
    found = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(os.path.join(task, "comm")) as file:
                name = file.read().strip()
            with open(os.path.join(task, "schedstat")) as file:
                found[int(os.path.basename(task))] = (name, int(file.read().split()[0]) / 1e9)
        except OSError:
            pass
    return found


def cpu_shares(pid, before, after, took):
    """Each thread's share of a core between two thread_times() readings, summed by name; the main thread, the
    window's, is "window"."""
    shares = {}
    for tid, (name, cpu) in after.items():
        label = "window" if tid == pid else name
        used = cpu - before.get(tid, (name, 0.0))[1]
        shares[label] = shares.get(label, 0.0) + used / took * 100.0
    return shares


def load_average():
    """The machine's load over the last minute: what else ran beside the measurement."""
    with open("/proc/loadavg") as file:
        return file.read().split()[0]


def program_said(program):
    """What the program wrote to its output during the run, each kind of line once with its count, its figures
    taken out ("the sound stream took nothing for # ms; ...")."""
    counts = {}
    for line in program.log_text().splitlines():
        if line.startswith("Tickwright:"):
            kind = re.sub(r"[0-9]+(\.[0-9]+)?", "#", line[len("Tickwright:"):].strip())
            counts[kind] = counts.get(kind, 0) + 1
    return "; ".join(f"{n}x {kind}" for kind, n in counts.items())


def busy_loops(count):
    """`count` busy processes, one a loop."""
    if shutil.which("stress-ng"):
        command = ["stress-ng", "--cpu", "1", "--quiet"]
    else:
        command = ["sh", "-c", "while :; do :; done"]
    return [subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(count)]


def server_cpu(server, before, took):
    """The server's processes' shares of a core since `before` ({name: thread_times()}), by name."""
    return {name: sum(cpu_shares(pid, before[name], thread_times(pid), took).values())
            for name, pid in server.pids().items()}


def quiet_cpu(program, server, seconds):
    """The program's and the server's shares of a core over `seconds` of nothing but waiting."""
    began = time.monotonic()
    program_before = thread_times(program.pid)
    server_before = {name: thread_times(pid) for name, pid in server.pids().items()}
    time.sleep(seconds)
    took = time.monotonic() - began
    return (sum(cpu_shares(program.pid, program_before, thread_times(program.pid), took).values()),
            server_cpu(server, server_before, took))


def cpu_text(shares):
    """The server's CPU: the sum, and each process's share where there are several."""
    total = f"{sum(shares.values()):.2f}"
    if len(shares) < 2:
        return total
    return f"{total} ({', '.join(f'{name} {share:.2f}' for name, share in shares.items())})"


# ----------------------------------------------------------------------------------------------------------------
# When the window answers


class Queries:
    """AT-SPI queries to the window's thread: each reads the bpm box's text, which Qt's accessibility bridge answers
    on the window's thread, so its round trip is how long any event waits there."""

    def __init__(self, window):
        self.text = window.box("txtMetr").queryText()

    def once(self):
        """One query's round trip, seconds."""
        began = time.monotonic()
        self.text.getText(0, -1)
        return time.monotonic() - began

    def for_seconds(self, seconds):
        """Queries at random moments (exponential gaps) for `seconds`; gives the round trips."""
        trips = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(random.expovariate(1.0 / QUERY_GAP))
            trips.append(self.once())
        return trips


def trip_figures(trips):
    ms = [t * 1000.0 for t in trips]
    if not ms:
        return {"n": 0, "median": math.nan, "p99": math.nan, "max": math.nan}
    return {"n": len(ms), "median": tone_capture.percentile(ms, 0.5), "p99": tone_capture.percentile(ms, 0.99),
            "max": max(ms)}


# ----------------------------------------------------------------------------------------------------------------
# When a sample of the recording was heard


class Growth(tone_capture.SinkClock):
    """Reads how much the sink's recording holds every millisecond while it runs, to tell when each of its samples
    was heard (see the module's note)."""

    def __init__(self, server):
        self.server = server
        super().__init__(server.recorded)

    def base(self):
        """T: the moment of the recording's sample 0."""
        return self.heard_at(0)

    def lag_ms(self):
        """The recorder's median lag above its least one, ms."""
        base = self.base()
        return tone_capture.percentile([(t - n / RATE - base) * 1000.0 for t, n in self.readings], 0.5)


def onsets_after(server, offset_bytes):
    """The recording's tone starts after `offset_bytes`, as sample numbers from the recording's start."""
    first = offset_bytes // 2
    return [first + s for s in tone_capture.onsets(tone_capture.read_samples(server.recording, offset_bytes))]


def hover(accessible):
    x, y, width, height = harness.extents(accessible)
    harness.xdotool("mousemove", x + width // 2, y + height // 2)
    time.sleep(0.1)


def timed_click(repeat=1, delay_ms=1):
    """xdotool's click at the pointer, `repeat` times `delay_ms` apart; gives the moment of the last one. xdotool
    takes a tenth of a second or more to start, then sends each press and release at once and sleeps `delay_ms`
    after each click, the last one too, and ends: the last click is that long before it ends."""
    harness.xdotool("click", "--repeat", repeat, "--delay", delay_ms, "1")
    return time.monotonic() - delay_ms / 1000.0


def first_tone_ms(server, growth, offset, clicked):
    starts = onsets_after(server, offset)
    return (growth.heard_at(starts[0]) - clicked) * 1000.0 if starts else math.nan


def fresh_server(args, work):
    server = sound_servers.make(args, work)
    server.start()
    time.sleep(sound_server.SINK_SETTLES)  # a desktop's server has long been running
    return server


def pattern_button(window):
    """cmdPreview, told by its accessible name, which says what it plays."""
    found = [c for c in harness.children(window.accessible)
             if c.getRoleName() == "push button" and c.name.endswith(" pattern")]
    harness.check(len(found) == 1, f"expected one pattern button, found {len(found)}")
    return found[0]


# ----------------------------------------------------------------------------------------------------------------
# The measurements


def measure_play(run, args, fps, beat, load):
    """One row at one load: a fresh server and program, idle queries, Play with queries, a quiet stretch, Stop."""
    server = fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    stress = []
    try:
        if load == "busy":
            stress = busy_loops(args.loops)
            time.sleep(0.5)
        watch = server.stream_watch()
        program, window = sound_server.start_accepted(run, server.program_env(), FPS=fps, BT=beat)
        queries = Queries(window)
        time.sleep(1.0)
        notes = []
        if args.idle_cpu_seconds > 0:
            program_idle, server_idle = quiet_cpu(program, server, args.idle_cpu_seconds)
            notes.append((f"idle {args.idle_cpu_seconds:g} s, CPU % of a core",
                          f"program {program_idle:.3f}, server {cpu_text(server_idle)}"))
        notes.append(("idle: streams / sink", server.state()))
        idle = queries.for_seconds(args.idle_seconds)
        button = sound_server.metronome_button(window)
        hover(button)
        growth = Growth(server)
        time.sleep(0.5)
        offset = server.recorded()
        clicked = timed_click()
        time.sleep(0.5)
        growth.stop()
        notes.append(("playing: streams / sink", server.state()))
        playing = queries.for_seconds(args.seconds)
        began = time.monotonic()
        threads_before = thread_times(program.pid)
        server_before = {name: thread_times(pid) for name, pid in server.pids().items()}
        time.sleep(args.cpu_seconds)
        took = time.monotonic() - began
        threads = cpu_shares(program.pid, threads_before, thread_times(program.pid), took)
        servers = server_cpu(server, server_before, took)
        notes.append(("notices shown while playing", ", ".join(repr(box.text[:60]) for box in
                                                                program.message_boxes()) or "none"))
        timed_click()
        stopped = time.monotonic()
        closed_after = None
        while time.monotonic() - stopped < 3.0:
            if not watch.open_now():
                closed_after = time.monotonic() - stopped
                break
            time.sleep(0.01)
        streams = len(watch.made)
        watch.stop()
        notes.append(("after Stop: streams / sink", server.state()))
        window.key("Escape")
        program.exit_code()
        time.sleep(0.2)
        starts = onsets_after(server, offset)
        harness.check(len(starts) >= 3, f"only {len(starts)} tones heard in the Play: no figures")
        figures = tone_capture.beat_figures(starts, float(beat) / float(fps))
        shapes = tone_capture.tone_shapes(tone_capture.read_samples(server.recording), starts,
                                          round(RATE / float(fps)))
        notes += [("tones whole / unlike the first", f"{shapes['whole']} of {len(starts)} / "
                                                     f"{shapes['unlike_first']}"),
                  ("tone length, first..last sound", f"{shapes['span_min']}..{shapes['span_max']} samples, longest "
                                                     f"zero run inside {shapes['zero_run_max']}"),
                  ("intervals seen, samples", " ".join(map(str, figures["interval_samples"])))]
        notes += server.play_figures(clicked, stopped, float(beat) / float(fps))
        figures.update(
            threads=threads, program_cpu=sum(threads.values()), server_cpu=cpu_text(servers), streams=streams,
            closed_after=closed_after, idle=trip_figures(idle), playing=trip_figures(playing),
            first_ms=(growth.heard_at(starts[0]) - clicked) * 1000.0, lag_ms=growth.lag_ms(), load=load_average(),
            said=program_said(program), notes=notes)
        return figures
    finally:
        for loop in stress:
            loop.kill()
            loop.wait()
        server.kill()


def reference_tone(path):
    """A 100 ms tone, loud from its first sample, as a WAV file."""
    samples = array.array("h", (int(20000 * math.sin(2 * math.pi * 1000 * i / RATE)) or 12000
                                for i in range(RATE // 10)))
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(samples.tobytes())


def measure_first(run, args):
    """The first tone after each of several Play clicks of one program, and the server's player's first sound as a
    reference."""
    fps, beat = args.first_row.split("/")
    work = os.environ["TICKWRIGHT_E2E_WORK"]
    server = fresh_server(args, work)
    result = {"row": args.first_row, "plays": [], "player": [], "lags": []}
    try:
        tone = os.path.join(work, "logs", "reference.wav")
        reference_tone(tone)
        for _ in range(3):
            growth = Growth(server)
            time.sleep(0.5)
            offset = server.recorded()
            began = time.monotonic()
            server.play_reference(tone)
            time.sleep(0.3)
            growth.stop()
            result["player"].append(first_tone_ms(server, growth, offset, began))
            result["lags"].append(growth.lag_ms())
            time.sleep(0.5)
        program, window = sound_server.start_accepted(run, server.program_env(), FPS=fps, BT=beat)
        time.sleep(2.0)  # the start-up's own work is over, as a user's first click would find it
        button = sound_server.metronome_button(window)
        hover(button)
        for _ in range(args.plays):
            growth = Growth(server)
            time.sleep(0.5)
            offset = server.recorded()
            clicked = timed_click()
            time.sleep(1.0)
            growth.stop()
            result["plays"].append(first_tone_ms(server, growth, offset, clicked))
            result["lags"].append(growth.lag_ms())
            timed_click()
            time.sleep(2.0)  # the beat in progress ends and the stream closes
        window.key("Escape")
        program.exit_code()
        return result
    finally:
        server.kill()


def measure_hammer(run, args):
    """100 clicks in 3 s on each Play button; the window's answer and the last tone after the last click."""
    fps, beat = args.hammer_row.split("/")
    server = fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    rows = []
    try:
        program, window = sound_server.start_accepted(run, server.program_env(), FPS=fps, BT=beat)
        queries = Queries(window)
        time.sleep(2.0)
        for label, find in (("metronome Play", sound_server.metronome_button), ("pattern Play", pattern_button)):
            button = find(window)
            hover(button)
            growth = Growth(server)
            time.sleep(0.5)
            offset = server.recorded()
            began = time.monotonic()
            last = timed_click(args.clicks, 30)
            answered = queries.once()
            answer_ms = (time.monotonic() - last) * 1000.0
            time.sleep(args.hammer_listen)
            growth.stop()
            name = button.name
            starts = onsets_after(server, offset)
            heard = [growth.heard_at(s) - last for s in starts]
            after = [h for h in heard if h > 0]
            rows.append({"button": label, "clicks": args.clicks, "took": last - began, "answer_ms": answer_ms,
                         "trip_ms": answered * 1000.0, "name": name, "tones": len(heard), "after": len(after),
                         "last_ms": heard[-1] * 1000.0 if heard else math.nan, "lag_ms": growth.lag_ms()})
            if not name.startswith("Play"):  # still playing: stopped, so that the next button starts from rest
                harness.click(button)
                harness.wait_for("the loop to end", lambda: button.name.startswith("Play"))
            time.sleep(1.5)
        window.key("Escape")
        program.exit_code()
        return rows
    finally:
        server.kill()


def tones_between(server, start, end):
    """The tone starts heard between two byte offsets of the recording, as sample numbers from `start`."""
    return tone_capture.onsets(tone_capture.read_samples(server.recording, start)[:(end - start) // 2])


def measure_freeze(run, args):
    """The server stopped (SIGSTOP) for 3 s while the program plays, and let go on: how long a query waits in the
    window's thread meanwhile, whether the notice is shown, and whether the tones come back, before and after it is
    dismissed."""
    fps, beat = args.freeze_row.split("/")
    server = fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    result = {"row": args.freeze_row}
    try:
        watch = server.stream_watch()
        program, window = sound_server.start_accepted(run, server.program_env(), FPS=fps, BT=beat)
        queries = Queries(window)
        time.sleep(2.0)
        button = sound_server.metronome_button(window)
        hover(button)
        played = server.recorded()
        timed_click()
        time.sleep(6.0)
        stopped_at = server.recorded()
        server.stop()
        frozen = time.monotonic()
        result["trips"] = trip_figures(queries.for_seconds(2.8))
        result["notices_during"] = len(program.message_boxes())
        time.sleep(max(0.0, 3.0 - (time.monotonic() - frozen)))
        server.go_on()
        result["go_on_s"] = time.monotonic() - frozen
        time.sleep(5.0)
        later = server.recorded()
        boxes = program.message_boxes()
        result["notice"] = repr(boxes[0].text[:70]) if boxes else "none"
        for box in boxes:
            box.press("OK")
            program.wait_closed(box)
        dismissed = server.recorded()
        time.sleep(5.0)
        result["notices_after_ok"] = len(program.message_boxes())
        result["before"] = len(tones_between(server, played, stopped_at))
        back = tones_between(server, stopped_at, later)
        result["back"] = [f(s / RATE, 2) for s in back]
        after_ok = tones_between(server, dismissed, server.recorded())
        result["after_ok"] = (len(after_ok), sorted(set(b - a for a, b in zip(after_ok, after_ok[1:]))))
        harness.click(button)
        harness.wait_for("the stream to close after Stop", lambda: not watch.open_now(), 5.0)
        result["streams"] = len(watch.made)
        watch.stop()
        window.key("Escape")
        program.exit_code()
        result["said"] = program_said(program)
        return result
    finally:
        server.kill()


# ----------------------------------------------------------------------------------------------------------------
# The tables


def table(title, header, lines):
    print(f"\n{title}")
    widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(len(header))]
    for row in [header] + lines:
        print("  ".join(str(cell).rjust(width) for cell, width in zip(row, widths)).rstrip())
    sys.stdout.flush()


def f(value, digits=2, sign=False):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return f"{value:+.{digits}f}" if sign else f"{value:.{digits}f}"


def report_play(rows):
    table("Heard (onsets in the sink's recording)",
          ["load", "fps/beat", "beats", "mean beat ms", "tempo %", "p95 ms", "p99 ms", "max ms", "grid med ms",
           "grid max ms", "streams", "closed s", "1st tone ms", "loadavg"],
          [[load, row, fig["beats"], f(fig["mean_beat_ms"], 4), f(fig["tempo_error_percent"], 5, True),
            f(fig["beat_error_p95_ms"], 3), f(fig["beat_error_p99_ms"], 3), f(fig["beat_error_max_ms"], 3),
            f(fig["grid_off_median_ms"], 3), f(fig["grid_off_max_ms"], 3), fig["streams"],
            f(fig["closed_after"]), f(fig["first_ms"], 1), fig["load"]] for load, row, fig in rows])
    for load, row, fig in rows:
        if fig["said"]:
            print(f"  {load} {row}, the program said: {fig['said']}")
        for label, text in fig["notes"]:
            print(f"  {load} {row}, {label}: {text}")
    table(f"Window's thread: AT-SPI query round trip, ms (gaps exponential, mean {QUERY_GAP * 1000:.0f} ms)",
          ["load", "fps/beat", "idle n", "median", "p99", "max", "playing n", "median", "p99", "max"],
          [[load, row, fig["idle"]["n"], f(fig["idle"]["median"]), f(fig["idle"]["p99"]), f(fig["idle"]["max"]),
            fig["playing"]["n"], f(fig["playing"]["median"]), f(fig["playing"]["p99"]), f(fig["playing"]["max"])]
           for load, row, fig in rows])
    lines = []
    for load, row, fig in rows:
        others = sorted(((name, share) for name, share in fig["threads"].items() if name != "window"),
                        key=lambda item: -item[1])
        lines.append([load, row, f(fig["program_cpu"]), f(fig["threads"].get("window", 0.0)),
                      ", ".join(f"{name} {share:.2f}" for name, share in others if share >= 0.005) or "-",
                      fig["server_cpu"]])
    table("CPU while playing, % of a core (no queries meanwhile)",
          ["load", "fps/beat", "program", "window", "other threads by name", "server"], lines)
    lags = [fig["lag_ms"] for _, _, fig in rows]
    print(f"(recorder's median lag above its least: {f(min(lags))}..{f(max(lags))} ms)")


def report_first(result):
    plays = result["plays"]
    lines = [["the server's player (its start)", ", ".join(f(v, 1) for v in result["player"])],
             ["Play 1, the first since start-up", f(plays[0], 1)]]
    if len(plays) > 1:
        lines.append([f"Plays 2..{len(plays)}", ", ".join(f(v, 1) for v in plays[1:])])
    table(f"First tone after the click, ms ({result['row']}; recorder's median lag above its least "
          f"{f(min(result['lags']))}..{f(max(result['lags']))} ms; load {load_average()})", ["", "ms"], lines)


def report_hammer(rows, row):
    table(f"Hammer ({row}; load {load_average()}): clicks in 3 s with xdotool --delay 30, then",
          ["button", "clicks", "xdotool s", "answers after ms", "its trip ms", "button reads", "tones",
           "after last click", "last tone ms"],
          [[r["button"], r["clicks"], f(r["took"]), f(r["answer_ms"], 0), f(r["trip_ms"], 0), repr(r["name"]),
            r["tones"], r["after"], f(r["last_ms"], 0, True)] for r in rows])


def report_freeze(result):
    trips = result["trips"]
    count, intervals = result["after_ok"]
    print(f"\nServer stopped for 3 s while playing ({result['row']}; load {load_average()})")
    for label, value in [
            ("query round trips while stopped, ms", f"n {trips['n']}, median {f(trips['median'])}, "
                                                    f"p99 {f(trips['p99'])}, max {f(trips['max'])}"),
            ("tones in the 6 s before the stop", result["before"]),
            ("tones from the stop to 5 s after CONT", f"{len(result['back'])}, at {' '.join(result['back'])} s of "
                                                      "the recording after the stop"),
            ("notice", f"{result['notice']} (boxes 2.8 s into the stop: {result['notices_during']}, "
                       f"after OK: {result['notices_after_ok']})"),
            ("tones in 5 s after OK", f"{count}, intervals {' '.join(map(str, intervals)) or '-'}"),
            ("streams made in the run", result["streams"]),
            ("CONT after, s", f(result["go_on_s"])),
            ("the program said", result["said"] or "-")]:
        print(f"  {label:<38} {value}")
    sys.stdout.flush()

def inside(args):
    def body(run):
        measures = args.measure.split(",")
        # The recording's reader thread must not hold a query's answer up by Python's default 5 ms turns.
        sys.setswitchinterval(0.0005)
        print(GOALS, flush=True)
        print(f"through {sound_servers.title(args.server)}", flush=True)
        if "play" in measures:
            rows = []
            for load in args.loads.split(","):
                for row in args.rows.split(","):
                    fps, beat = row.split("/")
                    print(f"# play {row} {load}", flush=True)
                    try:
                        rows.append((load, row, measure_play(run, args, fps, beat, load)))
                    except harness.Failed as error:  # the other rows are still worth measuring
                        print(f"# play {row} {load}: not measured: {error}", flush=True)
            if rows:
                report_play(rows)
        if "first" in measures:
            print("# first tone", flush=True)
            report_first(measure_first(run, args))
        if "hammer" in measures:
            print("# hammer", flush=True)
            report_hammer(measure_hammer(run, args), args.hammer_row)
        if "freeze" in measures:
            print("# freeze", flush=True)
            report_freeze(measure_freeze(run, args))
        if "flash" in measures:
            print("# flash", flush=True)
            flash_figures.run_all(run, args, sys.modules[__name__])
        if "stray" in measures:
            stray_tones.report(stray_tones.measure(run, args, sys.modules[__name__]))
    return e2e.run_in_session("sound_server_bench", body)


def outside(args):
    missing = sound_servers.missing_tools(args)
    if missing:
        print(f"cannot measure: needs {', '.join(missing)}")
        return 1
    work, client_conf = sound_server.make_work("tickwright-sound-bench-")
    try:
        with harness.VirtualDisplay(os.path.join(work, "xvfb.log")) as display:
            env = harness.session_env(work, display, os.path.abspath(args.program), PULSE_CLIENTCONFIG=client_conf)
            command = ["/usr/bin/python3", os.path.abspath(__file__), "--inside"] + sys.argv[1:]
            runs = len(args.rows.split(",")) * len(args.loads.split(","))
            timeout = (args.seconds + args.idle_seconds + args.idle_cpu_seconds + args.cpu_seconds + 20) * runs + 300
            if "flash" in args.measure:
                timeout += 3 * runs * (args.flash_beats * 0.5 + args.idle_seconds + args.cpu_seconds + 30)
            return harness.run_inside_session(command, env, timeout)
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            harness.remove_tree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=15.0, help="playing, with queries")
    parser.add_argument("--idle-seconds", type=float, default=10.0, help="idle queries before Play")
    parser.add_argument("--idle-cpu-seconds", type=float, default=10.0,
                        help="idle without queries before them, for the CPU (0: none)")
    parser.add_argument("--cpu-seconds", type=float, default=10.0, help="playing without queries, for the CPU")
    parser.add_argument("--rows", default="24/12,24/4,48/4,60/4,120/4", help="e.g. 25/12,24/8,23.976/12 as before")
    parser.add_argument("--fps", help="with --beat: one row, the same as --rows FPS/BEAT")
    parser.add_argument("--beat")
    parser.add_argument("--loads", default="rest,busy")
    parser.add_argument("--loops", type=int, default=1, help="busy loops beside the program at the busy load")
    parser.add_argument("--measure", default="play,first,hammer")
    parser.add_argument("--first-row", default="24/12")
    parser.add_argument("--plays", type=int, default=4, help="Plays of one program for the first tone")
    parser.add_argument("--hammer-row", default="24/12")
    parser.add_argument("--clicks", type=int, default=100)
    parser.add_argument("--hammer-listen", type=float, default=5.0, help="seconds heard after the last click")
    parser.add_argument("--freeze-row", default="25/12")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (recordings and logs)")
    sound_servers.add_options(parser)
    flash_figures.add_options(parser)
    stray_tones.add_options(parser)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if (args.fps is None) != (args.beat is None):
        parser.error("--fps and --beat go together")
    if args.fps is not None:
        args.rows = f"{args.fps}/{args.beat}"
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
