// Drawing builtins of the client and menu programs: pictures, fills, lines,
// characters and strings in the program's font, text widths, the clip
// rectangle and picture queries. They check and convert the program's
// arguments; the 2D layer draws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "render/render.h"
#include "hud/screen.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm_builtins_local.h"

namespace {
// The font slot of the program's drawfont global (slot 0 when absent or out
// of range).
const Font* VM_DrawFont() {
  int ofs = prvm_current->globaloffsets.drawfont;
  int slot = PRVM_GlobalOk(ofs) ? PRVM_TruncToInt(PRVM_G_FLOAT(ofs)) : 0;
  if (slot < 0 || slot >= FONT_MAX) slot = 0;
  return Draw_FontByIndex(slot);
}

// The glyph scale of the drawfontscale global, (1, 1) when absent or zero.
void VM_DrawFontScale(float* sx, float* sy) {
  *sx = *sy = 1;
  int ofs = prvm_current->globaloffsets.drawfontscale;
  if (!PRVM_GlobalOk(ofs, 3)) return;
  const VmWord* v = PRVM_G(ofs);
  // The test also fails for a NaN in the vector, which leaves the scale at (1, 1).
  if (v[0].f * v[0].f + v[1].f * v[1].f + v[2].f * v[2].f > 0) *sx = v[0].f, *sy = v[1].f;
}

// The flag check: false (result -2 and the warning) outside 0..4.
bool VM_DrawFlagOk(int parm, const char* builtin) {
  int flag = VM_IntArg(parm);
  // The result is already set when this returns false, so callers have to return at once without
  // setting another.
  if (flag >= 0 && flag <= 4) return true;
  VM_ReturnFloat(-2);
  VM_ReportWarning("%s: %s: wrong DRAWFLAG %i !\n", builtin, prvm_current->name, flag);
  return false;
}

// The scale check of the text builtins: false (result -3 and the warning)
// when x or y is zero.
bool VM_DrawScaleOk(const float scale[3], const char* builtin) {
  if (scale[0] && scale[1]) return true;
  VM_ReturnFloat(-3);
  VM_ReportWarning("%s: scale %s is null !\n", builtin,
                   !scale[0] && !scale[1] ? "x and y" : !scale[0] ? "x" : "y");
  return false;
}

// The console line for z values, which are discarded (drawing goes on).
void VM_DrawZLine(const char* builtin, const float a[3], const float b[3], const char* aname, const char* bname,
                  const char* bothname) {
  if (!a[2] && !b[2]) return;
  Con_PrintFormat("%s: z value%s from %s discarded\n", builtin, a[2] && b[2] ? "s" : " ",
                  a[2] && b[2] ? bothname : a[2] ? aname : bname);
}

// The text builtins draw and measure whole strings with this length.
constexpr size_t VM_TEXT_UNLIMITED = 0;

// What one program's 2D drawing has taken in the current frame.
struct DrawBudget {
  uint32_t id;  // the load of the instance counted (a new load starts afresh)
  int32_t calls;
  double screens;  // area covered, in screens
  // Stays set until VM_Draw2DBegin, so a small draw later in the same frame is skipped too.
  bool over;       // the frame passed the budget: the rest is skipped
  bool warned;     // once in the program's life
};
// One entry for each program slot, kept from frame to frame.
DrawBudget vm_draw_budgets[PRVM_PROG_MAX];

// Null when the current program has no valid slot number; the callers then count nothing and let
// the drawing through.
DrawBudget* VM_CurrentDrawBudget() {
  const int slot = PRVM_CurrentProgNumber();
  if (slot < 0 || slot >= PRVM_PROG_MAX) return nullptr;
  DrawBudget* b = &vm_draw_budgets[slot];
  // A different id means the slot was loaded again, so the counts and the once-only message start
  // over.
  if (b->id != prvm_current->id) *b = DrawBudget{prvm_current->id, 0, 0, false, false};
  return b;
}

// The length of [start, start + size) inside [0, limit]; 0 for values that
// are not numbers.
double VM_CoveredSpan(float start, float size, float limit) {
  // The end is summed in double, so it does not overflow for large floats. A start of 600 and size
  // 100 against a limit of 640 cover 40.
  double a = start, b = static_cast<double>(start) + size;
  if (!(a == a) || !(b == b)) return 0.0;
  // A negative size runs backwards: a start of 100 and size -30 cover 70 to 100.
  if (a > b) std::swap(a, b);
  a = std::fmax(a, 0.0);
  b = std::fmin(b, static_cast<double>(limit));
  return b > a ? b - a : 0.0;
}
}  // namespace

// Has to run at the start of each frame of the current program; otherwise the counts pile up and
// the drawing stays cut off. The warned mark is kept on purpose, so the message does not come back
// every frame.
void VM_Draw2DBegin() {
  if (DrawBudget* b = VM_CurrentDrawBudget()) b->calls = 0, b->screens = 0, b->over = false;
}

// Counts one draw against the current program and says whether it may go ahead. When it may not,
// the builtin's result is already 0 and the caller has to return without drawing. Callers ask
// after their argument checks, so a rejected call costs nothing.
bool VM_Draw2DWithinBudget(float x, float y, float width, float height, const char* builtin) {
  DrawBudget* b = VM_CurrentDrawBudget();
  if (!b) return true;
  // A console size of 0 or less counts as 1, which keeps the division below from dividing by zero.
  const float w = static_cast<float>(vid_conwidth.integer > 0 ? vid_conwidth.integer : 1);
  const float h = static_cast<float>(vid_conheight.integer > 0 ? vid_conheight.integer : 1);
  // Only the part on the screen counts. On a 640 by 480 console, a 320 by 240 box in the corner is
  // 0.25 screens, and one wholly outside is 0.
  const double screens = VM_CoveredSpan(x, width, w) * VM_CoveredSpan(y, height, h) / (static_cast<double>(w) * h);
  // Lowered by the settings, never raised past the ceilings; a NaN area bound
  // allows nothing.
  const int calls = prvm_draw2dcalls.integer < PRVM_DRAW2D_CALLS_MOST ? prvm_draw2dcalls.integer : PRVM_DRAW2D_CALLS_MOST;
  const double area = std::fmin(prvm_draw2dscreens.value, PRVM_DRAW2D_SCREENS_MOST);
  // The draw is added first and then judged, so the one that crosses the limit is itself skipped:
  // with 100 calls allowed, the 101st is refused. Once over, nothing more is added.
  if (!b->over) {
    b->calls++;
    b->screens += screens;
    b->over = b->calls > calls || !(b->screens <= area);
  }
  if (!b->over) return true;
  if (!b->warned) {
    b->warned = true;
    Con_PrintFormat("%s: the 2D drawing of %s passed a frame's budget (prvm_draw2dcalls %i calls, prvm_draw2dscreens "
                    "%g screens); the rest of such frames is skipped\n",
                    builtin, prvm_current->name, calls, area);
  }
  VM_ReturnFloat(0);
  return false;
}

// Cuts the rectangle to the console and writes it as x, y, width, height. Width and height are
// never negative.
void VM_ClipAreaRect(float x, float y, float width, float height, int conwidth, int conheight, float out[4]) {
  // A value that is not a finite number makes the area empty.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  float W = static_cast<float>(conwidth), H = static_cast<float>(conheight);
  // The origin is clamped first, because the width is measured from the clamped one.
  out[0] = std::clamp(x, 0.0f, W);
  out[1] = std::clamp(y, 0.0f, H);
  // An x of -10 with width 50 gives 0 and 40, so the right edge stays put. On a 640 wide console,
  // x 600 with width 100 gives 600 and 40, and x 700 gives 640 and 0.
  out[2] = std::clamp(x + width - out[0], 0.0f, std::max(0.0f, W - out[0]));
  out[3] = std::clamp(y + height - out[1], 0.0f, std::max(0.0f, H - out[1]));
}

void VM_drawline() {
  if (!VM_CheckArgs(6, 6, "VM_drawline")) return;
  float from[3], to[3], rgb[3];
  VM_VectorArg(1, from);
  VM_VectorArg(2, to);
  VM_VectorArg(3, rgb);
  // A line has no area here, so it uses up one of the frame's calls and no screens.
  if (!VM_Draw2DWithinBudget(from[0], from[1], 0, 0, "VM_drawline")) return;
  Draw_Line(VM_FloatArg(0), from[0], from[1], to[0], to[1], rgb[0], rgb[1], rgb[2], VM_FloatArg(4),
            VM_IntArg(5) & 0xFF);
}

void VM_iscachedpic() {
  if (!VM_CheckArgs(1, 1, "VM_iscachedpic")) return;
  VM_ReturnFloat(0);
}

void VM_precache_pic() {
  if (!VM_CheckArgs(1, 1, "VM_precache_pic")) return;
  int32_t handle = VM_HandleArg(0);
  // The handle is returned as it came, even if the name check below then stops the call. Only a
  // picture that ends up with the placeholder texture changes the result to 0. It is set as an
  // integer because a string handle is not a float.
  VM_ReturnInt(handle);
  const char* name = VM_StringArg(0);
  if (!VM_CheckString(name)) return;
  CachePic* pic = Draw_CachePic(name, PIC_LOAD_ON_DEMAND);
  if (pic->texture == r_texture_notexture) VM_ReturnInt(0);
}

void VM_getimagesize() {
  if (!VM_CheckArgs(1, 1, "VM_getimagesize")) return;
  const char* name = VM_StringArg(0);
  if (!VM_CheckString(name)) return;
  CachePic* pic = Draw_CachePic(name, PIC_LOAD_ON_DEMAND);
  // The size goes back in x and y of a vector, with z 0.
  float size[3] = {static_cast<float>(pic->width), static_cast<float>(pic->height), 0};
  VM_ReturnVector(size);
}

void VM_freepic() {
  if (!VM_CheckArgs(1, 1, "VM_freepic")) return;
  const char* name = VM_StringArg(0);
  if (!VM_CheckString(name)) return;
  Draw_DropPic(name);
}

void VM_drawcharacter() {
  if (!VM_CheckArgs(6, 6, "VM_drawcharacter")) return;
  // The code is cut to one byte, so 256 becomes 0 and is refused as a null character just as 0 is.
  char text[2] = {static_cast<char>(static_cast<unsigned char>(VM_IntArg(1))), 0};
  if (!text[0]) {
    VM_ReturnFloat(-1);
    VM_ReportWarning("VM_drawcharacter: %s passed null character !\n", prvm_current->name);
    return;
  }
  if (!VM_DrawFlagOk(5, "VM_drawcharacter")) return;
  float pos[3], scale[3], rgb[3];
  VM_VectorArg(0, pos);
  VM_VectorArg(2, scale);
  VM_VectorArg(3, rgb);
  if (pos[2] || scale[2])
    Con_PrintFormat("VM_drawcharacter: z value%s from %s discarded\n", pos[2] && scale[2] ? "s" : "",
                    pos[2] && scale[2] ? "pos and scale" : pos[2] ? "pos" : "scale");
  if (!VM_DrawScaleOk(scale, "VM_drawcharacter")) return;
  if (!VM_Draw2DWithinBudget(pos[0], pos[1], scale[0], scale[1], "VM_drawcharacter")) return;
  float sx, sy;
  VM_DrawFontScale(&sx, &sy);
  // Length 1 draws just this character, and the true argument turns colour codes off as drawstring
  // does, so a code character is drawn as itself.
  Draw_String(pos[0], pos[1], text, 1, scale[0], scale[1], sx, sy, rgb[0], rgb[1], rgb[2], VM_FloatArg(4),
              VM_IntArg(5), nullptr, true, VM_DrawFont());
  VM_ReturnFloat(1);
}

// drawstring and drawcolorcodedstring: the same checks, then the text.
static void VM_DrawText(const char* builtin, bool colorcodes) {
  // The colour-coded form has no rgb argument, so the alpha and the flag each come one place
  // earlier, at 3 and 4 instead of 4 and 5, and rgb stays white.
  int flagparm = colorcodes ? 4 : 5;
  if (!VM_DrawFlagOk(flagparm, builtin)) return;
  float pos[3], scale[3], rgb[3] = {1, 1, 1};
  VM_VectorArg(0, pos);
  VM_VectorArg(2, scale);
  if (!VM_DrawScaleOk(scale, builtin)) return;
  VM_DrawZLine(builtin, pos, scale, "pos", "scale", "pos and scale");
  // Argument 3 is a vector only in the plain form; in the colour-coded one it is the alpha.
  if (!colorcodes) VM_VectorArg(3, rgb);
  const char* text = VM_StringArg(1);
  // The text's box, a glyph of the scale for each byte.
  if (!VM_Draw2DWithinBudget(pos[0], pos[1], static_cast<float>(strlen(text)) * scale[0], scale[1], builtin)) return;
  float sx, sy;
  VM_DrawFontScale(&sx, &sy);
  // The last flag before the font is the reverse of colorcodes: the plain form draws colour codes
  // as ordinary characters.
  Draw_String(pos[0], pos[1], text, VM_TEXT_UNLIMITED, scale[0], scale[1], sx, sy, rgb[0], rgb[1],
              rgb[2], VM_FloatArg(colorcodes ? 3 : 4), VM_IntArg(flagparm), nullptr, !colorcodes, VM_DrawFont());
  VM_ReturnFloat(1);
}

void VM_drawstring() {
  if (!VM_CheckArgs(6, 6, "VM_drawstring")) return;
  VM_DrawText("VM_drawstring", false);
}

void VM_drawcolorcodedstring() {
  if (!VM_CheckArgs(5, 5, "VM_drawstring")) return;
  VM_DrawText("VM_drawcolorcodedstring", true);
}

void VM_drawpic() {
  if (!VM_CheckArgs(6, 6, "VM_drawpic")) return;
  const char* name = VM_StringArg(1);
  if (!VM_CheckString(name)) return;
  if (!VM_DrawFlagOk(5, "VM_drawpic")) return;
  float pos[3], size[3], rgb[3];
  VM_VectorArg(0, pos);
  VM_VectorArg(2, size);
  VM_VectorArg(3, rgb);
  VM_DrawZLine("VM_drawpic", pos, size, "pos", "size", "pos and size");
  // The box is the size the program asked for, not the picture's own, so a size of 0 counts as a
  // call with no area.
  if (!VM_Draw2DWithinBudget(pos[0], pos[1], size[0], size[1], "VM_drawpic")) return;
  Draw_Pic(pos[0], pos[1], Draw_CachePicDefault(name), size[0], size[1], rgb[0], rgb[1], rgb[2], VM_FloatArg(4),
           VM_IntArg(5));
  VM_ReturnFloat(1);
}

void VM_drawrotpic() {
  if (!VM_CheckArgs(8, 8, "VM_drawrotpic")) return;
  const char* name = VM_StringArg(1);
  if (!VM_CheckString(name)) return;
  if (!VM_DrawFlagOk(7, "VM_drawrotpic")) return;
  float pos[3], size[3], org[3], rgb[3];
  VM_VectorArg(0, pos);
  VM_VectorArg(2, size);
  VM_VectorArg(3, org);
  VM_VectorArg(5, rgb);
  if (pos[2] || size[2] || org[2]) Con_PrintText("VM_drawrotpic: z value from pos/size/org discarded\n");
  // Turned about its origin, the picture stays within its diagonal of it.
  const float reach = std::hypot(size[0], size[1]);
  // The box charged is centred on the position and ignores the angle. A 30 by 40 picture has a
  // reach of 50 and is charged as 100 by 100, more than it covers.
  if (!VM_Draw2DWithinBudget(pos[0] - reach, pos[1] - reach, 2 * reach, 2 * reach, "VM_drawrotpic")) return;
  Draw_RotatedPic(pos[0], pos[1], Draw_CachePicDefault(name), size[0], size[1], org[0], org[1], VM_FloatArg(4),
                  rgb[0], rgb[1], rgb[2], VM_FloatArg(6), VM_IntArg(7));
  VM_ReturnFloat(1);
}

void VM_drawsubpic() {
  if (!VM_CheckArgs(8, 8, "VM_drawsubpic")) return;
  const char* name = VM_StringArg(2);
  if (!VM_CheckString(name)) return;
  if (!VM_DrawFlagOk(7, "VM_drawsubpic")) return;
  float pos[3], size[3], src[3], srcsize[3], rgb[3];
  VM_VectorArg(0, pos);
  VM_VectorArg(1, size);
  VM_VectorArg(3, src);
  VM_VectorArg(4, srcsize);
  VM_VectorArg(5, rgb);
  VM_DrawZLine("VM_drawsubpic", pos, size, "pos", "size", "pos and size");
  if (!VM_Draw2DWithinBudget(pos[0], pos[1], size[0], size[1], "VM_drawsubpic")) return;
  // src is the top left corner in the picture and srcsize the extent from there. With src (0.25,
  // 0.5) and srcsize (0.5, 0.25), the right edge is at 0.75 and the bottom edge at 0.75.
  float a = VM_FloatArg(6), s = src[0], t = src[1], w = srcsize[0], h = srcsize[1];
  // The same colour and alpha go to all four corners, so the picture is tinted evenly.
  Draw_SuperPic(pos[0], pos[1], Draw_CachePicDefault(name), size[0], size[1],  //
                s, t, rgb[0], rgb[1], rgb[2], a,                                 // top left
                s + w, t, rgb[0], rgb[1], rgb[2], a,                             // top right
                s, t + h, rgb[0], rgb[1], rgb[2], a,                             // bottom left
                s + w, t + h, rgb[0], rgb[1], rgb[2], a,                         // bottom right
                VM_IntArg(7));
  VM_ReturnFloat(1);
}

void VM_drawfill() {
  if (!VM_CheckArgs(5, 5, "VM_drawfill")) return;
  if (!VM_DrawFlagOk(4, "VM_drawfill")) return;
  float pos[3], size[3], rgb[3];
  VM_VectorArg(0, pos);
  VM_VectorArg(1, size);
  VM_VectorArg(2, rgb);
  VM_DrawZLine("VM_drawfill", pos, size, "pos", "size", "pos and size");
  if (!VM_Draw2DWithinBudget(pos[0], pos[1], size[0], size[1], "VM_drawfill")) return;
  // Takes no picture or font, so its arguments sit lower than in the other builtins: colour at 2,
  // alpha at 3, flag at 4.
  Draw_Fill(pos[0], pos[1], size[0], size[1], rgb[0], rgb[1], rgb[2], VM_FloatArg(3), VM_IntArg(4));
  VM_ReturnFloat(1);
}

void VM_drawsetcliparea() {
  if (!VM_CheckArgs(4, 4, "VM_drawsetcliparea")) return;
  float r[4];
  // The arguments are four separate floats, not vectors. The rectangle is cut to the console
  // before the 2D layer gets it.
  VM_ClipAreaRect(VM_FloatArg(0), VM_FloatArg(1), VM_FloatArg(2), VM_FloatArg(3), vid_conwidth.integer,
                  vid_conheight.integer, r);
  Draw_SetClipArea(r[0], r[1], r[2], r[3]);
}

void VM_drawresetcliparea() {
  if (!VM_CheckArgs(0, 0, "VM_drawresetcliparea")) return;
  Draw_ResetClipArea();
}

void VM_textwidth() {
  if (!VM_CheckArgs(2, 3, "VM_drawstring")) return;
  float sx, sy, width = 8, height = 8, multiplier;
  VM_DrawFontScale(&sx, &sy);
  // With a size argument the width is in that size's units. Without one, the text is measured with
  // 8-unit glyphs and scaled down to a glyph size of 1, so the program can multiply by its own
  // size.
  if (prvm_current->argc == 3) {
    float size[3];
    VM_VectorArg(2, size);
    width = size[0], height = size[1];
    multiplier = 1;
  } else if (sx >= 0.9f && sx <= 1.1f) {
    // Near the normal scale the text is measured at half scale and the multiplier is doubled to
    // match: 0.5 * 0.25 equals 1 * 0.125.
    sx *= 0.5f, sy *= 0.5f;
    multiplier = 0.25f;
  } else {
    multiplier = 0.125f;
  }
  // A local variable, because Draw_TextWidth takes the length by address.
  size_t length = VM_TEXT_UNLIMITED;
  // Argument 1 says whether colour codes count as codes; with 0 their characters are measured like
  // any others, as drawstring draws them.
  bool ignorecolors = VM_IntArg(1) == 0;
  // The last argument is a width limit set far beyond any real text, so the whole string is
  // measured.
  float w = Draw_TextWidth(VM_StringArg(0), &length, width, height, sx, sy, nullptr, ignorecolors, VM_DrawFont(),
                           1000000000);
  VM_ReturnFloat(w * multiplier);
}
