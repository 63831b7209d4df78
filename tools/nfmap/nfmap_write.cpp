// Lays the built map out as a first-generation map file: the 15 lumps in
// their fixed order, every number written little-endian byte by byte (the
// same bytes on every host), with the limits of the format's 16-bit fields
// checked before anything is written. Also the coloured-light side file.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "nfmap.h"
#include "nfmap_local.h"

namespace nfmap {
namespace {

// Turns a parsed description and the space built from it into the bytes of a map file. NfMap_Build
// is the way in: it parses, builds the space, checks limits, lights the faces and hands over to
// the writer for the map's generation. WriteMap first settles the final numbers of leaves and
// faces, then fills one byte buffer per lump with records that name each other by those numbers,
// and last joins the buffers behind a directory. The limits must be checked first, because the
// 16-bit writers drop high bits without notice.
enum Lump {
  kEntities,
  kPlanes,
  kTextures,
  kVertexes,
  kVisibility,
  kNodes,
  kTexinfo,
  kFaces,
  kLighting,
  kClipnodes,
  kLeafs,
  kLeafFaces,
  kEdges,
  kSurfedges,
  kModels,
  kLumpCount
};

// Growing little-endian buffer. Writers cut a value to their width, so U16(65536) would store 0;
// callers must keep values in range.
struct Bytes {
  std::vector<unsigned char> data;
  void U8(unsigned v) { data.push_back(static_cast<unsigned char>(v)); }
  void U16(unsigned v) { U8(v & 0xFF), U8((v >> 8) & 0xFF); }
  void I16(int v) { U16(static_cast<unsigned>(v) & 0xFFFF); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  void I32(int v) { U32(static_cast<uint32_t>(v)); }
  void F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    U32(bits);
  }
  void Append(const std::vector<unsigned char>& more) { data.insert(data.end(), more.begin(), more.end()); }
  // Overwrites four bytes that must already be there. It serves offsets known only once later data
  // has been laid down.
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) data[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
};

// Numbers planes in first-use order, with index and lump growing together. The normal points along
// the positive axis, so two faces looking opposite ways at the same distance share one plane and
// differ only in their side flag.
struct Planes {
  std::map<std::pair<int, int>, int> index;
  Bytes lump;
  int Get(int axis, int dist) {
    auto found = index.find({axis, dist});
    if (found != index.end()) return found->second;
    int n = static_cast<int>(index.size());
    index[{axis, dist}] = n;
    for (int a = 0; a < 3; a++) lump.F32(a == axis ? 1.0f : 0.0f);
    lump.F32(static_cast<float>(dist));
    lump.I32(axis);
    return n;
  }
};

// Matches by prefix only, so any name beginning with these three letters counts.
bool IsSky(const std::string& name) { return name.compare(0, 3, "sky") == 0; }

void WriteTextures(const Description& d, Bytes* out) {
  int n = static_cast<int>(d.textures.size());
  // The lump opens with the count and a table of offsets, zero at first and patched as each
  // texture starts. Offsets count from the start of the lump, so out must be the lump's own
  // buffer.
  out->I32(n);
  size_t table = out->data.size();
  for (int i = 0; i < n; i++) out->I32(0);
  for (int i = 0; i < n; i++) {
    const Texture& t = d.textures[i];
    out->PatchU32(table + 4 * i, static_cast<uint32_t>(out->data.size()));
    // A name may take at most these 16 bytes; a shorter one is padded with zeros.
    char name[16] = {};
    std::memcpy(name, t.name.data(), t.name.size());
    for (char c : name) out->U8(static_cast<unsigned char>(c));
    out->U32(t.width);
    out->U32(t.height);
    if (d.version == 30) {  // pixels come from the WAD files the map names
      for (int m = 0; m < 4; m++) out->U32(0);
      continue;
    }
    // The header is 40 bytes: 16 of name, 8 of size and four 4-byte offsets. A 64 x 64 texture
    // gets its levels at 40, 4136, 5160 and 5416.
    uint32_t offset = 40;
    for (int m = 0; m < 4; m++) {
      out->U32(offset);
      offset += (t.width >> m) * (t.height >> m);
    }
    for (int m = 0; m < 4; m++) {
      // The checker square shrinks with the level (8, 4, 2, 1 texels), so each smaller image shows
      // the same pattern.
      int w = t.width >> m, h = t.height >> m, square = 8 >> m ? 8 >> m : 1;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          // A sky's left half (the cloud layer) keeps index 0 as its see-through colour.
          bool clear = IsSky(t.name) && x < w / 2 && ((x / square + y / square) & 1);
          out->U8(clear ? 0 : t.colors[((x / square) + (y / square)) & 1]);
        }
    }
  }
}

// Run-length form of a visibility row: zero bytes become 0 and a count.
void CompressRow(const std::vector<unsigned char>& row, Bytes* out) {
  for (size_t i = 0; i < row.size();) {
    if (row[i]) {
      out->U8(row[i++]);
      continue;
    }
    // The count is one byte, so a run stops at 255 and a longer one is split: 300 zeros become 0
    // 255 0 45. Zeros at the row's end are written too.
    size_t run = 0;
    while (i < row.size() && !row[i] && run < 255) i++, run++;
    out->U8(0);
    out->U8(static_cast<unsigned>(run));
  }
}

// The limit itself is still allowed. The error is set only on failure, and the caller's && chain
// stops there, so the first problem found is the one reported.
bool Limit(size_t value, size_t limit, const char* what, std::string* error) {
  if (value <= limit) return true;
  *error = std::string("the map has too many ") + what + " for the file format (" + std::to_string(value) +
           ", at most " + std::to_string(limit) + ")";
  return false;
}

}  // namespace

// The world's block comes first, then the entities in their order. The text carries no closing
// zero byte; WriteMap adds one.
std::string EntityText(const Description& d) {
  std::string text = "{\n\"classname\" \"worldspawn\"\n";
  for (const auto& [k, v] : d.worldspawn) text += "\"" + k + "\" \"" + v + "\"\n";
  text += "}\n";
  for (const Entity& e : d.entities) {
    text += "{\n";
    for (const auto& [k, v] : e.keys) text += "\"" + k + "\" \"" + v + "\"\n";
    text += "}\n";
  }
  return text;
}

bool CheckLimits(const Space& s, std::string* error) {
  size_t leaf_face_total = 0;
  for (const RenderLeaf& l : s.leaves) leaf_face_total += l.faces.size();
  // Corners are counted once per distinct position, the same key WriteMap uses to share vertexes.
  std::set<std::tuple<float, float, float>> corners;
  for (const Face& f : s.faces)
    for (const auto& c : f.corners) corners.insert(std::make_tuple(c[0], c[1], c[2]));
  // Faces name their plane in 16 bits.
  std::set<std::pair<int, int>> planes;
  for (const RenderNode& n : s.nodes) planes.insert({n.axis, n.dist});
  for (const ClipNode& c : s.clipnodes) planes.insert({c.axis, c.dist});
  // Nodes and leaves share one 16-bit child field, nodes counting up from 0 and leaves down from
  // 65535, so their sum is what must fit. Clip nodes stop at 65530 because negative children take
  // the top values, -1 becoming 65535.
  return Limit(planes.size(), 65535, "planes", error) &&
         Limit(s.nodes.size() + s.leaves.size(), 65536, "nodes and leaves", error) &&
         Limit(corners.size(), 65536, "vertexes", error) && Limit(s.faces.size(), 65535, "faces", error) &&
         Limit(leaf_face_total, 65535, "leaf faces", error) && Limit(s.clipnodes.size(), 65530, "clip nodes", error);
}

void WriteMap(const Description& d, const Space& s, const NfMapOptions& options, NfMapOutput* output) {
  // Leaf numbers: one solid leaf first, the open world leaves (one
  // visibility cluster each), the other solid leaves, then the brush models'.
  int leaf_count = static_cast<int>(s.leaves.size());
  // The inverse of order: order maps a file number to a build number, leaf_number maps a build
  // number back to the file's.
  std::vector<int> leaf_number(leaf_count, -1);
  std::vector<int> order;
  for (int i = 0; i < s.world_leaves && order.empty(); i++)
    if (s.leaves[i].contents == kSolid) order.push_back(i);
  for (int i = 0; i < s.world_leaves; i++)
    if (s.leaves[i].contents != kSolid) order.push_back(i);
  // Must be taken before the remaining leaves are added: order now holds the solid leaf and the
  // open ones. With five open leaves there are 5 clusters, and leaves 1 to 5 own them.
  int clusters = static_cast<int>(order.size()) - 1;
  for (int i = 0; i < leaf_count; i++)
    if (i >= s.world_leaves || (s.leaves[i].contents == kSolid && i != order[0])) order.push_back(i);
  for (int i = 0; i < leaf_count; i++) leaf_number[order[i]] = i;

  // Faces: each model's run, sorted by node so that a node's faces are one run.
  int face_count = static_cast<int>(s.faces.size());
  std::vector<int> face_order, face_number(face_count);
  std::vector<int> model_first;
  for (const Space::Model& m : s.models) {
    model_first.push_back(static_cast<int>(face_order.size()));
    std::vector<int> run = m.faces;
    // A stable sort keeps the model's own order among faces of the same node.
    std::stable_sort(run.begin(), run.end(), [&](int a, int b) { return s.faces[a].node < s.faces[b].node; });
    face_order.insert(face_order.end(), run.begin(), run.end());
  }
  // Each face must belong to exactly one model, or this inverse would have gaps.
  for (int i = 0; i < face_count; i++) face_number[face_order[i]] = i;
  std::vector<int> node_first(s.nodes.size(), 0), node_faces(s.nodes.size(), 0);
  // Walking backwards leaves node_first at the lowest face number of the node's run.
  for (int i = face_count - 1; i >= 0; i--) {
    int node = s.faces[face_order[i]].node;
    node_first[node] = i;
    node_faces[node]++;
  }

  Bytes lumps[kLumpCount];
  Planes planes;
  // Vertexes, edges (edge 0 unused: its sign could not be read) and surface edges.
  std::map<std::tuple<float, float, float>, int> vertex_index;
  std::map<std::pair<int, int>, int> edge_index;
  lumps[kEdges].U16(0), lumps[kEdges].U16(0);
  int edge_count = 1;
  // Returns the number of a corner, adding it on first sight. Positions must match exactly to be
  // shared.
  auto vertex = [&](const float* p) {
    auto key = std::make_tuple(p[0], p[1], p[2]);
    auto found = vertex_index.find(key);
    if (found != vertex_index.end()) return found->second;
    int n = static_cast<int>(vertex_index.size());
    vertex_index[key] = n;
    for (int a = 0; a < 3; a++) lumps[kVertexes].F32(p[a]);
    return n;
  };
  std::map<std::tuple<int, int, int>, int> texinfo_index;
  std::vector<unsigned char> grey, rgb;
  for (int i = 0; i < face_count; i++) {
    const Face& f = s.faces[face_order[i]];
    int first_edge = static_cast<int>(lumps[kSurfedges].data.size() / 4);
    int v[4];
    for (int k = 0; k < 4; k++) v[k] = vertex(f.corners[k]);
    // An edge is stored once, from its lower vertex to its higher one, and shared by faces that
    // run along it either way. The sign gives the direction: going from vertex 7 to 3 uses edge
    // (3, 7) with a minus.
    for (int k = 0; k < 4; k++) {
      int a = v[k], b = v[(k + 1) % 4];
      auto found = edge_index.find({std::min(a, b), std::max(a, b)});
      int e;
      if (found == edge_index.end()) {
        e = edge_count++;
        edge_index[{std::min(a, b), std::max(a, b)}] = e;
        lumps[kEdges].U16(std::min(a, b)), lumps[kEdges].U16(std::max(a, b));
      } else {
        e = found->second;
      }
      lumps[kSurfedges].I32(a < b ? e : -e);
    }
    // These three values settle the whole record, since the axis alone gives the texture vectors
    // and their offsets are zero.
    auto key = std::make_tuple(f.texture, f.axis, f.special ? 1 : 0);
    auto found = texinfo_index.find(key);
    int texinfo;
    if (found == texinfo_index.end()) {
      texinfo = static_cast<int>(texinfo_index.size());
      texinfo_index[key] = texinfo;
      float sv[3], tv[3];
      TextureAxes(f.axis, sv, tv);
      Bytes& t = lumps[kTexinfo];
      for (float x : sv) t.F32(x);
      t.F32(0);
      for (float x : tv) t.F32(x);
      t.F32(0);
      t.I32(f.texture);
      t.I32(f.special ? 1 : 0);
    } else {
      texinfo = found->second;
    }
    Bytes& out = lumps[kFaces];
    out.U16(planes.Get(f.axis, f.dist));
    out.U16(f.normal_sign < 0 ? 1 : 0);
    out.I32(first_edge);
    out.U16(4);
    out.U16(texinfo);
    for (unsigned char style : f.styles) out.U8(style);
    // The offset is in bytes and must be read before this face's samples are appended below.
    // Version 30 stores three bytes per sample, otherwise one; -1 marks a face without samples.
    if (f.samples.empty()) {
      out.I32(-1);
    } else if (d.version == 30) {
      out.I32(static_cast<int>(rgb.size()));
    } else {
      out.I32(static_cast<int>(grey.size()));
    }
    for (size_t k = 0; k + 2 < f.samples.size(); k += 3) {
      unsigned r = f.samples[k], g = f.samples[k + 1], b = f.samples[k + 2];
      // Grey and rgb grow in step, so the sample at grey offset n has its colour at 3 * n in rgb.
      grey.push_back(static_cast<unsigned char>((r + g + b) / 3));
      if (d.version == 30) {  // the loader halves version-30 light
        // Doubling is capped at a byte: 100 becomes 200, but 200 becomes 255.
        for (unsigned c : {r, g, b}) rgb.push_back(static_cast<unsigned char>(std::min(255u, c * 2)));
      } else {
        rgb.push_back(static_cast<unsigned char>(r)), rgb.push_back(static_cast<unsigned char>(g)),
            rgb.push_back(static_cast<unsigned char>(b));
      }
    }
  }
  lumps[kLighting].data = d.version == 30 ? rgb : grey;

  // Visibility: a cluster sees every cluster of its area (open space joined
  // to it); the leaves of an area share one row.
  int row_bytes = (clusters + 7) / 8;
  std::map<int, std::vector<unsigned char>> area_rows;
  for (int n = 1; n <= clusters; n++) {
    std::vector<unsigned char>& row = area_rows[s.leaves[order[n]].area];
    row.resize(row_bytes, 0);
    // Leaf 0 has no cluster, so leaf n owns bit n - 1: leaf 10 sets bit 1 of byte 1.
    row[(n - 1) >> 3] |= static_cast<unsigned char>(1 << ((n - 1) & 7));
  }
  std::map<int, int> area_offset;
  for (const auto& [area, row] : area_rows) {
    // The offset has to be noted before the row is appended.
    area_offset[area] = static_cast<int>(lumps[kVisibility].data.size());
    CompressRow(row, &lumps[kVisibility]);
  }

  // Leaves and their face lists.
  for (int n = 0; n < leaf_count; n++) {
    const RenderLeaf& l = s.leaves[order[n]];
    Bytes& out = lumps[kLeafs];
    out.I32(l.contents);
    // The solid leaf and the leaves past the clusters have no row and get -1.
    out.I32(n >= 1 && n <= clusters ? area_offset[l.area] : -1);
    for (int a = 0; a < 3; a++) out.I16(l.bounds.lo[a]);
    for (int a = 0; a < 3; a++) out.I16(l.bounds.hi[a]);
    // Index of the leaf's first entry, two bytes each, so it must be read before the loop below
    // adds this leaf's faces.
    out.U16(static_cast<unsigned>(lumps[kLeafFaces].data.size() / 2));
    out.U16(static_cast<unsigned>(l.faces.size()));
    for (int a = 0; a < 4; a++) out.U8(0);
    for (int f : l.faces) lumps[kLeafFaces].U16(face_number[f]);
  }
  int node_count = static_cast<int>(s.nodes.size());
  for (int n = 0; n < node_count; n++) {
    const RenderNode& node = s.nodes[n];
    Bytes& out = lumps[kNodes];
    out.I32(planes.Get(node.axis, node.dist));
    // A negative child c names build leaf -c - 1, which is renumbered here. Child -4 is build leaf
    // 3; if that became leaf 1, 65534 is written.
    for (int c : node.child) out.U16(c >= 0 ? c : 65535 - leaf_number[-c - 1]);
    for (int a = 0; a < 3; a++) out.I16(node.bounds.lo[a]);
    for (int a = 0; a < 3; a++) out.I16(node.bounds.hi[a]);
    out.U16(node_faces[n] ? node_first[n] : 0);
    out.U16(node_faces[n]);
  }
  for (const ClipNode& c : s.clipnodes) {
    lumps[kClipnodes].I32(planes.Get(c.axis, c.dist));
    // Only the low 16 bits are kept, so child 40000 is stored as 0x9C40 and shares the field with
    // negative values.
    for (int child : c.child) lumps[kClipnodes].I16(child);
  }
  for (size_t m = 0; m < s.models.size(); m++) {
    const Space::Model& model = s.models[m];
    Bytes& out = lumps[kModels];
    for (float x : model.mins) out.F32(x);
    for (float x : model.maxs) out.F32(x);
    for (int a = 0; a < 3; a++) out.F32(0);
    for (int h : model.head) out.I32(h);
    out.I32(m == 0 ? clusters : 0);
    out.I32(model_first[m]);
    out.I32(static_cast<int>(model.faces.size()));
  }
  WriteTextures(d, &lumps[kTextures]);
  std::string entities = EntityText(d);
  lumps[kEntities].data.assign(entities.begin(), entities.end());
  lumps[kEntities].data.push_back(0);
  // Faces, nodes and clip nodes all add planes, so the lump is complete only now.
  lumps[kPlanes] = planes.lump;

  Bytes file;
  file.I32(d.version);
  // Reserves 8 zero bytes per lump after the version. Entry i has its offset at 4 + 8 * i and its
  // length at 8 + 8 * i; the length leaves out the padding put before a lump.
  for (int i = 0; i < kLumpCount; i++) file.I32(0), file.I32(0);
  for (int i = 0; i < kLumpCount; i++) {
    while (file.data.size() % 4) file.U8(0);
    file.PatchU32(4 + 8 * i, static_cast<uint32_t>(file.data.size()));
    file.PatchU32(8 + 8 * i, static_cast<uint32_t>(lumps[i].data.size()));
    file.Append(lumps[i].data);
  }
  output->bsp = std::move(file.data);
  // Cleared even when no side file is wanted, so a reused output keeps no old light.
  output->lit.clear();
  if (options.write_lit && d.version == 29) {
    Bytes lit;
    for (char c : {'M', 'L', 'I', 'T'}) lit.U8(static_cast<unsigned char>(c));
    lit.I32(1);
    // Colours follow the 8-byte header in the order of the grey lighting lump, so grey offset n
    // matches byte 8 + 3 * n.
    lit.Append(rgb);
    output->lit = std::move(lit.data);
  }
}

}  // namespace nfmap

// Returns false with error set if parsing, building or a limit fails; output is untouched until
// those have passed, and nothing after them can return false.
bool NfMap_Build(const std::string& source, const std::string& sourcename, const NfMapOptions& options,
                 NfMapOutput* output, std::string* error) {
  nfmap::Description d;
  if (!nfmap::ParseDescription(source, sourcename, &d, error)) return false;
  nfmap::Space space;
  std::string problem;
  // Problems from here on get the source name put in front; the parser is given the name itself.
  if (!nfmap::BuildSpace(d, &space, &problem)) {
    *error = sourcename + ": " + problem;
    return false;
  }
  // The same test picks the limits here and the writer below, and the two must agree.
  bool fits = nfmap::IsThirdGeneration(d) ? nfmap::CheckLimits3(d, space, &problem) : nfmap::CheckLimits(space, &problem);
  if (!fits) {
    *error = sourcename + ": " + problem;
    return false;
  }
  output->warnings.clear();
  nfmap::LightFaces(d, &space, &output->warnings);
  for (std::string& w : output->warnings) w = sourcename + ": " + w;
  if (nfmap::IsThirdGeneration(d))
    nfmap::WriteMap3(d, space, options, output);
  else
    nfmap::WriteMap(d, space, options, output);
  return true;
}
