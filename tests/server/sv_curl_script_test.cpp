// The automatic download script a server stuffs into a joining client: one
// line per pack holding a required file, the address from "curl_urls.txt"
// or the default, and every name and address pasted into the client's
// command text quoted, or left out when it is not one plain word.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/server_local.h"

namespace {

class CurlScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_curl_script");
    const char* script = R"PY(
import os, zipfile
os.makedirs('kv1/maps', exist_ok=True)
for name, member in (('p1.pk3', 'gfx/one.lmp'), ('p2.pk3', 'gfx/two.lmp'), ('p3.pk3', 'maps/m.bsp'),
                     ('two words.pk3', 'gfx/w.lmp')):
    with zipfile.ZipFile('kv1/' + name, 'w') as z:
        z.writestr(member, 'x')
open('kv1/maps/loose.bsp', 'w').write('x')
)PY";
    FILE* f = fopen("fixture.py", "w");
    fputs(script, f);
    fclose(f);
    ASSERT_EQ(system("/usr/bin/python3 fixture.py"), 0);
    SvHarness_Start();
    if (!Cvar_Lookup("sv_curl_defaulturl")) Curl_InitCommands();
    std::memset(&slot, 0, sizeof(slot));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    slot.active = true;
    slot.netconnection = NetConn_Open(nullptr, &address);
    host_client_slot = &slot;
    Cvar_Set("sv_curl_defaulturl", "http://dl.example/files/");
    Cvar_Set("sv_curl_serverpackages", "p1.pk3 p2.pk3");
    Cvar_Set("sv_curl_maxspeed", "0");
  }
  void TearDown() override {
    NetConn_Close(slot.netconnection);
    host_client_slot = nullptr;
    for (const char* name : {"sv_curl_defaulturl", "sv_curl_serverpackages"}) Cvar_Set(name, "");
    Curl_ClearRequiredFiles();
    scratch.reset();
  }
  // The stuffed text sent to the client since the last call.
  std::string Sent() {
    SizeBuffer* m = &slot.netconnection->message;
    std::string out;
    for (int i = 0; i < m->cursize;) {
      int code = m->data[i++];
      const char* text = reinterpret_cast<const char*>(m->data + i);
      out += (code == svc_stufftext ? "" : "print:") + std::string(text);
      i += static_cast<int>(strlen(text)) + 1;
    }
    SZ_Reset(m);
    return out;
  }
  // The map start's list: the packages, then the map in front.
  void Require(const char* map) {
    Curl_ClearRequiredFiles();
    Curl_AddRequiredFile(map);
    Curl_SendRequiredFiles();
  }
  std::unique_ptr<ScratchDir> scratch;
  ClientSlot slot;
};

TEST_F(CurlScriptTest, OneLinePerPackHoldingARequiredFileTheMapFirst) {
  Require("maps/m.bsp");
  EXPECT_EQ(Sent(),
            "curl --clear_autodownload\n"
            "curl --pak --forthismap --as \"p3.pk3\" --for \"maps/m.bsp\" \"http://dl.example/files/p3.pk3\"\n"
            "curl --pak --forthismap --as \"p2.pk3\" --for \"p2.pk3\" \"http://dl.example/files/p2.pk3\"\n"
            "curl --pak --forthismap --as \"p1.pk3\" --for \"p1.pk3\" \"http://dl.example/files/p1.pk3\"\n"
            "curl --finish_autodownload\n");
  // A loose map adds no line; with no package left nothing is sent at all.
  Cvar_Set("sv_curl_serverpackages", "");
  Require("maps/loose.bsp");
  EXPECT_EQ(Sent(), "");
  Cvar_Set("sv_curl_serverpackages", "p1.pk3");
  Cvar_Set("sv_curl_maxspeed", "50");
  Require("maps/loose.bsp");
  EXPECT_EQ(Sent(),
            "curl --clear_autodownload\n"
            "curl --pak --forthismap --as \"p1.pk3\" --maxspeed=50.0 --for \"p1.pk3\" \"http://dl.example/files/p1.pk3\"\n"
            "curl --finish_autodownload\n");
}

TEST_F(CurlScriptTest, UrlListPatternsWinOverTheDefaultAndADashTurnsDownloadOff) {
  scratch->WriteFile("kv1/curl_urls.txt", "p2.pk3\t-\r\n*.pk3   http://mirror.example/  ignored words\nlonely\n");
  Require("maps/m.bsp");
  EXPECT_EQ(Sent(),
            "curl --clear_autodownload\n"
            "curl --pak --forthismap --as \"p3.pk3\" --for \"maps/m.bsp\" \"http://mirror.example/p3.pk3\"\n"
            "curl --pak --forthismap --as \"p1.pk3\" --for \"p1.pk3\" \"http://mirror.example/p1.pk3\"\n"
            "curl --finish_autodownload\n");
}

TEST_F(CurlScriptTest, NamesAndAddressesThatAreNotPlainWordsAreLeftOut) {
  struct Case {
    const char* packages;
    const char* url;
    std::string sent;
  } cases[] = {
      // The pack holding gfx/w.lmp has a space in its name: it would split
      // the client's command.
      {"gfx/w.lmp", "http://dl.example/", ""},
      {"p1.pk3", "http://dl.example/;quit;", ""},
      {"p1.pk3", "http://dl.example/\"x", ""},
      {"p1.pk3", "http://dl.example/\x01", ""},
      // A dollar sign is doubled so the client does not expand it.
      {"p1.pk3", "http://dl.example/$x/",
       "curl --clear_autodownload\ncurl --pak --forthismap --as \"p1.pk3\" --for \"p1.pk3\" "
       "\"http://dl.example/$$x/p1.pk3\"\ncurl --finish_autodownload\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Cvar_Set("sv_curl_serverpackages", c.packages);
    Cvar_Set("sv_curl_defaulturl", c.url);
    ConsoleCapture capture;
    Require("maps/loose.bsp");
    EXPECT_EQ(Sent(), c.sent);
    if (c.sent.empty()) {
      EXPECT_NE(capture.Text().find("is not a plain word"), std::string::npos) << capture.Text();
    }
  }
}

TEST_F(CurlScriptTest, AScriptThatWouldOverflowIsNotSent) {
  Cvar_Set("sv_curl_defaulturl", ("http://dl.example/" + std::string(1500, 'a') + "/").c_str());
  ConsoleCapture capture;
  Require("maps/m.bsp");
  EXPECT_EQ(Sent(), "");
  EXPECT_NE(capture.Text().find("Could not initiate autodownload due to URL buffer overflow\n"), std::string::npos);
}

}  // namespace
