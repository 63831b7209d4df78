// Edicts of the current instance: storage at load time and its growth,
// allocation with the reuse delay, release, number checks, the description
// of where the program allocated something, and the leak check run when an
// instance is unloaded with leak tracking on.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "vm/prvm_local.h"

// Keeps the entity slots of whichever instance prvm_current selects, so an instance has to be
// selected before anything here runs. PRVM_AllocateEdicts sizes the storage once. PRVM_ED_Alloc
// then hands out slots, reusing released ones when PRVM_ED_Reusable agrees and otherwise extending
// num_edicts, with PRVM_MoreEdicts enlarging the storage on the way. Release only flags a slot and
// stamps its time; the fields are wiped at the next allocation. Origins recorded by
// PRVM_DescribeCaller during allocation are what PRVM_LeakCheck later prints for slots that
// nothing reaches.
double prvm_reuse_alwaysallow_time;

enum : int { PRVM_ORIGIN_SIZE = 128 };

// Slots hold direct pointers into two flat arrays, so this must run again after either array
// moves. Slot i starts at i * entityfields words: with 100 fields, slot 3 begins at word 300.
// Slots from max_edicts up to limit_edicts get no pointers here.
static void PRVM_SetEdictPointers() {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->max_edicts; i++) {
    prog->edicts[i].priv = reinterpret_cast<VmEdictPrivate*>(prog->edictprivate + static_cast<size_t>(i) * prog->edictprivate_size);
    prog->edicts[i].fields = prog->edictsfields + static_cast<size_t>(i) * prog->entityfields;
  }
  prog->entityfieldsarea = prog->entityfields * prog->max_edicts;
}

void PRVM_AllocateEdicts() {
  VmInstance* prog = prvm_current;
  // The limit is raised first, so that clamping max_edicts to it below cannot push the count under
  // the world plus the reserved slots. With 8 reserved slots, all three counts end at 9 or more.
  if (prog->limit_edicts < prog->reserved_edicts + 1) prog->limit_edicts = prog->reserved_edicts + 1;
  int low = prog->reserved_edicts + 1;
  if (prog->max_edicts < low) prog->max_edicts = low;
  if (prog->max_edicts > prog->limit_edicts) prog->max_edicts = prog->limit_edicts;
  if (prog->num_edicts < low) prog->num_edicts = low;
  if (prog->num_edicts > prog->max_edicts) prog->num_edicts = prog->max_edicts;
  // The common head must fit on every host; owner records start after it.
  int32_t privsize = prog->edictprivate_size;
  if (privsize < 16) privsize = 16;
  if (privsize < static_cast<int32_t>(sizeof(VmEdictPrivate))) privsize = sizeof(VmEdictPrivate);
  // Rounds up to a multiple of 16, which keeps each private record at a 16-byte step from the
  // array start: 20 becomes 35 and then 32, while 32 stays 32.
  prog->edictprivate_size = (privsize + 15) & ~15;
  // The slot array is sized for limit_edicts at once and is not moved by growth, so a VmEdict
  // pointer stays valid. The two arrays after it cover just max_edicts and are replaced when more
  // is needed.
  prog->edicts = static_cast<VmEdict*>(PRVM_ALLOC(static_cast<size_t>(prog->limit_edicts) * sizeof(VmEdict)));
  prog->edictprivate =
      static_cast<unsigned char*>(PRVM_ALLOC(static_cast<size_t>(prog->max_edicts) * prog->edictprivate_size));
  prog->edictsfields =
      static_cast<VmWord*>(PRVM_ALLOC(static_cast<size_t>(prog->max_edicts) * prog->entityfields * sizeof(VmWord)));
  PRVM_SetEdictPointers();
}

// Replaces the private and field arrays with larger copies. A raw pointer into either old array is
// stale afterwards, while VmEdict pointers and entity numbers survive. At the limit it returns
// without growing, so callers must check the limit themselves.
void PRVM_MoreEdicts() {
  VmInstance* prog = prvm_current;
  if (prog->max_edicts >= prog->limit_edicts) return;
  // The host hook runs while the old arrays are still in place; its counterpart at the end runs
  // once every slot points into the new ones.
  if (prog->BeginGrowEdicts) prog->BeginGrowEdicts();
  int oldmax = prog->max_edicts;
  int newmax = oldmax + PRVM_EDICT_GROWTH;
  if (newmax > prog->limit_edicts) newmax = prog->limit_edicts;
  size_t oldfields = static_cast<size_t>(oldmax) * prog->entityfields * sizeof(VmWord);
  size_t oldpriv = static_cast<size_t>(oldmax) * prog->edictprivate_size;
  VmWord* fields = static_cast<VmWord*>(PRVM_ALLOC(static_cast<size_t>(newmax) * prog->entityfields * sizeof(VmWord)));
  unsigned char* priv = static_cast<unsigned char*>(PRVM_ALLOC(static_cast<size_t>(newmax) * prog->edictprivate_size));
  // The size is zero when the program has no fields, and the copy is then skipped.
  if (oldfields) memcpy(fields, prog->edictsfields, oldfields);
  if (oldpriv) memcpy(priv, prog->edictprivate, oldpriv);
  if (prog->edictsfields) PRVM_MemFree(prog->edictsfields);
  if (prog->edictprivate) PRVM_MemFree(prog->edictprivate);
  prog->edictsfields = fields;
  prog->edictprivate = priv;
  prog->max_edicts = newmax;
  PRVM_SetEdictPointers();
  if (prog->EndGrowEdicts) prog->EndGrowEdicts();
}

VmEdict* PRVM_EdictNumChecked(int n, const char* file, int line) {
  VmInstance* prog = prvm_current;
  // The unsigned comparison covers negative numbers too: -1 turns into 4294967295 and fails. The
  // bound is max_edicts, not num_edicts, so a slot that has storage but was not yet handed out
  // passes.
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(prog->max_edicts)) {
    prog->Error("PRVM_EDICT_NUM: %s: bad number %i (called at %s:%i)", PRVM_Name(), n, file, line);
    // If the Error operation returns, the caller gets the world edict rather than a pointer
    // outside the array.
    return prog->edicts;
  }
  return prog->edicts + n;
}

// Returns null when leak tracking is off or no program function is running, which later exempts
// the allocation from the leak report. Otherwise the caller owns the text; for edicts,
// PRVM_ED_Release frees it.
char* PRVM_DescribeCaller() {
  VmInstance* prog = prvm_current;
  if (!prog->leaktest_active || !prog->xfunction) return nullptr;
  char* text = static_cast<char*>(PRVM_ALLOC(PRVM_ORIGIN_SIZE));
  PRVM_DescribeStackPosition(text, PRVM_ORIGIN_SIZE);
  return text;
}

// Decides whether a released slot has rested long enough. The tests run in order of priority: the
// map load exemption first, then the same-frame ban, then the start-up window, then the one second
// wait.
bool PRVM_ED_Reusable(VmEdict* edict) {
  VmInstance* prog = prvm_current;
  double now = PRVM_RealTime();
  // Exact equality is intended: the exemption lasts while PRVM_RealTime still returns the value
  // that the entity loader stored, and lapses as soon as the clock moves.
  if (prvm_reuse_alwaysallow_time == now) return true;
  double freetime = edict->priv->freetime;
  if (now <= freetime && prvm_reuseedicts_neverinsameframe.integer) return false;
  // Slots released shortly after the instance started skip the wait. With a start time of 100 and
  // a window of 2, one released at 101 is reusable at once, but one released at 103 has to wait
  // until after 104.
  if (freetime < prog->starttime + prvm_reuseedicts_startuptime.value) return true;
  return now > static_cast<float>(freetime + 1.0);
}

// The order matters: fields are zeroed before InitEdict, so the hook sees a blank entity and what
// it stores is kept. The old origin is overwritten without being freed here, since release has
// already dealt with it.
static void PRVM_ED_ClearForUse(VmEdict* edict) {
  VmInstance* prog = prvm_current;
  // A program without fields has no field area at all.
  if (prog->entityfields > 0) memset(edict->fields, 0, static_cast<size_t>(prog->entityfields) * sizeof(VmWord));
  edict->priv->free = 0;
  if (prog->InitEdict) prog->InitEdict(edict);
  edict->priv->allocation_origin = PRVM_DescribeCaller();
}

// Takes the lowest free slot that may be reused, otherwise adds one at the end. Free slots still
// in their waiting time are passed over, so num_edicts can rise, and the limit can be hit, while
// free slots exist. Callers must handle null for the case where Error returns.
VmEdict* PRVM_ED_Alloc() {
  VmInstance* prog = prvm_current;
  int i;
  // Starting after the reserved slots keeps the world and the reserved entities from being handed
  // out.
  for (i = prog->reserved_edicts + 1; i < prog->num_edicts; i++) {
    VmEdict* e = &prog->edicts[i];
    if (e->priv->free && PRVM_ED_Reusable(e)) {
      PRVM_ED_ClearForUse(e);
      return e;
    }
  }
  if (i >= prog->limit_edicts) {
    prog->Error("%s: PRVM_ED_Alloc: no free edicts", PRVM_Name());
    return nullptr;
  }
  prog->num_edicts++;
  // Growth happens as soon as the count reaches max_edicts: with storage for 10, handing out slot
  // 9 already triggers it. It must come before the slot is cleared, because growing replaces its
  // field pointer.
  if (prog->num_edicts >= prog->max_edicts) PRVM_MoreEdicts();
  VmEdict* e = &prog->edicts[prog->num_edicts - 1];
  PRVM_ED_ClearForUse(e);
  return e;
}

// Requests for the world and the reserved slots are ignored. The field contents stay as they were
// until the slot is allocated again.
void PRVM_ED_Release(VmEdict* edict) {
  VmInstance* prog = prvm_current;
  if (PRVM_NUM_FOR_EDICT(edict) <= prog->reserved_edicts) return;
  // The hook runs before the slot is flagged free, so it still sees a live entity.
  if (prog->FreeEdict) prog->FreeEdict(edict);
  edict->priv->free = 1;
  edict->priv->freetime = static_cast<float>(PRVM_RealTime());
  if (edict->priv->allocation_origin) {
    PRVM_MemFree(edict->priv->allocation_origin);
    edict->priv->allocation_origin = nullptr;
  }
}

// Resets a slot chosen by the caller, without the search, the waiting time or a new origin record.
void PRVM_ED_Blank(VmEdict* edict) {
  VmInstance* prog = prvm_current;
  // A program without fields has no field area at all.
  if (prog->entityfields > 0) memset(edict->fields, 0, static_cast<size_t>(prog->entityfields) * sizeof(VmWord));
  edict->priv->free = 0;
  if (prog->InitEdict) prog->InitEdict(edict);
}

// Word w of an edict's fields, 0 when the program's field area is smaller
// than the fixed layout the leak check assumes.
static int32_t PRVM_LeakWord(const VmEdict* e, int w) { return w < prvm_current->entityfields ? e->fields[w].i : 0; }

static bool PRVM_ClassIgnored(const VmEdict* e, int classword) {
  const char* list = prvm_leaktest_ignore_classnames.string;
  if (!list || !list[0] || classword >= prvm_current->entityfields) return false;
  char needle[1024], haystack[4096];
  // Padding both texts with spaces makes strstr match whole names: with the list "info_null
  // light", the class "light" matches but "lig" does not.
  Text_Snprintf(needle, sizeof(needle), " %s ", PRVM_GetString(e->fields[classword].i));
  Text_Snprintf(haystack, sizeof(haystack), " %s ", list);
  return strstr(haystack, needle) != nullptr;
}

// Looks for the handle in definitions of string type, first globals and then the fields of live
// edicts. A handle kept in a word of another type does not count as a reference.
static bool PRVM_ProgramReferencesString(int32_t handle) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    const ProgsDef* d = &prog->globaldefs[i];
    // The save flag shares the type word, so it has to be masked off before comparing types.
    if ((d->type & ~DEF_SAVEGLOBAL) == ev_string && PRVM_GlobalDefFits(d) && prog->globals[d->ofs].i == handle)
      return true;
  }
  for (int j = 0; j < prog->num_edicts; j++) {
    VmEdict* e = &prog->edicts[j];
    if (e->priv->free) continue;
    for (int i = 0; i < prog->progs.numfielddefs; i++) {
      const ProgsDef* d = &prog->fielddefs[i];
      if ((d->type & ~DEF_SAVEGLOBAL) == ev_string && PRVM_FieldDefFits(d) && e->fields[d->ofs].i == handle)
        return true;
    }
  }
  return false;
}

// Whether edict `target` is referenced by a global, or (for stage s) by an
// edict already marked at s or above.
static bool PRVM_EdictReferenced(int target, int stage, bool server) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    const ProgsDef* d = &prog->globaldefs[i];
    if ((d->type & ~DEF_SAVEGLOBAL) == ev_entity && PRVM_GlobalDefFits(d) && prog->globals[d->ofs].i == target)
      return true;
  }
  VmEdict* t = &prog->edicts[target];
  // An edict can also be referenced by name on the server: word 91 here is compared with word 90
  // of the others. The bounds test on 91 covers 90 as well, which is why the read in the loop has
  // none.
  const char* targetname = server && 91 < prog->entityfields ? PRVM_GetString(t->fields[91].i) : "";
  for (int j = 0; j < prog->num_edicts; j++) {
    // A reference to itself does not keep an edict reachable.
    if (j == target) continue;
    VmEdict* e = &prog->edicts[j];
    if (e->priv->free || e->priv->mark < stage) continue;
    // The test for an empty name stops edicts without one from matching each other.
    if (targetname[0] && !strcmp(PRVM_GetString(e->fields[90].i), targetname)) return true;
    for (int i = 0; i < prog->progs.numfielddefs; i++) {
      const ProgsDef* d = &prog->fielddefs[i];
      if ((d->type & ~DEF_SAVEGLOBAL) == ev_entity && PRVM_FieldDefFits(d) && e->fields[d->ofs].i == target)
        return true;
    }
  }
  return false;
}

// Works like a mark phase: roots get mark 1, then marks spread along references until nothing
// changes, and live edicts still at 0 are reported. Two edicts that refer only to each other stay
// unmarked and are both reported. The other resources are judged by their recorded origin, strings
// additionally by a search for references.
void PRVM_LeakCheck() {
  VmInstance* prog = prvm_current;
  bool leaked = false;
  for (int i = 0; i < prog->numknownstrings; i++) {
    if (!prog->knownstrings[i] || !prog->knownstrings_freeable[i] || !prog->knownstrings_origin[i]) continue;
    if (PRVM_ProgramReferencesString(PRVM_KNOWNSTRING_BASE + i)) continue;
    Con_PrintFormat("Unreferenced string found!\n  Value: %s\n  Origin: %s\n", prog->knownstrings[i],
                    prog->knownstrings_origin[i]);
    leaked = true;
  }

  bool server = prog->name && !strcmp(prog->name, "server");
  bool client = prog->name && !strcmp(prog->name, "client");
  for (int j = 0; j < prog->num_edicts; j++) {
    VmEdict* e = &prog->edicts[j];
    if (e->priv->free) continue;
    int mark = 0;
    // In an instance that is neither server nor client, these are the only roots.
    if (j <= prog->reserved_edicts) {
      mark = 1;
    } else if (server) {
      if (PRVM_LeakWord(e, 9) || PRVM_LeakWord(e, 0) || PRVM_LeakWord(e, 32) ||
          (PRVM_LeakWord(e, 44) && (44 < prog->entityfields && 46 < prog->entityfields && e->fields[46].f > 0)) ||
          PRVM_LeakWord(e, 59))
        mark = 1;
      else if (PRVM_ClassIgnored(e, 28))
        mark = 1;
    } else if (client) {
      if (PRVM_LeakWord(e, 7) || PRVM_LeakWord(e, 0) || PRVM_LeakWord(e, 31) ||
          (PRVM_LeakWord(e, 43) && 45 < prog->entityfields && e->fields[45].f > 0))
        mark = 1;
      else if (PRVM_ClassIgnored(e, 27))
        mark = 1;
    }
    e->priv->mark = mark;
  }
  int stage;
  for (stage = 1;; stage++) {
    bool found = false;
    for (int j = 0; j < prog->num_edicts; j++) {
      VmEdict* e = &prog->edicts[j];
      if (e->priv->free || e->priv->mark) continue;
      // Edicts marked in earlier rounds were already searched, so each round considers only
      // sources marked at the current stage or above. If root 5 refers to 9 and 9 refers to 7,
      // stage 1 gives 9 the mark 2, and stage 2 then finds 7 and gives it 3.
      if (PRVM_EdictReferenced(j, stage, server)) {
        e->priv->mark = stage + 1;
        found = true;
      }
    }
    // Every further round needs at least one newly marked edict, so the loop ends after finitely
    // many rounds.
    if (!found) break;
  }
  if (developer.integer) Con_DevPrintFormat("leak check used %d stages to find all references\n", stage + 1);

  for (int j = 0; j < prog->num_edicts; j++) {
    VmEdict* e = &prog->edicts[j];
    // An edict without an origin was allocated with tracking off or outside program code, and is
    // not counted as a leak.
    if (e->priv->free || e->priv->mark || !e->priv->allocation_origin) continue;
    Con_PrintFormat("Unreferenced edict found!\n  Allocated at: %s\n", e->priv->allocation_origin);
    PRVM_ED_PrintEdict(e, nullptr);
    leaked = true;
  }

  for (uint32_t i = 0; i < Mem_ExpandableArray_UsedSpan(&prog->stringbuffersarray); i++) {
    VmStringBuffer* b = static_cast<VmStringBuffer*>(Mem_ExpandableArray_LookupIndex(&prog->stringbuffersarray, i));
    if (b && b->origin) {
      Con_PrintFormat("Open string buffer handle found!\n  Allocated at: %s\n", b->origin);
      leaked = true;
    }
  }
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) {
    if (prog->openfiles[i] && prog->openfiles_origin[i]) {
      Con_PrintFormat("Open file handle found!\n  Allocated at: %s\n", prog->openfiles_origin[i]);
      leaked = true;
    }
  }
  for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) {
    if (prog->opensearches_origin[i]) {
      Con_PrintFormat("Open search handle found!\n  Allocated at: %s\n", prog->opensearches_origin[i]);
      leaked = true;
    }
  }
  if (!leaked) Con_PrintText("Congratulations. No leaks found.\n");
}
