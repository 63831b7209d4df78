// System glue: program entry, fatal and orderly exit, terminal, clocks,
// sleeps, local time and the lookup of the program's own file.
#pragma once
#include <cstddef>
#include <cstdint>

#define NF_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

[[noreturn]] void Sys_FatalError(const char* format, ...) NF_PRINTF(1, 2);
[[noreturn]] void Sys_ExitProgram(int status);
// The engine's recoverable-error routine, for the core: the host's
// Host_RaiseError, whose contract (host/host.h) holds: it returns.
void Sys_RaiseError(const char* format, ...) NF_PRINTF(1, 2);
void Sys_PlatformShutdown();
// SIGINT and SIGTERM (Ctrl-C, a service manager) ask for the orderly quit,
// which the host loop runs between frames; a second one ends the process
// at once, in case that quit hangs.
void Sys_InstallQuitSignals();
bool Sys_QuitSignalled();

void Sys_WriteToTerminal(const char* text);
char* Sys_ReadConsoleInput();
char* Sys_GetClipboardText();
void Sys_InitTerminal();
// Standard input back to blocking mode (also done by the fatal exit).
void Sys_SetStdinBlocking(bool blocking);

// SDL timer and sleep; the portable build replaces them (sys_timer_*.cpp).
uint32_t Sys_TicksMs();
void Sys_SleepMs(uint32_t ms);
void Sys_InitPlatform();  // SDL_Init(0) or nothing
void Sys_QuitPlatform();  // SDL_Quit() or nothing

double Sys_DoubleTime();
// A dedicated server: no client side, no console store, terminal input read.
bool Sys_IsDedicated();
double Sys_WallClockTime();
void Sys_SleepMicroseconds(int32_t microseconds);
const char* Sys_FormatLocalTime(const char* format);
// For tests only: takes the clock's raw readings (seconds) from reader, or
// from the system again when it is null, and restarts the clock state.
void Sys_SetRawClockForTests(double (*reader)());

bool Sys_ToggleProfiling(bool on);

struct DllFunction {
  const char* name;
  void** function;
};
bool Sys_LoadDynamicLibrary(const char** names, void** handle, const DllFunction* functions);
void* Sys_LookupLibrarySymbol(void* handle, const char* name);

void Sys_RegisterCvars();

int Sys_OpenProgramFile();
const char* Sys_LocateProgramFile();
const char* Sys_SearchPathList(const char* name, char separator, const char* list, char* buffer, size_t size);
