// The 2D layer's entry points that the screen update, the loading screen and
// the drawing builtins call: the picture cache, 2D drawing, text and the
// console drawing. Positions and sizes are in vid_conwidth x vid_conheight
// units, colours 0..1; every call draws at once.
#pragma once
#include <cstddef>
#include <cstdint>

struct RenderTexture;
struct Font;

struct CachePic {
  int32_t width;   // in 2D units
  int32_t height;
  int32_t load_on_demand;
  int32_t texture_flags;
  int32_t last_used;
  RenderTexture* texture;  // may be null
  CachePic* chain;         // next of the hash bucket
  char name[128];
};

enum : int { PIC_LOAD_ON_DEMAND = 1, PIC_QUIET = 2, PIC_NO_COMPRESSION = 4, PIC_WRAP = 8 };
enum : int { DRAW_FONT_SLOTS = 16 };

// The checkerboard every picture that failed to load draws with.
extern RenderTexture* r_texture_notexture;

CachePic* Draw_CachePic(const char* name, int flags);  // never null
CachePic* Draw_CachePicDefault(const char* name);
void Draw_DropPic(const char* name);
void Draw_FrameUpdate();
void Draw_Pic(float x, float y, CachePic* pic, float width, float height, float red, float green, float blue,
              float alpha, int flags);
void Draw_RotatedPic(float x, float y, CachePic* pic, float width, float height, float org_x, float org_y,
                     float angle, float red, float green, float blue, float alpha, int flags);
void Draw_Fill(float x, float y, float width, float height, float red, float green, float blue, float alpha,
               int flags);
void Draw_SuperPic(float x, float y, CachePic* pic, float width, float height, float s1, float t1, float r1,
                   float g1, float b1, float a1, float s2, float t2, float r2, float g2, float b2, float a2,
                   float s3, float t3, float r3, float g3, float b3, float a3, float s4, float t4, float r4,
                   float g4, float b4, float a4, int flags);
void Draw_Line(float linewidth, float x1, float y1, float x2, float y2, float red, float green, float blue,
               float alpha, int flags);
void Draw_SetClipArea(float x, float y, float width, float height);
void Draw_ResetClipArea();
void Draw_Invalidate2D();
void Draw_ColorControl();
// Font slot 0..15 (the client and menu programs select by index).
Font* Draw_FontSlot(int slot);
float Draw_String(float x, float y, const char* text, size_t maxlen, float width, float height, float scale_x,
                  float scale_y, float red, float green, float blue, float alpha, int flags, int* color_index,
                  bool ignore_color_codes, const Font* font);
float Draw_TextWidth(const char* text, size_t* maxlen, float width, float height, float scale_x, float scale_y,
                     int* color_index, bool ignore_color_codes, const Font* font, float maxwidth);

// Console drawing.
void Con_DrawNotifyArea();
void Con_DrawFull(float height);  // records the console's visible rows
extern int con_vislines;
