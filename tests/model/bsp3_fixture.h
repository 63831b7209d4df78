// A small writer of third-generation map files for the tests: records are
// appended in C++ and Build() lays out the header and lumps little-endian.
// RoomMap() is the map most tests start from (see its comment).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bsp3fixture {

using Bytes = std::vector<unsigned char>;

inline void PutLong(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}
inline void PutFloat(Bytes& b, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  PutLong(b, v);
}
inline void PutName(Bytes& b, const std::string& name) {
  for (size_t i = 0; i < 64; i++) b.push_back(i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
}

struct Vertex {
  float p[3];
  float tc[2];
  float lm[2];
  float n[3];
  unsigned char rgba[4];
};

struct Face {
  int32_t texture, effect, type, first_vertex, vertex_count, first_element, element_count, lightmap;
  float key[6];
  int32_t width, height;
};

struct Map {
  int32_t version = 46;
  std::string entities;
  Bytes lumps[18];  // written as set; the helpers below append
  std::vector<Vertex> vertices;
  std::vector<int32_t> elements;
  std::vector<Face> faces;

  void Texture(const std::string& name, int32_t surfaceflags, int32_t contents) {
    PutName(lumps[1], name);
    PutLong(lumps[1], surfaceflags);
    PutLong(lumps[1], contents);
  }
  int Plane(float nx, float ny, float nz, float d) {
    PutFloat(lumps[2], nx);
    PutFloat(lumps[2], ny);
    PutFloat(lumps[2], nz);
    PutFloat(lumps[2], d);
    return static_cast<int>(lumps[2].size() / 16 - 1);
  }
  void Node(int plane, int front, int back, const int mins[3], const int maxs[3]) {
    PutLong(lumps[3], plane);
    PutLong(lumps[3], front);
    PutLong(lumps[3], back);
    for (int i = 0; i < 3; i++) PutLong(lumps[3], mins[i]);
    for (int i = 0; i < 3; i++) PutLong(lumps[3], maxs[i]);
  }
  void Leaf(int cluster, const int mins[3], const int maxs[3], const std::vector<int>& faces_,
            const std::vector<int>& brushes) {
    PutLong(lumps[4], cluster);
    PutLong(lumps[4], 0);
    for (int i = 0; i < 3; i++) PutLong(lumps[4], mins[i]);
    for (int i = 0; i < 3; i++) PutLong(lumps[4], maxs[i]);
    PutLong(lumps[4], static_cast<int32_t>(lumps[5].size() / 4));
    PutLong(lumps[4], static_cast<int32_t>(faces_.size()));
    PutLong(lumps[4], static_cast<int32_t>(lumps[6].size() / 4));
    PutLong(lumps[4], static_cast<int32_t>(brushes.size()));
    for (int f : faces_) PutLong(lumps[5], f);
    for (int b : brushes) PutLong(lumps[6], b);
  }
  void Submodel(const float mins[3], const float maxs[3], int firstface, int faces_, int firstbrush, int brushes) {
    for (int i = 0; i < 3; i++) PutFloat(lumps[7], mins[i]);
    for (int i = 0; i < 3; i++) PutFloat(lumps[7], maxs[i]);
    PutLong(lumps[7], firstface);
    PutLong(lumps[7], faces_);
    PutLong(lumps[7], firstbrush);
    PutLong(lumps[7], brushes);
  }
  // An axial box brush of texture (one side per face, outward normals).
  void BoxBrush(const float mins[3], const float maxs[3], int texture) {
    int firstside = static_cast<int>(lumps[9].size() / (version == 48 ? 12 : 8));
    for (int axis = 0; axis < 3; axis++)
      for (int sign = 0; sign < 2; sign++) {
        float n[3] = {0, 0, 0};
        n[axis] = sign ? 1.0f : -1.0f;
        int plane = Plane(n[0], n[1], n[2], sign ? maxs[axis] : -mins[axis]);
        PutLong(lumps[9], plane);
        PutLong(lumps[9], texture);
        if (version == 48) PutLong(lumps[9], 0);
      }
    PutLong(lumps[8], firstside);
    PutLong(lumps[8], 6);
    PutLong(lumps[8], texture);
  }
  int AddVertex(float x, float y, float z) {
    Vertex v{{x, y, z}, {x / 64, y / 64}, {0.25f, 0.5f}, {0, 0, 1}, {255, 255, 255, 255}};
    vertices.push_back(v);
    return static_cast<int>(vertices.size() - 1);
  }
  // A planar quad face of four corners (counter-clockwise seen from above).
  int Quad(const float corners[4][3], int texture, int lightmap) {
    int first = static_cast<int>(vertices.size());
    for (int i = 0; i < 4; i++) AddVertex(corners[i][0], corners[i][1], corners[i][2]);
    int firstelement = static_cast<int>(elements.size());
    for (int e : {0, 1, 2, 0, 2, 3}) elements.push_back(e);
    faces.push_back({texture, -1, 1, first, 4, firstelement, 6, lightmap, {}, 0, 0});
    return static_cast<int>(faces.size() - 1);
  }
  // A patch of width x height control points, row after row.
  int Patch(const std::vector<float>& points, int width, int height, int texture, int lightmap) {
    int first = static_cast<int>(vertices.size());
    for (size_t i = 0; i + 2 < points.size(); i += 3) AddVertex(points[i], points[i + 1], points[i + 2]);
    faces.push_back({texture, -1, 2, first, width * height, 0, 0, lightmap, {}, width, height});
    return static_cast<int>(faces.size() - 1);
  }
  void Lightmaps(int count, unsigned char value) { lumps[14].assign(static_cast<size_t>(count) * 49152, value); }

  Bytes Build() const {
    Bytes all[18];
    for (int i = 0; i < 18; i++) all[i] = lumps[i];
    all[0].assign(entities.begin(), entities.end());
    for (const Vertex& v : vertices) {
      for (float f : v.p) PutFloat(all[10], f);
      for (float f : v.tc) PutFloat(all[10], f);
      for (float f : v.lm) PutFloat(all[10], f);
      for (float f : v.n) PutFloat(all[10], f);
      for (unsigned char c : v.rgba) all[10].push_back(c);
    }
    for (int32_t e : elements) PutLong(all[11], e);
    for (const Face& f : faces) {
      size_t start = all[13].size();
      for (int32_t v : {f.texture, f.effect, f.type, f.first_vertex, f.vertex_count, f.first_element, f.element_count,
                        f.lightmap})
        PutLong(all[13], v);
      all[13].resize(start + 60, 0);
      for (float k : f.key) PutFloat(all[13], k);
      all[13].resize(start + 96, 0);
      PutLong(all[13], f.width);
      PutLong(all[13], f.height);
    }
    int count = version == 47 ? 18 : 17;
    Bytes out = {'K', 'B', 'S', 'P'};
    PutLong(out, version);
    size_t directory = out.size();
    out.resize(directory + 8 * 18, 0);  // always room for 18 entries: the file's minimum size
    for (int i = 0; i < count; i++) {
      while (out.size() % 4) out.push_back(0);
      int32_t offset = static_cast<int32_t>(out.size());
      out.insert(out.end(), all[i].begin(), all[i].end());
      unsigned char* entry = &out[directory + 8 * i];
      for (int k = 0; k < 4; k++) entry[k] = static_cast<unsigned char>(static_cast<uint32_t>(offset) >> (8 * k));
      uint32_t length = static_cast<uint32_t>(all[i].size());
      for (int k = 0; k < 4; k++) entry[4 + k] = static_cast<unsigned char>(length >> (8 * k));
    }
    return out;
  }
};

// The room: textures 0 "textures/wall" (solid) and 1 "textures/curve"
// (solid); brushes 0 floor (z -16..0 over x, y -272..272), 1 pillar
// (x 100..132, y -16..16, z 0..128), 2 east wall (x 256..272), 3 a door
// (x 150..200, y 100..120, z 0..100) that is submodel 1. Faces: 0 the floor
// top, 1 a 3 x 3 patch bulging towards +y (x -200..-100, z 0..128, apex
// y = 32 at x = -150), 2 the door's top. Tree: node 0 splits at x = 0 (back
// leaf 0, cluster 0); node 1 splits at x = 256 (back leaf 1, cluster 1;
// front leaf 2, cluster -1, the void behind the east wall). The world box
// is worldsize on every side.
inline Map RoomMap(float worldsize = 512, int lightmaps = 0) {
  Map m;
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  m.Texture("textures/wall", 0, 1);
  m.Texture("textures/curve", 0, 1);
  const float floorlo[3] = {-272, -272, -16}, floorhi[3] = {272, 272, 0};
  const float pillarlo[3] = {100, -16, 0}, pillarhi[3] = {132, 16, 128};
  const float walllo[3] = {256, -272, 0}, wallhi[3] = {272, 272, 256};
  const float doorlo[3] = {150, 100, 0}, doorhi[3] = {200, 120, 100};
  m.BoxBrush(floorlo, floorhi, 0);
  m.BoxBrush(pillarlo, pillarhi, 0);
  m.BoxBrush(walllo, wallhi, 0);
  m.BoxBrush(doorlo, doorhi, 0);
  const float floorquad[4][3] = {{-256, -256, 0}, {256, -256, 0}, {256, 256, 0}, {-256, 256, 0}};
  m.Quad(floorquad, 0, lightmaps ? 0 : -1);
  std::vector<float> patch;
  for (float z : {0.0f, 64.0f, 128.0f})
    for (float x : {-200.0f, -150.0f, -100.0f}) {
      patch.push_back(x);
      patch.push_back(x == -150.0f ? 64.0f : 0.0f);
      patch.push_back(z);
    }
  m.Patch(patch, 3, 3, 1, lightmaps > 1 ? 1 : -1);
  const float doortop[4][3] = {{150, 100, 100}, {200, 100, 100}, {200, 120, 100}, {150, 120, 100}};
  m.Quad(doortop, 0, -1);
  int x0 = m.Plane(1, 0, 0, 0), x256 = m.Plane(1, 0, 0, 256);
  const int lo[3] = {-512, -512, -512}, hi[3] = {512, 512, 512};
  m.Node(x0, 1, -1, lo, hi);
  m.Node(x256, -3, -2, lo, hi);
  const int l0lo[3] = {-512, -512, -512}, l0hi[3] = {0, 512, 512};
  const int l1lo[3] = {0, -512, -512}, l1hi[3] = {256, 512, 512};
  const int l2lo[3] = {256, -512, -512}, l2hi[3] = {512, 512, 512};
  m.Leaf(0, l0lo, l0hi, {0, 1}, {0});
  m.Leaf(1, l1lo, l1hi, {0}, {0, 1});
  m.Leaf(-1, l2lo, l2hi, {0}, {0, 2});
  const float wlo[3] = {-worldsize, -worldsize, -worldsize}, whi[3] = {worldsize, worldsize, worldsize};
  m.Submodel(wlo, whi, 0, 2, 0, 3);
  m.Submodel(doorlo, doorhi, 2, 1, 3, 1);
  if (lightmaps) m.Lightmaps(lightmaps, 128);
  return m;
}

}  // namespace bsp3fixture
