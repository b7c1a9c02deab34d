# SPDX-License-Identifier: MIT
"""The flash's figures, measured on the real program through a private PulseAudio (sound_server_bench.py --measure
flash, or --measure flash-only for these alone):

flash   For each of --flash-rows (frame rate / beat in frames) at each load (at rest, and beside --loops busy loops),
        with no sound delay and with --flash-delay: a fresh server and program with the flash on, Play, --flash-beats
        beats, Stop. The moment the Play button's pixels change (read from the X server, see
        tests/e2e/flash_capture.py) against the first sample of each tone in the sink's capture plus the delay:
        median, p95 and max of |flash - (tone + delay)|, flashes missed, the light's length, and the reading's
        resolution. At the first row, at rest and without a delay, also: the program's CPU with the flash while it
        plays (--cpu-seconds, the pixel reader stopped) and idle, and its threads' wake-ups over --idle-seconds
        idle (voluntary and involuntary context switches of every thread, /proc/PID/task/*/status).
silent  The sound off ("Sound" unchecked, BeatSound=0): the program's streams in the server while it plays (`pactl
        list sink-inputs`), and how far each flash is from a straight grid a beat apart, on the steady clock.

How the two clocks meet: the X readings are stamped with CLOCK_MONOTONIC (time.monotonic()), the middle of each
GetImage round trip. The null sink plays on the same clock, so sample n of the monitor's recording is heard at T + n /
48000. The null sink renders ahead of what it plays, by its latency (what `pactl list sinks` reports as "Latency",
its configured latency plus up to a block), and hands each block to the monitor as it renders it: a reading of the
recording's growth (t, n samples so far, read every millisecond) gives T <= t - n / 48000 + A, A being how far ahead
the sink had rendered then. So T is taken as the least t - n / 48000 over the readings (a reading right after a block
came) plus the most the sink was seen ahead (its "Latency" read every 0.2 s through the run); the recorder's own lag
(a fraction of a millisecond to the file) is left in, which makes a flash look that much early. The tone's first
sample is the first non-zero sample before its first loud one (the silence between tones is zeros).

A change of the pixels is put halfway between the two readings around it; one whose readings are further apart than
--sharp-ms, 5 ms (1 ms in silent mode, --silent-sharp-ms; the reader was held: the machine is loaded by others) is left out of the figures and counted as
"blurred". The pixel reader's thread runs at nice -10 and the sound server at nice -11 (as a desktop's rtkit gives
PulseAudio), so that the measuring side is held less than the program measured, which runs as any program does.
"""

import glob
import math
import os
import time

import flash_capture
import harness
import sound_server
import tone_capture

RATE = tone_capture.RATE
GOALS = ("flash goals: |flash - (tone + delay)| p95 <= 10 ms, max <= 20 ms, at 24/12 and 60/4, at rest and busy, "
         "with no delay and with +150 ms; CPU <= 0.5 % at 24/12 with the flash; idle: no wake-up; silent: no "
         "stream, flashes on the beat grid within 1 ms")


def add_options(parser):
    parser.add_argument("--flash-rows", default="24/12,60/4")
    parser.add_argument("--flash-beats", type=int, default=100)
    parser.add_argument("--flash-delay", type=int, default=150, help="the sound delay of the delayed rows, ms")
    parser.add_argument("--flash-poll", type=float, default=0.002, help="seconds between two pixel readings")
    parser.add_argument("--silent-poll", type=float, default=0.0002,
                        help="seconds between two pixel readings in silent mode, where the grid is checked to 1 ms")
    parser.add_argument("--sharp-ms", type=float, default=5.0,
                        help="a pixel change between readings further apart than this is left out of the figures")
    parser.add_argument("--silent-sharp-ms", type=float, default=1.0, help="--sharp-ms of the silent mode")


def wakeups(pid):
    """Context switches of every thread of `pid` so far: each is a wake-up of a thread that slept, or a preemption."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as file:
                for line in file:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def button_area(window):
    """A strip across the top of the metronome button's face, clear of its border and its caption."""
    x, y, width, height = harness.extents(sound_server.metronome_button(window))
    return x + 4, y + 3, max(width - 8, 1), 3


def percentile_ms(values, share):
    return tone_capture.percentile([v * 1000.0 for v in values], share) if values else math.nan


def program_streams(pid):
    return [s for s in sound_server.sink_inputs() if s.get("application.process.id") == str(pid)]


def playing_cpu(run, args, bench, fps, beat, flash):
    """The program's CPU while it plays, with the flash on or off, with nothing else reading it."""
    server = bench.fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    try:
        program, window = sound_server.start_accepted(run, server.program_env(), FPS=fps, BT=beat,
                                                      BeatFlash="1" if flash else "0")
        button = sound_server.metronome_button(window)
        harness.click(button)
        harness.xdotool("mousemove", 0, 0)
        time.sleep(1.0)
        began = time.monotonic()
        before = bench.thread_times(program.pid)
        time.sleep(args.cpu_seconds)
        threads = bench.cpu_shares(program.pid, before, bench.thread_times(program.pid), time.monotonic() - began)
        harness.click(button)
        time.sleep(1.0)
        window.key("Escape")
        program.exit_code()
        return threads
    finally:
        server.kill()


def measure(run, args, bench, fps, beat, load, delay_ms, sound=True, extras=False):
    """One run: a fresh server and program, Play, the beats, Stop; gives the figures."""
    server = bench.fresh_server(args, os.environ["TICKWRIGHT_E2E_WORK"])
    for pid in server.pids().values():
        os.setpriority(os.PRIO_PROCESS, pid, -11)
    stress = []
    beat_seconds = float(beat) / float(fps)
    result = {}
    try:
        if load == "busy":
            stress = bench.busy_loops(args.loops)
            time.sleep(0.5)
        program, window = sound_server.start_accepted(
            run, server.program_env(), FPS=fps, BT=beat, SoundDelayMs=str(delay_ms), BeatFlash="1",
            BeatSound="1" if sound else "0")
        area = button_area(window)
        harness.xdotool("mousemove", 0, 0)
        time.sleep(1.0)
        if extras:
            began = time.monotonic()
            before = wakeups(program.pid)
            cpu_before = bench.thread_times(program.pid)
            time.sleep(args.idle_seconds)
            took = time.monotonic() - began
            result["idle_wakeups"] = wakeups(program.pid) - before
            result["idle_seconds"] = took
            result["idle_cpu"] = sum(bench.cpu_shares(program.pid, cpu_before, bench.thread_times(program.pid),
                                                      took).values())
        growth = bench.Growth(server) if sound else None
        clock = flash_capture.RecordingClock(server.recorded) if sound else None
        poller = flash_capture.FacePoller(area, args.flash_poll if sound else args.silent_poll, nice=-10)
        time.sleep(0.3)
        offset = server.recorded()
        poller.start()
        button = sound_server.metronome_button(window)
        harness.click(button)
        harness.xdotool("mousemove", 0, 0)
        time.sleep(1.0)
        result["streams_playing"] = len(program_streams(program.pid))
        time.sleep(max(args.flash_beats * beat_seconds - 1.0, 0.5) + 0.3)
        poller.stop()
        harness.click(button)
        time.sleep(max(beat_seconds, 0.2) + 0.5)
        if sound:
            growth.stop()
            clock.stop()
        window.key("Escape")
        program.exit_code()
        time.sleep(0.2)
        lights = poller.lights()
        result["resolution_ms"] = poller.resolution * 1000.0
        result["readings"] = len(poller.readings)
        samples = tone_capture.read_samples(server.recording, offset)
        starts = flash_capture.first_samples(samples, tone_capture.onsets(samples))
        heard = []
        if sound:
            base = clock.base()
            result["ahead_ms"] = clock.most_ahead() * 1000.0
            heard = [base + (offset // 2 + s) / RATE for s in starts]
        else:
            result["tones_in_capture"] = len(starts)
        # The beats heard while the pixels were read.
        last = poller.readings[-1][0] if poller.readings else 0.0
        heard = [t for t in heard if t + delay_ms / 1000.0 + 0.03 < last]
        result["tones"] = len(heard)
        if sound:
            window_s = min(beat_seconds / 2, 0.1)
            pairs = flash_capture.match([t + delay_ms / 1000.0 for t in heard], lights, window_s)
            sharp = {start for start, _ in poller.sharp_lights(args.sharp_ms / 1000.0)}
            offsets = [start - moment for moment, start, _ in pairs if start in sharp]
            result["blurred"] = sum(1 for _, start, _ in pairs if start is not None and start not in sharp)
            lengths = [end - start for _, start, end in pairs if start is not None and end is not None]
            result.update(
                flashes=len(offsets), missed=sum(1 for _, start, _ in pairs if start is None),
                mean_ms=sum(offsets) / len(offsets) * 1000.0 if offsets else math.nan,
                median_ms=percentile_ms([abs(o) for o in offsets], 0.5),
                p95_ms=percentile_ms([abs(o) for o in offsets], 0.95),
                max_ms=max(abs(o) for o in offsets) * 1000.0 if offsets else math.nan,
                length_ms=percentile_ms(lengths, 0.5), lag_ms=growth.lag_ms())
        else:
            sharp = poller.sharp_lights(args.silent_sharp_ms / 1000.0)
            starts_x = [start for start, _ in sharp]
            deviations = flash_capture.grid_deviations(starts_x, beat_seconds)
            result.update(flashes=len(lights), blurred=len(lights) - len(sharp),
                          grid_p95_ms=percentile_ms([abs(d) for d in deviations], 0.95),
                          grid_max_ms=max(abs(d) for d in deviations) * 1000.0 if deviations else math.nan,
                          interval_ms=(starts_x[-1] - starts_x[0]) /
                          max(round((starts_x[-1] - starts_x[0]) / beat_seconds), 1) * 1000.0
                          if len(starts_x) > 1 else math.nan)
        result["load"] = bench.load_average()
        return result
    finally:
        for loop in stress:
            loop.kill()
            loop.wait()
        server.kill()


def run_all(run, args, bench):
    print(GOALS, flush=True)
    rows = []
    for load in args.loads.split(","):
        for index, row in enumerate(args.flash_rows.split(",")):
            fps, beat = row.split("/")
            for delay in (0, args.flash_delay):
                extras = index == 0 and load == args.loads.split(",")[0] and delay == 0
                print(f"# flash {row} {load} delay {delay} ms", flush=True)
                try:
                    rows.append((row, load, delay, measure(run, args, bench, fps, beat, load, delay, True, extras)))
                except harness.Failed as error:
                    print(f"# flash {row} {load} delay {delay}: not measured: {error}", flush=True)
    row = args.flash_rows.split(",")[0]
    fps, beat = row.split("/")
    cpu = {}
    for flash in (True, False):
        print(f"# CPU {row} flash {'on' if flash else 'off'}", flush=True)
        cpu[flash] = playing_cpu(run, args, bench, fps, beat, flash)
    for flash in (True, False):
        threads = ", ".join(f"{name} {share:.3f}" for name, share in sorted(cpu[flash].items()) if share >= 0.001)
        print(f"{row} at rest, playing, flash {'on' if flash else 'off'}: CPU {sum(cpu[flash].values()):.3f} % of a "
              f"core over {args.cpu_seconds:g} s ({threads}), loadavg {bench.load_average()}", flush=True)
    silent = []
    for load in args.loads.split(","):
        row = args.flash_rows.split(",")[0]
        fps, beat = row.split("/")
        print(f"# silent {row} {load}", flush=True)
        try:
            silent.append((row, load, measure(run, args, bench, fps, beat, load, 0, False)))
        except harness.Failed as error:
            print(f"# silent {row} {load}: not measured: {error}", flush=True)
    report(rows, silent, bench)


def report(rows, silent, bench):
    lines = []
    for row, load, delay, r in rows:
        lines.append([row, load, f"+{delay}", str(r["tones"]), str(r["missed"]), str(r["blurred"]),
                      bench.f(r["mean_ms"], 1, True),
                      bench.f(r["median_ms"], 1), bench.f(r["p95_ms"], 1), bench.f(r["max_ms"], 1),
                      bench.f(r["length_ms"], 1), bench.f(r["resolution_ms"], 2), bench.f(r["ahead_ms"], 2),
                      bench.f(r["lag_ms"], 2), r["load"]])
    bench.table("The flash against the tone's first sample (+ the delay), ms",
                ["row", "load", "delay", "tones", "missed", "blurred", "mean", "median", "p95", "max", "light", "±read",
                 "sink ahead", "rec lag", "loadavg"], lines)
    for row, load, delay, r in rows:
        if "idle_wakeups" in r:
            print(f"{row} {load}: idle {r['idle_seconds']:.1f} s: {r['idle_wakeups']} wake-ups of the program's "
                  f"threads, CPU {r['idle_cpu']:.3f} % of a core", flush=True)
    lines = []
    for row, load, r in silent:
        lines.append([row, load, str(r["streams_playing"]), str(r["tones_in_capture"]), str(r["flashes"]),
                      str(r["blurred"]), bench.f(r["interval_ms"], 3), bench.f(r["grid_p95_ms"], 3), bench.f(r["grid_max_ms"], 3),
                      bench.f(r["resolution_ms"], 3), r["load"]])
    if lines:
        bench.table("Silent mode: streams of the program while it plays, and the flashes off the beat grid, ms",
                    ["row", "load", "streams", "tones heard", "flashes", "blurred", "mean beat", "p95 off", "max off",
                     "±read", "loadavg"], lines)
