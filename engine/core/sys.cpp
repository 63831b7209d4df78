// System glue between the engine and the operating system, with stubs for
// what this platform lacks.
#include "core/sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/text.h"

enum : int { SYS_CONSOLE_INPUT_SIZE = 16384, SYS_FATAL_MESSAGE_SIZE = 16384, SYS_PATH_BUFFER_SIZE = 1025 };

static Cvar sys_debugsleep = {0, "sys_debugsleep", "0",
                              "write requested and attained sleep times to standard output, to be used with gnuplot"};
static Cvar sys_usenoclockbutbenchmark = {
    CVAR_SAVE, "sys_usenoclockbutbenchmark", "0",
    "don't use ANY real timing, and simulate a clock (for benchmarking); the game then runs as fast as possible. Run "
    "a MC mod with bots that does some stuff, then does a quit at the end, to benchmark a server. NEVER do this on a "
    "public server."};
static Cvar sys_usesdlgetticks = {CVAR_SAVE, "sys_usesdlgetticks", "0",
                                  "use SDL_GetTicks() timer (less accurate, for debugging)"};
static Cvar sys_usesdldelay = {CVAR_SAVE, "sys_usesdldelay", "0", "use SDL_Delay() (less accurate, for debugging)"};
static Cvar sys_useclockgettime = {
    CVAR_SAVE, "sys_useclockgettime", "0",
    "use POSIX clock_gettime function (which has issues if the system clock speed is far off, as it can't get fixed "
    "by NTP) for timing rather than gettimeofday (which has issues if the system time is stepped by ntpdate, or "
    "apparently on some Xen installations)"};

static const bool sys_supportsdltimer = true;

static int sys_programhandle = -1;
static char sys_consoleinput[SYS_CONSOLE_INPUT_SIZE];
static char sys_localtime[128];
static char sys_pathbuffer[SYS_PATH_BUFFER_SIZE];

// The pacing clock: returned time only ever grows; jumps of the raw clock
// are absorbed. The simulated clock counts microseconds of a benchmark run
// (64 bits so that it never wraps back to 0).
static bool sys_clockfirst = true;
static double sys_clocklast = 0;
static double sys_clockaccum = 0;
static uint64_t sys_simulatedclock = 0;
static double (*sys_testclock)() = nullptr;

// ---- exits ----

void Sys_FatalError(const char* format, ...) {
  static int depth = 0;
  Sys_SetStdinBlocking(true);
  // A fault while reporting a fault must not loop; the first report stands.
  if (++depth <= 2) {
    static char message[SYS_FATAL_MESSAGE_SIZE];  // kept off a stack that may be nearly used up
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    Con_PrintFormat("Morvo Error: %s\n", message);
    core_asks_host.shutdown(false);
  }
  exit(1);
}

void Sys_ExitProgram(int status) {
  core_asks_host.shutdown(true);
  exit(status);
}

void Sys_RaiseError(const char* format, ...) {
  char message[SYS_FATAL_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  Text_VSnprintf(message, sizeof(message), format, args);
  va_end(args);
  core_asks_host.raise_error(message);
}

static volatile sig_atomic_t sys_quit_signal = 0;

static void Sys_OnQuitSignal(int number) {
  if (sys_quit_signal) {
    signal(number, SIG_DFL);
    raise(number);
    return;
  }
  sys_quit_signal = number;
}

void Sys_InstallQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = Sys_OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep or packet wait ends early, so the quit is prompt.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Sys_QuitSignalled() { return sys_quit_signal != 0; }

void Sys_PlatformShutdown() {
  Sys_SetStdinBlocking(true);
  fflush(stdout);
  Sys_QuitPlatform();
}

// ---- terminal ----

void Sys_SetStdinBlocking(bool blocking) {
  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) return;
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags) fcntl(STDIN_FILENO, F_SETFL, wanted);
}

// Standard output may share its open file with standard input, which is
// non-blocking while the program runs; a short write must not drop text.
void Sys_WriteToTerminal(const char* text) {
  int flags = fcntl(STDOUT_FILENO, F_GETFL, 0);
  if (flags != -1) fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
  size_t remaining = strlen(text);
  while (remaining) {
    ssize_t written = write(STDOUT_FILENO, text, remaining);
    if (written <= 0) break;
    text += written;
    remaining -= static_cast<size_t>(written);
  }
  if (flags != -1) fcntl(STDOUT_FILENO, F_SETFL, flags);
}

char* Sys_ReadConsoleInput() {
  if (!Sys_IsDedicated()) return nullptr;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  timeval timeout = {0, 0};
  if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &timeout) <= 0 || !FD_ISSET(STDIN_FILENO, &readable))
    return nullptr;
  ssize_t count = read(STDIN_FILENO, sys_consoleinput, sizeof(sys_consoleinput));
  if (count <= 0) return nullptr;
  // The line's newline gives way to the terminator; text that came without
  // one (a pipe's last line) keeps all its characters while there is room.
  size_t n = static_cast<size_t>(count);
  if (sys_consoleinput[n - 1] == '\n' || n == sizeof(sys_consoleinput))
    sys_consoleinput[n - 1] = 0;
  else
    sys_consoleinput[n] = 0;
  return sys_consoleinput;
}

char* Sys_GetClipboardText() { return nullptr; }
void Sys_InitTerminal() {}

// ---- clock and sleep ----

void Sys_SetRawClockForTests(double (*reader)()) {
  sys_testclock = reader;
  sys_clockfirst = true;
  sys_clocklast = 0;
  sys_clockaccum = 0;
  sys_simulatedclock = 0;
}

static double Sys_RawSeconds() {
  if (sys_testclock) return sys_testclock();
  if (sys_useclockgettime.integer) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  }
  if (sys_supportsdltimer && sys_usesdlgetticks.integer) return Sys_TicksMs() / 1000.0;
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

double Sys_WallClockTime() {
  double reading = Sys_RawSeconds();
  if (sys_clockfirst) {
    sys_clockfirst = false;
    sys_clocklast = reading;
    return sys_clockaccum;
  }
  double difference = reading - sys_clocklast;
  if (reading < sys_clocklast) {
    if (difference < -0.01)
      Con_PrintFormat("Sys_DoubleTime: time stepped backwards (went from %f to %f, difference %f)\n", sys_clocklast,
                      reading, difference);
    sys_clocklast = reading;
    return sys_clockaccum;
  }
  if (difference > 1800) {
    Con_PrintFormat("Sys_DoubleTime: time stepped forward (went from %f to %f, difference %f)\n", sys_clocklast,
                    reading, difference);
    sys_clocklast = reading;
    return sys_clockaccum;
  }
  sys_clockaccum += difference;
  sys_clocklast = reading;
  return sys_clockaccum;
}

bool Sys_IsDedicated() { return core_asks_host.dedicated(); }

double Sys_DoubleTime() {
  if (sys_usenoclockbutbenchmark.integer) {
    sys_simulatedclock++;
    return static_cast<double>(sys_simulatedclock) / 1000000.0;
  }
  return Sys_WallClockTime();
}

void Sys_SleepMicroseconds(int32_t microseconds) {
  // A negative request would be a near-endless sleep as an unsigned count.
  if (microseconds < 0) microseconds = 0;
  if (sys_usenoclockbutbenchmark.integer) {
    sys_simulatedclock += static_cast<uint32_t>(microseconds);
    return;
  }
  double t0 = sys_debugsleep.integer ? Sys_WallClockTime() : 0;
  if (sys_supportsdltimer && sys_usesdldelay.integer)
    Sys_SleepMs(static_cast<uint32_t>(microseconds / 1000));
  else
    usleep(static_cast<useconds_t>(microseconds));
  if (sys_debugsleep.integer) {
    double t1 = Sys_WallClockTime();
    printf("%d %u # debugsleep\n", static_cast<int>(microseconds), static_cast<unsigned>((t1 - t0) * 1000000));
    fflush(stdout);
  }
}

const char* Sys_FormatLocalTime(const char* format) {
  time_t now = time(nullptr);
  tm local;
  if (!format || !localtime_r(&now, &local) || !strftime(sys_localtime, sizeof(sys_localtime), format, &local))
    sys_localtime[0] = 0;
  return sys_localtime;
}

// ---- platform stubs ----

bool Sys_ToggleProfiling(bool on) { return on; }
bool Sys_LoadDynamicLibrary(const char**, void**, const DllFunction*) { return false; }
void* Sys_LookupLibrarySymbol(void*, const char*) { return nullptr; }

void Sys_RegisterCvars() {
  Cvar_RegisterVariable(&sys_debugsleep);
  Cvar_RegisterVariable(&sys_usenoclockbutbenchmark);
  if (sys_supportsdltimer) {
    Cvar_RegisterVariable(&sys_usesdlgetticks);
    Cvar_RegisterVariable(&sys_usesdldelay);
  }
  Cvar_RegisterVariable(&sys_useclockgettime);
}

// ---- the program's own file ----

// The program file is looked for and opened at entry, before the file
// system starts: plain operating-system calls.
static bool Sys_IsRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Composes directory, separator and name; false when it does not fit (a cut
// path would name some other file).
static bool Sys_ComposePath(char* buffer, size_t size, const char* directory, size_t dirlength, char separator,
                            const char* name) {
  int n = snprintf(buffer, size, "%.*s%c%s", static_cast<int>(dirlength), directory, separator, name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

const char* Sys_SearchPathList(const char* name, char separator, const char* list, char* buffer, size_t size) {
  if (!name) return nullptr;
  if (!list || !buffer || !size) return name;
  for (const char* p = list;;) {
    const char* colon = strchr(p, ':');
    size_t length = colon ? static_cast<size_t>(colon - p) : strlen(p);
    if (Sys_ComposePath(buffer, size, p, length, separator, name) && Sys_IsRegularFile(buffer)) return buffer;
    if (!colon) break;
    p = colon + 1;
  }
  return name;
}

const char* Sys_LocateProgramFile() {
  const char* first = args_count > 0 && args_words && args_words[0] ? args_words[0] : "";
  if (strchr(first, '/')) return first;
  return Sys_SearchPathList(first, '/', getenv("PATH"), sys_pathbuffer, sizeof(sys_pathbuffer));
}

int Sys_OpenProgramFile() {
  if (sys_programhandle != -1) return sys_programhandle;
  sys_programhandle = open(Sys_LocateProgramFile(), O_RDONLY);
  if (sys_programhandle < 0) sys_programhandle = -1;
  return sys_programhandle;
}
