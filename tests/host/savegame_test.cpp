// `save` and `load` inside one engine on the sample game's start map (built
// here by the map builder): the written file is read back by a small Python
// reader, and a load restores entities, light styles, spawn parameters and
// the program's saved string buffers, paused until the player is back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/mem.h"
#include "host/host.h"
#include "host_test_support.h"
#include "nfmap.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/vm_strings.h"
#include "support/engine_harness.h"

namespace {

std::string Hex(const std::string& s) {
  std::string out;
  char two[3];
  for (unsigned char c : s) {
    snprintf(two, sizeof(two), "%02x", c);
    out += two;
  }
  return out;
}

// Reads a saved game the way an outside tool would and prints what it found,
// one fact a line; buffer strings come out decoded, as hex.
const char* const kReader = R"PY(
import re, sys
lines = open(sys.argv[1], 'rb').read().split(b'\n')
assert lines[-1] == b'', 'the file ends with a line feed'
pos = 0
def take():
    global pos
    pos += 1
    return lines[pos - 1]
print('version', take().decode())
title = take()
print('title', title.decode('latin-1'))
print('titleword', len(title) == 39 and all(32 < c < 128 for c in title))
print('parms', ' '.join('%g' % float(take()) for _ in range(16)))
print('skill', int(take()))
print('map', take().decode())
print('time', '%.2f' % float(take()))
styles = []
while lines[pos] != b'{':
    styles.append(take().decode())
print('styles', len(styles))
print('style1', styles[1])
print('style200', styles[200] if len(styles) > 200 else '-')
edicts = 0
while lines[pos] != b'/*':
    if take().startswith(b'// edict '):
        edicts += 1
print('edicts', edicts)
take()
assert take() == b'// Nightforge extended savegame'
kinds = {}
while lines[pos] != b'*/':
    line = take()
    word = line.split(b' ', 1)[0].decode()
    kinds[word] = kinds.get(word, 0) + 1
    if word == 'sv.lightstyles' and line.startswith(b'sv.lightstyles 200 '):
        print('extstyle200', line[19:].decode())
    m = re.match(rb'^sv\.bufstr (\d+) (\d+) "((?:[^"\\]|\\.)*)"$', line)
    if word == 'sv.bufstr':
        assert m, line
        text = re.sub(rb'\\(.)', lambda e: {b'n': b'\n', b'r': b'\r'}.get(e.group(1), e.group(1)), m.group(3))
        print('bufstr', m.group(1).decode(), m.group(2).decode(), text.hex())
print('models', kinds.get('sv.model_precache', 0) > 0)
print('rest', repr(b'\n'.join(lines[pos + 1:])))
)PY";

std::vector<std::string> RunReader(const ScratchDir& dir, const std::string& file) {
  dir.WriteFile("reader.py", kReader);
  std::string command = "/usr/bin/python3 " + dir.Path() + "/reader.py " + dir.Path() + "/" + file + " 2>&1";
  std::vector<std::string> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[4096];
  while (fgets(line, sizeof(line), pipe)) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  pclose(pipe);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Runs passes until the client is signed on (at most ten seconds).
bool RunUntilSignedOn() {
  double end = host_realtime + 10;
  while (host_realtime < end) {
    Host_RunPass();
    if (cls.signon_stage == 4 && svs.clients[0].begun) return true;
  }
  return false;
}

// Runs a builtin of the current instance: string arguments first, then floats.
float CallBuiltin(VmBuiltin builtin, std::vector<std::string> strings, std::vector<float> floats, int argc) {
  int slot = 0;
  for (const std::string& s : strings) prvm_current->globals[OFS_PARM0 + 3 * slot++].i = PRVM_SetTempString(s.c_str());
  for (float f : floats) prvm_current->globals[OFS_PARM0 + 3 * slot++].f = f;
  prvm_current->argc = argc;
  builtin();
  return prvm_current->globals[OFS_RETURN].f;
}

void SetString(float buffer, int index, const std::string& text) {
  prvm_current->globals[OFS_PARM0].f = buffer;
  prvm_current->globals[OFS_PARM1].f = static_cast<float>(index);
  prvm_current->globals[OFS_PARM2].i = PRVM_SetTempString(text.c_str());
  prvm_current->argc = 3;
  VM_bufstr_set();
}

VmStringBuffer* Buffer(int handle) {
  return static_cast<VmStringBuffer*>(
      Mem_ExpandableArray_LookupIndex(&prvm_instances[PRVM_SERVERPROG].stringbuffersarray, handle));
}

std::string Console(const std::string& line) {
  ConsoleCapture console;
  Cbuf_AddText((line + "\n").c_str());
  Cbuf_RunBuffer();
  return console.Text();
}

const std::vector<std::string> kSaved = {
    "plain", "say \"hi\" twice", "two\nlines\r\nend", "back\\slash \\n stays", "a */ inside", "", "after a gap",
};

class SaveGameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string progs = ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat");
    ASSERT_FALSE(progs.empty()) << "the sample program was not built";
    NfMapOutput map;
    std::string error;
    ASSERT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                            NfMapOptions(), &map, &error))
        << error;
    const ScratchDir& dir = HostTest_StartEngine("host_savegame");
    dir.WriteFile("kv1/progs.dat", progs);
    dir.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
    vid_activewindow = true;
    Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\n");
    Host_StartLoop();
    Cbuf_RunBuffer();
  }
  const ScratchDir& Dir() { return HostTest_StartEngine("host_savegame"); }

  // A fresh game on the start map with its player signed on.
  void StartGame() {
    Console("disconnect\nmap start");
    ASSERT_TRUE(sv.active);
    ASSERT_TRUE(RunUntilSignedOn());
  }
};

TEST_F(SaveGameTest, RefusalsBeforeAnythingIsWritten) {
  Console("disconnect");
  EXPECT_EQ(Console("save s0"), "Can't save - no server running.\n");
  StartGame();
  // One player on a server in this program: the host marks the game local.
  EXPECT_TRUE(cl.is_local_game);
  EXPECT_EQ(Console("save"), "save <savename> : save a game\n");
  EXPECT_EQ(Console("save ../up"), "Relative pathnames are not allowed.\n");
  EXPECT_EQ(Console("load"), "load <savename> : load a game\n");
  EXPECT_EQ(Console("load nosuch"), "Loading game from nosuch.sav...\nERROR: couldn't open.\n");
  // A local game refuses while the player is dead or during an intermission.
  svs.clients[0].edict->fields[61].f = 1;
  EXPECT_EQ(Console("save s0"), "Can't savegame with a dead player\n");
  svs.clients[0].edict->fields[61].f = 0;
  cl.intermission = 1;
  EXPECT_EQ(Console("save s0"), "Can't save in intermission.\n");
  cl.intermission = 0;
  // Any other game warns and goes on.
  cl.is_local_game = false;
  std::string warning =
      "Warning: saving a multiplayer game may have strange results when restored (to properly resume, all players "
      "must join in the same player slots and then the game can be reloaded).\n";
  EXPECT_EQ(Console("save"), warning + "save <savename> : save a game\n");
  EXPECT_EQ(Dir().ReadFile("kv1/s0.sav"), "");
}

TEST_F(SaveGameTest, SaveWritesTheFormatAndLoadRestoresTheGamePaused) {
  StartGame();
  float unsaved, saved;
  {
    VmEntry entry(SV_ServerVM());
    // The title takes the world's message: blanks and non-ASCII bytes become "_".
    prvm_current->edicts[0].fields[SvFields::message].i = PRVM_SetEngineString("Big hall\xc3\xa9");
    prvm_current->globals[42].f = 3;   // killed monsters
    prvm_current->globals[40].f = 12;  // total monsters
    // Buffer 0 is not saved; buffer 1 is, with quotes, line breaks,
    // backslashes and a comment end among its strings.
    unsaved = CallBuiltin(VM_buf_create, {"string"}, {0}, 2);
    saved = CallBuiltin(VM_buf_create, {"string"}, {2}, 2);
    ASSERT_EQ(unsaved, 0);
    ASSERT_EQ(saved, 1);
    SetString(unsaved, 0, "not saved");
    for (size_t i = 0; i < kSaved.size(); i++)
      if (!kSaved[i].empty()) SetString(saved, static_cast<int>(i), kSaved[i]);
  }
  snprintf(sv.lightstyles[200], sizeof(sv.lightstyles[200]), "abc");
  for (int i = 0; i < 16; i++) svs.clients[0].spawn_parms[i] = static_cast<float>(i) + 0.5f;
  float* origin = SV_EV(svs.clients[0].edict, SvFields::origin);
  float where[3] = {origin[0], origin[1], origin[2]};
  double savedtime = sv.time;

  std::string said = Console("save s1");
  EXPECT_NE(said.find("Saving game to s1.sav...\ndone.\n"), std::string::npos) << said;
  std::vector<std::string> facts = RunReader(Dir(), "kv1/s1.sav");
  std::string all;
  for (const std::string& f : facts) all += f + "\n";
  EXPECT_TRUE(Has(facts, "version 5")) << all;
  EXPECT_TRUE(Has(facts, "title Big_hall______________kills:__3/_12____")) << all;
  EXPECT_TRUE(Has(facts, "titleword True")) << all;
  EXPECT_TRUE(Has(facts, "parms 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5 14.5 15.5")) << all;
  EXPECT_TRUE(Has(facts, "map start")) << all;
  char timeline[64];
  snprintf(timeline, sizeof(timeline), "time %.2f", savedtime);
  EXPECT_TRUE(Has(facts, timeline)) << all;
  EXPECT_TRUE(Has(facts, "styles 201")) << all;  // style 200 set: 201 lines
  EXPECT_TRUE(Has(facts, "style1 mmnmmommommnonmmonqnmmo")) << all;
  EXPECT_TRUE(Has(facts, "style200 abc")) << all;
  EXPECT_TRUE(Has(facts, "extstyle200 abc")) << all;
  EXPECT_TRUE(Has(facts, "models True")) << all;
  EXPECT_TRUE(Has(facts, "edicts " + std::to_string(prvm_instances[PRVM_SERVERPROG].num_edicts))) << all;
  EXPECT_TRUE(Has(facts, "rest b''")) << all;
  for (size_t i = 0; i < kSaved.size(); i++)
    if (!kSaved[i].empty()) {
      EXPECT_TRUE(Has(facts, "bufstr 1 " + std::to_string(i) + " " + Hex(kSaved[i]))) << all;
    }
  for (const std::string& f : facts) EXPECT_NE(f.rfind("bufstr 0 ", 0), 0u) << f;

  // Change what the save holds, then load it back.
  origin[0] += 100;
  sv.lightstyles[200][0] = 0;
  for (int i = 0; i < 16; i++) svs.clients[0].spawn_parms[i] = 0;
  {
    VmEntry entry(SV_ServerVM());
    SetString(saved, 1, "changed");
  }

  said = Console("load s1");
  EXPECT_NE(said.find("Loading game from s1.sav...\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Loading extended Nightforge savegame\n"), std::string::npos) << said;
  ASSERT_TRUE(sv.active);
  EXPECT_TRUE(sv.paused);
  EXPECT_TRUE(sv.loadgame);
  EXPECT_STREQ(sv.lightstyles[200], "abc");
  EXPECT_STREQ(sv.lightstyles[1], "mmnmmommommnonmmonqnmmo");
  EXPECT_FLOAT_EQ(static_cast<float>(sv.time), static_cast<float>(savedtime));
  for (int i = 0; i < 16; i++) EXPECT_EQ(svs.clients[0].spawn_parms[i], static_cast<float>(i) + 0.5f) << i;
  const float* loaded = SV_EV(svs.clients[0].edict, SvFields::origin);
  for (int c = 0; c < 3; c++) EXPECT_EQ(loaded[c], where[c]) << c;
  // The saved buffer is back under its own handle, strings unchanged; the
  // unsaved one is gone.
  EXPECT_EQ(Buffer(0), nullptr);
  VmStringBuffer* b = Buffer(1);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, static_cast<int>(kSaved.size()));
  for (size_t i = 0; i < kSaved.size(); i++) {
    if (kSaved[i].empty())
      EXPECT_EQ(b->slots[i], nullptr) << i;
    else
      EXPECT_EQ(std::string(b->slots[i] ? b->slots[i] : "(null)"), kSaved[i]) << i;
  }
  // The player comes back and the game goes on.
  ASSERT_TRUE(RunUntilSignedOn());
  EXPECT_FALSE(sv.paused);
  EXPECT_FALSE(sv.loadgame);
}

TEST_F(SaveGameTest, LoadingEditedAndOlderFiles) {
  StartGame();
  Console("save base");
  std::string base = Dir().ReadFile("kv1/base.sav");
  size_t extended = base.find("/*\n");
  ASSERT_NE(extended, std::string::npos);
  std::string head = base.substr(0, extended);

  // Another version is refused before anything is spawned.
  double before = sv.time;
  std::string v4 = std::string("4").append(base, base.find('\n'));
  Dir().WriteFile("kv1/v4.sav", v4);
  EXPECT_EQ(Console("load v4"), "Loading game from v4.sav...\nSavegame is version 4, not 5\n");
  EXPECT_EQ(sv.time, before);

  // A save of a map that is not there leaves the running game alone.
  std::string elsewhere = base;
  elsewhere.replace(elsewhere.find("\nstart\n"), 7, "\nnosuch\n");
  Dir().WriteFile("kv1/elsewhere.sav", elsewhere);
  std::string said = Console("load elsewhere");
  EXPECT_NE(said.find("Couldn't load map\n"), std::string::npos) << said;
  EXPECT_TRUE(sv.active);
  EXPECT_STREQ(sv.name, "start");
  EXPECT_FALSE(sv.paused);
  EXPECT_EQ(sv.time, before);

  // So does a save of the running map under a protocol this server cannot
  // serve: its entities must not land in the running game.
  Console("sv_protocolname MW");
  said = Console("load base");
  Console("sv_protocolname NF7");
  EXPECT_NE(said.find("cannot serve MW"), std::string::npos) << said;
  EXPECT_NE(said.find("Couldn't load map\n"), std::string::npos) << said;
  EXPECT_TRUE(sv.active);
  EXPECT_FALSE(sv.paused);
  EXPECT_FALSE(sv.loadgame);
  EXPECT_EQ(sv.time, before);

  // Without the extended block the styles come from the style lines and the
  // precache lists are the fresh map's.
  Dir().WriteFile("kv1/plain.sav", head);
  said = Console("load plain");
  EXPECT_EQ(said.find("Loading extended"), std::string::npos) << said;
  EXPECT_TRUE(sv.paused);
  EXPECT_STREQ(sv.lightstyles[1], "mmnmmommommnonmmonqnmmo");
  EXPECT_STREQ(sv.model_precache[1], "maps/start.bsp");

  // Numbers outside the tables are reported and skipped; the rest is read.
  // Escapes the writer never makes stay as written; a line of an older
  // writer's form still loads.
  std::string edited = head +
                       "/*\n// Nightforge extended savegame\n"
                       "sv.model_precache 9000 progs/x.mdl\n"
                       "sv.lightstyles 300 zz\n"
                       "sv.bufstr 5000 0 \"too many buffers\"\n"
                       "sv.bufstr 3 1000000 \"string number too high\"\n"
                       "sv.bufstr -1 0 \"negative\"\n"
                       "sv.bufstr 64 0 \"one buffer too many\"\n"
                       "sv.bufstr 63 999999 \"last of the last\"\n"
                       "sv.bufstr 7 500 \"five hundred\"\n"
                       "sv.bufstr 2 0 \"tab \\t and \\q stay\"\n"
                       "sv.bufstr 2 1 \"quote \\\" and \\\\\"\n"
                       "sv.lightstyles 5 kkk\n"
                       "*/\n";
  Dir().WriteFile("kv1/edited.sav", edited);
  said = Console("load edited");
  EXPECT_NE(said.find("unsupported model 9000 \"progs/x.mdl\"\n"), std::string::npos) << said;
  EXPECT_NE(said.find("unsupported lightstyle 300 \"zz\"\n"), std::string::npos) << said;
  EXPECT_NE(said.find("cant write string 0 into buffer 5000\n"), std::string::npos) << said;
  EXPECT_NE(said.find("cant write string 1000000 into buffer 3\n"), std::string::npos) << said;
  EXPECT_NE(said.find("cant write string 0 into buffer -1\n"), std::string::npos) << said;
  EXPECT_STREQ(sv.lightstyles[5], "kkk");
  EXPECT_EQ(sv.lightstyles[1][0], 0);  // the extended block replaces the styles
  EXPECT_NE(said.find("cant write string 0 into buffer 64\n"), std::string::npos) << said;
  EXPECT_EQ(Buffer(3), nullptr);
  EXPECT_EQ(Buffer(64), nullptr);
  ASSERT_NE(Buffer(63), nullptr);
  EXPECT_EQ(Buffer(63)->count, 1000000);
  EXPECT_STREQ(Buffer(63)->slots[999999], "last of the last");
  VmStringBuffer* b7 = Buffer(7);
  ASSERT_NE(b7, nullptr);
  EXPECT_EQ(b7->capacity, 512);
  EXPECT_EQ(b7->count, 501);
  for (int i = 0; i < 500; i++) ASSERT_EQ(b7->slots[i], nullptr) << i;
  EXPECT_STREQ(b7->slots[500], "five hundred");
  VmStringBuffer* b2 = Buffer(2);
  ASSERT_NE(b2, nullptr);
  ASSERT_EQ(b2->count, 2);
  EXPECT_STREQ(b2->slots[0], "tab \\t and \\q stay");
  EXPECT_STREQ(b2->slots[1], "quote \" and \\");
}

// Entity numbers in a saved game resolve against the entities the file
// holds: the player's reference to the last of 800 more entities (past the
// first storage steps) comes back, while a number past them all ("self"
// 99999) reads as the world and grows nothing.
TEST_F(SaveGameTest, EntityReferencesResolveWithinTheSavedEntitiesAndGrowNothing) {
  StartGame();
  const int normal = SV_ServerVM()->max_edicts;
  Console("save refs");
  std::string base = Dir().ReadFile("kv1/refs.sav");
  size_t extended = base.find("/*\n");
  ASSERT_NE(extended, std::string::npos);
  std::string head = base.substr(0, extended);
  int count = 0;
  for (size_t at = head.find("// edict "); at != std::string::npos; at = head.find("// edict ", at + 1)) count++;
  const int last = count + 799;
  ASSERT_GT(last, normal);
  std::string more;
  for (int i = count; i <= last; i++) more += "// edict " + std::to_string(i) + "\n{\n\"classname\" \"filler\"\n}\n";
  std::string refs = head + more + base.substr(extended);
  const std::string player = "// edict 1\n{\n";
  refs.insert(refs.find(player) + player.size(), "\"enemy\" \"" + std::to_string(last) + "\"\n");
  Dir().WriteFile("kv1/refs.sav", refs);
  std::string far = base;
  far.insert(far.find("\n{\n") + 3, "\"self\" \"99999\"\n");
  Dir().WriteFile("kv1/far.sav", far);

  std::string said = Console("load refs");
  VmInstance* prog = SV_ServerVM();
  EXPECT_GT(prog->max_edicts, last);
  EXPECT_LT(prog->max_edicts, last + 257);
  EXPECT_EQ(prog->edicts[1].fields[SvFields::enemy].i, last) << said;

  said = Console("load far");
  EXPECT_NE(said.find("ev_entity reference too large (edict 99999 >= MAX_EDICTS"), std::string::npos) << said;
  EXPECT_NE(said.find("bad number 99999"), std::string::npos) << said;
  EXPECT_EQ(SV_ServerVM()->max_edicts, normal);
}

}  // namespace

namespace {

TEST_F(SaveGameTest, AWriteCutByASizeLimitLeavesTheOldConfigAndSaveByteIdentical) {
  StartGame();
  Console("bind F9 \"echo first\"\nsaveconfig\nsave cut");
  const std::string config = Dir().ReadFile("kv1/config.cfg");
  const std::string save = Dir().ReadFile("kv1/cut.sav");
  ASSERT_NE(config.find("echo first"), std::string::npos);
  ASSERT_GT(save.size(), 200u);
  std::string said;
  {
    FileSizeLimit limit(16);
    said = Console("bind F9 \"echo changed\"\nsaveconfig\nsave cut");
  }
  EXPECT_EQ(Dir().ReadFile("kv1/config.cfg"), config);
  EXPECT_EQ(Dir().ReadFile("kv1/cut.sav"), save);
  EXPECT_EQ(said,
            "Couldn't write config.cfg (File too large); the file on disk is unchanged\n"
            "Saving game to cut.sav...\n"
            "Couldn't write cut.sav (File too large); the file on disk is unchanged\n");
  for (const char* part : {"kv1/config.cfg.tmp", "kv1/cut.sav.tmp"})
    EXPECT_NE(access((Dir().Path() + "/" + part).c_str(), F_OK), 0) << part;
  // Without the limit both are replaced.
  Console("saveconfig\nsave cut");
  EXPECT_NE(Dir().ReadFile("kv1/config.cfg").find("echo changed"), std::string::npos);
  Console("unbind F9");
}

TEST_F(SaveGameTest, RestoredBuffersPastTheirBudgetAreRefusedBeforeTheMapIsSpawned) {
  StartGame();
  Console("save budget");
  std::string base = Dir().ReadFile("kv1/budget.sav");
  std::string head = base.substr(0, base.find("/*\n"));
  std::string block = "/*\n// Nightforge extended savegame\n";
  for (int b = 0; b < 64; b++) block += "sv.bufstr " + std::to_string(b) + " 999999 \"x\"\n";
  Dir().WriteFile("kv1/bomb.sav", head + block + "*/\n");
  // Many strings of a size one line allows are past the byte budget too.
  std::string big = "/*\n// Nightforge extended savegame\n";
  std::string text(16000, 'b');
  for (int i = 0; i < 1100; i++) big += "sv.bufstr 1 " + std::to_string(i) + " \"" + text + "\"\n";
  Dir().WriteFile("kv1/big.sav", head + big + "*/\n");

  if (NfTest_PeakResidentSinceReset(true) < 0) GTEST_SKIP() << "no /proc/self/clear_refs";
  Console("load budget");
  int64_t normal = NfTest_PeakResidentSinceReset(false);
  ASSERT_TRUE(RunUntilSignedOn());

  for (const char* name : {"bomb", "big"}) {
    SCOPED_TRACE(name);
    double before = sv.time;
    NfTest_PeakResidentSinceReset(true);
    std::string said = Console(std::string("load ") + name);
    int64_t peak = NfTest_PeakResidentSinceReset(false);
    EXPECT_NE(said.find("Savegame's string buffers need "), std::string::npos) << said;
    EXPECT_NE(said.find("; not loaded\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("SpawnServer"), std::string::npos) << said;
    EXPECT_EQ(sv.time, before);
    EXPECT_FALSE(sv.paused);
    EXPECT_LT(peak, normal + (int64_t{64} << 20));
  }
}

}  // namespace
