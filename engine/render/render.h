// Renderer services used by the rest of the engine: the renderer modules,
// the shared video layer and the SDL window.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "render/r_shadow.h"
#include "render/r_skin.h"
#include "render/gl_backend.h"
#include "render/vid.h"

void R_PrintTextureStats();

// Renderer modules: parts of the renderer that own GL objects or per-map
// state, registered once at initialisation and started in registration
// order whenever a GL context exists (shut down in reverse order).
using RenderModuleHook = void (*)();
void R_RegisterModule(const char* name, RenderModuleHook start, RenderModuleHook shutdown, RenderModuleHook newmap);
void R_StartModules();
void R_ShutdownModules();
void R_NewMapModules();   // the client set up a new world model
void R_RestartModules();  // r_restart; also after a game-directory switch
void R_RegisterRestartCommand();
void R_InitModules();

struct Model;
struct Skeleton;

// Decals stuck to one entity (owned by the decal code).
struct DecalSystem {
  Model* model;
  double lastupdatetime;
  int maxdecals;
  int freedecal;
  int numdecals;
  void* decals;
  float* vertex3f;
  float* texcoord2f;
  float* color4f;
  int* element3i;
  unsigned short* element3s;
};
void R_FreeDecalSystem(DecalSystem* decalsystem);

struct FrameGroupWeight {
  int frame;
  float lerp;
  double start;  // level time the frame group began
};

struct FrameWeight {
  int subframe;
  float lerp;
};

// One thing the renderer draws.
struct RenderEntity {
  Matrix4 matrix;          // model to world
  Matrix4 inverse_matrix;  // world to model
  float alpha;
  float scale;  // derived from matrix
  float transparent_offset;
  Model* model;  // null draws nothing
  int entity_number;  // 0 for non-network entities
  float pants_color[3];
  float shirt_color[3];
  uint32_t effects;
  int carried_flags;
  int skin;
  uint32_t flags;
  float colormod[3];
  float glowmod[3];
  FrameGroupWeight frame_groups[4];  // [0] newest
  double shader_time;
  float mins[3];  // derived world bounds
  float maxs[3];
  FrameWeight frame_blend[8];  // derived from frame_groups
  Skeleton* skeleton;
  float* anim_vertices;
  float* anim_normals;
  float* anim_svectors;
  float* anim_tvectors;
  float light_ambient[3];
  float light_diffuse[3];
  float light_direction[3];
  bool allow_decals;
  DecalSystem decal_system;
  double last_seen_time;
};

enum : int { RENDER_SCENE_MAX_LIGHTS = 256, RENDER_LIGHTSTYLES = 256 };

// What one view draws: the entities, lights and light styles of the client's
// or the menu's world for this frame.
struct RenderScene {
  bool extraupdate;            // paint more sound between heavy stages
  double time;                 // client time, or real time for the menu scene
  RenderEntity* world_entity;  // the world entity
  Model* world_model;          // null while no map is loaded
  RenderEntity** entities;     // the entities to consider this frame
  int entity_count;
  int entity_capacity;
  RenderEntity* temp_entities;  // per-frame entities of the client or the menu program
  int temp_entity_count;
  int temp_entity_capacity;
  RenderLight* lights[RENDER_SCENE_MAX_LIGHTS];      // the frame's real-time lights
  RenderLight temp_lights[RENDER_SCENE_MAX_LIGHTS];  // storage for per-frame lights
  int light_count;
  float lightstyle_values[RENDER_LIGHTSTYLES];    // intensity of each style as a fraction
  uint16_t lightstyle_fixed[RENDER_LIGHTSTYLES];  // the same in 8.8 fixed point
  float ambient;                                  // light added to models
  // This frame's light modes, decided once by R_UpdateFrameVariables.
  bool rtworld;
  bool rtworldshadows;
  bool rtdlight;
  bool rtdlightshadows;
};

// The camera and the rectangle of the view being drawn. Water views copy it
// out, change it and copy it back as one block.
struct ViewDef {
  Matrix4 matrix;                              // camera to world
  Matrix4 inverse_matrix;                      // world to camera, recomputed by R_DrawView
  float origin[3];                             // eye position, from matrix
  float forward[3], left[3], right[3], up[3];  // unit axes; right = -left
  int frustum_plane_count;                     // planes in use
  Plane frustum[6];                            // 0..3 sides, 4 near, 5 the clip plane when used
  bool use_clip_plane;                         // a water clip plane is active
  bool use_custom_visibility;                  // the water code supplied the visibility bits
  Plane clip_plane;
  float frustum_x = 1;  // tangents of the half field of view
  float frustum_y = 0.75f;
  float frustum_corners[4][3];                   // far-corner points of the frustum
  bool perspective;                              // false: orthographic
  float ortho_x, ortho_y;                        // half extents of an orthographic view
  int x, y, z, width, height, depth;             // window pixels, y from the top; z and depth the depth range
  Viewport viewport;                             // the current 3D viewport built from the fields above
  bool colormask[4] = {true, true, true, true};  // stereo colour masking
  float colorscale = 1;                          // colour multiplier of this view
  bool clear;                                    // clear the colour buffer before drawing
  bool overlay;                                  // drawn over the previous view: depth clear only
  bool show_debug;                               // draw debug overlays in this view
  unsigned int cullface_front, cullface_back;    // GL faces; swapped for mirrored views
  float quality;                                 // 0..1 detail of particles and decals
};

// The view-cache arrays of the view being drawn, sized to the scene and the
// world (R_View_ReserveCache).
struct ViewCache {
  int entity_capacity;
  int world_clusters;
  int world_cluster_bytes;
  int world_leafs;
  int world_surfaces;
  unsigned char* entity_visible;         // per scene entity: 1 = draw this frame
  unsigned char* world_pvsbits;          // potentially-visible-set bits of the eye
  unsigned char* world_leaf_visible;     // per world leaf
  unsigned char* world_surface_visible;  // per world surface
  bool world_novis;                      // the eye is in a leaf without visibility data
};

// Fog values of the frame: the client's fog command sets the parameters,
// the per-frame settings derive the rest.
struct ViewFog {
  float plane[4];         // (0, 0, 1, -top height)
  float plane_view_dist;  // signed height of the eye over the fog top
  bool plane_view_above;  // the eye is at or above the fog top
  float height_fade;      // -0.5 / fade depth
  float color[3];         // times the colour scale, clamped to 0..1
  float range, range_recip, mask_distance_multiplier;
  float mask_table[1024];  // fog amount by distance
  float mask_table_start, mask_table_alpha, mask_table_range, mask_table_density;
  float density, red, green, blue, alpha, start, end, top_height, fade_depth;
  bool enabled;
  bool fixed_function_enabled;
  char height_texture_name[64];  // requested
  unsigned char* height_table_1d;
  unsigned char* height_table_2d;
  int height_table_size;
  float height_table_scale, height_texcoord_scale;
  char active_height_texture_name[64];  // detects a changed request
};

// Counters of one frame, cleared by the screen and shown by r_speeds.
struct RenderStats {
  int renders;   // scene passes
  int lights_scissored;  // real-time lights drawn inside a narrowed scissor
  int lights;            // real-time lights prepared for drawing
  int light_entities_skipped;  // entities past a light's list or side-mask capacity
  int entities;  // entities drawn
  int decals;    // decals in existence
  int bloom_copy_pixels;
  int bloom_draw_pixels;
  int bloom_passes;  // bloom copies and builds
  int meshes;            // R_Mesh_Draw calls that reached the draw
  int mesh_elements;     // their indices
  int lightmap_updates;  // surface lightmaps rebuilt
  int lightmap_pixels;   // texels of those rebuilds
  int world_surfaces, world_triangles;    // drawn by the world's surface runs
  int entity_surfaces, entity_triangles;  // drawn by other entities' surface runs
  int world_leafs;       // world leafs marked visible
  int world_portals;     // portals the visibility flood tested
  int particles;         // particles drawn
  int max_decals;
  int lights_clears;                 // stencil clears of the light passes
  int lights_lighttriangles;         // triangles sent to lighting calls
  int lights_shadowtriangles;        // shadow triangles drawn, compiled or built
  int lights_dynamicshadowtriangles;  // of those, built this frame
};

// The renderer's frame state: filled by the screen update or the client
// program before R_DrawView.
struct RenderView {
  bool rendered;              // a view was rendered this frame; the host clears it
  bool allow_screen_updates;  // during long operations
  float frustum_scale_x = 1, frustum_scale_y = 1;  // water warp, before the frustum is derived
  ViewDef view;
  ViewCache cache;
  double near_clip, far_clip;
  float blend[4];  // full-screen tint laid over the frame
  RenderScene scene;
  ViewFog fog;
  bool drawing_2d;           // the 2D pass draws
  bool envmap;               // a cube-map face is rendered; no motion blur
  float lightmap_intensity;  // brightness of world lightmaps this frame
  float polygon_factor, polygon_offset, shadow_polygon_factor, shadow_polygon_offset;
  RenderStats stats;
};
extern RenderView r_view;

// Frame scratch memory: valid until the next R_DrawView starts. A request
// that does not fit gets null, as does every later one of the same frame;
// the block then grows by 1 MiB (r_framedatasize) at the next frame.
void R_FrameScratch_NewFrame();
void R_FrameScratch_Reset();              // frees the block (renderer start, shutdown, new map)
void* R_FrameScratch_Alloc(size_t size);  // 16-byte aligned
bool R_FrameScratch_Overflowed();         // a request failed since the frame began
void* R_FrameScratch_Store(size_t size, const void* data);
extern Cvar r_framedatasize;
struct MemPool;
extern MemPool* r_main_mempool;  // "Renderer"

// True when the box lies wholly outside one of the view's frustum planes
// (the near plane excepted), or one of the given planes.
bool R_BoxOutsideFrustum(const float mins[3], const float maxs[3]);
bool R_BoxOutsidePlanes(const float mins[3], const float maxs[3], int count, const Plane* planes);
// Frustum, world visibility and the visible flags of the scene's entities.
void R_View_UpdateEntityVisibility();
// Builds the 3D viewport of the view (with the water clip plane when
// allowed and in use) and makes it current.
void R_View_SetupPerspective(int allowclipplane);
void R_View_ResetState3D();
void R_View_ResetState2D();  // orthographic (0,0)-(1,1) over the view rectangle

// Draws r_view's view in the fixed order of the scene stages.
void R_DrawView();
// Turns the settings into the frame's values; once per frame before R_DrawView.
void R_UpdateFrameVariables();
enum : int { RENDER_SCENE_CLIENT = 0, RENDER_SCENE_MENU = 1 };
void R_SwitchScene(int type);
RenderScene* R_ScenePointer(int type);
// The default fog, before the fog commands or the world's keys apply theirs.
void R_ResetFog();
// The fog plane values relative to the eye and the clamped fog colour.
void R_UpdateFog();
extern Cvar r_speeds;
extern Cvar r_fullbright;
extern Cvar r_equalize_entities_fullbright;
extern Cvar r_lerplightstyles;
// Load 2D pictures as sRGB and convert them to linear colour.
extern Cvar r_texture_convertsRGB_2d;

// Renderer modules and 2D textures, as the palette and the image loader use them.
struct TexturePool;
struct RenderTexture;
enum TextureFormat : int {
  TEXFMT_PALETTE = 0,
  TEXFMT_RGBA = 1,
  TEXFMT_BGRA = 2,
  TEXFMT_DEPTH = 3,
  TEXFMT_ALPHA = 4,
  TEXFMT_DXT1 = 5,
  TEXFMT_DXT1A = 6,
  TEXFMT_DXT3 = 7,
  TEXFMT_DXT5 = 8,
  TEXFMT_COLORBUFFER = 9,
};
RenderTexture* R_CreateTexture2D(TexturePool* pool, const char* name, int width, int height,
                                 const unsigned char* data, int format, unsigned int flags,
                                 const unsigned int* palette);
extern Cvar developer_texturelogging;
void R_FreeTexturePool(TexturePool** pool);
TexturePool* R_NewTexturePool();
void R_FreeTexture(RenderTexture* texture);
// Replaces a rectangle of a texture made with the allow-updates flag.
void R_UpdateTexture(RenderTexture* texture, const unsigned char* data, int x, int y, int width, int height);
// The checkerboard of pictures that failed to load, and the grey texture new
// dynamic pictures start with; null while the renderer is stopped.
extern RenderTexture* r_texture_notexture;
extern RenderTexture* r_texture_blankgrey128;
// The flat normal texture: the light direction of surfaces without direction maps.
extern RenderTexture* r_texture_blanknormalmap;
// Current brightness of each light style as first-generation light sampling reads it (256 = normal).
extern unsigned short light_style_values[256];
extern Cvar gl_texturecompression_m3bsplightmaps;
extern Cvar gl_texturecompression_m3bspdeluxemaps;

RenderTexture* R_CubeMap_Get(const char* name);
extern Cvar r_fullbrights;

// The largest 2D texture the video driver accepts.
extern int max_texture_size_2d;
