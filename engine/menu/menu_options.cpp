// The options, effects and graphics screens: scrolling lists of option rows,
// each showing a console variable and stepping it within fixed limits, and
// the presets the options screen queues.
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "menu/menu_local.h"

// ---- the row machinery ----

static bool M_RowEnabled(const MenuOptionRow& row) { return !row.enabled || row.enabled(); }

// Drawing holds no state: it reads each variable anew, so a value changed from the console or by a
// preset shows up the next time the screen is drawn. The enabled test is passed on to the drawing
// calls and does not skip the row, so every row keeps its place and its index matches the cursor.
void M_OptionRows_Draw(const MenuOptionRow* rows, int count, int cursor) {
  M_OptionsBegin(cursor, count);
  for (int i = 0; i < count; i++) {
    const MenuOptionRow& row = rows[i];
    switch (row.kind) {
      case ROW_TEXT:
        M_OptionsRowText(row.caption);
        break;
      case ROW_SLIDER:
        // A null enabled callback counts as enabled. The range passed here is the shown one, which
        // is separate from the limits M_OptionRows_Change clamps to. A ROW_INTEGER row is read
        // through M_Integer here and when stepped, so both work from the same number.
        M_OptionsRowSliderEnabled(
            M_RowEnabled(row), row.caption,
            (row.flags & ROW_INTEGER) ? static_cast<float>(M_Integer(row.variable)) : M_Value(row.variable),
            row.shown_min, row.shown_max);
        break;
      case ROW_CHECK:
        // A shown callback replaces the plain nonzero test. It is needed where the variable is not
        // a flag: m_pitch is nonzero whether or not the mouse is inverted.
        M_OptionsRowCheckboxEnabled(M_RowEnabled(row), row.caption,
                                    row.shown ? row.shown() : M_Integer(row.variable) != 0);
        break;
    }
  }
}

// Applies one step to a row, where step is -1 or 1 from the key handler. A change callback takes
// over entirely, then a checkbox toggles whatever the direction, and last a slider steps and
// clamps. A text row without a callback makes the sound and does nothing else.
void M_OptionRows_Change(const MenuOptionRow& row, int step) {
  M_SoundChange();
  if (row.change) {
    row.change(step);
    return;
  }
  if (row.kind == ROW_CHECK) {
    M_Toggle(row.variable);
    return;
  }
  if (row.kind != ROW_SLIDER) return;
  float value = (row.flags & ROW_INTEGER) ? static_cast<float>(M_Integer(row.variable)) : M_Value(row.variable);
  // Scaled rows look only at the sign of step and ignore row.step, which is why the bloom exponent
  // row can give 0 there. With limits 1 to 8, going right runs 1, 2, 4, 8 and then stays, since 16
  // is clamped back to 8.
  if (row.flags & ROW_SCALE)
    value = step < 0 ? value * 0.5f : value * 2.0f;
  else
    value += row.step * static_cast<float>(step);
  // Clamping comes after the step, so a value set out of range elsewhere is pulled to the nearest
  // limit by the first key press. Mouse speed at 50 steps to 50.5 and is stored as 50.
  M_SetVariable(row.variable, M_Clamp(value, row.limit_min, row.limit_max));
}

// Handles the keys common to the three screens and returns true if the key was one of them, even
// when no value changed. The cursor must lie within 0 to count - 1, because it indexes rows
// without a check. Escape is left to the callers, as each goes back to a different place or
// handles it before calling here.
bool M_OptionRows_Key(const MenuOptionRow* rows, int count, int* cursor, int key) {
  switch (key) {
    case MK_UP:
      M_MoveCursor(cursor, -1, count);
      return true;
    case MK_DOWN:
      M_MoveCursor(cursor, 1, count);
      return true;
    case MK_LEFT:
      M_OptionRows_Change(rows[*cursor], -1);
      return true;
    case MK_RIGHT:
      M_OptionRows_Change(rows[*cursor], 1);
      return true;
    case MK_ENTER:
      // A row with an enter callback runs it. Any other row treats Enter as a step to the right,
      // so a checkbox flips, a slider goes up one step and Restart Renderer runs its change
      // callback.
      if (rows[*cursor].enter) {
        m_shared.entersound = true;
        rows[*cursor].enter();
      } else {
        M_OptionRows_Change(rows[*cursor], 1);
      }
      return true;
  }
  return false;
}

// ---- options ----

static void M_Options_InvertMouse(int) { M_SetVariable("m_pitch", -M_Value("m_pitch")); }
static bool M_Options_Inverted() { return M_Value("m_pitch") < 0; }
static void M_Options_AlwaysRun(int) {
  // Running is not stored as a flag but inferred from a forward speed above 200. A custom speed of
  // 300 therefore counts as running, and toggling drops it to 200; the next toggle gives 400. The
  // backward speed is set to the same number, so a separate value for it is lost.
  float speed = M_Value("cl_forwardspeed") > 200 ? 200.0f : 400.0f;
  M_SetVariable("cl_forwardspeed", speed);
  M_SetVariable("cl_backspeed", speed);
}
static bool M_Options_Running() { return M_Value("cl_forwardspeed") > 200; }
// The box is ticked only when both variables are on. If just one is, it shows clear and the next
// toggle turns both on, which brings the pair back into step.
static bool M_Options_DateShown() { return M_Integer("showdate") && M_Integer("showtime"); }
static void M_Options_DateAndTime(int) {
  // The new value is worked out once, before either variable is written. Testing again after
  // setting showdate could give a different answer for showtime.
  float value = M_Options_DateShown() ? 0.0f : 1.0f;
  M_SetVariable("showdate", value);
  M_SetVariable("showtime", value);
}
static bool M_Options_SoundOn() { return M_Integer("snd_initialized") != 0; }
static bool M_Options_MusicOn() { return M_Integer("cdaudioinitialized") != 0; }
// Serves as a change callback that ends M_OptionRows_Change right after the sound, so left and
// right leave the Custom Brightness row alone.
static void M_Options_Nothing(int) {}

static void M_Options_Keys() { M_KeysMenuCommand(); }
// The menu is closed before the console is toggled, so the toggle runs with the menu already
// dismissed.
static void M_Options_Console() {
  M_CloseMenu();
  Con_ToggleConsole_f();
}
static void M_Options_Reset() { M_ResetMenuCommand(); }
static void M_Options_Video() { M_VideoMenuCommand(); }
static void M_Options_ColorControl() { M_ColorControlMenuCommand(); }
static void M_Options_Effects() { M_EffectsOptionsMenuCommand(); }
static void M_Options_Graphics() { M_GraphicsOptionsMenuCommand(); }
static void M_Options_Mods() { M_ModListMenuCommand(); }

// Indexed by M_Effects1 to M_Effects3. The second differs from the first in turning Morvo
// particles off and decals, the blood hack and polygon beams on; the third then raises particle
// quality to 2 and enables stainmaps. The literals are joined by the compiler, often between a
// name and its value, so the space before a closing quote must stay.
static constexpr const char* effects_presets[] = {
    "cl_particles 1;cl_particles_morvo 1;cl_particles_quality 1;cl_particles_explosions_shell 0;r_explosionclip "
    "1;cl_stainmaps 0;cl_stainmaps_clearonload 1;cl_decals 0;cl_particles_bulletimpacts 1;cl_particles_smoke "
    "1;cl_particles_sparks 1;cl_particles_bubbles 1;cl_particles_blood 1;cl_particles_blood_alpha "
    "1;cl_particles_blood_bloodhack 0;cl_beams_polygons 0;cl_beams_instantaimhack 0;cl_beams_morvopositionhack "
    "1;cl_beams_lightatend 0;r_lerpmodels 1;r_lerpsprites 1;r_lerplightstyles 0;gl_polyblend 1;r_skyscroll1 "
    "1;r_skyscroll2 2;r_waterwarp 1;r_wateralpha 1;r_waterscroll 1\n",
    "cl_particles 1;cl_particles_morvo 0;cl_particles_quality 1;cl_particles_explosions_shell 0;r_explosionclip "
    "1;cl_stainmaps 0;cl_stainmaps_clearonload 1;cl_decals 1;cl_particles_bulletimpacts 1;cl_particles_smoke "
    "1;cl_particles_sparks 1;cl_particles_bubbles 1;cl_particles_blood 1;cl_particles_blood_alpha "
    "1;cl_particles_blood_bloodhack 1;cl_beams_polygons 1;cl_beams_instantaimhack 0;cl_beams_morvopositionhack "
    "1;cl_beams_lightatend 0;r_lerpmodels 1;r_lerpsprites 1;r_lerplightstyles 0;gl_polyblend 1;r_skyscroll1 "
    "1;r_skyscroll2 2;r_waterwarp 1;r_wateralpha 1;r_waterscroll 1\n",
    "cl_particles 1;cl_particles_morvo 0;cl_particles_quality 2;cl_particles_explosions_shell 0;r_explosionclip "
    "1;cl_stainmaps 1;cl_stainmaps_clearonload 1;cl_decals 1;cl_particles_bulletimpacts 1;cl_particles_smoke "
    "1;cl_particles_sparks 1;cl_particles_bubbles 1;cl_particles_blood 1;cl_particles_blood_alpha "
    "1;cl_particles_blood_bloodhack 1;cl_beams_polygons 1;cl_beams_instantaimhack 0;cl_beams_morvopositionhack "
    "1;cl_beams_lightatend 0;r_lerpmodels 1;r_lerpsprites 1;r_lerplightstyles 0;gl_polyblend 1;r_skyscroll1 "
    "1;r_skyscroll2 2;r_waterwarp 1;r_wateralpha 1;r_waterscroll 1\n",
};
// Each ends with a line end, so that text queued after it in the same frame
// stays a command of its own.
static constexpr const char* lighting_presets[] = {
    "r_coronas 1;gl_flashblend 1;r_shadow_gloss 0;r_shadow_realtime_dlight 0;r_shadow_realtime_dlight_shadows "
    "0;r_shadow_realtime_world 0;r_shadow_realtime_world_lightmaps 0;r_shadow_realtime_world_shadows 1;r_bloom "
    "0;r_hdr 0\n",
    "r_coronas 1;gl_flashblend 0;r_shadow_gloss 1;r_shadow_realtime_dlight 1;r_shadow_realtime_dlight_shadows "
    "0;r_shadow_realtime_world 0;r_shadow_realtime_world_lightmaps 0;r_shadow_realtime_world_shadows 1;r_bloom "
    "0;r_hdr 0\n",
    "r_coronas 1;gl_flashblend 0;r_shadow_gloss 1;r_shadow_realtime_dlight 1;r_shadow_realtime_dlight_shadows "
    "1;r_shadow_realtime_world 0;r_shadow_realtime_world_lightmaps 0;r_shadow_realtime_world_shadows 1;r_bloom "
    "1;r_hdr 0\n",
    "r_coronas 1;gl_flashblend 0;r_shadow_gloss 1;r_shadow_realtime_dlight 1;r_shadow_realtime_dlight_shadows "
    "1;r_shadow_realtime_world 1;r_shadow_realtime_world_lightmaps 0;r_shadow_realtime_world_shadows 1;r_bloom "
    "1;r_hdr 0\n",
};
// The enter callback takes no argument, so each preset needs its own function to pick an index.
// The text is queued as console commands instead of being set through M_SetVariable.
static void M_Effects1() { Cbuf_AddText(effects_presets[0]); }
static void M_Effects2() { Cbuf_AddText(effects_presets[1]); }
static void M_Effects3() { Cbuf_AddText(effects_presets[2]); }
// The four lighting presets build up: the first uses flashblend without gloss or realtime lights,
// the second swaps it for gloss and realtime dynamic lights, the third adds their shadows and
// bloom, and the fourth adds realtime world lighting.
static void M_Lighting1() { Cbuf_AddText(lighting_presets[0]); }
static void M_Lighting2() { Cbuf_AddText(lighting_presets[1]); }
static void M_Lighting3() { Cbuf_AddText(lighting_presets[2]); }
static void M_Lighting4() { Cbuf_AddText(lighting_presets[3]); }

// These macros fill MenuOptionRow by position, so they must follow its field order. An ACTION row
// has no variable and no change callback, so it responds to Enter alone apart from the change
// sound.
#define ACTION(caption, action) \
  { caption, ROW_TEXT, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, action }
// Passes lo and hi twice, making the drawn range and the clamping limits the same. A row that
// needs them to differ has to be written out in full.
#define SLIDER(caption, var, lo, hi, step, flags, enabled) \
  { caption, ROW_SLIDER, var, lo, hi, step, lo, hi, flags, enabled, nullptr, nullptr, nullptr }
// With shown and change null, the box reads its variable as nonzero and flips it with M_Toggle.
// Rows that give one callback give both, so that what is displayed agrees with what a toggle does.
#define CHECK(caption, var, enabled, shown, change) \
  { caption, ROW_CHECK, var, 0, 0, 0, 0, 0, 0, enabled, shown, change, nullptr }

// Row order here is the order on screen, and captions are padded to 22 characters. Brightness is
// spelled out because its two ranges differ, 1 to 2 and 1 to 4. Custom Brightness is spelled out
// because it needs both a change and an enter callback.
static constexpr MenuOptionRow options_rows[] = {
    ACTION("    Customize controls", M_Options_Keys),
    ACTION("         Go to console", M_Options_Console),
    ACTION("     Reset to defaults", M_Options_Reset),
    ACTION("     Change Video Mode", M_Options_Video),
    SLIDER("             Crosshair", "crosshair", 0, 7, 1, ROW_INTEGER, nullptr),
    SLIDER("           Mouse Speed", "sensitivity", 1, 50, 0.5f, 0, nullptr),
    CHECK("          Invert Mouse", "m_pitch", nullptr, M_Options_Inverted, M_Options_InvertMouse),
    SLIDER("         Field of View", "fov", 1, 170, 1, ROW_INTEGER, nullptr),
    CHECK("            Always Run", "cl_forwardspeed", nullptr, M_Options_Running, M_Options_AlwaysRun),
    CHECK("        Show Framerate", "showfps", nullptr, nullptr, nullptr),
    CHECK("    Show Date and Time", "showdate", nullptr, M_Options_DateShown, M_Options_DateAndTime),
    {"     Custom Brightness", ROW_TEXT, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, M_Options_Nothing,
     M_Options_ColorControl},
    SLIDER("       Game Brightness", "r_hdr_scenebrightness", 1, 4, 0.0625f, 0, nullptr),
    {"            Brightness", ROW_SLIDER, "v_contrast", 1, 2, 0.0625f, 1, 4, 0, nullptr, nullptr, nullptr, nullptr},
    SLIDER("                 Gamma", "v_gamma", 0.5f, 3, 0.0625f, 0, nullptr),
    SLIDER("          Sound Volume", "volume", 0, 1, 0.0625f, 0, M_Options_SoundOn),
    SLIDER("          Music Volume", "bgmvolume", 0, 1, 0.0625f, 0, M_Options_MusicOn),
    ACTION("     Customize Effects", M_Options_Effects),
    ACTION("       Effects:  Morvo", M_Effects1),
    ACTION("       Effects: Normal", M_Effects2),
    ACTION("       Effects:   High", M_Effects3),
    ACTION("    Customize Lighting", M_Options_Graphics),
    ACTION("      Lighting: Flares", M_Lighting1),
    ACTION("      Lighting: Normal", M_Lighting2),
    ACTION("      Lighting:   High", M_Lighting3),
    ACTION("      Lighting:   Full", M_Lighting4),
    ACTION("           Browse Mods", M_Options_Mods),
};
enum : int { OPTIONS_ROWS = sizeof(options_rows) / sizeof(options_rows[0]) };
// Adding or removing a row stops the build here until the number is updated, a prompt to check the
// height used in M_Options_Draw as well.
static_assert(OPTIONS_ROWS == 27);
// Kept outside the screen's open and draw calls, so returning from a sub-screen lands on the row
// that was left. It starts at 0, the first row.
static int m_options_cursor;

void M_OptionsMenuCommand() { M_OpenScreen(m_options); }

static void M_OptionsHeading() {
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/p_option");
}

void M_Options_Draw() {
  // Uses the console height up to a cap of 248: a height of 240 gives 240, and 480 gives 248.
  M_LayoutScreen320(M_ConHeight() < 248 ? M_ConHeight() : 248);
  M_OptionsHeading();
  M_OptionRows_Draw(options_rows, OPTIONS_ROWS, m_options_cursor);
}

void M_Options_Key(int key, int) {
  // Escape is taken before the row handler and leads to the main menu, while the effects and
  // graphics screens return here.
  if (key == MK_ESCAPE) {
    M_MainMenuCommand();
    return;
  }
  // Sets the enter sound for every Enter press on this screen, including on checkboxes and
  // sliders. The row handler by itself sets it only for rows with an enter callback.
  if (key == MK_ENTER) m_shared.entersound = true;
  M_OptionRows_Key(options_rows, OPTIONS_ROWS, &m_options_cursor, key);
}

// ---- effects ----

static bool M_BeamsPolygons() { return M_Integer("cl_beams_polygons") != 0; }

// The seven rows tied to M_BeamsPolygons draw as enabled only while cl_beams_polygons is nonzero,
// so the Morvo preset, which clears it, disables them. They are also the rows whose variables no
// effects preset touches, so values tuned here survive a change of preset.
static constexpr MenuOptionRow effects_rows[] = {
    CHECK("             Particles", "cl_particles", nullptr, nullptr, nullptr),
    CHECK(" Morvo-style Particles", "cl_particles_morvo", nullptr, nullptr, nullptr),
    SLIDER("     Particles Quality", "cl_particles_quality", 1, 4, 0.5f, 0, nullptr),
    CHECK("       Explosion Shell", "cl_particles_explosions_shell", nullptr, nullptr, nullptr),
    CHECK("  Explosion Shell Clip", "r_explosionclip", nullptr, nullptr, nullptr),
    CHECK("             Stainmaps", "cl_stainmaps", nullptr, nullptr, nullptr),
    CHECK("Onload Clear Stainmaps", "cl_stainmaps_clearonload", nullptr, nullptr, nullptr),
    CHECK("                Decals", "cl_decals", nullptr, nullptr, nullptr),
    CHECK("        Bullet Impacts", "cl_particles_bulletimpacts", nullptr, nullptr, nullptr),
    CHECK("                 Smoke", "cl_particles_smoke", nullptr, nullptr, nullptr),
    CHECK("                Sparks", "cl_particles_sparks", nullptr, nullptr, nullptr),
    CHECK("               Bubbles", "cl_particles_bubbles", nullptr, nullptr, nullptr),
    CHECK("                 Blood", "cl_particles_blood", nullptr, nullptr, nullptr),
    SLIDER("         Blood Opacity", "cl_particles_blood_alpha", 0.2f, 1, 0.1f, 0, nullptr),
    CHECK("Force New Blood Effect", "cl_particles_blood_bloodhack", nullptr, nullptr, nullptr),
    CHECK("     Polygon Lightning", "cl_beams_polygons", nullptr, nullptr, nullptr),
    CHECK("Smooth Sweep Lightning", "cl_beams_instantaimhack", nullptr, nullptr, nullptr),
    CHECK(" Waist-level Lightning", "cl_beams_morvopositionhack", nullptr, nullptr, nullptr),
    CHECK("   Lightning End Light", "cl_beams_lightatend", nullptr, nullptr, nullptr),
    SLIDER("   Lightning Thickness", "r_lightningbeam_thickness", 1, 10, 1, ROW_INTEGER, M_BeamsPolygons),
    SLIDER("      Lightning Scroll", "r_lightningbeam_scroll", 0, 10, 1, ROW_INTEGER, M_BeamsPolygons),
    SLIDER(" Lightning Repeat Dist", "r_lightningbeam_repeatdistance", 64, 1024, 64, ROW_INTEGER, M_BeamsPolygons),
    SLIDER("   Lightning Color Red", "r_lightningbeam_color_red", 0, 1, 0.1f, 0, M_BeamsPolygons),
    SLIDER(" Lightning Color Green", "r_lightningbeam_color_green", 0, 1, 0.1f, 0, M_BeamsPolygons),
    SLIDER("  Lightning Color Blue", "r_lightningbeam_color_blue", 0, 1, 0.1f, 0, M_BeamsPolygons),
    CHECK(" Lightning ZVB Texture", "r_lightningbeam_zvbtexture", M_BeamsPolygons, nullptr, nullptr),
    CHECK("   Model Interpolation", "r_lerpmodels", nullptr, nullptr, nullptr),
    CHECK("  Sprite Interpolation", "r_lerpsprites", nullptr, nullptr, nullptr),
    CHECK(" Flicker Interpolation", "r_lerplightstyles", nullptr, nullptr, nullptr),
    SLIDER("            View Blend", "gl_polyblend", 0, 1, 0.1f, 0, nullptr),
    SLIDER("Upper Sky Scroll Speed", "r_skyscroll1", -8, 8, 0.1f, 0, nullptr),
    SLIDER("Lower Sky Scroll Speed", "r_skyscroll2", -8, 8, 0.1f, 0, nullptr),
    SLIDER("  Underwater View Warp", "r_waterwarp", 0, 1, 0.1f, 0, nullptr),
    SLIDER(" Water Alpha (opacity)", "r_wateralpha", 0, 1, 0.1f, 0, nullptr),
    SLIDER("        Water Movement", "r_waterscroll", 0, 10, 0.5f, 0, nullptr),
};
enum : int { EFFECTS_ROWS = sizeof(effects_rows) / sizeof(effects_rows[0]) };
static_assert(EFFECTS_ROWS == 35);
static int m_effects_cursor;

void M_EffectsOptionsMenuCommand() { M_OpenScreen(m_options_effects); }

void M_EffectsOptions_Draw() {
  // The cap is 64 more than on the options screen, which matches 8 units for each of the 8 extra
  // rows. Keep the two in proportion when rows are added.
  M_LayoutScreen320(M_ConHeight() < 312 ? M_ConHeight() : 312);
  M_OptionsHeading();
  M_OptionRows_Draw(effects_rows, EFFECTS_ROWS, m_effects_cursor);
}

void M_EffectsOptions_Key(int key, int) {
  if (key == MK_ESCAPE) {
    M_OptionsMenuCommand();
    return;
  }
  M_OptionRows_Key(effects_rows, EFFECTS_ROWS, &m_effects_cursor, key);
}

// ---- graphics ----

static bool M_NoFlashblend() { return !M_Integer("gl_flashblend"); }
// Bloom and HDR are linked through these tests: the plain bloom row is enabled while r_hdr is off,
// the HDR range and glow rows while it is on, and the shared bloom settings when either is on.
static bool M_NoHdr() { return !M_Integer("r_hdr"); }
static bool M_Hdr() { return M_Integer("r_hdr") != 0; }
static bool M_HdrOrBloom() { return M_Integer("r_hdr") || M_Integer("r_bloom"); }
// Used as a change callback with no enter callback, so left, right and Enter all queue the
// restart. The line end closes the command, keeping later queued text apart from it.
static void M_RestartRenderer(int) { Cbuf_AddText("r_restart\n"); }

// Scene Brightness shares r_hdr_scenebrightness with Game Brightness on the options screen but has
// a lower limit of 0.25 instead of 1. A value of 0.5 chosen here becomes 1 as soon as it is
// stepped there, in either direction.
static constexpr MenuOptionRow graphics_rows[] = {
    SLIDER("      Corona Intensity", "r_coronas", 0, 4, 0.125f, 0, nullptr),
    CHECK("      Use Only Coronas", "gl_flashblend", nullptr, nullptr, nullptr),
    SLIDER("            Gloss Mode", "r_shadow_gloss", 0, 2, 1, ROW_INTEGER, nullptr),
    CHECK("            RT DLights", "r_shadow_realtime_dlight", M_NoFlashblend, nullptr, nullptr),
    CHECK("     RT DLight Shadows", "r_shadow_realtime_dlight_shadows", M_NoFlashblend, nullptr, nullptr),
    CHECK("              RT World", "r_shadow_realtime_world", nullptr, nullptr, nullptr),
    SLIDER("    RT World Lightmaps", "r_shadow_realtime_world_lightmaps", 0, 1, 0.1f, 0, nullptr),
    CHECK("       RT World Shadow", "r_shadow_realtime_world_shadows", nullptr, nullptr, nullptr),
    SLIDER("      Scene Brightness", "r_hdr_scenebrightness", 0.25f, 4, 0.125f, 0, nullptr),
    CHECK("          Bloom Effect", "r_bloom", M_NoHdr, nullptr, nullptr),
    CHECK("      HDR Bloom Effect", "r_hdr", nullptr, nullptr, nullptr),
    SLIDER("     HDR Dynamic Range", "r_hdr_range", 1, 16, 0.25f, 0, M_Hdr),
    SLIDER("    HDR Glow Intensity", "r_hdr_glowintensity", 0, 4, 0.25f, 0, M_Hdr),
    SLIDER("     Bloom Color Scale", "r_bloom_colorscale", 0.0625f, 1, 0.0625f, 0, M_HdrOrBloom),
    SLIDER("  Bloom Color Subtract", "r_bloom_colorsubtract", 0, 0.9375f, 0.0625f, 0, M_HdrOrBloom),
    SLIDER("  Bloom Color Exponent", "r_bloom_colorexponent", 1, 8, 0, ROW_SCALE, M_HdrOrBloom),
    SLIDER("       Bloom Intensity", "r_bloom_brighten", 1, 4, 0.0625f, 0, M_HdrOrBloom),
    SLIDER("            Bloom Blur", "r_bloom_blur", 1, 16, 1, 0, M_HdrOrBloom),
    SLIDER("      Bloom Resolution", "r_bloom_resolution", 64, 2048, 64, 0, M_HdrOrBloom),
    {"      Restart Renderer", ROW_TEXT, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, M_RestartRenderer, nullptr},
};
enum : int { GRAPHICS_ROWS = sizeof(graphics_rows) / sizeof(graphics_rows[0]) };
static_assert(GRAPHICS_ROWS == 20);
static int m_graphics_cursor;

void M_GraphicsOptionsMenuCommand() { M_OpenScreen(m_options_graphics); }

void M_GraphicsOptions_Draw() {
  // The height is a fixed 200 whatever the console height, unlike the two longer lists.
  M_LayoutScreen320(200);
  M_OptionsHeading();
  M_OptionRows_Draw(graphics_rows, GRAPHICS_ROWS, m_graphics_cursor);
}

void M_GraphicsOptions_Key(int key, int) {
  if (key == MK_ESCAPE) {
    M_OptionsMenuCommand();
    return;
  }
  M_OptionRows_Key(graphics_rows, GRAPHICS_ROWS, &m_graphics_cursor, key);
}
