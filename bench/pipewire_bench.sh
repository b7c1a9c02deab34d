#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Measures the real program's metronome through a private PipeWire (0.3.x, as Debian 12 ships it) and PipeWire's
# ALSA plugin, as a desktop without PulseAudio would play it: what a listener hears (the null sink's monitor,
# recorded), how many streams the program makes, and what it costs the program and the server.
#
#   bench/pipewire_bench.sh PROGRAM [--seconds N] [--freeze] [--busy [--loops N]] [--second-recorder]
#                           [--trace-alsa] [--pulse] [--fps F --beat B] [--keep]
#
#   1  idle: the window shown, nothing playing, 10 s: CPU of the program and of pipewire; whether the program holds
#      a stream; the null sink's state.
#   2  Play for N s (default 32) at 25 fps / 12 frames (--fps, --beat: another whole number of samples a beat at
#      48 kHz, such as 48/4, 60/4 or 120/4): beat-to-beat error, tempo error, tones, whether each tone is
#      whole, streams made, CPU while playing; then Stop, and how soon the program's node is gone.
#   4  --freeze: while playing, pipewire is stopped (SIGSTOP) for 3 s and let go again: does the window answer, is
#      the "stopped answering" notice shown, do the tones come back (before and after the notice is dismissed)?
#   5  --busy: 2 again beside one busy loop (stress-ng --cpu 1, or a shell loop); --loops N for N of them.
#   --second-recorder: a second recorder beside the first in each Play: a beat that both hear off is the sink's (the
#      program's stream), one that only one hears is a recorder that missed a buffer.
#   --pulse: pipewire-pulse runs beside pipewire, as on Debian 12's GNOME desktop, so that the program plays through
#      PulseAudio's client library (which it takes wherever a server answers); without it, no server answers on the
#      PulseAudio socket and the program plays through ALSA, and so through PipeWire's ALSA plugin.
#   --trace-alsa: the program runs with a small LD_PRELOAD library (built here with cc) that logs its ALSA calls with
#      the time: underruns (XRUN, and the prepare after them) and the longest gap between the tone thread's calls
#      are printed for each Play. The program's code is not touched.
#
# Figures, not a test: it exits 0 whenever it could measure. Everything it starts runs from one temporary folder
# (private runtime dir, HOME, XDG_CONFIG_HOME, session bus, Xvfb display) and is ended by its own pid at the end.
#
# Needs (installed): pipewire and pipewire-bin (`apt-get install --no-install-recommends pipewire pipewire-bin`;
# check with -s first that it removes nothing), dbus-daemon, Xvfb, xdotool, ImageMagick (import, compare),
# python3, stdbuf. It does NOT install pipewire-alsa or wireplumber: on Debian those take pulseaudio away, which CI
# needs. Their .debs (and pipewire-pulse's, for --pulse) are fetched with `apt-get download` and unpacked into the
# temporary folder instead; set TW_PW_DEBS to a folder that holds them already to skip the download.

set -u -o pipefail

usage() { sed -n '8,9p' "$0" | sed 's/^# *//'; exit 2; }

FPS=25
BT=12

PROGRAM=""
SECONDS_PLAY=32
DO_FREEZE=0
DO_BUSY=0
LOOPS=1
SECOND=0
TRACE=0
PULSE=0
KEEP=0
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) SECONDS_PLAY="$2"; shift 2 ;;
    --freeze) DO_FREEZE=1; shift ;;
    --busy) DO_BUSY=1; shift ;;
    --loops) LOOPS="$2"; shift 2 ;;
    --second-recorder) SECOND=1; shift ;;
    --trace-alsa) TRACE=1; shift ;;
    --pulse) PULSE=1; shift ;;
    --fps) FPS="$2"; shift 2 ;;
    --beat) BT="$2"; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) PROGRAM="$1"; shift ;;
    esac
done
[ -n "$PROGRAM" ] || usage
PROGRAM="$(readlink -f "$PROGRAM")"
[ -x "$PROGRAM" ] || { echo "not an executable: $PROGRAM" >&2; exit 2; }

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E="$HERE/../tests/e2e" # tone_capture.py: the same onset finder and figures as the PulseAudio bench

# The beat and the tone in seconds and samples at 48 kHz: by default a beat of 12 frames at 25 fps, 0.48 s or 23040
# samples, and a tone of one frame, 40 ms or 1920 samples.
read -r BEAT_SECONDS BEAT_FRAMES TONE_SAMPLES < <(awk -v f="$FPS" -v b="$BT" \
    'BEGIN { if (f > 0 && b > 0) printf "%.9f %d %d\n", b / f, b / f * 48000 + 0.5, 48000 / f + 0.5 }')
[ -n "${BEAT_FRAMES:-}" ] || { echo "--fps and --beat take numbers above 0" >&2; exit 2; }
# Where the window's controls are (the window opens at the top-left of an empty screen without a window manager).
PLAY_X=${TW_PLAY_X:-236}
PLAY_Y=${TW_PLAY_Y:-158}
BOX_X=${TW_BOX_X:-370} # the TAP "intervals" box: typing into it changes nothing the metronome uses
BOX_Y=${TW_BOX_Y:-158}
BOX_CROP=${TW_BOX_CROP:-30x24+356+146}

for tool in pipewire pw-cli pw-dump pw-mon pw-record pw-metadata dbus-daemon Xvfb xdotool import compare python3 \
    stdbuf dpkg; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -f "$E2E/tone_capture.py" ] || { echo "missing: $E2E/tone_capture.py" >&2; exit 2; }

W="$(mktemp -d /tmp/tw-pwbench.XXXXXX)"
PIDS=() # everything started, ended in the reverse order by pid

# Running, as opposed to ended (a child that has ended stays a zombie until waited for, and kill -0 finds it).
alive() { [ -e "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

stop_pid() {
    local pid="$1"
    kill -CONT "$pid" 2>/dev/null # a stopped pipewire would not end on TERM
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 30); do
        alive "$pid" || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

teardown() {
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        stop_pid "${PIDS[$i]}"
    done
    if [ "$KEEP" = 1 ]; then
        echo "kept: $W" >&2
    else
        rm -rf "$W"
    fi
}
trap teardown EXIT
trap 'exit 130' INT TERM

log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

# ---------------------------------------------------------------------------------------------------------------
# The ALSA plugin and the session manager, unpacked, not installed.
mkdir -p "$W/debs" "$W/root"
DEBS="${TW_PW_DEBS:-$W/debs}"
if [ -z "${TW_PW_DEBS:-}" ]; then
    # apt's sandbox user must be able to write where it downloads.
    chmod 777 "$W/debs"
    (cd "$W/debs" && apt-get download -q pipewire-alsa pipewire-pulse wireplumber libwireplumber-0.4-0 liblua5.3-0) \
        >"$W/download.log" 2>&1 ||
        { cat "$W/download.log" >&2; echo "apt-get download failed (run apt-get update?)" >&2; exit 2; }
fi
for deb in "$DEBS"/pipewire-alsa_*.deb "$DEBS"/wireplumber_*.deb "$DEBS"/libwireplumber-0.4-0_*.deb \
    "$DEBS"/liblua5.3-0_*.deb $([ "$PULSE" = 1 ] && echo "$DEBS"/pipewire-pulse_*.deb); do
    [ -f "$deb" ] || { echo "missing .deb: $deb" >&2; exit 2; }
    dpkg -x "$deb" "$W/root"
done
LIBDIR="$(dirname "$(find "$W/root" -name libasound_module_pcm_pipewire.so | head -n 1)")"
ROOTLIB="$(dirname "$LIBDIR")" # .../usr/lib/<triplet>
[ -f "$LIBDIR/libasound_module_pcm_pipewire.so" ] || { echo "no ALSA plugin in the .deb" >&2; exit 2; }

# ---------------------------------------------------------------------------------------------------------------
# Private runtime dir, HOME and config: nothing of this user's own sound setup is read, and nothing is left behind.
export HOME="$W/home" XDG_RUNTIME_DIR="$W/run" XDG_CONFIG_HOME="$W/config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_CONFIG_HOME/Tickwright"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR ALSA_CONFIG_PATH
export PIPEWIRE_LOG_SYSTEMD=false

# The sink: mono 48 kHz, so that the recording is the program's samples as they were mixed. Its name is quoted:
# a bare `null` is JSON's null, and the node would have no name.
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/10-tw-null.conf" <<'EOF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "tw-null" node.description = "Tickwright bench sink"
             media.class = Audio/Sink audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
             priority.session = 2000 object.linger = true } }
]
EOF

# ~/.asoundrc is read last, after /etc/alsa/conf.d (PulseAudio's hook among them): "default" goes to PipeWire.
cat >"$HOME/.asoundrc" <<EOF
pcm_type.pipewire { lib "$LIBDIR/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$LIBDIR/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
EOF

printf '[Settings]\nDisclaimerAgreedTo=Yes\nFPS=%s\nBT=%s\n' "$FPS" "$BT" >"$XDG_CONFIG_HOME/Tickwright/Tickwright.conf"

# ---------------------------------------------------------------------------------------------------------------
# The helper: pw-mon watcher, pw-dump queries, tone analysis.
cat >"$W/helper.py" <<'PYEOF'
import json, os, re, subprocess, sys, time

def watch(out_path):
    """Follows pw-mon and writes one line per program node made or removed, with the wall-clock time."""
    # stdbuf: pw-mon writes through stdio, which a pipe would hold in 4 KiB blocks.
    mon = subprocess.Popen(["stdbuf", "-oL", "pw-mon", "-N"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True, errors="replace")
    ours = set()
    kind = obj = typ = None
    with open(out_path, "w") as out:
        def say(what, ident):
            out.write(f"{what} {ident} {time.time():.6f}\n")
            out.flush()
        for line in mon.stdout:
            head = line.strip().lstrip("*").strip()
            if line.startswith(("added:", "removed:", "changed:")):
                kind, obj, typ = line.split(":")[0], None, None
                continue
            m = re.match(r"id: (\d+)$", head)
            if m and obj is None:
                obj = int(m.group(1))
                if kind == "removed" and obj in ours:
                    ours.discard(obj)
                    say("removed", obj)
                continue
            if head.startswith("type:"):
                typ = head
                continue
            if kind == "added" and typ and "Interface:Node" in typ and obj is not None and obj not in ours \
                    and "application.name" in head and "tickwright" in head.lower():
                ours.add(obj)
                say("added", obj)

def dump_state():
    """The program's nodes and the sink's state, from one pw-dump."""
    # pw-dump can print more than one array when objects change while it dumps: all of them are read.
    text = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=10).stdout
    d, at, decoder = [], 0, json.JSONDecoder()
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            break
        value, at = decoder.raw_decode(text, at)
        d.extend(value if isinstance(value, list) else [value])
    prog, sink = [], "absent"
    for o in d:
        if o.get("type", "").endswith(":Node"):
            info = o.get("info") or {}
            p = info.get("props") or {}
            if "tickwright" in str(p.get("application.name", "")).lower():
                prog.append(f"{o['id']}:{info.get('state')}:{p.get('node.latency', '?')}")
            if p.get("node.name") == "tw-null":
                sink = str(info.get("state"))
    print(f"{len(prog)} {','.join(prog) or '-'} {sink}")

def tones(rec, beat, tone_samples, e2e, start_byte="0", end_byte=""):
    """Beat figures and wholeness of the tones in a raw mono s16 recording, as JSON on one line."""
    sys.path.insert(0, e2e)
    import tone_capture
    samples = tone_capture.read_samples(rec)
    lo = int(start_byte) // 2
    hi = int(end_byte) // 2 if end_byte else len(samples)
    starts = [s for s in tone_capture.onsets(samples) if lo <= s < hi]
    res = {"tones": len(starts), "seconds": round(len(samples) / tone_capture.RATE, 2)}
    if len(starts) >= 3:
        res.update(tone_capture.beat_figures(starts, float(beat)))
    # Whole tones: from the first to the last non-zero sample near each onset, about one frame of sound, without a
    # run of silence inside (a sine crosses zero on at most a sample or two), and the same samples as the first tone.
    tone_samples = int(tone_samples)
    spans, gaps, differing = [], [], 0
    ref = None
    for s in starts:
        seg = samples[max(s - 200, 0): s + tone_samples + 400]
        nz = [i for i, v in enumerate(seg) if v != 0]
        if not nz:
            continue
        body = seg[nz[0]: nz[-1] + 1]
        spans.append(len(body))
        run = best = 0
        for v in body:
            run = run + 1 if v == 0 else 0
            best = max(best, run)
        gaps.append(best)
        if ref is None:
            ref = list(body)
        elif len(body) != len(ref) or max(abs(a - b) for a, b in zip(body, ref)) > 2:
            differing += 1
    if spans:
        res["tone_span_min"], res["tone_span_max"] = min(spans), max(spans)
        res["longest_zero_run_inside"] = max(gaps)
        res["tones_whole"] = sum(1 for n, g in zip(spans, gaps)
                                 if abs(n - tone_samples) <= tone_samples // 20 and g <= 8)
        res["tones_unlike_first"] = differing
    res["onsets_s"] = [round(s / tone_capture.RATE, 3) for s in starts]
    res["intervals"] = [b - a for a, b in zip(starts, starts[1:])]
    print(json.dumps(res))

if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "watch":
        watch(sys.argv[2])
    elif cmd == "state":
        dump_state()
    elif cmd == "tones":
        tones(*sys.argv[2:])
PYEOF
H() { python3 "$W/helper.py" "$@"; }

PROGRAM_PRELOAD=""
if [ "$TRACE" = 1 ]; then
    cat >"$W/alsa_trace.c" <<'CEOF'
// Logs the program's ALSA playback calls with the wall-clock time, one line each, to $TW_ALSA_TRACE.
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
    clock_gettime(CLOCK_REALTIME, &t);
    pthread_mutex_lock(&lock);
    if (!out && getenv("TW_ALSA_TRACE")) out = fopen(getenv("TW_ALSA_TRACE"), "w");
    if (out) { fprintf(out, "%ld.%06ld %s %ld %ld\n", (long)t.tv_sec, t.tv_nsec / 1000, what, a, b); fflush(out); }
    pthread_mutex_unlock(&lock);
}
#define REAL(name) static __typeof__(name)* real; if (!real) real = dlsym(RTLD_NEXT, #name)
// Where each tone starts in what the program wrote (mono S16, as the program asks of PipeWire): the frame count since
// the stream opened, found as the recording's onsets are (a loud sample after 10 ms of quiet), so that the program's
// own spacing of its tones can be set beside what the sink played.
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
CEOF
    if cc -O2 -shared -fPIC -o "$W/alsa_trace.so" "$W/alsa_trace.c" -ldl -lasound 2>"$W/alsa_trace.log"; then
        PROGRAM_PRELOAD="$W/alsa_trace.so"
    else
        log "warning: the ALSA trace did not build (cc, libasound2-dev?): running without it"
    fi
fi
# Underruns and the tone thread's longest gap between two looks at the stream (avail_update), between two times.
trace_figures() { # $1 from, $2 to (wall-clock seconds)
    [ -n "$PROGRAM_PRELOAD" ] || return 0
    awk -v a="$1" -v b="$2" '$1 >= a && $1 <= b {
            if ($2 == "avail") { if (last && $1 - last > gap) { gap = $1 - last; at = $1 - a } last = $1; if ($4 == 4) x++ }
            if ($2 == "writei" && $3 != $4) short++
            if ($2 == "onset") { if (prev != "") { d = $3 - prev; if (d != beat) off = off " " d } prev = $3; n++ }
        } END { printf "XRUNs %d, short writes %d, longest gap between looks %.0f ms (at +%.1f s); tones written %d, spaced other than %d: %s",
                       x, short, gap * 1000, at, n, beat, off == "" ? "none" : off }' beat="$BEAT_FRAMES" \
        "$W/alsa.trace"
}
J() { python3 -c "import json,sys; d=json.loads(sys.argv[1]); v=d.get(sys.argv[2]); print(round(v, 4) if isinstance(v, float) else v)" "$1" "$2"; }

# CPU of every thread of a process so far, in ns (schedstat's first field: time on a CPU).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'; }
pp_cpu_ns() { if [ -n "$PP_PID" ]; then cpu_ns "$PP_PID"; else echo 0; fi; }
# The CPU of each thread so far, one "name:tid ns" a line; and each thread's share of a core between two of them.
thread_cpu() {
    local t
    for t in /proc/"$1"/task/*; do
        printf '%s:%s %s\n' "$(cat "$t/comm" 2>/dev/null)" "${t##*/}" "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
    done
}
thread_shares() { # $1 before, $2 after, $3 seconds
    awk -v t="$3" 'NR == FNR { a[$1] = $2; next } { d = ($2 - a[$1]) / 1e9 / t * 100; if (d >= 0.005) printf "%s %.2f, ", $1, d }' \
        <(echo "$1") <(echo "$2")
}
pct() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { printf "%.3f %% (%.1f ms)", (b - a) / 1e9 / t * 100, (b - a) / 1e6 }'; }
now() { echo "$EPOCHREALTIME"; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }

wait_for() { # seconds, then a command that must succeed
    local limit="$1"; shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

# ---------------------------------------------------------------------------------------------------------------
# Session bus (WirePlumber 0.4 will not run without one), pipewire, wireplumber, Xvfb.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$W/dbus.log" 2>&1 &
PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || { echo "no session bus" >&2; exit 1; }

pipewire >"$W/pipewire.log" 2>&1 &
PW_PID=$!
PIDS+=($PW_PID)
wait_for 5 pw-cli info 0 || { cat "$W/pipewire.log" >&2; echo "pipewire did not start" >&2; exit 1; }

WIREPLUMBER_MODULE_DIR="$ROOTLIB/wireplumber-0.4" WIREPLUMBER_DATA_DIR="$W/root/usr/share/wireplumber" \
    WIREPLUMBER_CONFIG_DIR="$W/root/usr/share/wireplumber" LD_LIBRARY_PATH="$ROOTLIB" \
    "$W/root/usr/bin/wireplumber" >"$W/wireplumber.log" 2>&1 &
WP_PID=$!
PIDS+=($WP_PID)
# The session manager has taken the sink as the default one when it says so in the "default" metadata.
wait_for 10 sh -c 'pw-metadata -n default 0 default.audio.sink | grep -q tw-null' ||
    { cat "$W/wireplumber.log" >&2; echo "wireplumber did not set the sink as the default" >&2; exit 1; }

PP_PID=""
if [ "$PULSE" = 1 ]; then
    # pipewire-pulse is pipewire itself on the configuration of that name; its socket is $XDG_RUNTIME_DIR/pulse/native.
    cp "$W/root/usr/share/pipewire/pipewire-pulse.conf" "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf"
    printf 'autospawn = no\n' >"$W/client.conf"
    export PULSE_CLIENTCONFIG="$W/client.conf"
    pipewire -c pipewire-pulse.conf >"$W/pipewire-pulse.log" 2>&1 &
    PP_PID=$!
    PIDS+=($PP_PID)
    wait_for 5 test -S "$XDG_RUNTIME_DIR/pulse/native" ||
        { cat "$W/pipewire-pulse.log" >&2; echo "pipewire-pulse did not start" >&2; exit 1; }
fi

DISP=71
while [ -e "/tmp/.X11-unix/X$DISP" ] || [ -e "/tmp/.X$DISP-lock" ]; do DISP=$((DISP + 1)); done
Xvfb ":$DISP" -screen 0 1024x768x24 -nolisten tcp >"$W/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISP" QT_QPA_PLATFORM=xcb
wait_for 10 test -S "/tmp/.X11-unix/X$DISP" || { echo "Xvfb did not start" >&2; exit 1; }
wait_for 10 xdotool getmouselocation || { echo "Xvfb does not answer" >&2; exit 1; }

# A desktop's server has been running for a while: the sink has settled (and been suspended) before the program.
sleep 6

# ---------------------------------------------------------------------------------------------------------------
start_program() {
    # Each line of its stderr with the wall-clock time it came, to set beside the watcher's and the clicks' times.
    TW_ALSA_TRACE="$W/alsa.trace" LD_PRELOAD="$PROGRAM_PRELOAD" \
        "$PROGRAM" >"$W/program.out" 2> >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$W/program.err") &
    TW_PID=$!
    PIDS+=($TW_PID)
    wait_for 20 xdotool search --onlyvisible --name '^Tickwright$' || { echo "no window" >&2; exit 1; }
    sleep 2 # the start-up's own work is over
}

main_window() { xdotool search --onlyvisible --name '^Tickwright$' | head -n 1; }
visible_windows() { xdotool search --onlyvisible --name '^Tickwright$' 2>/dev/null | wc -l; }

# A message box over the window (the program's notices are modal): its OK button sits at its bottom right. Prints
# "shown" when there was one to dismiss.
dismiss_notice() {
    local w main
    main="$(main_window)"
    for w in $(xdotool search --onlyvisible --name '^Tickwright$' 2>/dev/null); do
        [ "$w" = "$main" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w")"
        import -window root "$W/notice-$w.png"
        xdotool mousemove $((X + WIDTH - 52)) $((Y + HEIGHT - 24)) click 1
        sleep 0.3
        echo "shown"
    done
}

# The Play button reads Play or Stop: a click that does not change its face hit something else.
click_play() {
    import -window root -crop 60x26+$((PLAY_X - 30))+$((PLAY_Y - 13)) "$W/button-before.png"
    CLICKED_AT=$(now)
    xdotool mousemove "$PLAY_X" "$PLAY_Y" click 1
    sleep 0.3
    import -window root -crop 60x26+$((PLAY_X - 30))+$((PLAY_Y - 13)) "$W/button-after.png"
    local changed
    changed=$(compare -metric AE "$W/button-before.png" "$W/button-after.png" null: 2>&1)
    [ "${changed%% *}" != 0 ] || log "warning: the Play button's face did not change: is it at $PLAY_X,$PLAY_Y?"
}

# The recorder runs at a real-time priority: a recorder at the normal one misses whole buffers (a quantum, 512
# frames) when the machine is busy, and the beats it hears come out short by that much: its own fault, not the
# program's (two recorders side by side disagree on where). The program and pipewire keep their own priorities.
RT=()
command -v chrt >/dev/null && RT=(chrt -f 30)
start_recorder() { # $1: file. Its latency is longer than the program's, so that the program's sets the quantum.
    "${RT[@]}" pw-record --target tw-null -P '{ stream.capture.sink = true }' --rate 48000 --channels 1 --format s16 \
        --latency 100ms - >"$1" 2>"$1.err" &
    REC_PID=$!
    PIDS+=($REC_PID)
    REC2_PID=""
    if [ "$SECOND" = 1 ]; then
        "${RT[@]}" pw-record --target tw-null -P '{ stream.capture.sink = true node.name = pw-record-2 }' --rate 48000 \
            --channels 1 --format s16 --latency 100ms - >"${1%.raw}.2.raw" 2>"${1%.raw}.2.err" &
        REC2_PID=$!
        PIDS+=($REC2_PID)
    fi
    wait_for 5 sh -c "[ \$(stat -c %s '$1') -gt 9600 ]" || log "warning: the recorder records nothing"
}

start_watch() { # $1: file
    : >"$1"
    python3 "$W/helper.py" watch "$1" &
    WATCH_PID=$!
    PIDS+=($WATCH_PID)
    sleep 1
}

declare -A R # results, by name

# One Play: recorder and watcher, Play for SECONDS_PLAY, CPU over 30 s of it, Stop, and the node's end. $1: label.
play_run() {
    local label="$1" rec="$W/$1.raw" ev="$W/$1.events"
    start_watch "$ev"
    start_recorder "$rec"
    sleep 0.5
    local clicked c0 p0 w0 t0 c1 p1 w1 t1 state
    click_play
    clicked=$CLICKED_AT
    sleep 1
    state=$(H state)
    R[$label.during]="$state"
    t0=$(now); c0=$(cpu_ns "$TW_PID"); p0=$(cpu_ns "$PW_PID"); w0=$(cpu_ns "$WP_PID"); q0=$(pp_cpu_ns)
    local threads0; threads0=$(thread_cpu "$TW_PID")
    sleep $((SECONDS_PLAY - 2))
    t1=$(now); c1=$(cpu_ns "$TW_PID"); p1=$(cpu_ns "$PW_PID"); w1=$(cpu_ns "$WP_PID"); q1=$(pp_cpu_ns)
    local span; span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    R[$label.cpu_prog]=$(pct "$c0" "$c1" "$span")
    R[$label.cpu_pw]=$(pct "$p0" "$p1" "$span")
    R[$label.cpu_wp]=$(pct "$w0" "$w1" "$span")
    R[$label.cpu_pp]=$([ -n "$PP_PID" ] && pct "$q0" "$q1" "$span" || echo "not running")
    R[$label.threads]=$(thread_shares "$threads0" "$(thread_cpu "$TW_PID")" "$span")
    R[$label.cpu_span]=$(printf '%.1f' "$span")
    R[$label.load]="$(cut -d' ' -f1-3 /proc/loadavg)" # the machine is shared: what else ran shows here
    sleep 1
    # A notice would hold the Stop click off (it is modal): it is recorded and dismissed first.
    R[$label.notice]=$([ "$(visible_windows)" -gt 1 ] && echo "SHOWN (saved as notice-*.png)" || echo "none")
    dismiss_notice >/dev/null
    click_play
    local stopped=$CLICKED_AT
    # The node's end: the watcher's "removed" line, up to 5 s after Stop.
    wait_for 5 grep -q '^removed' "$ev"
    sleep 0.5
    stop_pid "$REC_PID"
    [ -z "$REC2_PID" ] || stop_pid "$REC2_PID"
    stop_pid "$WATCH_PID"
    local made gone
    made=$(awk -v a="$clicked" '$1 == "added" && $3 >= a' "$ev" | wc -l)
    gone=$(awk '$1 == "removed" { t = $3 } END { print t }' "$ev")
    R[$label.streams]=$made
    R[$label.gone_ms]=$([ -n "$gone" ] && ms_between "$stopped" "$gone" || echo "not gone in 5 s")
    R[$label.after]="$(H state)"
    R[$label.tones]="$(H tones "$rec" "$BEAT_SECONDS" "$TONE_SAMPLES" "$E2E")"
    if [ -n "$REC2_PID" ]; then
        local t2; t2="$(H tones "${rec%.raw}.2.raw" "$BEAT_SECONDS" "$TONE_SAMPLES" "$E2E")"
        R[$label.second]="tones $(J "$t2" tones), intervals $(J "$t2" interval_samples), p99 $(J "$t2" beat_error_p99_ms) ms"
    fi
    R[$label.events]="$(tr '\n' ';' <"$ev")"
    R[$label.trace]="$(trace_figures "$clicked" "$stopped")"
    R[$label.stderr]="$(awk -v a="$clicked" -v b="$stopped" '$1 >= a && $1 <= b + 1' "$W/program.err" |
        awk -v a="$clicked" '{ t = $1; $1 = ""; printf "+%.2fs%s|", t - a, $0 }')"
}

# ---------------------------------------------------------------------------------------------------------------
log "1: idle"
start_program
R[window]="$(xdotool getwindowgeometry "$(main_window)" | tr -s ' \n' ' ')"
import -window root "$W/shot-idle.png"
c0=$(cpu_ns "$TW_PID"); p0=$(cpu_ns "$PW_PID"); q0=$(pp_cpu_ns); t0=$(now)
sleep 10
c1=$(cpu_ns "$TW_PID"); p1=$(cpu_ns "$PW_PID"); q1=$(pp_cpu_ns); t1=$(now)
span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
R[idle.cpu_prog]=$(pct "$c0" "$c1" "$span")
R[idle.cpu_pw]=$(pct "$p0" "$p1" "$span")
R[idle.cpu_pp]=$([ -n "$PP_PID" ] && pct "$q0" "$q1" "$span" || echo "not running")
R[idle.state]="$(H state)"
R[idle.load]="$(cut -d' ' -f1-3 /proc/loadavg)"

log "2: Play ${SECONDS_PLAY} s at rest"
play_run rest

if [ "$DO_BUSY" = 1 ]; then
    log "5: Play ${SECONDS_PLAY} s beside $LOOPS busy loop(s)"
    BUSY_PIDS=()
    for _ in $(seq 1 "$LOOPS"); do
        # One process a loop, each ended by its pid.
        if command -v stress-ng >/dev/null; then
            stress-ng --cpu 1 --quiet >/dev/null 2>&1 &
        else
            sh -c 'while :; do :; done' &
        fi
        BUSY_PIDS+=($!)
        PIDS+=($!)
    done
    sleep 1
    play_run busy
    for pid in "${BUSY_PIDS[@]}"; do stop_pid "$pid"; done
fi

if [ "$DO_FREEZE" = 1 ]; then
    log "4: pipewire stopped for 3 s while playing"
    rec="$W/freeze.raw"
    start_watch "$W/freeze.events"
    start_recorder "$rec"
    sleep 0.5
    click_play
    sleep 6
    import -window root -crop "$BOX_CROP" "$W/box-before.png"
    F_STOP_BYTES=$(stat -c %s "$rec")
    kill -STOP "$PW_PID"
    frozen_at=$(now)
    sleep 1
    # Does the window answer while the server is frozen? Type into a box that the metronome does not read, and time
    # its repaint.
    xdotool mousemove "$BOX_X" "$BOX_Y" click 1 key ctrl+a type 7
    typed=$(now)
    R[freeze.repaint_ms]="no repaint in 1.9 s"
    for _ in $(seq 1 19); do
        import -window root -crop "$BOX_CROP" "$W/box-now.png"
        d=$(compare -metric AE "$W/box-before.png" "$W/box-now.png" null: 2>&1)
        if [ "${d%% *}" != 0 ]; then R[freeze.repaint_ms]=$(ms_between "$typed" "$(now)"); break; fi
        sleep 0.1
    done
    R[freeze.tasks]="$(for t in /proc/"$TW_PID"/task/*; do printf '%s:%s ' "$(cat "$t"/comm)" "$(cat "$t"/wchan)"; done)"
    while [ "$(ms_between "$frozen_at" "$(now)")" -lt 2800 ]; do sleep 0.05; done
    R[freeze.windows_during]=$(visible_windows)
    while [ "$(ms_between "$frozen_at" "$(now)")" -lt 3000 ]; do sleep 0.02; done
    kill -CONT "$PW_PID"
    R[freeze.cont_at]=$(ms_between "$frozen_at" "$(now)")
    F_CONT_BYTES=$(stat -c %s "$rec")
    sleep 5
    import -window root "$W/shot-freeze-after.png"
    R[freeze.windows_5s_after]=$(visible_windows)
    F_NOTICE_BYTES=$(stat -c %s "$rec")
    R[freeze.tones_before_stop]="$(J "$(H tones "$rec" "$BEAT_SECONDS" "$TONE_SAMPLES" "$E2E" 0 "$F_STOP_BYTES")" tones)"
    R[freeze.tones_cont_to_5s]="$(H tones "$rec" "$BEAT_SECONDS" "$TONE_SAMPLES" "$E2E" "$F_STOP_BYTES" "$F_NOTICE_BYTES")"
    # Dismiss the notice (its OK button sits at its bottom right), then see whether the tones come back.
    F_OK_BYTES=$(stat -c %s "$rec")
    R[freeze.ok_at]=$(ms_between "$frozen_at" "$(now)")
    R[freeze.notice]=$([ -n "$(dismiss_notice)" ] && echo "shown, dismissed" || echo "none")
    sleep 5
    F_END_BYTES=$(stat -c %s "$rec")
    R[freeze.tones_after_ok]="$(H tones "$rec" "$BEAT_SECONDS" "$TONE_SAMPLES" "$E2E" "$F_OK_BYTES" "$F_END_BYTES")"
    R[freeze.windows_after_ok]=$(visible_windows)
    xdotool mousemove "$BOX_X" "$BOX_Y" click 1 key ctrl+a type 4
    click_play
    wait_for 5 grep -q '^removed' "$W/freeze.events"
    stop_pid "$REC_PID"
    [ -z "$REC2_PID" ] || stop_pid "$REC2_PID"
    stop_pid "$WATCH_PID"
    R[freeze.streams]=$(grep -c '^added' "$W/freeze.events")
    R[freeze.events]="$(awk -v a="$frozen_at" '{ printf "%s %s %+.2fs|", $1, $2, $3 - a }' "$W/freeze.events")"
    R[freeze.stderr]="$(awk -v a="$frozen_at" '$1 >= a - 10' "$W/program.err" |
        awk -v a="$frozen_at" '{ t = $1; $1 = ""; printf "%+.2fs%s|", t - a, $0 }')"
fi

# Esc ends the program; it is ended by its pid if it does not.
# Without a window manager the keyboard goes to the window under the pointer.
xdotool mousemove 100 150 key Escape
ended_on_esc() { ! alive "$TW_PID"; }
wait_for 5 ended_on_esc || log "the program did not end on Esc"
R[stderr]="$(cut -d' ' -f2- "$W/program.err" | tr '\n' '|')"

# ---------------------------------------------------------------------------------------------------------------
tones_row() { # $1: label
    local t="${R[$1.tones]}"
    printf '%-34s %s\n' "tones heard / whole / unlike first" "$(J "$t" tones) / $(J "$t" tones_whole) / $(J "$t" tones_unlike_first)"
    printf '%-34s %s .. %s samples, longest zero run inside %s\n' "tone length (first..last sound)" \
        "$(J "$t" tone_span_min)" "$(J "$t" tone_span_max)" "$(J "$t" longest_zero_run_inside)"
    printf '%-34s %s ms (tempo error %s %%)\n' "mean beat" "$(J "$t" mean_beat_ms)" "$(J "$t" tempo_error_percent)"
    printf '%-34s p95 %s  p99 %s  max %s ms\n' "beat-to-beat error" "$(J "$t" beat_error_p95_ms)" \
        "$(J "$t" beat_error_p99_ms)" "$(J "$t" beat_error_max_ms)"
    printf '%-34s %s\n' "intervals seen (samples)" "$(J "$t" interval_samples)"
    printf '%-34s median %s  max %s ms\n' "off a straight grid" "$(J "$t" grid_off_median_ms)" "$(J "$t" grid_off_max_ms)"
    [ -z "${R[$1.second]:-}" ] || printf '%-34s %s\n' "second recorder heard" "${R[$1.second]}"
    [ -z "${R[$1.trace]:-}" ] || printf '%-34s %s\n' "ALSA trace (Play to Stop)" "${R[$1.trace]}"
    printf '%-34s %s\n' "notice shown during the Play" "${R[$1.notice]}"
    printf '%-34s %s\n' "program's stderr (from Play)" "${R[$1.stderr]:-(nothing)}"
    printf '%-34s %s\n' "program's nodes made in the Play" "${R[$1.streams]}"
    printf '%-34s %s\n' "node gone after Stop (ms)" "${R[$1.gone_ms]}"
    printf '%-34s program %s  pipewire %s  pipewire-pulse %s  wireplumber %s (over %s s)\n' "CPU while playing" \
        "${R[$1.cpu_prog]}" "${R[$1.cpu_pw]}" "${R[$1.cpu_pp]}" "${R[$1.cpu_wp]}" "${R[$1.cpu_span]}"
    printf '%-34s %s\n' "program's threads (% of a core)" "${R[$1.threads]}"
    printf '%-34s %s\n' "load average at the end" "${R[$1.load]}"
    printf '%-34s %s\n' "while playing: nodes id:state:latency / sink" "${R[$1.during]}"
    printf '%-34s %s\n' "after Stop: nodes / sink" "${R[$1.after]}"
}

echo
echo "Tickwright through PipeWire $(pipewire --version | sed -n 's/.*libpipewire \([0-9.]*\).*/\1/p' | head -n 1)" \
    "$([ "$PULSE" = 1 ] && echo "+ pipewire-pulse (the program on PulseAudio's library)" || echo "+ its ALSA plugin")" \
    "(null sink 48 kHz mono, WirePlumber), ${FPS} fps / ${BT} frames = ${BEAT_SECONDS} s"
echo "window: ${R[window]}"
echo "== 1 idle (10 s) =="
printf '%-34s program %s  pipewire %s  pipewire-pulse %s\n' "CPU" "${R[idle.cpu_prog]}" "${R[idle.cpu_pw]}" \
    "${R[idle.cpu_pp]}"
printf '%-34s %s\n' "program's nodes / sink state" "${R[idle.state]}"
printf '%-34s %s\n' "load average at the end" "${R[idle.load]}"
echo "== 2 Play at rest (${SECONDS_PLAY} s) =="
tones_row rest
if [ "$DO_BUSY" = 1 ]; then
    echo "== 5 Play beside $LOOPS busy loop(s) (${SECONDS_PLAY} s) =="
    tones_row busy
fi
if [ "$DO_FREEZE" = 1 ]; then
    echo "== 4 pipewire stopped for 3 s while playing =="
    printf '%-34s %s\n' "window repaint while frozen (ms)" "${R[freeze.repaint_ms]}"
    printf '%-34s %s\n' "program threads while frozen" "${R[freeze.tasks]}"
    printf '%-34s %s\n' "tones before the freeze" "${R[freeze.tones_before_stop]}"
    printf '%-34s %s (onsets %s)\n' "tones from CONT to 5 s after" "$(J "${R[freeze.tones_cont_to_5s]}" tones)" \
        "$(J "${R[freeze.tones_cont_to_5s]}" onsets_s)"
    printf '%-34s %s (windows at 2.8 s into the freeze: %s, 5 s after CONT: %s, after OK: %s)\n' "notice" \
        "${R[freeze.notice]}" "${R[freeze.windows_during]}" "${R[freeze.windows_5s_after]}" "${R[freeze.windows_after_ok]}"
    printf '%-34s %s, intervals %s\n' "tones in 5 s after OK" "$(J "${R[freeze.tones_after_ok]}" tones)" \
        "$(J "${R[freeze.tones_after_ok]}" interval_samples)"
    printf '%-34s %s\n' "program's nodes made in the run" "${R[freeze.streams]}"
    printf '%-34s CONT %s ms, OK %s ms after STOP\n' "timeline" "${R[freeze.cont_at]}" "${R[freeze.ok_at]}"
    printf '%-34s %s\n' "program's nodes (time from STOP)" "${R[freeze.events]}"
    printf '%-34s %s\n' "program's stderr (time from STOP)" "${R[freeze.stderr]:-(nothing)}"
fi
echo "program's stderr: ${R[stderr]:-(nothing)}"
exit 0
