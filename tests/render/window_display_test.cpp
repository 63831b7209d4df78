// What reaches the X display: each program's window, read back through the
// X server with xwd, holds the frame that the program's own screenshot
// wrote, on the sample title screen and on a lit level, for minigl-engine
// and for gles-engine on each of its render paths.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/python_oracle.h"
#include "support/engine_child.h"
#include "window_support.h"

namespace {

// A lit room of checkered walls with a block in view, named as the map the
// title screen's Enter starts.
const char* const kRoom = R"(texture wall 64 64 16 24
texture floor 64 64 flat 63
texture block 64 64 100 120
room 0 0 0 512 512 256 wall wall floor floor ceiling wall
box 256 192 0 352 320 96 block
light 200 256 180 level 350
entity info_player_start 64 256 24 angle 0
)";

// Nothing in either scene moves or prints once it is up: no bob, no
// crosshair, no notify lines, no console behind the title; the frames step
// at a fixed rate.
const char* const kStill =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; crosshair 0; con_notify 0; scr_conforcewhiledisconnected 0;"
    " scr_screenshot_jpeg 0; scr_screenshot_png 0; host_framerate 0.02; bind F7 screenshot";

struct Program {
  const char* path;
  std::string settings;  // for the render path
  const char* path_line;
};

class DisplayRun {
 public:
  DisplayRun(const ScratchDir& dir, const Program& program, const std::string& log)
      : dir_(dir),
        child_(program.path, dir.Path(),
               {"-basedir", dir.Path(), "-nohome", "-ostrelprefs", dir.Path() + "/prefs", "-nosound", "-window",
                "-width", "320", "-height", "240", std::string("+") + kStill + "; " + program.settings, "+defer", "0",
                "wait; wait; screenshot"},
               log, false, {"SDL_VIDEODRIVER=x11"}) {}

  EngineChild& Child() { return child_; }

  // The program's window, found by its process number.
  const std::string& Window() {
    if (window_.empty()) {
      std::string found = Window_Run("timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(child_.Pid()) +
                                     " 2>/dev/null | head -n 1");
      window_ = found.substr(0, found.find('\n'));
    }
    return window_;
  }

  // A real key press in the window, as a player gives it.
  void Key(const char* key) {
    Window_Run("xdotool windowraise " + Window() + " windowfocus --sync " + Window() + " mousemove --window " +
               Window() + " 160 120 key " + key);
  }

  // Waits for screenshot number n to be written; its name under the game directory.
  std::string AwaitShot(int n) {
    char name[64];
    snprintf(name, sizeof(name), "screenshots/nf%06d.tga", n);
    EXPECT_TRUE(child_.WaitFor(std::string("Wrote ") + name, 120)) << child_.Output();
    return std::string("kv1/") + name;
  }

  // The window as the X server holds it, as a PNG under the scratch directory.
  std::string Capture(const std::string& name) {
    std::string png = name + ".png";
    Window_Run("cd '" + dir_.Path() + "' && xwd -silent -id " + Window() + " | convert xwd:- " + png);
    return png;
  }

 private:
  const ScratchDir& dir_;
  EngineChild child_;
  std::string window_;
};

// "RMSE LIT": the root mean square difference of the two pictures' colours
// and how many pixels of the second are lit; "size" when their sizes differ.
std::string Compare(const ScratchDir& dir, const std::string& a, const std::string& b) {
  bool ok = false;
  std::string out =
      RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir.Path() +
                    "')\n"
                    "a = np.asarray(Image.open('" +
                    a +
                    "').convert('RGB'), dtype=float)\n"
                    "b = np.asarray(Image.open('" +
                    b +
                    "').convert('RGB'), dtype=float)\n"
                    "if a.shape != b.shape: print('size', a.shape, b.shape)\n"
                    "else: print('%.3f %d' % (np.sqrt(((a - b) ** 2).mean()), (b.max(axis=2) > 40).sum()))\n",
                &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

double Rmse(const std::string& compared) { return compared.rfind("size", 0) == 0 ? 1e9 : atof(compared.c_str()); }
int Lit(const std::string& compared) {
  size_t space = compared.find(' ');
  return space == std::string::npos ? 0 : atoi(compared.c_str() + space + 1);
}

// The window against the screenshot of the frame it shows: alike within
// rasterisation noise, and the frame is not empty.
void ExpectWindowShows(const ScratchDir& dir, const std::string& capture, const std::string& shot, int lit,
                       const std::string& what) {
  std::string compared = Compare(dir, capture, shot);
  EXPECT_LT(Rmse(compared), 2.0) << what << ": window against screenshot: " << compared;
  EXPECT_GT(Lit(compared), lit) << what << ": " << compared;
}

void CheckProgram(const Program& program, const std::string& name) {
  ScratchDir dir(("window_display_" + name).c_str());
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/menu.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/menu.dat"));
  dir.WriteFile("kv1/maps/start.bsp", Window_BuildMap(kRoom, "start.map.txt"));
  DisplayRun run(dir, program, name + ".txt");

  // The title screen: shot 0 is taken by the start-up commands, and the
  // screen stays as it is until a key. The window is looked for only then:
  // SDL may make and drop a window of the process before its own is up.
  std::string title = run.AwaitShot(0);
  ASSERT_FALSE(run.Window().empty()) << run.Child().Output();
  ExpectWindowShows(dir, run.Capture("title"), title, 100, name + " title screen");
  EXPECT_NE(run.Child().Output().find(program.path_line), std::string::npos) << run.Child().Output();

  // Enter starts the level. Once the player is in, shots are taken until two
  // in a row agree (the view has come to rest); the window read between
  // them shows that frame.
  run.Key("Return");
  ASSERT_TRUE(run.Child().WaitFor("player entered the game")) << run.Child().Output();
  std::string shot = "", capture;
  bool still = false;
  for (int n = 1; n <= 20 && !still; n++) {
    run.Key("F7");
    std::string next = run.AwaitShot(n);
    if (!shot.empty()) still = Rmse(Compare(dir, shot, next)) == 0;
    if (!still) {
      shot = next;
      capture = run.Capture("level" + std::to_string(n));
    }
  }
  ASSERT_TRUE(still) << name << ": the view never came to rest";
  ExpectWindowShows(dir, capture, shot, 5000, name + " level");

  EXPECT_EQ(run.Child().Quit(60), 0) << run.Child().Output();
  EXPECT_EQ(run.Child().Output().find("Sanitizer"), std::string::npos) << run.Child().Output();
}

TEST(WindowDisplay, MiniglEngineWindowShowsItsFrames) {
  NF_SKIP_WITHOUT_DISPLAY();
  CheckProgram({NF_MINIGL_PROGRAM, "", "Using GL1.1 rendering path"}, "minigl");
}

TEST(WindowDisplay, GlesEngineWindowShowsItsFramesOnEveryRenderPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  const Program paths[] = {
      {NF_GLES_PROGRAM, "vid_gl13 0", "Using GL1.1 rendering path"},
      {NF_GLES_PROGRAM, "vid_gl13 1", "Using GL1.3 rendering path"},
      {NF_GLES_PROGRAM, "vid_gl20 1; developer 1", "Using GL2.0 rendering path"},  // a developer line
  };
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(paths[i].settings);
    CheckProgram(paths[i], "gles" + std::to_string(i));
  }
}

}  // namespace
