// Calls text builtins directly: loads a minimal program into an instance
// through the VM test owner, fills the parameter globals and the argument
// count the way the interpreter does, and reads the return global back.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/utf8.h"
#include "vm/vm_fixture.h"
#include "vm/vm_strings.h"

// One argument: a string (made a temporary string), a number, a raw word or
// a vector.
struct StrArg {
  enum Kind { String, Number, Raw, Vector } kind;
  std::string text;
  float v[3] = {0, 0, 0};
  int32_t raw = 0;
  StrArg(const char* s) : kind(String), text(s) {}                   // NOLINT: tables read better without wrapping
  StrArg(const std::string& s) : kind(String), text(s) {}            // NOLINT
  StrArg(double f) : kind(Number) { v[0] = static_cast<float>(f); }  // NOLINT
  static StrArg Word(int32_t word) {
    StrArg a(0.0);
    a.kind = Raw;
    a.raw = word;
    return a;
  }
  static StrArg Vec(float x, float y, float z) {
    StrArg a(0.0);
    a.kind = Vector;
    a.v[0] = x;
    a.v[1] = y;
    a.v[2] = z;
    return a;
  }
};

// Loads an empty program into the instance (no required functions) and
// leaves it current.
inline bool StrTest_Load(int instance = PRVM_SERVERPROG) {
  if (!Cvar_Lookup("utf8_enable")) Utf8_Init();
  VmTestSetup setup;
  setup.instance = instance;
  setup.norequired = true;
  return VmTest_LoadSource("global float dummy\nfunction main()\n  done\nend\n", setup);
}

// Drops the temporary strings of earlier calls.
inline void StrTest_ResetTemps() { prvm_tempstrings.cursize = 0; }

// A test's start: the VM, the empty program, no temporaries and no errors
// recorded. On a failed load the errors are kept for the message.
inline bool StrTest_Begin() {
  VmTest_Start();
  if (!StrTest_Load()) return false;
  StrTest_ResetTemps();
  vmtest_errors.clear();
  return true;
}

template <typename List>
inline void StrTest_CallList(VmBuiltin builtin, const List& args) {
  VmInstance* prog = prvm_current;
  int n = 0;
  for (const StrArg& a : args) {
    VmWord* p = PRVM_G(PRVM_ParmOffset(n++));
    switch (a.kind) {
      case StrArg::String:
        p->i = PRVM_SetTempString(a.text.c_str());
        break;
      case StrArg::Number:
        p->f = a.v[0];
        break;
      case StrArg::Raw:
        p->i = a.raw;
        break;
      case StrArg::Vector:
        p[0].f = a.v[0];
        p[1].f = a.v[1];
        p[2].f = a.v[2];
        break;
    }
  }
  prog->argc = n;
  prog->globals[OFS_RETURN].i = 0x5EED;  // shows builtins that store nothing
  builtin();
}
inline void StrTest_Call(VmBuiltin builtin, std::initializer_list<StrArg> args) { StrTest_CallList(builtin, args); }

inline std::string StrTest_String() { return PRVM_GetString(prvm_current->globals[OFS_RETURN].i); }
inline int32_t StrTest_Handle() { return prvm_current->globals[OFS_RETURN].i; }
inline float StrTest_Float() { return prvm_current->globals[OFS_RETURN].f; }

inline std::string StrTest_CallString(VmBuiltin builtin, std::initializer_list<StrArg> args) {
  StrTest_Call(builtin, args);
  return StrTest_String();
}
inline float StrTest_CallFloat(VmBuiltin builtin, std::initializer_list<StrArg> args) {
  StrTest_Call(builtin, args);
  return StrTest_Float();
}

inline void StrTest_SetUtf8(bool on) { Cvar_Set("utf8_enable", on ? "1" : "0"); }
