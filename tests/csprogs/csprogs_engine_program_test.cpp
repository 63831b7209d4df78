// The sample game's client program in the engine program: a demo recorded
// while it loads starts with its in-band transfer, and playing that demo
// without the file loads the program from the transfer; a client joining a
// dedicated server over UDP in NF7 runs the program the server offers, and
// the joining client's per-client demo carries it. The programs quit once
// the client program has started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of the built sample game under dir/name.
void CopySampleGame(const ScratchDir& dir, const std::string& name) {
  std::string command = "mkdir -p '" + dir.Path() + "/" + name + "' && cp -r '" NF_SOURCE_DIR
                        "/data/sample/kv1' '" NF_BINARY_DIR "/data/sample/kv1' '" + dir.Path() + "/" + name +
                        "/' 2>/dev/null; cp -r '" NF_BINARY_DIR "/data/sample/kv1/.' '" + dir.Path() + "/" + name +
                        "/kv1/'";
  ASSERT_EQ(system(command.c_str()), 0);
}

// The entity frames the parser's trace names after the client program
// started.
int FramesAfterStart(const std::string& output) {
  size_t at = output.find("CSMC sample: client program started");
  int count = 0;
  while (at != std::string::npos && (at = output.find("svc_entities", at + 1)) != std::string::npos) count++;
  return count;
}

// Runs the engine on the game until the client program has started and
// that many entity frames came after it, then quits it; its output.
std::string RunEngine(const ScratchDir& dir, const std::string& game, const std::vector<std::string>& arguments,
                      int frames) {
  std::vector<std::string> words = {"-basedir", dir.Path() + "/" + game, "-nohome", "+developer",
                                    "1",        "+cl_shownet",           "2"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  EngineChild engine(NF_ENGINE_PROGRAM, dir.Path(), words, game + ".out");
  EXPECT_TRUE(engine.WaitUntil([frames](const std::string& output) { return FramesAfterStart(output) >= frames; }))
      << engine.Output();
  EXPECT_EQ(engine.Quit(), 0);
  return engine.Output();
}

struct DemoRecord {
  std::string message;
};

// The records of a demo file: after the track line, each is a 4-byte
// length, three angles and the message.
std::vector<DemoRecord> ReadDemo(const std::string& data) {
  std::vector<DemoRecord> records;
  size_t at = data.find('\n');
  if (at == std::string::npos) return records;
  at++;
  while (at + 16 <= data.size()) {
    uint32_t length = Bytes_LoadLittle32(reinterpret_cast<const unsigned char*>(data.data() + at)) & 0x7fffffffu;
    if (at + 16 + length > data.size()) break;
    records.push_back({data.substr(at + 16, length)});
    at += 16 + length;
  }
  return records;
}

// The transfer at the front of a demo: begin text, the blocks that rebuild
// the file, the finished text.
void ExpectTransfer(const std::string& demo, const std::string& program, int crc) {
  std::vector<DemoRecord> records = ReadDemo(demo);
  ASSERT_GE(records.size(), 3u);
  const std::string size = std::to_string(program.size());
  EXPECT_EQ(records[0].message, std::string("\x09\ncl_downloadbegin ") + size + " \"csprogs.dat\"\n" + '\0');
  std::string rebuilt;
  size_t i = 1;
  for (; i < records.size() && !records[i].message.empty() && records[i].message[0] == 50; i++) {
    const std::string& m = records[i].message;
    ASSERT_GE(m.size(), 7u);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m.data());
    EXPECT_EQ(Bytes_LoadLittle32(p + 1), rebuilt.size());
    size_t length = p[5] | (p[6] << 8);
    ASSERT_EQ(m.size(), 7 + length);
    rebuilt += m.substr(7);
  }
  EXPECT_EQ(rebuilt, program);
  ASSERT_LT(i, records.size());
  EXPECT_EQ(records[i].message,
            std::string("\x09\ncl_downloadfinished ") + size + " " + std::to_string(crc) + "\n" + '\0');
}

int CrcOf(const std::string& data) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

TEST(ClientProgramEngine, DemoRecordedWhileLoadingCarriesTheProgram) {
  const std::string program = ReadAll(NF_BINARY_DIR "/data/sample/kv1/csprogs.dat");
  ASSERT_FALSE(program.empty()) << "the sample client program was not built";
  ScratchDir dir("csprogs_demo_program");
  CopySampleGame(dir, "game");
  std::string out = RunEngine(dir, "game", {"+record", "d1", "start"}, 60);
  EXPECT_NE(out.find("CSMC csprogs.dat "), std::string::npos) << out;
  EXPECT_NE(out.find("CSMC sample: client program started"), std::string::npos) << out;
  // It drew every frame without an error and was shut down at the end.
  EXPECT_EQ(out.find("CL_VM_Error"), std::string::npos) << out;
  EXPECT_NE(out.find("CSMC sample: client program stopped"), std::string::npos) << out;
  ExpectTransfer(dir.ReadFile("game/kv1/d1.dem"), program, CrcOf(program));

  // Without the file, the demo's own copy is stored and loaded.
  ASSERT_EQ(unlink((dir.Path() + "/game/kv1/csprogs.dat").c_str()), 0);
  out = RunEngine(dir, "game", {"+playdemo", "d1"}, 20);
  const std::string cached = "dlcache/csprogs.dat." + std::to_string(program.size()) + "." + std::to_string(CrcOf(program));
  EXPECT_NE(out.find("CSMC " + cached + " "), std::string::npos) << out;
  EXPECT_NE(out.find("CSMC sample: client program started"), std::string::npos) << out;
  EXPECT_EQ(dir.ReadFile("game/kv1/" + cached), program);
}

TEST(ClientProgramEngine, JoiningOverUdpRunsTheOfferedProgram) {
  const std::string program = ReadAll(NF_BINARY_DIR "/data/sample/kv1/csprogs.dat");
  ASSERT_FALSE(program.empty());
  ScratchDir dir("csprogs_udp_join");
  CopySampleGame(dir, "server");
  CopySampleGame(dir, "client");
  const std::string port = std::to_string(FreeUdpPort());
  EngineChild server(NF_ENGINE_PROGRAM, dir.Path(),
                     {"-dedicated", "-basedir", dir.Path() + "/server", "-nohome", "+developer", "1", "+port", port,
                      "+sv_protocolname", "NF7", "+sv_autodemo_perclient", "1", "+map", "start"},
                     "server.out", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();
  std::string out = RunEngine(dir, "client", {"+connect", "127.0.0.1:" + port}, 20);
  EXPECT_NE(out.find("CSMC csprogs.dat "), std::string::npos) << out;
  EXPECT_NE(out.find("CSMC sample: client program started"), std::string::npos) << out;
  EXPECT_EQ(out.find("not the same version"), std::string::npos) << out;
  EXPECT_EQ(out.find("CL_VM_Error"), std::string::npos) << out;
  // The client's demo ends when it leaves.
  EXPECT_TRUE(server.WaitFor("dropped")) << server.Output();
  EXPECT_EQ(server.Quit(), 0);
  EXPECT_EQ(system(("cd '" + dir.Path() + "/server' && ls kv1/sv_autodemos/*.dem > ../demos.txt 2>&1").c_str()), 0);
  std::string demos = dir.ReadFile("demos.txt");
  ASSERT_NE(demos.find(".dem"), std::string::npos) << demos << dir.ReadFile("server.out");
  std::string demo = ReadAll(dir.Path() + "/server/" + demos.substr(0, demos.find('\n')));
  ExpectTransfer(demo, program, CrcOf(program));
}

#endif

}  // namespace
