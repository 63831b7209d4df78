// The sample game heard in a local game: the engine program on a small map
// whose player starts beside a health pack, once with the pack on the
// player's left and once on the right, through SDL's disk audio driver.
// The pickup sound reaches the output file (read with
// tests/support/nfaudio.py), louder on the pack's side.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include "support/engine_harness.h"
#include "nfmap.h"

namespace {

#ifdef NF_ENGINE_PROGRAM

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A room around the world's origin, facing +x (its left is +y), the
// player at the origin and the pack 24 units to the side given.
std::string PickupMap(int side) {
  return "version 29\n"
         "texture stone1 64 64 20 24\n"
         "worldspawn message \"pickup\"\n"
         "room -256 -256 -24 256 256 232 wall stone1 floor stone1 ceiling stone1\n"
         "light 0 0 200 level 300\n"
         "entity info_player_start 0 0 0 angle 0\n"
         "entity item_health 0 " +
         std::to_string(24 * side) + " -24\n";
}

struct Loudness {
  double left = 0, right = 0;
  int segments = 0;
};

// The loud runs of a 48 kHz 16-bit stereo output file.
Loudness Measure(const ScratchDir& dir, const std::string& run) {
  std::string command = "/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfaudio.py' '" + dir.Path() + "/" + run +
                        "/out.raw' 2 16 segments 200 > '" + dir.Path() + "/" + run + "/audio.txt' 2>&1";
  EXPECT_EQ(system(command.c_str()), 0);
  Loudness loudness;
  std::istringstream lines(dir.ReadFile(run + "/audio.txt"));
  for (std::string line; std::getline(lines, line);) {
    long start, end;
    double left, right;
    if (sscanf(line.c_str(), "segment %ld %ld %lf %lf", &start, &end, &left, &right) == 4) {
      loudness.segments++;
      loudness.left = left;
      loudness.right = right;
    }
  }
  return loudness;
}

TEST(SoundLocalGame, PickupIsHeardFromThePacksSide) {
  std::string progs = ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat");
  ASSERT_FALSE(progs.empty()) << "the sample program was not built";
  std::string pickup = ReadAll(NF_BINARY_DIR "/data/sample/kv1/sound/items/health.wav");
  ASSERT_FALSE(pickup.empty());
  ScratchDir dir("sound_local_game");
  dir.WriteFile("base/kv1/progs.dat", progs);
  dir.WriteFile("base/kv1/sound/items/health.wav", pickup);
  std::string script;
  for (int side : {1, -1}) {
    std::string name = side > 0 ? "left" : "right";
    NfMapOutput map;
    std::string error;
    ASSERT_TRUE(NfMap_Build(PickupMap(side), name + ".map.txt", NfMapOptions(), &map, &error)) << error;
    dir.WriteFile("base/kv1/maps/" + name + ".bsp", std::string(map.bsp.begin(), map.bsp.end()));
    script += "(mkdir -p " + name + " && cd " + name +
              " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw SDL_DISKAUDIODELAY=40 "
              "timeout 20 '" NF_ENGINE_PROGRAM "' -basedir '" +
              dir.Path() + "/base' -nohome +developer 1 +cl_maxfps 50 +map " + name +
              " +defer 3 quit < /dev/null > output.txt 2>&1) & ";
  }
  std::string command = "cd '" + dir.Path() + "' && " + script + "wait";
  ASSERT_EQ(system(command.c_str()), 0);
  for (const char* name : {"left", "right"}) {
    SCOPED_TRACE(name);
    std::string output = dir.ReadFile(std::string(name) + "/output.txt");
    EXPECT_NE(output.find("Sound format: 48000Hz, 2 channels, 16 bits per sample"), std::string::npos) << output;
    EXPECT_NE(output.find("CL_SignonReply: 4"), std::string::npos) << output;
  }
  Loudness left = Measure(dir, "left"), right = Measure(dir, "right");
  // One pickup, heard once, on the pack's side.
  EXPECT_EQ(left.segments, 1) << dir.ReadFile("left/audio.txt");
  EXPECT_EQ(right.segments, 1) << dir.ReadFile("right/audio.txt");
  EXPECT_GT(left.left, 2 * left.right) << dir.ReadFile("left/audio.txt");
  EXPECT_GT(right.right, 2 * right.left) << dir.ReadFile("right/audio.txt");
}

#endif

}  // namespace
