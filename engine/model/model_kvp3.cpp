// The KVP3 (third-generation alias) loader: several meshes sharing one
// vertex array and one set of 16-bit vertex frames, and attachment tags per
// frame. The mesh chain, every count and every offset are checked against
// the file before they are read.
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_fields.h"
#include "model/model_texture.h"

// Builds an alias Model with one surface per mesh from a little-endian KVP3 image. Mod_KVP3_Load
// checks the header, frames and tags, then MeshesSound walks the mesh chain once to check it and
// total its vertices and triangles. Those totals size the shared arrays, and a second walk fills
// them, moving running vertex and triangle offsets along. Both walks must step through the chain
// in the same way. Triangle indexes are not tested in the first walk; Mod_ValidateElements deals
// with them in the second. Skin files are held throughout and freed on each exit after they are
// loaded.
enum : int { KVP3_HEADER_SIZE = 108, KVP3_FRAME_SIZE = 56, KVP3_TAG_SIZE = 112, KVP3_MESH_SIZE = 108 };

// Record layouts: each field's byte offset. Section offsets in a mesh count
// from the mesh's own start; a mesh's size leads to the next one.
enum : int {
  HEADER_VERSION = 4,
  HEADER_FLAGS = 72,
  HEADER_FRAMES = 76,
  HEADER_TAGS = 80,
  HEADER_MESHES = 84,
  HEADER_OFS_FRAMES = 92,
  HEADER_OFS_TAGS = 96,
  HEADER_OFS_MESHES = 100,
};
enum : int { FRAME_NAME = 40 };  // 16 bytes
// A 64-byte name, three origin floats and nine axis floats: 64 + 12 + 36 = 112, the whole of
// KVP3_TAG_SIZE.
enum : int { TAG_NAME = 0, TAG_ORIGIN = 64, TAG_AXES = 76 };
enum : int {
  MESH_NAME = 4,  // 64 bytes
  MESH_FRAMES = 72,
  MESH_SHADERS = 76,
  MESH_VERTICES = 80,
  MESH_TRIANGLES = 84,
  MESH_OFS_TRIANGLES = 88,  // three vertex numbers each
  MESH_OFS_SHADERS = 92,    // a 64-byte name first
  MESH_OFS_TEXCOORDS = 96,  // two floats per vertex
  MESH_OFS_VERTICES = 100,  // per frame: three shorts and a packed normal per vertex
  MESH_SIZE_FIELD = 104,
};

static int32_t Long(const unsigned char* p) { return Bytes_LittleLong(p); }

// One pass over the mesh chain: the magic and frame count of each mesh, and
// that its sections lie inside it and inside the file.
static bool MeshesSound(Model* model, const unsigned char* start, const FileBounds& file, int64_t first,
                        int32_t meshes, int32_t frames, int64_t* vertices, int64_t* triangles) {
  *vertices = *triangles = 0;
  // Kept in 64 bits, like the totals, so adding up mesh after mesh cannot wrap.
  int64_t at = first;
  for (int32_t m = 0; m < meshes; m++) {
    // The fixed part of the mesh must lie in the file before any field of it is read.
    if (!Mod_SectionInFile(file, at, 1, KVP3_MESH_SIZE)) {
      Host_RaiseError("Mod_KVP3_Load: %s: mesh %i outside the file", model->name, m);
      return false;
    }
    const unsigned char* mesh = start + at;
    if (memcmp(mesh, "KVP3", 4) != 0) {
      Host_RaiseError("Mod_KVP3_Load: invalid mesh identifier (not KVP3)");
      return false;
    }
    // All meshes share one frame array with a common stride, so each must supply exactly the
    // header's number of frames.
    if (Long(mesh + MESH_FRAMES) != frames) {
      Host_RaiseError("Mod_KVP3_Load: mesh numframes differs from header");
      return false;
    }
    int32_t shaders = Long(mesh + MESH_SHADERS), verts = Long(mesh + MESH_VERTICES), tris = Long(mesh + MESH_TRIANGLES);
    int32_t size = Long(mesh + MESH_SIZE_FIELD);
    FileBounds meshfile = {file.size - at};
    // A size of at least one mesh header makes the walk move forward, and one no larger than the
    // bytes left keeps the next mesh's start from passing the end of the file.
    if (shaders < 0 || verts < 0 || tris < 0 || size < KVP3_MESH_SIZE || size > meshfile.size) {
      Host_RaiseError("Mod_KVP3_Load: %s: mesh %i has a negative count or a bad size", model->name, m);
      return false;
    }
    // Such a triangle would have no vertex in its mesh that an index could name.
    if (tris > 0 && verts == 0) {
      Host_RaiseError("Mod_KVP3_Load: %s: mesh %i has triangles but no vertices", model->name, m);
      return false;
    }
    // Section offsets count from the mesh, so the bounds shrink to the mesh itself. In a mesh of
    // 2000 bytes, 20 texture coordinates at offset 1900 would end at 2060 and are refused, even if
    // the file goes on. Only one shader name is tested, because only the first is read.
    meshfile.size = size;
    if (!Mod_SectionInFile(meshfile, Long(mesh + MESH_OFS_TRIANGLES), tris, 12) ||
        (shaders > 0 && !Mod_SectionInFile(meshfile, Long(mesh + MESH_OFS_SHADERS), 1, 64)) ||
        !Mod_SectionInFile(meshfile, Long(mesh + MESH_OFS_TEXCOORDS), verts, 8) ||
        !Mod_SectionInFile(meshfile, Long(mesh + MESH_OFS_VERTICES), int64_t(verts) * frames, 8)) {
      Host_RaiseError("Mod_KVP3_Load: %s: mesh %i has a section outside it", model->name, m);
      return false;
    }
    *vertices += verts;
    *triangles += tris;
    // The size field leads to the next mesh; the filling walk advances by the same field.
    at += size;
  }
  // Keeps the totals within the 32-bit fields they are later stored in. The vertex limit is tested
  // before the product with frames, which is worked out in 64 bits.
  if (*vertices > INT32_MAX / 4 || *triangles > INT32_MAX / 12 ||
      *vertices * frames > MOD_MAX_VERTEX_FRAME_ENTRIES) {
    Host_RaiseError("Mod_KVP3_Load: %s: too many vertices", model->name);
    return false;
  }
  return true;
}

// Bad headers, sections and meshes raise a host error; failed allocations only print. A mesh count
// of 0 is accepted and gives a model without surfaces.
void Mod_KVP3_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  if (file.size < KVP3_HEADER_SIZE || memcmp(start, "KVP3", 4) != 0) {
    Host_RaiseError("%s is not a MD3 (KVP3) file", model->name);
    return;
  }
  int32_t version = Long(start + HEADER_VERSION);
  if (version != 15) {
    Host_RaiseError("%s has wrong version number (%i should be %i)", model->name, version, 15);
    return;
  }
  MemPool* pool = model->memory_pool;
  int32_t frames = Long(start + HEADER_FRAMES), tags = Long(start + HEADER_TAGS), meshes = Long(start + HEADER_MESHES);
  int32_t ofs_frames = Long(start + HEADER_OFS_FRAMES), ofs_tags = Long(start + HEADER_OFS_TAGS);
  int32_t ofs_meshes = Long(start + HEADER_OFS_MESHES);
  if (frames < 1) {
    Host_RaiseError("Mod_KVP3_Load: %s has no frames", model->name);
    return;
  }
  // The tag total is multiplied in 64 bits, since two 32-bit counts could overflow. The last
  // condition also keeps the tag array's byte size within 32 bits.
  if (tags < 0 || meshes < 0 || !Mod_SectionInFile(file, ofs_frames, frames, KVP3_FRAME_SIZE) ||
      !Mod_SectionInFile(file, ofs_tags, int64_t(tags) * frames, KVP3_TAG_SIZE) ||
      int64_t(tags) * frames > INT32_MAX / int64_t(sizeof(ModelTag))) {
    Host_RaiseError("Mod_KVP3_Load: %s: frames or tags outside the file", model->name);
    return;
  }

  SkinFile* skinfiles = Mod_LoadSkinFiles();
  // With no skin count set, one skin is still made, so each mesh has a texture entry.
  if (model->skin_count < 1) model->skin_count = 1;
  int32_t skins = model->skin_count;
  model->format_name = "MD3";
  model->type = MODEL_ALIAS;
  model->sync_type = 1;
  uint32_t flags = static_cast<uint32_t>(Long(start + HEADER_FLAGS));
  // The low byte moves to the top, the two middle bytes stay and the old top byte is dropped:
  // 0x12345678 becomes 0x78345600. Unsigned arithmetic keeps the shift well defined.
  model->effect_flags = static_cast<int32_t>((flags << 24) | (flags & 0x00ffff00u));

  int64_t vertices = 0, triangles = 0;
  if (!MeshesSound(model, start, file, ofs_meshes, meshes, frames, &vertices, &triangles)) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  model->frame_count = frames;
  model->surface_count = model->all_surface_count = meshes;
  model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * skins));
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * (frames > 0 ? frames : 1)));
  // The extra element here and in the sizes below keeps a request from being empty when there are
  // no tags, meshes or triangles, so a null result can be read as a failed allocation.
  ModelTag* tagdata =
      static_cast<ModelTag*>(MEM_ALLOC(pool, sizeof(ModelTag) * static_cast<size_t>(int64_t(tags) * frames + 1)));
  // One block holds the surfaces and, behind them, the sorted surface numbers; sorted_surfaces is
  // pointed at the second part once the allocation has succeeded.
  size_t meshbytes = sizeof(ModelSurface) * meshes + sizeof(int32_t) * meshes;
  model->surfaces = static_cast<ModelSurface*>(MEM_ALLOC(pool, meshbytes + 1));
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * (int64_t(skins) * meshes + 1)));
  // Six per triangle: three vertex indexes and three neighbors. With 100 triangles the neighbors
  // start at entry 300.
  model->elements32 = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * (triangles * 6 + 1)));
  model->texcoords = static_cast<float*>(MEM_ALLOC(pool, sizeof(float) * (vertices * 2 + 1)));
  ShortVertex* frameverts =
      static_cast<ShortVertex*>(MEM_ALLOC(pool, sizeof(ShortVertex) * static_cast<size_t>(vertices * frames + 1)));
  if (vertices <= 65536) model->elements16 = static_cast<uint16_t*>(MEM_ALLOC(pool, sizeof(uint16_t) * (triangles * 3 + 1)));
  if (!model->skin_scenes || !model->frame_scenes || !tagdata || !model->surfaces || !model->textures ||
      !model->elements32 || !model->texcoords || !frameverts || (vertices <= 65536 && !model->elements16)) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    // With no surfaces counted, nothing should walk arrays that may be null.
    model->surface_count = model->all_surface_count = 0;
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  model->sorted_surfaces = reinterpret_cast<int32_t*>(model->surfaces + meshes);
  model->triangle_neighbors = model->elements32 + triangles * 3;
  model->textures_per_skin = meshes;
  // One texture for each mesh in each skin: 3 skins of 4 meshes make 12. A surface points at its
  // entry in the first skin.
  model->texture_count = skins * meshes;
  model->vertex_frame_count = model->pose_count = frames;
  model->vertex_count = static_cast<int32_t>(vertices);
  model->triangle_count = static_cast<int32_t>(triangles);

  for (int i = 0; i < skins; i++) Mod_SetScene(&model->skin_scenes[i], "", i, 1, 10);
  for (int j = 0; j < frames; j++) {
    char name[17];
    Mod_CopyFieldName(name, sizeof(name), start + ofs_frames + int64_t(j) * KVP3_FRAME_SIZE + FRAME_NAME, 16);
    Mod_SetScene(&model->frame_scenes[j], name, j, 1, 10);
  }
  model->tag_frame_count = frames;
  model->tag_count = tags;
  // Tags stay in file order, with tags * frames entries in one flat array.
  for (int64_t i = 0; i < int64_t(tags) * frames; i++) {
    const unsigned char* tag = start + ofs_tags + i * KVP3_TAG_SIZE;
    Mod_CopyFieldName(tagdata[i].name, sizeof(tagdata[i].name), tag + TAG_NAME, 64);
    // The file puts the origin before the axes, while matrix_gl takes the nine axis values first
    // and the origin in entries 9 to 11.
    for (int k = 0; k < 9; k++) tagdata[i].matrix_gl[k] = Bytes_LittleFloat(tag + TAG_AXES + k * 4);
    for (int k = 0; k < 3; k++) tagdata[i].matrix_gl[9 + k] = Bytes_LittleFloat(tag + TAG_ORIGIN + k * 4);
  }
  model->tags = tagdata;

  // Second walk of the chain. firstvertex and firsttriangle are the totals of the meshes already
  // done, and so the place of this mesh in the shared arrays.
  int64_t at = ofs_meshes, firsttriangle = 0, firstvertex = 0;
  for (int32_t m = 0; m < meshes; m++) {
    const unsigned char* mesh = start + at;
    int32_t shaders = Long(mesh + MESH_SHADERS), verts = Long(mesh + MESH_VERTICES), tris = Long(mesh + MESH_TRIANGLES);
    model->sorted_surfaces[m] = m;
    ModelSurface* surface = &model->surfaces[m];
    memset(surface, 0, sizeof(*surface));
    surface->texture = &model->textures[m];
    surface->first_triangle = static_cast<int32_t>(firsttriangle);
    surface->triangle_count = tris;
    surface->first_vertex = static_cast<int32_t>(firstvertex);
    surface->vertex_count = verts;
    int32_t* elements = model->elements32 + firsttriangle * 3;
    for (int64_t i = 0; i < int64_t(tris) * 3; i++) {
      // Indexes in the file count from the mesh's own first vertex. If earlier meshes hold 100
      // vertices, index 5 becomes 105. The sum is taken in 64 bits, so a wild index cannot wrap
      // into range.
      int64_t index = int64_t(Long(mesh + Long(mesh + MESH_OFS_TRIANGLES) + i * 4)) + firstvertex;
      // Out of range here is repaired below, like any index past the mesh.
      elements[i] = index < 0 || index > INT32_MAX ? -1 : static_cast<int32_t>(index);
    }
    for (int64_t v = 0; v < verts; v++) {
      const unsigned char* st = mesh + Long(mesh + MESH_OFS_TEXCOORDS) + v * 8;
      model->texcoords[(firstvertex + v) * 2] = Bytes_LittleFloat(st);
      model->texcoords[(firstvertex + v) * 2 + 1] = Bytes_LittleFloat(st + 4);
    }
    for (int64_t f = 0; f < frames; f++)
      for (int64_t v = 0; v < verts; v++) {
        // The file keeps all frames of one mesh together, while the model keeps all meshes of one
        // frame together. With 250 vertices in total and a mesh of 100 that starts at 150, vertex
        // 3 of frame 2 is read from record 203 and written to entry 653.
        const unsigned char* in = mesh + Long(mesh + MESH_OFS_VERTICES) + (f * verts + v) * 8;
        ShortVertex* out = &frameverts[f * vertices + firstvertex + v];
        for (int c = 0; c < 3; c++) out->v[c] = Bytes_LittleShort(in + c * 2);
        // The two bytes of the packed normal are copied as they are, without being unpacked.
        out->zenith = in[6];
        out->azimuth = in[7];
      }
    char meshname[65], shadername[65] = "";
    Mod_CopyFieldName(meshname, sizeof(meshname), mesh + MESH_NAME, 64);
    if (shaders > 0) Mod_CopyFieldName(shadername, sizeof(shadername), mesh + Long(mesh + MESH_OFS_SHADERS), 64);
    Mod_SetupAliasSkins(surface->texture, skinfiles, meshname, shadername);
    // Works on this mesh's range alone, so an index that lands in another mesh also counts as out
    // of range. It must run before the 16-bit copy and the neighbors are made from these elements.
    Mod_ValidateElements(elements, tris, static_cast<int>(firstvertex), verts, __FILE__, __LINE__);
    firsttriangle += tris;
    firstvertex += verts;
    at += Long(mesh + MESH_SIZE_FIELD);
  }
  model->short_vertex_frames = frameverts;
  // Copied only now, after validation, so both lists agree. The array exists only for 65536
  // vertices or fewer, so each index within the model fits.
  if (model->elements16)
    for (int64_t i = 0; i < triangles * 3; i++) model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);

  Mod_Alias_SetSlots(model, Mod_BlendVertexFramesKVP3);
  Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, model->triangle_count);
  Mod_Alias_CompileFrameVectors();
  Mod_Alias_CalculateBoundingBox();
  Mod_FreeSkinFiles(skinfiles);
  // Needs the texture of every surface, which the mesh loop has set by now; until here
  // sorted_surfaces is simply in mesh order.
  Mod_SortSurfacesByTexture(model);
  Mod_Alias_SetAnimatedOrStatic(model);
}
