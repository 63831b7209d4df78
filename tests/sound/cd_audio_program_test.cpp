// Background music heard through the engine program and SDL's disk audio
// driver: a replacement file made by oggenc plays as CD track 2, track
// numbers wrap at 256, the renumbering table lists what `cd remap` set,
// a playlist plays and follows the music volume, music names outside the
// game's files are refused, and
// with no CD drive the start-up and `cddrive` lines say so.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include "sound/engine_runs.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CdAudioProgram, ReplacementTracksRemapAndNoDrive) {
  ScratchDir dir("cd_audio_program");
  ASSERT_EQ(system(("cd '" + dir.Path() +
                    "' && mkdir -p base/kv1/music/cdtracks && cd base/kv1/music/cdtracks && "
                    "sox -n -r 44100 -c 1 -b 16 tone.wav synth 2 sine 440 vol 0.5 && "
                    "oggenc -Q -o track002.ogg tone.wav && cp track002.ogg track001.ogg && rm tone.wav")
                       .c_str()),
            0);
  std::vector<std::string> outputs =
      RunEngines(dir, {{"play", "+wait \"+cd play 2\" +wait +wait \"+cd info\"", 60000},
                       {"wrap", "+wait \"+cd play 257\" +wait +wait +wait +wait \"+cd info\" +quit"},
                       {"remap",
                        "\"+cd remap 5 3\" \"+cd remap\" \"+cd play ../kv1/music/cdtracks/track002.ogg\" "
                        "\"+cd info\" \"+cddrive 5\" +quit"},
                       {"playlist",
                        "\"+music_playlist_list0\" \"track002 track001\" +music_playlist_index 0 "
                        "+wait +wait +wait +wait \"+cd info\" +bgmvolume 0 +wait +wait \"+cd info\" "
                        "+bgmvolume 1 +wait +wait \"+cd info\" +quit"}});

  // Track 2 from music/cdtracks: reported playing and heard.
  const std::string& play = outputs[0];
  EXPECT_TRUE(Has(play, "Currently playing track 2\n")) << play;
  std::istringstream segments(RunAudio(dir, "play", OutputSamples(2) + " segments 1000"));
  long start = 0, end = 0;
  double rms = 0;
  std::string line;
  ASSERT_TRUE(std::getline(segments, line)) << play;
  ASSERT_EQ(sscanf(line.c_str(), "segment %ld %ld %lf", &start, &end, &rms), 3) << line;
  EXPECT_GT(rms, 5000) << line;
  EXPECT_GT(end - start, 48000) << line;

  // 257 is track 1.
  EXPECT_TRUE(Has(outputs[1], "Currently playing track 1\n")) << outputs[1];

  // Listed one line each, then a name climbing out of the game directory
  // is refused and nothing plays.
  const std::string& remap = outputs[2];
  EXPECT_TRUE(Has(remap, "  1 -> 5\n  2 -> 3\n")) << remap;
  EXPECT_FALSE(Has(remap, "  3 -> ")) << remap;
  EXPECT_TRUE(Has(remap, "Refusing music track \"../kv1/music/cdtracks/track002.ogg\"")) << remap;
  EXPECT_FALSE(Has(remap, "Currently playing")) << remap;

  // A playlist plays its first word by name; bgmvolume 0 pauses it, 1 resumes.
  EXPECT_TRUE(Has(outputs[3], "Currently playing track 0\nVolume is 1.000000\nNo CD in player.\n"
                              "Paused playing track 0\nVolume is 0.000000\nNo CD in player.\n"
                              "Currently playing track 0\nVolume is 1.000000\n"))
      << outputs[3];

  // No drive: the start-up lines, and cddrive finds no drive 5.
  EXPECT_TRUE(Has(remap, "Found 0 cdrom drives.\nCDAudio_Init: No CD in player.\nCan't get initial CD volume\n"
                         "CD Audio Initialized\n"))
      << remap;
  EXPECT_TRUE(Has(remap, "Only 0 drives!\n")) << remap;
}

#endif

}  // namespace
