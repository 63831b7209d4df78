// The small layers drawn over the view: the centre message, the information
// bar with the download lines, overlay pictures, icons and the brand, the
// performance lines, the net graph and the timing report.
#pragma once
#include <cstdint>
#include "core/cvar.h"

struct NetPacketLogEntry;

extern Cvar showturtle, showpause, showbrand, scr_centertime, scr_printspeed, shownetgraph;

// Centre message and information bar (scr_centerprint.cpp).
struct CenterMessageState {
  char text[16384];
  float time_left;
  float start_time;  // client time when set
  int lines;         // 1 + newlines
  int erased_lines;  // highest line count seen
};
extern CenterMessageState scr_center;
extern char scr_infobar_text[16384];
void SCR_RegisterInfoLayers();  // the infobar command
void SCR_InfobarCommand();
void SCR_UpdateCenterPrint();
void SCR_DrawCenterPrint();

// Overlay pictures shown by the server; a table in the client's level pool.
struct OverlayPic {
  int32_t active;
  float x, y;
  char label[32];
  char picture[128];
};
static_assert(sizeof(OverlayPic) == 172);
constexpr int OVERLAY_PIC_GROWTH = 16;
constexpr int OVERLAY_PIC_LIMIT = 256;

// Performance display (sbar_perf.cpp); its variables are the status-bar module's.
extern double sbar_fps;  // frames per second that the display shows
enum : int { PERF_SOUND, PERF_FPS, PERF_TIMEDEMO1, PERF_TIMEDEMO2, PERF_TIME, PERF_DATE, PERF_SPEED, PERF_TOPSPEED,
             PERF_BLUR, PERF_LINES };
struct PerfLines {
  char text[PERF_LINES][48];  // empty: off
  bool fps_red;
};
void Sbar_BuildPerfLines(PerfLines* out);
// Speed conversion of a unit number: its factor and text.
double Sbar_SpeedUnit(int unit, const char** text);

// Net graph (scr_netgraph.cpp).
void SCR_DrawNetGraphBox(int x, int y, int width, int height, const char* label, int writepos,
                         const NetPacketLogEntry* ring, float scale, float textsize);

// Timing report (r_timereport.cpp).
void R_TimeMark_Record(const char* name);
const char* R_TimeReport_Text();  // the marks recorded so far this frame
const char* R_TimeReport_LastBlock();  // the statistics block the last frame showed
