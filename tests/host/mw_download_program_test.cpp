// Downloads from a hostile server of the older MW protocol, seen by the
// engine program as a client: a Python fake MW server on 127.0.0.1 lists a
// pack holding start-up scripts and overrides of the game's own files, or
// streams one endless skin; the files left behind, the next start of the
// program and the client's memory are read back.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "fs/fs_test_support.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kSample = NF_BINARY_DIR "/data/sample";

// The level's map, served by the fake server: a client ends a visit whose
// map it cannot have.
void ServeLevelMap(const ScratchDir& dir) {
  std::ifstream in(kSample + "/kv1/maps/start.bsp", std::ios::binary);
  std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(map.empty()) << "the sample maps were not built";
  dir.WriteFile("served/maps/mwtest.bsp", map);
}

std::vector<std::string> ClientWords(int port) {
  return {"-basedir", kSample, "-userdir", "user", "+connect", "127.0.0.1:" + std::to_string(port)};
}

TEST(MWDownloadProgram, APlantedPackLandsInTheDownloadCacheAndChangesNoLaterStart) {
  ScratchDir dir("mw_download_program_plant");
  ASSERT_NO_FATAL_FAILURE(ServeLevelMap(dir));
  RunPython(std::string(kPythonPrelude) +
            "ent = b'{ \"classname\" \"worldspawn\" }\\n{ \"classname\" \"misc_thrown\" }\\n'\n"
            "pk3('served/zz.pk3', [('default.cfg', b'echo planted default.cfg\\n'),\n"
            "    ('autoexec.cfg', b'echo planted autoexec.cfg\\n'), ('maps/start.ent', ent)])\n"
            "write('served/maps/start.ent', ent)\n"
            "write('served/scripts/evil.shader', b'textures/wall { surfaceparm nodraw }\\n')\n");
  {
    PythonPeer server("mw_hostile_server", {"kv1", dir.Path() + "/served",
                                            "maps/mwtest.bsp,maps/start.ent,zz.pk3,scripts/evil.shader", "base", "0"});
    ASSERT_TRUE(server.Ready());
    EngineChild client(NF_ENGINE_PROGRAM, dir.Path(), ClientWords(server.Port(0)), "client.txt");
    for (int i = 0; i < kProgramTimeout * 20 && !server.Exited(); i++) usleep(50000);
    std::vector<std::string> commands;
    for (const std::string& line : server.Lines())
      if (line.compare(0, 19, "stringcmd download ") == 0) commands.push_back(line.substr(19));
    EXPECT_EQ(commands, (std::vector<std::string>{"maps/mwtest.bsp", "zz.pk3", "skins/base.pcx"}))
        << client.Output();
    std::string text = client.Output();
    for (const char* name : {"maps/start.ent", "scripts/evil.shader"})
      EXPECT_NE(text.find("Refused to download \"" + std::string(name) + "\": not a safe file name\n"),
                std::string::npos)
          << text;
    EXPECT_NE(text.find("Downloaded \"dlcache/zz.pk3\""), std::string::npos) << text;
  }
  EXPECT_EQ(dir.ReadFile("user/kv1/dlcache/zz.pk3"), dir.ReadFile("served/zz.pk3"));
  for (const char* loose : {"user/kv1/zz.pk3", "user/kv1/maps/start.ent", "user/kv1/scripts/evil.shader"})
    EXPECT_FALSE(PathExists(dir.Path() + "/" + loose)) << loose;

  // The next start runs the game's own scripts, and its local server
  // spawns the map as the game brought it.
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  EngineChild next(NF_ENGINE_PROGRAM, dir.Path(),
                   {"-basedir", kSample, "-userdir", "user", "-dedicated", "-port", std::to_string(port),
                    "+developer", "1", "+map", "start"},
                   "next.txt");
  EXPECT_TRUE(next.WaitFor("Server spawned.\n")) << next.Output();
  next.Kill();
  std::string text = next.Output();
  EXPECT_NE(text.find("sample game: default.cfg"), std::string::npos) << text;
  EXPECT_NE(text.find("sample game: autoexec.cfg"), std::string::npos) << text;
  EXPECT_EQ(text.find("planted"), std::string::npos) << text;
  EXPECT_EQ(text.find("Loaded maps/start.ent"), std::string::npos) << text;
}

// 1.2 GB pushed as one skin: the client abandons it at its limit, frees
// it and goes on; its memory grows by no more than the limit and 64 MB
// (figures of the sanitizer build included).
TEST(MWDownloadProgram, AnEndlessSkinIsAbandonedAtTheLimitWithFlatMemory) {
  ScratchDir dir("mw_download_program_stream");
  ASSERT_NO_FATAL_FAILURE(ServeLevelMap(dir));
  PythonPeer server("mw_hostile_server", {"kv1", dir.Path() + "/served", "maps/mwtest.bsp", "huge", "1200000000"});
  ASSERT_TRUE(server.Ready());
  EngineChild client(NF_ENGINE_PROGRAM, dir.Path(), ClientWords(server.Port(0)), "client.txt");
  ASSERT_TRUE(client.WaitFor("Downloading skins/huge.pcx\n")) << client.Output();
  const long before = client.MemoryKb("VmRSS");
  ASSERT_GT(before, 0);
  for (int i = 0; i < kProgramTimeout * 20 && !server.Exited(); i++) usleep(50000);
  const long peak = client.MemoryKb("VmHWM");
  std::string text = client.Output();
  client.Kill();
  EXPECT_TRUE(server.Exited()) << "the client never went on:\n" << text;
  const long cap = 33554432 / 1024;
  EXPECT_LT(peak - before, cap + 64 * 1024) << "before " << before << " kB, peak " << peak << " kB";
  EXPECT_NE(text.find("Download of skins/huge.pcx is larger than 33554432 bytes, abandoned\n"), std::string::npos)
      << text;
  EXPECT_NE(server.Field("stringcmd"), "(missing)");
  std::string streamed = server.Field("streamed");
  EXPECT_LT(atol(streamed.c_str()), 1200000000L) << "the whole stream went: the client never stopped";
  EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/skins/huge.pcx"));
}
#endif

}  // namespace
