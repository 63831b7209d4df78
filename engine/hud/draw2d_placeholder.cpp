// Placeholder for the 2D layer until it lands: pictures are empty records
// found again by name, drawing and text draw nothing, text measures 8 units a
// character at size 8, and the console draws nothing.
#include <cstring>
#include <string>
#include <unordered_map>
#include "core/text.h"
#include "hud/draw2d_entries.h"

// Defines the 2D layer's entry points without touching GL: picture lookups return blank records
// kept by name, drawing calls do nothing, and text calls only compute widths. Both globals start
// as null and 0, and no function here changes them.
RenderTexture* r_texture_notexture;
int con_vislines;

CachePic* Draw_CachePic(const char* name, int) {
  static std::unordered_map<std::string, CachePic> pictures;
  // Map elements do not move on a rehash, so returned pointers stay valid. A new record is zeroed:
  // no size, no texture. A null name shares the record of the empty one.
  CachePic& pic = pictures[name ? name : ""];
  if (!pic.name[0]) Text_Snprintf(pic.name, sizeof(pic.name), "%s", name ? name : "");
  return &pic;
}
CachePic* Draw_CachePicDefault(const char* name) { return Draw_CachePic(name, 0); }
void Draw_DropPic(const char*) {}
void Draw_FrameUpdate() {}
void Draw_Pic(float, float, CachePic*, float, float, float, float, float, float, int) {}
void Draw_RotatedPic(float, float, CachePic*, float, float, float, float, float, float, float, float, float, int) {}
void Draw_Fill(float, float, float, float, float, float, float, float, int) {}
void Draw_SuperPic(float, float, CachePic*, float, float, float, float, float, float, float, float, float, float,
                   float, float, float, float, float, float, float, float, float, float, float, float, float,
                   float, float, float, int) {}
void Draw_Line(float, float, float, float, float, float, float, float, float, int) {}
void Draw_SetClipArea(float, float, float, float) {}
void Draw_ResetClipArea() {}
void Draw_Invalidate2D() {}
void Draw_ColorControl() {}
Font* Draw_FontSlot(int) { return nullptr; }
// Returns the x after the text, counting bytes, colour codes included: 5 bytes of width 8 from x
// 10 give 50. A maxlen of 0 means the whole string.
float Draw_String(float x, float, const char* text, size_t maxlen, float width, float, float scale_x, float, float,
                  float, float, float, int, int*, bool, const Font*) {
  size_t n = strlen(text);
  if (maxlen && maxlen < n) n = maxlen;
  return x + static_cast<float>(n) * width * scale_x;
}
float Draw_TextWidth(const char* text, size_t* maxlen, float width, float, float scale_x, float, int*, bool,
                     const Font*, float) {
  size_t n = strlen(text);
  // maxlen must not be null; it receives the bytes measured.
  if (*maxlen && *maxlen < n) n = *maxlen;
  *maxlen = n;
  return static_cast<float>(n) * width * scale_x;
}
void Con_DrawNotifyArea() {}
void Con_DrawFull(float) {}
