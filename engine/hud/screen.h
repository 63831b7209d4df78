// Screen services used by the rest of the engine.
#pragma once
#include "core/cvar.h"

extern Cvar vid_conwidth;
extern Cvar vid_conheight;
extern Cvar scr_conalpha;
extern Cvar scr_conbrightness;

void SCR_SetCenterMessage(const char* text);
void SCR_ShowLoadingScreen();
// Draws the loading screen when one is up (a new window shows it at once).
void SCR_DrawLoadingScreenIfActive(bool clear);
// Loading-screen items: an item's progress span is the given share of its
// parent's.
void SCR_LoadingStackPush(bool redraw, const char* text, float share);
void SCR_LoadingStackPop(bool redraw);
void SCR_UnwindLoadingStack();
void SCR_RefreshScreen();
// Pitch drift: the view-turning keys stop it, releasing mouse look with
// lookspring starts it.
void V_CancelPitchDrift();
void V_CenterViewCommand();
void R_TimeMark(const char* name);
void V_InitModule();
// What server messages show: the damage flash and the overlay pictures.
void V_ParseDamage(int armor, int blood, const float source[3]);
void SHOWLMP_Add(const char* slot, const char* picture, int x, int y);
void SHOWLMP_Remove(const char* slot);
