// Renderer services used by the rest of the engine: the renderer modules,
// the shared video layer and the SDL window.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "core/matrix.h"
#include "render/r_skin.h"
#include "render/vid.h"

void R_PrintTextureStats();
void GL_PrintBufferStats();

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

// One real-time light of a frame.
struct RenderLight {
  Matrix4 matrix;  // orientation, radius as scale
  float origin[3];
  float radius;
  float color[3];
  int style;
  char cubemapname[64];
  bool shadow;
  float corona;
  float coronasizescale;
  float ambientscale;
  float diffusescale;
  float specularscale;
  int flags;
  bool isstatic;
};

enum : int { RENDER_SCENE_MAX_LIGHTS = 256, RENDER_LIGHTSTYLES = 256 };

struct RenderScene {
  bool extraupdate;
  double time;
  RenderEntity* world_entity;
  Model* world_model;
  RenderEntity** entities;
  int entity_count;
  int entity_capacity;
  RenderEntity* temp_entities;
  int temp_entity_count;
  int temp_entity_capacity;
  RenderLight* lights[RENDER_SCENE_MAX_LIGHTS];
  RenderLight temp_lights[RENDER_SCENE_MAX_LIGHTS];
  int light_count;
  float lightstyle_values[RENDER_LIGHTSTYLES];
  uint16_t lightstyle_fixed[RENDER_LIGHTSTYLES];
  float ambient;
  bool rtworld;
  bool rtworldshadows;
  bool rtdlight;
  bool rtdlightshadows;
};

// The renderer's frame state, as far as the client and the host's sound
// update use it.
struct RenderView {
  bool rendered;   // a view was rendered this frame; the host clears it
  Matrix4 matrix;  // the view's placement
  float frustum_x = 1;  // slopes of the view's frustum sides, for the cursor ray
  float frustum_y = 0.75f;
  float quality;
  bool allow_screen_updates;  // during long operations
  // Set by the screen update for each view it draws.
  int x, y, z, width, height, depth;  // window pixels
  bool perspective;                   // false for the 2D view
  float frustum_scale_x = 1, frustum_scale_y = 1;  // water warp
  bool colormask[3] = {true, true, true};
  unsigned int cullface_front, cullface_back;
  bool clear_before_view;
  bool overlay;
  bool envmap;    // a cube-map face is rendered
  float blend[4];  // view blend colour laid over the frame
  RenderScene scene;
};
extern RenderView r_view;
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

// Static GPU buffers of meshes. The video layer says whether the GL has
// buffer objects; without them nothing is created.
#ifndef GL_ARRAY_BUFFER
#define GL_ARRAY_BUFFER 0x8892
#define GL_ELEMENT_ARRAY_BUFFER 0x8893
#endif
struct MeshBuffer {
  unsigned int target;
  size_t size;
  char name[128];
};
extern bool vid_support_vertex_buffer_object;
MeshBuffer* R_Mesh_CreateStaticBufferObject(unsigned int target, const void* data, size_t size, const char* name);
void R_Mesh_FreeBufferObject(MeshBuffer* buffer);

RenderTexture* R_CubeMap_Get(const char* name);
extern Cvar r_fullbrights;

// The largest 2D texture the video driver accepts.
extern int max_texture_size_2d;
