// Quit signals between whole programs on the built sample game: a client
// stopped by SIGINT leaves the dedicated server at once, and the server
// stopped by SIGTERM tells its remaining client and flushes its log, each
// through the same quit path as a typed quit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "support/engine_harness.h"

extern char** environ;

namespace {

#ifdef NF_ENGINE_PROGRAM

// One engine process with its output in a file of the current directory
// and, when asked, a standard input that stays open and silent.
class EngineProcess {
 public:
  EngineProcess(const std::vector<std::string>& options, const std::string& output, bool open_input)
      : output_(output) {
    std::vector<std::string> words = {NF_ENGINE_PROGRAM, "-basedir", NF_BINARY_DIR "/data/sample"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (open_input && pipe(input_) == 0) {
      posix_spawn_file_actions_adddup2(&actions, input_[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, NF_ENGINE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (input_[0] >= 0) close(input_[0]);
  }
  ~EngineProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_[1] >= 0) close(input_[1]);
  }
  bool Started() const { return pid_ > 0; }
  void Signal(int number) const { kill(pid_, number); }
  std::string Output() const { return ReadAll(output_); }

  // Waits (bounded) until the output holds the text count times.
  bool AwaitOutput(const std::string& text, int count = 1, int seconds = 40) const {
    for (int i = 0; i < seconds * 10; i++) {
      std::string out = Output();
      int found = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) found++;
      if (found >= count) return true;
      usleep(100000);
    }
    return false;
  }
  // The exit status once the process ended of itself (bounded); -1 when it
  // did not end in time or was ended by a signal.
  int AwaitExit(int seconds = 30) {
    for (int i = 0; i < seconds * 10 && status_ < 0; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        break;
      }
      usleep(100000);
    }
    return status_ >= 1000 ? -1 : status_;
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
  int input_[2] = {-1, -1};
  int status_ = -1;
};

#endif

TEST(QuitSignalPrograms, SignalsRunTheQuitPathOnServerAndClient) {
#ifndef NF_ENGINE_PROGRAM
  GTEST_SKIP() << "no engine program in this build";
#else
  ScratchDir dir("quit_signal_programs");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  // Both clients come from one host at once: no connect-flood block.
  EngineProcess server({"-userdir", "server", "-dedicated", "-port", std::to_string(port), "+log_file", "server.log",
                        "+net_connectfloodblockingtimeout", "0"},
                       "server.txt", true);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.AwaitOutput("Server listening on address")) << server.Output();
  EngineProcess alpha({"-userdir", "alpha", "+_cl_name", "Alpha", "+connect", address}, "alpha.txt", false);
  EngineProcess beta({"-userdir", "beta", "+_cl_name", "Beta", "+connect", address}, "beta.txt", false);
  ASSERT_TRUE(server.AwaitOutput("entered the game", 2)) << server.Output();

  // The client's players' view: the server drops it long before any time-out.
  alpha.Signal(SIGINT);
  EXPECT_EQ(alpha.AwaitExit(), 0) << alpha.Output();
  EXPECT_NE(alpha.Output().find("Quit signal received, shutting down\n"), std::string::npos) << alpha.Output();
  EXPECT_TRUE(server.AwaitOutput("Client \"Alpha\" dropped", 1, 15)) << server.Output();

  // The server tells the client that is left, ends normally and its log
  // has the quit's own lines.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.AwaitExit(), 0) << server.Output();
  EXPECT_TRUE(beta.AwaitOutput("Server disconnected\n", 1, 15)) << beta.Output();
  std::string log = dir.ReadFile("server/kv1/server.log");
  EXPECT_NE(log.find("Quit signal received, shutting down\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Client \"Beta\" dropped"), std::string::npos) << log;
  beta.Signal(SIGTERM);
  EXPECT_EQ(beta.AwaitExit(), 0) << beta.Output();
#endif
}

}  // namespace
