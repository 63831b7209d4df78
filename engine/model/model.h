// Models and collision services used by the rest of the engine: the Model
// record and its operation slots, the model cache, the shared mesh routines,
// shadow meshes, the lightmap atlas, the map (BSP) records and their spatial
// queries, and the world (area grid and physics) of one side.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/mathlib.h"
#include "core/matrix.h"
#include "model/collision_bih.h"
#include "vm/vm.h"

struct Cvar;
struct MemPool;
struct TexturePool;
struct RenderTexture;
struct RenderEntity;
struct RenderLight;
struct SkinFrame;
struct ModelTexture;
struct CollisionBrush;
struct Skeleton;
struct Model;

// ---------------------------------------------------------------------------
// The world of the server or the client: the area grid that links entities
// for box queries. Entity numbers are those of the current VM instance.

constexpr int AREA_GRID = 128, AREA_GRIDNODES = AREA_GRID * AREA_GRID, ENTITYGRIDAREAS = 16;

// A node of a circular doubly linked list; a head has entitynumber 0, a node
// in no list has null prev and next.
struct WorldLink {
  int32_t entitynumber;
  WorldLink* prev;
  WorldLink* next;
};

struct World {
  char name[128];
  float mins[3], maxs[3];
  int32_t stat_queries, stat_node_visits, stat_entity_visits;
  WorldLink cells[AREA_GRIDNODES];  // cell (x, y) is y * AREA_GRID + x
  WorldLink outside;                // entities not kept in cells
  float bias[3];
  float scale[3];
  float grid_mins[3], grid_maxs[3];
  float gridsize[3];
  int32_t mark;
};

// The head of every entity's engine-private record in the instances that
// have a world (server, client program): the VM's own head, the area-grid
// part and the rigid-body fields the physics hooks clear.
struct WorldEdictPrivate {
  VmEdictPrivate vm;
  WorldLink areagrid[ENTITYGRIDAREAS];
  int32_t areagridmarknumber;
  float linked_mins[3], linked_maxs[3];
  void* rigidbody_handle;
  int32_t rigidbody_word;
  float* rigidbody_vertex3f;
  int32_t* rigidbody_element3i;
  int32_t rigidbody_numvertices;
  int32_t rigidbody_numtriangles;
  void* rigidbody_extra;
};
// The area-grid and rigid-body part of an entity.
inline WorldEdictPrivate* World_EdictPrivate(const VmEdict* edict) {
  return reinterpret_cast<WorldEdictPrivate*>(edict->priv);
}

extern Cvar sv_areagrid_mingridsize;  // registered by the server module

void World_InitModule();
void World_ClearLink(WorldLink* link);
void World_RemoveLink(WorldLink* link);
void World_InsertLinkBefore(WorldLink* link, WorldLink* head, int entitynumber);
void World_ConfigureAreaGrid(World* world, const char* name, const float mins[3], const float maxs[3]);
void World_LinkEdict_AreaGrid(World* world, VmEdict* edict, const float linked_mins[3], const float linked_maxs[3]);
void World_DetachEdict(VmEdict* edict);
void World_UnlinkEverything(World* world);
// References to the entities whose linked boxes touch the box; the count can
// exceed maxlist, only the first maxlist are stored.
int World_CollectEntitiesInBox(World* world, const float mins[3], const float maxs[3], int maxlist, VmEdict** list);
void World_PrintAreaStats(World* world, const char* worldname);
// Rigid-body physics hooks: there is no rigid-body engine, so these only
// clear what an entity could hold of one.
void World_BeginPhysics(World* world);
void World_EndPhysics(World* world);
void World_StepPhysics(World* world, float frametime);
void World_DropEdictPhysics(World* world, VmEdict* edict);
void World_ReleaseEdictPhysicsData(World* world, VmEdict* edict);

// The outcome of one trace.
struct TraceResult {
  int32_t allsolid;
  int32_t startsolid;
  int32_t start_solid_brush_model;
  int32_t inopen;
  int32_t inwater;
  double fraction;          // part of the move completed, nudged back from the impact
  double contact_fraction;  // part of the move to the exact contact
  double endpos[3];
  struct {
    float normal[3];
    float dist;
  } plane;
  VmEdict* ent;  // entity hit or started in, or none
  int32_t hitcontentsmask;
  int32_t startcontents;
  int32_t hitcontents;
  int32_t hitm3surfaceflags;
  const ModelTexture* hittexture;  // texture of the hit surface, or none
  int32_t start_contents_found;
  double start_depth;
  double start_depth_normal[3];
};

// A texture's name and collision contents ("" and 0 for none), for code
// that sees only the record's declaration (model_texture.h has the record).
const char* Mod_TextureName(const ModelTexture* texture);
int Mod_TextureSuperContents(const ModelTexture* texture);

// ---------------------------------------------------------------------------
// Animation records shared with the mesh loaders.

struct FrameBlend {
  int32_t subframe;  // vertex frame or pose
  float lerp;        // 0 for entries that take no part
};
enum : int { MAX_FRAMEBLENDS = 8 };

struct AnimScene {
  char name[32];
  int32_t firstframe;
  int32_t framecount;
  int32_t loop;  // 1 = loops
  float framerate;
};

// ---------------------------------------------------------------------------
// Map records (both map families).

enum : int32_t {
  M1_CONTENTS_EMPTY = -1,
  M1_CONTENTS_SOLID = -2,
  M1_CONTENTS_WATER = -3,
  M1_CONTENTS_SLIME = -4,
  M1_CONTENTS_LAVA = -5,
  M1_CONTENTS_SKY = -6,
};

// A split plane: type 0..2 when axial, else 3; signbits bit i when
// normal[i] < 0 (Math_PlaneClassify sets both).
using BspPlane = Plane;

struct BspPortal;
struct BspNode;

// The fields nodes and leaves share; a record with no plane is a leaf.
struct BspTreeRecord {
  BspPlane* plane;
  BspNode* parent;
  BspPortal* portals;
  float mins[3];
  float maxs[3];
  int32_t combined_supercontents;
};

struct BspNode : BspTreeRecord {
  BspTreeRecord* children[2];  // [0] front, [1] back
  uint16_t first_surface;
  uint16_t surface_count;
};

struct BspLeaf : BspTreeRecord {
  int32_t cluster;  // -1 outside the visibility data
  int32_t area;
  int32_t has_collision_surfaces;
  int32_t leaf_surface_count;
  int32_t* first_leaf_surface;
  int32_t leaf_brush_count;
  int32_t* first_leaf_brush;
  unsigned char ambient_levels[4];
  int32_t contents;  // native first-generation code
  int32_t portal_mark;
};

struct BspClipNode {
  int32_t plane_index;
  int32_t children[2];  // >= 0 clip node, < 0 native contents
};

struct BspHull {
  BspClipNode* clipnodes;
  BspPlane* planes;
  int32_t first_clipnode;
  int32_t last_clipnode;
  float clip_mins[3];
  float clip_maxs[3];
  float clip_size[3];
};
enum : int { MAX_BSP_HULLS = 16 };

struct BspSubmodelInfo {
  float mins[3];
  float maxs[3];
  float origin[3];
  int32_t head_nodes[MAX_BSP_HULLS];
  int32_t vis_leafs;
  int32_t first_face;
  int32_t face_count;
};

struct BspTexInfo {
  float vecs[2][4];
  ModelTexture* texture;
  int32_t flags;  // 0x1 special surface
};

struct BspBrushSide {
  BspPlane* plane;
  ModelTexture* texture;
};

struct BspBrush {
  CollisionBrush* collision_brush;  // none when it could not be built
  int32_t side_count;
  BspBrushSide* first_side;
  ModelTexture* texture;
};

struct SurfaceLightmapInfo {
  BspTexInfo* texinfo;
  unsigned char styles[4];  // 255 = unused
  unsigned char* samples;
  unsigned char* direction_samples;
  unsigned char* stain_samples;
  int32_t texture_mins[2];
  int32_t extents[2];
  int32_t lightmap_origin[2];
};

struct ModelSurface {
  float mins[3];
  float maxs[3];
  ModelTexture* texture;
  RenderTexture* lightmap_texture;
  RenderTexture* deluxemap_texture;
  SurfaceLightmapInfo* lightmap_info;
  void* effect;
  int32_t first_collision_triangle;
  int32_t* collision_elements;
  float* collision_vertices;
  float* collision_boxes;  // mins, maxs per run
  float* render_boxes;     // mins, maxs per run of render_box_stride triangles
  int32_t triangle_count;
  int32_t first_triangle;
  int32_t vertex_count;
  int32_t first_vertex;
  int32_t first_shadow_triangle;
  int32_t collision_triangle_count;
  int32_t collision_vertex_count;
  int32_t collision_box_stride;
  int32_t render_box_stride;
  int32_t collision_mark;
};

struct LightStyleSurfaces {
  int32_t style;
  int32_t value;
  int32_t surface_count;
  int32_t* surfaces;
};

// Third-generation map records.
struct M3SubmodelInfo {
  float mins[3];
  float maxs[3];
  int32_t first_face;
  int32_t face_count;
  int32_t first_brush;
  int32_t brush_count;
};

struct BspEffect {  // a fog volume
  char shader_name[64];
  int32_t brush_index;  // -1 when the file's was out of range
  int32_t extra;
};

// Contents conversions of the two map families (the model is not used).
int Mod_M1BSP_SuperContentsFromNative(Model* model, int nativecontents);
int Mod_M1BSP_NativeFromSuperContents(Model* model, int supercontents);
int Mod_M3BSP_SuperContentsFromNative(Model* model, int nativecontents);
int Mod_M3BSP_NativeFromSuperContents(Model* model, int supercontents);

// ---------------------------------------------------------------------------
// Shadow meshes: welded triangle meshes kept as chains of blocks.

struct ShadowMesh {
  ShadowMesh* next;
  const void* keys[3];  // triangles share a block only when all three match
  int32_t vertex_count;
  int32_t vertex_capacity;
  int32_t triangle_count;
  int32_t triangle_capacity;
  float* positions;
  float* s_vectors;  // with lighting arrays only
  float* t_vectors;
  float* normals;
  float* texcoords;
  int32_t* elements32;
  uint16_t* elements16;  // when the vertex capacity is 65536 or less
  int32_t* neighbors;
  int32_t* hash_heads;   // 1024 or more heads while building, else none
  int32_t* hash_links;   // one link per vertex
  int element32_buffer;  // GL buffer names, 0 = none
  int element16_buffer;
  int vertex_buffer;
  int32_t vertex_buffer_offsets[5];  // positions, s, t, normals, texcoords
  // Shadow-map meshes of compiled lights: the triangles of cube side i are
  // side_totals[i] from side_offsets[i] on; 0 elsewhere.
  int32_t side_offsets[6];
  int32_t side_totals[6];
};

// Bucket counts of a block's vertex hash: the least and the most.
enum : int { SHADOWMESH_HASH_SIZE = 1024, SHADOWMESH_HASH_MAX = 1 << 20, SHADOWMESH_VERTEX_FLOATS = 14 };

ShadowMesh* Mod_ShadowMesh_Alloc(MemPool* pool, int vertexcapacity, int trianglecapacity, const void* key1,
                                 const void* key2, const void* key3, bool lightingarrays, bool neighbors,
                                 bool vertexhash);
// vertex: position, s-vector, t-vector, normal (3 floats each), texcoord (2).
int Mod_ShadowMesh_AddVertex(ShadowMesh* block, const float* vertex);
void Mod_ShadowMesh_AddTriangle(MemPool* pool, ShadowMesh* first, const void* key1, const void* key2,
                                const void* key3, const float* vertices);
void Mod_ShadowMesh_AddTriangles(MemPool* pool, ShadowMesh* first, const void* key1, const void* key2,
                                 const void* key3, const float* positions, const float* svectors,
                                 const float* tvectors, const float* normals, const float* texcoords,
                                 int trianglecount, const int32_t* elements);
ShadowMesh* Mod_ShadowMesh_Compact(MemPool* pool, const ShadowMesh* block, bool lightingarrays, bool neighbors);
ShadowMesh* Mod_ShadowMesh_Finish(MemPool* pool, ShadowMesh* first, bool lightingarrays, bool neighbors,
                                  bool makebuffers);
void Mod_ShadowMesh_Free(ShadowMesh* chain);

// ---------------------------------------------------------------------------
// Lightmap atlas: shelves of blocks grouped by exact height.

struct LightmapAtlasRow {
  int32_t row_top;  // -1 while there is no shelf of this height
  int32_t used_width;
};

struct LightmapAtlas {
  int32_t width;
  int32_t height;
  int32_t next_free_row;
  LightmapAtlasRow* rows;  // one per block height 0 .. height - 1
};

void Mod_LightmapAtlas_Init(LightmapAtlas* atlas, int width, int height);
void Mod_LightmapAtlas_Reset(LightmapAtlas* atlas);
void Mod_LightmapAtlas_Free(LightmapAtlas* atlas);
// 1 with the block's corner in outx, outy; 0 when there is no room.
int Mod_LightmapAtlas_Place(LightmapAtlas* atlas, int blockwidth, int blockheight, int* outx, int* outy);

// ---------------------------------------------------------------------------
// The Model record.

enum ModelType : int32_t {
  MODEL_NONE = 0,
  MODEL_M1BSP = 1,
  MODEL_SPRITE = 2,
  MODEL_ALIAS = 3,
  MODEL_M2BSP = 4,
  MODEL_M3BSP = 5,
  MODEL_OBJ = 6,
  MODEL_NULL = 7,
};

enum : int { MODEL_NAME_SIZE = 128, MODEL_BUFFER_ARRAYS = 7 };

using ModelPoseVertices = void (*)(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                                   float* positions, float* normals, float* svectors, float* tvectors);
using ModelRenderEntity = void (*)(RenderEntity* entity);
// Light origin and direction are in model space; a null direction is a point light.
using ModelBuildShadowGeometry = void (*)(RenderEntity* entity, const float lightorigin[3], const float* lightdirection,
                                          float lightradius, int numsurfaces, const int* surfacelist);
using ModelRenderShadowVolume = void (*)(RenderEntity* entity, const float lightorigin[3], const float* lightdirection,
                                         float lightradius, int numsurfaces, const int* surfacelist,
                                         const float lightmins[3], const float lightmaxs[3]);
using ModelRenderShadowMap = void (*)(int side, RenderEntity* entity, const float lightorigin[3],
                                      const float* lightdirection, float lightradius, int numsurfaces,
                                      const int* surfacelist, const unsigned char* surfacesides,
                                      const float lightmins[3], const float lightmaxs[3]);
using ModelRenderLighting = void (*)(RenderEntity* entity, int numsurfaces, const int* surfacelist,
                                     const unsigned char* lighttrispvs);
using ModelGetLightInfo = void (*)(RenderEntity* entity, const float lightorigin[3], float lightradius,
                                   float outmins[3], float outmaxs[3], int* outleaflist, unsigned char* outleafpvs,
                                   int* outnumleafs, int* outsurfacelist, unsigned char* outsurfacepvs,
                                   int* outnumsurfaces, unsigned char* outshadowtrispvs,
                                   unsigned char* outlighttrispvs, unsigned char* visitingleafpvs,
                                   int numfrustumplanes, const Plane* frustumplanes);
using ModelTraceBox = void (*)(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               TraceResult* trace, const float start[3], const float boxmins[3],
                               const float boxmaxs[3], const float end[3], int hitsupercontentsmask);
using ModelTraceLine = void (*)(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                                TraceResult* trace, const float start[3], const float end[3],
                                int hitsupercontentsmask);
using ModelTracePoint = void (*)(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                                 TraceResult* trace, const float point[3], int hitsupercontentsmask);
using ModelContentsAtPoint = int (*)(Model* model, int frame, const float point[3]);

struct Model {
  char name[MODEL_NAME_SIZE];  // empty: unused; "*N": submodel of parent
  int32_t is_loaded;
  int32_t is_used;
  int32_t file_crc;
  ModelType type;
  MemPool* memory_pool;
  TexturePool* texture_pool;
  int32_t effect_flags;
  int32_t frame_count;
  int32_t skin_count;
  int32_t sync_type;
  float box_mins[3], box_maxs[3];
  float yaw_box_mins[3], yaw_box_maxs[3];
  float rotated_box_mins[3], rotated_box_maxs[3];
  float radius, radius_squared;
  AnimScene* skin_scenes;
  AnimScene* frame_scenes;
  int32_t first_surface;
  int32_t surface_count;
  int32_t* sorted_surfaces;

  // Brush range and collision tree of static models.
  int32_t first_model_brush;
  int32_t model_brush_count;
  CollisionBIH collision_bih;  // all zero without a tree

  // Animation fields: tags, bones and poses.
  int32_t tag_count;
  int32_t tag_frame_count;
  void* tags;
  int32_t bone_count;
  void* bones;
  float pose_scale;
  float pose_inverse_scale;
  int32_t pose_count;  // vertex frames or poses a frame blend may name
  int16_t* packed_poses;
  float* base_pose_inverse;

  int32_t texture_count;
  int32_t textures_per_skin;
  ModelTexture* textures;
  int32_t needs_normals;
  int32_t needs_tangents;
  int32_t all_surface_count;
  ModelSurface* surfaces;
  SurfaceLightmapInfo* surface_lightmap_infos;  // first-generation maps

  // Mesh block.
  int32_t triangle_count;
  int32_t* elements32;
  uint16_t* elements16;  // only with 65536 vertices or fewer
  int32_t* triangle_neighbors;
  int elements32_buffer;  // GL buffer names, 0 = none
  int elements16_buffer;
  int32_t vertex_count;
  float* positions;
  float* s_vectors;
  float* t_vectors;
  float* normals;
  float* texcoords;
  float* lightmap_texcoords;
  float* vertex_colors;
  int32_t* lightmap_offsets;
  int vertex_buffer;
  int32_t buffer_offsets[MODEL_BUFFER_ARRAYS];

  // Animation mesh fields: vertex frames, blend weights and bones.
  int32_t vertex_frame_count;
  void* short_vertex_frames;
  void* alias_vertex_frames;
  void* texvec_frames;
  void* frame_scales;
  float fixed_frame_scale[3];
  float fixed_frame_translate[3];
  void* blend_table;
  int32_t blend_count;
  uint16_t* vertex_blend_index;

  int32_t is_animated;
  const char* format_name;

  // Operation slots; an empty slot means "not supported".
  ModelPoseVertices PoseVertices;
  ModelRenderEntity RenderSky;
  ModelRenderEntity CollectWaterPlanes;
  ModelRenderEntity Render;
  ModelRenderEntity RenderDepth;
  ModelRenderEntity RenderDebug;
  ModelRenderEntity RenderPrepass;
  ModelBuildShadowGeometry BuildShadowMapGeometry;
  ModelRenderShadowMap RenderShadowMap;
  ModelGetLightInfo GetLightInfo;
  ModelBuildShadowGeometry BuildShadowVolumeGeometry;
  ModelRenderShadowVolume RenderShadowVolume;
  ModelRenderLighting RenderLighting;
  ModelTraceBox TraceMovingBox;
  ModelTraceLine TraceMovingLine;
  ModelTracePoint TraceMovingPoint;
  ModelContentsAtPoint ContentsAtPoint;

  // Sprite fields.
  int32_t sprite_type;
  void* sprite_frames;

  // Brush block.
  int32_t is_halflife_map;
  char* entity_text;
  Model* parent;
  int32_t submodel_index;
  int32_t submodel_count;
  Model** submodel_models;
  int32_t plane_count;
  BspPlane* planes;
  int32_t node_count;
  BspNode* nodes;
  int32_t leaf_count;
  BspLeaf* leafs;
  int32_t leaf_brush_count;
  int32_t* leaf_brushes;
  int32_t leaf_surface_count;
  int32_t* leaf_surfaces;
  int32_t portal_count;
  BspPortal* portals;
  int32_t portal_point_count;
  float* portal_points;
  int32_t brush_count;
  BspBrush* brushes;
  int32_t brush_side_count;
  BspBrushSide* brush_sides;
  int32_t pvs_cluster_count;
  int32_t pvs_row_bytes;
  unsigned char* pvs_rows;
  int32_t collision_vertex_count;
  int32_t collision_triangle_count;
  float* collision_vertices;
  int32_t* collision_elements;
  ShadowMesh* shadow_mesh;

  // The 14 map operation slots.
  int (*SuperContentsFromNative)(Model* model, int nativecontents);
  int (*NativeFromSuperContents)(Model* model, int supercontents);
  const unsigned char* (*PVSForPoint)(Model* model, const float point[3]);
  int (*MergePVSForSphere)(Model* model, const float origin[3], float radius, unsigned char* buffer, int length,
                           int merge);
  int (*BoxInPVS)(Model* model, const unsigned char* row, const float mins[3], const float maxs[3]);
  int (*BoxInLeafPVS)(Model* model, const unsigned char* leafbits, const float mins[3], const float maxs[3]);
  int (*BoxInVisibleLeafs)(Model* model, const unsigned char* leafbytes, const float mins[3], const float maxs[3]);
  int (*ClustersInBox)(Model* model, const float mins[3], const float maxs[3], int capacity, int* clusters);
  void (*SampleLightAtPoint)(Model* model, const float point[3], float ambient[3], float diffuse[3],
                             float direction[3]);
  void (*NudgeOutOfSolid)(Model* model, const float in[3], float out[3], float radius);
  BspLeaf* (*LeafForPoint)(Model* model, const float point[3]);
  void (*AmbientLevelsAtPoint)(Model* model, const float point[3], unsigned char* out, int length);
  void (*HullBoxForSize)(Model* model, const float boxmins[3], const float boxmaxs[3], float outmins[3],
                         float outmaxs[3]);
  int (*LineOfSight)(Model* model, const float start[3], const float end[3]);

  SkinFrame* sky_solid_skin;
  SkinFrame* sky_alpha_skin;
  char sky_box_name[64];  // from a sky shader's box name, with a trailing "_"
  int32_t water_alpha_supported;
  int32_t map_checksum;
  int32_t map_checksum_novis;

  // First-generation part.
  BspSubmodelInfo* m1_submodel_infos;
  int32_t m1_vertex_count;
  float* m1_vertices;
  int32_t m1_edge_count;
  uint16_t* m1_edges;
  int32_t m1_texinfo_count;
  BspTexInfo* m1_texinfos;
  int32_t m1_surfedge_count;
  int32_t* m1_surfedges;
  int32_t m1_clipnode_count;
  BspClipNode* m1_clipnodes;
  BspHull m1_hulls[MAX_BSP_HULLS];
  int32_t m1_vis_size;
  unsigned char* m1_vis_data;
  unsigned char* m1_light_data;
  unsigned char* m1_deluxe_data;
  int32_t m1_light_style_count;
  LightStyleSurfaces* m1_light_styles;
  unsigned char* m1_lightmap_update_flags;
  int32_t m1_rebuild_all_lightmaps;  // the next world draw rebuilds every marked surface
  int32_t m1_first_render;

  // Third-generation part (the lightmap tables are shared with the first).
  int32_t m3_submodel_info_count;
  M3SubmodelInfo* m3_submodel_infos;
  int32_t m3_vertex_count;
  float* m3_positions;  // one block of 56 bytes per vertex; the next four point into it
  float* m3_normals;
  float* m3_texcoords;
  float* m3_lightmap_texcoords;
  float* m3_colors;
  int32_t m3_triangle_count;
  int32_t* m3_elements;
  int32_t m3_effect_count;
  BspEffect* m3_effects;

  int32_t lightmap_count;  // lightmaps and deluxemaps read
  int32_t lightmap_texture_count;
  int32_t lightmap_merge_power;
  int32_t lightmap_merge_row;
  RenderTexture** lightmap_textures;
  RenderTexture** deluxemap_textures;

  int32_t lightgrid_cell_count;
  unsigned char* lightgrid_cells;  // 8 bytes per cell
  float lightgrid_cell_size[3];
  float lightgrid_scale[3];
  int32_t lightgrid_mins[3];
  int32_t lightgrid_maxs[3];
  int32_t lightgrid_size[3];
  Matrix4 lightgrid_matrix;

  int32_t deluxe_mapping;
  int32_t deluxe_mapping_model_space;
  int32_t lightmap_size;

  // Sounds and effects of an entity using the model start from its box's centre.
  int32_t centre_origin;
};

// ---------------------------------------------------------------------------
// The model cache.

extern Model* loading_model;  // the record a format loader is filling
extern Cvar r_mipskins;

void Mod_InitModels();
void Mod_InitBrushModels();
void Mod_RegisterRenderModule();
Model* Mod_ForName(const char* name, const char* parentname);
Model* Mod_LoadModel(const char* name, int crash, int checkdisk, const char* parentname);
Model* Mod_LoadModelRecord(Model* model, int crash, int checkdisk);
void Mod_ClearUsedFlags();
void Mod_UnloadUnusedModels();
void Mod_RenderStart();
void Mod_RenderShutdown();
void Mod_RenderNewMap();
void Mod_ReloadAllModels();
void Mod_ListModels_f();
void Mod_PrecacheModel_f();
void Mod_DecompileModel_f();
// Records of the cache by index, none for a free slot; for the commands and
// the tests.
uint32_t Mod_ModelSpan();
Model* Mod_ModelAt(uint32_t index);

// A format loader fills loading_model from the whole file [start, end).
using ModelLoader = void (*)(Model* model, const unsigned char* start, const unsigned char* end);

// Replaces the frame scenes of a model by the groups of a frame-groups text.
void Mod_ApplyFrameGroups(Model* model, const char* text);

// ---------------------------------------------------------------------------
// Mesh routines shared by the loaders.

// A loader that writes every element of every array asks for them uncleared.
void Mod_AllocSurfaceArrays(MemPool* pool, int vertexcount, int trianglecount, bool lightmapoffsets,
                            bool vertexcolors, bool neighbors, bool cleared = true);
void Mod_ValidateElements(int32_t* elements, int trianglecount, int firstvertex, int vertexcount,
                          const char* sourcefile, int sourceline);
void Mod_ComputeTriangleNeighbors(int32_t* neighbors, const int32_t* elements, int trianglecount);
void Mod_ComputeVertexNormals(int firstvertex, int vertexcount, int trianglecount, const float* positions,
                              const int32_t* elements, float* normals, bool areaweighting);
void Mod_BuildTriangleTextureVectors(const float* p0, const float* p1, const float* p2, const float* tc0,
                                     const float* tc1, const float* tc2, float* svector, float* tvector,
                                     float* normal);
void Mod_ComputeTextureVectors(int firstvertex, int vertexcount, int trianglecount, const float* positions,
                               const float* texcoords, const float* normals, const int32_t* elements,
                               float* svectors, float* tvectors, bool areaweighting);
void Mod_SortSurfacesByTexture(Model* model);
void Mod_SnapVerticesToGrid(int vertexcount, int floatspervertex, float* values, double gridsize);
int Mod_DropZeroAreaTriangles(int trianglecount, const int32_t* elementsin, int32_t* elementsout,
                              const float* positions);
int Mod_ElementRange(int elementcount, const int32_t* elements, int* lowest, int* highest);
void Mod_BuildVBOs();

// ---------------------------------------------------------------------------
// Map spatial queries shared by both map families.

extern Cvar r_novis;

BspLeaf* Mod_BSP_LeafForPoint(Model* model, const float point[3]);
const unsigned char* Mod_BSP_PVSForPoint(Model* model, const float point[3]);
int Mod_BSP_MergePVSForSphere(Model* model, const float origin[3], float radius, unsigned char* buffer, int length,
                              int merge);
int Mod_BSP_BoxInPVS(Model* model, const unsigned char* row, const float mins[3], const float maxs[3]);
int Mod_BSP_BoxInLeafPVS(Model* model, const unsigned char* leafbits, const float mins[3], const float maxs[3]);
int Mod_BSP_BoxInVisibleLeafs(Model* model, const unsigned char* leafbytes, const float mins[3],
                              const float maxs[3]);
int Mod_BSP_ClustersInBox(Model* model, const float mins[3], const float maxs[3], int capacity, int* clusters);
void Mod_BSP_NudgeOutOfSolid(Model* model, const float in[3], float out[3], float radius);
void Mod_M1BSP_AmbientLevelsAtPoint(Model* model, const float point[3], unsigned char* out, int length);
void Mod_BSP_LinkParentsAndContents(BspTreeRecord* record, BspNode* parent);
// The node a walk of this model starts at: the submodel's root.
BspTreeRecord* Mod_BSP_RootOf(Model* model);
// The record "*index" of a map: a copy of the map that owns no pools and
// answers no visibility or light queries of its own.
Model* Mod_BSP_MakeSubmodelClone(Model* map, int32_t index);
// The developer line of a loaded map's counts, in the words of its family
// ("m1bsp" with "visleafs" and "visleafportals", "m3bsp" with "clusters" and
// "clusterportals").
void Mod_BSP_PrintStats(const Model* map, const char* family, const char* clusters, const char* portals);

// ---------------------------------------------------------------------------
// First-generation maps (versions 29 and 30): the loader of the cache's
// table and the clip-hull operations it puts in the model's slots.

void Mod_M1BSP_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_M1BSP_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask);
void Mod_M1BSP_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask);
void Mod_M1BSP_TracePoint(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                          const float point[3], int hitsupercontentsmask);
int Mod_M1BSP_PointSuperContents(Model* model, int frame, const float point[3]);
void Mod_M1BSP_HullBoxForSize(Model* model, const float inmins[3], const float inmaxs[3], float outmins[3],
                              float outmaxs[3]);
int Mod_M1BSP_LineOfSight(Model* model, const float start[3], const float end[3]);
// Slots of models without brushes: nothing is ever inside them or hit.
int Mod_PointSuperContentsNone(Model* model, int frame, const float point[3]);
void Mod_TracePointNone(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float point[3], int hitsupercontentsmask);

// ---------------------------------------------------------------------------
// Third-generation maps (KBSP versions 46 to 48): the loader of the cache's
// table and the operations it puts in the model's slots.

void Mod_KBSP_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_M3BSP_TracePoint(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                          const float point[3], int hitsupercontentsmask);
void Mod_M3BSP_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask);
void Mod_M3BSP_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask);
int Mod_M3BSP_PointSuperContents(Model* model, int frame, const float point[3]);
int Mod_M3BSP_LineOfSight(Model* model, const float start[3], const float end[3]);
// Adds the blended light grid into ambient and diffuse; with no grid sets
// ambient to the style-0 level and leaves the rest.
void Mod_M3BSP_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                  float direction[3]);
// mod_generatelightmaps and the light sampler it installs in the world: it
// sets all three outputs from the world light list.
enum : int { MOD_GENERATELIGHTMAPS_CVARS = 9 };
extern Cvar mod_generatelightmaps_cvars[MOD_GENERATELIGHTMAPS_CVARS];
void Mod_RegenerateLightmaps_f();
void Mod_GenLightmaps_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                         float direction[3]);
// Adds the lightmap light below the point into ambient (diffuse as given).
void Mod_M1BSP_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                  float direction[3]);
