// Lightning beams drawn as three crossed, scrolling textured quads between
// their endpoints instead of beam models, through the mesh queue. The
// texture is an image file or fractal noise made at first use. The renderer
// module "R_LightningBeams".
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "host/noise.h"
#include "render/r_effects.h"
#include "render/r_meshqueue.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"

// Draws each lightning beam as three textured quads that cross along its axis and turn with the
// viewer. R_QueueLightningBeams runs first: it sets the shared repeat scale and puts one entry per
// beam into the mesh queue, with the beam's index as surface number. R_LightningBeams_DrawBatch
// later gets those indices back, rebuilds the geometry from the current endpoints and draws.
// Textures are made or loaded at the first draw that needs them, and the module hooks drop or keep
// them.
Cvar r_lightningbeam_thickness = {CVAR_SAVE, "r_lightningbeam_thickness", "4", "thickness of the lightning beam effect"};
Cvar r_lightningbeam_scroll = {CVAR_SAVE, "r_lightningbeam_scroll", "5", "speed of texture scrolling on the lightning beam effect"};
Cvar r_lightningbeam_repeatdistance = {CVAR_SAVE, "r_lightningbeam_repeatdistance", "128", "how far to stretch the texture along the lightning beam effect"};
Cvar r_lightningbeam_color_red = {CVAR_SAVE, "r_lightningbeam_color_red", "1", "color of the lightning beam effect"};
Cvar r_lightningbeam_color_green = {CVAR_SAVE, "r_lightningbeam_color_green", "1", "color of the lightning beam effect"};
Cvar r_lightningbeam_color_blue = {CVAR_SAVE, "r_lightningbeam_color_blue", "1", "color of the lightning beam effect"};
Cvar r_lightningbeam_zvbtexture = {CVAR_SAVE, "r_lightningbeam_zvbtexture", "0", "load the lightning beam texture from a file (textures/particles/lightning.pcx) instead of generating it"};

namespace {
SkinFrame* beam_file_frame;
SkinFrame* beam_generated_frame;
// Texture repeats per world unit, 1/128 by default. The queue pass writes it and the draw pass
// reads it.
float beam_repeat_scale;
Cvar* cl_beams_polygons;

// Two triangles, 0 1 2 and 0 2 3, for each quad of four vertices. The 16-bit copy below must keep
// the same indices.
constexpr int32_t kBeamElements[18] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11};
constexpr uint16_t kBeamElements16[18] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11};

// Only forgets the pointers, so the next batch loads or generates its texture again.
void R_LightningBeams_Forget() { beam_file_frame = beam_generated_frame = nullptr; }

void R_LightningBeams_NewMap() {
  R_Skin_MarkUsed(beam_file_frame);
  R_Skin_MarkUsed(beam_generated_frame);
}

// Paints a bright, wandering streak down a texture 64 wide and 128 high. One noise array shifts
// the streak's centre from row to row, the other varies its brightness.
void R_LightningBeams_MakeTexture() {
  static unsigned char a[128 * 128], b[128 * 128], pixels[128 * 64 * 4];
  Noise_Fractal2D(a, 128, 16);
  Noise_Fractal2D(b, 128, 8);
  for (int y = 0; y < 128; y++) {
    float c = a[y * 128 + 64] / 256.0f * 0.7f + 0.15f;
    for (int x = 0; x < 64; x++) {
      // The centre c lies between 0.15 and about 0.85 of the width, and brightness falls to zero
      // 0.15 away from it, or 9.6 texels. With c at 0.5, x = 32 gives v = 1, which noise of 0
      // scales to 0.66, a grey of 168.
      float q = (x / 64.0f - c) / 0.15f, v = 1 - std::fabs(q);
      if (v > 0) v = v * v * (b[y * 128 + x] / 256.0f * 0.33f + 0.66f);
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      unsigned char grey = v >= 1 ? 255 : static_cast<unsigned char>(v * 255);
      unsigned char* p = pixels + (y * 64 + x) * 4;
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
  beam_generated_frame = R_Skin_LoadRGBA("lightningbeam", TEXFLAG_LINEAR, pixels, 64, 128);
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Normalize(float v[3]) {
  float length = std::sqrt(Dot(v, v));
  // A zero vector stays zero instead of turning into NaNs.
  if (length == 0) return;
  for (int k = 0; k < 3; k++) v[k] /= length;
}
}  // namespace

void R_LightningBeams_Register() {
  for (Cvar* v : {&r_lightningbeam_thickness, &r_lightningbeam_scroll, &r_lightningbeam_repeatdistance,
                  &r_lightningbeam_color_red, &r_lightningbeam_color_green, &r_lightningbeam_color_blue,
                  &r_lightningbeam_zvbtexture})
    Cvar_RegisterVariable(v);
  cl_beams_polygons = Cvar_Get("cl_beams_polygons", "1", CVAR_SAVE, "use beam polygons instead of models");
  R_RegisterModule("R_LightningBeams", R_LightningBeams_Forget, R_LightningBeams_Forget, R_LightningBeams_NewMap);
}

void R_QueueLightningBeams() {
  if (!cl_beams_polygons || !cl_beams_polygons->integer) return;
  beam_repeat_scale = 1.0f / r_lightningbeam_repeatdistance.value;
  const float* eye = r_view.view.origin;
  for (int i = 0; i < cl.beam_count; i++) {
    const Beam* beam = &cl.beams[i];
    if (!beam->model || !beam->lightning) continue;
    float start[3], end[3], d[3], toeye[3];
    CL_BeamEndpoints(beam, start, end);
    for (int k = 0; k < 3; k++) {
      d[k] = end[k] - start[k];
      toeye[k] = eye[k] - start[k];
    }
    float lengthsquared = Dot(d, d);
    // Finds the point of the beam nearest to the eye, which becomes the queue entry's position.
    // For a beam from x = 0 to 100 and an eye at x = 150, t is 1.5 and is clamped to 1, the far
    // end. A beam without length uses its start.
    float t = lengthsquared > 0 ? Dot(toeye, d) / lengthsquared : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float point[3];
    for (int k = 0; k < 3; k++) point[k] = start[k] + d[k] * t;
    MeshQueue_Add(point, R_LightningBeams_DrawBatch, nullptr, i, nullptr);
  }
}

void R_LightningBeams_DrawBatch(const RenderEntity*, const RenderLight*, int count, const int* surfacelist) {
  static float positions[12 * 3], texcoords[12 * 2];
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  RSurf_UseCustomEntity(&identity, &identity, 0, 0, r_lightningbeam_color_red.value,
                        r_lightningbeam_color_green.value, r_lightningbeam_color_blue.value, 1, 12, positions,
                        texcoords, nullptr, nullptr, nullptr, nullptr, 6, kBeamElements, kBeamElements16, false,
                        false);
  if (r_lightningbeam_zvbtexture.integer && !beam_file_frame) {
    beam_file_frame = R_Skin_LoadExternal("textures/particles/lightning", TEXFLAG_ALPHA | TEXFLAG_LINEAR, false);
    // Resetting the cvar stops later batches from trying the missing file again; the generated
    // texture takes over.
    if (!beam_file_frame) Cvar_SetQuickFloat(&r_lightningbeam_zvbtexture, 0);
  }
  const bool use_file = r_lightningbeam_zvbtexture.integer && beam_file_frame;
  if (!use_file && !beam_generated_frame) R_LightningBeams_MakeTexture();
  SkinFrame* frame = use_file ? beam_file_frame : beam_generated_frame;
  const float thickness = r_lightningbeam_thickness.value, scroll = r_lightningbeam_scroll.value;
  const float* eye = r_view.view.origin;
  for (int i = 0; i < count; i++) {
    int index = surfacelist[i];
    if (index < 0 || index >= cl.beam_count) continue;
    float start[3], end[3], d[3], p[3], r[3], u[3];
    CL_BeamEndpoints(&cl.beams[index], start, end);
    for (int k = 0; k < 3; k++) d[k] = end[k] - start[k];
    float length = std::sqrt(Dot(d, d));
    if (length > 0)
      for (int k = 0; k < 3; k++) d[k] /= length;
    // Removing the part of the eye vector that runs along the beam leaves p pointing from the axis
    // straight to the eye. The cross product r is then sideways as seen by the viewer.
    for (int k = 0; k < 3; k++) p[k] = eye[k] - start[k];
    float along = Dot(p, d);
    for (int k = 0; k < 3; k++) p[k] -= d[k] * along;
    r[0] = d[1] * p[2] - d[2] * p[1];
    r[1] = d[2] * p[0] - d[0] * p[2];
    r[2] = d[0] * p[1] - d[1] * p[0];
    Normalize(r);
    memcpy(u, p, sizeof(u));
    Normalize(u);
    float offsets[3][3];
    for (int k = 0; k < 3; k++) {
      // The first quad faces the viewer and the other two are tilted 45 degrees either way. The
      // factor 0.7071068 keeps their offsets at the same length. Thickness is half the width: 4
      // gives a quad 8 units across.
      offsets[0][k] = r[k] * thickness;
      offsets[1][k] = (r[k] + u[k]) * thickness * 0.7071068f;
      offsets[2][k] = (r[k] - u[k]) * thickness * 0.7071068f;
    }
    // Dropping the whole turns in double precision keeps the float coordinates small however long
    // the scene runs. Scroll 5 at time 2.3 gives -11.5, then -0.5; a beam of 256 units at repeat
    // distance 128 ends at 1.5.
    double t1 = -scroll * r_view.scene.time;
    t1 -= std::trunc(t1);
    const float ta0 = static_cast<float>(t1), tb0 = ta0 + length * beam_repeat_scale;
    for (int q = 0; q < 3; q++) {
      const float* o = offsets[q];
      float* v = positions + q * 12;
      for (int k = 0; k < 3; k++) {
        v[k] = start[k] + o[k];
        v[3 + k] = start[k] - o[k];
        v[6 + k] = end[k] - o[k];
        v[9 + k] = end[k] + o[k];
      }
      const float ta = ta0 + q * 0.33f, tb = tb0 + q * 0.33f;
      float* c = texcoords + q * 8;
      // The image file runs along the beam in its first coordinate, the generated texture in its
      // second.
      if (use_file) {
        const float st[8] = {ta, 0, ta, 1, tb, 1, tb, 0};
        memcpy(c, st, sizeof(st));
      } else {
        const float st[8] = {0, ta, 1, ta, 1, tb, 0, tb};
        memcpy(c, st, sizeof(st));
      }
    }
    R_DrawUserSurface(frame, &identity, 0x11024, 0, 12, 0, 6, false, false);
  }
}
