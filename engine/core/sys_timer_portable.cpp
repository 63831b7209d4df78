// Stand-ins for the SDL clock, sleep and start-up where SDL is not linked
// (the portable build): a monotonic millisecond clock and usleep.
#include <time.h>
#include <unistd.h>
#include "core/sys.h"

uint32_t Sys_TicksMs() {
  static timespec start;
  static bool started;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!started) {
    start = now;
    started = true;
  }
  // 64-bit arithmetic: a 32-bit time_t would overflow after 24 days.
  int64_t ms = static_cast<int64_t>(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}
void Sys_SleepMs(uint32_t ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
void Sys_InitPlatform() {}
void Sys_QuitPlatform() {}
