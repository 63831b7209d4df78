// Lays the built map out as a third-generation map file (versions 46 and
// 47): box brushes for the solid and liquid leaves and the brush entities,
// the render tree and its leaves, planar faces and curved patches with their
// vertices, lightmaps packed into 128 x 128 pages (in the file or as TGA
// images beside it), a light grid over the world's box and one visibility
// row per cluster. Every number is written little-endian byte by byte and
// only + - * / and sqrt are used, so every host writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>
#include <tuple>

#include "nfmap.h"
#include "nfmap_local.h"

namespace nfmap {
namespace {

enum Lump {
  kEntities,
  kTextures,
  kPlanes,
  kNodes,
  kLeafs,
  kLeafFaces,
  kLeafBrushes,
  kModels,
  kBrushes,
  kBrushSides,
  kVertices,
  kTriangles,
  kEffects,
  kFaces,
  kLightmaps,
  kLightGrid,
  kVisibility,
  kLumpCount = 18  // version 47 has an 18th, empty here
};

// Native contents and surface flags of the file format.
constexpr int kNativeSolid = 0x1, kNativeLava = 0x8, kNativeSlime = 0x10, kNativeWater = 0x20;
constexpr int kNativeTranslucent = 0x20000000;
constexpr int kSurfaceSky = 0x4;
constexpr int kPage = 128;        // lightmap side in texels
constexpr int kFar = 32768;       // how far the border's brushes reach
constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMaxGridCells = 4 << 20;           // 32 MB of cells
constexpr int64_t kMaxVisibilityBytes = 64 << 20;

struct Bytes {
  std::vector<unsigned char> data;
  void U8(unsigned v) { data.push_back(static_cast<unsigned char>(v)); }
  void I32(int v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) U8((u >> (8 * i)) & 0xFF);
  }
  void F32(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    I32(bits);
  }
  void Name(const std::string& name) {
    for (size_t i = 0; i < 64; i++) U8(i < name.size() && i < 63 ? static_cast<unsigned char>(name[i]) : 0);
  }
};

bool IsSky(const Texture& t) { return t.name.compare(0, 3, "sky") == 0; }

// Texture records: one per (texture, native contents) pair in first use order.
struct Textures {
  std::map<std::pair<int, int>, int> index;
  Bytes lump;
  int Get(const Description& d, int texture, int contents) {
    auto found = index.find({texture, contents});
    if (found != index.end()) return found->second;
    int n = static_cast<int>(index.size());
    index[{texture, contents}] = n;
    const Texture& t = d.textures[texture];
    // Liquids are marked by their contents here, not by a '*' in the name.
    lump.Name("textures/" + (t.name[0] == '*' ? t.name.substr(1) : t.name));
    lump.I32(IsSky(t) ? kSurfaceSky : 0);
    lump.I32(contents);
    return n;
  }
};

// Planes by axis, facing (+1 or -1) and distance along the facing.
struct Planes {
  std::map<std::tuple<int, int, int>, int> index;
  Bytes lump;
  int Get(int axis, int sign, int dist) {
    auto key = std::make_tuple(axis, sign, dist);
    auto found = index.find(key);
    if (found != index.end()) return found->second;
    int n = static_cast<int>(index.size());
    index[key] = n;
    for (int a = 0; a < 3; a++) lump.F32(a == axis ? static_cast<float>(sign) : 0.0f);
    lump.F32(static_cast<float>(sign * dist));
    return n;
  }
};

// Lightmap pages filled shelf by shelf.
struct Pages {
  std::vector<std::vector<unsigned char>> rgb;  // kPage x kPage x 3 each
  int x = 0, y = 0, shelf = 0;
  void Place(int w, int h, int* page, int* bx, int* by) {
    if (!rgb.empty() && x + w > kPage) x = 0, y += shelf, shelf = 0;
    if (rgb.empty() || y + h > kPage) rgb.emplace_back(static_cast<size_t>(kPage) * kPage * 3, 0), x = y = shelf = 0;
    *page = static_cast<int>(rgb.size()) - 1;
    *bx = x, *by = y;
    x += w;
    shelf = std::max(shelf, h);
  }
  void Set(int page, int px, int py, const double value[3]) {
    unsigned char* texel = &rgb[page][(static_cast<size_t>(py) * kPage + px) * 3];
    for (int c = 0; c < 3; c++) texel[c] = static_cast<unsigned char>(std::min(255.0, std::floor(value[c] + 0.5)));
  }
};

int LiquidContents(const Description& d, int texture) {
  for (const Liquid& l : d.liquids)
    if (l.texture == texture)
      return (l.contents == kLava ? kNativeLava : l.contents == kSlime ? kNativeSlime : kNativeWater) |
             kNativeTranslucent;
  return kNativeWater | kNativeTranslucent;
}

// Contents of the record a face names: liquids by their kind, else solid.
int FaceContents(const Description& d, int texture) {
  return d.textures[texture].name[0] == '*' ? LiquidContents(d, texture) : kNativeSolid;
}

int LeafContents(int contents) {
  switch (contents) {
    case kWater: return kNativeWater | kNativeTranslucent;
    case kSlime: return kNativeSlime | kNativeTranslucent;
    case kLava: return kNativeLava | kNativeTranslucent;
    default: return kNativeSolid;
  }
}

struct Vertex {
  float p[3], tc[2], lm[2], n[3];
};

void PutVertex(Bytes* out, const Vertex& v) {
  for (float x : v.p) out->F32(x);
  for (float x : v.tc) out->F32(x);
  for (float x : v.lm) out->F32(x);
  for (float x : v.n) out->F32(x);
  for (int c = 0; c < 4; c++) out->U8(255);
}

void PutFace(Bytes* out, int texture, int type, int first_vertex, int vertices, int first_element, int elements,
             int lightmap, int width, int height) {
  for (int v : {texture, -1, type, first_vertex, vertices, first_element, elements, lightmap}) out->I32(v);
  for (int i = 0; i < 16; i++) out->I32(0);  // lightmap placement, vectors and normal: not read
  out->I32(width);
  out->I32(height);
}

// atan(x) from + - * / and sqrt only: halve the angle until the series is short.
double Atan(double x) {
  double scale = 1;
  for (int i = 0; i < 4; i++) x = x / (1 + std::sqrt(1 + x * x)), scale *= 2;
  double x2 = x * x, term = x, sum = 0;
  for (int k = 0; k < 8; k++, term *= -x2) sum += term / (2 * k + 1);
  return scale * sum;
}

double Atan2(double y, double x) {
  if (x == 0 && y == 0) return 0;
  if (std::fabs(x) >= std::fabs(y)) {
    double a = Atan(y / x);
    return x > 0 ? a : (y >= 0 ? a + kPi : a - kPi);
  }
  double a = Atan(x / y);
  return y > 0 ? kPi / 2 - a : -kPi / 2 - a;
}

// An angle as 256ths of a turn, as the light grid stores it.
unsigned AngleByte(double radians) {
  if (radians < 0) radians += 2 * kPi;
  return static_cast<unsigned>(std::floor(radians * 255 / (2 * kPi) + 0.5)) & 0xFF;
}

// The grid cell size the engine reads from the worldspawn key "gridsize".
void GridCellSize(const Description& d, float size[3]) {
  size[0] = size[1] = 64, size[2] = 128;
  for (const auto& [key, value] : d.worldspawn) {
    const char* k = key.c_str();
    if (*k == '_') k++;
    if (strcasecmp(k, "gridsize")) continue;
    float read[3] = {64, 64, 128};
    sscanf(value.c_str(), "%f %f %f", &read[0], &read[1], &read[2]);
    bool usable = true;
    for (float c : read) usable = usable && c > 0 && c < 1e30f;
    if (usable) std::copy(read, read + 3, size);
  }
}

// First cell index and cell count per axis of the grid over a box, as the
// engine lays it out.
void GridCells(const float cell[3], const float mins[3], const float maxs[3], int lo[3], int n[3]) {
  for (int a = 0; a < 3; a++) {
    float scale = 1.0f / cell[a];
    lo[a] = static_cast<int>(std::ceil(double{mins[a]} * scale));
    int hi = static_cast<int>(std::floor(double{maxs[a]} * scale));
    n[a] = std::max(0, hi - lo[a] + 1);
  }
}

// The world's box: its faces and patches.
void WorldBox(const Description& d, const Space& s, float mins[3], float maxs[3]) {
  for (int a = 0; a < 3; a++) mins[a] = s.models[0].mins[a], maxs[a] = s.models[0].maxs[a];
  for (const Patch& p : d.patches)
    for (size_t k = 0; k < p.points.size(); k++)
      mins[k % 3] = std::min(mins[k % 3], p.points[k]), maxs[k % 3] = std::max(maxs[k % 3], p.points[k]);
}

void WriteLightGrid(const Description& d, const Space& s, const float mins[3], const float maxs[3], Bytes* out) {
  float cell[3];
  GridCellSize(d, cell);
  int lo[3], n[3];
  GridCells(cell, mins, maxs, lo, n);
  for (int z = 0; z < n[2]; z++)
    for (int y = 0; y < n[1]; y++)
      for (int x = 0; x < n[0]; x++) {
        const int i[3] = {x, y, z};
        double p[3], rgb[3], dir[3];
        for (int a = 0; a < 3; a++) p[a] = double{cell[a]} * (lo[a] + i[a]);
        LightAtPoint(d, s, p, rgb, dir);
        // A quarter of the lights' share goes to the ambient colour, the
        // rest comes from the light-weighted direction.
        for (int c = 0; c < 3; c++) {
          double lit = rgb[c] - d.ambient;
          out->U8(static_cast<unsigned>(std::min(255.0, std::floor(d.ambient + 0.25 * lit + 0.5))));
        }
        for (int c = 0; c < 3; c++) {
          double lit = rgb[c] - d.ambient;
          out->U8(static_cast<unsigned>(std::min(255.0, std::floor(0.75 * lit + 0.5))));
        }
        double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (length > 0) {
          double horizontal = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
          out->U8(AngleByte(Atan2(horizontal, dir[2])));
          out->U8(AngleByte(Atan2(dir[1], dir[0])));
        } else {
          out->U8(0), out->U8(0);
        }
      }
}

// A 24-bit TGA image, rows from the top, of one lightmap page.
std::vector<unsigned char> Tga(const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> out(18, 0);
  out[2] = 2;
  out[12] = kPage & 0xFF, out[13] = kPage >> 8;
  out[14] = kPage & 0xFF, out[15] = kPage >> 8;
  out[16] = 24;
  out[17] = 0x20;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  return out;
}

}  // namespace

bool CheckLimits3(const Description& d, const Space& s, std::string* error) {
  float cell[3], mins[3], maxs[3];
  int lo[3], n[3];
  GridCellSize(d, cell);
  WorldBox(d, s, mins, maxs);
  GridCells(cell, mins, maxs, lo, n);
  int64_t cells = int64_t{n[0]} * n[1] * n[2];
  if (cells > kMaxGridCells) {
    *error = "the light grid would have " + std::to_string(cells) + " cells (at most " +
             std::to_string(kMaxGridCells) + "); give worldspawn a larger gridsize";
    return false;
  }
  int64_t clusters = 0;
  for (int i = 0; i < s.world_leaves; i++) clusters += s.leaves[i].contents != kSolid;
  if (clusters * ((clusters + 7) / 8) > kMaxVisibilityBytes) {
    *error = "the map has too many open leaves for its visibility rows (" + std::to_string(clusters) + ")";
    return false;
  }
  return true;
}

void WriteMap3(const Description& d, const Space& s, const NfMapOptions& options, NfMapOutput* output) {
  Bytes lumps[kLumpCount];
  Textures textures;
  Planes planes;
  Pages pages;
  int world_nodes = s.models.size() > 1 ? s.models[1].head[0] : static_cast<int>(s.nodes.size());

  // Faces: the world's planar faces, its patches, then each brush model's.
  std::vector<int> face_number(s.faces.size(), -1);
  std::vector<int> model_first, model_count;
  int faces = 0;
  auto planar = [&](int index) {
    const Face& f = s.faces[index];
    face_number[index] = faces++;
    int first_vertex = static_cast<int>(lumps[kVertices].data.size() / 44);
    int first_element = static_cast<int>(lumps[kTriangles].data.size() / 4);
    const Texture& t = d.textures[f.texture];
    float sv[3], tv[3];
    TextureAxes(f.axis, sv, tv);
    int width = f.extents[0] / 16 + 1, height = f.extents[1] / 16 + 1;
    int page = -1, bx = 0, by = 0;
    if (!f.samples.empty()) {
      pages.Place(width, height, &page, &bx, &by);
      size_t count = static_cast<size_t>(width) * height;
      size_t styles = f.samples.size() / (count * 3);
      for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
          double sum[3] = {0, 0, 0};
          for (size_t k = 0; k < styles; k++)
            for (int c = 0; c < 3; c++) sum[c] += f.samples[(k * count + static_cast<size_t>(j) * width + i) * 3 + c];
          pages.Set(page, bx + i, by + j, sum);
        }
    }
    for (const auto& c : f.corners) {
      Vertex v{};
      float ss = sv[0] * c[0] + sv[1] * c[1] + sv[2] * c[2], ts = tv[0] * c[0] + tv[1] * c[1] + tv[2] * c[2];
      for (int a = 0; a < 3; a++) v.p[a] = c[a], v.n[a] = a == f.axis ? static_cast<float>(f.normal_sign) : 0.0f;
      v.tc[0] = ss / t.width, v.tc[1] = ts / t.height;
      if (page >= 0) {
        v.lm[0] = (bx + 0.5f + (ss - f.texture_mins[0]) / 16) / kPage;
        v.lm[1] = (by + 0.5f + (ts - f.texture_mins[1]) / 16) / kPage;
      }
      PutVertex(&lumps[kVertices], v);
    }
    for (int e : {0, 1, 2, 0, 2, 3}) lumps[kTriangles].I32(e);
    PutFace(&lumps[kFaces], textures.Get(d, f.texture, FaceContents(d, f.texture)), 1, first_vertex, 4, first_element,
            6, page, 0, 0);
  };
  float world_mins[3], world_maxs[3];
  WorldBox(d, s, world_mins, world_maxs);
  model_first.push_back(0);
  for (int f : s.models[0].faces) planar(f);
  int first_patch = faces;
  for (const Patch& p : d.patches) {
    faces++;
    int first_vertex = static_cast<int>(lumps[kVertices].data.size() / 44);
    int w = p.width, h = p.height;
    auto point = [&](int i, int j) { return &p.points[(static_cast<size_t>(j) * w + i) * 3]; };
    // Texture projection along the patch's thinnest extent.
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) lo[a] = hi[a] = p.points[a];
    for (size_t k = 0; k < p.points.size(); k++)
      lo[k % 3] = std::min(lo[k % 3], p.points[k]), hi[k % 3] = std::max(hi[k % 3], p.points[k]);
    int axis = 0;
    for (int a = 1; a < 3; a++)
      if (hi[a] - lo[a] < hi[axis] - lo[axis]) axis = a;
    float sv[3], tv[3];
    TextureAxes(axis, sv, tv);
    const Texture& t = d.textures[p.texture];
    bool lit = !(t.name[0] == '*' || IsSky(t));
    int page = -1, bx = 0, by = 0;
    if (lit) pages.Place(w, h, &page, &bx, &by);
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) {
        const float* c = point(i, j);
        const float* left = point(std::max(i - 1, 0), j);
        const float* right = point(std::min(i + 1, w - 1), j);
        const float* up = point(i, std::max(j - 1, 0));
        const float* down = point(i, std::min(j + 1, h - 1));
        double du[3], dv[3], n[3];
        for (int a = 0; a < 3; a++) du[a] = right[a] - left[a], dv[a] = down[a] - up[a];
        n[0] = du[1] * dv[2] - du[2] * dv[1], n[1] = du[2] * dv[0] - du[0] * dv[2], n[2] = du[0] * dv[1] - du[1] * dv[0];
        double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
          for (double& x : n) x /= length;
        else
          n[0] = n[1] = 0, n[2] = 1;
        Vertex v{};
        for (int a = 0; a < 3; a++) v.p[a] = c[a], v.n[a] = static_cast<float>(n[a]);
        v.tc[0] = (sv[0] * c[0] + sv[1] * c[1] + sv[2] * c[2]) / t.width;
        v.tc[1] = (tv[0] * c[0] + tv[1] * c[1] + tv[2] * c[2]) / t.height;
        if (page >= 0) {
          v.lm[0] = (bx + i + 0.5f) / kPage, v.lm[1] = (by + j + 0.5f) / kPage;
          double at[3], rgb[3], dir[3];
          for (int a = 0; a < 3; a++) at[a] = c[a] + n[a];
          LightAtPoint(d, s, at, rgb, dir);
          pages.Set(page, bx + i, by + j, rgb);
        }
        PutVertex(&lumps[kVertices], v);
      }
    PutFace(&lumps[kFaces], textures.Get(d, p.texture, FaceContents(d, p.texture)), 2, first_vertex, w * h, 0, 0, page,
            w, h);
  }
  model_count.push_back(faces);
  for (size_t m = 1; m < s.models.size(); m++) {
    model_first.push_back(faces);
    for (int f : s.models[m].faces) planar(f);
    model_count.push_back(faces - model_first.back());
  }

  // Brushes: one box per solid or liquid world leaf, then one per brush model.
  std::vector<int> leaf_brush(s.world_leaves, -1);
  int brushes = 0;
  // A solid brush's side takes the texture of a world face drawn on it.
  std::map<std::tuple<int, int, int>, std::vector<int>> faces_on_plane;
  for (int f : s.models[0].faces)
    faces_on_plane[std::make_tuple(s.faces[f].axis, s.faces[f].normal_sign, s.faces[f].dist)].push_back(f);
  auto side_texture = [&](const Box& b, int axis, int sign, int fallback) {
    auto found = faces_on_plane.find(std::make_tuple(axis, sign, sign > 0 ? b.hi[axis] : b.lo[axis]));
    if (found == faces_on_plane.end()) return fallback;
    for (int f : found->second) {
      const Face& face = s.faces[f];
      bool overlaps = true;
      for (int a = 0; a < 3 && overlaps; a++) {
        if (a == axis) continue;
        float lo = face.corners[0][a], hi = face.corners[0][a];
        for (const auto& c : face.corners) lo = std::min(lo, c[a]), hi = std::max(hi, c[a]);
        overlaps = lo < b.hi[a] && hi > b.lo[a];
      }
      if (overlaps) return textures.Get(d, face.texture, kNativeSolid);
    }
    return fallback;
  };
  auto box_brush = [&](const Box& b, int texture, bool solid) {
    lumps[kBrushes].I32(static_cast<int>(lumps[kBrushSides].data.size() / 8));
    lumps[kBrushes].I32(6);
    lumps[kBrushes].I32(texture);
    for (int axis = 0; axis < 3; axis++)
      for (int sign : {-1, 1}) {
        lumps[kBrushSides].I32(planes.Get(axis, sign, sign > 0 ? b.hi[axis] : b.lo[axis]));
        lumps[kBrushSides].I32(solid ? side_texture(b, axis, sign, texture) : texture);
      }
    return brushes++;
  };
  for (int i = 0; i < s.world_leaves; i++) {
    const RenderLeaf& l = s.leaves[i];
    if (l.contents == kEmpty) continue;
    int texture = 0;
    if (l.contents != kSolid)
      for (const Liquid& q : d.liquids)
        if (q.contents == l.contents) {
          texture = q.texture;
          break;
        }
    // Solid on the world's border reaches far out: outside the rooms is
    // solid, as in the first generation.
    Box b = l.bounds;
    for (int a = 0; a < 3 && l.contents == kSolid; a++) {
      if (b.lo[a] == s.nodes[0].bounds.lo[a]) b.lo[a] = -kFar;
      if (b.hi[a] == s.nodes[0].bounds.hi[a]) b.hi[a] = kFar;
    }
    leaf_brush[i] = box_brush(b, textures.Get(d, texture, LeafContents(l.contents)), l.contents == kSolid);
  }
  int world_brushes = brushes;
  for (const Entity& e : d.entities)
    if (e.brush) box_brush(e.box, textures.Get(d, e.texture, kNativeSolid), false);

  // Leaves in build order, each open one its own cluster; patches are listed
  // in every leaf their control points' box touches.
  std::vector<int> cluster(s.world_leaves, -1);
  int clusters = 0;
  for (int i = 0; i < s.world_leaves; i++)
    if (s.leaves[i].contents != kSolid) cluster[i] = clusters++;
  for (int i = 0; i < s.world_leaves; i++) {
    const RenderLeaf& l = s.leaves[i];
    Bytes& out = lumps[kLeafs];
    out.I32(cluster[i]);
    out.I32(0);
    for (int a = 0; a < 3; a++) out.I32(l.bounds.lo[a]);
    for (int a = 0; a < 3; a++) out.I32(l.bounds.hi[a]);
    int first_face = static_cast<int>(lumps[kLeafFaces].data.size() / 4);
    for (int f : l.faces) lumps[kLeafFaces].I32(face_number[f]);
    for (size_t k = 0; k < d.patches.size(); k++) {
      const std::vector<float>& pts = d.patches[k].points;
      bool touches = true;
      for (int a = 0; a < 3 && touches; a++) {
        float lo = pts[a], hi = pts[a];
        for (size_t q = a; q < pts.size(); q += 3) lo = std::min(lo, pts[q]), hi = std::max(hi, pts[q]);
        touches = lo - 1 <= l.bounds.hi[a] && hi + 1 >= l.bounds.lo[a];
      }
      if (touches) lumps[kLeafFaces].I32(first_patch + static_cast<int>(k));
    }
    out.I32(first_face);
    out.I32(static_cast<int>(lumps[kLeafFaces].data.size() / 4) - first_face);
    out.I32(static_cast<int>(lumps[kLeafBrushes].data.size() / 4));
    out.I32(leaf_brush[i] >= 0 ? 1 : 0);
    if (leaf_brush[i] >= 0) lumps[kLeafBrushes].I32(leaf_brush[i]);
  }
  for (int n = 0; n < world_nodes; n++) {
    const RenderNode& node = s.nodes[n];
    Bytes& out = lumps[kNodes];
    out.I32(planes.Get(node.axis, 1, node.dist));
    // Leaf children keep their build numbers: -1 - n names leaf n in both.
    for (int c : node.child) out.I32(c);
    for (int a = 0; a < 3; a++) out.I32(node.bounds.lo[a]);
    for (int a = 0; a < 3; a++) out.I32(node.bounds.hi[a]);
  }

  // Submodels: the world's box covers its faces and patches.
  for (size_t m = 0; m < s.models.size(); m++) {
    Bytes& out = lumps[kModels];
    for (int a = 0; a < 3; a++) out.F32(m ? s.models[m].mins[a] : world_mins[a]);
    for (int a = 0; a < 3; a++) out.F32(m ? s.models[m].maxs[a] : world_maxs[a]);
    out.I32(model_first[m]);
    out.I32(model_count[m]);
    out.I32(m ? world_brushes + static_cast<int>(m) - 1 : 0);
    out.I32(m ? 1 : world_brushes);
  }

  WriteLightGrid(d, s, world_mins, world_maxs, &lumps[kLightGrid]);

  // Visibility: a cluster sees every cluster of its area (open space joined to it).
  int row_bytes = (clusters + 7) / 8;
  lumps[kVisibility].I32(clusters);
  lumps[kVisibility].I32(row_bytes);
  std::map<int, std::vector<unsigned char>> area_rows;
  for (int i = 0; i < s.world_leaves; i++) {
    if (cluster[i] < 0) continue;
    std::vector<unsigned char>& row = area_rows[s.leaves[i].area];
    row.resize(row_bytes, 0);
    row[cluster[i] >> 3] |= static_cast<unsigned char>(1 << (cluster[i] & 7));
  }
  for (int i = 0; i < s.world_leaves; i++) {
    if (cluster[i] < 0) continue;
    const std::vector<unsigned char>& row = area_rows[s.leaves[i].area];
    lumps[kVisibility].data.insert(lumps[kVisibility].data.end(), row.begin(), row.end());
  }

  output->lightmap_images.clear();
  for (const std::vector<unsigned char>& page : pages.rgb) {
    if (options.external_lightmaps)
      output->lightmap_images.push_back(Tga(page));
    else
      lumps[kLightmaps].data.insert(lumps[kLightmaps].data.end(), page.begin(), page.end());
  }
  std::string entities = EntityText(d);
  lumps[kEntities].data.assign(entities.begin(), entities.end());
  lumps[kTextures] = textures.lump;
  lumps[kPlanes] = planes.lump;

  // Room for 18 directory entries in every version: the smallest file the
  // engine reads.
  Bytes file;
  for (char c : {'K', 'B', 'S', 'P'}) file.U8(static_cast<unsigned char>(c));
  file.I32(d.version);
  file.data.resize(8 + 8 * 18, 0);
  int count = d.version == 47 ? 18 : 17;
  for (int i = 0; i < count; i++) {
    while (file.data.size() % 4) file.U8(0);
    uint32_t offset = static_cast<uint32_t>(file.data.size()), length = static_cast<uint32_t>(lumps[i].data.size());
    for (int k = 0; k < 4; k++) {
      file.data[8 + 8 * i + k] = static_cast<unsigned char>(offset >> (8 * k));
      file.data[12 + 8 * i + k] = static_cast<unsigned char>(length >> (8 * k));
    }
    file.data.insert(file.data.end(), lumps[i].data.begin(), lumps[i].data.end());
  }
  output->bsp = std::move(file.data);
  output->lit.clear();
}

}  // namespace nfmap
