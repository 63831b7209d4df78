#!/usr/bin/python3
"""Reads the raw interleaved output of SDL's disk audio driver for the sound
tests and prints what they check, one result per line.

usage: nfaudio.py FILE CHANNELS BITS COMMAND [ARGS]
  (BITS 8, 16 for little-endian samples or 16be for big-endian ones, as a
  big-endian program writes them; a FILE ending in .wav is read as a WAV
  file, CHANNELS and BITS are then taken from it)
  segments [THRESHOLD]   "segment START END RMS0 RMS1 ..." per audible run
                         (runs closer than 0.05 s of silence at 48 kHz join)
  frequency RATE         "frequency HZ": the strongest frequency of channel 0
                         over the first audible run
  loop LENGTH LOOPSTART  "loop ok", when the output from the first audible
                         frame on repeats, after LENGTH frames, from frame
                         LOOPSTART; else what differs
  onsets [THRESHOLD [GAP]]  "onsets F1 F2 ...": the frames where sound
                         starts after at least GAP (default 400) silent
                         frames, or at the first frame
"""
import sys
import wave

import numpy as np


def read(path, channels, bits):
    if path.endswith('.wav'):
        with wave.open(path, 'rb') as w:
            channels, width = w.getnchannels(), w.getsampwidth()
            raw = w.readframes(w.getnframes())
        data = (np.frombuffer(raw, dtype=np.uint8).astype(np.int32) - 128 if width == 1 else
                np.frombuffer(raw, dtype='<i2').astype(np.int32))
        return data.reshape(-1, channels)
    if bits == '8':
        data = np.fromfile(path, dtype=np.uint8).astype(np.int32) - 128
    else:
        data = np.fromfile(path, dtype='>i2' if bits == '16be' else '<i2').astype(np.int32)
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
    path, channels, bits, command = argv[1], int(argv[2]), argv[3], argv[4]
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
    elif command == 'onsets':
        threshold = int(argv[5]) if len(argv) > 5 else 0
        gap = int(argv[6]) if len(argv) > 6 else 400
        loud = np.nonzero(np.max(np.abs(data), axis=1) > threshold)[0]
        starts = [int(f) for i, f in enumerate(loud) if i == 0 or f - loud[i - 1] > gap]
        print('onsets', ' '.join(str(f) for f in starts))
    else:
        print('unknown command', command)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
