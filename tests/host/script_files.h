// Script files for exec and the saved-variable file, in a scratch directory
// the engine's file layer reads and writes, started the way host start-up
// does. The file layer finds them in the base game directory; the stand-in
// file layer some builds still link reads plain files in the current
// directory, so written files go to both places and are read from either.
#pragma once
#include <string>
#include "core/args.h"
#include "fs/fs.h"
#include "support/engine_harness.h"

inline std::string ScriptFiles_GameDir() { return std::string(game_basedir ? game_basedir : "kv1") + "/"; }

inline void ScriptFiles_Start(const ScratchDir& dir) {
  static bool started = false;
  if (!started) {
    started = true;
    FS_RegisterCommands();
    FS_StartUp();
  }
  static const char* words[] = {"nightforge-test", "-nohome"};
  Args_Set(2, words);
  Game_SelectMode();
  dir.WriteFile(ScriptFiles_GameDir() + ".keep", "");  // the base game directory must exist
  FS_InitPaths();
}

inline void ScriptFiles_Write(const ScratchDir& dir, const std::string& name, const std::string& text) {
  dir.WriteFile(ScriptFiles_GameDir() + name, text);
  dir.WriteFile(name, text);
}

inline std::string ScriptFiles_Read(const ScratchDir& dir, const std::string& name) {
  std::string text = dir.ReadFile(ScriptFiles_GameDir() + name);
  return text.empty() ? dir.ReadFile(name) : text;
}
