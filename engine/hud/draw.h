// 2D drawing: the picture cache and the primitives that draw pictures,
// fills, meshes and lines at once, call by call, in the virtual screen of
// vid_conwidth x vid_conheight units (origin top left) stretched over the
// window. Every call enters the 2D GL state itself when the frame left it.
#pragma once
#include <cstdint>

struct RenderTexture;

// One cached picture; width and height are in 2D units.
struct CachePic {
  int32_t width;
  int32_t height;
  int32_t load_on_demand;  // texture made on first draw, freed by the upkeep when unused
  int32_t textureflags;    // texture flags whenever the texture is (re)made
  int32_t lastused;        // upkeep counter when last fetched for drawing
  RenderTexture* texture;  // null: not made yet, freed by the upkeep, or dropped
  CachePic* chain;         // next record of the hash bucket
  char name[128];
};

enum : int {
  PIC_LOAD_ON_DEMAND = 1,
  PIC_QUIET = 2,
  PIC_NO_COMPRESSION = 4,
  PIC_WRAP = 8,
};

// Never null: at the record limit the first record comes back.
CachePic* Draw_CachePic(const char* name, int flags);
CachePic* Draw_CachePicDefault(const char* name);
// Makes a load-on-demand picture's texture when needed and stamps it used.
RenderTexture* Draw_GetPicTexture(CachePic* pic);
// Creates or replaces a picture from BGRA pixels.
CachePic* Draw_NewPic(const char* name, int width, int height, int alpha, const unsigned char* pixels_bgra);
void Draw_DropPic(const char* name);
// The upkeep; once per frame before anything is drawn.
void Draw_FrameUpdate();
// The built-in pictures and the last resort of the cache; never null.
RenderTexture* Draw_LoadPic(const char* name, bool quiet);

// Draw flags of every drawing call: a whole value, any other blends as ALPHA.
enum : int {
  BLEND2D_ALPHA = 0,
  BLEND2D_ADD = 1,
  BLEND2D_MODULATE = 2,
  BLEND2D_MODULATE2X = 3,
  BLEND2D_SCREEN = 4,
};

// Triangles of the client program and debug polygons.
struct DrawMesh {
  RenderTexture* texture;  // may be null
  int32_t num_triangles;
  int32_t num_vertices;
  const int* data_element3i;             // 3 per triangle
  const unsigned short* data_element3s;  // 3 per triangle, may be null
  const float* data_vertex3f;            // x, y in 2D units, z
  const float* data_texcoord2f;
  const float* data_color4f;
};

// 1 while GL is in the 2D state set by Draw_Setup2D.
extern int r_draw2d_stage;

// A width or height of 0 takes the picture's own; no picture draws a plain rectangle.
void Draw_Pic(float x, float y, CachePic* pic, float width, float height, float red, float green, float blue,
              float alpha, int flags);
// The picture rotated about its point (originx, originy), that point placed at (x, y).
void Draw_RotatedPic(float x, float y, CachePic* pic, float width, float height, float originx, float originy,
                     float angle, float red, float green, float blue, float alpha, int flags);
void Draw_Fill(float x, float y, float width, float height, float red, float green, float blue, float alpha,
               int flags);
// Corners top-left, top-right, bottom-left, bottom-right: s, t, red, green, blue, alpha each.
void Draw_SuperPic(float x, float y, CachePic* pic, float width, float height, float s1, float t1, float r1,
                   float g1, float b1, float a1, float s2, float t2, float r2, float g2, float b2, float a2,
                   float s3, float t3, float r3, float g3, float b3, float a3, float s4, float t4, float r4,
                   float g4, float b4, float a4, int flags);
void Draw_Mesh(const DrawMesh* mesh, int flags);
// Lines are one pixel wide whatever the width.
void Draw_Line(float width, float x1, float y1, float x2, float y2, float red, float green, float blue, float alpha,
               int flags);
void Draw_SetClipArea(float x, float y, float width, float height);
void Draw_ResetClipArea();
void Draw_Setup2D();
void Draw_SetBlendMode(int flags);
void Draw_Invalidate2D();
// The colour-control pass at the end of every frame.
void Draw_ColorControl();
