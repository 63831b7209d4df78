// The status bar in a real window under Xvfb, in a local game on the sample
// start map: the digit pictures come from a "gfx.wad" written by Python, one
// solid palette colour per picture, so every 24 x 24 digit cell of the frame
// reads back as the digit drawn there.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "host/host_test_support.h"
#include "host/palette.h"
#include "hud/draw.h"
#include "hud/sbar.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/vid.h"
#include "render/window_support.h"

namespace {

// Palette index of each digit picture: normal 0..9 and minus, then the
// alternate set. Rows of the palette far apart in colour.
int PictureIndex(int alternate, int digit) { return alternate ? 16 * digit + 11 : 16 * digit + 4; }

const char* const kFaces[] = {"face1",   "face2",   "face3",   "face4",     "face5",     "face_p1",    "face_p2",
                              "face_p3", "face_p4", "face_p5", "face_inv2", "face_quad", "face_invis", "face_invul2"};

const char* kWad = R"PY(
import struct
WEAPON_ROWS = ['inv_shotgun', 'inv2_shotgun', 'inva1_shotgun', 'inva2_shotgun', 'inva3_shotgun', 'inva4_shotgun',
               'inva5_shotgun']
FACES = ['face1', 'face2', 'face3', 'face4', 'face5', 'face_p1', 'face_p2', 'face_p3', 'face_p4', 'face_p5',
         'face_inv2', 'face_quad', 'face_invis', 'face_invul2']
def index(alternate, digit):
    return 16 * digit + (11 if alternate else 4)
lumps = []
for alternate, prefix in ((0, 'num_'), (1, 'anum_')):
    for digit in range(11):
        name = prefix + (str(digit) if digit < 10 else 'minus')
        lumps.append((name.encode(), struct.pack('<II', 24, 24) + bytes([index(alternate, digit)]) * 576))
for k, name in enumerate(FACES):
    lumps.append((name.encode(), struct.pack('<II', 24, 24) + bytes([16 * k + 8]) * 576))
for k, name in enumerate(WEAPON_ROWS):
    lumps.append((name.encode(), struct.pack('<II', 24, 16) + bytes([16 * k + 13]) * 384))
lumps.append((b'crosshair1', struct.pack('<II', 8, 8) + bytes([15]) * 64))
data = b''
table = b''
for name, body in lumps:
    table += struct.pack('<IIIBBxx16s', 12 + len(data), len(body), len(body), 0x42, 0, name)
    data += body
open('kv1/gfx.wad', 'wb').write(b'WAD2' + struct.pack('<II', len(lumps), 12 + len(data)) + data + table)
# A font whose glyph cells are solid (code, 255 - code, 128): text reads back.
import os
from PIL import Image
os.makedirs('kv1/gfx', exist_ok=True)
img = Image.new('RGBA', (256, 256))
for c in range(256):
    img.paste(Image.new('RGBA', (16, 16), (c, 255 - c, 128, 255)), ((c % 16) * 16, (c // 16) * 16))
img.save('kv1/gfx/blocks.tga')
Image.new('RGBA', (16, 40), (255, 255, 255, 255)).save('kv1/gfx/white.tga')
)PY";

const ScratchDir& Start() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &HostTest_StartEngine("window_sbar", {"-window", "-width", "640", "-height", "480"});
  dir->WriteFile("make_wad.py", kWad);
  EXPECT_EQ(system(("cd '" + dir->Path() + "' && /usr/bin/python3 make_wad.py").c_str()), 0);
  for (const char* file : {"progs.dat", "maps/start.bsp"})
    dir->WriteFile(std::string("kv1/") + file, ReadAll(std::string(NF_BINARY_DIR "/data/sample/kv1/") + file));
  Window_Console("vid_conwidth 640; vid_conheight 480; r_restart\n");
  Cbuf_AddText(
      "cl_maxfps 100\nsys_ticrate 0.02\ncrosshair 0\ncon_notifytime 0\nviewsize 100\n"
      "scr_screenshot_jpeg 0\nscr_screenshot_png 0\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  Window_RunFor(0.5);
  return *dir;
}

struct Frame {
  std::vector<unsigned char> rgb;  // 640 x 480, top row first
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * 640 + x) * 3]; }
};

// The back buffer as drawn so far (bottom-up in GL).
Frame ReadBack() {
  Frame f;
  std::vector<unsigned char> gl(640 * 480 * 3);
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, gl.data());
  f.rgb.resize(gl.size());
  for (int y = 0; y < 480; y++)
    std::copy_n(&gl[static_cast<size_t>(479 - y) * 640 * 3], 640 * 3, &f.rgb[static_cast<size_t>(y) * 640 * 3]);
  return f;
}

// A whole frame of the engine, through its screenshot of it.
Frame Screenshot(const ScratchDir& dir, const std::string& name) {
  SCR_RefreshScreen();
  std::string text = Window_Console(("screenshot screenshots/" + name + ".tga\n").c_str());
  EXPECT_NE(text.find("Wrote screenshots/" + name + ".tga"), std::string::npos) << text;
  std::string script =
      "from PIL import Image\nimport sys\n"
      "img = Image.open('kv1/screenshots/" +
      name +
      ".tga').convert('RGB')\n"
      "sys.stdout.buffer.write(img.tobytes())\n";
  dir.WriteFile("read_shot.py", script);
  Frame f;
  FILE* pipe = popen(("cd '" + dir.Path() + "' && /usr/bin/python3 read_shot.py").c_str(), "r");
  if (!pipe) return f;
  f.rgb.resize(640 * 480 * 3);
  size_t got = fread(f.rgb.data(), 1, f.rgb.size(), pipe);
  pclose(pipe);
  EXPECT_EQ(got, f.rgb.size());
  return f;
}

// What the 24 x 24 cell with its top-left corner at (x, y) shows: "5", "a5"
// (alternate 5), "-", "a-", or " " for anything that is no digit picture.
std::string CellAt(const Frame& f, int x, int y) {
  const unsigned char* p = f.At(x + 12, y + 12);
  int best = -1, bestdistance = 1 << 30;
  for (int alternate = 0; alternate < 2; alternate++)
    for (int digit = 0; digit < 11; digit++) {
      const unsigned char* c = &Palette_RGB[PictureIndex(alternate, digit) * 3];
      int d = std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]);
      if (d < bestdistance) bestdistance = d, best = alternate * 11 + digit;
    }
  // The cell must be one solid colour to be a digit picture.
  const unsigned char* corner = f.At(x + 2, y + 2);
  const bool solid = std::abs(corner[0] - p[0]) + std::abs(corner[1] - p[1]) + std::abs(corner[2] - p[2]) <= 6;
  if (bestdistance > 12 || !solid) return " ";
  std::string out = best >= 11 ? "a" : "";
  const int digit = best % 11;
  return out + (digit == 10 ? std::string("-") : std::to_string(digit));
}

// Three cells from x on, joined with "|".
std::string Cells(const Frame& f, int x, int y, int count = 3) {
  std::string out;
  for (int i = 0; i < count; i++) out.append(i ? "|" : "").append(CellAt(f, x + 24 * i, y));
  return out;
}

// The expected cells of a 3-digit number in one set, as Cells writes them.
std::string Expected(int value, bool alternate) {
  std::string text = std::to_string(value);
  while (text.size() < 3) text = " " + text;
  text = text.substr(text.size() - 3);
  std::string out;
  for (size_t i = 0; i < 3; i++) {
    std::string c = text[i] == ' ' ? " " : std::string(alternate ? "a" : "") + text[i];
    out += (i ? "|" : "") + c;
  }
  return out;
}

void ClearBack() {
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

TEST(WindowSbar, ClassicBarShowsTheServersHealthAndAmmunition) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  ASSERT_EQ(cls.signon_stage, 4);
  struct Case {
    int health, ammo;
  } cases[] = {{57, 33}, {19, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "health " << c.health << " ammo " << c.ammo);
    std::string said = Window_Console(("prvm_edictset server 1 health " + std::to_string(c.health) +
                                       "; prvm_edictset server 1 ammo_current " + std::to_string(c.ammo) + "\n")
                                          .c_str());
    Window_RunFor(0.3);
    ASSERT_EQ(cl.stats[STAT_HEALTH], c.health) << said;
    ASSERT_EQ(cl.stats[STAT_AMMO], c.ammo) << said;
    Frame f = Screenshot(dir, "bar" + std::to_string(c.health));
    // Bar origin (160, 456); health at bar x 136, ammunition at 248, armour at 24.
    EXPECT_EQ(Cells(f, 296, 456), Expected(c.health, c.health <= 25));
    EXPECT_EQ(Cells(f, 408, 456), Expected(c.ammo, c.ammo <= 10));
    EXPECT_EQ(Cells(f, 184, 456), Expected(cl.stats[STAT_ARMOR], cl.stats[STAT_ARMOR] <= 25));
  }
}

TEST(WindowSbar, NumbersKeepTheirLastDigitsAndAlignRight) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  struct Case {
    int value, digits;
    bool alternate;
    const char* cells;  // four cells from x 0
  } cases[] = {
      {1234, 3, false, "2|3|4| "},   {-5, 3, false, " |-|5| "},     {7, 3, true, " | |a7| "},
      {100000, 3, false, "0|0|0| "}, {-10000, 3, false, "0|0|0| "}, {-2147483647 - 1, 4, true, "a3|a6|a4|a8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearBack();
    sbar_x = 0;
    sbar_y = 100;
    Sbar_DrawNumber(0, 0, c.value, c.digits, c.alternate);
    Frame f = ReadBack();
    EXPECT_EQ(Cells(f, 0, 100, 4), c.cells);
  }
  // Tinted numbers pad with zeros for a negative count and take the tint.
  ClearBack();
  sbar_x = sbar_y = 0;
  Sbar_DrawTintedNumber(0, 200, 7, -2, 24, 1, 1, 1, 1, 0);
  Frame f = ReadBack();
  EXPECT_EQ(Cells(f, 0, 200, 3), "0|7| ");
}

TEST(WindowSbar, EmchLayoutHasThreeRowsInTheLowerLeftCorner) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const GameMode saved = game_mode;
  game_mode = GAME_EMCH;
  Sbar_Start();
  const int stats[4] = {cl.stats[STAT_HEALTH], cl.stats[STAT_ARMOR], cl.stats[STAT_AMMO], cl.stats[STAT_SHELLS]};
  cl.stats[STAT_SHELLS] = 0;
  cl.stats[STAT_AMMO] = 42;
  struct Case {
    int armor, health;
    const char* armor_cells;
    const char* health_cells;
  } cases[] = {
      // Armour 0: no armour picture or value; health 19 in the alternate set,
      // which this mode never caches: nothing visible.
      {0, 19, " | | ", " | | "},
      {150, 80, "1|5|0", " |8|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.armor);
    cl.stats[STAT_ARMOR] = c.armor;
    cl.stats[STAT_HEALTH] = c.health;
    ClearBack();
    Sbar_RenderHud();
    Frame f = ReadBack();
    // Origin (0, 480 - 72): armour row at y 408, health at 432, ammunition at 456.
    EXPECT_EQ(Cells(f, 24, 408), c.armor_cells);
    EXPECT_EQ(Cells(f, 24, 432), c.health_cells);
    EXPECT_EQ(Cells(f, 24, 456), " |4|2");
    // "gfx/hud_health" is in no file: a gap, not the renderer's checker.
    const unsigned char* gap = f.At(4, 436);
    EXPECT_LT(gap[0] + gap[1] + gap[2], 10);
  }
  cl.stats[STAT_HEALTH] = stats[0];
  cl.stats[STAT_ARMOR] = stats[1];
  cl.stats[STAT_AMMO] = stats[2];
  cl.stats[STAT_SHELLS] = stats[3];
  game_mode = saved;
  Sbar_Start();
}

namespace {

// A Lumora team game of eight slots while it lives: slot 0 (the local
// player) has no name, red r1 5 and r2 8 frags with a spectator at -666,
// blue b1 9 and b2 1. The block font is the "sbar" font.
class LumoraTeamGame {
 public:
  LumoraTeamGame()
      : mode_(game_mode),
        board_(cl.scoreboard),
        slots_(cl.maxclients),
        player_(cl.player_entity),
        teamplay_(Cvar_StringOf("teamplay")) {
    static ScoreRecord board[8];
    const struct {
      const char* name;
      int frags, colors;
    } players[] = {{"", 0, 0}, {"r1", 5, 0x44}, {"b1", 9, 0xdd}, {"r2", 8, 0x44}, {"b2", 1, 0xdd}, {"sp", -666, 0x44}};
    for (size_t i = 0; i < 6; i++) {
      board[i] = ScoreRecord{};
      strcpy(board[i].name, players[i].name);
      board[i].frags = players[i].frags;
      board[i].colors = players[i].colors;
    }
    Window_Console("loadfont sbar gfx/blocks; teamplay 1\n");
    game_mode = GAME_LUMORA;
    cl.scoreboard = board;
    cl.maxclients = 8;
    cl.player_entity = 1;
  }
  ~LumoraTeamGame() {
    Window_Console(("teamplay " + teamplay_ + "\n").c_str());
    game_mode = mode_;
    cl.scoreboard = board_;
    cl.maxclients = slots_;
    cl.player_entity = player_;
  }

 private:
  GameMode mode_;
  ScoreRecord* board_;
  int slots_, player_;
  std::string teamplay_;
};

// The block-font text of `count` columns from (x, y), the top row of a line.
std::string TextAt(const Frame& f, int x, int y, int count) {
  std::string text;
  for (int col = 0; col < count; col++) {
    const unsigned char* p = f.At(x + col * 8 + 4, y);
    const bool glyph = std::abs(p[0] + p[1] - 255) <= 2 && std::abs(p[2] - 128) <= 2;
    text += glyph ? static_cast<char>(p[0]) : ' ';
  }
  return text;
}

}  // namespace

TEST(WindowSbar, LumoraScoreboardListsTeamSumsBeforeThePlayers) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  LumoraTeamGame game;
  ClearBack();
  Sbar_DrawScoreboard();
  Frame f = ReadBack();
  // xmin = (640 - 328) / 2; team rows from y 48 by summed frags (the
  // spectator adds nothing), then 5 pixels, then the players by colour.
  EXPECT_EQ(TextAt(f, 156, 48, 14), "            13");
  EXPECT_EQ(TextAt(f, 156, 56, 14), "            10");
  const char* players[] = {"b1", "b2", "r2", "r1", "sp"};
  for (int i = 0; i < 5; i++) EXPECT_EQ(TextAt(f, 156 + 16 * 8, 69 + 8 * i, 2), players[i]) << i;
}

// The small ranking list of a team game whose local player is not ranked
// stays within the ranked players: the last ranked player's team.
TEST(WindowSbar, MiniRankingOfAnUnrankedLocalPlayerStaysInTheRanking) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  LumoraTeamGame game;
  ClearBack();
  Sbar_DrawMiniRanking(0, 400);
  Frame f = ReadBack();
  // Ten lines, two of them teams; red's three end the list at the bottom.
  EXPECT_EQ(TextAt(f, 16 * 8, 456, 2), "r2");
  EXPECT_EQ(TextAt(f, 16 * 8, 464, 2), "r1");
  EXPECT_EQ(TextAt(f, 16 * 8, 472, 2), "sp");
  EXPECT_EQ(TextAt(f, 16 * 8, 432, 2), "  ");
}

TEST(WindowSbar, ScoreboardRowsClampPingAndLossAndMarkTheLocalPlayer) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("loadfont sbar gfx/blocks\n");
  ASSERT_GE(cl.player_entity, 1);
  ScoreRecord& mine = cl.scoreboard[cl.player_entity - 1];
  const ScoreRecord saved = mine;
  ScoreRecord other{};
  strcpy(other.name, "bob");
  struct Case {
    ScoreRecord* record;
    int ping, loss, frags, spectator;
    const char* text;
  } cases[] = {
      {&other, 12000, -3, 5, 0, "9999   0     5  bob"}, {&other, 0, 0, -12, 0, "           -12  bob"},
      {&other, 40, 250, 5, 1, "  40  99 spect  bob"},   {&other, 0, 0, 5, 1, "         spect  bob"},
      {&mine, 0, 0, 100000, 0, "         100000 \r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.record->ping = c.ping;
    c.record->packetloss = c.loss;
    c.record->frags = c.frags;
    c.record->spectator = c.spectator;
    ClearBack();
    EXPECT_FLOAT_EQ(Sbar_DrawScoreboardRow(0, 300, c.record), 8);
    Frame f = ReadBack();
    // The top row of the line is above the colour boxes.
    EXPECT_EQ(TextAt(f, 0, 300, static_cast<int>(strlen(c.text))), c.text);
    // Players get their colour boxes from x 72, under the blank columns.
    const unsigned char* box = f.At(76, 303);
    if (!c.spectator) {
      EXPECT_GT(box[0] + box[1] + box[2], 30);
    }
  }
  mine = saved;
}

TEST(WindowSbar, FaceFollowsHealthPainAndPowerUps) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const int saved_health = cl.stats[STAT_HEALTH], saved_items = cl.stats[STAT_ITEMS];
  const double saved_pain = cl.faceanimtime;
  enum : int { INVIS = 524288, INVULN = 1048576, QUAD = 4194304 };
  struct Case {
    int health, items;
    bool pain;
    const char* face;
  } cases[] = {
      {19, 0, false, "face5"},
      {80, 0, false, "face1"},
      {200, 0, false, "face1"},
      {45, 0, true, "face_p3"},
      {-5, 0, false, "face5"},
      {100, INVIS | INVULN | QUAD, false, "face_inv2"},
      {100, QUAD, true, "face_quad"},
      {100, INVIS, false, "face_invis"},
      {100, INVULN, false, "face_invul2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    cl.stats[STAT_HEALTH] = c.health;
    cl.stats[STAT_ITEMS] = c.items;
    cl.faceanimtime = c.pain ? cl.time + 1 : cl.time - 1;
    ClearBack();
    sbar_x = 0;
    sbar_y = 100;
    Sbar_DrawPortrait();
    Frame f = ReadBack();
    const unsigned char* p = f.At(112 + 12, 100 + 12);
    std::string seen = "none";
    for (int k = 0; k < 14; k++) {
      const unsigned char* want = &Palette_RGB[(16 * k + 8) * 3];
      if (std::abs(p[0] - want[0]) + std::abs(p[1] - want[1]) + std::abs(p[2] - want[2]) <= 12) seen = kFaces[k];
    }
    EXPECT_EQ(seen, c.face);
  }
  cl.stats[STAT_HEALTH] = saved_health;
  cl.stats[STAT_ITEMS] = saved_items;
  cl.faceanimtime = saved_pain;
}

TEST(WindowSbar, CrosshairHidesWithZeroIntermissionOrLetterbox) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const bool saved_switch = cl.vm_draw_status_bar;
  const int saved_intermission = cl.intermission;
  cl.vm_draw_status_bar = false;  // the crosshair alone
  struct Case {
    const char* settings;
    int intermission;
    bool shown;
  } cases[] = {
      {"crosshair 1; r_letterbox 0; crosshair_size 1", 0, true},
      {"crosshair 0; r_letterbox 0", 0, false},
      {"crosshair 1; r_letterbox 0", 1, false},
      {"crosshair 1; r_letterbox 0.5", 0, false},
      {"crosshair 1; r_letterbox 0; crosshair_size 3", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Window_Console((std::string(c.settings) + "\n").c_str());
    cl.intermission = c.intermission;
    ClearBack();
    Sbar_RenderHud();
    Frame f = ReadBack();
    // Red by the default crosshair colour, centred: 8 x 8 times the size.
    const unsigned char* centre = f.At(320, 240);
    EXPECT_EQ(centre[0] > 100 && centre[1] < 40 && centre[2] < 40, c.shown);
    const unsigned char* edge = f.At(320 + 10, 240);
    EXPECT_EQ(edge[0] > 100, c.shown && Cvar_ValueOf("crosshair_size") == 3);
  }
  Window_Console("crosshair 0; r_letterbox 0; crosshair_size 1\n");
  cl.vm_draw_status_bar = saved_switch;
  cl.intermission = saved_intermission;
}

// The Korvani gauges: value 2 fills from the level position upwards in
// colour 2, value 1 above it in colour 1, the rest in colour 3.
TEST(WindowSbar, KorvaniGaugeFillsUpwardsFromItsLevel) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  CachePic* white = Draw_CachePicDefault("gfx/white");
  ASSERT_EQ(white->height, 40);
  const float c1[4] = {0.8f, 0.8f, 0, 1}, c2[4] = {0.8f, 0.5f, 0, 1}, c3[4] = {0.3f, 0.3f, 0.3f, 1};
  struct Case {
    float value1, value2;
    const char* rows;  // rows 1, 7, 25 and 38 of the 40: '1', '2' or '3' by colour
  } cases[] = {
      {2, 0, "3113"},        // value 1 past the top, value 2 zero: colour 1 from 3 to 37
      {0.5f, 0.5f, "3123"},  // half and half: colour 2 from 37 up to 20, colour 1 above
      {0, 0, "3333"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    ClearBack();
    // The right-hand gauge: level at 37 of 40, 34 high, filling upwards.
    Sbar_DrawMeter(white, 100, 100, 16, 40, 37, -34, c.value1, c.value2, c1, c2, c3, 0);
    Frame f = ReadBack();
    std::string rows;
    for (int y : {1, 7, 25, 38}) {
      const unsigned char* p = f.At(108, 100 + y);
      char seen = '?';
      if (std::abs(p[0] - 204) <= 3 && std::abs(p[1] - 204) <= 3 && p[2] <= 3) seen = '1';
      if (std::abs(p[0] - 204) <= 3 && std::abs(p[1] - 128) <= 3 && p[2] <= 3) seen = '2';
      if (std::abs(p[0] - 77) <= 3 && std::abs(p[1] - 77) <= 3 && std::abs(p[2] - 77) <= 3) seen = '3';
      rows += seen;
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// The inventory's weapon picture by the time since its pickup: flash frames
// for a second, then the selected or the owned picture.
TEST(WindowSbar, InventoryWeaponFlashesAfterItsPickup) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const int saved_items = cl.stats[STAT_ITEMS], saved_active = cl.stats[STAT_ACTIVEWEAPON];
  const double saved_pickup = cl.item_gettime[0];
  struct Case {
    double ago;
    int active;
    int row;  // 0 owned, 1 selected, 2..6 flash frames 1..5
  } cases[] = {{0.35, 0, 5}, {0.05, 0, 2}, {0.75, 0, 4}, {-1, 0, 2}, {2, 1, 1}, {2, 2, 0}};
  cl.stats[STAT_ITEMS] = 1;  // the shotgun alone
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ago << " s ago");
    cl.item_gettime[0] = cl.time - c.ago;
    cl.stats[STAT_ACTIVEWEAPON] = c.active;
    ClearBack();
    sbar_x = 0;
    sbar_y = 100;
    Sbar_DrawItemBar();
    Frame f = ReadBack();
    // Drawn at (0, -16) with the background's alpha over black.
    const unsigned char* p = f.At(12, 100 - 16 + 8);
    int seen = -1, best = 1 << 30;
    for (int k = 0; k < 7; k++) {
      const unsigned char* want = &Palette_RGB[(16 * k + 13) * 3];
      int d = 0;
      for (int i = 0; i < 3; i++) d += std::abs(p[i] - static_cast<int>(want[i] * sbar_alpha_bg.value + 0.5f));
      if (d < best) best = d, seen = k;
    }
    EXPECT_LE(best, 9);
    EXPECT_EQ(seen, c.row);
  }
  cl.stats[STAT_ITEMS] = saved_items;
  cl.stats[STAT_ACTIVEWEAPON] = saved_active;
  cl.item_gettime[0] = saved_pickup;
}
