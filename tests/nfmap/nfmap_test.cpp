// The map builder: maps built in-process are checked by an independent
// Python reader of the file layout (host only) and, on every build, by
// their bytes, their light styles and the description errors they refuse.
#include "nfmap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Rooms joined by a corridor with a door, a pillar, a pool, a lift, a
// flickering coloured light; shared by the reader and byte checks.
const char* const kHallAndPool = R"(
texture wall1 64 64 16 24
texture floor1 64 64 80 88
texture *water1 64 64 48 50
texture sky1 256 128 0 120
ambient 12
room 0 0 0 512 512 256 wall wall1 floor floor1 ceiling sky1
room 512 192 0 768 320 128 wall wall1 floor floor1
room 768 0 0 1024 512 192
box 128 128 0 192 192 64 floor1
water 768 0 0 1024 512 64 *water1
light 256 256 200 level 400
light 900 256 150 level 300 style 5 color 1 0.5 0.5
door 600 192 0 616 320 128 wall1 angle 0
platform 800 400 0 864 464 32 floor1
entity info_player_start 64 64 24 angle 0
)";

// The solids of kHallAndPool restated by hand, so the reader's picture of the map does not come
// from the builder; a change to one text needs the same change in the other. The door and the
// platform are listed as movers, apart from rooms and boxes. The points cover open and solid
// places: 160 160 32 lies inside the pillar (128 to 192, up to 64), 640 256 150 above the
// corridor's ceiling at 128, and -32 256 128 outside the hall.
const char* const kHallAndPoolGeometry = R"({
 "rooms": [[0,0,0,512,512,256],[512,192,0,768,320,128],[768,0,0,1024,512,192]],
 "boxes": [[128,128,0,192,192,64]],
 "liquids": [{"box": [768,0,0,1024,512,64], "kind": "water"}],
 "movers": [[600,192,0,616,320,128],[800,400,0,864,464,32]],
 "points": [[256,256,128],[300,300,30],[700,256,64],[900,256,32],[900,256,100],[160,160,32],[-32,256,128],
            [256,256,300],[256,-20,100],[640,256,150],[20,256,128],[256,256,20]],
 "bounds": [-80,-80,-80,1100,600,300], "samples": 1500})";

// 2 x 2 rooms of 256 x 256 x 192, 64-unit walls, 128-unit doorways.
const char* const kGrid = "texture w 64 64\ntexture f 64 64 80 88\ngrid 0 0 0 2 2 256 192 64 floor f\n";
// The first four boxes are the rooms, the last four the doorways. A room of 256 plus a wall of 64
// gives a pitch of 320, so the second room spans 320 to 576. A 128-unit doorway centred on a
// 256-unit side leaves 64 on each side: 64 to 192 for the first room, 384 to 512 for the second.
const char* const kGridGeometry = R"({
 "rooms": [[0,0,0,256,256,192],[320,0,0,576,256,192],[0,320,0,256,576,192],[320,320,0,576,576,192],
           [256,64,0,320,192,128],[256,384,0,320,512,128],[64,256,0,192,320,128],[384,256,0,512,320,128]],
 "bounds": [-70,-70,-70,650,650,260], "samples": 800})";

// Two rooms with solid between them: neither can see into the other.
const char* const kSealedRooms =
    "texture w 64 64\nroom 0 0 0 256 256 128\nroom 512 0 0 768 256 128\nlight 128 128 64\nlight 640 128 64\n";

// A curved patch in the hall of kHallAndPool (third generation only).
const char* const kPatch = "patch wall1 3 3 300 100 0 350 160 0 400 100 0 300 100 64 350 160 64 400 100 64 300 100 128 "
                           "350 160 128 400 100 128\n";

// A refused description is recorded as a failure with the builder's message, but the test goes on
// with whatever output there is. Warnings are left in the output for the caller to check.
NfMapOutput Build(const std::string& text, bool lit = false) {
  NfMapOutput out;
  std::string error;
  NfMapOptions options;
  options.write_lit = lit;
  EXPECT_TRUE(NfMap_Build(text, "test.map.txt", options, &out, &error)) << error;
  return out;
}

// The exclusive or comes before the multiplication, and the unsigned product wraps modulo 2^32,
// which gives the same value on every host.
uint32_t Fnv1a(const std::vector<unsigned char>& data) {
  uint32_t h = 2166136261u;
  for (unsigned char c : data) h = (h ^ c) * 16777619u;
  return h;
}

// Puts the value together from bytes, lowest first, so neither the host's byte order nor alignment
// matters. The top byte is made unsigned before the shift, because a byte of 128 or more shifted
// by 24 does not fit in an int. Four bytes of 255 give -1. The caller must keep at + 3 inside the
// data.
int32_t Long(const std::vector<unsigned char>& d, size_t at) {
  return static_cast<int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24);
}

// Offset and length of lump i.
std::pair<size_t, size_t> Lump(const std::vector<unsigned char>& d, int i) {
  // The table follows a 4-byte version number, with 8 bytes for each lump: lump 7 has its offset
  // at 60 and its length at 64. This holds for the version 29 and 30 layout; the version 46 and 47
  // maps are not read through this function.
  return {static_cast<size_t>(Long(d, 4 + 8 * i)), static_cast<size_t>(Long(d, 8 + 8 * i))};
}

// The path comes back even when the file could not be opened, so such a failure shows up later, in
// what the reader reports.
std::string WriteTemp(const std::string& dir, const std::string& name, const void* data, size_t size) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  return path;
}

// Runs the Python reader; its first line is "ok ..." or the first fault.
std::string CheckWithReader(const NfMapOutput& map, const std::string& geometry, const char* reader = "check_map.py") {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/nf-nfmap-XXXXXX";
  // The text does not start with "ok ", so callers treat it like any other failed check.
  if (!mkdtemp(dir)) return "no temporary directory";
  std::string bsp = WriteTemp(dir, "map.bsp", map.bsp.data(), map.bsp.size());
  std::string json = WriteTemp(dir, "geometry.json", geometry.data(), geometry.size());
  std::string command = std::string("/usr/bin/python3 " NF_SOURCE_DIR "/tests/nfmap/") + reader + " " + bsp + " " + json;
  // The side file is a third argument, passed only when the build made one.
  if (!map.lit.empty()) command.append(" ").append(WriteTemp(dir, "map.lit", map.lit.data(), map.lit.size()));
  std::string out;
  // Only standard output is collected. If the pipe cannot be opened the result stays empty, which
  // also fails the callers' "ok " test.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // Waits for the reader to end, so the directory is not removed while its files are still being
    // read. The exit status is not used; the text alone decides.
    pclose(pipe);
  }
  std::string cleanup = std::string("rm -rf ") + dir;
  if (system(cleanup.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
  return out;
}

// Each case pairs a description with geometry written by hand. In the 40-unit room the box runs
// from -500 to 20, so it starts in the solid outside and ends halfway across the room, and the
// lava leaves the room on several sides.
TEST(NfMapTest, MapsPassTheIndependentReader) {
  struct Case {
    const char* what;
    std::string text;
    const char* geometry;
    bool lit;
  } cases[] = {
      {"version 29 with .lit", kHallAndPool, kHallAndPoolGeometry, true},
      {"version 30 (hull 3 too)", std::string("version 30\nwad \"gfx/base.wad;extra.wad\"\n") + kHallAndPool,
       kHallAndPoolGeometry, false},
      {"grid of rooms", kGrid, kGridGeometry, false},
      {"two sealed rooms", kSealedRooms,
       R"({"rooms": [[0,0,0,256,256,128],[512,0,0,768,256,128]], "bounds": [-70,-70,-70,840,330,200],
           "samples": 600})",
       false},
      {"room smaller than the player (uniformly solid clip hulls), slime, a box and lava reaching outside",
       "texture w 64 64\ntexture *s 64 64\nroom 0 0 0 40 40 40\nslime 0 0 0 40 40 10 *s\n"
       "box -500 10 10 20 30 30 w\nlava 30 -500 30 500 500 500 *s\n",
       R"({"rooms": [[0,0,0,40,40,40]], "boxes": [[-500,10,10,20,30,30]],
           "liquids": [{"box": [0,0,0,40,40,10], "kind": "slime"}, {"box": [30,-500,30,500,500,500], "kind": "lava"}],
           "bounds": [-70,-70,-70,110,110,110], "samples": 400})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NfMapOutput map = Build(c.text, c.lit);
    // A side file must exist exactly when it was asked for.
    EXPECT_EQ(map.lit.empty(), !c.lit);
    std::string report = CheckWithReader(map, c.geometry);
    // Compares just the first three characters; the rest of the report is free text and is shown
    // on failure.
    EXPECT_EQ(report.compare(0, 3, "ok "), 0) << report;
  }
}

// The version line goes in front because it must come first, and the patch goes at the end because
// its texture has to be declared before it. The geometry for the hall is the same with and without
// the patch, which it does not mention.
TEST(NfMapTest, ThirdGenerationMapsPassTheIndependentReader) {
  struct Case {
    const char* what;
    std::string text;
    const char* geometry;
  } cases[] = {
      {"version 46 with a patch", std::string("version 46\n") + kHallAndPool + kPatch, kHallAndPoolGeometry},
      {"version 47", std::string("version 47\n") + kHallAndPool, kHallAndPoolGeometry},
      {"grid of rooms with a grid size", std::string("version 46\nworldspawn gridsize \"32 32 64\"\n") + kGrid,
       kGridGeometry},
      {"two sealed rooms", std::string("version 46\n") + kSealedRooms,
       R"({"rooms": [[0,0,0,256,256,128],[512,0,0,768,256,128]], "bounds": [-70,-70,-70,840,330,200],
           "samples": 600})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NfMapOutput map = Build(c.text);
    std::string report = CheckWithReader(map, c.geometry, "check_map3.py");
    EXPECT_EQ(report.compare(0, 3, "ok "), 0) << report;
  }
}

// Pins the complete output by hash, so this check needs no Python. A mismatch says that some byte
// changed, not which one, and a deliberate change to the output needs new numbers here.
TEST(NfMapTest, OutputBytesAreTheSameOnEveryHost) {
  NfMapOutput v29 = Build(kHallAndPool, true);
  NfMapOutput v30 = Build(std::string("version 30\nwad base.wad\n") + kHallAndPool);
  NfMapOutput grid = Build(kGrid);
  EXPECT_EQ(Fnv1a(v29.bsp), 1749205157u);
  EXPECT_EQ(Fnv1a(v29.lit), 3815835588u);
  EXPECT_EQ(Fnv1a(v30.bsp), 677114805u);
  EXPECT_EQ(Fnv1a(grid.bsp), 179946869u);
  // Third generation: lightmaps, light grid and patches too.
  NfMapOutput v46 = Build(std::string("version 46\n") + kHallAndPool + kPatch);
  EXPECT_EQ(Fnv1a(v46.bsp), 930596066u);
}

// Face records: styles at 12, light offset at 16 (20 bytes each).
TEST(NfMapTest, LightStylesAndSideFileFollowTheLights) {
  NfMapOutput map = Build(kHallAndPool, true);
  auto [faces, faces_size] = Lump(map.bsp, 7);
  auto [light, light_size] = Lump(map.bsp, 8);
  // The side file has an 8-byte header and then three colour bytes for each single light byte in
  // the map: 100 light bytes would make 308.
  ASSERT_EQ(map.lit.size(), 8 + 3 * light_size);
  EXPECT_EQ(std::string(map.lit.begin(), map.lit.begin() + 4), "MLIT");
  EXPECT_EQ(Long(map.lit, 4), 1);
  int styled = 0, unlit = 0;
  for (size_t at = faces; at < faces + faces_size; at += 20) {
    const unsigned char* styles = &map.bsp[at + 12];
    int offset = Long(map.bsp, at + 16);
    // An offset of -1 means the face has no light samples, and 255 marks an unused style slot.
    if (offset == -1) {
      unlit++;  // sky and water
      EXPECT_EQ(styles[0], 255);
      continue;
    }
    EXPECT_EQ(styles[0], 0);  // style 0 carries the ambient level
    // The hall has one light with a style of its own, so the second slot holds 5 where that light
    // reaches the face and 255 elsewhere, and the third slot is never filled.
    if (styles[1] == 5) styled++;
    EXPECT_TRUE(styles[1] == 5 || styles[1] == 255);
    EXPECT_EQ(styles[2], 255);
  }
  // Both kinds of face must have turned up, or the checks in the loop could pass without having
  // tested anything.
  EXPECT_GT(styled, 0);
  EXPECT_GT(unlit, 0);

  // A face reached by five styles keeps four (style 0 and the lowest
  // others) and the builder says what it dropped.
  NfMapOutput crowded = Build(
      "texture w 64 64\nroom 0 0 0 64 64 64\nlight 32 32 32 style 1\nlight 32 32 32 style 2\n"
      "light 32 32 32 style 3\nlight 32 32 32 style 4\n");
  // Stops here when there is no warning, since the next line reads the first one.
  ASSERT_FALSE(crowded.warnings.empty());
  EXPECT_NE(crowded.warnings[0].find("more than 4 light styles; style 4 dropped"), std::string::npos);
  auto [first_face, unused] = Lump(crowded.bsp, 7);
  (void)unused;
  // The styles that reach this face are 0 to 4. The four slots at bytes 12 to 15 keep 0, 1, 2 and
  // 3, so the last slot holds 3.
  EXPECT_EQ(crowded.bsp[first_face + 12], 0);
  EXPECT_EQ(crowded.bsp[first_face + 15], 3);

  // The light's height of 100 is above the ceiling at 64. That gives a warning, not an error, so
  // the build still succeeds.
  NfMapOutput buried = Build("texture w 64 64\nroom 0 0 0 64 64 64\nlight 32 32 100\n");
  ASSERT_EQ(buried.warnings.size(), 1u);
  EXPECT_NE(buried.warnings[0].find("the light at 32 32 100 is inside solid space"), std::string::npos);

  // The style-5 light is red: its samples in the .lit file favour red.
  uint64_t red = 0, blue = 0;
  // Samples are red, green and blue triples that start after the 8-byte header. The condition on i
  // + 2 keeps the loop to whole triples.
  for (size_t i = 8; i + 2 < map.lit.size(); i += 3) red += map.lit[i], blue += map.lit[i + 2];
  EXPECT_GT(red, blue);
}

// Each sealed room is one open leaf (cluster); each gets a row of its own.
TEST(NfMapTest, SealedRoomsDoNotSeeEachOther) {
  NfMapOutput map = Build(kSealedRooms);
  auto [vis, vis_size] = Lump(map.bsp, 4);
  // With two clusters a visibility row needs two bits, which fit in one byte, so two rows take two
  // bytes. Row 0 has only bit 0 set (0x01) and row 1 only bit 1 (0x02): each room sees itself
  // alone.
  ASSERT_EQ(vis_size, 2u);
  EXPECT_EQ(map.bsp[vis], 0x01);
  EXPECT_EQ(map.bsp[vis + 1], 0x02);
  auto [leafs, leafs_size] = Lump(map.bsp, 10);
  // Leaf records are 28 bytes, and leaf 0 is the shared solid leaf, so the two rooms need at least
  // three records. The field at byte 4 is the offset of the leaf's visibility row; it equals the
  // cluster number here because each row is one byte long.
  ASSERT_GE(leafs_size, 3 * 28u);
  EXPECT_EQ(Long(map.bsp, leafs + 28 + 4), 0);      // leaf 1, cluster 0
  EXPECT_EQ(Long(map.bsp, leafs + 2 * 28 + 4), 1);  // leaf 2, cluster 1
}

// Most messages carry the file name and the line at fault; faults that belong to the whole map,
// such as a missing animation frame or too many vertexes, have no line. The texture pair w and W
// shows that names are compared without regard to case, and the 3 by 3 patch gives one of the nine
// points it needs.
TEST(NfMapTest, FaultyDescriptionsAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"texture w 64 64\n", "test.map.txt: a map needs at least one room"},
      {"room 0 0 0 64 64 64\n", "test.map.txt:1: declare a texture before \"room\""},
      {"texture w 64 64\nroom 0 0 0 64 0 64\n", "test.map.txt:2: box has no volume"},
      {"texture w 64 60\n", "test.map.txt:1: texture sizes must be multiples of 16"},
      {"texture ../x 64 64\n", "test.map.txt:1: texture name \"../x\""},
      {"texture w 64 64\nroom 0 0 0 64 64 64 wall q\n", "test.map.txt:2: unknown texture \"q\""},
      {"texture w 64 64\nroom 0 0 0 64 64 64\nwater 0 0 0 64 64 8 w\n", "test.map.txt:3: liquid textures"},
      {"texture w 64 64\nroom 0 0 0 64 64 64\nversion 30\n", "test.map.txt:3: version must come first"},
      {"texture w 64 64\nroom 0 0 0 99999 64 64\n", "test.map.txt:2: box corner out of range"},
      {"texture w 64 64\nentity info_x 0 0 0 \"a\"\n", "test.map.txt:2: missing value"},
      {"texture w 64 64\nentity info_x 0 0 0 message \"a}\"\n", "test.map.txt:2: entity key or value"},
      {"texture w 64 64\nroom 0 0 0 64 64 64 extra\n", "test.map.txt:2: expected wall, floor or ceiling"},
      {"texture w 64 64\nlight 0 0 0 \"unterminated\n", "test.map.txt:2: unterminated quoted word"},
      {"texture w 64 64\ntexture W 64 64\n", "test.map.txt:2: texture \"W\" declared twice"},
      {"texture w 64 64 flat\n", "test.map.txt:1: missing palette index"},
      {"texture w 64 64 flat 256\n", "test.map.txt:1: palette index out of range"},
      {"texture +0x 64 64\ntexture +2x 64 64\nroom 0 0 0 64 64 64\n", "animated texture \"+2x\" misses frame 1"},
      {"texture +kx 64 64\nroom 0 0 0 64 64 64\n", "animated texture \"+kx\" needs a frame"},
      {"texture w 64 64\ngrid 0 0 0 50 50 64 64 16\n", "the map has too many vertexes for the file format"},
      {"version 31\n", "test.map.txt:1: version must be 29, 30, 46 or 47"},
      {"texture w 64 64\nroom 0 0 0 64 64 64\npatch w 3 3 0 0 0\n", "test.map.txt:3: patches need version 46 or 47"},
      {"version 46\ntexture w 64 64\npatch w 4 3 0 0 0\n", "test.map.txt:3: patch width and height must be odd"},
      {"version 46\ntexture w 64 64\npatch w 3 3 0 0 0\n", "test.map.txt:3: missing control point"},
      {"version 46\ntexture w 64 64\nroom -9000 -9000 -9000 9000 9000 9000\n", "the light grid would have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NfMapOutput out;
    std::string error;
    EXPECT_FALSE(NfMap_Build(c.text, "test.map.txt", NfMapOptions{}, &out, &error));
    // Looks for the message anywhere in the error, so the expected text may be just a part of it.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(NfMapTest, SampleGameMapBuildsWithoutWarnings) {
  std::string text;
  FILE* f = fopen(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  fclose(f);
  NfMapOutput map = Build(text, true);
  // The first warning is read only when the check fails, and then the list is not empty.
  EXPECT_TRUE(map.warnings.empty()) << map.warnings[0];
  EXPECT_FALSE(map.lit.empty());
}

TEST(NfMapTest, LargeGridMakesSeveralMegabytes) {
  // 16 by 16 rooms of 448 units with walls of 64 have a pitch of 512, so the grid spans 16 * 512 -
  // 64 = 8128 units each way.
  NfMapOutput map = Build("texture w 64 64\ngrid 0 0 0 16 16 448 192 64\n");
  EXPECT_GT(map.bsp.size(), 2000000u);
  // Every lump lies inside the file.
  for (int i = 0; i < 15; i++) {
    auto [offset, length] = Lump(map.bsp, i);
    // Equality is allowed because the last lump may end exactly where the file does.
    EXPECT_LE(offset + length, map.bsp.size()) << "lump " << i;
  }
}

}  // namespace
