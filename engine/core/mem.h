// Memory pools whose blocks carry guard words, and expandable record arrays.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemBlockHeader {
  void* raw;               // what the C library returned (handed back to free)
  MemBlockHeader* next;
  MemBlockHeader* prev;
  struct MemPool* pool;
  uint32_t size;           // requested size
  const char* file;
  int32_t line;
  uint32_t sentinel1;      // the header's last word
};

enum : uint32_t { POOLFLAG_TEMP = 2 };

struct MemPool {
  uint32_t sentinel1;
  MemBlockHeader* chain;
  uint32_t flags;
  uint32_t totalsize;
  uint32_t realsize;
  uint32_t lastchecksize;
  MemPool* next;
  MemPool* parent;
  const char* filename;
  int32_t fileline;
  char name[128];
  uint32_t sentinel2;
};

extern MemPool* Mem_TemporaryPool;
extern MemPool* Mem_ZonePool;

void Mem_InitSystem();
void Mem_InitCommands();
void Mem_ShutdownSystem();

MemPool* Mem_AllocPool(const char* name, uint32_t flags, MemPool* parent, const char* file, int line);
void Mem_FreePool(MemPool** pool, const char* file, int line);
void Mem_EmptyPool(MemPool* pool, const char* file, int line);
// Returns zero-filled data, or null for size 0. An impossible request (a size
// whose bookkeeping would overflow, an alignment that is not a power of two)
// returns null without allocating; the caller reports it.
void* Mem_Alloc(MemPool* pool, void* olddata, size_t size, size_t alignment, const char* file, int line);
// The same for data its caller writes in full before reading any of it: the
// bytes are not cleared (with developer_memorydebug they read 0xAF).
void* Mem_AllocUncleared(MemPool* pool, size_t size, const char* file, int line);
void Mem_Free(void* data, const char* file, int line);
char* Mem_DupString(MemPool* pool, const char* text);
void Mem_CheckSentinels(void* data, const char* file, int line);
void Mem_CheckSentinelsGlobal(const char* file, int line);
int Mem_IsLiveBlock(void* data);
int Mem_IsLiveBlockOfPool(MemPool* pool, void* data);

void Mem_ReportTotals();
void Mem_ReportPools(uint32_t minimum);
void MemStats_f();
void MemList_f();

#define MEM_ALLOCPOOL(name, flags, parent) Mem_AllocPool((name), (flags), (parent), __FILE__, __LINE__)
#define MEM_FREEPOOL(poolvar) Mem_FreePool((poolvar), __FILE__, __LINE__)
#define MEM_EMPTYPOOL(pool) Mem_EmptyPool((pool), __FILE__, __LINE__)
#define MEM_ALLOC(pool, size) Mem_Alloc((pool), nullptr, (size), 16, __FILE__, __LINE__)
#define MEM_ALLOC_UNCLEARED(pool, size) Mem_AllocUncleared((pool), (size), __FILE__, __LINE__)
#define MEM_REALLOC(pool, old, size) Mem_Alloc((pool), (old), (size), 16, __FILE__, __LINE__)
#define MEM_FREE(data) Mem_Free((data), __FILE__, __LINE__)
#define MEM_CHECKSENTINELS(data) Mem_CheckSentinels((data), __FILE__, __LINE__)
#define MEM_CHECKSENTINELSGLOBAL() Mem_CheckSentinelsGlobal(__FILE__, __LINE__)

struct MemArrayEntry {
  unsigned char* records;
  unsigned char* inuse;  // one byte per record, 1 = in use
  uint32_t numused;
};

struct MemExpandableArray {
  MemPool* pool;
  size_t recordsize;
  uint32_t numrecordsperarray;
  uint32_t numarrays;
  uint32_t maxarrays;
  MemArrayEntry* arrays;
};

void Mem_ExpandableArray_Setup(MemExpandableArray* array, MemPool* pool, size_t recordsize, uint32_t recordsperarray);
void Mem_ExpandableArray_Release(MemExpandableArray* array);
void* Mem_ExpandableArray_TakeRecord(MemExpandableArray* array);
void* Mem_ExpandableArray_TakeRecordAt(MemExpandableArray* array, uint32_t arraynumber);
void Mem_ExpandableArray_FreeRecord(MemExpandableArray* array, void* record);
uint32_t Mem_ExpandableArray_UsedSpan(const MemExpandableArray* array);
void* Mem_ExpandableArray_LookupIndex(const MemExpandableArray* array, uint32_t index);
// Takes the record with exactly that index, adding arrays until it exists;
// null when it is in use or cannot be made.
void* Mem_ExpandableArray_TakeRecordIndex(MemExpandableArray* array, uint32_t index);

// Registered by Mem_InitCommands; host start-up presets them for "-developer2".
struct Cvar;
extern Cvar developer_memory;
extern Cvar developer_memorydebug;
