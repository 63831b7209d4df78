// The status-bar module: the classic bar and inventory, the game-mode HUDs,
// the crosshair and pointer cursor, and the scoreboard views with their
// ranking. Everything draws bar-relative to the origin the current branch
// sets, through the 2D primitives, and reads the client state only.
#pragma once
#include <cstdint>
#include "core/cvar.h"

struct CachePic;
struct ScoreRecord;

// Set while +showscores is held; the centre print reads it too.
extern bool sb_showscores;

extern Cvar showfps, showsound, showblur, showspeed, showtopspeed, showtime, showtime_format, showdate, showdate_format,
    sbar_alpha_bg, sbar_alpha_fg, sbar_hudselector, sbar_scorerank, sbar_gametime, sbar_miniscoreboard_size,
    sbar_info_pos, cl_deathscoreboard, crosshair_color_red, crosshair_color_green, crosshair_color_blue,
    crosshair_color_alpha, crosshair_size, sbar_flagstatus_right, sbar_flagstatus_pos;

// The pictures Sbar_Start caches; a slot the game mode does not load stays null.
struct SbarPictures {
  CachePic* disc;
  CachePic* nums[2][11];  // [alternate][0..9, 10 minus]
  CachePic* colon;
  CachePic* slash;
  CachePic* weapons[7][9];  // [row][column]; rows: owned, selected, flash 1..5
  CachePic* ammo[4];
  CachePic* armor[3];
  CachePic* items[32];
  CachePic* sigil[4];
  CachePic* faces[7][2];  // [face][pain]
  CachePic *face_invis, *face_invuln, *face_invis_invuln, *face_quad;
  CachePic *sbar, *ibar, *scorebar;
  CachePic* extra_weapons[7][5];  // belvarin
  CachePic* belvarin_items[2];    // wet suit, empathy shield
  CachePic* orvash_invbar[2];
  CachePic* orvash_weapons[5];
  CachePic* orvash_items[2];
  CachePic* orvash_teambord;
  CachePic* orvash_ammo[3];
  CachePic* health;                       // lumora "gfx/sb_health", emch "gfx/hud_health"
  CachePic *sbar_minimal, *sbar_overlay;  // lumora
  CachePic* korvani[9];                   // center, line, health, clip, ammo, background, left1, left2, right
  CachePic *ranking, *complete, *inter, *finale;
};
extern SbarPictures sb_pics;

// False for an empty slot and for a picture that failed to load: the HUD
// leaves a gap there rather than the renderer's placeholder texture.
bool Sbar_PictureShown(CachePic* pic);

// Bar origin of the current frame, in virtual-screen units.
extern int sbar_x, sbar_y;

void Sbar_Register();
void Sbar_Start();
void Sbar_Shutdown();
void Sbar_NewMap();
void Sbar_ShowScoresCommand();
void Sbar_HideScoresCommand();
void Sbar_RenderHud();

// Bar-relative drawing.
void Sbar_PicAt(float x, float y, CachePic* pic);
void Sbar_PicSized(float x, float y, CachePic* pic, float alpha, float width, float height);
void Sbar_PicFaded(float x, float y, CachePic* pic, float alpha);
void Sbar_CharAt(float x, float y, int character);
void Sbar_TextAt(float x, float y, const char* text);
// At most `digits` characters of the value are drawn, the last ones.
void Sbar_DrawNumber(int x, int y, int value, int digits, bool alternate);
// A negative digit count pads with zeros to -digits.
void Sbar_DrawTintedNumber(float x, float y, int value, int digits, float lettersize, float red, float green,
                           float blue, float alpha, int flags);
void Sbar_DrawItemBar();
void Sbar_DrawPortrait();

// Scoreboard and rankings.
void Sbar_RankPlayers();
int Sbar_PlayerAtRank(int n);  // -1 outside the last ranking
int Sbar_TeamOrderCompare(const void* a, const void* b);
bool Sbar_IsLumoraTeamGame();
void Sbar_DrawScoresView();
void Sbar_DrawScoreboard();
float Sbar_DrawScoreboardRow(float x, float y, const ScoreRecord* record);
void Sbar_DrawFragStrip();
void Sbar_DrawMiniRanking(int x, int y);
void Sbar_DrawRankAndClock(int margin);
// The ping or pings request of the shown scoreboard, at most every 2 s.
void Sbar_RequestPings();
// The client record of the viewed player, or null unless 1 <= view entity <= slots.
const ScoreRecord* Sbar_ViewedPlayer();

// Game-mode HUDs.
void Sbar_DrawLumoraHud();
void Sbar_DrawEmchHud();
void Sbar_DrawKorvaniHud();
void Sbar_DrawWeaponSlot(int slot, float fade, bool selected);
void Sbar_DrawMeter(CachePic* pic, float x, float y, float width, float height, float levelpos, float levelheight,
                    float value1, float value2, const float* color1, const float* color2, const float* color3,
                    int flags);
