// Test harness: starts the engine core once per test process, captures
// console output and provides scratch directories. The core's own tests
// link it without any other engine library (nf_test_core).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Initialises memory, the command system, the console and the standard
// commands and variables, in host start-up order. Safe to call repeatedly.
void NfTest_StartCore();

// Makes the command line "nightforge-test" followed by words. The words are
// kept until the next call, which replaces them: select the game mode again
// after it.
void NfTest_SetArgs(const std::vector<std::string>& words);

// Captures the console lines stored from construction on.
class ConsoleCapture {
 public:
  ConsoleCapture();
  // Every line stored since construction (or the last Clear), each with its
  // line feed restored, without the "^7" line prefix when strip is set.
  std::string Text(bool strip = true) const;
  void Clear();

 private:
  long long mark_;
};

// A fresh empty directory under the build tree's scratch area, made the
// current directory until the object goes away.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  void WriteFile(const std::string& relative, const std::string& contents) const;
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string path_;
  std::string oldcwd_;
};

// Holds the process to files of at most `bytes` (as `ulimit -f` does) while
// it lives; a write past the limit fails with EFBIG instead of a signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();

 private:
  long long soft_;
  void (*handler_)(int);
};

// The whole file at path, or nothing when it cannot be read.
std::string ReadAll(const std::string& path);

// How often word occurs in text, occurrences not overlapping.
size_t NfTest_Count(const std::string& text, const std::string& word);

// A UDP port on 127.0.0.1 that was free a moment ago (0 when none was).
int FreeUdpPort();

// The process's peak resident size in bytes (VmHWM) since the last reset;
// a reset (writing 5 to /proc/self/clear_refs) makes the next reading cover
// only what follows it and returns 0. -1 where /proc lacks either.
int64_t NfTest_PeakResidentSinceReset(bool reset);

// Seconds that bound a run of the engine program, or a wait for one of its
// events: reached only when something is wrong, and generous, since under
// the emulator (the PowerPC build) the program runs many times slower.
constexpr int kProgramTimeout = 300;
