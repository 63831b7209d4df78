// The first-generation map loader: reads the header and each lump in the
// order later lumps need, and checks every index a tree walk would follow,
// so that no broken file can loop a walk or read outside its arrays.
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/md4.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/wad.h"
#include "model/bsp1_local.h"
#include "model/collision.h"
#include "model/model_texture.h"

enum : int {
  LUMP_ENTITIES = 0,
  LUMP_PLANES = 1,
  LUMP_TEXTURES = 2,
  LUMP_VERTEXES = 3,
  LUMP_VISIBILITY = 4,
  LUMP_NODES = 5,
  LUMP_TEXINFO = 6,
  LUMP_FACES = 7,
  LUMP_LIGHTING = 8,
  LUMP_CLIPNODES = 9,
  LUMP_LEAFS = 10,
  LUMP_LEAFFACES = 11,
  LUMP_EDGES = 12,
  LUMP_SURFEDGES = 13,
  LUMP_MODELS = 14,
  LUMP_COUNT = 15,
  HEADER_SIZE = 4 + LUMP_COUNT * 8,
};

// The lumps' record layouts: each field's byte offset, then the record's
// size. Bounds are shorts, counts and child numbers unsigned shorts.
enum : int { PLANE_NORMAL = 0, PLANE_DIST = 12, PLANE_SIZE = 20 };
// The vectors are two rows of four floats, 32 bytes in all, so the texture number follows at 32
// and the flags at 36.
enum : int { TEXINFO_VECS = 0, TEXINFO_MIPTEX = 32, TEXINFO_FLAGS = 36, TEXINFO_SIZE = 40 };
enum : int {
  SUBMODEL_MINS = 0,
  SUBMODEL_MAXS = 12,
  SUBMODEL_ORIGIN = 24,
  SUBMODEL_HEAD_NODES = 36,  // four hulls
  SUBMODEL_VIS_LEAFS = 52,
  SUBMODEL_FIRST_FACE = 56,
  SUBMODEL_FACE_COUNT = 60,
  SUBMODEL_SIZE = 64,
};
enum : int {
  LEAF_CONTENTS = 0,
  LEAF_VISOFS = 4,
  LEAF_MINS = 8,
  LEAF_MAXS = 14,
  LEAF_FIRST_FACE = 20,
  LEAF_FACE_COUNT = 22,
  LEAF_SIZE = 28,  // ends with four ambient sound levels
};
enum : int {
  NODE_PLANE = 0,
  NODE_CHILDREN = 4,
  NODE_MINS = 8,
  NODE_MAXS = 14,
  NODE_FIRST_FACE = 20,
  NODE_FACE_COUNT = 22,
  NODE_SIZE = 24,
};
enum : int { CLIPNODE_PLANE = 0, CLIPNODE_CHILDREN = 4, CLIPNODE_SIZE = 8 };

struct HullBox {
  float mins[3];
  float maxs[3];
};
// Indexed by hull number. Entry 0 goes unread because LoadClipnodes starts at hull 1, and entry 3
// is empty because version 29 does not trace that hull.
static constexpr HullBox hull_boxes_29[4] = {
    {{0, 0, 0}, {0, 0, 0}}, {{-16, -16, -24}, {16, 16, 32}}, {{-32, -32, -24}, {32, 32, 64}}, {{0, 0, 0}, {0, 0, 0}}};
// Hulls 1 and 3 are equally wide but 72 and 36 high; TraceHullFor chooses between them at 54,
// midway.
static constexpr HullBox hull_boxes_30[4] = {{{0, 0, 0}, {0, 0, 0}},
                                             {{-16, -16, -36}, {16, 16, 36}},
                                             {{-32, -32, -32}, {32, 32, 32}},
                                             {{-16, -16, -18}, {16, 16, 18}}};

// One load's view of the file.
struct LoadState {
  Model* model;
  // Points at the caller's file buffer, so whatever must outlive the load has to be copied out of
  // it.
  const unsigned char* base;
  // Mod_M1BSP_Load fills these after checking that each range lies inside the file; the loaders
  // rely on that and do not test it again.
  Bsp1Lump lumps[LUMP_COUNT];
};

static const unsigned char* LumpData(const LoadState& s, int lump) { return s.base + s.lumps[lump].offset; }

// Whole records of a lump; a ragged tail is reported and dropped.
static int32_t RecordCount(const LoadState& s, int lump, int32_t recordsize, const char* loader) {
  int32_t length = s.lumps[lump].length;
  if (length % recordsize) Host_RaiseError("%s: funny lump size in %s", loader, s.model->name);
  // The division drops the tail: 30 bytes of 12-byte records count as 2.
  return length / recordsize;
}

template <typename T>
static T* PoolArray(Model* model, int64_t count) {
  // An empty lump yields a null array. The loops over it run zero times, so nothing reads through
  // it.
  if (count <= 0) return nullptr;
  return static_cast<T*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(count) * sizeof(T)));
}

// For an array its loader fills in whole, every element on every path.
template <typename T>
static T* FilledPoolArray(Model* model, int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(MEM_ALLOC_UNCLEARED(model->memory_pool, static_cast<size_t>(count) * sizeof(T)));
}

static int32_t ChecksumOf(const unsigned char* data, int32_t length) {
  // The digest word is read back as if its bytes in memory were little-endian.
  uint32_t value = MD4_BlockChecksum(data, length);
  unsigned char bytes[4];
  memcpy(bytes, &value, 4);
  return Bytes_LittleLong(bytes);
}

// Opens the files of a list separated by semicolons. An entry such as \maps\work\one.wad is cut
// down to one.wad; one that ends in a slash has no base name and is skipped.
static void OpenWadList(const char* list) {
  const char* p = list;
  while (*p) {
    while (*p == ';' || *p == '/' || *p == '\\' || *p == ':') p++;
    // Separators at the end of the list leave nothing more to open.
    if (!*p) break;
    const char* end = strchr(p, ';');
    if (!end) end = p + strlen(p);
    // Only the base name counts: the path a map was compiled with is not ours.
    const char* name = p;
    for (const char* q = p; q < end; q++)
      if (*q == '/' || *q == '\\' || *q == ':') name = q + 1;
    char file[MODEL_NAME_SIZE];
    size_t length = static_cast<size_t>(end - name);
    // A name needs room for its terminator as well, so one that would fill the whole buffer is
    // passed over without a message.
    if (length > 0 && length < sizeof(file)) {
      memcpy(file, name, length);
      file[length] = 0;
      if (FS_ClassifyPath(file, false) == 0)
        W_LoadTextureWadFile(file, false);
      else
        Con_PrintFormat("Mod_M1BSP_Load: refusing WAD file name \"%s\"\n", file);
    }
    // p now stands on the semicolon or the final zero; the skip at the top of the loop steps over
    // the former.
    p = end;
  }
}

// The first entity's "wad" key of a version-30 map names its WAD3 files.
static void LoadEntityWads(const char* text) {
  const char* p = text;
  // The text must open an entity straight away, otherwise there is no first entity to search.
  if (!Parse_TokenSimple(&p, false, false) || strcmp(Parse_TokenBuffer, "{")) return;
  for (;;) {
    if (!Parse_TokenSimple(&p, false, false) || !strcmp(Parse_TokenBuffer, "}")) return;
    char key[128];
    // One leading underscore is dropped, so "_wad" is found as well as "wad".
    const char* k = Parse_TokenBuffer[0] == '_' ? Parse_TokenBuffer + 1 : Parse_TokenBuffer;
    // The key is copied out because parsing the value overwrites Parse_TokenBuffer.
    Text_Snprintf(key, sizeof(key), "%s", k);
    for (size_t n = strlen(key); n > 0 && key[n - 1] == ' '; n--) key[n - 1] = 0;
    if (!Parse_TokenSimple(&p, false, false) || !strcmp(Parse_TokenBuffer, "}")) return;
    if (!strcmp(key, "wad")) {
      OpenWadList(Parse_TokenBuffer);
      return;
    }
  }
}

static void LoadEntities(LoadState& s) {
  Model* model = s.model;
  int32_t length = s.lumps[LUMP_ENTITIES].length;
  if (!length) return;
  // One byte more than the lump, since the file need not end its text with a zero and the parser
  // relies on one.
  model->entity_text = static_cast<char*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(length) + 1));
  memcpy(model->entity_text, LumpData(s, LUMP_ENTITIES), static_cast<size_t>(length));
  model->entity_text[length] = 0;
  // The WAD files must be open before LoadLumps reaches the textures, which is why the entities
  // are read first.
  if (model->is_halflife_map) LoadEntityWads(model->entity_text);
}

static void LoadVertexes(LoadState& s) {
  Model* model = s.model;
  model->m1_vertex_count = RecordCount(s, LUMP_VERTEXES, 12, "Mod_M1BSP_LoadVertexes");
  model->m1_vertices = FilledPoolArray<float>(model, int64_t{3} * model->m1_vertex_count);
  const unsigned char* in = LumpData(s, LUMP_VERTEXES);
  for (int32_t i = 0; i < 3 * model->m1_vertex_count; i++) model->m1_vertices[i] = Bytes_LittleFloat(in + 4 * i);
}

static bool LoadEdges(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_EDGES, 4, "Mod_M1BSP_LoadEdges");
  // The repair below points a bad edge at vertex 0, so at least one vertex has to exist.
  if (count && !model->m1_vertex_count) {
    Host_RaiseError("Mod_M1BSP_LoadEdges: %s has edges but no vertexes, cannot fix\n", model->name);
    return false;
  }
  model->m1_edge_count = count;
  model->m1_edges = FilledPoolArray<uint16_t>(model, int64_t{2} * count);
  const unsigned char* in = LumpData(s, LUMP_EDGES);
  for (int32_t i = 0; i < count; i++) {
    // The cast restores the unsigned value: vertex 40000 is read as the short -25536.
    uint16_t a = static_cast<uint16_t>(Bytes_LittleShort(in + 4 * i));
    uint16_t b = static_cast<uint16_t>(Bytes_LittleShort(in + 4 * i + 2));
    if (a >= model->m1_vertex_count || b >= model->m1_vertex_count) {
      Con_PrintFormat(
          "Mod_M1BSP_LoadEdges: %s has invalid vertex indices in edge %i (vertices %i %i >= numvertices %i)\n",
          model->name, i, a, b, model->m1_vertex_count);
      // The edge keeps its place as one of no length, so the numbers of the edges after it do not
      // shift.
      a = b = 0;
    }
    model->m1_edges[2 * i] = a;
    model->m1_edges[2 * i + 1] = b;
  }
  return true;
}

static bool LoadSurfedges(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_SURFEDGES, 4, "Mod_M1BSP_LoadSurfedges");
  // A bad index becomes edge 0, which only a map with edges has.
  if (count && !model->m1_edge_count) {
    Host_RaiseError("Mod_M1BSP_LoadSurfedges: %s has surfedges but no edges, cannot fix\n", model->name);
    return false;
  }
  model->m1_surfedge_count = count;
  model->m1_surfedges = FilledPoolArray<int32_t>(model, model->m1_surfedge_count);
  const unsigned char* in = LumpData(s, LUMP_SURFEDGES);
  for (int32_t i = 0; i < model->m1_surfedge_count; i++) {
    // A negative number names the edge of the same magnitude, so the range test is made on the
    // magnitude and the sign is stored as it stands.
    int32_t e = Bytes_LittleLong(in + 4 * i);
    // INT32_MIN has no positive twin, so it can never name an edge.
    if (e == INT32_MIN || (e < 0 ? -e : e) >= model->m1_edge_count) {
      Con_PrintFormat("Mod_M1BSP_LoadSurfedges: %s has invalid edge index %i in surfedge %i (numedges %i)\n",
                      model->name, e, i, model->m1_edge_count);
      e = 0;
    }
    model->m1_surfedges[i] = e;
  }
  return true;
}

// Accepts a side file of the right size, magic and version; prints why not
// when complain is set.
static unsigned char* LoadSideFile(const char* name, int32_t lightlength, bool complain, int64_t* sizeout) {
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(name, Mem_TemporaryPool, true, &size);
  *sizeout = size;
  if (!data) return nullptr;
  // Eight bytes of magic and version, then three bytes for each byte of the lighting lump: a lump
  // of 100 needs a file of 308.
  int64_t expected = 8 + int64_t{3} * lightlength;
  bool magic = size >= 8 && memcmp(data, "MLIT", 4) == 0;
  if (size == expected && magic) {
    int32_t version = Bytes_LittleLong(data + 4);
    // The buffer now belongs to the caller, which must free it; a refused file is freed here.
    if (version == 1) return data;
    if (complain) Con_PrintFormat("Unknown .lit file version (%d)\n", version);
  } else if (complain) {
    if (size == 8)
      Con_PrintText("Empty .lit file, ignoring\n");
    else
      Con_PrintFormat("Corrupt .lit file (file size %i bytes, should be %i bytes), ignoring\n", static_cast<int>(size),
                      static_cast<int>(expected));
  }
  MEM_FREE(data);
  return nullptr;
}

// Fills m1_light_data with three bytes per sample. A version 30 lump already has colour and is
// copied at half strength. For version 29 an accepted .lit file supplies the colour, and without
// one each brightness byte is repeated three times.
static void LoadLighting(LoadState& s) {
  Model* model = s.model;
  int32_t length = s.lumps[LUMP_LIGHTING].length;
  const unsigned char* in = LumpData(s, LUMP_LIGHTING);
  if (model->is_halflife_map) {
    if (!length) return;
    model->m1_light_data = FilledPoolArray<unsigned char>(model, length);
    // Halves each byte, so 255 is stored as 127.
    for (int32_t i = 0; i < length; i++) model->m1_light_data[i] = static_cast<unsigned char>(in[i] >> 1);
    return;
  }
  char stem[MODEL_NAME_SIZE], litname[MODEL_NAME_SIZE], dlitname[MODEL_NAME_SIZE];
  FS_CopyWithoutExtension(model->name, stem, sizeof(stem));
  Text_Snprintf(litname, sizeof(litname), "%s.lit", stem);
  Text_Snprintf(dlitname, sizeof(dlitname), "%s.dlit", stem);
  int64_t size = 0;
  unsigned char* lit = LoadSideFile(litname, length, true, &size);
  if (lit) {
    model->m1_light_data = FilledPoolArray<unsigned char>(model, int64_t{3} * length);
    if (length) memcpy(model->m1_light_data, lit + 8, static_cast<size_t>(3) * length);
    MEM_FREE(lit);
    if (developer_loading.integer) Con_PrintFormat("loaded %s\n", litname);
    // The .dlit file is looked for only once the .lit file is accepted, and a bad one is ignored
    // without a message.
    unsigned char* dlit = LoadSideFile(dlitname, length, false, &size);
    if (dlit) {
      model->m1_deluxe_data = FilledPoolArray<unsigned char>(model, int64_t{3} * length);
      if (length) memcpy(model->m1_deluxe_data, dlit + 8, static_cast<size_t>(3) * length);
      MEM_FREE(dlit);
      model->deluxe_mapping = 1;
      model->deluxe_mapping_model_space = 0;
      if (developer_loading.integer) Con_PrintFormat("loaded %s\n", dlitname);
    }
    return;
  }
  if (!length) return;
  model->m1_light_data = FilledPoolArray<unsigned char>(model, int64_t{3} * length);
  // Through a local pointer: a byte store could otherwise change the model's
  // field, which would be read again for every sample.
  unsigned char* out = model->m1_light_data;
  // A brightness of 90 becomes 90, 90, 90, so later code can read version 29 light as colour.
  for (int32_t i = 0; i < length; i++, out += 3) out[0] = out[1] = out[2] = in[i];
}

static void LoadPlanes(LoadState& s) {
  Model* model = s.model;
  model->plane_count = RecordCount(s, LUMP_PLANES, PLANE_SIZE, "Mod_M1BSP_LoadPlanes");
  model->planes = FilledPoolArray<BspPlane>(model, model->plane_count);
  const unsigned char* in = LumpData(s, LUMP_PLANES);
  for (int32_t i = 0; i < model->plane_count; i++, in += PLANE_SIZE) {
    BspPlane* plane = &model->planes[i];
    for (int j = 0; j < 3; j++) plane->normal[j] = Bytes_LittleFloat(in + PLANE_NORMAL + 4 * j);
    plane->dist = Bytes_LittleFloat(in + PLANE_DIST);
    // The last four bytes of the record are not read. The plane is classified from the normal just
    // stored, and the walks depend on that type to pick a single coordinate.
    Math_PlaneClassify(plane);
  }
}

static void LoadTexinfo(LoadState& s) {
  Model* model = s.model;
  model->m1_texinfo_count = RecordCount(s, LUMP_TEXINFO, TEXINFO_SIZE, "Mod_M1BSP_LoadTexinfo");
  model->m1_texinfos = PoolArray<BspTexInfo>(model, model->m1_texinfo_count);
  const unsigned char* in = LumpData(s, LUMP_TEXINFO);
  for (int32_t i = 0; i < model->m1_texinfo_count; i++, in += TEXINFO_SIZE) {
    BspTexInfo* info = &model->m1_texinfos[i];
    // Values 0 to 3 go to the first vector and 4 to 7 to the second; the fourth of each is its
    // offset.
    for (int j = 0; j < 8; j++) info->vecs[j / 4][j % 4] = Bytes_LittleFloat(in + TEXINFO_VECS + 4 * j);
    int32_t miptex = Bytes_LittleLong(in + TEXINFO_MIPTEX);
    info->flags = Bytes_LittleLong(in + TEXINFO_FLAGS);
    if (miptex >= 0 && miptex < model->texture_count) {
      info->texture = &model->textures[miptex];
      continue;
    }
    Con_PrintFormat("error in model \"%s\": invalid miptex index %i(of %i)\n", model->name, miptex,
                    model->texture_count);
    // The two fallbacks close the texture array: walls, then liquids.
    int32_t fallback = model->texture_count - ((info->flags & 1) ? 1 : 2);
    // With 10 textures the fallback is number 9 when bit 0 of the flags is set and 8 when not. An
    // array too short for it leaves the texture null, which SurfaceLight tests for.
    info->texture = fallback >= 0 ? &model->textures[fallback] : nullptr;
  }
}

// Turns the file's 16-bit surface numbers into 32-bit ones. The faces must be loaded by now,
// because their count is the limit, and a number past it stops the load.
static bool LoadLeaffaces(LoadState& s) {
  Model* model = s.model;
  model->leaf_surface_count = RecordCount(s, LUMP_LEAFFACES, 2, "Mod_M1BSP_LoadLeaffaces");
  model->leaf_surfaces = PoolArray<int32_t>(model, model->leaf_surface_count);
  const unsigned char* in = LumpData(s, LUMP_LEAFFACES);
  for (int32_t i = 0; i < model->leaf_surface_count; i++) {
    int32_t surface = static_cast<uint16_t>(Bytes_LittleShort(in + 2 * i));
    if (surface >= model->all_surface_count) {
      Host_RaiseError("Mod_M1BSP_LoadLeaffaces: bad surface number");
      return false;
    }
    model->leaf_surfaces[i] = surface;
  }
  return true;
}

// Keeps the compressed data only as long as it is needed: LoadLeafs unpacks it into rows and
// Bsp1_Finish frees it.
static void LoadVisibility(LoadState& s) {
  Model* model = s.model;
  int32_t length = s.lumps[LUMP_VISIBILITY].length;
  if (!length) return;
  model->m1_vis_data = FilledPoolArray<unsigned char>(model, length);
  memcpy(model->m1_vis_data, LumpData(s, LUMP_VISIBILITY), static_cast<size_t>(length));
  model->m1_vis_size = length;
}

static bool LoadSubmodels(LoadState& s) {
  Model* model = s.model;
  model->submodel_count = RecordCount(s, LUMP_MODELS, SUBMODEL_SIZE, "Mod_M1BSP_LoadSubmodels");
  // Submodel 0 is the map itself, and LoadLeafs reads its vis_leafs without asking, so there must
  // be one.
  if (!model->submodel_count) {
    Host_RaiseError("Mod_M1BSP_LoadSubmodels: %s has no models", model->name);
    return false;
  }
  model->m1_submodel_infos = PoolArray<BspSubmodelInfo>(model, model->submodel_count);
  const unsigned char* in = LumpData(s, LUMP_MODELS);
  for (int32_t i = 0; i < model->submodel_count; i++, in += SUBMODEL_SIZE) {
    BspSubmodelInfo* info = &model->m1_submodel_infos[i];
    for (int j = 0; j < 3; j++) {
      // The box grows by one unit on each side: -64 to 64 becomes -65 to 65.
      info->mins[j] = Bytes_LittleFloat(in + SUBMODEL_MINS + 4 * j) - 1;
      info->maxs[j] = Bytes_LittleFloat(in + SUBMODEL_MAXS + 4 * j) + 1;
      info->origin[j] = Bytes_LittleFloat(in + SUBMODEL_ORIGIN + 4 * j);
    }
    // The node and clip node counts are not known yet, so HeadNodesAreSound checks these at the
    // end.
    for (int j = 0; j < 4; j++) info->head_nodes[j] = Bytes_LittleLong(in + SUBMODEL_HEAD_NODES + 4 * j);
    info->vis_leafs = Bytes_LittleLong(in + SUBMODEL_VIS_LEAFS);
    info->first_face = Bytes_LittleLong(in + SUBMODEL_FIRST_FACE);
    info->face_count = Bytes_LittleLong(in + SUBMODEL_FACE_COUNT);
  }
  return true;
}

// Decodes one run-length row into out (rowbytes long) from offset on.
static void DecompressVis(const Model* model, int32_t offset, unsigned char* out, int32_t rowbytes) {
  // A zero byte is followed by the length of a run of zeros, and other bytes stand for themselves.
  // For a row of 5 the bytes 5 0 3 7 unpack to 5 0 0 0 7.
  const unsigned char* in = model->m1_vis_data + offset;
  const unsigned char* inend = model->m1_vis_data + model->m1_vis_size;
  int32_t done = 0;
  while (done < rowbytes) {
    if (in >= inend) {
      Con_PrintFormat(
          "Mod_M1BSP_DecompressVis: input underrun on model \"%s\" (decompressed %i of %i output bytes)\n",
          model->name, done, rowbytes);
      // The rest of the row keeps the 0xFF that LoadLeafs filled in, so the clusters that could
      // not be read count as visible.
      return;
    }
    // A stretch of literal bytes is copied at once, up to the next zero,
    // the row's end or the data's end.
    size_t room = static_cast<size_t>(rowbytes - done);
    // The search for a zero may pass neither the end of the row nor the end of the data, so the
    // smaller of the two is its limit.
    if (static_cast<size_t>(inend - in) < room) room = static_cast<size_t>(inend - in);
    const void* zero = memchr(in, 0, room);
    size_t literal = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - in) : room;
    if (literal) {
      memcpy(out + done, in, literal);
      in += literal;
      done += static_cast<int32_t>(literal);
      continue;
    }
    in++;  // the zero that starts a run
    if (in >= inend) {
      Con_PrintFormat(
          "Mod_M1BSP_DecompressVis: input underrun (during zero-run) on model \"%s\" (decompressed %i of %i output "
          "bytes)\n",
          model->name, done, rowbytes);
      return;
    }
    int32_t run = *in++;
    // A run that reaches past the row is cut at its end, so the row after it is left alone.
    int32_t fits = run < rowbytes - done ? run : rowbytes - done;
    memset(out + done, 0, static_cast<size_t>(fits));
    done += fits;
    if (fits < run) {
      Con_PrintFormat(
          "Mod_M1BSP_DecompressVis: output overrun on model \"%s\" (decompressed %i of %i output bytes)\n",
          model->name, done, rowbytes);
      return;
    }
  }
}

static bool LoadLeafs(LoadState& s) {
  Model* model = s.model;
  model->leaf_count = RecordCount(s, LUMP_LEAFS, LEAF_SIZE, "Mod_M1BSP_LoadLeafs");
  if (!model->leaf_count) {
    Host_RaiseError("Mod_M1BSP_LoadLeafs: %s has no leafs", model->name);
    return false;
  }
  model->leafs = PoolArray<BspLeaf>(model, model->leaf_count);
  // A cluster is a leaf past leaf 0, so more clusters than leafs mean nothing
  // and must not size the rows.
  int32_t clusters = model->m1_submodel_infos[0].vis_leafs;
  if (clusters < 0 || clusters > model->leaf_count) {
    Con_PrintFormat("Mod_M1BSP_LoadLeafs: %s claims %i visleafs but has %i leafs\n", model->name, clusters,
                    model->leaf_count);
    clusters = clusters < 0 ? 0 : model->leaf_count;
  }
  model->pvs_cluster_count = clusters;
  // One bit per cluster, rounded up to whole bytes: 10 clusters take 2.
  model->pvs_row_bytes = (clusters + 7) / 8;
  model->pvs_rows = PoolArray<unsigned char>(model, int64_t{clusters} * model->pvs_row_bytes);
  // Every row starts out seeing everything. A leaf with a negative or invalid offset keeps that,
  // so it is never hidden by missing data.
  if (model->pvs_rows) memset(model->pvs_rows, 0xFF, static_cast<size_t>(clusters) * model->pvs_row_bytes);
  const unsigned char* in = LumpData(s, LUMP_LEAFS);
  for (int32_t i = 0; i < model->leaf_count; i++, in += LEAF_SIZE) {
    BspLeaf* leaf = &model->leafs[i];
    for (int j = 0; j < 3; j++) {
      leaf->mins[j] = Bytes_LittleShort(in + LEAF_MINS + 2 * j);
      leaf->maxs[j] = Bytes_LittleShort(in + LEAF_MAXS + 2 * j);
    }
    leaf->contents = Bytes_LittleLong(in + LEAF_CONTENTS);
    int32_t first = static_cast<uint16_t>(Bytes_LittleShort(in + LEAF_FIRST_FACE));
    int32_t count = static_cast<uint16_t>(Bytes_LittleShort(in + LEAF_FACE_COUNT));
    // A bad range leaves the leaf without a surface list. The two 16-bit values add up to 131070
    // at most, so the sum cannot overflow.
    if (first + count > model->leaf_surface_count) {
      Con_PrintFormat("Mod_M1BSP_LoadLeafs: invalid leafsurface range %i:%i outside range %i:%i\n", first,
                      first + count, 0, model->leaf_surface_count);
    } else if (count) {
      leaf->first_leaf_surface = model->leaf_surfaces + first;
      leaf->leaf_surface_count = count;
    }
    // Leaf 0 gets -1. With 10 clusters, leafs 1 to 10 get 0 to 9 and leaf 11 gets -1 again.
    leaf->cluster = i - 1 < clusters ? i - 1 : -1;
    int32_t visofs = Bytes_LittleLong(in + LEAF_VISOFS);
    if (visofs >= 0 && leaf->cluster >= 0) {
      if (visofs >= model->m1_vis_size)
        Con_PrintText("Mod_M1BSP_LoadLeafs: invalid visofs\n");
      else
        DecompressVis(model, visofs, model->pvs_rows + int64_t{leaf->cluster} * model->pvs_row_bytes,
                      model->pvs_row_bytes);
    }
    memcpy(leaf->ambient_levels, in + 24, 4);
  }
  return true;
}

// Walks the graph of count nodes from every node with an explicit stack:
// false when it loops back on itself, runs deeper than the limit, or (with
// tree set) reaches a node along two ways. children(i, k) gives child k of
// node i, or -1 for a leaf.
template <typename Children>
static bool GraphIsSound(int32_t count, bool tree, Children children, const char** why) {
  // Meeting a node of colour 1 again means a loop, while colour 2 is a subtree already checked,
  // which is not walked twice.
  std::vector<unsigned char> colour(static_cast<size_t>(count), 0);  // 0 new, 1 on the path, 2 done
  std::vector<int32_t> depth(static_cast<size_t>(count), 0);         // longest way down, in nodes
  std::vector<int32_t> parents(static_cast<size_t>(count), 0);
  // Parents are counted over the whole array before the walk. This alone does not rule out loops,
  // since in a closed ring each node has just one parent.
  if (tree) {
    for (int32_t i = 0; i < count; i++)
      for (int k = 0; k < 2; k++) {
        int32_t c = children(i, k);
        if (c >= 0 && ++parents[static_cast<size_t>(c)] > 1) {
          *why = "a node has two parents";
          return false;
        }
      }
  }
  struct Frame {
    int32_t node;
    int next_child;
  };
  // The path is kept on the heap, so a very long chain in a file reaches the depth test instead of
  // exhausting the call stack.
  std::vector<Frame> stack;
  // Each node is tried as a start, because submodels enter at roots of their own and a loop need
  // not be reachable from node 0.
  for (int32_t start = 0; start < count; start++) {
    if (colour[static_cast<size_t>(start)]) continue;
    stack.push_back({start, 0});
    colour[static_cast<size_t>(start)] = 1;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next_child == 2) {
        // Both children are finished here, so their depths are final. In a chain of three nodes
        // the last gets 1, the middle 2 and the first 3; leafs add nothing.
        int32_t deepest = 0;
        for (int k = 0; k < 2; k++) {
          int32_t c = children(top.node, k);
          if (c >= 0 && depth[static_cast<size_t>(c)] > deepest) deepest = depth[static_cast<size_t>(c)];
        }
        depth[static_cast<size_t>(top.node)] = deepest + 1;
        if (deepest + 1 > BSP1_MAX_TREE_DEPTH) {
          *why = "the tree is too deep";
          return false;
        }
        colour[static_cast<size_t>(top.node)] = 2;
        stack.pop_back();
        continue;
      }
      // next_child moves on before the push below, which may relocate the stack and leave top
      // dangling; top is not used after it.
      int32_t c = children(top.node, top.next_child++);
      if (c < 0 || colour[static_cast<size_t>(c)] == 2) continue;
      if (colour[static_cast<size_t>(c)] == 1) {
        *why = "the tree loops back on itself";
        return false;
      }
      colour[static_cast<size_t>(c)] = 1;
      stack.push_back({c, 0});
    }
  }
  return true;
}

static bool LoadNodes(LoadState& s) {
  Model* model = s.model;
  model->node_count = RecordCount(s, LUMP_NODES, NODE_SIZE, "Mod_M1BSP_LoadNodes");
  if (!model->node_count) {
    Host_RaiseError("Mod_M1BSP_LoadNodes: %s has no nodes", model->name);
    return false;
  }
  model->nodes = PoolArray<BspNode>(model, model->node_count);
  // Holds the children as node numbers, with -1 for a leaf, because GraphIsSound works on numbers
  // while the nodes store pointers.
  std::vector<int32_t> childnodes(static_cast<size_t>(model->node_count) * 2, -1);
  const unsigned char* in = LumpData(s, LUMP_NODES);
  for (int32_t i = 0; i < model->node_count; i++, in += NODE_SIZE) {
    BspNode* node = &model->nodes[i];
    int32_t planeindex = Bytes_LittleLong(in + NODE_PLANE);
    if (planeindex < 0 || planeindex >= model->plane_count) {
      Host_RaiseError("Mod_M1BSP_LoadNodes: %s has invalid plane index %i in node %i (file has only %i planes)",
                      model->name, planeindex, i, model->plane_count);
      return false;
    }
    node->plane = &model->planes[planeindex];
    for (int j = 0; j < 3; j++) {
      node->mins[j] = Bytes_LittleShort(in + NODE_MINS + 2 * j);
      node->maxs[j] = Bytes_LittleShort(in + NODE_MAXS + 2 * j);
    }
    int32_t first = static_cast<uint16_t>(Bytes_LittleShort(in + NODE_FIRST_FACE));
    int32_t count = static_cast<uint16_t>(Bytes_LittleShort(in + NODE_FACE_COUNT));
    if (first + count > model->all_surface_count) {
      Con_PrintFormat("Mod_M1BSP_LoadNodes: %s has an invalid surface range in node %i\n", model->name, i);
      // The node stays in the tree, only without surfaces, as the planes and children do not
      // depend on them.
      first = count = 0;
    }
    node->first_surface = static_cast<uint16_t>(first);
    node->surface_count = static_cast<uint16_t>(count);
    for (int k = 0; k < 2; k++) {
      // Read as unsigned, so a map may have more than 32767 nodes.
      int32_t value = static_cast<uint16_t>(Bytes_LittleShort(in + NODE_CHILDREN + 2 * k));
      if (value < model->node_count) {
        node->children[k] = &model->nodes[value];
        childnodes[2 * static_cast<size_t>(i) + k] = value;
        continue;
      }
      // Values past the nodes count leafs down from the top: 65535 is leaf 0 and 65534 is leaf 1.
      // The result cannot be negative, so only the upper limit is tested.
      int32_t leaf = 65535 - value;
      if (leaf >= model->leaf_count) {
        Con_PrintFormat("Mod_M1BSP_LoadNodes: invalid leaf index %i (file has only %i leafs)\n", leaf,
                        model->leaf_count);
        // Leaf 0 exists because LoadLeafs refuses a map without leafs.
        leaf = 0;
      }
      node->children[k] = &model->leafs[leaf];
    }
  }
  const char* why = "";
  if (!GraphIsSound(model->node_count, true,
                    [&](int32_t node, int k) { return childnodes[2 * static_cast<size_t>(node) + k]; }, &why)) {
    Host_RaiseError("Mod_M1BSP_LoadNodes: %s has a broken node tree (%s)", model->name, why);
    return false;
  }
  // Has to wait for the check above, so that the links are only made on a tree without loops or
  // shared nodes. Other submodels' trees are linked in Bsp1_Finish.
  Mod_BSP_LinkParentsAndContents(&model->nodes[0], nullptr);
  return true;
}

static bool LoadClipnodes(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_CLIPNODES, CLIPNODE_SIZE, "Mod_M1BSP_LoadClipnodes");
  model->m1_clipnode_count = count;
  model->m1_clipnodes = PoolArray<BspClipNode>(model, count);
  const HullBox* boxes = model->is_halflife_map ? hull_boxes_30 : hull_boxes_29;
  // Hull 0 is missing here because BuildHull0 makes it from the render nodes. The others share one
  // array, and the first_clipnode set below is replaced for each submodel in Bsp1_Finish.
  for (int h = 1; h < MAX_BSP_HULLS; h++) {
    BspHull* hull = &model->m1_hulls[h];
    hull->clipnodes = model->m1_clipnodes;
    hull->first_clipnode = 0;
    hull->last_clipnode = count - 1;
    hull->planes = model->planes;
    for (int j = 0; j < 3; j++) {
      // The tables have four entries, so any hull number past 3 gets an empty box instead of
      // reading beyond them.
      hull->clip_mins[j] = h < 4 ? boxes[h].mins[j] : 0;
      hull->clip_maxs[j] = h < 4 ? boxes[h].maxs[j] : 0;
      hull->clip_size[j] = hull->clip_maxs[j] - hull->clip_mins[j];
    }
  }
  const unsigned char* in = LumpData(s, LUMP_CLIPNODES);
  for (int32_t i = 0; i < count; i++, in += CLIPNODE_SIZE) {
    BspClipNode* node = &model->m1_clipnodes[i];
    node->plane_index = Bytes_LittleLong(in + CLIPNODE_PLANE);
    // There is no harmless plane to put in its place, so the load stops; the walks index the
    // planes with this number unchecked.
    if (node->plane_index < 0 || node->plane_index >= model->plane_count) {
      Host_RaiseError("Corrupt clipping hull(out of range planenum)");
      return false;
    }
    for (int k = 0; k < 2; k++) {
      int32_t value = static_cast<uint16_t>(Bytes_LittleShort(in + CLIPNODE_CHILDREN + 2 * k));
      // Values past the last clip node are negative contents codes: 65535 becomes -1 and 65534
      // becomes -2. Comparing with the count instead of testing the sign lets node numbers go
      // beyond 32767.
      node->children[k] = value >= count ? value - 65536 : value;
    }
  }
  // Hulls may share subtrees, but a trace must always reach a leaf.
  const char* why = "";
  if (!GraphIsSound(count, false, [&](int32_t node, int k) { return model->m1_clipnodes[node].children[k]; }, &why)) {
    Host_RaiseError("Mod_M1BSP_LoadClipnodes: %s has a broken clipping hull (%s)", model->name, why);
    return false;
  }
  return true;
}

// Fills the model's query functions with the hull and tree versions. Bsp1_Finish may later swap
// the line and box traces, so this has to come before it.
static void SetOperationSlots(Model* model) {
  model->TraceMovingBox = Mod_M1BSP_TraceBox;
  model->TraceMovingLine = Mod_M1BSP_TraceLine;
  model->TraceMovingPoint = Mod_M1BSP_TracePoint;
  model->ContentsAtPoint = Mod_M1BSP_PointSuperContents;
  model->SuperContentsFromNative = Mod_M1BSP_SuperContentsFromNative;
  model->NativeFromSuperContents = Mod_M1BSP_NativeFromSuperContents;
  model->PVSForPoint = Mod_BSP_PVSForPoint;
  model->MergePVSForSphere = Mod_BSP_MergePVSForSphere;
  model->BoxInPVS = Mod_BSP_BoxInPVS;
  model->BoxInLeafPVS = Mod_BSP_BoxInLeafPVS;
  model->BoxInVisibleLeafs = Mod_BSP_BoxInVisibleLeafs;
  model->ClustersInBox = Mod_BSP_ClustersInBox;
  model->NudgeOutOfSolid = Mod_BSP_NudgeOutOfSolid;
  model->LeafForPoint = Mod_BSP_LeafForPoint;
  model->AmbientLevelsAtPoint = Mod_M1BSP_AmbientLevelsAtPoint;
  model->SampleLightAtPoint = Mod_M1BSP_SampleLightAtPoint;
  model->HullBoxForSize = Mod_M1BSP_HullBoxForSize;
  model->LineOfSight = Mod_M1BSP_LineOfSight;
}

// Every submodel's roots: a render node, and for the clip hulls a clip node
// or a contents code (a hull of one cell).
static bool HeadNodesAreSound(Model* model) {
  int hulls = model->is_halflife_map ? 4 : 3;  // version 29 never traces hull 3
  for (int32_t i = 0; i < model->submodel_count; i++) {
    const int32_t* heads = model->m1_submodel_infos[i].head_nodes;
    // Must be a real node: Bsp1_Finish indexes the node array with it, so a contents code is not
    // accepted here.
    bool sound = heads[0] >= 0 && heads[0] < model->node_count;
    // Only the upper limit is tested, because a negative head is a contents code and valid for a
    // clip hull.
    for (int h = 1; h < hulls; h++) sound = sound && heads[h] < model->m1_clipnode_count;
    if (!sound) {
      Host_RaiseError("Mod_M1BSP_Load: %s has invalid head nodes in model %i (%i %i %i %i)", model->name, i, heads[0],
                      heads[1], heads[2], heads[3]);
      return false;
    }
  }
  return true;
}

// Reads the lumps in order; false when a fault stopped the load.
static bool LoadLumps(LoadState& s) {
  Model* model = s.model;
  LoadEntities(s);
  LoadVertexes(s);
  if (!LoadEdges(s) || !LoadSurfedges(s)) return false;
  // Comes before the texture infos, which check their texture numbers against the count set here
  // and point into its array.
  Mod_M1BSP_LoadTextures(model, LumpData(s, LUMP_TEXTURES), static_cast<size_t>(s.lumps[LUMP_TEXTURES].length));
  LoadLighting(s);
  LoadPlanes(s);
  LoadTexinfo(s);
  int64_t lightlength = s.lumps[LUMP_LIGHTING].length;
  // The size of the stored light, not of the lump: a lump of 300 bytes gives 300 for version 30
  // and 900 for version 29, where each sample was widened to three bytes.
  int64_t lightbytes = !model->m1_light_data ? 0 : model->is_halflife_map ? lightlength : 3 * lightlength;
  if (!Bsp1_LoadFaces(model, s.base, s.lumps[LUMP_FACES], lightbytes)) return false;
  if (!LoadLeaffaces(s)) return false;
  LoadVisibility(s);
  // The order counts: the leafs take their cluster number from submodel 0, the nodes point at
  // leafs, and the head nodes are compared with the node and clip node counts.
  if (!LoadSubmodels(s) || !LoadLeafs(s) || !LoadNodes(s) || !LoadClipnodes(s) || !HeadNodesAreSound(model))
    return false;
  // Submodel clones copy the map record, slots included.
  SetOperationSlots(model);
  Bsp1_Finish(model);
  return true;
}

// Clones made by an earlier load of this map point into the pool that load
// had, which is gone: they are emptied first, so that a map that now loads
// fewer submodels, or none, leaves no clone pointing into freed memory.
static void ForgetClones(Model* map) {
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* clone = Mod_ModelAt(i);
    // Passes over empty places, the map itself, models of other maps, and anything whose name does
    // not start with the star of a submodel.
    if (!clone || clone == map || clone->parent != map || clone->name[0] != '*') continue;
    // The name, the parent and is_used survive the clearing, so the record can still be recognised
    // as a clone of this map.
    char name[MODEL_NAME_SIZE];
    memcpy(name, clone->name, sizeof(name));
    int32_t used = clone->is_used;
    memset(clone, 0, sizeof(*clone));
    memcpy(clone->name, name, sizeof(name));
    clone->parent = map;
    clone->is_used = used;
  }
}

// Checks what the loaders take for granted, a known version and lumps that lie inside the file,
// before any lump is read. When it stops early, the model has its type and format name but no
// query slots from here.
void Mod_M1BSP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  ForgetClones(model);
  int64_t size = end - start;
  model->type = MODEL_M1BSP;
  // A file too short to hold a version counts as version 0, which the test below refuses.
  int32_t version = size >= 4 ? Bytes_LittleLong(start) : 0;
  model->format_name = version == 30 ? "HLBSP" : "M1BSP";
  if (version != 29 && version != 30) {
    Host_RaiseError("Mod_M1BSP_Load: %s has wrong version number(%i should be %i(Morvo) or 30(HalfLife)",
                    model->name, version, 29);
    return;
  }
  model->is_halflife_map = version == 30;
  // The whole lump table must be present before the loop reads it.
  if (size < HEADER_SIZE) {
    Host_RaiseError("Mod_M1BSP_Load: %s is too short for its header", model->name);
    return;
  }
  LoadState s{model, start, {}};
  for (int i = 0; i < LUMP_COUNT; i++) {
    // Held in 64 bits so that the sum of two large 32-bit values cannot wrap round and pass the
    // test.
    int64_t offset = Bytes_LittleLong(start + 4 + 8 * i);
    int64_t length = Bytes_LittleLong(start + 8 + 8 * i);
    if (offset < 0 || length < 0 || offset + length > size) {
      Host_RaiseError("Mod_M1BSP_Load: %s has lump %i outside the file", model->name, i);
      return;
    }
    s.lumps[i] = {static_cast<int32_t>(offset), static_cast<int32_t>(length)};
  }
  model->map_checksum = model->map_checksum_novis = 0;
  // Starts at 1, so the entity text is left out and editing it does not change either checksum.
  for (int i = 1; i < LUMP_COUNT; i++) {
    int32_t checksum = ChecksumOf(LumpData(s, i), s.lumps[i].length);
    model->map_checksum ^= checksum;
    // This sum also skips the visibility, node and leaf lumps, so a change confined to them alters
    // map_checksum_novis not at all.
    if (i != LUMP_VISIBILITY && i != LUMP_NODES && i != LUMP_LEAFS) model->map_checksum_novis ^= checksum;
  }
  model->frame_count = 2;
  model->skin_count = 1;
  model->centre_origin = 1;
  // A map whose load stopped gets no slots: it answers no queries at all.
  LoadLumps(s);
}
