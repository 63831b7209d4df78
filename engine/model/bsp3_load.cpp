// The third-generation map loader: reads the KBSP header and each lump in
// the order later lumps need; every index into another lump is checked
// before it is kept.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/md4.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "model/bsp3_local.h"
#include "model/collision.h"
#include "model/model_texture.h"

// Turns a KBSP file image in memory into a filled-in Model. Mod_KBSP_Load picks a path by version
// number; the third-generation path builds bounds-checked lump views in a LoadState, checksums
// them and hands them to LoadLumps, which runs the stages one after another. The stages share the
// Model: earlier ones store counts and arrays there, and later ones use these to check their own
// indices and turn them into pointers. A stage that returns false has already raised its error,
// and the caller then clears the query slots it had set.
enum : int {
  LUMP_ENTITIES = 0,
  LUMP_TEXTURES = 1,
  LUMP_PLANES = 2,
  LUMP_NODES = 3,
  LUMP_LEAFS = 4,
  LUMP_LEAFFACES = 5,
  LUMP_LEAFBRUSHES = 6,
  LUMP_MODELS = 7,
  LUMP_BRUSHES = 8,
  LUMP_BRUSHSIDES = 9,
  LUMP_VERTICES = 10,
  LUMP_TRIANGLES = 11,
  LUMP_EFFECTS = 12,
  LUMP_FACES = 13,
  LUMP_LIGHTMAPS = 14,
  LUMP_LIGHTGRID = 15,
  LUMP_PVS = 16,
  LUMP_MAX = 18,
  KBSP_MIN_SIZE = 8 + 8 * 18,
  // Deepest node tree accepted: every walk of the tree recurses at most this far.
  BSP3_MAX_TREE_DEPTH = 1024,
};

// The lumps' record layouts: each field's byte offset, then the record's
// size. Names are 64 bytes, boxes six integers (mins, then maxs).
enum : int { TEXTURE_NAME = 0, TEXTURE_FLAGS = 64, TEXTURE_CONTENTS = 68, TEXTURE_SIZE = 72 };
enum : int { PLANE_NORMAL = 0, PLANE_DIST = 12, PLANE_SIZE = 16 };
enum : int { BRUSHSIDE_PLANE = 0, BRUSHSIDE_TEXTURE = 4, BRUSHSIDE_SIZE = 8, BRUSHSIDE_SIZE_48 = 12 };
enum : int { BRUSH_FIRST_SIDE = 0, BRUSH_SIDE_COUNT = 4, BRUSH_TEXTURE = 8, BRUSH_SIZE = 12 };
enum : int { EFFECT_NAME = 0, EFFECT_BRUSH = 64, EFFECT_EXTRA = 68, EFFECT_SIZE = 72 };
enum : int {
  VERTEX_POSITION = 0,
  VERTEX_TEXCOORD = 12,
  VERTEX_LIGHTMAP_TEXCOORD = 20,
  VERTEX_NORMAL = 28,
  VERTEX_COLOR = 40,  // four bytes
  VERTEX_SIZE = 44,
};
enum : int { TRIANGLE_SIZE = 12 };  // three vertex numbers
enum : int {
  SUBMODEL_MINS = 0,
  SUBMODEL_MAXS = 12,
  SUBMODEL_FIRST_FACE = 24,
  SUBMODEL_FACE_COUNT = 28,
  SUBMODEL_FIRST_BRUSH = 32,
  SUBMODEL_BRUSH_COUNT = 36,
  SUBMODEL_SIZE = 40,
};
enum : int {
  LEAF_CLUSTER = 0,
  LEAF_AREA = 4,
  LEAF_BOX = 8,
  LEAF_FIRST_FACE = 32,
  LEAF_FACE_COUNT = 36,
  LEAF_FIRST_BRUSH = 40,
  LEAF_BRUSH_COUNT = 44,
  LEAF_SIZE = 48,
};
enum : int { NODE_PLANE = 0, NODE_CHILDREN = 4, NODE_BOX = 12, NODE_SIZE = 36 };

// Lives on the stack for one load. The lump views point into the caller's file image, so the
// stages in this file copy what they keep into the model's memory pool. Entries from lump_count
// onwards stay null with length 0 from the initialiser.
struct LoadState {
  Model* model;
  int32_t version;
  int lump_count;
  Bsp3Lump lumps[LUMP_MAX];
};

// A count of zero or less gives null, so an empty lump leaves a null array beside a zero count and
// the loops over it do not run. The count is 64-bit so that callers can pass products such as 14 *
// count without overflow. Callers that need zeroed memory clear it themselves, and must skip that
// for null.
template <typename T>
static T* PoolArray(Model* model, int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(count) * sizeof(T)));
}

// Whole records of a lump; a ragged tail is reported and dropped.
static int32_t RecordCount(const LoadState& s, int lump, int32_t recordsize, const char* loader) {
  int32_t length = s.lumps[lump].length;
  // This only reports; if the call returns, loading goes on with the whole records. For example,
  // 100 bytes of 16-byte planes give 6 records, and the last 4 bytes are not read.
  if (length % recordsize) Host_RaiseError("%s: funny lump size in %s", loader, s.model->name);
  return length / recordsize;
}

// A range [first, first + count) of a list of total entries.
static bool RangeFits(int32_t first, int32_t count, int32_t total) {
  // The sum is formed in 64 bits because a first of 2147483647 with a count of 1 would overflow
  // 32. An empty range may start right at the end: first 10, count 0, total 10 passes, and the
  // pointer made from it must not be read through.
  return first >= 0 && count >= 0 && int64_t{first} + count <= total;
}

static int32_t ChecksumOf(const Bsp3Lump& lump) {
  // The digest word is read back as if its bytes in memory were little-endian.
  uint32_t value = MD4_BlockChecksum(lump.data, lump.length);
  // On a little-endian machine this round trip leaves the value as it was; on a big-endian one it
  // swaps the bytes.
  unsigned char bytes[4];
  memcpy(bytes, &value, 4);
  return Bytes_LittleLong(bytes);
}

// The count is in floats, not bytes: the source moves 4 bytes for each value written.
static void ReadFloats(const unsigned char* in, float* out, int count) {
  for (int i = 0; i < count; i++) out[i] = Bytes_LittleFloat(in + 4 * i);
}

static void ApplyGridSize(Model* model, const char* value) {
  // These defaults stand in for numbers the text does not supply. The value "32" reads one number
  // and gives 32 64 128, along with the notice below.
  float size[3] = {64, 64, 128};
  int read = sscanf(value, "%f %f %f", &size[0], &size[1], &size[2]);
  if (read < 3)
    Con_PrintFormat(
        "Mod_M3BSP_LoadEntities: funny gridsize \"%s\" in %s, interpreting as \"%f %f %f\" to match m3map2's "
        "parsing\n",
        value, model->name, size[0], size[1], size[2]);
  // Zero, negative or unbounded cells would make a grid of no or endless size.
  for (float c : size)
    if (!(c > 0) || !std::isfinite(c)) return;
  // Reached only when all three sizes are positive and finite, so one bad number leaves the whole
  // earlier cell size in place. A NaN is refused too, because it fails c > 0 and the test above is
  // negated.
  for (int i = 0; i < 3; i++) model->lightgrid_cell_size[i] = size[i];
}

// Keeps the whole entity text on the model, then scans the key and value pairs of its first block
// for map-wide settings. The default grid size is set before anything can return, so it holds when
// the lump is empty or the key is missing or refused. Text that ends early stops the scan without
// an error and keeps the settings read so far.
static void LoadEntities(LoadState& s) {
  Model* model = s.model;
  model->lightgrid_cell_size[0] = model->lightgrid_cell_size[1] = 64;
  model->lightgrid_cell_size[2] = 128;
  const Bsp3Lump& lump = s.lumps[LUMP_ENTITIES];
  if (!lump.length) return;
  // The extra byte is for the terminating zero: the lump is counted by length, while the parser is
  // given only a pointer.
  model->entity_text = static_cast<char*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(lump.length) + 1));
  memcpy(model->entity_text, lump.data, static_cast<size_t>(lump.length));
  model->entity_text[lump.length] = 0;
  model->deluxe_mapping = model->deluxe_mapping_model_space = 0;
  const char* p = model->entity_text;
  if (!Parse_TokenSimple(&p, false, false) || Parse_TokenBuffer[0] != '{') return;
  for (;;) {
    // The closing brace ends the function, not just the block, so later entities are not parsed
    // here.
    if (!Parse_TokenSimple(&p, false, false) || Parse_TokenBuffer[0] == '}') return;
    char key[128];
    // Parse_TokenBuffer is refilled by each parse call, so the key must be copied out before its
    // value is read. One leading underscore is dropped, which makes "_deluxeMaps" and "deluxeMaps"
    // the same key.
    Text_Snprintf(key, sizeof(key), "%s", Parse_TokenBuffer[0] == '_' ? Parse_TokenBuffer + 1 : Parse_TokenBuffer);
    // Trailing spaces are cut from the end backwards so that "gridsize " still matches. The n > 0
    // test keeps key[n - 1] valid when the key is empty or all spaces.
    for (size_t n = strlen(key); n > 0 && key[n - 1] == ' '; n--) key[n - 1] = 0;
    if (!Parse_TokenSimple(&p, false, false)) return;
    char value[PARSE_TOKEN_SIZE];
    Text_Snprintf(value, sizeof(value), "%s", Parse_TokenBuffer);
    if (!strcasecmp(key, "gridsize")) {
      ApplyGridSize(model, value);
    } else if (!strcmp(key, "deluxeMaps")) {
      // Both values turn deluxe mapping on; "1" also marks the directions as model space. Another
      // value changes nothing, which leaves the zeros set before the scan unless an earlier pair
      // set them.
      if (!strcmp(value, "1")) {
        model->deluxe_mapping = 1;
        model->deluxe_mapping_model_space = 1;
      } else if (!strcmp(value, "2")) {
        model->deluxe_mapping = 1;
        model->deluxe_mapping_model_space = 0;
      }
    }
  }
}

// Its texture_count is the limit that the brush side and brush stages check against, so it has to
// run before them.
static void LoadTextures(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_TEXTURES, TEXTURE_SIZE, "Mod_M3BSP_LoadTextures");
  model->texture_count = count;
  model->textures = PoolArray<ModelTexture>(model, count);
  // With no records the array is null, so the clear is skipped.
  if (count) memset(model->textures, 0, sizeof(ModelTexture) * static_cast<size_t>(count));
  const unsigned char* in = s.lumps[LUMP_TEXTURES].data;
  int flags = TEXF_MIPMAP | TEXF_COMPRESS | (r_picmipworld.integer ? TEXF_PICMIP : 0);
  for (int32_t i = 0; i < count; i++, in += TEXTURE_SIZE) {
    ModelTexture* texture = &model->textures[i];
    char name[64];
    // The name field is 64 bytes and may be full, with no zero in it. Copying 63 and setting the
    // last one keeps the string from running on into the flags.
    memcpy(name, in + TEXTURE_NAME, 63);
    name[63] = 0;
    int32_t surfaceflags = Bytes_LittleLong(in + TEXTURE_FLAGS);
    int32_t supercontents = Mod_M3BSP_SuperContentsFromNative(model, Bytes_LittleLong(in + TEXTURE_CONTENTS));
    Text_Snprintf(texture->name, sizeof(texture->name), "%s", name);
    // Both values are stored before Mod_TextureFromShader, so they are there while it runs, and
    // once more after it, so the file's values stand whatever the call left in those fields.
    // Dropping the second pair would let the shader's values win if it sets them.
    texture->surfaceflags = surfaceflags;
    texture->supercontents = supercontents;
    Mod_TextureFromShader(texture, name, true, true, flags);
    texture->surfaceflags = surfaceflags;
    texture->supercontents = supercontents;
  }
}

static void LoadPlanes(LoadState& s) {
  Model* model = s.model;
  model->plane_count = RecordCount(s, LUMP_PLANES, PLANE_SIZE, "Mod_M3BSP_LoadPlanes");
  model->planes = PoolArray<BspPlane>(model, model->plane_count);
  const unsigned char* in = s.lumps[LUMP_PLANES].data;
  for (int32_t i = 0; i < model->plane_count; i++, in += PLANE_SIZE) {
    BspPlane* plane = &model->planes[i];
    memset(plane, 0, sizeof(*plane));
    ReadFloats(in + PLANE_NORMAL, plane->normal, 3);
    plane->dist = Bytes_LittleFloat(in + PLANE_DIST);
    // Runs last because it works from the finished normal. The traces branch on plane->type, and
    // the memset alone leaves that at 0, which they would take for an x-axis plane.
    Math_PlaneClassify(plane);
  }
}

// Replaces the plane and texture numbers of each side with pointers, so both arrays must be
// complete and stay where they are. The count and the array reach the model only after every
// record has passed; on a failure the model keeps no reference to the half-filled array. The other
// stages that return bool follow the same rule.
static bool LoadBrushSides(LoadState& s) {
  Model* model = s.model;
  // Version 48 records are 4 bytes longer, but the plane and texture numbers sit at the same
  // offsets, so only the step between records differs.
  int32_t size = s.version == 48 ? BRUSHSIDE_SIZE_48 : BRUSHSIDE_SIZE;
  int32_t count = RecordCount(s, LUMP_BRUSHSIDES, size, "Mod_M3BSP_LoadBrushSides");
  BspBrushSide* sides = PoolArray<BspBrushSide>(model, count);
  const unsigned char* in = s.lumps[LUMP_BRUSHSIDES].data;
  for (int32_t i = 0; i < count; i++, in += size) {
    int32_t planeindex = Bytes_LittleLong(in + BRUSHSIDE_PLANE);
    int32_t textureindex = Bytes_LittleLong(in + BRUSHSIDE_TEXTURE);
    if (planeindex < 0 || planeindex >= model->plane_count) {
      Host_RaiseError("Mod_M3BSP_LoadBrushSides: invalid planeindex %i (%i planes)", planeindex, model->plane_count);
      return false;
    }
    if (textureindex < 0 || textureindex >= model->texture_count) {
      Host_RaiseError("Mod_M3BSP_LoadBrushSides: invalid textureindex %i (%i textures)", textureindex,
                      model->texture_count);
      return false;
    }
    sides[i].plane = &model->planes[planeindex];
    sides[i].texture = &model->textures[textureindex];
  }
  model->brush_side_count = count;
  model->brush_sides = sides;
  return true;
}

// Checks each brush's side range and texture, then gathers its side planes into a scratch list
// from which the collision brush is built. Needs brush_side_count and brush_sides, so
// LoadBrushSides must have succeeded first.
static bool LoadBrushes(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_BRUSHES, BRUSH_SIZE, "Mod_M3BSP_LoadBrushes");
  BspBrush* brushes = PoolArray<BspBrush>(model, count);
  std::vector<CollisionPlane> planes;  // grows to the largest side count met
  const unsigned char* in = s.lumps[LUMP_BRUSHES].data;
  for (int32_t i = 0; i < count; i++, in += BRUSH_SIZE) {
    int32_t first = Bytes_LittleLong(in + BRUSH_FIRST_SIDE), sides = Bytes_LittleLong(in + BRUSH_SIDE_COUNT);
    int32_t textureindex = Bytes_LittleLong(in + BRUSH_TEXTURE);
    if (!RangeFits(first, sides, model->brush_side_count)) {
      Host_RaiseError("Mod_M3BSP_LoadBrushes: invalid brushside range %i : %i (%i brushsides)", first,
                      static_cast<int>(int64_t{first} + sides), model->brush_side_count);
      return false;
    }
    if (textureindex < 0 || textureindex >= model->texture_count) {
      Host_RaiseError("Mod_M3BSP_LoadBrushes: invalid textureindex %i (%i textures)", textureindex,
                      model->texture_count);
      return false;
    }
    BspBrush* brush = &brushes[i];
    // With no sides at all the array is null, and RangeFits has then let through only first 0 and
    // count 0.
    brush->first_side = model->brush_sides ? model->brush_sides + first : nullptr;
    brush->side_count = sides;
    brush->texture = &model->textures[textureindex];
    // The list never shrinks, so after a brush of 12 sides one of 6 leaves six stale planes at the
    // end. That is why the build below is passed sides and not planes.size().
    if (planes.size() < static_cast<size_t>(sides)) planes.resize(static_cast<size_t>(sides));
    int32_t surfaceflags = 0;
    for (int32_t k = 0; k < sides; k++) {
      const BspBrushSide* side = &brush->first_side[k];
      CollisionPlane* plane = &planes[static_cast<size_t>(k)];
      for (int j = 0; j < 3; j++) plane->normal[j] = side->plane->normal[j];
      plane->dist = side->plane->dist;
      plane->m3surfaceflags = side->texture->surfaceflags;
      plane->texture = side->texture;
      // The brush gets the union of its sides' flags: sides with flags 1 and 4 give 5. Its
      // contents, by contrast, come from the brush's own texture alone.
      surfaceflags |= side->texture->surfaceflags;
    }
    // A null result needs no check here, since the traces skip brushes whose collision_brush is
    // null.
    brush->collision_brush = Collision_NewBrushFromPlanes(model->memory_pool, sides, planes.data(),
                                                          brush->texture->supercontents, surfaceflags, brush->texture,
                                                          1);
    CL_LoadingKeepalive(false);
  }
  model->brush_count = count;
  model->brushes = brushes;
  return true;
}

// Must follow LoadBrushes, whose brush_count is the limit here. A bad brush number is replaced
// with -1 instead of stopping the load, so there is no result to return.
static void LoadEffects(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_EFFECTS, EFFECT_SIZE, "Mod_M3BSP_LoadEffects");
  model->m3_effect_count = count;
  model->m3_effects = PoolArray<BspEffect>(model, count);
  const unsigned char* in = s.lumps[LUMP_EFFECTS].data;
  for (int32_t i = 0; i < count; i++, in += EFFECT_SIZE) {
    BspEffect* effect = &model->m3_effects[i];
    memcpy(effect->shader_name, in + EFFECT_NAME, 63);
    effect->shader_name[63] = 0;
    effect->brush_index = Bytes_LittleLong(in + EFFECT_BRUSH);
    effect->extra = Bytes_LittleLong(in + EFFECT_EXTRA);
    // Negative values other than -1 name no brush either.
    if (effect->brush_index >= model->brush_count || effect->brush_index < -1) {
      Con_PrintFormat("Mod_M3BSP_LoadEffects: invalid brushindex %i (%i brushes), setting to -1\n",
                      effect->brush_index, model->brush_count);
      effect->brush_index = -1;
    }
  }
}

static void LoadVertices(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_VERTICES, VERTEX_SIZE, "Mod_M3BSP_LoadVertices");
  model->m3_vertex_count = count;
  // One allocation holds all five arrays, 14 floats for each vertex. With 100 vertices the
  // positions start at 0, normals at 300, texcoords at 600, lightmap texcoords at 800 and colours
  // at 1000, ending at 1400. Only m3_positions is the address of an allocation, so the other four
  // cannot be released on their own.
  float* block = PoolArray<float>(model, int64_t{14} * count);
  model->m3_positions = block;
  model->m3_normals = block ? block + 3 * count : nullptr;
  model->m3_texcoords = block ? block + 6 * count : nullptr;
  model->m3_lightmap_texcoords = block ? block + 8 * count : nullptr;
  model->m3_colors = block ? block + 10 * count : nullptr;
  const unsigned char* in = s.lumps[LUMP_VERTICES].data;
  for (int32_t i = 0; i < count; i++, in += VERTEX_SIZE) {
    ReadFloats(in + VERTEX_POSITION, model->m3_positions + 3 * i, 3);
    ReadFloats(in + VERTEX_TEXCOORD, model->m3_texcoords + 2 * i, 2);
    ReadFloats(in + VERTEX_LIGHTMAP_TEXCOORD, model->m3_lightmap_texcoords + 2 * i, 2);
    ReadFloats(in + VERTEX_NORMAL, model->m3_normals + 3 * i, 3);
    // Scales a colour byte to the range 0 to 1: 255 becomes 1 and 51 becomes about 0.2.
    for (int j = 0; j < 4; j++) model->m3_colors[4 * i + j] = in[VERTEX_COLOR + j] * (1.0f / 255.0f);
  }
}

static void LoadTriangles(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_TRIANGLES, TRIANGLE_SIZE, "Mod_M3BSP_LoadTriangles");
  // The repair in the loop below sets bad indices to 0, which is only valid when there is at least
  // one vertex. Without vertices the triangles are therefore dropped as a whole.
  if (count && !model->m3_vertex_count) {
    Con_PrintFormat("Mod_M3BSP_LoadTriangles: %s has triangles but no vertexes, broken compiler, ignoring problem\n",
                    model->name);
    count = 0;
  }
  model->m3_triangle_count = count;
  model->m3_elements = PoolArray<int32_t>(model, int64_t{3} * count);
  const unsigned char* in = s.lumps[LUMP_TRIANGLES].data;
  // Walks the vertex numbers as one flat list, three to a triangle, so a bad one is replaced
  // without dropping its triangle.
  for (int32_t i = 0; i < 3 * count; i++) {
    int32_t index = Bytes_LittleLong(in + 4 * i);
    if (index < 0 || index >= model->m3_vertex_count) {
      Con_PrintFormat("Mod_M3BSP_LoadTriangles: invalid vertexindex %i (%i vertices), setting to 0\n", index,
                      model->m3_vertex_count);
      index = 0;
    }
    model->m3_elements[i] = index;
  }
}

// Records each submodel's box and its ranges of faces and brushes. It checks them against
// all_surface_count and brush_count, so it runs after the face and brush stages.
static bool LoadModels(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_MODELS, SUBMODEL_SIZE, "Mod_M3BSP_LoadModels");
  M3SubmodelInfo* infos = PoolArray<M3SubmodelInfo>(model, count);
  const unsigned char* in = s.lumps[LUMP_MODELS].data;
  for (int32_t i = 0; i < count; i++, in += SUBMODEL_SIZE) {
    M3SubmodelInfo* info = &infos[i];
    ReadFloats(in + SUBMODEL_MINS, info->mins, 3);
    ReadFloats(in + SUBMODEL_MAXS, info->maxs, 3);
    info->first_face = Bytes_LittleLong(in + SUBMODEL_FIRST_FACE);
    info->face_count = Bytes_LittleLong(in + SUBMODEL_FACE_COUNT);
    info->first_brush = Bytes_LittleLong(in + SUBMODEL_FIRST_BRUSH);
    info->brush_count = Bytes_LittleLong(in + SUBMODEL_BRUSH_COUNT);
    if (!RangeFits(info->first_face, info->face_count, model->all_surface_count)) {
      Host_RaiseError("Mod_M3BSP_LoadModels: invalid face range %i : %i (%i faces)", info->first_face,
                      static_cast<int>(int64_t{info->first_face} + info->face_count), model->all_surface_count);
      return false;
    }
    if (!RangeFits(info->first_brush, info->brush_count, model->brush_count)) {
      Host_RaiseError("Mod_M3BSP_LoadModels: invalid brush range %i : %i (%i brushes)", info->first_brush,
                      static_cast<int>(int64_t{info->first_brush} + info->brush_count), model->brush_count);
      return false;
    }
  }
  model->m3_submodel_info_count = count;
  model->m3_submodel_infos = infos;
  return true;
}

// Reads one list of indices below limit; false after its message.
static bool LoadIndexList(LoadState& s, int lump, const char* loader, const char* what, const char* of,
                          int32_t limit, int32_t* countout, int32_t** listout) {
  Model* model = s.model;
  // The two callers differ only in limit and output: brush numbers stay below brush_count, face
  // numbers below all_surface_count. The three strings serve the messages alone. The outputs are
  // written together at the end, so a failed list leaves them as they were.
  int32_t count = RecordCount(s, lump, 4, loader);
  int32_t* list = PoolArray<int32_t>(model, count);
  const unsigned char* in = s.lumps[lump].data;
  for (int32_t i = 0; i < count; i++) {
    int32_t index = Bytes_LittleLong(in + 4 * i);
    if (index < 0 || index >= limit) {
      Host_RaiseError("%s: invalid %s index %i (%i %s)", loader, what, index, limit, of);
      return false;
    }
    list[i] = index;
  }
  *countout = count;
  *listout = list;
  return true;
}

// Widens the file's integer box by one unit on each side, so a box from -64 to 64 becomes -65 to
// 65. Overlap tests against it then err towards testing too much, not too little.
static void ReadBox(const unsigned char* in, float mins[3], float maxs[3]) {
  for (int j = 0; j < 3; j++) {
    mins[j] = static_cast<float>(Bytes_LittleLong(in + 4 * j)) - 1;
    maxs[j] = static_cast<float>(Bytes_LittleLong(in + 12 + 4 * j)) + 1;
  }
}

// Turns each leaf's ranges into pointers into the two index lists, so both lists must be loaded
// before it. LoadNodes in turn points at these leafs.
static bool LoadLeafs(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_LEAFS, LEAF_SIZE, "Mod_M3BSP_LoadLeafs");
  BspLeaf* leafs = PoolArray<BspLeaf>(model, count);
  // The clear also leaves the plane field null, and that is how the tree walks tell a leaf from a
  // node.
  if (count > 0) memset(leafs, 0, sizeof(BspLeaf) * static_cast<size_t>(count));
  const unsigned char* in = s.lumps[LUMP_LEAFS].data;
  for (int32_t i = 0; i < count; i++, in += LEAF_SIZE) {
    BspLeaf* leaf = &leafs[i];
    leaf->cluster = Bytes_LittleLong(in + LEAF_CLUSTER);
    leaf->area = Bytes_LittleLong(in + LEAF_AREA);
    ReadBox(in + LEAF_BOX, leaf->mins, leaf->maxs);
    int32_t firstface = Bytes_LittleLong(in + LEAF_FIRST_FACE), faces = Bytes_LittleLong(in + LEAF_FACE_COUNT);
    int32_t firstbrush = Bytes_LittleLong(in + LEAF_FIRST_BRUSH), brushes = Bytes_LittleLong(in + LEAF_BRUSH_COUNT);
    if (!RangeFits(firstface, faces, model->leaf_surface_count)) {
      Host_RaiseError("Mod_M3BSP_LoadLeafs: invalid leafsurface range %i : %i (%i leafsurfaces)", firstface,
                      static_cast<int>(int64_t{firstface} + faces), model->leaf_surface_count);
      return false;
    }
    if (!RangeFits(firstbrush, brushes, model->leaf_brush_count)) {
      Host_RaiseError("Mod_M3BSP_LoadLeafs: invalid leafbrush range %i : %i (%i leafbrushes)", firstbrush,
                      static_cast<int>(int64_t{firstbrush} + brushes), model->leaf_brush_count);
      return false;
    }
    leaf->leaf_surface_count = faces;
    leaf->first_leaf_surface = model->leaf_surfaces ? model->leaf_surfaces + firstface : nullptr;
    leaf->leaf_brush_count = brushes;
    leaf->first_leaf_brush = model->leaf_brushes ? model->leaf_brushes + firstbrush : nullptr;
    // Sums up the leaf's surfaces in one flag so that a trace can pass over a leaf with nothing to
    // collide with. It reads the surfaces, so the faces must be loaded; the listed numbers were
    // already checked against their count.
    for (int32_t k = 0; k < faces; k++)
      if (model->surfaces[leaf->first_leaf_surface[k]].collision_triangle_count > 0) leaf->has_collision_surfaces = 1;
  }
  model->leaf_count = count;
  model->leafs = leafs;
  return true;
}

// Every node reached from the root once only and no deeper than the limit,
// so that recursive walks end.
static bool TreeIsSound(int32_t nodecount, const std::vector<int32_t>& childnodes) {
  // A node is marked when it is pushed, so a second link to it fails at once, as does a link back
  // to the root. No node is pushed twice, so the loop ends even on a cyclic tree. Nodes the root
  // does not reach are not examined.
  std::vector<unsigned char> seen(static_cast<size_t>(nodecount), 0);
  // An explicit stack keeps this check from recursing on a tree that may be too deep. The root
  // counts as depth 1, so a chain of 1024 nodes passes and one of 1025 is refused.
  std::vector<std::pair<int32_t, int32_t>> stack{{0, 1}};
  seen[0] = 1;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > BSP3_MAX_TREE_DEPTH) return false;
    for (int k = 0; k < 2; k++) {
      int32_t c = childnodes[2 * static_cast<size_t>(node) + k];
      if (c < 0) continue;
      if (seen[static_cast<size_t>(c)]) return false;
      seen[static_cast<size_t>(c)] = 1;
      stack.push_back({c, depth + 1});
    }
  }
  return true;
}

// Resolves each node's plane and two children to pointers. A child may be a node further on in the
// lump, since the whole array is allocated before the first record is read.
static bool LoadNodes(LoadState& s) {
  Model* model = s.model;
  int32_t count = RecordCount(s, LUMP_NODES, NODE_SIZE, "Mod_M3BSP_LoadNodes");
  // Every walk starts at the first node.
  if (!count) {
    Host_RaiseError("Mod_M3BSP_LoadNodes: %s has no nodes", model->name);
    return false;
  }
  BspNode* nodes = PoolArray<BspNode>(model, count);
  memset(nodes, 0, sizeof(BspNode) * static_cast<size_t>(count));
  // A copy of the tree by number for TreeIsSound. Entries left at -1 are leaf children, which end
  // a branch.
  std::vector<int32_t> childnodes(static_cast<size_t>(count) * 2, -1);
  const unsigned char* in = s.lumps[LUMP_NODES].data;
  for (int32_t i = 0; i < count; i++, in += NODE_SIZE) {
    BspNode* node = &nodes[i];
    int32_t planeindex = Bytes_LittleLong(in + NODE_PLANE);
    if (planeindex < 0 || planeindex >= model->plane_count) {
      Host_RaiseError("Mod_M3BSP_LoadNodes: invalid planeindex %i (%i planes)", planeindex, model->plane_count);
      return false;
    }
    node->plane = &model->planes[planeindex];
    for (int k = 0; k < 2; k++) {
      int32_t child = Bytes_LittleLong(in + NODE_CHILDREN + 4 * k);
      if (child >= 0) {
        if (child >= count) {
          Host_RaiseError("Mod_M3BSP_LoadNodes: invalid child node index %i (%i nodes)", child, count);
          return false;
        }
        node->children[k] = &nodes[child];
        childnodes[2 * static_cast<size_t>(i) + k] = child;
        continue;
      }
      // Negative numbers name leafs counted from -1: child -1 is leaf 0 and child -5 is leaf 4.
      // The result cannot be negative, so only the upper limit is tested.
      int64_t leaf = -1 - int64_t{child};
      if (leaf >= model->leaf_count) {
        Host_RaiseError("Mod_M3BSP_LoadNodes: invalid child leaf index %i (%i leafs)", static_cast<int>(leaf),
                        model->leaf_count);
        return false;
      }
      node->children[k] = &model->leafs[leaf];
    }
    ReadBox(in + NODE_BOX, node->mins, node->maxs);
  }
  if (!TreeIsSound(count, childnodes)) {
    Host_RaiseError("Mod_M3BSP_LoadNodes: %s has a broken node tree", model->name);
    return false;
  }
  model->node_count = count;
  model->nodes = nodes;
  // Comes after the tree check so that it is given a tree without loops and within the depth
  // limit. The root has no parent, hence the null.
  Mod_BSP_LinkParentsAndContents(&model->nodes[0], nullptr);
  return true;
}

// Fills the table of visibility rows, one per cluster with one bit for each cluster. It must run
// after LoadLeafs, because it reads the leafs' clusters and may set them to -1, which the line of
// sight test treats as blocked.
static bool LoadVisibility(LoadState& s) {
  Model* model = s.model;
  const Bsp3Lump& lump = s.lumps[LUMP_PVS];
  int32_t clusters, rowbytes;
  if (!lump.length) {
    int32_t highest = -1;
    for (int32_t i = 0; i < model->leaf_count; i++)
      if (model->leafs[i].cluster > highest) highest = model->leafs[i].cluster;
    // Clusters are numbered by the file: one past the leafs would only size a
    // needlessly huge table.
    if (highest >= model->leaf_count) {
      Host_RaiseError("Mod_M3BSP_LoadPVS: funny lump size in %s", model->name);
      return false;
    }
    // At least one cluster is made even when all leafs have -1, so the table is never empty. A
    // highest cluster of 9 gives 10 clusters, 2 bytes a row and 20 bytes, all set to 0xFF so that
    // everything sees everything.
    clusters = highest + 1 < 1 ? 1 : highest + 1;
    rowbytes = (clusters + 7) / 8;
    model->pvs_rows = PoolArray<unsigned char>(model, int64_t{clusters} * rowbytes);
    memset(model->pvs_rows, 0xFF, static_cast<size_t>(clusters) * static_cast<size_t>(rowbytes));
  } else {
    if (lump.length <= 8) {
      Host_RaiseError("Mod_M3BSP_LoadPVS: funny lump size in %s", model->name);
      return false;
    }
    clusters = Bytes_LittleLong(lump.data);
    rowbytes = Bytes_LittleLong(lump.data + 4);
    if (clusters < 0 || rowbytes < 0) {
      Host_RaiseError("Mod_M3BSP_LoadPVS: funny lump size in %s", model->name);
      return false;
    }
    // A row needs one bit per cluster, rounded up to bytes: 100 clusters need 207 / 8 - 13 = 12
    // whole bytes plus a partial one, so 13. Longer rows are accepted and kept at their own
    // length.
    if (rowbytes < (int64_t{clusters} + 7) / 8) {
      Host_RaiseError("Mod_M3BSP_LoadPVS: (chainlength = %i) < ((numclusters = %i) + 7) / 8", rowbytes, clusters);
      return false;
    }
    // Formed in 64 bits because two large counts would overflow 32. The 8 is for the two counts in
    // front: 100 rows of 13 bytes need 1308.
    int64_t needed = int64_t{clusters} * rowbytes + 8;
    if (needed > lump.length) {
      Host_RaiseError(
          "Mod_M3BSP_LoadPVS: lump too small ((numclusters = %i) * (chainlength = %i) + sizeof(m3dpvs_t) == %i bytes, "
          "lump is %i bytes)",
          clusters, rowbytes, static_cast<int>(needed), lump.length);
      return false;
    }
    model->pvs_rows = PoolArray<unsigned char>(model, needed - 8);
    // Zero clusters or zero row bytes leave no rows and a null table, so there is nothing to copy.
    if (needed > 8) memcpy(model->pvs_rows, lump.data + 8, static_cast<size_t>(needed - 8));
  }
  model->pvs_cluster_count = clusters;
  model->pvs_row_bytes = rowbytes;
  // A cluster past the rows is outside the visibility data.
  for (int32_t i = 0; i < model->leaf_count; i++)
    if (model->leafs[i].cluster >= clusters) model->leafs[i].cluster = -1;
  return true;
}

static void SetOperationSlots(Model* model) {
  model->TraceMovingBox = Mod_M3BSP_TraceBox;
  model->TraceMovingLine = Mod_M3BSP_TraceLine;
  model->TraceMovingPoint = Mod_M3BSP_TracePoint;
  model->ContentsAtPoint = Mod_M3BSP_PointSuperContents;
  model->LineOfSight = Mod_M3BSP_LineOfSight;
  model->SuperContentsFromNative = Mod_M3BSP_SuperContentsFromNative;
  model->NativeFromSuperContents = Mod_M3BSP_NativeFromSuperContents;
  model->PVSForPoint = Mod_BSP_PVSForPoint;
  model->MergePVSForSphere = Mod_BSP_MergePVSForSphere;
  model->BoxInPVS = Mod_BSP_BoxInPVS;
  model->BoxInLeafPVS = Mod_BSP_BoxInLeafPVS;
  model->BoxInVisibleLeafs = Mod_BSP_BoxInVisibleLeafs;
  model->ClustersInBox = Mod_BSP_ClustersInBox;
  model->NudgeOutOfSolid = Mod_BSP_NudgeOutOfSolid;
  model->LeafForPoint = Mod_BSP_LeafForPoint;
  model->SampleLightAtPoint = Mod_M3BSP_SampleLightAtPoint;
  model->AmbientLevelsAtPoint = nullptr;
  model->HullBoxForSize = nullptr;
}

// A map whose load stopped answers no queries: its tables are incomplete.
static void ClearOperationSlots(Model* model) {
  // SuperContentsFromNative and NativeFromSuperContents stay set. AmbientLevelsAtPoint and
  // HullBoxForSize are not listed because SetOperationSlots already made them null.
  model->TraceMovingBox = nullptr;
  model->TraceMovingLine = nullptr;
  model->TraceMovingPoint = nullptr;
  model->ContentsAtPoint = nullptr;
  model->LineOfSight = nullptr;
  model->PVSForPoint = nullptr;
  model->MergePVSForSphere = nullptr;
  model->BoxInPVS = nullptr;
  model->BoxInLeafPVS = nullptr;
  model->BoxInVisibleLeafs = nullptr;
  model->ClustersInBox = nullptr;
  model->NudgeOutOfSolid = nullptr;
  model->LeafForPoint = nullptr;
  model->SampleLightAtPoint = nullptr;
}

// The order is fixed by what each stage looks up. Brush sides need textures and planes, brushes
// need sides, and effects and submodels need brushes. Leafs need the surfaces and both index
// lists, nodes need leafs, and visibility edits the leafs. Bsp3_Finish runs only when all stages
// before it have passed.
static bool LoadLumps(LoadState& s) {
  Model* model = s.model;
  LoadEntities(s);
  LoadTextures(s);
  LoadPlanes(s);
  if (!LoadBrushSides(s) || !LoadBrushes(s)) return false;
  LoadEffects(s);
  LoadVertices(s);
  LoadTriangles(s);
  Bsp3_LoadLightmaps(model, s.lumps[LUMP_LIGHTMAPS], s.lumps[LUMP_FACES]);
  if (!Bsp3_LoadFaces(model, s.lumps[LUMP_FACES])) return false;
  if (!LoadModels(s)) return false;
  if (!LoadIndexList(s, LUMP_LEAFBRUSHES, "Mod_M3BSP_LoadLeafBrushes", "brush", "brushes", model->brush_count,
                     &model->leaf_brush_count, &model->leaf_brushes))
    return false;
  if (!LoadIndexList(s, LUMP_LEAFFACES, "Mod_M3BSP_LoadLeafFaces", "face", "faces", model->all_surface_count,
                     &model->leaf_surface_count, &model->leaf_surfaces))
    return false;
  if (!LoadLeafs(s) || !LoadNodes(s)) return false;
  Bsp3_LoadLightGrid(model, s.lumps[LUMP_LIGHTGRID]);
  if (!LoadVisibility(s)) return false;
  Bsp3_Finish(model);
  return true;
}

static void Mod_M3BSP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  int64_t size = end - start;
  model->format_name = "M3BSP";
  model->type = MODEL_M3BSP;
  model->frame_count = 2;
  model->skin_count = 1;
  // The limit of 152 bytes covers a table of 18 lumps and is applied to all versions, although 17
  // entries end at byte 144. It makes the table reads below stay inside the file.
  if (size < KBSP_MIN_SIZE) {
    Host_RaiseError("Mod_M3BSP_Load: %s is smaller than its header", model->name);
    return;
  }
  model->centre_origin = 1;
  // From here on a failing exit has to call ClearOperationSlots, or the model would offer queries
  // over tables that were not filled.
  SetOperationSlots(model);
  LoadState s{model, Bytes_LittleLong(start + 4), 0, {}};
  s.lump_count = s.version == 47 ? 18 : 17;
  for (int i = 0; i < s.lump_count; i++) {
    int64_t offset = Bytes_LittleLong(start + 8 + 8 * i);
    int64_t length = Bytes_LittleLong(start + 12 + 8 * i);
    if (offset < 0 || offset > size) {
      Host_RaiseError("Mod_M3BSP_Load: %s has a lump that starts outside the file!", model->name);
      ClearOperationSlots(model);
      return;
    }
    // Both numbers are 64-bit, so the sum cannot wrap. In a file of 1000 bytes, offset 900 with
    // length 200 ends at 1100 and is refused; an empty lump at offset 1000 passes.
    if (length < 0 || offset + length > size) {
      Host_RaiseError("Mod_M3BSP_Load: %s has a lump that ends outside the file!", model->name);
      ClearOperationSlots(model);
      return;
    }
    s.lumps[i] = {start + offset, static_cast<int32_t>(length)};
  }
  model->map_checksum = model->map_checksum_novis = 0;
  // Starts at 1 to leave out the entity lump, so maps that differ only in their entity text get
  // the same checksums.
  for (int i = 1; i < s.lump_count; i++) {
    int32_t checksum = ChecksumOf(s.lumps[i]);
    model->map_checksum ^= checksum;
    // The second checksum leaves out nodes, leafs and visibility, so changes limited to those
    // three lumps alter map_checksum but not map_checksum_novis.
    if (i == LUMP_NODES || i == LUMP_LEAFS || i == LUMP_PVS) continue;
    model->map_checksum_novis ^= checksum;
    CL_LoadingKeepalive(false);
  }
  if (!LoadLumps(s)) ClearOperationSlots(model);
}

static void Mod_M2BSP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  Host_RaiseError("Mod_M2BSP_Load: not yet implemented");
  model->format_name = "M2BSP";
  model->type = MODEL_M2BSP;
  int64_t size = end - start;
  if (size < 8 + 8 * 19) return;
  model->map_checksum = model->map_checksum_novis = 0;
  for (int i = 1; i < 19; i++) {
    int64_t offset = Bytes_LittleLong(start + 8 + 8 * i);
    int64_t length = Bytes_LittleLong(start + 12 + 8 * i);
    if (offset < 0 || length < 0 || offset + length > size) return;
    int32_t checksum = ChecksumOf({start + offset, static_cast<int32_t>(length)});
    model->map_checksum ^= checksum;
    if (i != 3 && i != 4 && i != 8) model->map_checksum_novis ^= checksum;
  }
}

void Mod_KBSP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  // A file under 8 bytes is given version 0 without reading it, and so ends in the unsupported
  // version error.
  int32_t version = end - start >= 8 ? Bytes_LittleLong(start + 4) : 0;
  if (version >= 46 && version <= 48)
    Mod_M3BSP_Load(model, start, end);
  else if (version == 38)
    Mod_M2BSP_Load(model, start, end);
  else
    Host_RaiseError("Mod_KBSP_Load: unknown/unsupported version %i", version);
}
