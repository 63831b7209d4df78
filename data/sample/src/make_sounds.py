#!/usr/bin/python3
"""Writes the sample game's sounds (kv1/sound/...) with Python's wave module:
run from data/sample, and commit what it writes.

items/health.wav: the health pack's pickup, two rising notes that fade,
11025 Hz 8-bit mono.
"""
import math
import wave

RATE = 11025


def pickup():
    frames = bytearray()
    for note, start, length in ((660.0, 0.0, 0.12), (990.0, 0.1, 0.22)):
        first = int(start * RATE)
        count = int(length * RATE)
        while len(frames) < first + count:
            frames.append(128)
        for i in range(count):
            fade = 1.0 - i / count
            value = frames[first + i] - 128 + 90 * fade * math.sin(2 * math.pi * note * i / RATE)
            frames[first + i] = max(0, min(255, int(round(value)) + 128))
    return bytes(frames)


with wave.open('kv1/sound/items/health.wav', 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(1)
    w.setframerate(RATE)
    w.writeframes(pickup())
