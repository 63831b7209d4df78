// The status-bar module: registration, the pictures of each game mode, the
// bar-relative drawing helpers and numbers, the HUD order of a frame with
// the classic bar, inventory and face, the crosshair and the pointer cursor.
#include "hud/sbar.h"

#include <cstdio>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/text.h"
#include "host/palette.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "csprogs/csprogs.h"
#include "render/render.h"

// Loads the status-bar pictures for the current game mode and draws the HUD of each frame.
// Sbar_Start fills sb_pics, and Sbar_RenderHud then chooses between scoreboard, intermission
// screens and the mode's own layout, followed by crosshair and pointer. The classic layout sets
// sbar_x and sbar_y first, because the drawing helpers add them to their coordinates. Pictures a
// mode does not load stay null, and the helpers skip them, which lets modes share drawing code.
bool sb_showscores;
SbarPictures sb_pics;
// Top left corner of the bar in virtual screen units. Coordinates passed to the Sbar_ helpers are
// relative to it, so strips above the bar use a negative y.
int sbar_x, sbar_y;

Cvar showfps = {CVAR_SAVE, "showfps", "0", "shows your rendered fps (frames per second)"};
Cvar showsound = {CVAR_SAVE, "showsound", "0",
                  "shows number of active sound sources, sound latency, and other statistics"};
Cvar showblur = {CVAR_SAVE, "showblur", "0", "shows the current alpha level of motionblur"};
Cvar showspeed = {
    CVAR_SAVE, "showspeed", "0",
    "shows your current speed (mu per second); number selects unit: 1 = mu/s, 2 = m/s, 3 = km/h, 4 = mph, 5 = knots"};
Cvar showtopspeed = {CVAR_SAVE, "showtopspeed", "0",
                     "shows your top speed (kept on screen for max 3 seconds); value -1 takes over the unit from "
                     "showspeed, otherwise it's an unit number just like in showspeed"};
Cvar showtime = {CVAR_SAVE, "showtime", "0", "shows current time of day (useful on screenshots)"};
Cvar showtime_format = {CVAR_SAVE, "showtime_format", "%H:%M:%S", "format string for time of day"};
Cvar showdate = {CVAR_SAVE, "showdate", "0", "shows current date (useful on screenshots)"};
Cvar showdate_format = {CVAR_SAVE, "showdate_format", "%Y-%m-%d", "format string for date"};
Cvar sbar_alpha_bg = {CVAR_SAVE, "sbar_alpha_bg", "0.4", "opacity value of the statusbar background image"};
Cvar sbar_alpha_fg = {CVAR_SAVE, "sbar_alpha_fg", "1", "opacity value of the statusbar weapon/item icons and numbers"};
Cvar sbar_hudselector = {CVAR_SAVE, "sbar_hudselector", "0",
                         "selects which of the builtin hud layouts to use (meaning is somewhat dependent on gamemode, "
                         "so lumora has a very different set of hud layouts than morvo for example)"};
Cvar sbar_scorerank = {CVAR_SAVE, "sbar_scorerank", "1",
                       "shows an overlay for your score (or team score) and rank in the scoreboard"};
Cvar sbar_gametime = {CVAR_SAVE, "sbar_gametime", "1",
                      "shows an overlay for the time left in the current match/level (or current game time if there is "
                      "no timelimit set)"};
Cvar sbar_miniscoreboard_size = {CVAR_SAVE, "sbar_miniscoreboard_size", "-1",
                                 "sets the size of the mini deathmatch overlay in items, or disables it when set to 0, "
                                 "or sets it to a sane default when set to -1"};
Cvar sbar_info_pos = {CVAR_SAVE, "sbar_info_pos", "0",
                      "pixel position of the info strings (such as showfps), from the bottom"};
// Declared without CVAR_SAVE, unlike the other variables here.
Cvar cl_deathscoreboard = {0, "cl_deathscoreboard", "1", "shows scoreboard (+showscores) while dead"};
Cvar crosshair_color_red = {CVAR_SAVE, "crosshair_color_red", "1", "customizable crosshair color"};
Cvar crosshair_color_green = {CVAR_SAVE, "crosshair_color_green", "0", "customizable crosshair color"};
Cvar crosshair_color_blue = {CVAR_SAVE, "crosshair_color_blue", "0", "customizable crosshair color"};
Cvar crosshair_color_alpha = {CVAR_SAVE, "crosshair_color_alpha", "1", "how opaque the crosshair should be"};
Cvar crosshair_size = {CVAR_SAVE, "crosshair_size", "1", "adjusts size of the crosshair on the screen"};
Cvar sbar_flagstatus_right = {CVAR_SAVE, "sbar_flagstatus_right", "0", "moves Lumora flag status icons to the right"};
Cvar sbar_flagstatus_pos = {CVAR_SAVE, "sbar_flagstatus_pos", "115",
                            "pixel position of the Lumora flag status icons, from the bottom"};

namespace {

// Item bits of the items stat that more than one mode reads.
enum : int {
  // These are bits 17 to 20 and 22. Sbar_DrawItemBar tests the same bits as 1 << (17 + k), so the
  // two must stay in step.
  IT_KEY1 = 131072,
  IT_KEY2 = 262144,
  IT_INVISIBILITY = 524288,
  IT_INVULNERABILITY = 1048576,
  IT_QUAD = 4194304,
};

// The order matches bits 0 to 6 of the items stat, because the item bar uses one index for both
// the bit and the picture.
constexpr const char* kWeaponWords[7] = {"shotgun", "sshotgun", "nailgun", "snailgun",
                                         "rlaunch", "srlaunch", "lightng"};
// The order is fixed by the column numbers 0 to 4 that Sbar_DrawItemBar uses for extra_weapons.
constexpr const char* kBelvarinWords[5] = {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"};

CachePic* Pic(const char* name) { return Draw_CachePicDefault(name); }
// The format must contain exactly one integer conversion, as n is its only argument.
CachePic* PicF(const char* format, int n) {
  char name[128];
  Text_Snprintf(name, sizeof(name), format, n);
  return Draw_CachePicDefault(name);
}
CachePic* PicWord(const char* format, const char* word) {
  char name[128];
  Text_Snprintf(name, sizeof(name), format, word);
  return Draw_CachePicDefault(name);
}
CachePic* PicFlash(int n, const char* word) {
  char name[128];
  Text_Snprintf(name, sizeof(name), "gfx/inva%i_%s", n, word);
  return Draw_CachePicDefault(name);
}

// Fills the tables that the classic layout indexes by number, so positions matter more than names.
// The mode-specific pictures at the end are loaded only in the mode that draws them.
void CacheClassic() {
  SbarPictures& p = sb_pics;
  p.disc = Pic("gfx/disc");
  for (int i = 0; i < 10; i++) {
    p.nums[0][i] = PicF("gfx/num_%i", i);
    p.nums[1][i] = PicF("gfx/anum_%i", i);
  }
  // Slot 10 after the digits is the minus sign; the number helpers map '-' to it.
  p.nums[0][10] = Pic("gfx/num_minus");
  p.nums[1][10] = Pic("gfx/anum_minus");
  p.colon = Pic("gfx/num_colon");
  p.slash = Pic("gfx/num_slash");
  // Rows follow FlashRow: 0 is owned, 1 is the active weapon, and 2 to 6 are the five flash
  // frames.
  for (int i = 0; i < 7; i++) {
    p.weapons[0][i] = PicWord("gfx/inv_%s", kWeaponWords[i]);
    p.weapons[1][i] = PicWord("gfx/inv2_%s", kWeaponWords[i]);
    for (int f = 1; f <= 5; f++) p.weapons[1 + f][i] = PicFlash(f, kWeaponWords[i]);
  }
  p.ammo[0] = Pic("gfx/sb_shells");
  p.ammo[1] = Pic("gfx/sb_nails");
  p.ammo[2] = Pic("gfx/sb_rocket");
  p.ammo[3] = Pic("gfx/sb_cells");
  p.armor[0] = Pic("gfx/sb_armor1");
  p.armor[1] = Pic("gfx/sb_armor2");
  p.armor[2] = Pic("gfx/sb_armor3");
  const char* items[6] = {"gfx/sb_key1", "gfx/sb_key2", "gfx/sb_invis", "gfx/sb_invuln", "gfx/sb_suit", "gfx/sb_quad"};
  for (int i = 0; i < 6; i++) p.items[i] = Pic(items[i]);
  for (int i = 0; i < 4; i++) p.sigil[i] = PicF("gfx/sb_sigil%i", i + 1);
  // Stored in reverse, so that a higher row means better health: face1 lands in row 4, which
  // Sbar_DrawPortrait picks at 80 health and above. Column 1 holds the variant shown while
  // faceanimtime runs.
  for (int i = 0; i < 5; i++) {
    p.faces[4 - i][0] = PicF("gfx/face%i", i + 1);
    p.faces[4 - i][1] = PicF("gfx/face_p%i", i + 1);
  }
  p.face_invis = Pic("gfx/face_invis");
  p.face_invuln = Pic("gfx/face_invul2");
  p.face_invis_invuln = Pic("gfx/face_inv2");
  p.face_quad = Pic("gfx/face_quad");
  p.sbar = Pic("gfx/sbar");
  p.ibar = Pic("gfx/ibar");
  p.scorebar = Pic("gfx/scorebar");
  if (game_mode == GAME_BELVARIN) {
    for (int i = 0; i < 5; i++) {
      p.extra_weapons[0][i] = PicWord("gfx/inv_%s", kBelvarinWords[i]);
      p.extra_weapons[1][i] = PicWord("gfx/inv2_%s", kBelvarinWords[i]);
      for (int f = 1; f <= 5; f++) p.extra_weapons[1 + f][i] = PicFlash(f, kBelvarinWords[i]);
    }
    p.belvarin_items[0] = Pic("gfx/sb_wsuit");
    p.belvarin_items[1] = Pic("gfx/sb_eshld");
  } else if (game_mode == GAME_ORVASH) {
    p.orvash_invbar[0] = Pic("gfx/r_invbar1");
    p.orvash_invbar[1] = Pic("gfx/r_invbar2");
    const char* weapons[5] = {"gfx/r_lava", "gfx/r_superlava", "gfx/r_gren", "gfx/r_multirock", "gfx/r_plasma"};
    for (int i = 0; i < 5; i++) p.orvash_weapons[i] = Pic(weapons[i]);
    p.orvash_items[0] = Pic("gfx/r_shield1");
    p.orvash_items[1] = Pic("gfx/r_agrav1");
    p.orvash_teambord = Pic("gfx/r_teambord");
    p.orvash_ammo[0] = Pic("gfx/r_ammolava");
    p.orvash_ammo[1] = Pic("gfx/r_ammomulti");
    p.orvash_ammo[2] = Pic("gfx/r_ammoplasma");
  }
}

// Uses the shared tables in its own way: only the first number set is loaded, and weapons has just
// row 0, with nine entries.
void CacheLumora() {
  SbarPictures& p = sb_pics;
  for (int i = 0; i < 10; i++) p.nums[0][i] = PicF("gfx/num_%i", i);
  p.nums[0][10] = Pic("gfx/num_minus");
  p.colon = Pic("gfx/num_colon");
  p.ammo[0] = Pic("gfx/sb_shells");
  p.ammo[1] = Pic("gfx/sb_bullets");
  p.ammo[2] = Pic("gfx/sb_rocket");
  p.ammo[3] = Pic("gfx/sb_cells");
  p.armor[0] = Pic("gfx/sb_armor");
  p.health = Pic("gfx/sb_health");
  const char* low[4] = {"gfx/sb_slowmo", "gfx/sb_invinc", "gfx/sb_energy", "gfx/sb_str"};
  // Entries 2 to 5 and, below, 11 to 17 are filled; the indexes between them stay null.
  for (int i = 0; i < 4; i++) p.items[2 + i] = Pic(low[i]);
  const char* flags[7] = {"gfx/sb_flag_red_taken",    "gfx/sb_flag_red_lost",   "gfx/sb_flag_red_carrying",
                          "gfx/sb_key_carrying",      "gfx/sb_flag_blue_taken", "gfx/sb_flag_blue_lost",
                          "gfx/sb_flag_blue_carrying"};
  for (int i = 0; i < 7; i++) p.items[11 + i] = Pic(flags[i]);
  p.sbar = Pic("gfx/sbar");
  p.sbar_minimal = Pic("gfx/sbar_minimal");
  p.sbar_overlay = Pic("gfx/sbar_overlay");
  for (int i = 0; i < 9; i++) p.weapons[0][i] = PicF("gfx/inv_weapon%i", i);
}

// Loads no minus picture, so nums[0][10] stays null and the number helpers leave a blank column
// for a minus sign.
void CacheEmch() {
  SbarPictures& p = sb_pics;
  p.disc = Pic("gfx/disc");
  for (int i = 0; i < 10; i++) p.nums[0][i] = PicF("gfx/num_%i", i);
  p.health = Pic("gfx/hud_health");
  p.ammo[0] = Pic("gfx/sb_shells");
  p.ammo[1] = Pic("gfx/sb_nails");
  p.ammo[2] = Pic("gfx/sb_rocket");
  p.ammo[3] = Pic("gfx/sb_cells");
  p.armor[0] = Pic("gfx/sb_armor1");
  p.armor[1] = Pic("gfx/sb_armor2");
  p.armor[2] = Pic("gfx/sb_armor3");
}

void CacheKorvani() {
  const char* names[9] = {"gfx/hud/crosshair_center", "gfx/hud/crosshair_line",  "gfx/hud/crosshair_health",
                          "gfx/hud/crosshair_clip",   "gfx/hud/crosshair_ammo",  "gfx/hud/crosshair_background",
                          "gfx/hud/crosshair_left1",  "gfx/hud/crosshair_left2", "gfx/hud/crosshair_right"};
  for (int i = 0; i < 9; i++) sb_pics.korvani[i] = Pic(names[i]);
}

float CvarValue(const char* name) { return Cvar_ValueOf(name); }

// Armour picture by the three armour bits, highest first; null when none.
CachePic* ArmorPicture(int items, int bit3, int bit2, int bit1) {
  if (items & bit3) return sb_pics.armor[2];
  if (items & bit2) return sb_pics.armor[1];
  if (items & bit1) return sb_pics.armor[0];
  return nullptr;
}

// Flash row of an owned weapon picked up at `picked`.
int FlashRow(double picked, int bit) {
  double e = cl.time - picked;
  // A pickup time ahead of the clock shows the first flash frame; a negative time would otherwise
  // give a wrong row.
  if (e < 0) return 2;
  // Comparing with 1 before the cast keeps a very old pickup from overflowing the int.
  const int f = e < 1 ? static_cast<int>(e * 10) : 10;
  if (f < 10) return f % 5 + 2;
  return cl.stats[STAT_ACTIVEWEAPON] == bit ? 1 : 0;
}

// Draws from back to front: item strip, bar background, then armour, face, health and ammo on top.
// GAME_HOLLOWMERE2 goes without the item strip, the armour and the faded score bar.
void DrawClassicHud() {
  const int items = cl.stats[STAT_ITEMS];
  const bool hollowmere = game_mode == GAME_HOLLOWMERE2;
  // The bar is 320 x 24 units, centred at the bottom. Set before anything else, since each helper
  // below adds this origin.
  sbar_y = vid_conheight.integer - 24;
  sbar_x = (vid_conwidth.integer - 320) / 2;
  // More than 24 lines means there is room for the strip above the bar itself.
  if (scr_state.sbar_lines > 24) {
    if (!hollowmere) Sbar_DrawItemBar();
    if (!cl.is_local_game && game_mode != GAME_CINDERMARCH) Sbar_DrawFragStrip();
  }
  // Replaces the rest of the bar while the player is dead. The test comes before the one for zero
  // bar lines, so the scores appear even when the bar is hidden.
  if (cl.stats[STAT_HEALTH] <= 0 && cl_deathscoreboard.integer) {
    if (!hollowmere) Sbar_PicFaded(0, 0, sb_pics.scorebar, sbar_alpha_bg.value);
    Sbar_DrawScoresView();
    return;
  }
  if (scr_state.sbar_lines == 0) return;
  Sbar_PicFaded(0, 0, sb_pics.sbar, sbar_alpha_bg.value);
  // This mode shows its keys here on the main bar; the item strip leaves out the same two.
  if (game_mode == GAME_BELVARIN) {
    if (items & IT_KEY1) Sbar_PicAt(209, 3, sb_pics.items[0]);
    if (items & IT_KEY2) Sbar_PicAt(209, 12, sb_pics.items[1]);
  }
  if (!hollowmere) {
    if (items & IT_INVULNERABILITY) {
      // While invulnerable, a fixed 666 and the disc picture take the place of the armour value
      // and icon.
      Sbar_DrawNumber(24, 0, 666, 3, true);
      Sbar_PicAt(0, 0, sb_pics.disc);
    } else {
      const int armor = cl.stats[STAT_ARMOR];
      // The alternate digits mark a low value: 25 or less for armour and health, 10 or less for
      // ammo.
      Sbar_DrawNumber(24, 0, armor, 3, armor <= 25);
      // GAME_ORVASH keeps its armour in bits 23 to 25 instead of 13 to 15. With no armour bit the
      // result is null, and Sbar_PicAt then draws nothing.
      CachePic* pic = game_mode == GAME_ORVASH ? ArmorPicture(items, 33554432, 16777216, 8388608)
                                               : ArmorPicture(items, 32768, 16384, 8192);
      Sbar_PicAt(0, 0, pic);
    }
  }
  Sbar_DrawPortrait();
  const int health = cl.stats[STAT_HEALTH];
  Sbar_DrawNumber(136, 0, health, 3, health <= 25);
  CachePic* ammo = nullptr;
  if (game_mode == GAME_ORVASH) {
    // The first bit that is set wins. The first four entries use the common ammo pictures, the
    // last three the mode's own, so entry 4 is orvash_ammo[0].
    const int bits[7] = {128, 256, 512, 1024, 67108864, 134217728, 268435456};
    for (int i = 0; i < 7 && !ammo; i++)
      if (items & bits[i]) ammo = i < 4 ? sb_pics.ammo[i] : sb_pics.orvash_ammo[i - 4];
  } else {
    // Bits 8 to 11 stand for the four ammo pictures in order; the first one set ends the search.
    for (int i = 0; i < 4 && !ammo; i++)
      if (items & (256 << i)) ammo = sb_pics.ammo[i];
  }
  if (ammo) Sbar_PicAt(224, 0, ammo);
  const int shown = cl.stats[STAT_AMMO];
  Sbar_DrawNumber(248, 0, shown, 3, shown <= 10);
  // The ranking and clock are left out of a local game whose gametype is 0.
  if (!cl.is_local_game || cl.gametype != 0) {
    if (game_mode == GAME_CINDERMARCH)
      Sbar_DrawMiniRanking(0, 0);
    else
      Sbar_DrawMiniRanking(sbar_x + 324, vid_conheight.integer - 64);
    Sbar_DrawRankAndClock(24);
  }
}

void DrawCrosshair() {
  const int number = Cvar_IntegerValueOf("crosshair");
  if (!cl.vm_draw_crosshair || CvarValue("crosshair") <= 0 || cl.intermission || CvarValue("r_letterbox") != 0) return;
  char name[64];
  Text_Snprintf(name, sizeof(name), "gfx/crosshair%i", number);
  CachePic* pic = Draw_CachePicDefault(name);
  // Has to come before the size is computed, as it also rules out a null pic. An unknown crosshair
  // number therefore draws nothing.
  if (!Sbar_PictureShown(pic)) return;
  const float w = pic->width * crosshair_size.value, h = pic->height * crosshair_size.value;
  // Half of the space left over on each axis centres the scaled picture.
  Draw_Pic((vid_conwidth.value - w) * 0.5f, (vid_conheight.value - h) * 0.5f, pic, w, h, crosshair_color_red.value,
           crosshair_color_green.value, crosshair_color_blue.value, crosshair_color_alpha.value, 0);
}

void DrawPointer() {
  if (cl_talvorcursor.value <= 0) return;
  char name[64];
  // The number is padded to three digits, so 7 asks for gfx/talvorcursor007.
  Text_Snprintf(name, sizeof(name), "gfx/talvorcursor%03i", cl_talvorcursor.integer);
  CachePic* pic = Draw_CachePicDefault(name);
  if (!Sbar_PictureShown(pic)) return;
  // cursor_screen runs from -1 to 1 across the screen: 0 becomes 320 at a width of 640. The
  // picture's top left corner goes to that point.
  Draw_Pic((cl.current_move.cursor_screen[0] + 1) * 0.5f * vid_conwidth.value,
           (cl.current_move.cursor_screen[1] + 1) * 0.5f * vid_conheight.value, pic, 0, 0, 1, 1, 1, 1, 0);
}

}  // namespace

// Hooks the module into the engine: commands, variables, and the callbacks the renderer uses to
// start and stop it. A variable added above also has to be added to this list to be registered.
void Sbar_Register() {
  Cmd_AddCommand("+showscores", Sbar_ShowScoresCommand, "show scoreboard");
  Cmd_AddCommand("-showscores", Sbar_HideScoresCommand, "hide scoreboard");
  Cvar* vars[] = {&showfps,
                  &showsound,
                  &showblur,
                  &showspeed,
                  &showtopspeed,
                  &showtime,
                  &showtime_format,
                  &showdate,
                  &showdate_format,
                  &sbar_alpha_bg,
                  &sbar_alpha_fg,
                  &sbar_hudselector,
                  &sbar_scorerank,
                  &sbar_gametime,
                  &sbar_miniscoreboard_size,
                  &sbar_info_pos,
                  &cl_deathscoreboard,
                  &crosshair_color_red,
                  &crosshair_color_green,
                  &crosshair_color_blue,
                  &crosshair_color_alpha,
                  &crosshair_size};
  for (Cvar* v : vars) Cvar_RegisterVariable(v);
  // Only this mode has flag icons, so elsewhere these two names are not registered.
  if (game_mode == GAME_LUMORA) {
    Cvar_RegisterVariable(&sbar_flagstatus_right);
    Cvar_RegisterVariable(&sbar_flagstatus_pos);
  }
  R_RegisterModule("sbar", Sbar_Start, Sbar_Shutdown, Sbar_NewMap);
}

// Empties sb_pics before loading, so no picture from an earlier start survives and whatever this
// mode leaves out is null. The four intermission and ranking pictures at the end are loaded for
// each mode.
void Sbar_Start() {
  sb_pics = SbarPictures{};
  switch (game_mode) {
    case GAME_GMORVO:
    case GAME_WYRDFALL:
      break;
    case GAME_KORVANI:
      CacheKorvani();
      break;
    case GAME_EMCH:
      CacheEmch();
      break;
    case GAME_LUMORA:
      CacheLumora();
      break;
    default:
      CacheClassic();
      break;
  }
  sb_pics.ranking = Pic("gfx/ranking");
  sb_pics.complete = Pic("gfx/complete");
  sb_pics.inter = Pic("gfx/inter");
  sb_pics.finale = Pic("gfx/finale");
}

void Sbar_Shutdown() {}
void Sbar_NewMap() {}

void Sbar_ShowScoresCommand() {
  // A repeated press while the scores are already up does not notify the client program again.
  if (sb_showscores) return;
  sb_showscores = true;
  CL_VM_SetShowScores(true);
}

void Sbar_HideScoresCommand() {
  sb_showscores = false;
  CL_VM_SetShowScores(false);
}

bool Sbar_PictureShown(CachePic* pic) {
  if (!pic) return false;
  RenderTexture* texture = Draw_GetPicTexture(pic);
  return texture && texture != r_texture_notexture;
}

// Draws at the foreground opacity; Sbar_PicFaded is the same with an alpha from the caller.
void Sbar_PicAt(float x, float y, CachePic* pic) {
  if (!Sbar_PictureShown(pic)) return;
  Draw_Pic(sbar_x + x, sbar_y + y, pic, 0, 0, 1, 1, 1, sbar_alpha_fg.value, 0);
}

void Sbar_PicSized(float x, float y, CachePic* pic, float alpha, float width, float height) {
  if (!Sbar_PictureShown(pic)) return;
  Draw_Pic(sbar_x + x, sbar_y + y, pic, width, height, 1, 1, 1, alpha, 0);
}

void Sbar_PicFaded(float x, float y, CachePic* pic, float alpha) {
  if (!Sbar_PictureShown(pic)) return;
  Draw_Pic(sbar_x + x, sbar_y + y, pic, 0, 0, 1, 1, 1, alpha, 0);
}

// Adds 4 to x, which is why callers here subtract 4 from their column. Colour codes are off, so
// '^' is drawn as itself, and character 0 draws nothing.
void Sbar_CharAt(float x, float y, int character) {
  char text[2] = {static_cast<char>(character), 0};
  Draw_String(sbar_x + x + 4, sbar_y + y, text, 1, 8, 8, 1, 1, 1, 1, 1, sbar_alpha_fg.value, 0, nullptr, true,
              FONT_SBAR);
}

// The length of 0 means up to the terminator. Colour codes are obeyed, and x gets no extra 4
// units, unlike Sbar_CharAt.
void Sbar_TextAt(float x, float y, const char* text) {
  Draw_String(sbar_x + x, sbar_y + y, text, 0, 8, 8, 1, 1, 1, 1, 1, sbar_alpha_fg.value, 0, nullptr, false, FONT_SBAR);
}

// The characters of a printed number that fit `digits` columns, and the
// columns to skip so that they end at the right edge.
static const char* SbarFitNumber(char* text, size_t size, int value, int digits, int* skip) {
  // Negative digits ask for zero padding: 7 with -3 prints "007". The "%0*i" form takes a width
  // and a value, while "%i" takes only the first argument, so that one must be the value in the
  // other case.
  int length = Text_Snprintf(text, size, digits < 0 ? "%0*i" : "%i", digits < 0 ? -digits : value, value);
  if (digits < 0) digits = -digits;
  // Clamps the length to what the buffer really holds, so the pointer returned below stays inside
  // it.
  if (length < 0) length = 0;
  if (length >= static_cast<int>(size)) length = static_cast<int>(size) - 1;
  *skip = length < digits ? digits - length : 0;
  // Keeps the rightmost characters of a number that is too long: 1234 in 3 columns shows 234. The
  // cut drops a leading minus sign first.
  return length > digits ? text + (length - digits) : text;
}

// Right-aligns the value in columns 24 units wide: 7 in 3 columns skips two and starts at x + 48.
// A character without a picture leaves its column blank, since the loop still moves on.
void Sbar_DrawNumber(int x, int y, int value, int digits, bool alternate) {
  char text[32];
  int skip;
  const char* p = SbarFitNumber(text, sizeof(text), value, digits, &skip);
  float px = sbar_x + x + skip * 24.0f;
  for (; *p; p++, px += 24) {
    const int index = *p == '-' ? 10 : *p - '0';
    if (index < 0 || index > 10 || !Sbar_PictureShown(sb_pics.nums[alternate ? 1 : 0][index])) continue;
    Draw_Pic(px, sbar_y + y, sb_pics.nums[alternate ? 1 : 0][index], 0, 0, 1, 1, 1, sbar_alpha_fg.value, 0);
  }
}

// Works like Sbar_DrawNumber with a free letter size and tint, but uses only the first number set.
// The alpha is multiplied by sbar_alpha_fg, so the user's opacity still applies.
void Sbar_DrawTintedNumber(float x, float y, int value, int digits, float lettersize, float red, float green,
                           float blue, float alpha, int flags) {
  char text[32];
  int skip;
  const char* p = SbarFitNumber(text, sizeof(text), value, digits, &skip);
  float px = sbar_x + x + skip * lettersize;
  for (; *p; p++, px += lettersize) {
    const int index = *p == '-' ? 10 : *p - '0';
    if (index < 0 || index > 10 || !Sbar_PictureShown(sb_pics.nums[0][index])) continue;
    Draw_Pic(px, sbar_y + y, sb_pics.nums[0][index], lettersize, lettersize, red, green, blue,
             alpha * sbar_alpha_fg.value, flags);
  }
}

// Draws the strip 24 units above the bar in layers: background, weapons, mode-specific weapons
// over them, ammo counts, then items. Later pictures cover earlier ones in the same slot, so the
// order of the blocks matters.
void Sbar_DrawItemBar() {
  const int items = cl.stats[STAT_ITEMS];
  const int active = cl.stats[STAT_ACTIVEWEAPON];
  CachePic* background = sb_pics.ibar;
  if (game_mode == GAME_ORVASH) background = sb_pics.orvash_invbar[active >= 4096 ? 0 : 1];
  Sbar_PicFaded(0, -24, background, sbar_alpha_bg.value);
  for (int i = 0; i < 7; i++) {
    if (!(items & (1 << i))) continue;
    Sbar_PicFaded(24 * i, -16, sb_pics.weapons[FlashRow(cl.item_gettime[i], 1 << i)][i], sbar_alpha_bg.value);
  }
  if (game_mode == GAME_BELVARIN) {
    // Column j is tied to its bit: 23 and 7 have slots of their own at x 176 and 200, while 4 and
    // 16 share the slot at x 96, where the common loop has already drawn weapon 4.
    static const int bitnumbers[4] = {23, 7, 4, 16};
    bool grenade_flashing = false;
    for (int j = 0; j < 4; j++) {
      const int bit = bitnumbers[j];
      if (!(items & (1 << bit))) continue;
      // Treats a negative pickup time as 0 before it reaches FlashRow.
      double picked = cl.item_gettime[bit] < 0 ? 0 : cl.item_gettime[bit];
      const int row = FlashRow(picked, 1 << bit);
      if (j < 2) {
        Sbar_PicFaded(176 + 24 * j, -16, sb_pics.extra_weapons[row][j], sbar_alpha_bg.value);
      } else if (j == 2) {
        // With both weapons owned, the picture for bit 4 is used while that weapon flashes or is
        // active. It also sets grenade_flashing, which keeps the next pass from covering it with
        // the picture for bit 16.
        if ((items & 65536) && row != 0) {
          Sbar_PicFaded(96, -16, sb_pics.extra_weapons[row][2], sbar_alpha_bg.value);
          grenade_flashing = true;
        }
      } else if (items & 16) {
        if (!grenade_flashing) Sbar_PicFaded(96, -16, sb_pics.extra_weapons[row][3], sbar_alpha_bg.value);
      } else {
        Sbar_PicFaded(96, -16, sb_pics.extra_weapons[row][4], sbar_alpha_bg.value);
      }
    }
  }
  // Active weapon codes from 4096 up replace the picture in one of the common slots, starting at x
  // 48. 16384 is entry 2 and lands at x 96.
  if (game_mode == GAME_ORVASH && active >= 4096) {
    static const int codes[5] = {4096, 8192, 16384, 32768, 65536};
    for (int i = 0; i < 5; i++)
      if (active == codes[i]) Sbar_PicAt(48 + 24 * i, -16, sb_pics.orvash_weapons[i]);
  }
  for (int i = 0; i < 4; i++) {
    char text[6];
    // Four columns, right aligned: 25 becomes two spaces and "25". Spaces are skipped, and
    // subtracting 30 turns '0' into glyph 18 and '9' into 27.
    Text_Snprintf(text, sizeof(text), "%4i", cl.stats[STAT_SHELLS + i]);
    for (int k = 0; k < 4 && text[k]; k++)
      if (text[k] != ' ') Sbar_CharAt(48 * i + 2 + 8 * k - 4, -24, text[k] - 30);
  }
  for (int k = 0; k < 6; k++) {
    if (game_mode == GAME_BELVARIN && k < 2) continue;
    if (items & (1 << (17 + k))) Sbar_PicAt(192 + 16 * k, -16, sb_pics.items[k]);
  }
  if (game_mode == GAME_BELVARIN) {
    if (items & 16777216) Sbar_PicAt(288, -16, sb_pics.belvarin_items[0]);
    if (items & 33554432) Sbar_PicAt(304, -16, sb_pics.belvarin_items[1]);
  }
  if (game_mode == GAME_ORVASH) {
    if (items & 536870912) Sbar_PicAt(288, -16, sb_pics.orvash_items[0]);
    if (items & 1073741824) Sbar_PicAt(304, -16, sb_pics.orvash_items[1]);
  } else {
    // These four use bits 28 to 31, so the test is unsigned to reach the top bit. GAME_ORVASH
    // gives bits 28 to 30 other meanings, hence the separate branch.
    for (int k = 0; k < 4; k++)
      if (static_cast<uint32_t>(items) & (268435456u << k)) Sbar_PicAt(288 + 8 * k, -16, sb_pics.sigil[k]);
  }
}

// Shows either a team panel with the viewed player's colours and frags, or a face chosen by
// powerups and health. The panel branch returns early, so the two never overlap.
void Sbar_DrawPortrait() {
  const int items = cl.stats[STAT_ITEMS];
  const int teamplay = Cvar_IntegerValueOf("teamplay");
  if (game_mode == GAME_ORVASH && !cl.is_local_game && teamplay >= 4 && teamplay <= 6) {
    Sbar_PicAt(112, 0, sb_pics.orvash_teambord);
    const ScoreRecord* s = Sbar_ViewedPlayer();
    if (!s) return;
    // One byte holds both colours: 0x4D is shirt 4 and pants 13. Each palette entry takes three
    // bytes, hence the factor 3 below.
    const int top = (s->colors >> 4) & 15, bottom = s->colors & 15;
    const unsigned char* up = &Palette_ShirtScoreboard[top * 3];
    const unsigned char* low = &Palette_PantsScoreboard[bottom * 3];
    Draw_Fill(sbar_x + 113, vid_conheight.integer - 21, 22, 9, up[0] / 255.0f, up[1] / 255.0f, up[2] / 255.0f,
              sbar_alpha_fg.value, 0);
    Draw_Fill(sbar_x + 113, vid_conheight.integer - 12, 22, 9, low[0] / 255.0f, low[1] / 255.0f, low[2] / 255.0f,
              sbar_alpha_fg.value, 0);
    char text[16];
    Text_Snprintf(text, sizeof(text), "%3i", s->frags);
    for (int k = 0; k < 3 && text[k]; k++) {
      // With shirt colour 0 the digits are shifted down by 30, and a space would become glyph 2,
      // so it has to be skipped. In the other case a space draws nothing anyway.
      if (top == 0 && text[k] == ' ') continue;
      Sbar_CharAt(113 + 7 * k - 4, 3, top == 0 ? text[k] - 30 : text[k]);
    }
    return;
  }
  CachePic* pic;
  // The combination must be tested first, or one of the single powerup faces would hide it.
  if ((items & (IT_INVISIBILITY | IT_INVULNERABILITY)) == (IT_INVISIBILITY | IT_INVULNERABILITY))
    pic = sb_pics.face_invis_invuln;
  else if (items & IT_QUAD)
    pic = sb_pics.face_quad;
  else if (items & IT_INVISIBILITY)
    pic = sb_pics.face_invis;
  else if (items & IT_INVULNERABILITY)
    pic = sb_pics.face_invuln;
  else {
    // One face per 20 health points, clamped to rows 0 to 4: 65 gives 3, 100 gives 5 and is cut to
    // 4, and negative health gives 0.
    int n = cl.stats[STAT_HEALTH] / 20;
    n = n < 0 ? 0 : n > 4 ? 4 : n;
    pic = sb_pics.faces[n][cl.time <= cl.faceanimtime ? 1 : 0];
  }
  Sbar_PicAt(112, 0, pic);
}

// Player entities count from 1 and the scoreboard from 0. Returns null when there is no scoreboard
// or the view is not on a player, so callers have to check.
const ScoreRecord* Sbar_ViewedPlayer() {
  if (!cl.scoreboard || cl.view_entity < 1 || cl.view_entity > cl.maxclients) return nullptr;
  return &cl.scoreboard[cl.view_entity - 1];
}

// The requested scoreboard wins over the intermission screens, and those win over the normal
// layout. With vm_draw_status_bar off, only the crosshair and the pointer remain.
void Sbar_RenderHud() {
  if (cl.vm_draw_status_bar) {
    if (sb_showscores) {
      Sbar_DrawScoresView();
    } else if (cl.intermission == 1) {
      if (game_mode == GAME_LUMORA) {
        Sbar_DrawLevelStats();
        if (!cl.is_local_game) Sbar_DrawScoreboard();
        // Leaves the function altogether, so this screen gets neither crosshair nor pointer.
        return;
      }
      Sbar_DrawIntermissionStats();
    } else if (cl.intermission == 2) {
      CachePic* pic = sb_pics.finale;
      if (Sbar_PictureShown(pic))
        Draw_Pic((vid_conwidth.integer - pic->width) / 2, 16, pic, 0, 0, 1, 1, 1, sbar_alpha_fg.value, 0);
    } else {
      switch (game_mode) {
        case GAME_GMORVO:
          break;
        case GAME_EMCH:
          Sbar_DrawEmchHud();
          break;
        case GAME_LUMORA:
          Sbar_DrawLumoraHud();
          break;
        case GAME_KORVANI:
          Sbar_DrawKorvaniHud();
          break;
        // GAME_WYRDFALL also ends up here although Sbar_Start loads no classic pictures for it;
        // the picture helpers skip the null entries.
        default:
          DrawClassicHud();
          break;
      }
    }
  }
  // Drawn last so that both lie on top of the HUD. DrawCrosshair checks for an intermission
  // itself, while the pointer can still appear during one.
  DrawCrosshair();
  DrawPointer();
}
