// The particle renderer module: the particle font (loaded or generated) and
// its 256-entry texture table, and the mesh-queue batches that draw
// particles as quads, one draw call per run of equal blend and texture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "effects/effectinfo.h"
#include "effects/particles.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "host/noise.h"
#include "host/palette.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_debugdraw.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"

// Fills particle_textures when the module starts and later turns queued particle slots into
// textured quads. CL_RegisterParticleRenderModule builds the index list and hands the start,
// shutdown and new-map hooks to the renderer; the start hook creates the texture pool before
// CL_BuildParticleFont needs it. At draw time R_DrawParticleBatch lets BuildQuad and BuildColor
// write into the arrays of r_particlefont, then submits them in runs. Successive batches overwrite
// those arrays, so their contents hold only for the current call. BuildColor and SetBlend must
// agree on whether opacity sits in the alpha or in the colour.
ParticleTexture particle_textures[MAX_PARTICLETEXTURES];

Cvar r_drawparticles = {0, "r_drawparticles", "1", "enables drawing of particles"};
Cvar r_drawparticles_drawdistance = {CVAR_SAVE, "r_drawparticles_drawdistance", "2000",
                                     "particles further than drawdistance*size will not be drawn"};
Cvar r_drawdecals = {0, "r_drawdecals", "1", "enables drawing of decals"};
Cvar r_drawdecals_drawdistance = {CVAR_SAVE, "r_drawdecals_drawdistance", "500",
                                  "decals further than drawdistance*size will not be drawn"};

namespace {

constexpr int BATCH = MESHQUEUE_BATCH;
constexpr int BLEND_ONE_MINUS_SRC_COLOR = 0x0301;  // GL's value
constexpr int ATLAS_SIZE = 512;
constexpr int TILE = 64;
constexpr float RAINSPLASH_RADIUS = 10;

// The font's skin and size, and the vertex and index scratch for one batch. A particle takes 4
// corners and 6 indexes, so particle n starts at float n * 12 of the positions, n * 8 of the
// texture coordinates and n * 16 of the colours.
struct ParticleFontState {
  SkinFrame* skin;
  // Holds the beam texture; the font image comes from the skin loader, not from this pool.
  TexturePool* pool;
  int width, height;
  unsigned short elements[BATCH * 6];
  float vertex3f[BATCH * 4 * 3];
  float texcoord2f[BATCH * 4 * 2];
  float color4f[BATCH * 4 * 4];
};
ParticleFontState r_particlefont;

// Writes triangles 0-1-2 and 0-2-3 for each quad, so quad 3 gets 12, 13, 14, 12, 14, 15. The
// pattern does not depend on the particles, which is why one build at registration serves later
// draws.
void BuildElements() {
  for (int q = 0; q < BATCH; q++) {
    unsigned short* e = r_particlefont.elements + q * 6;
    const auto b = static_cast<unsigned short>(q * 4);
    e[0] = b;
    e[1] = static_cast<unsigned short>(b + 1);
    e[2] = static_cast<unsigned short>(b + 2);
    e[3] = b;
    e[4] = static_cast<unsigned short>(b + 2);
    e[5] = static_cast<unsigned short>(b + 3);
  }
}

// A shade of a lit sphere, used for the raindrop and bubble tiles.
float BubbleShade(float x, float y) {
  const float l = 1.0f / std::sqrt(3.0f);
  const float r2 = x * x + y * y;
  // The height is 1 - r², without the square root of a true sphere; points on or outside the unit
  // circle return 0.
  const float z = 1 - r2;
  if (z <= 0) return 0;
  const float len = std::sqrt(z * z + r2);
  // Light along (1, 1, 1) adds a highlight where the cosine passes 0.5 on either side, and the
  // second term repeats this with z mirrored. At the centre both give 2 * 0.577 - 1 = 0.155, so
  // the result is 0.309 * 128 + 16, about 55.6.
  const float f = (x / len + y / len + z / len) * l;
  float v = f > 0.5f ? 2 * f - 1 : (f < -0.5f ? -2 * f - 1 : 0);
  const float g = (x / len + y / len - z / len) * l;
  if (g > 0.5f)
    v += 2 * g - 1;
  else if (g < -0.5f)
    v += -2 * g - 1;
  // The 16 keeps a faint body inside the circle where neither highlight reaches.
  return std::clamp(v * 128 + 16, 0.0f, 255.0f);
}

using Tile = unsigned char[TILE][TILE][4];

// Blends a soft round spot into the tile's colour and leaves its alpha alone. Averaging two random
// draws for each coordinate pulls the centres towards the middle of the tile.
void Blotch(Tile& t, float radius, int red, int green, int blue, float alpha) {
  const float cx = (CL_ParticleRandom(radius + 1, 62 - radius) + CL_ParticleRandom(radius + 1, 62 - radius)) / 2;
  const float cy = (CL_ParticleRandom(radius + 1, 62 - radius) + CL_ParticleRandom(radius + 1, 62 - radius)) / 2;
  const int target[3] = {blue, green, red};
  for (int y = 0; y < TILE; y++)
    for (int x = 0; x < TILE; x++) {
      const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      // Strength falls linearly to zero at the radius. An alpha above 255 gives a solid core:
      // radius 1 with alpha 312 reaches 1.22 at the centre and is cut to 1, while alpha 160 peaks
      // at 0.63.
      const float f = std::min((1 - d / radius) * alpha / 255, 1.0f);
      if (f <= 0) continue;
      for (int k = 0; k < 3; k++) t[y][x][k] = static_cast<unsigned char>(t[y][x][k] + (target[k] - t[y][x][k]) * f);
    }
}

// Prepares a blotched tile for PBLEND_INVMOD, which multiplies the screen by one minus the source
// colour. White background becomes black and leaves the screen unchanged; a red of 96 becomes 159,
// which keeps 96/255 of the screen's red.
void InvertRGB(Tile& t) {
  for (auto& row : t)
    for (auto& px : row)
      for (int k = 0; k < 3; k++) px[k] = static_cast<unsigned char>(255 - px[k]);
}

// Sets the tile's alpha from a function of position, with pixel 32 as 0, pixel 63 as 1 and pixel 0
// as about -1.03. The function must return 0 to 255 itself, because the cast does not clamp.
template <typename F>
void AlphaTile(Tile& t, F alpha) {
  for (int y = 0; y < TILE; y++)
    for (int x = 0; x < TILE; x++) t[y][x][3] = static_cast<unsigned char>(alpha((x - 32) / 31.0f, (y - 32) / 31.0f));
}

// Copies a tile row by row into the 8 by 8 grid of the atlas; index 24 lands in column 0, row 3,
// at pixel (0, 192).
void PutTile(unsigned char* atlas, int index, const Tile& t) {
  const int cx = (index % 8) * TILE, cy = (index / 8) * TILE;
  for (int y = 0; y < TILE; y++) memcpy(atlas + ((cy + y) * ATLAS_SIZE + cx) * 4, t[y], TILE * 4);
}

// Builds smoke alpha from two noise fields and starts over with new noise until the strongest
// pixel reaches 224, so a nearly invisible tile is not accepted.
void SmokeTile(Tile& t) {
  std::vector<unsigned char> a(128 * 128), b(128 * 128);
  int best;
  do {
    Noise_Fractal2D(a.data(), 128, 8);
    Noise_Fractal2D(b.data(), 128, 16);
    best = 0;
    for (int y = 0; y < TILE; y++)
      for (int x = 0; x < TILE; x++) {
        const float dx = (x - 32) / 31.0f, dy = (y - 32) / 31.0f;
        // Triples the contrast around 128 and lifts it: noise 128 gives 192, noise 64 gives 0. The
        // radial fade applies only to positive values, because beyond the unit circle its factor
        // is negative and would turn a negative value into visible smoke.
        int d = (b[y * 128 + x] - 128) * 3 + 192;
        if (d > 0) d = static_cast<int>(d * (1 - (dx * dx + dy * dy)));
        // The shift divides by 128, so a noise value of 128 leaves d as it is and 255 nearly
        // doubles it.
        d = (a[y * 128 + x] * d) >> 7;
        d = std::clamp(d, 0, 255);
        t[y][x][3] = static_cast<unsigned char>(d);
        best = std::max(best, d);
      }
  } while (best < 224);
}

void GenerateAtlas(unsigned char* atlas) {
  // Tiles that are not written below stay opaque white.
  memset(atlas, 255, ATLAS_SIZE * ATLAS_SIZE * 4);
  // One static tile serves as scratch for the whole atlas. It has to be reset with fresh() before
  // each drawing, since Blotch blends onto whatever colour is already there.
  static Tile t;
  auto fresh = [] { memset(t, 255, sizeof(t)); };
  for (int i = 0; i < 8; i++) {
    fresh();
    SmokeTile(t);
    PutTile(atlas, PARTICLETEX_SMOKE + i, t);
  }
  fresh();
  AlphaTile(t,
            [](float dx, float dy) { return std::clamp(static_cast<int>((1 - (dx * dx + dy * dy)) * 256), 0, 255); });
  PutTile(atlas, PARTICLETEX_PARTICLE, t);
  fresh();
  AlphaTile(t, [](float dx, float dy) {
    // Stretches the sphere into a drop centred at dy = 0.5: the span from -1 to 0.5 maps to -1 to
    // 0 and the span from 0.5 to 1 maps to 0 to 1. Doubling dx halves the width.
    const float ndy = dy <= 0.5f ? (dy - 0.5f) / 1.5f : (dy - 0.5f) * 2;
    return BubbleShade(2 * dx, ndy);
  });
  PutTile(atlas, PARTICLETEX_RAIN, t);
  fresh();
  AlphaTile(t, [](float dx, float dy) { return BubbleShade(dx, dy); });
  PutTile(atlas, PARTICLETEX_BUBBLE, t);
  for (int i = 0; i < 8; i++) {
    fresh();
    for (int j = 0; j < 24; j++) Blotch(t, 4, 96, 0, 0, 160);
    InvertRGB(t);
    PutTile(atlas, PARTICLETEX_BLOOD + i, t);
  }
  for (int i = 0; i < 8; i++) {
    fresh();
    // Small spots outnumber large ones: radius 1 is drawn seven times, radius 2 six times, and
    // radii 7, 8 and 9 once each. Their alpha drops from 312 to 248 as they grow.
    for (int j = 1; j < 10; j++)
      for (int k = std::min(j, 7); k < 8; k++) Blotch(t, static_cast<float>(j), 96, 0, 0, 320.0f - j * 8);
    InvertRGB(t);
    PutTile(atlas, PARTICLETEX_BLOODDECAL + i, t);
  }
  for (int i = 0; i < 8; i++) {
    fresh();
    for (int j = 0; j < 12; j++) Blotch(t, 4, 0, 0, 0, 128);
    for (int j = 0; j < 3; j++) Blotch(t, 32, 0, 0, 0, 160);
    InvertRGB(t);
    PutTile(atlas, PARTICLETEX_BULLETHOLE + i, t);
  }
  fresh();
  AlphaTile(t, [](float dx, float dy) {
    const float d = std::sqrt(dx * dx + dy * dy);
    return std::clamp((1 - 4 * std::fabs(RAINSPLASH_RADIUS - d)) * 255, 0.0f, 255.0f);
  });
  PutTile(atlas, PARTICLETEX_RAINSPLASH, t);
}

RenderTexture* GenerateBeam() {
  std::vector<unsigned char> noise(64 * 64), pixels(16 * 64 * 4);
  Noise_Fractal2D(noise.data(), 64, 4);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 16; x++) {
      // The noise is full strength at column 8 and fades to nothing at columns 2 and 14; columns
      // further out go negative and are clamped to 0. The fade is in the colour, with alpha left
      // at 255.
      const float v = noise[y * 64 + x] * (1 - std::sqrt(std::fabs(x - 8.0f) / 6));
      const auto c = static_cast<unsigned char>(std::clamp(static_cast<int>(v), 0, 255));
      unsigned char* p = &pixels[(y * 16 + x) * 4];
      p[0] = p[1] = p[2] = c;
      p[3] = 255;
    }
  return R_CreateTexture2D(r_particlefont.pool, "lumbeam", 16, 64, pixels.data(), TEXFMT_BGRA,
                           TEXFLAG_ALPHA | TEXFLAG_LINEAR, nullptr);
}

// Lets an optional text file replace single rows of particle_textures, one row per text line. A
// missing file leaves the table as it was, and a malformed line is reported and skipped.
void ApplyLayoutFile() {
  unsigned char* file = FS_LoadFile("particles/particlefont.txt", Mem_TemporaryPool, true, nullptr);
  if (!file) return;
  const char* text = reinterpret_cast<const char*>(file);
  char words[6][256];
  bool more = true;
  while (more) {
    int count = 0;
    for (;;) {
      // The end of the file stops the outer loop, but words already gathered are still handled
      // below, so a last line without a newline counts.
      if (!Parse_TokenSimple(&text, true, false)) {
        more = false;
        break;
      }
      if (!strcmp(Parse_TokenBuffer, "\n")) break;
      // Words past the sixth are counted but not stored, so the line fails the syntax check
      // without overrunning the array.
      if (count < 6) Text_Snprintf(words[count], sizeof(words[count]), "%s", Parse_TokenBuffer);
      count++;
    }
    if (count == 0) continue;
    if (count != 2 && count != 5 && count != 6) {
      Con_PrintFormat(
          "particles/particlefont.txt: syntax should be texnum x1 y1 x2 y2 texturename or texnum x1 y1 x2 y2 or "
          "texnum texturename\n");
      continue;
    }
    const int texnum = atoi(words[0]);
    if (texnum < 0 || texnum >= MAX_PARTICLETEXTURES) {
      Con_PrintFormat("particles/particlefont.txt: texnum %i outside valid range (0 to %i)\n", texnum,
                      MAX_PARTICLETEXTURES);
      continue;
    }
    // A line without coordinates uses the whole image, and a line without a name uses the particle
    // font image.
    float rect[4] = {0, 0, 1, 1};
    const char* name = "particles/particlefont.tga";
    if (count == 2) name = words[1];
    if (count >= 5)
      for (int k = 0; k < 4; k++) rect[k] = static_cast<float>(atof(words[1 + k]));
    if (count == 6) name = words[5];
    SkinFrame* skin = R_Skin_LoadExternal(name, TEXFLAG_ALPHA | TEXFLAG_LINEAR, false);
    ParticleTexture& entry = particle_textures[texnum];
    // If the image does not load, the row keeps no texture, not its earlier one.
    entry.texture = skin ? skin->base : nullptr;
    entry.s1 = rect[0];
    entry.t1 = rect[1];
    entry.s2 = rect[2];
    entry.t2 = rect[3];
  }
  MEM_FREE(file);
}

// Billboard corners: origin - right - up, - right + up, + right + up, + right - up.
void SetCorners(float* v, const float o[3], const float right[3], const float up[3]) {
  R_CalcSpriteQuad(v, o, right, up, 1, -1, -1, 1);
}

void SetTexCoords(float* t, float a0, float b0, float a1, float b1, float a2, float b2, float a3, float b3) {
  t[0] = a0, t[1] = b0, t[2] = a1, t[3] = b1, t[4] = a2, t[5] = b2, t[6] = a3, t[7] = b3;
}

// Rotated or plain right/up vectors of a billboard or oriented quad.
void RightUp(const Particle* p, const float x[3], const float y[3], float size, bool billboard, float right[3],
             float up[3]) {
  // Angle and spin are in degrees: angle 90 with spin 45 at scene time 2 gives 180.
  const float rotation = p->angle + p->spin * static_cast<float>(r_view.scene.time);
  if (p->angle + p->spin == 0) {
    // Billboards pass the view's left vector, so the minus sign turns it into right. Stretch
    // lengthens only this axis here.
    const float rs = billboard ? -size * p->stretch : size * p->stretch;
    for (int k = 0; k < 3; k++) {
      right[k] = x[k] * rs;
      up[k] = y[k] * size;
    }
    return;
  }
  const float a = rotation * static_cast<float>(M_PI / 180.0);
  const float s = std::sin(a), c = std::cos(a);
  for (int k = 0; k < 3; k++) {
    if (billboard) {
      right[k] = x[k] * (-p->stretch * size * c) + y[k] * (-size * s);
      up[k] = x[k] * (size * s) + y[k] * (-p->stretch * size * c);
    } else {
      right[k] = x[k] * (p->stretch * size * c) + y[k] * (-size * s);
      up[k] = x[k] * (size * s) + y[k] * (p->stretch * size * c);
    }
  }
}

// Writes the 4 corners and texture coordinates of one particle. The velocity field changes meaning
// with the orientation: a facing normal, a direction of flight or a beam's far end.
void BuildQuad(const Particle* p, float* v, float* t) {
  const ParticleTexture& tex = particle_textures[p->texnum];
  const float size = p->size * cl_particles_size.value;
  const ViewDef& view = r_view.view;
  float right[3], up[3];
  switch (p->orientation) {
    case PARTICLE_BILLBOARD:
      RightUp(p, view.left, view.up, size, true, right, up);
      SetCorners(v, p->org, right, up);
      SetTexCoords(t, tex.s1, tex.t2, tex.s1, tex.t1, tex.s2, tex.t1, tex.s2, tex.t2);
      break;
    case PARTICLE_ORIENTED_DOUBLESIDED: {
      float r[3], u[3];
      Math_VectorVectors(p->vel, r, u);
      RightUp(p, r, u, size, false, right, up);
      SetCorners(v, p->org, right, up);
      SetTexCoords(t, tex.s1, tex.t2, tex.s1, tex.t1, tex.s2, tex.t1, tex.s2, tex.t2);
      break;
    }
    case PARTICLE_SPARK: {
      const float speed = std::sqrt(p->vel[0] * p->vel[0] + p->vel[1] * p->vel[1] + p->vel[2] * p->vel[2]);
      float d[3] = {0, 0, 0};
      if (speed > 0)
        for (int k = 0; k < 3; k++) d[k] = p->vel[k] / speed;
      // The streak grows with speed but keeps a minimum length: speed 500 with stretch 1 reaches
      // 20 units each way, while a slow spark of size 2 still reaches 1. At zero speed the
      // division is skipped and both ends fall on the position.
      const float half = std::max(speed * 0.04f * p->stretch, size * 0.5f);
      const float a[3] = {p->org[0] - d[0] * half, p->org[1] - d[1] * half, p->org[2] - d[2] * half};
      const float b[3] = {p->org[0] + d[0] * half, p->org[1] + d[1] * half, p->org[2] + d[2] * half};
      R_CalcBeamQuad(v, a, b, size);
      SetTexCoords(t, tex.s1, tex.t2, tex.s1, tex.t1, tex.s2, tex.t1, tex.s2, tex.t2);
      break;
    }
    default: {  // beams: the far end is in the velocity
      R_CalcBeamQuad(v, p->org, p->vel, size);
      float d[3] = {p->vel[0] - p->org[0], p->vel[1] - p->org[1], p->vel[2] - p->org[2]};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (len > 0)
        for (float& c : d) c /= len;
      // Texture position comes from projecting each end onto the beam's direction, one repeat per
      // 64 units at stretch 1. A beam from (0, 0, 0) to (128, 0, 0) runs from 0 to 2. Measuring
      // from the world origin keeps the pattern in place when an end moves along the beam.
      const float a = (p->org[0] * d[0] + p->org[1] * d[1] + p->org[2] * d[2]) * p->stretch / 64;
      const float b = (p->vel[0] * d[0] + p->vel[1] * d[1] + p->vel[2] * d[2]) * p->stretch / 64;
      // A VBEAM repeats along the texture's t axis, and the other beams along s.
      if (p->orientation == PARTICLE_VBEAM)
        SetTexCoords(t, tex.s2, a, tex.s1, a, tex.s1, b, tex.s2, b);
      else
        SetTexCoords(t, a, tex.t1, a, tex.t2, b, tex.t2, b, tex.t1);
      break;
    }
  }
}

// Gives the 4 corners one colour. Alpha-blended particles mix towards the fog colour, while the
// other modes fade towards black, which adds or removes nothing on screen.
void BuildColor(const Particle* p, float* c) {
  const float cs = r_view.view.colorscale / 256;
  const float as = cl_particles_alpha.value / 256;
  const float fog = r_view.fog.enabled ? R_FogAmountAtPoint(p->org) : 1;
  float rgba[4];
  switch (p->blendmode) {
    case PBLEND_ALPHA:
      for (int k = 0; k < 3; k++) {
        rgba[k] = p->color[k] * cs;
        if (r_view.fog.enabled) rgba[k] = rgba[k] * fog + r_view.fog.color[k] * (1 - fog);
      }
      rgba[3] = p->alpha * as;
      break;
    case PBLEND_ADD: {
      // Opacity is multiplied into the colour and the vertex alpha is set to 1, so it is not
      // applied a second time by the GL_SRC_ALPHA factor.
      const float k = std::min(p->alpha * as, 1.0f) * fog;
      for (int j = 0; j < 3; j++) rgba[j] = p->color[j] * cs * k;
      rgba[3] = 1;
      break;
    }
    default: {
      const float k = std::min(p->alpha * as, 1.0f) * fog;
      // The view's colour scale is left out because this colour is a share of the screen to
      // remove, not light. Colour 255 at half opacity without fog gives about 0.498.
      for (int j = 0; j < 3; j++) rgba[j] = p->color[j] * k / 256;
      rgba[3] = 1;
      break;
    }
  }
  for (int v = 0; v < 4; v++) memcpy(c + v * 4, rgba, sizeof(rgba));
}

// The last case ignores source alpha entirely, so it works only with the opacity BuildColor has
// put into the colour.
void SetBlend(int blendmode) {
  if (blendmode == PBLEND_ALPHA)
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  else if (blendmode == PBLEND_ADD)
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  else
    GL_SetBlendFunc(GL_ZERO, BLEND_ONE_MINUS_SRC_COLOR);
}

}  // namespace

// Fills the whole table from the font grid, then replaces the beam row, then applies the layout
// file. That order lets the file override both.
void CL_BuildParticleFont() {
  ParticleFontState& f = r_particlefont;
  RenderTexture* font = nullptr;
  f.skin = R_Skin_LoadExternal("particles/particlefont.tga", TEXFLAG_ALPHA | TEXFLAG_LINEAR, false);
  if (f.skin && f.skin->base) {
    font = f.skin->base;
    // The size is taken from the image globals here, ahead of the beam and layout images loaded
    // further down.
    f.width = Image_Width;
    f.height = Image_Height;
  } else {
    std::vector<unsigned char> atlas(ATLAS_SIZE * ATLAS_SIZE * 4);
    GenerateAtlas(atlas.data());
    f.skin = R_Skin_LoadRGBA("particlefont", TEXFLAG_ALPHA | TEXFLAG_LINEAR, atlas.data(), ATLAS_SIZE, ATLAS_SIZE);
    font = f.skin ? f.skin->base : nullptr;
    f.width = f.height = ATLAS_SIZE;
  }
  const int cw = std::max(f.width / 8, 1), ch = std::max(f.height / 8, 1);
  const float w = static_cast<float>(std::max(f.width, 1)), h = static_cast<float>(std::max(f.height, 1));
  for (int i = 0; i < MAX_PARTICLETEXTURES; i++) {
    // Rows wrap after 64 tiles, so entry 64 shows the same tile as entry 0.
    const int x = (i % 8) * cw, y = ((i / 8) % 8) * ch;
    // The rectangle is pulled in by one pixel on each side so that linear filtering does not pick
    // up the neighbouring tile. Entry 9 of a 512-pixel font runs from 65/512 to 127/512 both ways.
    particle_textures[i] = {font, (x + 1) / w, (y + 1) / h, (x + cw - 1) / w, (y + ch - 1) / h};
  }
  const Cvar* srgb = Cvar_Lookup("r_texture_convertsRGB_particles");
  RenderTexture* beam = Image_LoadTextureFile(f.pool, "particles/lumbeam.tga", false, TEXFLAG_ALPHA | TEXFLAG_LINEAR,
                                              true, srgb && srgb->integer);
  if (!beam) beam = GenerateBeam();
  particle_textures[PARTICLETEX_BEAM] = {beam, 0, 0, 1, 1};
  ApplyLayoutFile();
}

// Packs the palette first, red in the high byte: 255, 128, 0 becomes 0xFF8000. The pool must exist
// before the font is built, because the beam texture is created in it.
void R_Particles_Start() {
  for (int i = 0; i < 256; i++)
    particle_palette[i] = (Palette_RGB[i * 3] << 16) | (Palette_RGB[i * 3 + 1] << 8) | Palette_RGB[i * 3 + 2];
  r_particlefont.pool = R_NewTexturePool();
  CL_BuildParticleFont();
  CL_ReloadEffectInfo();
}

// Frees the pool and forgets the skin. The table rows are not cleared here; the next start
// rebuilds them.
void R_Particles_Shutdown() {
  R_FreeTexturePool(&r_particlefont.pool);
  r_particlefont.skin = nullptr;
}

// Marks the font's skin as used for the new map, if there is one, and reloads the effect
// definitions.
void R_Particles_NewMap() {
  if (r_particlefont.skin) R_Skin_MarkUsed(r_particlefont.skin);
  CL_ReloadEffectInfo();
}

void CL_RegisterParticleRenderModule() {
  BuildElements();
  for (Cvar* v : {&r_drawparticles, &r_drawparticles_drawdistance, &r_drawdecals, &r_drawdecals_drawdistance})
    Cvar_RegisterVariable(v);
  R_RegisterModule("R_Particles", R_Particles_Start, R_Particles_Shutdown, R_Particles_NewMap);
}

// Builds the quads of the listed slots first, then draws them in list order. Slots are not
// regrouped by texture, because transparent quads depend on the order the queue gives them.
void R_DrawParticleBatch(const RenderEntity*, const RenderLight*, int count, const int* surfacelist) {
  Particle* particles = static_cast<Particle*>(cl.particles);
  if (!particles || count <= 0) return;
  // The scratch arrays hold BATCH particles; entries beyond that are not drawn.
  count = std::min(count, BATCH);
  ParticleFontState& f = r_particlefont;
  RSurf_UseWorldEntity();
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetVertexArray(f.vertex3f, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, f.texcoord2f, 0, 0);
  R_Mesh_SetColorArray(f.color4f, 0, 0);
  // Depth writes are off so that particles do not cut holes in each other, while the depth test
  // still hides them behind solid surfaces. Culling is off so that oriented quads show from both
  // sides.
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetDepthTest(true);
  GL_SetAlphaTest(false);
  GL_SetCullFace(0);

  const Particle* list[BATCH];
  int n = 0;
  for (int i = 0; i < count; i++) {
    const int index = surfacelist[i];
    // Skips an index outside the slots in use and a slot that is free, so n can end up smaller
    // than count.
    if (index < 0 || index >= cl.particle_count || !particles[index].typeindex) continue;
    const Particle* p = &particles[index];
    list[n] = p;
    BuildQuad(p, f.vertex3f + n * 12, f.texcoord2f + n * 8);
    BuildColor(p, f.color4f + n * 16);
    n++;
  }
  int blend = -1;
  RenderTexture* texture = nullptr;
  // Forces the first run to set its blend and shader even when its texture is null and so equals
  // the starting value.
  bool first = true;
  for (int start = 0; start < n;) {
    const Particle* p = list[start];
    RenderTexture* t = particle_textures[p->texnum].texture;
    if (first || p->blendmode != blend) {
      blend = p->blendmode;
      SetBlend(blend);
    }
    if (first || t != texture) {
      texture = t;
      R_UseShaderGeneric(texture, nullptr, GL_MODULATE, 1);
    }
    first = false;
    // Extends the run while blend and texture match. Textures A, A, B, A in one blend mode give
    // three draws, since the last A is not joined to the first two.
    int end = start + 1;
    while (end < n && list[end]->blendmode == blend && particle_textures[list[end]->texnum].texture == texture) end++;
    const int run = end - start;
    // A quad is 4 vertices and 2 triangles, so a run starting at particle 3 begins at vertex 12
    // and triangle 6 of the shared index list.
    R_Mesh_Draw(4 * start, 4 * run, 2 * start, 2 * run, nullptr, f.elements, 0, 0);
    start = end;
  }
}
