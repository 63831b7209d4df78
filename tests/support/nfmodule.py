#!/usr/bin/python3
"""Writes a small 4-channel ProTracker ("M.K.") module for the sound tests:
one looping square-wave sample, one pattern whose first row plays it on
every channel at a different pitch, and an order list of that pattern.

usage: nfmodule.py OUTPUT
"""
import struct
import sys


def module():
    title = b'nightforge test'.ljust(20, b'\0')
    wave = bytes([0x60] * 16 + [0xa0] * 16) * 8  # 256 bytes, signed 8-bit
    samples = struct.pack('>22sHBBHH', b'square'.ljust(22, b'\0'), len(wave) // 2, 0, 64, 0, len(wave) // 2)
    samples += struct.pack('>22sHBBHH', b'', 0, 0, 0, 0, 1) * 30
    orders = bytes([1, 127]) + bytes(128)
    pattern = bytearray(64 * 4 * 4)
    for channel, period in enumerate([428, 381, 339, 320]):  # C, D, E, F
        cell = bytes([(1 & 0xf0) | (period >> 8), period & 0xff, (1 & 0x0f) << 4, 0])
        pattern[channel * 4:channel * 4 + 4] = cell
    return title + samples + orders + b'M.K.' + bytes(pattern) + wave


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(module())
