// The Ogg capture writer read back by ffprobe: Theora with Vorbis, Theora
// alone, a frame repeated at the end, a size that is not a multiple of 16,
// a full disk, and the encoder settings the console variables give.
#include <sys/stat.h>
#include <unistd.h>
#include "video/capture_ogg.h"
#include "core/cmd.h"
#include "video/capture_fixture.h"

// Prepares each test's scratch directory for the engine's file system. A test then either captures
// through the fixture and probes the closed file with ffprobe, or calls the settings functions
// directly with no capture running.
static void StartFs() {
  // The path is relative, so the test's ScratchDir has to exist before this runs.
  mkdir("kv1", 0777);
  FsTestStart({"-nohome"});
  // The tests share one process, so the console variables are registered on the first call only.
  static bool registered = false;
  if (!registered) SCR_CaptureVideo_Ogg_RegisterCvars();
  registered = true;
}

TEST(CaptureOgg, TheoraAndVorbisStreams) {
  ScratchDir dir("capture_ogg_streams");
  StartFs();
  ASSERT_TRUE(SCR_CaptureVideo_Ogg_Available());
  {
    CaptureFixture cap(SCR_CaptureVideo_Ogg_BeginVideo, "video/nfvideo000", 100, 50, 30, 44100, 2);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    EXPECT_STREQ(cls.capturevideo.extension, "ogv");
    // 44100 / 30 = 1470 sample frames, the sound of one video frame.
    std::vector<CaptureSoundFrame> tone = Tone(1470, 44100);
    for (int i = 0; i < 9; i++) {
      cap.SolidFrame(static_cast<unsigned char>(i * 20), 100, 50);
      cap.Sound(tone);
    }
    // The last frame stands for three.
    cap.SolidFrame(255, 255, 255, 3);
    // One block for three frames: sound ends at 10 * 1470 / 44100 = 0.333333 s, video at 12 / 30 =
    // 0.4 s.
    cap.Sound(tone);
    cap.End();
    // Read before the scope closes, because the fixture's destructor zeroes the state.
    EXPECT_EQ(cls.capturevideo.error, 0);
  }
  std::string probe = ProbeStreams(dir.Path() + "/kv1/video/nfvideo000.ogv",
                                   "codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,nb_read_frames,duration");
  EXPECT_NE(probe.find("codec_name=theora\ncodec_type=video\nwidth=100\nheight=50\nr_frame_rate=30/1"),
            std::string::npos)
      << probe;
  // Twelve frames long: Theora codes the two repeats as empty packets,
  // which ffprobe does not count as frames read.
  EXPECT_NE(probe.find("duration=0.400000\nnb_read_frames=10\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration=0.333333"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=vorbis\ncodec_type=audio\nsample_rate=44100\nchannels=2"), std::string::npos)
      << probe;
  // CommandOutput appends this mark when ffprobe exits with an error, even if the expected lines
  // were printed.
  EXPECT_EQ(probe.find("<failed>"), std::string::npos) << probe;
}

TEST(CaptureOgg, WithoutSoundOrWithARefusedSoundFormatOnlyTheora) {
  ScratchDir dir("capture_ogg_silent");
  StartFs();
  {
    CaptureFixture cap(SCR_CaptureVideo_Ogg_BeginVideo, "silent", 64, 48, 25, 0, 2);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    // The blue level changes every time, so no frame repeats the one before and all five are
    // counted.
    for (int i = 0; i < 5; i++) cap.SolidFrame(0, 0, static_cast<unsigned char>(i * 50));
    cap.End();
  }
  std::string probe = ProbeStreams(dir.Path() + "/kv1/silent.ogv", "codec_type,codec_name,nb_read_frames");
  // Comparing the whole output also rules out an audio stream and any ffprobe message, since
  // stderr is merged in.
  EXPECT_EQ(probe, "codec_name=theora\ncodec_type=video\nnb_read_frames=5\n");

  // A sound format the Vorbis encoder refuses records the video alone.
  {
    CaptureFixture cap(SCR_CaptureVideo_Ogg_BeginVideo, "refused", 64, 48, 25, 384000, 2);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    for (int i = 0; i < 5; i++) {
      cap.SolidFrame(0, 0, static_cast<unsigned char>(i * 50));
      // Sound still arrives after the refusal, so the writer's sound callback must stay callable
      // without a Vorbis stream.
      cap.Sound(Tone(64, 384000));
    }
    cap.End();
  }
  probe = ProbeStreams(dir.Path() + "/kv1/refused.ogv", "codec_type,codec_name,nb_read_frames");
  EXPECT_EQ(probe, "codec_name=theora\ncodec_type=video\nnb_read_frames=5\n");
}

TEST(CaptureOgg, FailedWriteSetsTheErrorFlag) {
  ScratchDir dir("capture_ogg_full");
  StartFs();
  // Writes to /dev/full fail with "no space left". The link must exist before the fixture, whose
  // constructor opens the file, and its name must be the basename plus the writer's extension.
  ASSERT_EQ(symlink("/dev/full", (dir.Path() + "/kv1/full.ogv").c_str()), 0);
  CaptureFixture cap(SCR_CaptureVideo_Ogg_BeginVideo, "full", 16, 16, 30, 22050, 1);
  ASSERT_NE(cls.capturevideo.videofile, nullptr);
  // The headers already went nowhere.
  EXPECT_EQ(cls.capturevideo.error, 1);
}

TEST(CaptureOgg, SettingsFromTheConsoleVariables) {
  ScratchDir dir("capture_ogg_settings");
  StartFs();
  CaptureVideoState c = {};
  c.width = 100;
  c.height = 50;
  c.rendered_rate = 60;
  c.framestep = 2;
  // A set bitrate is in thousands, at least 45000, turns quality off (-1) and gives keyframes half
  // as much again: 500 becomes 500000 and 750000. The minimum distance is one below the interval,
  // 8 giving 7; an interval of 500 ends at 63, under the maximum of 64, with automatic keyframes
  // off.
  const struct {
    const char* commands;
    int bitrate, keyrate, quality;
    unsigned maxkey, mindistance;
    int autokey;
  } cases[] = {
      {"", -1, -1, 32, 64, 7, 1},
      {"cl_capturevideo_ogg_theora_bitrate 500", 500000, 750000, -1, 64, 7, 1},
      {"cl_capturevideo_ogg_theora_bitrate 10; cl_capturevideo_ogg_theora_quality 5", 45000, 67500, -1, 64, 7, 1},
      {"cl_capturevideo_ogg_theora_quality -1", -1, -1, 63, 64, 7, 1},
      {"cl_capturevideo_ogg_theora_quality 99; cl_capturevideo_ogg_theora_keyframe_mininterval 500", -1, -1, 63, 64,
       63, 0},
      {"cl_capturevideo_ogg_theora_keyframe_maxinterval 5000; cl_capturevideo_ogg_theora_keyframe_mininterval 0", -1,
       -1, 32, 1000, 0, 1},
  };
  const char* reset =
      "cl_capturevideo_ogg_theora_bitrate -1; cl_capturevideo_ogg_theora_quality 32;"
      " cl_capturevideo_ogg_theora_keyframe_maxinterval 64; cl_capturevideo_ogg_theora_keyframe_mininterval 8";
  for (const auto& t : cases) {
    // Each case sets only some variables, so the values of the previous one must go first.
    RunCommand(reset);
    RunCommand(t.commands);
    theora_info ti;
    SCR_CaptureVideo_Ogg_TheoraSettings(&ti, c);
    SCOPED_TRACE(t.commands);
    // The coded size rounds up to multiples of 16, 100 x 50 to 112 x 64, while the frame size
    // keeps the picture's own.
    EXPECT_EQ(ti.width, 112u);
    EXPECT_EQ(ti.height, 64u);
    EXPECT_EQ(ti.frame_width, 100u);
    EXPECT_EQ(ti.frame_height, 50u);
    // 60 rendered frames a second at a step of 2 leave 30 in the file.
    EXPECT_EQ(ti.fps_numerator, 30u);
    EXPECT_EQ(ti.fps_denominator, 1u);
    EXPECT_EQ(ti.target_bitrate, t.bitrate);
    // The library's field is unsigned; the cast turns a stored -1 back into -1.
    EXPECT_EQ(static_cast<int>(ti.keyframe_data_target_bitrate), t.keyrate);
    EXPECT_EQ(ti.quality, t.quality);
    EXPECT_EQ(ti.keyframe_frequency, t.maxkey);
    EXPECT_EQ(ti.keyframe_frequency_force, t.maxkey);
    EXPECT_EQ(ti.keyframe_mindistance, t.mindistance);
    EXPECT_EQ(ti.keyframe_auto_p, t.autokey);
    theora_info_clear(&ti);
  }
  RunCommand(reset);
  // The value is held to -1 through 10 and multiplied by 0.099: 3 gives 0.297, 20 counts as 10 and
  // gives 0.99.
  const struct {
    const char* value;
    double quality;
  } vorbis[] = {{"3", 0.297}, {"-5", -0.099}, {"20", 0.99}, {"10", 0.99}, {"-1", -0.099}};
  for (const auto& v : vorbis) {
    RunCommand(std::string("cl_capturevideo_ogg_vorbis_quality ") + v.value);
    EXPECT_NEAR(SCR_CaptureVideo_Ogg_VorbisQuality(), v.quality, 1e-6) << v.value;
  }
  RunCommand("cl_capturevideo_ogg_vorbis_quality 3");
}
