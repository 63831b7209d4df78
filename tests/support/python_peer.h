// A scenario of tests/support/nfnet.py in Debian's Python, started by a
// network test: the first line it prints names its ports; closing its
// standard input tells it to go on (or to stop); its lines are read as it
// prints them. Every wait is bounded.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_harness.h"

class PythonPeer {
 public:
  PythonPeer(const std::string& scenario, const std::vector<std::string>& args) {
    char dir[] = "/tmp/nf-net-XXXXXX";
    if (!mkdtemp(dir)) return;
    out_ = std::string(dir) + "/out.txt";
    dir_ = dir;
    int in[2];
    if (pipe(in) != 0) return;
    std::string script = std::string(NF_SOURCE_DIR) + "/tests/support/nfnet.py";
    std::vector<std::string> words = {"/usr/bin/python3", script, scenario};
    words.insert(words.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 1);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
    for (int tries = 0; tries < kProgramTimeout * 100 && !Exited(); tries++) {
      std::vector<std::string> lines = Lines();
      if (!lines.empty()) {
        std::istringstream words_in(lines[0]);
        for (int p; words_in >> p;) ports_.push_back(p);
        return;
      }
      usleep(10000);
    }
  }

  ~PythonPeer() {
    Go();
    if (pid_ > 0 && !exited_) {
      for (int i = 0; i < 200 && !Exited(); i++) usleep(10000);
      if (!exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (!dir_.empty()) {
      unlink(out_.c_str());
      rmdir(dir_.c_str());
    }
  }

  bool Ready() const { return !ports_.empty(); }
  int Port(size_t i) const { return i < ports_.size() ? ports_[i] : 0; }

  void Go() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  bool Exited() {
    if (pid_ <= 0 || exited_) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  // Waits for the scenario's end, which its own bounds bring; whether it
  // came within seconds.
  bool WaitExit(double seconds = kProgramTimeout) {
    for (int i = 0; i < seconds * 100 && !Exited(); i++) usleep(10000);
    return Exited();
  }

  // Every complete line printed so far.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(out_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(all.substr(start, nl - start));
    return lines;
  }

  // The rest of the first line that starts with the word ("" for the word
  // alone), or "(missing)".
  std::string Field(const std::string& word) const {
    for (const std::string& line : Lines()) {
      if (line == word) return "";
      if (line.compare(0, word.size() + 1, word + " ") == 0) return line.substr(word.size() + 1);
    }
    return "(missing)";
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
  std::string dir_, out_;
  std::vector<int> ports_;
};

// Hex of bytes, as the Python side prints them.
inline std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}
