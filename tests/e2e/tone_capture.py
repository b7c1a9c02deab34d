# SPDX-License-Identifier: MIT
"""Where the tones stand in a recording of a sound server's sink, and how far apart: the first sample of each tone,
as a listener would hear it, not as the program wrote it."""

import array
import math
import subprocess
import threading
import time

RATE = 48000
# A tone's first samples are faded in; the first one past this stands for its start. Every tone has the same shape,
# so the offset is the same for all of them and drops out of the intervals.
THRESHOLD = 1000
# Silence this long before a loud sample makes it the start of a new tone.
GAP_SECONDS = 0.01


def read_samples(path, offset_bytes=0):
    """The mono 16-bit samples of a raw recording, from `offset_bytes` on."""
    samples = array.array("h")
    with open(path, "rb") as file:
        file.seek(offset_bytes)
        data = file.read()
    samples.frombytes(data[:len(data) // 2 * 2])
    return samples


def onsets(samples, rate=RATE):
    """The sample index of each tone's first loud sample."""
    gap = int(GAP_SECONDS * rate)
    found = []
    last_loud = -gap - 1
    for index, sample in enumerate(samples):
        if sample > THRESHOLD or sample < -THRESHOLD:
            if index - last_loud > gap:
                found.append(index)
            last_loud = index
    return found


def percentile(values, share):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(1, math.ceil(share * len(ordered)))
    return ordered[min(rank, len(ordered)) - 1]


def beat_figures(starts, beat_seconds, rate=RATE):
    """The figures of a run of tone starts against the beat asked for: the mean beat and the tempo error, the
    beat-to-beat error (each interval against the beat), and how far the starts stand off a straight grid."""
    intervals = [(b - a) / rate for a, b in zip(starts, starts[1:])]
    errors_ms = [abs(i - beat_seconds) * 1000.0 for i in intervals]
    mean = (starts[-1] - starts[0]) / rate / len(intervals)
    # The straight grid that fits the starts best (least squares).
    n = len(starts)
    xs = range(n)
    mean_x = (n - 1) / 2.0
    mean_y = sum(starts) / n
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, starts)) / sum((x - mean_x) ** 2 for x in xs)
    off_ms = [abs(y - (mean_y + slope * (x - mean_x))) / rate * 1000.0 for x, y in zip(xs, starts)]
    return {
        "beats": len(intervals),
        "mean_beat_ms": mean * 1000.0,
        "tempo_error_percent": (mean - beat_seconds) / beat_seconds * 100.0,
        "beat_error_p95_ms": percentile(errors_ms, 0.95),
        "beat_error_p99_ms": percentile(errors_ms, 0.99),
        "beat_error_max_ms": max(errors_ms),
        "interval_samples": sorted(set(round(i * rate) for i in intervals)),
        "grid_off_median_ms": percentile(off_ms, 0.5),
        "grid_off_max_ms": max(off_ms),
    }


class StreamWatch:
    """Counts the playback streams that a sound server makes while it watches (`pactl subscribe`)."""

    def __init__(self, env=None):
        self.made = set()
        self.removed = set()
        self.process = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, text=True, env=env)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            # Event 'new' on sink-input #12
            words = line.replace("'", "").split()
            if len(words) >= 5 and words[3] == "sink-input":
                index = words[4].lstrip("#")
                if words[1] == "new":
                    self.made.add(index)
                elif words[1] == "remove":
                    self.removed.add(index)

    def open_now(self):
        return self.made - self.removed

    def stop(self):
        self.process.terminate()
        self.process.wait()


def tone_shapes(samples, starts, tone_samples):
    """Whether each tone is whole: from the first to the last non-zero sample near its start, about `tone_samples`
    of sound (within 5 %) without a run of silence inside (a sine crosses zero on at most a sample or two), and the
    same samples as the first tone (to within 2). Gives the counts, the shortest and longest tone and the longest
    run of zeros inside one."""
    spans, runs, unlike, first = [], [], 0, None
    for start in starts:
        near = samples[max(start - 200, 0):start + tone_samples + 400]
        loud = [i for i, value in enumerate(near) if value != 0]
        if not loud:
            continue
        body = near[loud[0]:loud[-1] + 1]
        spans.append(len(body))
        run = longest = 0
        for value in body:
            run = run + 1 if value == 0 else 0
            longest = max(longest, run)
        runs.append(longest)
        if first is None:
            first = body
        elif len(body) != len(first) or max(abs(a - b) for a, b in zip(body, first)) > 2:
            unlike += 1
    if not spans:
        return {"whole": 0, "unlike_first": 0, "span_min": 0, "span_max": 0, "zero_run_max": 0}
    return {"whole": sum(1 for span, run in zip(spans, runs) if abs(span - tone_samples) <= tone_samples // 20
                         and run <= 8),
            "unlike_first": unlike, "span_min": min(spans), "span_max": max(spans), "zero_run_max": max(runs)}


class SinkClock:
    """When each sample of a sink's recording was heard, while the recording grows as the sink plays: its size, read
    every millisecond, gives with each reading (t, n samples so far) that sample 0 was heard at or before
    t - n / RATE; the least of those is that moment, plus the recorder's least lag. `size` gives the recording's
    size in bytes."""

    def __init__(self, size):
        self.size = size
        self.readings = []
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            self.readings.append((time.monotonic(), self.size() // 2))
            time.sleep(0.001)

    def stop(self):
        self.running = False
        self.thread.join()

    def heard_at(self, sample):
        """The moment (time.monotonic()) at which `sample` of the recording was heard."""
        return min(t - n / RATE for t, n in list(self.readings)) + sample / RATE

    def tones(self, path, since, until):
        """The moments at which the tones of the recording at `path` that begin between two moments were heard."""
        base = self.heard_at(0)
        first = max(int((since - base - 0.1) * RATE), 0)
        heard = [base + (first + s) / RATE for s in onsets(read_samples(path, first * 2))]
        return [t for t in heard if since < t < until]
