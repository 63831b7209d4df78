// Shared by the file-system tests: starting the file system the way host
// start-up does, running Python fixture scripts and console commands.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/cmd.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "support/engine_harness.h"

// Registers the commands and starts the file system once per process, then
// (re)builds the directories and the search path from the given options.
inline void FsTestStart(const std::vector<std::string>& options) {
  static bool started = false;
  NfTest_StartCore();
  if (!started) {
    started = true;
    FS_RegisterCommands();
    FS_StartUp();
  }
  NfTest_SetArgs(options);
  Game_SelectMode();
  FS_InitPaths();
}

// Runs a Python 3 script in the current directory; fails the test when it fails.
inline void RunPython(const std::string& script) {
  {
    std::ofstream("fixture.py", std::ios::binary) << script;
  }
  ASSERT_EQ(system("/usr/bin/python3 fixture.py"), 0) << script;
}

// Python helpers every fixture script may call.
inline const char* kPythonPrelude = R"PY(
import os, struct, zipfile, zlib

def write(path, data):
    d = os.path.dirname(path)
    if d: os.makedirs(d, exist_ok=True)
    with open(path, 'wb') as f: f.write(data)

def pak(path, members):
    # members: list of (name, bytes)
    body, table, offset = b'', b'', 12
    for name, data in members:
        table += struct.pack('<56sii', name.encode(), offset, len(data))
        body += data
        offset += len(data)
    write(path, b'PACK' + struct.pack('<ii', 12 + len(body), len(table)) + body + table)

def pk3(path, members, comment=b''):
    # members: list of (name, bytes[, compress_type])
    d = os.path.dirname(path)
    if d: os.makedirs(d, exist_ok=True)
    with zipfile.ZipFile(path, 'w') as z:
        for m in members:
            z.writestr(m[0], m[1], compress_type=m[2] if len(m) > 2 else zipfile.ZIP_STORED)
        z.comment = comment
)PY";

inline void RunCommand(const std::string& text) {
  Cbuf_AddText((text + "\n").c_str());
  Cbuf_RunBuffer();
}

inline bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A whole file of the search path as a string, or "<missing>".
inline std::string LoadText(const char* path) {
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, &size);
  if (!data) return "<missing>";
  std::string text(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  Mem_Free(data, __FILE__, __LINE__);
  return text;
}
