#!/usr/bin/python3
"""Writes the sample game's sounds (sound/...) into the game directory named
on the command line, with Python's wave module; the build runs it
(data/sample/CMakeLists.txt). All are 11025 Hz 8-bit mono.

items/health.wav: the health pack's pickup, two rising notes that fade.
weapons/shot.wav: the shot, a crack of noise over a 440 Hz ring that dies
away in a quarter of a second (440 Hz is its strongest frequency).
player/jump.wav: a short tone sliding up from 250 to 400 Hz.
weapons/explode.wav: a rumble of low noise that fades over most of a second.
"""
import math
import random
import wave

from sample_art import game_dir, output

RATE = 11025
GAME = game_dir()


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


def samples(values):
    return bytes(max(0, min(255, int(round(v)) + 128)) for v in values)


def shot():
    noise = random.Random(59)
    count = int(0.25 * RATE)
    out = []
    for i in range(count):
        t = i / RATE
        ring = 70 * math.exp(-t / 0.07) * math.sin(2 * math.pi * 440 * t)
        crack = 45 * math.exp(-t / 0.012) * noise.uniform(-1, 1)
        out.append((ring + crack) * (1 - i / count))
    return samples(out)


def jump():
    count = int(0.15 * RATE)
    out, phase = [], 0.0
    for i in range(count):
        f = 250 + 150 * i / count
        phase += 2 * math.pi * f / RATE
        out.append(80 * math.sin(math.pi * i / count) * math.sin(phase))
    return samples(out)


def explode():
    noise = random.Random(421)
    count = int(0.9 * RATE)
    out, low = [], 0.0
    for i in range(count):
        t = i / RATE
        low += 0.08 * (noise.uniform(-1, 1) - low)  # noise through a one-pole low pass
        rumble = 900 * low + 30 * math.sin(2 * math.pi * 55 * t)
        out.append(rumble * math.exp(-t / 0.3) * min(1, t / 0.01))
    return samples(out)


for name, make in (('items/health.wav', pickup), ('weapons/shot.wav', shot), ('player/jump.wav', jump),
                   ('weapons/explode.wav', explode)):
    with wave.open(output(GAME, 'sound/' + name), 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(make())
