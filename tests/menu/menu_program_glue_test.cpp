// The menu program in the engine without a window: a program whose draw
// function fails hands the menu back to the built-in one with the engine
// state the hook found, "menu_restart" loads it again, and the menu's own
// builtins answer from the mode table and the server-list keys.
#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "menu/menu.h"
#include "nfasm.h"
#include "render/render.h"
#include "core/python_oracle.h"
#include "fs/fs_test_support.h"
#include "video/nfv_playback.h"
#include "sound/sound.h"
#include "support/engine_harness.h"
#include "vm/vm.h"

namespace {

constexpr const char* kMenuSource = R"(
builtin error 2 (string s)
builtin getresolution 608 (float index, float fullscreen)
builtin indexforkey 622 (string key)
builtin setkeydest 601 (float dest)
builtin getkeydest 602
global vector res0
global vector res56
global float key_mcstatus
global float key_line1
global float inits
global float keyups
global float dest_in_draw
function m_init()
  add_f inits, 1, inits
  store_f 0, PARM0
  store_f 0, PARM1
  call2 getresolution
  store_v RETURN, res0
  store_f 56, PARM0
  store_f 0, PARM1
  call2 getresolution
  store_v RETURN, res56
  store_s "mcstatus", PARM0
  call1 indexforkey
  store_f RETURN, key_mcstatus
  store_s "line1", PARM0
  call1 indexforkey
  store_f RETURN, key_line1
  done
end
function m_keydown(float key, float ascii)
  done
end
function m_draw()
  store_f 2, PARM0
  call1 setkeydest
  store_s "draw failed", PARM0
  call1 error
  done
end
function m_toggle(float mode)
  done
end
function m_shutdown()
  done
end
)";

std::vector<unsigned char> Assemble(const std::string& source) {
  NfAsmOptions options;
  options.menu = true;
  std::vector<unsigned char> program;
  std::string error;
  EXPECT_TRUE(NfAsm_Assemble(source, "menu.nfa", options, &program, nullptr, &error)) << error;
  return program;
}

// Runs console text under a live abort point, as a host pass does.
std::string RunAborting(void (*step)()) {
  ConsoleCapture capture;
  if (setjmp(host_abortpoint) == 0) {
    host_abortpoint_live = true;
    step();
  }
  host_abortpoint_live = false;
  return capture.Text();
}

float MenuGlobal(const char* name, int word = 0) {
  PRVM_SelectProgByNumber(PRVM_MENUPROG);
  int ofs = PRVM_ED_GlobalOffset(name);
  float value = ofs < 0 ? -12345.0f : prvm_current->globals[ofs + word].f;
  prvm_current = nullptr;
  return value;
}

TEST(MenuProgramGlue, DrawErrorFallsBackAndMenuRestartReloads) {
  const ScratchDir& dir = HostTest_StartEngine("menu_program_glue");
  std::vector<unsigned char> program = Assemble(kMenuSource);
  dir.WriteFile("kv1/menu.dat", std::string(program.begin(), program.end()));

  RunAborting([] { Cbuf_AddText("menu_restart\n"); Cbuf_RunBuffer(); });
  ASSERT_TRUE(PRVM_ProgLoaded(PRVM_MENUPROG));
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(core_asks_menu.draw, MP_DrawFrame);
  EXPECT_EQ(MenuGlobal("inits"), 1);
  // Row 0 of the built-in table, and past its end.
  EXPECT_EQ(MenuGlobal("res0", 0), 320);
  EXPECT_EQ(MenuGlobal("res0", 1), 240);
  EXPECT_EQ(MenuGlobal("res0", 2), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(MenuGlobal("res56", i), 0);
  EXPECT_EQ(MenuGlobal("key_mcstatus"), 12);
  EXPECT_EQ(MenuGlobal("key_line1"), -1);

  // A release with no m_keyup runs nothing and leaves no instance current.
  MP_SendKey('a', 'a', false);
  EXPECT_EQ(prvm_current, nullptr);

  r_view.view.quality = 0.25f;
  int32_t tempsize = prvm_tempstrings.cursize;
  std::string out = RunAborting(MR_Draw);
  size_t error = out.find("Menu_Error: ");
  size_t fallback = out.find("Falling back to normal menu\n");
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_NE(out.find("draw failed", error), std::string::npos) << out;
  EXPECT_GT(fallback, error) << out;
  EXPECT_EQ(key_dest, key_game);
  EXPECT_NE(core_asks_menu.draw, MP_DrawFrame);
  EXPECT_EQ(r_view.view.quality, 0.25f);
  EXPECT_EQ(prvm_tempstrings.cursize, tempsize);
  EXPECT_EQ(prvm_current, nullptr);
  // The abandoned program stays in its slot, no longer called.
  EXPECT_TRUE(PRVM_ProgLoaded(PRVM_MENUPROG));
  EXPECT_EQ(RunAborting(MR_Draw).find("Menu_Error"), std::string::npos);

  RunAborting([] { Cbuf_AddText("menu_restart\n"); Cbuf_RunBuffer(); });
  EXPECT_EQ(core_asks_menu.draw, MP_DrawFrame);
  EXPECT_EQ(MenuGlobal("inits"), 1);  // a fresh load, not the old globals
  RunAborting([] { MP_Stop(); });
  EXPECT_EQ(key_dest, key_game);
  EXPECT_FALSE(PRVM_ProgLoaded(PRVM_MENUPROG));
}

TEST(MenuProgramGlue, SampleMenuOpensWithTogglemenuAndEscapeCloses) {
  const ScratchDir& dir = HostTest_StartEngine("menu_program_sample");
  dir.WriteFile("kv1/menu.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/menu.dat"));
  RunAborting([] { Cbuf_AddText("menu_restart\n"); Cbuf_RunBuffer(); });
  ASSERT_EQ(core_asks_menu.draw, MP_DrawFrame);
  key_consoleactive = 0;
  RunAborting([] { Cbuf_AddText("togglemenu\n"); Cbuf_RunBuffer(); });
  EXPECT_EQ(key_dest, key_menu);
  RunAborting([] { Key_Event(27, 0, true); Key_Event(27, 0, false); });
  EXPECT_EQ(key_dest, key_game);
  EXPECT_EQ(core_asks_menu.draw, MP_DrawFrame);
}

// Builtin errors in m_draw end the frame with the builtin's message: a
// server write with no server running, a copy to an entity not in use.
TEST(MenuProgramGlue, BuiltinErrorsFallBack) {
  const ScratchDir& dir = HostTest_StartEngine("menu_program_builtin_errors");
  struct Case {
    const char* builtin;
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"builtin writebyte 401 (float value, float dest, float client)",
       "  store_f 7, PARM0\n  store_f 1, PARM1\n  store_f 0, PARM2\n  call3 writebyte\n",
       "Menu_Error: VM_M_WriteDest: game is not server (menu)\n"},
      {"builtin copyentity 47 (entity from, entity to)", "  store_ent %0, PARM0\n  store_ent %5, PARM1\n  call2 copyentity\n",
       "Menu_Error: PRVM_EDICT_NUM: menu: bad number 5"},
  };
  for (const Case& c : cases) {
    std::string source = kMenuSource;
    source.insert(0, std::string(c.builtin) + "\n");
    size_t at = source.find("  store_f 2, PARM0\n  call1 setkeydest");
    ASSERT_NE(at, std::string::npos);
    source.insert(at, c.call);
    std::vector<unsigned char> program = Assemble(source);
    dir.WriteFile("kv1/menu.dat", std::string(program.begin(), program.end()));
    RunAborting([] { Cbuf_AddText("menu_restart\n"); Cbuf_RunBuffer(); });
    ASSERT_EQ(core_asks_menu.draw, MP_DrawFrame) << c.builtin;
    std::string out = RunAborting(MR_Draw);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("draw failed"), std::string::npos) << out;
    EXPECT_NE(core_asks_menu.draw, MP_DrawFrame);
    EXPECT_EQ(prvm_current, nullptr);
  }
}

// The peak resident size of this process in bytes (VmHWM).
int64_t PeakResidentBytes() {
  const std::string status = ReadAll("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 6) * 1024;
}

// A menu program opening four 1024 x 1024 videos and a 30-byte one asking
// for 8192 x 8192 (unbounded, such slots take gigabytes): two fit
// cl_video_memory (32 MiB, 12 bytes a pixel), the others are refused with
// their line before anything is allocated, and the process grows by less
// than 64 MB. (The window tests of videos refuse the large one by the
// budget where the GL takes 16384-texel textures.)
TEST(MenuProgramGlue, VideosTheProgramOpensStayWithinTheMemoryBudget) {
  const ScratchDir& dir = HostTest_StartEngine("menu_program_videos");
  bool ok = false;
  const std::string written = RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
                                            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude +
                                            "write('kv1/video/huge.nfv', header(8192, 8192, 10 << 16) + frame(b''))\n"
                                            "write('kv1/video/mid.nfv', header(1024, 1024, 10 << 16) + frame(b''))\n",
                                        &ok);
  ASSERT_TRUE(ok) << written;
  std::string source =
      "builtin cin_open 461 (string file, string name)\nglobal float opened\nglobal float huge\n"
      "function m_init()\n";
  for (int i = 0; i < 4; i++)
    source += "  store_s \"video/mid.nfv\", PARM0\n  store_s \"_dynamic/video/mid" + std::to_string(i) +
              "\", PARM1\n  call2 cin_open\n  add_f opened, RETURN, opened\n";
  source +=
      "  store_s \"video/huge.nfv\", PARM0\n  store_s \"_dynamic/video/huge\", PARM1\n  call2 cin_open\n"
      "  store_f RETURN, huge\n  done\nend\n";
  for (const char* name : {"m_keydown(float key, float ascii)", "m_draw()", "m_toggle(float mode)", "m_shutdown()"})
    source += std::string("function ") + name + "\n  done\nend\n";
  std::vector<unsigned char> program = Assemble(source);
  dir.WriteFile("kv1/menu.dat", std::string(program.begin(), program.end()));
  const int64_t before = PeakResidentBytes();
  const std::string out = RunAborting([] {
    Cbuf_AddText("menu_restart\n");
    Cbuf_RunBuffer();
  });
  ASSERT_TRUE(PRVM_ProgLoaded(PRVM_MENUPROG)) << out;
  EXPECT_LT(PeakResidentBytes() - before, int64_t{64} << 20);
  EXPECT_EQ(MenuGlobal("opened"), 2) << out;
  EXPECT_EQ(MenuGlobal("huge"), 0);
  const std::string refused = "error: video needs more than the memory left for videos (cl_video_memory)\n";
  EXPECT_NE(out.find("unable to open \"video/mid.nfv\", " + refused), std::string::npos) << out;
  // Without a window the largest texture may refuse it first.
  EXPECT_NE(out.find("unable to open \"video/huge.nfv\", error: video "), std::string::npos) << out;
  RunAborting([] { MP_Stop(); });
  EXPECT_EQ(cl_videos.count, 3);  // slots 1 and 2, released, counted down at the next advance
  CL_AdvanceVideos();
  EXPECT_EQ(cl_videos.count, 0);
}

}  // namespace
