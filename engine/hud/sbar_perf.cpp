// The performance display: the frame counter and the right-aligned info
// lines at the bottom of the screen (frame rate, timedemo figures, sound
// statistics, time, date, speed, top speed, motion blur).
#include <cmath>
#include <cstring>
#include <ctime>
#include "client/client.h"
#include "core/args.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"

// Measures the frame rate, formats the selected info lines and draws them right-aligned near the
// bottom of the screen. Sbar_CountFrame turns its calls into sbar_fps about once a second;
// Sbar_BuildPerfLines combines that value with client state and cvars into a PerfLines, and
// Sbar_DrawPerfInfo draws the lines that are not empty. Top speeds live in a static struct between
// calls, so building the lines also changes state.
double sbar_fps;
static double next_update_time, last_update_time = -1.0;
static int frames_counted;

static struct {
  // Peaks are kept in raw game units and scaled when printed, so a change of unit does not disturb
  // them. prev is the second of the previous call, and peak ages are measured up to it.
  double speed, hspeed;
  time_t speed_second, hspeed_second, prev;
} topspeed;

void Sbar_CountFrame() {
  double now = host_realtime;
  if (now < next_update_time) {
    frames_counted++;
    return;
  }
  double elapsed = now - last_update_time;
  sbar_fps = elapsed > 0 ? frames_counted / elapsed : 0;
  // Adding 1.0 to the schedule instead of to now keeps small delays from piling up. After a gap of
  // more than 1.5 s it restarts at now, or the following frames would close one window after
  // another to catch up.
  if (next_update_time < now - 1.5) next_update_time = now;
  last_update_time = now;
  // The call that closes a window is also the first frame of the next: 50 counted calls over 1.0 s
  // give 50.
  frames_counted = 1;
  next_update_time += 1.0;
}

double Sbar_SpeedUnit(int unit, const char** text) {
  static constexpr struct {
    const char* lumora;
    double lumora_factor;
    const char* other;
    double other_factor;
  } units[] = {
      {"in/s", 1, "mu/s", 1},
      {"m/s", 0.0254, "m/s", 1.5 * 0.0254},
      {"km/h", 0.09144, "km/h", 1.5 * 0.09144},
      {"mph", 0.056818181814768, "mph", 1.5 * 0.056818181814768},
      {"knots", 0.0493736500968, "knots", 1.5 * 0.0493736500968},
  };
  // Units 2 to 5 pick rows 1 to 4 and any other value row 0. Unit 3 is km/h: a speed of 320 reads
  // 29 in Lumora and 44 elsewhere.
  int row = unit >= 2 && unit <= 5 ? unit - 1 : 0;
  bool lumora = game_mode == GAME_LUMORA;
  *text = lumora ? units[row].lumora : units[row].other;
  return lumora ? units[row].lumora_factor : units[row].other_factor;
}

static void Sbar_TopSpeedLine(char* out, size_t size, double speed, double hspeed) {
  int unit = showtopspeed.integer < 0 ? showspeed.integer : showtopspeed.integer;
  const char* unit_text;
  double factor = Sbar_SpeedUnit(unit, &unit_text);
  time_t now = time(nullptr);
  const char *mark1, *mark2;
  // A peak is replaced when equalled or beaten, or when it was 4 s old at the previous call: set
  // at second 100, it holds with prev 103 and goes with prev 104. ^xf88 marks a value taken now,
  // ^1 one still held.
  if (speed >= topspeed.speed || topspeed.prev - topspeed.speed_second > 3) {
    topspeed.speed = speed;
    topspeed.speed_second = now;
    if (hspeed >= topspeed.hspeed) {
      mark1 = mark2 = "^xf88";
      topspeed.hspeed = hspeed;
      topspeed.hspeed_second = now;
    } else if (topspeed.prev - topspeed.hspeed_second < 4) {
      mark1 = "^xf88";
      mark2 = "^1";
    } else {
      topspeed.hspeed = hspeed;
      topspeed.hspeed_second = now;
      mark1 = mark2 = "^xf88";
    }
  } else if (hspeed >= topspeed.hspeed || topspeed.prev - topspeed.hspeed_second > 3) {
    topspeed.hspeed = hspeed;
    topspeed.hspeed_second = now;
    mark1 = "^1";
    mark2 = "^xf88";
  } else {
    mark1 = mark2 = "^1";
  }
  Text_Snprintf(out, size, "%s%.0f%s (%s%.0f%s) %s", mark1, factor * topspeed.speed, "^xf88", mark2,
                factor * topspeed.hspeed, "^xf88", unit_text);
  topspeed.prev = now;
}

void Sbar_BuildPerfLines(PerfLines* out) {
  memset(out, 0, sizeof(*out));
  const size_t line = 32;
  double now = host_realtime;
  if (showsound.value)
    Text_Snprintf(out->text[PERF_SOUND], line, "%4i/%4i at %3ims", cls.sound_stats[0], cls.sound_stats[1],
                  cls.sound_stats[2]);
  // A rate of 50 prints as 20.000 mspf or 50 fps, and 0.25 as 4 spf. The cap of 1e9 keeps the
  // casts within int.
  if (showfps.value) {
    double fps = sbar_fps;
    // No frames counted yet: the inverse forms show 0 instead of dividing by it.
    if (showfps.integer == 2)
      Text_Snprintf(out->text[PERF_FPS], line, "%7.3f mspf", fps > 0 ? 1000 / fps : 0.0);
    else if (fps < 1)
      Text_Snprintf(out->text[PERF_FPS], line, "%4i spf", fps > 0 ? static_cast<int>(std::fmin(1 / fps + 0.5, 1e9)) : 0);
    else
      Text_Snprintf(out->text[PERF_FPS], line, "%4i fps", static_cast<int>(std::fmin(fps + 0.5, 1e9)));
    out->fps_red = fps < 1;
    if (cls.timedemo) {
      Text_Snprintf(out->text[PERF_TIMEDEMO1], line, "frame%4i %f", cls.timedemo_frames, now - cls.timedemo_start);
      Text_Snprintf(out->text[PERF_TIMEDEMO2], line, "%i seconds %3.0f/%3.0f/%3.0f fps", cls.timedemo_windows,
                    cls.timedemo_min_fps, cls.timedemo_fps_sum / (cls.timedemo_windows > 0 ? cls.timedemo_windows : 1),
                    cls.timedemo_max_fps);
    }
  }
  if (showtime.value) Text_Snprintf(out->text[PERF_TIME], line, "%s", Sys_FormatLocalTime(showtime_format.string));
  if (showdate.value) Text_Snprintf(out->text[PERF_DATE], line, "%s", Sys_FormatLocalTime(showdate_format.string));
  if (showblur.value)
    Text_Snprintf(out->text[PERF_BLUR], line, "%3i%% blur", static_cast<int>(cl.motionbluralpha * 100));
  if (showspeed.value || showtopspeed.value) {
    const float* v = cl.movement_velocity;
    // A velocity of (3, 4, 12) gives speed 13 and horizontal speed 5.
    double speed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    double hspeed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
    if (showspeed.value) {
      const char* unit_text;
      double factor = Sbar_SpeedUnit(showspeed.integer, &unit_text);
      Text_Snprintf(out->text[PERF_SPEED], line, "%.0f (%.0f) %s", factor * speed, factor * hspeed, unit_text);
    }
    // Peaks are updated in this call, so they stand still while showtopspeed is off.
    if (showtopspeed.value) Sbar_TopSpeedLine(out->text[PERF_TOPSPEED], 48, speed, hspeed);
  }
}

void Sbar_DrawPerfInfo() {
  PerfLines lines;
  Sbar_BuildPerfLines(&lines);
  int n = 0;
  for (const char* text : lines.text)
    if (text[0]) n++;
  if (!n) return;
  // At a height of 480 with no offset, three lines start at 444. Empty lines take no room.
  float y = (vid_conheight.value - sbar_info_pos.value) - 12 * n;
  for (int i = 0; i < PERF_LINES; i++) {
    const char* text = lines.text[i];
    if (!text[0]) continue;
    // Only the top speed line has its colour codes interpreted. Measuring and drawing need the
    // same flag, or the text would miss the right edge.
    bool colors = i == PERF_TOPSPEED;
    float w = Draw_StringWidth(text, 0, 12, 12, !colors, FONT_INFOBAR);
    float x = vid_conwidth.value - w;
    Draw_Fill(x, y, vid_conwidth.value - x, 12, 0, 0, 0, 0.5f, 0);
    float green = i == PERF_FPS && lines.fps_red ? 0 : 1;
    Draw_String(x, y, text, 0, 12, 12, 1, 1, 1, green, green, 1, 0, nullptr, !colors, FONT_INFOBAR);
    y += 12;
  }
}
