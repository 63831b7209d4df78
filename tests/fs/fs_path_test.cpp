// The search path: path classes, mounting order of game directories and
// packs, lookups, switching game directories, virtual packs, descriptions,
// the console log at start-up and the safety of every writer.
#include <unistd.h>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"

// Most tests here lay out a small tree of game directories and packs in a ScratchDir, start the
// file system on it through FsTestStart, then compare file contents, globals and console text. The
// tree comes first because FsTestStart builds the search path from what is on disk. File contents
// name their origin, so a lookup shows which copy won. Commands and cvars act on state shared by
// the whole process, so a test that changes a global by hand puts it back.
TEST(FsPathClasses, ClassifyPath) {
  struct Case {
    const char* path;
    bool gamedir;
    // 0 is an accepted path. 1 marks a backslash, a colon or a double slash. 2 marks climbing up,
    // an absolute path, a component that starts with a dot, a dot in a directory name, or an empty
    // path. A dot inside the last name is fine for a file ("config.cfg") but not with gamedir set
    // ("ctf.x").
    int expected;
  } cases[] = {
      {"maps/lvl1.bsp", false, 0}, {"config.cfg", false, 0}, {"sound/misc/talk.wav", false, 0},
      {"a\\b.txt", false, 1},      {"c:x.txt", false, 1},    {"a//b.txt", false, 1},
      {"../x", false, 2},          {"/etc/passwd", false, 2}, {"a/../b", false, 2},
      {"dir.x/file", false, 2},    {"a/.hidden", false, 2},   {"", false, 2},
      {"ctf", true, 0},            {"ctf.x", true, 2},        {"ctf/", true, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(FS_ClassifyPath(c.path, c.gamedir), c.expected) << c.path;
}

// kv1 with loose files and packs of both kinds, and two mods.
static void WriteGameTree() {
  // Names are repeated across places with different contents: both.txt reads "base", "mod1" or
  // "mod2" depending on the copy found. The copy under home/ comes into play when a test passes
  // -userdir.
  RunPython(std::string(kPythonPrelude) + R"PY(
write('kv1/loose.txt', b'loose')
write('kv1/both.txt', b'base')
write('kv1/base.txt', b'base')
pk3('kv1/a.pk3', [('loose.txt', b'pk3'), ('twopk3.txt', b'a'), ('pakvs.txt', b'pk3'),
                  ('Sound/Hit.wav', b'hit')])
pk3('kv1/b.pk3', [('twopk3.txt', b'b')])
pak('kv1/z.pak', [('pakvs.txt', b'pak'), ('maps/UPPER.bsp', b'upper')])
write('mod1/both.txt', b'mod1')
write('mod1/m.txt', b'mod1')
write('mod1/u.txt', b'base copy')
write('mod2/both.txt', b'mod2')
write('home/mod1/u.txt', b'user copy')
)PY");
}

TEST(FsSearchPath, MountOrderAndOverrides) {
  ScratchDir dir("fs_path_order");
  WriteGameTree();
  FsTestStart({"-userdir", dir.Path() + "/home", "-game", "mod1", "-game", "mod2"});

  EXPECT_EQ(LoadText("loose.txt"), "loose");   // loose files before the directory's packs
  EXPECT_EQ(LoadText("twopk3.txt"), "b");      // the pk3 whose name sorts last
  EXPECT_EQ(LoadText("pakvs.txt"), "pk3");     // pk3 before pak whatever the names
  EXPECT_EQ(LoadText("both.txt"), "mod2");     // a later -game overrides an earlier one
  EXPECT_EQ(LoadText("m.txt"), "mod1");
  EXPECT_EQ(LoadText("base.txt"), "base");
  EXPECT_EQ(LoadText("u.txt"), "user copy");   // the user copy before the base copy
  // Writes go to the last -game directory, below the user directory when there is one. The fixture
  // never creates home/mod2, so the value does not depend on it existing.
  EXPECT_STREQ(fs_writedir, (dir.Path() + "/home/mod2/").c_str());
  EXPECT_STREQ(fs_gamedir.string, "mod1 mod2");
  EXPECT_STREQ(scr_screenshot_name.string, "mod2");
  EXPECT_STREQ(fs_modname, "mod2");

  ConsoleCapture out;
  RunCommand("path");
  std::string home = dir.Path() + "/home/";
  // The listing runs from highest priority to lowest. Within a game directory the user copy and
  // the base copy both precede the packs, and directories that do not exist on disk, such as
  // home/kv1, are listed too.
  EXPECT_EQ(out.Text(), "Current search path:\n" + home + "mod2/\nmod2/\n" + home + "mod1/\nmod1/\n" + home +
                            "kv1/\nkv1/\nkv1/b.pk3 (1 files)\nkv1/a.pk3 (4 files)\nkv1/z.pak (2 files)\n");
}

TEST(FsSearchPath, PackLookupsFollowTheArchiveKind) {
  ScratchDir dir("fs_path_case");
  WriteGameTree();
  // With -nohome no user directory joins the search path, so the results depend on the scratch
  // tree alone.
  FsTestStart({"-nohome"});
  EXPECT_TRUE(FS_HasFile("maps/UPPER.bsp"));
  EXPECT_FALSE(FS_HasFile("maps/upper.bsp"));  // PACK names are exact
  EXPECT_EQ(LoadText("sound/hit.WAV"), "hit");  // zip names ignore case
  EXPECT_STREQ(FS_WhichPack("sound/hit.wav"), "a.pk3");
  // Null covers both a loose file and a name found nowhere, so it cannot be used to test whether a
  // file exists.
  EXPECT_EQ(FS_WhichPack("base.txt"), nullptr);
  EXPECT_EQ(FS_WhichPack("nothing.txt"), nullptr);
}

TEST(FsSearchPath, EmptyPackFilesMarkDeletions) {
  ScratchDir dir("fs_path_delete");
  RunPython(std::string(kPythonPrelude) + R"PY(
write('kv1/gone.txt', b'old')
pk3('mod1/patch.pk3', [('gone.txt', b'')])
)PY");
  FsTestStart({"-nohome", "-game", "mod1"});
  // With the cvar off, the empty entry is an ordinary file of zero bytes: it wins over
  // kv1/gone.txt and loads as "", not as "<missing>".
  EXPECT_EQ(LoadText("gone.txt"), "");
  // The setting takes effect at the next lookup, with no rescan in between.
  Cvar_SetQuick(&fs_empty_files_in_pack_mark_deletions, "1");
  EXPECT_FALSE(FS_HasFile("gone.txt"));  // the loose file further down stays hidden
  EXPECT_EQ(LoadText("gone.txt"), "<missing>");
  Cvar_SetQuick(&fs_empty_files_in_pack_mark_deletions, "0");
}

TEST(FsGameDirs, SwitchingAndRefusals) {
  ScratchDir dir("fs_path_switch");
  WriteGameTree();
  FsTestStart({"-nohome", "-game", "mod1"});

  const char* other_case[] = {"MOD1"};
  // Asking for the active directory in another letter case succeeds, and the list keeps the
  // spelling "mod1".
  EXPECT_TRUE(FS_SetGameDirs(1, other_case, true, true));
  EXPECT_STREQ(fs_gamedirs[0], "mod1");

  struct Case {
    const char* command;
    const char* message;
  } refusals[] = {
      {"gamedir a b c d e f g h i j k l m n o p q", "Too many gamedirs (17 > 16)\n"},
      {"gamedir ../kv1", "Nasty gamedir name rejected: ../kv1\n"},
      {"gamedir mod.x", "Nasty gamedir name rejected: mod.x\n"},
      {"gamedir nothere", "Gamedir missing: nothere/\n"},
  };
  // Each refusal must leave the active list as it was. The first command passes a to q, 17 names,
  // one more than the limit.
  for (const Case& c : refusals) {
    ConsoleCapture out;
    RunCommand(c.command);
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.command << "\n" << out.Text();
    EXPECT_STREQ(fs_gamedir.string, "mod1");
  }
  {
    // A name longer than a game directory slot is refused, not cut short.
    std::string longname(FS_GAMEDIR_SIZE, 'm');
    // The directory has to exist, or the name could be refused as missing instead. FS_GAMEDIR_SIZE
    // letters leave no room for the terminating zero, which makes this the shortest name that does
    // not fit.
    dir.WriteFile(longname + "/file.txt", "x");
    ConsoleCapture out;
    RunCommand("gamedir " + longname);
    EXPECT_NE(out.Text().find("Nasty gamedir name rejected: " + longname + "\n"), std::string::npos) << out.Text();
    EXPECT_STREQ(fs_gamedir.string, "mod1");
  }

  // The command replaces the list instead of adding to it, so m.txt, which exists only in mod1,
  // can no longer be found.
  RunCommand("gamedir mod2");
  EXPECT_STREQ(fs_gamedir.string, "mod2");
  EXPECT_EQ(LoadText("both.txt"), "mod2");
  EXPECT_EQ(LoadText("m.txt"), "<missing>");
  EXPECT_STREQ(fs_writedir, "mod2/");
  ConsoleCapture out;
  RunCommand("gamedir");
  EXPECT_EQ(out.Text(), "gamedirs active: mod2\n");
}

TEST(FsGameDirs, CommandLineTakesSixteenAndWarnsAboutMissingOnes) {
  ScratchDir dir("fs_path_many");
  // Capturing starts before FsTestStart because the warnings are printed while the paths are set
  // up.
  ConsoleCapture out;
  std::vector<std::string> options{"-nohome"};
  for (int i = 1; i <= 17; i++) {
    options.push_back("-game");
    options.push_back(std::string("g").append(std::to_string(i)));
  }
  FsTestStart(options);
  // Missing directories given on the command line still take a slot and only cause a warning,
  // unlike the gamedir command, which refuses them. The seventeenth is dropped without any
  // message.
  EXPECT_EQ(fs_numgamedirs, 16);
  EXPECT_STREQ(fs_gamedirs[15], "g16");
  std::string text = out.Text();
  EXPECT_NE(text.find("WARNING: base gamedir kv1/ not found!\n"), std::string::npos);
  EXPECT_NE(text.find("WARNING: -game g1/ not found!\n"), std::string::npos);
  EXPECT_EQ(text.find("g17"), std::string::npos);
}

TEST(FsGameDirs, OldConsoleLogIsRemovedOnlyAtStartUp) {
  ScratchDir dir("fs_path_condebug");
  dir.WriteFile("kv1/mconsole.log", "old log");
  FsTestStart({"-nohome", "-condebug"});
  EXPECT_FALSE(PathExists("kv1/mconsole.log"));
  // Start-up has removed the first log, so this one stands for a log in use. A rescan rebuilds the
  // search path and must leave it alone.
  dir.WriteFile("kv1/mconsole.log", "open log");
  RunCommand("fs_rescan");
  EXPECT_EQ(dir.ReadFile("kv1/mconsole.log"), "open log");
}

TEST(FsPacks, VirtualPackStandsInForAPk3) {
  ScratchDir dir("fs_path_pk3dir");
  dir.WriteFile("kv1/extra.pk3dir/docs/readme.txt", "virtual");
  FsTestStart({"-nohome"});
  EXPECT_EQ(LoadText("docs/readme.txt"), "virtual");
  // FS_WhichPack reports the name as if it were a real pk3, while the path and which commands
  // print the directory's own name with its "dir" ending.
  EXPECT_STREQ(FS_WhichPack("docs/readme.txt"), "extra.pk3");
  ConsoleCapture out;
  RunCommand("path");
  RunCommand("which docs/readme.txt");
  EXPECT_EQ(out.Text(),
            "Current search path:\nkv1/\nkv1/extra.pk3dir (virtual pack)\n"
            "docs/readme.txt is in virtual package extra.pk3dir\n");
}

TEST(FsPacks, NamedPackMountsOnceBehindPlainDirectories) {
  ScratchDir dir("fs_path_named");
  RunPython(std::string(kPythonPrelude) + "pk3('kv1/dl/new.pk3', [('fresh.txt', b'fresh')])\n");
  FsTestStart({"-nohome"});
  // Packs in a subdirectory such as dl/ are not mounted at start-up; they have to be asked for by
  // name.
  EXPECT_FALSE(FS_HasFile("fresh.txt"));
  // Starts as true so that the false checked below proves the call wrote it.
  bool already = true;
  EXPECT_TRUE(FS_MountNamedPack("dl/new.pk3", &already, true));
  EXPECT_FALSE(already);
  EXPECT_EQ(LoadText("fresh.txt"), "fresh");
  ASSERT_NE(fs_searchpaths->next, nullptr);
  // An entry without a pack is a plain directory. It stays at the head of the list, and the new
  // pack goes second.
  EXPECT_EQ(fs_searchpaths->pack, nullptr);
  ASSERT_NE(fs_searchpaths->next->pack, nullptr);
  EXPECT_STREQ(fs_searchpaths->next->pack->shortname, "dl/new.pk3");
  EXPECT_TRUE(FS_MountNamedPack("dl/new.pk3", &already, true));
  EXPECT_TRUE(already);

  ConsoleCapture out;
  EXPECT_FALSE(FS_MountNamedPack("missing.pk3", &already, false));
  // This path leads to a pack that does exist, so the refusal comes from the form of the name.
  EXPECT_FALSE(FS_MountNamedPack("../kv1/dl/new.pk3", &already, false));
  EXPECT_EQ(out.Text(),
            "could not find pak \"missing.pk3\"\n"
            "FS_MountNamedPack(\"../kv1/dl/new.pk3\"): nasty filename rejected\n");
}

TEST(FsGameDirs, DescriptionsOfGameDirectoriesInTheCurrentDirectory) {
  ScratchDir dir("fs_path_modinfo");
  dir.WriteFile("kv1/base.txt", "x");
  dir.WriteFile("mymod/modinfo.txt", "My Mod");
  dir.WriteFile("plain/file.txt", "x");
  FsTestStart({"-nohome"});
  ASSERT_EQ(fs_modinfo_count, 1);
  EXPECT_STREQ(fs_modinfo[0].dir, "mymod");
  EXPECT_STREQ(fs_modinfo[0].description, "My Mod");
  EXPECT_STREQ(FS_ProbeGameDir("mymod"), "My Mod");
  EXPECT_STREQ(FS_ProbeGameDir("plain"), "");
  // Compares pointers, not text: a missing directory gives this one marker, an existing one
  // without a description gives "", and an unacceptable name gives null.
  EXPECT_EQ(FS_ProbeGameDir("absent"), fs_gamedir_missing);
  EXPECT_EQ(FS_ProbeGameDir("a.b"), nullptr);
}

// Every way of writing a file refuses the unsafe forms with the rejection
// line and creates nothing anywhere.
TEST(FsWriters, UnsafePathsWriteNothing) {
  ScratchDir dir("fs_path_writers");
  dir.WriteFile("kv1/base.txt", "x");
  FsTestStart({"-nohome"});
  // The process id keeps test runs going on at the same time from sharing this name in /tmp.
  std::string outside = "/tmp/nf-fs-writer-" + std::to_string(getpid());
  const std::string unsafe[] = {"../escape.txt", outside, "a\\b.txt", "c:x.txt", "a//b.txt",
                                "sub/../../x.txt", ".hidden/x.txt", "dir.x/file.txt", "a/.b", ""};
  for (const std::string& path : unsafe) {
    const char* p = path.c_str();
    std::string rejection = "FS_OpenRealFile(\"" + path + "\", \"wb\", false): nasty filename rejected\n";
    ConsoleCapture out;
    EXPECT_EQ(FS_OpenRealFile(p, "wb", false), nullptr) << p;
    EXPECT_EQ(out.Text(), rejection) << p;

    out.Clear();
    EXPECT_FALSE(FS_WriteFile(p, "data", 4)) << p;
    // FS_WriteFile opens through FS_OpenRealFile, so the same rejection line comes first and its
    // own failure line follows.
    EXPECT_EQ(out.Text(), rejection + "FS_WriteFile: failed on " + path + "\n") << p;

    out.Clear();
    Con_AppendToFile(p, "%s", "data");
    // The append path asks for a quiet open, yet the rejection is still printed.
    EXPECT_EQ(out.Text(), "FS_OpenRealFile(\"" + path + "\", \"a\", true): nasty filename rejected\n") << p;
  }
  EXPECT_FALSE(PathExists(outside));
  EXPECT_FALSE(PathExists("escape.txt"));
  EXPECT_FALSE(PathExists(dir.Path() + "/../escape.txt"));
  // Would exist if the directories of "a//b.txt" or "a/.b" were made before the path was checked.
  EXPECT_FALSE(PathExists("kv1/a"));
  EXPECT_FALSE(PathExists("kv1/.hidden"));
  EXPECT_FALSE(PathExists("kv1/dir.x"));

  // An accepted path shows that the refusals above were not a general failure to write; the
  // missing saves directory is created on the way.
  EXPECT_TRUE(FS_WriteFile("saves/ok.txt", "data", 4));
  EXPECT_EQ(dir.ReadFile("kv1/saves/ok.txt"), "data");
}

TEST(FsWriters, NoWriteDirectoryMeansTheCurrentOne) {
  ScratchDir dir("fs_path_early");
  FsTestStart({"-nohome"});
  char saved[FS_PATH_SIZE];
  memcpy(saved, fs_writedir, sizeof(saved));
  fs_writedir[0] = 0;
  EXPECT_TRUE(FS_WriteFile("early.txt", "e", 1));
  // Put back before the result is read, because later tests in this process use the same global.
  memcpy(fs_writedir, saved, sizeof(saved));
  EXPECT_EQ(dir.ReadFile("early.txt"), "e");
}
