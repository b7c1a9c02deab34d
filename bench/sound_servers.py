# SPDX-License-Identifier: MIT
"""The sound servers the sound bench plays the program through (--server), each a private one with a null sink at
48 kHz mono whose monitor is recorded:

pulseaudio      PulseAudio; the program plays through PulseAudio's client library.
pipewire        PipeWire and WirePlumber, and no server on PulseAudio's socket: the program plays through ALSA, and
                ALSA's "default" PCM goes to PipeWire's ALSA plugin, as on a desktop without PulseAudio.
pipewire-pulse  PipeWire, WirePlumber and pipewire-pulse: the program plays through PulseAudio's client library to
                PipeWire, as on Debian 12's GNOME desktop.

What the bench asks of each: start(), kill(), recorded() and `recording` (the sink's monitor, raw mono s16),
pids() (the server's processes by name, for their CPU), stream_watch() (the program's streams, made and closed),
play_reference(path) (a WAV file played on the sink by the server's own player), program_env() (what the program's
environment adds), state() (the program's streams and the sink's state, as text), play_figures(clicked, stopped,
beat_seconds) (what the server adds to a Play's figures: (label, text) pairs), and stop() and go_on() (SIGSTOP and
SIGCONT, as a hung server).
"""

import os
import shutil
import subprocess

import pipewire_server
import sound_server
import tone_capture

NAMES = ("pulseaudio", "pipewire", "pipewire-pulse")


def add_options(parser):
    parser.add_argument("--server", choices=NAMES, default="pulseaudio", help="the sound server played through")
    parser.add_argument("--second-recorder", action="store_true",
                        help="PipeWire: a second recorder beside the first, to tell the recorders' own misses from "
                             "the program's")
    parser.add_argument("--trace-alsa", action="store_true",
                        help="PipeWire: log the program's ALSA calls (LD_PRELOAD) and print underruns and gaps")
    parser.add_argument("--debs", help="PipeWire: a folder that holds the .debs of " +
                        ", ".join(pipewire_server.PACKAGES) + " (else fetched with apt-get download)")


def missing_tools(args):
    if args.server == "pulseaudio":
        missing = sound_server.missing_tools()
        return missing + ["paplay"] if shutil.which("paplay") is None else missing
    missing = pipewire_server.missing_tools()
    if args.trace_alsa and shutil.which("cc") is None:
        missing.append("cc")
    return missing


def title(name):
    """What the server named `name` is, for the bench's heading."""
    if name == "pulseaudio":
        return "PulseAudio, null sink 48 kHz mono"
    ends = "pipewire-pulse (the program on PulseAudio's library)" if name == "pipewire-pulse" else "its ALSA plugin"
    return f"PipeWire {pipewire_server.version()} + {ends}, WirePlumber, null sink 48 kHz mono"


class PulseAudio(sound_server.PulseServer):
    """The PulseAudio of the end-to-end tests, with what the bench asks of a server."""

    def pids(self):
        return {"pulseaudio": self.process.pid}

    def stream_watch(self):
        return tone_capture.StreamWatch()

    def play_reference(self, path):
        subprocess.run(["paplay", path], check=True, timeout=10)

    def program_env(self):
        return {}

    def state(self):
        def short(kind):
            return subprocess.run(["pactl", "list", "short", kind], capture_output=True, text=True,
                                  timeout=5).stdout.splitlines()
        sinks = [line.split("\t") for line in short("sinks")]
        return f"{len(short('sink-inputs'))} / sink {sinks[0][-1].lower() if sinks else 'absent'}"

    def play_figures(self, clicked, stopped, beat_seconds):
        return []


def make(args, work):
    """The server that --server names, not started yet."""
    if args.server == "pulseaudio":
        return PulseAudio(work)
    trace = pipewire_server.AlsaTrace(work) if args.trace_alsa else None
    packages = pipewire_server.Packages(work, os.path.abspath(args.debs) if args.debs else None)
    return pipewire_server.PipeWireServer(work, packages, pulse=args.server == "pipewire-pulse",
                                          second_recorder=args.second_recorder, trace=trace)
