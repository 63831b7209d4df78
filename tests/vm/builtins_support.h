// Calling a shared builtin the way the interpreter does: the arguments go
// into the parameter globals of the current instance and their count into
// the instance, then the result is read from the return words. Warnings
// print only while `developer` is set, so the fixture turns it on.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/cvar.h"
#include "vm/vm_builtins.h"
#include "vm/vm_fixture.h"

struct VmArg {
  enum Kind { Float, Vector, String, Word } kind;
  float v[3];
  std::string text;
  int32_t word;
};
inline VmArg F(float f) { return {VmArg::Float, {f, 0, 0}, "", 0}; }
inline VmArg V(float x, float y, float z) { return {VmArg::Vector, {x, y, z}, "", 0}; }
inline VmArg S(const std::string& text) { return {VmArg::String, {0, 0, 0}, text, 0}; }
inline VmArg W(int32_t word) { return {VmArg::Word, {0, 0, 0}, "", word}; }

// Runs the builtin with these arguments; the count stored is the number of
// arguments unless given.
inline void CallBuiltin(VmBuiltin builtin, const std::vector<VmArg>& args, int count = -1) {
  VmInstance* prog = prvm_current;
  int i = 0;
  for (const VmArg& a : args) {
    VmWord* slot = prog->globals + PRVM_ParmOffset(i++);
    switch (a.kind) {
      case VmArg::Float:
        slot->f = a.v[0];
        break;
      case VmArg::Vector:
        for (int k = 0; k < 3; k++) slot[k].f = a.v[k];
        break;
      case VmArg::String:
        slot->i = PRVM_SetTempString(a.text.c_str());
        break;
      case VmArg::Word:
        slot->i = a.word;
        break;
    }
  }
  prog->argc = count >= 0 ? count : static_cast<int>(args.size());
  builtin();
}

inline float ResultFloat() { return prvm_current->globals[OFS_RETURN].f; }
inline int32_t ResultWord() { return prvm_current->globals[OFS_RETURN].i; }
inline std::string ResultString() { return PRVM_GetString(prvm_current->globals[OFS_RETURN].i); }
inline std::string ResultVector() {
  const VmWord* r = prvm_current->globals + OFS_RETURN;
  return std::to_string(r[0].f) + " " + std::to_string(r[1].f) + " " + std::to_string(r[2].f);
}

// A test on a loaded server program in a scratch game directory, with
// developer warnings on and the error reports and console text captured.
class BuiltinFixture : public ::testing::Test {
 protected:
  explicit BuiltinFixture(const char* scratch) : dir_(scratch) {}
  void SetUp() override {
    VmTest_Start();
    Cvar_Set("developer", "1");
  }
  void TearDown() override {
    Cvar_Set("developer", "0");
    prvm_current = nullptr;
  }
  // Loads the program and clears what earlier steps reported.
  void Load(const std::string& source, const VmTestSetup& setup = {}) {
    ASSERT_TRUE(VmTest_LoadSource(source, setup)) << vmtest_errors;
    // The temporary buffer exists from here on, so its first growth is not
    // among what a test sees.
    PRVM_SetTempString("");
    prvm_tempstrings.cursize = 0;
    vmtest_errors.clear();
    console_.Clear();
  }
  // Whole console lines printed since the last Load or Clear.
  std::string Console() const { return console_.Text(); }
  void ClearReports() {
    vmtest_errors.clear();
    console_.Clear();
  }
  // The field word of an edict.
  static VmWord& Field(int edict, const char* name) {
    return prvm_current->edicts[edict].fields[PRVM_ED_FieldOffset(name)];
  }

  ScratchDir dir_;
  ConsoleCapture console_;
};
