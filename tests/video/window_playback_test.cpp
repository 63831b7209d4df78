// Video playback into textures in a real window under Xvfb, with videos
// written by tests/support/nfvideo.py: the full-screen video's command,
// drawing, keys and end; menu videos' names, slots and limit; states,
// pausing, suspension and waking, all on the host's real-time clock; and
// the "_dynamic/" name registry the video textures are reached through.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host_test_support.h"
#include "hud/draw.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "hud/screen_stages.h"
#include "video/nfv_playback.h"
#include "sound/sound.h"
#include "support/engine_harness.h"

#define NF_SKIP_WITHOUT_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (a WINDOW test of nf_test gets its own)"

namespace {
// 16 x 16 at 10 frames a second: "rgb" is three frames red, green, blue;
// "long" is 100 frames of one grey.
void Start() {
  static bool started;
  if (started) return;
  started = true;
  HostTest_StartEngine("window_playback", {"-window", "-width", "320", "-height", "240"});
  RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude + R"PY(
def solid(colour):
    return lambda bx, by, bw, bh: (0, [colour], None)
pic = Picture(16, 16)
write('kv1/video/rgb.nfv', header(16, 16, 10 << 16) + b''.join(frame(pic.encode(solid(c))) for c in (0xFF0000, 0x00FF00, 0x0000FF)))
pic = Picture(16, 16)
write('kv1/video/wide.nfv', header(8193, 2, 10 << 16))
write('kv1/video/long.nfv', header(16, 16, 10 << 16) + frame(pic.encode(solid(0x808080))) + frame(pic.encode(lambda *a: None)) * 99)
# 30 bytes that ask for an 8192 x 8192 picture; 1024 x 1024 videos of 12 MiB
# each while open; 65,535 frames a second of an 8 x 8 picture.
write('kv1/video/huge.nfv', header(8192, 8192, 10 << 16) + frame(b''))
write('kv1/video/mid.nfv', header(1024, 1024, 10 << 16) + frame(b''))
pic = Picture(8, 8)
write('kv1/video/fast.nfv', header(8, 8, 0xFFFF0000) + frame(pic.encode(solid(0x102030))) + frame(b'') * 199)
)PY");
  Cbuf_AddText("vid_conwidth 320; vid_conheight 240\n");
  Cbuf_RunBuffer();
}

std::string Console(const char* text) {
  ConsoleCapture console;
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  return console.Text();
}

// The colour the full-screen video leaves at the window's centre.
std::vector<int> FullScreenColour() {
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  CL_DrawFullscreenVideo();
  unsigned char p[3];
  glReadPixels(160, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2]};
}

int SlotOf(const ClientVideo* v) { return v ? static_cast<int>(v - cl_videos.videos) : -1; }

void CloseAll() {
  CL_CloseAllVideos();
  cl_fullscreen_video = false;
  CL_AdvanceVideos();
}
}  // namespace

TEST(WindowPlayback, FullScreenVideoPlaysFollowsTheClockStopsOnReleaseAndEnds) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const std::string usage = "usage: playvideo <videoname>\nplays video named video/<videoname>.nfv\n";
  EXPECT_EQ(Console("playvideo\n"), usage);
  EXPECT_EQ(Console("playvideo a b\n"), usage);
  EXPECT_EQ(Console("playvideo missing\n"), "unable to open \"video/missing.nfv\", error: unable to open file\n");
  // The name from the command passes the file layer's path check.
  std::string nasty = Console("playvideo ../../rgb\n");
  EXPECT_NE(nasty.find("nasty filename rejected"), std::string::npos) << nasty;
  EXPECT_FALSE(cl_fullscreen_video);

  Console("playvideo rgb\n");
  ClientVideo* v = &cl_videos.videos[0];
  EXPECT_TRUE(cl_fullscreen_video);
  EXPECT_EQ(v->state, VIDEO_PLAY);
  EXPECT_STREQ(v->filename, "video/rgb.nfv");
  EXPECT_STREQ(v->picture.name, "_dynamic/video/rgb.nfv");
  EXPECT_EQ(CL_FindVideo("_dynamic/video/rgb.nfv"), v);
  CL_AdvanceVideos();
  EXPECT_EQ(FullScreenColour(), (std::vector<int>{255, 0, 0}));
  host_realtime += 0.15;  // frame 1 is due
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 1);
  EXPECT_EQ(FullScreenColour(), (std::vector<int>{0, 255, 0}));

  // Only a release of Enter, Escape or Space stops it.
  CL_VideoHandleKey(K_ESCAPE, 0, true);
  CL_VideoHandleKey(K_MOUSE1, 0, false);
  EXPECT_TRUE(cl_fullscreen_video);
  CL_VideoHandleKey(K_ESCAPE, 0, false);
  EXPECT_FALSE(cl_fullscreen_video);
  EXPECT_EQ(v->state, VIDEO_FREE);

  // Played to its end (a frame every client frame): released in the advance
  // that finds the end.
  Console("playvideo rgb\n");
  for (double step : {0.0, 0.15, 0.1}) {
    host_realtime += step;
    CL_AdvanceVideos();
    EXPECT_TRUE(cl_fullscreen_video) << step;
  }
  host_realtime += 0.1;
  CL_AdvanceVideos();
  EXPECT_FALSE(cl_fullscreen_video);
  EXPECT_EQ(v->state, VIDEO_FREE);
  EXPECT_EQ(cl_videos.count, 0);
}

TEST(WindowPlayback, MenuVideoNamesSlotsAndLimit) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Cvar_Set("developer", "1");
  for (const char* name : {"_dynamic/gecko/x", "", "_DYNAMIC/video/x"}) {
    ConsoleCapture console;
    EXPECT_EQ(CL_OpenVideo("video/rgb.nfv", name, 1), nullptr) << name;
    EXPECT_EQ(console.Text(), std::string("CL_OpenVideo: Bad video texture name '") + name + "'!\n");
  }
  Cvar_Set("developer", "0");
  EXPECT_EQ(CL_OpenVideo("video/none.nfv", "_dynamic/video/none", 1), nullptr);
  EXPECT_EQ(cl_videos.videos[1].state, VIDEO_FREE);
  // A side over 8192 pixels gets no image buffer.
  {
    ConsoleCapture console;
    EXPECT_EQ(CL_OpenVideo("video/wide.nfv", "_dynamic/video/wide", 1), nullptr);
    EXPECT_EQ(console.Text(), "unable to open \"video/wide.nfv\", error: unable to allocate video image buffer\n");
  }

  // A second video under a name in use takes another slot: the name shows
  // the newer texture, the search finds the lower slot.
  ClientVideo* a = CL_OpenVideo("video/rgb.nfv", "_dynamic/video/same", 1);
  ClientVideo* b = CL_OpenVideo("video/rgb.nfv", "_dynamic/video/same", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SlotOf(a), 1);
  EXPECT_EQ(SlotOf(b), 2);
  EXPECT_EQ(a->state, VIDEO_FIRSTFRAME);
  EXPECT_EQ(CL_FindVideo("_dynamic/video/same"), a);
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video/same"), b->picture.texture);
  EXPECT_EQ(CL_FindVideo("_dynamic/video/Same"), nullptr);

  // 64 menu videos fill the table; the full-screen one does not count.
  std::vector<ClientVideo*> opened = {a, b};
  for (int i = 3; i <= 64; i++)
    opened.push_back(CL_OpenVideo("video/long.nfv", ("_dynamic/video/v" + std::to_string(i)).c_str(), 1));
  EXPECT_EQ(SlotOf(opened.back()), 64);
  ConsoleCapture console;
  EXPECT_EQ(CL_OpenVideo("video/long.nfv", "_dynamic/video/more", 1), nullptr);
  EXPECT_EQ(console.Text(), "CL_OpenVideo: unable to open video \"video/long.nfv\" - video limit reached\n");
  Console("playvideo long\n");
  EXPECT_TRUE(cl_fullscreen_video);
  EXPECT_EQ(cl_videos.count, 65);

  // Releasing the top slots lowers the count at the next advance.
  CL_CloseVideosOwnedBy(0);
  for (int i = 63; i >= 0; i--)
    if (i != 0 && i != 4) CL_ReleaseVideo(opened[static_cast<size_t>(i)]);
  EXPECT_EQ(cl_videos.count, 65);
  CL_AdvanceVideos();
  EXPECT_EQ(cl_videos.count, 6);  // slots 1 and 5 remain
  CL_ReleaseVideo(opened[4]);
  CL_AdvanceVideos();
  EXPECT_EQ(cl_videos.count, 2);
  CloseAll();
  EXPECT_EQ(cl_videos.count, 0);
}

TEST(WindowPlayback, StatesPauseSuspendAndWake) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // A fresh video switched to play finds its due frame from the start time
  // its slot held (0 here, long ago): far behind the clock, it decodes two
  // frames and skips ahead in time instead of catching up, plays on from
  // there to its end, restarts and rests on its first frame.
  host_realtime += 10;
  ClientVideo* v = CL_OpenVideo("video/rgb.nfv", "_dynamic/video/states", 1);
  ASSERT_NE(v, nullptr);
  v->starttime = 0;
  CL_ChangeVideoState(v, VIDEO_PLAY);
  CL_AdvanceVideos();
  EXPECT_EQ(v->state, VIDEO_PLAY);
  EXPECT_EQ(v->framenum, 1);
  EXPECT_DOUBLE_EQ(v->starttime, host_realtime - 0.1);
  host_realtime += 0.15;
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 2);
  host_realtime += 0.1;
  CL_AdvanceVideos();
  EXPECT_EQ(v->state, VIDEO_FIRSTFRAME);
  EXPECT_EQ(v->framenum, -1);
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 0);

  // Looping from a restart, paused on frame 1, then continuing from it.
  CL_ChangeVideoState(v, VIDEO_FIRSTFRAME);
  CL_ChangeVideoState(v, VIDEO_LOOP);
  host_realtime += 0.15;
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 1);
  CL_ChangeVideoState(v, VIDEO_PAUSE);
  host_realtime += 1;
  CL_FindVideo("_dynamic/video/states");
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 1);
  CL_ChangeVideoState(v, VIDEO_LOOP);
  host_realtime += 0.15;
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 2);
  // The picture of the name shows the decoded frame.
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  Draw_Pic(0, 0, Draw_CachePic("_dynamic/video/states", 0), 320, 240, 1, 1, 1, 1, 0);
  unsigned char p[3];
  glReadPixels(160, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
  EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{0, 0, 255}));

  // Untouched for 2.5 seconds: suspended, its name shows the grey texture;
  // the next use wakes it with the start time moved on by the time unused.
  const double start = v->starttime, lastused = v->lasttime;
  host_realtime += 2.5;
  CL_AdvanceVideos();
  EXPECT_EQ(v->suspended, 1);
  EXPECT_EQ(v->frameimage, nullptr);
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video/states"), r_texture_blankgrey128);
  EXPECT_EQ(CL_FindVideo("_dynamic/video/states"), v);
  EXPECT_EQ(v->suspended, 0);
  EXPECT_NE(v->frameimage, nullptr);
  EXPECT_DOUBLE_EQ(v->starttime, start + (host_realtime - lastused));
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video/states"), v->picture.texture);

  // Suspended in state 4, the stream is closed and opened again on waking.
  CL_ChangeVideoState(v, VIDEO_FIRSTFRAME);
  host_realtime += 2.5;
  CL_AdvanceVideos();
  EXPECT_EQ(v->stream, nullptr);
  EXPECT_EQ(CL_FindVideo("_dynamic/video/states"), v);
  EXPECT_NE(v->stream, nullptr);
  CL_AdvanceVideos();
  EXPECT_EQ(v->framenum, 0);
  CloseAll();
}

// The peak resident size of this process in bytes (VmHWM).
int64_t PeakResidentBytes() {
  const std::string status = ReadAll("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 6) * 1024;
}

// Videos share cl_video_memory (32 MiB, 12 bytes a pixel): of four
// 1024 x 1024 videos two open, and a 30-byte file asking for 8192 x 8192 (it
// cost 1 GB) is refused before anything is allocated; the process grows by
// less than 64 MB. (The menu program's own opening is in the menu tests.)
TEST(WindowPlayback, VideosShareTheMemoryBudgetAndHugeOnesAreRefused) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const int64_t before = PeakResidentBytes();
  const std::string refused = "error: video needs more than the memory left for videos (cl_video_memory)\n";
  EXPECT_EQ(Console("playvideo huge\n"), "unable to open \"video/huge.nfv\", " + refused);
  EXPECT_FALSE(cl_fullscreen_video);
  std::vector<ClientVideo*> opened;
  for (int i = 0; i < 4; i++) {
    ConsoleCapture console;
    ClientVideo* v = CL_OpenVideo("video/mid.nfv", ("_dynamic/video/mid" + std::to_string(i)).c_str(), 1);
    EXPECT_EQ(v != nullptr, i < 2) << i;
    if (v) {
      opened.push_back(v);
    } else {
      EXPECT_EQ(console.Text(), "unable to open \"video/mid.nfv\", " + refused);
    }
  }
  EXPECT_LT(PeakResidentBytes() - before, int64_t{64} << 20);
  // A released video gives its share back.
  CL_ReleaseVideo(opened.back());
  EXPECT_NE(CL_OpenVideo("video/mid.nfv", "_dynamic/video/again", 1), nullptr);
  CloseAll();
}

// 65,535 frames a second: each client frame decodes at most two of them and
// the video skips ahead in time instead of decoding every frame due.
TEST(WindowPlayback, AFastVideoDecodesAtMostTwoFramesAClientFrame) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  ClientVideo* v = CL_OpenVideo("video/fast.nfv", "_dynamic/video/fast", 1);
  ASSERT_NE(v, nullptr);
  CL_ChangeVideoState(v, VIDEO_LOOP);
  int previous = v->framenum;
  for (int frame = 0; frame < 20; frame++) {
    host_realtime += 0.5;
    CL_FindVideo("_dynamic/video/fast");
    CL_AdvanceVideos();
    ASSERT_EQ(v->state, VIDEO_LOOP);
    EXPECT_LE(v->framenum - previous, 2) << frame;
    EXPECT_GT(v->framenum, previous) << frame;
    previous = v->framenum;
  }
  CloseAll();
}

TEST(WindowPlayback, DynamicNamesLinkTexturesUpToSixtyFourNames) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // Only the exact lower-case prefix is dynamic; a first lookup shows grey.
  EXPECT_EQ(CL_DynTextureLookup("_DYNAMIC/video1"), nullptr);
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video1"), r_texture_blankgrey128);
  {
    ConsoleCapture console;
    CL_LinkDynTexture("gfx/x", r_texture_notexture);
    EXPECT_EQ(console.Text(), "cl_finddyntexture: Bad dynamic texture name 'gfx/x'\n"
                              "CL_LinkDynTexture: internal error in cl_finddyntexture!\n");
  }
  // Linking changes what the name's picture draws, and its size.
  CL_LinkDynTexture("_dynamic/video1", r_texture_notexture);
  CachePic* pic = Draw_CachePic("_dynamic/video1", 0);
  EXPECT_EQ(pic->texture, r_texture_notexture);
  EXPECT_EQ(pic->width, R_GetTextureWidth(r_texture_notexture));
  // The same texture again leaves the picture alone.
  pic->width = 12345;
  CL_LinkDynTexture("_dynamic/video1", r_texture_notexture);
  EXPECT_EQ(pic->width, 12345);
  CL_ResetDynTextureLink("_dynamic/video1");
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video1"), r_texture_blankgrey128);
  // 64 names in all: the 65th is refused by both.
  for (int i = 2; i <= 64; i++)
    EXPECT_NE(CL_DynTextureLookup(("_dynamic/n" + std::to_string(i)).c_str()), nullptr) << i;
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/n65"), nullptr);
  ConsoleCapture console;
  CL_LinkDynTexture("_dynamic/n65", r_texture_notexture);
  EXPECT_EQ(console.Text(), "CL_LinkDynTexture: internal error in cl_finddyntexture!\n");
}
