// The stages of a frame that the screen update calls in their fixed order
// and that belong to the renderer, the status bar, the menu, the client
// program, video capture and video playback.
#pragma once

void GL_Backend_BeginFrame();
void GL_Backend_EndFrame();
bool CL_VM_DrawView();  // true when the client-side program drew the view
void Sbar_CountFrame();
void Sbar_RenderHud();
void Sbar_DrawPerfInfo();
// The level statistics lines and the level-completed overlay of the scores views.
void Sbar_DrawLevelStats();
void Sbar_DrawIntermissionStats();
void SCR_DrawNetIcon();
void SCR_DrawTurtleIcon();
void SCR_DrawPauseIcon();
void SCR_DrawOverlayPictures();
void SCR_DrawCenterMessage();
void SCR_DrawNetGraph();
void CL_DrawFullscreenVideo();
void R_Shadow_Editor_ShowProperties();
void SCR_DrawBrand();
void SCR_DrawInfobarAndDownloads();  // with the console margin check
void R_TimeReport_EndFrame();
void R_TimeReport_BeginFrame();
bool R_TimeReport_Active();
void SCR_CaptureVideo_Frame();
bool SCR_CaptureVideo_RealTime();  // a capture runs in real-time mode
extern float scr_infobar_timeleft;
