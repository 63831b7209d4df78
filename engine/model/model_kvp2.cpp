// The KVP2 (second-generation alias) loader: per-frame scale and translate,
// texture coordinates shared by index, and identical (position, texture
// coordinate) corners welded into one mesh vertex. Every section is checked
// against the file before it is read.
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_fields.h"
#include "model/model_texture.h"

// Builds a single-surface alias Model from a little-endian KVP2 image. Mod_MD2_Load checks the
// header and sections, lets LoadSkins fill the skins, then welds triangle corners into mesh
// vertices. The resulting corner list links the rest: its length sizes the vertex arrays, and each
// entry tells the later passes which texture coordinate and which frame position its vertex takes.
// Welding therefore has to finish before those arrays are allocated, and the shared alias helpers
// run last, on filled arrays.
enum : int { KVP2_HEADER_SIZE = 68, KVP2_SKIN_SIZE = 64, KVP2_TRIANGLE_SIZE = 12, KVP2_FRAME_HEAD = 40 };

static int32_t Long(const unsigned char* p) { return Bytes_LittleLong(p); }

namespace {
// One distinct pair of position and texture coordinate. vertex equals the entry's own place in the
// corner list, and next is the place of an older entry in the same hash bucket, or -1 at the end
// of the chain.
struct Corner {
  int32_t position, texcoord, vertex, next;
};
}  // namespace

static void LoadSkins(Model* model, const unsigned char* start, int32_t skinsoffset) {
  // Kept apart because skin_count is read again once the skin files are loaded, while the choice
  // of source below needs the number of names in the model itself.
  int filecount = model->skin_count;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  // With no source at all there is still one skin, so the arrays are never empty and slot 0 can be
  // filled.
  if (!skinfiles && filecount == 0) model->skin_count = 1;
  int skins = model->skin_count;
  model->textures_per_skin = 1;
  model->texture_count = skins;
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(model->memory_pool, sizeof(ModelTexture) * skins));
  model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(model->memory_pool, sizeof(AnimScene) * skins));
  if (!model->textures || !model->skin_scenes) {
    model->texture_count = model->skin_count = 0;
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  if (skinfiles) {
    Mod_SetupAliasSkins(model->textures, skinfiles, "default", "");
    Mod_FreeSkinFiles(skinfiles);
  } else if (filecount > 0) {
    for (int i = 0; i < skins; i++) {
      char name[KVP2_SKIN_SIZE + 1];
      Mod_CopyFieldName(name, sizeof(name), start + skinsoffset + int64_t(i) * KVP2_SKIN_SIZE, KVP2_SKIN_SIZE);
      // The name comes from the file, so it is tested before it is used to look up a texture. A
      // rejected name still gets its slot set up, which leaves no texture entry untouched.
      if (Mod_ImageNameIsSafe(name))
        Mod_TextureFromShader(&model->textures[i], name, true, true, Mod_SkinTextureFlags());
      else
        Mod_TextureFromSkinFrame(&model->textures[i], nullptr);
    }
  } else {
    Mod_TextureFromSkinFrame(&model->textures[0], nullptr);
  }
  for (int i = 0; i < skins; i++) Mod_SetScene(&model->skin_scenes[i], "", i, 1, 10);
}

// Bad header values raise a host error and return before anything is allocated. Bad indexes and
// skin coordinates are milder: they are reported, replaced by 0, and loading goes on.
void Mod_MD2_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  if (file.size < KVP2_HEADER_SIZE) {
    Host_RaiseError("%s is not a valid model", model->name);
    return;
  }
  int32_t version = Long(start + 4);
  if (version != 8) {
    Host_RaiseError("%s has wrong version number (%i should be %i)", model->name, version, 8);
    return;
  }
  model->format_name = "MD2";
  model->type = MODEL_ALIAS;
  int32_t skinwidth = Long(start + 8), skinheight = Long(start + 12), skins = Long(start + 20),
          positions = Long(start + 24), texcoordcount = Long(start + 28), triangles = Long(start + 32),
          frames = Long(start + 40), ofs_skins = Long(start + 44), ofs_st = Long(start + 48),
          ofs_tris = Long(start + 52), ofs_frames = Long(start + 56), ofs_unread = Long(start + 60),
          ofs_end = Long(start + 64);
  // The caps on triangles, positions and frames also keep later sizes small: there can be at most
  // 196608 corners.
  if (triangles < 1 || triangles > 65536) {
    Host_RaiseError("%s has invalid number of triangles: %i", model->name, triangles);
    return;
  }
  if (positions < 1 || positions > 65536) {
    Host_RaiseError("%s has invalid number of vertices: %i", model->name, positions);
    return;
  }
  if (frames < 1 || frames > 65536) {
    Host_RaiseError("%s has invalid number of frames: %i", model->name, frames);
    return;
  }
  if (skins < 0 || skins > 256) {
    Host_RaiseError("%s has invalid number of skins: %i", model->name, skins);
    return;
  }
  // An offset must lie from 1 to ofs_end - 1. The subtraction is done in 64 bits, so even the
  // lowest 32-bit end offset cannot overflow.
  auto inside = [ofs_end](int32_t offset) { return offset >= 1 && offset <= int64_t(ofs_end) - 1; };
  // The stride is computed, not read from the header: 12 bytes of scale, 12 of translate and 16 of
  // name, then 4 bytes per position. 100 positions make 440 bytes.
  int64_t framesize = KVP2_FRAME_HEAD + 4 * int64_t(positions);
  // The header's own end offset is only trusted as far as the file goes.
  if ((skins > 0 && !inside(ofs_skins)) || !inside(ofs_st) || !inside(ofs_tris) || !inside(ofs_frames) ||
      !inside(ofs_unread) || ofs_end > file.size || texcoordcount < 0 ||
      (skins > 0 && !Mod_SectionInFile(file, ofs_skins, skins, KVP2_SKIN_SIZE)) ||
      !Mod_SectionInFile(file, ofs_st, texcoordcount, 4) ||
      !Mod_SectionInFile(file, ofs_tris, triangles, KVP2_TRIANGLE_SIZE) ||
      !Mod_SectionInFile(file, ofs_frames, frames, framesize)) {
    Host_RaiseError("%s is not a valid model", model->name);
    return;
  }

  MemPool* pool = model->memory_pool;
  // Must be set before LoadSkins, which reads the number of stored names from it.
  model->skin_count = skins;
  model->triangle_count = triangles;
  model->frame_count = frames;
  model->vertex_frame_count = model->pose_count = frames;
  model->surface_count = model->all_surface_count = 1;
  model->sync_type = 1;
  LoadSkins(model, start, ofs_skins);

  // Weld corners: chains of (position, texture coordinate) pairs.
  std::vector<int32_t> heads(65536, -1);
  // An entry's place in this list is its mesh vertex number. heads holds the newest entry of each
  // hash bucket, -1 while the bucket is empty.
  std::vector<Corner> corners;
  // Worst case, when no two corners match.
  corners.reserve(static_cast<size_t>(triangles) * 3);
  std::vector<int32_t> elements(static_cast<size_t>(triangles) * 3);
  for (int32_t t = 0; t < triangles; t++) {
    const unsigned char* tri = start + ofs_tris + int64_t(t) * KVP2_TRIANGLE_SIZE;
    for (int k = 0; k < 3; k++) {
      // The short is signed, so the cast restores indexes above 32767: 40000 is read as -25536 and
      // becomes 40000 again.
      int32_t p = static_cast<uint16_t>(Bytes_LittleShort(tri + k * 2));
      int32_t c = static_cast<uint16_t>(Bytes_LittleShort(tri + 6 + k * 2));
      if (!Mod_IndexBelow(p, positions)) {
        Con_PrintFormat("%s has an invalid xyz index (%i) on triangle %i, resetting to 0\n", model->name, p, t);
        // Position 0 exists because a count below 1 was refused earlier.
        p = 0;
      }
      if (!Mod_IndexBelow(c, texcoordcount)) {
        Con_PrintFormat("%s has an invalid st index (%i) on triangle %i, resetting to 0\n", model->name, c, t);
        // Texture coordinate 0 may not exist, since a count of 0 is allowed; the pass that reads
        // coordinates tests for that.
        c = 0;
      }
      // The mask keeps only the low 8 bits of p above c, so different pairs can share a bucket.
      // Position 300 with coordinate 7 gives 76807 & 65535 = 11271, and so does position 44 with
      // coordinate 7. That is why the search compares both numbers.
      int32_t hash = ((p << 8) + c) & 65535, found = -1;
      for (int32_t e = heads[hash]; e >= 0 && found < 0; e = corners[e].next)
        if (corners[e].position == p && corners[e].texcoord == c) found = corners[e].vertex;
      if (found < 0) {
        found = static_cast<int32_t>(corners.size());
        // The new entry takes the old head as its next before the head is overwritten; the other
        // order would lose the rest of the chain.
        corners.push_back({p, c, found, heads[hash]});
        heads[hash] = found;
      }
      elements[static_cast<size_t>(t) * 3 + k] = found;
    }
  }
  // Two triangles sharing an edge have 6 corners and weld to 4 vertices, but stay at 6 if the
  // texture coordinates differ at both ends of the edge.
  int64_t vertices = static_cast<int64_t>(corners.size());
  // Welding can make more vertices than the file has positions, so the
  // frames could ask for far more memory than the file is big.
  if (vertices * frames > MOD_MAX_VERTEX_FRAME_ENTRIES) {
    Con_PrintFormat("%s: too many vertex frames\n", model->name);
    return;
  }

  model->vertex_count = static_cast<int32_t>(vertices);
  model->elements32 = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * elements.size()));
  model->triangle_neighbors = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * elements.size()));
  model->texcoords = static_cast<float*>(MEM_ALLOC(pool, sizeof(float) * 2 * vertices));
  AliasVertex* frameverts =
      static_cast<AliasVertex*>(MEM_ALLOC(pool, sizeof(AliasVertex) * static_cast<size_t>(vertices * frames)));
  AliasFrameScale* scales = static_cast<AliasFrameScale*>(MEM_ALLOC(pool, sizeof(AliasFrameScale) * frames));
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * frames));
  model->surfaces = static_cast<ModelSurface*>(MEM_ALLOC(pool, sizeof(ModelSurface)));
  model->sorted_surfaces = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t)));
  // With 65536 vertices the highest index is 65535, the last one that fits in 16 bits. Larger
  // meshes use elements32 alone.
  if (vertices <= 65536)
    model->elements16 = static_cast<uint16_t*>(MEM_ALLOC(pool, sizeof(uint16_t) * elements.size()));
  if (!model->elements32 || !model->triangle_neighbors || !model->texcoords || !frameverts || !scales ||
      !model->frame_scenes || !model->surfaces || !model->sorted_surfaces ||
      (vertices <= 65536 && !model->elements16)) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    // Zero counts keep users of the model from walking arrays that may be null.
    model->vertex_count = model->triangle_count = 0;
    return;
  }
  memcpy(model->elements32, elements.data(), sizeof(int32_t) * elements.size());
  if (model->elements16)
    for (size_t i = 0; i < elements.size(); i++) model->elements16[i] = static_cast<uint16_t>(elements[i]);

  for (int64_t v = 0; v < vertices; v++) {
    const Corner& corner = corners[static_cast<size_t>(v)];
    int32_t s = 0, t = 0;
    // Without texture coordinates nothing may be read; s and t stay 0.
    if (texcoordcount > 0) {
      s = Bytes_LittleShort(start + ofs_st + int64_t(corner.texcoord) * 4);
      t = Bytes_LittleShort(start + ofs_st + int64_t(corner.texcoord) * 4 + 2);
    }
    // This also guards the divisions: a width or height of 0 or less fails the test for any s or
    // t. With width 256, s = 64 becomes 0.25.
    if (s >= 0 && s < skinwidth && t >= 0 && t < skinheight) {
      model->texcoords[v * 2] = static_cast<float>(s) / skinwidth;
      model->texcoords[v * 2 + 1] = static_cast<float>(t) / skinheight;
    } else {
      Con_PrintFormat("%s has an invalid skin coordinate (%i %i) on vert %i, changing to 0 0\n", model->name, s, t,
                      static_cast<int>(v));
      model->texcoords[v * 2] = model->texcoords[v * 2 + 1] = 0;
    }
  }

  for (int32_t j = 0; j < frames; j++) {
    const unsigned char* frame = start + ofs_frames + int64_t(j) * framesize;
    for (int c = 0; c < 3; c++) {
      scales[j].scale[c] = Bytes_LittleFloat(frame + c * 4);
      scales[j].translate[c] = Bytes_LittleFloat(frame + 12 + c * 4);
    }
    char name[17];
    Mod_CopyFieldName(name, sizeof(name), frame + 24, 16);
    Mod_SetScene(&model->frame_scenes[j], name, j, 1, 10);
    // Shared positions are spread out so each mesh vertex has its own entry in every frame. With
    // 150 vertices, vertex 5 of frame 2 goes to entry 305. Vertices that differ only in texture
    // coordinate receive the same 4 bytes, still packed.
    for (int64_t v = 0; v < vertices; v++)
      memcpy(&frameverts[j * vertices + v], frame + KVP2_FRAME_HEAD + int64_t(corners[static_cast<size_t>(v)].position) * 4,
             4);
  }
  model->alias_vertex_frames = frameverts;
  model->frame_scales = scales;

  ModelSurface* surface = &model->surfaces[0];
  // Clearing leaves first_triangle and first_vertex at 0, so the one surface covers the whole
  // mesh.
  memset(surface, 0, sizeof(*surface));
  surface->texture = model->textures;
  surface->triangle_count = triangles;
  surface->vertex_count = static_cast<int32_t>(vertices);
  model->sorted_surfaces[0] = 0;

  Mod_Alias_SetSlots(model, Mod_BlendVertexFramesKVPO);
  // Needs the final triangle list, whose indexes are mesh vertices and not file positions. Two
  // corners at the same position with different texture coordinates therefore count as different
  // vertices here.
  Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, triangles);
  // This call and the next take no argument, so they find the model through state held outside
  // this function. The frames and their scales are already in place.
  Mod_Alias_CalculateBoundingBox();
  Mod_Alias_CompileFrameVectors();
  Mod_Alias_SetAnimatedOrStatic(model);
}
