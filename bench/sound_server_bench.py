#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Plays the real program's metronome through a private PulseAudio with a null sink and measures what a listener
hears: the sink's monitor is recorded, each tone's first sample found, and the beats compared with the beat asked.

    sound_server_bench.py --program build/tickwright [--seconds 31] [--rows 25/12,24/8,23.976/12] [--loads rest,busy]

For each row (frame rate / beat in frames) and each load (at rest, and beside one busy loop of `stress-ng --cpu 1`)
it prints the mean beat and the tempo error, the beat-to-beat error (p95, p99, max), how far the onsets stand off a
straight grid, the number of playback streams the server saw during the run, and the CPU of the program and of the
sound server. Figures, not a test: it exits 0 whenever it could measure. Needs pulseaudio, pactl, parec, ALSA's
pulse plugin, Xvfb, xdotool and the accessibility bus (what the end-to-end tests need), and stress-ng for the busy
load.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import e2e  # noqa: E402
import harness  # noqa: E402
import sound_server  # noqa: E402
import tone_capture  # noqa: E402

GOALS = "goals: p99 <= 0.05 ms and max <= 0.2 ms at rest, p99 <= 0.1 ms busy; |tempo| <= 0.001 %; one stream a Play"


def cpu_seconds(pid):
    """The CPU time of every thread of `pid` so far, to the nanosecond (schedstat)."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as file:
                total += int(file.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def thread_cpu(pid):
    """The CPU seconds of each thread of `pid`, by thread name (threads of one name added up)."""
    found = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(os.path.join(task, "comm")) as file:
                name = file.read().strip()
            with open(os.path.join(task, "schedstat")) as file:
                found[f"{name}:{os.path.basename(task)}"] = int(file.read().split()[0]) / 1e9
        except OSError:
            pass
    return found


def measure(run, fps, beat, seconds, load):
    """One run: a fresh server, the program at `fps` and `beat`, Play for `seconds`; gives the figures."""
    server = sound_server.PulseServer(os.environ["TICKWRIGHT_E2E_WORK"])
    stress = None
    try:
        server.start()
        time.sleep(sound_server.SINK_SETTLES)  # a desktop's server has long been running
        if load == "busy":
            stress = subprocess.Popen(["stress-ng", "--cpu", "1", "--quiet"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        watch = tone_capture.StreamWatch()
        program, window = sound_server.start_accepted(run, FPS=fps, BT=beat)
        time.sleep(0.5)
        button = sound_server.metronome_button(window)
        offset = server.recorded()
        clicked = time.monotonic()
        harness.click(button)
        first = server.wait_sound("playing", offset)
        time.sleep(0.5)
        began = time.monotonic()
        program_cpu = cpu_seconds(program.pid)
        server_cpu = cpu_seconds(server.process.pid)
        threads_before = thread_cpu(program.pid)
        time.sleep(seconds)
        took = time.monotonic() - began
        threads = {name: (cpu - threads_before.get(name, 0.0)) / took * 100.0
                   for name, cpu in thread_cpu(program.pid).items()}
        program_cpu = cpu_seconds(program.pid) - program_cpu
        server_cpu = cpu_seconds(server.process.pid) - server_cpu
        harness.click(button)
        stopped = time.monotonic()
        closed_after = None
        while time.monotonic() - stopped < 3.0:
            if not watch.open_now():
                closed_after = time.monotonic() - stopped
                break
            time.sleep(0.01)
        streams = len(watch.made)
        watch.stop()
        window.key("Escape")
        program.exit_code()
        time.sleep(0.2)
        starts = tone_capture.onsets(tone_capture.read_samples(server.recording, offset))
        figures = tone_capture.beat_figures(starts, float(beat) / float(fps))
        figures.update(threads=threads, streams=streams, closed_after=closed_after, program_cpu=program_cpu / took * 100.0,
                       server_cpu=server_cpu / took * 100.0, first_tone_s=first, clicked=clicked)
        return figures
    finally:
        if stress:
            stress.kill()
            stress.wait()
        server.kill()


def report(rows):
    print(GOALS)
    print(f"{'load':5} {'fps':>7} {'beat':>5} {'beats':>5} {'mean beat ms':>13} {'tempo %':>9} {'p95 ms':>7} "
          f"{'p99 ms':>7} {'max ms':>7} {'grid med':>8} {'grid max':>8} {'streams':>7} {'prog CPU%':>9} "
          f"{'server CPU%':>11}")
    for load, fps, beat, f in rows:
        print(f"{load:5} {fps:>7} {beat:>5} {f['beats']:>5} {f['mean_beat_ms']:>13.4f} "
              f"{f['tempo_error_percent']:>+9.5f} {f['beat_error_p95_ms']:>7.3f} {f['beat_error_p99_ms']:>7.3f} "
              f"{f['beat_error_max_ms']:>7.3f} {f['grid_off_median_ms']:>8.3f} {f['grid_off_max_ms']:>8.3f} "
              f"{f['streams']:>7} {f['program_cpu']:>9.2f} {f['server_cpu']:>11.2f}", flush=True)
        closed = "never" if f["closed_after"] is None else f"{f['closed_after']:.2f} s"
        print(f"      stream closed after the Stop click: {closed}; program's threads (% of a core): " +
              ", ".join(f"{name} {share:.2f}" for name, share in sorted(f["threads"].items()) if share >= 0.005))


def inside(args):
    def body(run):
        rows = []
        for load in args.loads.split(","):
            for row in args.rows.split(","):
                fps, beat = row.split("/")
                rows.append((load, fps, beat, measure(run, fps, beat, args.seconds, load)))
                report(rows[-1:])
        print("\nAll rows:")
        report(rows)
    return e2e.run_in_session("sound_server_bench", body)


def outside(args):
    missing = sound_server.missing_tools()
    if "busy" in args.loads and shutil.which("stress-ng") is None:
        missing.append("stress-ng")
    if missing:
        print(f"cannot measure: needs {', '.join(missing)}")
        return 1
    work, client_conf = sound_server.make_work("tickwright-sound-bench-")
    try:
        with harness.VirtualDisplay(os.path.join(work, "xvfb.log")) as display:
            env = harness.session_env(work, display, os.path.abspath(args.program), PULSE_CLIENTCONFIG=client_conf)
            command = ["/usr/bin/python3", os.path.abspath(__file__), "--inside", "--program", args.program,
                       "--seconds", str(args.seconds), "--rows", args.rows, "--loads", args.loads]
            timeout = (args.seconds + 15) * len(args.rows.split(",")) * len(args.loads.split(",")) + 60
            return harness.run_inside_session(command, env, timeout)
    finally:
        harness.remove_tree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=31.0)
    parser.add_argument("--rows", default="25/12,24/8,23.976/12")
    parser.add_argument("--loads", default="rest,busy")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
