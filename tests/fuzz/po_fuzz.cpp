// Translation files of programs ("progs.dat.<language>.po", shipped by
// mods) read through the search path, then looked up with each message id
// they hold; and the escaping of the "dump" template writer, which must
// read back as the text it was given.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/mem.h"
#include "fuzz_support.h"
#include "fs/fs.h"
#include "vm/vm.h"

static void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartCore();
  Fuzz_MemoryFile("progs.dat.en.po");
  Fuzz_MountMemoryFileDirectory();
  Fuzz_MarkStart();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  Fuzz_FillMemoryFile(data, size);
  size_t temporary = Fuzz_TemporaryBytes();
  if (VmPoTable* table = PRVM_LoadPoFile("progs.dat.en.po", Mem_ZonePool)) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("msgid \""); at != std::string::npos; at = text.find("msgid \"", at + 1)) {
      std::string id = text.substr(at + 7, text.find('"', at + 7) - (at + 7));
      static char unescaped[16384];
      PRVM_UnescapePoString(id.c_str(), unescaped, sizeof(unescaped));
      PRVM_PoLookup(table, unescaped);
    }
    PRVM_FreePoTable(table);
  }
  if (Fuzz_TemporaryBytes() != temporary) abort();

  // Escaping then unescaping gives the text back (as C text: up to a NUL).
  std::string original(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  std::vector<char> escaped(original.size() * 4 + 1), back(original.size() + 1);
  PRVM_EscapePoString(escaped.data(), original.c_str(), escaped.size());
  PRVM_UnescapePoString(escaped.data(), back.data(), back.size());
  if (original != back.data()) abort();
  Fuzz_RestoreStart();
  return 0;
}
