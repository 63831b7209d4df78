// Game-mode defaults of the server variables: a process of its own, since
// the server module starts once with the mode of its command line.
#include <gtest/gtest.h>
#include <memory>
#include "core/args.h"
#include "core/cvar.h"
#include "server/server_harness.h"

TEST(ServerGameModeTest, UlvennaHasItsOwnVariablesAndDefaults) {
  ScratchDir scratch("server_gamemode");
  NfTest_StartCore();
  NfTest_SetArgs({"-nohome", "-ulvenna"});
  Game_SelectMode();
  ASSERT_EQ(game_mode, GAME_ULVENNA);
  SvHarness_Start();
  for (const char* name : {"ulvx00", "ulvx07", "ulvx19"}) {
    Cvar* v = Cvar_Lookup(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_STREQ(v->string, "0");
  }
  EXPECT_EQ(Cvar_Lookup("ulvx20"), nullptr);
  EXPECT_STREQ(Cvar_StringOf("sv_gameplayfix_upwardvelocityclearsongroundflag"), "0");
  EXPECT_STREQ(Cvar_StringOf("sv_gameplayfix_blowupfallenzombies"), "0");
  EXPECT_STREQ(Cvar_StringOf("sys_ticrate"), "0.0138889");  // mode 1 only
}
