// Video capture of the engine program in a window under Xvfb with SDL's
// disk audio: the files read back by ffprobe and decoded by ffmpeg, a
// played tone in the sound track, full-screen ".nfv" videos (written by
// tests/support/nfvideo.py) captured at their known colours, the output
// size, the Ogg writer, the refused frame rate change and a refused name;
// full-screen videos of sizes that are not powers of two cover the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include "support/engine_harness.h"
#include "video/capture_fixture.h"

#ifdef NF_ENGINE_PROGRAM
namespace {

struct Run {
  std::string name;      // its directory below the scratch directory
  std::string commands;  // after the window and console settings
  std::string shell = "";  // shell commands run before the program, in its subshell
};

std::string Waits(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += " +wait";
  return text;
}

// Runs the program once per entry, side by side, in windows of 640 x 480 on
// the test's display; returns each run's output. The commands start after
// 20 frames: frames before the window shows draw nothing and capture none.
std::vector<std::string> RunCaptures(const ScratchDir& dir, const std::vector<Run>& runs) {
  std::string env = "SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw "
                    "SDL_DISKAUDIODELAY=40 ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 "
                    "LSAN_OPTIONS=suppressions=" NF_SOURCE_DIR "/tests/support/lsan_gl.supp:print_suppressions=0 ";
  struct stat st;
  const char* swrast = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
  if (stat(swrast, &st) == 0) env += std::string("LD_PRELOAD=") + swrast + " ";
  std::string script = "cd '" + dir.Path() + "' && ";
  for (const Run& r : runs)
    script += "(mkdir -p '" + r.name + "' && cd '" + r.name + "' && " + r.shell + env + "timeout 60 '" NF_ENGINE_PROGRAM
              "' -basedir '" + dir.Path() + "/" + r.name + "' -nohome -window -width 640 -height 480 "
              "+scr_conforcewhiledisconnected 0 +con_notify 0" + Waits(20) + " " + r.commands +
              " +quit < /dev/null > output.txt 2>&1) & ";
  script += "wait";
  EXPECT_EQ(system(script.c_str()), 0);
  std::vector<std::string> out;
  for (const Run& r : runs) out.push_back(dir.ReadFile(r.name + "/output.txt"));
  return out;
}

// Every frame of a capture as planar 4:2:0 bytes, decoded by ffmpeg.
std::string DecodeFrames(const std::string& path) {
  std::string yuv = path + ".yuv";
  EXPECT_EQ(CommandOutput("ffmpeg -v error -y -i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv +
                          "' 2>&1"),
            "");
  std::string frames = ReadAll(yuv);
  remove(yuv.c_str());
  return frames;
}

}  // namespace

TEST(CaptureProgram, AviOggSizesAndVideoColoursFromTheWindowAndTheMixer) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (a WINDOW test of nf_test gets its own)";
  ScratchDir dir("capture_program");
  // Solid red, then solid white, for 4 seconds each at 30 frames a second:
  // the first frame paints every block, the rest change nothing. Square
  // powers of two: the GL 1.1 path rounds other sizes up.
  RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude + R"PY(
for name, colour in (('red', 0xFF0000), ('white', 0xFFFFFF)):
    pic = Picture(64, 64)
    data = header(64, 64, 30 << 16) + frame(pic.encode(lambda bx, by, bw, bh: (0, [colour], None)))
    data += frame(pic.encode(lambda bx, by, bw, bh: None)) * 120
    for run in ('colours', 'avi'):
        write('%s/kv1/video/%s.nfv' % (run, name), data)
# Two seconds of a square wave at half of full scale, for the mixer to feed.
import wave
os.makedirs('avi/kv1/sound', exist_ok=True)
w = wave.open('avi/kv1/sound/tone.wav', 'wb')
w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b''.join(struct.pack('<h', 16000 if (i // 55) % 2 else -16000) for i in range(96000)))
w.close()
)PY");
  const std::string start = "+cl_capturevideo_ogg 0 +cl_capturevideo_number 7 +cl_capturevideo 1";
  std::vector<std::string> out = RunCaptures(
      dir, {{"avi", start + " +play tone.wav" + Waits(31) + " +cl_capturevideo 0 +wait +cl_capturevideo_number"},
            {"colours", start + " +playvideo red" + Waits(16) + " +playvideo white" + Waits(17) + " +cl_capturevideo 0"},
            {"small", "+cl_capturevideo_nameformat ../../escape +cl_capturevideo 1 +wait +wait +wait "
                      "+cl_capturevideo_nameformat small +cl_capturevideo_ogg 0 +cl_capturevideo_height 240 "
                      "+cl_capturevideo 1" + Waits(5) + " +cl_capturevideo_fps 60" + Waits(5) +
                      " +cl_capturevideo 0 +wait +cl_capturevideo_fps"},
            {"ogg", "+cl_capturevideo_ogg 1 +cl_capturevideo 1" + Waits(20) + " +cl_capturevideo 0"},
            {"step", "+cl_capturevideo_ogg 0 +cl_capturevideo_framestep 4 +cl_capturevideo 1" + Waits(41) +
                         " +cl_capturevideo 0"},
            // Files of at most 2 MB (a failed write instead of SIGXFSZ): a
            // few frames fit, then the write fails and the capture stops.
            {"full", "+cl_capturevideo_ogg 0 +cl_capturevideo 1" + Waits(20) + " +cl_capturevideo",
             "trap '' XFSZ; ulimit -f 2048; "}});

  // AVI: 30 frames of raw I420 at 30 fps with the mixer's 16-bit stereo
  // (the first of the 31 frames waits for the mixer's first block). The
  // mixer's clock follows the frames: 1600 sample frames each at 48 kHz,
  // painted 0.15 s ahead.
  EXPECT_NE(out[0].find("Finishing capture of video/nfvideo007.avi (30 frames, 55200 audio frames)\n"),
            std::string::npos)
      << out[0];
  EXPECT_NE(out[0].find("\"cl_capturevideo_number\" is \"8\""), std::string::npos) << out[0];
  std::string probe = ProbeStreams(dir.Path() + "/avi/kv1/video/nfvideo007.avi",
                                   "codec_type,codec_name,pix_fmt,width,height,r_frame_rate,channels,nb_read_frames");
  EXPECT_NE(probe.find("codec_name=rawvideo\ncodec_type=video\nwidth=640\nheight=480\npix_fmt=yuv420p\n"
                       "r_frame_rate=30/1\nnb_read_frames=30"),
            std::string::npos)
      << probe;
  EXPECT_NE(probe.find("codec_name=pcm_s16le\ncodec_type=audio\nchannels=2"), std::string::npos) << probe;
  // The sound track is the mixer's: the tone is in it on both sides.
  const std::string pcm = dir.Path() + "/avi/sound.raw";
  EXPECT_EQ(CommandOutput("ffmpeg -v error -y -i '" + dir.Path() + "/avi/kv1/video/nfvideo007.avi' -map 0:a -f s16le '" +
                          pcm + "' 2>&1"),
            "");
  std::string samples = ReadAll(pcm);
  int peak[2] = {0, 0};
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    int v = static_cast<int16_t>(static_cast<unsigned char>(samples[i]) | static_cast<unsigned char>(samples[i + 1]) << 8);
    peak[(i / 2) % 2] = std::max(peak[(i / 2) % 2], std::abs(v));
  }
  EXPECT_GT(peak[0], 4000);
  EXPECT_GT(peak[1], 4000);

  // The full-screen videos reach the file at their colours: red is Y 81
  // everywhere, white Y 234 with neutral chroma.
  std::string frames = DecodeFrames(dir.Path() + "/colours/kv1/video/nfvideo007.avi");
  const size_t luma = 640 * 480, chroma = 320 * 240, size = luma + 2 * chroma;
  ASSERT_GE(frames.size(), 30 * size) << out[1];
  auto plane = [&](int f, size_t offset) {
    return reinterpret_cast<const unsigned char*>(frames.data()) + static_cast<size_t>(f) * size + offset;
  };
  for (int f : {3, 12}) EXPECT_EQ(std::count(plane(f, 0), plane(f, luma), 81), static_cast<long>(luma)) << f;
  for (int f : {20, 29}) {
    EXPECT_EQ(std::count(plane(f, 0), plane(f, luma), 234), static_cast<long>(luma)) << f;
    EXPECT_EQ(std::count(plane(f, luma), plane(f, size), 128), static_cast<long>(2 * chroma)) << f;
  }

  // A name leaving the game directory is refused; a height alone keeps the
  // aspect; a frame rate change during the capture is undone.
  EXPECT_NE(out[2].find("Refusing to write \"video/../../escape001\""), std::string::npos) << out[2];
  EXPECT_FALSE(PathExists(dir.Path() + "/escape001.avi"));
  EXPECT_NE(out[2].find("You can not change the video framerate while recording a video.\n"), std::string::npos)
      << out[2];
  EXPECT_NE(out[2].find("\"cl_capturevideo_fps\" is \"30\""), std::string::npos) << out[2];
  EXPECT_NE(out[2].find("Finishing capture of video/small001.avi ("), std::string::npos) << out[2];
  probe = ProbeStreams(dir.Path() + "/small/kv1/video/small001.avi", "width,height");
  EXPECT_EQ(probe, "width=320\nheight=240\n") << probe;

  // Frame step 4 at 30 fps: 120 rendered frames a second, every fourth
  // written, the file still at 30.
  EXPECT_NE(out[4].find("Finishing capture of video/nfvideo001.avi (40 frames, "), std::string::npos) << out[4];
  probe = ProbeStreams(dir.Path() + "/step/kv1/video/nfvideo001.avi", "r_frame_rate,nb_read_frames");
  EXPECT_NE(probe.find("r_frame_rate=30/1\nnb_read_frames=10\n"), std::string::npos) << probe;

  // A write that fails ends the capture with the error.
  size_t failed = out[5].find("video saving failed on frame ");
  EXPECT_NE(failed, std::string::npos) << out[5];
  EXPECT_NE(out[5].find(", out of disk space? stopping video capture.\n", failed), std::string::npos) << out[5];
  EXPECT_NE(out[5].find("\"cl_capturevideo\" is \"0\""), std::string::npos) << out[5];

  // Ogg: one Theora and one Vorbis stream.
  EXPECT_NE(out[3].find("Finishing capture of video/nfvideo001.ogv ("), std::string::npos) << out[3];
  probe = ProbeStreams(dir.Path() + "/ogg/kv1/video/nfvideo001.ogv", "codec_name");
  EXPECT_EQ(probe, "codec_name=theora\ncodec_name=vorbis\n") << probe;
}
// Full-screen videos whose sides are not powers of two, on the GL 1.1 path
// that rounds their textures up: each covers the whole screenshot and every
// captured frame.
TEST(CaptureProgram, VideosOfAnySizeCoverTheScreenAndTheCapture) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (a WINDOW test of nf_test gets its own)";
  ScratchDir dir("capture_program_sizes");
  RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude + R"PY(
for w, h in ((20, 12), (64, 48)):
    pic = Picture(w, h)
    data = header(w, h, 30 << 16) + frame(pic.encode(lambda bx, by, bw, bh: (0, [0xFF0000], None)))
    data += frame(pic.encode(lambda bx, by, bw, bh: None)) * 120
    write('v%dx%d/kv1/video/red.nfv' % (w, h), data)
)PY");
  const std::string commands =
      "+scr_screenshot_jpeg 0 +scr_screenshot_png 0 +cl_capturevideo_ogg 0 +cl_capturevideo 1 "
      "+playvideo red" +
      Waits(8) + " +screenshot screenshots/video.tga" + Waits(2) + " +cl_capturevideo 0";
  const std::string names[] = {"v20x12", "v64x48"};
  std::vector<std::string> out = RunCaptures(dir, {{names[0], commands}, {names[1], commands}});
  const size_t luma = 640 * 480, chroma = 320 * 240, size = luma + 2 * chroma;
  for (size_t i = 0; i < std::size(names); i++) {
    SCOPED_TRACE(names[i]);
    // Every pixel of the window's shot is the video's red.
    std::string red = CommandOutput(
        "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
        "a = np.asarray(Image.open('" +
        dir.Path() + "/" + names[i] +
        "/kv1/screenshots/video.tga').convert('RGB')).astype(int); "
        "print(a.shape[1], a.shape[0], "
        "int(((a[..., 0] > 240) & (a[..., 1] < 16) & (a[..., 2] < 16)).sum()))\" 2>&1");
    EXPECT_EQ(red, "640 480 307200\n") << out[i];
    // And every pixel of the captured frames: red is Y 81.
    std::string frames = DecodeFrames(dir.Path() + "/" + names[i] + "/kv1/video/nfvideo001.avi");
    ASSERT_GE(frames.size(), 8 * size) << out[i];
    for (int f : {3, 7}) {
      const auto* plane = reinterpret_cast<const unsigned char*>(frames.data()) + static_cast<size_t>(f) * size;
      EXPECT_EQ(std::count(plane, plane + luma, 81), static_cast<long>(luma)) << "frame " << f;
    }
  }
}

#endif
