// The window tests' start-up on a scratch game, the engine program's shots
// and their numpy comparisons of screenshots.
#include "window_support.h"
#include <sys/wait.h>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host_test_support.h"
#include "nfmap.h"
#include "render/vid.h"

// Brings up one engine per process on a scratch game and drives it, or runs a separate engine
// program on the same directory and judges its screenshots in Python. The game's files and its
// prepare step come before the loop starts, and the queued settings and map command run only after
// that. Sign-on waits and settling time are measured on the host's clock. The image helpers return
// what a numpy script printed, so its output must be just the number wanted.
const ScratchDir& Window_StartEngine(const WindowGame& game) {
  static const ScratchDir* dir = nullptr;
  // A later call ignores its game argument altogether: no files, settings or map of it are used.
  if (dir) return *dir;
  dir = &HostTest_StartEngine(game.name, game.args);
  dir->WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  for (const WindowFile& file : game.files) dir->WriteFile(file.path, file.bytes);
  if (game.prepare) game.prepare(*dir);
  Cbuf_AddText(game.settings.c_str());
  if (game.map) Cbuf_AddText((std::string("map ") + game.map + "\n").c_str());
  Window_StartLoop();
  Cbuf_RunBuffer();
  if (game.map) Window_AwaitSignOn(1.0);
  return *dir;
}

std::string Window_BuildMap(const char* source, const char* name) {
  NfMapOutput out;
  std::string error;
  EXPECT_TRUE(NfMap_Build(source, name, NfMapOptions{}, &out, &error)) << error;
  return std::string(out.bsp.begin(), out.bsp.end());
}

void Window_AwaitSignOn(double settle) {
  // Reaching the limit is not reported here, so a caller that depends on sign-on must check
  // cls.signon_stage itself.
  const double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  Window_RunFor(settle);
}

void Window_Play(const char* map, double settle) {
  Window_Console((std::string("map ") + map + "\n").c_str());
  // On a restart the stage may still be 4 from the level before; these first passes keep the wait
  // from ending on that old value.
  Window_RunFor(0.1);
  Window_AwaitSignOn(settle);
}

std::string Window_ProgramShot(const ScratchDir& dir, const char* program, const std::string& settings, const char* map,
                               const std::string& shot) {
  // The shot is deferred, not queued behind waits, so that the sign-on
  // commands the server sends run first.
  const std::string command = "cd '" + dir.Path() + "' && timeout 120 '" + program + "' -basedir '" + dir.Path() +
                              "' -nohome -safe -window -width 320 -height 240 " + kWindowCountedClock + " +'" +
                              settings + "' +map " + map + " +'defer 2 \"screenshot screenshots/" + shot +
                              ".tga\"' +'defer 2.1 quit' > " + shot + ".txt 2>&1";
  // The 120 seconds are real time, unlike the defers; when they run out, timeout exits with 124
  // and the status check fails.
  const int status = system(command.c_str());
  const std::string output = dir.ReadFile(shot + ".txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("Wrote screenshots/" + shot + ".tga"), std::string::npos) << output;
  EXPECT_EQ(output.find("GL_INVALID_"), std::string::npos) << output;
  EXPECT_EQ(output.find("glCheckFramebufferStatusEXT"), std::string::npos) << output;
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  return output;
}

// The script is appended to the prelude, so it must start at column 0. Float pixels let
// differences go negative instead of wrapping.
std::string Window_Numpy(const ScratchDir& dir, const std::string& script) {
  bool ok = false;
  const std::string out =
      RunPython("import os\nimport numpy as np\nfrom PIL import Image\nos.chdir('" + dir.Path() +
                    "')\n"
                    "def shot(n, mode='RGB'):\n"
                    "    return np.asarray(Image.open('kv1/screenshots/' + n + '.tga').convert(mode)).astype(float)\n" +
                    script,
                &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

// A pixel counts once, by its largest channel difference: (10, 20, 30) against (10, 50, 30) gives
// 30 and counts.
int Window_Changed(const ScratchDir& dir, const std::string& a, const std::string& b, int from_row) {
  return atoi(Window_Numpy(dir, "d = np.abs(shot('" + a + "') - shot('" + b + "')).max(axis=2)[" +
                                    std::to_string(from_row) + ":]\nprint(int((d > 24).sum()))\n")
                  .c_str());
}

// The mean runs over channels as well as pixels: a difference of 30 in one channel everywhere
// gives sqrt(900 / 3), about 17.32.
double Window_Rmse(const ScratchDir& dir, const std::string& a, const std::string& b) {
  return atof(
      Window_Numpy(dir, "print('%.4f' % np.sqrt(((shot('" + a + "') - shot('" + b + "')) ** 2).mean()))\n").c_str());
}
