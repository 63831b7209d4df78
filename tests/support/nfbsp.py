# A reader of first-generation map files (version 29 and 30), written from
# the file layout alone: the faces of each brush model with their points in
# edge order, the normal of their first three points, their texture name and
# texture coordinates. Tests compare the engine's answers with it.
import struct

LUMP_TEXTURES, LUMP_VERTEXES, LUMP_TEXINFO, LUMP_FACES, LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS = 2, 3, 6, 7, 12, 13, 14


class Face:
    def __init__(self, points, texture, width, height, vecs):
        self.points = points            # list of (x, y, z)
        self.texture = texture          # name, lower case as stored
        self.width, self.height = width, height
        self.vecs = vecs                # two rows (x, y, z, offset)

    def normal(self):
        a, b, c = self.points[0], self.points[1], self.points[2]
        u = [a[i] - b[i] for i in range(3)]
        v = [c[i] - b[i] for i in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        length = sum(x * x for x in n) ** 0.5
        return [x / length for x in n] if length else n

    def texcoords(self, k):
        p = self.points[k]
        s = sum(self.vecs[0][i] * p[i] for i in range(3)) + self.vecs[0][3]
        t = sum(self.vecs[1][i] * p[i] for i in range(3)) + self.vecs[1][3]
        return s / self.width, t / self.height


class Bsp:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        self.version = struct.unpack_from('<i', self.data, 0)[0]
        self.lumps = [struct.unpack_from('<ii', self.data, 4 + 8 * i) for i in range(15)]

    def records(self, lump, fmt):
        offset, length = self.lumps[lump]
        size = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, self.data, offset + i * size) for i in range(length // size)]

    def textures(self):
        offset, length = self.lumps[LUMP_TEXTURES]
        if length == 0:
            return []
        count = struct.unpack_from('<i', self.data, offset)[0]
        out = []
        for i in range(count):
            at = struct.unpack_from('<i', self.data, offset + 4 + 4 * i)[0]
            name, width, height = struct.unpack_from('<16sII', self.data, offset + at)
            out.append((name.split(b'\0')[0].decode().lower(), width, height))
        return out

    def model_faces(self, index):
        """The faces of brush model index (0 = the world), in file order."""
        models = self.records(LUMP_MODELS, '<9f4i3i')
        first, count = models[index][14], models[index][15]
        vertexes = self.records(LUMP_VERTEXES, '<3f')
        edges = self.records(LUMP_EDGES, '<2H')
        surfedges = [e[0] for e in self.records(LUMP_SURFEDGES, '<i')]
        texinfos = self.records(LUMP_TEXINFO, '<8f2i')
        faces = self.records(LUMP_FACES, '<HHiHH4Bi')
        textures = self.textures()
        out = []
        for f in faces[first:first + count]:
            firstedge, numedges, texinfo = f[2], f[3], f[4]
            points = []
            for k in range(numedges):
                e = surfedges[firstedge + k]
                points.append(vertexes[edges[e][0]] if e >= 0 else vertexes[edges[-e][1]])
            info = texinfos[texinfo]
            name, width, height = textures[info[8]]
            out.append(Face(points, name, width, height, [info[0:4], info[4:8]]))
        return out
