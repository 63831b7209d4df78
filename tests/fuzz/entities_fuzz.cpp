// Entity text of maps and saved games over a fixed server program with a
// field and a saved global of every type. The first input byte picks what
// meets the text (the rest of the input): bits 0-1 a map's entity list
// spawned through the program (0 and 3) or a saved game's globals block (1)
// or one entity block (2); bit 2 the program variant with the spawn hooks
// and the spawn-function prefix rule; bit 3 developer_entityparsing.
// Afterwards every field of the first entities and every saved global must
// survive the saved-game round trip: its save text, parsed back, gives the
// same save text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "fuzz_support.h"
#include "fuzz_vm.h"
#include "host/host.h"
#include "nfasm.h"

static const char program_common[] = R"(
field string classname
field vector origin
field vector angles
field float light_lev
field string message
field string wad
field entity enemy
field function think
field float nextthink
field field aim
global entity self
global float time
saved global float counter
saved global string title
saved global entity owner_ent
saved global vector spot
saved global function callback
saved global field which
builtin spawn 3
builtin remove 4 (entity e)
function worldspawn()
  add_f counter, 1, counter
  done
end
function spawnfunc_light()
  local float l
  field_f self, light_lev, l
  if l, +3
  store_ent self, PARM0
  call1 remove
  done
end
function spawnfunc_info_player_start()
  local entity e
  local pointer p
  call0 spawn
  store_ent RETURN, e
  address self, enemy, p
  storep_ent e, p
  done
end
function func_door()
  done
end
)";

static const char program_hooks[] = R"(
global float require_spawnfunc_prefix
function SV_OnEntityPreSpawnFunction()
  done
end
function SV_OnEntityNoSpawnFunction()
  store_ent self, PARM0
  call1 remove
  done
end
function SV_OnEntityPostSpawnFunction()
  done
end
)";

static std::vector<unsigned char> programs[2];

static void Prepare() {
  if (!programs[0].empty()) return;
  FuzzVm_Start();
  for (int i = 0; i < 2; i++) {
    NfAsmOptions options;
    options.crc = 5927;
    std::string error;
    std::string source = std::string(program_common) + (i ? program_hooks : "");
    if (!NfAsm_Assemble(source, "entities.nfa", options, &programs[i], nullptr, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
  }
  Fuzz_MarkStart();
}

static bool RoundTrips(VmEdict* edict, const ProgsDef* def, VmWord* value) {
  int type = def->type & ~DEF_SAVEGLOBAL;
  if (type < ev_string || type > ev_function) return true;
  PRVM_ED_DisplayText(type, value);
  std::string first = PRVM_ED_SaveText(type, value);
  if (first.size() > 16000 || !PRVM_ED_ParseEpair(edict, def, first.c_str(), true)) return true;
  return first == PRVM_ED_SaveText(type, value);
}

static void CheckRoundTrips() {
  VmInstance* prog = prvm_current;
  for (int n = 0; n < prog->num_edicts && n < 8; n++) {
    VmEdict* edict = PRVM_EDICT_NUM(n);
    if (!edict || edict->priv->free) continue;
    for (int i = 1; i < prog->progs.numfielddefs; i++) {
      ProgsDef* def = &prog->fielddefs[i];
      if (!PRVM_FieldDefFits(def)) continue;
      if (!RoundTrips(edict, def, edict->fields + def->ofs)) abort();
    }
  }
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    ProgsDef* def = &prog->globaldefs[i];
    if (!(def->type & DEF_SAVEGLOBAL) || !PRVM_GlobalDefFits(def)) continue;
    if (!RoundTrips(nullptr, def, prog->globals + def->ofs)) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  FuzzInput in{data, size};
  uint8_t mode = in.Byte();
  std::string text = in.Rest();
  const std::vector<unsigned char>& program = programs[(mode >> 2) & 1];
  Fuzz_FillMemoryFile(program.data(), program.size());
  if (!FuzzVm_Load(5927)) abort();
  Cvar_SetQuick(&developer_entityparsing, mode & 8 ? "1" : "0");

  switch (mode & 3) {
    case 1:
      PRVM_ED_ParseGlobals(text.c_str());
      break;
    case 2:
      if (VmEdict* edict = PRVM_ED_Alloc()) PRVM_ED_ParseEdict(text.c_str(), edict);
      break;
    default:
      // The spawn functions share the budget of one run.
      FuzzVm_BeginRun();
      PRVM_ED_LoadFromFile(text.c_str());
      FuzzVm_EndRun();
      break;
  }
  CheckRoundTrips();
  FuzzVm_Unload();
  Fuzz_RestoreStart();
  return 0;
}
