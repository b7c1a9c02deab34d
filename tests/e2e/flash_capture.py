# SPDX-License-Identifier: MIT
"""When a button's face lights, as the X server shows it: its pixels read with GetImage over and over on a thread of
its own, each reading stamped on CLOCK_MONOTONIC (the steady clock the program and the null sink keep time with).
A reading is lit when its pixels are, on average, clearly bluer than red: the palette's highlight colour (Fusion's
#308cc6) against the grey face and its dark caption; the hovered face and the caption's change from Play to Stop
stay grey.

A light's start is put halfway between the last reading of the dark face and the first reading that differs from
it, each reading's moment being the middle of its request's round trip; `resolution` says how far off that can be
(half the longest such gap seen)."""

import os
import re
import subprocess
import threading
import time

from Xlib import X, display

# How much bluer than red, on average over the area, a lit face is (0..255): the highlight's blue is 150 over its red.
LIT_BLUE_OVER_RED = 60


class FacePoller:
    """Reads the (x, y, width, height) area of the root window every `every` seconds (0: as fast as the server
    answers) from start() to stop()."""

    def __init__(self, area, every=0.002, nice=None):
        self.nice = nice  # the reading thread's nice value, where it is to be set (root may raise it)
        self.area = area
        self.every = every
        self.readings = []  # (moment, lit)
        self.gaps = []
        self.running = False
        self.connection = display.Display()
        self.root = self.connection.screen().root

    def lit_now(self):
        x, y, width, height = self.area
        data = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data  # B, G, R, pad a pixel
        return (sum(data[0::4]) - sum(data[2::4])) > LIT_BLUE_OVER_RED * width * height

    def start(self):
        self.running = True
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        if self.nice is not None:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), self.nice)
        next_at = time.monotonic()
        while self.running:
            before = time.monotonic()
            lit = self.lit_now()
            after = time.monotonic()
            self.readings.append((0.5 * (before + after), lit))
            next_at += self.every
            pause = next_at - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_at = time.monotonic()

    def stop(self):
        self.running = False
        self.thread.join()
        self.connection.close()

    def lights(self):
        """Each light as (start, end) on the steady clock; an end of None for a light still on at the last
        reading. Also sets `resolution`: half the longest gap between two readings around a change, seconds."""
        found = []
        widest = 0.0
        for (t0, lit0), (t1, lit1) in zip(self.readings, self.readings[1:]):
            if lit0 == lit1:
                continue
            widest = max(widest, t1 - t0)
            moment = 0.5 * (t0 + t1)
            if lit1:
                found.append([moment, None])
            elif found and found[-1][1] is None:
                found[-1][1] = moment
        self.resolution = 0.5 * widest
        return [tuple(light) for light in found]

    def sharp_lights(self, widest):
        """The lights whose start lies between two readings at most `widest` seconds apart, as (start, gap)."""
        found = []
        for (t0, lit0), (t1, lit1) in zip(self.readings, self.readings[1:]):
            if lit1 and not lit0 and t1 - t0 <= widest:
                found.append((0.5 * (t0 + t1), t1 - t0))
        return found


class RecordingClock:
    """When each sample of a null sink's monitor recording was heard, on CLOCK_MONOTONIC. The null sink plays on that
    clock, so sample n is heard at T + n / 48000. It renders ahead of what it plays by its latency (what `pactl list
    sinks` reports as "Latency": its configured latency plus up to a block) and hands each block to the monitor as it
    renders it, so a reading of the recording's growth (t, n samples so far) gives T <= t - n / 48000 + A, A being how
    far ahead the sink was then. T is taken as the least t - n / 48000 over readings every millisecond (one right
    after a block came) plus the most the sink was seen ahead, read every 0.2 s; the recorder's own lag (a fraction
    of a millisecond) is left in."""

    def __init__(self, recorded, rate=48000):
        self.recorded = recorded  # gives the recording's size in bytes
        self.rate = rate
        self.readings = []
        self.ahead = []
        self.running = True
        self.threads = [threading.Thread(target=self._grow, daemon=True),
                        threading.Thread(target=self._latency, daemon=True)]
        for thread in self.threads:
            thread.start()

    def _grow(self):
        while self.running:
            self.readings.append((time.monotonic(), self.recorded() // 2))
            time.sleep(0.001)

    def _latency(self):
        while self.running:
            text = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True, timeout=10).stdout
            found = re.search(r"Latency: ([0-9]+) usec", text)
            if found:
                self.ahead.append(int(found.group(1)) / 1e6)
            time.sleep(0.2)

    def stop(self):
        self.running = False
        for thread in self.threads:
            thread.join()

    def most_ahead(self):
        return max(self.ahead) if self.ahead else 0.0

    def base(self):
        """T: when the recording's sample 0 was heard."""
        return min(t - n / self.rate for t, n in self.readings) + self.most_ahead()

    def heard_at(self, sample):
        return self.base() + sample / self.rate


def first_samples(samples, starts):
    """Each tone's first sample: back from its first loud sample to the first that is not silent (the silence
    between the tones is written as zeros)."""
    found = []
    for start in starts:
        index = start
        while index > 0 and samples[index - 1] != 0:
            index -= 1
        found.append(index)
    return found


def match(expected, lights, window):
    """For each expected moment, the light that starts nearest it within `window` seconds: (expected, start, end)
    or (expected, None, None) where none does."""
    pairs = []
    j = 0
    for moment in expected:
        while j < len(lights) and lights[j][0] < moment - window:
            j += 1
        near = [light for light in lights[j:j + 3] if abs(light[0] - moment) <= window]
        best = min(near, key=lambda light: abs(light[0] - moment)) if near else (None, None)
        pairs.append((moment, best[0], best[1]))
    return pairs


def grid_deviations(moments, beat):
    """How far each moment is from a straight grid `beat` apart through them (its offset the median's), seconds."""
    if not moments:
        return []
    first = moments[0]
    offsets = [m - first - round((m - first) / beat) * beat for m in moments]
    middle = sorted(offsets)[len(offsets) // 2]
    return [o - middle for o in offsets]
