// The file-search and pack builtins over a game directory holding a zip
// pack written by Python's zipfile and plain files: wildcard listings of
// both, the handle and file-number checks with the result word they leave,
// running out of handles, and patterns that would reach outside the game
// data.
#include "core/python_oracle.h"
#include "fs/fs.h"
#include "vm/builtins_support.h"

namespace {

// Opens searches through the builtins and reads them back the way a program would. A handle is the
// index of a slot in the current instance's opensearches, carried as a float: search_begin fills
// the lowest free slot, search_getsize and search_getfilename read it, and search_end releases it.
// Begin and Names wrap that sequence for the tests. The fixture lays out a pack and loose files
// that share the maps directory, so one listing has to merge both.
const char* const kProgram = "function main()\n  done\nend\n";

class SearchBuiltinTest : public BuiltinFixture {
 protected:
  SearchBuiltinTest() : BuiltinFixture("vm_builtins_search") {}
  // The base SetUp has already started the engine, but before the pack existed; the second
  // VmTest_Start is what brings it in, so it has to follow the writes.
  void SetUp() override {
    BuiltinFixture::SetUp();
    bool ok;
    RunPython(
        "import zipfile\n"
        "with zipfile.ZipFile('kv1/pak0.pk3', 'w') as z:\n"
        "    z.writestr('maps/a.bsp', b'A')\n"
        "    z.writestr(zipfile.ZipInfo('maps/B.bsp'), b'B' * 100, compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('sound/x.wav', b'X')\n",
        &ok);
    ASSERT_TRUE(ok);
    dir_.WriteFile("kv1/maps/c.bsp", "C");
    dir_.WriteFile("kv1/maps/notes.txt", "N");
    dir_.WriteFile("kv1/maps/sub/d.bsp", "D");
    dir_.WriteFile("outside.txt", "secret");
    VmTest_Start();  // mounts the pack
    Load(kProgram);
  }
  // Runs before the base TearDown, which sets prvm_current to null; slots a test left open still
  // own results that must be freed through the instance.
  void TearDown() override {
    for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) {
      if (!prvm_current->opensearches[i]) continue;
      FS_FreeSearchResult(prvm_current->opensearches[i]);
      prvm_current->opensearches[i] = nullptr;
    }
    BuiltinFixture::TearDown();
  }
  // Returns the handle, -1 when nothing was found or the pattern was refused, or -2 when no slot
  // is free.
  float Begin(const char* pattern) {
    CallBuiltin(VM_search_begin, {S(pattern), F(1), F(0)});
    return ResultFloat();
  }
  // Needs an open handle: on a bad one search_getsize leaves the return word alone, and the count
  // would be whatever the last call left there.
  std::vector<std::string> Names(float handle) {
    CallBuiltin(VM_search_getsize, {F(handle)});
    int count = static_cast<int>(ResultFloat());
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
      CallBuiltin(VM_search_getfilename, {F(handle), F(static_cast<float>(i))});
      names.push_back(ResultString());
    }
    return names;
  }
};

TEST_F(SearchBuiltinTest, ListsPackAndDirectoryFilesSorted) {
  float handle = Begin("maps/*.bsp");
  ASSERT_EQ(handle, 0);
  // The order ignores letter case, as byte order would put maps/B.bsp first. The star does not
  // cross a slash, so maps/sub/d.bsp is missing.
  EXPECT_EQ(Names(handle), (std::vector<std::string>{"maps/a.bsp", "maps/B.bsp", "maps/c.bsp"}));
  float other = Begin("maps/*/?.BSP");
  EXPECT_EQ(other, 1);
  EXPECT_EQ(Names(other), std::vector<std::string>{"maps/sub/d.bsp"});
  // Directories are listed too, and sound is known only from the path of a pack entry.
  float everything = Begin("*");
  EXPECT_EQ(Names(everything), (std::vector<std::string>{"maps", "pak0.pk3", "progs.dat", "sound"}));

  CallBuiltin(VM_whichpack, {S("maps/B.bsp")});
  EXPECT_EQ(ResultString(), "pak0.pk3");
  CallBuiltin(VM_whichpack, {S("maps/c.bsp")});
  EXPECT_EQ(ResultString(), "");
  CallBuiltin(VM_whichpack, {S("maps/none.bsp")});
  EXPECT_EQ(ResultString(), "");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(Console(), "");
}

TEST_F(SearchBuiltinTest, NoMatchUsesNoSlot) {
  EXPECT_EQ(Begin("maps/*.none"), -1);
  EXPECT_EQ(Begin("sound/*"), 0);
  EXPECT_EQ(Begin("maps/*.none"), -1);
  EXPECT_EQ(Begin("sound/*"), 1);
  // Slot 1 stays open, so the next search shows that the freed slot 0 is taken again before slot
  // 2.
  CallBuiltin(VM_search_end, {F(0)});
  EXPECT_EQ(prvm_current->opensearches[0], nullptr);
  EXPECT_EQ(Begin("sound/*"), 0);
}

TEST_F(SearchBuiltinTest, RunsOutAfter128Handles) {
  for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) ASSERT_EQ(Begin("sound/*"), i);
  ClearReports();
  EXPECT_EQ(Begin("sound/*"), -2);
  EXPECT_EQ(Console(), "VM_search_begin: server ran out of search handles (128)\n");
}

TEST_F(SearchBuiltinTest, BadHandlesAndNumbersWarnAndLeaveTheResult) {
  float handle = Begin("maps/*.bsp");
  CallBuiltin(VM_search_end, {F(handle)});
  // Handles outside 0 to 127 are reported as invalid; those in range whose slot is empty are
  // reported as no such handle.
  struct Case {
    VmBuiltin builtin;
    std::initializer_list<VmArg> args;
    const char* warning;
  } cases[] = {
      {VM_search_getsize, {F(0)}, "VM_search_getsize: no such handle 0 in server\n"},
      {VM_search_getsize, {F(128)}, "VM_search_getsize: invalid handle 128 used in server\n"},
      {VM_search_getfilename, {F(-1), F(0)}, "VM_search_getfilename: invalid handle -1 used in server\n"},
      {VM_search_getfilename, {F(5), F(0)}, "VM_search_getfilename: no such handle 5 in server\n"},
      {VM_search_end, {F(0)}, "VM_search_end: no such handle 0 in server\n"},
      {VM_search_end, {F(1000)}, "VM_search_end: invalid handle 1000 used in server\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    ClearReports();
    // A marker value: a refused call writes no result, so the return word must still hold 31
    // afterwards.
    prvm_current->globals[OFS_RETURN].f = 31;
    CallBuiltin(c.builtin, c.args);
    EXPECT_EQ(Console(), c.warning);
    EXPECT_EQ(ResultFloat(), 31);
  }

  handle = Begin("maps/*.bsp");
  for (float n : {3.0f, -1.0f}) {
    ClearReports();
    prvm_current->globals[OFS_RETURN].f = 31;
    CallBuiltin(VM_search_getfilename, {F(handle), F(n)});
    EXPECT_EQ(ResultFloat(), 31);
    EXPECT_EQ(Console(), "VM_search_getfilename: invalid filenum " + std::to_string(static_cast<int>(n)) +
                             " in server\n");
  }
  // The size check message names the menu's builtin.
  CallBuiltin(VM_search_getsize, {F(handle), F(0)});
  EXPECT_EQ(vmtest_errors, "VM_M_search_getsize wrong parameter count 2 (1 expected ) !\n");
}

TEST_F(SearchBuiltinTest, BadPatternIsReportedAndStillSearched) {
  dir_.WriteFile("kv1/ lead.txt", "L");
  float handle = Begin(" lead*");
  EXPECT_EQ(vmtest_errors, "server: Bad string\n");
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(Names(handle), std::vector<std::string>{" lead.txt"});
}

TEST_F(SearchBuiltinTest, PatternsCannotLeaveTheGameData) {
  // The directory search joins the pattern to the game directory, so these
  // would list the scratch directory's own files.
  for (const char* pattern : {"maps/../../*", "../*", "maps/..", "maps/../../outside.txt"}) {
    SCOPED_TRACE(pattern);
    ClearReports();
    // -1 is also the answer when nothing matches, so the message is what proves the refusal.
    EXPECT_EQ(Begin(pattern), -1);
    EXPECT_EQ(Console(), std::string("VM_search_begin: server dangerous search pattern \"") + pattern +
                             "\" not allowed.\n");
  }
  for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) EXPECT_EQ(prvm_current->opensearches[i], nullptr);
}

}  // namespace
