// The engine core with nothing above it: every hook at its default, as in a
// program without the host, client, network, screen or sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/msg.h"
#include "core/sys.h"
#include "support/engine_harness.h"

namespace {

void ClientHandler() {}

class BareCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NfTest_StartCore();
    Cmd_AddCommandWithClient("nf_forwarded", nullptr, ClientHandler, "a client handler only");
  }
  void SetUp() override {
    Hooks_Reset();
    Cbuf_Clear();
  }
  static std::string Run(const std::string& script) {
    ConsoleCapture capture;
    Cbuf_AddText(script.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
};

TEST_F(BareCoreTest, CommandsThatNeedAnotherSubsystemSayWhyOrDoNothing) {
  struct Case {
    const char* script;
    const char* output;
  } cases[] = {
      {"nf_forwarded a\n", "Can not send command \"nf_forwarded\", not connected.\n"},
      {"cmd say hi\n", "Can't \"say hi\", not connected\n"},
      {"nf_nosuchthing\n", ""},  // no frame has run: start-up stays quiet
      {"exec nf_any.cfg\n", "couldn't exec nf_any.cfg\n"},
      {"condump nf_dump.txt\n", "condump: unable to write file \"nf_dump.txt\"\n"},
      {"toggleconsole\nmessagemode\nmessagemode2\ncommandmode say x\ncprint centre\nmaps\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.output) << c.script;
  EXPECT_NE(Run("memstats\n"), "");
  EXPECT_EQ(Con_TabComplete(), 0);  // no edit line to complete
  EXPECT_EQ(Sys_ReadConsoleInput(), nullptr);
}

TEST_F(BareCoreTest, VariablesPrintingAndMessagesNeedNothingAbove) {
  static Cvar told = {CVAR_NOTIFY | CVAR_USERINFO, "nf_bare_told", "a", ""};
  static Cvar color = {CVAR_OLDUSERINFO, "_cl_color", "0", ""};
  Cvar_RegisterVariable(&told);
  Cvar_RegisterVariable(&color);
  ConsoleCapture capture;
  Cvar_SetQuick(&told, "b");
  Cvar_SetQuick(&color, "17");
  Cvar_SetQuick(&log_file, "nf_bare.log");  // no file system: nothing is opened
  Con_PrintText("\1chat without a sound\n");
  Cvar_SetQuick(&log_file, "");
  EXPECT_EQ(capture.Text(), "^3chat without a sound\n");

  // Nothing was received: every read is a bad read.
  Msg_StartReading();
  EXPECT_EQ(Msg_GetByte(), -1);
  EXPECT_EQ(msg_read.badread, 1);

  // The error routine's default still tells of the fault.
  unsigned char bytes[4];
  SizeBuffer strict = {0, 0, bytes, sizeof(bytes), 0};
  capture.Clear();
  EXPECT_EQ(SZ_GetSpace(&strict, 8), nullptr);
  std::string text = capture.Text();
  EXPECT_NE(text.find("SZ_GetSpace: overflow without allowoverflow set\n"), std::string::npos) << text;
}

}  // namespace
