// String buffers: growable arrays of engine-owned string copies that a
// program addresses by handle (the record's index in the instance's
// string-buffer table). Slot arrays and strings live in the progs pool, so
// unloading the program frees them all. After every builtin: count <=
// capacity, slot count - 1 is not empty, and count 0 means no slot array.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/cvar.h"
#include "core/filematch.h"
#include "core/mem.h"
#include "vm/prvm_local.h"
#include "vm/vm_strings.h"

namespace {

// MAX_SET_INDEX bounds the memory one VM_bufstr_set call can ask for by its index alone: from an
// empty buffer, index 999999 grows the array from 128 to 1048576 slots.
enum : int { TEXT_SIZE = VM_STRING_MAX + 1, MAX_SET_INDEX = 999999, MIN_CAPACITY = VM_STRINGBUFFER_MIN_CAPACITY };

}  // namespace

static int32_t VM_ParmInt(int n) { return PRVM_TruncToInt(PRVM_G_FLOAT(PRVM_ParmOffset(n))); }
static const char* VM_ParmString(int n) { return PRVM_G_STRING(PRVM_ParmOffset(n)); }

static VmStringBuffer* VM_FindBuffer(int32_t handle) {
  // Refused before the cast, which would turn -1 into index 4294967295.
  if (handle < 0) return nullptr;
  return static_cast<VmStringBuffer*>(
      Mem_ExpandableArray_LookupIndex(&prvm_current->stringbuffersarray, static_cast<uint32_t>(handle)));
}

// The copy belongs to the slot it is put in and is released with PRVM_MemFree. Nothing is checked
// here: callers ask PRVM_StringMemoryAllows for the bytes beforehand.
static char* VM_CopyString(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(MEM_ALLOC(PRVM_StringPool(), size));
  memcpy(copy, text, size);
  return copy;
}

// The capacity VM_StringBuffer_MakeRoom gives b for index.
static int64_t VM_CapacityFor(const VmStringBuffer* b, int32_t index) {
  if (index < b->capacity) return b->capacity;
  // Doubled in 64 bits so it cannot overflow. Index 300 in an empty buffer goes 0, 128, 256, 512;
  // index 128 at capacity 128 gives 256. The final clamp to INT32_MAX still exceeds any index
  // below INT32_MAX.
  int64_t capacity = b->capacity * int64_t{2};
  if (capacity < MIN_CAPACITY) capacity = MIN_CAPACITY;
  while (capacity <= index) capacity *= 2;
  return capacity > INT32_MAX ? INT32_MAX : capacity;
}

// Whether storing `textbytes` at index of b stays within the program's
// string memory (the slot array's growth included); false when the program
// ended with the error.
static bool VM_BufferStoreAllowed(const VmStringBuffer* b, int32_t index, size_t textbytes, const char* builtin) {
  const int64_t capacity = VM_CapacityFor(b, index);
  // Growth is charged for the whole new array, not the difference, because
  // VM_StringBuffer_MakeRoom allocates it while the old one still exists. From 128 to 256 slots
  // with 8-byte pointers that is 2048 bytes. Without growth only the text counts.
  const size_t slots = capacity > b->capacity ? static_cast<size_t>(capacity) * sizeof(char*) : 0;
  return PRVM_StringMemoryAllows(slots + textbytes, builtin);
}

// Frees every string and the slot array; the buffer is empty afterwards.
static void VM_ClearBuffer(VmStringBuffer* b) {
  // Slots from count up to capacity are null, so going as far as count frees every string. The
  // record itself stays taken and its handle valid.
  for (int32_t i = 0; i < b->count; i++)
    if (b->slots[i]) PRVM_MemFree(b->slots[i]);
  if (b->slots) PRVM_MemFree(b->slots);
  b->slots = nullptr;
  b->capacity = 0;
  b->count = 0;
}

// Makes room for index: twice the old capacity, at least 128, doubled
// again until it exceeds index.
void VM_StringBuffer_MakeRoom(VmStringBuffer* b, int32_t index) {
  if (index < b->capacity) return;
  const int64_t capacity = VM_CapacityFor(b, index);
  char** slots = static_cast<char**>(MEM_ALLOC(PRVM_StringPool(), static_cast<size_t>(capacity) * sizeof(char*)));
  // The new slots must start out null: VM_bufstr_set frees whatever non-null pointer it finds in a
  // slot, and null is what marks a slot as empty.
  memset(slots, 0, static_cast<size_t>(capacity) * sizeof(char*));
  if (b->slots) {
    // Only the pointers move, so the strings keep their addresses and just the old array is freed.
    // count is left alone; the caller raises it once it stores at index.
    memcpy(slots, b->slots, static_cast<size_t>(b->count) * sizeof(char*));
    PRVM_MemFree(b->slots);
  }
  b->slots = slots;
  b->capacity = static_cast<int32_t>(capacity);
}

// Drops empty slots from the end, so the last counted slot holds a string. With "a", empty, "c",
// freeing slot 2 takes count from 3 to 1. Capacity is kept until nothing is left, when the array
// goes too.
static void VM_ShrinkBuffer(VmStringBuffer* b) {
  while (b->count > 0 && !b->slots[b->count - 1]) b->count--;
  if (b->count == 0) {
    if (b->slots) PRVM_MemFree(b->slots);
    b->slots = nullptr;
    b->capacity = 0;
  }
}

void VM_buf_create() {
  VM_CheckParmCount(0, 2, "VM_buf_create");
  VmInstance* prog = prvm_current;
  // Set before the checks, so every early return below reports failure as -1.
  prog->globals[OFS_RETURN].f = -1;
  // "string" is the only type accepted when one is named; calling without arguments means the
  // same.
  if (prog->argc >= 1 && strcmp(VM_ParmString(0), "string")) return;
  if (!PRVM_StringMemoryAllows(sizeof(VmStringBuffer), "VM_buf_create")) return;
  VmStringBuffer* b = static_cast<VmStringBuffer*>(Mem_ExpandableArray_TakeRecord(&prog->stringbuffersarray));
  if (!b) return;
  // Taking a record gives its address, but the program needs its index, so the table is scanned
  // for the entry holding that address.
  uint32_t span = Mem_ExpandableArray_UsedSpan(&prog->stringbuffersarray);
  uint32_t index = 0;
  while (index < span && Mem_ExpandableArray_LookupIndex(&prog->stringbuffersarray, index) != b) index++;
  // The record owns this text, and VM_buf_del frees it.
  b->origin = PRVM_DescribeCaller();
  // Only the low eight bits are kept: 257 is stored as 1.
  if (prog->argc >= 2) b->flags = static_cast<uint8_t>(VM_ParmInt(1));
  prog->globals[OFS_RETURN].f = static_cast<float>(index);
}

void VM_buf_del() {
  VM_CheckParmCount(1, 1, "VM_buf_del");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_buf_del: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  // The record holds the only pointers to its strings, slot array and origin text, so these are
  // released before it goes back to the table.
  VM_ClearBuffer(b);
  if (b->origin) PRVM_MemFree(const_cast<char*>(b->origin));
  b->origin = nullptr;
  Mem_ExpandableArray_FreeRecord(&prvm_current->stringbuffersarray, b);
}

void VM_buf_getsize() {
  VM_CheckParmCount(1, 1, "VM_buf_getsize");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    prvm_current->globals[OFS_RETURN].f = -1;
    VM_ReportWarning("VM_buf_getsize: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  // Counts empty slots below the last string too: with strings at 0 and 5 only, the size is 6.
  prvm_current->globals[OFS_RETURN].f = static_cast<float>(b->count);
}

void VM_buf_copy() {
  VM_CheckParmCount(2, 2, "VM_buf_copy");
  int32_t source = VM_ParmInt(0), destination = VM_ParmInt(1);
  VmStringBuffer* from = VM_FindBuffer(source);
  if (!from) {
    VM_ReportWarning("VM_buf_copy: invalid source buffer %i used in %s\n", source, PRVM_Name());
    return;
  }
  // Must be refused, because clearing the destination would wipe the source before it is copied.
  if (source == destination) {
    VM_ReportWarning("VM_buf_copy: source == destination (%i) in %s\n", source, PRVM_Name());
    return;
  }
  VmStringBuffer* to = VM_FindBuffer(destination);
  if (!to) {
    VM_ReportWarning("VM_buf_copy: invalid destination buffer %i used in %s\n", destination, PRVM_Name());
    return;
  }
  // Adds up the full slot array and each string with its terminator. Capacity is used rather than
  // count because the copy gets an array of the same capacity.
  size_t needed = static_cast<size_t>(from->capacity) * sizeof(char*);
  for (int32_t i = 0; i < from->count; i++)
    if (from->slots[i]) needed += strlen(from->slots[i]) + 1;
  // Cleared before the memory check, so a refused copy leaves the destination empty rather than
  // with its old strings.
  VM_ClearBuffer(to);
  if (!PRVM_StringMemoryAllows(needed, "VM_buf_copy")) return;
  to->capacity = from->capacity;
  to->count = from->count;
  if (to->capacity) {
    size_t bytes = static_cast<size_t>(to->capacity) * sizeof(char*);
    to->slots = static_cast<char**>(MEM_ALLOC(PRVM_StringPool(), bytes));
    // Empty slots of the source are skipped by the loop below and have to read as null in the
    // copy.
    memset(to->slots, 0, bytes);
    for (int32_t i = 0; i < from->count; i++)
      if (from->slots[i]) to->slots[i] = VM_CopyString(from->slots[i]);
  }
}

void VM_buf_sort() {
  VM_CheckParmCount(3, 3, "VM_buf_sort");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_buf_sort: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  // An empty buffer has no slot array, so there is nothing to hand to qsort.
  if (b->count <= 0) {
    VM_ReportWarning("VM_buf_sort: tried to sort empty buffer %i in %s\n", handle, PRVM_Name());
    return;
  }
  int32_t prefix = VM_ParmInt(1);
  // qsort passes no extra argument to its comparison functions, so the length goes through this
  // shared variable and has to be set before each sort. Zero or a negative prefix compares whole
  // strings.
  vm_bufsort_length = prefix > 0 ? static_cast<size_t>(prefix) : SIZE_MAX;
  qsort(b->slots, static_cast<size_t>(b->count), sizeof(char*),
        PRVM_G_FLOAT(OFS_PARM2) != 0 ? VM_BufSortDescending : VM_BufSortAscending);
  // Sorting can move empty slots to the end, which would break the rule that the last counted slot
  // holds a string.
  VM_ShrinkBuffer(b);
}

// Appends text within a buffer of size bytes, always terminated.
static void VM_AppendBounded(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  // Without this test a full buffer would go on for nothing, and the subtraction below relies on
  // used staying under size.
  if (used + 1 >= size) return;
  size_t length = strlen(text);
  // Keeps one byte for the terminator: with 16380 of 16384 bytes used, a text of 10 is cut to 3.
  if (length > size - 1 - used) length = size - 1 - used;
  memcpy(buffer + used, text, length);
  buffer[used + length] = 0;
}

void VM_buf_implode() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(2, 2, "VM_buf_implode");
  prvm_current->globals[OFS_RETURN].i = 0;
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_buf_implode: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  if (!b->count) return;
  const char* glue = VM_ParmString(1);
  size_t gluelength = strlen(glue);
  size_t total = 0;
  // The buffer is static and still holds the text of the previous call, which VM_AppendBounded
  // would otherwise continue.
  out[0] = 0;
  for (int32_t i = 0; i < b->count; i++) {
    // An empty slot adds neither text nor glue.
    if (!b->slots[i]) continue;
    total += strlen(b->slots[i]) + (i > 0 ? gluelength : 0);
    if (total > VM_STRING_MAX - 1) break;
    VM_AppendBounded(out, sizeof(out), glue);
    VM_AppendBounded(out, sizeof(out), b->slots[i]);
  }
  prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(out);
}

void VM_bufstr_get() {
  VM_CheckParmCount(2, 2, "VM_bufstr_get");
  prvm_current->globals[OFS_RETURN].i = 0;
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_bufstr_get: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  int32_t index = VM_ParmInt(1);
  if (index < 0) {
    VM_ReportWarning("VM_bufstr_get: invalid string index %i used in %s\n", index, PRVM_Name());
    return;
  }
  // An index past the end and an empty slot both give 0 without a warning; only a negative index
  // is reported.
  if (index >= b->count || !b->slots[index]) return;
  prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(b->slots[index]);
}

void VM_bufstr_set() {
  VM_CheckParmCount(3, 3, "VM_bufstr_set");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_bufstr_set: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  int32_t index = VM_ParmInt(1);
  if (index < 0 || index > MAX_SET_INDEX) {
    VM_ReportWarning("VM_bufstr_set: invalid string index %i used in %s\n", index, PRVM_Name());
    return;
  }
  const char* text = VM_ParmString(2);
  if (!VM_BufferStoreAllowed(b, index, text[0] ? strlen(text) + 1 : 0, "VM_bufstr_set")) return;
  // An empty text is stored as a null slot, so setting "" erases the entry and is charged no text
  // bytes.
  char* copy = text[0] ? VM_CopyString(text) : nullptr;
  VM_StringBuffer_MakeRoom(b, index);
  // Slots skipped over become empty entries: setting index 5 in a buffer of 2 gives count 6 with 2
  // to 4 empty.
  if (b->count < index + 1) b->count = index + 1;
  if (b->slots[index]) PRVM_MemFree(b->slots[index]);
  b->slots[index] = copy;
  // Needed when an empty text was stored at or beyond the last string. Setting "" at index 200 of
  // a 3-string buffer raises count to 201, and this brings it back to 3, though the larger array
  // stays.
  VM_ShrinkBuffer(b);
}

void VM_bufstr_add() {
  VM_CheckParmCount(3, 3, "VM_bufstr_add");
  prvm_current->globals[OFS_RETURN].f = -1;
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_bufstr_add: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  const char* text = VM_ParmString(1);
  // Empty slots are stored as null, so an added empty text could not be told from a free slot.
  if (!text[0]) {
    VM_ReportWarning("VM_bufstr_add: can not add an empty string to buffer %i in %s\n", handle, PRVM_Name());
    return;
  }
  int32_t index = b->count;
  // Zero as third argument reuses the first empty slot; anything else appends. With "a", empty,
  // "c", the new string goes to index 1 or to index 3.
  if (PRVM_G_FLOAT(OFS_PARM2) == 0) {
    for (int32_t i = 0; i < b->count; i++) {
      if (!b->slots[i]) {
        index = i;
        break;
      }
    }
  }
  if (index == INT32_MAX) return;  // a full table cannot take one more
  if (!VM_BufferStoreAllowed(b, index, strlen(text) + 1, "VM_bufstr_add")) return;
  VM_StringBuffer_MakeRoom(b, index);
  if (b->count < index + 1) b->count = index + 1;
  // The chosen slot is empty or just past the old end, so there is no string to free first. Since
  // the text is not empty, no shrinking is needed either.
  b->slots[index] = VM_CopyString(text);
  prvm_current->globals[OFS_RETURN].f = static_cast<float>(index);
}

void VM_bufstr_free() {
  VM_CheckParmCount(2, 2, "VM_bufstr_free");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_bufstr_free: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  int32_t index = VM_ParmInt(1);
  if (index < 0) {
    VM_ReportWarning("VM_bufstr_free: invalid string index %i used in %s\n", index, PRVM_Name());
    return;
  }
  // An index past the end is accepted and changes nothing. Later strings are not moved down, so
  // their indices stay valid for the program.
  if (index < b->count) {
    if (b->slots[index]) PRVM_MemFree(b->slots[index]);
    b->slots[index] = nullptr;
  }
  VM_ShrinkBuffer(b);
}

static bool VM_IsWildcard(const char* pattern) { return strchr(pattern, '*') || strchr(pattern, '?'); }

// Whether a variable name passes the pattern and avoids the antipattern
// (null when none was given).
static bool VM_CvarNameTaken(const char* name, const char* pattern, const char* antipattern) {
  if (pattern[0]) {
    if (VM_IsWildcard(pattern)) {
      if (!Match_Pattern(name, pattern, false, "", false)) return false;
    } else if (strncmp(name, pattern, strlen(pattern))) {
      return false;
    }
  }
  if (antipattern && antipattern[0]) {
    if (VM_IsWildcard(antipattern)) {
      if (Match_Pattern(name, antipattern, false, "", false)) return false;
    } else if (!strncmp(name, antipattern, strlen(antipattern))) {
      return false;
    }
  }
  return true;
}

void VM_buf_cvarlist() {
  VM_CheckParmCount(2, 3, "VM_buf_cvarlist");
  int32_t handle = VM_ParmInt(0);
  VmStringBuffer* b = VM_FindBuffer(handle);
  if (!b) {
    VM_ReportWarning("VM_bufstr_free: invalid buffer %i used in %s\n", handle, PRVM_Name());
    return;
  }
  const char* pattern = VM_ParmString(1);
  const char* antipattern = prvm_current->argc >= 3 ? VM_ParmString(2) : nullptr;
  // The old contents go first, so the buffer ends up empty when no name fits or the memory check
  // refuses.
  VM_ClearBuffer(b);
  // The first pass counts the names and their bytes, so the array can be allocated once at its
  // exact size. The second pass must apply the same test to fill every slot.
  int32_t count = 0;
  size_t needed = 0;
  for (Cvar* v = cvar_vars; v; v = v->next)
    if (VM_CvarNameTaken(v->name, pattern, antipattern)) count++, needed += sizeof(char*) + strlen(v->name) + 1;
  if (!count || !PRVM_StringMemoryAllows(needed, "VM_buf_cvarlist")) return;
  b->slots = static_cast<char**>(MEM_ALLOC(PRVM_StringPool(), static_cast<size_t>(count) * sizeof(char*)));
  // There is no spare room, so the next append grows the array: a list of 10 names goes to 128
  // slots.
  b->capacity = b->count = count;
  int32_t n = 0;
  for (Cvar* v = cvar_vars; v && n < count; v = v->next)
    if (VM_CvarNameTaken(v->name, pattern, antipattern)) b->slots[n++] = VM_CopyString(v->name);
}
