// The zip appended to the program file: mounted ahead of everything, and
// its "nightforge.opt" extends the command line before the game mode and
// the directories are chosen.
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include "core/console.h"
#include "fs/fs_test_support.h"

TEST(FsSelfPack, ProgramFileWithAppendedZip) {
  NfTest_StartCore();
  ScratchDir dir("fs_selfpack");
  // A stand-in program with a zip appended, as "cat engine opts.zip > engine2" makes.
  RunPython(std::string(kPythonPrelude) + R"PY(
words = ['-nohome', '-game', 'selfmod'] + ['w%d' % i for i in range(3, 300)]
pk3('opts.zip', [('nightforge.opt', ('\n'.join(' '.join(words[i:i + 7]) for i in range(0, 300, 7)) + '\n').encode()),
                 ('both.txt', b'self'), ('self.txt', b'from the program', zipfile.ZIP_STORED)],
    comment=b'appended options')
program = b'\x7fELF' + bytes(range(256)) * 40
write('engine2', program + open('opts.zip', 'rb').read())
)PY");
  static std::string program = dir.Path() + "/engine2";
  static const char* words[] = {program.c_str(), nullptr};
  Args_Set(1, words);

  ConsoleCapture out;
  FS_RegisterCommands();
  FS_StartUp();
  ASSERT_NE(fs_selfpack, nullptr) << out.Text();
  ASSERT_EQ(args_count, 1 + 256);
  EXPECT_STREQ(args_words[0], program.c_str());
  EXPECT_STREQ(args_words[1], "-nohome");
  EXPECT_STREQ(args_words[3], "selfmod");
  EXPECT_STREQ(args_words[256], "w255");
  EXPECT_EQ(args_words[257], nullptr);

  Game_SelectMode();
  dir.WriteFile(std::string(game_basedir) + "/both.txt", "base");
  dir.WriteFile(std::string(game_basedir) + "/base.txt", "base only");
  FS_InitPaths();
  EXPECT_STREQ(fs_gamedir.string, "selfmod");
  EXPECT_EQ(LoadText("both.txt"), "self");
  EXPECT_EQ(LoadText("self.txt"), "from the program");
  EXPECT_EQ(LoadText("base.txt"), "base only");

  out.Clear();
  RunCommand("which self.txt");
  RunCommand("path");
  std::string text = out.Text();
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1),
            "self.txt is in package \nCurrent search path:\n" + program + " (3 files)\n");

  // Rebuilding the search path keeps the self pack open and first.
  RunCommand("fs_rescan");
  EXPECT_EQ(fs_searchpaths->pack, fs_selfpack);
  EXPECT_EQ(LoadText("self.txt"), "from the program");
}

TEST(FsSelfPack, FileWithoutAZipIsRefusedAndItsHandleClosed) {
  NfTest_StartCore();
  ScratchDir dir("fs_selfpack_plain");
  dir.WriteFile("plain-program", std::string(5000, 'p'));
  int handle = FS_SysOpenHandle("plain-program", "rb", false);
  ASSERT_GE(handle, 0);
  ConsoleCapture out;
  EXPECT_EQ(FS_OpenZipArchive("plain-program", handle), nullptr);
  EXPECT_EQ(out.Text(), "plain-program is not a PK3 file\n");
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}
