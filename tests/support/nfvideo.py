"""Writer of the engine's ".nfv" video files for tests: header, frames and
the block-coded payload, with the picture each frame leaves behind so that
tests can compare the engine's decoding with it."""
import struct

MAGIC = b'NFVideo\0'


def header(width, height, rate_fixed, version=1, magic=MAGIC):
    # rate_fixed: frames per second in 16.16 fixed point.
    return magic + struct.pack('>H', version) + struct.pack('>HHII', width, height, rate_fixed, 0)


def frame(payload, tag=b'VID0'):
    return tag + struct.pack('>I', len(payload)) + payload


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


class Picture:
    """The frame image (0x00RRGGBB values, row-major) and the coder of one
    frame's payload over it."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [0] * (width * height)

    def blocks(self):
        for by in range(0, self.height, 8):
            for bx in range(0, self.width, 8):
                yield bx, by, min(8, self.width - bx), min(8, self.height - by)

    def encode(self, coder):
        """coder(bx, by, bw, bh) returns None (unchanged) or (b, palette,
        index(x, y)); returns the payload and updates the picture."""
        w = BitWriter()
        for bx, by, bw, bh in self.blocks():
            block = coder(bx, by, bw, bh)
            if block is None:
                w.put(0, 1)
                continue
            b, palette, index = block
            assert len(palette) == 1 << b
            w.put(1, 1)
            w.put(b, 3)
            for colour in palette:
                w.put(colour, 24)
            for y in range(bh):
                for x in range(bw):
                    i = index(x, y) if b else 0
                    if b:
                        w.put(i, b)
                    self.pixels[(by + y) * self.width + bx + x] = palette[i]
        return w.data()

    def raw(self):
        return struct.pack('<%dI' % len(self.pixels), *self.pixels)
