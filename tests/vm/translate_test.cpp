// Translations of string globals: the ".po" template written for
// prvm_language "dump" (checked by GNU gettext's msgfmt), a hand-written
// ".po" file applied at load, which globals count as translatable, and the
// escapes of the format.
#include <cstdlib>
#include "core/cvar.h"
#include "core/console.h"
#include "vm/vm_fixture.h"

namespace {

const char* const kProgram = R"(
global string greeting = "Hello\tWorld \"quoted\""
global string control = "bell\a\x01end"
global string notranslate_key = "key"
global string again = "Hello\tWorld \"quoted\""
global string pending = "pending"
global string other = "other"
global string empty = ""
global string dotranslate_menu = "Options"
function main()
  store_s "immediate text", PARM0
  done
end
)";

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  void TearDown() override { Cvar_Set("prvm_language", ""); }
  ScratchDir dir_{"vm_translate"};
};

std::string GlobalText(const char* name) {
  ProgsDef* d = PRVM_ED_GlobalByName(name);
  return d ? PRVM_GetString(prvm_current->globals[d->ofs].i) : "<none>";
}

TEST_F(TranslateTest, DumpWritesATemplateThatMsgfmtAccepts) {
  Cvar_Set("prvm_language", "dump");
  ConsoleCapture console;
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  EXPECT_EQ(console.Text(), "Dumping to progs.dat.dump.po\n");
  std::string po = dir_.ReadFile("kv1/progs.dat.dump.po");
  // Each text once, in definition order; notranslate_ and empty texts left
  // out; the unnamed constant included.
  EXPECT_EQ(po,
            "msgid \"Hello\\tWorld \\\"quoted\\\"\"\nmsgstr \"\"\n\n"
            "msgid \"bell\\a\\001end\"\nmsgstr \"\"\n\n"
            "msgid \"pending\"\nmsgstr \"\"\n\n"
            "msgid \"other\"\nmsgstr \"\"\n\n"
            "msgid \"Options\"\nmsgstr \"\"\n\n"
            "msgid \"immediate text\"\nmsgstr \"\"\n\n");
  EXPECT_EQ(system("msgfmt --check-format -o /dev/null kv1/progs.dat.dump.po"), 0);

  // The client program dumps only its dotranslate_ globals, on every load.
  VmTestSetup client;
  client.instance = PRVM_CLIENTPROG;
  client.norequired = true;
  for (int i = 0; i < 2; i++) {
    dir_.WriteFile("kv1/csprogs.dat.dump.po", "stale");
    ASSERT_TRUE(VmTest_LoadSource(kProgram, client)) << vmtest_errors;
    EXPECT_EQ(dir_.ReadFile("kv1/csprogs.dat.dump.po"), "msgid \"Options\"\nmsgstr \"\"\n\n");
  }
}

TEST_F(TranslateTest, HandWrittenPoTranslates) {
  VmTest_WriteGameFile("progs.dat.de.po",
                       std::string("# German\n"
                                   "msgid \"\"\n"
                                   "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                   "msgid \"Hel\"\n\"lo\\tWorld \"\n\"\\\"quoted\\\"\"\n"
                                   "msgstr \"Hallo Welt\"\n\n"
                                   "#, fuzzy\n"
                                   "msgid \"pending\"\n"
                                   "msgstr \"\"\n\n"
                                   "msgid \"other\"\r\n"
                                   "msgstr \"anders\"\r\n\r\n"
                                   "msgid \"key\"\n"
                                   "msgstr \"Schluessel\"\n\n"
                                   "msgid \"Options\"\n"
                                   "msgstr \"Einstellungen\"\n"));
  Cvar_Set("prvm_language", "de");
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  EXPECT_EQ(GlobalText("greeting"), "Hallo Welt");
  EXPECT_EQ(GlobalText("again"), "Hallo Welt");
  // An empty msgstr leaves its text alone; the next msgid replaces it.
  // Carriage returns before the line ends are allowed.
  EXPECT_EQ(GlobalText("pending"), "pending");
  EXPECT_EQ(GlobalText("other"), "anders");
  EXPECT_EQ(GlobalText("notranslate_key"), "key");
  EXPECT_EQ(GlobalText("dotranslate_menu"), "Einstellungen");
  EXPECT_EQ(GlobalText("control"), "bell\a\x01" "end");
}

TEST_F(TranslateTest, PoTablesAndEscapes) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  VmTest_WriteGameFile("t.po", std::string("msgid \"a\\101\\7\\q\"\nmsgstr \"x\"\nmsgid \"broken\nmsgstr \"y\"\n"));
  VmPoTable* table = PRVM_LoadPoFile("t.po", Mem_TemporaryPool);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(PRVM_PoLookup(table, "aA\aq"), "x");
  // A part that does not end in a quote ends its string where it stopped.
  EXPECT_STREQ(PRVM_PoLookup(table, "broken"), nullptr);
  EXPECT_STREQ(PRVM_PoLookup(table, ""), "y");
  PRVM_FreePoTable(table);
  EXPECT_EQ(PRVM_LoadPoFile("missing.po", Mem_TemporaryPool), nullptr);

  char out[16];
  PRVM_EscapePoString(out, "t\tq\"b\\\x1f", sizeof(out));
  EXPECT_STREQ(out, "t\\tq\\\"b\\\\\\037");
  PRVM_EscapePoString(out, "abcdefghijklmn\n", sizeof(out));
  EXPECT_STREQ(out, "abcdefghijklmn");  // the escape no longer fits
  PRVM_UnescapePoString("\\t\\n\\\\\\\"\\0x", out, sizeof(out));
  EXPECT_EQ(std::string(out, 4), "\t\n\\\"");
}

}  // namespace
