#!/usr/bin/python3
"""Reads the raw interleaved output of SDL's disk audio driver for the sound
tests and prints what they check, one result per line.

usage: nfaudio.py FILE CHANNELS BITS COMMAND [ARGS]
  segments [THRESHOLD]   "segment START END RMS0 RMS1 ..." per audible run
                         (runs closer than 0.05 s of silence at 48 kHz join)
  frequency RATE         "frequency HZ": the strongest frequency of channel 0
                         over the first audible run
  loop LENGTH LOOPSTART  "loop ok", when the output from the first audible
                         frame on repeats, after LENGTH frames, from frame
                         LOOPSTART; else what differs
"""
import sys

import numpy as np


def read(path, channels, bits):
    if bits == 8:
        data = np.fromfile(path, dtype=np.uint8).astype(np.int32) - 128
    else:
        data = np.fromfile(path, dtype='=i2').astype(np.int32)
    frames = len(data) // channels
    return data[:frames * channels].reshape(frames, channels)


def segments(data, threshold, gap=2400):
    loud = np.nonzero(np.max(np.abs(data), axis=1) > threshold)[0]
    runs = []
    for frame in loud:
        if runs and frame - runs[-1][1] <= gap:
            runs[-1][1] = frame
        else:
            runs.append([frame, frame])
    return [(start, end + 1) for start, end in runs]


def main(argv):
    path, channels, bits, command = argv[1], int(argv[2]), int(argv[3]), argv[4]
    data = read(path, channels, bits)
    if command == 'segments':
        threshold = int(argv[5]) if len(argv) > 5 else 0
        for start, end in segments(data, threshold):
            rms = np.sqrt(np.mean(data[start:end].astype(float) ** 2, axis=0))
            print('segment', start, end, ' '.join('%.1f' % r for r in rms))
    elif command == 'frequency':
        rate = int(argv[5])
        runs = segments(data, 0)
        if not runs:
            print('silent')
            return 0
        start, end = runs[0]
        part = data[start:end, 0].astype(float)
        spectrum = np.abs(np.fft.rfft(part * np.hanning(len(part))))
        print('frequency %.1f' % (np.argmax(spectrum) * rate / len(part)))
    elif command == 'loop':
        length, loopstart = int(argv[5]), int(argv[6])
        runs = segments(data, 0)
        if not runs:
            print('silent')
            return 0
        first = runs[0][0]
        span = 500
        again = data[first + length:first + length + span]
        looped = data[first + loopstart:first + loopstart + span]
        fresh = data[first:first + span]
        if len(again) < span:
            print('output too short')
        elif np.array_equal(again, looped) and not np.array_equal(again, fresh):
            print('loop ok')
        else:
            print('after the end', again[:4].tolist(), 'at the loop start', looped[:4].tolist())
    else:
        print('unknown command', command)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
