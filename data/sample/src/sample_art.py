"""What the sample game's picture and model scripts share: the output
directory from the command line, the engine's built-in palette (the sample
ships no gfx/palette.lmp), the nearest usable palette index of a colour, the
engine's table of vertex normals, and a writer of KVPO models.
"""
import math
import os
import struct
import sys


def game_dir():
    """The game directory the build names (data/sample/CMakeLists.txt)."""
    if len(sys.argv) != 2:
        sys.exit('usage: %s GAMEDIR' % os.path.basename(sys.argv[0]))
    return sys.argv[1]


def output(gamedir, name):
    """The path of a file below the game directory, its folders made."""
    path = os.path.join(gamedir, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def builtin_palette():
    """The engine's fallback palette: sixteen ramps of sixteen colours, rows
    8 to 13 from light to dark, the last entries its fixed bright colours."""
    peaks = [(255, 255, 255), (255, 191, 127), (187, 187, 255), (127, 255, 127), (255, 127, 127), (223, 191, 127),
             (255, 223, 159), (255, 191, 159), (223, 159, 255), (255, 159, 223), (255, 223, 191), (159, 223, 191),
             (255, 255, 127), (127, 159, 255), (255, 127, 0), (255, 255, 127)]
    rgb = []
    for row in range(16):
        for k in range(16):
            level = 15 - k if 8 <= row <= 13 else k
            if row == 0:
                rgb.append(tuple(0 if level == 0 else level * 16 - 1 for _ in range(3)))
            else:
                rgb.append(tuple(c * (level + 1) // 16 for c in peaks[row]))
    rgb[252:256] = [(255, 243, 147), (255, 247, 199), (255, 255, 255), (159, 91, 83)]
    return rgb


PALETTE = builtin_palette()
# Shirt (16-31) and pants (96-111) take the player's colours, 224 and up
# glow, 255 is transparent: a plain skin uses none of them.
PLAIN = [i for i in range(1, 224) if not 16 <= i < 32 and not 96 <= i < 112]


def nearest_index(colour, allowed=PLAIN):
    return min(allowed, key=lambda i: sum((a - b) ** 2 for a, b in zip(PALETTE[i], colour[:3])))


def to_indexes(image):
    """An RGB Pillow image as palette indexes, row by row."""
    cache = {}
    out = bytearray()
    for pixel in image.convert('RGB').getdata():
        if pixel not in cache:
            cache[pixel] = nearest_index(pixel)
        out.append(cache[pixel])
    return bytes(out)


def alias_normals():
    """The engine's 162 vertex normals in its order: the points of an
    icosahedron whose faces are cut into 16 triangles, on the unit sphere;
    six entries sit at known places, the rest follow in the order made."""
    phi = (1 + math.sqrt(5)) / 2
    corners = []
    for a in (-1, 1):
        for b in (-1, 1):
            corners += [(a, 0, b * phi), (0, a * phi, b), (a * phi, b, 0)]

    def edge(i, j):
        return abs(sum((p - q) ** 2 for p, q in zip(corners[i], corners[j])) - 4) < 1e-6

    points = []
    for i in range(12):
        for j in range(i + 1, 12):
            for k in range(j + 1, 12):
                if not (edge(i, j) and edge(j, k) and edge(i, k)):
                    continue
                for u in range(5):
                    for v in range(5 - u):
                        w = 4 - u - v
                        p = [(u * corners[i][c] + v * corners[j][c] + w * corners[k][c]) / 4 for c in range(3)]
                        length = math.sqrt(sum(c * c for c in p))
                        p = [c / length for c in p]
                        if not any(sum(abs(a - b) for a, b in zip(q, p)) < 1e-6 for q in points):
                            points.append(p)
    pinned = {0: (-0.525731, 0, 0.850651), 1: (-0.442863, 0.238856, 0.864188), 2: (-0.295242, 0, 0.955423),
              3: (-0.309017, 0.5, 0.809017), 5: (0, 0, 1), 161: (-0.688191, -0.587785, -0.425325)}
    table = [None] * 162
    taken = set()
    for index, want in pinned.items():
        best = min(range(len(points)), key=lambda q: sum(abs(a - b) for a, b in zip(points[q], want)))
        taken.add(best)
        table[index] = points[best]
    rest = iter(q for q in range(len(points)) if q not in taken)
    for slot in range(162):
        if table[slot] is None:
            table[slot] = points[next(rest)]
    return table


NORMALS = alias_normals()


def normal_index(n):
    return max(range(162), key=lambda i: sum(a * b for a, b in zip(NORMALS[i], n)))


class Mesh:
    """Triangles with their own corners: each corner a position (model
    units), a skin position (pixels) and a normal."""

    def __init__(self):
        self.corners = []
        self.triangles = []

    def quad(self, points, skin, normal):
        """A four-cornered face, corners counter-clockwise seen from outside,
        its skin rectangle (left, top, right, bottom) laid over it."""
        l, t, r, b = skin
        st = [(l, b), (r, b), (r, t), (l, t)]
        first = len(self.corners)
        for p, s in zip(points, st):
            self.corners.append((p, s, normal))
        # The engine draws a triangle's corners clockwise seen from outside.
        self.triangles += [(first, first + 2, first + 1), (first, first + 3, first + 2)]

    def box(self, lo, hi, skins):
        """A box from corner lo to hi; skins maps 'front' (+x), 'back',
        'left' (+y), 'right', 'top' and 'bottom' to skin rectangles, or
        'all' to one for every side."""
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        faces = {
            'front': ([(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)], (1, 0, 0)),
            'back': ([(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)], (-1, 0, 0)),
            'left': ([(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)], (0, 1, 0)),
            'right': ([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)], (0, -1, 0)),
            'top': ([(x0, y1, z1), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1)], (0, 0, 1)),
            'bottom': ([(x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0)], (0, 0, -1)),
        }
        for side, (points, normal) in faces.items():
            self.quad(points, skins.get(side, skins.get('all')), normal)


def kvpo(skin_indexes, skin_size, frames, triangles, scale, translate, flags=0):
    """A KVPO model file: one skin of palette indexes, texture coordinates
    and triangles, and single frames given as (name, corners), each corner a
    (position, skin position, normal) as Mesh makes them."""
    width, height = skin_size
    corners = frames[0][1]
    st = b''.join(struct.pack('<3i', 0, int(s), int(t)) for _, (s, t), _ in corners)
    tris = b''.join(struct.pack('<4i', 1, *tri) for tri in triangles)

    def byte_of(p):
        return [max(0, min(255, int(round((p[c] - translate[c]) / scale[c])))) for c in range(3)]

    body = b''
    for name, frame_corners in frames:
        packed = [byte_of(p) + [normal_index(n)] for p, _, n in frame_corners]
        lo = [min(v[c] for v in packed) for c in range(3)]
        hi = [max(v[c] for v in packed) for c in range(3)]
        body += struct.pack('<i', 0) + bytes(lo + [0] + hi + [0]) + struct.pack('<16s', name.encode())
        body += b''.join(bytes(v) for v in packed)
    radius = max(math.sqrt(sum(c * c for c in p)) for p, _, _ in corners)
    header = b'KVPO' + struct.pack('<i3f3ff3f8i', 6, *scale, *translate, radius, 0, 0, 0, 1, width, height,
                                   len(corners), len(triangles), len(frames), 0, flags)
    header += struct.pack('<f', 0)
    return header + struct.pack('<i', 0) + skin_indexes + st + tris + body
