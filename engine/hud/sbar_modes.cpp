// The HUDs that replace the classic status bar in three game modes: the
// Lumora layouts with their weapon slots and flag icons, the three-row
// Emch bar, and the Korvani gauges that follow the damage kick.
#include <cmath>
#include "client/client.h"
#include "core/mathlib.h"
#include "core/text.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/screen.h"

namespace {

float Alpha() { return sbar_alpha_fg.value; }

bool Dead() { return cl_deathscoreboard.integer && cl.stats[STAT_HEALTH] <= 0; }

// Picture of the first ammunition bit 256..2048 that is set, or null.
CachePic* AmmoPicture(int items) {
  for (int i = 0; i < 4; i++)
    if (items & (256 << i)) return sb_pics.ammo[i];
  return nullptr;
}

// Takes screen coordinates and ignores sbar_x and sbar_y, so the flag icons can sit at a screen
// edge while the bar stays centred.
void DrawAbs(float x, float y, CachePic* pic) {
  if (Sbar_PictureShown(pic)) Draw_Pic(x, y, pic, 0, 0, 1, 1, 1, Alpha(), 0);
}

void DrawLumoraFlags(float x, float red_y, float blue_y, float key_y) {
  const int items = cl.stats[STAT_ITEMS];
  // Each flag is a two-bit state, bits 15-16 for red and 17-18 for blue. Zero draws nothing; 1 to
  // 3 pick items[11..13] for red and items[15..17] for blue. When both are 3, the single picture
  // items[14] replaces the pair.
  const int red = (items >> 15) & 3, blue = (items >> 17) & 3;
  if (red == 3 && blue == 3) {
    DrawAbs(x, key_y, sb_pics.items[14]);
    return;
  }
  if (red) DrawAbs(x, red_y, sb_pics.items[10 + red]);
  if (blue) DrawAbs(x, blue_y, sb_pics.items[14 + blue]);
}

void DrawLumoraWeapons(float fade) {
  const int items = cl.stats[STAT_ITEMS];
  const int active = cl.stats[STAT_ACTIVEWEAPON];
  // Bits 0 to 7 fill slots 1 to 8, and the active weapon number runs one ahead of the slot: bit 2
  // is slot 3, highlighted when the active weapon is 4. Slot 0 belongs to bit 4096 and weapon 1.
  for (int i = 0; i < 8; i++)
    if (items & (1 << i)) Sbar_DrawWeaponSlot(i + 1, fade, active == i + 2);
  if (items & 4096) Sbar_DrawWeaponSlot(0, fade, active == 1);
}

void TintByValue(int value, float* rgb) {
  if (value > 200)
    rgb[0] = 0, rgb[1] = 1, rgb[2] = 0;
  else if (value > 100)
    rgb[0] = 0.2f, rgb[1] = 1, rgb[2] = 0.2f;
  else if (value > 50)
    rgb[0] = 0.6f, rgb[1] = 0.7f, rgb[2] = 0.8f;
  else if (value > 25)
    rgb[0] = 1, rgb[1] = 1, rgb[2] = 0.2f;
  else
    rgb[0] = 0.7f, rgb[1] = 0, rgb[2] = 0;
}

// Layout switch read by Sbar_DrawWeaponSlot. Sbar_DrawLumoraHud sets it each frame before either
// layout runs, so a slot drawn from elsewhere uses the last value.
bool lumora_compact;

void DrawLumoraCompact() {
  const int items = cl.stats[STAT_ITEMS];
  sbar_y = vid_conheight.integer - 40;
  sbar_x = (vid_conwidth.integer - 320) / 2;
  // Full strength until 1.1 s after weapontime, then down to a floor of 0.7 at 1.25 s, so the
  // compact weapon row never disappears.
  float fade = 3.2f - 2 * static_cast<float>(cl.time - cl.weapontime);
  fade = fade < 0.7f ? 0.7f : fade > 1 ? 1 : fade;
  const float fx = sbar_flagstatus_right.integer ? vid_conwidth.integer - 74 : 10;
  const float fy = vid_conheight.integer - sbar_flagstatus_pos.value;
  DrawLumoraFlags(fx, fy - 64, fy - 128, fy - 128);
  DrawLumoraWeapons(fade);
  float rgb[3];
  const int armor = cl.stats[STAT_ARMOR], health = cl.stats[STAT_HEALTH], ammo = cl.stats[STAT_AMMO];
  if (armor > 0) {
    Sbar_PicSized(72, 0, sb_pics.armor[0], Alpha(), 24, 24);
    TintByValue(armor, rgb);
    Sbar_DrawTintedNumber(0, 0, armor, 3, 24, rgb[0], rgb[1], rgb[2], 1, 0);
  }
  if (health != 0) {
    Sbar_PicSized(184, 0, sb_pics.health, Alpha(), 24, 24);
    TintByValue(health, rgb);
    Sbar_DrawTintedNumber(112, 0, health, 3, 24, rgb[0], rgb[1], rgb[2], 1, 0);
  }
  // An owned ammunition type keeps the counter visible at zero, in red, instead of hiding it.
  if ((items & (256 | 512 | 1024 | 2048)) || ammo != 0) {
    CachePic* pic = AmmoPicture(items);
    Sbar_PicSized(296, 0, pic, Alpha(), 24, 24);
    if (ammo <= 10)
      Sbar_DrawTintedNumber(224, 0, ammo, 3, 24, 0.7f, 0, 0, 1, 0);
    else
      Sbar_DrawTintedNumber(224, 0, ammo, 3, 24, 0.6f, 0.7f, 0.8f, 1, 0);
  }
  // The ranking gets 160 units to the right of the 320-unit bar; it is left out when that strip
  // would pass the screen edge, as on widths below 639.
  if (sbar_x + 479 < vid_conwidth.integer) Sbar_DrawMiniRanking(sbar_x + 320, sbar_y);
  if (sbar_x > 0) Sbar_DrawRankAndClock(16);
}

void DrawLumoraDefault() {
  const int items = cl.stats[STAT_ITEMS];
  sbar_x = (vid_conwidth.integer - 640) / 2;
  sbar_y = vid_conheight.integer - 47;
  // Unlike the compact row, this list fades out fully: solid for the first second after
  // weapontime, gone at 1.5 s.
  float fade = 3.0f - 2 * static_cast<float>(cl.time - cl.weapontime);
  if (fade > 0) DrawLumoraWeapons(fade > 1 ? 1 : fade);
  Sbar_PicAt(0, 0, scr_state.sbar_lines < 25 ? sb_pics.sbar_minimal : sb_pics.sbar);
  const float fx = sbar_flagstatus_right.integer ? vid_conwidth.integer - 74 : 10;
  DrawLumoraFlags(fx, sbar_y - 117, sbar_y - 177, sbar_y - 179);
  Sbar_DrawTintedNumber(268, 12, cl.stats[STAT_ARMOR], 3, 24, 0.6f, 0.7f, 0.8f, 1, 0);
  const int health = cl.stats[STAT_HEALTH];
  // At 25 or less the number blinks once a second: at time 12.3 it has the normal tint, at 12.7 it
  // is red.
  if (health > 100)
    Sbar_DrawTintedNumber(82, 12, health, 3, 24, 1, 1, 1, 1, 0);
  else if (health > 25 || cl.time - std::floor(cl.time) <= 0.5)
    Sbar_DrawTintedNumber(82, 12, health, 3, 24, 0.6f, 0.7f, 0.8f, 1, 0);
  else
    Sbar_DrawTintedNumber(82, 12, health, 3, 24, 0.7f, 0, 0, 1, 0);
  if (cl.stats[STAT_ACTIVEWEAPON] != 12) {
    CachePic* pic = AmmoPicture(items);
    Sbar_PicAt(519, 0, pic);
    const int ammo = cl.stats[STAT_AMMO];
    if (ammo <= 10)
      Sbar_DrawTintedNumber(447, 12, ammo, 3, 24, 0.7f, 0, 0, 1, 0);
    else
      Sbar_DrawTintedNumber(447, 12, ammo, 3, 24, 0.6f, 0.7f, 0.8f, 1, 0);
  }
  if (scr_state.sbar_lines > 24 && Sbar_PictureShown(sb_pics.sbar_overlay))
    Draw_Pic(sbar_x, sbar_y, sb_pics.sbar_overlay, 0, 0, 1, 1, 1, 1, BLEND2D_MODULATE);
  if (sbar_x + 759 < vid_conwidth.integer) Sbar_DrawMiniRanking(sbar_x + 600, sbar_y);
  if (sbar_x > 0) Sbar_DrawRankAndClock(-16);
}

}  // namespace

void Sbar_DrawWeaponSlot(int slot, float fade, bool selected) {
  // A slot outside 0 to 8 gets no picture, which keeps the index inside the row.
  CachePic* pic = slot >= 0 && slot < 9 ? sb_pics.weapons[0][slot] : nullptr;
  const float c = selected ? 1 : 0.6f;
  if (lumora_compact) {
    // Nine slots of 32 units make the 288-unit row centred here.
    const float x = (vid_conwidth.integer - 288) * 0.5f + 32 * slot;
    if (Sbar_PictureShown(pic)) Draw_Pic(x, vid_conheight.integer - 12, pic, 32, 12, c, c, c, fade * c * Alpha(), 0);
    char text[16];
    Text_Snprintf(text, sizeof(text), "%i", slot + 1);
    Draw_String(x + 2, vid_conheight.integer - 10, text, 0, 8, 8, 1, 1, 1, 1, 0, Alpha(), 0, nullptr, true,
                FONT_DEFAULT);
  } else {
    if (Sbar_PictureShown(pic))
      Draw_Pic(vid_conwidth.integer - 124, 10 + 44 * slot, pic, 120, 40, c, c, 1, fade * Alpha(), 0);
  }
}

void Sbar_DrawLumoraHud() {
  // Tested before the bar height, so a dead player gets the scores even when sbar_lines is 0.
  if (cl.stats[STAT_HEALTH] < 1 && cl_deathscoreboard.integer) {
    sbar_x = (vid_conwidth.integer - 640) / 2;
    sbar_y = vid_conheight.integer - 47;
    Sbar_PicFaded(0, 0, sb_pics.scorebar, sbar_alpha_bg.value);
    Sbar_DrawScoresView();
    return;
  }
  if (scr_state.sbar_lines == 0) return;
  lumora_compact = sbar_hudselector.integer == 1;
  if (lumora_compact)
    DrawLumoraCompact();
  else
    DrawLumoraDefault();
}

void Sbar_DrawEmchHud() {
  if (Dead()) {
    Sbar_DrawScoresView();
    return;
  }
  if (scr_state.sbar_lines == 0) return;
  const int items = cl.stats[STAT_ITEMS];
  sbar_x = 0;
  sbar_y = vid_conheight.integer - 72;
  const int armor = cl.stats[STAT_ARMOR];
  if (armor != 0) {
    // The highest armour bit wins when several are set.
    CachePic* pic = items & 32768   ? sb_pics.armor[2]
                    : items & 16384 ? sb_pics.armor[1]
                    : items & 8192  ? sb_pics.armor[0]
                                    : nullptr;
    Sbar_PicAt(0, 0, pic);
    Sbar_DrawNumber(24, 0, armor, 3, armor <= 25);
  }
  const int health = cl.stats[STAT_HEALTH];
  Sbar_PicAt(0, 24, sb_pics.health);
  Sbar_DrawNumber(24, 24, health, 3, health <= 25);
  CachePic* ammo = AmmoPicture(items);
  if (ammo) Sbar_PicAt(0, 48, ammo);
  Sbar_DrawNumber(24, 48, cl.stats[STAT_AMMO], 3, false);
  if (cl.stats[STAT_SHELLS] != 0) Sbar_DrawNumber(96, 48, cl.stats[STAT_SHELLS], 1, true);
}

// Draws a picture as a two-part gauge by tinting horizontal slices of it. levelpos is the base of
// the fill and levelheight its full extent, negative for a gauge that rises. value2 lies next to
// the base in color2, value1 is stacked on it in color1, and the rest of the picture takes color3.
void Sbar_DrawMeter(CachePic* pic, float x, float y, float width, float height, float levelpos, float levelheight,
                    float value1, float value2, const float* color1, const float* color2, const float* color3,
                    int flags) {
  if (!Sbar_PictureShown(pic)) return;
  value2 = value2 < 0 ? 0 : value2 > 1 ? 1 : value2;
  // value1 only gets what value2 leaves, so the stack never exceeds the full extent: 1.0 on top of
  // 0.25 is cut to 0.75.
  value1 = value1 < 0 ? 0 : value1 > 1 - value2 ? 1 - value2 : value1;
  // With levelpos 19.5, levelheight -16.5, value1 0.5 and value2 0.2, b is 16.2 and a is 7.95. In
  // a picture 20 high, color1 then covers 7.95 to 16.2, color2 16.2 to 19.5, and color3 both ends.
  const float a = levelpos + levelheight * (value1 + value2);
  const float b = levelpos + levelheight * value2;
  auto slice = [&](float top, float bottom, const float* c) {
    // Texture coordinates follow the slice's place in the whole picture, so the slices join up
    // without stretching the image.
    const float t1 = top / height, t2 = bottom / height;
    Draw_SuperPic(x, y + top, pic, width, bottom - top, 0, t1, c[0], c[1], c[2], c[3], 1, t1, c[0], c[1], c[2], c[3], 0,
                  t2, c[0], c[1], c[2], c[3], 1, t2, c[0], c[1], c[2], c[3], flags);
  };
  if (a > 0) slice(0, a, color3);
  if (a < b) slice(a, b, color1);
  if (b < levelpos) slice(b, levelpos, color2);
  if (levelpos < height) slice(levelpos, height, color3);
}

void Sbar_DrawKorvaniHud() {
  float kx = 0, ky = 0;
  const float kicktime = Cvar_ValueOf("v_kicktime");
  // The test on kicktime also guards the division. The offset shrinks with v_dmg_time: at half the
  // kick time, a roll of 4 shifts the gauges by 0.5 * 4 * 10 * 0.25 = 5 units.
  if (v_dmg_time > 0 && kicktime != 0) {
    kx = v_dmg_time / kicktime * v_dmg_roll * 10 * 0.25f;
    ky = v_dmg_time / kicktime * v_dmg_pitch * 10 * 0.25f;
  }
  // Origin of a 64 by 64 block centred on the screen; every gauge below is placed from it and so
  // moves with the kick as one piece.
  const int ox = Math_TruncToInt((vid_conwidth.value - 64) * 0.5f + kx);
  const int oy = Math_TruncToInt((vid_conheight.value - 64) * 0.5f + ky);
  static const float kAmmo1[4] = {0.8f, 0.8f, 0, 1}, kAmmo2[4] = {0.8f, 0.5f, 0, 1}, kGrey[4] = {0.3f, 0.3f, 0.3f, 1};
  static const float kArmor[4] = {0, 0.5f, 1, 1}, kHealth[4] = {1, 0, 0, 1};
  const int* st = cl.stats;
  Sbar_DrawMeter(sb_pics.korvani[6], ox + 4, oy + 12, 16, 20, 19.5f, -16.5f, st[STAT_AMMO] / 200.0f,
                 st[STAT_SHELLS] / 200.0f, kAmmo1, kAmmo2, kGrey, 0);
  Sbar_DrawMeter(sb_pics.korvani[7], ox + 4, oy + 32, 16, 20, 17, -16.5f, st[STAT_NAILS] / 200.0f,
                 st[STAT_ROCKETS] / 200.0f, kAmmo1, kAmmo2, kGrey, 0);
  // Health fills from the bottom with armour above it, on a shared scale of 300. Health 100 and
  // armour 150 fill a third and a half; armour beyond the remaining room is not shown.
  Sbar_DrawMeter(sb_pics.korvani[8], ox + 44, oy + 12, 16, 40, 37, -34, st[STAT_ARMOR] / 300.0f,
                 st[STAT_HEALTH] / 300.0f, kArmor, kHealth, kGrey, 0);
  if (Sbar_PictureShown(sb_pics.korvani[0])) Draw_Pic(ox + 30, oy + 30, sb_pics.korvani[0], 4, 4, 1, 1, 1, 1, 0);
}
