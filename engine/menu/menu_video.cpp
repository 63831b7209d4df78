// The colour control screen with its calibration chart, the video screen
// over the router's mode list, and the reset-to-defaults confirmation.
#include <cstring>
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/text.h"
#include "hud/draw.h"
#include "menu/menu_local.h"
#include "render/gl_entry.h"
#include "render/vid.h"

// ---- colour control ----

static bool M_ColourLevelsOff() { return !M_Integer("v_color_enable"); }
// The exact opposite of M_ColourLevelsOff, so the gamma, contrast and brightness sliders and the
// per-channel sliders are never enabled at the same time.
static bool M_ColourLevelsOn() { return M_Integer("v_color_enable") != 0; }
// Needs both support in the video driver and the user's switch; the gamma and grey rows depend on
// it.
static bool M_HardwareGamma() { return M_Integer("vid_hardwaregammasupported") && M_Integer("v_hwgamma"); }
// Stricter than the contrast and brightness rows, which need only the colour levels to be off.
static bool M_GammaEnabled() { return M_ColourLevelsOff() && M_HardwareGamma(); }
// Only the grey rows ask for hardware gamma on top of the colour levels; black and white do
// without it.
static bool M_GreyEnabled() { return M_ColourLevelsOn() && M_HardwareGamma(); }
// Tests support alone, because its row is the checkbox for v_hwgamma itself. With M_HardwareGamma
// here, switching the box off would also disable it.
static bool M_HardwareGammaSupported() { return M_Integer("vid_hardwaregammasupported") != 0; }

// Writes neutral values: factors and white levels 1, brightness, black and grey levels 0. Since
// v_color_enable goes to 0, the gamma, contrast and brightness group is the enabled one
// afterwards.
static void M_ColorControl_Reset() {
  static constexpr struct {
    const char* name;
    float value;
  } defaults[] = {
      {"v_hwgamma", 1},       {"v_gamma", 1},         {"v_contrast", 1},      {"v_brightness", 0},
      {"v_color_enable", 0},  {"v_color_black_r", 0}, {"v_color_black_g", 0}, {"v_color_black_b", 0},
      {"v_color_grey_r", 0},  {"v_color_grey_g", 0},  {"v_color_grey_b", 0},  {"v_color_white_r", 1},
      {"v_color_white_g", 1}, {"v_color_white_b", 1},
  };
  for (const auto& d : defaults) M_SetVariable(d.name, d.value);
}

// A level slider first switches colour levels to the state it belongs to.
template <int ENABLE>
static void M_LevelStep(const char* name, int step, float amount, float lo, float hi) {
  M_SetVariable("v_color_enable", ENABLE);
  // Clamping after the addition keeps the value in range however large the step: v_gamma at 1 goes
  // to 1.125 on a step of 1 and stays at 1 on a step of -1.
  M_SetVariable(name, M_Clamp(M_Value(name) + amount * static_cast<float>(step), lo, hi));
}

// Moves three channels as one by stepping their mean and writing the result to all of them, so
// differences between the channels are lost. Black levels of 0.1, 0.2 and 0.3 have the mean 0.2,
// and one step up sets all three to 0.2125.
static void M_MeanStep(const char* stem, int step, float amount, float lo, float hi) {
  M_SetVariable("v_color_enable", 1);
  // Room for the stem, the two-character suffix and the terminator; "v_color_black_r" takes 16 of
  // the 32 bytes.
  char r[32], g[32], b[32];
  Text_Snprintf(r, sizeof(r), "%s_r", stem);
  Text_Snprintf(g, sizeof(g), "%s_g", stem);
  Text_Snprintf(b, sizeof(b), "%s_b", stem);
  float mean = (M_Value(r) + M_Value(g) + M_Value(b)) / 3;
  float value = M_Clamp(mean + amount * static_cast<float>(step), lo, hi);
  M_SetVariable(r, value);
  M_SetVariable(g, value);
  M_SetVariable(b, value);
}

// Makes a plain function of one int for each slider, because a table row holds a function pointer
// and has no place for the name, amount and limits.
#define LEVEL(fn, enable, name, amount, lo, hi) \
  static void fn(int step) { M_LevelStep<enable>(name, step, amount, lo, hi); }
// The limits here must agree with those of the same slider in colorcontrol_rows, or the knob would
// stop short of the end or run past it.
LEVEL(M_CC_Gamma, 0, "v_gamma", 0.125f, 1, 5)
LEVEL(M_CC_Contrast, 0, "v_contrast", 0.125f, 1, 5)
LEVEL(M_CC_Brightness, 0, "v_brightness", 0.05f, 0, 0.8f)
LEVEL(M_CC_BlackR, 1, "v_color_black_r", 0.0125f, 0, 0.8f)
LEVEL(M_CC_BlackG, 1, "v_color_black_g", 0.0125f, 0, 0.8f)
LEVEL(M_CC_BlackB, 1, "v_color_black_b", 0.0125f, 0, 0.8f)
LEVEL(M_CC_GreyR, 1, "v_color_grey_r", 0.0125f, 0, 0.95f)
LEVEL(M_CC_GreyG, 1, "v_color_grey_g", 0.0125f, 0, 0.95f)
LEVEL(M_CC_GreyB, 1, "v_color_grey_b", 0.0125f, 0, 0.95f)
LEVEL(M_CC_WhiteR, 1, "v_color_white_r", 0.125f, 1, 5)
LEVEL(M_CC_WhiteG, 1, "v_color_white_g", 0.125f, 1, 5)
LEVEL(M_CC_WhiteB, 1, "v_color_white_b", 0.125f, 1, 5)
#undef LEVEL
static void M_CC_BlackMean(int step) { M_MeanStep("v_color_black", step, 0.0125f, 0, 0.8f); }
static void M_CC_GreyMean(int step) { M_MeanStep("v_color_grey", step, 0.0125f, 0, 0.95f); }
static void M_CC_WhiteMean(int step) { M_MeanStep("v_color_white", step, 0.125f, 1, 5); }
// Fills the change slot of the reset row, so stepping left or right there alters nothing; the
// reset itself hangs on the row's last slot.
static void M_CC_ResetChange(int) {}

// The mean rows show the mean of their three variables through a variable
// of their own name; the drawing below fills those in.
#define CCSLIDER(caption, var, lo, hi, enabled, change) \
  { caption, ROW_SLIDER, var, lo, hi, 0, lo, hi, 0, enabled, nullptr, change, nullptr }
// The order is part of the logic: M_ColorControl_Draw tells the three rows without a variable
// apart by their index, 9 for black, 13 for grey and the remaining one, 17, for white. Inserting
// or moving a row means changing those numbers too.
static MenuOptionRow colorcontrol_rows[] = {
    {"     Reset to defaults", ROW_TEXT, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, M_CC_ResetChange,
     M_ColorControl_Reset},
    {"Hardware Gamma Control", ROW_CHECK, "v_hwgamma", 0, 0, 0, 0, 0, 0, M_HardwareGammaSupported, nullptr, nullptr,
     nullptr},
    CCSLIDER("                 Gamma", "v_gamma", 1, 5, M_GammaEnabled, M_CC_Gamma),
    CCSLIDER("              Contrast", "v_contrast", 1, 5, M_ColourLevelsOff, M_CC_Contrast),
    CCSLIDER("            Brightness", "v_brightness", 0, 0.8f, M_ColourLevelsOff, M_CC_Brightness),
    {"  Color Level Controls", ROW_CHECK, "v_color_enable", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    CCSLIDER("          Black: Red  ", "v_color_black_r", 0, 0.8f, M_ColourLevelsOn, M_CC_BlackR),
    CCSLIDER("          Black: Green", "v_color_black_g", 0, 0.8f, M_ColourLevelsOn, M_CC_BlackG),
    CCSLIDER("          Black: Blue ", "v_color_black_b", 0, 0.8f, M_ColourLevelsOn, M_CC_BlackB),
    CCSLIDER("          Black: Grey ", nullptr, 0, 0.8f, M_ColourLevelsOn, M_CC_BlackMean),
    CCSLIDER("           Grey: Red  ", "v_color_grey_r", 0, 0.95f, M_GreyEnabled, M_CC_GreyR),
    CCSLIDER("           Grey: Green", "v_color_grey_g", 0, 0.95f, M_GreyEnabled, M_CC_GreyG),
    CCSLIDER("           Grey: Blue ", "v_color_grey_b", 0, 0.95f, M_GreyEnabled, M_CC_GreyB),
    CCSLIDER("           Grey: Grey ", nullptr, 0, 0.95f, M_GreyEnabled, M_CC_GreyMean),
    CCSLIDER("          White: Red  ", "v_color_white_r", 1, 5, M_ColourLevelsOn, M_CC_WhiteR),
    CCSLIDER("          White: Green", "v_color_white_g", 1, 5, M_ColourLevelsOn, M_CC_WhiteG),
    CCSLIDER("          White: Blue ", "v_color_white_b", 1, 5, M_ColourLevelsOn, M_CC_WhiteB),
    CCSLIDER("          White: Grey ", nullptr, 1, 5, M_ColourLevelsOn, M_CC_WhiteMean),
};
#undef CCSLIDER
enum : int { COLORCONTROL_ROWS = sizeof(colorcontrol_rows) / sizeof(colorcontrol_rows[0]) };
// The array takes its size from its rows, so adding or removing one stops the build here, a prompt
// to check the row numbers used in M_ColorControl_Draw.
static_assert(COLORCONTROL_ROWS == 18);
// Static, so the screen reopens on the row where it was left.
static int m_colorcontrol_cursor;

void M_ColorControlMenuCommand() { M_OpenScreen(m_options_colorcontrol); }

// Computes the same average that M_MeanStep starts from, so the slider shows the value the next
// step will build on.
static float M_Mean(const char* stem) {
  char r[32], g[32], b[32];
  Text_Snprintf(r, sizeof(r), "%s_r", stem);
  Text_Snprintf(g, sizeof(g), "%s_g", stem);
  Text_Snprintf(b, sizeof(b), "%s_b", stem);
  return (M_Value(r) + M_Value(g) + M_Value(b)) / 3;
}

// The 8 x 8 pattern at one texel per unit, in whole and cut tiles.
static void M_DrawDither(float x, float y, float width, float height) {
  CachePic* pic = Draw_CachePicDefault("gfx/colorcontrol/ditherpattern");
  // Covers the area in steps of 8 and cuts the last row and column to what is left. A stripe of
  // 312 by 4 becomes 39 tiles side by side, each 4 high.
  for (float ty = 0; ty < height; ty += 8) {
    float h = height - ty < 8 ? height - ty : 8;
    for (float tx = 0; tx < width; tx += 8) {
      float w = width - tx < 8 ? width - tx : 8;
      // The texture coordinates end at w / 8 and h / 8, so a cut tile shows part of the pattern
      // instead of squeezing all of it in; a height of 4 stops at 0.5. Squeezing would break the
      // one texel per unit that the calibration relies on. The screen offset from m_shared is
      // added by hand.
      Draw_SuperPic(m_shared.x + x + tx, m_shared.y + y + ty, pic, w, h, 0, 0, 1, 1, 1, 1, w / 8, 0, 1, 1, 1, 1, 0,
                    h / 8, 1, 1, 1, 1, w / 8, h / 8, 1, 1, 1, 1, 0);
    }
  }
}

void M_ColorControl_Draw() {
  // Uses 256 lines where the console has them, and otherwise the console's own height.
  M_LayoutScreen320(M_ConHeight() < 256 ? M_ConHeight() : 256);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/p_option");
  // The mean rows draw through their own rows with the mean in place of a variable.
  M_OptionsBegin(m_colorcontrol_cursor, COLORCONTROL_ROWS);
  for (int i = 0; i < COLORCONTROL_ROWS; i++) {
    const MenuOptionRow& row = colorcontrol_rows[i];
    // A row without a test function counts as enabled.
    bool enabled = !row.enabled || row.enabled();
    if (row.kind == ROW_TEXT) {
      M_OptionsRowText(row.caption);
    } else if (row.kind == ROW_CHECK) {
      M_OptionsRowCheckboxEnabled(enabled, row.caption, M_Integer(row.variable) != 0);
    } else {
      // A slider without a variable is a mean row and gets its value from M_Mean; passing its null
      // name to M_Value is avoided this way.
      float value = row.variable ? M_Value(row.variable)
                                 : M_Mean(i == 9    ? "v_color_black"
                                          : i == 13 ? "v_color_grey"
                                                    : "v_color_white");
      M_OptionsRowSliderEnabled(enabled, row.caption, value, row.shown_min, row.shown_max);
    }
  }
  // The chart starts at the row position left behind by the list, so it has to be drawn after the
  // loop.
  float y = static_cast<float>(m_shared.row_y);
  // The flat patches get this intensity and the squares inside them the dither pattern; the
  // display is adjusted until the two look equally bright.
  float c = M_Value("menu_options_colorcontrol_correctionvalue");
  M_Fill(0, y, 320, 144, 0, 0, 0, 1);
  // Stripes 0, 2 and 4 are dithered, at offsets 0, 8 and 16, and the odd ones stay black from the
  // fill above.
  for (int stripe = 0; stripe < 6; stripe++)
    if (!(stripe & 1)) M_DrawDither(4, y + 4 * static_cast<float>(stripe), 312, 4);
  // Skips the six stripes of 4 units and a gap of 12.
  y += 24 + 12;
  const float patches[4][3] = {{c, 0, 0}, {0, c, 0}, {0, 0, c}, {c, c, c}};
  const float xs[4] = {4, 84, 164, 244};
  for (int p = 0; p < 4; p++) {
    M_Fill(xs[p], y, 64, 48, patches[p][0], patches[p][1], patches[p][2], 1);
    // Two 16-unit squares side by side make a 32 by 16 block in the middle of the 64 by 48 patch,
    // with 16 units of flat colour on each side.
    M_DrawDither(xs[p] + 16, y + 16, 16, 16);
    M_DrawDither(xs[p] + 32, y + 16, 16, 16);
  }
}

// Handles only escape itself; the shared row code does the rest, working from the same table and
// cursor that the drawing uses.
void M_ColorControl_Key(int key, int) {
  if (key == MK_ESCAPE) {
    M_OptionsMenuCommand();
    return;
  }
  M_OptionRows_Key(colorcontrol_rows, COLORCONTROL_ROWS, &m_colorcontrol_cursor, key);
}

// ---- video ----

enum : int { VIDEO_ROWS = 11 };
// Indexes both rows_y in M_Video_Draw and the cases of M_Video_Change, so a new row has to be
// added in both places and in VIDEO_ROWS.
static int m_video_cursor;

void M_VideoMenuCommand() {
  M_OpenScreen(m_video);
  // Searches again on each opening, so an earlier choice that was never applied is dropped and the
  // new resolution starts at the running mode.
  M_Video_FindCurrentMode(vid_mode.width, vid_mode.height, M_Value("vid_pixelheight"));
}

// Returns a blank 0x0 row when the list is missing or the index is out of range, so callers need
// no check of their own.
static const MenuVideoMode& M_Video_Selected() {
  static const MenuVideoMode none = {"", 0, 0, 0, 0, 1.0};
  if (!menu_video.modes || menu_video.current < 0 || menu_video.current >= menu_video.count) return none;
  return menu_video.modes[menu_video.current];
}

void M_Video_Draw() {
  bool fullscreen = vid_fullscreen.integer != 0;
  // Follows vid_fullscreen whether this screen or something else changed it. The selected row must
  // be read before M_Video_FindCurrentMode swaps the list, because the index means nothing in the
  // new one; the search then finds the nearest row there.
  if (fullscreen != menu_video.fullscreen) {
    menu_video.fullscreen = fullscreen;
    MenuVideoMode row = M_Video_Selected();
    M_Video_FindCurrentMode(row.width, row.height, static_cast<float>(row.pixelheight));
  }
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/vidmodes");
  char text[64];
  M_Print(16, 56, "    Current Resolution");
  Text_Snprintf(text, sizeof(text), "%dx%d", vid_mode.width, vid_mode.height);
  M_Print(220, 56, text);
  const MenuVideoMode& row = M_Video_Selected();
  M_Print(16, 68, "        New Resolution");
  Text_Snprintf(text, sizeof(text), "%dx%d", row.width, row.height);
  M_Print(220, 68, text);
  Text_Snprintf(text, sizeof(text), "Type: %s", row.description ? row.description : "");
  M_Print(96, 76, text);
  M_Print(16, 88, "        Bits per pixel");
  // Any depth other than 32 is shown as 16, and the change code likewise turns anything other than
  // 32 into 32.
  M_Print(220, 88, M_Integer("vid_bitsperpixel") == 32 ? "32" : "16");
  M_Print(16, 96, "          Antialiasing");
  M_DrawSlider(220, 96, M_Value("vid_samples"), 1, 32);
  M_PrintText(16, 104, "      Use Refresh Rate", false);
  M_PrintText(220, 104, M_Integer("vid_userefreshrate") ? "on" : "off", false);
  M_PrintText(16, 112, "          Refresh Rate", false);
  M_DrawSlider(220, 112, M_Value("vid_refreshrate"), 50, 150);
  M_Print(16, 120, "            Fullscreen");
  M_Print(220, 120, M_Integer("vid_fullscreen") ? "on" : "off");
  M_Print(16, 128, "         Vertical Sync");
  M_Print(220, 128, M_Integer("vid_vsync") ? "on" : "off");
  bool anisotropy = gl_caps.anisotropy != 0;
  M_PrintText(16, 136, "    Anisotropic Filter", anisotropy);
  // The upper end is at least 1, so the range stays valid when the driver reports no anisotropy.
  M_DrawSlider(220, 136, M_Value("gl_texture_anisotropy"), 1, gl_caps.max_anisotropy > 1 ? gl_caps.max_anisotropy : 1);
  M_Print(16, 144, "       Texture Quality");
  // The range is given backwards because a smaller gl_picmip means finer textures, which puts best
  // quality at the right end.
  M_DrawSlider(220, 144, M_Value("gl_picmip"), 3, 0);
  bool compression = gl_caps.texture_compression != 0;
  M_PrintText(16, 152, "   Texture Compression", compression);
  M_PrintText(220, 152, M_Integer("gl_texturecompression") ? "on" : "off", compression);
  M_Print(16, 168, "Apply");
  // Has to match the heights printed above, row by row; the jump from 152 to 168 is the gap before
  // Apply.
  static constexpr int rows_y[VIDEO_ROWS] = {68, 88, 96, 104, 112, 120, 128, 136, 144, 152, 168};
  M_DrawCursor(200, static_cast<float>(rows_y[m_video_cursor]));
}

// One side below its minimum is enough to rule a mode out.
static bool M_Video_TooSmall(const MenuVideoMode& row) {
  return row.width < M_Integer("vid_minwidth") || row.height < M_Integer("vid_minheight");
}

// Changes the row under the cursor by a step of -1 or 1; switches ignore the direction. The Apply
// row has no case, so left and right only make the sound there.
static void M_Video_Change(int step) {
  M_SoundChange();
  switch (m_video_cursor) {
    case 0: {
      if (menu_video.count <= 0) break;
      // At most once around the list, skipping rows below the minimum size.
      for (int tries = 0; tries < menu_video.count; tries++) {
        // Adding the count keeps the left side of the remainder from going negative: with 5 rows,
        // row 0 and step -1 this gives 4 % 5, the last row. If every row is too small, the loop
        // ends back on the row it started from.
        menu_video.current = (menu_video.current + step + menu_video.count) % menu_video.count;
        if (!M_Video_TooSmall(menu_video.modes[menu_video.current])) break;
      }
      break;
    }
    case 1:
      M_SetVariable("vid_bitsperpixel", M_Integer("vid_bitsperpixel") == 32 ? 16.0f : 32.0f);
      break;
    case 2: {
      float samples = M_Value("vid_samples");
      // Doubles or halves, so from 1 the values run 2, 4, 8, 16, 32; halving 1 gives 0.5, which is
      // clamped back to 1.
      M_SetVariable("vid_samples", M_Clamp(step < 0 ? samples * 0.5f : samples * 2.0f, 1, 32));
      break;
    }
    case 3:
      M_Toggle("vid_userefreshrate");
      break;
    case 4:
      M_SetVariable("vid_refreshrate", M_Clamp(M_Value("vid_refreshrate") + static_cast<float>(step), 50, 150));
      break;
    case 5:
      M_Toggle("vid_fullscreen");
      break;
    case 6:
      M_Toggle("vid_vsync");
      break;
    case 7: {
      float value = M_Value("gl_texture_anisotropy");
      float maximum = gl_caps.max_anisotropy > 1 ? gl_caps.max_anisotropy : 1;
      M_SetVariable("gl_texture_anisotropy", M_Clamp(step < 0 ? value * 0.5f : value * 2.0f, 1, maximum));
      break;
    }
    case 8:
      // Subtracts the step, so right raises quality in line with the reversed slider.
      M_SetVariable("gl_picmip", M_Clamp(M_Value("gl_picmip") - static_cast<float>(step), 0, 3));
      break;
    case 9:
      M_Toggle("gl_texturecompression");
      break;
  }
}

// Copies the chosen row into the video variables, console size and pixel height included, as they
// belong to that mode. The restart is queued after them, so it finds the new values when it runs.
static void M_Video_Apply() {
  const MenuVideoMode& row = M_Video_Selected();
  M_SetVariable("vid_width", static_cast<float>(row.width));
  M_SetVariable("vid_height", static_cast<float>(row.height));
  M_SetVariable("vid_conwidth", static_cast<float>(row.conwidth));
  M_SetVariable("vid_conheight", static_cast<float>(row.conheight));
  M_SetVariable("vid_pixelheight", static_cast<float>(row.pixelheight));
  Cbuf_AddText("vid_restart\n");
  M_OptionsMenuCommand();
}

void M_Video_Key(int key, int) {
  switch (key) {
    case MK_ESCAPE:
      // The rows write these variables at once, before any restart, so leaving without Apply puts
      // them back to what the running mode uses. Otherwise the next restart would pick up a choice
      // the user had abandoned.
      M_SetVariable("vid_fullscreen", static_cast<float>(vid_mode.fullscreen));
      M_SetVariable("vid_bitsperpixel", static_cast<float>(vid_mode.bitsperpixel));
      M_SetVariable("vid_samples", static_cast<float>(vid_mode.samples));
      M_SetVariable("vid_userefreshrate", static_cast<float>(vid_mode.userefreshrate));
      M_SoundMove();
      M_OptionsMenuCommand();
      break;
    case MK_UP:
      M_MoveCursor(&m_video_cursor, -1, VIDEO_ROWS);
      break;
    case MK_DOWN:
      M_MoveCursor(&m_video_cursor, 1, VIDEO_ROWS);
      break;
    case MK_LEFT:
      M_Video_Change(-1);
      break;
    case MK_RIGHT:
      M_Video_Change(1);
      break;
    case MK_ENTER:
      // Enter applies only on the last row; anywhere else it does the same as right.
      if (m_video_cursor == VIDEO_ROWS - 1)
        M_Video_Apply();
      else
        M_Video_Change(1);
      break;
  }
}

// ---- reset ----

void M_ResetMenuCommand() { M_OpenScreen(m_reset); }

void M_Reset_Draw() {
  M_LayoutScreen(176, 32);
  M_DrawFramedBox(0, 0, 20, 2);
  M_Print(12, 8, "Really wanna reset?");
  M_Print(44, 16, "Press y / n");
}

void M_Reset_Key(int key, int character) {
  // Prefers the typed character and falls back to the key code when the event carries none. Escape
  // is tested on the key itself further down.
  int c = character ? character : key;
  if (c == 'Y' || c == 'y') {
    // The order within the line matters: the defaults are restored first, so that the settings in
    // default.cfg end up on top of them.
    Cbuf_AddText("cvar_resettodefaults_all;exec default.cfg\n");
    M_OptionsMenuCommand();
  } else if (c == 'N' || c == 'n' || key == MK_ESCAPE) {
    M_OptionsMenuCommand();
  }
}
