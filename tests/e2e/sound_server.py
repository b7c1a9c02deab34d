#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real program playing through a PulseAudio server of its own that stops answering, dies, or comes late.

    sound_server.py --list                                   the scenario names, one a line
    sound_server.py --program PATH [--artifacts DIR] NAME    runs one scenario; exit code 0 when it passed

Each run has the work folder, Xvfb and session bus of e2e.py, and a private PulseAudio (a null sink, its socket in
the run's own XDG_RUNTIME_DIR) that the program plays on through PulseAudio's client library, and that ALSA's pulse
plugin sends the "default" PCM to (the program's stream with TICKWRIGHT_SOUND=alsa). Where pulseaudio or ALSA's
pulse plugin is not installed, every scenario is skipped (exit code 77), or fails in CI (CI=true). The figures a
scenario measures are printed.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e  # noqa: E402
import flash_capture  # noqa: E402
import harness  # noqa: E402
import tone_capture  # noqa: E402
from harness import check, check_equal, wait_for  # noqa: E402

NOT_ANSWERING_START = "The sound device stopped answering, so Tickwright cannot sound its tones.\n"
NO_DEVICE_START = "No sound device was found, so Tickwright cannot sound its tones.\n"
# A window that answers handles a key well within this; one held by a hung sound server never does.
ANSWER_LIMIT = 5.0

SCENARIOS = {}
# How long a freshly started null sink takes to run at its recorder's latency.
SINK_SETTLES = 4.0


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def missing_tools():
    missing = [tool for tool in ("pulseaudio", "pactl", "parec") if shutil.which(tool) is None]
    if not any(os.path.exists(os.path.join(folder, "libasound_module_pcm_pulse.so"))
               for folder in ("/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
                              "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib")):
        missing.append("ALSA's pulse plugin (libasound2-plugins)")
    return missing


class PulseServer:
    """A PulseAudio with one null sink, as the user of the run; stopped, let go on, killed and started again."""

    def __init__(self, work):
        self.work = work
        self.process = None
        self.recorder = None
        self.started = 0

    def start(self):
        self.started += 1
        log = open(os.path.join(self.work, "logs", f"pulseaudio-{self.started}.log"), "ab")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--load=module-null-sink rate=48000 channels=1",
             "--load=module-native-protocol-unix",
             "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        wait_for("the private PulseAudio to answer", self.answers, harness.START_TIMEOUT)
        # What the sink plays, recorded from its monitor. A reader that asks for a short latency also makes the
        # null sink run at one, as a sound card's sink would; by default it would take samples in 2 s blocks.
        self.recording = os.path.join(self.work, "logs", f"sink-{self.started}.raw")
        with open(self.recording, "wb") as output:
            self.recorder = subprocess.Popen(
                ["parec", "--latency-msec=10", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1",
                 "--rate=48000"], stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.DEVNULL)

    def recorded(self):
        """How many bytes of the sink's sound have been recorded so far."""
        return os.path.getsize(self.recording)

    def sounded_since(self, offset):
        """Whether a tone is in what the sink played after `offset` bytes of its recording."""
        samples = tone_capture.read_samples(self.recording, offset)
        return any(abs(sample) > tone_capture.THRESHOLD for sample in samples)

    def wait_sound(self, what, offset=None):
        """Waits until the sink plays a tone after `offset` bytes (now, when not given); gives the seconds."""
        began = time.monotonic()
        offset = self.recorded() if offset is None else offset
        wait_for(f"a tone on the sound server ({what})", lambda: self.sounded_since(offset))
        return time.monotonic() - began

    def answers(self):
        check(self.process.poll() is None, f"pulseaudio ended with exit code {self.process.returncode}")
        return subprocess.run(["pactl", "info"], capture_output=True, timeout=5).returncode == 0

    def stop(self):
        self.process.send_signal(signal.SIGSTOP)

    def go_on(self):
        self.process.send_signal(signal.SIGCONT)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
            self.process.wait()
        if self.recorder and self.recorder.poll() is None:
            self.recorder.kill()
            self.recorder.wait()


def start_accepted(run, env=None, **values):
    """The program on settings whose disclaimer was agreed to, with its window drawn; `env` adds to its
    environment."""
    e2e.write_file(run.conf_file, e2e.settings_text({"Settings": e2e.accepted_settings(**values)}).encode())
    program = run.start(**(env or {}))
    return program, program.main_window()


def metronome_button(window):
    """cmdPlay, told from the preview's Play by its tooltip."""
    found = [c for c in harness.children(window.accessible)
             if c.getRoleName() == "push button" and c.description.startswith("Basically a metronome.")]
    check(len(found) == 1, f"expected one metronome button, found {len(found)}")
    return found[0]


def focus_box(run, window, name, text):
    """Types `text` over the box `name`, which keeps the focus, and waits until it is stored."""
    window.type_over(name, text)
    key = BOX_KEYS[name]
    wait_for(f"{key}={text} in the settings file", lambda: run.stored(key) == text)


def key_handled_after(run, name, key, stored):
    """Presses `key` with xdotool alone in the box `name`, which has the focus, and gives the seconds until the
    program has stored `stored`: the window's thread handled the key."""
    began = time.monotonic()
    harness.xdotool("key", key)
    wait_for(f"{BOX_KEYS[name]}={stored} in the settings file, the key handled",
             lambda: run.stored(BOX_KEYS[name]) == stored, ANSWER_LIMIT)
    return time.monotonic() - began


def notice_after(program, text_start, began):
    """Waits for the notice and leaves it open; gives it and the seconds from `began` to its showing."""
    box = program.message_box(harness.STEP_TIMEOUT)
    took = time.monotonic() - began
    check(box.text.startswith(text_start), f"expected a notice starting {text_start!r}, got {box}")
    check_equal(box.buttons, ["OK"], "the notice's buttons")
    return box, took


def notice_keeps_clear(window, box):
    """The notice covers no part of the main window: its Stop is there to be clicked."""
    wx, wy, ww, wh = harness.extents(window.accessible)
    bx, by, bw, bh = harness.extents(box.accessible)
    overlap = min(wx + ww, bx + bw) > max(wx, bx) and min(wy + wh, by + bh) > max(wy, by)
    check(not overlap, f"the notice at {(bx, by, bw, bh)} covers the window at {(wx, wy, ww, wh)}")


def wait_gone(program, box, what):
    """Waits until the notice has closed by itself; gives the seconds it took."""
    began = time.monotonic()
    wait_for(f"the notice to close by itself ({what})", lambda: not program.message_boxes())
    return time.monotonic() - began


def stop_works(window):
    """Clicks Stop, and waits until the metronome has stopped (the button plays again); gives the seconds."""
    began = time.monotonic()
    harness.click(metronome_button(window))
    wait_for("the metronome to stop", lambda: metronome_button(window).name == "Play metronome", ANSWER_LIMIT)
    return time.monotonic() - began


def play(run, server, window):
    """Clicks Play and waits until a tone is on the server."""
    focus_box(run, window, "txtGenC", "4")
    harness.click(metronome_button(window))
    print(f"figure: first tone on the server {server.wait_sound('playing'):.2f} s after Play", flush=True)


# The box typed into while the metronome plays: the number of measures of the preview, which the metronome does not
# read, so that the beat stays as it is.
BOX_KEYS = {"txtGenC": "GenC"}


@scenario
def one_stream_a_beat_apart(run, server):
    """A whole Play is one stream on the server, named for the desktop's volume control, its tones a beat apart to
    within two samples as the sink plays them, and Stop closes it: the idle program holds none."""
    server.start()
    # A null sink just started takes its frames in blocks of half a second until its recorder's short latency has
    # taken effect, some seconds on (a stream that gets no room for a second is then taken afresh); a desktop's
    # server has long been running.
    time.sleep(SINK_SETTLES)
    watch = tone_capture.StreamWatch()
    try:
        program, window = start_accepted(run, FPS="25", BT="12")
        time.sleep(0.5)
        check_equal(watch.open_now(), set(), "the streams of the idle program")
        offset = server.recorded()
        harness.click(metronome_button(window))
        server.wait_sound("playing", offset)
        # The desktop's volume control lists the stream by the program's name, with its icon.
        inputs = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True, timeout=5).stdout
        for name in ('application.name = "Tickwright"', 'application.icon_name = "tickwright"',
                     'media.role = "production"'):
            check(name in inputs, f"{name} among the stream's properties:\n{inputs}")
        time.sleep(6.0)
        harness.click(metronome_button(window))
        stopped = time.monotonic()
        # The loop ends when the beat in progress has run out (480 ms), and the stream goes within 100 ms of that.
        wait_for("the stream to be closed after Stop", lambda: not watch.open_now(), 2.0)
        print(f"figure: stream closed {time.monotonic() - stopped:.3f} s after the Stop click", flush=True)
        check_equal(len(watch.made), 1, f"the streams made during one Play ({sorted(watch.made)})")
        time.sleep(0.3)
        starts = tone_capture.onsets(tone_capture.read_samples(server.recording, offset))
        check(len(starts) >= 12, f"expected at least 12 tones in 6 s at 125 bpm, found {len(starts)}")
        figures = tone_capture.beat_figures(starts, 0.48)
        print(f"figure: {figures}", flush=True)
        beat = 0.48 * tone_capture.RATE
        worst = max(abs((b - a) - beat) for a, b in zip(starts, starts[1:]))
        check(worst <= 2, f"the tones are a beat ({beat:.0f} samples) apart to within two samples; worst {worst}")
        window.key("Escape")
        check_equal(program.exit_code(), 0, "the exit code after Esc")
    finally:
        watch.stop()


@scenario
def sixty_fps_four_frames_a_beat_apart(run, server):
    """A short beat at a high frame rate keeps its tempo: 4 frames at 60 fps, each tone 800 samples after the last
    to within two samples as the sink plays them."""
    server.start()
    time.sleep(SINK_SETTLES)
    program, window = start_accepted(run, FPS="60", BT="4")
    offset = server.recorded()
    harness.click(metronome_button(window))
    server.wait_sound("playing", offset)
    time.sleep(3.0)
    harness.click(metronome_button(window))
    time.sleep(0.5)
    starts = tone_capture.onsets(tone_capture.read_samples(server.recording, offset))
    check(len(starts) >= 10, f"expected tones through 3 s at 900 bpm, found {len(starts)}")
    beat = 4 / 60 * tone_capture.RATE
    figures = tone_capture.beat_figures(starts, 4 / 60)
    print(f"figure: {figures}", flush=True)
    worst = max(abs((b - a) - beat) for a, b in zip(starts, starts[1:]))
    check(worst <= 2, f"the tones are a beat ({beat:.0f} samples) apart to within two samples; worst {worst}, "
                      f"intervals seen {figures['interval_samples']}")
    # 3 s of 66.7 ms beats are 45 tones: none left out.
    check(len(starts) >= 40, f"expected at least 40 tones in 3 s at 900 bpm, found {len(starts)}")
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc")


def sink_inputs():
    """Each playback stream on the server as {property: value}, from `pactl list sink-inputs`."""
    text = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True, timeout=10,
                          check=True).stdout
    streams = []
    for line in text.splitlines():
        if line.startswith("Sink Input #"):
            streams.append({})
        elif streams and " = " in line and line.startswith("\t\t"):
            key, _, value = line.strip().partition(" = ")
            streams[-1][key] = value.strip('"')
    return streams


@scenario
def stream_named_for_the_volume_control(run, server):
    """The desktop's volume control lists the metronome's stream by the program's name, with its icon."""
    server.start()
    time.sleep(SINK_SETTLES)
    program, window = start_accepted(run)
    harness.click(metronome_button(window))
    server.wait_sound("playing")
    streams = sink_inputs()
    mine = [s for s in streams if s.get("application.process.id") == str(program.pid)]
    check(len(mine) == 1, f"expected one stream of the program (pid {program.pid}) while it plays, got {streams}")
    print(f"figure: the stream's media.role {mine[0].get('media.role')!r}, "
          f"media.name {mine[0].get('media.name')!r}", flush=True)
    check_equal(mine[0].get("application.name"), "Tickwright", "the stream's application name")
    check_equal(mine[0].get("application.icon_name"), "tickwright", "the stream's icon name")
    harness.click(metronome_button(window))
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc")


@scenario
def server_stopped_while_playing(run, server):
    """A frozen sound server while the metronome plays: the notice opens beside the window and holds nothing (a key
    in a field, Stop and Play work while it shows), and goes by itself once the server answers again. A second
    freeze in the same run opens no notice."""
    server.start()
    program, window = start_accepted(run)
    play(run, server, window)
    time.sleep(1.0)

    server.stop()
    stopped = time.monotonic()
    box, took = notice_after(program, NOT_ANSWERING_START, stopped)
    print(f"figure: notice {took:.2f} s after SIGSTOP", flush=True)
    notice_keeps_clear(window, box)
    focus_box(run, window, "txtGenC", "5")
    took = key_handled_after(run, "txtGenC", "6", "56")
    print(f"figure: a key typed with the server stopped and the notice open handled in {took * 1000:.0f} ms",
          flush=True)
    print(f"figure: Stop with the notice open took {stop_works(window):.2f} s", flush=True)
    check(program.message_boxes(), "the notice stays open until the sound is back")
    harness.click(metronome_button(window))  # Play again, the server still stopped
    wait_for("the metronome to play again", lambda: metronome_button(window).name == "Stop metronome")

    server.go_on()
    resumed = time.monotonic()
    # The stuck call returns, and the next tone goes to the device again. What the server had taken before it was
    # stopped comes out at once; only a tone after that shows that the program plays again.
    time.sleep(0.2)
    server.wait_sound("after SIGCONT")
    print(f"figure: tones back {time.monotonic() - resumed:.2f} s after SIGCONT", flush=True)
    print(f"figure: the notice closed itself {wait_gone(program, box, 'the server answers') + 0.2:.2f} s after "
          f"SIGCONT", flush=True)

    server.stop()
    e2e.expect_no_message_box(program, 3.0)  # the same fault is told once a run
    began = time.monotonic()
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc with the server stopped")
    print(f"figure: Esc with the server stopped ended the program in {time.monotonic() - began:.2f} s", flush=True)
    server.go_on()


@scenario
def notice_open_while_stop_reset_and_esc_work(run, server):
    """With the server frozen and its notice open: Reset, then Esc, reach the window."""
    server.start()
    program, window = start_accepted(run, FPS="25")
    play(run, server, window)
    time.sleep(1.0)
    server.stop()
    box, _ = notice_after(program, NOT_ANSWERING_START, time.monotonic())
    harness.click(window_button(window, "Reset"))
    # Reset puts back the frame rate of 24, which stops the metronome after the beat in progress.
    window.wait_text("txtFPS", "24", ANSWER_LIMIT)
    wait_for("Reset to stop the metronome", lambda: metronome_button(window).name == "Play metronome", ANSWER_LIMIT)
    check(program.message_boxes(), "the notice stays open")
    began = time.monotonic()
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc with the notice open")
    print(f"figure: Esc with the notice open ended the program in {time.monotonic() - began:.2f} s", flush=True)
    server.go_on()


def window_button(window, name):
    found = [c for c in harness.children(window.accessible) if c.getRoleName() == "push button" and c.name == name]
    check(len(found) == 1, f"expected one button {name!r}, found {len(found)}")
    return found[0]


@scenario
def server_killed_and_started_again_while_playing(run, server):
    server.start()
    program, window = start_accepted(run)
    play(run, server, window)
    time.sleep(1.0)

    server.kill()
    killed = time.monotonic()
    box, took = notice_after(program, NO_DEVICE_START, killed)
    print(f"figure: notice {took:.2f} s after SIGKILL", flush=True)
    focus_box(run, window, "txtGenC", "5")
    took = key_handled_after(run, "txtGenC", "6", "56")
    print(f"figure: a key typed with no server handled in {took * 1000:.0f} ms", flush=True)

    server.start()
    print(f"figure: tones back {server.wait_sound('after the restart', 0):.2f} s after the restart", flush=True)
    wait_gone(program, box, "the server is back")
    e2e.expect_no_message_box(program, 1.0)
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc")


@scenario
def server_started_after_the_program(run, server):
    program, window = start_accepted(run)
    focus_box(run, window, "txtGenC", "4")
    harness.click(metronome_button(window))
    box, _ = notice_after(program, NO_DEVICE_START, time.monotonic())
    focus_box(run, window, "txtGenC", "5")
    took = key_handled_after(run, "txtGenC", "6", "56")
    print(f"figure: a key typed with no server handled in {took * 1000:.0f} ms", flush=True)

    server.start()
    print(f"figure: tones {server.wait_sound('server started late', 0):.2f} s after the server started", flush=True)
    wait_gone(program, box, "the server started")
    e2e.expect_no_message_box(program, 1.0)
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc")


def face_area(window):
    """A strip across the top of the metronome button's face, clear of its border and its caption."""
    x, y, width, height = harness.extents(metronome_button(window))
    return x + 4, y + 3, max(width - 8, 1), 3


def flashes_while_playing(run, server, seconds, **values):
    """Plays the metronome for `seconds` on settings `values` and reads the button's face from the X server
    meanwhile; gives the lights seen, the tones' first samples heard (steady moments), the pixel reader's resolution
    and the program's streams on the server while it played."""
    program, window = start_accepted(run, **values)
    area = face_area(window)
    harness.xdotool("mousemove", 0, 0)
    time.sleep(0.5)
    clock = flash_capture.RecordingClock(server.recorded)
    poller = flash_capture.FacePoller(area, 0.001)
    time.sleep(0.3)
    offset = server.recorded()
    poller.start()
    harness.click(metronome_button(window))
    harness.xdotool("mousemove", 0, 0)
    time.sleep(1.0)
    streams = [s for s in sink_inputs() if s.get("application.process.id") == str(program.pid)]
    time.sleep(seconds - 1.0)
    poller.stop()
    harness.click(metronome_button(window))
    time.sleep(1.0)
    clock.stop()
    window.key("Escape")
    check_equal(program.exit_code(), 0, "the exit code after Esc")
    samples = tone_capture.read_samples(server.recording, offset)
    starts = flash_capture.first_samples(samples, tone_capture.onsets(samples))
    last = poller.readings[-1][0]
    heard = [clock.heard_at(offset // 2 + s) for s in starts]
    return poller.lights(), [t for t in heard if t + 0.2 < last], streams


@scenario
def flash_follows_the_heard_tone(run, server):
    """The button's face lights when its tone's first sample is heard, plus the sound delay: with none and with
    +150 ms. The margins hold on a loaded machine; the benchmark (bench/flash_figures.py) measures the figures."""
    server.start()
    time.sleep(SINK_SETTLES)
    for delay_ms in (0, 150):
        lights, heard, _ = flashes_while_playing(run, server, 8.0, SoundDelayMs=str(delay_ms))
        check(len(heard) >= 12, f"expected 16 tones in 8 s, found {len(heard)}")
        pairs = flash_capture.match([t + delay_ms / 1000.0 for t in heard], lights, 0.2)
        offsets = sorted((start - moment) * 1000.0 for moment, start, _ in pairs if start is not None)
        lengths = sorted((end - start) * 1000.0 for _, start, end in pairs if start is not None and end is not None)
        print(f"figure: +{delay_ms} ms: {len(offsets)} of {len(pairs)} tones flashed, flash - (tone + delay) ms: "
              f"median {offsets[len(offsets) // 2] if offsets else float('nan'):+.1f}, "
              f"{', '.join(f'{o:+.1f}' for o in offsets)}; light {lengths[len(lengths) // 2] if lengths else 0:.1f} "
              f"ms", flush=True)
        check(len(offsets) >= len(pairs) - 1, f"a flash for each tone, +{delay_ms} ms: {len(offsets)} of {len(pairs)}")
        check(abs(offsets[len(offsets) // 2]) <= 15.0, f"the median flash within 15 ms of its tone, +{delay_ms} ms")
        near = sum(1 for o in offsets if abs(o) <= 40.0)
        check(near >= 0.9 * len(offsets), f"nine flashes in ten within 40 ms of the tone, +{delay_ms} ms: {near} of "
                                          f"{len(offsets)}")
        check(lengths and 35.0 <= lengths[len(lengths) // 2] <= 70.0, f"a light of 50 ms, +{delay_ms} ms")


@scenario
def silent_mode_opens_no_stream_and_flashes_on_the_beat(run, server):
    """Sound off: no stream of the program on the server and nothing on the sink, and the face lights a beat
    apart."""
    server.start()
    time.sleep(SINK_SETTLES)
    lights, heard, streams = flashes_while_playing(run, server, 5.0, BeatSound="0")
    check_equal(streams, [], "the program's streams while it plays silently")
    check_equal(heard, [], "tones on the sink")
    starts = [start for start, _ in lights]
    check(len(starts) >= 8, f"expected 10 flashes in 5 s, saw {len(starts)}")
    deviations = flash_capture.grid_deviations(starts, 0.5)
    worst = max(abs(d) for d in deviations) * 1000.0
    print(f"figure: {len(starts)} flashes, worst {worst:.1f} ms off a grid 500 ms apart", flush=True)
    check(worst <= 25.0, f"the flashes a beat apart to within 25 ms; worst {worst:.1f}")


# ----------------------------------------------------------------------------------------------------------------
# Running


def write_marked_track(path, rate, beat_samples, first, beats, mark_hz):
    """A stereo 16-bit WAV with a short decaying burst at `mark_hz` at every beat, from sample `first` on; gives the
    burst's samples as they would be at the sink's rate, for finding the marks in a recording."""
    import wave

    import numpy
    length = first + beats * beat_samples + rate
    track = numpy.zeros(length)
    burst_seconds = numpy.arange(int(0.01 * rate)) / rate
    burst = 0.6 * numpy.sin(2 * numpy.pi * mark_hz * burst_seconds) * numpy.exp(-burst_seconds / 0.002)
    for k in range(beats):
        at = first + k * beat_samples
        track[at:at + len(burst)] += burst
    pcm = numpy.round(track * 32767).astype("<i2")
    with wave.open(path, "wb") as file:
        file.setnchannels(2)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(numpy.repeat(pcm, 2).tobytes())
    sink_seconds = numpy.arange(int(0.01 * tone_capture.RATE)) / tone_capture.RATE
    return numpy.sin(2 * numpy.pi * mark_hz * sink_seconds) * numpy.exp(-sink_seconds / 0.002)


def tone_template(frequency, ms, rate=tone_capture.RATE):
    """The program's tone: a sine from 0, raised-cosine fades of 3 ms at both ends."""
    import numpy
    total = round(ms * rate / 1000)
    n = numpy.arange(total)
    fade = min(3.0 * rate / 1000, total / 2)
    edge = numpy.minimum(n + 0.5, total - n - 0.5)
    gain = numpy.where(edge >= fade, 1.0, 0.5 - 0.5 * numpy.cos(numpy.pi * edge / fade))
    return gain * numpy.sin(2 * numpy.pi * frequency * n / rate)


def band(samples, low, high, rate=tone_capture.RATE):
    """The samples within `low`..`high` Hz, without a shift in time."""
    import numpy
    spectrum = numpy.fft.rfft(samples)
    frequencies = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
    spectrum[(frequencies < low) | (frequencies > high)] = 0
    return numpy.fft.irfft(spectrum, len(samples))


def matched_starts(samples, templates, rough, reach):
    """The start of the template that fits best near each rough start: the sample where the correlation with one
    of `templates` peaks, within `reach` samples."""
    import numpy
    found = []
    for at in rough:
        best = (-1.0, at)
        for template in templates:
            for shift in range(max(at - reach, 0), at + reach):
                piece = samples[shift:shift + len(template)]
                if len(piece) < len(template):
                    continue
                score = float(numpy.dot(piece, template))
                if score > best[0]:
                    best = (score, shift)
        found.append(best[1])
    return found


@scenario
def soundtrack_tones_on_the_tracks_samples(run, server):
    """The soundtrack window's Play: the track and a tone on every beat found, in the one stream. In what the sink
    plays, each tone stands at a steady distance from its mark in the track (the beat found against the beat
    written), the same to within two samples from beat to beat: the tones keep to the track's own samples. Stop
    ends the track and closes the stream."""
    import numpy
    server.start()
    time.sleep(SINK_SETTLES)
    # 44.1 kHz, as a CD's: the track is resampled to the sink's 48 kHz. 120 bpm from half a second, 3 kHz marks.
    track = os.path.join(run.work, "marks.wav")
    beat = 22050
    mark = write_marked_track(track, 44100, beat, 22050, 16, 3000)
    watch = tone_capture.StreamWatch()
    try:
        e2e.write_file(run.conf_file, e2e.settings_text({"Settings": e2e.accepted_settings(FPS="24")}).encode())
        program = run.start(args=[track])
        program.main_window()

        def soundtrack_button(name):
            return next((c for w in program.windows() if w.name == "Soundtrack — Tickwright" for c in all_children(w)
                         if c.getRoleName() == "push button" and c.name == name and
                         c.getState().contains(program.pyatspi.STATE_SENSITIVE)), None)
        button = wait_for("the soundtrack window's Play, once the track is read", lambda: soundtrack_button("Play"))
        offset = server.recorded()
        harness.click(button)
        server.wait_sound("the track playing", offset)
        time.sleep(6.0)
        stop = wait_for("the soundtrack window's Stop", lambda: soundtrack_button("Stop"))
        harness.click(stop)
        wait_for("the stream to be closed after Stop", lambda: not watch.open_now(), 3.0)
        time.sleep(0.3)
        samples = numpy.array(tone_capture.read_samples(server.recording, offset), dtype=float) / 32767.0
        tones = band(samples, 500, 1100)
        marks = band(samples, 2200, 4000)
        gap = int(0.1 * tone_capture.RATE)

        def rough(signal, level):
            loud = numpy.nonzero(numpy.abs(signal) > level)[0]
            return [int(i) for k, i in enumerate(loud) if k == 0 or i - loud[k - 1] > gap]
        tone_rough = rough(tones, 0.1)
        mark_rough = rough(marks, 0.1)
        check(len(tone_rough) >= 10 and len(mark_rough) >= 10,
              f"expected the tones and the marks of 6 s at 120 bpm, found {len(tone_rough)} and {len(mark_rough)}")
        reach = int(0.004 * tone_capture.RATE)
        tone_at = matched_starts(tones, [band(tone_template(f, 42), 500, 1100) for f in (730, 800)], tone_rough,
                                 reach)
        mark_at = matched_starts(marks, [mark], mark_rough, reach)
        pairs = [(t, min(mark_at, key=lambda m: abs(m - t))) for t in tone_at]
        distances = numpy.array([t - m for t, m in pairs], dtype=float)
        ks = numpy.arange(len(distances))
        slope, intercept = numpy.polyfit(ks, distances, 1)
        residual = numpy.abs(distances - (slope * ks + intercept)).max()
        print(f"figure: tones against the track's marks in the capture: mean {distances.mean() / 48:.3f} ms, "
              f"from {distances.min() / 48:.3f} to {distances.max() / 48:.3f} ms over {len(distances)} beats, "
              f"drift {slope:.2f} samples a beat, off a straight line by at most {residual:.2f} samples", flush=True)
        check(abs(distances).max() <= 0.010 * tone_capture.RATE,
              f"each tone within 10 ms of its mark; distances {distances.tolist()}")
        check(residual <= 2, f"the tones keep to the track's samples to within two samples; {distances.tolist()}")
        check_equal(len(watch.made), 1, "the streams made during the track's Play")
    finally:
        watch.stop()


def all_children(accessible):
    stack = list(harness.children(accessible))
    while stack:
        child = stack.pop(0)
        yield child
        stack[:0] = harness.children(child)


def run_inside(name):
    server = PulseServer(os.environ["TICKWRIGHT_E2E_WORK"])
    return e2e.run_in_session(name, lambda run: SCENARIOS[name](run, server), server.kill)


def make_work(prefix):
    """A work folder for a run on a private sound server: its folders, and a PulseAudio client configuration that
    keeps the program's client from starting a server of its own when the run's is not running. Gives both."""
    work = tempfile.mkdtemp(prefix=prefix)
    for sub in ("config", "home", "runtime", "logs", "artifacts"):
        os.makedirs(os.path.join(work, sub))
    os.chmod(os.path.join(work, "runtime"), 0o700)
    client_conf = os.path.join(work, "client.conf")
    with open(client_conf, "w") as file:
        file.write("autospawn = no\n")
    return work, client_conf


def run_outside(name, program, artifacts):
    missing = missing_tools()
    if missing:
        return harness.cannot_run(name, f"needs {', '.join(missing)} (tools/install-deps test-audio)")
    work, client_conf = make_work(f"tickwright-sound-{name}-")
    try:
        return harness.run_scenario(name, os.path.abspath(__file__), program, work, artifacts, e2e.SCENARIO_TIMEOUT,
                                    PULSE_CLIENTCONFIG=client_conf)
    finally:
        harness.remove_tree(work)


def main():
    return harness.main(__doc__, SCENARIOS, run_inside, run_outside)


if __name__ == "__main__":
    sys.exit(main())
