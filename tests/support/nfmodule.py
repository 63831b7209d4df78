#!/usr/bin/python3
"""Writes a small 4-channel ProTracker ("M.K.") module for the sound tests:
one looping square-wave sample, one pattern whose first row plays it on
every channel at a different pitch, and an order list of that pattern.

With a description (JSON) it writes the module described instead:
  samples   [{"name", "length" (bytes, a click of that length), "volume",
              "finetune", "loopstart", "looplength" (bytes)}] (up to 31)
  orders    pattern numbers (the rest of the 128 entries are 0)
  songlength  the song length byte (default: the number of orders)
  cells     [[pattern, row, channel, sample, period, effect, parameter]]
  signature   4 characters (default "M.K.")
  trailing    bytes of junk after the last sample (default 0)
  truncate    bytes cut from the end (default 0)
Every sample's data is a square-wave click; lengths and loops are written
in words as the format has them.

usage: nfmodule.py OUTPUT [DESCRIPTION]
"""
import json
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


def click(length):
    return bytes((0x64 if (i // 8) % 2 == 0 else 0x9c) for i in range(length))


def described(d):
    samples, data = b'', b''
    listed = d.get('samples', [])
    for i in range(31):
        s = listed[i] if i < len(listed) else {}
        length = s.get('length', 0)
        samples += struct.pack('>22sHBBHH', s.get('name', '').encode().ljust(22, b'\0'), length // 2,
                               s.get('finetune', 0), s.get('volume', 64), s.get('loopstart', 0) // 2,
                               s.get('looplength', 0) // 2)
        data += click(length - length % 2)
    orders = d.get('orders', [0])
    songlength = d.get('songlength', len(orders))
    order_bytes = bytes(orders) + bytes(128 - len(orders))
    patterns = [bytearray(1024) for _ in range(max(order_bytes) + 1)]
    for pattern, row, channel, sample, period, effect, parameter in d.get('cells', []):
        at = (row * 4 + channel) * 4
        patterns[pattern][at:at + 4] = bytes([(sample & 0xf0) | (period >> 8), period & 0xff,
                                              ((sample & 0x0f) << 4) | effect, parameter])
    title = d.get('title', 'nightforge test').encode().ljust(20, b'\0')
    out = (title + samples + bytes([songlength, 127]) + order_bytes + d.get('signature', 'M.K.').encode() +
           b''.join(bytes(p) for p in patterns) + data + bytes(d.get('trailing', 0)))
    return out[:len(out) - d.get('truncate', 0)]


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(described(json.loads(sys.argv[2])) if len(sys.argv) > 2 else module())
