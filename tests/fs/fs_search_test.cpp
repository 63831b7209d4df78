// Wildcard search over packs and directories, the path-name helpers, and
// the console commands exec, dir, ls, path and which over a pk3 and a PACK
// written by Python.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"

// Pattern searches are copied into plain lists of names, so tests can compare a whole result,
// order included; a search without matches gives an empty list. The FsSearch tests each start from
// a fresh tree of one pk3, one PACK and loose files, and check searches, path kinds and exact
// console output on it. The last test covers the path-name helpers, which work on strings alone
// and need no files.
static std::vector<std::string> Search(const char* pattern) {
  std::vector<std::string> names;
  FileSearch* search = FS_SearchFiles(pattern, true, true);
  if (!search) return names;
  for (int i = 0; i < search->numfilenames; i++) names.push_back(search->filenames[i]);
  FS_FreeSearchResult(search);
  return names;
}

using Names = std::vector<std::string>;

class FsSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("fs_search");
    // The 4000-byte comment sits after the zip's end record, so a reader has to look backwards for
    // that record. game.cfg is deflated while the other pk3 entries are stored, and maps/lvl1.bsp
    // is in both packs to give a duplicate.
    RunPython(std::string(kPythonPrelude) + R"PY(
pk3('kv1/game.pk3', [('maps/lvl1.bsp', b'bsp1'), ('maps/Lvl2.bsp', b'bsp2'), ('maps/sub/deep.bsp', b'deep'),
                     ('game.cfg', b'set pk3_var from_pk3\n', zipfile.ZIP_DEFLATED)],
    comment=b'x' * 4000)
pak('kv1/base.pak', [('maps/lvl1.bsp', b'old'), ('maps/lvl3.bsp', b'bsp3'), ('pak.cfg', b'set pak_var from_pak\n')])
write('kv1/maps/lvl4.bsp', b'bsp4')
write('kv1/maps/notes.txt', b'n')
write('kv1/cfg/one.cfg', b'')
write('kv1/cfg/two.CFG', b'')
write('kv1/cfg/deeper/three.cfg', b'')
write('kv1/top.cfg', b'')
)PY");
    FsTestStart({"-nohome"});
  }
  // Kept as a member so the scratch directory outlives SetUp and lasts through the test body.
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(FsSearch, PatternsOverPacksAndDirectories) {
  // lvl1.bsp is in two packs but is listed once, and the order ignores case, which puts Lvl2
  // between lvl1 and lvl3.
  EXPECT_EQ(Search("maps/*.bsp"), (Names{"maps/lvl1.bsp", "maps/Lvl2.bsp", "maps/lvl3.bsp", "maps/lvl4.bsp"}));
  // Exactly one directory level matches: top.cfg has none and cfg/deeper/three.cfg has two. Case
  // is ignored, so two.CFG counts.
  EXPECT_EQ(Search("*/*.cfg"), (Names{"cfg/one.cfg", "cfg/two.CFG"}));
  EXPECT_EQ(Search("maps/*/*.bsp"), (Names{"maps/sub/deep.bsp"}));
  EXPECT_EQ(Search("maps/lvl?.BSP"), (Names{"maps/lvl1.bsp", "maps/Lvl2.bsp", "maps/lvl3.bsp", "maps/lvl4.bsp"}));
  EXPECT_EQ(Search("cfg/deeper/three.cfg"), (Names{"cfg/deeper/three.cfg"}));
  EXPECT_EQ(Search("nothing*"), Names{});
  // Pack entries give their directories; '*' stays in one level.
  EXPECT_EQ(Search("*"), (Names{"base.pak", "cfg", "game.cfg", "game.pk3", "maps", "pak.cfg", "top.cfg"}));

  ConsoleCapture out;
  EXPECT_EQ(Search("./maps/*"), Names{});
  EXPECT_EQ(Search("/etc/*"), Names{});
  EXPECT_EQ(out.Text(),
            "Don't use punctuation at the beginning of a search pattern!\n"
            "Don't use punctuation at the beginning of a search pattern!\n");
}

TEST_F(FsSearch, KindsOfNames) {
  // 1 is a file, in a pack or loose, 2 a directory and 0 nothing. The Os variants below skip the
  // search path, hence their kv1/ prefix.
  EXPECT_EQ(FS_PathKind("maps/lvl1.bsp"), 1);
  EXPECT_EQ(FS_PathKind("maps/lvl4.bsp"), 1);
  EXPECT_EQ(FS_PathKind("cfg"), 2);
  EXPECT_EQ(FS_PathKind("absent"), 0);
  EXPECT_EQ(FS_OsPathKind("kv1/cfg"), 2);
  EXPECT_EQ(FS_OsPathKind("kv1/top.cfg"), 1);
  EXPECT_TRUE(FS_OsHasFile("kv1"));
  EXPECT_FALSE(FS_OsHasFile("kv1/absent"));
  EXPECT_TRUE(FS_MakeOneDir("kv1/newdir"));
  // False because the directory now exists, not only when it cannot be made.
  EXPECT_FALSE(FS_MakeOneDir("kv1/newdir"));
}

TEST_F(FsSearch, ConsoleCommands) {
  RunCommand("exec game.cfg");
  RunCommand("exec pak.cfg");
  // game.cfg is deflated, so without zlib its line never runs and the variable reads as "". The
  // PACK entry is uncompressed and works either way.
  EXPECT_STREQ(Cvar_StringOf("pk3_var"), FS_ZlibAvailable() ? "from_pk3" : "");
  EXPECT_STREQ(Cvar_StringOf("pak_var"), "from_pak");

  ConsoleCapture out;
  RunCommand("path");
  RunCommand("which maps/lvl1.bsp");
  RunCommand("which maps/lvl3.bsp");
  RunCommand("which maps/lvl4.bsp");
  RunCommand("which nowhere.bsp");
  RunCommand("which");
  RunCommand("dir maps/*.bsp");
  RunCommand("dir *.nothing");
  RunCommand("dir a b");
  EXPECT_EQ(out.Text(),
            "Current search path:\n"
            "kv1/\n"
            "kv1/game.pk3 (4 files)\n"
            "kv1/base.pak (3 files)\n"
            "maps/lvl1.bsp is in package game.pk3\n"
            "maps/lvl3.bsp is in package base.pak\n"
            "maps/lvl4.bsp is file kv1/maps/lvl4.bsp\n"
            "nowhere.bsp isn't anywhere\n"
            "usage:\nwhich <file>\n"
            "maps/lvl1.bsp\nmaps/Lvl2.bsp\nmaps/lvl3.bsp\nmaps/lvl4.bsp\n"
            "No files found.\n"
            "usage:\ndir [path/pattern]\n");
}

TEST_F(FsSearch, LsFillsTheConsoleWidth) {
  for (int i = 0; i < 10; i++) dir_->WriteFile("kv1/lsname_0" + std::to_string(i), "");
  ASSERT_EQ(con_linewidth, 80);
  ConsoleCapture out;
  // Eight names of nine letters with seven spaces take 79 of the 80 columns; a ninth would need
  // 89.
  RunCommand("ls lsname_*");
  EXPECT_EQ(out.Text(),
            "lsname_00 lsname_01 lsname_02 lsname_03 lsname_04 lsname_05 lsname_06 lsname_07\n"
            "lsname_08 lsname_09\n");
  out.Clear();
  con_linewidth = 15;  // room for one column only
  EXPECT_EQ(FS_ListInColumns("lsname_0?", false), 10);
  con_linewidth = 80;
  // Each line is nine letters and a newline, so the first 20 characters are exactly two lines.
  EXPECT_EQ(out.Text().substr(0, 20), "lsname_00\nlsname_01\n");
}

TEST(FsPathNames, Helpers) {
  struct Case {
    const char* path;
    // Only a dot in the last component counts, and only the last such dot: "b.tar.gz" gives "gz",
    // "dir.x/file" gives nothing.
    const char* extension;
    const char* base;
    const char* stripped;
  } cases[] = {
      {"dir.x/file", "", "file", "dir.x/file"},
      {"a/b.tar.gz", "gz", "b.tar.gz", "a/b.tar"},
      {"c:\\x\\y.txt", "txt", "y.txt", "c:\\x\\y"},
      {"noext", "", "noext", "noext"},
      {"maps/", "", "", "maps/"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FS_ExtensionOf(c.path), c.extension) << c.path;
    EXPECT_STREQ(FS_BaseNameOf(c.path), c.base) << c.path;
    char out[64];
    FS_CopyWithoutExtension(c.path, out, sizeof(out));
    EXPECT_STREQ(out, c.stripped) << c.path;
  }
  // Four bytes hold three letters and the terminating zero.
  char small[4] = "zzz";
  FS_CopyWithoutExtension("abcdef.txt", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
  // With size 0 nothing is written, not even a terminator, so the earlier "abc" remains.
  FS_CopyWithoutExtension("abcdef.txt", small, 0);
  EXPECT_STREQ(small, "abc");

  struct Ext {
    const char* path;
    const char* result;
  } exts[] = {{"autoexec", "autoexec.cfg"}, {"maps/lvl1.bsp", "maps/lvl1.bsp"}, {".rc", ".rc.cfg"},
              {"dir.d/name", "dir.d/name.cfg"}};
  for (const Ext& e : exts) {
    char buffer[64];
    strcpy(buffer, e.path);
    FS_AddMissingExtension(buffer, ".cfg", sizeof(buffer));
    EXPECT_STREQ(buffer, e.result) << e.path;
  }
  // "abcde.cfg" needs ten bytes; in eight, the added extension is cut to ".c" and the terminator
  // still fits.
  char tight[8] = "abcde";
  FS_AddMissingExtension(tight, ".cfg", sizeof(tight));
  EXPECT_STREQ(tight, "abcde.c");
}
