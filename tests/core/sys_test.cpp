// System services: the pacing clock over stepped raw clocks, the simulated
// benchmark clock, terminal writes, console input, the search for the
// program's own file, the fatal exit and the quit signals.
#include "core/sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/args.h"
#include "core/cvar.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

namespace {

// Exercises the system layer with its surroundings replaced: a raw clock stepped by hand, pipes in
// place of standard input and output, a scratch directory as the search path, and child processes
// for the calls that end the program. The fixture starts the core before each test and afterwards
// puts the clock settings back. Tests that swap descriptors, hooks, arguments or PATH undo that
// themselves near their end, so steps added to them belong before that part.
double fake_seconds = 0;
// Reading does not advance the time, so two reads in a row must agree unless a test moves
// fake_seconds.
double FakeClock() { return fake_seconds; }

class SysTest : public ::testing::Test {
 protected:
  void SetUp() override { NfTest_StartCore(); }
  // Runs even when an ASSERT leaves a test early, so the fake clock and the simulation do not
  // reach the next one.
  void TearDown() override {
    Cvar_Set("sys_usenoclockbutbenchmark", "0");
    Sys_SetRawClockForTests(nullptr);
  }
};

TEST_F(SysTest, ClockNeverRunsBackwardsAndAbsorbsJumps) {
  fake_seconds = 5000;
  Sys_SetRawClockForTests(FakeClock);
  ConsoleCapture capture;
  // The first reading becomes the zero point, whatever the raw clock says: 5000 counts as 0.
  EXPECT_EQ(Sys_DoubleTime(), 0.0);
  EXPECT_EQ(Sys_DoubleTime(), 0.0);
  fake_seconds += 1.5;
  EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1.5);
  EXPECT_EQ(capture.Text(), "");

  fake_seconds -= 3600;  // the system clock set back by an hour
  // The result holds at 1.5 while the raw reading of 1401.5 becomes the new base, so the next
  // quarter second gives 1.75.
  EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1.5);
  EXPECT_EQ(capture.Text(),
            "Sys_DoubleTime: time stepped backwards (went from 5001.500000 to 1401.500000, difference -3600.000000)\n");
  fake_seconds += 0.25;
  EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1.75);

  capture.Clear();
  fake_seconds += 7200;  // forward by two hours
  EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1.75);
  EXPECT_EQ(capture.Text(),
            "Sys_DoubleTime: time stepped forward (went from 1401.750000 to 8601.750000, difference 7200.000000)\n");
  fake_seconds += 1800;  // exactly half an hour still counts
  EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1801.75);

  capture.Clear();
  fake_seconds -= 0.005;  // a small step back is absorbed quietly
  // With the simulation off, the wall clock continues the same count as Sys_DoubleTime. It holds
  // at 1801.75, then counts the half second from the lowered raw value.
  EXPECT_DOUBLE_EQ(Sys_WallClockTime(), 1801.75);
  fake_seconds += 0.5;
  EXPECT_DOUBLE_EQ(Sys_WallClockTime(), 1802.25);
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(SysTest, RealClocksStartAtZeroAndAdvance) {
  for (const char* clock : {"sys_useclockgettime", "sys_usesdlgetticks", ""}) {
    if (*clock) Cvar_Set(clock, "1");
    // Setting the clock again restarts the count at zero, so every choice of clock is measured
    // from a fresh base. The empty name stands for the default with neither variable set.
    Sys_SetRawClockForTests(nullptr);
    EXPECT_EQ(Sys_DoubleTime(), 0.0) << clock;
    double previous = 0;
    for (int i = 0; i < 100; i++) {
      double now = Sys_DoubleTime();
      EXPECT_GE(now, previous) << clock;
      previous = now;
    }
    if (*clock) Cvar_Set(clock, "0");
  }
}

TEST_F(SysTest, BenchmarkClockCountsMicrosecondsWithoutSleeping) {
  fake_seconds = 100;
  Sys_SetRawClockForTests(FakeClock);
  Cvar_Set("sys_usenoclockbutbenchmark", "1");
  double start = Sys_DoubleTime();
  // Each reading adds one microsecond. These 999 and the one in the check below make 1000 steps
  // after start, or 0.001 seconds.
  for (int i = 0; i < 999; i++) Sys_DoubleTime();
  EXPECT_NEAR(Sys_DoubleTime() - start, 0.001, 1e-12);
  double before = Sys_DoubleTime();
  Sys_SleepMicroseconds(5000);
  EXPECT_NEAR(Sys_DoubleTime() - before, 0.005 + 0.000001, 1e-12);
  Sys_SleepMicroseconds(-100);  // never a step back
  EXPECT_GT(Sys_DoubleTime(), before);
  // The wall clock ignores the simulation.
  fake_seconds += 2;
  // This is the first raw reading since the fake clock was set, so it becomes zero although
  // fake_seconds has moved by two. The second read stays there, as simulated steps do not count.
  EXPECT_DOUBLE_EQ(Sys_WallClockTime(), 0.0);
  EXPECT_DOUBLE_EQ(Sys_WallClockTime(), 0.0);
}

TEST_F(SysTest, TerminalWritesEverythingEvenToANonBlockingOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the flag set, a write to a full pipe fails at once instead of waiting, so the terminal
  // routine has to retry to deliver everything.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  std::string text(300000, 'q');
  text.back() = 'E';
  std::string received;
  std::thread reader([&] {
    char buffer[1024];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
      received.append(buffer, static_cast<size_t>(n));
      usleep(100);  // slower than the writer, so the pipe fills
    }
  });
  // Empties stdout's buffer first, or earlier test output would end up in the pipe.
  fflush(stdout);
  int saved = dup(1);
  dup2(fds[1], 1);
  // Leaves descriptor 1 as the only write end. Restoring it later closes the pipe, which ends the
  // reader's loop; with another copy open, join would wait forever.
  close(fds[1]);
  Sys_WriteToTerminal(text.c_str());
  int flags = fcntl(1, F_GETFL);
  dup2(saved, 1);
  close(saved);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_EQ(received, text);
  EXPECT_TRUE(flags & O_NONBLOCK);  // the caller's flags come back
}

TEST_F(SysTest, ConsoleInputReadsLinesOnlyOnADedicatedServer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  Fake_Install();
  auto send = [&](const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  };

  // Not read while the server is not dedicated, yet not lost: the same line arrives once the flag
  // is set.
  send("status\n");
  EXPECT_EQ(Sys_ReadConsoleInput(), nullptr);
  fake.dedicated = true;
  const char* line = Sys_ReadConsoleInput();
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "status");
  EXPECT_EQ(Sys_ReadConsoleInput(), nullptr);  // nothing waiting
  send("quit");                                // a last line without its newline
  line = Sys_ReadConsoleInput();
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "quit");
  // One byte more than a line can hold: 16383 characters come back, and the leftover is not
  // delivered as a line of its own later.
  std::string full(16384, 'L');
  send(full);
  line = Sys_ReadConsoleInput();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line), full.substr(0, 16383));
  close(fds[1]);
  EXPECT_EQ(Sys_ReadConsoleInput(), nullptr);  // end of input

  Hooks_Reset();
  dup2(saved, 0);
  close(saved);
}

TEST_F(SysTest, ProgramFileIsFoundThroughThePath) {
  ScratchDir dir("sys-path");
  dir.WriteFile("first/other", "x");
  dir.WriteFile("second/prog", "program bytes");
  mkdir((dir.Path() + "/first/prog").c_str(), 0777);  // a directory is not the program
  std::string path = dir.Path() + "/first:" + dir.Path() + "/second";
  char buffer[1025];
  EXPECT_EQ(std::string(Sys_SearchPathList("prog", '/', path.c_str(), buffer, sizeof(buffer))),
            dir.Path() + "/second/prog");
  EXPECT_STREQ(Sys_SearchPathList("missing", '/', path.c_str(), buffer, sizeof(buffer)), "missing");
  EXPECT_STREQ(Sys_SearchPathList("prog", '/', nullptr, buffer, sizeof(buffer)), "prog");
  EXPECT_EQ(Sys_SearchPathList(nullptr, '/', path.c_str(), buffer, sizeof(buffer)), nullptr);
  // A composition cut to fit the buffer names some other file: never taken.
  dir.WriteFile("second/prxy", "cut");
  // "second/prxyz" needs 13 bytes with its terminator. Cut to 12 it would read "second/prxy", the
  // file that was just created.
  char small[12];
  EXPECT_STREQ(Sys_SearchPathList("prxyz", '/', "second", small, sizeof(small)), "prxyz");

  const char* saved_path = getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string old_path = saved_path ? saved_path : "";
  int old_count = args_count;
  const char** old_words = args_words;
  const char* words[] = {"prog"};
  Args_Set(1, words);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(std::string(Sys_LocateProgramFile()), dir.Path() + "/second/prog");
  int handle = Sys_OpenProgramFile();
  ASSERT_GE(handle, 0);
  char content[32] = {};
  EXPECT_EQ(read(handle, content, sizeof(content) - 1), 13);
  EXPECT_STREQ(content, "program bytes");
  EXPECT_EQ(Sys_OpenProgramFile(), handle);  // opened once

  unsetenv("PATH");
  EXPECT_STREQ(Sys_LocateProgramFile(), "prog");
  // A name that contains a slash is taken as it stands, even with PATH set.
  const char* slashed[] = {"./second/prog"};
  Args_Set(1, slashed);
  setenv("PATH", path.c_str(), 1);
  EXPECT_STREQ(Sys_LocateProgramFile(), "./second/prog");

  Args_Set(old_count, old_words);
  if (saved_path) setenv("PATH", old_path.c_str(), 1);
}

TEST_F(SysTest, LocalTimeAndPlatformStubs) {
  std::string year = Sys_FormatLocalTime("%Y");
  EXPECT_EQ(year.size(), 4u);
  std::string wide(200, 'w');
  EXPECT_STREQ(Sys_FormatLocalTime(wide.c_str()), "");  // does not fit the buffer
  EXPECT_EQ(Sys_GetClipboardText(), nullptr);
  EXPECT_TRUE(Sys_ToggleProfiling(true));
  EXPECT_FALSE(Sys_ToggleProfiling(false));
  void* handle = nullptr;
  const char* names[] = {"libanything.so", nullptr};
  EXPECT_FALSE(Sys_LoadDynamicLibrary(names, &handle, nullptr));
  EXPECT_EQ(Sys_LookupLibrarySymbol(handle, "f"), nullptr);
}

TEST_F(SysTest, FatalErrorPrintsShutsDownAndExitsWithOne) {
  // The death test matches only the child's standard error, so the child first points descriptor 1
  // there to make the printed message visible to it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Sys_FatalError("boom %d", 42);
      },
      ::testing::ExitedWithCode(1), "Morvo Error: boom 42\n");
  std::string huge(20000, 'h');
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Sys_FatalError("%s", huge.c_str());
      },
      ::testing::ExitedWithCode(1), "Morvo Error: hhhh");
  EXPECT_EXIT(Sys_ExitProgram(3), ::testing::ExitedWithCode(3), "");
}

// The first quit signal only asks for the quit; a second one, of either
// kind, ends the process at once.
TEST_F(SysTest, AQuitSignalAsksOnceAndASecondEndsAtOnce) {
  for (auto [first, second] : {std::pair{SIGTERM, SIGINT}, std::pair{SIGINT, SIGINT}}) {
    SCOPED_TRACE(first);
    // The child has to die from the second signal itself. The exit codes 2, 3 and 4 tell which
    // step went wrong: flag set too early, first signal not recorded, or second one survived.
    EXPECT_EXIT(
        {
          Sys_InstallQuitSignals();
          if (Sys_QuitSignalled()) _exit(2);
          raise(first);
          if (!Sys_QuitSignalled()) _exit(3);
          raise(second);
          _exit(4);
        },
        ::testing::KilledBySignal(second), "");
  }
}

}  // namespace
