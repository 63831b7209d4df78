// The centre message and the information bar with the download status
// lines above it, both in the 2D space at 8 x 8 units per character.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

// Keeps the centre message and the information bar text, and draws both along with the download
// rows. SCR_SetCenterMessage fills scr_center; SCR_UpdateCenterPrint counts its time down by the
// client clock and decides whether SCR_DrawCenterPrint runs. The infobar command sets
// scr_infobar_text and scr_infobar_timeleft, but the countdown happens in SCR_DrawConsole. That
// has to run earlier in the frame than SCR_DrawInfobarAndDownloads, because it also stores the
// console margin that the drawn rows are checked against.
CenterMessageState scr_center;
char scr_infobar_text[16384];
float scr_infobar_timeleft;

// Null counts as an empty message. Lines are counted in the stored copy, not in the argument, so
// the count fits what will be drawn: "a\nb" gives 2, an empty text 1.
void SCR_SetCenterMessage(const char* text) {
  Text_Snprintf(scr_center.text, sizeof(scr_center.text), "%s", text ? text : "");
  scr_center.time_left = scr_centertime.value;
  scr_center.start_time = static_cast<float>(cl.time);
  scr_center.lines = 1;
  for (const char* p = scr_center.text; *p; p++)
    if (*p == '\n') scr_center.lines++;
}

void SCR_DrawCenterPrint() {
  int budget = 9999;
  if (cl.intermission == 2 && sb_showscores) return;
  if (cl.intermission) {
    bool slow = scr_printspeed.value > 0 && scr_printspeed.value < 1000000;
    if (slow) {
      // Characters revealed so far: at a speed of 20, 1.5 seconds after the message was set, 30
      // characters may be drawn.
      budget = Math_TruncToInt((cl.time - scr_center.start_time) * scr_printspeed.value);
      if (budget < 1) return;
    }
  } else if (scr_centertime.value <= 0) {
    return;
  }
  int y = scr_center.lines > 4 ? 48 : static_cast<int>(vid_conheight.integer * 0.35);
  int color = -1;
  const char* line = scr_center.text;
  for (;;) {
    const char* end = strchr(line, '\n');
    size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
    if (length) {
      // Measured over the whole line even when the budget cuts it short, so a line being typed out
      // keeps its left edge.
      float width = Draw_StringWidth(line, length, 8, 8, false, FONT_CENTERPRINT);
      int x = static_cast<int>(vid_conwidth.integer - width) / 2;
      // The budget is at least 1 here, since the loop returns once it is used up; newlines and
      // empty lines cost nothing.
      size_t count = std::min(length, static_cast<size_t>(budget));
      Draw_ColoredString(x, y, line, count, 8, 8, 1, 1, 1, 1, 0, &color, false, FONT_CENTERPRINT);
      budget -= static_cast<int>(count);
      if (budget <= 0) return;
    }
    y += 8;
    if (!end) return;
    line = end + 1;
  }
}

void SCR_UpdateCenterPrint() {
  static double previous_time;
  if (scr_center.erased_lines < scr_center.lines) scr_center.erased_lines = scr_center.lines;
  // Only forward steps of client time count, so a clock that jumps back, or a second call at the
  // same time for the other eye, takes nothing off.
  if (cl.time > previous_time) scr_center.time_left -= static_cast<float>(cl.time - previous_time);
  previous_time = cl.time;
  if (cl.intermission == 1) return;
  if (scr_center.time_left <= 0 && !cl.intermission) return;
  if (key_dest != key_game) return;
  SCR_DrawCenterPrint();
}

void SCR_DrawCenterMessage() { SCR_UpdateCenterPrint(); }

void SCR_InfobarCommand() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("usage:\ninfobar expiretime \"string\"\n");
    return;
  }
  scr_infobar_timeleft = static_cast<float>(atof(Cmd_ArgAt(1)));
  Text_Snprintf(scr_infobar_text, sizeof(scr_infobar_text), "%s", Cmd_ArgAt(2));
}

// One line on a full-width bar at y.
static void SCR_DrawBarLine(float y, const char* text, bool colorcodes, float bar, float alpha, float ink) {
  Draw_Fill(0, y, vid_conwidth.value, 8, bar, bar, bar, alpha, 0);
  float width = Draw_StringWidth(text, 0, 8, 8, !colorcodes, FONT_INFOBAR);
  Draw_String((vid_conwidth.value - width) * 0.5f, y, text, 0, 8, 8, 1, 1, ink, ink, ink, 1, 0, nullptr,
              !colorcodes, FONT_INFOBAR);
}

// The in-band download's rate is recounted once per second of real time.
static void SCR_UpdateDownloadRate() {
  if (!cls.mw_download_name[0]) {
    cls.mw_download_speed_count = 0;
    cls.mw_download_speed_rate = 0;
    // Moving the mark along while idle makes the first counting second start with the download.
    cls.mw_download_speed_time = host_realtime;
    return;
  }
  if (host_realtime >= cls.mw_download_speed_time + 1) {
    cls.mw_download_speed_rate = cls.mw_download_speed_count;
    cls.mw_download_speed_count = 0;
    cls.mw_download_speed_time = host_realtime;
  }
}

void SCR_DrawInfobarAndDownloads() {
  bool ingame = cls.signon_stage == 4;
  float h = vid_conheight.value;
  int offset = 0;
  if (scr_infobar_timeleft > 0) {
    SCR_DrawBarLine(h - 8, scr_infobar_text, true, 0, ingame ? 0.5f : 1, 1);
    offset = 8;
  }
  SCR_UpdateDownloadRate();
  if (cls.mw_download_name[0]) {
    char line[256];
    if (cls.protocol == PROTOCOL_MW)
      Text_Snprintf(line, sizeof(line), "Downloading %s %3i%% (%i) at %i bytes/s\n", cls.mw_download_name,
                    cls.mw_download_percent, cls.mw_download_size, cls.mw_download_speed_rate);
    else
      Text_Snprintf(line, sizeof(line), "Downloading %s %3i%% (%i/%i) at %i bytes/s\n", cls.mw_download_name,
                    cls.mw_download_percent, cls.mw_download_size, cls.mw_download_max,
                    cls.mw_download_speed_rate);
    SCR_DrawBarLine(h - 8 - offset, line, false, 0, ingame ? 0.5f : 1, 1);
    offset += 8;
  }
  int count = 0;
  char extra[256] = "";
  CurlStatusLine* lines = Curl_DownloadStatusLines(&count, extra, sizeof(extra));
  if (!lines) count = 0;
  // Rows stack upwards from the bottom. With h at 480, the bar and the in-band line both shown
  // (offset 16) and two HTTP lines, base is 448: the lines sit at 448 and 456, the extra line at
  // 440, and used comes to 40.
  float base = h - offset - 8.0f * count;
  if (extra[0]) SCR_DrawBarLine(base - 8, extra, false, 1, ingame ? 0.8f : 1, 0);
  for (int i = 0; i < count; i++) {
    char line[256];
    if (lines[i].queued)
      Text_Snprintf(line, sizeof(line), "Still in queue: %s\n", lines[i].name);
    else if (lines[i].progress > 0)
      Text_Snprintf(line, sizeof(line), "Downloading %s ...  %5.1f%% @ %.1f KiB/s\n", lines[i].name,
                    lines[i].progress * 100, lines[i].speed / 1024);
    else
      Text_Snprintf(line, sizeof(line), "Downloading %s ...  ???.?%% @ %.1f KiB/s\n", lines[i].name,
                    lines[i].speed / 1024);
    SCR_DrawBarLine(base + 8 * i, line, false, 0, ingame ? 0.5f : 1, 1);
  }
  if (lines) MEM_FREE(lines);
  // Has to equal the margin that SCR_DrawConsole worked out for this frame; a new kind of row must
  // be added in both places.
  int used = 8 * (count + (extra[0] ? 1 : 0)) + offset;
  if (developer.integer && used != scr_state.console_bottom_margin)
    Con_DevPrintFormat("broken console margin calculation: %d != %d\n", used, scr_state.console_bottom_margin);
}

void SCR_RegisterInfoLayers() {
  Cmd_AddCommand("infobar", SCR_InfobarCommand, "display a text in the infobar (usage: infobar expiretime string)");
}
