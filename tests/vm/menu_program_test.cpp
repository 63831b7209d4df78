// Menu programs from the assembler: the sample game's menu assembles with
// the menu header (version 6, CRC 10020) and its five required functions,
// and the loader takes it into the menu instance; a menu source without one
// of them is refused by the assembler.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "nfasm.h"
#include "support/engine_harness.h"
#include "vm/vm_fixture.h"

namespace {
std::string SampleMenuSource() { return ReadAll(NF_SOURCE_DIR "/data/sample/src/menu.nfa"); }

uint32_t HeaderWord(const std::vector<unsigned char>& program, int n) {
  return static_cast<uint32_t>(Bytes_LittleLong(program.data() + 4 * n));
}
}  // namespace

TEST(MenuProgram, SampleMenuHasTheMenuHeaderAndLoadsAsTheMenu) {
  ScratchDir dir("vm_menu_program");
  VmTest_Start();
  const std::string source = SampleMenuSource();
  ASSERT_FALSE(source.empty());
  NfAsmOptions options;
  options.menu = true;
  options.crc = 5927;  // -m wins
  std::vector<unsigned char> program;
  std::string error;
  ASSERT_TRUE(NfAsm_Assemble(source, "menu.nfa", options, &program, nullptr, &error)) << error;
  ASSERT_GE(program.size(), 60u);
  EXPECT_EQ(HeaderWord(program, 0), 6u);
  EXPECT_EQ(HeaderWord(program, 1), 10020u);
  // The file the build put into the sample game has the same header.
  std::string built = ReadAll(NF_BINARY_DIR "/data/sample/kv1/menu.dat");
  ASSERT_GE(built.size(), 60u);
  EXPECT_EQ(built.compare(0, 8, std::string(program.begin(), program.begin() + 8)), 0);

  VmTest_WriteGameFile("menu.dat", program);
  VmTestSetup setup;
  setup.instance = PRVM_MENUPROG;
  EXPECT_TRUE(VmTest_Load("menu.dat", setup)) << vmtest_errors;
  for (const char* name : nfasm_menu_functions) EXPECT_GT(PRVM_ED_FunctionNumber(name), 0) << name;
}

TEST(MenuProgram, AssemblerRefusesAMenuWithoutARequiredFunction) {
  NfAsmOptions options;
  options.menu = true;
  std::vector<unsigned char> program;
  std::string error;
  std::string source = SampleMenuSource();
  // m_draw as a builtin does not count as the program's own function.
  size_t at = source.find("function m_draw()");
  ASSERT_NE(at, std::string::npos);
  source.replace(at, 17, "builtin m_draw 3\nfunction unused()");
  EXPECT_FALSE(NfAsm_Assemble(source, "menu.nfa", options, &program, nullptr, &error));
  EXPECT_EQ(error, "menu.nfa:0: a menu program needs the function 'm_draw'");
}
