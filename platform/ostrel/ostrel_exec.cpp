// The named-library registry that stands for the platform's open-library
// and get-interface calls, its tag-list reader, and the record of the calls
// the stand-ins are asked to make.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "ostrel/ostrel_platform.h"

namespace {
// Plays the platform's library system from one fixed table: a caller opens a row by name, asks
// that row's maker for an interface, and later drops the interface and closes the library. Rows
// are never added or removed, so a returned OstrelLibrary pointer is the address of a row's base
// and stays valid for the whole run. Live interfaces sit in a second table that remembers how to
// drop them.
struct LibraryRow {
  OstrelLibrary base;
  int opencount;
  OstrelInterfaceMaker maker;
  OstrelInterfaceDropper dropper;
};
// The target's libraries at the versions our machines stand for. The GLES2
// driver's interface maker is installed by the driver stand-in.
LibraryRow exec_libraries[] = {
    {{"Warp3DNova.library", 54, 16}, 0, nullptr, nullptr},
    {{"ogles2.library", 3, 3}, 0, nullptr, nullptr},
    // What the library's application framework opens besides.
    {{"intuition.library", 54, 0}, 0, nullptr, nullptr},
    {{"graphics.library", 54, 0}, 0, nullptr, nullptr},
    {{"Picasso96API.library", 2, 0}, 0, nullptr, nullptr},
    {{"keymap.library", 54, 0}, 0, nullptr, nullptr},
    {{"icon.library", 54, 0}, 0, nullptr, nullptr},
    {{"asl.library", 54, 0}, 0, nullptr, nullptr},
    {{"layers.library", 54, 0}, 0, nullptr, nullptr},
    {{"lowlevel.library", 54, 0}, 0, nullptr, nullptr},
    {{"timer.device", 54, 0}, 0, nullptr, nullptr},
    {{"console.device", 54, 0}, 0, nullptr, nullptr},
    {{"ahi.device", 6, 0}, 0, nullptr, nullptr},
};

// Pairs a handed-out interface with the dropper its row had at that moment, because
// Exec_DropInterface gets only the pointer and a later Exec_SetInterfaceMaker may have changed the
// row.
struct InterfaceRow {
  void* iface;
  OstrelInterfaceDropper dropper;
};
// A null iface marks a free slot, so at most 16 interfaces can be live at once.
InterfaceRow exec_interfaces[16];

LibraryRow* Exec_FindRow(const char* name) {
  for (LibraryRow& row : exec_libraries)
    if (!strcmp(row.base.name, name)) return &row;
  return nullptr;
}

LibraryRow* Exec_RowOf(OstrelLibrary* library) {
  for (LibraryRow& row : exec_libraries)
    if (&row.base == library) return &row;
  return nullptr;
}
}  // namespace

bool ostrel_recording;
std::vector<std::string> ostrel_calls;

void Ostrel_Record(const char* format, ...) {
  if (!ostrel_recording) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ostrel_calls.emplace_back(text);
}

uintptr_t Ostrel_GetTagData(uint32_t tag, uintptr_t fallback, const OstrelTagItem* list) {
  // A null list counts as empty, and the first item with the tag wins.
  for (; list && list->tag; list++)
    if (list->tag == tag) return list->data;
  return fallback;
}

OstrelLibrary* Exec_OpenLibrary(const char* name, int minversion) {
  Ostrel_Record("OpenLibrary %s %d", name, minversion);
  LibraryRow* row = Exec_FindRow(name);
  // Only the version is tested here, so a caller that cares about the revision checks it itself:
  // Warp3DNova.library 54.16 opens for a minimum of 54 but not for 55. Version 0 means missing
  // even when minversion is 0.
  if (!row || row->base.version == 0 || row->base.version < minversion) return nullptr;
  row->opencount++;
  return &row->base;
}

void Exec_CloseLibrary(OstrelLibrary* library) {
  if (!library) return;
  Ostrel_Record("CloseLibrary %s", library->name);
  // An address outside the table changes no count, and closing too often stops at 0.
  if (LibraryRow* row = Exec_RowOf(library); row && row->opencount > 0) row->opencount--;
}

void* Exec_GetInterface(OstrelLibrary* library, const char* name, int version) {
  Ostrel_Record("GetInterface %s %s %d", library ? library->name : "(none)", name, version);
  LibraryRow* row = Exec_RowOf(library);
  if (!row || !row->maker) return nullptr;
  void* iface = row->maker(name, version);
  if (!iface) return nullptr;
  for (InterfaceRow& slot : exec_interfaces)
    if (!slot.iface) {
      slot = {iface, row->dropper};
      return iface;
    }
  // With no free slot the interface could not be found again to drop it, so it is dropped at once
  // and the caller sees a failure.
  if (row->dropper) row->dropper(iface);
  return nullptr;
}

void Exec_DropInterface(void* iface) {
  if (!iface) return;
  Ostrel_Record("DropInterface");
  for (InterfaceRow& slot : exec_interfaces)
    if (slot.iface == iface) {
      if (slot.dropper) slot.dropper(iface);
      slot = {};
      return;
    }
}

void Exec_SetLibraryVersion(const char* name, int version, int revision) {
  if (LibraryRow* row = Exec_FindRow(name)) {
    row->base.version = static_cast<uint16_t>(version);
    row->base.revision = static_cast<uint16_t>(revision);
  }
}

void Exec_SetInterfaceMaker(const char* name, OstrelInterfaceMaker maker, OstrelInterfaceDropper dropper) {
  if (LibraryRow* row = Exec_FindRow(name)) {
    row->maker = maker;
    row->dropper = dropper;
  }
}

bool Exec_HasInterfaceMaker(const char* name) {
  LibraryRow* row = Exec_FindRow(name);
  return row && row->maker;
}

int Exec_OpenCount(const char* name) {
  LibraryRow* row = Exec_FindRow(name);
  return row ? row->opencount : 0;
}
