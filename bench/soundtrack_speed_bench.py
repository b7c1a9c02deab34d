#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints how long `tickwright --soundtrack` takes to read and analyse a 4-minute MP3 beside `aubio tempo` on the
same file in the same run (and the decoding alone, by the ffmpeg tool), and the program's peak resident memory on an
hour of 48 kHz stereo (WAV and FLAC), as /usr/bin/time -v measures it.

Usage: soundtrack_speed_bench.py TICKWRIGHT [--runs N]
Needs ffmpeg, aubio-tools and the time tool (tools/install-deps bench). The files are made here with the ffmpeg tool:
a beat of kick, snare and hi-hat at 124 bpm with a bass line, four minutes of it, repeated to the hour.
"""

import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS = 1.0
GOAL_SHARE = 0.5
GOAL_MEGABYTES = 150.0

# 124 bpm: a kick on 1 and 3, a snare (noise) on 2 and 4, a hi-hat (short noise) on the eighths, a bass on the beats.
BEAT = 60.0 / 124.0
PATTERN = (
    "0.6*sin(2*PI*(50+80*exp(-mod(t,{b2})*30))*mod(t,{b2}))*exp(-mod(t,{b2})*12)"
    "+0.3*(random(0)-0.5)*exp(-mod(t+{b},{b2})*25)*lt(mod(t+{b},{b2}),0.2)"
    "+0.15*(random(1)-0.5)*exp(-mod(t,{h})*80)"
    "+0.25*sin(2*PI*(55+27*floor(mod(t/{bar},4)))*t)*exp(-mod(t,{b})*3)"
).format(b=BEAT, b2=2 * BEAT, h=BEAT / 2, bar=4 * BEAT)


def run(arguments, **kwargs):
    return subprocess.run(arguments, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def best_seconds(arguments, runs):
    """The least wall-clock time of `runs` runs, the least processor time (user and system), and the output."""
    best = cpu = None
    output = ""
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        began = time.perf_counter()
        output = run(arguments).stdout
        took = time.perf_counter() - began
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        best = took if best is None else min(best, took)
        cpu = used if cpu is None else min(cpu, used)
    return best, cpu, output


def peak_megabytes(arguments):
    result = subprocess.run(["/usr/bin/time", "-v", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return int(match.group(1)) / 1024.0, result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tickwright")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    for tool in ("ffmpeg", "aubio"):
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool} (tools/install-deps bench)")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs /usr/bin/time (Debian time; tools/install-deps bench)")
    with tempfile.TemporaryDirectory(prefix="tickwright-speed-") as folder:
        four = os.path.join(folder, "four minutes.wav")
        mp3 = os.path.join(folder, "four minutes.mp3")
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"aevalsrc='{PATTERN}|{PATTERN}':s=48000:d=240",
             "-c:a", "pcm_s16le", four])
        run(["ffmpeg", "-v", "error", "-i", four, "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", mp3])

        # Taken in turns, so that a load on the machine weighs on both alike.
        ours = aubio = decoding = (float("inf"), float("inf"))
        line = tempo = ""
        for _ in range(options.runs):
            took, cpu, line = best_seconds([options.tickwright, "--soundtrack", mp3, "--fps", "24"], 1)
            ours = (min(ours[0], took), min(ours[1], cpu))
            took, cpu, tempo = best_seconds(["aubio", "tempo", mp3], 1)
            aubio = (min(aubio[0], took), min(aubio[1], cpu))
            took, cpu, _ = best_seconds(["ffmpeg", "-v", "error", "-i", mp3, "-f", "null", "-"], 1)
            decoding = (min(decoding[0], took), min(decoding[1], cpu))
        fields = line.splitlines()[1].split(",")
        print(f"4-minute MP3, 44.1 kHz stereo, 192 kbit/s (best of {options.runs}; wall clock, processor time):")
        print(f"  tickwright --soundtrack  {ours[0] * 1000:7.0f} ms {ours[1] * 1000:7.0f} ms  "
              f"({fields[2]} bpm, {fields[6]} beats)")
        print(f"  aubio tempo              {aubio[0] * 1000:7.0f} ms {aubio[1] * 1000:7.0f} ms  "
              f"({tempo.split()[0] if tempo else '-'} bpm)")
        print(f"  ffmpeg decoding alone    {decoding[0] * 1000:7.0f} ms {decoding[1] * 1000:7.0f} ms")
        ours, aubio = ours[0], aubio[0]
        share = ours / aubio
        print(f"  ours / aubio's: {share:.2f} (goal under {GOAL_SHARE}), ours under {GOAL_SECONDS:.0f} s: "
              f"{'met' if share < GOAL_SHARE and ours < GOAL_SECONDS else 'MISSED'}")

        hour_wav = os.path.join(folder, "an hour.wav")
        hour_flac = os.path.join(folder, "an hour.flac")
        # 15 times the 4 minutes, a little under the hour the program reads at most.
        run(["ffmpeg", "-v", "error", "-stream_loop", "14", "-i", four, "-t", "3599", "-c:a", "pcm_s16le", hour_wav])
        run(["ffmpeg", "-v", "error", "-i", hour_wav, "-c:a", "flac", "-compression_level", "0", hour_flac])
        os.remove(four)
        print("An hour of 48 kHz stereo, peak resident memory of tickwright --soundtrack:")
        worst = 0.0
        for name, path in (("WAV, 16-bit", hour_wav), ("FLAC", hour_flac)):
            began = time.perf_counter()
            megabytes, output = peak_megabytes([options.tickwright, "--soundtrack", path, "--fps", "24"])
            took = time.perf_counter() - began
            worst = max(worst, megabytes)
            bpm = output.splitlines()[1].split(",")[2] if output.count("\n") >= 2 else "-"
            print(f"  {name:12s} {megabytes:7.1f} MB in {took:5.1f} s ({bpm} bpm)")
        print(f"  at most {GOAL_MEGABYTES:.0f} MB: {'met' if worst <= GOAL_MEGABYTES else 'MISSED'}")


if __name__ == "__main__":
    main()
