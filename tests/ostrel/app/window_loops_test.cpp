// The EGL front end and the GLUT-style interface as applications use them:
// the small demo programs run their main loops on a 1920 x 1080 Xvfb screen
// of their own, xwininfo measures their windows and xdotool types into,
// resizes and closes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// Outside tools run without the test's preloaded GL driver.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("unset LD_PRELOAD; " + command).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountLines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream in(text);
  for (std::string each; std::getline(in, each);) count += each == line;
  return count;
}

// An Xvfb server of its own, on a display it picks; a server that does not
// answer within two seconds is replaced.
class Screen1080 {
 public:
  Screen1080() {
    for (int attempt = 0; attempt < 3 && display_.empty(); attempt++) Start();
  }
  ~Screen1080() { Stop(); }
  const std::string& Display() const { return display_; }
  const std::string& Problem() const { return problem_; }

 private:
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      unsetenv("LD_PRELOAD");
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number and its line feed may come in separate writes: the pipe
    // stays open until the line is whole, or Xvfb fails writing the rest.
    char number[32] = {};
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof(number)) - 1 && !strchr(number, '\n')) {
      ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    close(fds[0]);
    problem_ = "no display number";
    // Ready once a client gets its geometry.
    std::string display = ":" + std::string(number, strcspn(number, "\n"));
    for (int i = 0; got > 0 && i < 40; i++) {
      std::string answer = Run("DISPLAY=" + display + " xdotool getdisplaygeometry 2>&1");
      problem_ = display + ": " + answer;
      if (answer == "1920 1080\n") {
        display_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string display_, problem_;
};

// A demo program on that screen, its output kept in a file.
class Demo {
 public:
  // The settings file holds the given text when there is one.
  Demo(const Screen1080& screen, const char* program, std::vector<std::string> args, const std::string& settings = "")
      : display_(screen.Display()) {
    char dir[] = "/tmp/nf_ostrel_loops_XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "/tmp";
    if (!settings.empty()) {
      Run("mkdir -p '" + dir_ + "/prefs/Env-Archive/Ostrel'");
      std::ofstream(dir_ + "/prefs/Env-Archive/Ostrel/ostrel.cfg") << settings;
    }
    args.insert(args.begin(), {program, "-ostrelprefs", dir_ + "/prefs"});
    output_ = dir_ + "/out.txt";
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      freopen(output_.c_str(), "w", stdout);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
  }
  ~Demo() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    Run("rm -rf '" + dir_ + "'");
  }
  // The X window of the demo with that title ("" when it did not appear).
  std::string FindWindow(const std::string& title) {
    std::string id =
        X("timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    return id.substr(0, id.find('\n'));
  }
  std::string X(const std::string& command) { return Run("export DISPLAY=" + display_ + "; " + command); }
  // Waits until the output holds the text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 200; i++) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit status, or -1 when the program had not ended within the time.
  int Wait(int ms = 20000) {
    for (int i = 0; i < ms / 50; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  std::string Output() const { return ReadFile(output_); }

 private:
  std::string display_, dir_, output_;
  pid_t pid_ = -1;
};

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

Geometry Measure(Demo& demo, const std::string& id) {
  std::string info = demo.X("xwininfo -id " + id);
  Geometry g;
  auto field = [&info](const char* name) {
    size_t at = info.find(name);
    return at == std::string::npos ? -1 : atoi(info.c_str() + at + strlen(name));
  };
  g.x = field("Absolute upper-left X:");
  g.y = field("Absolute upper-left Y:");
  g.width = field("Width:");
  g.height = field("Height:");
  return g;
}

constexpr const char* egl_title = "EGL native AmigaOS4 render initialised..";

class OstrelWindowLoops : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(screen.Display().empty()) << "Xvfb did not start: " << screen.Problem(); }
  Screen1080 screen;
};
}  // namespace

TEST_F(OstrelWindowLoops, EglWindowIsCentredAtItsSizeAndClosingEndsWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    Geometry expected;
  } cases[] = {
      {{"-pbuffer", "640", "480"}, {640, 300, 640, 480}},
      {{}, {448, 156, 1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no pbuffer" : "pbuffer 640x480");
    Demo demo(screen, NF_EGL_DEMO, c.args);
    std::string id = demo.FindWindow(egl_title);
    ASSERT_FALSE(id.empty()) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("first draw")) << demo.Output();
    Geometry g = Measure(demo, id);
    EXPECT_EQ(g.x, c.expected.x);
    EXPECT_EQ(g.y, c.expected.y);
    EXPECT_EQ(g.width, c.expected.width);
    EXPECT_EQ(g.height, c.expected.height);
    demo.X("xdotool windowclose " + id);
    EXPECT_EQ(demo.Wait(), 0) << demo.Output();
    std::string out = demo.Output();
    EXPECT_NE(out.find("EGL 1.4 version \"1.4 (AmigaOS4 0.7.21.2)\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("first draw " + std::to_string(c.expected.width) + "x" + std::to_string(c.expected.height)),
              std::string::npos)
        << out;
  }
}

TEST_F(OstrelWindowLoops, EglQuitTracesTheClosingSteps) {
  Demo demo(screen, NF_EGL_DEMO, {}, "egldebug 1\n");
  std::string id = demo.FindWindow(egl_title);
  ASSERT_FALSE(id.empty()) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("first draw")) << demo.Output();
  demo.X("xdotool windowclose " + id);
  EXPECT_EQ(demo.Wait(), 0);
  std::string out = demo.Output();
  size_t quit = out.find(" quitEgl=1\n");
  ASSERT_NE(quit, std::string::npos) << out;
  size_t bitmap = out.find("free bitmap \n", quit), window = out.find("free windowEGL \n", quit);
  EXPECT_NE(bitmap, std::string::npos) << out;
  EXPECT_LT(bitmap, window) << out;
  EXPECT_EQ(out.find("free screenEGL "), std::string::npos) << out;  // window mode: no screen of its own
}

TEST_F(OstrelWindowLoops, EglWithATimerReportsFramesAndEndsWhenTheSurfaceGoes) {
  Demo demo(screen, NF_EGL_DEMO, {"-timer", "40"}, "benchmark 1\n");
  std::string id = demo.FindWindow(egl_title);
  ASSERT_FALSE(id.empty()) << demo.Output();
  // Every two seconds of frame time.
  ASSERT_TRUE(demo.WaitFor(" seconds -> FPS=")) << demo.Output();
  std::string out = demo.Output();
  int frames = 0;
  float seconds = 0, fps = 0;
  ASSERT_EQ(sscanf(out.c_str() + out.find("EGL: "), "EGL: %d frames rendered in %f seconds -> FPS=%f", &frames,
                   &seconds, &fps),
            3)
      << out;
  EXPECT_GT(frames, 0);
  EXPECT_GT(seconds, 2.0f);
  EXPECT_NEAR(fps, frames / seconds, 0.01f);
  // One movement: the pointer handler then runs on every pass.
  demo.X("xdotool mousemove --window " + id + " 10 20");
  ASSERT_TRUE(demo.WaitFor("pointer 10 20\n")) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("pointer called 4 times\n")) << demo.Output();
  demo.X("xdotool windowfocus --sync " + id + " key q");
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  out = demo.Output();
  EXPECT_NE(out.find("key 113\n"), std::string::npos) << out;
  size_t calls = out.find("pointer calls ");
  ASSERT_NE(calls, std::string::npos) << out;
  EXPECT_GT(atoi(out.c_str() + calls + 14), 3) << out;
}

TEST_F(OstrelWindowLoops, WithoutTheGles2LibraryTheEglProgramFails) {
  Demo demo(screen, NF_EGL_DEMO, {"-nodriver"});
  int status = demo.Wait();
  EXPECT_NE(status, 0) << demo.Output();
  EXPECT_NE(status, -1) << demo.Output();
}

TEST_F(OstrelWindowLoops, GlutKeysReachTheKeyboardHandlersAndAResizeTheReshapeHandler) {
  Demo demo(screen, NF_GLUT_DEMO, {});
  std::string id = demo.FindWindow("Ostrel GLUT demo");
  ASSERT_FALSE(id.empty()) << demo.Output();
  ASSERT_TRUE(demo.WaitFor("reshape 320x240\n")) << demo.Output();

  // One press and one release of "a".
  demo.X("xdotool windowfocus --sync " + id + " key a");
  ASSERT_TRUE(demo.WaitFor("keyup 97\n")) << demo.Output();
  // Into the window: entering, then the motion without buttons.
  demo.X("xdotool mousemove --window " + id + " 30 40");
  ASSERT_TRUE(demo.WaitFor("passive 30 40\n")) << demo.Output();
  EXPECT_NE(demo.Output().find("entry 1\n"), std::string::npos) << demo.Output();
  demo.X("xdotool windowsize " + id + " 500 400");
  ASSERT_TRUE(demo.WaitFor("reshape 500x400\n")) << demo.Output();
  // Close action 1 (the default) stops the loop.
  demo.X("xdotool windowclose " + id);
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();

  std::string out = demo.Output();
  EXPECT_EQ(CountLines(out, "keyboard 97"), 2) << out;
  EXPECT_EQ(CountLines(out, "special 97"), 2) << out;
  EXPECT_EQ(CountLines(out, "keyup 97"), 1) << out;
  // The key-up comes with the release, between the two keyboard calls.
  EXPECT_LT(out.find("keyboard 97"), out.find("keyup 97")) << out;
  EXPECT_LT(out.find("keyup 97"), out.rfind("keyboard 97")) << out;
}

TEST_F(OstrelWindowLoops, GlutCloseGadgetFollowsTheCloseAction) {
  struct Case {
    const char* action;
    int status;  // -1: still running
  } cases[] = {{"0", 0}, {"2", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Demo demo(screen, NF_GLUT_DEMO, {"-closeaction", c.action});
    std::string id = demo.FindWindow("Ostrel GLUT demo");
    ASSERT_FALSE(id.empty()) << demo.Output();
    ASSERT_TRUE(demo.WaitFor("reshape 320x240\n")) << demo.Output();
    demo.X("xdotool windowclose " + id);
    // An exit is waited for as long as any; still running is 1.5 s on.
    EXPECT_EQ(c.status < 0 ? demo.Wait(1500) : demo.Wait(), c.status) << demo.Output();
  }
}
