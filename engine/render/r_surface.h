// The surface state: one global record holding the entity being drawn, its
// model's vertex streams and the current streams of the batch, with the
// entity set-up, batch preparation and batch emitting that fill and draw it.
// Every model surface the renderer draws goes through it; main thread only.
#pragma once
#include <cstdint>
#include <span>
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "model/model.h"

struct ModelSurface;
struct ModelTexture;
struct RenderEntity;
struct RenderLight;
struct RenderTexture;
struct Skeleton;

// One vertex attribute: float components, not interleaved. A generated or
// deformed array has buffer object and offset 0.
struct VertexStream {
  const float* array;  // null = none
  int32_t buffer;      // GL buffer object, 0 = none
  int32_t offset;      // byte offset into that buffer
};

// A batch: surfaces of the model whose streams are in the state, sharing
// one current texture state.
struct SurfaceList {
  ModelSurface* const* surfaces;
  int32_t count;
};

struct SurfaceState {
  // Scratch arrays, indexed by model vertex number; one block carved by
  // R_EntityCache_Reserve. They only grow.
  int32_t array_capacity;  // vertices each array holds; a multiple of 1024
  float* posed_positions;  // 3 floats a vertex: an animated model posed here
  float* gen_svectors;     // generated for the model streams
  float* gen_tvectors;
  float* gen_normals;
  float* deformed_positions;  // outputs of the vertex deforms
  float* deformed_svectors;
  float* deformed_tvectors;
  float* deformed_normals;
  float* gen_texcoords;  // 2 floats a vertex: generated or modified coordinates
  float* pass_colors;    // 4 floats a vertex: the fixed-function colour steps

  // The model's streams for this entity.
  int32_t model_arrays_generated;  // 1: posed or caller-given, 0: the model's static arrays
  VertexStream model_positions, model_svectors, model_tvectors, model_normals;
  VertexStream model_light_colors;  // 4 floats: colours stored with vertex-lit surfaces
  VertexStream model_texcoords, model_lightmap_texcoords;
  const int32_t* model_elements;     // 3 indices a triangle
  const uint16_t* model_elements16;  // the same as 16-bit values, or null
  int32_t model_elements_buffer, model_elements16_buffer;
  const int32_t* model_lightmap_offsets;  // per vertex: byte offset of its sample in the surface's light data
  int32_t model_vertex_count, model_triangle_count;
  ModelSurface* model_surfaces;  // the first surface: numbers are distances from it

  // The batch's current streams.
  VertexStream positions, svectors, tvectors, normals;
  VertexStream light_colors;  // null = the constant colour
  VertexStream texcoords, lightmap_texcoords;

  // The entity as a whole.
  int32_t entity_skin;
  int32_t player_skin_slot;  // scoreboard row whose skin an MW player model draws, else -1
  int32_t entity_flags;
  float shader_time;           // level seconds
  int32_t alternate_textures;  // the newest frame group is not frame 0
  Matrix4 matrix;              // model to world
  Matrix4 inverse_matrix;      // world to model
  float matrix_scale, inverse_matrix_scale;
  FrameBlend frame_blend[MAX_FRAMEBLENDS];
  const Skeleton* skeleton;  // skeletal models, else null
  float light_ambient[3], light_diffuse[3];
  float light_direction[3];  // model space
  float pants_color[3], shirt_color[3];
  float color_mod[4];  // times the view's colour scale; alpha last
  float glow_mod[3];
  float view_origin_local[3];  // the view origin in model space
  float polygon_factor, polygon_offset;

  // Set by the list walkers before each batch.
  ModelTexture* texture;         // the current, resolved texture state
  int32_t use_lightmap_texture;  // the batch's surfaces carry lightmap textures

  // The view's fog in model space.
  float fog_range_recip;      // times matrix_scale
  float fog_table_scale;      // fog_range_recip x 1024: distance to mask table index
  float fog_plane[4];         // normal and distance
  float fog_height_fade;      // times matrix_scale
  float fog_plane_view_dist;  // times inverse_matrix_scale

  // The real-time light being drawn, filled and read by the light passes.
  const RenderLight* light;      // null outside light passes
  Matrix4 light_matrix;          // model to light space
  float light_origin[3];         // in model space
  float light_color[3];          // the light's current colour
  RenderTexture* light_cubemap;  // its current cube map

  RenderEntity* entity;  // the world's entity for caller-given geometry
};
extern SurfaceState rsurface;

// Drawing and geometry settings of the surface code.
extern Cvar r_batchmode;                      // "1": 0 a call per surface, 1 runs, 2 copied indices
extern Cvar r_smoothnormals_areaweighting;    // "1"
extern Cvar r_polygonoffset_submodel_factor;  // "0"
extern Cvar r_polygonoffset_submodel_offset;  // "14"
extern Cvar r_polygonoffset_decals_factor;    // "0"
extern Cvar r_polygonoffset_decals_offset;    // "-14"

// Frees the scratch block and allocates one for vertex_count rounded up to a
// multiple of 1024 (stored in array_capacity). Old contents are lost.
void R_EntityCache_Reserve(int vertex_count);

// Entity set-up: fills the state with what belongs to the entity as a
// whole. Each depends only on its entity, the view and its arguments.
void RSurf_UseWorldEntity();
// prepass: the depth pre-pass, which takes no submodel polygon offset.
void RSurf_UseModelEntity(RenderEntity* entity, bool want_normals, bool want_tangents, bool prepass);
// Caller-given geometry drawn as the world entity; positions, normals and
// tangents hold 3 floats a vertex, texcoords 2, colors 4 (or null). The
// arrays must outlive the caller's batches. S and T come together or not.
void RSurf_UseCustomEntity(const Matrix4* matrix, const Matrix4* inverse_matrix, int entity_flags, float shader_time,
                           float red, float green, float blue, float alpha, int vertex_count, const float* positions,
                           const float* texcoords, const float* normals, const float* svectors, const float* tvectors,
                           const float* colors, int triangle_count, const int32_t* elements, const uint16_t* elements16,
                           bool want_normals, bool want_tangents);

// Turns the model streams into the batch's current streams (generation,
// vertex deforms, coordinate generation, turbulence) for the texture state
// in rsurface.texture and binds the position stream as the vertex array.
void RSurf_PrepareBatch(bool generate_normals, bool generate_tangents, int count, ModelSurface* const* list);
// Draws the list with the current streams, merged as r_batchmode says.
void RSurf_EmitBatch(int count, ModelSurface* const* list);

// Texture-switching emitters, called by the texture layers after the
// arrays and the shader are set. Paths 0 and 1 bind the lightmap to unit 0;
// path 2 binds lightmap and deluxemap to the variant's units 9 and 10.
void RSurf_BindLightmapTextures(RenderTexture* lightmap, RenderTexture* deluxemap);
// RSurf_EmitBatch's modes with the lightmap as an extra merge key.
void RSurf_EmitLightmapBatch(int count, ModelSurface* const* list);
// One water plane as the water-plane emitter sees it.
struct WaterPlaneTextures {
  Plane plane;
  int32_t camera_entity;  // 0 = none
  RenderTexture* refraction;
  RenderTexture* reflection;
  RenderTexture* camera;
};
// The frame's water planes in the emitter's terms (the water views' input).
std::span<const WaterPlaneTextures> R_Water_PlaneTextures();
// Each surface on its own with the textures of its nearest plane of the
// texture state's camera entity (black without one), over the frame's planes
// or the given ones.
void RSurf_EmitWaterPlaneBatch(int count, ModelSurface* const* list);
void RSurf_EmitWaterPlaneBatchWith(int count, ModelSurface* const* list, std::span<const WaterPlaneTextures> planes);
// The plane of those the water-plane emitter would take for the surface, or null.
const WaterPlaneTextures* RSurf_ChooseWaterPlane(const ModelSurface* surface,
                                                 std::span<const WaterPlaneTextures> planes);

// base + amplitude x F(fraction of (phase + time x frequency)) for a wave
// function number (0 none, 1 inverse sawtooth, 2 noise, 3 sawtooth, 4 sin,
// 5 square, 6 triangle); none and noise give base.
float RSurf_WaveValue(int wavefunc, const float waveparams[4], double time);
