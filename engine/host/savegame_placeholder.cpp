// Placeholder saved-game writer until the saved-game commands land: every
// instance is written in the crash-dump form (version, title, dummy spawn
// parameters, skill and map, the real time, the light-style lines, the
// program's saved globals, every edict and the extended block with the
// instance's saved string buffers).
#include "core/console.h"
#include "core/text.h"
#include "host/fs.h"
#include "host/host.h"
#include "vm/vm.h"

static void Host_WriteSavedBuffers(VFile* file) {
  VmInstance* prog = prvm_current;
  static char escaped[16384];
  uint32_t span = Mem_ExpandableArray_UsedSpan(&prog->stringbuffersarray);
  for (uint32_t b = 0; b < span; b++) {
    auto* buffer = static_cast<VmStringBuffer*>(Mem_ExpandableArray_LookupIndex(&prog->stringbuffersarray, b));
    if (!buffer || !(buffer->flags & 2) || buffer->count < 1) continue;
    for (int i = 0; i < buffer->count; i++) {
      const char* s = buffer->slots[i];
      if (!s) continue;
      size_t n = 0;
      for (; *s && n < sizeof(escaped) - 2; s++) {
        char c = *s;
        if (c == '\n' || c == '\r' || c == '"' || c == '\\') {
          escaped[n++] = '\\';
          escaped[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
        } else {
          escaped[n++] = c;
        }
      }
      escaped[n] = 0;
      FS_PrintFormat(file, "sv.bufstr %u %i \"", b, i);
      FS_PutString(file, escaped);
      FS_PutString(file, "\"\n");
    }
  }
}

void Host_SaveGameTo(const char* name) {
  VmInstance* prog = prvm_current;
  Con_PrintFormat("Saving game to %s...\n", name);
  VFile* file = prog ? FS_OpenRealFile(name, "wb", false) : nullptr;
  if (!file) {
    Con_PrintText("ERROR: couldn't open.\n");
    return;
  }
  char title[40] = {};
  Text_Snprintf(title, sizeof(title), "(crash dump of %s progs)", prog->name ? prog->name : "");
  for (int i = 0; i < 39; i++)
    if (static_cast<signed char>(title[i]) <= 32) title[i] = '_';
  title[39] = 0;
  FS_PrintFormat(file, "%i\n%s\n", 5, title);
  for (int i = 0; i < 16; i++) FS_PutString(file, "(dummy)\n");
  FS_PrintFormat(file, "%d\n%s\n%f\n", 0, "(dummy)", host_realtime);
  for (int i = 0; i < 64; i++) FS_PutString(file, "m\n");
  PRVM_ED_WriteGlobals(file);
  for (int i = 0; i < prog->num_edicts; i++) {
    FS_PrintFormat(file, "// edict %d\n", i);
    PRVM_ED_Write(file, &prog->edicts[i]);
  }
  FS_PutString(file, "/*\n// Nightforge extended savegame\n");
  Host_WriteSavedBuffers(file);
  FS_PutString(file, "*/\n");
  FS_CloseFile(file);
  Con_PrintText("done.\n");
}
