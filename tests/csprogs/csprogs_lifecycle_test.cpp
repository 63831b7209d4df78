// The client program in the engine without a window: the in-band transfer
// of the program file, loading against the announced CRC and size (the
// download cache trusted only with its recorded digest), the server text
// that sets the program variables, the print line buffer, and the entity
// stream's spawn, update and removal calls.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/sha256.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "net/net.h"
#include "csprogs_test_support.h"
#include "nfasm.h"
#include "vm/vm.h"
#include "vm/vm_fixture.h"

namespace {

constexpr const char* kProgram = R"(
builtin consoleprint 339 (string s)
builtin ftos 26 (float f)
global float inits
global float parsed_prints
global string last_print
function CSMC_Init()
  add_f inits, 1, inits
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return 0
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return 0
end
function CSMC_Parse_Print(string s)
  add_f parsed_prints, 1, parsed_prints
  store_s s, last_print
  done
end
function CSMC_Parse_StuffCmd(string s)
  store_s "stuffcmd seen\n", PARM0
  call1 consoleprint
  done
end
function CSMC_Ent_Update(float isnew)
  store_s "update(", PARM0
  call1 consoleprint
  store_f isnew, PARM0
  call1 ftos
  store_s RETURN, PARM0
  call1 consoleprint
  store_s ")\n", PARM0
  call1 consoleprint
  done
end
function CSMC_Ent_Remove()
  store_s "remove\n", PARM0
  call1 consoleprint
  done
end
)";

float ProgramGlobal(const char* name) {
  VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  VmEntry entry(prog);
  int ofs = PRVM_ED_GlobalOffset(name);
  return ofs < 0 ? -12345.0f : prog->globals[ofs].f;
}

const ScratchDir& Engine() { return HostTest_StartEngine("csprogs_lifecycle", {"+developer", "1"}); }

TEST(ClientProgramTransfer, BlocksReassembleAndTheTextsFrameThem) {
  std::vector<unsigned char> file(150000);
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<unsigned char>(i * 7 + 3);
  static unsigned char space[65536];
  SizeBuffer buffer = {0, 0, space, static_cast<int>(sizeof(space)), 0};
  std::vector<std::string> texts;
  std::vector<unsigned char> reassembled;
  int index = 0;
  for (; SV_SendCsmcProgram("csprogs.dat", file.data(), static_cast<int64_t>(file.size()), 4321, index, &buffer,
                            PROTOCOL_NF7);
       index++) {
    ASSERT_GT(buffer.cursize, 0);
    if (space[0] == svc_stufftext) {
      texts.emplace_back(reinterpret_cast<const char*>(space + 1));
      continue;
    }
    ASSERT_EQ(space[0], svc_downloaddata);
    int offset = Bytes_LittleLong(space + 1);
    int length = space[5] | (space[6] << 8);
    EXPECT_EQ(offset, static_cast<int>(reassembled.size()));
    EXPECT_LE(length, 65529);
    EXPECT_EQ(buffer.cursize, 7 + length);
    reassembled.insert(reassembled.end(), space + 7, space + 7 + length);
  }
  EXPECT_EQ(index, 1 + 3 + 1);  // ceil(150000 / 65529) blocks between the two texts
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "\ncl_downloadbegin 150000 \"csprogs.dat\"\n");
  EXPECT_EQ(texts[1], "\ncl_downloadfinished 150000 4321\n");
  EXPECT_EQ(reassembled, file);
  EXPECT_FALSE(SV_SendCsmcProgram("csprogs.dat", file.data(), 150000, 4321, 6, &buffer, PROTOCOL_NF7));
  EXPECT_FALSE(SV_SendCsmcProgram("csprogs.dat", file.data(), 150000, 4321, 0, &buffer, PROTOCOL_MW));
}

TEST(ClientProgramNames, RefusedNames) {
  for (const char* good : {"csprogs.dat", "progs/client.dat"}) EXPECT_TRUE(CL_VM_ProgramNameAcceptable(good)) << good;
  for (const char* bad : {"", "a;quit", "a\"b", "a\nb", "../csprogs.dat", "/etc/passwd", "a\x7f"})
    EXPECT_FALSE(CL_VM_ProgramNameAcceptable(bad)) << bad;
}

TEST(ClientProgramLoading, ChecksAgainstTheAnnouncedProgram) {
  const ScratchDir& dir = Engine();
  const std::string program = CsTest_Assemble(kProgram);
  dir.WriteFile("kv1/csprogs.dat", program);
  const int size = static_cast<int>(program.size());
  const int crc = CsTest_Crc(program);

  // No program announced: nothing is tried.
  std::string out = CsTest_Run([] { CL_VM_Init(); });
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_EQ(out.find("CSMC"), std::string::npos) << out;

  // Wrong CRC, and the right CRC with another size: refused the same way.
  for (int wrongsize : {size, size + 1}) {
    CsTest_Announce("csprogs.dat", wrongsize, wrongsize == size ? (crc + 1) & 0xFFFF : crc);
    out = CsTest_Run([] { CL_VM_Init(); });
    EXPECT_FALSE(CL_VM_Loaded());
    EXPECT_NE(out.find("Your csprogs.dat is not the same version as the server (CRC is " + std::to_string(crc) + "/" +
                       std::to_string(size) + " but should be"),
              std::string::npos)
        << out;
    EXPECT_EQ(csmc_progcrc.integer, -1);
    EXPECT_EQ(csmc_progsize.integer, -1);
  }

  // The right one loads and runs its start function once.
  CsTest_Announce("csprogs.dat", size, crc);
  out = CsTest_Run([] { CL_VM_Init(); });
  ASSERT_TRUE(CL_VM_Loaded()) << out;
  EXPECT_NE(out.find("CSMC csprogs.dat ^5loaded (crc=" + std::to_string(crc)), std::string::npos) << out;
  EXPECT_EQ(ProgramGlobal("inits"), 1);
  EXPECT_EQ(prvm_current, nullptr);
  out = CsTest_Run([] { CL_VM_Unload(); });
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_FALSE(PRVM_ProgLoaded(PRVM_CLIENTPROG));
  EXPECT_NE(out.find("CSMC ^1unloaded"), std::string::npos) << out;
}

TEST(ClientProgramLoading, CachedCopyRunsOnlyUnderTheDigestTheClientRecorded) {
  const ScratchDir& dir = Engine();
  std::string plain = CsTest_Assemble(kProgram);
  std::string cached = CsTest_Assemble(std::string(kProgram) + "global float cached_copy\n");
  dir.WriteFile("kv1/csprogs.dat", plain);
  const int size = static_cast<int>(cached.size());
  const int crc = CsTest_Crc(cached);
  const std::string name = "dlcache/csprogs.dat." + std::to_string(size) + "." + std::to_string(crc);
  dir.WriteFile("kv1/" + name, cached);

  // A digest beside the copy, where a server could have written it, is not
  // one the client recorded: the copy is ignored, and the game's own copy
  // then fails the announced CRC.
  char hex[2 * SHA256_DIGEST_SIZE + 1];
  Sha256_Hex(reinterpret_cast<const unsigned char*>(cached.data()), cached.size(), hex);
  dir.WriteFile("kv1/" + name + ".sha256", hex);
  CsTest_Announce("csprogs.dat", size, crc);
  std::string out = CsTest_Run([] { CL_VM_Init(); });
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_NE(out.find("\"" + name + "\" is not a copy this client checked, ignored"), std::string::npos) << out;

  // Stored as a checked download from the server the client is connected
  // to, it runs.
  NetAddress here, server;
  KTNET_AddressFromPort(&here, NETADDRESSTYPE_LOOP, 8);
  KTNET_AddressFromPort(&server, NETADDRESSTYPE_LOOP, 7);
  NetSocket* loop = KTNET_OpenSocket_Connectionless(&here);
  cls.connection = NetConn_Open(loop, &server);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cached.data());
  ASSERT_TRUE(CL_CacheClientProgram("csprogs.dat", bytes, size, false));
  CsTest_Announce("csprogs.dat", size, crc);
  out = CsTest_Run([] { CL_VM_Init(); });
  ASSERT_TRUE(CL_VM_Loaded()) << out;
  EXPECT_NE(ProgramGlobal("cached_copy"), -12345.0f);
  CsTest_Run([] { CL_VM_Unload(); });
  NetConn_Close(cls.connection);
  cls.connection = nullptr;
  KTNET_CloseSocket(loop);
}

TEST(ClientProgramCalls, ServerTextPrintsAndEntityStream) {
  const ScratchDir& dir = Engine();
  const std::string program = CsTest_Assemble(kProgram);
  dir.WriteFile("kv1/csprogs.dat", program);
  CsTest_Announce("csprogs.dat", static_cast<int>(program.size()), CsTest_Crc(program));
  CsTest_Run([] { CL_VM_Init(); });
  ASSERT_TRUE(CL_VM_Loaded());

  // Program variables from the server are set even while the program takes
  // server text, and it never sees them; a bad name is refused.
  std::string out = CsTest_Run([] {
    CL_VM_OfferStuffText("csmc_progcrc 77\n", CmdSource_Server);
    CL_VM_OfferStuffText("csmc_progname \"x;quit\"\n", CmdSource_Server);
    CL_VM_OfferStuffText("echo hi\n", CmdSource_Server);
  });
  EXPECT_EQ(csmc_progcrc.integer, 77);
  EXPECT_STREQ(csmc_progname.string, "csprogs.dat");
  EXPECT_NE(out.find("Refused client program name"), std::string::npos) << out;
  size_t first = out.find("stuffcmd seen");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("stuffcmd seen", first + 1), std::string::npos) << out;
  Cvar_SetQuick(&csmc_progcrc, "-1");

  // A partial print waits for the line's end; both reach the program as one.
  CsTest_Run([] { CL_VM_OfferPrint("half "); });
  EXPECT_EQ(ProgramGlobal("parsed_prints"), 0);
  CsTest_Run([] { CL_VM_OfferPrint("line\n"); });
  EXPECT_EQ(ProgramGlobal("parsed_prints"), 1);
  EXPECT_STREQ(csmc.print_buffer, "");

  // Entity 5: new, update, removal; then the end of the stream.
  static unsigned char bytes[] = {5, 0, 5, 0, 5, 0x80, 0, 0, 0xAA};
  const SizeBuffer engine_message = net_message;
  net_message.data = bytes;
  net_message.cursize = sizeof(bytes);
  net_message.maxsize = sizeof(bytes);
  msg_read = MsgReadState{0, 0};
  out = CsTest_Run([] { CSMC_ReadEntities(); });
  size_t a = out.find("update(1)"), b = out.find("update(0)"), c = out.find("remove");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  ASSERT_NE(c, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(msg_read.readcount, 8);  // stopped after the terminating 0
  EXPECT_EQ(csmc.entity_map[5], 0);
  EXPECT_EQ(prvm_current, nullptr);

  // A removal of an unknown number calls nothing.
  static unsigned char removal[] = {9, 0x80, 0, 0};
  net_message.data = removal;
  net_message.cursize = sizeof(removal);
  msg_read = MsgReadState{0, 0};
  out = CsTest_Run([] { CSMC_ReadEntities(); });
  EXPECT_EQ(out.find("remove"), std::string::npos) << out;
  net_message = engine_message;

  CsTest_Run([] { CL_VM_Unload(); });
  // Without a program the stream is refused and not read.
  msg_read = MsgReadState{0, 0};
  out = CsTest_Run([] { CSMC_ReadEntities(); });
  EXPECT_NE(out.find("CSMC_ReadEntities: CSMC is not loaded"), std::string::npos) << out;
}

// Loads kProgram with `extra` lines added (more builtins and functions).
void LoadWith(const ScratchDir& dir, const std::string& extra) {
  const std::string program = CsTest_Assemble(extra + kProgram);
  dir.WriteFile("kv1/csprogs.dat", program);
  CsTest_Announce("csprogs.dat", static_cast<int>(program.size()), CsTest_Crc(program));
  CsTest_Run([] { CL_VM_Init(); });
}

TEST(ClientProgramCalls, DemoDownloadBlockRunsOnlyCurlLines) {
  const ScratchDir& dir = Engine();
  LoadWith(dir, "");
  ASSERT_TRUE(CL_VM_Loaded());
  cls.playing_demo = true;
  std::string out = CsTest_Run([] {
    CL_VM_OfferStuffText("curl --clear_autodownload\ncurl --pak --forthismap --as a.pk3 b.pk3\necho not-run\n",
                         CmdSource_Server);
    Cbuf_RunBuffer();
  });
  cls.playing_demo = false;
  EXPECT_EQ(out.find("not-run"), std::string::npos) << out;
  EXPECT_EQ(out.find("stuffcmd seen"), std::string::npos) << out;
  // Outside playback the same text is the program's.
  out = CsTest_Run([] {
    CL_VM_OfferStuffText("curl --clear_autodownload\ncurl --pak --forthismap --as a.pk3 b.pk3\n", CmdSource_Server);
  });
  EXPECT_NE(out.find("stuffcmd seen"), std::string::npos) << out;
  CsTest_Run([] { CL_VM_Unload(); });
}

TEST(ClientProgramCalls, PrintBufferNeverOverflows) {
  const ScratchDir& dir = Engine();
  LoadWith(dir, "");
  ASSERT_TRUE(CL_VM_Loaded());
  static std::string big(16000, 'a');
  CsTest_Run([] { CL_VM_OfferPrint(big.c_str()); });
  EXPECT_EQ(ProgramGlobal("parsed_prints"), 0);
  // 16000 + 500 passes the bound: the buffered text goes first, the new
  // partial line starts the buffer.
  static std::string more(500, 'b');
  CsTest_Run([] { CL_VM_OfferPrint(more.c_str()); });
  EXPECT_EQ(ProgramGlobal("parsed_prints"), 1);
  EXPECT_EQ(csmc.print_length, 500);
  CsTest_Run([] { CL_VM_OfferPrint("\n"); });
  EXPECT_EQ(ProgramGlobal("parsed_prints"), 2);
  EXPECT_EQ(csmc.print_length, 0);
  CsTest_Run([] { CL_VM_Unload(); });
}

// A builtin number the table leaves empty, called from an entry point or
// from the start function, switches the program off; the engine's own
// handling runs from then on.
TEST(ClientProgramErrors, EmptyBuiltinSwitchesTheProgramOff) {
  const ScratchDir& dir = Engine();
  for (int number : {5, 630}) {
    SCOPED_TRACE(number);
    LoadWith(dir, "builtin missing " + std::to_string(number) +
                      "\nfunction CSMC_Parse_CenterPrint(string s)\n  call0 missing\n  done\nend\n");
    ASSERT_TRUE(CL_VM_Loaded());
    std::string out = CsTest_Run([] { CL_VM_OfferCenterPrint("hello"); });
    EXPECT_NE(out.find("CL_VM_Error: "), std::string::npos) << out;
    EXPECT_FALSE(CL_VM_Loaded());
    EXPECT_EQ(prvm_current, nullptr);
    EXPECT_FALSE(CL_VM_PassInput(true, 'a', 'a'));
    CsTest_Run([] { CL_VM_Unload(); });
    EXPECT_FALSE(PRVM_ProgLoaded(PRVM_CLIENTPROG));
  }
  std::string source = std::string("builtin missing 631\n") + kProgram;
  size_t at = source.find("  add_f inits, 1, inits\n");
  source.insert(at, "  call0 missing\n");
  const std::string program = CsTest_Assemble(source);
  dir.WriteFile("kv1/csprogs.dat", program);
  CsTest_Announce("csprogs.dat", static_cast<int>(program.size()), CsTest_Crc(program));
  std::string out = CsTest_Run([] { CL_VM_Init(); });
  EXPECT_NE(out.find("CL_VM_Error: "), std::string::npos) << out;
  EXPECT_FALSE(CL_VM_Loaded());
  CsTest_Run([] { CL_VM_Unload(); });
}

TEST(ClientProgramErrors, ProgramWithoutTheFixedFieldWordsIsRefused) {
  const ScratchDir& dir = Engine();
  const std::string program = CsTest_Assemble(std::string("entityfields 10\n") + kProgram);
  dir.WriteFile("kv1/csprogs.dat", program);
  CsTest_Announce("csprogs.dat", static_cast<int>(program.size()), CsTest_Crc(program));
  std::string out = CsTest_Run([] { CL_VM_Init(); });
  EXPECT_NE(out.find("globals and 10 entity fields, fewer than the fixed 86 and 52"), std::string::npos) << out;
  EXPECT_NE(out.find("CL_VM_Error: CSMC csprogs.dat ^2failed to load"), std::string::npos) << out;
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_FALSE(PRVM_ProgLoaded(PRVM_CLIENTPROG));
  EXPECT_EQ(prvm_current, nullptr);
}

// A program keeping 1,000 zone copies of a 16,000-character text each frame
// (it reached 3.3 GB in 25 seconds): the frame that passes prvm_stringmemory
// (32 MiB) ends the program with the error, as a runaway loop does, the
// process grows by less than 64 MB, and the program cannot raise its budget.
TEST(ClientProgramErrors, ZoneStringsPastTheBudgetEndTheProgram) {
  const ScratchDir& dir = Engine();
  LoadWith(dir, R"(
builtin strzone 118 (string s)
builtin cvar_set 72 (string name, string value)
global float n
function CSMC_Parse_CenterPrint(string s)
  store_s "prvm_stringmemory", PARM0
  store_s "1000000000000", PARM1
  call2 cvar_set
  store_f 0, n
more:
  store_s s, PARM0
  call1 strzone
  add_f n, 1, n
  lt n, 1000, RETURN
  if RETURN, more
  done
end
)");
  ASSERT_TRUE(CL_VM_Loaded());
  ASSERT_EQ(prvm_stringmemory.value, 33554432.0f);
  static std::string text;
  text.assign(16000, 'x');
  NfTest_PeakResidentSinceReset(true);
  const int64_t before = NfTest_PeakResidentSinceReset(false);
  int frames = 0;
  std::string out;
  while (CL_VM_Loaded() && frames < 100) {
    out = CsTest_Run([] { CL_VM_OfferCenterPrint(text.c_str()); });
    frames++;
  }
  const int64_t grown = NfTest_PeakResidentSinceReset(false) - before;
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_EQ(frames, 3);  // 2,000 copies fit, the 3rd thousand does not
  EXPECT_NE(out.find("CL_VM_Error: VM_strzone: "), std::string::npos) << out;
  EXPECT_NE(out.find("would hold more than prvm_stringmemory (33554432 bytes)"), std::string::npos) << out;
  EXPECT_EQ(prvm_stringmemory.value, 33554432.0f);
  EXPECT_LT(grown, int64_t{64} << 20);
  CsTest_Run([] { CL_VM_Unload(); });
}

// A centre print whose handler makes temporary strings without end (strcat
// of a 16,383-byte text, 16,000 and 40,000 times in one run): the run that
// passes prvm_stringmemory with them ends the program with the error, the
// process grows by no more than that budget and 16 MB at its peak, and the
// buffer they took is given back. Each count runs in a process of its own.
class ClientProgramTempStrings : public ::testing::TestWithParam<int> {};

TEST_P(ClientProgramTempStrings, PastTheBudgetEndTheProgram) {
  const ScratchDir& dir = Engine();
  LoadWith(dir, VmTest_StrcatLoopSource("function CSMC_Parse_CenterPrint(string s)", "s", std::to_string(GetParam())));
  ASSERT_TRUE(CL_VM_Loaded());
  static std::string text;
  text.assign(16383, 'a');
  NfTest_PeakResidentSinceReset(true);
  const int64_t before = NfTest_PeakResidentSinceReset(false);
  const std::string out = CsTest_Run([] { CL_VM_OfferCenterPrint(text.c_str()); });
  const int64_t grown = NfTest_PeakResidentSinceReset(false) - before;
  EXPECT_FALSE(CL_VM_Loaded());
  EXPECT_NE(out.find("CL_VM_Error: PRVM_SetTempString: client would hold more than prvm_stringmemory (33554432 "
                     "bytes) with its temporary strings"),
            std::string::npos)
      << out;
  EXPECT_LT(grown, (int64_t{32} << 20) + (int64_t{16} << 20));
  EXPECT_LE(prvm_tempstrings.capacity, 1 << 20);
  CsTest_Run([] { CL_VM_Unload(); });
}

INSTANTIATE_TEST_SUITE_P(Calls, ClientProgramTempStrings, ::testing::Values(16000, 40000));

}  // namespace
