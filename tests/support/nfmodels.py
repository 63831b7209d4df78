"""Model files written with struct for the model and server tests, and
numpy's view of them.

INTERMORVOMODEL: imm(path, **changes) writes a two-bone model (BASE, with
any of its keys changed) and returns its description and the decoded pose
channels of every frame; bones_for() gives numpy's bone matrices of a frame
blend (each bone chained to the root), skin() the skinned vertex positions,
show() prints a key and the values for the C++ side to parse.
"""
import struct, math, os
import numpy as np

def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]

def quat_matrix(t, q):
    x, y, z = q
    r = 1 - x * x - y * y - z * z
    w = -math.sqrt(r) if r > 0 else 0.0
    m = np.eye(4)
    m[:3, :3] = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                 [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                 [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    m[:3, 3] = t
    return m

BASE = dict(
    joints=[('root', -1, (0, 0, 0), (0, 0, 0)), ('arm', 0, (1, 0, 0), (0, 0, 0.38268343))],
    poses=[(0x3f, [-4, -4, -4, -1, -1, -1], [8 / 65535] * 3 + [2 / 65535] * 3)] * 2,
    frames=[[(0, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0.38268343)],
            [(0, 0, 2, 0, 0, 0.2), (1, 0.5, 0, 0.1, 0.2, 0.7)],
            [(0.5, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, -0.5)]],
    anims=[('idle', 0, 2, 10.0, 1), ('wave', 2, 1, 5.0, 0)],
    positions=[(0, 0, 0), (1, 0, 0), (2, 0, 0), (1, 1, 0)],
    texcoords=[(0, 0), (1, 0), (0, 1), (1, 1)],
    normals=[(0, 0, 1)] * 4,
    bi=[(0, 0, 0, 0), (0, 0, 0, 0), (1, 0, 0, 0), (0, 1, 0, 0)],
    bw=[(255, 0, 0, 0), (255, 0, 0, 0), (255, 0, 0, 0), (128, 127, 0, 0)],
    tris=[(0, 1, 2), (1, 3, 2)],
    meshes=[('body', 'skin/body', 0, 4, 0, 2)],
    bounds=None, text=True, version=0, magic=b'INTERMORVOMODEL\0', posecount=None, drop_array=None,
    cut=0, patch=None)

def imm(path, **changes):
    o = dict(BASE); o.update(changes)
    names = [j[0] for j in o['joints']] + [a[0] for a in o['anims']] + [m[0] for m in o['meshes']] + [m[1] for m in o['meshes']]
    text, at = b'\0', {}
    for n in names:
        if n not in at: at[n] = len(text); text += n.encode() + b'\0'
    name = (lambda n: at[n]) if o['text'] else (lambda n: 0)
    body, offsets = b'', {}
    def put(key, data):
        nonlocal body
        offsets[key] = 124 + len(body) if data else 0
        body += data
    put('text', text if o['text'] else b'')
    put('meshes', b''.join(struct.pack('<6I', name(m[0]), name(m[1]), *m[2:]) for m in o['meshes']))
    arrays = [(0, 7, 3, b''.join(struct.pack('<3f', *p) for p in o['positions'])),
              (1, 7, 2, b''.join(struct.pack('<2f', *p) for p in o['texcoords'])),
              (2, 7, 3, b''.join(struct.pack('<3f', *p) for p in o['normals'])),
              (4, 1, 4, b''.join(bytes(b) for b in o['bi'])),
              (5, 1, 4, b''.join(bytes(b) for b in o['bw']))]
    arrays = [a for a in arrays if a[0] != o['drop_array']]
    data_at = 124 + len(body) + 20 * len(arrays)
    records, blob = b'', b''
    for kind, fmt, size, data in arrays:
        records += struct.pack('<5I', kind, 0, fmt, size, data_at + len(blob))
        blob += data
    put('vertexarrays', records); body += blob
    put('triangles', b''.join(struct.pack('<3I', *t) for t in o['tris']))
    put('joints', b''.join(struct.pack('<Ii3f3f', name(j[0]), j[1], *j[2], *j[3]) for j in o['joints']))
    put('poses', b''.join(struct.pack('<iI6f6f', -1, p[0], *p[1], *p[2]) for p in o['poses']))
    put('anims', b''.join(struct.pack('<3IfI', name(a[0]), a[1], a[2], a[3], a[4]) for a in o['anims']))
    frames, decoded = b'', []
    for frame in o['frames']:
        dec = []
        for (mask, off, scale), target in zip(o['poses'], frame):
            values = []
            for c in range(6):
                v = f32(off[c])
                if mask >> c & 1:
                    u = max(0, min(65535, round((target[c] - f32(off[c])) / f32(scale[c]))))
                    frames += struct.pack('<H', u)
                    v += f32(scale[c]) * u
                values.append(v)
            dec.append(values)
        decoded.append(dec)
    put('frames', frames)
    put('bounds', b''.join(struct.pack('<8f', *b) for b in o['bounds']) if o['bounds'] else b'')
    n = len(o['joints'])
    header = o['magic'] + struct.pack('<27I', o['version'], 124 + len(body), 0, len(text) if o['text'] else 0,
        offsets['text'], len(o['meshes']), offsets['meshes'], len(arrays), len(o['positions']),
        offsets['vertexarrays'], len(o['tris']), offsets['triangles'], 0, n, offsets['joints'],
        o['posecount'] if o['posecount'] is not None else len(o['poses']), offsets['poses'], len(o['anims']),
        offsets['anims'], len(o['frames']), 6, offsets['frames'], offsets['bounds'], 0, 0, 0, 0)
    data = bytearray(header + body)
    if o['patch']: struct.pack_into('<I', data, *o['patch'])
    if o['cut']: data = data[:-o['cut']]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(bytes(data))
    return o, decoded

def local(d): return quat_matrix(d[:3], d[3:])

def bones_for(o, decoded, blend):
    # Bone queries: each frame's chained matrices, blended.
    out = []
    for b in range(len(o['joints'])):
        total = np.zeros((4, 4))
        for f, w in blend:
            m = local(decoded[f][b]); p = o['joints'][b][1]
            while p >= 0:
                m = local(decoded[f][p]) @ m; p = o['joints'][p][1]
            total += w * m
        out.append(total)
    return out

def skin(o, decoded, blend, relative=None):
    absolute, skinning = [], []
    for b, (_, parent, t, q) in enumerate(o['joints']):
        if relative is not None:
            m = relative[b]
        else:
            m = sum(w * local(decoded[f][b]) for f, w in blend)
            for r in range(3):
                n = np.linalg.norm(m[r, :3])
                if n: m[r, :3] /= n
            m[3] = [0, 0, 0, 1]
        a = absolute[parent] @ m if parent >= 0 else m
        absolute.append(a)
        skinning.append(a @ np.linalg.inv(quat_matrix(t, q)))
    out = []
    for p, idx, w in zip(o['positions'], o['bi'], o['bw']):
        m = w[0] / 255 * skinning[idx[0]]
        for k in range(1, 4):
            if w[k] == 0: break
            m = m + w[k] / 255 * skinning[idx[k]]
        out += list((m @ np.array([*p, 1]))[:3])
    return out

def show(key, values): print(key, ' '.join(repr(float(v)) for v in np.ravel(values)))
