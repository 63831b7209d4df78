// The sample game started from its title screen as a player does, with
// Enter through xdotool on a windowed engine under Xvfb, many times, four
// engines at a time on busy cores: every start reaches the game and
// every engine quits cleanly. Half the starts tap Enter; the other half hold
// it until the map's spawn opens the server's port (its world is loaded)
// and let it go while the engine is held still, as a busy machine may hold
// it there: the release waits for the loading screen's next look at the
// events, inside the server's builtins, and reaches the menu that had the
// key. The same for the built-in menu's single-player New Game.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include "../render/window_support.h"
#include "support/engine_harness.h"
#include "window_engine_process.h"

namespace {

constexpr int kStarts = 40;
constexpr int kAtOnce = 4;
constexpr int kBusyLoops = 8;
// For each step of a start; generous, as a sanitizer build under load
// starts slowly.
constexpr double kStepSeconds = 120;

// Busy loops that keep cores taken while they live: the first half of the
// cores the test may use, where the engines run too (the other half stays
// free for the tests that run beside this one).
class BusyMachine {
 public:
  explicit BusyMachine(int loops) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&cores_);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    const int half = (CPU_COUNT(&allowed) + 1) / 2;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < half; cpu++)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &cores_);
        taken++;
      }
    for (int i = 0; i < loops; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        sched_setaffinity(0, sizeof(cores_), &cores_);
        execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  const cpu_set_t* Cores() const { return &cores_; }
  ~BusyMachine() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::vector<pid_t> pids_;
  cpu_set_t cores_;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Menu {
  bool program;                      // the sample's menu.dat; else the built-in menu
  std::vector<const char*> opening;  // keys that lead to the Enter that starts the game
};

// Runs xdotool with these words without waiting for it (a start's keys must
// not wait on another start's tool), its output to `out` when given.
pid_t Xdotool(const std::vector<std::string>& words, const std::string& out = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr))
      _exit(127);
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Whether the tool has ended (reaped without waiting).
bool ToolEnded(pid_t pid) { return pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid; }

// The key-sending tools not yet reaped.
std::vector<pid_t> s_key_tools;

void SendKeys(const std::vector<std::string>& words) { s_key_tools.push_back(Xdotool(words)); }

// One start: its copy of the sample game, its engine and how far it came.
struct Start {
  enum Phase { TITLE, FINDING, HELD, PLAYING, QUITTING, DONE };
  int number = 0;
  bool hold = false;  // Enter held until the map spawns
  std::string dir;
  std::unique_ptr<EngineProcess> engine;
  Phase phase = TITLE;
  double deadline = 0;
  pid_t search = -1;  // the tool looking for the window
  std::string window;
  std::string failure;  // empty while it goes well
  std::string output;   // what it has printed so far

  const std::string& Output() {
    std::ifstream file(dir + "/out.txt", std::ios::binary);
    file.seekg(static_cast<std::streamoff>(output.size()));
    output.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return output;
  }
  bool Says(const char* text) { return Output().find(text) != std::string::npos; }
  void Enter(Phase next) {
    phase = next;
    deadline = Now() + kStepSeconds;
  }
  void Fail(const std::string& why) {
    failure = "start " + std::to_string(number) + (hold ? " (Enter held)" : " (Enter tapped)") + ": " + why +
              "\n--- its output:\n" + Output();
    phase = DONE;
  }
};

void Launch(Start& s, const ScratchDir& scratch, const Menu& menu, const BusyMachine& busy) {
  namespace fs = std::filesystem;
  s.dir = scratch.Path() + "/start" + std::to_string(s.number);
  std::error_code error;
  fs::remove_all(s.dir, error);
  fs::create_directories(s.dir, error);
  fs::copy(NF_BINARY_DIR "/data/sample/kv1", s.dir + "/kv1", fs::copy_options::recursive, error);
  if (!menu.program) fs::remove(s.dir + "/kv1/menu.dat", error);
  if (error) {
    s.Fail("the sample game could not be copied: " + error.message());
    return;
  }
  const std::vector<std::string> words = {"-basedir", s.dir,    "-nohome", "-window",    "-width",
                                          "320",      "-height", "240",     "+developer", "1"};
  s.engine = std::make_unique<EngineProcess>(s.dir, words, busy.Cores());
  s.Enter(Start::TITLE);
}

// Moves the start on as far as its engine has come.
void Advance(Start& s, const Menu& menu) {
  if (s.phase == Start::DONE) return;
  if (s.engine->Ended()) {
    const int status = s.engine->status;
    if (s.phase != Start::QUITTING)
      s.Fail("the engine ended before the game was reached, status " + std::to_string(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      s.Fail("the engine did not quit cleanly, status " + std::to_string(status));
    else
      s.phase = Start::DONE;
    return;
  }
  if (Now() > s.deadline) {
    static const char* const waits[] = {"title screen", "window", "map spawn", "game", "quit"};
    s.Fail(std::string("no ") + waits[s.phase] + " in " + std::to_string(static_cast<int>(kStepSeconds)) + " s");
    return;
  }
  switch (s.phase) {
    case Start::TITLE:
      // Start-up ends with the title (or main menu) open and taking keys.
      if (!s.Says("========Initialized=========")) return;
      s.search = Xdotool({"search", "--pid", std::to_string(s.engine->pid)}, s.dir + "/window.txt");
      s.Enter(Start::FINDING);
      return;
    case Start::FINDING: {
      if (!ToolEnded(s.search)) return;
      std::string found = ReadAll(s.dir + "/window.txt");
      if (found.find('\n') == std::string::npos) {
        s.search = Xdotool({"search", "--pid", std::to_string(s.engine->pid)}, s.dir + "/window.txt");
        return;
      }
      s.window = found.substr(0, found.find('\n'));
      std::vector<std::string> keys;
      for (const char* key : menu.opening) keys.insert(keys.end(), {"key", "--window", s.window, key});
      keys.insert(keys.end(), {s.hold ? "keydown" : "key", "--window", s.window, "Return"});
      SendKeys(keys);
      s.Enter(s.hold ? Start::HELD : Start::PLAYING);
      return;
    }
    case Start::HELD: {
      if (!s.Says("Server using port")) return;
      if (!s.engine->Stop()) return;  // it ended: the next look says how
      waitpid(Xdotool({"keyup", "--window", s.window, "Return"}), nullptr, 0);
      s.engine->Continue();
      s.Enter(Start::PLAYING);
      return;
    }
    case Start::PLAYING:
      if (!s.Says("CL_SignonReply: 4")) return;
      kill(s.engine->pid, SIGTERM);
      s.Enter(Start::QUITTING);
      return;
    default:
      return;
  }
}

void StartManyTimes(const char* name, const Menu& menu) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir scratch(name);
  BusyMachine busy(kBusyLoops);
  std::vector<Start> running;
  std::vector<std::string> failures;
  int next = 0, reached = 0;
  while (next < kStarts || !running.empty()) {
    while (static_cast<int>(running.size()) < kAtOnce && next < kStarts) {
      running.emplace_back();
      running.back().number = next;
      running.back().hold = next % 2 == 1;
      Launch(running.back(), scratch, menu, busy);
      next++;
    }
    for (Start& s : running) Advance(s, menu);
    for (auto it = running.begin(); it != running.end();) {
      if (it->phase != Start::DONE) {
        ++it;
        continue;
      }
      if (it->failure.empty()) {
        reached++;
        std::error_code error;
        std::filesystem::remove_all(it->dir, error);
      } else {
        failures.push_back(it->failure);
      }
      it = running.erase(it);
    }
    std::erase_if(s_key_tools, ToolEnded);
    usleep(2000);
  }
  for (pid_t pid : s_key_tools) waitpid(pid, nullptr, 0);
  s_key_tools.clear();
  EXPECT_EQ(reached, kStarts) << failures.size() << " starts failed; the first:\n"
                              << (failures.empty() ? "" : failures.front());
}

TEST(WindowTitleStart, SampleTitleScreenEnterReachesTheGameEveryTime) {
  StartManyTimes("window_title_start_program", Menu{true, {}});
}

TEST(WindowTitleStart, BuiltInMenuNewGameReachesTheGameEveryTime) {
  // The main menu opens on Single Player, whose screen opens on New Game; the
  // cursor goes down and back up there (the same key twice in a row would
  // look like one key held to SDL, which drops the release between them).
  StartManyTimes("window_title_start_builtin", Menu{false, {"Return", "Down", "Up"}});
}

}  // namespace
