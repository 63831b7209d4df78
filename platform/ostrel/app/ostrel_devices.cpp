// The framework's clocks (an injectable wall clock over clock_gettime),
// message ports, I/O requests, timer.device and console.device, the
// interface makers of its libraries, and the processor information.
#include <time.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/app/ostrel_app_platform.h"
#include "ostrel/ogles2.h"

namespace ostrel {
namespace {
// Implements the clocks, ports, requests and two devices on POSIX and Xlib, with three override
// pointers that replace the real time sources while they are not null. Platform_Install registers
// the interface makers, which hand out the static tables timer_iface and console_iface or a bare
// token. A client creates a port, then a request on it, then opens a device into the request.
// Teardown runs the other way, because deleting a request does not close its device.
WallClockFn clock_override;
SleepFn sleep_override;
EClockFn eclock_override;

TimeVal RealWallClock() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000)};
}

// Uses the monotonic clock, so changing the system date cannot make the ticks jump. One tick is a
// microsecond, hence the nanoseconds divided by 1000.
uint64_t RealEClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * ECLOCK_FREQUENCY + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

void Timer_GetSysTime(TimeVal* now) {
  if (now) *now = Platform_WallClock();
}

uint32_t Timer_ReadEClock(EClockVal* value) {
  uint64_t ticks = eclock_override ? eclock_override() : RealEClock();
  // The 64-bit count is split into halves: 0x100000005 ticks become hi 1 and lo 5.
  if (value) *value = {static_cast<uint32_t>(ticks >> 32), static_cast<uint32_t>(ticks)};
  return ECLOCK_FREQUENCY;
}

// The X key map's Latin-1 character of a raw code.
int Console_FromKeyMap(uint16_t code, char* buffer, int size) {
  auto* display = static_cast<Display*>(Platform_XDisplay());
  if (!display || size < 1) return 0;
  // Masking drops the release bit and adding 8 restores the X key code: raw 0x98 becomes 0x18,
  // then 0x20. Group 0 and level 0 give the unshifted symbol, whatever the event's qualifier says.
  KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>((code & 0x7F) + 8), 0, 0);
  // Keysyms up to 0xFF equal their Latin-1 codes; larger ones, such as the cursor keys, have no
  // single character to return.
  if (sym == NoSymbol || sym > 0xFF) return 0;
  buffer[0] = static_cast<char>(sym);
  return 1;
}

int Console_RawKeyConvert(const InputEvent* event, char* buffer, int size, void*) {
  if (!event || !buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // The whole code is compared, release bit included, so an entry for 0x20 does not match 0xA0.
  // With duplicate codes the first entry wins.
  for (const RawKeyEntry& entry : platform_rawkeys)
    if (entry.code == event->code) {
      memcpy(buffer, entry.text, static_cast<size_t>(size < 5 ? size : 5));
      return entry.result;
    }
  return Console_FromKeyMap(event->code, buffer, size);
}

TimerIFace timer_iface = {Timer_GetSysTime, Timer_ReadEClock};
ConsoleIFace console_iface = {Console_RawKeyConvert};
// The other libraries' calls are the stand-in functions themselves: their
// interfaces are tokens that only have to exist.
char library_tokens[8];

void* Maker_Timer(const char* name, int version) {
  return !strcmp(name, "main") && version == 1 ? &timer_iface : nullptr;
}
void* Maker_Console(const char* name, int version) {
  return !strcmp(name, "main") && version == 1 ? &console_iface : nullptr;
}
void* Maker_Token(const char* name, int version) {
  return !strcmp(name, "main") && version == 1 ? library_tokens : nullptr;
}

// Ports take bits 16 to 31 and then wrap to 0; deleting a port does not give its bit back.
int next_sigbit = 16;
}  // namespace

void Platform_SetWallClock(WallClockFn clock) { clock_override = clock; }
void Platform_SetSleep(SleepFn sleep) { sleep_override = sleep; }
void Platform_SetEClock(EClockFn clock) { eclock_override = clock; }

TimeVal Platform_WallClock() { return clock_override ? clock_override() : RealWallClock(); }

void Platform_Sleep(uint32_t micros) {
  // An override replaces the wait entirely, so a test can advance its own clock without delay.
  if (sleep_override) return sleep_override(micros);
  // The split keeps the nanoseconds below one second, as nanosleep requires: 2500000 becomes 2 s
  // and 500000000 ns.
  timespec wait = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  nanosleep(&wait, nullptr);
}

bool platform_port_fails;
bool platform_ioreq_fails;

MsgPort* Exec_CreatePort() {
  // Recorded before the failure check, so refused attempts show up in the record too.
  Ostrel_Record("CreatePort");
  if (platform_port_fails) return nullptr;
  return new MsgPort{next_sigbit++ % 32, 0};
}

void Exec_DeletePort(MsgPort* port) {
  if (!port) return;
  Ostrel_Record("DeletePort");
  delete port;
}

void* Exec_GetPortMsg(MsgPort* port) {
  if (!port || port->queued <= 0) return nullptr;
  port->queued--;
  // The port itself serves as a non-null token for the message; there is no message object behind
  // it to read or free.
  return port;
}

void Exec_ClearSignal(uint32_t mask) { Ostrel_Record("ClearSignal 0x%x", mask); }

IORequest* Exec_CreateIORequest(MsgPort* port) {
  Ostrel_Record("CreateIORequest");
  if (!port || platform_ioreq_fails) return nullptr;
  return new IORequest{port, nullptr, 0};
}

void Exec_DeleteIORequest(IORequest* request) {
  if (!request) return;
  Ostrel_Record("DeleteIORequest");
  delete request;
}

int Exec_OpenDevice(const char* name, int unit, IORequest* request) {
  Ostrel_Record("OpenDevice %s %d", name, unit);
  if (!request) return -1;
  request->device = Exec_OpenLibrary(name, 0);
  request->unit = unit;
  // On failure the request keeps a null device, which makes a later Exec_CloseDevice do nothing.
  return request->device ? 0 : -1;
}

void Exec_CloseDevice(IORequest* request) {
  if (!request || !request->device) return;
  Ostrel_Record("CloseDevice %s", request->device->name);
  Exec_CloseLibrary(request->device);
  // Clearing the device turns a second close into a no-op.
  request->device = nullptr;
}

void Platform_Install(bool replace) {
  auto install = [replace](const char* name, OstrelInterfaceMaker maker) {
    // Without replace, a maker that is already registered stays in place.
    if (replace || !Exec_HasInterfaceMaker(name)) Exec_SetInterfaceMaker(name, maker, nullptr);
  };
  for (const char* name : {"intuition.library", "graphics.library", "Picasso96API.library", "keymap.library",
                           "icon.library", "asl.library", "layers.library", "lowlevel.library"})
    install(name, Maker_Token);
  install("timer.device", Maker_Timer);
  install("console.device", Maker_Console);
  if (!Exec_HasInterfaceMaker("ogles2.library")) OGLES2_InstallDriver();
}

// The host's processor in the target's terms: no PowerPC family or model,
// the model text from /proc/cpuinfo.
static CpuInfo HostCpu() {
  // Family and model 0 are reported as "unknown", and zero cache sizes leave their lines out of
  // the report.
  CpuInfo info{0, 0, 0, 0, 0, 0, 0, "unknown", "1.0"};
  if (FILE* file = fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (fgets(line, sizeof(line), file)) {
      const char* colon = strchr(line, ':');
      if (!colon) continue;
      std::string value = colon + 1;
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
      // The file repeats its fields for each processor; the checks on the starting values keep the
      // first one found.
      if (!strncmp(line, "model name", 10) && info.model_text == "unknown") info.model_text = value;
      // atoll stops at the decimal point, so "2400.123" gives 2400.
      if (!strncmp(line, "cpu MHz", 7) && info.speed == 0) info.speed = atoll(value.c_str());
    }
    fclose(file);
  }
  return info;
}

CpuInfo platform_cpu = HostCpu();

}  // namespace ostrel
