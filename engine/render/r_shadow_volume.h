// Shadow volumes and the passes of one real-time light: volume construction
// and its work buffers, the render modes with the pass set-up, stencil and
// lighting modes, lit batch drawing, light information gathering and the
// models' shadow and lighting slots. Main thread only.
#pragma once
#include <cstdint>
#include "core/matrix.h"

struct Model;
struct Plane;
struct ModelSurface;
struct RenderEntity;
struct RenderLight;

// ---------------------------------------------------------------------------
// Render modes: which light pass state GL is in.

enum RenderMode : int {
  RM_NONE = 0,
  RM_VOLUME_ZPASS = 1,
  RM_VOLUME_ZPASS_SEPARATE = 2,
  RM_VOLUME_ZPASS_TWOSIDED = 3,
  RM_VOLUME_ZFAIL = 4,
  RM_VOLUME_ZFAIL_SEPARATE = 5,
  RM_VOLUME_ZFAIL_TWOSIDED = 6,
  RM_LIGHT_VERTEX = 7,
  RM_LIGHT_VERTEX_ATTEN2D = 8,
  RM_LIGHT_VERTEX_ATTEN2D1D = 9,
  RM_LIGHT_VERTEX_ATTEN3D = 10,
  RM_LIGHT_SHADER = 11,
  RM_SHOW_VOLUMES = 12,
  RM_SHOW_LIGHTING = 13,
  RM_SHADOWMAP_2D = 14,
  RM_SHADOWMAP_RECT = 15,
  RM_SHADOWMAP_CUBE = 16,
};

struct ShadowPassState {
  int rendermode;        // current
  int zpass_mode;        // 1, 2 or 3, chosen at pass set-up
  int zfail_mode;        // 4, 5 or 6
  int lighting_mode;     // 7 to 11
  int cull_front, cull_back;  // the view's faces saved at pass set-up
};
extern ShadowPassState r_shadow_pass;
// The cube side a shadow map is being drawn for (0..5).
extern int r_shadow_shadowmapside;
// Entity to attenuation texture space of the current light and entity.
extern Matrix4 r_shadow_entitytoattenuationxyz, r_shadow_entitytoattenuationz;

// Light space [-1, 1]^3 to texture space [0, 1]^3, and the height only.
extern const Matrix4 r_shadow_attenuation_xyz_matrix;
extern const Matrix4 r_shadow_attenuation_z_matrix;

// ---------------------------------------------------------------------------
// Shadow-volume construction (r_shadow_volume.cpp).

// Work buffers shared by every volume; they only grow.
struct ShadowVolumeBuffers {
  int element_capacity;  // triangles
  int32_t* elements;     // 3 a triangle
  int vertex_capacity;
  float* vertices;  // 3 a vertex
  int mark_capacity;
  int32_t* marks;  // generation that marked each triangle
  int32_t* marked_list;
  int marked_count;
  uint32_t mark_generation;
  int stamp_capacity;
  int32_t* vertex_stamps;
  int32_t* vertex_remap;
  uint32_t stamp;
  int sidemark_capacity;
  unsigned char* side_marks;
  int32_t* side_list;
  int side_count;
};
extern ShadowVolumeBuffers r_shadow_buffers;

void R_Shadow_ReserveElementBuffers(int vertexcount, int trianglecount, int vertexscale, int trianglescale);
void R_Shadow_BeginTriangleMarking(int trianglecount);
void R_Shadow_ReserveTriangleMarks(int trianglecount);
void R_Shadow_MarkLitTriangles(int firsttriangle, int trianglecount, const float* vertex3f, const int32_t* element3i,
                               const float lightorigin[3], const float* lightdirection, const float lightmins[3],
                               const float lightmaxs[3], const float surfacemins[3], const float surfacemaxs[3]);
// Returns the triangle count; outvertexcount may be null.
int R_Shadow_ConstructVolume(const int32_t* element3i, const int32_t* neighbor3i, const float* invertex3f,
                             int* outvertexcount, int32_t* outelement3i, float* outvertex3f, const float* lightorigin,
                             const float* lightdirection, float projectdistance, int markedcount,
                             const int32_t* markedlist);
void R_Shadow_Volume(int vertexcount, int trianglecount, const float* vertex3f, const int32_t* element3i,
                     const int32_t* neighbor3i, const float* lightorigin, const float* lightdirection,
                     float projectdistance, int markedcount, const int32_t* markedlist, const float mins[3],
                     const float maxs[3]);
void R_Shadow_BuildAndDrawVolume(int vertexcount, const float* vertex3f, const int32_t* element3i,
                                 const int32_t* neighbor3i, const float* lightorigin, const float* lightdirection,
                                 float projectdistance, int markedcount, const int32_t* markedlist,
                                 const float mins[3], const float maxs[3]);
// Six-bit cube-side mask (bit 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z).
int R_Shadow_TriangleSideMask(const float* p0, const float* p1, const float* p2, float bias);

// ---------------------------------------------------------------------------
// Light passes (r_shadow_passes.cpp).

void R_Shadow_SetupLightPass();
void R_Shadow_SetCurrentLight(const RenderLight* light);
void R_Shadow_ResetRenderState();
void R_Shadow_FinishLightPass();
void R_Shadow_BeginShowLighting(bool stenciltest, bool transparent);
void R_Shadow_PrepareEntityLight(RenderEntity* entity);
void R_Shadow_DrawWorldLighting(int numsurfaces, const int* surfacelist, const unsigned char* lighttrispvs);
void R_Shadow_DrawEntityLighting(RenderEntity* entity);
void R_Shadow_RenderLighting(int firstvertex, int numvertices, int firsttriangle, int numtriangles,
                             const int* element3i, const unsigned short* element3s, int element3i_bufferobject,
                             int element3s_bufferobject);
void R_Shadow_ComputeVertexLighting(int firstvertex, int numverts, int numtriangles, const int* element3i,
                                    const float diffusecolor[3], const float ambientcolor[3]);

// Stencil shadows and the lighting set-up.
void R_Shadow_ClearStencil();
void R_Shadow_BeginStencilShadowMode();
// Draws the current vertex array with the given elements as one volume in
// the current stencil mode (twice for the plain-stencil mode).
void R_Shadow_DrawVolumeElements(int numvertices, int numtriangles, const int* element3i, const unsigned short* element3s,
                                 int element3i_bufferobject, int element3s_bufferobject, int element_offset);
void R_Shadow_DrawWorldShadowVolume(int numsurfaces, const int* surfacelist, const unsigned char* trispvs);
void R_Shadow_DrawEntityShadow(RenderEntity* entity);
void R_Shadow_BeginShowShadowVolumes();
void R_Shadow_BeginLightingMode(bool stenciltest, bool transparent, bool shadowmapping);

// ---------------------------------------------------------------------------
// Light information gathering (r_lightinfo.cpp).

void R_Q1BSP_GetLightInfo(RenderEntity* entity, const float relativelightorigin[3], float lightradius, float outmins[3],
                          float outmaxs[3], int* outleaflist, unsigned char* outleafpvs, int* outnumleafspointer,
                          int* outsurfacelist, unsigned char* outsurfacepvs, int* outnumsurfacespointer,
                          unsigned char* outshadowtrispvs, unsigned char* outlighttrispvs,
                          unsigned char* visitingleafpvs, int numfrustumplanes, const Plane* frustumplanes);

// ---------------------------------------------------------------------------
// The models' shadow and lighting slots (r_model_lightslots.cpp).

void R_Model_BuildShadowVolumeGeometry(RenderEntity* entity, const float relativelightorigin[3],
                                       const float* lightdirection, float lightradius, int numsurfaces,
                                       const int* surfacelist);
void R_Model_RenderShadowVolume(RenderEntity* entity, const float relativelightorigin[3], const float* lightdirection,
                                float lightradius, int numsurfaces, const int* surfacelist, const float lightmins[3],
                                const float lightmaxs[3]);
void R_Model_BuildShadowMapGeometry(RenderEntity* entity, const float relativelightorigin[3],
                                    const float* lightdirection, float lightradius, int numsurfaces,
                                    const int* surfacelist);
void R_Model_RenderShadowMap(int side, RenderEntity* entity, const float relativelightorigin[3],
                             const float* lightdirection, float lightradius, int numsurfaces, const int* surfacelist,
                             const unsigned char* surfacesides, const float lightmins[3], const float lightmaxs[3]);
void R_Model_RenderLighting(RenderEntity* entity, int numsurfaces, const int* surfacelist,
                            const unsigned char* lighttrispvs);
// Mesh-queue callback: lights transparent surfaces in depth order.
void R_Model_RenderLightingBatch(const RenderEntity* entity, const RenderLight* light, int numsurfaces,
                                 const int* surfacelist);
// Sets the five light slots of a loaded model, and GetLightInfo for BSP and
// OBJ models (R_Model_SetDrawSlots calls it).
void R_Model_SetLightSlots(Model* model);

// ---------------------------------------------------------------------------
// Cube shadow-map geometry selection (r_shadowmap_sides.cpp).

// Marks the surface's triangles with the cube sides they can shadow; returns
// the sides its triangles reach; castercounts (6) grows per side, or null.
int R_Shadow_ChooseShadowSides(int firsttriangle, int trianglecount, const float* vertex3f, const int32_t* element3i,
                               const Matrix4* worldtolight, const float lightorigin[3], const float* lightdirection,
                               const float lightmins[3], const float lightmaxs[3], const float surfacemins[3],
                               const float surfacemaxs[3], int* castercounts);
// Appends the marked triangles to the compiling light's shadow-map mesh.
void R_Shadow_ShadowMapTriangles(int vertexcount, const float* vertex3f, const int32_t* element3i, int sidecount,
                                 const int32_t* sidelist, const unsigned char* sidemarks, int* castercounts);
