// Screen services used by the rest of the engine.
#pragma once
#include "core/cvar.h"

extern Cvar vid_conwidth;
extern Cvar vid_conheight;

void SCR_SetCenterMessage(const char* text);
void SCR_ShowLoadingScreen();
void SCR_UnwindLoadingStack();
void SCR_RefreshScreen();
void R_TimeMark(const char* name);
void V_InitModule();
