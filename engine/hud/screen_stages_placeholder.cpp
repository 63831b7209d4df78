// Placeholder for the frame stages the screen update calls but other
// modules own (3D view, status bar, icons, net graph, client program,
// light editor, timing report): each draws nothing.
#include "hud/screen_stages.h"

int menu_absolute_pointer = 1;
float scr_infobar_timeleft;

void Sbar_CountFrame() {}
void Sbar_RenderHud() {}
void Sbar_DrawPerfInfo() {}
void SCR_DrawNetIcon() {}
void SCR_DrawTurtleIcon() {}
void SCR_DrawPauseIcon() {}
void SCR_DrawOverlayPictures() {}
void SCR_DrawCenterMessage() {}
void SCR_DrawNetGraph() {}
void R_Shadow_Editor_ShowProperties() {}
void SCR_DrawBrand() {}
void SCR_DrawInfobarAndDownloads() {}
void R_TimeReport_EndFrame() {}
void R_TimeReport_BeginFrame() {}
bool R_TimeReport_Active() { return false; }
