// The agl bridge against a recording driver: one translation-layer state per
// context, made at the first make-current, freed with the context; the
// context table's holes, trimming and growth; no driver, no driver calls.
#include <cstdlib>
#include "ostrel/agl_bridge.h"
#include "ostrel_test_support.h"
#include "recording_driver.h"

namespace {
// Made-up handles, distinct for each n and compared only by value: Ctx(1) is 0x100, Ctx(2) is
// 0x200. Numbering starts at 1 because Ctx(0) would be the null context.
void* Ctx(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 * n)); }

class OstrelAglBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer, length and count describe one table and are reset together, so each test starts
    // with no table at all.
    free(agl_context);
    agl_context = nullptr;
    agl_context_len = agl_context_count = 0;
    ogles2_iface = RecordingDriver();
    gl4es_hardext = Gl4esHardware{};
  }
  void TearDown() override {
    // Covers more contexts than any test makes; destroying one that was never made current frees
    // no state. The driver is taken away only afterwards, because the bridge makes no driver calls
    // without it.
    for (int i = 0; i < 40; i++) aglDestroyContext_gl4es(Ctx(i + 1));
    ogles2_iface = nullptr;
  }
  // Takes the log and leaves it empty, so each call returns just what happened since the one
  // before.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    calls.swap(ostrel_calls);
    return calls;
  }
  // Prints the handle with %p, to match the form in which the log shows it.
  std::string Hex(int n) {
    char text[32];
    snprintf(text, sizeof(text), "%p", Ctx(n));
    return text;
  }
  OstrelScratch scratch_;
};
}  // namespace

TEST_F(OstrelAglBridge, SameContextTwiceMakesOneStateAndActivatesItTwice) {
  aglMakeCurrent_gl4es(Ctx(1));
  aglMakeCurrent_gl4es(Ctx(1));
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "driver MakeCurrent " + Hex(1));
  // rfind with position 0 tests for a prefix; the rest of the line is not compared.
  EXPECT_EQ(calls[1].rfind("NewGLState", 0), 0u);
  EXPECT_EQ(calls[2], "GetHardwareExtensions 0");
  EXPECT_EQ(calls[3].rfind("ActivateGLState", 0), 0u);
  EXPECT_EQ(calls[4], "driver MakeCurrent " + Hex(1));
  // The second make-current logs the same activation line as the first, with no new state and no
  // second hardware query.
  EXPECT_EQ(calls[5], calls[3]);
  EXPECT_EQ(agl_context_count, 1);
  EXPECT_EQ(gl4es_ActiveState(), agl_context[0].glstate);
  // A null context goes to the driver and leaves the active state alone.
  aglMakeCurrent_gl4es(nullptr);
  EXPECT_EQ(Calls(), std::vector<std::string>{"driver MakeCurrent (nil)"});
  EXPECT_EQ(gl4es_ActiveState(), agl_context[0].glstate);
}

TEST_F(OstrelAglBridge, RemovingLeavesHolesAndTrimsTheCountFromTheEnd) {
  for (int n = 1; n <= 3; n++) aglMakeCurrent_gl4es(Ctx(n));
  Calls();
  aglDestroyContext_gl4es(Ctx(2));
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  // The context is made current before its state is freed, then released, and only then destroyed.
  EXPECT_EQ(calls[0], "driver MakeCurrent " + Hex(2));
  EXPECT_EQ(calls[1].rfind("FreeGLState", 0), 0u);
  EXPECT_EQ(calls[2], "driver MakeCurrent (nil)");
  EXPECT_EQ(calls[3], "driver DestroyContext " + Hex(2));
  // The count is the last used slot plus one, not the number of live contexts: slot 1 is now
  // empty, but slot 2 still holds a context.
  EXPECT_EQ(agl_context_count, 3);
  EXPECT_EQ(agl_context[1].context, nullptr);
  EXPECT_EQ(agl_context[1].glstate, nullptr);

  // A new context goes to the end, not into the hole.
  aglMakeCurrent_gl4es(Ctx(4));
  EXPECT_EQ(agl_context_count, 4);
  EXPECT_EQ(agl_context[3].context, Ctx(4));
  aglDestroyContext_gl4es(Ctx(4));
  aglDestroyContext_gl4es(Ctx(3));
  // Removing context 4 lowers the count to 3. Removing context 3 empties slot 2, and the trimming
  // then passes over the old hole in slot 1 too, which leaves 1.
  EXPECT_EQ(agl_context_count, 1);
  aglDestroyContext_gl4es(Ctx(1));
  EXPECT_EQ(agl_context, nullptr);
  EXPECT_EQ(agl_context_len, 0);
  // The next context starts a new table of ten.
  aglMakeCurrent_gl4es(Ctx(5));
  EXPECT_EQ(agl_context_len, 10);
}

TEST_F(OstrelAglBridge, DestroyingAContextNeverMadeCurrentFreesNoState) {
  aglMakeCurrent_gl4es(Ctx(1));
  Calls();
  aglDestroyContext_gl4es(Ctx(9));
  // The driver sees the usual three calls, but no FreeGLState line stands between them.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"driver MakeCurrent " + Hex(9), "driver MakeCurrent (nil)",
                                               "driver DestroyContext " + Hex(9)}));
  EXPECT_EQ(agl_context_count, 1);
  aglDestroyContext_gl4es(nullptr);
  // For a null context the make-current calls are left out as well.
  EXPECT_EQ(Calls(), std::vector<std::string>{"driver DestroyContext (nil)"});
}

TEST_F(OstrelAglBridge, TheEleventhContextGrowsTheTableByTen) {
  // The setting must be in the file before the environment is read on the next line; what that
  // prints is then thrown away.
  scratch_.Write("ostrel.cfg", "egldebug 1\n");
  initialyzeENV_gl4es();
  ostrel_test_printed.clear();
  for (int n = 1; n <= 10; n++) aglMakeCurrent_gl4es(Ctx(n));
  EXPECT_EQ(agl_context_len, 10);
  EXPECT_EQ(ostrel_test_printed.find("agl_context_len"), std::string::npos);
  aglMakeCurrent_gl4es(Ctx(11));
  EXPECT_EQ(agl_context_len, 20);
  EXPECT_EQ(agl_context_count, 11);
  EXPECT_NE(ostrel_test_printed.find("LIBGL: agl_context_find => agl_context_len\n"), std::string::npos);
  // Growing the table keeps the earlier contexts in their slots.
  for (int n = 1; n <= 11; n++) EXPECT_EQ(agl_context[n - 1].context, Ctx(n));
  EXPECT_NE(ostrel_test_printed.find("Enter on aglMakeCurrent_gl4es\n"), std::string::npos);
  // The switch is global and the fixture does not reset it, so it is cleared here for later tests.
  egl_debug = 0;
}

TEST_F(OstrelAglBridge, CreationSetParametersAndSwapReachTheDriver) {
  uint32_t error = 0;
  OstrelTagItem tags[] = {{OGLES2_CCT_WINDOW, 0x55}, {0, 0}};
  EXPECT_EQ(aglCreateContext2_gl4es(&error, tags), recorded_context_result);
  // Compares addresses: the driver gets the caller's own tag list, not a copy.
  EXPECT_EQ(recorded_tags, tags);
  EXPECT_EQ(agl_context_count, 0);  // known only once made current
  aglSetParams2_gl4es(tags);
  aglSwapBuffers_gl4es();
  aglSetBitmap_gl4es(Ctx(3));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"driver CreateContextTags", "driver SetParams2 window 0x55", "gl4es_BeforeSwap",
                                      "driver SwapBuffers", "gl4es_AfterSwap", "driver SetBitmap " + Hex(3)}));
}

TEST_F(OstrelAglBridge, WithoutTheDriverOnlyTheSwapHooksRun) {
  ogles2_iface = nullptr;
  uint32_t error = 0;
  EXPECT_EQ(aglCreateContext_gl4es(&error, nullptr), nullptr);
  aglMakeCurrent_gl4es(Ctx(1));
  aglDestroyContext_gl4es(Ctx(1));
  aglSetParams2_gl4es(nullptr);
  aglSetBitmap_gl4es(nullptr);
  aglSwapBuffers_gl4es();
  // The hooks run around the swap even with no driver between them; none of the other calls leaves
  // a trace.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"gl4es_BeforeSwap", "gl4es_AfterSwap"}));
  EXPECT_EQ(agl_context, nullptr);
}
