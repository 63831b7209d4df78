#!/usr/bin/python3
"""Independent reader of third-generation map files (KBSP versions 46 and
47), written from the file layout alone. It checks lump bounds and record
sizes, every index and range, the node tree (valid children, no loops), the
face vertex and element ranges, patch sizes, lightmap indexes and
coordinates, the light grid's size against the world box and "gridsize", the
visibility header and rows; then compares point contents found by walking
the tree to a leaf and testing the leaf's brushes with contents computed
from the rooms, boxes and liquids of a JSON geometry file, and checks that
two open points with a clear line between them see each other's clusters.

usage: check_map3.py map.bsp geometry.json
Prints "ok" and a few counts, or one line per fault (exit status 1)."""
import json
import math
import random
import re
import struct
import sys

RECORD = {1: 72, 2: 16, 3: 36, 4: 48, 5: 4, 6: 4, 7: 40, 8: 12, 9: 8, 10: 44, 11: 4, 12: 72, 13: 104, 14: 49152}
NATIVE = {'solid': 0x1, 'water': 0x20, 'slime': 0x10, 'lava': 0x8}
faults = []


def fault(text):
    faults.append(text)


def main():
    data = open(sys.argv[1], 'rb').read()
    geometry = json.load(open(sys.argv[2]))
    if data[:4] != b'KBSP' or len(data) < 152:
        print('not a KBSP file of at least 152 bytes')
        return 1
    version = struct.unpack_from('<i', data, 4)[0]
    if version not in (46, 47):
        print('bad version', version)
        return 1
    count = 18 if version == 47 else 17
    lumps = []
    for i in range(count):
        ofs, length = struct.unpack_from('<ii', data, 8 + 8 * i)
        if ofs < 8 + 8 * count or length < 0 or ofs + length > len(data):
            fault('lump %d outside the file' % i)
            length = 0
        if i in RECORD and length % RECORD[i]:
            fault('lump %d length %d not a whole number of records' % (i, length))
        lumps.append(data[ofs:ofs + length])

    def records(i, fmt):
        size = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, lumps[i], k) for k in range(0, len(lumps[i]) - size + 1, size)]

    textures = [(t[0].split(b'\0')[0].decode(), t[1], t[2]) for t in records(1, '<64sii')]
    planes = records(2, '<ffff')
    nodes = records(3, '<iii3i3i')
    leafs = records(4, '<ii3i3iiiii')
    leaffaces = [r[0] for r in records(5, '<i')]
    leafbrushes = [r[0] for r in records(6, '<i')]
    models = records(7, '<3f3fiiii')
    brushes = records(8, '<iii')
    sides = records(9, '<ii')
    vertices = records(10, '<3f2f2f3f4B')
    elements = [r[0] for r in records(11, '<i')]
    faces = records(13, '<8i28x6f12xii')
    lightmaps = len(lumps[14]) // 49152

    def check_range(what, first, n, total):
        if first < 0 or n < 0 or first + n > total:
            fault('%s range %d + %d outside 0..%d' % (what, first, n, total))

    for k, (plane, tex) in enumerate(sides):
        if not 0 <= plane < len(planes) or not 0 <= tex < len(textures):
            fault('brush side %d: plane %d texture %d' % (k, plane, tex))
    for k, (first, n, tex) in enumerate(brushes):
        check_range('brush %d sides' % k, first, n, len(sides))
        if not 0 <= tex < len(textures):
            fault('brush %d texture %d' % (k, tex))
    for k, f in enumerate(faces):
        tex, effect, kind, fv, nv, fe, ne, lm = f[:8]
        width, height = f[14], f[15]
        if not 0 <= tex < len(textures) or effect != -1 or kind not in (1, 2):
            fault('face %d: texture %d effect %d type %d' % (k, tex, effect, kind))
        check_range('face %d vertices' % k, fv, nv, len(vertices))
        check_range('face %d elements' % k, fe, ne, len(elements))
        if kind == 1 and (nv < 3 or ne < 3 or ne % 3):
            fault('face %d: %d vertices, %d elements' % (k, nv, ne))
        if kind == 1 and any(not 0 <= e < nv for e in elements[fe:fe + ne]):
            fault('face %d: element outside its vertices' % k)
        if kind == 2 and (width * height != nv or width < 3 or height < 3 or not width & height & 1):
            fault('face %d: patch %dx%d of %d points' % (k, width, height, nv))
        if lm >= lightmaps or lm < -1:
            fault('face %d: lightmap %d of %d' % (k, lm, lightmaps))
        if lm >= 0:
            for v in vertices[fv:fv + nv]:
                if not (0 <= v[5] <= 1 and 0 <= v[6] <= 1):
                    fault('face %d: lightmap coordinate %g %g' % (k, v[5], v[6]))
                    break
    for k, m in enumerate(models):
        check_range('model %d faces' % k, m[6], m[7], len(faces))
        check_range('model %d brushes' % k, m[8], m[9], len(brushes))
    for k, l in enumerate(leafs):
        check_range('leaf %d faces' % k, l[8], l[9], len(leaffaces))
        check_range('leaf %d brushes' % k, l[10], l[11], len(leafbrushes))
    if any(not 0 <= f < len(faces) for f in leaffaces) or any(not 0 <= b < len(brushes) for b in leafbrushes):
        fault('leaf face or brush index out of range')

    # The tree: every child valid, every leaf reached once.
    reached = set()
    stack, seen = [0], set()
    while stack and nodes:
        n = stack.pop()
        if n in seen:
            fault('node %d reached twice' % n)
            break
        seen.add(n)
        plane = nodes[n][0]
        if not 0 <= plane < len(planes):
            fault('node %d plane %d' % (n, plane))
        for c in nodes[n][1:3]:
            if c >= 0:
                if c >= len(nodes):
                    fault('node %d child %d' % (n, c))
                else:
                    stack.append(c)
            elif -1 - c >= len(leafs):
                fault('node %d leaf child %d' % (n, -1 - c))
            else:
                reached.add(-1 - c)
    if len(reached) != len(leafs):
        fault('%d of %d leafs reached' % (len(reached), len(leafs)))

    # Visibility.
    clusters, rowbytes = struct.unpack_from('<ii', lumps[16], 0) if len(lumps[16]) >= 8 else (0, 0)
    if rowbytes < (clusters + 7) // 8 or 8 + clusters * rowbytes > len(lumps[16]):
        fault('visibility %d clusters of %d bytes in %d' % (clusters, rowbytes, len(lumps[16])))
    if any(l[0] >= clusters or l[0] < -1 for l in leafs):
        fault('leaf cluster beyond the visibility')

    # Light grid over the world box with the "gridsize" of the entity text.
    cell = [64.0, 64.0, 128.0]
    match = re.search(r'"_?gridsize"\s+"([^"]*)"', lumps[0].decode('latin-1'), re.I)
    if match:
        cell = [float(x) for x in match.group(1).split()[:3]]
    m0 = models[0]
    sizes = [math.floor(m0[3 + a] / cell[a]) - math.ceil(m0[a] / cell[a]) + 1 for a in range(3)]
    if len(lumps[15]) != sizes[0] * sizes[1] * sizes[2] * 8:
        fault('light grid of %d bytes for %s cells' % (len(lumps[15]), sizes))

    def leaf_at(p):
        n = 0
        for _ in range(100000):
            node = nodes[n]
            pl = planes[node[0]]
            d = pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] - pl[3]
            c = node[1] if d >= 0 else node[2]
            if c < 0:
                return -1 - c
            n = c
        return None

    def in_brush(b, p):
        first, n, _ = brushes[b]
        for plane, _tex in sides[first:first + n]:
            pl = planes[plane]
            if pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] > pl[3]:
                return False
        return True

    def contents_at(p):
        leaf = leafs[leaf_at(p)]
        bits = 0
        for b in leafbrushes[leaf[10]:leaf[10] + leaf[11]]:
            if in_brush(b, p):
                bits |= textures[brushes[b][2]][2] & 0xFF
        return bits, leaf

    rooms = geometry['rooms']
    boxes = geometry.get('boxes', [])
    liquids = geometry.get('liquids', [])

    def inside(b, p):
        return all(b[a] < p[a] < b[3 + a] for a in range(3))

    def contents0(p):
        if any(inside(b, p) for b in boxes) or not any(inside(r, p) for r in rooms):
            return NATIVE['solid']
        for l in liquids:
            if inside(l['box'], p):
                return NATIVE[l['kind']]
        return 0

    coords = [sorted({b[a] for b in rooms + boxes} | {b[3 + a] for b in rooms + boxes}) for a in range(3)]

    def near_boundary(p):
        return any(abs(p[a] - c) < 0.5 for a in range(3) for c in coords[a])

    world = geometry['bounds']
    rng = random.Random(int(geometry.get('seed', 1)))
    probes = [tuple(q) for q in geometry.get('points', [])]
    while len(probes) < int(geometry.get('samples', 600)):
        probes.append(tuple(rng.uniform(world[a], world[3 + a]) for a in range(3)))
    probes = [p for p in probes if not near_boundary(p)]
    for p in probes:
        got, leaf = contents_at(p)
        want = contents0(p)
        if got != want:
            fault('at (%g %g %g): brushes say %#x, geometry says %#x' % (p[0], p[1], p[2], got, want))
        inworld = all(nodes[0][3 + a] <= p[a] <= nodes[0][6 + a] for a in range(3))
        if inworld and not all(leaf[2 + a] <= p[a] <= leaf[5 + a] for a in range(3)):
            fault('at (%g %g %g): the leaf box does not hold the point' % p)
    open_points = [p for p in probes if contents0(p) != NATIVE['solid']]
    pairs = 0
    for a, b in zip(open_points[0::2], open_points[1::2]):
        steps = int(math.dist(a, b) / 4) + 1
        if any(contents0([a[k] + (b[k] - a[k]) * i / steps for k in range(3)]) == NATIVE['solid']
               for i in range(steps + 1)):
            continue
        ca, cb = leafs[leaf_at(a)][0], leafs[leaf_at(b)][0]
        pairs += 1
        row = lumps[16][8 + ca * rowbytes:8 + (ca + 1) * rowbytes]
        if ca < 0 or cb < 0 or not row[cb >> 3] & (1 << (cb & 7)):
            fault('cluster %d cannot see cluster %d though %s sees %s' % (ca, cb, a, b))

    # Brush models: their brush holds their box.
    for m, b in enumerate(geometry.get('movers', []), start=1):
        if m >= len(models) or models[m][9] != 1:
            fault('brush model %d missing or not one brush' % m)
            continue
        brush = models[m][8]
        centre = [(b[a] + b[3 + a]) / 2 for a in range(3)]
        outside = [b[0] - 4, centre[1], centre[2]]
        if not in_brush(brush, centre) or in_brush(brush, outside):
            fault('brush model %d does not fill its box' % m)

    for f in faults[:40]:
        print(f)
    if faults:
        return 1
    print('ok faces %d nodes %d leafs %d brushes %d clusters %d lightmaps %d probes %d pairs %d' %
          (len(faces), len(nodes), len(leafs), len(brushes), clusters, lightmaps, len(probes), pairs))
    return 0


if __name__ == '__main__':
    sys.exit(main())
