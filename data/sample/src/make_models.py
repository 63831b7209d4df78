#!/usr/bin/python3
"""Writes the sample game's models (kv1/progs/...) with Python's struct
module: run from data/sample, and commit what it writes.

banner.mdl: a KVPO vertex-frame model of one two-sided panel, 32 units wide
and 64 high, facing along -x. Frame "left" holds it left of the origin,
frame "right" right of it, so the program's flapping is plain to see. One
8 x 8 skin of palette index 192 (the built-in palette's yellow).
"""
import struct

SKIN_W, SKIN_H = 8, 8


def frame(name, y0):
    # Byte coordinates: scale 1, translate (-32, -32, 0) below.
    verts = [(32, y0 + 32, 8), (32, y0 + 64, 8), (32, y0 + 64, 72), (32, y0 + 32, 72)]
    bbox = bytes([32, y0 + 32, 8, 0, 32, y0 + 64, 72, 0])
    return struct.pack('<i', 0) + bbox + struct.pack('<16s', name.encode()) + b''.join(
        bytes([x, y, z, 0]) for x, y, z in verts)


def banner():
    st = [(0, 0, SKIN_H - 1), (0, SKIN_W - 1, SKIN_H - 1), (0, SKIN_W - 1, 0), (0, 0, 0)]
    # Both windings: the panel shows from either side.
    tris = [(1, 0, 1, 2), (1, 0, 2, 3), (1, 2, 1, 0), (1, 3, 2, 0)]
    frames = [frame('left', -32), frame('right', 0)]
    header = b'KVPO' + struct.pack('<i3f3f16x9i', 6, 1, 1, 1, -32, -32, 0, 1, SKIN_W, SKIN_H, len(st), len(tris),
                                   len(frames), 0, 0, 0)
    body = struct.pack('<i', 0) + bytes([192]) * (SKIN_W * SKIN_H)
    body += b''.join(struct.pack('<3i', *c) for c in st)
    body += b''.join(struct.pack('<4i', *t) for t in tris)
    body += b''.join(frames)
    return header + body


with open('kv1/progs/banner.mdl', 'wb') as f:
    f.write(banner())
