// Surface entity set-up: fills the surface state with what belongs to the
// entity being drawn as a whole (matrices, model-space fog, tints, model
// light, animation blend and the model's vertex streams). Every value comes
// from the entity, the view and the arguments alone, never from the entity
// set up before; only the scratch arrays and the light passes' fields stay.
#include <cstring>
#include "client/client.h"
#include "core/msg.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_surface.h"
#include "render/render_local.h"

namespace {
Matrix4 Identity() {
  Matrix4 m{};
  for (int i = 0; i < 4; i++) m.m[i][i] = 1;
  return m;
}

void Copy3(float* out, const float* in) { memcpy(out, in, sizeof(float) * 3); }

// Resets the entity fields and streams, keeping the scratch block, the
// current texture state and the light passes' fields.
void ResetState() {
  SurfaceState& s = rsurface;
  // Only what is kept is set aside (the whole record is a kilobyte).
  struct Kept {
    // A field that must survive the reset needs three entries: here, in the initialiser, which
    // goes by position and so must keep this order, and in the copying back after the memset.
    int32_t array_capacity;
    // These point to the scratch arrays, whose size is array_capacity. Pointers and capacity must
    // be kept together, or later checks would vouch for arrays of another size.
    float *posed_positions, *gen_svectors, *gen_tvectors, *gen_normals, *deformed_positions, *deformed_svectors,
        *deformed_tvectors, *deformed_normals, *gen_texcoords, *pass_colors;
    ModelTexture* texture;
    int32_t use_lightmap_texture;
    const RenderLight* light;
    Matrix4 light_matrix;
    float light_origin[3], light_color[3];
    RenderTexture* light_cubemap;
  } keep = {s.array_capacity,
            s.posed_positions,
            s.gen_svectors,
            s.gen_tvectors,
            s.gen_normals,
            s.deformed_positions,
            s.deformed_svectors,
            s.deformed_tvectors,
            s.deformed_normals,
            s.gen_texcoords,
            s.pass_colors,
            s.texture,
            s.use_lightmap_texture,
            s.light,
            s.light_matrix,
            {s.light_origin[0], s.light_origin[1], s.light_origin[2]},
            {s.light_color[0], s.light_color[1], s.light_color[2]},
            s.light_cubemap};
  // Zero is the neutral value for most fields: empty streams, null pointers, no flags.
  memset(&s, 0, sizeof(s));
  s.array_capacity = keep.array_capacity;
  s.posed_positions = keep.posed_positions;
  s.gen_svectors = keep.gen_svectors;
  s.gen_tvectors = keep.gen_tvectors;
  s.gen_normals = keep.gen_normals;
  s.deformed_positions = keep.deformed_positions;
  s.deformed_svectors = keep.deformed_svectors;
  s.deformed_tvectors = keep.deformed_tvectors;
  s.deformed_normals = keep.deformed_normals;
  s.gen_texcoords = keep.gen_texcoords;
  s.pass_colors = keep.pass_colors;
  s.texture = keep.texture;
  s.use_lightmap_texture = keep.use_lightmap_texture;
  s.light = keep.light;
  s.light_matrix = keep.light_matrix;
  memcpy(s.light_origin, keep.light_origin, sizeof(s.light_origin));
  memcpy(s.light_color, keep.light_color, sizeof(s.light_color));
  s.light_cubemap = keep.light_cubemap;
  // The exceptions to zero: no player skin, frame 0 at full weight, and a light direction of unit
  // length.
  s.player_skin_slot = -1;
  s.frame_blend[0] = {0, 1};
  s.light_direction[2] = 1;
}

// Has to run before a stream takes a scratch pointer, since growing may replace the arrays. Growth
// is not taken for granted: code that fills the scratch compares array_capacity again.
void Reserve(int vertex_count) {
  if (vertex_count > rsurface.array_capacity) R_EntityCache_Reserve(vertex_count);
}

// Matrices, their scales, the view origin and the view's fog in model space,
// the colour tints and the polygon offset of the frame.
void SetMatrices(const Matrix4& matrix, const Matrix4& inverse, bool scaled) {
  SurfaceState& s = rsurface;
  const ViewFog& fog = r_view.fog;
  s.matrix = matrix;
  s.inverse_matrix = inverse;
  // The world passes false, as its identity matrix has scale 1 anyway.
  s.matrix_scale = scaled ? static_cast<float>(Matrix4_ScaleFromMatrix(&matrix)) : 1.0f;
  // A matrix of scale zero gets an inverse scale of 1 instead of a division by zero.
  s.inverse_matrix_scale = s.matrix_scale != 0 ? 1.0f / s.matrix_scale : 1.0f;
  Matrix4_TransformPoint(&inverse, r_view.view.origin, s.view_origin_local);
  Matrix4_TransformStandardPlane(&inverse, fog.plane[0], fog.plane[1], fog.plane[2], fog.plane[3], s.fog_plane);
  // Distances in model space are smaller by the scale, so factors per unit grow and lengths
  // shrink. At scale 2, 10 model units span 20 world units: range_recip is doubled and
  // plane_view_dist halved.
  s.fog_range_recip = fog.range_recip * s.matrix_scale;
  s.fog_height_fade = fog.height_fade * s.matrix_scale;
  s.fog_plane_view_dist = fog.plane_view_dist * s.inverse_matrix_scale;
  // Derived from the already scaled reciprocal, so it must come after it.
  s.fog_table_scale = s.fog_range_recip * 1024;
  // The frame's base values; RSurf_UseModelEntity adds the submodel offsets afterwards and relies
  // on this assignment coming first.
  s.polygon_factor = r_view.polygon_factor;
  s.polygon_offset = r_view.polygon_offset;
  R_SetEntityMatrix(&matrix);

  // The fog amount lookup reads the same values.
  memcpy(rsurface_fog.plane, s.fog_plane, sizeof(rsurface_fog.plane));
  // Copies, not references: whoever changes the fog fields of rsurface later has to update these
  // too.
  rsurface_fog.plane_view_dist = s.fog_plane_view_dist;
  rsurface_fog.height_fade = s.fog_height_fade;
  Copy3(rsurface_fog.view_origin, s.view_origin_local);
  rsurface_fog.table_scale = s.fog_table_scale;
}

void SetTints(const float rgb[3], float alpha, const float glow[3]) {
  SurfaceState& s = rsurface;
  const float scale = r_view.view.colorscale;
  for (int i = 0; i < 3; i++) {
    // With a colorscale of 0.5 and a glow intensity of 2, white becomes 0.5 in color_mod and 1 in
    // glow_mod. Alpha is opacity rather than brightness and is not scaled.
    s.color_mod[i] = rgb[i] * scale;
    s.glow_mod[i] = glow[i] * scale * r_hdr_glowintensity.value;
  }
  s.color_mod[3] = alpha;
}

// The slot selects where this array starts inside the model's one vertex buffer, so it must match
// the order of buffer_offsets. A missing array gives an empty stream rather than an offset to
// other data.
VertexStream MeshStream(const Model* model, const float* array, int slot) {
  if (!array) return {};
  return {array, model->vertex_buffer, model->buffer_offsets[slot]};
}

// Everything but the four posable streams, from the model's mesh.
void SetMeshArrays(const Model* model) {
  SurfaceState& s = rsurface;
  // Slots 4 to 6 are used here; 0 to 3 belong to the streams in SetMeshVectors, which posing can
  // replace.
  s.model_light_colors = MeshStream(model, model->vertex_colors, 6);
  s.model_texcoords = MeshStream(model, model->texcoords, 4);
  s.model_lightmap_texcoords = MeshStream(model, model->lightmap_texcoords, 5);
  s.model_elements = model->elements32;
  s.model_elements16 = model->elements16;
  s.model_elements_buffer = model->elements32_buffer;
  s.model_elements16_buffer = model->elements16_buffer;
  s.model_lightmap_offsets = model->lightmap_offsets;
  s.model_vertex_count = model->vertex_count;
  s.model_triangle_count = model->triangle_count;
  s.model_surfaces = model->surfaces;
}

void SetMeshVectors(const Model* model) {
  SurfaceState& s = rsurface;
  s.model_positions = MeshStream(model, model->positions, 0);
  s.model_svectors = MeshStream(model, model->s_vectors, 1);
  s.model_tvectors = MeshStream(model, model->t_vectors, 2);
  s.model_normals = MeshStream(model, model->normals, 3);
  // Zero says the streams are the model's own arrays; posed and custom streams set it to 1.
  s.model_arrays_generated = 0;
}

// Must be the last step of each set-up, because it copies the model streams and does not follow
// later changes to them.
void SetCurrentStreams() {
  SurfaceState& s = rsurface;
  s.positions = s.model_positions;
  s.svectors = s.model_svectors;
  s.tvectors = s.model_tvectors;
  s.normals = s.model_normals;
  s.texcoords = s.model_texcoords;
  s.lightmap_texcoords = s.model_lightmap_texcoords;
}

// The scoreboard row whose skin an MW player model draws, or -1.
int PlayerSkinSlot(const RenderEntity* entity) {
  // Entity numbers from 1 to maxclients belong to players and rows count from zero, so entity 3
  // uses row 2.
  const int n = entity->entity_number;
  if (n < 1 || n > cl.maxclients || cls.protocol != PROTOCOL_MW || !cl.scoreboard) return -1;
  // A row with an empty skin name leaves the model with its ordinary skin.
  if (!cl.scoreboard[n - 1].skin[0]) return -1;
  if (!entity->model || strcmp(entity->model->name, "progs/player.mdl") != 0) return -1;
  return n - 1;
}

// Posed streams of an animated model: from the animation cache when it
// holds them, else posed now into the state's scratch.
bool SetPosedVectors(RenderEntity* entity, bool want_normals, bool want_tangents) {
  // Reads s.frame_blend, which the caller must have filled. False means the streams were not
  // touched, and the caller then falls back to SetMeshVectors.
  SurfaceState& s = rsurface;
  Model* model = entity->model;
  // Subframe 0 at full weight without a skeleton is served by the mesh arrays as they are. A blend
  // of {0, 1} is therefore not posed, while {0, 0.5} or any skeleton is.
  const bool posed = model->is_animated && model->PoseVertices &&
                     (!(s.frame_blend[0].subframe == 0 && s.frame_blend[0].lerp == 1.0f) || entity->skeleton);
  if (!posed) return false;
  if (entity->anim_vertices && !R_FrameScratch_Overflowed()) {
    // Buffer 0 and offset 0 mark a stream read from memory, since posed vertices are not in the
    // model's vertex buffer.
    s.model_positions = {entity->anim_vertices, 0, 0};
    s.model_svectors = {want_tangents ? entity->anim_svectors : nullptr, 0, 0};
    s.model_tvectors = {want_tangents ? entity->anim_tvectors : nullptr, 0, 0};
    s.model_normals = {want_normals ? entity->anim_normals : nullptr, 0, 0};
  } else {
    if (s.array_capacity < model->vertex_count) return false;  // no scratch to pose into
    // Wanting tangents brings the normals along even if those were not asked for.
    float* normals = want_normals || want_tangents ? s.gen_normals : nullptr;
    float* svectors = want_tangents ? s.gen_svectors : nullptr;
    float* tvectors = want_tangents ? s.gen_tvectors : nullptr;
    model->PoseVertices(model, s.frame_blend, entity->skeleton, s.posed_positions, normals, svectors, tvectors);
    s.model_positions = {s.posed_positions, 0, 0};
    s.model_svectors = {svectors, 0, 0};
    s.model_tvectors = {tvectors, 0, 0};
    s.model_normals = {normals, 0, 0};
  }
  s.model_arrays_generated = 1;
  return true;
}
}  // namespace

// With an identity matrix model space equals world space, so the view origin and fog plane carry
// over unchanged. Tints start at one and still pass through the view's colorscale. Without a world
// model the streams stay empty.
void RSurf_UseWorldEntity() {
  ResetState();
  SurfaceState& s = rsurface;
  RenderEntity* world = r_view.scene.world_entity;
  const Model* model = r_view.scene.world_model;
  if (model) Reserve(model->vertex_count);
  s.entity = world;
  s.entity_flags = world ? static_cast<int32_t>(world->flags) : 0;
  const Matrix4 identity = Identity();
  SetMatrices(identity, identity, false);
  const float one[3] = {1, 1, 1};
  SetTints(one, 1, one);
  if (model) {
    SetMeshVectors(model);
    SetMeshArrays(model);
  }
  SetCurrentStreams();
}

// The entity must not be null, though its model may be; the streams then stay empty. The blend has
// to be filled before posing, and the matrices set before the submodel offset is added.
void RSurf_UseModelEntity(RenderEntity* entity, bool want_normals, bool want_tangents, bool prepass) {
  ResetState();
  SurfaceState& s = rsurface;
  Model* model = entity->model;
  if (model) Reserve(model->vertex_count);
  s.entity = entity;
  s.entity_skin = entity->skin;
  s.player_skin_slot = PlayerSkinSlot(entity);
  s.entity_flags = static_cast<int32_t>(entity->flags);
  s.shader_time = static_cast<float>(entity->shader_time);
  s.skeleton = entity->skeleton;
  SetMatrices(entity->matrix, entity->inverse_matrix, true);
  for (int i = 0; i < MAX_FRAMEBLENDS; i++)
    s.frame_blend[i] = {entity->frame_blend[i].subframe, entity->frame_blend[i].lerp};
  // Any nonzero frame in the first frame group switches to the alternate textures.
  s.alternate_textures = entity->frame_groups[0].frame != 0;
  Copy3(s.light_ambient, entity->light_ambient);
  Copy3(s.light_diffuse, entity->light_diffuse);
  Copy3(s.light_direction, entity->light_direction);
  Copy3(s.pants_color, entity->pants_color);
  Copy3(s.shirt_color, entity->shirt_color);
  SetTints(entity->colormod, entity->alpha, entity->glowmod);
  // A leading '*' names a submodel of the world. The extra offset keeps its faces from flickering
  // against world faces in the same plane; the prepass stays with the frame's own offset.
  if (model && model->name[0] == '*' && !prepass) {
    s.polygon_factor += r_polygonoffset_submodel_factor.value;
    s.polygon_offset += r_polygonoffset_submodel_offset.value;
  }
  if (model) {
    if (!SetPosedVectors(entity, want_normals, want_tangents)) SetMeshVectors(model);
    SetMeshArrays(model);
  }
  SetCurrentStreams();
}

// The arrays are stored as pointers, not copied, so they must stay valid until the drawing is
// done. Missing normals and tangent vectors are generated into the scratch when asked for.
void RSurf_UseCustomEntity(const Matrix4* matrix, const Matrix4* inverse_matrix, int entity_flags, float shader_time,
                           float red, float green, float blue, float alpha, int vertex_count, const float* positions,
                           const float* texcoords, const float* normals, const float* svectors, const float* tvectors,
                           const float* colors, int triangle_count, const int32_t* elements, const uint16_t* elements16,
                           bool want_normals, bool want_tangents) {
  ResetState();
  SurfaceState& s = rsurface;
  Reserve(vertex_count);
  // Custom geometry has no render entity of its own, so the world's fills the field; flags, time
  // and matrices still come from the arguments.
  s.entity = r_view.scene.world_entity;
  s.entity_flags = entity_flags;
  s.shader_time = shader_time;
  SetMatrices(*matrix, *inverse_matrix, true);
  const float rgb[3] = {red, green, blue}, one[3] = {1, 1, 1};
  SetTints(rgb, alpha, one);

  s.model_positions = {positions, 0, 0};
  // Vectors that were not passed in point at scratch arrays, which are filled further down.
  if (want_tangents) {
    s.model_svectors = {svectors ? svectors : s.gen_svectors, 0, 0};
    s.model_tvectors = {tvectors ? tvectors : s.gen_tvectors, 0, 0};
  }
  // Normals are set up for tangents as well, because Mod_ComputeTextureVectors reads them.
  if (want_normals || want_tangents) s.model_normals = {normals ? normals : s.gen_normals, 0, 0};
  s.model_light_colors = {colors, 0, 0};
  s.model_texcoords = {texcoords, 0, 0};
  s.model_elements = elements;
  s.model_elements16 = elements16;
  s.model_vertex_count = vertex_count;
  s.model_triangle_count = triangle_count;
  s.model_arrays_generated = 1;

  // The capacity test keeps the generators from writing past the scratch if it could not grow.
  const bool generate =
      vertex_count > 0 && elements && positions && (want_normals || want_tangents) && s.array_capacity >= vertex_count;
  if (generate) {
    const bool weighted = r_smoothnormals_areaweighting.value != 0;
    // Normals come first: model_normals may point at gen_normals, and the texture vectors are
    // computed from it.
    if (!normals)
      Mod_ComputeVertexNormals(0, vertex_count, triangle_count, positions, elements, s.gen_normals, weighted);
    // Only svectors is tested, so callers pass svectors and tvectors as a pair or leave out both.
    if (want_tangents && !svectors && texcoords)
      Mod_ComputeTextureVectors(0, vertex_count, triangle_count, positions, texcoords, s.model_normals.array, elements,
                                s.gen_svectors, s.gen_tvectors, weighted);
  }
  SetCurrentStreams();
}
