// A program reaching the text builtins through an instance's builtin table
// at the server's numbers: joining, formatting, tokenizing, string buffers
// and a file it writes, read back afterwards; the run's temporary strings
// are released when it ends.
#include <fstream>
#include <iterator>
#include <string>

#include "fs/fs.h"
#include "vm/strings_support.h"

namespace {

// The server numbers of the shared text builtins.
const VmBuiltin* ServerTextBuiltins() {
  // Static storage leaves a slot without an entry zero, and repeated calls write the same entries
  // into the same array. The 700 slots cover the highest number listed, 627, and the size has to
  // match the count the test stores in numbuiltins.
  static VmBuiltin table[700];
  const struct {
    int number;
    VmBuiltin builtin;
  } entries[] = {
      {110, VM_fopen},
      {111, VM_fclose},
      {112, VM_fgets},
      {113, VM_fputs},
      {114, VM_strlen},
      {115, VM_strcat},
      {116, VM_substring},
      {117, VM_stov},
      {118, VM_strzone},
      {119, VM_strunzone},
      {221, VM_strstrofs},
      {222, VM_str2chr},
      {223, VM_chr2str},
      {224, VM_strconv},
      {225, VM_strpad},
      {226, VM_infoadd},
      {227, VM_infoget},
      {228, VM_strncmp},
      {229, VM_strncasecmp},
      {230, VM_strncasecmp},
      {441, VM_tokenize},
      {442, VM_argv},
      {460, VM_buf_create},
      {461, VM_buf_del},
      {462, VM_buf_getsize},
      {463, VM_buf_copy},
      {464, VM_buf_sort},
      {465, VM_buf_implode},
      {466, VM_bufstr_get},
      {467, VM_bufstr_set},
      {468, VM_bufstr_add},
      {469, VM_bufstr_free},
      {476, VM_strlennocol},
      {477, VM_strdecolorize},
      {479, VM_tokenizebyseparator},
      {480, VM_strtolower},
      {481, VM_strtoupper},
      {484, VM_strreplace},
      {485, VM_strreplacenocase},
      {494, VM_hash},
      {510, VM_uri_escape},
      {511, VM_uri_unescape},
      {514, VM_tokenizeconsolestyle},
      {515, VM_argvstartoffset},
      {516, VM_argvendoffset},
      {517, VM_buf_cvarlist},
      {606, VM_writetofile},
      {627, VM_sprintf},
  };
  for (const auto& e : entries) table[e.number] = e.builtin;
  return table;
}

// Each builtin line ties a name to a number that needs an entry in the table above. A store copies
// its first operand into its second, so a result is moved from RETURN to PARM0 before the next
// call can replace it. put writes to the handle in the global h, so main has to store the result
// of fopen there before the first put.
const char kProgram[] = R"(
builtin fopen 110 (string name, float mode)
builtin fclose 111 (float h)
builtin fputs 113 (float h, string s)
builtin strcat 115 (string a, string b)
builtin tokenize 441 (string s)
builtin argv 442 (float n)
builtin buf_create 460
builtin buf_implode 465 (float b, string glue)
builtin bufstr_add 468 (float b, string s, float append)
builtin sprintf 627
global float h
global float b
function put(string s)
  store_f h, PARM0
  store_s s, PARM1
  call2 fputs
  done
end
function main()
  store_s "out.txt", PARM0
  store_f 2, PARM1
  call2 fopen
  store_f RETURN, h
  store_s "ab", PARM0
  store_s "cd", PARM1
  call2 strcat
  store_s RETURN, PARM0
  call1 put
  store_s "|%05.1f-%s|", PARM0
  store_f 3.14159, PARM1
  store_s "x", PARM2
  call3 sprintf
  store_s RETURN, PARM0
  call1 put
  store_s "one two three", PARM0
  call1 tokenize
  store_f -1, PARM0
  call1 argv
  store_s RETURN, PARM0
  call1 put
  call0 buf_create
  store_f RETURN, b
  store_f b, PARM0
  store_s "p", PARM1
  store_f 1, PARM2
  call3 bufstr_add
  store_f b, PARM0
  store_s "q", PARM1
  store_f 1, PARM2
  call3 bufstr_add
  store_f b, PARM0
  store_s "+", PARM1
  call2 buf_implode
  store_s RETURN, PARM0
  call1 put
  store_f h, PARM0
  call1 fclose
  done
end
)";

TEST(StringsProgramTest, BuiltinsThroughTheTable) {
  ScratchDir dir("vm_strings_program");
  VmTest_Start();
  VmTestSetup setup;
  setup.norequired = true;
  ASSERT_TRUE(VmTest_LoadSource(kProgram, setup)) << vmtest_errors;
  // The load has to come first, because the table is installed in the instance that the load
  // leaves current.
  prvm_current->builtins = ServerTextBuiltins();
  prvm_current->numbuiltins = 700;
  VM_InitBuiltinState();
  // Taken after loading and setup, so the later comparison sees just what the run itself left
  // behind.
  int32_t before = prvm_tempstrings.cursize;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(prvm_tempstrings.cursize, before);
  // An empty write directory gets no slash, which would otherwise turn the relative path into one
  // from the root.
  std::string path = std::string(fs_writedir) + (std::string(fs_writedir).empty() ? "" : "/") + "data/out.txt";
  std::ifstream in(path, std::ios::binary);
  // The program's four writes land back to back: "abcd" from strcat, 3.14159 as "003.1"
  // (zero-padded to five characters), the last token "three" from argv(-1), then the joined
  // buffer, expected with the glue before "p" as well. A missing file reads as an empty string and
  // fails here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "abcd|003.1-x|three+p+q");
  VM_ReleaseBuiltinState();
}

}  // namespace
