// Console variables: registration, lookup through the CRC-16 hash, setting
// with announcements, user info and script bindings, and saving.
#pragma once
#include <cstdint>

struct VFile;

enum : uint32_t {
  CVAR_SAVE = 1,
  CVAR_NOTIFY = 2,
  CVAR_READONLY = 4,
  CVAR_USERINFO = 16,
  CVAR_PRIVATE = 32,
  CVAR_OLDUSERINFO = 64,
  CVAR_NORESETTODEFAULTS = 128,
  CVAR_LOCAL = 256,  // a file, directory, address or URL, or a bound on what servers send: no server text sets it
  CVAR_DEFAULTLOCKED = 0x40000000u,
  CVAR_ALLOCATED = 0x80000000u,
};

// A registered record is declared with flags, name, initial text and
// description; everything else starts zero.
struct Cvar {
  uint32_t flags = 0;
  const char* name = nullptr;
  const char* string = nullptr;
  const char* description = nullptr;
  int32_t integer = 0;
  float value = 0;
  const char* defstring = nullptr;
  int32_t globaldefindex_progid[3] = {};
  int32_t globaldefindex[3] = {};
  int32_t globaldefindex_stringno[3] = {};
  Cvar* next = nullptr;
  Cvar* nextonhashchain = nullptr;
};

extern Cvar* cvar_vars;  // all variables in name order

void Cvar_RegisterVariable(Cvar* variable);
Cvar* Cvar_Get(const char* name, const char* value, uint32_t flags, const char* description);
Cvar* Cvar_Lookup(const char* name);
float Cvar_ValueOf(const char* name);
int32_t Cvar_IntegerValueOf(const char* name);  // truncated; NaN 0, out-of-range values clamped
const char* Cvar_StringOf(const char* name);
const char* Cvar_DefaultOf(const char* name);
const char* Cvar_DescriptionOf(const char* name);
void Cvar_Set(const char* name, const char* value);
void Cvar_SetQuick(Cvar* variable, const char* value);
void Cvar_SetQuickFloat(Cvar* variable, float value);
void Cvar_SetFloat(const char* name, float value);
void Cvar_ApplyString(Cvar* variable, const char* value);
bool Cvar_Command();
// True (with a console line) when server text tries to set a variable kept
// from it: private ones and those with CVAR_LOCAL.
bool Cvar_RefusedFromServer(const Cvar* variable);
Cvar* Cvar_NextWithFlags(const char* name, uint32_t flags);
// How much of a command line stands before its secret: up to the end of the
// first of its commands (";"-separated) that names a private variable (a
// password), else -1. Echoes, logs and files show such a line as that
// prefix and "********".
int Cvar_PrivateLinePrefix(const char* line);

const char* Cvar_FirstCompletion(const char* prefix);
int Cvar_CountCompletions(const char* prefix);
const char** Cvar_CompletionList(const char* prefix);
void Cvar_PrintCompletions(const char* prefix);

void Cvar_ClearDefaultLocks();
void Cvar_WriteSaved(VFile* file);

void Cvar_Set_f();
void Cvar_SetA_f();
void Cvar_List_f();
void Cvar_LockDefaults_f();
void Cvar_ResetToDefaultsAll_f();
void Cvar_ResetToDefaultsNoSaveOnly_f();
void Cvar_ResetToDefaultsSaveOnly_f();
