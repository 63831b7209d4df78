// Text drawing and measuring with bitmap fonts: colour codes, character
// decoding, drop shadow, pixel snapping, and batches of 128 characters per
// draw call. Drawing and measuring walk the text with the same routine, so
// layout matches what is drawn.
#include "core/cvar.h"
#include "core/utf8.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/r_textures.h"
#include "render/vid.h"

// Turns a byte string into textured quads, or into a width, by stepping a TextWalker through
// Text_Next until it returns TEXT_END. Text_Size first applies the font's scale; then each step
// changes the colour in force, is skipped, or yields a glyph code whose width moves the pen.
// Draw_String collects glyphs in static arrays shared between strings, which it binds before
// Text_Flush hands them to the renderer. The three variables feed Draw_GetTextColor and the shadow
// pass, so they affect the look of text but not its measured width.
Cvar r_textshadow = {CVAR_SAVE, "r_textshadow", "0",
                     "draws a shadow on all text to improve readability (note: value controls offset, 1 = 1 pixel, "
                     "1.5 = 1.5 pixels, etc)"};
Cvar r_textbrightness = {CVAR_SAVE, "r_textbrightness", "0",
                         "additional brightness for text color codes (0 keeps colors as is, 1 makes them all white)"};
Cvar r_textcontrast = {CVAR_SAVE, "r_textcontrast", "1",
                       "additional contrast for text color codes (1 keeps colors as is, 0 makes them all black)"};

// Indexed by the digit after '^'. Rows 8 and 9 differ from the rest: 8 is white at half alpha, 9
// is opaque grey.
static const float draw_string_colors[10][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},
    {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0.5f}, {0.5f, 0.5f, 0.5f, 1},
};

// An RGB colour is this bit plus four 4-bit channels below it, red highest and alpha lowest, so it
// can never collide with the indexes 0 to 9.
enum : int { TEXT_DEFAULT_COLOR = 7, TEXT_RGB_BIT = 0x10000 };

// A caller's starting colour: -1, none or anything that is not a colour draws as 7.
static int Text_StartColor(const int* colorindex) {
  if (!colorindex) return TEXT_DEFAULT_COLOR;
  int c = *colorindex;
  if ((c >= 0 && c <= 9) || (c >= TEXT_RGB_BIT && c <= 0x1FFFF)) return c;
  return TEXT_DEFAULT_COLOR;
}

// Multiplies the code's colour by the caller's tint and the contrast, then adds the brightness;
// alpha is left out of both adjustments. Colour channels are not clamped here, so they can leave
// the range 0 to 1.
void Draw_GetTextColor(float out[4], int colorindex, bool shadow, float red, float green, float blue, float alpha) {
  float code[4];
  if (colorindex & TEXT_RGB_BIT) {
    // Shifts of 12, 8, 4 and 0 pick red, green, blue and alpha. 0x1F80F gives 15/15, 8/15, 0 and
    // 15/15.
    for (int k = 0; k < 4; k++) code[k] = static_cast<float>((colorindex >> (12 - 4 * k)) & 15) / 15.0f;
  } else {
    const float* row = draw_string_colors[(colorindex >= 0 && colorindex <= 9) ? colorindex : TEXT_DEFAULT_COLOR];
    for (int k = 0; k < 4; k++) code[k] = row[k];
  }
  float contrast = r_textcontrast.value, brightness = r_textbrightness.value;
  out[0] = contrast * red * code[0] + brightness;
  out[1] = contrast * green * code[1] + brightness;
  out[2] = contrast * blue * code[2] + brightness;
  out[3] = alpha * code[3];
  if (shadow) {
    // The shadow is black, and fades with the darkness of the text it belongs to. Plain red sums
    // to 1 and gets 0.8 of the alpha, white is clamped to full strength, and black text gets no
    // visible shadow.
    float s = 0.8f * (out[0] + out[1] + out[2]);
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    out[0] = out[1] = out[2] = 0;
    out[3] = s * alpha * code[3];
  }
}

static bool Text_IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass Text_IsHex. Setting bit 0x20 folds upper case to lower, so
// 'B' and 'b' both give 11.
static int Text_HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// One step through a text: a character to draw, a colour change, or a code
// that a bitmap font cannot show.
enum TextStep { TEXT_END, TEXT_CHAR, TEXT_COLOR, TEXT_SKIPPED };

// Position and colour of one walk. pos counts bytes, not characters, and maxlen is an absolute end
// for pos, so the text needs no terminator when maxlen ends it first.
struct TextWalker {
  const char* text;
  size_t pos;
  size_t maxlen;
  bool ignorecodes;
  int colorindex;
};

// Advances pos past whatever it returns, except at TEXT_END, where pos stays put. The output code
// is written only for TEXT_CHAR; for TEXT_COLOR the new colour is in w->colorindex. A '^' that
// starts no known code falls through and is drawn as an ordinary character.
static TextStep Text_Next(TextWalker* w, int* code) {
  if (w->pos >= w->maxlen || !w->text[w->pos]) return TEXT_END;
  const char* p = w->text + w->pos;
  if (!w->ignorecodes && p[0] == '^' && w->pos + 1 < w->maxlen) {
    char n = p[1];
    if (n >= '0' && n <= '9') {
      w->colorindex = n - '0';
      w->pos += 2;
      return TEXT_COLOR;
    }
    // The length test covers all five bytes of ^xRGB, and the hex tests run left to right, so a
    // terminator inside the code stops the reading there.
    if (n == 'x' && w->pos + 4 < w->maxlen && Text_IsHex(p[2]) && Text_IsHex(p[3]) && Text_IsHex(p[4])) {
      // "^xf80" becomes 0x1F80F; the low 0xF makes the colour opaque, since the code has no alpha
      // digit.
      w->colorindex = TEXT_RGB_BIT | Text_HexValue(p[2]) << 12 | Text_HexValue(p[3]) << 8 |
                      Text_HexValue(p[4]) << 4 | 0xF;
      w->pos += 5;
      return TEXT_COLOR;
    }
    if (n == '^') {
      *code = '^';
      w->pos += 2;
      return TEXT_CHAR;
    }
  }
  uint32_t c;
  if (utf8_enable.integer) {
    const char* next = p;
    // The decoder gets only the bytes left before maxlen. A zero result ends the text even if
    // bytes remain.
    c = Utf8_DecodeCharN(p, &next, w->maxlen - w->pos);
    if (!c) return TEXT_END;
    w->pos = static_cast<size_t>(next - w->text);
  } else {
    unsigned char b = static_cast<unsigned char>(*p);
    // Without UTF-8 a byte is its own glyph code: those outside 32..127 go through the 0xE000
    // range and come back below, for example 0x8D to 0xE08D to 0x8D.
    c = (b >= 32 && b <= 127) ? b : 0xE000u + b;
    w->pos++;
  }
  // Maps 0xE001..0xE0FF onto glyphs 1..255, which reaches the font's control-code glyphs from
  // UTF-8 text. Anything still above 255 has no entry in font->widths, so it is skipped and takes
  // no space.
  if (c > 0xE000) c -= 0xE000;
  if (c > 255) return TEXT_SKIPPED;
  *code = static_cast<int>(c);
  return TEXT_CHAR;
}

// The character size of a call after the font's scale.
struct TextSize {
  float dw, dh, y;
  bool snap;
};

// Grows the character around its vertical middle: with scale 2 and height 8 the top moves up by 4
// and the height becomes 16. The two factors are applied after that shift and do not move the
// text.
static TextSize Text_Size(const Font* font, float y, float width, float height, float widthfactor,
                          float heightfactor) {
  TextSize s{};
  if (width == 0 && height == 0) {
    s.y = y - (font->scale - 1) * 0.5f;
    width = height = font->scale;
    s.snap = false;
  } else {
    s.y = y - (font->scale - 1) * height * 0.5f;
    width *= font->scale;
    height *= font->scale;
    s.snap = true;
  }
  s.dw = width * widthfactor;
  s.dh = height * heightfactor;
  return s;
}

// Large enough to act as no limit, yet far enough from the top of size_t that sums such as pos + 4
// cannot wrap.
enum : size_t { TEXT_UNLIMITED = size_t{1} << 30 };

// The batch every string is collected in: 128 quads.
static float text_vertex3f[R_QUAD_COUNT * 4 * 3];
// Each quad has four vertices, so it takes 12 position, 8 texture and 16 colour floats, in the
// same quad order in the three arrays.
static float text_texcoord2f[R_QUAD_COUNT * 4 * 2];
static float text_color4f[R_QUAD_COUNT * 4 * 4];

// Four vertices and two triangles per quad. Resets the count, so the next quad is written at the
// start of the arrays again.
static void Text_Flush(int* quads) {
  if (*quads) R_Mesh_Draw(0, *quads * 4, 0, *quads * 2, R_QuadElements32, R_QuadElements16, 0, 0);
  *quads = 0;
}

// Converts to real pixels, rounds to a whole one and converts back. With 640 virtual units on 1920
// pixels, 10.3 is pixel 30.9, rounds to 31 and returns 10.333. The threshold is 0.4 rather than a
// half, and roundhalfup only decides whether exactly 0.4 goes up.
static float Text_Snap(float v, float virtualsize, float pixelsize, bool roundhalfup) {
  float p = v * pixelsize / virtualsize;
  // Far outside any window (or not a number): nothing to snap to.
  if (!(p > -16777216.0f && p < 16777216.0f)) return v;
  float whole = static_cast<float>(static_cast<int>(p));
  float fraction = p - whole;
  if (roundhalfup ? fraction >= 0.4f : fraction > 0.4f) whole += 1;
  return whole * virtualsize / pixelsize;
}

float Draw_String(float x, float y, const char* text, size_t maxlen, float width, float height, float widthfactor,
                  float heightfactor, float red, float green, float blue, float alpha, int flags, int* colorindex,
                  bool ignorecolorcodes, const Font* font) {
  TextSize size = Text_Size(font, y, width, height, widthfactor, heightfactor);
  y = size.y;
  if (maxlen == 0) maxlen = TEXT_UNLIMITED;
  Draw_SetBlendMode(flags);
  R_Mesh_SetColorArray(text_color4f, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetTexCoordArray(0, 2, text_texcoord2f, 0, 0);
  R_Mesh_SetVertexArray(text_vertex3f, 0, 0);
  R_UseShaderTexture(font->texture);
  float conw = static_cast<float>(vid_conwidth.integer), conh = static_cast<float>(vid_conheight.integer);
  float vidw = static_cast<float>(vid_pixel_width), vidh = static_cast<float>(vid_pixel_height);
  // The positive checks also protect the divisions inside Text_Snap.
  if (size.snap && vidw > 0 && vidh > 0 && conw > 0 && conh > 0) {
    x = Text_Snap(x, conw, vidw, true);
    y = Text_Snap(y, conh, vidh, false);
  }
  float texw = static_cast<float>(R_GetTextureWidth(font->texture));
  float texh = static_cast<float>(R_GetTextureHeight(font->texture));
  if (texw <= 0) texw = 1;
  if (texh <= 0) texh = 1;
  bool shadow = r_textshadow.value != 0 && alpha > 0;
  float endx = x;
  int finalcolor = TEXT_DEFAULT_COLOR;
  // Pass 0 draws the shadow and pass 1 the text, so the text covers its shadow. The text pass
  // always comes last, which leaves endx free of the shadow offset.
  for (int pass = shadow ? 0 : 1; pass < 2; pass++) {
    bool shadowpass = pass == 0;
    float px = x, py = y;
    if (shadowpass && vidw > 0 && vidh > 0) {
      // Converts the offset from real pixels to virtual units: 1 pixel at 640 units on 1920 pixels
      // is a third of a unit.
      px += r_textshadow.value * conw / vidw;
      py += r_textshadow.value * conh / vidh;
    }
    // Both passes restart from the caller's colour, so *colorindex may be written only after the
    // loop.
    TextWalker w{text, 0, maxlen, ignorecolorcodes, Text_StartColor(colorindex)};
    float color[4];
    Draw_GetTextColor(color, w.colorindex, shadowpass, red, green, blue, alpha);
    int quads = 0, code = 0;
    for (TextStep step; (step = Text_Next(&w, &code)) != TEXT_END;) {
      if (step == TEXT_COLOR) {
        Draw_GetTextColor(color, w.colorindex, shadowpass, red, green, blue, alpha);
        continue;
      }
      if (step == TEXT_SKIPPED) continue;
      float advance = font->widths[code] * size.dw;
      if (code == ' ') {
        px += advance;
        continue;
      }
      // The font picture is a 16 x 16 grid of codes: 'A' is 65, column 1 and row 4. The half-texel
      // inset on each side keeps filtering from picking up the neighbouring glyph.
      float s1 = static_cast<float>(code & 15) / 16.0f + 0.5f / texw;
      float t1 = static_cast<float>(code >> 4) / 16.0f + 0.5f / texh;
      float s2 = s1 + font->widths[code] / 16.0f - 1.0f / texw;
      float t2 = t1 + 1.0f / 16.0f - 1.0f / texh;
      float* v = text_vertex3f + quads * 12;
      float* t = text_texcoord2f + quads * 8;
      float* c = text_color4f + quads * 16;
      const float corners[4][4] = {
          {px, py, s1, t1}, {px + advance, py, s2, t1}, {px + advance, py + size.dh, s2, t2}, {px, py + size.dh, s1, t2}};
      for (int k = 0; k < 4; k++) {
        v[k * 3 + 0] = corners[k][0];
        v[k * 3 + 1] = corners[k][1];
        v[k * 3 + 2] = 10;
        t[k * 2 + 0] = corners[k][2];
        t[k * 2 + 1] = corners[k][3];
        for (int j = 0; j < 4; j++) c[k * 4 + j] = color[j];
      }
      // Flushing as soon as the batch is full keeps the next write inside the arrays.
      if (++quads == R_QUAD_COUNT) Text_Flush(&quads);
      px += advance;
    }
    Text_Flush(&quads);
    endx = px;
    finalcolor = w.colorindex;
  }
  R_Mesh_SetColorArray(nullptr, 0, 0);
  if (colorindex) *colorindex = finalcolor;
  return endx;
}

float Draw_ColoredString(float x, float y, const char* text, size_t maxlen, float width, float height, float red,
                         float green, float blue, float alpha, int flags, int* colorindex, bool ignorecolorcodes,
                         const Font* font) {
  return Draw_String(x, y, text, maxlen, width, height, 1, 1, red, green, blue, alpha, flags, colorindex,
                     ignorecolorcodes, font);
}

// Adds up advances until the next character would exceed the limit. With 8-unit characters, a
// maxwidth of 20 fits two; a maxwidth of -5 still accepts the first, because atleastone lets it
// past the limit.
float Draw_TextWidth(const char* text, size_t* maxlen, float width, float height, float widthfactor,
                     float heightfactor, int* colorindex, bool ignorecolorcodes, const Font* font, float maxwidth) {
  TextSize size = Text_Size(font, 0, width, height, widthfactor, heightfactor);
  if (*maxlen == 0) *maxlen = TEXT_UNLIMITED;
  bool atleastone = maxwidth <= 0;
  float limit = atleastone ? -maxwidth : maxwidth;
  TextWalker w{text, 0, *maxlen, ignorecolorcodes, Text_StartColor(colorindex)};
  float total = 0;
  bool first = true;
  size_t measured = 0;
  int code = 0;
  for (TextStep step; (step = Text_Next(&w, &code)) != TEXT_END;) {
    if (step == TEXT_CHAR) {
      float next = total + font->widths[code] * size.dw;
      // Leaves before measured is updated, so the character that did not fit is not counted in
      // *maxlen.
      if (next > limit && !(atleastone && first)) break;
      total = next;
      first = false;
    }
    // Colour codes and skipped characters count as bytes without adding width, so a caller
    // continuing at *maxlen starts after them.
    measured = w.pos;
  }
  *maxlen = measured;
  if (colorindex) *colorindex = w.colorindex;
  return total;
}

// The limit is too large to matter in practice, and maxlen is a local copy, so the byte count is
// dropped. The height matters only for the 0 x 0 size rule.
float Draw_StringWidth(const char* text, size_t maxlen, float width, float height, bool ignorecolorcodes,
                       const Font* font) {
  return Draw_TextWidth(text, &maxlen, width, height, 1, 1, nullptr, ignorecolorcodes, font, 1000000000.0f);
}
