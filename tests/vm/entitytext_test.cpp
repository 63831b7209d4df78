// Entity text: spawning a map's entities with the key rules and program
// hooks, the save and display texts of every type, writing and parsing
// entity and globals blocks, and console round trips of awkward strings.
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "host/host.h"
#include "vm/vm_fixture.h"

namespace {

// Turns entity text into edicts and edicts back into text, and checks both directions against
// exact strings. Map text goes through PRVM_ED_LoadFromFile, which applies the key rules, the
// filter and the hooks and then calls a spawn function; single values go through
// PRVM_ED_ParseEpair, which the block parsers share the results of. The field order here matters,
// since written blocks follow it and a field's display text depends on its offset. Tests select
// the server again after helpers that may change the current instance. spawncount gains 1 from a
// light and 10 from a marker, so one number tells which functions ran.
const char* const kGame = R"(
field string classname
field vector origin
field vector angles
field float light_lev
field string message
field string wad
field float health
field entity owner
field function think
field float size_y
global entity self
global float spawncount
saved global float score
saved global string title
saved global entity hero
global float unsaved
builtin remove 4 (entity e)
function spawnfunc_worldspawn()
  done
end
function spawnfunc_light()
  add_f spawncount, 1, spawncount
  done
end
function info_marker()
  add_f spawncount, 10, spawncount
  done
end
function spawnfunc_remover()
  store_ent self, PARM0
  call1 remove
  done
end
)";

class EntityTextTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  ScratchDir dir_{"vm_entitytext"};
};

// Returns the text a save would hold, with line breaks and quotes escaped, copied into a string of
// its own. It leaves the server instance selected.
std::string FieldText(int edict, const char* field) {
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmEdict* e = PRVM_EDICT_NUM(edict);
  ProgsDef* d = PRVM_ED_FieldByName(field);
  std::string text = d ? PRVM_ED_SaveText(d->type, e->fields + d->ofs) : "<no field>";
  return text;
}

TEST_F(EntityTextTest, MapEntitiesSpawnWithTheKeyRules) {
  ASSERT_TRUE(VmTest_LoadSource(kGame)) << vmtest_errors;
  host_realtime = 50;
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  // The raw string hands the parser a backslash and an n as two characters, so decoding is left
  // entirely to the parser.
  PRVM_ED_LoadFromFile(R"(
{
"classname" "worldspawn"
"message" "line1\nline2"
"wad" "gfx\nbase.wad"
}
{
"classname" "light"
"origin " "1 2 3"
"light" "200"
"_color" "1 0 0"
"angle" "90"
"nosuchkey" "x"
}
{
}
{
"classname" "remover"
}
{
"classname" "info_marker"
}
{
"classname" "nospawnfunction"
}
{
"health" "5"
}
)");
  Cvar_Set("developer", "0");
  std::string text = console.Text();
  EXPECT_EQ(vmtest_errors, "");
  // The first entity fills the world; backslash-n decodes except in "wad".
  EXPECT_EQ(FieldText(0, "classname"), "worldspawn");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  // Read through the handle because FieldText would escape the line break again and hide whether
  // it had been decoded.
  EXPECT_STREQ(PRVM_GetString(prvm_current->edicts[0].fields[PRVM_ED_FieldOffset("message")].i), "line1\nline2");
  EXPECT_STREQ(PRVM_GetString(prvm_current->edicts[0].fields[PRVM_ED_FieldOffset("wad")].i), "gfx\\nbase.wad");
  // "origin " loses its blank, "light" is light_lev, "angle" becomes angles.
  EXPECT_EQ(FieldText(2, "origin"), "1 2 3");
  EXPECT_EQ(FieldText(2, "light_lev"), "200");
  EXPECT_EQ(FieldText(2, "angles"), "0 90 0");
  EXPECT_NE(text.find("server: 'nosuchkey' is not a field\n"), std::string::npos) << text;
  // A key with a leading underscore is skipped silently, unlike the unknown key above, which is
  // named in a warning.
  EXPECT_EQ(text.find("_color"), std::string::npos);
  // A spawn function without the prefix is found by the class name.
  EXPECT_EQ(VmTest_GlobalGet("server", "spawncount"), "11");
  EXPECT_NE(text.find("No spawn function for:\n"), std::string::npos);
  EXPECT_NE(text.find("No classname for:\n"), std::string::npos);
  // The empty block left its edict free and was not counted as spawned.
  EXPECT_NE(text.find("server: 7 new entities parsed, 0 new inhibited, 5 (4 new) spawned (whereas 1 removed self, 3 "
                      "stayed)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("No classname for:\nserver: FREE\n"), std::string::npos) << text;
  EXPECT_EQ(prvm_reuse_alwaysallow_time, 0);
}

int vmtest_filtered;
// A return of 0 keeps the entity out of the map and 1 lets it continue. The filter sees fields
// that are already parsed, so it can test health.
int FilterHealthFive(VmEdict* e) {
  int ofs = PRVM_ED_FieldOffset("health");
  if (e->fields[ofs].f == 5) {
    vmtest_filtered++;
    return 0;
  }
  return 1;
}

// The four entities leave at different stages: the filter drops health 5, the pre-spawn hook
// removes health 7, the plain light completes, and the remover goes during its own spawn function.
TEST_F(EntityTextTest, FilterAndSpawnHooks) {
  ASSERT_TRUE(VmTest_LoadSource(std::string(kGame) + R"(
global float prespawns
global float postspawns
function SV_OnEntityPreSpawnFunction()
  add_f prespawns, 1, prespawns
  store_f 0, PARM0
  field_f self, health, PARM0
  eq_f PARM0, 7, PARM0
  ifnot PARM0, keep
  store_ent self, PARM0
  call1 remove
keep:
  done
end
function SV_OnEntityPostSpawnFunction()
  add_f postspawns, 1, postspawns
  done
end
)")) << vmtest_errors;
  // Keeps the first block from filling the world, so that it passes through the filter and hooks
  // like the others.
  prvm_current->loadintoworld = 0;
  prvm_current->FilterMapEntity = FilterHealthFive;
  vmtest_filtered = 0;
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  PRVM_ED_LoadFromFile(R"(
{ "classname" "light" "health" "5" }
{ "classname" "light" "health" "7" }
{ "classname" "light" }
{ "classname" "remover" }
)");
  Cvar_Set("developer", "0");
  EXPECT_EQ(vmtest_filtered, 1);
  // The filtered light never reaches the hook, which leaves the health 7 light, the plain light
  // and the remover.
  EXPECT_EQ(VmTest_GlobalGet("server", "prespawns"), "3");
  // The post-spawn hook runs after a spawn function that kept its edict.
  EXPECT_EQ(VmTest_GlobalGet("server", "postspawns"), "1");
  EXPECT_EQ(VmTest_GlobalGet("server", "spawncount"), "1");
  // The filtered entity and the one removed by the pre-spawn hook both count as inhibited; the
  // remover does not, because its spawn function was called.
  EXPECT_NE(console.Text().find("4 new entities parsed, 2 new inhibited"), std::string::npos) << console.Text();
}

// Fills an edict with values that are hard to write as text, saves it, parses the text into a
// second edict and compares the two.
TEST_F(EntityTextTest, WrittenEntitiesParseBack) {
  ASSERT_TRUE(VmTest_LoadSource(kGame)) << vmtest_errors;
  VmInstance* prog = prvm_current;
  VmEdict* a = PRVM_ED_Alloc();
  const char* quoted = "say \"hi\"\nback\\slash\rend";
  ASSERT_TRUE(PRVM_ED_ParseEpair(a, PRVM_ED_FieldByName("message"), "x", false));
  char* block;
  // The string is stored straight through a handle, so that its quotes, backslash and line breaks
  // do not pass the parser's decoding before the test proper.
  int32_t handle = PRVM_NewZoneString(strlen(quoted) + 1, &block);
  strcpy(block, quoted);
  a->fields[PRVM_ED_FieldOffset("message")].i = handle;
  // 16777217 is 2^24 + 1, which a float cannot hold; it is stored as 16777216, and that is the
  // number expected in the text.
  const float odd[3] = {0.1f, -1e-30f, 16777217.0f};
  int origin = PRVM_ED_FieldOffset("origin");
  for (int i = 0; i < 3; i++) a->fields[origin + i].f = odd[i];
  a->fields[PRVM_ED_FieldOffset("size_y")].f = 4;  // a component name: never written
  a->fields[PRVM_ED_FieldOffset("owner")].i = 1;
  a->fields[PRVM_ED_FieldOffset("think")].i = PRVM_ED_FunctionNumber("spawnfunc_light");

  VFile* file = FS_OpenRealFile("edict.txt", "wb", false);
  ASSERT_NE(file, nullptr);
  PRVM_ED_Write(file, a);
  FS_CloseFile(file);
  int64_t size = 0;
  unsigned char* data = FS_LoadFile("edict.txt", Mem_TemporaryPool, false, &size);
  ASSERT_NE(data, nullptr);
  std::string text(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  // Nine significant digits are enough to restore a float exactly, hence 0.100000001 for 0.1f.
  // Fields appear in declaration order, the entity as its number and the function by name, so the
  // function's number need not be the same when the text is read.
  EXPECT_EQ(text,
            "{\n\"origin\" \"0.100000001 -1e-30 16777216\"\n\"message\" "
            "\"say \\\"hi\\\"\\nback\\\\slash\\rend\"\n\"owner\" \"1\"\n\"think\" \"spawnfunc_light\"\n}\n");
  EXPECT_EQ(text.find("health"), std::string::npos);  // a float of 0 is not written

  VmEdict* b = PRVM_ED_Alloc();
  // The parser expects to start inside the block, so the opening brace is stepped over.
  const char* rest = PRVM_ED_ParseEdict(reinterpret_cast<char*>(data) + 1, b);
  EXPECT_NE(rest, nullptr);
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_STREQ(PRVM_GetString(b->fields[PRVM_ED_FieldOffset("message")].i), quoted);
  // Bit patterns are compared because a nearly equal float would mean that saving loses precision.
  for (int i = 0; i < 3; i++) EXPECT_EQ(VmTest_Bits(b->fields[origin + i].f), VmTest_Bits(a->fields[origin + i].f));
  EXPECT_EQ(b->fields[PRVM_ED_FieldOffset("owner")].i, 1);
  EXPECT_EQ(b->fields[PRVM_ED_FieldOffset("think")].i, a->fields[PRVM_ED_FieldOffset("think")].i);
  // The first edict has 4 here. The 0 confirms that the component value was left out of the text.
  EXPECT_EQ(b->fields[PRVM_ED_FieldOffset("size_y")].f, 0);
  MEM_FREE(data);
  (void)prog;
}

// Sets four globals through the console, writes the block and reads a changed one back. The
// unsaved global is given a value too, so its absence comes from its declaration and not from
// being zero.
TEST_F(EntityTextTest, GlobalsBlockWritesSavedGlobalsAndParsesBack) {
  ASSERT_TRUE(VmTest_LoadSource(kGame)) << vmtest_errors;
  VmTest_Command("prvm_globalset server score 12.5");
  VmTest_Command("prvm_globalset server title \"hello world\"");
  VmTest_Command("prvm_globalset server hero 1");
  VmTest_Command("prvm_globalset server unsaved 3");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VFile* file = FS_OpenRealFile("globals.txt", "wb", false);
  ASSERT_NE(file, nullptr);
  PRVM_ED_WriteGlobals(file);
  FS_CloseFile(file);
  unsigned char* data = FS_LoadFile("globals.txt", Mem_TemporaryPool, false, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "{\n\"score\" \"12.5\"\n\"title\" \"hello world\"\n\"hero\" \"1\"\n}\n");

  VmTest_Command("prvm_globalset server score 0");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  // Like the edict parser, this one starts after the opening brace. The unknown name costs a
  // warning and its value is skipped, so the closing brace is still reached.
  PRVM_ED_ParseGlobals("\"score\" \"99\" \"nosuch\" \"1\" }");
  Cvar_Set("developer", "0");
  EXPECT_EQ(console.Text(), "'nosuch' is not a global on server\n");
  EXPECT_EQ(VmTest_GlobalGet("server", "score"), "99");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  // The brace arrives where a value is due, which is reported as an error.
  PRVM_ED_ParseGlobals("\"score\" }");
  EXPECT_EQ(vmtest_errors, "PRVM_ED_ParseGlobals: closing brace without data\n");
  MEM_FREE(data);
}

// A bad entity number is forgiven: the value becomes the world and parsing succeeds. An unknown
// function name or a broken block makes the parse fail.
TEST_F(EntityTextTest, ParseFailuresAndTheEntityRule) {
  VmTestSetup setup;
  setup.limit_edicts = 1024;
  ASSERT_TRUE(VmTest_LoadSource(kGame, setup)) << vmtest_errors;
  VmInstance* prog = prvm_current;
  VmEdict* e = PRVM_ED_Alloc();
  // Remembered so that the checks below can show that a number read from text does not make the
  // storage grow.
  const int allocated = prog->max_edicts;
  ConsoleCapture console;
  EXPECT_TRUE(PRVM_ED_ParseEpair(e, PRVM_ED_FieldByName("owner"), "40000", true));
  EXPECT_EQ(console.Text().rfind(
                "PRVM_ED_ParseEpair: ev_entity reference too large (edict 40000 >= MAX_EDICTS 1024) on server\n", 0),
            0u)
      << console.Text();
  EXPECT_EQ(prog->max_edicts, allocated);
  EXPECT_EQ(e->fields[PRVM_ED_FieldOffset("owner")].i, 0);
  EXPECT_NE(vmtest_errors.find("PRVM_EDICT_NUM: server: bad number 40000"), std::string::npos);
  // So does one past the edicts that exist, below the limit: the world,
  // with the edict-number error, and nothing grows; one within them is kept.
  ASSERT_LT(allocated, 900);
  for (const char* text : {"900", "-5"}) {
    vmtest_errors.clear();
    // A nonzero value first, so that the 0 found afterwards must have been written by the parse.
    e->fields[PRVM_ED_FieldOffset("owner")].i = 7;
    EXPECT_TRUE(PRVM_ED_ParseEpair(e, PRVM_ED_FieldByName("owner"), text, true));
    EXPECT_EQ(prog->max_edicts, allocated);
    EXPECT_EQ(e->fields[PRVM_ED_FieldOffset("owner")].i, 0);
    EXPECT_NE(vmtest_errors.find(std::string("PRVM_EDICT_NUM: server: bad number ") + text), std::string::npos)
        << vmtest_errors;
  }
  vmtest_errors.clear();
  // The highest number within the storage is accepted although no edict with that number has been
  // allocated; the check is against the storage, not the edicts in use.
  EXPECT_TRUE(PRVM_ED_ParseEpair(e, PRVM_ED_FieldByName("owner"), std::to_string(allocated - 1).c_str(), true));
  EXPECT_EQ(e->fields[PRVM_ED_FieldOffset("owner")].i, allocated - 1);
  EXPECT_EQ(vmtest_errors, "");
  // The same in a map's entity text: the entity spawns, its reference the world.
  vmtest_errors.clear();
  host_realtime = 60;
  PRVM_ED_LoadFromFile("{ \"classname\" \"light\" \"owner\" \"1000\" }");
  EXPECT_EQ(prog->max_edicts, allocated);
  EXPECT_NE(vmtest_errors.find("PRVM_EDICT_NUM: server: bad number 1000"), std::string::npos) << vmtest_errors;
  // The edict number the light receives is not assumed; the edicts in use are searched by class
  // name instead, and the count makes sure that exactly one was found.
  int lights = 0;
  for (int i = 0; i < prog->num_edicts; i++) {
    const VmWord* fields = prog->edicts[i].fields;
    if (strcmp(PRVM_GetString(fields[PRVM_ED_FieldOffset("classname")].i), "light")) continue;
    lights++;
    EXPECT_EQ(fields[PRVM_ED_FieldOffset("owner")].i, 0);
  }
  EXPECT_EQ(lights, 1);
  EXPECT_EQ(VmTest_GlobalGet("server", "spawncount"), "1");

  console.Clear();
  EXPECT_FALSE(PRVM_ED_ParseEpair(e, PRVM_ED_FieldByName("think"), "nosuchfunction", true));
  EXPECT_EQ(console.Text(), "PRVM_ED_ParseEpair: Can't find function nosuchfunction in server\n");
  // The failure of one pair fails the whole block: the result is null and the parser adds its own
  // error.
  EXPECT_EQ(PRVM_ED_ParseEdict("\"think\" \"nosuchfunction\" }", e), nullptr);
  EXPECT_NE(vmtest_errors.find("PRVM_ED_ParseEdict: parse error\n"), std::string::npos);
  vmtest_errors.clear();
  EXPECT_EQ(PRVM_ED_ParseEdict("\"health\" }", e), nullptr);
  EXPECT_EQ(vmtest_errors, "PRVM_ED_ParseEdict: closing brace without data\n");
  vmtest_errors.clear();
  // Outside a block the loader accepts an opening brace and reports another word as an error.
  PRVM_ED_LoadFromFile("oops");
  EXPECT_EQ(vmtest_errors, "PRVM_ED_LoadFromFile: server: found oops when expecting {\n");
}

// Checks that text fetched into a cvar can be typed back without change, which needs the escapes
// of the console and those of the field text to agree.
TEST_F(EntityTextTest, ConsoleRoundTripOfQuotesAndLineBreaks) {
  ASSERT_TRUE(VmTest_LoadSource(kGame)) << vmtest_errors;
  PRVM_ED_Alloc();
  // Typed: say "hi" then a line break (\n) and bye.
  VmTest_Command("prvm_edictset server 2 message \"say \\\"hi\\\"\\nbye\"");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  EXPECT_STREQ(PRVM_GetString(prvm_current->edicts[2].fields[PRVM_ED_FieldOffset("message")].i), "say \"hi\"\nbye");
  Cvar_Get("vmtest_text", "", 0, nullptr);
  VmTest_Command("prvm_edictget server 2 message vmtest_text");
  std::string saved = Cvar_StringOf("vmtest_text");
  EXPECT_EQ(saved, "say \\\"hi\\\"\\nbye");
  // The retrieved text, typed back, gives the same string again.
  std::string typed;
  // The console takes one level of backslashes off a quoted argument, so quotes and backslashes
  // get one more here: \" becomes \\\" and arrives as \" again.
  for (char c : saved) {
    if (c == '"' || c == '\\') typed += '\\';
    typed += c;
  }
  VmTest_Command("prvm_edictset server 2 message \"" + typed + "\"");
  VmTest_Command("prvm_edictget server 2 message vmtest_text");
  EXPECT_EQ(std::string(Cvar_StringOf("vmtest_text")), saved);

  // Read-only variables are not written; missing ones are created.
  Cvar_Get("vmtest_locked", "old", CVAR_READONLY, nullptr);
  ConsoleCapture console;
  VmTest_Command("prvm_edictget server 2 message vmtest_locked");
  EXPECT_EQ(console.Text(), "prvm_edictget: vmtest_locked is read-only\n");
  EXPECT_STREQ(Cvar_StringOf("vmtest_locked"), "old");
  // Fetching a field gives its value even when it is zero, while writing an edict leaves such a
  // field out.
  VmTest_Command("prvm_edictget server 2 origin vmtest_created");
  EXPECT_STREQ(Cvar_StringOf("vmtest_created"), "0 0 0");
}

// Numbers are padded to ten characters with four decimals. Entity 3 is valid although few edicts
// are in use, because the check is against the 512 allocated; -1 and 512 lie just outside. Field 0
// is classname, the first declared, and function 2 is spawnfunc_worldspawn, as the builtin remove
// is declared before it.
TEST_F(EntityTextTest, DisplayTexts) {
  ASSERT_TRUE(VmTest_LoadSource(kGame)) << vmtest_errors;
  struct Case {
    int type;
    VmWord value[3];
    const char* display;
  } cases[] = {
      {ev_float, {{.f = 2.5f}}, "    2.5000"},
      {ev_vector, {{.f = 1}, {.f = -2}, {.f = 0.5f}}, "'    1.0000    -2.0000     0.5000'"},
      {ev_entity, {{.i = 3}}, "entity 3"},
      {ev_entity, {{.i = -1}}, "entity -1 (invalid!)"},
      {ev_entity, {{.i = 512}}, "entity 512 (invalid!)"},
      {ev_field, {{.i = 0}}, ".classname"},
      {ev_function, {{.i = 2}}, "spawnfunc_worldspawn()"},
      {ev_void, {{.i = 0}}, "void"},
      {ev_pointer, {{.i = 5}}, "pointer"},
      {9, {{.i = 0}}, "bad type 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_STREQ(PRVM_ED_DisplayText(c.type, c.value), c.display);
  }
  // Index 8 is the pointer row. A pointer has a display text but no saved form, so the save text
  // reports its type number, 7, as bad.
  EXPECT_STREQ(PRVM_ED_SaveText(ev_pointer, cases[8].value), "bad type 7");
}

}  // namespace
