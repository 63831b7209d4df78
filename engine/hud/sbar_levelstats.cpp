// The level statistics lines of the scores views and the level-completed
// overlay of an intermission, bar-relative to the status bar's origin.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/text.h"
#include "fs/fs.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "model/model.h"

// Turns the client's monster and secret counts and the level time into text or number pictures, in
// two layouts. Sbar_DrawLevelStats writes two rows of 8-unit characters at whatever origin the
// caller left in sbar_x and sbar_y. Sbar_DrawIntermissionStats sets that origin itself to centre a
// 320 by 200 panel, unless the game type is 1, when the scoreboard takes its place.
enum : int { STAT_TOTAL_SECRETS = 11, STAT_TOTAL_MONSTERS = 12 };

static void Sbar_StatsText(float x, float y, const char* text) {
  Draw_ColoredString(sbar_x + x, sbar_y + y, text, 0, 8, 8, 1, 1, 1, sbar_alpha_fg.value, 0, nullptr, false,
                     FONT_SBAR);
}

// "label:%3i /%3i" with a total, "label:%3i" with only a count, else nothing.
static void Sbar_CountLine(float x, const char* label, int count, int total) {
  char text[64];
  if (total)
    Text_Snprintf(text, sizeof(text), "%s:%3i /%3i", label, count, total);
  else if (count)
    Text_Snprintf(text, sizeof(text), "%s:%3i", label, count);
  else
    return;
  Sbar_StatsText(x, 4, text);
}

void Sbar_DrawLevelStats() {
  // The clock stands at the completion time during an intermission; 75.5 becomes 1 minute and 15
  // seconds.
  double t = cl.intermission ? cl.completed_time : cl.time;
  int minutes = static_cast<int>(t / 60);
  int seconds = static_cast<int>(t - 60 * std::floor(t / 60));
  Sbar_CountLine(8, "Monsters", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTAL_MONSTERS]);
  Sbar_CountLine(184, "Secrets", cl.stats[STAT_SECRETS], cl.stats[STAT_TOTAL_SECRETS]);
  char map[80];
  FS_CopyWithoutExtension(cl.world_model ? FS_BaseNameOf(cl.world_model->name) : "", map, sizeof(map));
  size_t used = strlen(map);
  Text_Snprintf(map + used, sizeof(map) - used, ":%s", cl.level_name);
  // The row holds a single line, so a level name with a line break is cut at the first one.
  if (char* newline = strchr(map, '\n')) *newline = 0;
  char clock[40];
  Text_Snprintf(clock, sizeof(clock), " %i:%02i", minutes, seconds);
  int clock_length = static_cast<int>(strlen(clock));
  // 38 columns in all: the map line gives way so the two never overlap.
  int room = 38 - clock_length;
  if (room < 0) room = 0;
  if (static_cast<int>(strlen(map)) > room) map[room] = 0;
  Sbar_StatsText(8, 12, map);
  // Right-aligned to x 312. For " 1:15", five characters, the map text may fill 33 columns and end
  // at 8 + 33 * 8 = 272, exactly where the clock starts.
  Sbar_StatsText(312 - 8 * clock_length, 12, clock);
}

static void Sbar_DigitAt(float x, float y, int digit) {
  // The range check keeps the index on the ten digit pictures; slot 10 is the minus sign.
  if (digit >= 0 && digit <= 9) Sbar_PicAt(x, y, sb_pics.nums[0][digit]);
}

// A row of the overlay: the count alone at x 240 without a total.
static void Sbar_OverlayCountRow(int y, int count, int total) {
  if (!total) {
    Sbar_DrawNumber(240, y, count, 3, false);
    return;
  }
  Sbar_DrawNumber(160, y, count, 3, false);
  if (game_mode != GAME_LUMORA) Sbar_PicAt(232, y, sb_pics.slash);
  Sbar_DrawNumber(240, y, total, 3, false);
}

void Sbar_DrawIntermissionStats() {
  if (cl.gametype == 1) {
    Sbar_DrawScoreboard();
    return;
  }
  sbar_x = (vid_conwidth.integer - 320) >> 1;
  sbar_y = (vid_conheight.integer - 200) >> 1;
  Sbar_PicAt(64, 24, sb_pics.complete);
  Sbar_PicAt(0, 56, sb_pics.inter);
  // Fractions are dropped before the split, so 125.9 shows as 2, colon, 0, 5.
  int total = static_cast<int>(cl.completed_time);
  int minutes = total / 60;
  int seconds = total - 60 * minutes;
  Sbar_DrawNumber(160, 64, minutes, 3, false);
  Sbar_PicAt(234, 64, sb_pics.colon);
  Sbar_DigitAt(246, 64, seconds / 10);
  Sbar_DigitAt(266, 64, seconds % 10);
  Sbar_OverlayCountRow(104, cl.stats[STAT_SECRETS], cl.stats[STAT_TOTAL_SECRETS]);
  Sbar_OverlayCountRow(144, cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTAL_MONSTERS]);
}
