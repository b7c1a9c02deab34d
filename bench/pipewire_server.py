# SPDX-License-Identifier: MIT
"""A private PipeWire (0.3.x, as Debian 12 ships it) for the sound bench, with WirePlumber and a null sink, and
optionally pipewire-pulse beside it.

Without pipewire-pulse no server answers on PulseAudio's socket, so the program plays through ALSA, and ALSA's
"default" PCM goes to PipeWire's ALSA plugin (a ~/.asoundrc in the run's HOME), as on a desktop without PulseAudio.
With pipewire-pulse the program plays through PulseAudio's client library, as on Debian 12's GNOME desktop.

PipeWire and pipewire-bin are installed (`apt-get install --no-install-recommends pipewire pipewire-bin`). The ALSA
plugin, WirePlumber and pipewire-pulse are not: on Debian they take pulseaudio away, which the tests need. Their
.debs are fetched with `apt-get download` (or taken from a folder that holds them already, each checked against the
SHA-256 that apt's package lists give) and unpacked into the run's work folder. Everything runs as the user of the
run, in its XDG_RUNTIME_DIR, on its session bus.
"""

import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import harness
import tone_capture

PACKAGES = ("pipewire-alsa", "pipewire-pulse", "wireplumber", "libwireplumber-0.4-0", "liblua5.3-0")
TOOLS = ("pipewire", "pw-cli", "pw-dump", "pw-mon", "pw-record", "pw-play", "pw-metadata", "stdbuf", "dpkg",
         "apt-get")
SINK = "tw-null"
# The sink: mono 48 kHz, so that the recording is the program's samples as they were mixed. Its name is quoted: a
# bare `null` is JSON's null, and the node would have no name.
SINK_CONF = """context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "%s" node.description = "Tickwright bench sink"
             media.class = Audio/Sink audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
             priority.session = 2000 object.linger = true } }
]
""" % SINK
# ~/.asoundrc is read last, after /etc/alsa/conf.d (PulseAudio's hook among them): "default" goes to PipeWire.
ASOUNDRC = """pcm_type.pipewire { lib "%(lib)s/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "%(lib)s/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
"""


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def version():
    """libpipewire's version, as `pipewire --version` tells it."""
    text = subprocess.run(["pipewire", "--version"], capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"libpipewire ([0-9.]+)", text)
    return found.group(1) if found else "?"


class Packages:
    """The ALSA plugin, WirePlumber and pipewire-pulse, unpacked (not installed) under the work folder, once."""

    def __init__(self, work, debs=None):
        self.work = work
        self.debs = debs
        self.root = os.path.join(work, "pipewire-root")

    def unpack(self):
        if os.path.isdir(self.root):
            return
        debs = self.debs or self._download()
        os.makedirs(self.root)
        for package in PACKAGES:
            subprocess.run(["dpkg", "-x", self._deb_of(debs, package), self.root], check=True, timeout=60)
        harness.check(os.path.exists(os.path.join(self.alsa_lib(), "libasound_module_pcm_pipewire.so")),
                      "no ALSA plugin in pipewire-alsa's .deb")

    @staticmethod
    def _deb_of(debs, package):
        """The .deb of `package` in the folder `debs` whose SHA-256 is one that apt's signed package lists give
        for it: a file from elsewhere is not unpacked, and so not run."""
        known = set(re.findall(r"^SHA256: ([0-9a-f]{64})$", subprocess.run(
            ["apt-cache", "show", package], capture_output=True, text=True, timeout=60).stdout, re.MULTILINE))
        found = sorted(glob.glob(os.path.join(debs, f"{package}_*.deb")))
        harness.check(found, f"no {package}_*.deb in {debs}")
        for path in found:
            with open(path, "rb") as file:
                if hashlib.sha256(file.read()).hexdigest() in known:
                    return path
        raise harness.Failed(f"no {package}_*.deb in {debs} is one that apt knows (apt-cache show {package}; "
                             "apt-get update?)")

    def _download(self):
        debs = os.path.join(self.work, "debs")
        os.makedirs(debs, exist_ok=True)
        os.chmod(debs, 0o777)  # apt's sandbox user writes there
        result = subprocess.run(["apt-get", "download", "-q", *PACKAGES], cwd=debs, capture_output=True, text=True,
                                timeout=300)
        harness.check(result.returncode == 0,
                      f"apt-get download failed (run apt-get update?): {result.stdout[-1000:]}{result.stderr[-1000:]}")
        return debs

    def lib(self):
        """usr/lib/<triplet> of the unpacked tree."""
        return os.path.dirname(self.alsa_lib())

    def alsa_lib(self):
        found = glob.glob(os.path.join(self.root, "usr", "lib", "*", "alsa-lib"))
        return found[0] if found else os.path.join(self.root, "usr", "lib", "alsa-lib")

    def path(self, *parts):
        return os.path.join(self.root, *parts)


def dump_objects():
    """Every object of the graph, from one pw-dump (which prints more than one array when objects change while it
    dumps: all of them are read)."""
    text = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=10).stdout
    objects, at, decoder = [], 0, json.JSONDecoder()
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return objects
        value, at = decoder.raw_decode(text, at)
        objects.extend(value if isinstance(value, list) else [value])


def graph_state():
    """The program's nodes (how many, each as id:state:latency) and the sink's state, e.g.
    "1 57:running:1024/48000 / sink running"."""
    nodes, sink = [], "absent"
    for item in dump_objects():
        if not item.get("type", "").endswith(":Node"):
            continue
        info = item.get("info") or {}
        props = info.get("props") or {}
        if "tickwright" in str(props.get("application.name", "")).lower():
            nodes.append(f"{item['id']}:{info.get('state')}:{props.get('node.latency', '?')}")
        if props.get("node.name") == SINK:
            sink = str(info.get("state"))
    listed = f" {','.join(nodes)}" if nodes else ""
    return f"{len(nodes)}{listed} / sink {sink}"


class NodeWatch:
    """The program's nodes that the graph makes and removes while it watches (pw-mon), with the interface of
    tone_capture.StreamWatch: `made` has one entry a node made (the graph gives a node made again the id it had)."""

    def __init__(self):
        self.made = []
        self.open = set()
        # stdbuf: pw-mon writes through stdio, which a pipe would hold in 4 KiB blocks.
        self.process = subprocess.Popen(["stdbuf", "-oL", "pw-mon", "-N"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True,
                                        errors="replace")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        time.sleep(1.0)  # pw-mon has listed what is there and follows the changes

    def _read(self):
        kind = ident = kind_of_object = None
        for line in self.process.stdout:
            head = line.strip().lstrip("*").strip()
            if line.startswith(("added:", "removed:", "changed:")):
                kind, ident, kind_of_object = line.split(":")[0], None, None
                continue
            found = re.match(r"id: (\d+)$", head)
            if found and ident is None:
                ident = int(found.group(1))
                if kind == "removed":
                    self.open.discard(ident)
                continue
            if head.startswith("type:"):
                kind_of_object = head
                continue
            if (kind == "added" and kind_of_object and "Interface:Node" in kind_of_object and ident is not None
                    and ident not in self.open and "application.name" in head and "tickwright" in head.lower()):
                self.made.append(ident)
                self.open.add(ident)

    def open_now(self):
        return set(self.open)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Recorder:
    """pw-record of the sink's monitor into a raw mono s16 file, at a real-time priority: a recorder at the normal
    one misses whole buffers (a quantum) when the machine is busy, and the beats it hears come out short by that
    much, its own fault and not the program's. Its latency is longer than the program's, so that the program's sets
    the quantum."""

    def __init__(self, path, name):
        self.path = path
        realtime = ["chrt", "-f", "30"] if shutil.which("chrt") else []
        with open(path, "wb") as output, open(path + ".log", "wb") as log:
            self.process = subprocess.Popen(
                realtime + ["pw-record", "--target", SINK, "-P", f"{{ stream.capture.sink = true node.name = {name} }}",
                            "--rate", "48000", "--channels", "1", "--format", "s16", "--latency", "100ms", "-"],
                stdin=subprocess.DEVNULL, stdout=output, stderr=log)

    def recorded(self):
        return os.path.getsize(self.path)

    def kill(self):
        stop_process(self.process)


def stop_process(process):
    """Ends a process that this module started, by its pid: TERM, and KILL after 3 s."""
    if process and process.poll() is None:
        process.send_signal(signal.SIGCONT)  # a stopped process would not end on TERM
        process.terminate()
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PipeWireServer:
    """PipeWire, WirePlumber, optionally pipewire-pulse, and the recorders of the sink, with what the sound bench
    asks of a server (see sound_servers.py)."""

    def __init__(self, work, packages, pulse=False, second_recorder=False, trace=None):
        self.work = work
        self.packages = packages
        self.pulse = pulse
        self.second_recorder = second_recorder
        self.trace = trace  # an AlsaTrace, or None
        self.started = 0
        self.process = None  # pipewire itself
        self.session_manager = None
        self.pulse_server = None
        self.recorders = []
        self.recording = None

    def start(self):
        self.packages.unpack()
        self.started += 1
        self._configure()
        self.process = self._spawn("pipewire", ["pipewire"])
        harness.wait_for("the private PipeWire to answer", self._answers, harness.START_TIMEOUT)
        share = self.packages.path("usr", "share", "wireplumber")
        self.session_manager = self._spawn(
            "wireplumber", [self.packages.path("usr", "bin", "wireplumber")],
            WIREPLUMBER_MODULE_DIR=os.path.join(self.packages.lib(), "wireplumber-0.4"),
            WIREPLUMBER_DATA_DIR=share, WIREPLUMBER_CONFIG_DIR=share, LD_LIBRARY_PATH=self.packages.lib())
        harness.wait_for("WirePlumber to take the null sink as the default one", self._sink_is_default,
                         harness.START_TIMEOUT)
        if self.pulse:
            # pipewire-pulse is pipewire itself on the configuration of that name; its socket is
            # $XDG_RUNTIME_DIR/pulse/native, where PulseAudio's library looks.
            self.pulse_server = self._spawn("pipewire-pulse", ["pipewire", "-c", "pipewire-pulse.conf"])
            socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "native")
            harness.wait_for("pipewire-pulse's socket", lambda: os.path.exists(socket), harness.START_TIMEOUT)
        logs = os.path.join(self.work, "logs")
        self.recording = os.path.join(logs, f"pw-sink-{self.started}.raw")
        self.recorders = [Recorder(self.recording, "tw-bench-record")]
        if self.second_recorder:
            self.recorders.append(Recorder(os.path.join(logs, f"pw-sink-{self.started}.2.raw"), "tw-bench-record-2"))
        harness.wait_for("the recorder to record", lambda: self.recorded() > 9600, 10.0)

    def _configure(self):
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "pipewire")
        os.makedirs(os.path.join(config, "pipewire.conf.d"), exist_ok=True)
        with open(os.path.join(config, "pipewire.conf.d", "10-tw-null.conf"), "w") as file:
            file.write(SINK_CONF)
        with open(os.path.join(os.environ["HOME"], ".asoundrc"), "w") as file:
            file.write(ASOUNDRC % {"lib": self.packages.alsa_lib()})
        if self.pulse:
            shutil.copy(self.packages.path("usr", "share", "pipewire", "pipewire-pulse.conf"),
                        os.path.join(config, "pipewire-pulse.conf"))

    def _spawn(self, name, command, **extra_env):
        env = dict(os.environ, PIPEWIRE_LOG_SYSTEMD="false", **extra_env)
        for own in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_CONFIG_DIR",
                    "ALSA_CONFIG_PATH"):
            env.pop(own, None)
        with open(os.path.join(self.work, "logs", f"{name}-{self.started}.log"), "ab") as log:
            return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def _answers(self):
        harness.check(self.process.poll() is None, f"pipewire ended with exit code {self.process.returncode}")
        return subprocess.run(["pw-cli", "info", "0"], capture_output=True, timeout=5).returncode == 0

    def _sink_is_default(self):
        harness.check(self.session_manager.poll() is None,
                      f"wireplumber ended with exit code {self.session_manager.returncode}")
        result = subprocess.run(["pw-metadata", "-n", "default", "0", "default.audio.sink"], capture_output=True,
                                text=True, timeout=5)
        return SINK in result.stdout

    def recorded(self):
        return self.recorders[0].recorded()

    def stop(self):
        """Stops pipewire itself, as a hung server would be: the session manager and pipewire-pulse run on."""
        self.process.send_signal(signal.SIGSTOP)

    def go_on(self):
        self.process.send_signal(signal.SIGCONT)

    def pids(self):
        processes = {"pipewire": self.process, "wireplumber": self.session_manager,
                     "pipewire-pulse": self.pulse_server}
        return {name: process.pid for name, process in processes.items() if process}

    def stream_watch(self):
        return NodeWatch()

    def play_reference(self, path):
        subprocess.run(["pw-play", "--target", SINK, path], check=True, timeout=10)

    def state(self):
        return graph_state()

    def program_env(self):
        """What the program's environment adds: the ALSA trace's library."""
        return self.trace.program_env() if self.trace else {}

    def play_figures(self, clicked, stopped, beat_seconds):
        """What this server adds to the figures of a Play between two time.monotonic() readings: what the second
        recorder heard (a beat that both hear off is the sink's, the program's stream; one that only one hears is a
        recorder that missed a buffer), and the ALSA trace."""
        figures = []
        if len(self.recorders) > 1:
            # A fresh server for each Play: the second recording holds that Play alone.
            starts = tone_capture.onsets(tone_capture.read_samples(self.recorders[1].path))
            heard = tone_capture.beat_figures(starts, beat_seconds) if len(starts) >= 3 else {}
            figures.append(("second recorder heard",
                            f"{len(starts)} tones, intervals {heard.get('interval_samples', '-')}, "
                            f"p99 {heard.get('beat_error_p99_ms', float('nan')):.3f} ms"))
        if self.trace:
            figures.append(("ALSA trace, Play to Stop",
                            self.trace.figures(clicked, stopped, round(beat_seconds * tone_capture.RATE))))
        return figures

    def kill(self):
        for recorder in self.recorders:
            recorder.kill()
        for process in (self.pulse_server, self.session_manager, self.process):
            stop_process(process)


# Logs the program's ALSA playback calls with the steady clock's time (time.monotonic()'s), one line each.
ALSA_TRACE_C = r"""
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static FILE* out;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void say(const char* what, long a, long b)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    pthread_mutex_lock(&lock);
    if (!out && getenv("TW_ALSA_TRACE")) out = fopen(getenv("TW_ALSA_TRACE"), "w");
    if (out) { fprintf(out, "%ld.%06ld %s %ld %ld\n", (long)t.tv_sec, t.tv_nsec / 1000, what, a, b); fflush(out); }
    pthread_mutex_unlock(&lock);
}
#define REAL(name) static __typeof__(name)* real; if (!real) real = dlsym(RTLD_NEXT, #name)
/* Where each tone starts in what the program wrote (mono S16): the frame count since the stream opened, found as
   the recording's onsets are (a loud sample after 10 ms of quiet). */
static long written, quiet = 1000000;
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* p, const void* b, snd_pcm_uframes_t n)
{
    REAL(snd_pcm_writei);
    snd_pcm_sframes_t r = real(p, b, n);
    say("writei", (long)n, (long)r);
    for (long i = 0; i < r; ++i) {
        const int v = ((const short*)b)[i];
        if (v > 1000 || v < -1000) {
            if (quiet > 480) say("onset", written + i, 0);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    if (r > 0) written += r;
    return r;
}
int snd_pcm_prepare(snd_pcm_t* p) { REAL(snd_pcm_prepare); int r = real(p); say("prepare", r, 0); return r; }
snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t* p)
{ REAL(snd_pcm_avail_update); snd_pcm_sframes_t r = real(p); say("avail", (long)r, (long)snd_pcm_state(p)); return r; }
int snd_pcm_delay(snd_pcm_t* p, snd_pcm_sframes_t* d)
{ REAL(snd_pcm_delay); int r = real(p, d); say("delay", r, r < 0 ? 0 : (long)*d); return r; }
int snd_pcm_open(snd_pcm_t** p, const char* n, snd_pcm_stream_t s, int m)
{ REAL(snd_pcm_open); int r = real(p, n, s, m); written = 0; quiet = 1000000; say("open", r, 0); return r; }
int snd_pcm_close(snd_pcm_t* p) { REAL(snd_pcm_close); int r = real(p); say("close", r, 0); return r; }
"""
XRUN_STATE = 4  # SND_PCM_STATE_XRUN


class AlsaTrace:
    """A small LD_PRELOAD library, built here with cc, that logs the program's ALSA calls with the time; the
    program's code is not touched. Gives the underruns and the tone thread's longest gap between two looks at the
    stream in a Play."""

    def __init__(self, work):
        self.log = os.path.join(work, "logs", "alsa.trace")
        source = os.path.join(work, "logs", "alsa_trace.c")
        self.library = os.path.join(work, "alsa_trace.so")
        with open(source, "w") as file:
            file.write(ALSA_TRACE_C)
        result = subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", self.library, source, "-ldl", "-lasound"],
                                capture_output=True, text=True, timeout=120)
        harness.check(result.returncode == 0, f"the ALSA trace did not build (cc, libasound2-dev?): {result.stderr}")

    def program_env(self):
        return {"LD_PRELOAD": self.library, "TW_ALSA_TRACE": self.log}

    def figures(self, began, ended, beat_frames):
        """The trace's figures between two time.monotonic() readings."""
        xruns = short = tones = 0
        gap = gap_at = 0.0
        last_look = previous_onset = None
        spacings = []
        if not os.path.exists(self.log):
            return "no ALSA calls (the program played through PulseAudio's library)"
        with open(self.log) as file:
            for line in file:
                at, what, first, second = line.split()
                at, first, second = float(at), int(first), int(second)
                if not began <= at <= ended:
                    continue
                if what == "avail":
                    if last_look is not None and at - last_look > gap:
                        gap, gap_at = at - last_look, at - began
                    last_look = at
                    xruns += second == XRUN_STATE
                elif what == "writei" and first != second:
                    short += 1
                elif what == "onset":
                    if previous_onset is not None and first - previous_onset != beat_frames:
                        spacings.append(first - previous_onset)
                    previous_onset = first
                    tones += 1
        return (f"XRUNs {xruns}, short writes {short}, longest gap between looks {gap * 1000:.0f} ms "
                f"(at +{gap_at:.1f} s); tones written {tones}, spaced other than {beat_frames}: "
                f"{' '.join(map(str, spacings)) or 'none'}")
