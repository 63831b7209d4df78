// The file builtins: the bytes written below the write directory's
// "data/", line reading with every line end, the read fallback (refused to
// the client program), unsafe names, the 256 handles, the handle warnings,
// entity writing, the developer lines, and the release of the builtin state.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/console.h"
#include "fs/fs.h"
#include "host/host.h"
#include "vm/strings_support.h"

namespace {

// Drives the file builtins against a scratch game directory and compares three things: the handle
// or string returned, the bytes on disk and the console text. Open, Puts, Close and Lines go
// through the builtins, while ReadBack and Exists use the standard streams, so what was written is
// judged independently of the code that wrote it. Handles live in the current program's openfiles
// table, which VM_InitBuiltinState prepares and VM_ReleaseBuiltinState empties. A test that loads
// another program must therefore initialise the state again before it opens files.
class FilesTest : public ::testing::Test {
 protected:
  // The order matters: the builtin state belongs to the loaded program, so the load comes first.
  // Clearing the errors last lets a test expect vmtest_errors to hold just its own.
  void SetUp() override {
    VmTest_Start();
    ASSERT_TRUE(StrTest_Load()) << vmtest_errors;
    VM_InitBuiltinState();
    StrTest_ResetTemps();
    vmtest_errors.clear();
    Cvar_Set("developer", "1");
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, and then there may be no current program to release.
    if (prvm_current) VM_ReleaseBuiltinState();
    Cvar_Set("developer", "0");
    Cvar_Set("developer_extra", "0");
  }
  ScratchDir dir_{"vm_strings_files"};

  // Adds the slash only where the directory lacks one; an empty directory leaves the name
  // relative.
  static std::string WritePath(const std::string& name) {
    std::string dir = fs_writedir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
  }
  // Binary mode keeps \r\n as written. A missing file gives the same empty string as an empty one;
  // Exists tells them apart.
  static std::string ReadBack(const std::string& name) {
    std::ifstream in(WritePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Takes the path as given, so a file below the write directory needs WritePath first.
  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
  static float Open(const char* name, double mode) { return StrTest_CallFloat(VM_fopen, {name, mode}); }
  static void Puts(float handle, const std::string& text) { StrTest_Call(VM_fputs, {double(handle), text}); }
  static void Close(float handle) { StrTest_Call(VM_fclose, {double(handle)}); }
  // A handle argument, and a text for VM_fputs.
  static std::vector<StrArg> Args(VmBuiltin builtin, double handle) {
    if (builtin == VM_fputs) return {handle, "x"};
    return {handle};
  }
  // The lines VM_fgets returns until the null string, each in brackets.
  static std::string Lines(float handle) {
    std::string out;
    // A blank line has a nonzero handle and shows as [], while the end of the file gives handle 0
    // and stops the loop. The limit of 10 keeps a builtin that finds no end from hanging the test.
    for (int i = 0; i < 10; i++) {
      StrTest_Call(VM_fgets, {double(handle)});
      if (!StrTest_Handle()) break;
      out.append("[").append(StrTest_String()).append("]");
    }
    return out;
  }
};

TEST_F(FilesTest, WriteAppendAndReadBack) {
  float h = Open("notes.txt", 2);
  EXPECT_EQ(h, 0);
  Puts(h, "one");
  Puts(h, "");
  StrTest_Call(VM_fputs, {double(h), "two\r\n"});
  // Two bytes, one above 127 and one control character, which must reach the file unchanged.
  Puts(h, std::string("\xe9\x01", 2));
  Close(h);
  EXPECT_EQ(ReadBack("data/notes.txt"), "onetwo\r\n\xe9\x01");
  // Mode 1 keeps the existing bytes and writes after them.
  h = Open("notes.txt", 1);
  Puts(h, "\nthree");
  Close(h);
  EXPECT_EQ(ReadBack("data/notes.txt"), "onetwo\r\n\xe9\x01\nthree");
  // Write mode also creates the missing directories on the way to the file.
  h = Open("sub/dir/deep.txt", 2);
  EXPECT_GE(h, 0);
  Close(h);
  EXPECT_TRUE(Exists(WritePath("data/sub/dir/deep.txt")));
  h = Open("notes.txt", 0);
  EXPECT_EQ(Lines(h), "[onetwo][\xe9\x01][three]");
  Close(h);
  h = Open("notes.txt", 2);  // write mode empties the file
  Close(h);
  EXPECT_EQ(ReadBack("data/notes.txt"), "");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FilesTest, LineEnds) {
  // Longer than the 16383 bytes one line may return. The rest of the line is dropped, so the
  // following read gives "next" and not the remainder.
  const std::string longline(20000, 'L');
  // \r\n counts as one line end, and \r or \n alone as one each: "a\r\r\nb" is a, a blank line,
  // then b. A line end at the very end of the file does not start another line.
  const struct {
    std::string content;
    std::string lines;
  } cases[] = {
      {"a\r\nb", "[a][b]"},
      {"a\rb", "[a][b]"},
      {"a\nb\n", "[a][b]"},
      {"a\r", "[a]"},
      {"a\r\r\nb", "[a][][b]"},
      {"\n\nx", "[][][x]"},
      {"", ""},
      {longline + "\r\nnext", std::string("[").append(longline, 0, 16383).append("][next]")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.substr(0, 20));
    std::string name = "lines" + std::to_string(n++) + ".txt";
    // Written directly into the game directory, so these cases test reading without relying on
    // VM_fputs.
    VmTest_WriteGameFile("data/" + name, c.content);
    float h = Open(name.c_str(), 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Lines(h), c.lines);
    StrTest_Call(VM_fgets, {double(h)});
    EXPECT_EQ(StrTest_Handle(), 0);  // stays at the end
    Close(h);
    // Drops the temporary strings of this case, which for the long line take up over 16000 bytes.
    StrTest_ResetTemps();
  }
}

TEST_F(FilesTest, ReadFallbackAndTheClientProgram) {
  // One file beside "data/" and one inside it; which of them opens depends on the kind of program.
  VmTest_WriteGameFile("plain.txt", "bare\n");
  VmTest_WriteGameFile("data/inside.txt", "inside\n");
  // The server program finds no data/plain.txt and falls back to the name without "data/".
  float h = Open("plain.txt", 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Lines(h), "[bare]");
  Close(h);
  // The client program comes from a server: it reads below "data/" only.
  ASSERT_TRUE(StrTest_Load(PRVM_CLIENTPROG)) << vmtest_errors;
  // The load made the client the current program, and its file state has to be set up before it
  // opens anything.
  VM_InitBuiltinState();
  EXPECT_EQ(Open("plain.txt", 0), -1);
  EXPECT_EQ(Open("../plain.txt", 0), -1);
  h = Open("inside.txt", 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Lines(h), "[inside]");
  Close(h);
  // The release acts on the current program, so it comes before the menu is loaded.
  VM_ReleaseBuiltinState();
  ASSERT_TRUE(StrTest_Load(PRVM_MENUPROG)) << vmtest_errors;
  VM_InitBuiltinState();
  // The menu program has the fallback as well, so the refusal above is particular to the client.
  h = Open("plain.txt", 0);
  EXPECT_GE(h, 0);
  Close(h);
}

TEST_F(FilesTest, UnsafeNamesAreRefused) {
  VmTest_WriteGameFile("data/ok.txt", "x");
  const char* names[] = {"../escape.txt", "../../escape.txt", "/tmp/nf-escape.txt", "a\\b.txt",
                         "c:x.txt",       "a//b.txt",         "./x/../../y.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Reading is refused like writing, with the -1 of a failed open and not the -3 of a bad mode.
    for (double mode : {0.0, 1.0, 2.0}) EXPECT_EQ(Open(name, mode), -1) << mode;
  }
  // "../" from "data/" leads to the write directory itself; the next check covers the working
  // directory.
  EXPECT_FALSE(Exists(WritePath("escape.txt")));
  EXPECT_FALSE(Exists("escape.txt"));
  EXPECT_FALSE(Exists("/tmp/nf-escape.txt"));
  // A name too long for a path is refused, not cut to another name.
  std::string longname(FS_PATH_SIZE, 'n');
  EXPECT_EQ(Open(longname.c_str(), 2), -1);
  // None of the refused opens may leave an entry in the handle table.
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) EXPECT_EQ(prvm_current->openfiles[i], nullptr);
  // A menu program cannot make a file whose name holds a newline or a
  // terminal escape.
  ASSERT_TRUE(StrTest_Load(PRVM_MENUPROG)) << vmtest_errors;
  VM_InitBuiltinState();
  for (double mode : {1.0, 2.0}) EXPECT_EQ(Open("ok\n\x01\x1b[31m.txt", mode), -1) << mode;
  // Checks the directory and not just the return value: newline (10), 1 and escape (27) are all
  // below 32.
  FileSearch* found = FS_SearchFiles("data/*", false, true);
  for (int i = 0; found && i < found->numfilenames; i++)
    for (const char* c = found->filenames[i]; *c; c++)
      EXPECT_GE(static_cast<unsigned char>(*c), 32) << found->filenames[i];
  FS_FreeSearchResult(found);
}

TEST_F(FilesTest, HandleLimitsAndWarnings) {
  VmTest_WriteGameFile("data/r.txt", "r\n");
  // Fills the table in order, so the returned handles run from 0 to 255.
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) ASSERT_EQ(Open("r.txt", 0), i);
  ConsoleCapture console;
  EXPECT_EQ(Open("r.txt", 0), -2);
  EXPECT_EQ(Open("r.txt", 3), -2);  // the handle search comes first
  EXPECT_NE(console.Text().find("VM_fopen: server ran out of file handles (256)\n"), std::string::npos);
  // Frees exactly one handle, so the bad mode is now reached and gives -3 instead of -2.
  Close(17);
  console.Clear();
  EXPECT_EQ(Open("r.txt", 3), -3);
  EXPECT_NE(console.Text().find("VM_fopen: server: no such mode 3 (valid: 0 = read, 1 = append, 2 = write)\n"),
            std::string::npos);
  EXPECT_EQ(Open("r.txt", -1), -3);
  // The refused modes took no handle: 17 is still the free one.
  EXPECT_EQ(Open("r.txt", 0), 17);

  // All outside 0 to 255; 256 is the first number past the table.
  const struct {
    VmBuiltin builtin;
    double handle;
    std::string warning;
  } cases[] = {
      {VM_fclose, 256, "VM_fclose: invalid file handle 256 used in server\n"},
      {VM_fclose, -1, "VM_fclose: invalid file handle -1 used in server\n"},
      {VM_fgets, 300, "VM_fgets: invalid file handle 300 used in server\n"},
      {VM_fputs, -5, "VM_fputs: invalid file handle -5 used in server\n"},
  };
  for (const auto& c : cases) {
    console.Clear();
    StrTest_CallList(c.builtin, Args(c.builtin, c.handle));
    EXPECT_NE(console.Text().find(c.warning), std::string::npos) << c.warning << console.Text();
  }
  // Closes the files still open. Handle 4 is then in range but empty, which has a different
  // warning from a number out of range.
  VM_ReleaseBuiltinState();
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) EXPECT_EQ(prvm_current->openfiles[i], nullptr);
  const struct {
    VmBuiltin builtin;
    std::string warning;
  } closed[] = {
      {VM_fclose, "VM_fclose: no such file handle 4 (or file has been closed) in server\n"},
      {VM_fgets, "VM_fgets: no such file handle 4 (or file has been closed) in server\n"},
      {VM_fputs, "VM_fputs: no such file handle 4 (or file has been closed) in server\n"},
  };
  for (const auto& c : closed) {
    console.Clear();
    StrTest_CallList(c.builtin, Args(c.builtin, 4));
    EXPECT_NE(console.Text().find(c.warning), std::string::npos) << c.warning << console.Text();
  }
  // A failed read gives the null string, the same result as the end of a file.
  StrTest_Call(VM_fgets, {4.0});
  EXPECT_EQ(StrTest_Handle(), 0);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FilesTest, WriteToFile) {
  VmTestSetup setup;
  // The source below defines just main, so the check for required functions has to be off.
  setup.norequired = true;
  ASSERT_TRUE(
      VmTest_LoadSource("field float health\nfield string netname\nglobal float dummy\n"
                        "function main()\n  done\nend\n",
                        setup))
      << vmtest_errors;
  VM_InitBuiltinState();
  VmEdict* e = PRVM_ED_Alloc();
  ASSERT_NE(e, nullptr);
  // Of the two fields only health gets a value; netname stays unset and is absent from the file
  // checked at the end.
  e->fields[PRVM_ED_FieldOffset("health")].f = 5;
  float h = Open("ents.txt", 2);
  int number = PRVM_NUM_FOR_EDICT(e);
  // An entity argument is passed as an integer word, not as a float like the handle.
  StrTest_Call(VM_writetofile, {double(h), StrArg::Word(number)});
  ConsoleCapture console;
  // The number now names a freed entity. The second write warns and adds nothing, so the file ends
  // up with one block.
  PRVM_ED_Release(e);
  StrTest_Call(VM_writetofile, {double(h), StrArg::Word(number)});
  EXPECT_NE(console.Text().find("VM_writetofile: server: entity " + std::to_string(number) + " is free !\n"),
            std::string::npos);
  console.Clear();
  // Two lines are expected in this order: the handle lookup gives its reason, then the builtin
  // reports that it gave up.
  StrTest_Call(VM_writetofile, {300.0, StrArg::Word(0)});
  EXPECT_NE(console.Text().find("VM_GetFileHandle: invalid file handle 300 used in server\n"
                                "VM_writetofile: invalid or closed file handle\n"),
            std::string::npos)
      << console.Text();
  console.Clear();
  StrTest_Call(VM_writetofile, {9.0, StrArg::Word(0)});
  EXPECT_NE(console.Text().find("VM_GetFileHandle: no such file handle 9 (or file has been closed) in server\n"),
            std::string::npos);
  Close(h);
  EXPECT_EQ(ReadBack("data/ents.txt"), "{\n\"health\" \"5\"\n}\n");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FilesTest, DeveloperLines) {
  // SetUp has already set developer to 1; these lines need the second variable too.
  Cvar_Set("developer_extra", "1");
  ConsoleCapture console;
  float h = Open("dev.txt", 2);
  Puts(h, "text");
  Close(h);
  h = Open("dev.txt", 0);
  StrTest_Call(VM_fgets, {double(h)});
  EXPECT_EQ(Open("missing.txt", 0), -1);
  std::string text = console.Text();
  // Mode 2 appears as "w" and mode 0 as "rb". Handle 0 comes up twice because the first file was
  // closed before the second was opened.
  for (const char* line : {"VM_fopen: server: dev.txt mode w opened as #0\n", "fputs: server: text\n",
                           "VM_fclose: server: #0 closed\n", "VM_fopen: server: dev.txt mode rb opened as #0\n",
                           "fgets: server: text\n", "VM_fopen: server: missing.txt mode rb failed\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // developer is still 1 here, so closing without a line shows that developer_extra alone controls
  // it.
  Cvar_Set("developer_extra", "0");
  console.Clear();
  Close(h);
  EXPECT_EQ(console.Text().find("closed"), std::string::npos);
}

}  // namespace
