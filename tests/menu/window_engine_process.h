// The engine program run as a process of its own in a scratch directory,
// its output in out.txt there and no sound device, for the window tests
// that drive it with outside tools (xdotool) as a player would.
#pragma once
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct EngineProcess {
  pid_t pid = -1;
  int status = -1;  // waitpid's status once it has ended
  // On the given cores only, when there are any.
  EngineProcess(const std::string& dir, const std::vector<std::string>& words, const cpu_set_t* cores = nullptr) {
    pid = fork();
    if (pid == 0) {
      if (cores) sched_setaffinity(0, sizeof(*cores), cores);
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout)) _exit(127);
      dup2(1, 2);
      std::vector<std::string> copy = words;
      std::vector<char*> argv;
      std::string program = NF_ENGINE_PROGRAM;
      argv.push_back(program.data());
      for (std::string& w : copy) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  // Whether it has ended (without waiting).
  bool Ended() {
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    return pid <= 0;
  }
  // Stops it (SIGSTOP) and waits until it is stopped; false when it ended.
  bool Stop() {
    if (pid <= 0) return false;
    kill(pid, SIGSTOP);
    int now = 0;
    if (waitpid(pid, &now, WUNTRACED) != pid) return false;
    if (WIFSTOPPED(now)) return true;
    status = now;
    pid = -1;
    return false;
  }
  void Continue() {
    if (pid > 0) kill(pid, SIGCONT);
  }
  // Waits up to seconds for the exit; false when it still runs.
  bool Wait(double seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (Ended()) return true;
      usleep(50000);
    }
    return Ended();
  }
  ~EngineProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};
