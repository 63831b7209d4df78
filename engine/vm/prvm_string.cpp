// String handles of the current instance: constants of the program's string
// block, the temporary buffer shared by all instances, and the known-string
// table of engine strings and zone strings allocated for the program.
#include <cstdint>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "vm/prvm_local.h"

// A handle is a plain number in one of three ranges: below stringssize it is an offset into the
// constant block, from stringssize on it is an offset into this buffer, and from
// PRVM_KNOWNSTRING_BASE on it is an index into the known-string table. Temporary strings are
// handed out as offsets, so their handles stay good when the buffer moves to a larger block; raw
// pointers into it do not.
VmTempStrings prvm_tempstrings;
// Set by the first temporary string refused since the fill level last went
// down: a run that goes on asking (a server program's) gets one message.
static bool prvm_tempstrings_refused;

// The buffer starts at 65536 bytes and doubles. Twelve doublings give 268435456, the first step
// that holds the largest permitted need, and that still fits the int32_t capacity.
enum : int32_t {
  PRVM_KNOWNSTRINGS_GROWTH = 128,
  PRVM_TEMPSTRINGS_MIN = 65536,
  // Far more than a program's run makes; a larger buffer is given back once
  // no temporary string is left in it.
  PRVM_TEMPSTRINGS_KEEP = 1 << 20,
  PRVM_TEMPSTRINGS_MAX = 268435455,
};

// Created on first use beneath the program's own pool. Its realsize is the figure that both budget
// checks in this file start from.
MemPool* PRVM_StringPool() {
  VmInstance* prog = prvm_current;
  if (!prog->strings_mempool) prog->strings_mempool = MEM_ALLOCPOOL("program strings", 0, prog->progs_mempool);
  return prog->strings_mempool;
}

// A request that lands exactly on the budget passes: with 900 of 1000 bytes in use, 100 more are
// allowed and 101 are refused. The sum is done in double, so a huge size cannot wrap round to a
// small one. PRVM_NewZoneString does not ask this itself, so a caller that wants the limit has to
// ask first.
bool PRVM_StringMemoryAllows(size_t bytes, const char* builtin) {
  VmInstance* prog = prvm_current;
  const double budget = prvm_stringmemory.value;
  const double used = static_cast<double>(PRVM_StringPool()->realsize);
  if (used + static_cast<double>(bytes) <= budget) return true;
  prog->Error(
      "%s: %s would hold more than prvm_stringmemory (%.0f bytes) in zone strings and string buffers (%.0f "
      "in use, %.0f more asked)",
      builtin, PRVM_Name(), budget, used, static_cast<double>(bytes));
  return false;
}

// The known-string arrays come from here as well as the zone strings, so the table's own growth
// counts against the budget.
static void* PRVM_StringAlloc(size_t size) { return MEM_ALLOC(PRVM_StringPool(), size); }

// The range is half open, and a null start contains nothing. The addresses are compared as
// integers because ordering pointers into unrelated blocks has no defined result; a - s cannot
// wrap once a >= s has held.
static bool PRVM_PointerIn(const void* p, const void* start, size_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), s = reinterpret_cast<uintptr_t>(start);
  return start && a >= s && a - s < size;
}

// Turns a handle into text by trying the three ranges in order. A bad handle gives a warning and
// an empty string instead of null, so the result can be read without a check. A pointer to a
// temporary string lasts only until the buffer grows or is given back.
const char* PRVM_GetString(int32_t handle) {
  VmInstance* prog = prvm_current;
  if (handle < 0) {
    VM_ReportWarning("PRVM_GetString: Invalid string offset (%i < 0)\n", handle);
    return "";
  }
  if (handle < prog->stringssize) return prog->strings + handle;
  int64_t tempoffset = static_cast<int64_t>(handle) - prog->stringssize;
  if (tempoffset <= prvm_tempstrings.capacity) {
    // Bytes past cursize are unused or left over from dropped strings. With stringssize 1000 and
    // cursize 50, handle 1010 reads offset 10, while 1060 is reported as invalid.
    if (tempoffset >= prvm_tempstrings.cursize) {
      VM_ReportWarning("PRVM_GetString: Invalid temp-string offset (%i >= %i vm_tempstringsbuf.cursize)\n",
                       static_cast<int>(tempoffset), prvm_tempstrings.cursize);
      return "";
    }
    return reinterpret_cast<const char*>(prvm_tempstrings.data) + tempoffset;
  }
  if (!(handle & PRVM_KNOWNSTRING_BASE)) {
    VM_ReportWarning("PRVM_GetString: Invalid constant-string offset (%i >= %i prog->stringssize)\n", handle,
                     prog->stringssize);
    return "";
  }
  int32_t index = handle - PRVM_KNOWNSTRING_BASE;
  if (index < 0 || index >= prog->numknownstrings) {
    VM_ReportWarning("PRVM_GetString: Invalid zone-string offset (%i >= %i)\n", index, prog->numknownstrings);
    return "";
  }
  // Null marks a freed entry until PRVM_TakeKnownStringSlot hands it out again.
  if (!prog->knownstrings[index]) {
    VM_ReportWarning("PRVM_GetString: Invalid zone-string offset (%i has been freed)\n", index);
    return "";
  }
  return prog->knownstrings[index];
}

// The first free entry at or after the first-free index, else a new one at
// the end; the table at least doubles (by whole steps) in the strings pool,
// so that a program making many strings does not copy it again for each step.
static int32_t PRVM_TakeKnownStringSlot() {
  VmInstance* prog = prvm_current;
  // No entry below firstfreeknownstring is free, so the search can start there. PRVM_FreeString
  // keeps this true by lowering the index.
  int32_t i = prog->firstfreeknownstring;
  while (i < prog->numknownstrings && prog->knownstrings[i]) i++;
  if (i >= prog->numknownstrings) {
    if (prog->numknownstrings >= prog->maxknownstrings) {
      int32_t old = prog->maxknownstrings;
      // Capacities run 128, 256, 512 and so on: up to 128 entries a fixed step is added, above
      // that the old size.
      int32_t capacity = old + (old > PRVM_KNOWNSTRINGS_GROWTH ? old : PRVM_KNOWNSTRINGS_GROWTH);
      const char** strings = static_cast<const char**>(PRVM_StringAlloc(capacity * sizeof(char*)));
      unsigned char* freeable = static_cast<unsigned char*>(PRVM_StringAlloc(capacity));
      const char** origins = static_cast<const char**>(PRVM_StringAlloc(capacity * sizeof(char*)));
      // The three arrays run in parallel and move together with every index unchanged, so handles
      // already given out stay valid. The first time there is nothing to copy or free.
      if (old) {
        memcpy(strings, prog->knownstrings, prog->numknownstrings * sizeof(char*));
        memcpy(freeable, prog->knownstrings_freeable, prog->numknownstrings);
        memcpy(origins, prog->knownstrings_origin, prog->numknownstrings * sizeof(char*));
        PRVM_MemFree(prog->knownstrings);
        PRVM_MemFree(prog->knownstrings_freeable);
        PRVM_MemFree(prog->knownstrings_origin);
      }
      prog->knownstrings = strings;
      prog->knownstrings_freeable = freeable;
      prog->knownstrings_origin = origins;
      prog->maxknownstrings = capacity;
    }
    i = prog->numknownstrings++;
  }
  prog->firstfreeknownstring = i + 1;
  return i;
}

// Stores the pointer, not a copy, so the text has to outlive its use through the handle. Passing
// the same pointer again gives the same handle, and null gives handle 0.
int32_t PRVM_SetEngineString(const char* text) {
  VmInstance* prog = prvm_current;
  if (!text) return 0;
  // The extra byte makes the address just past the constant block count as inside it.
  if (PRVM_PointerIn(text, prog->strings, static_cast<size_t>(prog->stringssize) + 1))
    prog->Error("PRVM_SetEngineString: s in prog->strings area");
  // Text already in the temporary buffer has a handle by its position: offset 40 with stringssize
  // 1000 is handle 1040, and no table entry is used.
  if (PRVM_PointerIn(text, prvm_tempstrings.data, static_cast<size_t>(prvm_tempstrings.capacity)))
    return prog->stringssize + static_cast<int32_t>(reinterpret_cast<const unsigned char*>(text) - prvm_tempstrings.data);
  // Addresses are compared, not contents, so equal text at two addresses gets two handles. Zone
  // strings are found here too and keep their freeable mark.
  for (int32_t i = 0; i < prog->numknownstrings; i++)
    if (prog->knownstrings[i] == text) return PRVM_KNOWNSTRING_BASE + i;
  if (developer_insane.integer) Con_DevPrintFormat("new engine string %p = \"%s\"\n", static_cast<const void*>(text), text);
  int32_t i = PRVM_TakeKnownStringSlot();
  prog->knownstrings[i] = text;
  prog->knownstrings_freeable[i] = 0;
  prog->knownstrings_origin[i] = nullptr;
  return PRVM_KNOWNSTRING_BASE + i;
}

// Points an existing handle at other text, so values the program already holds read the new
// string. The old pointer is returned and not freed here.
const char* PRVM_ChangeEngineString(int32_t handle, const char* text) {
  VmInstance* prog = prvm_current;
  int32_t index = handle - PRVM_KNOWNSTRING_BASE;
  if (!(handle & PRVM_KNOWNSTRING_BASE) || index < 0 || index >= prog->numknownstrings) {
    prog->Error("PRVM_ChangeEngineString: s is not an engine string");
    return nullptr;
  }
  const char* old = prog->knownstrings[index];
  prog->knownstrings[index] = text;
  return old;
}

// The size has to include room for the terminator, since the caller fills the block. A size of 0
// returns handle 0 and leaves *block unwritten.
int32_t PRVM_NewZoneString(size_t size, char** block) {
  VmInstance* prog = prvm_current;
  if (!size) return 0;
  int32_t i = PRVM_TakeKnownStringSlot();
  char* data = static_cast<char*>(PRVM_StringAlloc(size));
  prog->knownstrings[i] = data;
  prog->knownstrings_freeable[i] = 1;
  // The entry owns this description; PRVM_FreeString releases it along with the text.
  prog->knownstrings_origin[i] = prog->leaktest_active ? PRVM_DescribeCaller() : nullptr;
  if (block) *block = data;
  return PRVM_KNOWNSTRING_BASE + i;
}

// Only a live entry marked freeable gets through; every other handle stops with its own message
// before the table is touched. A temporary string's handle lacks the known-string bit and ends up
// at the invalid offset message.
void PRVM_FreeString(int32_t handle) {
  VmInstance* prog = prvm_current;
  if (handle == 0) {
    prog->Error("PRVM_FreeString: attempt to free a NULL string");
    return;
  }
  if (handle < 0) {
    prog->Error("PRVM_FreeString: invalid string offset %i", handle);
    return;
  }
  if (handle < prog->stringssize) {
    prog->Error("PRVM_FreeString: attempt to free a constant string");
    return;
  }
  int32_t index = handle - PRVM_KNOWNSTRING_BASE;
  if (!(handle & PRVM_KNOWNSTRING_BASE) || index < 0 || index >= prog->numknownstrings) {
    prog->Error("PRVM_FreeString: invalid string offset %i", handle);
    return;
  }
  if (!prog->knownstrings[index]) {
    prog->Error("PRVM_FreeString: attempt to free a non-existent or already freed string");
    return;
  }
  if (!prog->knownstrings_freeable[index]) {
    prog->Error("PRVM_FreeString: attempt to free a string owned by the engine");
    return;
  }
  PRVM_MemFree(const_cast<char*>(prog->knownstrings[index]));
  if (prog->knownstrings_origin[index]) PRVM_MemFree(const_cast<char*>(prog->knownstrings_origin[index]));
  prog->knownstrings[index] = nullptr;
  prog->knownstrings_freeable[index] = 0;
  prog->knownstrings_origin[index] = nullptr;
  // With the first free index at 12, freeing entry 5 lowers it to 5, and freeing entry 20 leaves
  // it alone.
  if (prog->firstfreeknownstring > index) prog->firstfreeknownstring = index;
}

// Appends the text and its terminator at cursize, enlarging the buffer when needed. The string
// lasts until PRVM_RestoreTempStrings goes back below it. Null text or a refused enlargement gives
// handle 0.
int32_t PRVM_SetTempString(const char* text) {
  if (!text) return 0;
  VmTempStrings* t = &prvm_tempstrings;
  size_t length = strlen(text);
  if (developer_insane.integer)
    Con_DevPrintFormat("PRVM_SetTempString: cursize %i, size %i\n", t->cursize, static_cast<int>(length + 1));
  // Summed in 64 bits so that the size limit below is compared with the true need, not with a
  // wrapped one.
  int64_t need = static_cast<int64_t>(t->cursize) + static_cast<int64_t>(length) + 1;
  if (need > t->capacity || !t->data) {
    if (need > PRVM_TEMPSTRINGS_MAX) {
      PRVM_ErrorHook()("PRVM_SetTempString: ran out of tempstring memory!  (refusing to grow tempstring buffer over "
                       "256MB, cursize %i, size %i)\n",
                       t->cursize, static_cast<int>(length + 1));
      return 0;
    }
    // With 65000 bytes used and a text of 999 characters, need is 66000 and the capacity goes from
    // 65536 to 131072.
    int64_t capacity = t->capacity > PRVM_TEMPSTRINGS_MIN ? t->capacity : PRVM_TEMPSTRINGS_MIN;
    while (capacity < need) capacity *= 2;
    // What the buffer holds beyond the first size every program has counts
    // against the program's string budget with its zone strings, the old
    // buffer too while the text moves into the new one.
    VmInstance* prog = prvm_current;
    const double budget = prvm_stringmemory.value;
    // Going from 65536 to 131072 asks for the pool's size, plus 65536 for the old buffer, plus
    // 65536 for the new one's excess. The very first buffer of 65536 adds nothing.
    const double held = static_cast<double>(PRVM_StringPool()->realsize) + (t->data ? t->capacity : 0);
    if (!(held + static_cast<double>(capacity - PRVM_TEMPSTRINGS_MIN) <= budget)) {
      // Later refusals return 0 silently until PRVM_RestoreTempStrings lowers the fill level.
      if (prvm_tempstrings_refused) return 0;
      prvm_tempstrings_refused = true;
      prog->Error("PRVM_SetTempString: %s would hold more than prvm_stringmemory (%.0f bytes) with its temporary "
                  "strings (%i bytes of them in use, %i more asked)",
                  PRVM_Name(), budget, t->cursize, static_cast<int>(length + 1));
      return 0;
    }
    if (capacity != t->capacity || !t->data) {
      if (developer.integer)
        Con_DevPrintFormat("PRVM_SetTempString: enlarging tempstrings buffer (%iKB -> %iKB)\n", t->capacity / 1024,
                           static_cast<int>(capacity / 1024));
      // All instances share the buffer, so it is not put in the current program's pool.
      MemPool* pool = vm_asks_upper.tempstring_pool();
      if (!pool) pool = Mem_ZonePool;
      unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC(pool, static_cast<size_t>(capacity)));
      if (t->data) {
        memcpy(data, t->data, static_cast<size_t>(t->cursize));
        MEM_FREE(t->data);
      }
      t->data = data;
      t->capacity = static_cast<int32_t>(capacity);
    }
  }
  // With cursize 10, the text "abc" takes bytes 10 to 13, cursize becomes 14 and the handle is
  // stringssize + 10.
  int32_t offset = t->cursize;
  memcpy(t->data + offset, text, length + 1);
  t->cursize += static_cast<int32_t>(length + 1);
  return offset + prvm_current->stringssize;
}

// Takes a fill level noted earlier and drops the strings added since; a level at or above the
// current one drops nothing.
void PRVM_RestoreTempStrings(int32_t size) {
  VmTempStrings* t = &prvm_tempstrings;
  if (t->cursize > size) t->cursize = size, prvm_tempstrings_refused = false;
  // The buffer can go back only when it is empty, as any remaining string still has a handle into
  // it. With capacity 0, the next temporary string starts again from the minimum size.
  if (t->cursize || t->capacity <= PRVM_TEMPSTRINGS_KEEP || !t->data) return;
  MEM_FREE(t->data);
  t->data = nullptr;
  t->capacity = 0;
}
