#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program's command line, as a script or a packager meets it: --help and --version answered where no display
can be opened, the beat chart printed and its click track written, a soundtrack's beat read and printed, and every
other argument refused, the toolkit's own options among them, and a start without a desktop session told in one line
of the program's own.

Usage: command_line_test.py [--runner RUNNER] PROGRAM PROJECT_VERSION [unittest arguments...]
(RUNNER runs PROGRAM: the Wine of the Windows tests, for tickwright.com)
"""

import json
import math
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

PROGRAM = ""
VERSION = ""
RUNNER = []

# Nothing to open a window on: were the toolkit started, it would fail for want of a display.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET")


def write_beat_wav(path, bpm, first_beat, seconds, rate=22050, silent=False):
    """A 16-bit mono WAV of a click on every beat from `first_beat` seconds on, a low one on each fourth."""
    samples = bytearray()
    beat = 60.0 / bpm
    for i in range(int(seconds * rate)):
        t = i / rate - first_beat
        value = 0.0
        if t >= 0 and not silent:
            since = t - math.floor(t / beat) * beat
            if since < 0.03:
                pitch = 150 if int(t / beat + 1e-9) % 4 == 0 else 2000
                value = 0.8 * math.exp(-since * 100) * math.sin(2 * math.pi * pitch * since)
        samples += struct.pack("<h", int(value * 30000))
    with open(path, "wb") as wav:
        wav.write(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" +
                  struct.pack("<I", len(samples)) + samples)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="tickwright-command-line-")
        self.addCleanup(self.home.cleanup)
        # Where the click tracks go, apart from the home that must stay empty.
        self.files_folder = tempfile.TemporaryDirectory(prefix="tickwright-click-track-")
        self.addCleanup(self.files_folder.cleanup)
        self.files = self.files_folder.name
        self.cache = tempfile.TemporaryDirectory(prefix="tickwright-cache-")
        self.addCleanup(self.cache.cleanup)
        self.home_environment = {}

    def run_program(self, *arguments):
        environment = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
        # The caches of libraries the program reads through (the host's GStreamer under Wine) go apart from the home,
        # which must stay empty.
        environment.update(HOME=self.home.name, XDG_CONFIG_HOME=os.path.join(self.home.name, "config"),
                           XDG_CACHE_HOME=self.cache.name, **self.home_environment)
        # The time limit only keeps a program that opened its window and waits from holding the test up.
        result = subprocess.run([*RUNNER, PROGRAM, *arguments], capture_output=True, text=True, env=environment,
                                timeout=60)
        # An answer comes before the start-up sequence, which would have written the settings.
        self.assertEqual(os.listdir(self.home.name), [], "the program went on to its start-up")
        return result

    def assert_refused_in_one_line(self, arguments, named):
        """The program refuses `arguments` with status 2 and one line that names `named` and points to --help."""
        result = self.run_program(*arguments)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("tickwright: "), result.stderr)
        self.assertIn(named, result.stderr)
        self.assertIn("tickwright --help", result.stderr)

    def test_help_and_version_print_and_exit_without_a_display(self):
        cases = {
            ("--help",): "Usage: tickwright [option]\n",
            ("-h",): "Usage: tickwright [option]\n",
            ("--version",): f"Tickwright {VERSION}\n",
            ("-v",): f"Tickwright {VERSION}\n",
            # Help comes first, as in most programs.
            ("--version", "--help"): "Usage: tickwright [option]\n",
        }
        for arguments, first_line in cases.items():
            with self.subTest(arguments=arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.stdout.splitlines(keepends=True)[0], first_line)

    def test_a_start_without_a_desktop_session_says_so_in_one_line(self):
        # As from a text console or over ssh: nothing but a PATH and a home.
        bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name}
        no_desktop = ("tickwright: no desktop session to open the window in (neither DISPLAY nor WAYLAND_DISPLAY is "
                      "set); start it from a desktop, or see --help.\n")
        cases = [
            ({}, ()),
            # Set but empty names no display either.
            ({"DISPLAY": "", "WAYLAND_DISPLAY": "", "QT_QPA_PLATFORM": ""}, ()),
        ]
        for extra, arguments in cases:
            with self.subTest(environment=extra):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env={**bare, **extra},
                                        timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", no_desktop))
                self.assertEqual(os.listdir(self.home.name), [], "the program went on to its start-up")
        # A sound file's name alone opens the window, which needs a desktop as much.
        for arguments in (("take.wav",), ("--", "-take.wav")):
            with self.subTest(arguments=arguments):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env=bare, timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", no_desktop))
        for arguments in (("--help",), ("--version",)):
            with self.subTest(arguments=arguments):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env=bare, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertTrue(result.stdout.startswith(("Usage: tickwright", "Tickwright ")), result.stdout)

    def test_a_display_or_a_chosen_platform_is_left_to_the_toolkit(self):
        # Each names a place to open the window, which is not there: the toolkit is started and says so itself.
        no_desktop = "no desktop session"
        for extra in ({"DISPLAY": ":65000"}, {"WAYLAND_DISPLAY": "tickwright-no-such-compositor"},
                      {"QT_QPA_PLATFORM": "no-such-platform"}):
            with self.subTest(environment=extra):
                environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name, **extra}
                result = subprocess.run([PROGRAM], capture_output=True, text=True, env=environment, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn(no_desktop, result.stderr)
                self.assertIn("qt.qpa", result.stderr)

    def test_help_lists_exactly_the_options_the_program_takes(self):
        text = self.run_program("--help").stdout
        for option in ("-h, --help", "-v, --version", "--chart", "--click-track <FILE>", "--soundtrack <FILE>",
                       "--fps <F>", "--beat <B>", "--beats-per-measure <A>", "--measures <M>", "--first-frame <S>",
                       "tickwright FILE"):
            self.assertIn(option, text)
        # The parser's own help option would offer --help-all and the toolkit's options, which are refused.
        self.assertNotIn("--help-all", text)
        self.assertNotIn("executable_name", text)
        self.assertIn("tickwright(1)", text)

    def test_version_names_the_licence(self):
        text = self.run_program("--version").stdout
        self.assertIn("Copyright (c) 2026 the Tickwright developers", text)
        self.assertIn("MIT", text)

    def test_any_other_argument_is_refused_in_one_line(self):
        cases = [
            # An unknown option is named as it was typed.
            (("--frames",), "Unknown option '--frames'."),
            (("--frobnicate=3",), "Unknown option '--frobnicate'."),
            # The toolkit's options: -reverse would mirror the window, -platform choose another window system.
            (("-reverse",), "Unknown option '-reverse'."),
            (("-platform", "offscreen"), "'-platform'"),
            (("--version=2",), "'--version'"),
            (("--help", "take.wav"), "'take.wav'"),
            (("--chart", "take.wav"), "'take.wav'"),
            (("--",), "'--'"),
            (("", ), "''"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                self.assert_refused_in_one_line(arguments, named)


    def test_chart_prints_the_csv_with_a_point_whatever_the_locale(self):
        self.home_environment = {"LC_ALL": "de_DE.UTF-8"}
        result = self.run_program("--chart", "--fps", "25", "--beat", "11.52", "--measures", "25000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertNotIn("\r", result.stdout)
        self.assertTrue(result.stdout.endswith("\n"))
        lines = result.stdout.split("\n")[:-1]
        self.assertEqual(len(lines), 100001)
        self.assertEqual(lines[0], "measure,beat,frame,exact,seconds,timecode,length,sec+frames,feet+frames")
        self.assertEqual(lines[1], "1,1,1,1,0.000,00:00:00:00,11,0+00,0+00")
        self.assertEqual(lines[26], "7,2,289,289,11.520,00:00:11:13,11,11+13,18+00")
        self.assertEqual(lines[-1], "25000,4,1151989,1151989.48,46079.539,12:47:59:13,12,46079+13,71999+04")

    def test_chart_takes_the_defaults_and_the_first_frame(self):
        cases = {
            ("--chart", "--fps", "24", "--beat", "12"): (17, "4,4,181,181,7.500,00:00:07:12,12,7+12,11+04"),
            ("--chart", "--fps=30", "--beat=7.5", "--first-frame", "1001"):
                (17, "4,4,1113,1113.5,3.750,00:00:03:22,8,3+22,7+00"),
            ("--beat", "12", "--beats-per-measure", "3", "--measures", "2", "--chart", "--fps", "24",
             "--first-frame", "-24"): (7, "2,3,36,36,2.500,00:00:02:12,12,2+12,3+12"),
            # Drop-frame from a start timecode, and the nearest frame.
            ("--chart", "--fps", "29.97", "--beat", "1800", "--measures", "1", "--drop-frame",
             "--start-timecode", "00:59:00;02"): (5, "1,4,5401,5401,180.180,01:02:00;06,1800,180+00,337+08"),
            ("--chart", "--fps", "24", "--beat", "18.982", "--measures", "1", "--frame-rounding", "nearest"):
                (5, "1,4,58,57.946,2.373,00:00:02:09,19,2+09,3+09"),
        }
        for arguments, (count, last) in cases.items():
            with self.subTest(arguments=arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), count)
                self.assertEqual(lines[-1], last)

    def test_click_track_writes_the_wav_and_prints_nothing(self):
        path = os.path.join(self.files, "take.wav")
        result = self.run_program("--click-track", path, "--fps", "24", "--beat", "12", "--measures", "2")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(path, "rb") as wav:
            data = wav.read()
        # 8 beats of half a second at 48 kHz, 16-bit, mono.
        self.assertEqual(len(data), 44 + 8 * 24000 * 2)
        riff, size, wave, fmt, _, pcm, channels, rate, per_second, align, bits, name, data_size = struct.unpack(
            "<4sI4s4sIHHIIHH4sI", data[:44])
        self.assertEqual((riff, wave, fmt, name), (b"RIFF", b"WAVE", b"fmt ", b"data"))
        self.assertEqual((pcm, channels, rate, per_second, align, bits), (1, 1, 48000, 96000, 2, 16))
        self.assertEqual((size, data_size), (36 + 8 * 48000, 8 * 48000))
        self.assertEqual(os.listdir(self.files), ["take.wav"])

    def test_a_bad_value_or_a_limit_passed_is_refused_in_one_line_and_nothing_is_written(self):
        wav = os.path.join(self.files, "take.wav")
        cases = [
            (("--chart", "--fps", "24"), "--beat is missing"),
            (("--chart", "--beat", "12"), "--fps is missing"),
            (("--chart", "--fps", "24fps", "--beat", "12"), "--fps '24fps': not a number."),
            (("--chart", "--fps", "0", "--beat", "12"), "--fps '0': must be more than 0."),
            (("--chart", "--fps", "1001", "--beat", "12"), "--fps '1001': at most 1000."),
            (("--chart", "--fps", "24", "--beat", "0"), "--beat '0': must be more than 0."),
            (("--chart", "--fps", "24", "--beat", "12,5"), "--beat '12,5': not a number."),
            (("--chart", "--fps", "24", "--beat", "2000000"), "--beat '2000000': at most 1000000 frames."),
            (("--chart", "--fps", "24", "--beat", "12", "--beats-per-measure", "2.5"),
             "--beats-per-measure '2.5': must be a whole number."),
            (("--chart", "--fps", "24", "--beat", "12", "--measures", "0"), "--measures '0': from 1 to 100000."),
            (("--chart", "--fps", "24", "--beat", "12", "--measures", "25001"),
             "--measures '25001': at most 100000 beats in all."),
            (("--chart", "--fps", "24", "--beat", "12", "--first-frame", "one"), "--first-frame 'one': not a number."),
            (("--chart", "--fps"), "Missing value after '--fps'."),
            (("--chart", "--fps", "24", "--beat", "12", "--fps", "25"), "--fps is given more than once."),
            (("--chart", "--fps", "24", "--beat", "12", "--tempo", "3"), "'--tempo'"),
            (("--chart", "--fps", "24", "--beat", "12", "chart.csv"), "'chart.csv'"),
            (("--fps", "24", "--beat", "12"), "--fps goes with --chart, --click-track, --xdts, --sheet or --soundtrack."),
            (("--drop-frame",), "--drop-frame goes with --chart, --click-track, --xdts, --sheet or --soundtrack."),
            (("--chart", "--fps", "24", "--beat", "12", "--drop-frame"),
             "--drop-frame: only at 29.97 and 59.94 fps, not at 24."),
            (("--chart", "--fps", "23.976", "--beat", "12", "--drop-frame"), "not at 23.976."),
            (("--chart", "--fps", "30", "--beat", "12", "--drop-frame"), "not at 30."),
            (("--chart", "--fps", "24", "--beat", "12", "--start-timecode", "1:00"),
             "--start-timecode '1:00': not a timecode like 01:00:00:00."),
            (("--chart", "--fps", "24", "--beat", "12", "--frame-rounding", "up"),
             "--frame-rounding 'up': screen or nearest."),
            (("--chart", "--fps", "24", "--beat", "12", "--title", "Take"), "--title goes with --sheet or --xdts."),
            (("--xdts", wav, "--fps", "24", "--beat", "12", "--page-size", "A4"), "--page-size goes with --sheet."),
            (("--sheet", wav, "--fps", "24", "--beat", "12", "--page-size", "A5"),
             "--page-size 'A5': A4, Letter, B4 or A3."),
            (("--sheet", wav, "--fps", "24", "--beat", "12", "--sheet-layout", "french"),
             "--sheet-layout 'french': japanese or western."),
            (("--sheet", wav, "--fps", "24", "--beat", "12", "--measures", "25000"),
             "--sheet: The sheet would have 8334 pages; at most 2000 are printed."),
            (("--xdts", wav, "--fps", "24", "--beat", "0.1", "--measures", "1"), "--xdts: A timesheet needs"),
            (("--xdts", wav, "--fps", "24", "--beat", "1000000", "--beats-per-measure", "1", "--measures", "2148"),
             "--xdts: A timesheet holds at most 2147483647 frames; these measures last 2148000000 frames."),
            (("--xdts", "--fps", "24", "--beat", "12"), "--xdts needs the name of the file to write."),
            (("--sheet", "", "--fps", "24", "--beat", "12"), "--sheet needs the name of the file to write."),
            (("--xdts", wav, "--sheet", wav, "--fps", "24", "--beat", "12"), "--xdts and --sheet go one at a time."),
                        (("--soundtrack", wav), "--fps is missing."),
            (("--soundtrack", wav, "--fps", "0"), "--fps '0': must be more than 0."),
            (("--soundtrack", wav, "--fps", "24", "--beats-per-measure", "0"), "--beats-per-measure '0'"),
            (("--soundtrack", wav, "--fps", "24", "--first-frame", "x"), "--first-frame 'x': not a number."),
            (("--soundtrack", wav, "--fps", "24", "--beat", "12"), "--beat does not go with --soundtrack"),
            (("--soundtrack", wav, "--fps", "24", "--measures", "2"), "--measures does not go with --soundtrack"),
            (("--soundtrack", wav, "--click-track", wav, "--fps", "24"),
             "--soundtrack and --click-track go one at a time."),
            (("--soundtrack", "", "--fps", "24"), "--soundtrack needs the name of the file to read."),
            (("--soundtrack", wav, "--soundtrack", wav, "--fps", "24"), "--soundtrack is given more than once."),
            (("--chart", "--click-track", wav, "--fps", "24", "--beat", "12"),
             "--chart and --click-track go one at a time."),
            (("--click-track", wav, "--fps", "24"), "--beat is missing"),
            (("--click-track", "", "--fps", "24", "--beat", "12"), "--click-track needs the name of the file"),
            # The next option is no file name.
            (("--click-track", "--fps", "24", "--beat", "12"), "--click-track needs the name of the file to write."),
            (("--chart", "--fps", "--beat", "12"), "--fps needs a value."),
            (("--click-track", wav, "--fps", "24", "--beat", "0.5"),
             "--click-track: A click track needs a beat of at least 1 frame"),
            (("--click-track", wav, "--fps", "24", "--beat", "12", "--measures", "1801"),
             "--click-track: A click track lasts at most 1 hour"),
            (("--click-track", wav, "--fps", "24", "--beat", "12", "--measures", "25001"), "--measures '25001'"),
            (("--click-track", wav, "--click-track", wav, "--fps", "24", "--beat", "12"),
             "--click-track is given more than once."),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                self.assert_refused_in_one_line(arguments, named)
                self.assertEqual(os.listdir(self.files), [])

    def test_soundtrack_prints_its_beat_in_one_csv_line(self):
        # A name that needs quoting, as RFC 4180 quotes it.
        name = 'take 3, "final".wav' if not RUNNER else "take 3, final.wav"  # Windows names hold no quote
        path = os.path.join(self.files, name)
        write_beat_wav(path, 120.0, 0.75, 12.0)
        self.home_environment = {"LC_ALL": "de_DE.UTF-8"}
        result = self.run_program("--soundtrack", path, "--fps", "25", "--first-frame", "101")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], "file,seconds,bpm,beat,first_beat_seconds,first_beat_frame,beats,confidence")
        self.assertEqual(lines[2:], [""])
        quoted = '"' + path.replace('"', '""') + '"'
        self.assertTrue(lines[1].startswith(quoted + ","), lines[1])
        seconds, bpm, beat, first_seconds, first_frame, beats, confidence = lines[1][len(quoted) + 1:].split(",")
        self.assertEqual(seconds, "12.000")
        self.assertAlmostEqual(float(bpm), 120.0, delta=120.0 * 0.0005)
        self.assertAlmostEqual(float(beat), 12.5, delta=0.01)
        self.assertAlmostEqual(float(first_seconds), 0.75, delta=0.01)
        # The track's first sample is frame 101: 101 + floor(0.75 x 25).
        self.assertEqual(first_frame, "119")
        self.assertEqual(beats, "23")
        self.assertRegex(bpm, r"^\d+\.\d{3}$")
        self.assertRegex(confidence, r"^[01]\.\d{2}$")
        self.assertGreaterEqual(float(confidence), 0.9)

    def test_soundtrack_with_chart_prints_a_row_for_each_beat(self):
        path = os.path.join(self.files, "take.wav")
        # The first beat mid-frame, where a few milliseconds either way leave it on its frame.
        write_beat_wav(path, 100.0, 0.52, 10.0)
        result = self.run_program("--soundtrack", path, "--fps", "24", "--beats-per-measure", "3", "--chart")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "measure,beat,frame,exact,seconds,timecode,length,sec+frames,feet+frames")
        # 0.52 s, then every 0.6 s up to 10 s: 16 beats.
        self.assertEqual(len(lines), 1 + 16)
        first = lines[1].split(",")
        self.assertEqual(first[:3], ["1", "1", "13"])  # 1 + floor(0.52 x 24)
        self.assertAlmostEqual(float(first[4]), 0.52, delta=0.01)
        fourth = lines[4].split(",")
        self.assertEqual(fourth[:2], ["2", "1"])
        self.assertEqual(int(fourth[2]), 1 + math.floor((0.52 + 3 * 0.6) * 24))
        self.assertEqual([line.split(",")[6] for line in lines[1:-1]].count("14") +
                         [line.split(",")[6] for line in lines[1:-1]].count("15"), 15)

    def test_a_soundtrack_that_cannot_be_read_ends_with_status_1_in_one_line_naming_it(self):
        silence = os.path.join(self.files, "silence.wav")
        write_beat_wav(silence, 120.0, 0.0, 3.0, silent=True)
        text = os.path.join(self.files, "notes.mp3")
        with open(text, "w") as notes:
            notes.write("the dog looks up at beat 3\n" * 100)
        empty = os.path.join(self.files, "empty.wav")
        open(empty, "wb").close()
        # A whole PNG named as an .m4a, 64 x 64 red pixels: its signature, header, image data and end.
        image = os.path.join(self.files, "frame.m4a")

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(image, "wb") as png:
            pixels = zlib.compress(b"".join(b"\x00" + b"\xff\x00\x00" * 64 for _ in range(64)))
            png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)) +
                      chunk(b"IDAT", pixels) + chunk(b"IEND", b""))

        def wav_8bit(name, stated_bytes, actual_bytes, noise=False):
            """An 8-bit mono WAV at 8 kHz whose header says its data has `stated_bytes`, before `actual_bytes` of
            sound: a loud square wave, or noise with no beat in it."""
            path = os.path.join(self.files, name)
            if noise:
                data = bytes((x * 1103515245 + 12345) >> 16 & 0xff for x in range(actual_bytes))
            else:
                data = bytes(188 if (i // 10) % 2 == 0 else 68 for i in range(actual_bytes))
            with open(path, "wb") as wav:
                wav.write(b"RIFF" + struct.pack("<I", min(0xffffffff, 36 + stated_bytes)) + b"WAVEfmt " +
                          struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" +
                          struct.pack("<I", stated_bytes) + data)
            return path

        truncated = wav_8bit("cut.wav", 80000, 40000)
        huge = wav_8bit("huge.wav", 0xffffffff, 4000)
        long = wav_8bit("long.wav", 8000 * 3602, 8000 * 3602)
        noise = wav_8bit("noise.wav", 8000 * 20, 8000 * 20, noise=True)
        cut_short = "The file ends before its header says it does: it has been cut short."
        cases = [
            (os.path.join(self.files, "gone.wav"), "The file does not exist."),
            (self.files, "It is a folder, not a sound file."),
            (empty, "The file is empty."),
            (text, "It is not a sound file that Tickwright can read."),
            (image, "It is not a sound file that Tickwright can read."),
            (truncated, cut_short),
            (huge, cut_short),
            (long, "It lasts over an hour, and Tickwright reads soundtracks of up to an hour."),
            (silence, "It holds only silence."),
            (noise, "No steady beat was found in it."),
        ]
        for path, reason in cases:
            with self.subTest(path=path):
                result = self.run_program("--soundtrack", path, "--fps", "24")
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(result.stderr, f'tickwright: "{path}": {reason}\n')

    @unittest.skipIf(os.name != "posix", "POSIX permissions")
    def test_a_soundtrack_the_user_may_not_read_ends_with_status_1_in_one_line(self):
        if RUNNER:
            self.skipTest("Wine reads the host's files as the user who runs it")
        locked = os.path.join(self.files, "locked.wav")
        write_beat_wav(locked, 120.0, 0.5, 3.0)
        os.chmod(locked, 0o200)
        # Root reads whatever the permissions say: the program is run as nobody instead, in folders it may enter.
        user = {}
        if os.geteuid() == 0:
            os.chmod(self.files, 0o755)
            os.chmod(self.home.name, 0o755)
            os.chmod(self.cache.name, 0o777)
            user = {"user": 65534}
        environment = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
        environment.update(HOME=self.home.name, XDG_CACHE_HOME=self.cache.name)
        result = subprocess.run([PROGRAM, "--soundtrack", locked, "--fps", "24"], capture_output=True, text=True,
                                env=environment, timeout=60, **user)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, f'tickwright: "{locked}": You may not read this file.\n')

    def test_a_failed_write_ends_with_status_1_in_one_line_and_leaves_no_file(self):
        folder = os.path.join(self.files, "in the way")
        os.mkdir(folder)
        for target in (folder, os.path.join(self.files, "no such folder", "take.wav")):
            with self.subTest(target=target):
                result = self.run_program("--click-track", target, "--fps", "24", "--beat", "12")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("tickwright: Could not write "), result.stderr)
                self.assertEqual(os.listdir(self.files), ["in the way"])
                self.assertEqual(os.listdir(folder), [])

    def test_xdts_and_the_sheet_are_written_and_dash_is_the_standard_output(self):
        chart = ("--fps", "25", "--beat", "11.52", "--beats-per-measure", "3", "--measures", "2")
        xdts = os.path.join(self.files, "take.xdts")
        result = self.run_program("--xdts", xdts, "--title", "Szene 3", *chart)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(xdts, "rb") as written:
            data = written.read()
        self.assertTrue(data.startswith(b"exchangeDigitalTimeSheet Save Data\n"))
        table = json.loads(data.split(b"\n", 1)[1])["timeTables"][0]
        self.assertEqual((table["name"], table["duration"]), ("Szene 3", 69))
        # The same on the standard output, byte for byte.
        piped = subprocess.run([*RUNNER, PROGRAM, "--xdts", "-", "--title", "Szene 3", *chart], capture_output=True,
                               env={**os.environ, "HOME": self.home.name}, timeout=60)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr), (0, data, b""))

        sheet = os.path.join(self.files, "take.pdf")
        result = self.run_program("--sheet", sheet, "--sheet-layout", "western", "--page-size", "letter", *chart)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(sheet, "rb") as written:
            self.assertTrue(written.read(5) == b"%PDF-")
        self.assertEqual(sorted(os.listdir(self.files)), ["take.pdf", "take.xdts"])

    def sheet_text(self, *arguments):
        """The sheet's PDF read back as text, a page at a time, with its page count."""
        sheet = os.path.join(self.files, "sheet.pdf")
        result = self.run_program("--sheet", sheet, *arguments)
        self.assertEqual((result.returncode, result.stderr), (0, ""), arguments)
        info = subprocess.run(["pdfinfo", sheet], capture_output=True, text=True, check=True).stdout
        pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
        text = subprocess.run(["pdftotext", "-layout", sheet, "-"], capture_output=True, text=True,
                              check=True).stdout
        os.remove(sheet)
        return pages, text.split("\f")[:pages]

    def test_the_sheet_reads_back_with_its_pages_header_and_marks(self):
        # One measure of one beat as long as the frames asked for.
        for layout, counts in (("japanese", {144: 1, 145: 2, 1000: 7}), ("western", {144: 2, 145: 2, 1000: 13})):
            for frames, expected in counts.items():
                with self.subTest(layout=layout, frames=frames):
                    pages, _ = self.sheet_text("--sheet-layout", layout, "--fps", "24", "--beat", str(frames),
                                               "--beats-per-measure", "1", "--measures", "1")
                    self.assertEqual(pages, expected)
        for layout, second_page in (("japanese", 145), ("western", 81)):
            with self.subTest(layout=layout):
                pages, text = self.sheet_text("--sheet-layout", layout, "--fps", "25", "--beat", "11.52",
                                              "--measures", "4", "--title", "Szene 3", "--page-size", "B4")
                first = text[0].splitlines()
                self.assertEqual(first[0].strip(), "Szene 3")
                self.assertIn("25 fps beat 11.52 frames (130.21 bpm) 4 - 11.52", " ".join(first[1].split()))
                self.assertRegex(first[2], rf"frames 1 to {150 if layout == 'japanese' else 80}\s+page 1 of {pages}")
                self.assertRegex(text[1].splitlines()[2], rf"^frames {151 if layout == 'japanese' else 81} to ")
                # Each beat's label on its frame's row, with its exact frame beside it where it falls between.
                rows = {}
                for page in text:
                    for line in page.splitlines()[3:]:
                        for number, mark in re.findall(r"(?:^|\s)(\d+)\s+(?:\d+\s+\d+\+00\s+)?(\d+\.\d)\b", line):
                            rows[mark] = int(number)
                if layout == "western":  # every frame is numbered there
                    self.assertEqual(rows.get("1.2"), 12)
                    self.assertEqual(rows.get("2.1"), 47)
                    self.assertEqual(rows.get("4.4"), 173)
                self.assertIn("12.52", "".join(text))

    def test_a_device_or_a_pipe_is_written_in_place_and_never_replaced(self):
        if os.name != "posix" or RUNNER:
            self.skipTest("devices and named pipes are the POSIX systems'")
        chart = ("--fps", "24", "--beat", "12")
        for option in ("--click-track", "--xdts", "--sheet"):
            with self.subTest(option=option):
                result = self.run_program(option, "/dev/full", *chart)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("Could not write \"/dev/full\": ", result.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode), "the device is still there")
        pipe = os.path.join(self.files, "player")
        os.mkfifo(pipe)
        heard = []
        reader = threading.Thread(target=lambda: heard.append(open(pipe, "rb").read()))
        reader.start()
        result = self.run_program("--click-track", pipe, *chart, "--measures", "1")
        reader.join(timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(heard[0]), 44 + 4 * 24000 * 2)
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode), "the pipe is still there")

    def test_a_full_disk_leaves_no_file_and_the_old_one_as_it_was(self):
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("a full disk is made with a tmpfs, which only root can mount")
            self.skipTest("a full disk is made with a tmpfs, which only root can mount")
        disk = os.path.join(self.files, "disk")
        os.mkdir(disk)
        # 64 kB, and a track of 8 s, 768 kB.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        old = os.path.join(disk, "take.wav")
        self.home_environment = {"LC_ALL": "C.UTF-8"}  # the system's reason in its own words
        with open(old, "wb") as take:
            take.write(b"the take before")
        result = self.run_program("--click-track", old, "--fps", "24", "--beat", "12")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(f"Could not write \"{old}\": No space left on device.", result.stderr)
        self.assertEqual(os.listdir(disk), ["take.wav"])
        with open(old, "rb") as take:
            self.assertEqual(take.read(), b"the take before")
        os.remove(old)
        result = self.run_program("--click-track", os.path.join(disk, "new.wav"), "--fps", "24", "--beat", "12")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(os.listdir(disk), [])


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[:1] == ["--runner"] and len(arguments) > 1:
        RUNNER = [arguments[1]]
        arguments = arguments[2:]
    if len(arguments) < 2:
        sys.exit(__doc__)
    PROGRAM, VERSION = arguments[0], arguments[1]
    unittest.main(argv=sys.argv[:1] + arguments[2:], verbosity=2)
