// The renderer's registrations by game mode: the fog variables of the row-3
// game and its fog reset, and the glowing-pixel switch of rows 3 and 12.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "core/args.h"
#include "core/cvar.h"
#include "render/render.h"
#include "support/engine_harness.h"

TEST(RendererInit, FogVariablesAndFullbrightsFollowTheGameMode) {
  NfTest_StartCore();
  struct Row {
    GameMode mode;
    bool fog;
    const char* fullbrights;
  } rows[] = {{GAME_MORVO, false, "1"}, {GAME_ULVENNA, true, "0"}, {GAME_DUSKMERE, false, "0"}};
  for (const Row& row : rows) {
    // Each mode registers in a child of its own: registration happens once per run.
    EXPECT_EXIT(
        {
          game_mode = row.mode;
          R_InitModules();
          bool ok = (Cvar_Lookup("gl_fogenable") != nullptr) == row.fog &&
                    (Cvar_Lookup("gl_skyclip") != nullptr) == row.fog &&
                    !strcmp(Cvar_StringOf("r_fullbrights"), row.fullbrights);
          if (row.fog) {
            Cvar_Set("gl_fogdensity", "0.9");
            R_ResetFog();
            ok = ok && !strcmp(Cvar_StringOf("gl_fogdensity"), "0.2") && r_view.fog.end == 16384;
          }
          exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << game_modes[row.mode].option;
  }
}
