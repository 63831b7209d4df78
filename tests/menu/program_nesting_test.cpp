// The three programs called from inside one another's builtins in one
// engine running a local game, as a player's keys and the programs' own
// calls bring about: a key released while the menu program's localcmd map
// spawns (the loading screen reads events inside the server's builtins)
// reaches the menu program, one released while the next level spawns
// reaches the client program, the menu's clientcommand runs the server
// program's ClientKill, and the client program's cvar_set reaches the
// server program's bound global. Every program records which instance is
// current at each of its steps; the instance of each caller must be current
// again when the nested call returns, also when the nested program fails.
#include <gtest/gtest.h>
#include <csetjmp>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "menu/menu.h"
#include "menu/mp_local.h"
#include "nfasm.h"
#include "server/server.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"

namespace {

// What a program's probe builtin saw: its tag and the current instance.
struct Step {
  int tag;
  int instance;
  bool operator==(const Step& o) const { return tag == o.tag && instance == o.instance; }
};
std::vector<Step> s_steps;
bool s_fail[PRVM_PROG_MAX];

void ProbeBuiltin() { s_steps.push_back({static_cast<int>(PRVM_G_FLOAT(OFS_PARM0)), PRVM_CurrentProgNumber()}); }

// 1 when the program is to fail: it then calls a null function, an error
// the interpreter reports through the instance's error hook.
void FailBuiltin() {
  const int n = PRVM_CurrentProgNumber();
  prvm_current->globals[OFS_RETURN].f = n >= 0 && n < PRVM_PROG_MAX && s_fail[n] ? 1 : 0;
}

// A key release waiting for the server's next precache, as the loading
// screen's event pump delivers it; the instance current when the precache
// builtin got control back is kept.
struct PendingKey {
  int key = 0;
  bool set = false;
};
PendingKey s_release;
std::vector<int> s_after_release;
VmBuiltin s_precache_model, s_precache_sound;

void DeliverRelease() {
  if (!s_release.set) return;
  s_release.set = false;
  Key_Event(s_release.key, s_release.key, false);
  s_after_release.push_back(PRVM_CurrentProgNumber());
}
void PrecacheModelDuringARelease() {
  DeliverRelease();
  s_precache_model();
}
void PrecacheSoundDuringARelease() {
  DeliverRelease();
  s_precache_sound();
}

// Builtin numbers free in all three tables, for the probe and the failure.
int s_probe, s_failure;

void ChooseBuiltinNumbers() {
  const VmBuiltin* tables[] = {SV_BuiltinTable(), CL_BuiltinTable(), MP_BuiltinTable()};
  int found = 0;
  for (int n = 1; n < MP_NUM_BUILTINS && found < 2; n++) {
    if (tables[0][n] || tables[1][n] || tables[2][n]) continue;
    (found++ ? s_failure : s_probe) = n;
  }
  ASSERT_EQ(found, 2);
}

std::string WithNumbers(std::string source) {
  for (std::string name : {"%PROBE%", "%FAIL%"}) {
    const std::string number = std::to_string(name == "%PROBE%" ? s_probe : s_failure);
    for (size_t at = source.find(name); at != std::string::npos; at = source.find(name))
      source.replace(at, name.size(), number);
  }
  return source;
}

std::string Assemble(const std::string& source, const NfAsmOptions& options, const char* name) {
  std::vector<unsigned char> program;
  std::string error;
  EXPECT_TRUE(NfAsm_Assemble(WithNumbers(source), name, options, &program, nullptr, &error)) << error;
  return std::string(program.begin(), program.end());
}

// The sample game's server program, whose ClientKill probes and may fail,
// with a global bound to the variable nest_gate.
std::string ServerProgram() {
  std::string source = ReadAll(NF_SOURCE_DIR "/data/sample/src/progs.nfa");
  const std::string kill = "function ClientKill                # 86\n  done\n";
  const size_t at = source.find(kill);
  EXPECT_NE(at, std::string::npos) << "the sample's ClientKill changed";
  if (at != std::string::npos)
    source.replace(at, kill.size(), "function ClientKill                # 86\n  call0 nest_kill\n  done\n");
  source += R"(
builtin probe %PROBE% (float tag)
builtin fail %FAIL% ()
global float autocvar_nest_gate
global function nest_nothing
function nest_kill
  store_f 10, PARM0
  call1 probe
  call0 fail
  ifnot RETURN, fine
  call0 nest_nothing
fine:
  store_f 11, PARM0
  call1 probe
  done
end
)";
  NfAsmOptions options;
  options.crc = 5927;
  return Assemble(source, options, "progs.nfa");
}

// Any key event reaches CSMC_InputEvent, which sets the server's variable.
constexpr const char* kClientProgram = R"(
builtin cvar_set 72 (string name, string value)
builtin probe %PROBE% (float tag)
builtin fail %FAIL% ()
global float handled
global function nothing
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  store_f 20, PARM0
  call1 probe
  store_s "nest_gate", PARM0
  store_s "3", PARM1
  call2 cvar_set
  store_f 21, PARM0
  call1 probe
  call0 fail
  ifnot RETURN, fine
  call0 nothing
fine:
  store_f 22, PARM0
  call1 probe
  return handled
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return handled
end
)";

// Enter starts the map as the sample's title screen does; k has the local
// player kill itself through the server; a release probes and may fail.
constexpr const char* kMenuProgram = R"(
builtin localcmd 13 (string s)
builtin clientcommand 63 (float client, string s)
builtin setkeydest 601 (float dest)
builtin probe %PROBE% (float tag)
builtin fail %FAIL% ()
global function nothing
function m_init()
  done
end
function m_keydown(float key, float ascii)
  local float t
  eq_f key, 13, t
  ifnot t, kill
  store_s "map start\n", PARM0
  call1 localcmd
  store_f 30, PARM0
  call1 probe
  done
kill:
  store_f 0, PARM0
  store_s "kill", PARM1
  call2 clientcommand
  store_f 31, PARM0
  call1 probe
  done
end
function m_keyup(float key, float ascii)
  store_f 32, PARM0
  call1 probe
  call0 fail
  ifnot RETURN, fine
  call0 nothing
fine:
  store_f 33, PARM0
  call1 probe
  done
end
function m_draw()
  done
end
function m_toggle(float mode)
  ifnot mode, close
  store_f 2, PARM0
  call1 setkeydest
  done
close:
  store_f 0, PARM0
  call1 setkeydest
  done
end
function m_shutdown()
  done
end
)";

// The instances' tables with the probe and failure builtins (the server's
// also delivers a pending key release at its precaches).
std::vector<VmBuiltin> s_tables[PRVM_PROG_MAX];

void BuildTables() {
  const VmBuiltin* originals[] = {SV_BuiltinTable(), CL_BuiltinTable(), MP_BuiltinTable()};
  const int sizes[] = {SV_NUM_BUILTINS, CL_NUM_BUILTINS, MP_NUM_BUILTINS};
  for (int i = 0; i < PRVM_PROG_MAX; i++) {
    s_tables[i].assign(originals[i], originals[i] + sizes[i]);
    s_tables[i][s_probe] = ProbeBuiltin;
    s_tables[i][s_failure] = FailBuiltin;
  }
  s_precache_model = s_tables[0][20];
  s_precache_sound = s_tables[0][19];
  s_tables[0][20] = PrecacheModelDuringARelease;
  s_tables[0][19] = PrecacheSoundDuringARelease;
  sv_builtins = s_tables[0].data();
  sv_numbuiltins = SV_NUM_BUILTINS;
}

// The client and menu programs loaded since the last call take the tables.
void PatchLoadedPrograms() {
  for (int i : {PRVM_CLIENTPROG, PRVM_MENUPROG})
    if (PRVM_ProgLoaded(i)) prvm_instances[i].builtins = s_tables[i].data();
}

// Runs the step with the frame-abort point armed, as a host pass does.
void RunAborting(void (*step)()) {
  if (setjmp(host_abortpoint) == 0) {
    host_abortpoint_live = true;
    step();
  }
  host_abortpoint_live = false;
}

void RunCommands(const char* text) {
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  PatchLoadedPrograms();
}

// Runs host passes until the condition holds, a minute of the host's clock
// at most; the programs loaded meanwhile take the tables.
bool RunUntil(bool (*done)()) {
  const double end = host_realtime + 60;
  while (!done() && host_realtime < end) {
    Host_RunPass();
    PatchLoadedPrograms();
  }
  return done();
}

bool Playing() { return cls.state == ca_connected && cls.signon_stage == 4 && CL_VM_Loaded(); }
bool NotPlaying() { return !Playing(); }

// The engine with the sample's map, these programs and the menu program
// running; once per process.
void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  ChooseBuiltinNumbers();
  BuildTables();
  const ScratchDir& dir = HostTest_StartEngine("program_nesting");
  dir.WriteFile("kv1/progs.dat", ServerProgram());
  NfAsmOptions client;
  client.client = true;
  dir.WriteFile("kv1/csprogs.dat", Assemble(kClientProgram, client, "csprogs.nfa"));
  NfAsmOptions menu;
  menu.menu = true;
  dir.WriteFile("kv1/menu.dat", Assemble(kMenuProgram, menu, "menu.nfa"));
  for (const char* file : {"maps/start.bsp", "maps/start.lit", "progs/banner.mdl", "sound/items/health.wav"})
    dir.WriteFile(std::string("kv1/") + file, ReadAll(std::string(NF_BINARY_DIR "/data/sample/kv1/") + file));
  vid_activewindow = true;
  Host_StartLoop();
  RunCommands("cl_maxfps 100\nsys_ticrate 0.02\nmenu_restart\n");
  ASSERT_EQ(core_asks_menu.draw, MP_DrawFrame) << "the test's menu program did not start";
}

float ServerGlobal(const char* name) {
  VmEntry entry(PRVM_SERVERPROG);
  const int ofs = PRVM_ED_GlobalOffset(name);
  return ofs < 0 ? -12345.0f : prvm_current->globals[ofs].f;
}

// Nothing of a nested call is left behind between frames.
void ExpectSettled(const char* when) {
  EXPECT_EQ(prvm_current, nullptr) << when;
  for (const VmInstance& prog : prvm_instances) {
    EXPECT_EQ(prog.depth, 0) << when << ": " << (prog.name ? prog.name : "empty slot");
    EXPECT_EQ(prog.localstack_used, 0) << when << ": " << (prog.name ? prog.name : "empty slot");
  }
}

void OpenMenu() {
  RunCommands("togglemenu 1\n");
  key_consoleactive = 0;
  ASSERT_EQ(key_dest, key_menu);
}

TEST(ProgramNesting, MenuStartsTheMapAndAKeyReleasedDuringTheServersBuiltinsReachesIt) {
  StartEngine();
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the menu program fails in m_keyup" : "m_keyup runs to its end");
    if (core_asks_menu.draw != MP_DrawFrame) RunCommands("menu_restart\n");
    OpenMenu();
    s_fail[PRVM_MENUPROG] = fails;
    s_steps.clear();
    s_after_release.clear();
    RunAborting([] { Key_Event(K_ENTER, K_ENTER, true); });
    EXPECT_EQ(s_steps, (std::vector<Step>{{30, PRVM_MENUPROG}}));
    EXPECT_EQ(prvm_current, nullptr);

    // The localcmd's map spawns in the next frames; the release arrives at
    // its first precache.
    s_release = {K_ENTER, true};
    ConsoleCapture console;
    if (!fails) {
      ASSERT_TRUE(RunUntil(Playing)) << console.Text();
      EXPECT_EQ(s_steps, (std::vector<Step>{{30, PRVM_MENUPROG}, {32, PRVM_MENUPROG}, {33, PRVM_MENUPROG}}));
      EXPECT_EQ(s_after_release, (std::vector<int>{PRVM_SERVERPROG}));
      ExpectSettled("after the map started");
      continue;
    }
    // The menu's error abandons the frame, the map's spawn with it: the
    // instance current before the frame is current again and neither
    // program keeps frames of the abandoned runs.
    ASSERT_TRUE(RunUntil([] { return !s_release.set; })) << console.Text();
    EXPECT_NE(console.Text().find("Menu_Error: NULL function in menu"), std::string::npos) << console.Text();
    EXPECT_EQ(s_steps, (std::vector<Step>{{30, PRVM_MENUPROG}, {32, PRVM_MENUPROG}}));
    EXPECT_TRUE(s_after_release.empty());
    EXPECT_NE(core_asks_menu.draw, MP_DrawFrame);
    ExpectSettled("after the abandoned spawn");
    // The next map plays.
    s_fail[PRVM_MENUPROG] = false;
    RunCommands("menu_restart\nmap start\n");
    ASSERT_TRUE(RunUntil(Playing)) << console.Text();
    ExpectSettled("after the next map started");
  }
}

TEST(ProgramNesting, MenuClientcommandRunsTheServerProgram) {
  StartEngine();
  RunCommands("map start\n");
  ASSERT_TRUE(RunUntil(Playing));
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the server program fails in ClientKill" : "ClientKill runs to its end");
    RunCommands("prvm_edictset server 1 health 50\n");
    OpenMenu();
    s_fail[PRVM_SERVERPROG] = fails;
    s_steps.clear();
    ConsoleCapture console;
    RunAborting([] { Key_Event('k', 'k', true); });
    const std::vector<Step> ran = {{10, PRVM_SERVERPROG}, {11, PRVM_SERVERPROG}, {31, PRVM_MENUPROG}};
    const std::vector<Step> failed = {{10, PRVM_SERVERPROG}, {31, PRVM_MENUPROG}};
    EXPECT_EQ(s_steps, fails ? failed : ran) << console.Text();
    EXPECT_EQ(console.Text().find("Host_Error: NULL function in server") != std::string::npos, fails) << console.Text();
    EXPECT_EQ(core_asks_menu.draw, MP_DrawFrame) << console.Text();
    ExpectSettled("after the kill");
    RunAborting([] { Key_Event('k', 'k', false); });
  }
  s_fail[PRVM_SERVERPROG] = false;
}

TEST(ProgramNesting, ClientProgramRunsInsideTheServersBuiltinsAndReachesTheServer) {
  StartEngine();
  RunCommands("map start\n");
  ASSERT_TRUE(RunUntil(Playing));
  RunCommands("togglemenu 0\n");
  key_consoleactive = 0;
  ASSERT_EQ(key_dest, key_game);

  // A key in the game: the client program's cvar_set writes the server
  // program's bound global and gives the client its instance back.
  s_steps.clear();
  Key_Event('j', 'j', true);
  const std::vector<Step> ran = {{20, PRVM_CLIENTPROG}, {21, PRVM_CLIENTPROG}, {22, PRVM_CLIENTPROG}};
  EXPECT_EQ(s_steps, ran);
  EXPECT_EQ(ServerGlobal("autocvar_nest_gate"), 3);
  ExpectSettled("after the key");

  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the client program fails in CSMC_InputEvent" : "CSMC_InputEvent runs to its end");
    key_consoleactive = 0;
    ASSERT_EQ(key_dest, key_game);
    Key_Event('j', 'j', true);
    s_fail[PRVM_CLIENTPROG] = fails;
    s_steps.clear();
    s_after_release.clear();
    // The next level spawns while the client still plays this one; the
    // release arrives at its first precache.
    s_release = {'j', true};
    ConsoleCapture console;
    RunCommands("changelevel start\n");
    EXPECT_FALSE(s_release.set);
    const std::vector<Step> failed = {{20, PRVM_CLIENTPROG}, {21, PRVM_CLIENTPROG}};
    EXPECT_EQ(s_steps, fails ? failed : ran) << console.Text();
    EXPECT_EQ(s_after_release, (std::vector<int>{PRVM_SERVERPROG})) << console.Text();
    EXPECT_EQ(console.Text().find("CL_VM_Error: NULL function in client") != std::string::npos, fails)
        << console.Text();
    EXPECT_EQ(CL_VM_Loaded(), !fails);
    ExpectSettled("after the level spawned");
    s_fail[PRVM_CLIENTPROG] = false;
    ASSERT_TRUE(RunUntil(NotPlaying));
    ASSERT_TRUE(RunUntil(Playing)) << console.Text();
    ExpectSettled("after the client joined the level");
  }
}

}  // namespace
