// Surface texture state and texture layers: what a model texture looks like
// on the entity in the surface state this frame, and the drawing of a batch
// through that state on the render path in use (one pass per layer, combined
// units, or the surface shader), with the fixed-function colour steps.
// Main thread only.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/matrix.h"
#include "model/model_texture.h"

struct ModelSurface;
struct SkinFrame;

// One player skin of the MW protocol, per client slot.
struct PlayerSkinEntry {
  char name[128];        // skin name the entry was loaded for
  SkinFrame* skinframe;  // null when the file was missing or unreadable
};

// Gloss settings of the texture state (r_wateralpha, r_transparentdepthmasking
// and gl_lightmaps are the main module's).
extern Cvar r_shadow_gloss, r_shadow_glossintensity, r_shadow_glossexponent, r_shadow_gloss2intensity,
    r_shadow_gloss2exponent;

// Registers the texture-state settings (renderer initialisation).
void R_SurfTexture_Register();
// Forgets the player skin cache (renderer start, shutdown and new map).
void R_PlayerSkins_Free();

// Resolves texture for the entity in rsurface, once per texture frame and
// entity, and returns the record holding the current state (another model
// texture when the skin or the animation selects one).
ModelTexture* R_ResolveSurfaceTexture(ModelTexture* texture);
// Hands a resolved state to the surface shader set-up (r_surface_texture).
void R_SurfTexture_Publish(const ModelTexture* texture);
// The blend factors of the state's first layer.
void R_SurfTexture_BlendPair(const ModelTexture* texture, int* src, int* dst);
// M = T x M for the modifier's kind; kinds without a matrix give the
// water-scroll matrix with MF_WATERSCROLL, else the identity.
void R_ApplyTexCoordMod(Matrix4* texmatrix, const M3TcMod* mod, uint32_t materialflags);
// Loads "skins/<name>.pcx" into the entry (no skin frame when that fails).
void R_LoadPlayerSkin(PlayerSkinEntry* entry, const char* skinname);

// Draw a batch of the current texture state (rsurface.texture) on the
// render path, or as the lighting-only view with r_showsurfaces 3. The
// entity form serves entity models, the world form world runs and the
// transparent-batch callback; they behave alike.
void R_DrawEntityTextureSurfaces(int count, ModelSurface* const* list, bool write_depth, bool prepass);
void R_DrawWorldTextureSurfaces(int count, ModelSurface* const* list, bool write_depth, bool prepass);
// The same for a list of one surface (caller-given surfaces).
void R_DrawTextureSurfaceList(ModelSurface* const* list, bool write_depth, bool prepass);
// The three path drawers.
void R_DrawSurfaces_TwoPassPath(int count, ModelSurface* const* list, bool write_depth);
void R_DrawSurfaces_CombinePath(int count, ModelSurface* const* list, bool write_depth);
void R_DrawSurfaces_ShaderPath(int count, ModelSurface* const* list, bool write_depth, bool prepass);
// The lighting-only view of one batch (r_showsurfaces 3).
void R_DrawSurfaces_LightingOnly(int count, ModelSurface* const* list, bool write_depth);

// Depth range, polygon offset, depth test and face culling of the current
// texture state; also used by the real-time light passes.
void RSurf_SetupDepthAndCulling();

// Colour steps of the fixed-function paths. Each writes rsurface.pass_colors
// at the vertices of the listed surfaces and makes it the colour stream.
// Fog: colour x fog mask (alpha kept), or (m, m, m, 1) without a colour stream.
void RSurf_ApplyFogColors(ModelSurface* const* list);  // a list of one surface
void RSurf_ApplyFogColorsList(int count, ModelSurface* const* list);
// Colour stream x (r, g, b, a); nothing without a colour stream.
void RSurf_ApplyColorScale(int count, ModelSurface* const* list, float r, float g, float b, float a);
// Light-style colours from the surfaces' light samples (or the model's
// vertex colours), then fog and colour scaling as asked, then the draw.
void RSurf_DrawStyleColorBatchList(float r, float g, float b, float a, int count, ModelSurface* const* list,
                                   bool apply_color, bool apply_fog);
void RSurf_DrawStyleColorBatch(float r, float g, float b, float a, ModelSurface* const* list, bool apply_color,
                               bool apply_fog);
// Model light of the listed vertices: a colour stream of ambient plus
// directional diffuse (the colour then becomes white and apply_color
// false), or no stream and the ambient as the colour.
void RSurf_ApplyVertexLight(int count, ModelSurface* const* list, float color[4], bool* apply_color);
// The same for one surface, then fog and colour scaling as asked, then the draw.
void RSurf_DrawModelLightBatch(ModelSurface* const* list, bool apply_color, bool apply_fog, float r, float g, float b,
                               float a);
