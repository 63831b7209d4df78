"""Writers for the big-endian skeletal formats (KORVANIMODEL, NIGHTFORGEMODEL),
ActorX mesh and animation files, and numpy's view of how their bones pose the
vertices. Each writer returns what the engine should compute."""
import math
import os
import struct

import numpy as np


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def name32(text, size=32):
    return text.encode().ljust(size, b'\0')[:size]


def m12(m):
    """3 x 4 row-major floats of a 4 x 4 matrix."""
    return [float(v) for v in np.asarray(m)[:3, :4].ravel()]


def mat(values):
    m = np.eye(4)
    m[:3, :4] = np.array(values, dtype=float).reshape(3, 4)
    return m


def rot_z(degrees, t=(0, 0, 0)):
    a = math.radians(degrees)
    m = np.eye(4)
    m[:2, :2] = [[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]]
    m[:3, 3] = t
    return m


def chain(locals_, parents):
    out = []
    for b, m in enumerate(locals_):
        out.append(out[parents[b]] @ m if 0 <= parents[b] < b else m)
    return out


def processed(values, has_parent, rootscale):
    """A file matrix as the loader packs it: child origin scaled, rows unit."""
    m = mat(values)
    if has_parent:
        m[:3, 3] *= rootscale
    for r in range(3):
        n = np.linalg.norm(m[r, :3])
        if n:
            m[r, :3] /= n
    return m


def quantise(weights):
    """Influences of up to four kept weights as bytes summing to 255."""
    total = sum(weights)
    q = [int(f32(f32(w) * f32(255.0 / total))) for w in weights]
    s = sum(q)
    while s > 255:
        for i in range(len(q)):
            if s > 255 and q[i] > 0:
                q[i] -= 1; s -= 1
    while s < 255:
        for i in range(len(q)):
            if s < 255 and q[i] < 255:
                q[i] += 1; s += 1
    return q


def keep_four(weights, first_always=True):
    """(bone, influence) pairs kept: the four largest, ties keep the earlier."""
    kept = []
    for i, (bone, w) in enumerate(weights):
        if not first_always and w <= 0:
            continue
        if i == 0 and first_always:
            kept = [(bone, w)]
            continue
        place = 0
        while place < len(kept) and not w > kept[place][1]:
            place += 1
        if place < 4:
            kept.insert(place, (bone, w))
            kept = kept[:4]
    return kept


def skin_points(base, weights, skinning):
    """Skinned positions: each vertex's kept, quantised influences."""
    out = []
    for p, w in zip(base, weights):
        if len(w) < 2 or w[1][1] == 0:
            m = skinning[w[0][0] if w else 0]
        else:
            q = quantise([x[1] for x in w])
            m = sum(qi / 255 * skinning[b] for (b, _), qi in zip(w, q))
        out += list((m @ np.array([*p, 1]))[:3])
    return out


# --- KORVANIMODEL -----------------------------------------------------------

KOR_BASE = dict(
    bones=[('root', -1), ('arm', 0)],
    poses=[[m12(np.eye(4)), m12(rot_z(0, (1, 0, 0)))],
           [m12(rot_z(30)), m12(rot_z(45, (1, 0, 0)))]],
    scenes=[('idle', 10.0, 0, 0, 2)],
    verts=[(0, 0, 0, 0), (1, 0, 0, 0), (1, 1, 0, 0), (0, 0, 1, 0)],
    tcs=[(0, 0.25), (1, 0), (0, 1), (1, 1)],
    shaders=[('skin/kor', [(0, 1, 2), (0, 2, 3)])],
    bonecounts=None, mins=(-2, -2, -2), maxs=(2, 2, 2), radius=3.0, magic=b'KORVANIMODEL', type=1,
    extra_renderlist=0)


def kor(path, **changes):
    o = dict(KOR_BASE); o.update(changes)
    nb = len(o['bones'])
    lumps = []
    lumps.append(b''.join(name32(n) + b'\0' * 28 + struct.pack('>fiii', r, fl, fi, fc)
                          for n, r, fl, fi, fc in o['scenes']))
    lumps.append(b''.join(struct.pack('>12f', *m) for pose in o['poses'] for m in pose))
    lumps.append(b''.join(name32(n) + struct.pack('>ii', 0, p) for n, p in o['bones']))
    counts = o['bonecounts'] or [1] * len(o['verts'])
    lumps.append(b''.join(struct.pack('>i', c) for c in counts))
    lumps.append(b''.join(struct.pack('>i3f', *v) for v in o['verts']))
    lumps.append(b''.join(struct.pack('>2f', *t) for t in o['tcs']))
    rl = b''
    for _, tris in o['shaders']:
        rl += struct.pack('>i', len(tris)) + b''.join(struct.pack('>3i', *t) for t in tris)
    rl += b'\0' * o['extra_renderlist']
    lumps.append(rl)
    lumps.append(b''.join(name32(n) for n, _ in o['shaders']))
    body, table, at = b'', b'', 140
    for lump in lumps:
        table += struct.pack('>ii', at + len(body), len(lump))
        body += lump
    ntris = sum(len(t) for _, t in o['shaders'])
    header = o['magic'] + struct.pack('>ii3f3ff5i', o['type'], 140 + len(body), *o['mins'], *o['maxs'],
                                      o['radius'], len(o['verts']), ntris, len(o['shaders']), nb,
                                      len(o['scenes'])) + table + struct.pack('>ii', 0, 0)
    assert len(header) == 140
    write(path, header + body)
    parents = [p for _, p in o['bones']]
    absolute = chain([mat(m) for m in o['poses'][0]], parents)
    base = [list((absolute[b % nb] @ np.array([x, y, z, 1]))[:3]) for b, x, y, z in o["verts"]]
    return o, base


# --- NIGHTFORGEMODEL --------------------------------------------------------

NFM_BASE = dict(
    bones=[('root', -1), ('arm', 0)],
    frames=[('rest', [m12(np.eye(4)), m12(rot_z(0, (1, 0, 0)))]),
            ('bend', [m12(rot_z(20, (0, 0, 1))), m12(rot_z(60, (1, 0, 0)))])],
    # meshes: shader, vertices (list of (bone, influence, origin, normal)), texcoords, triangles
    meshes=[('skin/a', [[(0, 1.0, (0, 0, 0), (0, 0, 1))], [(1, 1.0, (0, 0, 0), (0, 0, 1))],
                        [(1, 0.5, (1, 0, 0), (0, 0, 1)), (0, 0.5, (2, 0, 0), (0, 0, 1))]],
             [(0, 0), (1, 0), (0.5, 0.5)], [(0, 1, 2)]),
            ('skin/b', [[(0, 1.0, (0, 1, 0), (0, 0, 1))], [(1, 1.0, (0, 1, 0), (0, 0, 1))],
                        [(1, 0.75, (1, 1, 0), (0, 0, 1)), (0, 0.25, (0, 0, 0), (0, 0, 1))]],
             [(0, 0), (1, 0), (0.5, 0.5)], [(0, 1, 2)])],
    mins=(-3, -3, -3), maxs=(3, 3, 3), yawradius=4.0, radius=5.0, magic=b'NIGHTFORGEMODEL\0', type=2)


def nfm(path, **changes):
    o = dict(NFM_BASE); o.update(changes)
    nb, nm, nf = len(o['bones']), len(o['meshes']), len(o['frames'])
    bones_at = 80
    bones = b''.join(name32(n) + struct.pack('>ii', p, 0) for n, p in o['bones'])
    meshes_at = bones_at + len(bones)
    frames_at = meshes_at + 56 * nm
    data_at = frames_at + 68 * nf
    blob = b''
    frame_records = b''
    for fname, ms in o['frames']:
        frame_records += name32(fname) + b'\0' * 32 + struct.pack('>i', data_at + len(blob))
        blob += b''.join(struct.pack('>12f', *m) for m in ms)
    mesh_records = b''
    for shader, verts, tcs, tris in o['meshes']:
        vat = data_at + len(blob)
        for weights in verts:
            blob += struct.pack('>i', len(weights))
            for bone, w, org, nrm in weights:
                blob += struct.pack('>7fi', *[c * w for c in org], w, *[c * w for c in nrm], bone)
        tat = data_at + len(blob)
        blob += b''.join(struct.pack('>2f', *t) for t in tcs)
        iat = data_at + len(blob)
        blob += b''.join(struct.pack('>3i', *t) for t in tris)
        mesh_records += name32(shader) + struct.pack('>6i', len(verts), len(tris), vat, tat, iat, 0)
    header = o['magic'] + struct.pack('>ii3f3fff6i', o['type'], data_at + len(blob), *o['mins'], *o['maxs'],
                                      o['yawradius'], o['radius'], nb, nm, nf, bones_at, meshes_at, frames_at)
    assert len(header) == 80
    write(path, header + bones + mesh_records + frame_records + blob)
    parents = [p for _, p in o['bones']]
    absolute = chain([mat(m) for m in o['frames'][0][1]], parents)
    base, weights = [], []
    for _, verts, _, _ in o['meshes']:
        for ws in verts:
            p = np.zeros(3)
            for bone, w, org, _ in ws:
                if bone < len(absolute):
                    p += (absolute[bone] @ np.array([*[c * w for c in org], w]))[:3]
            base.append(list(p))
            weights.append(keep_four([(b, w) for b, w, _, _ in ws]))
    return o, base, weights


def nfm_skinning(o, frame):
    parents = [p for _, p in o['bones']]
    first = o['frames'][0][1][0]
    rootscale = np.linalg.norm(first[:3])
    rest = chain([processed(m, parents[b] >= 0, rootscale) for b, m in enumerate(o['frames'][0][1])], parents)
    pose = chain([processed(m, parents[b] >= 0, rootscale) for b, m in enumerate(o['frames'][frame][1])], parents)
    return [p @ np.linalg.inv(r) for p, r in zip(pose, rest)]


# --- ActorX -----------------------------------------------------------------

def chunk(cid, size, records, version=0x1e83b9):
    return cid.encode().ljust(20, b'\0') + struct.pack('<iii', version, size, len(records)) + b''.join(records)


PSK_BASE = dict(
    points=[(0, 0, 0), (1, 0, 0), (2, 0, 0), (1, 1, 0)],
    wedges=[(0, 0, 0), (1, 1, 0), (2, 0, 1), (3, 1, 1)],
    faces=[(0, 1, 2, 1), (1, 3, 2, 1)],
    materials=['skin/unused', 'skin/psk'],
    bones=[('root', 0), ('arm', 0)],
    weights=[(1.0, 0, 0), (1.0, 1, 0), (1.0, 2, 1), (0.5, 3, 0), (0.5, 3, 1)],
    anims=[('idle', 10.0, [[((0, 0, 0), (0, 0, 0, 1)), ((1, 0, 0), (0, 0, 0, 1))],
                           [((0, 0, 0.5), (0, 0, 0.2588190, 0.9659258)), ((1, 0, 0), (0, 0, 0.5, 0.8660254))]])],
    animbones=None, omit=(), extra_mesh=b'')


def quat_rot(q):
    x, y, z, w = q
    n = math.sqrt(x * x + y * y + z * z + w * w)
    x, y, z, w = x / n, y / n, z / n, w / n
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def psk(path, **changes):
    o = dict(PSK_BASE); o.update(changes)
    mesh = chunk('ACTRHEAD', 0, [])
    parts = [
        ('PNTS0000', 12, [struct.pack('<3f', *p) for p in o['points']]),
        ('VTXW0000', 16, [struct.pack('<HHffi', w[0], 0, w[1], w[2], 0) for w in o['wedges']]),
        ('FACE0000', 12, [struct.pack('<3HBBi', f[0], f[1], f[2], f[3], 0, 0) for f in o['faces']]),
        ('MATT0000', 88, [name32(m, 64) + b'\0' * 24 for m in o['materials']]),
        ('REFSKELT', 120, [name32(n, 64) + struct.pack('<ii', 0, 0) + struct.pack('<i', p) + b'\0' * 44
                           for n, p in o['bones']]),
        ('RAWWEIGHTS', 12, [struct.pack('<fii', *w) for w in o['weights']]),
    ]
    for cid, size, recs in parts:
        if cid not in o['omit']:
            mesh += chunk(cid, size, recs)
    mesh += o['extra_mesh']
    write(path, mesh)
    nb = len(o['bones'])
    anim = chunk('ANIMHEAD', 0, [])
    animbones = o['animbones'] if o['animbones'] is not None else o['bones']
    anim += chunk('BONENAMES', 120, [name32(n, 64) + struct.pack('<ii', 0, 0) + struct.pack('<i', p) + b'\0' * 44
                                     for n, p in animbones])
    anim += chunk('ANIMINFO', 168, [name32(n, 64) + b'\0' * 64 + struct.pack('<i', nb) + b'\0' * 20 +
                                    struct.pack('<fiii', rate, 0, 0, len(frames)) for n, rate, frames in o['anims']])
    keys = [k for _, _, frames in o['anims'] for frame in frames for k in frame]
    anim += chunk('ANIMKEYS', 32, [struct.pack('<8f', *org, *q, 0) for org, q in keys])
    if 'ANIMKEYS' not in o['omit']:
        write(os.path.splitext(path)[0] + '.psa', anim)
    # The poses: the root's y and the children's x, y, z are negated on reading.
    poses = []
    for _, _, frames in o['anims']:
        for frame in frames:
            locals_ = []
            for b, (org, (x, y, z, w)) in enumerate(frame):
                q = (x, -y, z, w) if b == 0 else (-x, -y, -z, w)
                m = np.eye(4); m[:3, :3] = quat_rot(q); m[:3, 3] = org
                locals_.append(m)
            parents = [-1] + [p for _, p in o['bones'][1:]]
            poses.append(chain(locals_, parents))
    weights = []
    for pi, _, _ in o['wedges']:
        weights.append(keep_four([(b, w) for w, p, b in o['weights'] if p == pi], first_always=False))
    return o, poses, weights


def psk_skinning(poses, frame):
    return [p @ np.linalg.inv(r) for p, r in zip(poses[frame], poses[0])]


def write(path, data):
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def show(key, values):
    print(key, ' '.join(repr(float(v)) for v in np.ravel(values)))


# --- INTERMORVOMODEL (little-endian), for the exporter's tests ---------------

def imm_quat(x, y, z):
    """The rotation of a stored quaternion whose w is rebuilt as -sqrt(...)."""
    r = 1 - x * x - y * y - z * z
    return quat_rot((x, y, z, -math.sqrt(r) if r > 0 else 0.0))


def imm(path, anims, frames):
    """Two bones, four vertices, two triangles; frames: per frame, per bone
    (tx, ty, tz, qx, qy, qz). anims: (name, first, count, rate, loop)."""
    names = ['root', 'arm', 'body', 'skin/body'] + [a[0] for a in anims]
    text, at = b'\0', {}
    for n in names:
        if n not in at:
            at[n] = len(text); text += n.encode() + b'\0'
    body = bytearray()
    def put(data):
        start = 124 + len(body); body.extend(data); return start
    text_at = put(text)
    meshes_at = put(struct.pack('<6I', at['body'], at['skin/body'], 0, 4, 0, 2))
    positions = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (1, 1, 0)]
    arrays = [(0, 7, 3, b''.join(struct.pack('<3f', *p) for p in positions)),
              (1, 7, 2, b''.join(struct.pack('<2f', *t) for t in [(0, 0), (1, 0), (0, 1), (1, 1)])),
              (2, 7, 3, b''.join(struct.pack('<3f', 0, 0, 1) for _ in positions)),
              (4, 1, 4, bytes([0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0])),
              (5, 1, 4, bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 128, 127, 0, 0]))]
    arrays_at = 124 + len(body)
    data_at = arrays_at + 20 * len(arrays)
    records, blob = b'', b''
    for kind, fmt, size, data in arrays:
        records += struct.pack('<5I', kind, 0, fmt, size, data_at + len(blob)); blob += data
    put(records); put(blob)
    tris_at = put(struct.pack('<6I', 0, 1, 2, 1, 3, 2))
    joints_at = put(struct.pack('<Ii3f3f', at['root'], -1, 0, 0, 0, 0, 0, 0) +
                    struct.pack('<Ii3f3f', at['arm'], 0, 1, 0, 0, 0, 0, 0))
    offsets, scales = [-4, -4, -4, -1, -1, -1], [8 / 65535] * 3 + [2 / 65535] * 3
    poses_at = put(struct.pack('<iI6f6f', -1, 0x3f, *offsets, *scales) * 2)
    anims_at = put(b''.join(struct.pack('<3IfI', at[a[0]], a[1], a[2], a[3], a[4]) for a in anims))
    decoded, data = [], b''
    for frame in frames:
        dec = []
        for values in frame:
            out = []
            for c in range(6):
                u = max(0, min(65535, round((values[c] - f32(offsets[c])) / f32(scales[c]))))
                data += struct.pack('<H', u)
                out.append(f32(offsets[c]) + f32(scales[c]) * u)
            dec.append(out)
        decoded.append(dec)
    frames_at = put(data)
    header = b'INTERMORVOMODEL\0' + struct.pack(
        '<27I', 0, 124 + len(body), 0, len(text), text_at, 1, meshes_at, len(arrays), 4, arrays_at, 2, tris_at, 0,
        2, joints_at, 2, poses_at, len(anims), anims_at, len(frames), 6, frames_at, 0, 0, 0, 0, 0)
    write(path, header + bytes(body))
    return decoded


def parse_obj(path):
    """An OBJ reader of our own: positions, normals, texture coordinates, and
    faces as (material, [(v, vt, vn)...]) with 0-based indexes."""
    v, vn, vt, faces, mtllib, material = [], [], [], [], None, None
    for line in open(path):
        t = line.split()
        if not t or t[0].startswith('#'):
            continue
        if t[0] == 'v': v.append(tuple(map(float, t[1:4])))
        elif t[0] == 'vn': vn.append(tuple(map(float, t[1:4])))
        elif t[0] == 'vt': vt.append(tuple(map(float, t[1:3])))
        elif t[0] == 'mtllib': mtllib = t[1]
        elif t[0] == 'usemtl': material = t[1]
        elif t[0] == 'f':
            faces.append((material, [tuple(int(i) - 1 for i in c.split('/')) for c in t[1:]]))
    return dict(v=v, vn=vn, vt=vt, faces=faces, mtllib=mtllib)


def parse_smd(path):
    """nodes [(index, name, parent)], frames [[(bone, 6 floats)]], triangles [(texture, 3 corner lines)]."""
    lines = [l.rstrip('\n') for l in open(path)]
    assert lines[0] == 'version 1', lines[0]
    i, nodes, frames, tris = 1, [], [], []
    while i < len(lines):
        if lines[i] == 'nodes':
            i += 1
            while lines[i] != 'end':
                a, name, b = lines[i].split('"'); nodes.append((int(a), name, int(b))); i += 1
        elif lines[i] == 'skeleton':
            i += 1
            while lines[i] != 'end':
                if lines[i].startswith('time'):
                    frames.append([])
                else:
                    t = lines[i].split(); frames[-1].append((int(t[0]), [float(x) for x in t[1:]]))
                i += 1
        elif lines[i] == 'triangles':
            i += 1
            while lines[i] != 'end':
                tris.append((lines[i], [lines[i + 1].split(), lines[i + 2].split(), lines[i + 3].split()])); i += 4
        i += 1
    return nodes, frames, tris
