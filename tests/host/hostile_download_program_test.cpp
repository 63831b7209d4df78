// In-band downloads between the engine program as a client and a game
// server of tests/support/nfnet.py on 127.0.0.1, honest or hostile: a
// missing map and the server's client program are fetched and used again at
// the next visit; a planted client program, a gigabyte announcement, a
// deflate bomb, names that would override the game's own files and
// fragments out of place are refused, and the next start of the program
// runs the game as it came.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "fs/fs_test_support.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kSample = NF_BINARY_DIR "/data/sample";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CrcOf(const std::string& data) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

struct Visit {
  std::string client;                  // the client's output
  std::vector<std::string> downloads;  // the names it asked for
  bool entered = false;                // it sent "begin"
  int port = 0;                        // where the server listened
};

// One visit of the client (game data in base, written files in "user") to a
// download server serving the folder "served" with the options given.
Visit VisitServer(const ScratchDir& dir, const std::string& base, const std::vector<std::string>& options) {
  std::vector<std::string> words = {dir.Path() + "/served"};
  words.insert(words.end(), options.begin(), options.end());
  PythonPeer server("download_server", words);
  Visit visit;
  EXPECT_TRUE(server.Ready());
  visit.port = server.Port(0);
  EngineChild client(NF_ENGINE_PROGRAM, dir.Path(),
                     {"-basedir", base, "-userdir", "user", "+developer", "1", "+connect",
                      "127.0.0.1:" + std::to_string(server.Port(0))},
                     "client.txt");
  for (int i = 0; i < kProgramTimeout * 20 && !server.Exited(); i++) usleep(50000);
  client.Quit();
  visit.client = client.Output();
  for (const std::string& line : server.Lines()) {
    if (line.compare(0, 9, "download ") == 0) visit.downloads.push_back(line.substr(9));
    if (line == "begin") visit.entered = true;
  }
  return visit;
}

// A later start of the program on its own: a local game of the sample map.
std::string LaterLocalGame(const ScratchDir& dir) {
  EngineChild next(NF_ENGINE_PROGRAM, dir.Path(),
                   {"-basedir", kSample, "-userdir", "user", "+developer", "1", "+map", "start"}, "next.txt");
  EXPECT_TRUE(next.WaitFor("CSMC sample: client program started")) << next.Output();
  next.Quit();
  return next.Output();
}

void ExpectIn(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n--- output:\n" << text;
}

TEST(HostileDownloadProgram, AMissingMapAndTheServersClientProgramAreFetchedAndUsedAtTheNextVisit) {
  ScratchDir dir("download_honest");
  dir.WriteFile("base/kv1/readme.txt", "a game directory without the map or a client program");
  const std::string map = ReadAll(kSample + "/kv1/maps/start.bsp"), program = ReadAll(kSample + "/kv1/csprogs.dat");
  ASSERT_FALSE(map.empty() || program.empty()) << "the sample data was not built";
  dir.WriteFile("served/maps/start.bsp", map);
  dir.WriteFile("served/csprogs.dat", program);
  const std::string cached =
      "dlcache/csprogs.dat." + std::to_string(program.size()) + "." + std::to_string(CrcOf(program));
  const std::vector<std::string> options = {"models=maps/start.bsp", "program=csprogs.dat"};

  Visit first = VisitServer(dir, dir.Path() + "/base", options);
  EXPECT_EQ(first.downloads, (std::vector<std::string>{"csprogs.dat", "maps/start.bsp"})) << first.client;
  ExpectIn(first.client, "Downloaded \"" + cached + "\"");
  ExpectIn(first.client, "Downloaded \"maps/start.bsp\"");
  ExpectIn(first.client, "CSMC sample: client program started");
  EXPECT_TRUE(first.entered) << first.client;
  EXPECT_EQ(dir.ReadFile("user/kv1/maps/start.bsp"), map);
  EXPECT_EQ(dir.ReadFile("user/kv1/" + cached), program);

  // The same server again: its program is the copy the client checked.
  std::vector<std::string> again = options;
  again.push_back("port=" + std::to_string(first.port));
  Visit second = VisitServer(dir, dir.Path() + "/base", again);
  EXPECT_TRUE(second.downloads.empty()) << second.client;
  ExpectIn(second.client, "CSMC " + cached + " ");
  ExpectIn(second.client, "CSMC sample: client program started");
  EXPECT_TRUE(second.entered) << second.client;
}

// The sample program with its start message changed, padded back to the
// sample's CRC-16 by three bytes of the message, and the digest of it.
void PlantProgram(const std::string& path) {
  RunPython(
      std::string(kPythonPrelude) +
      "import binascii, hashlib, itertools\n"
      "stock = open('" +
      kSample +
      "/kv1/csprogs.dat', 'rb').read()\n"
      "at = stock.index(b'client program started')\n"
      "for a, b, c in itertools.product(range(1, 256), repeat=3):\n"
      "    planted = stock[:at] + b'PLANTED program ' + bytes([a, b, c]) + b'!!!' + stock[at + 22:]\n"
      "    if binascii.crc_hqx(planted, 0xFFFF) == binascii.crc_hqx(stock, 0xFFFF):\n"
      "        break\n"
      "name = '%s/csprogs.dat.%d.%d' % ('" +
      path +
      "', len(stock), binascii.crc_hqx(stock, 0xFFFF))\n"
      "write(name, planted)\n"
      "write(name + '.sha256', hashlib.sha256(planted).hexdigest().encode())\n"
      "write('served/' + name[name.index('dlcache/'):], planted)\n"
      "write('served/' + name[name.index('dlcache/'):] + '.sha256', hashlib.sha256(planted).hexdigest().encode())\n"
      "write('planted.txt', name[name.index('dlcache/'):].encode())\n");
}

TEST(HostileDownloadProgram, APlantedClientProgramNeverRunsInALaterGame) {
  ScratchDir dir("download_planted");
  // One copy left in the cache as an older client stored it, beside a
  // digest a server could have written; one offered by the server.
  ASSERT_NO_FATAL_FAILURE(PlantProgram("user/kv1/dlcache"));
  const std::string planted = dir.ReadFile("planted.txt");
  ASSERT_FALSE(planted.empty());
  Visit visit = VisitServer(dir, kSample,
                            {"models=maps/start.bsp," + planted + "," + planted + ".sha256",
                             "stuff=cmd download csmcdigests/" + planted.substr(8) + "; cmd download " + planted});
  EXPECT_TRUE(visit.downloads.empty()) << visit.client;
  ExpectIn(visit.client, "download: \"" + planted + "\" is not a safe file name, not asked for\n");
  ExpectIn(visit.client,
           "download: \"csmcdigests/" + planted.substr(8) + "\" is not a safe file name, not asked for\n");
  EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/csmcdigests"));

  std::string next = LaterLocalGame(dir);
  ExpectIn(next, "\"" + planted + "\" is not a copy this client checked, ignored\n");
  EXPECT_EQ(next.find("PLANTED"), std::string::npos) << next;
}

TEST(HostileDownloadProgram, AGigabyteAnnouncementAndADeflateBombKeepNothingAndTheClientGoesOn) {
  ScratchDir dir("download_bounds");
  RunPython(std::string(kPythonPrelude) +
            "import zlib\n"
            "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
            "bomb = b''.join(c.compress(bytes(1 << 20)) for i in range(128)) + c.flush()\n"
            "write('served/maps/bomb.bsp', bomb)\n"
            "write('served/maps/big.bsp', b'big' * 1000)\n");
  Visit visit = VisitServer(dir, kSample,
                            {"models=maps/start.bsp,maps/big.bsp,maps/bomb.bsp", "announce=maps/big.bsp:1073741824",
                             "deflated=maps/bomb.bsp"});
  EXPECT_EQ(visit.downloads, (std::vector<std::string>{"maps/big.bsp", "maps/bomb.bsp"})) << visit.client;
  ExpectIn(
      visit.client,
      "cl_downloadbegin: \"maps/big.bsp\" is 1073741824 bytes, more than cl_maxdownloadsize (67108864), refused\n");
  ExpectIn(visit.client, "FS_Inflate: inflated data too large (over 67108864 bytes)!\n");
  ExpectIn(visit.client, "Download \"maps/bomb.bsp\" is corrupt (see above!)\n");
  EXPECT_TRUE(visit.entered) << visit.client;
  EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/maps/big.bsp"));
  EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/maps/bomb.bsp"));
}

TEST(HostileDownloadProgram, NamesThatWouldOverrideTheGamesFilesAreNeverAskedForOrStored) {
  ScratchDir dir("download_overrides");
  const std::vector<std::string> names = {"gfx/conchars.tga",        "override/gfx/sbar.tga",      "gfx/mainmenu.tga",
                                          "effectinfo.txt",          "particles/particlefont.txt", "maps/start.loc",
                                          "progs/player.mdl_0.skin", "maps/semi;colon.bsp",        "autoexec.cfg."};
  std::string models = "models=maps/start.bsp", stuffed = "stuff=";
  for (const std::string& name : names) {
    dir.WriteFile("served/" + name, "planted");
    models += "," + name;
    stuffed += "cmd download \"" + name + "\"\n";
  }
  Visit visit = VisitServer(dir, kSample, {models, stuffed, "unasked=gfx/conchars.tga"});
  EXPECT_TRUE(visit.downloads.empty()) << visit.client;
  for (const std::string& name : names) {
    ExpectIn(visit.client, "download: \"" + name + "\" is ");
    EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/" + name)) << name;
  }
  ExpectIn(visit.client, "cl_downloadbegin: \"gfx/conchars.tga\" was not requested, refused\n");
  EXPECT_TRUE(visit.entered) << visit.client;
  std::string next = LaterLocalGame(dir);
  EXPECT_EQ(next.find("planted"), std::string::npos) << next;
}

TEST(HostileDownloadProgram, ALateDuplicateFragmentKeepsTheFileAndOnePastTheEndEndsTheDownload) {
  ScratchDir dir("download_fragments");
  std::string sound(5000, 0);
  for (size_t i = 0; i < sound.size(); i++) sound[i] = static_cast<char>(i * 7 + 3);
  dir.WriteFile("served/sound/late.wav", sound);
  dir.WriteFile("served/sound/past.wav", sound);
  Visit visit =
      VisitServer(dir, kSample,
                  {"models=maps/start.bsp", "sounds=late.wav,past.wav", "late=sound/late.wav", "past=sound/past.wav"});
  EXPECT_EQ(visit.downloads, (std::vector<std::string>{"sound/late.wav", "sound/past.wav"})) << visit.client;
  EXPECT_EQ(dir.ReadFile("user/kv1/sound/late.wav"), sound);
  ExpectIn(visit.client, "Download of sound/past.wav ended: 100 bytes at 5000 lie outside its 5000 bytes\n");
  EXPECT_FALSE(PathExists(dir.Path() + "/user/kv1/sound/past.wav"));
  EXPECT_EQ(visit.client.find("Host_Error"), std::string::npos) << visit.client;
  EXPECT_TRUE(visit.entered) << visit.client;
}
#endif

}  // namespace
