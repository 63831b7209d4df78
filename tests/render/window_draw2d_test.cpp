// 2D drawing in a real window under Xvfb, read back with glReadPixels before
// the swap: a Pillow-made font whose glyph cells are solid blocks of one
// colour each (red = the character code, green = 255 - code, blue = 128), so
// text reads back from pixels; pictures from TGA, ".lmp" and "gfx.wad"
// files written by Python; the console drawn over a black screen.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "host/host_test_support.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

namespace {
const char* kFixtures = R"PY(
import os, struct
from PIL import Image
os.makedirs('kv1/gfx', exist_ok=True)
img = Image.new('RGBA', (256, 256))
for c in range(256):
    cell = Image.new('RGBA', (16, 16), (c, 255 - c, 128, 255))
    img.paste(cell, ((c % 16) * 16, (c // 16) * 16))
img.save('kv1/gfx/blocks.tga')
img.save('kv1/gfx/narrow.tga')
# The narrow font: 'A' half a cell wide, everything else a full cell.
open('kv1/gfx/narrow.width', 'w').write(' '.join('0.5' if c == 65 else '1' for c in range(256)) + '\n')
Image.new('RGBA', (64, 32), (0, 255, 0, 255)).save('kv1/gfx/foo.tga')
for name in ('grey', 'greylinear', 'greydemand'):
    Image.new('RGBA', (8, 8), (128, 64, 200, 255)).save('kv1/gfx/%s.tga' % name)
open('kv1/gfx/foo.lmp', 'wb').write(struct.pack('<II', 32, 16) + b'\0' * 512)
open('kv1/gfx/huge.lmp', 'wb').write(struct.pack('<II', 0x40000000, 0x40000000) + b'\1' * 64)
open('kv1/gfx/short.lmp', 'wb').write(struct.pack('<II', 4, 4) + b'\1' * 15)
open('kv1/gfx/negative.lmp', 'wb').write(struct.pack('<ii', -4, -4) + b'\1' * 16)
lumps = [(b'bar', struct.pack('<II', 8, 4) + b'\x0f' * 32),
         (b'liar', struct.pack('<II', 100, 100) + b'\x0f' * 32),
         (b'conchars', b'\x0f' * 100)]
data = b''
table = b''
for name, body in lumps:
    table += struct.pack('<IIIBBxx16s', 12 + len(data), len(body), len(body), 0x42, 0, name)
    data += body
open('kv1/gfx.wad', 'wb').write(b'WAD2' + struct.pack('<II', len(lumps), 12 + len(data)) + data + table)
)PY";

void Python(const ScratchDir& dir, const std::string& script) {
  dir.WriteFile("fixtures.py", script);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 fixtures.py").c_str()), 0);
}

// The engine once per process in a 640 x 480 window with a 640 x 480
// virtual screen: one 2D unit is one pixel.
void Start() {
  static bool started;
  if (started) return;
  started = true;
  const ScratchDir& dir = HostTest_StartEngine("window_draw2d", {"-window", "-width", "640", "-height", "480"});
  Python(dir, kFixtures);
  Window_Console("vid_conwidth 640; vid_conheight 480; r_restart\n");
}

struct Frame {
  std::vector<unsigned char> rgb;
  // Pixel at x, y of the virtual screen (top left origin).
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(479 - y) * 640 + x) * 3]; }
};

void Clear() {
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

Frame Read() {
  Frame f;
  f.rgb.resize(640 * 480 * 3);
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
  return f;
}

#define EXPECT_RGB_WITHIN(frame, x, y, r, g, b, tolerance)                                      \
  do {                                                                                          \
    const unsigned char* p_ = (frame).At((x), (y));                                             \
    EXPECT_NEAR(p_[0], (r), (tolerance)) << "red at " << (x) << "," << (y);                     \
    EXPECT_NEAR(p_[1], (g), (tolerance)) << "green at " << (x) << "," << (y);                   \
    EXPECT_NEAR(p_[2], (b), (tolerance)) << "blue at " << (x) << "," << (y);                    \
  } while (0)
#define EXPECT_RGB(frame, x, y, r, g, b) EXPECT_RGB_WITHIN(frame, x, y, r, g, b, 2)

void UseFont(const char* slot, const char* path) {
  Window_Console((std::string("loadfont ") + slot + " " + path + "\n").c_str());
}
}  // namespace

TEST(WindowDraw2D, TextReadsBackWithColourCodesAndWidthFiles) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  UseFont("menu", "gfx/blocks");
  Clear();
  int color = -1;
  float end = Draw_String(0, 100, "A^1B^xF0FC^^", 0, 16, 16, 1, 1, 1, 1, 1, 1, 0, &color, false, FONT_MENU);
  EXPECT_FLOAT_EQ(end, 64);
  EXPECT_EQ(color, 0x1F0FF);
  // A starting colour that is no colour draws white, as 7 does.
  color = 12345;
  Draw_String(0, 200, "A", 0, 16, 16, 1, 1, 1, 1, 1, 1, 0, &color, false, FONT_MENU);
  Frame f = Read();
  EXPECT_RGB(f, 8, 108, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 24, 108, 'B', 0, 0);
  EXPECT_RGB(f, 40, 108, 'C', 0, 128);
  EXPECT_RGB(f, 56, 108, '^', 0, 128);
  EXPECT_RGB(f, 8, 208, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 8, 90, 0, 0, 0);

  // The width file halves 'A': 'B' starts at 8.
  UseFont("menu", "gfx/narrow");
  Clear();
  EXPECT_FLOAT_EQ(Draw_String(0, 100, "AB", 0, 16, 16, 1, 1, 1, 1, 1, 1, 0, nullptr, false, FONT_MENU), 24);
  f = Read();
  EXPECT_RGB(f, 4, 108, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 10, 108, 'B', 255 - 'B', 128);
  EXPECT_RGB(f, 26, 108, 0, 0, 0);
}

TEST(WindowDraw2D, LoadfontListsSlotsRefusesUnknownOnesAndFallsBack) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  std::string list = Window_Console("loadfont\n");
  Window_ExpectInOrder(list, {"Available font commands:\n", "  loadfont default gfx/tgafile[...] [sizes...]\n",
                              "  loadfont console ", "  loadfont menu ", "  loadfont user0 ",
                              "  loadfont user7 gfx/tgafile[...] [sizes...]\n", "In many cases, 8 12 16 24 32"});
  EXPECT_EQ(Window_Console("loadfont nosuch x\n"), "font function not found\n");
  Window_Console("loadfont chat gfx/nofont,gfx/blocks:1 12 2000\n");
  EXPECT_STREQ(FONT_CHAT->picture_path, "gfx/nofont");
  EXPECT_STREQ(FONT_CHAT->fallback_paths[0], "gfx/blocks");
  EXPECT_EQ(FONT_CHAT->fallback_face_indexes[0], 1);
  EXPECT_FLOAT_EQ(FONT_CHAT->requested_sizes[0], 12);
  EXPECT_FLOAT_EQ(FONT_CHAT->requested_sizes[1], -1);
  EXPECT_EQ(FONT_CHAT->texture, Draw_CachePic("gfx/blocks", 0)->texture);
  // Neither picture: the built-in console font.
  Window_Console("loadfont chat gfx/nofont,gfx/nofont2\n");
  EXPECT_EQ(FONT_CHAT->texture, Draw_CachePic("gfx/conchars", 0)->texture);
  EXPECT_EQ(R_GetTextureWidth(FONT_CHAT->texture), 256);
  // The slot keeps its choice across a renderer restart.
  UseFont("chat", "gfx/blocks");
  Window_Console("r_restart\n");
  EXPECT_EQ(FONT_CHAT->texture, Draw_CachePic("gfx/blocks", 0)->texture);
}

// A width file of 100,000 unknown properties for the console font, which
// every slot without a picture of its own falls back to: a renderer restart
// reads it once for all 16 slots, names five properties and counts the rest
// in one line, and takes no longer than with a valid file of the same size
// (it printed 1.1 million lines in 20 seconds).
TEST(WindowDraw2D, AWidthFileOfUnknownPropertiesIsReadOnceAndWarnsAFewTimes) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const ScratchDir& dir = HostTest_StartEngine("window_draw2d");
  auto restart = [&](const char* property, std::string* out) {
    dir.WriteFile("kv1/gfx/conchars.width", [&] {
      std::string text;
      for (int i = 0; i < 100000; i++) text += property;
      for (int c = 0; c < 256; c++) text += "1 ";
      return text;
    }());
    // Processor time, which a busy machine does not stretch as it does the clock's.
    const std::clock_t start = std::clock();
    *out = Window_Console("r_restart\n");
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  };
  std::string out;
  const double valid = restart("scale 1 ", &out);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out.substr(0, 1000);
  const double bad = restart("bogus 1 ", &out);
  remove((dir.Path() + "/kv1/gfx/conchars.width").c_str());
  Window_Console("r_restart\n");
  size_t named = 0;
  for (size_t at = out.find("Warning: skipped unknown font property bogus\n"); at != std::string::npos;
       at = out.find("Warning: skipped unknown font property bogus\n", at + 1))
    named++;
  EXPECT_EQ(named, 5u) << out.substr(0, 2000);
  const std::string counted = "Warning: gfx/conchars.width: 99995 more unknown font properties skipped\n";
  EXPECT_NE(out.find(counted), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find(counted), out.rfind(counted));
  EXPECT_LT(bad, valid + 5.0);
}

TEST(WindowDraw2D, PicturesComeFromFilesLumpsAndBuiltinsAndBadSizesAreMissing) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // A conchars lump of fewer than 16384 bytes is refused: the built-in font.
  std::string restart = Window_Console("r_restart\n");
  EXPECT_NE(restart.find("not 16384"), std::string::npos) << restart;
  CachePic* foo = Draw_CachePic("gfx/foo", 0);
  EXPECT_EQ(foo->width, 32);  // the ".lmp" header's size, the TGA's texture
  EXPECT_EQ(foo->height, 16);
  EXPECT_EQ(R_GetTextureWidth(foo->texture), 64);
  EXPECT_EQ(Draw_CachePic("gfx/foo", PIC_WRAP), foo);

  CachePic* bar = Draw_CachePic("pic/bar", 0);
  EXPECT_EQ(bar->width, 8);
  EXPECT_EQ(bar->height, 4);
  EXPECT_NE(bar->texture, r_texture_notexture);

  ConsoleCapture console;
  for (const char* name : {"gfx/huge", "gfx/short", "gfx/negative", "pic/liar"}) {
    CachePic* bad = Draw_CachePic(name, PIC_QUIET);
    EXPECT_EQ(bad->texture, r_texture_notexture) << name;
    EXPECT_EQ(bad->width, 16) << name;
  }
  EXPECT_NE(console.Text().find("has a bad size"), std::string::npos) << console.Text();
  EXPECT_EQ(Draw_CachePic("gfx/conchars", 0)->width, 256);
  EXPECT_EQ(Draw_CachePic("gfx/crosshair6", 0)->width, 2);
  EXPECT_EQ(Draw_CachePic("_dynamic/x", 0)->texture, r_texture_blankgrey128);

  // Same size updates in place; another size makes a new texture.
  std::vector<unsigned char> red(4 * 4 * 4, 255), big(8 * 8 * 4, 255);
  CachePic* made = Draw_NewPic("made", 4, 4, 1, red.data());
  RenderTexture* first = made->texture;
  EXPECT_EQ(Draw_NewPic("made", 4, 4, 1, red.data())->texture, first);
  Draw_NewPic("made", 8, 8, 1, big.data());
  EXPECT_EQ(made->width, 8);
  Draw_DropPic("made");
  EXPECT_EQ(made->texture, nullptr);
  EXPECT_EQ(made->width, 0);
}

TEST(WindowDraw2D, LoadOnDemandPicturesAreFreedWhenNotDrawnAndMadeAgain) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  CachePic* pic = Draw_CachePic("gfx/blocks", PIC_LOAD_ON_DEMAND);
  Window_Console("r_restart\n");
  pic = Draw_CachePic("gfx/blocks", PIC_LOAD_ON_DEMAND);
  EXPECT_EQ(pic->texture, nullptr);
  EXPECT_EQ(pic->width, 256);
  ASSERT_NE(Draw_GetPicTexture(pic), nullptr);
  host_realtime += 1;
  Draw_FrameUpdate();  // drawn since the last upkeep: kept
  EXPECT_NE(pic->texture, nullptr);
  host_realtime += 1;
  Draw_FrameUpdate();
  EXPECT_EQ(pic->texture, nullptr);
  EXPECT_NE(Draw_GetPicTexture(pic), nullptr);
  // A load-on-demand picture that no file supplies shows the shared
  // checkerboard, which the upkeep and a drop leave alone.
  CachePic* missing = Draw_CachePic("gfx/nosuch", PIC_LOAD_ON_DEMAND | PIC_QUIET);
  ASSERT_EQ(missing->texture, r_texture_notexture);
  missing->load_on_demand = 1;
  host_realtime += 1;
  Draw_FrameUpdate();
  host_realtime += 1;
  Draw_FrameUpdate();
  Draw_DropPic("gfx/nosuch");
  EXPECT_NE(Window_Console("r_texturestats\n").find(" notexture\n"), std::string::npos);
  Window_Console("r_restart\n");
}

TEST(WindowDraw2D, PicturesFillsBlendsClipAndRotation) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  CachePic* blocks = Draw_CachePic("gfx/blocks", 0);
  Clear();
  Draw_Pic(0, 0, blocks, 0, 0, 1, 1, 1, 1, 0);      // own size: 256 x 256
  Draw_Fill(300, 0, 20, 20, 1, 0, 0, 1, 0);
  Draw_Fill(300, 0, 20, 20, 0, 0, 1, 0.5f, 256);     // blends as alpha
  Draw_Fill(340, 0, 20, 20, 0.5f, 0.5f, 0.5f, 1, 5);  // 5 blends as alpha: replaces
  Draw_Fill(340, 0, 20, 20, 0.25f, 0.25f, 0.25f, 1, BLEND2D_ADD);
  Draw_RotatedPic(400, 0, blocks, 64, 64, 0, 0, 0, 1, 1, 1, 1, 0);
  Draw_RotatedPic(500, 100, blocks, 64, 64, 0, 0, 90, 1, 1, 1, 1, 0);
  Draw_SetClipArea(0, 300, 100, 100);
  Draw_Fill(0, 250, 200, 200, 0, 1, 0, 1, 0);
  Draw_ResetClipArea();
  Draw_Line(1, 600, 400.5f, 630, 400.5f, 1, 1, 1, 1, 0);
  Frame f = Read();
  EXPECT_RGB(f, 8, 8, 0, 255, 128);            // cell 0
  EXPECT_RGB(f, 16 * 3 + 8, 16 * 2 + 8, 35, 220, 128);  // cell 35
  EXPECT_RGB(f, 310, 10, 128, 0, 128);
  EXPECT_RGB(f, 350, 10, 191, 191, 191);
  EXPECT_RGB(f, 402, 2, 0, 255, 128);          // angle 0 places it as Draw_Pic at a quarter size
  // A quarter turn about its corner: it stands on that corner, right of and above it.
  EXPECT_RGB(f, 502, 98, 0, 255, 128);
  EXPECT_RGB(f, 498, 98, 0, 0, 0);
  EXPECT_RGB(f, 502, 102, 0, 0, 0);
  EXPECT_RGB(f, 50, 350, 0, 255, 0);
  EXPECT_RGB(f, 150, 350, 0, 0, 0);
  EXPECT_RGB(f, 50, 290, 0, 0, 0);
  EXPECT_RGB(f, 615, 400, 255, 255, 255);
}

TEST(WindowDraw2D, PicturesLoadAsSrgbOnlyWhenAsked) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  auto linear = [](int c) { return static_cast<int>(std::lround(std::pow((c / 255.0 + 0.055) / 1.055, 2.4) * 255)); };
  struct Row {
    const char* name;
    const char* convert;
    int flags;
    bool converted;
  } rows[] = {
      {"gfx/grey", "0", 0, false},
      {"gfx/greylinear", "1", 0, true},
      {"gfx/greydemand", "1", PIC_LOAD_ON_DEMAND, true},  // made when first drawn
  };
  for (const Row& row : rows) {
    Window_Console((std::string("r_texture_convertsRGB_2d ") + row.convert + "\n").c_str());
    CachePic* pic = Draw_CachePic(row.name, row.flags);
    Clear();
    Draw_Pic(0, 0, pic, 8, 8, 1, 1, 1, 1, 0);
    Frame f = Read();
    SCOPED_TRACE(row.name);
    auto expected = [&](int c) { return row.converted ? linear(c) : c; };
    EXPECT_RGB(f, 4, 4, expected(128), expected(64), expected(200));
  }
  Window_Console("r_texture_convertsRGB_2d 0\n");
}

TEST(WindowDraw2D, ClipAreaScalesInFloatingPointBelowTheVirtualSize) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // A 640 x 480 window under a 1280 x 960 virtual screen: half scale.
  Window_Console("vid_conwidth 1280; vid_conheight 960\n");
  Clear();
  Draw_SetClipArea(0, 0, 640, 480);
  Draw_Fill(0, 0, 1280, 960, 1, 1, 1, 1, 0);
  Draw_ResetClipArea();
  Window_Console("vid_conwidth 640; vid_conheight 480\n");
  Frame f = Read();
  EXPECT_RGB(f, 310, 230, 255, 255, 255);
  EXPECT_RGB(f, 330, 250, 0, 0, 0);
}

TEST(WindowDraw2D, ConsoleRowsInputLineAndNotifyLinesLandInPlace) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  UseFont("console", "gfx/blocks");
  UseFont("notify", "gfx/blocks");
  Window_Console("con_textsize 16; con_notifysize 16; con_notify 2; con_notifytime 1000; developer 0\n");
  Con_CheckResize();
  Con_PrintText("AAA\n");
  Con_PrintText("BBB\n");
  Con_PrintfMasked(CON_MASK_DEVELOPER, "DDD\n");
  Clear();
  int saved = key_consoleactive;
  key_consoleactive = CONSOLE_OPEN_USER;
  Text_Snprintf(key_editline.text, sizeof(key_editline.text), "]EE");
  key_editline.cursor = 3;
  Con_DrawFull(240);
  key_consoleactive = saved;
  Frame f = Read();
  // Rows of 16: the newest line's row ends two rows above the bottom, the
  // developer line is hidden, the input line sits on the row above the version.
  EXPECT_RGB(f, 8, 240 - 48 + 8, 'B', 255 - 'B', 128);
  EXPECT_RGB(f, 8, 240 - 64 + 8, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 24, 240 - 32 + 8, 'E', 255 - 'E', 128);
  EXPECT_RGB(f, 8, 240 - 32 + 8, ']', 255 - ']', 128);
  EXPECT_RGB(f, 8, 300, 0, 0, 0);  // below the console
  // The version text in red at the bottom right.
  EXPECT_EQ(f.At(632, 240 - 8)[1], 0);
  EXPECT_GT(f.At(632, 240 - 8)[0], 0);

  Clear();
  Con_DrawNotifyArea();
  f = Read();
  // The two newest notify lines (the developer line excluded) from the top.
  EXPECT_RGB(f, 8, 8, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 8, 24, 'B', 255 - 'B', 128);
  EXPECT_RGB(f, 8, 40, 0, 0, 0);
}

// The built-in font in the console at both usual sizes: each underscore
// reads back as a bar along the foot of its cell with nothing above it, and
// the short letters beside it carry no stroke above their own height.
TEST(WindowDraw2D, ConsoleTextInTheBuiltinFontReadsBackWithItsUnderscores) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("loadfont console\ndeveloper 0\n");
  const std::string text = "r_shadow_world";
  for (int size : {8, 16}) {
    SCOPED_TRACE("con_textsize " + std::to_string(size));
    Window_Console(("con_textsize " + std::to_string(size) + "\n").c_str());
    Con_CheckResize();
    Con_PrintText((text + "\n").c_str());
    Clear();
    const int saved = key_consoleactive;
    key_consoleactive = 0;
    Con_DrawFull(240);
    key_consoleactive = saved;
    Frame f = Read();
    const int top = 240 - 3 * size;  // the newest line's row
    // Lit pixels of one row of a character's cell.
    auto lit = [&](size_t i, int row) {
      int n = 0;
      for (int x = 0; x < size; x++) n += f.At(static_cast<int>(i) * size + x, top + row)[0] > 40;
      return n;
    };
    for (size_t i = 0; i < text.size(); i++) {
      int rows = 0, widest_foot = 0;
      for (int row = 0; row < size; row++) rows += lit(i, row) > 0;
      for (int row = size * 3 / 4; row < size; row++) widest_foot = std::max(widest_foot, lit(i, row));
      int head = 0;
      for (int row = 0; row < size / 4; row++) head += lit(i, row);
      if (text[i] == '_') {
        EXPECT_GE(widest_foot, size * 6 / 10) << "underscore " << i << " has no bar";
        int above = 0;
        for (int row = 0; row < size * 5 / 8; row++) above += lit(i, row);
        EXPECT_EQ(above, 0) << "underscore " << i;
      } else {
        EXPECT_GT(rows, size / 4) << "'" << text[i] << "' " << i << " is missing";
        if (strchr("raosw", text[i])) {
          EXPECT_EQ(head, 0) << "a bar over '" << text[i] << "' " << i;
        }
      }
    }
  }
}

// The same rows through the whole screen update, read back from the
// engine's own screenshot by Pillow: the console half open over the black
// frame, then closed with the notify lines at the top.
TEST(WindowDraw2D, ScreenUpdateShowsTheConsoleAndNotifyRowsInItsScreenshot) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const ScratchDir& dir = HostTest_StartEngine("window_draw2d");
  UseFont("console", "gfx/blocks");
  UseFont("notify", "gfx/blocks");
  Window_Console(
      "con_textsize 16; con_notifysize 16; con_notify 2; con_notifytime 1000; developer 0; "
      "scr_conforcewhiledisconnected 0; scr_menuforcewhiledisconnected 0; scr_conbrightness 0; "
      "scr_screenshot_jpeg 0; scr_screenshot_png 0; scr_screenshot_name con\n");
  const int saved = key_consoleactive;
  const KeyDestination saved_dest = key_dest;
  key_dest = key_game;
  Con_PrintText("AAA\n");
  Con_PrintText("BBB\n");
  Text_Snprintf(key_editline.text, sizeof(key_editline.text), "]EE");
  key_editline.cursor = 3;
  key_consoleactive = CONSOLE_OPEN_USER;
  SCR_RefreshScreen();
  std::string open = Window_Console("screenshot\n");
  EXPECT_NE(open.find("Wrote screenshots/con000000.tga\n"), std::string::npos) << open;
  key_consoleactive = 0;
  Con_PrintText("AAA\n");  // again: the shot's own line is newer now
  Con_PrintText("BBB\n");
  SCR_RefreshScreen();
  std::string closed = Window_Console("screenshot\n");
  EXPECT_NE(closed.find("Wrote screenshots/con000001.tga\n"), std::string::npos) << closed;
  key_consoleactive = saved;
  key_dest = saved_dest;
  Window_Console("scr_conbrightness 1; scr_screenshot_jpeg 1; scr_screenshot_name nf\n");
  Python(dir, R"PY(
from PIL import Image
def glyph(c):
    return (ord(c), 255 - ord(c), 128)
def check(name, rows):
    im = Image.open('kv1/screenshots/' + name).convert('RGB')
    assert im.size == (640, 480), im.size
    for (x, y), want in rows:
        got = im.getpixel((x, y))
        assert all(abs(a - b) <= 2 for a, b in zip(got, want)), (name, x, y, got, want)
# Half of 480 open, rows of 16: the newest line two rows above the console's
# bottom, the one before above it, the input line under them; black below.
check('con000000.tga', [((8, 200), glyph('B')), ((8, 184), glyph('A')), ((8, 216), glyph(']')),
                        ((24, 216), glyph('E')), ((8, 300), (0, 0, 0)), ((8, 470), (0, 0, 0))])
check('con000001.tga', [((8, 8), glyph('A')), ((8, 24), glyph('B')), ((8, 40), (0, 0, 0)),
                        ((8, 200), (0, 0, 0))])
)PY");
}

TEST(WindowDraw2D, ColourControlMultipliesByTheContrastInHalvingPasses) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("v_hwgamma 0; v_contrast 3\n");
  Clear();
  Draw_Fill(0, 0, 100, 100, 0.25f, 0.25f, 0.25f, 1, 0);
  Draw_Fill(100, 0, 100, 100, 0.5f, 0.5f, 0.5f, 1, 0);
  Draw_ColorControl();
  Frame f = Read();
  Window_Console("v_contrast 1; v_brightness 0.2\n");
  Clear();
  Draw_Fill(0, 0, 100, 100, 0.25f, 0.25f, 0.25f, 1, 0);
  Draw_ColorControl();
  Frame g = Read();
  Window_Console("v_brightness 0; v_hwgamma 1\n");
  // 1 + 1 then 1 + 0.5: three times as bright, clamped at white.
  EXPECT_RGB(f, 50, 50, 191, 191, 191);
  EXPECT_RGB(f, 150, 50, 255, 255, 255);
  EXPECT_RGB(g, 50, 50, 115, 115, 115);
}

TEST(WindowDraw2D, TextShadowIsOffsetAndBlackAndSkippedForInvisibleText) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  UseFont("menu", "gfx/blocks");
  Window_Console("r_textshadow 4\n");
  Draw_Invalidate2D();
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  Draw_String(0, 300, "A", 0, 16, 16, 1, 1, 1, 1, 1, 1, 0, nullptr, false, FONT_MENU);
  Draw_String(100, 300, "A", 0, 16, 16, 1, 1, 1, 1, 0, 0, 0, nullptr, false, FONT_MENU);
  Window_Console("r_textshadow 0\n");
  Frame f = Read();
  EXPECT_RGB(f, 8, 308, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 18, 318, 0, 0, 0);       // the shadow, 4 pixels right and down
  EXPECT_RGB(f, 2, 302, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 118, 318, 128, 128, 128);  // alpha 0: no shadow either
}

TEST(WindowDraw2D, SuperPicCornersAndMeshVertexColours) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Clear();
  // Corners top-left red, top-right green, bottom-left blue, bottom-right white.
  Draw_SuperPic(0, 0, nullptr, 100, 100, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                0);
  const float v[] = {200, 0, 0, 300, 0, 0, 200, 100, 0};
  const float c[] = {1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1};
  const float t[] = {0, 0, 0, 0, 0, 0};
  const int e[] = {0, 1, 2};
  DrawMesh mesh{nullptr, 1, 3, e, nullptr, v, t, c};
  Draw_Mesh(&mesh, 0);
  Frame f = Read();
  // Colours interpolate across the quad: a few steps off at 1 pixel from a corner.
  EXPECT_RGB_WITHIN(f, 1, 1, 255, 0, 0, 12);
  EXPECT_RGB_WITHIN(f, 98, 1, 0, 255, 0, 12);
  EXPECT_RGB_WITHIN(f, 1, 98, 0, 0, 255, 12);
  EXPECT_RGB_WITHIN(f, 98, 98, 255, 255, 255, 12);
  EXPECT_RGB(f, 210, 10, 255, 255, 0);
  EXPECT_RGB(f, 290, 90, 0, 0, 0);
}

TEST(WindowDraw2D, LongConsoleLineWrapsAndScrollingBackShowsItsEarlierRow) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  UseFont("console", "gfx/blocks");
  Window_Console("con_textsize 16\n");
  Con_CheckResize();
  // 40 characters fill a row of the 640-unit screen.
  Con_PrintText((std::string(40, 'A') + " " + std::string(10, 'B') + "\n").c_str());
  Clear();
  Con_DrawFull(240);
  Frame f = Read();
  EXPECT_RGB(f, 8, 176 + 8, 'A', 255 - 'A', 128);
  EXPECT_RGB(f, 8, 192 + 8, 'B', 255 - 'B', 128);
  con_backscroll = 1;
  Clear();
  Con_DrawFull(240);
  con_backscroll = 0;
  f = Read();
  EXPECT_RGB(f, 8, 192 + 8, 'A', 255 - 'A', 128);
}

TEST(WindowDraw2D, ChatAreaAtTheTopHoldsChatLinesAndNotifyLinesGoBelowIt) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  UseFont("chat", "gfx/blocks");
  UseFont("notify", "gfx/blocks");
  Window_Console(
      "con_chat 4; con_chatpos 0; con_chatsize 16; con_chattime 1000; con_notifysize 16; con_notify 1; "
      "con_notifytime 1000\n");
  Con_PrintfMasked(CON_MASK_CHAT, "CCC\n");
  Con_PrintText("NNN\n");
  Clear();
  Con_DrawNotifyArea();
  Window_Console("con_chat 0\n");
  Frame f = Read();
  // Chat rows sit at the bottom of the four-row area; notify starts a row below it.
  EXPECT_RGB(f, 8, 48 + 8, 'C', 255 - 'C', 128);
  EXPECT_RGB(f, 8, 8, 0, 0, 0);
  EXPECT_RGB(f, 8, 80 + 8, 'N', 255 - 'N', 128);
  EXPECT_RGB(f, 8, 64 + 8, 0, 0, 0);
}
