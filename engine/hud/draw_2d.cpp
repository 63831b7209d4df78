// The 2D primitives and the 2D GL state: pictures, fills, meshes and lines
// drawn at once in the virtual screen, the clip area, and the
// colour-control pass that ends every frame.
#include <cmath>
#include "hud/draw.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/gl_entry.h"
#include "render/vid.h"

// Draws each primitive immediately as a small vertex array, or as immediate-mode GL for lines. The
// primitives go through Draw_SetBlendMode, which calls Draw_Setup2D when r_draw2d_stage is 0; code
// that changes the GL state for other drawing has to call Draw_Invalidate2D, or the next primitive
// is drawn with the wrong view. Pictures and fills share the quad helpers, whose corner order the
// texture coordinates and colours must follow. Draw_ColorControl does not check the stage: it lays
// blended triangles over the finished frame.
int r_draw2d_stage;

void Draw_Setup2D() {
  r_draw2d_stage = 1;
  CHECKGLERROR;
  // The 2D view covers the whole window.
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  Viewport viewport;
  // The projection is in virtual units while the viewport is in window pixels, so callers never
  // scale positions themselves. Depth runs from -10 to 100, which takes in the quads at z 0.
  R_View_MakeOrtho(&viewport, &identity, 0, 0, vid_pixel_width, vid_pixel_height, 0, 0,
                   static_cast<float>(vid_conwidth.integer), static_cast<float>(vid_conheight.integer), -10, 100,
                   nullptr);
  R_View_Apply(&viewport);
  GL_SetColorMask(true, true, true, true);
  // GL entry points are pointers that may be null, so they are tested before the call.
  if (glDepthFunc) glDepthFunc(GL_LEQUAL);
  CHECKGLERROR;
  if (glDisable) glDisable(GL_POLYGON_OFFSET_FILL);
  CHECKGLERROR;
  // The y flip turns the quads away: cull front faces and keep them.
  GL_SetCullFace(GL_FRONT);
  R_SetEntityMatrix(&identity);
  GL_SetDepthMask(true);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetDepthTest(false);
  GL_SetColor(1, 1, 1, 1);
  GL_SetAlphaTest(false);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void Draw_Invalidate2D() { r_draw2d_stage = 0; }

// The entry to the 2D state for the primitives; the blend function is set again on each call, so
// no mode carries over from the previous primitive.
void Draw_SetBlendMode(int flags) {
  if (!r_draw2d_stage) Draw_Setup2D();
  switch (flags) {
    case BLEND2D_ADD: GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
    // Source times destination; the source alpha plays no part.
    case BLEND2D_MODULATE: GL_SetBlendFunc(GL_DST_COLOR, GL_ZERO); break;
    // Adds source times destination twice, so a source of 0.5 leaves the destination as it is and
    // 1 doubles it.
    case BLEND2D_MODULATE2X: GL_SetBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
    // Gives s + d - s * d, which brightens without passing 1: 0.5 over 0.5 makes 0.75.
    case BLEND2D_SCREEN: GL_SetBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE); break;
    default: GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
  }
}

// Corners run round the quad from the top left: 10, 20 with size 30 x 40 gives (10,20), (40,20),
// (40,60), (10,60). Texture coordinates and colours must come in this order.
static void Draw_QuadVertices(float* v, float x, float y, float width, float height) {
  const float corners[4][2] = {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
  for (int i = 0; i < 4; i++) {
    v[i * 3 + 0] = corners[i][0];
    v[i * 3 + 1] = corners[i][1];
    v[i * 3 + 2] = 0;
  }
}

static const float draw_plain_texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};

// Binds the picture's texture (or none) and draws the quad of the vertex array.
static void Draw_QuadWith(CachePic* pic, const float* texcoord2f) {
  if (pic) {
    // Fetched through Draw_GetPicTexture because pic->texture can be null until the first draw or
    // after the upkeep freed it.
    R_UseShaderTexture(Draw_GetPicTexture(pic));
    R_Mesh_SetTexCoordArray(0, 2, texcoord2f, 0, 0);
  } else {
    R_UseShaderTexture(nullptr);
  }
  R_Mesh_Draw(0, 4, 0, 2, R_PolygonElements32, R_PolygonElements16, 0, 0);
}

// Draws the picture's quad at its own size where width or height is 0.
static void Draw_PicQuad(CachePic* pic, float x, float y, float width, float height, const float* texcoord2f) {
  // Without a picture there is no size to fall back on, so a 0 stays 0 and the rectangle is empty.
  if (pic) {
    if (width == 0) width = static_cast<float>(pic->width);
    if (height == 0) height = static_cast<float>(pic->height);
  }
  // The vertices live on the stack, so the quad has to be drawn before this function returns.
  float vertex3f[12];
  Draw_QuadVertices(vertex3f, x, y, width, height);
  R_Mesh_SetVertexArray(vertex3f, 0, 0);
  R_Mesh_ResetTextureUnits();
  Draw_QuadWith(pic, texcoord2f);
}

void Draw_Pic(float x, float y, CachePic* pic, float width, float height, float red, float green, float blue,
              float alpha, int flags) {
  Draw_SetBlendMode(flags);
  GL_SetColor(red, green, blue, alpha);
  // With no colour array, all vertices take the constant colour set above.
  R_Mesh_SetColorArray(nullptr, 0, 0);
  Draw_PicQuad(pic, x, y, width, height, draw_plain_texcoords);
}

void Draw_Fill(float x, float y, float width, float height, float red, float green, float blue, float alpha,
               int flags) {
  Draw_Pic(x, y, nullptr, width, height, red, green, blue, alpha, flags);
}

// Each corner is its offset from the origin point, turned and added to (x, y). Positive angles
// turn counterclockwise on screen: a 20 x 10 picture with origin 0, 0 at (100, 100) and angle 90
// has its top-right corner at (100, 80) and its bottom-left at (110, 100).
void Draw_RotatedPic(float x, float y, CachePic* pic, float width, float height, float originx, float originy,
                     float angle, float red, float green, float blue, float alpha, int flags) {
  Draw_SetBlendMode(flags);
  GL_SetColor(red, green, blue, alpha);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  if (pic) {
    // The size must be settled before the corners are computed. The origin is in units of the
    // drawn size and is not scaled with it.
    if (width == 0) width = static_cast<float>(pic->width);
    if (height == 0) height = static_cast<float>(pic->height);
  }
  float af = -angle * 0.017453292f, ar = (90 - angle) * 0.017453292f;
  // (caf, saf) is the direction of the picture's width and (car, sar) that of its height; at angle
  // 0 they are (1, 0) and (0, 1).
  float caf = cosf(af), saf = sinf(af), car = cosf(ar), sar = sinf(ar);
  float vertex3f[12] = {
      x - caf * originx - car * originy,
      y - saf * originx - sar * originy,
      0,
      x + caf * (width - originx) - car * originy,
      y + saf * (width - originx) - sar * originy,
      0,
      x + caf * (width - originx) + car * (height - originy),
      y + saf * (width - originx) + sar * (height - originy),
      0,
      x - caf * originx + car * (height - originy),
      y - saf * originx + sar * (height - originy),
      0,
  };
  R_Mesh_SetVertexArray(vertex3f, 0, 0);
  R_Mesh_ResetTextureUnits();
  Draw_QuadWith(pic, draw_plain_texcoords);
}

void Draw_SuperPic(float x, float y, CachePic* pic, float width, float height, float s1, float t1, float r1,
                   float g1, float b1, float a1, float s2, float t2, float r2, float g2, float b2, float a2,
                   float s3, float t3, float r3, float g3, float b3, float a3, float s4, float t4, float r4,
                   float g4, float b4, float a4, int flags) {
  Draw_SetBlendMode(flags);
  // Vertex order: top-left, top-right, bottom-right, bottom-left.
  const float color4f[16] = {r1, g1, b1, a1, r2, g2, b2, a2, r4, g4, b4, a4, r3, g3, b3, a3};
  // The parameters give bottom-left third and bottom-right fourth, so the last two are swapped
  // here; in parameter order the quad would cross itself.
  const float texcoord2f[8] = {s1, t1, s2, t2, s4, t4, s3, t3};
  R_Mesh_SetColorArray(color4f, 0, 0);
  Draw_PicQuad(pic, x, y, width, height, texcoord2f);
  // Drops the pointer to color4f before the array goes out of scope.
  R_Mesh_SetColorArray(nullptr, 0, 0);
}

// The mesh must not be null and its arrays stay the caller's. Colours come per vertex, since no
// constant colour is set here.
void Draw_Mesh(const DrawMesh* mesh, int flags) {
  Draw_SetBlendMode(flags);
  R_Mesh_SetVertexArray(mesh->data_vertex3f, 0, 0);
  R_Mesh_SetColorArray(mesh->data_color4f, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetTexCoordArray(0, 2, mesh->data_texcoord2f, 0, 0);
  R_UseShaderTexture(mesh->texture);
  R_Mesh_Draw(0, mesh->num_vertices, 0, mesh->num_triangles, mesh->data_element3i, mesh->data_element3s, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
}

void Draw_Line(float, float x1, float y1, float x2, float y2, float red, float green, float blue, float alpha,
               int flags) {
  Draw_SetBlendMode(flags);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  CHECKGLERROR;
  GL_SetColor(red, green, blue, alpha);
  CHECKGLERROR;
  // Without immediate mode no line is drawn, though blend mode and colour have already changed.
  if (!glBegin) return;
  glBegin(GL_LINES);
  glVertex2f(x1, y1);
  glVertex2f(x2, y2);
  glEnd();
  CHECKGLERROR;
}

// A pixel coordinate of the clip area as an integer, kept within a range
// far past any window so that no value is undefined or overflows a sum.
static int Draw_ClipPixel(float v) {
  constexpr float kLimit = 16777216.0f;
  if (!(v > -kLimit)) return -16777216;  // also NaN
  return v < kLimit ? static_cast<int>(v) : 16777216;
}

// Converts virtual units to window pixels and turns y over, as the GL scissor counts from the
// bottom. In a 1280 x 960 window over 640 x 480, the area 10, 20, 100 x 50 becomes left 20, bottom
// 820, 200 x 100. The area stays in force until Draw_ResetClipArea.
void Draw_SetClipArea(float x, float y, float width, float height) {
  if (!r_draw2d_stage) Draw_Setup2D();
  // A value that is not a finite number makes the area empty.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
    x = y = width = height = 0;
  // Floating point: a window smaller than the virtual screen scales below 1.
  float sw = static_cast<float>(vid_pixel_width) / static_cast<float>(vid_conwidth.integer);
  float sh = static_cast<float>(vid_pixel_height) / static_cast<float>(vid_conheight.integer);
  // Positions are rounded by the added half, sizes are truncated.
  int left = Draw_ClipPixel(x * sw + 0.5f);
  int top = Draw_ClipPixel(y * sh + 0.5f);
  int pixelheight = Draw_ClipPixel(height * sh);
  GL_SetScissor(left, vid_pixel_height - top - pixelheight, Draw_ClipPixel(width * sw), pixelheight);
  GL_SetScissorTest(true);
}

void Draw_ResetClipArea() {
  if (!r_draw2d_stage) Draw_Setup2D();
  GL_SetScissorTest(false);
}

void Draw_ColorControl() {
  // Hardware ramps (or the shader on the GL2.0 path) already apply the colour controls.
  bool hwgamma = vid_hardwaregammasupported.integer && v_hwgamma.integer && vid_activewindow;
  if (R_RenderPath < RENDERPATH_SHADER ? hwgamma : (hwgamma || v_glslgamma.integer)) return;
  // One triangle instead of a quad; it reaches all points from -5000 on with x + y up to 5000, and
  // the far corner of a 640 x 480 screen sums to 1120.
  static const float triangle3f[9] = {-5000, -5000, 10, 10000, -5000, 10, -5000, 10000, 10};
  R_Mesh_SetVertexArray(triangle3f, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  GL_SetDepthMask(true);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetDepthTest(false);
  bool colors = v_color_enable.integer != 0;
  float c[3] = {colors ? v_color_white_r.value : v_contrast.value, colors ? v_color_white_g.value : v_contrast.value,
                colors ? v_color_white_b.value : v_contrast.value};
  auto above = [](const float* v, float limit) { return v[0] >= limit || v[1] >= limit || v[2] >= limit; };
  auto clamp01 = [](float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
  // Each pass halves the contrast: an infinite one would never end.
  for (float& v : c)
    if (v > 65536.0f) v = 65536.0f;
  if (above(c, 1.01f)) {
    // The destination is multiplied by 1 + source, so one pass can at most double it.
    GL_SetBlendFunc(GL_DST_COLOR, GL_ONE);
    while (above(c, 1.01f)) {
      // Contrast 3 takes two passes: 3 - 1 clamps to 1 and doubles, then the halved 1.5 gives a
      // factor of 1.5, together 3. A channel at or below 1 adds nothing, so these passes only
      // brighten. The cap of 65536 means at most 16 passes.
      GL_SetColor(clamp01(c[0] - 1), clamp01(c[1] - 1), clamp01(c[2] - 1), 1);
      R_Mesh_Draw(0, 3, 0, 1, R_PolygonElements32, R_PolygonElements16, 0, 0);
      for (float& v : c) v *= 0.5f;
    }
  }
  float b[3] = {colors ? v_color_black_r.value : v_brightness.value,
                colors ? v_color_black_g.value : v_brightness.value,
                colors ? v_color_black_b.value : v_brightness.value};
  // Brightness is added after the contrast passes, so it is not multiplied by them. It is skipped
  // when all three channels are below 0.01.
  if (above(b, 0.01f)) {
    GL_SetBlendFunc(GL_ONE, GL_ONE);
    GL_SetColor(b[0], b[1], b[2], 1);
    R_Mesh_Draw(0, 3, 0, 1, R_PolygonElements32, R_PolygonElements16, 0, 0);
  }
}
