// The engine program as a child process of a test: started in a directory
// with its output in a file there, watched by its process number (output
// lines, memory figures from /proc) and killed when the object goes.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

class EngineChild {
 public:
  // Runs program with the words in directory, the dummy video and audio
  // drivers set, standard input from /dev/null, output into outname there.
  // The environment's "NAME=value" settings come after the drivers' (a
  // window test names the x11 driver).
  EngineChild(const std::string& program, const std::string& directory, const std::vector<std::string>& words,
              const std::string& outname, const std::vector<std::string>& environment = {})
      : out_(directory + "/" + outname) {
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
      if (!freopen("/dev/null", "r", stdin) || !freopen(out_.c_str(), "w", stdout)) _exit(127);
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
  }
  ~EngineChild() { Kill(); }

  pid_t Pid() const { return pid_; }

  bool Exited() {
    if (pid_ <= 0 || exited_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  // Sends SIGTERM (the program quits as `quit` does) and waits up to seconds
  // for the end: the exit status, or -1 when it was killed or ended by a signal.
  int Quit(double seconds) {
    if (pid_ > 0 && !Exited()) kill(pid_, SIGTERM);
    for (int i = 0; i < seconds * 20 && !Exited(); i++) usleep(50000);
    if (!Exited()) {
      Kill();
      return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  void Kill() {
    if (pid_ <= 0 || Exited()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status_ = -1;
    exited_ = true;
  }

  std::string Output() const {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Waits up to seconds for the text in the output; false when it never
  // came or the program ended first.
  bool WaitFor(const std::string& text, double seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (Output().find(text) != std::string::npos) return true;
      if (Exited()) return Output().find(text) != std::string::npos;
      usleep(50000);
    }
    return false;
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
  int status_ = -1;  // waitpid's status once exited
  std::string out_;
};
