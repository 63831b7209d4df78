// What the files of the Ostrel layer share among themselves.
#pragma once
#include <cstddef>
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
// Reads are 255 bytes at a time: a longer line goes on as a line of its own.
constexpr int CFG_LINE_SIZE = 255;
constexpr size_t CFG_KEY_SIZE = 128;
// The first word of a line and the number after it; false for a line
// without a word or with one too long to be a key. A missing number leaves
// *number unset.
bool Cfg_SplitLine(const char* line, char* key, bool* hasnumber, int32_t* number);
// ostrel.cfg in the settings directory.
std::string Cfg_Path();
