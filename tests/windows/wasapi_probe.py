#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The WASAPI tone stream under Wine, playing through a PulseAudio of its own, checked from what the sink played.

    wasapi_probe.py [--probe EXE] [--prefix DIR] [--repeat N] [--keep] [SCENARIO ...]

Builds tests/windows/wasapi_stream_probe.cpp with the MinGW-w64 cross compiler (unless --probe names a built one),
makes a Wine prefix whose audio driver is winepulse (a fresh one in the work folder, unless --prefix names one to
make or reuse) and runs the scenarios, all by default:

    play            tones every half second for 3 s; their onsets in the sink's recording must be exactly 24000
                    frames apart at 48 kHz, and the stream must not run dry
    no_server       no PulseAudio running: open() must give nothing at once (or a stream that reports itself stalled
                    or lost), without hanging
    server_stopped  the server SIGSTOPped mid-play for 1.5 s: waitWritable() must time out within its bound, the
                    probe must report the stall, and go on once the server does with the stream restarted
    server_killed   the server SIGKILLed mid-play and started again: the stream must report itself lost, and a new
                    one opened on the new server must play
    server_started_late  no server when the probe starts: once one is started, a stream opened again must play

A server's null sink takes its first frames slower than they play while no reader is recording it, which the stream
reports as restarts; a scenario that starts a server under a playing probe shows a few, and checks no intervals.

The PulseAudio is started as tests/e2e/sound_server.py starts it (a null sink, its socket in a private
XDG_RUNTIME_DIR, no autospawn), its sink at 48 kHz stereo so that nothing is resampled; its monitor is recorded
with parec. Figures are printed as "figure: ..."; the exit code is 0 when every scenario passed, 1 when one failed,
77 when a tool is missing (wine, pulseaudio, parec, pactl, the cross compiler).
"""

import argparse
import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMPILER = "x86_64-w64-mingw32-g++-posix"
RATE = 48000
TONE_FRAMES = RATE * 42 // 1000
INTERVAL = RATE // 2
THRESHOLD = 1000  # a tone's first sample above this (16384 at its peak) is its onset
QUIET = RATE // 10  # a sample above the threshold this long after the last one starts a new tone
PROBE_TIMEOUT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def build_probe(work):
    exe = os.path.join(work, "wasapi_stream_probe.exe")
    command = ["nice", "-n", "10", COMPILER, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
               "-I", ROOT, os.path.join(ROOT, "tests/windows/wasapi_stream_probe.cpp"),
               os.path.join(ROOT, "platform/sound/wasapi_tone_stream.cpp"),
               os.path.join(ROOT, "platform/sound/wasapi_parts.cpp"), "-o", exe, "-static", "-lole32", "-lavrt",
               "-lwinmm"]
    subprocess.run(command, check=True)
    return exe


class Session:
    """The environment every program of a run sees: its own runtime folder, home, Wine prefix and display."""

    def __init__(self, work, prefix):
        self.work = work
        self.env = dict(os.environ)
        runtime = os.path.join(work, "runtime")
        home = os.path.join(work, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home)
        client_conf = os.path.join(work, "client.conf")
        with open(client_conf, "w") as file:
            file.write("autospawn = no\n")  # the probe must not start a server of its own when none runs
        self.env.update(XDG_RUNTIME_DIR=runtime, HOME=home, PULSE_CLIENTCONFIG=client_conf, WINEPREFIX=prefix,
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("PULSE_SERVER", "PULSE_SINK"):
            self.env.pop(name, None)
        self.xvfb = None

    def start_display(self):
        # wineboot draws a window or two; a console program itself needs no display.
        if self.env.get("DISPLAY") or shutil.which("Xvfb") is None:
            return
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as file:
            self.env["DISPLAY"] = ":" + file.readline().strip()

    def make_prefix(self):
        prefix = self.env["WINEPREFIX"]
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            began = time.monotonic()
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
            print(f"figure: Wine prefix made in {time.monotonic() - began:.1f} s", flush=True)
        # winepulse and no other: Wine would otherwise fall back to ALSA, and from there to whatever it finds.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()


class PulseServer:
    """A PulseAudio with one null sink at 48 kHz, its monitor recorded from the start."""

    started = 0

    def __init__(self, session, name):
        PulseServer.started += 1
        self.session = session
        self.process = None
        self.recorder = None
        self.recording = os.path.join(session.work, f"{PulseServer.started}-{name}.raw")
        self.log = os.path.join(session.work, f"{PulseServer.started}-{name}-pulseaudio.log")
        self.arrivals = []  # when each tone's onset reached the recording (time.monotonic())
        self.watching = threading.Event()

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "-n", "--load=module-null-sink rate=48000 channels=2",
                 "--load=module-native-protocol-unix", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--log-target=stderr", "--log-level=debug"],
                env=self.session.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 20
        while subprocess.run(["pactl", "info"], env=self.session.env, capture_output=True).returncode != 0:
            check(self.process.poll() is None, f"pulseaudio ended with exit code {self.process.returncode}")
            check(time.monotonic() < deadline, "the private PulseAudio did not answer")
            time.sleep(0.1)
        self.answered = time.monotonic()
        # A reader asking for a short latency makes the null sink run at one too, as a sound card's sink would.
        with open(self.recording, "ab") as output:
            self.recorder = subprocess.Popen(
                ["parec", "--latency-msec=10", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1",
                 f"--rate={RATE}"], env=self.session.env, stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.DEVNULL)
        # parec takes a second or so to start recording; what the sink plays before is not in the recording.
        while os.path.getsize(self.recording) == 0:
            check(self.recorder.poll() is None, f"parec ended with exit code {self.recorder.returncode}")
            check(time.monotonic() < deadline, "parec did not start recording")
            time.sleep(0.05)
        self.watching.set()
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()

    def watch(self):
        """Notes when each tone reaches the recording, to a few milliseconds."""
        offset = 0
        last_loud = -QUIET - 1
        with open(self.recording, "rb") as file:
            while self.watching.is_set():
                data = file.read()
                now = time.monotonic()
                samples = array.array("h")
                samples.frombytes(data[:len(data) // 2 * 2])
                file.seek(len(data) // 2 * 2 - len(data), os.SEEK_CUR)
                for index, sample in enumerate(samples, offset):
                    if abs(sample) > THRESHOLD:
                        if index - last_loud > QUIET:
                            self.arrivals.append(now)
                        last_loud = index
                offset += len(samples)
                time.sleep(0.003)

    def stop_recording(self):
        if self.recorder is not None and self.recorder.poll() is None:
            time.sleep(1.0)  # what the sink played last reaches the recorder
            self.watching.clear()
            self.recorder.send_signal(signal.SIGINT)
            try:
                self.recorder.wait(5)
            except subprocess.TimeoutExpired:
                self.recorder.kill()
                self.recorder.wait()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
            self.process.wait()
        if self.recorder is not None and self.recorder.poll() is None:
            self.recorder.kill()
            self.recorder.wait()

    def underruns(self):
        with open(self.log, errors="replace") as file:
            return sum("rewind due to end of underrun" in line for line in file)

    def tones(self):
        """(first frame, last frame) above the threshold of each tone in the recording."""
        samples = array.array("h")
        with open(self.recording, "rb") as file:
            data = file.read()
        samples.frombytes(data[:len(data) // 2 * 2])
        found = []
        for index, sample in enumerate(samples):
            if abs(sample) > THRESHOLD:
                if found and index - found[-1][1] <= QUIET:
                    found[-1][1] = index
                else:
                    found.append([index, index])
        return [tuple(tone) for tone in found]


class Probe:
    """The probe run under Wine, its output read as it comes."""

    def __init__(self, session, exe, *arguments):
        self.began = time.monotonic()
        self.process = subprocess.Popen(["wine", exe, *arguments], env=session.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.times = []  # when each line came
        self.playing = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.usage = None

    def read(self):
        for line in self.process.stdout:
            line = line.rstrip("\r\n")
            self.lines.append(line)
            self.times.append(time.monotonic())
            print(f"    probe| {line}", flush=True)
            if line == "event: playing":
                self.playing.set()

    def wait_playing(self):
        check(self.playing.wait(30), "the probe did not start playing within 30 s")

    def finish(self):
        """Waits for the probe's end; gives its exit code and seconds of running."""
        deadline = self.began + PROBE_TIMEOUT
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid != 0:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.usage = usage
                break
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                raise Failure(f"the probe did not end within {PROBE_TIMEOUT} s")
            time.sleep(0.05)
        took = time.monotonic() - self.began
        self.reader.join(5)
        print(f"figure: the probe ran {took:.2f} s, its Linux process {self.usage.ru_utime + self.usage.ru_stime:.3f}"
              " s of CPU (without the wineserver)", flush=True)
        return self.process.returncode, took

    def has(self, start):
        return any(line.startswith(start) for line in self.lines)

    def figure(self, start):
        """The rest of the line that starts with `start`, or None."""
        return next((line[len(start):] for line in self.lines if line.startswith(start)), None)


def print_tones(tones):
    starts = [first for first, _ in tones]
    intervals = [later - earlier for earlier, later in zip(starts, starts[1:])]
    print(f"figure: {len(tones)} tones, onsets {starts}", flush=True)
    print(f"figure: intervals {intervals} (frames at {RATE} Hz)", flush=True)
    print(f"figure: tone lengths {[last - first + 1 for first, last in tones]}", flush=True)
    return intervals


def print_latency(probe, server):
    """How long after its write each tone reached the recording, against what delay() said before the write. The
    recording comes some 20 ms after the sink plays (parec's own latency)."""
    written = [(when, line) for when, line in zip(probe.times, probe.lines) if line.startswith("event: tone at frame")]
    measured = []
    for (when, line), arrival in zip(written, server.arrivals):
        predicted = line.split("to sound in ")[1].split()[0] if "to sound in" in line else "?"
        measured.append(f"{(arrival - when) * 1000:.0f} (delay() {predicted})")
    print(f"figure: each tone reached the recording this many ms after its write: {', '.join(measured)}", flush=True)


class Glitch(Failure):
    """The sink played a gap the stream did not know of."""


def play_once(session, exe):
    server = PulseServer(session, "play")
    try:
        server.start()
        probe = Probe(session, exe, "--seconds", "3")
        code, _ = probe.finish()
        server.stop_recording()
    finally:
        server.kill()
    print_latency(probe, server)
    print(f"figure: the server's log has {server.underruns()} ends of an underrun (one at the start, one at the end "
          "when all went well)", flush=True)
    check(code == 0, f"the probe ended with exit code {code}")
    check(probe.figure("figure: rate ") is not None and probe.figure("figure: rate ").startswith(f"{RATE} Hz"),
          f"expected the stream at the sink's {RATE} Hz")
    check(not probe.has("event: restarted"), "the stream ran dry")
    tones = server.tones()
    intervals = print_tones(tones)
    # 0.1 s of silence, then a tone every half second of the 3 s written.
    check(len(tones) == 6, f"expected 6 tones on the sink, found {len(tones)}")
    if not all(abs(interval - INTERVAL) <= 1 for interval in intervals):
        wrong = f"expected every interval {INTERVAL} frames (+-1), got {intervals}"
        # Only a gap that the server saw as an underrun of the stream is Wine's; any other is the stream's.
        raise Glitch(wrong) if server.underruns() > 2 else Failure(wrong)
    lengths = [last - first + 1 for first, last in tones]
    check(all(abs(length - TONE_FRAMES) <= 4 for length in lengths), f"expected tones of {TONE_FRAMES} frames")


def play(session, exe):
    # Wine's driver keeps a period or two queued in the server, and when it is late to send more (the machine
    # busy), the server runs dry and plays a gap that Wine's position does not show: the stream cannot know of it,
    # and says nothing of a restart. A run with such an underrun in the server's log is tried again; one in each
    # of three is a failure.
    for attempt in range(1, 4):
        try:
            play_once(session, exe)
            return
        except Glitch as glitch:
            if attempt == 3:
                raise
            print(f"figure: attempt {attempt}: a gap the stream did not know of ({glitch}); trying again", flush=True)


def no_server(session, exe):
    probe = Probe(session, exe, "--seconds", "1")
    code, took = probe.finish()
    if code == 2:
        print(f"figure: no server: open() gave nothing, {probe.figure('figure: open() took ')}", flush=True)
        check(took < 10, f"the probe took {took:.1f} s to find no device")
    else:
        # A driver that gives a stream with nothing behind it must have it report so, not hang.
        check(code in (3, 4), f"expected open() to give nothing, or the stream lost or stalled; exit code {code}")
        print(f"figure: no server: open() gave a stream that reported itself {'lost' if code == 3 else 'stalled'}",
              flush=True)


def server_stopped(session, exe):
    server = PulseServer(session, "stopped")
    try:
        server.start()
        probe = Probe(session, exe, "--seconds", "4")
        probe.wait_playing()
        time.sleep(1.0)
        server.process.send_signal(signal.SIGSTOP)
        time.sleep(1.5)
        server.process.send_signal(signal.SIGCONT)
        code, took = probe.finish()
        server.stop_recording()
    finally:
        server.kill()
    print_tones(server.tones())
    check(probe.has("event: stalled"), "the probe did not see the stream stall while the server was stopped")
    check(probe.has("event: restarted"), "the stream did not say it restarted once the server went on")
    check(code in (0, 4), f"the probe ended with exit code {code}")
    check(probe.has("figure: wrote ") and "of" in probe.figure("figure: wrote "), "the probe did not finish")
    written = probe.figure("figure: wrote ").split()
    check(written[0] == written[2], f"the stream did not go on after SIGCONT: wrote {' '.join(written)}")
    longest = float(probe.figure("figure: longest space() ").split("waitWritable() ")[1].split()[0])
    check(longest < 150, f"a waitWritable(100 ms) took {longest} ms")


def server_killed(session, exe):
    server = PulseServer(session, "killed")
    again = PulseServer(session, "killed-again")
    try:
        server.start()
        probe = Probe(session, exe, "--seconds", "4", "--reopen-for", "10")
        probe.wait_playing()
        time.sleep(1.0)
        server.kill()
        killed = time.monotonic()
        time.sleep(1.0)
        again.start()
        print(f"figure: server started again {time.monotonic() - killed:.2f} s after SIGKILL", flush=True)
        code, _ = probe.finish()
        again.stop_recording()
    finally:
        server.kill()
        again.kill()
    check(probe.has("event: lost") or probe.has("event: write() failed"), "the stream was not reported lost")
    check(probe.has("event: opened again"), "no stream opened on the server started again")
    check(code == 0, f"the probe ended with exit code {code}")
    tones = again.tones()
    print_tones(tones)
    check(len(tones) >= 2, "no tones on the server started again")


def server_started_late(session, exe):
    server = PulseServer(session, "late")
    try:
        probe = Probe(session, exe, "--seconds", "3", "--reopen-for", "15")
        deadline = time.monotonic() + 30
        while not probe.has("event: open() gave nothing"):
            check(probe.process.poll() is None and time.monotonic() < deadline, "open() gave a stream with no server")
            time.sleep(0.05)
        time.sleep(1.0)
        server.start()
        probe.wait_playing()
        playing = probe.times[probe.lines.index("event: playing")]
        print(f"figure: playing {playing - server.answered:.2f} s after the server answered", flush=True)
        code, _ = probe.finish()
        server.stop_recording()
    finally:
        server.kill()
    print_tones(server.tones())
    check(code == 0, f"the probe ended with exit code {code}")


SCENARIOS = {function.__name__: function
             for function in (play, no_server, server_stopped, server_killed, server_started_late)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", help="a built wasapi_stream_probe.exe")
    parser.add_argument("--prefix", help="the Wine prefix to make or reuse (default: a fresh one)")
    parser.add_argument("--repeat", type=int, default=1, help="run each scenario this many times")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (recordings, logs)")
    parser.add_argument("scenarios", nargs="*", metavar="SCENARIO", help=", ".join(SCENARIOS))
    args = parser.parse_args()
    unknown = [name for name in args.scenarios if name not in SCENARIOS]
    if unknown:
        parser.error(f"no scenario {', '.join(unknown)}; there are {', '.join(SCENARIOS)}")
    tools = ["wine", "wineserver", "wineboot", "pulseaudio", "pactl", "parec"] + ([] if args.probe else [COMPILER])
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: needs {', '.join(missing)}")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="tickwright-wasapi-")
    session = Session(work, os.path.abspath(args.prefix) if args.prefix else os.path.join(work, "prefix"))
    failed = []
    try:
        exe = os.path.abspath(args.probe) if args.probe else build_probe(work)
        session.start_display()
        session.make_prefix()
        for name in args.scenarios or list(SCENARIOS):
            for run in range(args.repeat):
                print(f"--- {name}" + (f" ({run + 1} of {args.repeat})" if args.repeat > 1 else ""), flush=True)
                try:
                    SCENARIOS[name](session, exe)
                    print(f"PASSED: {name}", flush=True)
                except Failure as failure:
                    print(f"FAILED: {name}: {failure}", flush=True)
                    failed.append(name)
    finally:
        session.close()
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
