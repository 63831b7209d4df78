// Faces of third-generation maps: planar and triangle-mesh faces copied
// from the raw arrays, curved patches tessellated for drawing and, more
// coarsely, for collision with levels that neighbours agree on, lightmap
// coordinates moved into the merged lightmap textures.
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "host/host.h"
#include "model/bsp3_local.h"
#include "model/model_texture.h"
#include "model/patch.h"
#include "render/render.h"

// Turns the face lump into model surfaces in several passes whose order matters. Bsp3_LoadFaces
// first decodes and validates each face, collecting a PatchEntry for each accepted curve, then
// lets curves with equal keys agree on their levels. Only then are final sizes known, so the mesh
// arrays are allocated next and filled one surface after another, with a Counters value tracking
// the next free vertex and triangle. Each filled surface has its elements checked, its bounds set
// and its lightmap coordinates moved. The raw m3_ arrays feed all of this and are released at the
// end.
enum : int {
  FACE_PLANAR = 1,
  FACE_PATCH = 2,
  FACE_MESH = 3,
  FACE_FLARE = 4,
  MAX_LEVEL = 1024,
  MAX_MESH_SIZE = 1 << 22,  // vertices or triangles of the whole mesh
};

// A face record's layout: each field's byte offset (the record's size is
// BSP3_FACE_SIZE); bytes 32 to 59 and 84 to 95 are not read.
enum : int {
  FACE_TEXTURE = 0,
  FACE_EFFECT = 4,
  FACE_TYPE = 8,
  FACE_FIRST_VERTEX = 12,
  FACE_VERTEX_COUNT = 16,
  FACE_FIRST_ELEMENT = 20,
  FACE_ELEMENT_COUNT = 24,
  FACE_LIGHTMAP = 28,
  FACE_PATCH_KEY = 60,  // six floats
  FACE_PATCH_WIDTH = 96,
  FACE_PATCH_HEIGHT = 100,
};

// One face decoded to host byte order. The values are exactly what the file held, so none may be
// used as an index or count before ValidateFace has accepted the face.
struct FaceRecord {
  int32_t texture, effect, type, first_vertex, vertex_count, first_element, element_count, lightmap;
  float patch_key[6];
  int32_t width, height;
};

// A curve waiting to be tessellated. Its levels can still change in MatchPatchLevels. The
// positions pointer refers into model->m3_positions, so an entry must not be used once
// Bsp3_LoadFaces has freed that array.
struct PatchEntry {
  PatchTessellation levels;
  int32_t face;
  float key[6];
  const float* positions;
};

static FaceRecord ReadFace(const unsigned char* in) {
  FaceRecord f;
  f.texture = Bytes_LittleLong(in + FACE_TEXTURE);
  f.effect = Bytes_LittleLong(in + FACE_EFFECT);
  f.type = Bytes_LittleLong(in + FACE_TYPE);
  f.first_vertex = Bytes_LittleLong(in + FACE_FIRST_VERTEX);
  f.vertex_count = Bytes_LittleLong(in + FACE_VERTEX_COUNT);
  f.first_element = Bytes_LittleLong(in + FACE_FIRST_ELEMENT);
  f.element_count = Bytes_LittleLong(in + FACE_ELEMENT_COUNT);
  f.lightmap = Bytes_LittleLong(in + FACE_LIGHTMAP);
  for (int i = 0; i < 6; i++) f.patch_key[i] = Bytes_LittleFloat(in + FACE_PATCH_KEY + 4 * i);
  f.width = Bytes_LittleLong(in + FACE_PATCH_WIDTH);
  f.height = Bytes_LittleLong(in + FACE_PATCH_HEIGHT);
  return f;
}

// Applies the console limits first and the fixed range of 0 to MAX_LEVEL last, so no setting can
// push a level outside that range. With a minimum of -1, a level of -3 becomes -1 and then 0.
static int ClampLevel(int level, const Cvar& mintess, const Cvar& maxtess) {
  if (level < mintess.integer)
    level = mintess.integer;
  else if (level > maxtess.integer)
    level = maxtess.integer;
  return level < 0 ? 0 : level > MAX_LEVEL ? MAX_LEVEL : level;
}

// The product is taken in 64 bits so that the caller can compare an oversized grid with the limits
// before narrowing it to 32 bits.
static int64_t GridVertices(int width, int height, int levelx, int levely) {
  return int64_t{Curves_TessellatedCount(width, levelx)} * Curves_TessellatedCount(height, levely);
}

// Two triangles for each cell of the tessellated grid, before any degenerate ones are dropped. A
// result of 5 by 3 vertices has 4 by 2 cells and so 16 triangles.
static int64_t GridTriangles(int width, int height, int levelx, int levely) {
  return int64_t{2} * (Curves_TessellatedCount(width, levelx) - 1) * (Curves_TessellatedCount(height, levely) - 1);
}

// Checks one face; false rejects it (its surface stays empty).
static bool ValidateFace(Model* model, int k, const FaceRecord& f, ModelSurface* surface,
                         std::vector<PatchEntry>* patches) {
  // A rejected face needs no cleanup: the caller zeroed the surface, and its counts are set only
  // at the very end of this function. A zero vertex count is what later passes recognise as a
  // skipped face.
  if (f.type < FACE_PLANAR || f.type > FACE_FLARE) {
    if (developer.integer) Con_DevPrintFormat("Mod_M3BSP_LoadFaces: face #%i: unknown face type %i\n", k, f.type);
    return false;
  }
  if (f.texture < 0 || f.texture >= model->texture_count) {
    if (developer.integer)
      Con_DevPrintFormat("Mod_M3BSP_LoadFaces: face #%i: invalid textureindex %i (%i textures)\n", k, f.texture,
                         model->texture_count);
    return false;
  }
  surface->texture = &model->textures[f.texture];
  const char* name = surface->texture->name;
  // A bad effect index is not fatal. The surface just keeps its null effect, and -1 passes
  // silently as the value for no effect.
  if (f.effect >= 0 && f.effect < model->m3_effect_count) {
    surface->effect = &model->m3_effects[f.effect];
  } else if (f.effect != -1 && developer_extra.integer) {
    Con_DevPrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): invalid effectindex %i (%i effects)\n", k,
                       name, f.effect, model->m3_effect_count);
  }
  // A dedicated server does not draw, so the lightmap pointers are left as they were zeroed.
  if (!Sys_IsDedicated()) {
    surface->lightmap_texture = nullptr;
    surface->deluxemap_texture = r_texture_blanknormalmap;
    if (f.lightmap >= 0 && f.lightmap < model->lightmap_count && model->lightmap_texture_count) {
      // Each merged texture holds 4 to the power of lightmap_merge_power lightmaps. With deluxe
      // mapping the indices run in pairs, which takes one more bit. For a merge power of 1 with
      // deluxe mapping the shift is 3, so lightmap 13 lands in texture 1.
      int shift = 2 * model->lightmap_merge_power + (model->deluxe_mapping ? 1 : 0);
      surface->lightmap_texture = model->lightmap_textures[f.lightmap >> shift];
      if (model->deluxe_mapping) surface->deluxemap_texture = model->deluxemap_textures[f.lightmap >> shift];
    } else if (f.lightmap >= model->lightmap_count && model->lightmap_count) {
      Con_PrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): invalid lightmapindex %i (%i lightmaps)\n", k,
                      name, f.lightmap, model->lightmap_count);
    }
  }
  // A negative count such as -1 also leaves a non-zero remainder and is refused here, while -3
  // passes and is caught by the range check below.
  if (f.element_count % 3) {
    Con_PrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): numelements %i is not a multiple of 3\n", k, name,
                    f.element_count);
    return false;
  }
  // The sum is formed in 64 bits because two large 32-bit values could wrap to a small or negative
  // number and pass the comparison. Later copies from the raw arrays depend on this range.
  if (f.first_vertex < 0 || f.vertex_count < 0 || int64_t{f.first_vertex} + f.vertex_count > model->m3_vertex_count) {
    Con_PrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): invalid vertex range %i : %i (%i vertices)\n", k,
                    name, f.first_vertex, static_cast<int>(int64_t{f.first_vertex} + f.vertex_count),
                    model->m3_vertex_count);
    return false;
  }
  // Only the position of the elements in the raw array is checked here. Their values are checked
  // by CheckElements after they have been copied.
  if (f.first_element < 0 || f.element_count < 0 ||
      int64_t{f.first_element} + f.element_count > int64_t{3} * model->m3_triangle_count) {
    Con_PrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): invalid element range %i : %i (%i elements)\n",
                    k, name, f.first_element, static_cast<int>(int64_t{f.first_element} + f.element_count),
                    3 * model->m3_triangle_count);
    return false;
  }
  if (f.type == FACE_PATCH) {
    // The control grid must stay below the smaller of the two vertex limits, since the same curve
    // is tessellated for both drawing and collision.
    int64_t limit = r_subdivisions_maxvertices.integer < r_subdivisions_collision_maxvertices.integer
                        ? r_subdivisions_maxvertices.integer
                        : r_subdivisions_collision_maxvertices.integer;
    // A patch needs an odd number of control points, at least 3, in each direction, and exactly
    // width times height vertices: a 5 by 3 patch must have 15. The test for 2 or less also
    // refuses zero and negative sizes, and the 64-bit product cannot wrap.
    if (int64_t{f.width} * f.height != f.vertex_count || f.width <= 2 || f.height <= 2 || !(f.width & 1) ||
        !(f.height & 1) || f.vertex_count >= limit) {
      Con_PrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): invalid patchsize %ix%i\n", k, name, f.width,
                      f.height);
      return false;
    }
    const float* points = model->m3_positions + int64_t{3} * f.first_vertex;
    PatchEntry entry;
    entry.levels.width = f.width;
    entry.levels.height = f.height;
    // Levels are derived separately for each direction, and separately for drawing and collision,
    // each pair with its own tolerance and limits. These are first proposals that neighbouring
    // curves may still alter.
    entry.levels.render_level_x = ClampLevel(
        Curves_TessellationLevelX(f.width, f.height, 3, points, r_subdivisions_tolerance.value),
        r_subdivisions_mintess, r_subdivisions_maxtess);
    entry.levels.render_level_y = ClampLevel(
        Curves_TessellationLevelY(f.width, f.height, 3, points, r_subdivisions_tolerance.value),
        r_subdivisions_mintess, r_subdivisions_maxtess);
    entry.levels.collision_level_x = ClampLevel(
        Curves_TessellationLevelX(f.width, f.height, 3, points, r_subdivisions_collision_tolerance.value),
        r_subdivisions_collision_mintess, r_subdivisions_collision_maxtess);
    entry.levels.collision_level_y = ClampLevel(
        Curves_TessellationLevelY(f.width, f.height, 3, points, r_subdivisions_collision_tolerance.value),
        r_subdivisions_collision_mintess, r_subdivisions_collision_maxtess);
    entry.face = k;
    memcpy(entry.key, f.patch_key, sizeof(entry.key));
    entry.positions = points;
    patches->push_back(entry);
  }
  if (f.type == FACE_FLARE) {
    if (developer_extra.integer)
      Con_DevPrintFormat("Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): M3FACETYPE_FLARE not supported (yet)\n", k,
                         name);
    return false;
  }
  // For a patch these are only the raw counts. The sizing pass in Bsp3_LoadFaces replaces them
  // with tessellated ones, but relies on the vertex count being non-zero here.
  surface->vertex_count = f.vertex_count;
  surface->triangle_count = f.element_count / 3;
  return true;
}

// Compares every pair of curves and repeats the whole sweep until one changes nothing. Repetition
// is needed because a change to one curve can upset an edge it had already matched with another:
// if A and B agree and B then changes to suit C, A has to be visited again.
static void MatchPatchLevels(std::vector<PatchEntry>& patches) {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < patches.size(); i++)
      for (size_t j = i + 1; j < patches.size(); j++) {
        bool equal = true;
        // Keys must be exactly equal in all six floats, with no tolerance. Curves with different
        // keys are never matched, even where they touch.
        for (int c = 0; c < 6; c++) equal = equal && patches[i].key[c] == patches[j].key[c];
        if (!equal) continue;
        if (Curves_MatchSharedEdgeTessellation(3, &patches[i].levels, patches[i].positions, &patches[j].levels,
                                               patches[j].positions))
          changed = true;
      }
  }
}

// Copies a planar or mesh face out of the raw arrays.
static void FillCopied(Model* model, const FaceRecord& f, ModelSurface* surface) {
  // Each surface receives its own contiguous run of vertices, even when several faces refer to the
  // same raw ones. That lets PlaceLightmapCoordinates alter one surface's coordinates without
  // affecting another.
  for (int32_t i = 0; i < surface->vertex_count; i++) {
    int64_t from = int64_t{f.first_vertex} + i, to = int64_t{surface->first_vertex} + i;
    memcpy(model->positions + 3 * to, model->m3_positions + 3 * from, 12);
    memcpy(model->normals + 3 * to, model->m3_normals + 3 * from, 12);
    memcpy(model->texcoords + 2 * to, model->m3_texcoords + 2 * from, 8);
    memcpy(model->lightmap_texcoords + 2 * to, model->m3_lightmap_texcoords + 2 * from, 8);
    memcpy(model->vertex_colors + 4 * to, model->m3_colors + 4 * from, 16);
  }
  int32_t* elements = model->elements32 + int64_t{3} * surface->first_triangle;
  // Raw elements count from the face's first vertex, and adding the surface's first vertex makes
  // them index the whole mesh. A raw element of 2 in a surface starting at vertex 100 becomes 102.
  for (int32_t i = 0; i < 3 * surface->triangle_count; i++)
    elements[i] = model->m3_elements[int64_t{f.first_element} + i] + surface->first_vertex;
}

// Next free vertex and triangle in the mesh (v, t) and in the model-wide collision arrays (cv,
// ct). FillPatch advances the collision pair itself, while Bsp3_LoadFaces advances the other two.
struct Counters {
  int32_t v, t, cv, ct;
};

// Tessellates one curve into the mesh and twice for collision. The surface's counts must already
// hold the tessellated sizes, since the space was reserved from them. On return the triangle
// counts may be smaller, because degenerate triangles have been removed.
static void FillPatch(Model* model, int k, const FaceRecord& f, const PatchEntry* entry, ModelSurface* surface,
                      Counters* at) {
  PatchTessellation levels{f.width, f.height, 0, 0, 0, 0};
  if (entry)
    levels = entry->levels;
  else
    Con_PrintFormat("ERROR: patch %d isn't preprocessed?!?\n", k);
  int w = f.width, h = f.height;
  int rx = levels.render_level_x, ry = levels.render_level_y;
  int cx = levels.collision_level_x, cy = levels.collision_level_y;
  int64_t v = surface->first_vertex, fv = f.first_vertex;
  // All five attributes are tessellated with the same levels, so that a given vertex index means
  // the same point in every array. The first two arguments and the input stride follow the element
  // size, such as 3 floats in 12 bytes.
  Curves_TessellatePatch(3, 12, model->positions + 3 * v, w, h, 12, model->m3_positions + 3 * fv, rx, ry);
  Curves_TessellatePatch(3, 12, model->normals + 3 * v, w, h, 12, model->m3_normals + 3 * fv, rx, ry);
  Curves_TessellatePatch(2, 8, model->texcoords + 2 * v, w, h, 8, model->m3_texcoords + 2 * fv, rx, ry);
  Curves_TessellatePatch(2, 8, model->lightmap_texcoords + 2 * v, w, h, 8, model->m3_lightmap_texcoords + 2 * fv, rx,
                         ry);
  Curves_TessellatePatch(4, 16, model->vertex_colors + 4 * v, w, h, 16, model->m3_colors + 4 * fv, rx, ry);
  int32_t* elements = model->elements32 + int64_t{3} * surface->first_triangle;
  Curves_BuildTriangleElements(elements, Curves_TessellatedCount(w, rx), Curves_TessellatedCount(h, ry),
                               surface->first_vertex);
  int before = surface->triangle_count;
  // Compacts the elements in place and keeps the vertices. The caller advances by the reduced
  // count, so the next surface's elements follow directly with no gap.
  surface->triangle_count = Mod_DropZeroAreaTriangles(before, elements, elements, model->positions);
  if (developer_extra.integer) {
    if (before != surface->triangle_count)
      Con_DevPrintFormat(
          "Mod_M3BSP_LoadFaces: %ix%i curve subdivided to %i vertices / %i triangles, %i degenerate triangles removed "
          "(leaving %i)\n",
          w, h, surface->vertex_count, before, before - surface->triangle_count, surface->triangle_count);
    else
      Con_DevPrintFormat("Mod_M3BSP_LoadFaces: %ix%i curve subdivided to %i vertices / %i triangles\n", w, h,
                         surface->vertex_count, before);
  }

  // The surface's own collision copy.
  int32_t cvcount = surface->collision_vertex_count, ctcount = surface->collision_triangle_count;
  // The collision grid is numbered from 0 here, because these elements index the surface's own
  // vertex array and not the mesh.
  if (cvcount > 0 && ctcount > 0) {
    surface->collision_vertices =
        static_cast<float*>(MEM_ALLOC(model->memory_pool, sizeof(float) * 3 * static_cast<size_t>(cvcount)));
    surface->collision_elements =
        static_cast<int32_t*>(MEM_ALLOC(model->memory_pool, sizeof(int32_t) * 3 * static_cast<size_t>(ctcount)));
    Curves_TessellatePatch(3, 12, surface->collision_vertices, w, h, 12, model->m3_positions + 3 * fv, cx, cy);
    Curves_BuildTriangleElements(surface->collision_elements, Curves_TessellatedCount(w, cx),
                                 Curves_TessellatedCount(h, cy), 0);
    // Snapping has to come before the removal, since moving vertices to the grid can itself
    // flatten a thin triangle.
    Mod_SnapVerticesToGrid(cvcount, 3, surface->collision_vertices, 1);
    surface->collision_triangle_count = Mod_DropZeroAreaTriangles(ctcount, surface->collision_elements,
                                                                  surface->collision_elements,
                                                                  surface->collision_vertices);
  } else {
    surface->collision_triangle_count = 0;
  }
  surface->collision_box_stride = mod_m3bsp_curves_collisions_stride.integer;
  // The boxes are built from the compacted elements, so box b always covers the triangles starting
  // at b times the stride. With no collision triangles the call just sets the box pointer to null.
  if (surface->collision_box_stride > 0)
    Mod_M3BSP_BuildCollisionStrideBoxes(surface->collision_elements, surface->collision_triangle_count,
                                        surface->collision_vertices, &surface->collision_boxes,
                                        surface->collision_box_stride, model->memory_pool);
  surface->render_box_stride = mod_m3bsp_curves_stride.integer;
  if (surface->render_box_stride > 0)
    Mod_M3BSP_BuildCollisionStrideBoxes(elements, surface->triangle_count, model->positions, &surface->render_boxes,
                                        surface->render_box_stride, model->memory_pool);

  // The model-wide copy the collision hierarchy uses.
  if (cvcount > 0 && ctcount > 0 && model->collision_vertices) {
    // The same tessellation and snapping as above, written at the running offsets. The elements
    // are numbered from at->cv, so they index the shared array directly.
    float* vertices = model->collision_vertices + int64_t{3} * at->cv;
    int32_t* celements = model->collision_elements + int64_t{3} * at->ct;
    Curves_TessellatePatch(3, 12, vertices, w, h, 12, model->m3_positions + 3 * fv, cx, cy);
    Curves_BuildTriangleElements(celements, Curves_TessellatedCount(w, cx), Curves_TessellatedCount(h, cy), at->cv);
    Mod_SnapVerticesToGrid(cvcount, 3, vertices, 1);
    int kept = Mod_DropZeroAreaTriangles(ctcount, celements, celements, model->collision_vertices);
    // Both copies come from the same input through the same steps and should keep equally many
    // triangles. If they differ, the model-wide count is the one stored.
    if (kept != surface->collision_triangle_count)
      Con_PrintText("number of collision triangles differs between BIH and BSP. FAIL.\n");
    if (developer_extra.integer)
      Con_DevPrintFormat(
          "Mod_M3BSP_LoadFaces: %ix%i curve became %i:%i vertices / %i:%i triangles (%i:%i degenerate)\n", w, h,
          surface->vertex_count, cvcount, before, ctcount, before - surface->triangle_count, ctcount - kept);
    surface->collision_triangle_count = kept;
    // Vertices advance by the full grid, because dropping triangles removes no vertices, but
    // triangles advance only by those kept, which leaves the shared element array packed.
    at->cv += cvcount;
    at->ct += kept;
  }
}

// Every element outside the surface's own vertices is reported and pointed
// at its first vertex.
static void CheckElements(Model* model, int k, const FaceRecord& f, ModelSurface* surface) {
  int32_t* elements = model->elements32 + int64_t{3} * surface->first_triangle;
  int32_t lo = surface->first_vertex, hi = surface->first_vertex + surface->vertex_count - 1;
  int bad = 0;
  // This pass only counts, so that a sound surface returns without printing or writing anything.
  for (int32_t i = 0; i < 3 * surface->triangle_count; i++) bad += elements[i] < lo || elements[i] > hi;
  if (!bad) return;
  Con_PrintFormat(
      "Mod_M3BSP_LoadFaces: Warning: face #%i has %i invalid elements, type = %i, texture->name = \"%s\", "
      "texture->surfaceflags = %i, firstvertex = %i, numvertices = %i, firstelement = %i, numelements = %i, elements "
      "list:\n",
      k, bad, f.type, surface->texture->name, surface->texture->surfaceflags, f.first_vertex, f.vertex_count,
      f.first_element, f.element_count);
  for (int32_t i = 0; i < 3 * surface->triangle_count; i++) {
    // Printed relative to the surface's first vertex, as in the raw data, and before the element
    // is overwritten, so the list shows the bad value itself.
    Con_PrintFormat(" %i", elements[i] - lo);
    if (elements[i] < lo || elements[i] > hi) elements[i] = lo;
  }
  Con_PrintText("\n");
}

// Computes the box around the surface's vertices, with the first vertex seeding both corners. A
// surface without vertices gets a box of zero size at the origin.
static void SetBounds(Model* model, ModelSurface* surface) {
  for (int j = 0; j < 3; j++) surface->mins[j] = surface->maxs[j] = 0;
  for (int32_t i = 0; i < surface->vertex_count; i++) {
    const float* p = model->positions + int64_t{3} * (surface->first_vertex + i);
    for (int j = 0; j < 3; j++) {
      if (!i || p[j] < surface->mins[j]) surface->mins[j] = p[j];
      if (!i || p[j] > surface->maxs[j]) surface->maxs[j] = p[j];
    }
  }
  if (surface->vertex_count)
    for (int j = 0; j < 3; j++) {
      // The margin of one unit gives flat surfaces some thickness: a floor at height 64 gets a box
      // from 63 to 65.
      surface->mins[j] -= 1;
      surface->maxs[j] += 1;
    }
}

// Scales and shifts the coordinates from the face's single lightmap to its slot in the merged
// texture. It works in place, so it must run exactly once per surface, after the coordinates have
// been filled in. Faces without a valid lightmap keep theirs unchanged.
static void PlaceLightmapCoordinates(Model* model, const FaceRecord& f, ModelSurface* surface) {
  if (Sys_IsDedicated() || f.lightmap < 0 || f.lightmap >= model->lightmap_count || !model->lightmap_texture_count)
    return;
  int d = model->deluxe_mapping ? 1 : 0;
  // This must pick the same texture as the shift in ValidateFace, or the coordinates would belong
  // to a different texture from the one bound to the surface.
  int m = f.lightmap >> (2 * model->lightmap_merge_power + d);
  int across, down;
  Bsp3_MergedTextureSlots(model, m, &across, &down);
  // The mask acts as a remainder only while the number of slots is a power of two. In a 2 by 2
  // texture without deluxe mapping, lightmap 7 gets slot 3, which is column 1 and row 1. Its
  // offsets are 0.5 and 0.5, and a coordinate of 0.5 becomes 0.75.
  int slot = (f.lightmap >> d) & (across * down - 1);
  float u = static_cast<float>(slot % across) / across, v = static_cast<float>(slot / across) / down;
  for (int32_t i = 0; i < surface->vertex_count; i++) {
    float* tc = model->lightmap_texcoords + int64_t{2} * (surface->first_vertex + i);
    tc[0] = tc[0] / across + u;
    tc[1] = tc[1] / down + v;
  }
}

// Builds one box for each run of stride consecutive triangles, stored as three minimums followed
// by three maximums. The array comes from the given pool, and the result is null when there is
// nothing to cover.
void Mod_M3BSP_BuildCollisionStrideBoxes(const int32_t* elements, int trianglecount, const float* positions,
                                         float** boxes, int stride, MemPool* pool) {
  *boxes = nullptr;
  if (trianglecount <= 0 || stride <= 0) return;
  // Rounds up so that a short last run gets its own box. Ten triangles with a stride of 4 give 3
  // boxes, covering triangles 0 to 3, 4 to 7 and 8 to 9.
  int count = static_cast<int>((int64_t{trianglecount} + stride - 1) / stride);
  float* out = static_cast<float*>(MEM_ALLOC(pool, sizeof(float) * 6 * static_cast<size_t>(count)));
  for (int b = 0; b < count; b++) {
    float* box = out + 6 * b;
    int64_t first = int64_t{b} * stride, last = first + stride < trianglecount ? first + stride : trianglecount;
    // Seeding from a real vertex of the run avoids any artificial starting extent. The run is
    // never empty, because the count was rounded up from the triangles present.
    const float* p0 = positions + 3 * int64_t{elements[3 * first]};
    for (int j = 0; j < 3; j++) box[j] = box[3 + j] = p0[j];
    for (int64_t t = first; t < last; t++)
      for (int c = 0; c < 3; c++) {
        const float* p = positions + 3 * int64_t{elements[3 * t + c]};
        for (int j = 0; j < 3; j++) {
          if (p[j] < box[j]) box[j] = p[j];
          if (p[j] > box[3 + j]) box[3 + j] = p[j];
        }
      }
  }
  *boxes = out;
}

// Loads every face of the lump into model->surfaces, keeping one surface per face, so that face
// numbers stay valid even where a face was rejected. The raw vertex and triangle arrays must be
// loaded beforehand and are gone afterwards.
bool Bsp3_LoadFaces(Model* model, Bsp3Lump lump) {
  if (lump.length % BSP3_FACE_SIZE) Host_RaiseError("Mod_M3BSP_LoadFaces: funny lump size in %s", model->name);
  int32_t count = lump.length / BSP3_FACE_SIZE;
  model->all_surface_count = count;
  model->surfaces = count ? static_cast<ModelSurface*>(
                                MEM_ALLOC(model->memory_pool, sizeof(ModelSurface) * static_cast<size_t>(count)))
                          : nullptr;
  // The zeroing matters: rejected faces and faces that are not patches rely on their counts and
  // pointers starting as zero or null.
  if (count) memset(model->surfaces, 0, sizeof(ModelSurface) * static_cast<size_t>(count));
  std::vector<FaceRecord> faces(static_cast<size_t>(count));
  std::vector<PatchEntry> patches;
  // Maps a face to its entry in patches, or -1 if it has none. It stores indices because pointers
  // into the vector would break whenever it grows.
  std::vector<int32_t> patch_of(static_cast<size_t>(count), -1);
  for (int32_t k = 0; k < count; k++) {
    faces[static_cast<size_t>(k)] = ReadFace(lump.data + int64_t{k} * BSP3_FACE_SIZE);
    size_t before = patches.size();
    ValidateFace(model, k, faces[static_cast<size_t>(k)], &model->surfaces[k], &patches);
    // The patch list grows only when ValidateFace accepts a curve, so its old size is the index of
    // the new entry. The function's result is not needed here.
    if (patches.size() > before) patch_of[static_cast<size_t>(k)] = static_cast<int32_t>(before);
  }
  // This has to happen after all faces are read and before any sizes are taken, because matching
  // levels changes how many vertices a curve needs.
  MatchPatchLevels(patches);

  // Sizes, summed in 64 bits: a patch larger than the limits is dropped.
  int64_t vertices = 0, triangles = 0, cvertices = 0, ctriangles = 0;
  for (int32_t k = 0; k < count; k++) {
    ModelSurface* surface = &model->surfaces[k];
    int32_t p = patch_of[static_cast<size_t>(k)];
    if (p >= 0 && surface->vertex_count) {
      const PatchTessellation& l = patches[static_cast<size_t>(p)].levels;
      int64_t rv = GridVertices(l.width, l.height, l.render_level_x, l.render_level_y);
      int64_t cv = GridVertices(l.width, l.height, l.collision_level_x, l.collision_level_y);
      if (rv > r_subdivisions_maxvertices.integer || cv > r_subdivisions_collision_maxvertices.integer) {
        Con_PrintFormat(
            "Mod_M3BSP_LoadFaces: face #%i (texture \"%s\"): curve needs %lld:%lld vertices, more than "
            "r_subdivisions_maxvertices %i or r_subdivisions_collision_maxvertices %i\n",
            k, surface->texture->name, static_cast<long long>(rv), static_cast<long long>(cv),
            r_subdivisions_maxvertices.integer, r_subdivisions_collision_maxvertices.integer);
        // The collision counts are still zero at this point, so clearing these two is enough to
        // make the fill loop skip the face.
        surface->vertex_count = surface->triangle_count = 0;
        patch_of[static_cast<size_t>(k)] = -1;
        continue;
      }
      surface->vertex_count = static_cast<int32_t>(rv);
      // The triangle counts are upper bounds, as degenerate triangles are found only once the
      // curve is filled in.
      surface->triangle_count = static_cast<int32_t>(GridTriangles(l.width, l.height, l.render_level_x, l.render_level_y));
      surface->collision_vertex_count = static_cast<int32_t>(cv);
      surface->collision_triangle_count =
          static_cast<int32_t>(GridTriangles(l.width, l.height, l.collision_level_x, l.collision_level_y));
    }
    vertices += surface->vertex_count;
    triangles += surface->triangle_count;
    cvertices += surface->collision_vertex_count;
    ctriangles += surface->collision_triangle_count;
  }
  // Faces may share their raw vertices, so a small file could otherwise ask
  // for a mesh no machine holds.
  if (vertices > MAX_MESH_SIZE || triangles > MAX_MESH_SIZE || cvertices > MAX_MESH_SIZE ||
      ctriangles > MAX_MESH_SIZE) {
    Host_RaiseError("Mod_M3BSP_LoadFaces: %s has more vertices or triangles than a mesh can hold", model->name);
    return false;
  }
  Mod_AllocSurfaceArrays(model->memory_pool, static_cast<int>(vertices), static_cast<int>(triangles), false, true,
                         false);
  // Only patches contribute collision counts, so a map without curves allocates nothing here.
  if (ctriangles) {
    model->collision_vertex_count = static_cast<int32_t>(cvertices);
    model->collision_vertices =
        static_cast<float*>(MEM_ALLOC(model->memory_pool, sizeof(float) * 3 * static_cast<size_t>(cvertices)));
    model->collision_elements =
        static_cast<int32_t*>(MEM_ALLOC(model->memory_pool, sizeof(int32_t) * 3 * static_cast<size_t>(ctriangles)));
  }

  Counters at{0, 0, 0, 0};
  for (int32_t k = 0; k < count; k++) {
    ModelSurface* surface = &model->surfaces[k];
    const FaceRecord& f = faces[static_cast<size_t>(k)];
    if (surface->vertex_count < 3 || surface->triangle_count <= 0) {
      surface->collision_vertex_count = surface->collision_triangle_count = 0;
      continue;
    }
    // The mesh holds the sums, so a surface past its end can only mean a
    // failed allocation: it keeps its counts but no data.
    if (int64_t{at.v} + surface->vertex_count > model->vertex_count ||
        int64_t{at.t} + surface->triangle_count > model->triangle_count) {
      surface->collision_vertex_count = surface->collision_triangle_count = 0;
      continue;
    }
    // The starting positions must be set before filling, because both fill functions write at them
    // and number their elements from first_vertex.
    surface->first_vertex = at.v;
    surface->first_triangle = at.t;
    surface->first_collision_triangle = at.ct;
    if (f.type == FACE_PATCH) {
      int32_t p = patch_of[static_cast<size_t>(k)];
      FillPatch(model, k, f, p >= 0 ? &patches[static_cast<size_t>(p)] : nullptr, surface, &at);
    } else {
      FillCopied(model, f, surface);
      surface->collision_vertex_count = surface->collision_triangle_count = 0;
    }
    // The triangle count is read after filling, so triangles dropped from a curve leave no hole
    // before the next surface.
    at.v += surface->vertex_count;
    at.t += surface->triangle_count;
    CheckElements(model, k, f, surface);
    SetBounds(model, surface);
    PlaceLightmapCoordinates(model, f, surface);
  }
  // Shrinks the totals from the reserved sizes to the triangles really kept, so the passes below
  // do not read the unused tail of the element array.
  model->triangle_count = at.t;
  model->collision_triangle_count = at.ct;
  for (int32_t k = 0; k < count; k++) {
    if (!model->surfaces[k].vertex_count)
      Con_PrintFormat("Mod_M3BSP_LoadFaces: surface %d has no vertices, ignoring\n", k);
    if (!model->surfaces[k].triangle_count)
      Con_PrintFormat("Mod_M3BSP_LoadFaces: surface %d has no triangles, ignoring\n", k);
  }
  if (model->vertex_count)
    Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                              model->normals, model->elements32, model->s_vectors, model->t_vectors, true);
  // The 16-bit copy is made last, when the elements are packed and CheckElements has corrected
  // those out of range.
  if (model->elements16)
    for (int64_t i = 0; i < int64_t{3} * model->triangle_count; i++)
      model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);

  if (model->m3_positions) MEM_FREE(model->m3_positions);
  if (model->m3_elements) MEM_FREE(model->m3_elements);
  model->m3_positions = model->m3_normals = model->m3_texcoords = model->m3_lightmap_texcoords = model->m3_colors =
      nullptr;
  model->m3_elements = nullptr;
  model->m3_vertex_count = model->m3_triangle_count = 0;
  return true;
}
