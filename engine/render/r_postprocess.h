// Post-processing after the main view's scene: the bloom glow, motion blur,
// the final full-screen pass and the gamma ramps texture it samples.
#pragma once
#include "core/cvar.h"

struct RenderTexture;
struct Viewport;

// Settings read only by the post-processing files (registered by R_Main_Init).
extern Cvar r_bloom_colorexponent, r_bloom_brighten, r_bloom_colorsubtract, r_motionblur_vcoeff, r_motionblur_vmin,
    r_motionblur_vmax, r_motionblur_bmin, r_motionblur_randomize, r_motionblur_maxblur, r_glsl_postprocess_uservec1,
    r_glsl_postprocess_uservec2, r_glsl_postprocess_uservec3, r_glsl_postprocess_uservec4;

// The unit quad's corners (0,0) (1,0) (1,1) (0,1) at z 0.
extern const float r_postprocess_quad3f[12];
// Draws the unit quad over a viewport of that many pixels (bloom draw counter).
void R_PostProcess_DrawQuad(int pixels);
// Copies the viewport's rectangle of the frame buffer into the texture's
// corner (bloom copy counter).
void R_PostProcess_Grab(RenderTexture* texture, const Viewport& v);

// Draws the screen texture scaled by the colour into the bloom viewport and
// copies the result into the bloom texture.
void R_Bloom_CopyScreen(float colorscale);
// Copies the view rectangle straight into the bloom texture.
void R_Bloom_CopyHDRScene();
// Sharpens, blurs and darkens the bloom texture into the finished glow.
void R_Bloom_MakeTexture();
// The frame's bloom preparation, on render path 2 only.
void R_Bloom_StartFrameIfShaders();

// The final pass of R_DrawView: the tint, or motion blur, bloom and the
// post-process shader on render path 2.
void R_BlendView();
// Rebuilds "gammaramps" when the gamma tables changed since it was made.
void R_UpdateGammaRampsTexture();
// The gamma ramps texture, null until first needed.
extern RenderTexture* r_texture_gammaramps;
// The motion-blur alpha of this frame from the client's speed, time step and
// damage flash; also stores it in the client state. u is uniform in [0, 1).
float R_MotionBlur_Alpha(float speed, double dt, float damagepercent, float u);
// Forgets the running average speed of the motion blur.
void R_MotionBlur_Reset();
