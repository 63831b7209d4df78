// Memory pools: every block carries a header with its origin between two
// guard words, pools are listed globally and can be emptied or freed whole,
// and the memstats/memlist reports. Also the expandable record arrays, whose
// records never move once taken.
#include "core/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/sys.h"

// Header in front of the data plus the trailing guard word behind it.
enum : size_t { MEM_HEADER_SIZE = sizeof(MemBlockHeader), MEM_BLOCK_OVERHEAD = sizeof(MemBlockHeader) + 4 };

#if UINTPTR_MAX == 0xFFFFFFFFu
// The block and pool records are part of the 32-bit platform's memory layout.
static_assert(sizeof(MemBlockHeader) == 32, "block header must be 32 bytes");
// The four bytes beyond the 32-byte header are the trailing guard word.
static_assert(MEM_BLOCK_OVERHEAD == 36, "block overhead must be 36 bytes");
static_assert(sizeof(MemArrayEntry) == 12, "array entry must be three words");
#endif
// A write that runs backwards off the front of the data hits this word before any other header
// field. Padding after it would break that, as well as the check itself.
static_assert(offsetof(MemBlockHeader, sentinel1) + sizeof(uint32_t) == sizeof(MemBlockHeader),
              "the first guard word must be the header's last word");

// 500 tries with a 1000 microsecond pause between them make 499 pauses, so a request waits about
// half a second before it is given up.
enum : int { MEM_ATTEMPTS = 500, MEM_RETRY_MICROSECONDS = 1000 };

// Both pools are null until Mem_InitSystem creates them, and allocating from a null pool is a
// fatal error.
MemPool* Mem_TemporaryPool = nullptr;
MemPool* Mem_ZonePool = nullptr;

// Head of the list that liveness tests, guard checks, reports and the search for child pools all
// walk.
static MemPool* mem_pools = nullptr;  // newest first
// Every guard word is derived from this value, so it must not change while a pool or block exists:
// all their checks would fail.
static uint32_t mem_seed = 0;
static bool mem_initialised = false;

Cvar developer_memory = {0, "developer_memory", "0", "prints debugging information about memory allocations"};
Cvar developer_memorydebug = {0, "developer_memorydebug", "0", "enables memory corruption checks (very slow)"};

// A guard word depends on the run's seed and on where it lives, so a block
// copied elsewhere or a stale header never passes.
static uint32_t Mem_SentinelFor(const void* where) {
  // Only the low 32 bits of the address take part on a 64-bit platform.
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(where));
  // Unsigned arithmetic wraps, so any seed works. With seed 5 and address 0x1000 the word is 5 +
  // 0x1005 = 0x100A.
  return mem_seed + (mem_seed ^ address);
}

// Plain pointer arithmetic with no check: data must be the exact address an allocation returned,
// not one inside the block.
static MemBlockHeader* Mem_HeaderOf(void* data) {
  return reinterpret_cast<MemBlockHeader*>(static_cast<unsigned char*>(data) - MEM_HEADER_SIZE);
}

static unsigned char* Mem_DataOf(MemBlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header) + MEM_HEADER_SIZE;
}

// The trailing guard word sits at any byte alignment, so it is moved as raw
// bytes in the machine's own order.
static void Mem_WriteTrailer(MemBlockHeader* header) {
  // The address mixed in is the trailer's own, size bytes past the start of the data, so
  // header->size must be set before this runs.
  uint32_t value = Mem_SentinelFor(Mem_DataOf(header) + header->size);
  memcpy(Mem_DataOf(header) + header->size, &value, 4);
}

// Finds the trailer through header->size. Callers test sentinel1 first, so a visibly damaged
// header is reported before its size is used.
static bool Mem_TrailerIntact(MemBlockHeader* header) {
  uint32_t value;
  memcpy(&value, Mem_DataOf(header) + header->size, 4);
  return value == Mem_SentinelFor(Mem_DataOf(header) + header->size);
}

// The header has no room for the alignment, yet freeing must subtract what
// allocating added; the raw area always has at least one spare byte behind
// the trailing guard word, which keeps the alignment's bit number.
static unsigned char* Mem_AlignmentByte(MemBlockHeader* header) { return Mem_DataOf(header) + header->size + 4; }

// The byte holds the power of two, so alignment 16 is stored as 4 and comes back as 1 << 4.
static size_t Mem_AlignmentOf(MemBlockHeader* header) {
  unsigned shift = *Mem_AlignmentByte(header);
  // A shift as wide as size_t or wider is undefined in C++, so an impossible bit number yields 0
  // instead.
  return shift < 8 * sizeof(size_t) ? static_cast<size_t>(1) << shift : 0;
}

// The whole raw length of a block, or 0 when the request cannot be
// represented (sizes are 32-bit in the block and pool records).
static size_t Mem_RawLength(size_t size, size_t alignment) {
  // With both values held to 32 bits, the 64-bit sum below cannot wrap.
  if (size > UINT32_MAX || alignment > UINT32_MAX) return 0;
  // Adding the full alignment covers the largest gap in front of the header, alignment - 1 bytes,
  // and leaves one byte over for the alignment's bit number. On the 32-bit platform 100 bytes at
  // alignment 16 take 100 + 16 + 36 = 152.
  uint64_t total = static_cast<uint64_t>(size) + alignment + MEM_BLOCK_OVERHEAD;
  if (total > UINT32_MAX || total > SIZE_MAX) return 0;
  return static_cast<size_t>(total);
}

// Compares addresses and never reads through pool, so it can be asked about a pool that has
// already been freed.
static bool Mem_IsListedPool(const MemPool* pool) {
  for (MemPool* p = mem_pools; p; p = p->next)
    if (p == pool) return true;
  return false;
}

// Searches the chains for the address without touching the memory in front of data, so a stray
// pointer simply gives 0. A null pool means all pools. The cost grows with the number of live
// blocks.
int Mem_IsLiveBlockOfPool(MemPool* pool, void* data) {
  if (!data) return 0;
  for (MemPool* p = mem_pools; p; p = p->next) {
    if (pool && p != pool) continue;
    for (MemBlockHeader* b = p->chain; b; b = b->next)
      if (Mem_DataOf(b) == data) return 1;
  }
  return 0;
}

int Mem_IsLiveBlock(void* data) { return Mem_IsLiveBlockOfPool(nullptr, data); }

// Takes memory from the C library, waiting and retrying while it has none.
static void* Mem_SystemAlloc(size_t length, bool zeroed) {
  for (int attempt = 0; attempt < MEM_ATTEMPTS; attempt++) {
    void* p = zeroed ? calloc(1, length) : malloc(length);
    if (p) return p;
    // No pause follows the last attempt, since nothing would be tried after it.
    if (attempt + 1 < MEM_ATTEMPTS) Sys_SleepMicroseconds(MEM_RETRY_MICROSECONDS);
  }
  return nullptr;
}

// Lists every block first, then the pools again with just the blocks of 1 GiB or more, so the
// short summary ends up last in the output. The format must take a file name and a line number, in
// that order.
[[noreturn]] static void Mem_OutOfMemory(const char* format, const char* file, int line) {
  Mem_ReportPools(0);
  Mem_ReportTotals();
  Mem_ReportPools(1073741824u);
  Mem_ReportTotals();
  Sys_FatalError(format, file, line);
}

// Checks the guard words and list links of one block, unlinks it and
// returns its memory. Every freeing path goes through here.
static void Mem_FreeBlock(MemBlockHeader* b, const char* file, int line) {
  if (b->sentinel1 != Mem_SentinelFor(&b->sentinel1))
    Sys_FatalError("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)", b->file, b->line, file,
                   line);
  if (!Mem_TrailerIntact(b))
    Sys_FatalError("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)", b->file, b->line, file,
                   line);
  // The pool pointer is read only after both guard words have passed.
  MemPool* pool = b->pool;
  if (developer_memory.integer)
    Con_DevPrintFormat("Mem_Free: pool %s, alloc %s:%i, free %s:%i, size %i bytes\n", pool->name, b->file, b->line,
                       file, line, static_cast<int>(b->size));
  // A listed block is pointed at by its predecessor, or by the pool's chain when it is first, and
  // by its successor's prev. Testing these links takes constant time, unlike a walk of the chain.
  bool linked = b->prev ? b->prev->next == b : pool->chain == b;
  if (linked && b->next) linked = b->next->prev == b;
  if (!linked) Sys_FatalError("Mem_Free: not allocated or double freed (free at %s:%i)", file, line);

  if (b->prev)
    b->prev->next = b->next;
  else
    pool->chain = b->next;
  if (b->next) b->next->prev = b->prev;
  // The alignment is stored inside the raw memory, so it has to be read before free. It is needed
  // to take off realsize exactly what the allocation added.
  size_t alignment = Mem_AlignmentOf(b);
  pool->totalsize -= b->size;
  pool->realsize -= static_cast<uint32_t>(b->size + alignment + MEM_BLOCK_OVERHEAD);
  // The C library must get back its own pointer. The header can start later than that because of
  // the alignment gap.
  free(b->raw);
}

// Walks the chains of all pools, hence only with developer_memorydebug. Otherwise the guard words
// and list links are the only test a pointer gets.
static void Mem_RequireLive(void* data, const char* file, int line) {
  if (developer_memorydebug.integer && !Mem_IsLiveBlock(data))
    Sys_FatalError("Mem_Free: data is not allocated (called at %s:%i)", file, line);
}

void Mem_Free(void* data, const char* file, int line) {
  // Freeing null does nothing, which lets callers such as Mem_ExpandableArray_Release skip their
  // own test.
  if (!data) {
    if (developer.integer) Con_DevPrintFormat("Mem_Free: data == NULL (called at %s:%i)\n", file, line);
    return;
  }
  Mem_RequireLive(data, file, line);
  Mem_FreeBlock(Mem_HeaderOf(data), file, line);
}

static void* Mem_AllocBlock(MemPool* pool, void* olddata, size_t size, size_t alignment, bool clear,
                            const char* file, int line) {
  // Resizing to zero is a plain free. This comes before the pool test, so it works with a null
  // pool too.
  if (size == 0) {
    if (olddata) Mem_Free(olddata, file, line);
    return nullptr;
  }
  if (!pool) Sys_FatalError("Mem_Alloc: pool == NULL (alloc at %s:%i)", file, line);
  // The header in front of the data needs its own alignment.
  if (alignment < alignof(MemBlockHeader)) alignment = alignof(MemBlockHeader);
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused.
  if (alignment & (alignment - 1)) return nullptr;
  size_t rawlength = Mem_RawLength(size, alignment);
  // Nothing has been changed up to here, so after an impossible resize the old block is still
  // allocated and still belongs to the caller.
  if (!rawlength) return nullptr;
  // A block being resized is checked before anything is read from it.
  MemBlockHeader* old = nullptr;
  if (olddata) {
    Mem_RequireLive(olddata, file, line);
    old = Mem_HeaderOf(olddata);
    if (old->sentinel1 != Mem_SentinelFor(&old->sentinel1))
      Sys_FatalError("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)", old->file, old->line,
                     file, line);
    if (!Mem_TrailerIntact(old))
      Sys_FatalError("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)", old->file, old->line,
                     file, line);
  }
  if (developer_memory.integer)
    Con_DevPrintFormat("Mem_Alloc: pool %s, file %s:%i, size %i bytes\n", pool->name, file, line,
                       static_cast<int>(size));
  // The totals go up before the memory is requested, so the reports printed when it runs out
  // already count this request.
  pool->totalsize += static_cast<uint32_t>(size);
  pool->realsize += static_cast<uint32_t>(rawlength);

  unsigned char* raw = static_cast<unsigned char*>(Mem_SystemAlloc(rawlength, false));
  if (!raw) Mem_OutOfMemory("Mem_Alloc: out of memory (alloc at %s:%i)", file, line);
  // Fills the whole raw area before the header goes in, so that reads of bytes nobody has written
  // show up as 0xAF.
  if (developer_memorydebug.integer) memset(raw, 0xAF, rawlength);

  uintptr_t rawaddress = reinterpret_cast<uintptr_t>(raw);
  // Gives the first multiple of the alignment that leaves room for the header. With a 32-byte
  // header, alignment 16 and raw 0x1008, the sum 0x1037 is masked to 0x1030; the header then
  // starts at 0x1010, 8 bytes into the raw area.
  uintptr_t dataaddress = (rawaddress + MEM_HEADER_SIZE - 1 + alignment) & ~static_cast<uintptr_t>(alignment - 1);
  unsigned char* data = raw + (dataaddress - rawaddress);
  MemBlockHeader* b = Mem_HeaderOf(data);
  b->raw = raw;
  b->size = static_cast<uint32_t>(size);
  b->pool = pool;
  b->file = file;
  b->line = line;
  b->sentinel1 = Mem_SentinelFor(&b->sentinel1);
  // Needs b->size, which was set above. The alignment byte written next lies directly behind this
  // trailer.
  Mem_WriteTrailer(b);
  unsigned shift = 0;
  while ((static_cast<size_t>(1) << shift) < alignment) shift++;
  *Mem_AlignmentByte(b) = static_cast<unsigned char>(shift);
  // New blocks go to the front of the chain, so reports list the newest first.
  b->prev = nullptr;
  b->next = pool->chain;
  if (pool->chain) pool->chain->prev = b;
  pool->chain = b;

  // A resize always moves the data, and both blocks exist until the copy is done. The new block
  // joins the pool passed in, while the old one leaves the pool named in its own header.
  if (old) {
    // Growing from 100 to 160 bytes copies 100 and clears 60. Shrinking to 40 copies 40 and clears
    // none.
    size_t keep = old->size < size ? old->size : size;
    memcpy(data, olddata, keep);
    memset(data + keep, 0, size - keep);
    // Comes last because the copy reads from the old block. Its links are already up to date if
    // the new block was pushed directly in front of it.
    Mem_FreeBlock(old, file, line);
  } else if (clear) {
    memset(data, 0, size);
  }
  return data;
}

void* Mem_Alloc(MemPool* pool, void* olddata, size_t size, size_t alignment, const char* file, int line) {
  return Mem_AllocBlock(pool, olddata, size, alignment, true, file, line);
}

// There is no olddata here, so this path cannot resize. Alignment is fixed at 16, as in the
// MEM_ALLOC macro.
void* Mem_AllocUncleared(MemPool* pool, size_t size, const char* file, int line) {
  return Mem_AllocBlock(pool, nullptr, size, 16, false, file, line);
}

char* Mem_DupString(MemPool* pool, const char* text) {
  // Counting the terminator means an empty string still takes one byte and does not come back as
  // null. Reports show this function as the place of allocation, not its caller.
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(Mem_Alloc(pool, nullptr, length, 16, __FILE__, __LINE__));
  if (copy) memcpy(copy, text, length);
  return copy;
}

// ---- pools ----

MemPool* Mem_AllocPool(const char* name, uint32_t flags, MemPool* parent, const char* file, int line) {
  if (developer_memorydebug.integer) Mem_CheckSentinelsGlobal(file, line);
  // Pool records come straight from the C library, not from a pool. Zero-filling also sets
  // lastchecksize to 0, so the first report shows the pool's full size as its change.
  MemPool* pool = static_cast<MemPool*>(Mem_SystemAlloc(sizeof(MemPool), true));
  if (!pool) Mem_OutOfMemory("Mem_AllocPool: out of memory (allocpool at %s:%i)", file, line);
  pool->filename = file;
  pool->fileline = line;
  pool->flags = flags;
  pool->chain = nullptr;
  pool->totalsize = 0;
  // The record counts toward its own pool, so an empty pool is still reported with 1k of actual
  // memory.
  pool->realsize = sizeof(MemPool);
  // Names longer than 127 characters are cut to fit, and a null name becomes an empty one.
  snprintf(pool->name, sizeof(pool->name), "%s", name ? name : "");
  // The link runs from child to parent only. Freeing or emptying a parent finds its children by
  // scanning the whole list.
  pool->parent = parent;
  pool->sentinel1 = Mem_SentinelFor(&pool->sentinel1);
  pool->sentinel2 = Mem_SentinelFor(&pool->sentinel2);
  pool->next = mem_pools;
  mem_pools = pool;
  return pool;
}

// Mem_FreeBlock moves pool->chain on to the next block, which is what ends the loop. Every block
// is checked on its way out.
static void Mem_FreeAllBlocks(MemPool* pool, const char* file, int line) {
  while (pool->chain) Mem_FreeBlock(pool->chain, file, line);
}

void Mem_FreePool(MemPool** poolvar, const char* file, int line) {
  if (developer_memorydebug.integer) Mem_CheckSentinelsGlobal(file, line);
  if (!poolvar || !*poolvar) return;
  MemPool* pool = *poolvar;
  // Must come before the guard words are read: a freed pool's record is no longer memory that may
  // be looked at.
  if (!Mem_IsListedPool(pool)) Sys_FatalError("Mem_FreePool: pool already free (freepool at %s:%i)", file, line);
  if (pool->sentinel1 != Mem_SentinelFor(&pool->sentinel1))
    Sys_FatalError("Mem_FreePool: trashed pool sentinel 1 (allocpool at %s:%i, freepool at %s:%i)", pool->filename,
                   pool->fileline, file, line);
  if (pool->sentinel2 != Mem_SentinelFor(&pool->sentinel2))
    Sys_FatalError("Mem_FreePool: trashed pool sentinel 2 (allocpool at %s:%i, freepool at %s:%i)", pool->filename,
                   pool->fileline, file, line);
  // Walking the links themselves rather than the pools lets the head be replaced like any other
  // entry. The pool leaves the list before its children are freed, so the nested calls and their
  // global checks no longer meet it.
  for (MemPool** link = &mem_pools; *link; link = &(*link)->next) {
    if (*link == pool) {
      *link = pool->next;
      break;
    }
  }
  Mem_FreeAllBlocks(pool, file, line);
  // Freeing a child may free its own children too, so restart the walk from
  // the head after each one rather than follow a link that may be gone.
  for (MemPool* p = mem_pools; p;) {
    if (p->parent == pool) {
      // The nested call clears the variable it is given, so it gets a copy of its own.
      MemPool* child = p;
      Mem_FreePool(&child, file, line);
      p = mem_pools;
    } else {
      p = p->next;
    }
  }
  // The record goes last because its address is what identifies its children.
  free(pool);
  *poolvar = nullptr;
}

void Mem_EmptyPool(MemPool* pool, const char* file, int line) {
  // The search of the list runs only in debug mode. Otherwise just a null pool is caught here, and
  // the guard words must reveal the rest.
  if (developer_memorydebug.integer) {
    if (!Mem_IsListedPool(pool)) Sys_FatalError("Mem_EmptyPool: pool is already free (emptypool at %s:%i)", file, line);
  } else if (!pool) {
    Sys_FatalError("Mem_EmptyPool: pool == NULL (emptypool at %s:%i)", file, line);
  }
  if (pool->sentinel1 != Mem_SentinelFor(&pool->sentinel1))
    Sys_FatalError("Mem_EmptyPool: trashed pool sentinel 2 (allocpool at %s:%i, emptypool at %s:%i)", pool->filename,
                   pool->fileline, file, line);
  if (pool->sentinel2 != Mem_SentinelFor(&pool->sentinel2))
    Sys_FatalError("Mem_EmptyPool: trashed pool sentinel 1 (allocpool at %s:%i, emptypool at %s:%i)", pool->filename,
                   pool->fileline, file, line);
  Mem_FreeAllBlocks(pool, file, line);
  // Emptying keeps every pool in the list, so this walk can follow p->next across the recursion,
  // unlike the one in Mem_FreePool.
  for (MemPool* p = mem_pools; p; p = p->next)
    if (p->parent == pool) Mem_EmptyPool(p, file, line);
}

// ---- checks ----

static void Mem_CheckBlock(MemBlockHeader* b, const char* file, int line) {
  if (b->sentinel1 != Mem_SentinelFor(&b->sentinel1))
    Sys_FatalError("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, sentinel check at %s:%i)", b->file, b->line,
                   file, line);
  if (!Mem_TrailerIntact(b))
    Sys_FatalError("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, sentinel check at %s:%i)", b->file, b->line,
                   file, line);
}

void Mem_CheckSentinels(void* data, const char* file, int line) {
  if (!data) Sys_FatalError("Mem_CheckSentinels: data == NULL (sentinel check at %s:%i)", file, line);
  Mem_CheckBlock(Mem_HeaderOf(data), file, line);
}

void Mem_CheckSentinelsGlobal(const char* file, int line) {
  // All pool records are checked before any chain is followed, because the chain pointers are read
  // from those records.
  for (MemPool* pool = mem_pools; pool; pool = pool->next) {
    if (pool->sentinel1 != Mem_SentinelFor(&pool->sentinel1))
      Sys_FatalError("Mem_CheckSentinelsGlobal: trashed pool sentinel 1 (allocpool at %s:%i, sentinel check at %s:%i)",
                     pool->filename, pool->fileline, file, line);
    if (pool->sentinel2 != Mem_SentinelFor(&pool->sentinel2))
      Sys_FatalError("Mem_CheckSentinelsGlobal: trashed pool sentinel 2 (allocpool at %s:%i, sentinel check at %s:%i)",
                     pool->filename, pool->fileline, file, line);
  }
  for (MemPool* pool = mem_pools; pool; pool = pool->next)
    for (MemBlockHeader* b = pool->chain; b; b = b->next) Mem_CheckBlock(b, file, line);
}

// ---- reports ----

static double Mem_Megabytes(unsigned long bytes) { return bytes / 1048576.0; }

void Mem_ReportTotals() {
  // A damaged list must be reported before the loops below follow it.
  Mem_CheckSentinelsGlobal(__FILE__, __LINE__);
  unsigned long count = 0, size = 0, realsize = 0;
  for (MemPool* pool = mem_pools; pool; pool = pool->next) {
    count++;
    size += pool->totalsize;
    realsize += pool->realsize;
  }
  Con_PrintFormat("%lu memory pools, totalling %lu bytes (%.3fMB)\n", count, size, Mem_Megabytes(size));
  Con_PrintFormat("total allocated size: %lu bytes (%.3fMB)\n", realsize, Mem_Megabytes(realsize));
  for (MemPool* pool = mem_pools; pool; pool = pool->next) {
    // A temporary pool is expected to be empty when a report is made, so any block still in it is
    // listed as a leak.
    if (!(pool->flags & POOLFLAG_TEMP) || !pool->chain) continue;
    Con_PrintFormat("Memory pool %p has sprung a leak totalling %lu bytes (%.3fMB)!  Listing contents...\n",
                    static_cast<void*>(pool), static_cast<unsigned long>(pool->totalsize),
                    Mem_Megabytes(pool->totalsize));
    for (MemBlockHeader* b = pool->chain; b; b = b->next)
      Con_PrintFormat("%10lu bytes allocated at %s:%i\n", static_cast<unsigned long>(b->size), b->file, b->line);
  }
}

// Lists single blocks of at least minimum bytes under each pool: 0 lists them all, and 1073741824
// leaves little but the pool lines.
void Mem_ReportPools(uint32_t minimum) {
  Mem_CheckSentinelsGlobal(__FILE__, __LINE__);
  Con_PrintText("memory pool list:\nsize    name\n");
  for (MemPool* pool = mem_pools; pool; pool = pool->next) {
    // Subtracting as signed 64-bit values lets a pool that has shrunk show a negative change.
    long change = static_cast<long>(static_cast<int64_t>(pool->totalsize) - static_cast<int64_t>(pool->lastchecksize));
    // Sizes are rounded up to whole kilobytes: 1 byte prints as 1k and 1025 bytes as 2k.
    Con_PrintFormat("%10luk (%10luk actual) %s (%+li byte change) %s\n",
                    static_cast<unsigned long>((pool->totalsize + 1023ull) / 1024),
                    static_cast<unsigned long>((pool->realsize + 1023ull) / 1024), pool->name, change,
                    (pool->flags & POOLFLAG_TEMP) ? "TEMP" : "");
    // The next report measures its change from here, whichever command or failure prints it.
    pool->lastchecksize = pool->totalsize;
    for (MemBlockHeader* b = pool->chain; b; b = b->next)
      if (b->size >= minimum)
        Con_PrintFormat("%10lu bytes allocated at %s:%i\n", static_cast<unsigned long>(b->size), b->file, b->line);
  }
}

void MemList_f() {
  // The count includes the command's own name, so 1 means it was given no argument.
  switch (Cmd_ArgCount()) {
    case 1:
      Mem_ReportPools(1073741824u);
      Mem_ReportTotals();
      break;
    case 2: {
      // "memlist 5" gives 5120 bytes. A word such as "all" is read by atoi as 0 and so lists every
      // block. The product is 64-bit because a large argument would overflow an int.
      int64_t kilobytes = static_cast<int64_t>(atoi(Cmd_ArgAt(1))) * 1024;
      if (kilobytes < 0) kilobytes = 0;
      // 5000000 would be 5120000000 bytes, more than the 32-bit minimum can hold, so it becomes
      // 4294967295.
      if (kilobytes > UINT32_MAX) kilobytes = UINT32_MAX;
      Mem_ReportPools(static_cast<uint32_t>(kilobytes));
      Mem_ReportTotals();
      break;
    }
    default:
      Con_PrintText("MemList_f: unrecognized options\nusage: memlist [all]\n");
      break;
  }
}

void MemStats_f() {
  Mem_CheckSentinelsGlobal(__FILE__, __LINE__);
  core_asks_render.print_texture_stats();
  core_asks_render.print_buffer_stats();
  Mem_ReportTotals();
}

// ---- start-up ----

// A map load takes and frees tens of megabytes. Blocks under 16 MB come from
// the C library's heap, which keeps up to 256 MB of freed memory, so the next
// load reuses pages that are already mapped instead of faulting in fresh ones.
static void Mem_KeepFreedMemory() {
#if defined(__GLIBC__)
  // Setting these thresholds also turns off glibc's own adjustment of them while the program runs,
  // so they stay as given.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

void Mem_InitSystem() {
  Mem_KeepFreedMemory();
  mem_initialised = true;
  // The seed has to be in place before the first pool is created, since that pool's guard words
  // are computed from it.
  mem_seed = static_cast<uint32_t>(rand());
  // Starts from an empty list, so this must run before any other pool is made; earlier ones would
  // drop out of every check and report.
  mem_pools = nullptr;
  Mem_TemporaryPool = Mem_AllocPool("Temporary Memory", POOLFLAG_TEMP, nullptr, __FILE__, __LINE__);
  Mem_ZonePool = Mem_AllocPool("Zone", 0, nullptr, __FILE__, __LINE__);
}

void Mem_InitCommands() {
  Cmd_AddCommand("memstats", MemStats_f, "prints memory system statistics");
  Cmd_AddCommand("memlist", MemList_f,
                 "prints memory pool information (or if used as memlist 5 lists individual allocations of 5K or "
                 "larger, 0 lists all allocations)");
  Cvar_RegisterVariable(&developer_memory);
  Cvar_RegisterVariable(&developer_memorydebug);
}

// Frees nothing: pools still listed at this point keep their blocks.
void Mem_ShutdownSystem() {}

// ---- expandable arrays ----

void Mem_ExpandableArray_Setup(MemExpandableArray* array, MemPool* pool, size_t recordsize,
                               uint32_t recordsperarray) {
  // Allocates nothing; the first array of records is made when a record is first taken. With
  // recordsperarray 0 the take calls return null.
  array->pool = pool;
  array->recordsize = recordsize;
  array->numrecordsperarray = recordsperarray;
  array->numarrays = 0;
  array->maxarrays = 0;
  array->arrays = nullptr;
}

void Mem_ExpandableArray_Release(MemExpandableArray* array) {
  // The in-use bytes share the block with their records, so one free per array covers both.
  for (uint32_t i = 0; i < array->numarrays; i++) MEM_FREE(array->arrays[i].records);
  MEM_FREE(array->arrays);
  // Also clears the pool and the record count, so taking a record returns null until the array is
  // set up again.
  memset(array, 0, sizeof(*array));
}

// Adds one array of records; false when its size cannot be represented.
static bool Mem_ExpandableArray_Grow(MemExpandableArray* array) {
  if (!array->pool) Sys_FatalError("Mem_Alloc: pool == NULL (alloc at %s:%i)", __FILE__, __LINE__);
  if (array->numarrays == UINT32_MAX) return false;
  if (array->numarrays >= array->maxarrays) {
    // The list of arrays has room for 128 entries at first and then doubles. Only this list is
    // copied on growth; the record blocks stay where they are, so pointers to records remain
    // valid.
    uint64_t room = static_cast<uint64_t>(array->numarrays) * 2;
    if (room < 128) room = 128;
    if (room > UINT32_MAX || room > SIZE_MAX / sizeof(MemArrayEntry)) return false;
    MemArrayEntry* list = static_cast<MemArrayEntry*>(
        Mem_Alloc(array->pool, nullptr, static_cast<size_t>(room) * sizeof(MemArrayEntry), 16, __FILE__, __LINE__));
    if (!list) return false;
    if (array->arrays) {
      // The old list is freed after the copy, and if the new one could not be made it is still in
      // place.
      memcpy(list, array->arrays, array->numarrays * sizeof(MemArrayEntry));
      MEM_FREE(array->arrays);
    }
    array->arrays = list;
    array->maxarrays = static_cast<uint32_t>(room);
  }
  size_t n = array->numrecordsperarray;
  // The extra byte per record is its in-use flag. Dividing keeps the product below from wrapping.
  if (array->recordsize >= SIZE_MAX || n > SIZE_MAX / (array->recordsize + 1)) return false;
  // Records are cleared as they are taken: only the in-use bytes need it now.
  unsigned char* block =
      static_cast<unsigned char*>(Mem_AllocUncleared(array->pool, n * (array->recordsize + 1), __FILE__, __LINE__));
  if (!block) return false;
  MemArrayEntry& entry = array->arrays[array->numarrays];
  entry.records = block;
  // The flags follow the last record. With 256 records of 24 bytes the block is 256 * 25 = 6400
  // bytes and the flags start at offset 6144.
  entry.inuse = block + n * array->recordsize;
  memset(entry.inuse, 0, n);
  entry.numused = 0;
  // Counted only once the entry is complete, so a failed growth leaves numarrays as it was.
  array->numarrays++;
  return true;
}

// number must be below numarrays. The lowest free slot is taken, so freed slots are used again
// before later ones.
static void* Mem_ExpandableArray_TakeFrom(MemExpandableArray* array, uint32_t number) {
  MemArrayEntry& entry = array->arrays[number];
  // The count answers for a full array without a scan of its flags.
  if (entry.numused >= array->numrecordsperarray) return nullptr;
  // The first free slot: memchr looks at many in-use bytes at a time.
  void* free_byte = memchr(entry.inuse, 0, array->numrecordsperarray);
  if (!free_byte) return nullptr;
  size_t slot = static_cast<size_t>(static_cast<unsigned char*>(free_byte) - entry.inuse);
  entry.inuse[slot] = 1;
  entry.numused++;
  unsigned char* record = entry.records + slot * array->recordsize;
  // Clearing here rather than on free means a reused slot shows nothing of its former record.
  memset(record, 0, array->recordsize);
  return record;
}

void* Mem_ExpandableArray_TakeRecord(MemExpandableArray* array) {
  if (!array->numrecordsperarray) return nullptr;
  // Earlier arrays are filled first, which keeps indexes low and the used span short.
  for (uint32_t i = 0; i < array->numarrays; i++)
    if (array->arrays[i].numused < array->numrecordsperarray) return Mem_ExpandableArray_TakeFrom(array, i);
  if (!Mem_ExpandableArray_Grow(array)) return nullptr;
  return Mem_ExpandableArray_TakeFrom(array, array->numarrays - 1);
}

void* Mem_ExpandableArray_TakeRecordAt(MemExpandableArray* array, uint32_t arraynumber) {
  // A number equal to numarrays asks for one new array. Anything higher would leave a gap and is
  // refused. If the chosen array is full the result is null, with no fallback to another.
  if (!array->numrecordsperarray || arraynumber > array->numarrays) return nullptr;
  if (arraynumber == array->numarrays && !Mem_ExpandableArray_Grow(array)) return nullptr;
  return Mem_ExpandableArray_TakeFrom(array, arraynumber);
}

void Mem_ExpandableArray_FreeRecord(MemExpandableArray* array, void* record) {
  uintptr_t address = reinterpret_cast<uintptr_t>(record);
  for (uint32_t i = 0; i < array->numarrays; i++) {
    MemArrayEntry& entry = array->arrays[i];
    uintptr_t start = reinterpret_cast<uintptr_t>(entry.records);
    uintptr_t end = reinterpret_cast<uintptr_t>(entry.inuse);
    // Records occupy the range from records up to, but not including, inuse.
    if (address < start || address >= end) continue;
    uintptr_t offset = address - start;
    // With 24-byte records offset 48 is slot 2, while offset 50 points inside a record and is
    // fatal.
    if (offset % array->recordsize) Sys_FatalError("Mem_ExpandableArray_FreeRecord: no such record %p\n", record);
    size_t slot = offset / array->recordsize;
    if (!entry.inuse[slot]) Sys_FatalError("Mem_ExpandableArray_FreeRecord: record %p is already free!\n", record);
    // Only the flag and the count change. The array keeps its memory until
    // Mem_ExpandableArray_Release.
    entry.inuse[slot] = 0;
    entry.numused--;
    return;
  }
}

// Returns one more than the highest index in use, or 0 when none is. With 256 records per array, a
// last record in slot 3 of array 1 gives 256 + 3 + 1 = 260. Free slots can lie below it;
// Mem_ExpandableArray_LookupIndex returns null for those.
uint32_t Mem_ExpandableArray_UsedSpan(const MemExpandableArray* array) {
  uint32_t span = 0;
  for (uint32_t i = 0; i < array->numarrays; i++) {
    const MemArrayEntry& entry = array->arrays[i];
    uint32_t seen = 0;
    // Stops once all of the array's used records have been seen, so an empty array costs no scan.
    for (uint32_t slot = 0; slot < array->numrecordsperarray && seen < entry.numused; slot++) {
      if (!entry.inuse[slot]) continue;
      seen++;
      span = i * array->numrecordsperarray + slot + 1;
    }
  }
  return span;
}

void* Mem_ExpandableArray_LookupIndex(const MemExpandableArray* array, uint32_t index) {
  if (!array->numrecordsperarray) return nullptr;
  // Indexes run on from array to array: with 256 records each, index 260 is slot 4 of array 1.
  uint32_t number = index / array->numrecordsperarray;
  uint32_t slot = index % array->numrecordsperarray;
  if (number >= array->numarrays || !array->arrays[number].inuse[slot]) return nullptr;
  return array->arrays[number].records + slot * array->recordsize;
}

void* Mem_ExpandableArray_TakeRecordIndex(MemExpandableArray* array, uint32_t index) {
  if (!array->numrecordsperarray) return nullptr;
  uint32_t number = index / array->numrecordsperarray;
  uint32_t slot = index % array->numrecordsperarray;
  // Index 1000 at 256 records per array lies in array 3, so this grows until there are four.
  // Arrays already added stay if a later one fails.
  while (array->numarrays <= number)
    if (!Mem_ExpandableArray_Grow(array)) return nullptr;
  MemArrayEntry& entry = array->arrays[number];
  if (entry.inuse[slot]) return nullptr;
  entry.inuse[slot] = 1;
  entry.numused++;
  unsigned char* record = entry.records + slot * array->recordsize;
  memset(record, 0, array->recordsize);
  return record;
}
