// The engine program as a child process of a test: started in a directory
// with its output in a file there, watched by its process number (output
// lines, memory figures from /proc), told to quit, and killed when the
// object goes. Waits are on the program's output, bounded by
// kProgramTimeout (support/engine_harness.h) unless a test says otherwise.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_harness.h"

class EngineChild {
 public:
  // Runs program with the words in directory, the dummy video and audio
  // drivers set (environment, "NAME=value" each, comes after them), output
  // into outname there. Standard input is /dev/null, or with console a pipe
  // that Type writes to (a dedicated server's console).
  EngineChild(const std::string& program, const std::string& directory, const std::vector<std::string>& words,
              const std::string& outname, bool console = false, const std::vector<std::string>& environment = {})
      : out_(directory + "/" + outname) {
    int in[2] = {-1, -1};
    if (console && pipe(in) != 0) return;
    // Emptied before the program starts: what an earlier run left there
    // must not answer the first waits.
    std::ofstream(out_, std::ios::trunc);
    signal(SIGPIPE, SIG_IGN);  // a program that ended early fails its test, not the test process
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(127);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      for (const std::string& setting : environment) {
        size_t equals = setting.find('=');
        if (equals == std::string::npos) _exit(127);
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
      if (console) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
      } else if (!freopen("/dev/null", "r", stdin)) {
        _exit(127);
      }
      if (!freopen(out_.c_str(), "w", stdout)) _exit(127);
      dup2(1, 2);
      std::vector<char*> argv;
      std::string name = program;
      argv.push_back(name.data());
      std::vector<std::string> copy = words;
      for (std::string& w : copy) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (console) {
      close(in[0]);
      console_ = in[1];
    }
  }
  ~EngineChild() {
    Kill();
    if (console_ >= 0) close(console_);
  }

  pid_t Pid() const { return pid_; }

  bool Exited() {
    if (pid_ <= 0 || exited_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  void Kill() {
    if (pid_ <= 0 || Exited()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = killed_ = true;
  }

  // A line on the console (a child started with one).
  void Type(const std::string& line) {
    std::string text = line + "\n";
    if (console_ >= 0 && write(console_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      perror("EngineChild::Type");
  }

  // Waits for the program's end; its exit status, -1 when it ended on a
  // signal or had not ended after seconds (it is killed).
  int WaitExit(double seconds = kProgramTimeout) {
    for (int i = 0; i < seconds * 20 && !Exited(); i++) usleep(50000);
    if (!Exited()) Kill();
    return pid_ > 0 && !killed_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // Ends the program as quit does: typed on its console, or by SIGTERM
  // (its quit path too); its exit status as WaitExit gives it.
  int Quit(double seconds = kProgramTimeout) {
    if (!Exited()) {
      if (console_ >= 0)
        Type("quit");
      else
        kill(pid_, SIGTERM);
    }
    return WaitExit(seconds);
  }

  std::string Output() const {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Waits up to seconds for done(output) to hold; false when it never did
  // or the program ended first.
  template <typename Done>
  bool WaitUntil(Done done, double seconds = kProgramTimeout) {
    for (int i = 0; i < seconds * 20; i++) {
      if (done(Output())) return true;
      if (Exited()) return done(Output());
      usleep(50000);
    }
    return false;
  }

  // Waits up to seconds for the text in the output.
  bool WaitFor(const std::string& text, double seconds = kProgramTimeout) {
    return WaitUntil([&](const std::string& output) { return output.find(text) != std::string::npos; }, seconds);
  }

  // A "Vm..." figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), -1
  // when it cannot be read.
  long MemoryKb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, key.size() + 1, key + ":") == 0) return atol(line.c_str() + key.size() + 1);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  bool killed_ = false;  // by Kill, not ended by itself
  int status_ = 0;       // waitpid's, once exited
  int console_ = -1;     // the write end of its standard input, with a console
  std::string out_;
};
