// The media layer's GL hooks against a recording driver: the context tag
// list, one creation per window record, the failure path, and the hooks that
// only forward or report success.
#include <SDL.h>
#include <cstring>
#include "ostrel/agl_bridge.h"
#include "ostrel/ostrel_media.h"
#include "ostrel_test_support.h"
#include "recording_driver.h"

namespace {
// Copies of the items, taken during the driver call, so the checks do not depend on how long the
// caller keeps its list.
std::vector<OstrelTagItem> tags_seen;

class OstrelMediaHooks : public ::testing::Test {
 protected:
  // Sets the interface pointer directly, so these tests need no library open. The creation slot of
  // the shared driver object is swapped for one that copies the tags, and the old one is kept for
  // TearDown.
  void SetUp() override {
    ogles2_iface = RecordingDriver();
    saved_create_ = ogles2_iface->aglCreateContextTags;
    ogles2_iface->aglCreateContextTags = [](uint32_t*, const OstrelTagItem* tags) -> void* {
      tags_seen.clear();
      // The closing item with tag 0 is copied too, so five tags give a size of 6.
      for (const OstrelTagItem* item = tags;; item++) {
        tags_seen.push_back(*item);
        if (!item->tag) break;
      }
      Ostrel_Record("driver CreateContextTags");
      return recorded_context_result;
    };
    device_ = MediaVideoDevice{};
    device_.hidden.window = &window_;
  }
  void TearDown() override {
    // Deleted while the interface is still set, because the steps below restore the driver and
    // then clear the pointer.
    VideoGL_DeleteContext(&device_);
    ogles2_iface->aglCreateContextTags = saved_create_;
    ogles2_iface = nullptr;
  }
  int Count(const std::string& call) {
    int n = 0;
    // Each comparison adds 1 or 0.
    for (const std::string& c : ostrel_calls) n += c == call;
    return n;
  }
  OstrelScratch scratch_;
  OstrelWindow window_{77, 64, 64, 32};
  MediaVideoDevice device_{};
  void* (*saved_create_)(uint32_t*, const OstrelTagItem*) = nullptr;
};
}  // namespace

TEST_F(OstrelMediaHooks, TagListCarriesTheWindowAndAtLeastSixteenRenderBits) {
  // Sizes below 16 are raised to 16 and larger ones pass through: 0 and 8 give 16, 24 gives 24.
  for (auto [buffer, bits] : {std::pair{0, 16}, {8, 16}, {24, 24}}) {
    device_.gl_config.buffer_size = buffer;
    ASSERT_EQ(VideoGL_CreateContext(&device_), 0);
    ASSERT_EQ(tags_seen.size(), 6u);
    const uint32_t order[] = {0x80000001, 0x80000005, 0x80000003, 0x80000004, 0x8000000C, 0};
    const uintptr_t values[] = {reinterpret_cast<uintptr_t>(&window_), 0, static_cast<uintptr_t>(bits), 1, 1, 0};
    for (size_t i = 0; i < 6; i++) {
      EXPECT_EQ(tags_seen[i].tag, order[i]) << buffer;
      EXPECT_EQ(tags_seen[i].data, values[i]) << buffer << " item " << i;
    }
    EXPECT_EQ(device_.gl_config.driver_loaded, 1);
    EXPECT_EQ(device_.hidden.context_made, 1);
    EXPECT_EQ(device_.hidden.context, recorded_context_result);
    // Without this the next round's create would find the context already made, call no driver and
    // leave the old tags in tags_seen.
    VideoGL_DeleteContext(&device_);
    EXPECT_EQ(device_.hidden.context, nullptr);
    EXPECT_EQ(device_.gl_config.driver_loaded, 0);
    EXPECT_EQ(device_.hidden.context_made, 0);
  }
}

TEST_F(OstrelMediaHooks, SecondCreateMakesNoDriverCall) {
  ASSERT_EQ(VideoGL_CreateContext(&device_), 0);
  EXPECT_EQ(Count("driver CreateContextTags"), 1);
  // 0x1000 is the driver's made-up context as printed by %p, so the new context is also made
  // current, once.
  EXPECT_EQ(Count("driver MakeCurrent " + std::string("0x1000")), 1);
  ostrel_calls.clear();
  EXPECT_EQ(VideoGL_CreateContext(&device_), 0);
  EXPECT_TRUE(ostrel_calls.empty());
}

TEST_F(OstrelMediaHooks, FailedDriverGivesMinusOneAndTheMessage) {
  ogles2_iface = nullptr;  // the binding never opened
  // Set beforehand so that the 0 expected below proves the failure path cleared it.
  device_.gl_config.driver_loaded = 1;
  SDL_ClearError();
  EXPECT_EQ(VideoGL_CreateContext(&device_), -1);
  EXPECT_STREQ(SDL_GetError(), "Failed to create OGLES2 context");
  EXPECT_EQ(device_.gl_config.driver_loaded, 0);
  EXPECT_EQ(device_.hidden.context, nullptr);
  EXPECT_EQ(device_.hidden.context_made, 0);
  // Needed by TearDown as well, which writes through this pointer.
  ogles2_iface = RecordingDriver();
  ostrel_calls.clear();
  VideoGL_DeleteContext(&device_);  // nothing was made: nothing to delete
  EXPECT_TRUE(ostrel_calls.empty());
}

TEST_F(OstrelMediaHooks, ForwardingHooks) {
  // Make-current before any context passes a null context on.
  EXPECT_EQ(VideoGL_MakeCurrent(&device_), 0);
  // "(nil)" is how glibc prints a null pointer with %p.
  EXPECT_EQ(ostrel_calls, std::vector<std::string>{"driver MakeCurrent (nil)"});
  int value = 1234;
  EXPECT_EQ(VideoGL_GetAttribute(&device_, SDL_GL_DEPTH_SIZE, &value), 0);
  // The hook reports success but leaves the caller's value untouched.
  EXPECT_EQ(value, 1234);
  // The path does not exist, yet the hook succeeds and sets the loaded flag, so nothing is loaded
  // from it.
  EXPECT_EQ(VideoGL_LoadLibrary(&device_, "/no/such/library.so"), 0);
  EXPECT_EQ(device_.gl_config.driver_loaded, 1);
  // Names come from the translation layer's front, agl names from the bridge.
  EXPECT_EQ(VideoGL_GetProcAddress(&device_, "aglMakeCurrent"), reinterpret_cast<void*>(&aglMakeCurrent_gl4es));
  // The recording driver has no glBegin, so a pointer here must come from the translation layer.
  EXPECT_NE(VideoGL_GetProcAddress(&device_, "glBegin"), nullptr);
  EXPECT_EQ(device_.hidden.context, nullptr);
  ostrel_calls.clear();
  VideoGL_SwapBuffers(&device_);
  // The order matters: the translation layer is told before and after the driver's swap, even with
  // no context made.
  EXPECT_EQ(ostrel_calls, (std::vector<std::string>{"gl4es_BeforeSwap", "driver SwapBuffers", "gl4es_AfterSwap"}));
}
