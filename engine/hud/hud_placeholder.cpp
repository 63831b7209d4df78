// Placeholder screen services until the 2D and HUD subsystem lands: the
// loading screen only flushes the early log and starts video.
#include "hud/screen.h"
#include "core/console.h"
#include "core/hooks.h"
#include "host/host.h"
#include "render/vid.h"

Cvar vid_conwidth = {CVAR_SAVE, "vid_conwidth", "640", "virtual width of 2D graphics system"};
Cvar vid_conheight = {CVAR_SAVE, "vid_conheight", "480", "virtual height of 2D graphics system"};
Cvar scr_conalpha = {CVAR_SAVE, "scr_conalpha", "1", "opacity of console background"};
Cvar scr_conbrightness = {CVAR_SAVE, "scr_conbrightness", "1",
                          "brightness of console background (0 = black, 1 = image)"};

void SCR_SetCenterMessage(const char*) {}

void SCR_ShowLoadingScreen() {
  Con_FlushLog();
  Host_EnsureVideoStarted();
}

void SCR_UnwindLoadingStack() {}
void SCR_DrawLoadingScreenIfActive(bool) {}
void SCR_LoadingStackPush(bool, const char*, float) {}
void SCR_LoadingStackPop(bool) {}
// Until the screen composition lands, every frame is a cleared one.
void SCR_RefreshScreen() { VID_DrawClearedFrame(); }
// No pitch drift until the view code lands.
void V_CancelPitchDrift() {}
void V_CenterViewCommand() {}
void R_TimeMark(const char*) {}
void V_InitModule() {
  hud_hooks.centre_print = SCR_SetCenterMessage;
  hud_hooks.console_width = [] { return vid_conwidth.value; };
  Cvar_RegisterVariable(&vid_conwidth);
  Cvar_RegisterVariable(&vid_conheight);
  Cvar_RegisterVariable(&scr_conalpha);
  Cvar_RegisterVariable(&scr_conbrightness);
}
