// Program loading: the loader's refusals with their messages, the checks of
// every section, statement and function against the file, the engine names
// bound from the program, autocvar bindings, the three instances and their
// selection, and line-number files.
#include <functional>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "nfasm.h"
#include "vm/vm_fixture.h"

namespace {

// Feeds the loader program files that are whole, patched or bent at one spot, and checks that it
// either refuses them with the exact message or binds the names it should. Source text is
// assembled to bytes, a test may overwrite single words in them, and the result is written under
// the instance's file name and loaded. After a refusal the checks look at the error text and
// sometimes at the slot. After a load they look at the offsets, globals and variables that were
// bound. The patches rely on the file layout given by the header offsets below, so a change of
// format has to be made there too.
const char* const kMinimal = R"(
function main()
  done
end
)";

// Neither helper checks the range, so the offset must leave four bytes inside the buffer.
int32_t Word(const std::vector<unsigned char>& b, size_t at) { return Bytes_LittleLong(b.data() + at); }
void SetWord(std::vector<unsigned char>* b, size_t at, int32_t v) {
  Bytes_StoreLittleLong(b->data() + at, static_cast<uint32_t>(v));
}
// Byte offsets of the header words. A section is described by its offset followed by its count
// four bytes later, which is why only some counts have a name: a test can reach the other ones by
// adding 4.
enum { H_VERSION = 0, H_CRC = 4, H_STATEMENTS = 8, H_GLOBALDEFS = 16, H_FIELDDEFS = 24, H_FUNCTIONS = 32,
       H_NUMFUNCTIONS = 36, H_STRINGS = 40, H_NUMSTRINGS = 44, H_GLOBALS = 48, H_NUMGLOBALS = 52 };

// Offset of function record n inside the file.
size_t FunctionAt(const std::vector<unsigned char>& b, int n) { return static_cast<size_t>(Word(b, H_FUNCTIONS) + 36 * n); }

// One refused program: the source is assembled with the given crc, then patched, then loaded.
struct LoadCase {
  const char* what;
  std::string source;
  // May be null when the source alone is enough to be refused. It runs on the finished bytes, so
  // it can make files that the assembler would not produce.
  std::function<void(std::vector<unsigned char>*)> patch;
  // Also selects the instance in the loop below: 52195 loads as the client program, the other
  // values as the server's.
  int crc;
  std::string message;  // expected error line ("" = loads)
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  ScratchDir dir_{"vm_load"};
};

// A refusal must give exactly one message and leave the slot unloaded.
TEST_F(LoadTest, RefusalsGiveTheLoaderMessages) {
  // The edges are tight. A file of 59 bytes is one short of the 60-byte header. Strings that end
  // exactly at the end of the file are refused, though a count of 60 from offset 0 does not pass
  // it. Minimal code has statements 0 and 1, so a function starting at 2 is the first bad one, and
  // "if x, +2" from statement 1 aims at 3 when the last is 2.
  const LoadCase cases[] = {
      {"59-byte file", kMinimal, [](std::vector<unsigned char>* b) { b->resize(59); }, 5927,
       "PRVM_LoadProgs: couldn't load progs.dat for server"},
      {"wrong version", kMinimal, [](std::vector<unsigned char>* b) { SetWord(b, H_VERSION, 7); }, 5927,
       "server: progs.dat has wrong version number (7 should be 6)"},
      {"wrong crc", kMinimal, nullptr, 1234,
       "server: progs.dat system vars have been modified (CRC of progs.dat systemvars 1234 != engine 5927), "
       "progdefs is out of date"},
      {"strings reach the last byte",
       kMinimal,
       [](std::vector<unsigned char>* b) {
         b->resize(60);
         SetWord(b, H_STRINGS, 0);
         SetWord(b, H_NUMSTRINGS, 60);
       },
       5927, "server: progs.dat strings go past end of file"},
      {"last statement is a call", "function f()\n done\nend\nfunction main()\n call0 f\nend\n", nullptr, 5927,
       "PRVM_LoadProgs: program may fall off the edge (does not end with RETURN, GOTO or DONE) in server"},
      {"if past the end", "global float x\nfunction main()\n if x, +2\n done\nend\n", nullptr, 5927,
       "PRVM_LoadProgs: out of bounds IF/IFNOT (statement 1) in server"},
      {"goto before the start", "function main()\n goto -2\nend\n", nullptr, 5927,
       "PRVM_LoadProgs: out of bounds GOTO (statement 1) in server"},
      {"saved field definition", "saved field float f\nfunction main()\n done\nend\n", nullptr, 5927,
       "PRVM_LoadProgs: prog->fielddefs[i].type & DEF_SAVEGLOBAL in server"},
      {"function starts past the statements", kMinimal,
       [](std::vector<unsigned char>* b) { SetWord(b, FunctionAt(*b, 1), 2); }, 5927,
       "PRVM_LoadProgs: out of bounds function statement (function 1) in server"},
      {"arithmetic operand outside the globals", "function main()\n add_f @0, @0, @60000\n done\nend\n", nullptr,
       5927, "PRVM_LoadProgs: out of bounds global index (statement 1)"},
      {"missing required function", kMinimal, nullptr, 52195, "client: CSMC_Init not found in csprogs.dat"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = VmTest_Assemble(c.source, c.crc);
    // An empty std::function tests as false, so cases with a null patch load the assembled bytes
    // unchanged.
    if (c.patch) c.patch(&bytes);
    VmTestSetup setup;
    const char* file = "progs.dat";
    if (c.crc == 52195) {
      setup.instance = PRVM_CLIENTPROG;
      file = "csprogs.dat";
    }
    VmTest_WriteGameFile(file, bytes);
    EXPECT_FALSE(VmTest_Load(file, setup));
    EXPECT_EQ(vmtest_errors, c.message + "\n");
    EXPECT_FALSE(PRVM_ProgLoaded(setup.instance));
  }
}

// These are the accepted neighbours of the refused cases, so that the checks do not become too
// strict by one. The programs are only loaded: "goto 0" jumps to itself and would not end if it
// were run.
TEST_F(LoadTest, EdgesThatLoad) {
  // DONE alone, GOTO of distance 0, an IF to the last statement, a builtin.
  const char* const sources[] = {
      kMinimal,
      "function main()\n goto 0\nend\n",
      "global float x\nfunction main()\n if x, +1\n done\nend\n",
  };
  for (const char* s : sources) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(VmTest_LoadSource(s)) << vmtest_errors;
  }
}

// An unknown opcode is no reason to refuse a program, as it may sit in code that is not reached.
// The loader mentions it to developers, and the error comes only on execution.
TEST_F(LoadTest, UnknownOpcodeLoadsWithADeveloperLineOnly) {
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  EXPECT_TRUE(VmTest_LoadSource("function main()\n raw 66, 0, 0, 0\n done\nend\n"));
  Cvar_Set("developer", "0");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_NE(console.Text().find("PRVM_LoadProgs: unknown opcode 66 at statement 1 in server\n"), std::string::npos)
      << console.Text();
  // Executed, it is refused and the run ends.
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "Bad opcode 66 in server\n");
}

// The numbers are chosen to defeat a check done in 32-bit arithmetic or on the end alone. For the
// global definitions, 0x7fffffff records of 8 bytes wrap to -8, and 60 - 8 = 52 would look like an
// end inside the file. For the field definitions, offset -8 plus one record ends at 0, so the
// start has to be checked as well.
TEST_F(LoadTest, SectionsOutsideTheFileAreRefused) {
  struct Case {
    size_t offsetword;
    int32_t offset, count;
    const char* message;
  } cases[] = {
      {H_STATEMENTS, 0x7fffffff, 1, "server: progs.dat statements go past end of file"},
      {H_GLOBALDEFS, 60, 0x7fffffff, "server: progs.dat global definitions go past end of file"},
      {H_FIELDDEFS, -8, 1, "server: progs.dat field definitions go past end of file"},
      {H_FUNCTIONS, 0x7ffffff0, 0x7ffffff0, "server: progs.dat functions go past end of file"},
      {H_GLOBALS, 1 << 30, 4, "server: progs.dat globals go past end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<unsigned char> bytes = VmTest_Assemble(kMinimal, 5927);
    SetWord(&bytes, c.offsetword, c.offset);
    // The count word directly follows the offset word in the header.
    SetWord(&bytes, c.offsetword + 4, c.count);
    VmTest_WriteGameFile("progs.dat", bytes);
    EXPECT_FALSE(VmTest_Load("progs.dat"));
    EXPECT_EQ(vmtest_errors, std::string(c.message) + "\n");
  }
}

// A vector operand names its first word, but the opcode touches three. With 40 globals, a vector
// may start at 37 and use 37 to 39, while 38 would need word 40.
TEST_F(LoadTest, VectorOperandsAreCheckedToTheirThirdWord) {
  // The last two globals cannot start a vector: its third word would be past
  // the end of the globals.
  std::vector<unsigned char> probe = VmTest_Assemble("function main()\n done\nend\n", 5927);
  // The operands below are written as plain global numbers and add no constants, so the count
  // measured on the probe stays right for the programs under test.
  int numglobals = Word(probe, H_NUMGLOBALS);
  struct Case {
    std::string statement;
    bool loads;
  } cases[] = {
      {"store_v @" + std::to_string(numglobals - 3) + ", @4", true},
      {"store_v @" + std::to_string(numglobals - 2) + ", @4", false},
      {"add_v @4, @4, @" + std::to_string(numglobals - 1), false},
      {"return @" + std::to_string(numglobals - 2), false},
      {"not_v @" + std::to_string(numglobals - 1) + ", @4", false},
      {"mul_vf @4, @1, @" + std::to_string(numglobals - 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // Padding keeps the same global count as the probe.
    std::string source = "function main()\n " + c.statement + "\n done\nend\n";
    // Loading is expected to fail for some cases, so the result is compared with the table instead
    // of being required.
    EXPECT_EQ(VmTest_LoadSource(source), c.loads) << vmtest_errors;
    if (!c.loads) {
      EXPECT_NE(vmtest_errors.find("out of bounds global index (statement 1)"), std::string::npos);
    }
  }
}

// Locals are the globals from the parameter start onward, and a call copies that range. One that
// is negative or runs past the end would reach outside the globals at run time, so it is refused
// at load.
TEST_F(LoadTest, FunctionLocalsAndParametersMustFitTheGlobals) {
  const char* source = "function f(float a)\n done\nend\nfunction main()\n done\nend\n";
  struct Case {
    const char* what;
    int field;  // byte offset in the record
    int32_t value;
    bool loads;
  } cases[] = {
      {"locals to the last global", 8, -1, true},  // -1: computed below
      {"locals one past the globals", 8, -2, false},
      {"negative parameter start", 4, -1000, false},
      {"nine parameters", 24, 9, false},
      {"parameter of two words", 28, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = VmTest_Assemble(source, 5927);
    // Record 0 is the null function, so record 1 is f, the first function in the source.
    size_t f = FunctionAt(bytes, 1);
    int numglobals = Word(bytes, H_NUMGLOBALS);
    int parmstart = Word(bytes, f + 4);
    if (c.field == 28) {
      // Parameter sizes are single bytes from offset 28 on. Writing a whole word here would change
      // the sizes of the next three parameters too.
      bytes[f + 28] = static_cast<unsigned char>(c.value);
    } else if (c.field == 8) {
      // The space left after the parameter start is the largest count that fits. With 40 globals
      // and a start of 30 that is 10, and the refused case asks for 11.
      SetWord(&bytes, f + 8, numglobals - parmstart + (c.value == -1 ? 0 : 1));
    } else {
      SetWord(&bytes, f + c.field, c.value);
    }
    VmTest_WriteGameFile("progs.dat", bytes);
    EXPECT_EQ(VmTest_Load("progs.dat"), c.loads) << vmtest_errors;
    if (!c.loads) {
      EXPECT_EQ(vmtest_errors, "PRVM_LoadProgs: out of bounds function locals or parameters (function 1) in server\n");
    }
  }
}

TEST_F(LoadTest, DefinitionsOutsideTheGlobalsOrFieldsAreNotBound) {
  // "nextthink" is declared but the field area is forced to zero words, and
  // "self" is moved past the globals: neither may be bound.
  std::vector<unsigned char> bytes = VmTest_Assemble(
      "field float nextthink\nentityfields 0\nglobal entity self\nglobal float time\nfunction main()\n done\nend\n",
      5927);
  int defs = Word(bytes, H_GLOBALDEFS);
  int numdefs = Word(bytes, H_GLOBALDEFS + 4);
  int strings = Word(bytes, H_STRINGS);
  // A definition takes 8 bytes, with the global's number as a 16-bit value at byte 2 and the
  // offset of its name at byte 4. Only the entry named self is moved, to the largest number 16
  // bits can hold.
  for (int i = 0; i < numdefs; i++) {
    size_t at = static_cast<size_t>(defs + 8 * i);
    const char* name = reinterpret_cast<const char*>(bytes.data() + strings + Word(bytes, at + 4));
    if (!strcmp(name, "self")) Bytes_StoreLittleShort(bytes.data() + at + 2, 65535);
  }
  VmTest_WriteGameFile("progs.dat", bytes);
  ASSERT_TRUE(VmTest_Load("progs.dat")) << vmtest_errors;
  // An offset of -1 marks a name as not bound. The program still loads, since the engine can do
  // without these names.
  EXPECT_EQ(prvm_current->fieldoffsets.nextthink, -1);
  EXPECT_EQ(prvm_current->globaloffsets.self, -1);
  // The first 28 globals are the null word, the return value and the eight parameters, so a
  // variable of the program cannot lie below 28.
  EXPECT_GE(prvm_current->globaloffsets.time, 28);
  EXPECT_EQ(PRVM_ED_GlobalByName("self"), nullptr);
  // Parsing into it is refused instead of writing past the globals.
  ConsoleCapture console;
  VmTest_Command("prvm_globalset server self 1");
  EXPECT_EQ(console.Text(), "No global 'self' in server!\n");
}

// The field area can reach entity fields x the edict limit words (entity
// text alone can grow it there): a program whose area could pass 256 MiB is
// refused at load, engine fields counted, instead of ending the engine later.
TEST_F(LoadTest, FieldAreaAtTheEdictLimitIsBounded) {
  // The product is fields times edicts times 4 bytes. 2048 fields and 32768 edicts make 268435456
  // bytes, exactly the limit, and one more field is too many. The same 65000 fields that are
  // refused at 32768 edicts load with 640, where they take about 166 million bytes.
  struct Case {
    int fields, limit;
    bool loads;
  } cases[] = {
      {2048, 32768, true},    // exactly 256 MiB
      {2049, 32768, false},
      {65000, 32768, false},  // gigabytes, and past 32 bits of bytes
      {65000, 640, true},
      {2047, 32768, false},   // with the two engine words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " fields, " + std::to_string(c.limit) + " edicts");
    VmTestSetup setup;
    setup.limit_edicts = c.limit;
    // Only this case adds engine fields. Its own 2047 words would fit, but the two added ones
    // bring it to 2049.
    if (c.fields == 2047) setup.enginefields = {{ev_float, "health"}, {ev_float, "armor"}};
    std::string source = "entityfields " + std::to_string(c.fields) + "\nfunction main()\n done\nend\n";
    EXPECT_EQ(VmTest_LoadSource(source, setup), c.loads);
    // The message reports the sum of the file's fields and the engine's, not the number found in
    // the file.
    int total = c.fields + static_cast<int>(setup.enginefields.size());
    EXPECT_EQ(vmtest_errors, c.loads ? "" : "server: progs.dat has too many entity fields (" + std::to_string(total) +
                                                 ") for " + std::to_string(c.limit) + " edicts\n");
  }
}

// Builtins are bound by the number in the declaration, so number 5 reaches the add-one builtin and
// 2 comes back as 3.
TEST_F(LoadTest, BuiltinNumbersAndEngineFields) {
  VmTestSetup setup;
  setup.enginefields = {{ev_float, "health"}, {ev_vector, "origin"}, {ev_string, "netname"}};
  ASSERT_TRUE(VmTest_LoadSource(R"(
field float health
global float result
builtin addone 5 (float x)
function main()
  store_f 2, PARM0
  call1 addone
  store_f RETURN, result
  done
end
)",
                                setup))
      << vmtest_errors;
  VmTest_Run("main");
  EXPECT_EQ(VmTest_GlobalGet("server", "result"), "3");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  // Engine fields follow the file's one word: the program's own "health"
  // is found first, the appended ones after it.
  EXPECT_EQ(prvm_current->entityfields, 1 + 1 + 3 + 1);
  // The layout is the program's health at 0, the engine's health at 1, origin at 2 to 4 and
  // netname at 5, six words in all.
  EXPECT_EQ(PRVM_ED_FieldOffset("health"), 0);
  EXPECT_EQ(PRVM_ED_FieldOffset("origin"), 2);
  EXPECT_EQ(PRVM_ED_FieldOffset("netname"), 5);
  EXPECT_EQ(prvm_current->fieldoffsets.origin, 2);
}

// The three slots are independent: loading one leaves the others loaded, and their program ids
// differ.
TEST_F(LoadTest, ThreeInstancesLoadAndAreSelectedByName) {
  VmTestSetup s, c, m;
  c.instance = PRVM_CLIENTPROG;
  m.instance = PRVM_MENUPROG;
  ASSERT_TRUE(VmTest_LoadSource(kMinimal, s)) << vmtest_errors;
  ASSERT_TRUE(VmTest_LoadSource(vmtest_client_functions, c)) << vmtest_errors;
  ASSERT_TRUE(VmTest_LoadSource(vmtest_menu_functions, m)) << vmtest_errors;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(PRVM_ProgLoaded(i));
  EXPECT_NE(PRVM_LoadedProgramId(0), PRVM_LoadedProgramId(1));
  // The bound value is a function number, and 0 means not found, so the check on the client below
  // only asks for a nonzero one.
  EXPECT_EQ(prvm_instances[PRVM_MENUPROG].funcoffsets.m_draw, 3);
  EXPECT_NE(prvm_instances[PRVM_CLIENTPROG].funcoffsets.CSMC_UpdateView, 0);

  EXPECT_TRUE(PRVM_SelectProgByName("client"));
  EXPECT_EQ(PRVM_CurrentProgNumber(), PRVM_CLIENTPROG);
  ConsoleCapture console;
  EXPECT_FALSE(PRVM_SelectProgByName("nonesuch"));
  EXPECT_EQ(console.Text(), "Invalid program name nonesuch !\n");
  // A name that is not found must leave the earlier selection in place.
  EXPECT_EQ(PRVM_CurrentProgNumber(), PRVM_CLIENTPROG);

  // An unloaded slot keeps no name; selecting it by number reports.
  PRVM_SelectProgByNumber(PRVM_MENUPROG);
  // Unloading acts on the current instance, which is why the menu is selected first.
  PRVM_UnloadProg();
  EXPECT_FALSE(PRVM_ProgLoaded(PRVM_MENUPROG));
  EXPECT_EQ(PRVM_LoadedProgramId(PRVM_MENUPROG), 0);
  console.Clear();
  EXPECT_FALSE(PRVM_SelectProgByName("menu"));
  EXPECT_EQ(console.Text(), "Invalid program name menu !\n");
}

// A global whose name starts with autocvar_ follows the variable named by the rest. An existing
// variable gives its value to the global, and a missing one is created from the global's initial
// value.
TEST_F(LoadTest, AutocvarGlobalsBindToVariables) {
  Cvar_Get("vmt_vec", "1 2", 0, nullptr);
  Cvar_Get("vmt_speed", "320", 0, nullptr);
  Cvar_Get("vmt_name", "first", 0, nullptr);
  Cvar_Get("vmt_secret", "hidden", CVAR_PRIVATE, nullptr);
  ConsoleCapture console;
  ASSERT_TRUE(VmTest_LoadSource(R"(
global vector autocvar_vmt_vec
global float autocvar_vmt_speed
global string autocvar_vmt_name
global float autocvar_vmt_half = 2.5
global float autocvar_vmt_three = 3
global string autocvar_vmt_secret = "kept"
global entity autocvar_vmt_bad
function main()
  done
end
)"))
      << vmtest_errors;
  std::string text = console.Text();
  // The component globals of the vector are not bound to variables.
  EXPECT_EQ(Cvar_Lookup("vmt_vec_x"), nullptr);
  // The variable holds only two numbers, so the third component becomes 0.
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_vec"), "1 2 0");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_speed"), "320");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_name"), "first");
  EXPECT_STREQ(Cvar_StringOf("vmt_half"), "2.5");
  // A whole number is written without decimals, so 3 gives "3".
  EXPECT_STREQ(Cvar_StringOf("vmt_three"), "3");
  EXPECT_NE(text.find("PRVM_LoadProgs: no cvar for autocvar global autocvar_vmt_half in server, creating...\n"),
            std::string::npos);
  EXPECT_NE(text.find("PRVM_LoadProgs: private cvar for autocvar global autocvar_vmt_secret in server\n"),
            std::string::npos);
  // A private variable is reported and not bound, so its value does not reach the program and the
  // global keeps its own initial text.
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_secret"), "kept");
  EXPECT_NE(text.find("PRVM_LoadProgs: invalid type of autocvar global autocvar_vmt_bad in server\n"),
            std::string::npos);

  // Later changes of the variables reach the globals. Between frames no
  // instance is current, and the commands and bindings leave it so.
  prvm_current = nullptr;
  // No program runs between setting the variables and reading the globals, so the new values must
  // be copied at the time of the change.
  Cvar_Set("vmt_speed", "400");
  Cvar_Set("vmt_name", "second");
  Cvar_Set("vmt_vec", "4 5 6");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_speed"), "400");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_name"), "second");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_vec"), "4 5 6");
  EXPECT_EQ(prvm_current, nullptr);
  // Run while an instance is current, they put it back.
  prvm_current = &prvm_instances[PRVM_SERVERPROG];
  Cvar_Set("vmt_speed", "410");
  EXPECT_EQ(VmTest_GlobalGet("server", "autocvar_vmt_speed"), "410");
  EXPECT_EQ(prvm_current, &prvm_instances[PRVM_SERVERPROG]);
}

// A line-number file is used only if its counts agree with the loaded program, engine fields
// included. One that does not match is ignored without refusing the program, as its line numbers
// would point to the wrong places.
TEST_F(LoadTest, LineNumberFilesMustMatchTheProgramAsLoaded) {
  const char* source = "function main()\n  done\nend\n";
  VmTestSetup setup;
  setup.enginefields = {{ev_float, "health"}, {ev_float, "armor"}};
  struct Case {
    const char* what;
    int extrafields;
    int statementdelta;
    bool used;
  } cases[] = {
      {"engine fields counted", 2, 0, true},
      {"engine fields missing", 0, 0, false},
      {"one statement fewer", 2, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> lno;
    // The last argument adds the engine's two fields to the count in the line-number file, while
    // the program file itself does not contain them.
    VmTest_WriteGameFile("progs.dat", VmTest_Assemble(source, 5927, &lno, c.extrafields));
    // The word at byte 20 of the line-number file is its statement count, and lowering it by one
    // is enough to make the file unusable.
    SetWord(&lno, 20, Word(lno, 20) + c.statementdelta);
    VmTest_WriteGameFile("progs.lno", lno);
    ASSERT_TRUE(VmTest_Load("progs.dat", setup)) << vmtest_errors;
    EXPECT_EQ(prvm_current->statement_linenums != nullptr, c.used);
    if (c.used) {
      ConsoleCapture console;
      VmTest_Command("prvm_printfunction server main");
      EXPECT_NE(console.Text().find("s1: test.nfa:2: ^5DONE"), std::string::npos) << console.Text();
    }
  }
}

// Errors are given with the name and line passed to the assembler. A function without an end is
// reported at the line where it opens, since the place of the missing end is not known.
TEST(AssemblerTest, ReportsTheFaultyLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"function f()\n  frob 1\nend\n", "t.nfa:2: unknown opcode 'frob'"},
      {"function f()\n  goto nowhere\nend\n", "t.nfa:2: unknown label 'nowhere'"},
      {"function f()\n  add_f x, 1, x\nend\n", "t.nfa:2: unknown name 'x'"},
      {"global banana b\n", "t.nfa:1: unknown type 'banana'"},
      {"function f()\n  done\n", "t.nfa:1: function 'f' has no 'end'"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> program;
    std::string error;
    EXPECT_FALSE(NfAsm_Assemble(c.source, "t.nfa", NfAsmOptions{}, &program, nullptr, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
