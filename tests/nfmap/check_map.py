#!/usr/bin/python3
"""Independent reader of first-generation map files, written from the file
layout alone. It checks lump bounds and counts, every index, the render and
clip trees (valid children, no loops), closed face loops, light sample
blocks against the texture extents rule, visibility rows and the .lit file,
then compares point contents from walking hulls 0, 1 and 2 (and 3 on
version 30) with contents computed from the rooms, boxes and liquids given
in a JSON geometry file.

usage: check_map.py map.bsp geometry.json [map.lit]
Prints "ok" and a few counts, or one line per fault (exit status 1)."""
import json
import math
import random
import struct
import sys

RECORD = {1: 20, 3: 12, 5: 24, 6: 40, 7: 20, 9: 8, 10: 28, 11: 2, 12: 4, 13: 4, 14: 64}
HULLS = {29: [((0, 0, 0), (0, 0, 0)), ((-16, -16, -24), (16, 16, 32)), ((-32, -32, -24), (32, 32, 64))],
         30: [((0, 0, 0), (0, 0, 0)), ((-16, -16, -36), (16, 16, 36)), ((-32, -32, -32), (32, 32, 32)),
              ((-16, -16, -18), (16, 16, 18))]}
faults = []


def fault(text):
    faults.append(text)


def main():
    data = open(sys.argv[1], 'rb').read()
    geometry = json.load(open(sys.argv[2]))
    version = struct.unpack_from('<i', data, 0)[0]
    if version not in (29, 30):
        print('bad version', version)
        return 1
    lumps = []
    for i in range(15):
        ofs, length = struct.unpack_from('<ii', data, 4 + 8 * i)
        if ofs < 124 or length < 0 or ofs + length > len(data):
            fault('lump %d outside the file' % i)
            length = 0
        if i in RECORD and length % RECORD[i]:
            fault('lump %d length %d not a whole number of records' % (i, length))
        lumps.append(data[ofs:ofs + length])

    def records(i, fmt):
        size = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, lumps[i], k) for k in range(0, len(lumps[i]) - size + 1, size)]

    planes = records(1, '<ffffi')
    vertexes = records(3, '<fff')
    nodes = records(5, '<iHHhhhhhhHH')
    texinfos = records(6, '<ffffffffii')
    faces = records(7, '<HHiHHBBBBi')
    clipnodes = records(9, '<ihh')
    leafs = records(10, '<iihhhhhhHHBBBB')
    leaffaces = records(11, '<H')
    edges = records(12, '<HH')
    surfedges = records(13, '<i')
    models = records(14, '<fffffffff iiii iii'.replace(' ', ''))

    # Planes: unit axial or general normals.
    for n, p in enumerate(planes):
        if abs(math.sqrt(p[0] ** 2 + p[1] ** 2 + p[2] ** 2) - 1) > 1e-5:
            fault('plane %d normal not unit length' % n)

    # Textures.
    tex = lumps[2]
    miptex = []
    if len(tex) >= 4:
        count = struct.unpack_from('<i', tex, 0)[0]
        if count < 0 or count > (len(tex) - 4) // 4:
            fault('miptex count %d too large' % count)
            count = 0
        for k in range(count):
            ofs = struct.unpack_from('<i', tex, 4 + 4 * k)[0]
            if ofs < 0 or ofs + 40 > len(tex):
                fault('miptex %d offset outside the lump' % k)
                continue
            name = tex[ofs:ofs + 16].split(b'\0')[0].decode()
            w, h = struct.unpack_from('<II', tex, ofs + 16)
            mips = struct.unpack_from('<IIII', tex, ofs + 24)
            if w == 0 or h == 0 or w % 16 or h % 16:
                fault('miptex %s size %dx%d' % (name, w, h))
            for m in range(4):
                if mips[m] and (mips[m] < 40 or ofs + mips[m] + (w >> m) * (h >> m) > len(tex)):
                    fault('miptex %s level %d outside the lump' % (name, m))
            if version == 30 and any(mips):
                fault('version-30 miptex %s carries pixels' % name)
            if version == 29 and not all(mips):
                fault('version-29 miptex %s without pixels' % name)
            miptex.append(name)
    for n, t in enumerate(texinfos):
        if not 0 <= t[8] < len(miptex):
            fault('texinfo %d miptex %d' % (n, t[8]))

    # Edges and faces: closed loops, light blocks by the extents rule.
    for n, e in enumerate(edges):
        if e[0] >= len(vertexes) or e[1] >= len(vertexes):
            fault('edge %d vertex index' % n)
    light = lumps[8]
    sample_bytes = 3 if version == 30 else 1
    used = []
    for n, f in enumerate(faces):
        plane, side, first, count, texinfo = f[0], f[1], f[2], f[3], f[4]
        styles, lightofs = f[5:9], f[9]
        if plane >= len(planes) or texinfo >= len(texinfos):
            fault('face %d plane or texinfo index' % n)
            continue
        if count < 3 or first < 0 or first + count > len(surfedges):
            fault('face %d edge range' % n)
            continue
        loop = []
        for k in range(count):
            e = surfedges[first + k][0]
            if e == 0 or abs(e) >= len(edges):
                fault('face %d surface edge %d' % (n, e))
                loop = None
                break
            a, b = edges[abs(e)]
            loop.append((a, b) if e > 0 else (b, a))
        if loop is None:
            continue
        for k in range(count):
            if loop[k][1] != loop[(k + 1) % count][0]:
                fault('face %d edges do not form a closed loop' % n)
                break
        pts = [vertexes[a] for a, _ in loop]
        pl = planes[plane]
        for v in pts:
            if abs(pl[0] * v[0] + pl[1] * v[1] + pl[2] * v[2] - pl[3]) > 1e-3:
                fault('face %d vertex off its plane' % n)
                break
        ti = texinfos[texinfo]
        mins, extents = [], []
        for j in range(2):
            vals = [ti[4 * j] * v[0] + ti[4 * j + 1] * v[1] + ti[4 * j + 2] * v[2] + ti[4 * j + 3] for v in pts]
            lo = math.floor(min(vals) / 16) * 16
            mins.append(lo)
            extents.append(math.ceil(max(vals) / 16) * 16 - lo)
        ssize, tsize = extents[0] // 16 + 1, extents[1] // 16 + 1
        if lightofs == -1:
            if not ti[9] & 1:
                fault('face %d: lit texinfo without light samples' % n)
            continue
        if ssize > 256 or tsize > 256:
            fault('face %d light block %dx%d too large' % (n, ssize, tsize))
        nstyles = 0
        for s in styles:
            if s == 255:
                break
            nstyles += 1
        if any(s != 255 for s in styles[nstyles:]):
            fault('face %d style after an unused slot' % n)
        size = nstyles * ssize * tsize * sample_bytes
        if nstyles == 0 or lightofs < 0 or lightofs + size > len(light):
            fault('face %d light samples outside the lighting lump' % n)
        used.append((lightofs, lightofs + size, n))
    used.sort()
    for k in range(1, len(used)):
        if used[k][0] < used[k - 1][1]:
            fault('faces %d and %d share light samples' % (used[k - 1][2], used[k][2]))
    if used and used[-1][1] != len(light):
        fault('lighting lump has %d bytes no face uses' % (len(light) - used[-1][1]))

    # Leaves, leaf faces, visibility rows.
    clusters = models[0][13] if models else 0
    row_bytes = (clusters + 7) // 8
    vis = lumps[4]
    rows = {}  # leaf -> decoded row
    for n, l in enumerate(leafs):
        contents, visofs, first, count = l[0], l[1], l[8], l[9]
        if contents not in (-1, -2, -3, -4, -5, -6):
            fault('leaf %d contents %d' % (n, contents))
        if first + count > len(leaffaces):
            fault('leaf %d face range' % n)
        cluster = n - 1 if 1 <= n <= clusters else -1
        if n == 0 and contents != -2:
            fault('leaf 0 is not solid')
        if cluster >= 0 and contents == -2:
            fault('solid leaf %d has a visibility cluster' % n)
        if visofs >= 0:
            if cluster < 0:
                fault('leaf %d without a cluster has a visibility row' % n)
            if visofs >= len(vis):
                fault('leaf %d visibility offset outside the lump' % n)
                continue
            row, k = bytearray(), visofs
            while len(row) < row_bytes:
                if k >= len(vis):
                    fault('leaf %d visibility row underruns' % n)
                    break
                if vis[k]:
                    row.append(vis[k])
                    k += 1
                else:
                    if k + 1 >= len(vis):
                        fault('leaf %d visibility zero run underruns' % n)
                        break
                    row.extend(bytes(vis[k + 1]))
                    k += 2
            if len(row) > row_bytes:
                fault('leaf %d visibility row overruns' % n)
            rows[n] = row
        elif cluster >= 0 and clusters:
            fault('open leaf %d has no visibility row' % n)
    for n, (s,) in enumerate(leaffaces):
        if s >= len(faces):
            fault('leaf face %d names face %d' % (n, s))

    # Render tree: children, loops, faces on node planes.
    def child(v):
        return ('node', v) if v < len(nodes) else ('leaf', 65535 - v)

    for n, nd in enumerate(nodes):
        if not 0 <= nd[0] < len(planes):
            fault('node %d plane index' % n)
        for v in (nd[1], nd[2]):
            kind, idx = child(v)
            if kind == 'leaf' and not 0 <= idx < len(leafs):
                fault('node %d child leaf %d' % (n, idx))
        if nd[9] + nd[10] > len(faces):
            fault('node %d face range' % n)
        for fi in range(nd[9], min(nd[9] + nd[10], len(faces))):
            if faces[fi][0] != nd[0]:
                fault('face %d listed on node %d lies on another plane' % (fi, n))

    def check_tree(root, what):
        seen, stack = set(), [root]
        while stack:
            n = stack.pop()
            if n in seen:
                fault('%s: node %d reached twice (loop or shared subtree)' % (what, n))
                return
            seen.add(n)
            for v in nodes[n][1:3]:
                kind, idx = child(v)
                if kind == 'node':
                    stack.append(idx)
        return seen

    def check_clip(root, what):
        seen, stack = set(), [root]
        while stack:
            n = stack.pop()
            if not 0 <= n < len(clipnodes):
                fault('%s: clip node %d out of range' % (what, n))
                return
            if n in seen:
                fault('%s: clip node %d reached twice' % (what, n))
                return
            seen.add(n)
            if not 0 <= clipnodes[n][0] < len(planes):
                fault('clip node %d plane index' % n)
            for v in clipnodes[n][1:3]:
                u = v & 0xFFFF
                if u < len(clipnodes):
                    stack.append(u)
                elif u - 65536 not in (-1, -2):
                    fault('clip node %d child contents %d' % (n, u - 65536))

    hull_count = len(HULLS[version])
    for m, md in enumerate(models):
        heads = md[9:13]
        if not 0 <= heads[0] < len(nodes):
            fault('model %d head node' % m)
            continue
        check_tree(heads[0], 'model %d' % m)
        for h in range(1, hull_count):
            check_clip(heads[h], 'model %d hull %d' % (m, h))
        if md[14] < 0 or md[14] + md[15] > len(faces):
            fault('model %d face range' % m)

    # The .lit file.
    if len(sys.argv) > 3:
        lit = open(sys.argv[3], 'rb').read()
        if lit[:4] != b'MLIT' or struct.unpack_from('<i', lit, 4)[0] != 1 or len(lit) != 8 + 3 * len(light):
            fault('.lit file header or size')

    # Point contents against the geometry.
    def leaf_at(root, p):
        n = root
        for _ in range(100000):
            nd = nodes[n]
            pl = planes[nd[0]]
            d = pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2]
            kind, idx = child(nd[2] if d < pl[3] else nd[1])
            if kind == 'leaf':
                return idx
            n = idx
        return None

    def walk_render(root, p):
        leaf = leaf_at(root, p)
        return None if leaf is None else leafs[leaf][0]

    def walk_clip(root, p):
        n = root
        for _ in range(100000):
            c = clipnodes[n]
            pl = planes[c[0]]
            d = pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2]
            u = (c[2] if d < pl[3] else c[1]) & 0xFFFF
            if u >= len(clipnodes):
                return u - 65536
            n = u
        return None

    rooms = geometry['rooms']
    boxes = geometry.get('boxes', [])
    liquids = geometry.get('liquids', [])
    code = {'water': -3, 'slime': -4, 'lava': -5}

    def inside(b, p):
        return all(b[a] < p[a] < b[3 + a] for a in range(3))

    def contents0(p):
        if any(inside(b, p) for b in boxes) or not any(inside(r, p) for r in rooms):
            return -2
        for l in liquids:
            if inside(l['box'], p):
                return code[l['kind']]
        return -1

    # Solid space as cells between every boundary coordinate of the geometry.
    coords = []
    for a in range(3):
        cs = set()
        for b in rooms + boxes:
            cs.update((b[a], b[3 + a]))
        cs = sorted(cs)
        cs = [cs[0] - 1000] + cs + [cs[-1] + 1000]
        coords.append(cs)
    solid_cells = []
    for i in range(len(coords[0]) - 1):
        for j in range(len(coords[1]) - 1):
            for k in range(len(coords[2]) - 1):
                lo = (coords[0][i], coords[1][j], coords[2][k])
                hi = (coords[0][i + 1], coords[1][j + 1], coords[2][k + 1])
                mid = [(lo[a] + hi[a]) / 2 for a in range(3)]
                if contents0(mid) == -2:
                    solid_cells.append(lo + hi)

    def hull_solid(p, mins, maxs):
        lo = [p[a] + mins[a] for a in range(3)]
        hi = [p[a] + maxs[a] for a in range(3)]
        for c in solid_cells:
            if all(c[a] < hi[a] and c[3 + a] > lo[a] for a in range(3)):
                return True
        return False

    planes_near = [sorted(set(c)) for c in coords]

    def near_boundary(p, mins, maxs):
        for a in range(3):
            for c in planes_near[a]:
                for off in (mins[a], maxs[a], 0):
                    if abs(p[a] + off - c) < 0.5:
                        return True
        return False

    world = geometry['bounds']
    rng = random.Random(int(geometry.get('seed', 1)))
    probes = [tuple(q) for q in geometry.get('points', [])]
    while len(probes) < int(geometry.get('samples', 600)):
        probes.append(tuple(rng.uniform(world[a], world[3 + a]) for a in range(3)))
    checked = [0] * hull_count
    for p in probes:
        for h in range(hull_count):
            mins, maxs = HULLS[version][h]
            if near_boundary(p, mins, maxs):
                continue
            checked[h] += 1
            if h == 0:
                want, got = contents0(p), walk_render(models[0][9], p)
            else:
                want = -2 if hull_solid(p, mins, maxs) else -1
                got = walk_clip(models[0][9 + h], p)
            if want != got:
                fault('hull %d at (%g %g %g): tree says %s, geometry says %d' % (h, p[0], p[1], p[2], got, want))
    # Visibility may over-report but never hide: two open points with a clear
    # line between them must see each other's clusters.
    open_points = [p for p in probes if contents0(p) != -2 and not near_boundary(p, (0, 0, 0), (0, 0, 0))]
    pairs = 0
    for a, b in zip(open_points[0::2], open_points[1::2]):
        steps = int(math.dist(a, b) / 4) + 1
        if any(contents0([a[k] + (b[k] - a[k]) * i / steps for k in range(3)]) == -2 for i in range(steps + 1)):
            continue
        la, lb = leaf_at(models[0][9], a), leaf_at(models[0][9], b)
        pairs += 1
        if la in rows and 1 <= lb <= clusters and not rows[la][(lb - 1) >> 3] & (1 << ((lb - 1) & 7)):
            fault('leaf %d cannot see leaf %d though %s sees %s' % (la, lb, a, b))
    checked.append(pairs)

    # Brush models: solid inside their box, empty outside, in every hull.
    for m, b in enumerate(geometry.get('movers', []), start=1):
        if m >= len(models):
            fault('missing brush model %d' % m)
            break
        for h in range(hull_count):
            mins, maxs = HULLS[version][h]
            grown = [b[a] - maxs[a] for a in range(3)] + [b[3 + a] - mins[a] for a in range(3)]
            for p in [[(grown[a] + grown[3 + a]) / 2 for a in range(3)],
                      [grown[0] - 4, grown[1] + 1, grown[2] + 1], [grown[3] + 4, grown[4] - 1, grown[5] - 1]]:
                want = -2 if inside(grown, p) else -1
                got = walk_render(models[m][9], p) if h == 0 else walk_clip(models[m][9 + h], p)
                if want != got:
                    fault('model %d hull %d at %s: %s, want %d' % (m, h, p, got, want))

    for f in faults[:40]:
        print(f)
    if faults:
        return 1
    print('ok faces %d nodes %d leafs %d clipnodes %d clusters %d probes %s' %
          (len(faces), len(nodes), len(leafs), len(clipnodes), clusters, checked))
    return 0


if __name__ == '__main__':
    sys.exit(main())
