// Water reflection, refraction and camera views: the planes the visible
// surfaces register each scene pass, and the extra views drawn into their
// textures before the main scene. Render path 2 only; main thread only.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/mathlib.h"

struct ModelSurface;
struct RenderTexture;

enum : int {
  WATER_MAX_PLANES = 16,
  WATER_PVS_BYTES = 8192,  // visibility bits a plane keeps; a map's rows may be shorter
};

// One plane that water, refraction, reflection or camera surfaces lie on.
struct WaterPlane {
  RenderTexture* texture_refraction;  // made on demand, kept across frames
  RenderTexture* texture_reflection;
  RenderTexture* texture_camera;
  Plane plane;                             // the surface plane, normal towards the eye, classified
  uint32_t materialflags;                  // MF_ bits of every surface merged into the plane
  unsigned char pvsbits[WATER_PVS_BYTES];  // merged visibility of the surfaces' centres
  bool pvsvalid;                           // pvsbits hold at least one merge
  int camera_entity;                       // of the surfaces' texture state, 0 = none
};

// Water views of the frame.
struct WaterViewState {
  bool enabled;                       // water views are drawn this frame
  bool rendering_scene;               // any water view is being rendered
  bool rendering_refraction;          // a refraction view: the player's body and weapon are hidden
  int water_width, water_height;      // pixels of the reflection and refraction views
  int texture_width, texture_height;  // their textures
  int camera_width, camera_height;    // the camera view and its texture
  int plane_capacity;                 // always WATER_MAX_PLANES
  int plane_count;                    // collected this scene pass
  WaterPlane planes[WATER_MAX_PLANES];
  float screen_scale[2];   // screen to texture coordinates (x, y)
  float screen_centre[2];  // offset of the same mapping
};
extern WaterViewState r_water_state;

extern Cvar r_water, r_water_resolutionmultiplier;

// Sizes the views and their textures for this frame (R_DrawView's set-up).
void R_Water_StartFrame();
// Adds the surface to the plane it lies on, or starts a plane for it
// (camera entity 0 = none). Called by the models' CollectWaterPlanes slots.
void R_Water_AddPlane(ModelSurface* surface, int camera_entity);
// Draws the views of every collected plane into its textures.
void R_Water_ProcessPlanes();
