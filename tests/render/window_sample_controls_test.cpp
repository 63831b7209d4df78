// The sample game's controls as a player meets them, in a real window under
// Xvfb on the built sample (its default.cfg and menu.dat): keys and a mouse
// button sent by xdotool start the game from the title screen, walk, turn,
// jump, fire, chat, take a screenshot, pause and open the console. The
// title, key-binding, help and pause screens are read back from
// screenshots: the text drawn with a font whose glyph cells are solid blocks
// of one colour each (red = the character code, green = 255 - code, blue =
// 128), so that it reads back from the pixels, and the pictures compared
// with the sample's own files.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/python_oracle.h"
#include "core/text.h"
#include "core/matrix.h"
#include "sound/snd_local.h"
#include "window_support.h"

namespace {

// The engine once per process in a 640 x 480 window on the built sample,
// writing below a scratch user directory (which also holds the block font),
// with a 640 x 480 virtual screen: one 2D unit is one pixel.
const ScratchDir& Start() {
  static ScratchDir dir("window_sample_controls");
  static std::vector<std::string> words;
  static std::vector<const char*> argv;
  if (!argv.empty()) return dir;
  bool ok = false;
  std::string out = RunPython("import os\nfrom PIL import Image\nos.makedirs('" + dir.Path() +
                                  "/kv1/gfx', exist_ok=True)\n"
                                  "img = Image.new('RGBA', (256, 256))\n"
                                  "for c in range(256):\n"
                                  "    img.paste(Image.new('RGBA', (16, 16), (c, 255 - c, 128, 255)),"
                                  " ((c % 16) * 16, (c // 16) * 16))\n"
                                  "img.save('" +
                                  dir.Path() + "/kv1/gfx/blocks.tga')\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  words = {"nightforge-test", "-basedir", NF_BINARY_DIR "/data/sample", "-userdir", dir.Path(), "-nostdout"};
  words.insert(words.end(), {"-window", "-width", "640", "-height", "480"});
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  Args_Set(static_cast<int>(words.size()), argv.data());
  // Sounds start only with an output open: SDL's dummy driver is one.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Host_Init();
  // As tools/run.sh starts it: the title screen over no console. The mouse
  // stays free, so that only the keys move the view.
  Window_Console(
      "scr_conforcewhiledisconnected 0; vid_conwidth 640; vid_conheight 480; vid_mouse 0; cl_maxfps 100; "
      "scr_screenshot_jpeg 0; loadfont default gfx/blocks; loadfont menu gfx/blocks\n");
  vid_activewindow = true;
  Host_StartLoop();
  return dir;
}

std::string OurWindow() {
  std::string id = Window_Run("xdotool search --sync --pid " + std::to_string(getpid()) + " 2>/dev/null | head -n 1");
  return id.substr(0, id.find('\n'));
}

// Keys go to the window under the pointer (there is no window manager).
void PointAtOurWindow() {
  std::string id = OurWindow();
  ASSERT_FALSE(id.empty());
  Window_Run("xdotool windowraise " + id + " mousemove --sync --window " + id + " 320 240");
}

// Runs the host until the condition holds, for 20 seconds of its clock at
// most; whether it held.
template <typename Condition>
bool RunUntil(Condition condition) {
  const double end = host_realtime + 20;
  while (!condition() && host_realtime < end) Host_RunPass();
  return condition();
}

// The title screen of the sample's menu program, opened afresh.
void OpenTitle() {
  Window_Console("forcemmenu 0; menu_restart; togglemenu 1\n");
  key_consoleactive = 0;
}

// The text of the screenshot's lines of 8-pixel block-font characters, top
// down: one line per row of text, from left to right; texts that do not
// keep to one grid (a caption and the keys beside it) are parted by "|".
std::string ShotText(const ScratchDir& dir, const std::string& name) {
  return Window_Numpy(dir, "img = shot('" + name + R"PY(')
r, g, b = img[..., 0], img[..., 1], img[..., 2]
ink = (np.abs(b - 128) <= 3) & (np.abs(r + g - 255) <= 3)
rows = np.nonzero(ink.any(axis=1))[0]
starts = [y for y in rows if y - 1 not in set(rows)]
for start in starts:
    top = start
    while top + 4 < img.shape[0] and ink[top:top + 8].any():
        middle = ink[top + 4]
        line, x, end = '', 0, None
        while x < img.shape[1]:
            if not middle[x]:
                x += 1
                continue
            first = x
            while x < img.shape[1] and middle[x]:
                x += 1
            text = ''.join(chr(int(round(r[top + 4, c]))) for c in range(first + 4, x, 8))
            text = ''.join(ch for ch in text if 32 <= ord(ch) < 127)
            if not text:
                continue
            # Spaces draw nothing: a gap of whole cells is spaces, any
            # other gap parts two texts.
            if end is not None:
                line += ' ' * ((first - end) // 8) if (first - end) % 8 == 0 else '|'
            line += text
            end = x
        if line:
            print(line)
        top += 8
)PY");
}

TEST(WindowSampleControls, TitleNamesTheConsoleKeyWhichOpensAndClosesIt) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  OpenTitle();
  ASSERT_EQ(key_dest, key_menu);
  ASSERT_TRUE(Window_Shot("title"));
  std::string text = ShotText(dir, "title");
  EXPECT_NE(text.find("Enter: play   Escape: back\n"), std::string::npos) << text;
  EXPECT_NE(text.find("` or ~ opens the console\n"), std::string::npos) << text;
  // The keys it names are bound so, and the key does it over the title.
  ASSERT_NE(key_bindings[0]['`'], nullptr);
  ASSERT_NE(key_bindings[0]['~'], nullptr);
  EXPECT_STREQ(key_bindings[0]['`'], "toggleconsole");
  EXPECT_STREQ(key_bindings[0]['~'], "toggleconsole");
  PointAtOurWindow();
  Window_Run("xdotool key grave");
  EXPECT_TRUE(RunUntil([] { return (key_consoleactive & CONSOLE_OPEN_USER) != 0; })) << "the console opens";
  Window_Run("xdotool key grave");
  EXPECT_TRUE(RunUntil([] { return key_consoleactive == 0; })) << "and closes";
  EXPECT_EQ(key_dest, key_menu);
}

// Where the player stands and looks.
struct Pose {
  float origin[3], yaw;
};

Pose PlayerPose() {
  Pose pose{};
  Matrix4_OriginFromMatrix(&cl.entities[cl.player_entity].render.matrix, pose.origin);
  pose.yaw = cl.view_angles[1];
  return pose;
}

bool Playing(const char* sound) {
  for (uint32_t i = 0; i < total_channels; i++)
    if (channels[i].sfx && strstr(channels[i].sfx->name, sound)) return true;
  return false;
}

TEST(WindowSampleControls, KeysStartTheGameWalkTurnJumpFireChatShootAndPause) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  OpenTitle();
  PointAtOurWindow();
  Window_Run("xdotool key Return");  // the title's Enter: map start
  ASSERT_TRUE(RunUntil([] { return cls.signon_stage == 4; })) << "no game started";
  EXPECT_EQ(key_dest, key_game);
  Window_RunFor(1);  // the player lands
  const float standing = PlayerPose().origin[2];
  // What each key does, measured since it went down: how far the player
  // went ahead and to the left, turned left (degrees), rose; whether the
  // shot or the explosion is heard. Each must reach its amount.
  enum Effect { AHEAD, LEFT, TURNED, ROSE, SHOT, EXPLOSION };
  struct Case {
    const char* key;  // xdotool's name of a key, or "button 1"
    Effect effect;
    float amount;
  } cases[] = {{"w", AHEAD, 48},    {"Up", AHEAD, 48},      {"s", AHEAD, -48},    {"Down", AHEAD, -48},
               {"a", LEFT, 48},     {"d", LEFT, -48},       {"Left", TURNED, 30}, {"Right", TURNED, -30},
               {"space", ROSE, 16}, {"Control_L", SHOT, 1}, {"1", EXPLOSION, 1},  {"button 1", SHOT, 1}};
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Pose before = PlayerPose();
    const float yaw = before.yaw * static_cast<float>(M_PI) / 180;
    const float forward[2] = {std::cos(yaw), std::sin(yaw)}, left[2] = {-forward[1], forward[0]};
    auto done = [&] {
      const Pose now = PlayerPose();
      float dx = now.origin[0] - before.origin[0], dy = now.origin[1] - before.origin[1];
      const float measured[] = {dx * forward[0] + dy * forward[1],
                                dx * left[0] + dy * left[1],
                                std::remainder(now.yaw - before.yaw, 360.0f),
                                now.origin[2] - before.origin[2],
                                Playing("weapons/shot.wav") ? 1.0f : 0.0f,
                                Playing("weapons/explode.wav") ? 1.0f : 0.0f};
      return c.amount > 0 ? measured[c.effect] >= c.amount : measured[c.effect] <= c.amount;
    };
    std::string name = "before_" + std::to_string(step), after = "after_" + std::to_string(step++);
    ASSERT_TRUE(Window_Shot(name));
    const bool button = !strncmp(c.key, "button ", 7);
    Window_Run(std::string(button ? "xdotool mousedown " : "xdotool keydown ") + (button ? c.key + 7 : c.key));
    bool happened = RunUntil(done);
    Window_Run(std::string(button ? "xdotool mouseup " : "xdotool keyup ") + (button ? c.key + 7 : c.key));
    EXPECT_TRUE(happened);
    if (c.effect == SHOT) RunUntil([] { return !Playing("weapons/shot.wav"); });  // the next shot is heard anew
    if (c.effect == SHOT || c.effect == EXPLOSION) continue;
    // The view changed with it.
    ASSERT_TRUE(Window_Shot(after));
    EXPECT_GT(Window_Changed(dir, name, after), 10000);
    RunUntil([standing] { return PlayerPose().origin[2] < standing + 0.5f; });  // landed
  }

  // T starts a chat line, which Escape leaves; F12 writes a screenshot.
  Window_Run("xdotool key t");
  EXPECT_TRUE(RunUntil([] { return key_dest == key_message; })) << "no chat line";
  Window_Run("xdotool key Escape");
  EXPECT_TRUE(RunUntil([] { return key_dest == key_game; }));
  auto shots = [&dir] { return Window_Run("ls '" + dir.Path() + "/kv1/screenshots' | grep -c '^nf'"); };
  const std::string before = shots();
  Window_Run("xdotool key F12");
  EXPECT_TRUE(RunUntil([&] { return shots() != before; })) << "no screenshot";

  // Pause pauses, and the sample's pause picture shows in the middle of
  // the screen (its 128 x 32 pixels drawn one to one); Pause again goes on.
  Window_Run("xdotool key Pause");
  ASSERT_TRUE(RunUntil([] { return cl.paused; })) << "not paused";
  ASSERT_TRUE(Window_Shot("paused"));
  EXPECT_EQ(Window_Numpy(dir, "p = np.asarray(Image.open('" NF_BINARY_DIR
                              "/data/sample/kv1/gfx/pause.png').convert('RGB')).astype(float)\n"
                              "print(int((np.abs(shot('paused')[224:256, 256:384] - p) > 24).any(axis=2).sum()))\n"),
            "0\n");
  Window_Run("xdotool key Pause");
  EXPECT_TRUE(RunUntil([] { return !cl.paused; }));
}

TEST(WindowSampleControls, KeyBindingScreenListsTheSampleBindings) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("forcemmenu 1; menu_restart; menu_keys\n");
  key_consoleactive = 0;
  ASSERT_TRUE(Window_Shot("keys"));
  std::string text = ShotText(dir, "keys");
  // Every action row and the keys bound to it, in key order.
  const char* rows[][2] = {
      {"attack", "CTRL or MOUSE1"},
      {"next weapon", "???"},
      {"previous weapon", "???"},
      {"jump / swim up", "SPACE"},
      {"walk forward", "w or UPARROW"},
      {"backpedal", "s or DOWNARROW"},
      {"turn left", "LEFTARROW"},
      {"turn right", "RIGHTARROW"},
      {"run", "SHIFT"},
      {"step left", "a"},
      {"step right", "d"},
      {"sidestep", "ALT"},
      {"look up", "PGUP"},
      {"look down", "PGDN"},
      {"center view", "END"},
      {"mouse look", "???"},
      {"keyboard look", "???"},
      {"swim up", "???"},
      {"swim down", "c"},
  };
  for (const auto& row : rows)
    EXPECT_NE(text.find(std::string("\n") + row[0] + "|" + row[1] + "\n"), std::string::npos) << row[0] << "\n" << text;
  Window_Console("forcemmenu 0; menu_restart\n");
}

// The built-in menu's help screen shows the sample's pages, one to one in
// the middle of the screen, and the arrow keys turn them.
TEST(WindowSampleControls, HelpScreenShowsTheSamplesPages) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("forcemmenu 1; menu_restart; help\n");
  key_consoleactive = 0;
  for (int page : {0, 1}) {
    SCOPED_TRACE(page);
    const std::string name = "help" + std::to_string(page);
    ASSERT_TRUE(Window_Shot(name));
    EXPECT_EQ(Window_Numpy(dir, "p = np.asarray(Image.open('" NF_BINARY_DIR "/data/sample/kv1/gfx/" + name +
                                    ".png').convert('RGB')).astype(float)\n"
                                    "print(int((np.abs(shot('" +
                                    name + "')[140:340, 160:480] - p) > 24).any(axis=2).sum()))\n"),
              "0\n");
    Key_Event(K_RIGHTARROW, 0, true);
    Key_Event(K_RIGHTARROW, 0, false);
  }
  Window_Console("forcemmenu 0; menu_restart\n");
}

}  // namespace
