"""An independent picture of a map-builder description: numpy casts one ray
per pixel through the open space and reports the face each pixel sees.

Only the part of the description language that the picture tests use is
read: `texture` lines (a flat palette index, or the checker's first index),
one `room` with its wall, floor and ceiling textures, and solid `box` lines
with a texture; light and entity lines are ignored, anything else refused.
The open space is the room minus the boxes, so a ray ends where it leaves
the room or enters the nearest box.

parse(text) -> Scene
render(scene, origin, forward, left, up, fx, fy, width, height)
    -> (face, texture): per pixel (rows from the top) the face number
       (-1 none; 0..5 the room's -x +x -y +y -z +z sides, 6 + 6 i + side
       for box i) and the index of its texture in scene.textures.
interior(face): pixels whose 3 x 3 neighbourhood sees one face.
colours(scene, texture, palette): the RGB of each pixel's texture, from the
768-byte palette.
"""
import numpy as np


class Scene:
    def __init__(self):
        self.textures = []  # (name, palette index)
        self.room = None    # (lo, hi, wall, floor, ceiling texture indexes)
        self.boxes = []     # (lo, hi, texture index)


def parse(text):
    scene = Scene()
    names = {}
    for raw in text.splitlines():
        words = raw.split('#')[0].split()
        if not words:
            continue
        item = words[0]
        if item == 'version':
            if words[1] not in ('29', '30'):
                raise ValueError('only first-generation maps')
        elif item == 'texture':
            index = 15
            if len(words) > 5 and words[4] == 'flat':
                index = int(words[5])
            elif len(words) > 4:
                index = int(words[4])
            names[words[1]] = len(scene.textures)
            scene.textures.append((words[1], index))
        elif item == 'room':
            if scene.room is not None:
                raise ValueError('one room only')
            coords = [float(w) for w in words[1:7]]
            roles = {'wall': 0, 'floor': 0, 'ceiling': 0}
            rest = words[7:]
            for k in range(0, len(rest), 2):
                roles[rest[k]] = names[rest[k + 1]]
            scene.room = (np.array(coords[:3]), np.array(coords[3:]), roles['wall'], roles['floor'],
                          roles['ceiling'])
        elif item == 'box':
            coords = [float(w) for w in words[1:7]]
            texture = names[words[7]] if len(words) > 7 else 0
            scene.boxes.append((np.array(coords[:3]), np.array(coords[3:]), texture))
        elif item in ('light', 'entity', 'ambient', 'worldspawn'):
            pass
        else:
            raise ValueError('not handled here: ' + item)
    if scene.room is None:
        raise ValueError('no room')
    return scene


def rays(origin, forward, left, up, fx, fy, width, height):
    """Unnormalised directions through the pixel centres, shape (h, w, 3)."""
    x = (2 * (np.arange(width) + 0.5) / width - 1) * fx     # to the right
    y = (1 - 2 * (np.arange(height) + 0.5) / height) * fy   # up, rows from the top
    d = (np.asarray(forward, float)[None, None, :] - x[None, :, None] * np.asarray(left, float)[None, None, :] +
         y[:, None, None] * np.asarray(up, float)[None, None, :])
    return d


def render(scene, origin, forward, left, up, fx, fy, width, height):
    o = np.asarray(origin, float)
    d = rays(o, forward, left, up, fx, fy, width, height)
    with np.errstate(divide='ignore', invalid='ignore'):
        inv = 1.0 / d
    lo, hi, wall, floor, ceiling = scene.room
    # Leaving the room: the nearest far slab.
    far = np.where(d > 0, (hi - o) * inv, (lo - o) * inv)
    far = np.where(d == 0, np.inf, far)
    axis = np.argmin(far, axis=2)
    t = np.take_along_axis(far, axis[..., None], axis=2)[..., 0]
    positive = np.take_along_axis(d, axis[..., None], axis=2)[..., 0] > 0
    face = 2 * axis + positive
    role = np.array([wall, wall, wall, wall, floor, ceiling])
    texture = role[face]
    for i, (blo, bhi, btexture) in enumerate(scene.boxes):
        near_slab = np.where(d > 0, (blo - o) * inv, (bhi - o) * inv)
        far_slab = np.where(d > 0, (bhi - o) * inv, (blo - o) * inv)
        inside = (o >= blo) & (o <= bhi)
        near_slab = np.where(d == 0, np.where(inside, -np.inf, np.inf), near_slab)
        far_slab = np.where(d == 0, np.where(inside, np.inf, -np.inf), far_slab)
        baxis = np.argmax(near_slab, axis=2)
        enter = np.take_along_axis(near_slab, baxis[..., None], axis=2)[..., 0]
        leave = np.min(far_slab, axis=2)
        hit = (enter <= leave) & (enter > 0) & (enter < t)
        bpositive = np.take_along_axis(d, baxis[..., None], axis=2)[..., 0] > 0
        # Entering through the low side when the ray goes up the axis.
        bface = 6 + 6 * i + 2 * baxis + (~bpositive)
        t = np.where(hit, enter, t)
        face = np.where(hit, bface, face)
        texture = np.where(hit, btexture, texture)
    return face, texture


def interior(face):
    h, w = face.shape
    keep = np.zeros((h, w), bool)
    c = face[1:-1, 1:-1]
    same = np.ones_like(c, bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            same &= face[1 + dy:h - 1 + dy, 1 + dx:w - 1 + dx] == c
    keep[1:-1, 1:-1] = same & (c >= 0)
    return keep


def colours(scene, texture, palette):
    pal = np.frombuffer(bytes(palette), np.uint8).reshape(256, 3).astype(int)
    index = np.array([t[1] for t in scene.textures])
    return pal[index[texture]]
