// What the renderer's main-module files share: their settings, the stage
// steps still to be built elsewhere, and the texture frame counter.
#pragma once
#include "core/cvar.h"
#include "render/render.h"

// Settings registered by R_Main_Init, read across the frame files.
extern Cvar r_motionblur, r_damageblur, r_depthfirst, r_useinfinitefarclip, r_farclip_base, r_farclip_world, r_nearclip,
    r_showbboxes, r_showsurfaces, r_showtris, r_shownormals, r_showcollisionbrushes, r_drawportals, r_drawentities,
    r_cullentities_trace, r_cullentities_trace_samples, r_cullentities_trace_tempentitysamples,
    r_cullentities_trace_enlarge, r_cullentities_trace_delay, r_drawviewmodel, r_drawexteriormodel, r_dynamic,
    r_shadows, r_shadows_drawafterrtlighting, r_texture_dds_load, r_texture_dds_save, r_textureunits, gl_combine,
    r_glsl, r_glsl_postprocess, r_water_clippingplanebias, r_waterscroll, r_bloom, r_bloom_blur, r_bloom_resolution,
    r_bloom_colorscale, r_hdr, r_hdr_scenebrightness, r_hdr_range, r_glsl_saturation, r_wateralpha,
    r_transparentdepthmasking;
// The view's water-scroll texture matrix of this frame.
extern Matrix4 r_waterscrollmatrix;
// Settings of the per-frame values.
extern Cvar r_ambient, r_shadow_frontsidecasting, r_shadow_polygonfactor, r_shadow_polygonoffset,
    r_shadow_realtime_world, r_shadow_realtime_world_shadows, r_shadow_realtime_world_lightmaps,
    r_shadow_realtime_dlight, r_shadow_realtime_dlight_shadows, gl_flashblend;
// Debug views of the light passes and the internal test switch (r_init.cpp).
extern Cvar r_showlighting, r_showshadowvolumes, r_showdisabledepthtest, r_test;
// Polygon offset added for the collision geometry of r_showcollisionbrushes.
extern Cvar r_showcollisionbrushes_polygonfactor, r_showcollisionbrushes_polygonoffset;
// Fog settings and the fog textures (r_fog.cpp).
extern Cvar r_drawfog, r_fog_exp2, gl_fogenable, gl_fogdensity, gl_fogred, gl_foggreen, gl_fogblue, gl_skyclip;
extern TexturePool* r_main_texturepool;
extern RenderTexture* r_texture_fogattenuation;   // the mask table, 256 x 1
extern RenderTexture* r_texture_fogheighttexture;  // the 2D height table
// The fog step of the per-frame settings: checks the values, rebuilds the tables.
void R_UpdateFogTables();
// Forgets the fog textures and height tables when the renderer stops.
void R_Fog_Shutdown();
// The fog values of the entity being drawn, in its model space: the fog
// plane, the eye's distance to it and the height fade in model units, the eye
// and the mask table scale (range reciprocal x 1024 x matrix scale).
struct SurfaceFogValues {
  float plane[4];
  float plane_view_dist;
  float height_fade;
  float view_origin[3];
  float table_scale;
};
extern SurfaceFogValues rsurface_fog;
// The mask table entry for a model-space point of that entity.
float R_FogAmountAtPoint(const float p[3]);

// The value of another module's setting, found by name (the renderer does
// not link that module) and kept once it is registered: a registered record
// lives as long as the program. 0 while there is none.
float R_OtherSettingValue(Cvar** found, const char* name);

// Incremented once per R_DrawView (and after a high-dynamic-range pre-pass):
// per-texture state is cached for one value.
extern int r_texture_frame;

// The view cache of the main module.
void R_View_ReserveCache();
void R_View_FreeCache();
void R_Bloom_Prepare();

// Water views: whether they are on, the planes collected this pass, and
// which kind of view is being rendered now.
#include "render/r_water.h"

// Bloom sizes of the frame (R_Bloom_Prepare).
struct BloomState {
  bool enabled;
  bool hdr;
  int screen_texture_width, screen_texture_height;
  int bloom_texture_width, bloom_texture_height;
  int bloom_width, bloom_height;
  RenderTexture* texture_screen;
  RenderTexture* texture_bloom;
  float screen_texcoord2f[8];
  float bloom_texcoord2f[8];
  Viewport viewport;  // bloom-sized, at the view's corner
};
extern BloomState r_bloom_state;

// Model light from the world's light data (r_entitylight.cpp) and the
// per-frame animation cache (r_animcache.cpp).
// Read by the surface shader set-up.
extern Cvar r_glsl_deluxemapping, r_glsl_offsetmapping, r_glsl_offsetmapping_reliefmapping, r_glsl_offsetmapping_scale,
    r_water_refractdistort, r_water_reflectdistort, r_hdr_glowintensity, gl_lightmaps;
extern Cvar r_equalize_entities_minambient, r_equalize_entities_by, r_equalize_entities_to;
void R_UpdateEntityLighting(RenderEntity* entity);
// True when the entity's cache holds the posed arrays asked for.
bool R_AnimateEntityModel(RenderEntity* entity, bool wantnormals, bool wanttangents);
void R_AnimCache_Clear();
void R_AnimCache_CacheVisibleEntities();

// Steps of the scene stages, each owned by its own module.
void R_Water_StartFrame();
void R_Water_ProcessPlanes();
void R_Bloom_MakeTexture();
void R_BlendView();
void R_UpdateGammaRampsTexture();
void R_Sky_StartFrame();
bool R_Sky_WantsSkyBox();  // a sky box is loaded and a sky surface asked for it
// Sky flags: set by sky surfaces (the sky is needed where they are), and by
// the sky code when it drew the sky first (sky surfaces then write depth only).
extern int r_sky_needed, r_sky_masked;
void R_RenderSkyBox();
void R_Shadow_Editor_Update();
void R_PrepareRTLights();
void R_Shadow_SetupModelShadows();
bool R_Shadow_ShadowMappingActive();
bool R_Shadow_UsingDeferredPrepass();
void R_Shadow_RenderPrepass();
void R_Shadow_RenderModelShadowMaps();
void R_Shadow_RenderModelShadows();
void R_Shadow_RenderLights();
void R_Shadow_RenderCoronas();
void R_DrawModelDecals();
void R_DrawDecalSystem();
void R_RenderParticleSystem();
void R_QueueExplosionShells();
void R_QueueLightningBeams();
void CL_DrawVMPolygons();
void R_DrawLocs();
void R_DrawSurfaceDebugLines();  // outlines and normals of the surface state's entity
struct ModelSurface;
// Adds or merges a water plane for the surface (camera entity 0 = none).
void R_Water_AddPlane(ModelSurface* surface, int camera_entity);
void R_DrawEntityBBoxes();
void R_DrawNoModel(RenderEntity* entity);

// Module initialisations run by R_InitModules.
void R_Shadow_Register();
void R_Sky_Register();
void Sbar_Register();
void CL_RegisterParticleRenderModule();
void R_Explosions_Register();
void R_LightningBeams_Register();

// The main module's hooks and the load switches its start derives.
void R_Main_Start();
void R_Main_Shutdown();
void R_Main_NewMap();
void R_MakeCheckerTexture();
struct RenderLoadFlags {
  bool normalmap, gloss, fogmask;  // companion images the skin loader looks for
  bool dds_load, dds_save;         // DDS cache files
};
extern RenderLoadFlags r_load_flags;
extern RenderTexture *r_texture_white, *r_texture_black, *r_texture_whitecube, *r_texture_normalizationcube;
