// What stands in for the target's platform under the Ostrel layer: the
// named-library registry (open a library by name and minimum version, get
// and drop its interface), the tag lists of its calls, and the record of
// every call the stand-ins were asked to make.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One item of a platform tag list; a list ends with tag 0.
struct OstrelTagItem {
  uint32_t tag;
  uintptr_t data;
};
uintptr_t Ostrel_GetTagData(uint32_t tag, uintptr_t fallback, const OstrelTagItem* list);

// An open library: what OpenLibrary returns.
struct OstrelLibrary {
  const char* name;
  uint16_t version;
  uint16_t revision;
};

// A library's interface maker: returns the interface "name" of the given
// version, or null.
using OstrelInterfaceMaker = void* (*)(const char* name, int version);
using OstrelInterfaceDropper = void (*)(void* iface);

OstrelLibrary* Exec_OpenLibrary(const char* name, int minversion);
void Exec_CloseLibrary(OstrelLibrary* library);
void* Exec_GetInterface(OstrelLibrary* library, const char* name, int version);
void Exec_DropInterface(void* iface);

// The registry's table, for the tests: a library's version and revision
// (version 0: the library is missing) and its interface maker.
void Exec_SetLibraryVersion(const char* name, int version, int revision);
void Exec_SetInterfaceMaker(const char* name, OstrelInterfaceMaker maker, OstrelInterfaceDropper dropper);
bool Exec_HasInterfaceMaker(const char* name);
// How many times a library is open now.
int Exec_OpenCount(const char* name);

// Calls the stand-ins were asked to make ("OpenLibrary Warp3DNova.library 54",
// "NewGLState", ...), recorded while ostrel_recording is set.
extern bool ostrel_recording;
extern std::vector<std::string> ostrel_calls;
void Ostrel_Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
