// The output, command and sound builtins: printing to one client or all of
// them (the bytes of the print message), developer text, queued commands,
// the once-per-level change request, and the sound builtins with sound off
// and failing; plus the common argument-count report.
#include <memory>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "net/net.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/builtins_support.h"
#include "vm/upper/vm_upper.h"

namespace {

// Calls builtins directly from C++ and reads their effect where it lands: in a connection's
// message buffer, the console capture, the command queue or the return word. The fixture builds a
// small server by hand in the globals svs and sv, over connections and slots that it owns. Text
// queued by a builtin does nothing until Cbuf_RunBuffer runs it, when the recording commands
// append to file-level vectors. The program is an empty main, loaded so that there is a current
// instance with parameter and return globals.
const char* const kProgram = "function main()\n  done\nend\n";

// Command handlers are plain functions with no access to the fixture, so they record here; SetUp
// empties both before each test.
std::vector<std::string> changelevel_requests, recorded_lines;
void TestChangelevel_f() { changelevel_requests.push_back(Cmd_ArgAt(1)); }
void TestRecord_f() { recorded_lines.push_back(Cmd_ArgText()); }

class OutputBuiltinTest : public BuiltinFixture {
 protected:
  OutputBuiltinTest() : BuiltinFixture("vm_builtins_output") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    if (!Cmd_IsCommand("changelevel")) Cmd_AddCommand("changelevel", TestChangelevel_f, "test stand-in");
    if (!Cmd_IsCommand("vmtest_record")) Cmd_AddCommand("vmtest_record", TestRecord_f, "records its arguments");
    changelevel_requests.clear();
    recorded_lines.clear();
    Load(kProgram);
    // Four slots: 0 and 2 connected players, 1 a bot (no connection), 3 empty.
    for (auto& c : connections_) {
      c = std::make_unique<NetConnection>();
      // The buffer points into the same NetConnection, so that object has to stay at one address;
      // holding it by unique_ptr sees to it.
      c->message = {0, 0, c->message_buf, static_cast<int>(sizeof(c->message_buf)), 0};
    }
    slots_.assign(4, ClientSlot{});
    slots_[0].active = slots_[1].active = slots_[2].active = true;
    slots_[0].netconnection = connections_[0].get();
    // Connection indexes are not slot numbers: connections_[1] serves slot 2, so Sent(1) is what
    // client 2 received.
    slots_[2].netconnection = connections_[1].get();
    svs.maxclients = 4;
    svs.clients = slots_.data();
    sv.active = true;
    sv.changelevel_issued = false;
  }
  // svs and sv outlive the fixture and svs.clients points into slots_, so both are reset before
  // the vector goes away. Clearing the command buffer keeps queued text that a test did not run
  // out of the next one.
  void TearDown() override {
    sv.active = false;
    sv.changelevel_issued = false;
    svs.maxclients = 0;
    svs.clients = nullptr;
    Cbuf_Clear();
    BuiltinFixture::TearDown();
  }
  // Takes the length from cursize, not from a zero byte, so the terminator inside a print message
  // is part of the compared text.
  std::string Sent(int connection) const {
    const SizeBuffer& m = connections_[connection]->message;
    return std::string(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.cursize));
  }
  void ClearSent() {
    for (auto& c : connections_) c->message.cursize = 0;
  }

  std::unique_ptr<NetConnection> connections_[2];
  std::vector<ClientSlot> slots_;
};

TEST_F(OutputBuiltinTest, SprintAddressesTruncatedSlotNumbers) {
  const std::string message = std::string(1, static_cast<char>(svc_print)) + "hi there" + std::string(1, '\0');
  struct Case {
    float client;
    int connection;  // that receives the text, -1 none
    bool warns;
  } cases[] = {
      {2.9f, 1, false}, {-0.5f, 0, false}, {0, 0, false}, {1, -1, false},  // a bot: nothing, quietly
      {3, -1, true},    {4, -1, true},     {-1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    ClearSent();
    ClearReports();
    // The number is truncated toward zero first: 2.9 picks slot 2 and so connection 1, and -0.5
    // picks slot 0. Slot 3 is inactive, and 4 and -1 lie outside the table of four, so these three
    // warn.
    CallBuiltin(VM_sprint, {F(c.client), S("hi "), S("there")});
    for (int i = 0; i < 2; i++) EXPECT_EQ(Sent(i), i == c.connection ? message : "") << i;
    EXPECT_EQ(Console(), c.warns ? "VM_sprint: server: invalid client or server is not active !\n" : "");
  }
  sv.active = false;
  ClearSent();
  ClearReports();
  CallBuiltin(VM_sprint, {F(0), S("x")});
  EXPECT_EQ(Sent(0), "");
  EXPECT_EQ(Console(), "VM_sprint: server: invalid client or server is not active !\n");
}

TEST_F(OutputBuiltinTest, BprintReachesEveryConnectedClient) {
  CallBuiltin(VM_bprint, {S("a"), S("b"), S("c")});
  const std::string message = std::string(1, static_cast<char>(svc_print)) + "abc" + std::string(1, '\0');
  EXPECT_EQ(Sent(0), message);
  EXPECT_EQ(Sent(1), message);
  sv.active = false;
  ClearSent();
  CallBuiltin(VM_bprint, {S("x")});
  EXPECT_EQ(Sent(0), "");
  EXPECT_EQ(Console(), "VM_bprint: game is not server(server) !\n");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(OutputBuiltinTest, JoinedTextIsCutAtTheBufferSize) {
  // Two halves make 18000 characters: the first fits whole and 7383 characters of the second
  // follow it.
  std::string half(9000, 'x');
  CallBuiltin(VM_sprint, {F(0), S(half), S(half)});
  // Byte 8, 16383 characters and the terminator.
  EXPECT_EQ(Sent(0).size(), 1u + 16383 + 1);
}

TEST_F(OutputBuiltinTest, DprintPrintsWithoutTestingDeveloper) {
  // The fixture turned developer on, so it has to be off here for the printed text to prove
  // anything.
  Cvar_Set("developer", "0");
  CallBuiltin(VM_dprint, {S("dev "), S("text\n")});
  EXPECT_EQ(Console(), "dev text\n");
}

TEST_F(OutputBuiltinTest, LocalcmdQueuesTheJoinedTextUnchanged) {
  CallBuiltin(VM_localcmd, {S("vmtest_record "), S("hi"), S("\n")});
  Cbuf_RunBuffer();
  EXPECT_EQ(recorded_lines, std::vector<std::string>{"hi"});
  // No line feed of its own: the next text continues the line.
  CallBuiltin(VM_localcmd, {S("vmtest_record one")});
  CallBuiltin(VM_localcmd, {S(" two\n")});
  Cbuf_RunBuffer();
  EXPECT_EQ(recorded_lines, (std::vector<std::string>{"hi", "one two"}));
}

TEST_F(OutputBuiltinTest, ChangelevelQueuesOneRequestPerLevel) {
  CallBuiltin(VM_changelevel, {S("e1m2")});
  // The first call set changelevel_issued, so this request is dropped; it does not replace the
  // queued e1m2.
  CallBuiltin(VM_changelevel, {S("e1m3")});
  Cbuf_RunBuffer();
  EXPECT_EQ(changelevel_requests, std::vector<std::string>{"e1m2"});
  // Spawning the next map clears the flag.
  sv.changelevel_issued = false;
  CallBuiltin(VM_changelevel, {S("e1m3")});
  Cbuf_RunBuffer();
  EXPECT_EQ(changelevel_requests, (std::vector<std::string>{"e1m2", "e1m3"}));
  sv.active = false;
  ClearReports();
  // With the flag down, only the inactive server can be what stops the next call, and that call
  // must leave the flag down.
  sv.changelevel_issued = false;
  CallBuiltin(VM_changelevel, {S("e1m4")});
  Cbuf_RunBuffer();
  EXPECT_EQ(changelevel_requests.size(), 2u);
  EXPECT_FALSE(sv.changelevel_issued);
  EXPECT_EQ(Console(), "VM_changelevel: game is not server (server)\n");
}

TEST_F(OutputBuiltinTest, SoundsAndFilesReturnTheirHandles) {
  CallBuiltin(VM_precache_file, {S("maps/e1m1.bsp")});
  EXPECT_EQ(ResultString(), "maps/e1m1.bsp");
  // Comparing words shows that the very string handle passed in comes back, not a handle to a copy
  // of the text.
  EXPECT_EQ(ResultWord(), prvm_current->globals[OFS_PARM0].i);

  // Sound off: the handle comes back and nothing loads or warns.
  ASSERT_EQ(snd_initialized.integer, 0);
  CallBuiltin(VM_precache_sound, {S("misc/null.wav")});
  EXPECT_EQ(ResultWord(), prvm_current->globals[OFS_PARM0].i);
  EXPECT_EQ(Console(), "");
  // Sound on (without output, so nothing can load): still the handle, with the warning.
  S_InitSoundSystem();
  ASSERT_EQ(snd_initialized.integer, 1);
  CallBuiltin(VM_precache_sound, {S("misc/missing.wav")});
  S_ShutdownSoundSystem();
  EXPECT_EQ(ResultString(), "misc/missing.wav");
  EXPECT_EQ(Console(), "VM_precache_sound: Failed to load misc/missing.wav for server\n");

  // Sound not running counts as played.
  CallBuiltin(VM_localsound, {S("menu/select.wav")});
  EXPECT_EQ(ResultFloat(), 1.0f);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(OutputBuiltinTest, MiscountIsReportedAndTheBuiltinGoesOn) {
  // The explicit 0 overrides the count of one that CallBuiltin would store.
  CallBuiltin(VM_localcmd, {S("echo counted\n")}, 0);
  EXPECT_EQ(vmtest_errors, "VM_localcmd wrong parameter count 0 (1 to 8 expected ) !\n");
  CallBuiltin(VM_precache_file, {S("a"), S("b")});
  EXPECT_EQ(vmtest_errors,
            "VM_localcmd wrong parameter count 0 (1 to 8 expected ) !\n"
            "VM_precache_file wrong parameter count 2 (1 expected ) !\n");
  EXPECT_EQ(ResultString(), "a");
}

}  // namespace
