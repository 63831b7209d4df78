// Surface debug views: the flat colours of r_showsurfaces inside the run
// splitter, and the outlines, normal lines and collision geometry that a
// brush model's RenderDebug slot draws for the entity in the surface state.
#include <cmath>
#include <cstdint>

#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_surf_draw.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render.h"
#include "render/render_local.h"

// Draws diagnostic views of the model held in rsurface. R_DrawDebugSurfaceColors paints surfaces
// or single triangles in flat colours and relies on its caller to have prepared the batch.
// R_DrawSurfaceDebugLines sets up its own drawing state, shows the collision leaves, then takes
// the surfaces one by one: it stores the resolved texture in rsurface, calls RSurf_PrepareBatch
// and draws from the resulting streams, so outlines and vector lines follow the deforms.
void R_DrawDebugSurfaceColors(int count, ModelSurface* const* list) {
  const float scale = r_view.view.colorscale;
  for (int i = 0; i < count; i++) {
    ModelSurface* surface = list[i];
    if (r_showsurfaces.integer == 2) {
      // A grey ramp over the triangle numbers shows the draw order.
      for (int32_t t = 0; t < surface->triangle_count; t++) {
        const int32_t triangle = surface->first_triangle + t;
        // The ramp repeats after 32 triangles: number 31 is brightest, 32 is black again and 33
        // gives 1/31.
        const float grey = static_cast<float>(triangle & 31) * (1.0f / 31.0f) * scale;
        GL_SetColor(grey, grey, grey, 1);
        R_Mesh_Draw(surface->first_vertex, surface->vertex_count, triangle, 1, rsurface.model_elements,
                    rsurface.model_elements16, rsurface.model_elements_buffer, rsurface.model_elements16_buffer);
      }
    } else {
      // The record's address: neighbouring surfaces of a model differ.
      const uintptr_t k = reinterpret_cast<uintptr_t>(surface) / sizeof(ModelSurface);
      // Three groups of 4 bits pick the colour, the lowest driving red so that neighbours differ
      // there: k = 0x123 gives 3/16, 2/16 and 1/16.
      GL_SetColor(static_cast<float>(k & 15) / 16 * scale, static_cast<float>((k >> 4) & 15) / 16 * scale,
                  static_cast<float>((k >> 8) & 15) / 16 * scale, 1);
      RSurf_EmitBatch(1, &list[i]);
    }
  }
}

namespace {

// One triangle of a vertex array, copied so that it draws with indices 0, 1, 2.
void DrawTriangle(const float* vertices, int32_t vertex_count, const int32_t* elements, int32_t item,
                  int32_t triangle_count) {
  // The item number comes from a collision leaf, so it is checked against the triangle count
  // before it is used as an index.
  if (!vertices || !elements || item < 0 || item >= triangle_count) return;
  // Static because its address is handed to the mesh state, which may hold it after this function
  // returns.
  static float corners[9];
  static const int32_t kTriangle[3] = {0, 1, 2};
  for (int c = 0; c < 3; c++) {
    const int32_t v = elements[3 * static_cast<int64_t>(item) + c];
    // Leaves before anything is bound, so a triangle with a bad index is dropped whole.
    if (v < 0 || v >= vertex_count) return;
    for (int k = 0; k < 3; k++) corners[3 * c + k] = vertices[3 * static_cast<int64_t>(v) + k];
  }
  R_Mesh_SetVertexArray(corners, 0, 0);
  R_Mesh_Draw(0, 3, 0, 1, kTriangle, nullptr, 0, 0);
}

void DrawCollisionGeometry(const Model* model) {
  const CollisionBIH& bih = model->collision_bih;
  const float s = r_view.view.colorscale;
  // The extra offset separates the collision geometry in depth from the surfaces it coincides
  // with; the view's own values are put back after the loop.
  GL_SetPolygonOffset(r_view.polygon_factor + r_showcollisionbrushes_polygonfactor.value,
                      r_view.polygon_offset + r_showcollisionbrushes_polygonoffset.value);
  for (int i = 0; i < bih.leaf_count; i++) {
    const BihLeaf& leaf = bih.leaves[i];
    // Five bits of the leaf number per channel: leaf 33 gives 1/32 red and 1/32 green. The console
    // variable's value doubles as the opacity.
    GL_SetColor(static_cast<float>(i & 31) / 32 * s, static_cast<float>((i >> 5) & 31) / 32 * s,
                static_cast<float>((i >> 10) & 31) / 32 * s, r_showcollisionbrushes.value);
    switch (leaf.type) {
      case BIH_LEAF_BRUSH: {
        if (leaf.item_index < 0 || leaf.item_index >= model->brush_count) break;
        const CollisionBrush* brush = model->brushes[leaf.item_index].collision_brush;
        if (!brush || brush->triangle_count <= 0 || !brush->elements || !brush->points) break;
        // A brush's triangles index its own points, so the points are bound by themselves and the
        // vertex range starts at 0.
        R_Mesh_SetVertexArray(&brush->points[0][0], 0, 0);
        R_Mesh_Draw(0, brush->point_count, 0, brush->triangle_count, brush->elements, nullptr, 0, 0);
        break;
      }
      case BIH_LEAF_COLLISION_TRIANGLE:
        DrawTriangle(model->collision_vertices, model->collision_vertex_count, model->collision_elements,
                     leaf.item_index, model->collision_triangle_count);
        break;
      case BIH_LEAF_RENDER_TRIANGLE:
        DrawTriangle(model->positions, model->vertex_count, model->elements32, leaf.item_index,
                     model->triangle_count);
        break;
      default:
        break;
    }
  }
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
}

// Lines from every vertex of the surface along one vector stream.
void DrawVectorLines(const ModelSurface* surface, const float* vectors, float length, const float start[4]) {
  const float* positions = rsurface.positions.array;
  // The lines use immediate mode, so nothing is drawn when the glBegin entry point was not loaded.
  if (!positions || !vectors || !glBegin) return;
  const float s = r_view.view.colorscale;
  glBegin(GL_LINES);
  for (int32_t v = surface->first_vertex, end = v + surface->vertex_count; v < end; v++) {
    const float* p = positions + 3 * static_cast<int64_t>(v);
    const float* d = vectors + 3 * static_cast<int64_t>(v);
    glColor4f(start[0], start[1], start[2], start[3]);
    glVertex3f(p[0], p[1], p[2]);
    // The far end has a paler colour than the start, so the fade along the line shows which way
    // the vector points.
    glColor4f(s, 1, 1, 1);
    glVertex3f(p[0] + d[0] * length, p[1] + d[1] * length, p[2] + d[2] * length);
  }
  glEnd();
}

void DrawOutline(ModelSurface* surface, bool world) {
  const ModelTexture* t = rsurface.texture;
  const float s = r_view.view.colorscale;
  // Red marks a texture whose first layer does not write depth; otherwise world surfaces are white
  // and those of other entities green.
  if (t->layer_count > 0 && !t->layers[0].depth_write)
    GL_SetColor(s, 0, 0, r_showtris.value);
  else if (world)
    GL_SetColor(s, s, s, r_showtris.value);
  else
    GL_SetColor(0, s, 0, r_showtris.value);
  R_Mesh_SetVertexArray(rsurface.positions.array, rsurface.positions.buffer, rsurface.positions.offset);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  // The polygon mode is global state, so it goes back to filled right after the draw.
  if (glPolygonMode) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  R_Mesh_Draw(surface->first_vertex, surface->vertex_count, surface->first_triangle, surface->triangle_count,
              rsurface.model_elements, rsurface.model_elements16, rsurface.model_elements_buffer,
              rsurface.model_elements16_buffer);
  if (glPolygonMode) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void DrawSurfaceLines(const RenderEntity* entity, const Model* model) {
  const bool world = entity == r_view.scene.world_entity;
  // Without the depth test the lines are blended over the picture and leave depth alone; with it
  // they are opaque and write depth.
  if (r_showdisabledepthtest.integer) {
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetDepthMask(false);
  } else {
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    GL_SetDepthMask(true);
  }
  const float s = r_view.view.colorscale;
  const float n = r_shownormals.value;
  // For the world, only surfaces marked visible in this view are drawn; without that table, none
  // are.
  const unsigned char* visible = world ? r_view.cache.world_surface_visible : nullptr;
  for (int32_t i = 0; i < model->surface_count; i++) {
    // A model may own just a part of the shared surface array, so its own count is shifted by
    // first_surface.
    const int32_t index = model->first_surface + i;
    if (index < 0 || index >= model->all_surface_count) continue;
    if (world && (!visible || index >= r_view.cache.world_surfaces || !visible[index])) continue;
    ModelSurface* surface = &model->surfaces[index];
    if (!surface->texture || surface->triangle_count <= 0) continue;
    // Stored before the batch is prepared, because RSurf_PrepareBatch takes deforms and texture
    // coordinates from it.
    rsurface.texture = R_ResolveSurfaceTexture(surface->texture);
    if (!rsurface.texture || !(rsurface.texture->currentmaterialflags & (MF_WALL | MF_SKY))) continue;
    // Normals and tangents are both requested, since the lines below may show all three vectors.
    RSurf_PrepareBatch(true, true, 1, &surface);
    if (r_showtris.value > 0) DrawOutline(surface, world);
    if (n < 0) {
      const float red[4] = {s, 0, 0, 1};
      DrawVectorLines(surface, rsurface.svectors.array, -n, red);
    } else if (n > 0) {
      const float red[4] = {s, 0, 0, 1}, green[4] = {0, s, 0, 1}, blue[4] = {0, 0, s, 1};
      DrawVectorLines(surface, rsurface.svectors.array, n, red);
      DrawVectorLines(surface, rsurface.tvectors.array, n, green);
      DrawVectorLines(surface, rsurface.normals.array, n, blue);
    }
  }
}
}  // namespace

void R_DrawSurfaceDebugLines() {
  const RenderEntity* entity = rsurface.entity;
  const Model* model = entity && entity->model ? entity->model : nullptr;
  // The world entity may carry no model of its own, in which case the scene's world model is used.
  if (!model && entity == r_view.scene.world_entity) model = r_view.scene.world_model;
  if (!model) return;
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  GL_SetDepthRange(0, 1);
  GL_SetDepthTest(!r_showdisabledepthtest.integer);
  GL_SetDepthMask(false);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (r_showcollisionbrushes.value > 0 && model->collision_bih.leaf_count > 0 && model->collision_bih.leaves)
    DrawCollisionGeometry(model);
  // Set here as well, because the collision pass that would have restored it may not have run.
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  // A negative r_showtris still enters the surface loop but draws no outlines there, as those need
  // a value above 0.
  if (r_showtris.value != 0 || r_shownormals.value != 0) DrawSurfaceLines(entity, model);
  // Clears the texture the loop left behind, so that later code does not take it for the current
  // one.
  rsurface.texture = nullptr;
}
