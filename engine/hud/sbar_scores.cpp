// The ranking of the players (and of the teams of a team game) and every
// view of it: the scoreboard with its ping requests, the frag strip, the
// small ranking list and the rank-and-clock overlay.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "core/text.h"
#include "host/host.h"
#include "host/palette.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "net/net.h"
#include "net/protocol.h"
#include "render/render.h"

namespace {

// Ranks the named players by frags and draws that ranking in several forms. Sbar_RankPlayers
// rebuilds the shared sb_rank from cl.scoreboard, and the views that show a ranking call it before
// they read the slot numbers in it. Team totals are stored as ScoreRecords too, so
// Sbar_DrawScoreboardRow draws players and teams alike. Outside a Lumora team game the
// rank-and-clock overlay does not use sb_rank but counts the local player's place straight from
// the scoreboard.
constexpr int kMaxRanked = 255;
// Index into cl.statsf. The clock takes the value there as minutes, and 0 as no limit.
constexpr int kStatTimeLimit = 236;

struct Ranking {
  // Scoreboard slot numbers, best first; in a Lumora team game they are grouped by colour before
  // frags. Only the first count entries are valid.
  int fragsort[kMaxRanked];
  int count;
  // Totals in the order in which the colour runs are met. A run has at least one player, so there
  // are never more teams than ranked players.
  ScoreRecord teams[kMaxRanked];
  // Indices into teams by descending frags, filled only in a Lumora team game. Otherwise
  // team_count is 0 and the loops over teams do nothing.
  int teamsort[kMaxRanked];
  int team_count;
};
Ranking sb_rank;

// Far enough in the past for the first request to pass the two-second test at once.
double sb_last_ping_request = -1e30;
// Requests held back in a row because an earlier text reply was still awaited.
int sb_ping_skips;

// Order of team colours in the team lists: red, blue, yellow, pink, then by number.
constexpr int kTeamColorOrder[16] = {1001, 1002, 1003, 1004, 1, 1005, 1006, 1007,
                                     1008, 4,    1009, 1010, 3, 2,    1011, 1012};

// Takes the low four bits of a record's colors; a value without a team of its own gets the general
// title.
const char* TeamName(int color) {
  switch (color) {
    case 4:
      return "^1Red Team";
    case 13:
      return "^4Blue Team";
    case 9:
      return "^6Pink Team";
    case 12:
      return "^3Yellow Team";
    default:
      return "Total Team Score";
  }
}

int Teamplay() { return Cvar_IntegerValueOf("teamplay"); }
float FontWidth() { return FONT_SBAR->maxwidth; }
float Alpha() { return sbar_alpha_fg.value; }

// Stable bubble sort of indices, descending by key.
template <typename Key>
void BubbleDescending(int* order, int count, Key key) {
  // Pass i leaves the i + 1 smallest keys at the end, so the inner range shrinks. The strict
  // comparison never swaps equal keys, which keeps the sort stable. A full list of 255 takes 32385
  // comparisons.
  for (int i = 0; i < count; i++)
    for (int j = 0; j < count - 1 - i; j++)
      if (key(order[j]) < key(order[j + 1])) {
        int t = order[j];
        order[j] = order[j + 1];
        order[j + 1] = t;
      }
}

// Player entities count from 1 and slots from 0. The result can be out of range, for example -1
// for entity 0, so it must be checked before it indexes the scoreboard.
int LocalSlot() { return cl.player_entity - 1; }

// Whole units of a value from a server, which may be anything a float holds.
int WholeOf(double v) {
  // The negated test also catches NaN, for which every ordered comparison is false. Limiting comes
  // before the cast because converting a double outside int's range is undefined: 1e12 gives
  // 1000000000, and -2.7 gives -2.
  if (!(v > -1e9)) return v < 0 ? -1000000000 : 0;  // NaN reads as 0
  return v < 1e9 ? static_cast<int>(v) : 1000000000;
}

bool IsLocalRecord(const ScoreRecord* s) {
  const int me = LocalSlot();
  if (!cl.scoreboard || me < 0 || me >= cl.maxclients) return false;
  if (s == &cl.scoreboard[me]) return true;
  // A pointer into sb_rank.teams is a team total, and counts as local when its low colour bits
  // match the player's own. A copy of a team record would not be recognised.
  return s >= sb_rank.teams && s < sb_rank.teams + kMaxRanked && (s->colors & 15) == (cl.scoreboard[me].colors & 15);
}

void ColorOf(const unsigned char* table, int index, float* rgb) {
  // The table holds three bytes per colour, so index 4 reads bytes 12 to 14. Callers mask the
  // index to 0 to 15.
  for (int i = 0; i < 3; i++) rgb[i] = table[index * 3 + i] / 255.0f;
}

void Fill(float x, float y, float w, float h, const unsigned char* table, int index) {
  float rgb[3];
  ColorOf(table, index, rgb);
  Draw_Fill(x, y, w, h, rgb[0], rgb[1], rgb[2], Alpha(), 0);
}

// One character at an absolute position, colour codes ignored.
void CharAbs(float x, float y, char c) {
  char text[2] = {c, 0};
  Draw_String(x, y, text, 1, 8, 8, 1, 1, 1, 1, 1, Alpha(), 0, nullptr, true, FONT_SBAR);
}

}  // namespace

bool Sbar_IsLumoraTeamGame() { return game_mode == GAME_LUMORA && Teamplay() > 0; }

// Comparator for qsort, smallest first: colours 4, 13, 12 and 9 map to 1 to 4, and the rest follow
// from 1001 up. The values are small, so the subtraction cannot overflow.
int Sbar_TeamOrderCompare(const void* a, const void* b) {
  const ScoreRecord* x = static_cast<const ScoreRecord*>(a);
  const ScoreRecord* y = static_cast<const ScoreRecord*>(b);
  return kTeamColorOrder[x->colors & 15] - kTeamColorOrder[y->colors & 15];
}

void Sbar_RankPlayers() {
  Ranking& r = sb_rank;
  r.count = 0;
  r.team_count = 0;
  // The limit matches the size of fragsort, and no scoreboard at all leaves an empty ranking.
  const int slots = cl.scoreboard ? (cl.maxclients < kMaxRanked ? cl.maxclients : kMaxRanked) : 0;
  for (int i = 0; i < slots; i++)
    if (cl.scoreboard[i].name[0]) r.fragsort[r.count++] = i;
  BubbleDescending(r.fragsort, r.count, [](int i) { return cl.scoreboard[i].frags; });
  if (!(Sbar_IsLumoraTeamGame() && r.count > 0)) return;
  // The sort is stable, so players with equal colors keep the frag order of the first sort. The
  // loop below relies on teammates standing next to each other.
  BubbleDescending(r.fragsort, r.count, [](int i) { return cl.scoreboard[i].colors; });
  int run_color = -1;
  for (int k = 0; k < r.count; k++) {
    const ScoreRecord& s = cl.scoreboard[r.fragsort[k]];
    const int color = s.colors & 15;
    if (color != run_color || r.team_count == 0) {
      ScoreRecord& t = r.teams[r.team_count++];
      memset(&t, 0, sizeof(t));
      Text_Snprintf(t.name, sizeof(t.name), "%s", TeamName(color));
      // Multiplying by 17 puts the colour in both halves of the byte, 4 becoming 68 (0x44), so
      // both bars of the team's row get the same index. The cleared ping and loss leave those
      // columns of the row blank.
      t.colors = color * 17;
      run_color = color;
    }
    // A player with -666 frags stays in the ranking but is left out of the team total.
    if (s.frags != -666) r.teams[r.team_count - 1].frags += s.frags;
  }
  for (int i = 0; i < r.team_count; i++) r.teamsort[i] = i;
  BubbleDescending(r.teamsort, r.team_count, [](int i) { return sb_rank.teams[i].frags; });
}

// Ranks count from 0. It reads whatever the last Sbar_RankPlayers call left, and gives -1 outside
// the list.
int Sbar_PlayerAtRank(int n) {
  if (n < 0 || n >= sb_rank.count) return -1;
  return sb_rank.fragsort[n];
}

float Sbar_DrawScoreboardRow(float x, float y, const ScoreRecord* s) {
  const char marker = IsLocalRecord(s) ? 13 : ' ';
  // During intermission the time played stops at the end of the level.
  const double now = cl.intermission ? cl.completed_time : cl.time;
  const int minutes = WholeOf((now - s->entertime) / 60);
  // The limits keep ping within four digits and loss within two, so the columns stay aligned: a
  // ping of 12000 shows as 9999.
  const int ping = s->ping < 0 ? 0 : s->ping > 9999 ? 9999 : s->ping;
  const int loss = s->packetloss < 0 ? 0 : s->packetloss > 99 ? 99 : s->packetloss;
  // With both at zero the two columns are replaced by nine spaces, the width of "%4i %3i ".
  const bool pinged = ping || loss;
  const bool mw = cls.protocol == PROTOCOL_MW;
  if (!s->spectator) {
    const float w = FontWidth();
    // The bars lie behind the frag count. The 40 extra units are the five characters of the
    // minutes column that this protocol's rows have in front of it.
    const float bx = x + w * (mw ? 112 : 72);
    Fill(bx, y + 1, w * 40, 3, Palette_ShirtScoreboard, (s->colors >> 4) & 15);
    Fill(bx, y + 4, w * 40, 3, Palette_PantsScoreboard, s->colors & 15);
  }
  const char* team = cl.mw_teamplay ? s->team : "";
  char text[256];
  if (mw) {
    if (s->spectator && pinged)
      Text_Snprintf(text, sizeof(text), "%4i %3i %4i spectator  %c%s", ping, loss, minutes, marker, s->name);
    else if (s->spectator)
      Text_Snprintf(text, sizeof(text), "         %4i spectator  %c%s", minutes, marker, s->name);
    else if (pinged)
      Text_Snprintf(text, sizeof(text), "%4i %3i %4i %5i %-4s %c%s", ping, loss, minutes, s->frags, team, marker,
                    s->name);
    else
      Text_Snprintf(text, sizeof(text), "         %4i %5i %-4s %c%s", minutes, s->frags, team, marker, s->name);
  } else {
    if (s->spectator && pinged)
      Text_Snprintf(text, sizeof(text), "%4i %3i spect %c%s", ping, loss, marker, s->name);
    else if (s->spectator)
      Text_Snprintf(text, sizeof(text), "         spect %c%s", marker, s->name);
    else if (pinged)
      Text_Snprintf(text, sizeof(text), "%4i %3i %5i %c%s", ping, loss, s->frags, marker, s->name);
    else
      Text_Snprintf(text, sizeof(text), "         %5i %c%s", s->frags, marker, s->name);
  }
  Draw_ColoredString(x, y, text, 0, 8, 8, 1, 1, 1, Alpha(), 0, nullptr, false, FONT_SBAR);
  // Row height, which callers add to y.
  return 8;
}

void Sbar_RequestPings() {
  if (host_realtime - sb_last_ping_request <= 2 || !cls.connection) return;
  // Set before the wait check below, so a held-back request also uses up its two seconds.
  sb_last_ping_request = host_realtime;
  const bool text_reply = cls.protocol != PROTOCOL_NF7 && cls.protocol != PROTOCOL_MW;
  if (text_reply) {
    // An unanswered text request holds back four attempts; the fifth goes out anyway, so a lost
    // reply cannot stop the pings for good.
    if (cl.parsingtextexpectingpingforscores) {
      if (developer.integer) Con_DevPrintText("want to send ping, but still waiting for other reply\n");
      sb_ping_skips++;
      if (sb_ping_skips < 5) return;
    }
    sb_ping_skips = 0;
    // Notes that a text reply is due; the two protocols excluded above send "pings" and leave this
    // flag alone.
    cl.parsingtextexpectingpingforscores = 1;
  }
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, text_reply ? "ping" : "pings");
}

void Sbar_DrawScoresView() {
  Sbar_DrawLevelStats();
  if (!cl.is_local_game) Sbar_DrawScoreboard();
}

void Sbar_DrawScoreboard() {
  Sbar_RequestPings();
  Sbar_RankPlayers();
  const float w = FontWidth();
  const int conwidth = vid_conwidth.integer, conheight = vid_conheight.integer;
  // Centres a block of 328 units, 41 characters of 8: at a width of 640 and a font width of 1 it
  // starts at 156.
  const int xmin = static_cast<int>(conwidth - 328 * w) / 2;
  const bool teams = Teamplay() > 0;
  if (game_mode == GAME_LUMORA) {
    // Has to match the layout below: rows start at 48, and teams add 8 each plus a gap of 5. With
    // 2 teams and 6 players the rows end at 117 and the background is 125 high.
    const int extra = teams ? 8 * sb_rank.team_count + 53 : 48;
    Draw_Pic(xmin - 8, 0, nullptr, conwidth - 2 * xmin + 17, 8 * sb_rank.count + extra + 8, 0, 0, 0,
             sbar_alpha_bg.value, 0);
  }
  CachePic* ranking = sb_pics.ranking;
  if (Sbar_PictureShown(ranking)) Draw_Pic((conwidth - ranking->width) / 2, 8, ranking, 0, 0, 1, 1, 1, Alpha(), 0);
  char header[64];
  Text_Snprintf(header, sizeof(header),
                cls.protocol == PROTOCOL_MW ? "ping pl%% time frags team  name" : "ping pl%% frags  name");
  Draw_ColoredString(xmin, 40, header, 0, 8, 8, 1, 1, 1, Alpha(), 0, nullptr, false, FONT_SBAR);
  float y = 48;
  if (game_mode == GAME_LUMORA && teams) {
    // Team totals come first. Without any, y still moves to 53, so the player rows keep the gap.
    if (sb_rank.team_count && conheight >= 49) {
      for (int i = 0; i < sb_rank.team_count && y < conheight; i++)
        y += Sbar_DrawScoreboardRow(xmin, y, &sb_rank.teams[sb_rank.teamsort[i]]);
      y += 5;
    } else {
      y = 53;
    }
  }
  for (int i = 0; i < sb_rank.count && y < conheight; i++, y += 8)
    Sbar_DrawScoreboardRow(xmin, y, &cl.scoreboard[sb_rank.fragsort[i]]);
}

void Sbar_DrawFragStrip() {
  Sbar_RankPlayers();
  const int shown = sb_rank.count < 4 ? sb_rank.count : 4;
  for (int i = 0; i < shown; i++) {
    const int slot = sb_rank.fragsort[i];
    const ScoreRecord& s = cl.scoreboard[slot];
    const float x = sbar_x + 184 + 32 * i, y = sbar_y;
    Fill(x + 10, y - 23, 28, 4, Palette_ShirtScoreboard, (s.colors >> 4) & 15);
    Fill(x + 10, y - 19, 28, 3, Palette_PantsScoreboard, s.colors & 15);
    char text[16];
    Text_Snprintf(text, sizeof(text), "%3i", s.frags);
    for (int k = 0; k < 3 && text[k]; k++) CharAbs(x + 12 + 8 * k, y - 24, text[k]);
    // Marks the player whose view is shown, who need not be the local player.
    if (slot == cl.view_entity - 1) {
      CharAbs(x + 6, y - 24, 16);
      CharAbs(x + 32, y - 24, 17);
    }
  }
}

void Sbar_DrawMiniRanking(int x, int y) {
  const int size = sbar_miniscoreboard_size.integer;
  if (size == 0) return;
  const int conwidth = vid_conwidth.integer, conheight = vid_conheight.integer;
  // A positive size counts rows up from the bottom edge and overrides y; a negative one keeps the
  // caller's y.
  if (size > 0) y = conheight - size * 8;
  Sbar_RankPlayers();
  const bool cindermarch = game_mode == GAME_CINDERMARCH;
  // Rounds up, so a partly visible cell counts: 30 units of height give 4 rows. Cindermarch lays
  // the entries side by side and counts columns of 128 instead.
  int lines = cindermarch ? (conwidth - x + 127) / 128 : (conheight - y + 7) / 8;
  if (x >= conwidth || y >= conheight || lines < 1) return;
  const Ranking& r = sb_rank;
  // r.count stands for a local player who is not ranked, which places the window at the end of the
  // list.
  int me = r.count;
  for (int i = 0; i < r.count; i++)
    if (r.fragsort[i] == LocalSlot()) me = i;
  int first, end = r.count;
  bool lower = false;
  if (cindermarch) {
    // Centres the window on the player and keeps it inside the list: with 10 ranked, 4 lines and
    // me at 8 it starts at 6; with me at 1 it starts at 0.
    first = me - lines / 2 < r.count - lines ? me - lines / 2 : r.count - lines;
    if (first < 0) first = 0;
    for (int i = first; i < r.count && x < conwidth; i++)
      x += static_cast<int>(Sbar_DrawScoreboardRow(x, y, &cl.scoreboard[r.fragsort[i]])) + 128;
    return;
  }
  if (Sbar_IsLumoraTeamGame()) {
    // The team totals take their rows from the same space.
    lines -= r.team_count;
    // An unranked local player has no team run: search from the last ranked entry.
    const int at = me < r.count ? me : r.count - 1;
    int first_of_team = 0, end_of_team = 0;
    if (at >= 0) {
      const int color = cl.scoreboard[r.fragsort[at]].colors & 15;
      first_of_team = at;
      while (first_of_team > 0 && (cl.scoreboard[r.fragsort[first_of_team - 1]].colors & 15) == color) first_of_team--;
      // Ends one past the last teammate, so the run is first_of_team up to but not including
      // end_of_team.
      end_of_team = at;
      while (end_of_team < r.count && (cl.scoreboard[r.fragsort[end_of_team]].colors & 15) == color) end_of_team++;
    }
    int offset;
    // With two rows left, one stays blank between the totals and the players, and the list starts
    // at the local player.
    if (lines == 2) {
      offset = 0;
      lines = 1;
      lower = true;
    } else {
      offset = -(lines / 2);
    }
    // Same centring, but within the player's own team: for a run from 4 up to 10, 4 lines and me
    // at 8, the list starts at 6.
    first = me + offset < end_of_team - lines ? me + offset : end_of_team - lines;
    if (first < first_of_team) first = first_of_team;
    end = end_of_team;
  } else {
    first = me - lines / 2 < r.count - lines ? me - lines / 2 : r.count - lines;
    if (first < 0) first = 0;
  }
  // A short list moves down to end at the bottom: 4 entries in 6 lines start 16 units lower.
  if (end - first < lines) y += (lines - (end - first)) * 8;
  if (r.team_count && y < conheight)
    for (int i = 0; i < r.team_count && y < conheight; i++)
      y += static_cast<int>(Sbar_DrawScoreboardRow(x, y, &r.teams[r.teamsort[i]]));
  const int rows_y = lower ? 8 : 0;
  for (int i = first; i < end && y < conheight; i++)
    y += static_cast<int>(Sbar_DrawScoreboardRow(x, y + rows_y, &cl.scoreboard[r.fragsort[i]]));
}

void Sbar_DrawRankAndClock(int margin) {
  const int saved_x = sbar_x, saved_y = sbar_y;
  // The numbers are placed relative to sbar_x and sbar_y, so both globals are moved here and put
  // back at the end. An early return in between would leave the rest of the status bar shifted.
  sbar_y = Math_TruncToInt(vid_conheight.value - 44);
  sbar_x -= margin;
  const int me = LocalSlot();
  if (sbar_scorerank.integer && cl.scoreboard && me >= 0 && me < cl.maxclients) {
    const ScoreRecord* mine = &cl.scoreboard[me];
    if (Sbar_IsLumoraTeamGame()) {
      Sbar_RankPlayers();
      const int n = sb_rank.team_count < 16 ? sb_rank.team_count : 16;
      ScoreRecord ordered[16];
      // Sorts copies, because sb_rank.teamsort holds indices into the original order.
      for (int i = 0; i < n; i++) ordered[i] = sb_rank.teams[i];
      qsort(ordered, n, sizeof(ScoreRecord), Sbar_TeamOrderCompare);
      // The other teams form a row that ends at the right: with three teams they stand at -96 and
      // -48.
      float xt = -48.0f * (sb_rank.team_count - 1);
      for (int i = 0; i < n; i++) {
        float rgb[3];
        ColorOf(Palette_PantsScoreboard, ordered[i].colors & 15, rgb);
        // Scales the colour until its strongest part is 1, so (0.5, 0.25, 0) becomes (1, 0.5, 0).
        // Black is left alone, which avoids dividing by zero.
        float top = rgb[0] > rgb[1] ? rgb[0] : rgb[1];
        if (rgb[2] > top) top = rgb[2];
        if (top > 0)
          for (float& c : rgb) c /= top;
        if ((ordered[i].colors & 15) == (mine->colors & 15)) {
          Sbar_DrawTintedNumber(-128, 0, ordered[i].frags, 4, 32, rgb[0], rgb[1], rgb[2], 1, 0);
        } else {
          Sbar_DrawTintedNumber(xt, -12, ordered[i].frags, 4, 12, rgb[0], rgb[1], rgb[2], 1, 0);
          xt += 48;
        }
      }
    } else {
      int place = 1, leader = -1;
      for (int i = 0; i < cl.maxclients; i++) {
        const ScoreRecord& s = cl.scoreboard[i];
        if (i == me || !s.name[0]) continue;
        // Ties go to the lower slot. In slot 3 with 10 frags, against 10 in slot 1, 10 in slot 5
        // and 12 in slot 7, the place is 3.
        if (s.frags > mine->frags || (s.frags == mine->frags && i < me)) place++;
        if (leader < 0 || s.frags > cl.scoreboard[leader].frags) leader = i;
      }
      // First place is white, second yellow, any other red.
      const float g = place == 1 ? 1 : place == 2 ? 1 : 0, b = place == 1 ? 1 : 0;
      Sbar_DrawTintedNumber(-36, -12, place, 3, 12, 1, g, b, 1, 0);
      if (leader < 0) {
        Sbar_DrawTintedNumber(-128, 0, mine->frags, 4, 32, 1, 1, 1, 1, 0);
      } else {
        // Measured against the best of the others, so a lead is positive. White means level or
        // ahead, yellow up to 5 behind, red further back.
        const int distance = mine->frags - cl.scoreboard[leader].frags;
        const float dg = distance >= -5 ? 1 : 0, db = distance >= 0 ? 1 : 0;
        Sbar_DrawTintedNumber(-84, -12, distance, 4, 12, 1, dg, db, 1, 0);
        Sbar_DrawTintedNumber(-128, 0, mine->frags, 4, 32, 1, dg, db, 1, 0);
      }
    }
  }
  if (sbar_gametime.integer) {
    float limit = cl.statsf[kStatTimeLimit];
    if (!std::isfinite(limit)) limit = 0;
    CachePic* colon = sb_pics.colon;
    const bool colon_real = Sbar_PictureShown(colon);
    // Three minute digits of 12 units run from -72 to -36, the colon fills the next 12, and the
    // seconds start at -24.
    auto clock = [&](int minutes, int seconds, float r, float g, float b) {
      Sbar_DrawTintedNumber(-72, 32, minutes, 3, 12, r, g, b, 1, 0);
      if (colon_real) Draw_Pic(sbar_x - 36, sbar_y + 32, colon, 12, 12, r, g, b, Alpha(), 0);
      Sbar_DrawTintedNumber(-24, 32, seconds, -2, 12, r, g, b, 1, 0);
    };
    if (limit == 0) {
      const int minutes = static_cast<int>(std::floor(cl.time / 60));
      clock(minutes, static_cast<int>(std::floor(cl.time)) - 60 * minutes, 1, 1, 1);
    } else {
      const double left = limit * 60.0 - cl.time;
      if (left < 0) {
        Sbar_DrawTintedNumber(-24, 32, 0, -2, 12, 1, 0, 0, 1, 0);
      } else {
        const int minutes = WholeOf(std::floor(left / 60));
        // With a limit of 10 minutes at 430.5 s, 169.5 s are left, which shows as 2:49.
        const int seconds = WholeOf(std::floor(left) - 60.0 * minutes);
        if (minutes >= 5) {
          clock(minutes, seconds, 1, 1, 1);
        } else if (minutes >= 1) {
          clock(minutes, seconds, 1, 1, 0);
        } else {
          // Switches four times a second: 12.3 s left gives 49, odd and white; 12.0 gives 48, even
          // and red.
          const bool white = static_cast<int>(left * 4) & 1;
          Sbar_DrawTintedNumber(-24, 32, seconds, -2, 12, 1, white ? 1 : 0, white ? 1 : 0, 1, 0);
        }
      }
    }
  }
  sbar_x = saved_x;
  sbar_y = saved_y;
}
