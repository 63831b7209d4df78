// Memory pools: allocation and resizing, guard words, impossible sizes,
// pools with children, the reports, and expandable arrays.
#include "core/mem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "support/engine_harness.h"

namespace {

// Gives each test a fresh top-level pool. Tests may free it themselves, since MEM_FREEPOOL sets
// the variable to null and accepts a null one in TearDown.
class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    pool = MEM_ALLOCPOOL("mem test", 0, nullptr);
  }
  void TearDown() override {
    // The cvar is global and outlives the fixture, so a test that turned checking on would
    // otherwise change how the following tests allocate.
    Cvar_SetQuick(&developer_memorydebug, "0");
    MEM_FREEPOOL(&pool);
  }
  MemPool* pool = nullptr;
};

// Fatal errors print to the terminal; death tests read standard error.
#define EXPECT_FATAL(statement, pattern) \
  EXPECT_EXIT(                           \
      {                                  \
        dup2(2, 1);                      \
        statement;                       \
      },                                 \
      ::testing::ExitedWithCode(1), pattern)

TEST_F(MemTest, ResizingKeepsTheOldBytesAndZeroesTheRest) {
  unsigned char* p = static_cast<unsigned char*>(MEM_ALLOC(pool, 10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0);
  // A nonzero pattern tells copied bytes apart from the zeroes expected in the grown part.
  memset(p, 0x5A, 10);

  unsigned char* grown = static_cast<unsigned char*>(MEM_REALLOC(pool, p, 20));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(grown[i], 0x5A) << i;
  for (int i = 10; i < 20; i++) EXPECT_EQ(grown[i], 0) << i;
  // totalsize counts the bytes asked for in live blocks: 20, not 10 + 20, because the resize
  // released the old block.
  EXPECT_EQ(pool->totalsize, 20u);

  unsigned char* shrunk = static_cast<unsigned char*>(MEM_REALLOC(pool, grown, 4));
  ASSERT_NE(shrunk, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(shrunk[i], 0x5A);
  EXPECT_EQ(pool->totalsize, 4u);
  MEM_CHECKSENTINELS(shrunk);

  // The new block may live in another pool than the old one.
  MemPool* other = MEM_ALLOCPOOL("other", 0, nullptr);
  // The pool argument says where the new block goes, while the old one is taken off the pool that
  // owned it. That is why the first pool's total falls to 0.
  void* moved = MEM_REALLOC(other, shrunk, 8);
  EXPECT_TRUE(Mem_IsLiveBlockOfPool(other, moved));
  EXPECT_FALSE(Mem_IsLiveBlockOfPool(pool, moved));
  EXPECT_EQ(pool->totalsize, 0u);
  MEM_FREEPOOL(&other);
  EXPECT_EQ(other, nullptr);
}

// An uncleared block is a block like any other (aligned, accounted, guarded,
// resizable); with memory debugging its bytes show the fill.
TEST_F(MemTest, UnclearedBlocksAreOrdinaryBlocksWithoutTheClearing) {
  // Must come before the allocation, since the 0xAF fill is written when the block is made.
  Cvar_SetQuick(&developer_memorydebug, "1");
  unsigned char* p = static_cast<unsigned char*>(MEM_ALLOC_UNCLEARED(pool, 24));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  for (int i = 0; i < 24; i++) EXPECT_EQ(p[i], 0xAF) << i;
  EXPECT_EQ(pool->totalsize, 24u);
  EXPECT_TRUE(Mem_IsLiveBlockOfPool(pool, p));
  memset(p, 0x11, 24);
  MEM_CHECKSENTINELS(p);
  // The resize copies the 24 old bytes and clears the 8 new ones, although the original block was
  // allocated uncleared.
  unsigned char* grown = static_cast<unsigned char*>(MEM_REALLOC(pool, p, 32));
  for (int i = 0; i < 24; i++) EXPECT_EQ(grown[i], 0x11) << i;
  for (int i = 24; i < 32; i++) EXPECT_EQ(grown[i], 0) << i;
  MEM_FREE(grown);
  EXPECT_EQ(pool->totalsize, 0u);
  EXPECT_EQ(MEM_ALLOC_UNCLEARED(pool, 0), nullptr);
}

TEST_F(MemTest, SizeZeroFreesTheOldBlockAndAllocatesNothing) {
  void* p = MEM_ALLOC(pool, 32);
  EXPECT_EQ(MEM_REALLOC(pool, p, 0), nullptr);
  EXPECT_FALSE(Mem_IsLiveBlock(p));
  EXPECT_EQ(MEM_ALLOC(pool, 0), nullptr);
  EXPECT_EQ(pool->chain, nullptr);
  EXPECT_EQ(pool->totalsize, 0u);
  // An empty pool still counts its own record in realsize, so sizeof(MemPool) and not 0 is the
  // resting value.
  EXPECT_EQ(pool->realsize, sizeof(MemPool));
}

TEST_F(MemTest, AlignmentIsHonouredAndAccountedExactly) {
  for (size_t alignment : {1u, 4u, 16u, 64u, 4096u}) {
    for (size_t size : {1u, 3u, 100u}) {
      // Called directly to choose the alignment, which MEM_ALLOC has no parameter for.
      void* p = Mem_Alloc(pool, nullptr, size, alignment, __FILE__, __LINE__);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
      // Only a lower bound, as the header and guard add more. For 3 bytes at alignment 4096 the
      // pool must grow by at least 4099.
      EXPECT_GE(pool->realsize, sizeof(MemPool) + size + alignment);
      MEM_FREE(p);
      // Freeing has to subtract exactly what allocating added, padding included; any difference
      // would pile up in the pool's figures over time.
      EXPECT_EQ(pool->realsize, sizeof(MemPool)) << "alignment " << alignment << " size " << size;
    }
  }
}

TEST_F(MemTest, ImpossibleRequestsFailWithoutAllocating) {
  void* keep = MEM_ALLOC(pool, 8);
  const uint32_t total = pool->totalsize, real = pool->realsize;
  // The first three overflow size_t once overhead is added: SIZE_MAX - 8 plus 16 bytes wraps to 7,
  // and a tiny block would be returned for a huge request. The last two fit a 64-bit size_t but
  // sit at the edge of the pool's 32-bit totals.
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - sizeof(MemBlockHeader), static_cast<size_t>(UINT32_MAX),
                          static_cast<size_t>(UINT32_MAX) - 16};
  for (size_t size : sizes) {
    EXPECT_EQ(Mem_Alloc(pool, nullptr, size, 16, __FILE__, __LINE__), nullptr) << size;
    // A failed resize leaves the old block as it was.
    EXPECT_EQ(Mem_Alloc(pool, keep, size, 16, __FILE__, __LINE__), nullptr) << size;
  }
  // Size and alignment are each within 32 bits, but 0x7FFFFFFF + 0x80000000 is already 0xFFFFFFFF,
  // leaving nothing for the header.
  EXPECT_EQ(Mem_Alloc(pool, nullptr, UINT32_MAX / 2, 0x80000000u, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(Mem_Alloc(pool, nullptr, 16, 24, __FILE__, __LINE__), nullptr);  // not a power of two
  EXPECT_EQ(pool->totalsize, total);
  EXPECT_EQ(pool->realsize, real);
  // The old block must survive each failed resize: a caller that gets null back still owns the
  // block it passed in.
  EXPECT_TRUE(Mem_IsLiveBlock(keep));
  MEM_CHECKSENTINELS(keep);
}

TEST_F(MemTest, TrashedGuardWordsAreFatal) {
  unsigned char* p = static_cast<unsigned char*>(MEM_ALLOC(pool, 10));
  // Each EXPECT_FATAL statement runs in a child process, so the damage never reaches this one.
  // Every case starts from an intact block, and the MEM_FREE at the end succeeds. The pattern need
  // only match part of the output.
  EXPECT_FATAL(
      {
        p[10] = 1;
        MEM_FREE(p);
      },
      "Mem_Free: trashed header sentinel 2 \\(alloc at .*mem_test.cpp:[0-9]+, free at .*mem_test.cpp:[0-9]+\\)");
  // The first guard word ends right before the data, so p[-1] is its last byte. XOR changes the
  // byte whatever its value.
  EXPECT_FATAL(
      {
        p[-1] ^= 0x40;
        MEM_FREE(p);
      },
      "Mem_Free: trashed header sentinel 1 \\(alloc at");
  // The second guard starts right after the 10 requested bytes, with no rounding up, and reaches
  // at least to p[13]. An overrun of a single byte is therefore caught.
  EXPECT_FATAL(
      {
        p[13] ^= 1;
        MEM_CHECKSENTINELS(p);
      },
      "Mem_Free: trashed header sentinel 2 \\(alloc at .*, sentinel check at");
  // The global check is given no pointer and has to find the damaged block by walking the pools.
  EXPECT_FATAL(
      {
        p[11] ^= 1;
        MEM_CHECKSENTINELSGLOBAL();
      },
      "trashed header sentinel 2 .*sentinel check at");
  // A resize checks the guards of the old block too, so an overrun is reported here and not
  // carried along silently.
  EXPECT_FATAL(
      {
        p[10] = 1;
        MEM_REALLOC(pool, p, 40);
      },
      "trashed header sentinel 2");
  EXPECT_FATAL(MEM_CHECKSENTINELS(nullptr), "Mem_CheckSentinels: data == NULL");
  // The made-up file and line show that the message names the caller's position as passed in, not
  // a place inside the allocator.
  EXPECT_FATAL(Mem_Alloc(nullptr, nullptr, 8, 16, "caller.cpp", 7),
               "Mem_Alloc: pool == NULL \\(alloc at caller.cpp:7\\)");
  EXPECT_FATAL(Mem_EmptyPool(nullptr, "caller.cpp", 9), "Mem_EmptyPool: pool == NULL \\(emptypool at caller.cpp:9\\)");
  MEM_FREE(p);
}

TEST_F(MemTest, CheckedModeCatchesUnknownAndDoubleFrees) {
  Cvar_SetQuick(&developer_memorydebug, "1");
  void* p = MEM_ALLOC(pool, 10);
  MEM_FREE(p);
  EXPECT_FATAL(Mem_Free(p, "caller.cpp", 12), "Mem_Free: data is not allocated \\(called at caller.cpp:12\\)");
  // A stack address was never handed out by any pool, unlike p above, which was valid once.
  int local = 0;
  EXPECT_FATAL(MEM_FREE(&local), "Mem_Free: data is not allocated");
  MemPool* gone = MEM_ALLOCPOOL("gone", 0, nullptr);
  // MEM_FREEPOOL nulls the variable it is given, and freeing a null pool does nothing, so a second
  // copy of the pointer is needed to reach the double-free check.
  MemPool* stale = gone;
  MEM_FREEPOOL(&gone);
  EXPECT_FATAL(Mem_FreePool(&stale, "caller.cpp", 3), "Mem_FreePool: pool already free \\(freepool at caller.cpp:3\\)");
  EXPECT_FATAL(Mem_EmptyPool(stale, "caller.cpp", 4),
               "Mem_EmptyPool: pool is already free \\(emptypool at caller.cpp:4\\)");
  // Freeing null is the one harmless case.
  MEM_FREE(nullptr);
}

TEST_F(MemTest, PoolRecordsAndTheirGuardWords) {
  std::string longname(200, 'n');
  MemPool* named = MEM_ALLOCPOOL(longname.c_str(), 0, nullptr);
  // Pool names are cut to 127 characters plus the terminator; the longer name is accepted, not
  // refused.
  EXPECT_EQ(std::string(named->name), longname.substr(0, 127));
  EXPECT_FATAL(
      {
        named->sentinel2 ^= 1;
        MEM_FREEPOOL(&named);
      },
      "Mem_FreePool: trashed pool sentinel 2");
  EXPECT_FATAL(
      {
        named->sentinel1 ^= 1;
        MEM_EMPTYPOOL(named);
      },
      "Mem_EmptyPool: trashed pool sentinel 2");
  EXPECT_FATAL(
      {
        named->sentinel2 ^= 1;
        MEM_EMPTYPOOL(named);
      },
      "Mem_EmptyPool: trashed pool sentinel 1");
  EXPECT_FATAL(
      {
        named->sentinel1 ^= 1;
        MEM_CHECKSENTINELSGLOBAL();
      },
      "Mem_CheckSentinelsGlobal: trashed pool sentinel 1");
  // The sentinels were altered only in the child processes, so this pool is still intact and frees
  // normally.
  MEM_FREEPOOL(&named);
  MemPool* none = nullptr;
  MEM_FREEPOOL(&none);  // a null pool variable is a no-op
}

TEST_F(MemTest, ChildPoolsAreEmptiedAndFreedWithTheirParent) {
  MemPool* child = MEM_ALLOCPOOL("child", 0, pool);
  MemPool* grandchild = MEM_ALLOCPOOL("grandchild", 0, child);
  MemPool* unrelated = MEM_ALLOCPOOL("unrelated", 0, nullptr);
  void* a = MEM_ALLOC(pool, 5);
  void* b = MEM_ALLOC(child, 6);
  void* c = MEM_ALLOC(grandchild, 7);
  void* d = MEM_ALLOC(unrelated, 8);

  // Emptying reaches down through child and grandchild but keeps the pool records themselves, so
  // reading their totals below is valid. The unrelated pool shows that the walk stays within the
  // family.
  MEM_EMPTYPOOL(pool);
  for (void* p : {a, b, c}) EXPECT_FALSE(Mem_IsLiveBlock(p));
  EXPECT_TRUE(Mem_IsLiveBlock(d));
  EXPECT_EQ(child->totalsize, 0u);
  EXPECT_EQ(grandchild->realsize, sizeof(MemPool));

  // Allocating again shows that an emptied pool is still usable, and gives the following free a
  // live block to release at the deepest level.
  c = MEM_ALLOC(grandchild, 7);
  MEM_FREEPOOL(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_FALSE(Mem_IsLiveBlock(c));
  EXPECT_TRUE(Mem_IsLiveBlockOfPool(unrelated, d));
  // Only the variable passed to MEM_FREEPOOL becomes null; child still holds the address of a
  // freed pool. Checked mode is turned on so that this stale pointer is recognised.
  Cvar_SetQuick(&developer_memorydebug, "1");
  EXPECT_FATAL(MEM_EMPTYPOOL(child), "Mem_EmptyPool: pool is already free");
  Cvar_SetQuick(&developer_memorydebug, "0");
  MEM_FREEPOOL(&unrelated);
}

TEST_F(MemTest, MemlistShowsTheChangeOnceAndListsBlocks) {
  ConsoleCapture capture;
  void* p = MEM_ALLOC(pool, 5000);
  Cmd_RunLine("memlist", CmdSource_Console);
  std::string first = capture.Text();
  EXPECT_NE(first.find("memory pool list:\nsize    name\n"), std::string::npos);
  // 5000 bytes is about 4.9k and shows as 5k; the actual figure is higher because it includes the
  // headers and the pool record. The change is measured from the previous listing, and this pool
  // has not been listed before.
  EXPECT_NE(first.find("\n         5k (         6k actual) mem test (+5000 byte change) \n"), std::string::npos)
      << first;
  EXPECT_NE(first.find("Temporary Memory (+"), std::string::npos);
  // No block lines in the pool list (the totals after it name leaks).
  EXPECT_EQ(first.substr(0, first.find(" memory pools, totalling")).find("bytes allocated at"), std::string::npos)
      << first;
  EXPECT_NE(first.find(" memory pools, totalling "), std::string::npos);
  EXPECT_NE(first.find("total allocated size: "), std::string::npos);

  capture.Clear();
  // Nothing was allocated since the first listing, so the change is now +0. Giving an argument
  // adds a line for each block with its size and origin.
  Cmd_RunLine("memlist 4", CmdSource_Console);
  std::string second = capture.Text();
  EXPECT_NE(second.find("mem test (+0 byte change) \n      5000 bytes allocated at "), std::string::npos) << second;
  EXPECT_NE(second.find("mem_test.cpp:"), std::string::npos);

  capture.Clear();
  Cmd_RunLine("memlist 1 2", CmdSource_Console);
  // More than one argument prints the usage text and nothing else, which is why the whole capture
  // is compared.
  EXPECT_EQ(capture.Text(), "MemList_f: unrecognized options\nusage: memlist [all]\n");
  MEM_FREE(p);
}

TEST_F(MemTest, TotalsNameTheBlocksLeftInTemporaryPools) {
  MemPool* temp = MEM_ALLOCPOOL("scratch", POOLFLAG_TEMP, nullptr);
  // The result is dropped on purpose: a live block in a POOLFLAG_TEMP pool is what the report
  // calls a leak. Freeing the pool at the end releases it.
  MEM_ALLOC(temp, 300);
  ConsoleCapture capture;
  Mem_ReportTotals();
  std::string text = capture.Text();
  char expected[128];
  // The address differs from run to run, so the expected text is built with the same %p form. 300
  // bytes is about 0.0003MB, printed as 0.000.
  snprintf(expected, sizeof(expected),
           "Memory pool %p has sprung a leak totalling 300 bytes (0.000MB)!  Listing contents...\n",
           static_cast<void*>(temp));
  EXPECT_NE(text.find(std::string(expected) + "       300 bytes allocated at "), std::string::npos) << text;
  MEM_FREEPOOL(&temp);
}

// Adds an array of 24-byte records, 4 to each block, on top of the base pool. The array allocates
// from that pool, so it is set up after it and released before it.
class ExpandableArrayTest : public MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Mem_ExpandableArray_Setup(&array, pool, 24, 4);
  }
  void TearDown() override {
    Mem_ExpandableArray_Release(&array);
    EXPECT_EQ(array.arrays, nullptr);
    MemTest::TearDown();
  }
  MemExpandableArray array;
};

TEST_F(ExpandableArrayTest, RecordsAreReusedAndIndexed) {
  unsigned char* records[5];
  // The fifth record does not fit the first array of 4 and forces a second one. The 0x77 fill
  // shows later whether a reused record is cleared.
  for (auto& r : records) {
    r = static_cast<unsigned char*>(Mem_ExpandableArray_TakeRecord(&array));
    ASSERT_NE(r, nullptr);
    memset(r, 0x77, 24);
  }
  EXPECT_EQ(array.numarrays, 2u);
  EXPECT_EQ(Mem_ExpandableArray_UsedSpan(&array), 5u);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, i), records[i]);
  // Index 5 lies in the second array but is not taken; index 8 is past both arrays (2 * 4). Both
  // give null, so callers can loop over indexes without knowing which case they hit.
  EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, 5), nullptr);
  EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, 8), nullptr);

  Mem_ExpandableArray_FreeRecord(&array, records[1]);
  EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, 1), nullptr);
  unsigned char* again = static_cast<unsigned char*>(Mem_ExpandableArray_TakeRecord(&array));
  EXPECT_EQ(again, records[1]);
  for (int i = 0; i < 24; i++) EXPECT_EQ(again[i], 0);

  Mem_ExpandableArray_FreeRecord(&array, records[4]);
  // The span is the highest used index plus one, not a count of records: freeing index 4 brings it
  // from 5 to 4.
  EXPECT_EQ(Mem_ExpandableArray_UsedSpan(&array), 4u);
  int outside = 0;
  Mem_ExpandableArray_FreeRecord(&array, &outside);  // in no array: ignored

  // An address inside an array that is not the start of a record is fatal, whereas one outside
  // every array, as above, is ignored.
  EXPECT_FATAL(Mem_ExpandableArray_FreeRecord(&array, records[2] + 3),
               "Mem_ExpandableArray_FreeRecord: no such record");
  EXPECT_FATAL(Mem_ExpandableArray_FreeRecord(&array, records[4]),
               "Mem_ExpandableArray_FreeRecord: record .* is already free!");
}

// A new array's memory is not cleared as a whole (the checked mode fills it
// with 0xAF): its slots still read free and each record comes out zero.
TEST_F(ExpandableArrayTest, NewArraysStartFreeOverUnclearedMemory) {
  Cvar_SetQuick(&developer_memorydebug, "1");
  unsigned char* first = static_cast<unsigned char*>(Mem_ExpandableArray_TakeRecord(&array));
  ASSERT_NE(first, nullptr);
  for (uint32_t i = 1; i < 4; i++) EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, i), nullptr) << i;
  EXPECT_EQ(Mem_ExpandableArray_UsedSpan(&array), 1u);
  // Takes index 2 while index 1 is still free, leaving a gap. The next TakeRecord must fill that
  // gap, at first + 24, and not go on to index 3.
  unsigned char* third = static_cast<unsigned char*>(Mem_ExpandableArray_TakeRecordIndex(&array, 2));
  ASSERT_NE(third, nullptr);
  for (const unsigned char* r : {first, third})
    for (int i = 0; i < 24; i++) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(Mem_ExpandableArray_TakeRecord(&array), first + 24) << "the first free slot";
}

TEST_F(ExpandableArrayTest, TakingFromANumberedArray) {
  // No array exists yet, so only number 0, the next one to be created, is allowed. Once array 0 is
  // there, number 1 becomes valid in the same way.
  EXPECT_EQ(Mem_ExpandableArray_TakeRecordAt(&array, 1), nullptr);  // beyond the arrays in use
  void* first = Mem_ExpandableArray_TakeRecordAt(&array, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, 0), first);
  for (int i = 0; i < 3; i++) ASSERT_NE(Mem_ExpandableArray_TakeRecordAt(&array, 0), nullptr);
  EXPECT_EQ(Mem_ExpandableArray_TakeRecordAt(&array, 0), nullptr);  // full
  void* second = Mem_ExpandableArray_TakeRecordAt(&array, 1);
  // Indexes run on across the arrays: slot 0 of array 1 is 1 * 4 + 0 = 4.
  EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, 4), second);
  EXPECT_EQ(Mem_ExpandableArray_UsedSpan(&array), 5u);
}

TEST_F(ExpandableArrayTest, GrowingTheListMovesNoRecord) {
  Mem_ExpandableArray_Release(&array);
  // One record per array makes each take add an array, so 129 takes outgrow a list of 128 entries
  // and leave it at 256. Only the list of arrays may be reallocated then; record pointers held by
  // callers must stay valid.
  Mem_ExpandableArray_Setup(&array, pool, 8, 1);
  void* records[129];
  for (auto& r : records) ASSERT_NE(r = Mem_ExpandableArray_TakeRecord(&array), nullptr);
  EXPECT_EQ(array.numarrays, 129u);
  EXPECT_EQ(array.maxarrays, 256u);
  for (uint32_t i = 0; i < 129; i++) EXPECT_EQ(Mem_ExpandableArray_LookupIndex(&array, i), records[i]);
}

TEST_F(ExpandableArrayTest, ImpossibleRecordSizesFail) {
  Mem_ExpandableArray_Release(&array);
  // Four records of SIZE_MAX / 2 bytes overflow size_t when multiplied, so the take must fail and
  // must not count an array it could not allocate.
  Mem_ExpandableArray_Setup(&array, pool, SIZE_MAX / 2, 4);
  EXPECT_EQ(Mem_ExpandableArray_TakeRecord(&array), nullptr);
  EXPECT_EQ(array.numarrays, 0u);
  Mem_ExpandableArray_Release(&array);
  // Setup accepts the null pool because it allocates nothing; the error appears at the first take.
  // That happens in the child process, so TearDown here releases an array that is still empty.
  Mem_ExpandableArray_Setup(&array, nullptr, 8, 4);
  EXPECT_FATAL(Mem_ExpandableArray_TakeRecord(&array), "Mem_Alloc: pool == NULL");
}

}  // namespace
