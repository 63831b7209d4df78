// Downloads between whole programs on 127.0.0.1: a client missing the map
// fetches it in-band from a dedicated server of its own engine, and a
// server that requires a pack makes the joining client fetch it from
// Python's http.server before it enters the game. The programs quit once
// the client is in the game.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
const std::string kSample = NF_BINARY_DIR "/data/sample";

size_t ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- output:\n" << output;
    if (found == std::string::npos) return found;
    at = found + text.size();
  }
  return at;
}

// A port on loopback of the given socket type that nothing holds right now.
int FreePort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  return port;
}

// A dedicated server on the sample start map with extra options, and a
// client run against it until it is in the game; both outputs land in the
// directory.
void RunServerAndClient(const ScratchDir& dir, const std::vector<std::string>& serveroptions,
                        const std::vector<std::string>& clientoptions) {
  int port = FreePort(SOCK_DGRAM);
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  std::vector<std::string> words = {"-basedir", kSample, "-userdir", "server", "-dedicated", "-port", p};
  words.insert(words.end(), serveroptions.begin(), serveroptions.end());
  words.insert(words.end(), {"+developer", "1", "+map", "start"});
  EngineChild server(NF_ENGINE_PROGRAM, dir.Path(), words, "server.txt", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();
  words = clientoptions;
  words.insert(words.end(), {"+developer", "1", "+connect", "127.0.0.1:" + p});
  EngineChild client(NF_ENGINE_PROGRAM, dir.Path(), words, "client.txt");
  EXPECT_TRUE(client.WaitFor("CL_SignonReply: 4"));
  EXPECT_EQ(client.Quit(), 0);
  EXPECT_EQ(server.Quit(), 0);
}

TEST(DownloadProgram, ClientFetchesTheMissingMapInBandFromItsOwnEnginesServer) {
  ScratchDir dir("download_program_inband");
  dir.WriteFile("clientbase/kv1/readme.txt", "a game directory without the map");
  RunServerAndClient(dir, {}, {"-basedir", "clientbase", "-userdir", "clientuser"});
  std::string client = dir.ReadFile("client.txt");
  std::ifstream in(kSample + "/kv1/maps/start.bsp", std::ios::binary);
  std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(map.size(), 1000u);
  int crc = Crc16_Block(reinterpret_cast<const unsigned char*>(map.data()), map.size());
  ExpectInOrder(client, {"Map maps/start.bsp not found\n",
                         "Downloaded \"maps/start.bsp\" (" + std::to_string(map.size()) + " bytes, " +
                             std::to_string(crc) + " CRC)\n",
                         "CL_SignonReply: 4"});
  EXPECT_EQ(client.find("is corrupt"), std::string::npos) << client;
  EXPECT_EQ(dir.ReadFile("clientuser/kv1/maps/start.bsp"), map);
}

TEST(DownloadProgram, RequiredPackComesFromPythonsHttpServerBeforeTheClientEntersTheGame) {
  ScratchDir dir("download_program_http");
  const char* makepack =
      "/usr/bin/python3 -c \"import os, zipfile; os.makedirs('www'); os.makedirs('server/kv1');"
      "z = zipfile.ZipFile('www/extra.pk3', 'w'); z.writestr('gfx/extra.lmp', 'extra' * 100); z.close();"
      "open('server/kv1/extra.pk3', 'wb').write(open('www/extra.pk3', 'rb').read())\"";
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && " + makepack).c_str()), 0);
  int httpport = FreePort(SOCK_STREAM);
  ASSERT_GT(httpport, 0);
  std::string h = std::to_string(httpport);
  std::string http = "cd '" + dir.Path() + "' && (timeout " + std::to_string(kProgramTimeout) +
                     " /usr/bin/python3 -u -m http.server --bind 127.0.0.1 " + h +
                     " --directory www > http.txt 2>&1 & echo $! > http.pid)";
  ASSERT_EQ(system(http.c_str()), 0);
  for (int i = 0; i < kProgramTimeout * 20 && dir.ReadFile("http.txt").find("Serving HTTP") == std::string::npos; i++)
    usleep(50000);
  RunServerAndClient(dir,
                     {"+sv_curl_serverpackages", "extra.pk3", "+sv_curl_defaulturl", "http://127.0.0.1:" + h + "/"},
                     {"-basedir", kSample, "-userdir", "client"});
  std::string pid = dir.ReadFile("http.pid");
  if (!pid.empty()) (void)system(("kill " + pid).c_str());
  std::string client = dir.ReadFile("client.txt");
  // The developer echo of the stuffed command, its words unquoted.
  ExpectInOrder(client, {"curl --pak --forthismap --as extra.pk3 --for extra.pk3 http://127.0.0.1:" + h + "/extra.pk3 \n",
                         "Downloading http://127.0.0.1:" + h + "/extra.pk3 -> dlcache/extra.pk3...\n",
                         "cURL downloads occurred, executing cl_begindownloads\n", "CL_SignonReply: 4"});
  EXPECT_EQ(dir.ReadFile("client/kv1/dlcache/extra.pk3"), dir.ReadFile("www/extra.pk3"));
}
#endif

}  // namespace
