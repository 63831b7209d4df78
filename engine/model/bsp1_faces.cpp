// Faces of first-generation maps: surfaces and their lightmap records, the
// model's mesh (positions, texture and lightmap coordinates, fan triangles,
// normals and texture-space vectors), which surfaces get a lightmap, the
// size of the lightmap atlas textures and where each block goes in them.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "model/bsp1_local.h"
#include "model/model_texture.h"
#include "render/r_textures.h"
#include "render/render.h"

// A face record's layout: each field's byte offset, then its size.
enum : int {
  FACE_PLANE = 0,       // unsigned short
  FACE_FIRST_EDGE = 4,  // into the surface edges
  FACE_EDGE_COUNT = 8,  // unsigned short
  FACE_TEXINFO = 10,    // unsigned short
  FACE_STYLES = 12,     // four light style bytes
  FACE_LIGHT = 16,      // offset into the lighting lump, or -1
  FACE_SIZE = 20,
};

enum : int {
  // Samples lie 16 texture units apart with one at each end, so 256 samples span 255 * 16 = 4080
  // units.
  MAX_BLOCK_SIDE = 256,      // samples along either side of one lightmap block
  // Keeps the mesh's 32-bit index arithmetic in range: three values for each of 1 << 24 vertices
  // make about 50 million.
  MAX_MAP_VERTICES = 1 << 24,
};

// What face texture coordinates divide by; a missing texture counts as 16 x 16.
static void TextureSize(const ModelTexture* texture, int* width, int* height) {
  *width = texture && texture->width > 0 ? texture->width : 16;
  *height = texture && texture->height > 0 ? texture->height : 16;
}

// Gives the coordinate in texture pixels, s for j = 0 and t for j = 1. Lightmap positions use it
// as it is; texture coordinates divide it by the texture's size.
static float TexturePlane(const BspTexInfo* info, int j, const float* v) {
  return info->vecs[j][0] * v[0] + info->vecs[j][1] * v[1] + info->vecs[j][2] * v[2] + info->vecs[j][3];
}

// Texture-space bounds far past any map, or not numbers at all, give a block
// too large for a lightmap rather than an undefined conversion.
static void TextureExtents(float lo, float hi, int32_t* mins, int32_t* extents) {
  constexpr float limit = 1 << 28;
  // Written as a negated test because comparisons with a value that is not a number are false, so
  // such bounds land here too. Bounds that pass fit an int32_t, and so does their difference of at
  // most about 1 << 29.
  if (!(lo >= -limit && hi <= limit && lo <= hi)) {
    *mins = 0;
    *extents = 1 << 28;
    return;
  }
  *mins = static_cast<int32_t>(std::floor(lo / 16)) * 16;
  *extents = static_cast<int32_t>(std::ceil(hi / 16)) * 16 - *mins;
}

// Styles fill the four slots from the front and 255 ends the list: 0, 32, 255, 255 gives 2.
// Whatever follows the first 255 is ignored.
static int StylesInUse(const unsigned char styles[4]) {
  int n = 0;
  while (n < 4 && styles[n] != 255) n++;
  return n;
}

// The side of the square atlas textures for blocks up to largest samples on a
// side and total samples in all.
static int AtlasSide(int largest, int64_t total) {
  const int wanted = gl_max_lightmapsize.integer, driver = max_texture_size_2d;
  // The wanted size is raised to at least 256, then cut to what the driver takes, and last raised
  // to the largest block, which outranks both.
  int limit = wanted < 256 ? 256 : wanted;
  if (limit > driver) limit = driver;
  if (limit < largest) limit = largest;
  int side = 64;
  if (limit > 64) {
    int top = wanted < 128 ? 128 : wanted;
    if (top > driver) top = driver;
    // Doubles until the area holds the samples: 20000 samples pass 64 (4096) and 128 (16384) and
    // stop at 256. The area takes no account of gaps left by packing; blocks that then do not fit
    // go to a further texture in PlaceLightmaps. A small setting such as 100 stops the doubling at
    // 128 through top, though limit is 256.
    while (side < top && int64_t{side} * side < total) {
      side *= 2;
      if (side >= limit) break;
    }
  }
  // Few samples can leave the side below one wide block: every block must fit.
  while (side < largest) side *= 2;
  return side;
}

// Appends one texture to the model's list, and its deluxemap under the same index. Both arrays
// grow together and may move, so surfaces keep the texture pointers themselves, never the address
// of a slot.
static void NewAtlasTexture(Model* model, int side, bool deluxe) {
  if (!model->texture_pool) model->texture_pool = R_NewTexturePool();
  int n = model->lightmap_texture_count++;
  size_t bytes = sizeof(RenderTexture*) * static_cast<size_t>(n + 1);
  model->lightmap_textures =
      static_cast<RenderTexture**>(MEM_REALLOC(model->memory_pool, model->lightmap_textures, bytes));
  model->deluxemap_textures =
      static_cast<RenderTexture**>(MEM_REALLOC(model->memory_pool, model->deluxemap_textures, bytes));
  char name[32];
  Text_Snprintf(name, sizeof(name), "lightmap%i", n);
  model->lightmap_textures[n] = R_CreateTexture2D(model->texture_pool, name, side, side, nullptr, TEXFMT_BGRA, 0x2080,
                                                  nullptr);
  if (deluxe) {
    Text_Snprintf(name, sizeof(name), "deluxemap%i", n);
    model->deluxemap_textures[n] = R_CreateTexture2D(model->texture_pool, name, side, side, nullptr, TEXFMT_BGRA,
                                                     0x2080, nullptr);
  }
}

// One unstained (255) block shared by the lightmapped surfaces, in face order.
static void GiveStainLayers(Model* model, const unsigned char* lightmapped, int64_t totalsamples) {
  auto* stains = static_cast<unsigned char*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(3 * totalsamples)));
  // Without the memory the surfaces keep the null stain_samples they were reset to.
  if (!stains) return;
  memset(stains, 255, static_cast<size_t>(3 * totalsamples));
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    SurfaceLightmapInfo* info = model->surfaces[i].lightmap_info;
    // Must pick the same faces that Bsp1_LoadFaces added to totalsamples, or the blocks would run
    // past the allocation.
    if (!lightmapped[i] || !info) continue;
    info->stain_samples = stains;
    // Three bytes per sample: extents of 80 and 32 make a block of 6 x 3 samples, which takes 54
    // bytes.
    stains += 3 * int64_t{(info->extents[0] >> 4) + 1} * ((info->extents[1] >> 4) + 1);
  }
}

// Packs the blocks in face order into the newest texture, then derives each vertex's lightmap
// coordinates and sample offset from the place found. Needs the positions, extents and lightmapped
// marks that the face loop has written, and a side no smaller than the largest block.
static void PlaceLightmaps(Model* model, int side, const unsigned char* lightmapped) {
  LightmapAtlas atlas{};
  Mod_LightmapAtlas_Init(&atlas, side, side);
  bool first = true;
  bool deluxe = model->m1_deluxe_data != nullptr;
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    if (!lightmapped[i]) continue;
    ModelSurface* surface = &model->surfaces[i];
    SurfaceLightmapInfo* info = surface->lightmap_info;
    int ssize = (info->extents[0] >> 4) + 1, tsize = (info->extents[1] >> 4) + 1;
    int x = 0, y = 0;
    // The first marked face opens a texture without trying to place, so a model with no such face
    // gets none. Later a block that does not fit opens the next one, and earlier textures are not
    // tried again.
    if (first || !Mod_LightmapAtlas_Place(&atlas, ssize, tsize, &x, &y)) {
      first = false;
      NewAtlasTexture(model, side, deluxe);
      // The atlas tracks the free space of one texture only; it must be emptied whenever a new one
      // begins.
      Mod_LightmapAtlas_Reset(&atlas);
      if (!Mod_LightmapAtlas_Place(&atlas, ssize, tsize, &x, &y)) continue;  // cannot happen: the side fits all
    }
    int n = model->lightmap_texture_count - 1;
    surface->lightmap_texture = model->lightmap_textures[n];
    if (deluxe) surface->deluxemap_texture = model->deluxemap_textures[n];
    info->lightmap_origin[0] = x;
    info->lightmap_origin[1] = y;
    int smax = info->extents[0] >> 4, tmax = info->extents[1] >> 4;
    for (int32_t v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++) {
      const float* p = model->positions + 3 * v;
      // The 8 is half the sample spacing and puts a sample at the middle of its lightmap pixel. A
      // vertex right at texture_mins gets u = 0.5, so in a block placed at x = 10 with side 256
      // its coordinate is 10.5 / 256.
      float u = (TexturePlane(info->texinfo, 0, p) + 8 - info->texture_mins[0]) / 16;
      float w = (TexturePlane(info->texinfo, 1, p) + 8 - info->texture_mins[1]) / 16;
      model->lightmap_texcoords[2 * v] = (x + u) / side;
      model->lightmap_texcoords[2 * v + 1] = (y + w) / side;
      // Clamped before the conversion, so that no value can leave the block.
      int column = !(u >= 0) ? 0 : u >= smax ? smax : static_cast<int>(u);
      // The negated test sends a value that is not a number to row 0 as well.
      int row = !(w >= 0) ? 0 : w >= tmax ? tmax : static_cast<int>(w);
      // A byte offset from the start of the face's own samples, not from the atlas: row 2, column
      // 3 of a block 6 wide gives 3 * (2 * 6 + 3) = 45.
      model->lightmap_offsets[v] = 3 * (row * ssize + column);
    }
  }
  Mod_LightmapAtlas_Free(&atlas);
}

// The vertices and triangles from the given ones on, which the faces did
// not reach, read zero as in a cleared mesh.
static void ClearMeshFrom(Model* model, int32_t vertex, int32_t triangle) {
  size_t v = static_cast<size_t>(vertex), vertices = static_cast<size_t>(model->vertex_count) - v;
  if (vertex < model->vertex_count) {
    for (float* array : {model->positions, model->s_vectors, model->t_vectors, model->normals})
      memset(array + 3 * v, 0, sizeof(float) * 3 * vertices);
    for (float* array : {model->texcoords, model->lightmap_texcoords})
      memset(array + 2 * v, 0, sizeof(float) * 2 * vertices);
    memset(model->lightmap_offsets + v, 0, sizeof(int32_t) * vertices);
  }
  if (triangle < model->triangle_count)
    memset(model->elements32 + 3 * static_cast<size_t>(triangle), 0,
           sizeof(int32_t) * 3 * static_cast<size_t>(model->triangle_count - triangle));
}

// Reads the face lump in two passes: the first counts vertices and triangles to size the mesh, the
// second fills the surfaces and mesh and finds the light samples. Vertices, edges, surface edges,
// planes, texinfos and light data must already be loaded, as faces index into them. Returns false
// when a bad face or too many vertices stopped it.
bool Bsp1_LoadFaces(Model* model, const unsigned char* base, Bsp1Lump lump, int64_t lightbytes) {
  if (lump.length % FACE_SIZE) Host_RaiseError("Mod_M1BSP_LoadFaces: funny lump size in %s", model->name);
  int32_t count = lump.length / FACE_SIZE;
  const unsigned char* in = base + lump.offset;
  MemPool* pool = model->memory_pool;
  if (count) {
    // Each record is cleared as its face is read, so its memory is touched
    // once (a stop clears the records it did not reach).
    model->surfaces =
        static_cast<ModelSurface*>(MEM_ALLOC_UNCLEARED(pool, sizeof(ModelSurface) * static_cast<size_t>(count)));
    model->surface_lightmap_infos = static_cast<SurfaceLightmapInfo*>(
        MEM_ALLOC_UNCLEARED(pool, sizeof(SurfaceLightmapInfo) * static_cast<size_t>(count)));
    model->m1_lightmap_update_flags = static_cast<unsigned char*>(MEM_ALLOC(pool, static_cast<size_t>(count)));
  }
  model->m1_first_render = 1;
  model->all_surface_count = model->surface_count = count;

  // Faces do not share vertices, so each edge counts as one vertex, and a fan of n edges makes n -
  // 2 triangles. The sums are 64-bit and are checked before they are cast to int.
  int64_t vertices = 0, triangles = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t edges = static_cast<uint16_t>(Bytes_LittleShort(in + FACE_SIZE * i + FACE_EDGE_COUNT));
    vertices += edges;
    if (edges >= 3) triangles += edges - 2;
  }
  if (vertices > MAX_MAP_VERTICES) {
    Host_RaiseError("Mod_M1BSP_LoadFaces: %s has too many face vertices (%lld)", model->name,
                    static_cast<long long>(vertices));
    // The surface records have not been cleared yet, so the counts drop to zero to keep others
    // from reading them.
    model->all_surface_count = model->surface_count = 0;
    return false;
  }
  // Every vertex and triangle is written below (a stop clears what is left).
  Mod_AllocSurfaceArrays(pool, static_cast<int>(vertices), static_cast<int>(triangles), true, false, false, false);

  // Marks the faces that get a lightmap block, for GiveStainLayers and PlaceLightmaps. The loop
  // writes only ones, so it relies on memory that starts as zeros.
  unsigned char* lightmapped =
      count ? static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(count))) : nullptr;
  int largest = 0;
  int64_t totalsamples = 0;
  int32_t nextvertex = 0, nexttriangle = 0, cleared = 0;
  bool stopped = false;
  for (int32_t i = 0; i < count && !stopped; i++, in += FACE_SIZE) {
    ModelSurface* surface = &model->surfaces[i];
    SurfaceLightmapInfo* info = &model->surface_lightmap_infos[i];
    *surface = ModelSurface{};
    *info = SurfaceLightmapInfo{};
    // Set before the checks: the record of a face that fails them has already been reset, so
    // clearing resumes with the one after it.
    cleared = i + 1;
    surface->lightmap_info = info;
    int32_t planeindex = static_cast<uint16_t>(Bytes_LittleShort(in + FACE_PLANE));
    int32_t firstedge = Bytes_LittleLong(in + FACE_FIRST_EDGE);
    int32_t edges = static_cast<uint16_t>(Bytes_LittleShort(in + FACE_EDGE_COUNT));
    int32_t texinfoindex = static_cast<uint16_t>(Bytes_LittleShort(in + FACE_TEXINFO));
    // As an unsigned number a negative first edge becomes huge and fails the first comparison.
    uint32_t first = static_cast<uint32_t>(firstedge);
    uint32_t limit = static_cast<uint32_t>(model->m1_surfedge_count);
    // Both values are held to the limit before they are added, so the sum cannot wrap. With 100
    // surface edges, 3 edges from 98 on make 101 and are refused.
    if (first > limit || static_cast<uint32_t>(edges) > limit || first + static_cast<uint32_t>(edges) > limit) {
      Host_RaiseError("Mod_M1BSP_LoadFaces: invalid edge range (firstedge %i, numedges %i, model edges %i)", firstedge,
                      edges, model->m1_surfedge_count);
      stopped = true;
      break;
    }
    // Surfedges past the edges were reset to edge 0, which a map without
    // edges does not have.
    if (edges > 0 && model->m1_edge_count == 0) {
      Host_RaiseError("Mod_M1BSP_LoadFaces: %s has faces but no edges", model->name);
      stopped = true;
      break;
    }
    if (texinfoindex >= model->m1_texinfo_count) {
      Host_RaiseError("Mod_M1BSP_LoadFaces: invalid texinfo index %i(model has %i texinfos)", texinfoindex,
                      model->m1_texinfo_count);
      stopped = true;
      break;
    }
    // Reported without stopping the loop, since nothing below reads the plane index.
    if (planeindex >= model->plane_count)
      Host_RaiseError("Mod_M1BSP_LoadFaces: invalid plane index %i (model has %i planes)", planeindex,
                      model->plane_count);
    BspTexInfo* texinfo = &model->m1_texinfos[texinfoindex];
    info->texinfo = texinfo;
    surface->texture = texinfo->texture;
    surface->first_vertex = nextvertex;
    surface->first_triangle = nexttriangle;
    surface->vertex_count = edges;
    surface->triangle_count = edges >= 3 ? edges - 2 : 0;
    // Advanced only after the checks that can refuse a face, so after a stop these mark where the
    // unwritten part of the mesh begins.
    nextvertex += surface->vertex_count;
    nexttriangle += surface->triangle_count;

    int texwidth, texheight;
    TextureSize(surface->texture, &texwidth, &texheight);
    // A face without edges keeps these zeros and ends up with a block of one sample.
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int32_t k = 0; k < edges; k++) {
      int32_t e = model->m1_surfedges[firstedge + k];
      // The sign gives the direction: 7 takes the first vertex of edge 7, at index 14, and -7 its
      // second vertex, at index 15.
      int32_t vertexindex = e >= 0 ? model->m1_edges[2 * e] : model->m1_edges[2 * -e + 1];
      int32_t v = surface->first_vertex + k;
      float* p = model->positions + 3 * v;
      memcpy(p, model->m1_vertices + 3 * vertexindex, sizeof(float) * 3);
      float s = TexturePlane(texinfo, 0, p), t = TexturePlane(texinfo, 1, p);
      model->texcoords[2 * v] = s / texwidth;
      model->texcoords[2 * v + 1] = t / texheight;
      model->lightmap_texcoords[2 * v] = model->lightmap_texcoords[2 * v + 1] = 0;
      model->lightmap_offsets[v] = 0;
      // Once a bound is not a number, no later comparison replaces it, so it reaches
      // TextureExtents and yields the oversized block.
      if (k == 0 || s < lo[0] || s != s) lo[0] = s;  // a value that is not a number spoils the bounds
      if (k == 0 || s > hi[0] || s != s) hi[0] = s;
      if (k == 0 || t < lo[1] || t != t) lo[1] = t;
      if (k == 0 || t > hi[1] || t != t) hi[1] = t;
      if (k == 0) {
        memcpy(surface->mins, p, sizeof(float) * 3);
        memcpy(surface->maxs, p, sizeof(float) * 3);
      }
      for (int j = 0; j < 3; j++) {
        if (p[j] < surface->mins[j]) surface->mins[j] = p[j];
        if (p[j] > surface->maxs[j]) surface->maxs[j] = p[j];
      }
    }
    int32_t* elements = model->elements32 ? model->elements32 + 3 * surface->first_triangle : nullptr;
    // A fan around the face's first vertex: five edges give 0 1 2, 0 2 3 and 0 3 4, counted from
    // first_vertex.
    for (int32_t k = 1; k + 1 < edges; k++) {
      elements[3 * (k - 1)] = surface->first_vertex;
      elements[3 * (k - 1) + 1] = surface->first_vertex + k;
      elements[3 * (k - 1) + 2] = surface->first_vertex + k + 1;
    }
    // The normals come first because the texture vectors are computed from them.
    if (surface->triangle_count) {
      Mod_ComputeVertexNormals(surface->first_vertex, surface->vertex_count, surface->triangle_count, model->positions,
                               elements, model->normals, true);
      Mod_ComputeTextureVectors(surface->first_vertex, surface->vertex_count, surface->triangle_count,
                                model->positions, model->texcoords, model->normals, elements, model->s_vectors,
                                model->t_vectors, true);
    } else if (edges > 0) {
      // One or two edges make no triangle to derive vectors from, and the arrays were not cleared
      // when allocated.
      size_t bytes = sizeof(float) * 3 * static_cast<size_t>(edges);
      for (float* array : {model->normals, model->s_vectors, model->t_vectors})
        memset(array + 3 * static_cast<size_t>(surface->first_vertex), 0, bytes);
    }
    for (int j = 0; j < 2; j++) TextureExtents(lo[j], hi[j], &info->texture_mins[j], &info->extents[j]);
    memcpy(info->styles, in + FACE_STYLES, 4);
    // The default for faces without direction data; PlaceLightmaps replaces it when the model has
    // some.
    surface->deluxemap_texture = r_texture_blanknormalmap;
    int32_t lightofs = Bytes_LittleLong(in + FACE_LIGHT);
    // TextureExtents widened the bounds to multiples of 16: s from 5 to 70 becomes 0 to 80, which
    // makes (80 >> 4) + 1 = 6 samples.
    int ssize = (info->extents[0] >> 4) + 1, tsize = (info->extents[1] >> 4) + 1;
    bool special = texinfo->flags & 1;
    bool liquid = surface->texture && surface->texture->name[0] == '*';
    if (lightofs == -1) {
      // A special liquid without light data gets an even block of 128s with style 0 alone in use,
      // and so still passes as lightmapped below. The size test keeps oversized faces from
      // allocating here.
      if (liquid && special && ssize <= MAX_BLOCK_SIDE && tsize <= MAX_BLOCK_SIDE) {
        size_t bytes = static_cast<size_t>(3) * ssize * tsize;
        info->samples = static_cast<unsigned char*>(MEM_ALLOC(pool, bytes));
        memset(info->samples, 128, bytes);
        info->styles[0] = 0;
        info->styles[1] = info->styles[2] = info->styles[3] = 255;
      }
    } else if (lightofs >= 0 && StylesInUse(info->styles)) {
      // Half-Life maps store a byte offset into three-byte samples; in others it counts samples
      // and is tripled, so 100 becomes 300.
      int64_t start = model->is_halflife_map ? lightofs : int64_t{3} * lightofs;
      // Each style in use has a full block of its own, one after another: 6 x 3 samples in two
      // styles need 108 bytes.
      int64_t need = int64_t{3} * ssize * tsize * StylesInUse(info->styles);
      if (start + need <= lightbytes) {
        info->samples = model->m1_light_data + start;
        // Direction data runs parallel to the light data, so the same offset serves both.
        if (model->m1_deluxe_data) info->direction_samples = model->m1_deluxe_data + start;
      } else {
        // The renderer and light sampling would read past the light data.
        Con_PrintFormat("Mod_M1BSP_LoadFaces: %s face %i has light samples outside the light data\n", model->name, i);
      }
    }
    // Comes before the size check, so a large special face without light is skipped instead of
    // stopping the load. Other faces without samples go on and still get a block.
    if (special && !info->samples) continue;
    if (ssize > MAX_BLOCK_SIDE || tsize > MAX_BLOCK_SIDE) {
      Host_RaiseError("Bad surface extents");
      stopped = true;
      break;
    }
    lightmapped[i] = 1;
    model->m1_lightmap_update_flags[i] = 1;
    // The largest side and the sample total are what AtlasSide needs to choose a texture size that
    // holds each block.
    if (ssize > largest) largest = ssize;
    if (tsize > largest) largest = tsize;
    totalsamples += int64_t{ssize} * tsize;
  }
  if (stopped) {
    // The records and mesh were allocated uncleared, so what the loop did not reach is zeroed
    // before the model is left to others.
    size_t rest = static_cast<size_t>(count - cleared);
    memset(model->surfaces + cleared, 0, sizeof(ModelSurface) * rest);
    memset(model->surface_lightmap_infos + cleared, 0, sizeof(SurfaceLightmapInfo) * rest);
    ClearMeshFrom(model, nextvertex, nexttriangle);
  }
  if (!stopped && totalsamples && Cvar_ValueOf("cl_stainmaps") != 0) GiveStainLayers(model, lightmapped, totalsamples);
  // Done after the clearing, so that triangles zeroed by a stop reach the 16-bit copy too.
  if (model->elements16)
    for (int32_t i = 0; i < 3 * model->triangle_count; i++)
      model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);
  // A dedicated server has no textures to place blocks in.
  if (!stopped && !Sys_IsDedicated() && count) PlaceLightmaps(model, AtlasSide(largest, totalsamples), lightmapped);
  if (lightmapped) MEM_FREE(lightmapped);
  return !stopped;
}
