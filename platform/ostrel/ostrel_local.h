// What the files of the Ostrel layer share among themselves.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include "ostrel/ostrel_settings.h"

// How an option's field maps to its archive, environment and translation
// values.
enum LibglKind { LIBGL_KIND_SWITCH, LIBGL_KIND_ES, LIBGL_KIND_FB, LIBGL_KIND_GL, LIBGL_KIND_MIPMAP, LIBGL_KIND_USEVBO };

struct LibglOption {
  const char* key;
  int32_t OstrelSettings::*field;
  LibglKind kind;
};
constexpr int LIBGL_OPTION_COUNT = 27;
// In application order (the record's field order).
extern const LibglOption libgl_options[LIBGL_OPTION_COUNT];

// Archive and environment values of a field; false when the option gives
// nothing at all (LIBGL_USEVBO outside 0 to 2).
bool Libgl_Values(const LibglOption& option, int32_t field, int* archive, int* environment);
// Writes the archive file of one option, leaving a file that already holds
// the value alone.
void Libgl_WriteArchive(const char* key, int value);
// Creates the settings directory and the levels above it as needed.
void Ostrel_MakeSettingsDir();

// The settings file's defaults and entries (in file order), shared with the
// library's own copy of the reader and writer.
struct CfgDefault {
  int32_t OstrelSettings::*field;
  int32_t value;
};
struct CfgEntry {
  const char* comment;
  const char* key;
  int32_t OstrelSettings::*field;
};
std::span<const CfgDefault> Cfg_Defaults();
std::span<const CfgEntry> Cfg_Entries();
// ostrel.cfg in the settings directory.
std::string Cfg_Path();
// Hands each "key number" line of ostrel.cfg to `store`; false when the
// file does not open.
bool Cfg_ReadFile(void (*store)(const char* key, int32_t number));
