// One small file of each vertex-frame and sprite format, written byte by
// byte here (no outside tool), so that every loader also runs where the
// build is big-endian: each loads through the model cache and gives the
// counts, a posed vertex and the extents its bytes say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "core/console.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/render.h"
#include "support/engine_harness.h"

namespace {

// A little-endian file under construction.
struct Bytes {
  // Grows only at the end: the writers append here in file order, so the order of the calls is the
  // layout of the file.
  std::vector<unsigned char> data;
  // Every other writer ends in this append. It returns the object, so a chain of calls reads like
  // the format's field list.
  Bytes& Raw(const void* p, size_t n) {
    data.insert(data.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    return *this;
  }
  Bytes& Tag(const char* magic) { return Raw(magic, strlen(magic)); }
  // Takes the bytes out by shifting the value rather than copying memory, so 0x01020304 gives 04
  // 03 02 01 on a host of either byte order. The unsigned copy keeps the shifts plain for negative
  // numbers.
  Bytes& I32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return Raw(b, 4);
  }
  // Keeps the low 16 bits, so signed and unsigned fields share it: -64 becomes C0 FF.
  Bytes& I16(int v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    return Raw(b, 2);
  }
  // Sends the float's bit pattern through I32, which puts it in file byte order too: 1.0f is
  // 0x3F800000 and is written 00 00 80 3F.
  Bytes& F32(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return I32(v);
  }
  // Fills a fixed-width field: a short string is padded with zeros, one of n characters or more is
  // cut at n and has no terminator.
  Bytes& Name(const char* s, size_t n) {
    std::vector<char> padded(n, 0);
    memcpy(padded.data(), s, strlen(s) < n ? strlen(s) : n);
    return Raw(padded.data(), n);
  }
  Bytes& Zero(size_t n) { return Raw(std::vector<unsigned char>(n, 0).data(), n); }
  int32_t Size() const { return static_cast<int32_t>(data.size()); }
  void Patch(size_t at, int32_t v) {
    Bytes b;
    b.I32(v);
    memcpy(&data[at], b.data.data(), 4);
  }
};

// Paths are relative to the current directory. The mkdir results are ignored because the
// directories exist from the second file on. The stream is a temporary, so it is flushed and
// closed before the function returns and a loader can read the file.
void WriteFile(const std::string& path, const Bytes& b) {
  mkdir("kv1", 0755);
  mkdir("kv1/models", 0755);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data.data()), b.Size());
}

class AliasFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("alias_fixtures");
    // SetUp runs for each test but the model system is set up once per process, hence the static
    // flag.
    static bool started = false;
    FsTestStart({"-nohome"});
    if (!started) {
      started = true;
      host_videostarted = true;
      Mod_InitModels();
    }
    // Marks are cleared before the unload, so that no model counts as used when it runs and a
    // later load of the same name reads the new file.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  std::unique_ptr<ScratchDir> dir_;
};

// Position of vertex v at frame f, as the model poses it.
void Pose(Model* model, int frame, int vertex, float out[3]) {
  // The entries after the first stay zero, so frame f alone carries the full weight.
  FrameBlend blend[MAX_FRAMEBLENDS] = {};
  blend[0] = {frame, 1};
  // PoseVertices writes all the model's vertices, so the buffer holds three floats for each,
  // though one vertex is returned.
  std::vector<float> positions(static_cast<size_t>(model->vertex_count) * 3);
  model->PoseVertices(model, blend, nullptr, positions.data(), nullptr, nullptr, nullptr);
  memcpy(out, &positions[static_cast<size_t>(vertex) * 3], sizeof(float) * 3);
}

TEST_F(AliasFixtures, EveryFormatLoadsFromBytesWrittenHere) {
  // KVP2: two frames, one triangle; frame 1 scales by 2 and moves up by 1.
  Bytes md2;
  // After the tag come version 8, an 8x8 skin and the frame size: 52 is 40 bytes of scale,
  // translation and name plus 4 for each of 3 vertices.
  md2.Tag("KVP2").I32(8).I32(8).I32(8).I32(52).I32(0).I32(3).I32(3).I32(1).I32(0).I32(2);
  // The header is 68 bytes, a tag and 16 integers. Coordinates then start at 68, the triangle at
  // 80, the frames at 92, and the file ends at 196.
  int o_st = 68, o_tris = o_st + 12, o_frames = o_tris + 12, o_end = o_frames + 2 * 52;
  md2.I32(0).I32(o_st).I32(o_tris).I32(o_frames).I32(o_frames).I32(o_end);
  // Coordinates are in texels: the second, (4, 0) on a skin 8 wide, is the 0.5 expected in
  // texcoords[2].
  md2.I16(0).I16(0).I16(4).I16(0).I16(0).I16(4);
  // Three position indices, then three coordinate indices.
  md2.I16(0).I16(1).I16(2).I16(0).I16(1).I16(2);
  for (int f = 0; f < 2; f++) {
    md2.F32(1.0f + f).F32(1).F32(1).F32(0).F32(0).F32(static_cast<float>(f)).Name("f", 16);
    // Three position bytes and a normal byte per vertex. Vertex 0 is (3, 0, 0), so frame 1 puts it
    // at x = 3 * 2 = 6 and z = 0 + 1 = 1.
    const unsigned char verts[12] = {3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0};
    md2.Raw(verts, 12);
  }
  WriteFile("kv1/models/c.md2", md2);

  // KVPO: one 2x2 skin, three vertices, one triangle, one frame.
  Bytes mdl;
  // Version 6, scale 2 on each axis, translation (1, 0, 0).
  mdl.Tag("KVPO").I32(6).F32(2).F32(2).F32(2).F32(1).F32(0).F32(0).Zero(16);
  mdl.I32(1).I32(2).I32(2).I32(3).I32(1).I32(1).I32(0).I32(0x01020304).I32(0);
  // A zero marks a single skin; the four bytes of the next integer are its 2x2 pixels.
  mdl.I32(0).I32(0x01020304);
  for (int v = 0; v < 3; v++) mdl.I32(0).I32(v).I32(v);
  mdl.I32(1).I32(0).I32(1).I32(2);
  mdl.I32(0).Zero(8).Name("still", 16);
  // Vertex 0 is (1, 2, 3), which poses to x = 1 * 2 + 1 = 3 and z = 3 * 2 = 6.
  const unsigned char mdlverts[12] = {1, 2, 3, 0, 4, 0, 0, 0, 0, 4, 0, 0};
  mdl.Raw(mdlverts, 12);
  WriteFile("kv1/models/c.mdl", mdl);

  // KVP3: one mesh of one triangle, one frame, one tag.
  Bytes md3;
  md3.Tag("KVP3").I32(15).Zero(64).I32(0).I32(1).I32(1).I32(1).I32(0);
  // Frames start after the 108-byte header, tags after one 56-byte frame and meshes after one
  // 112-byte tag.
  md3.I32(108).I32(108 + 56).I32(108 + 56 + 112).I32(0);
  md3.Zero(40).Name("frame", 16);
  md3.Name("tag_hand", 64).F32(4).F32(5).F32(6);
  // Entries 0, 4 and 8 are 1, which makes the tag's axes the identity.
  for (int i = 0; i < 9; i++) md3.F32(i % 4 == 0 ? 1.0f : 0.0f);
  int mesh = md3.Size();
  md3.Tag("KVP3").Name("body", 64).I32(0).I32(1).I32(0).I32(3).I32(1);
  // Mesh offsets count from the mesh's own start. With no shaders, 120 serves twice; 24 bytes of
  // coordinates and 24 of vertices lead to 168.
  md3.I32(108).I32(120).I32(120).I32(144).I32(168);
  md3.I32(0).I32(1).I32(2);
  for (int i = 0; i < 6; i++) md3.F32(0);
  // Positions are in 1/64 units, so these are 1, 2 and -1 on the x, y and z axes.
  const int16_t md3verts[3][3] = {{64, 0, 0}, {0, 128, 0}, {0, 0, -64}};
  for (const auto& v : md3verts) md3.I16(v[0]).I16(v[1]).I16(v[2]).I16(0);
  ASSERT_EQ(md3.Size() - mesh, 168);
  WriteFile("kv1/models/c.md3", md3);

  // KVSP version 1: one 2x1 image at origin (-1, 1). KVS2: one 64x32 frame.
  Bytes spr;
  spr.Tag("KVSP").I32(1).I32(2).Zero(12).I32(1).Zero(4).I32(0);
  // The origin gives left and top, the size the rest: right is -1 + 2 = 1 and down is 1 - 1 = 0.
  spr.I32(0).I32(-1).I32(1).I32(2).I32(1).I16(0x0201);
  WriteFile("kv1/models/c.spr", spr);
  Bytes sp2;
  // The origin (32, 16) is the middle of the frame, hence left -32 and up 16. No image of that
  // name is written, so the load has to report it.
  sp2.Tag("KVS2").I32(2).I32(1).I32(64).I32(32).I32(32).I32(16).Name("models/none", 64);
  WriteFile("kv1/models/c.sp2", sp2);

  ConsoleCapture out;
  Model* a = Mod_LoadModel("models/c.md2", 1, 1, nullptr);
  // An assertion, because Pose calls through this pointer and a refused model leaves it null.
  ASSERT_EQ(a->PoseVertices, Mod_BlendVertexFramesKVPO);
  EXPECT_EQ(a->vertex_count, 3);
  float p[3];
  Pose(a, 1, 0, p);
  EXPECT_FLOAT_EQ(p[0], 6);
  EXPECT_FLOAT_EQ(p[2], 1);
  EXPECT_FLOAT_EQ(a->texcoords[2], 0.5f);

  Model* b = Mod_LoadModel("models/c.mdl", 1, 1, nullptr);
  ASSERT_EQ(b->PoseVertices, Mod_BlendVertexFramesKVPO);
  // 0x01020304 keeps its middle bytes, moves the low byte 04 to the top and loses the 01.
  EXPECT_EQ(b->effect_flags, 0x04020300);
  Pose(b, 0, 0, p);
  EXPECT_FLOAT_EQ(p[0], 3);
  EXPECT_FLOAT_EQ(p[2], 6);
  EXPECT_EQ(b->is_animated, 0);
  EXPECT_STREQ(b->textures[0].currentskinframe->basename, "models/c.mdl_0");

  Model* c = Mod_LoadModel("models/c.md3", 1, 1, nullptr);
  ASSERT_EQ(c->PoseVertices, Mod_BlendVertexFramesKVP3);
  Pose(c, 0, 1, p);
  EXPECT_FLOAT_EQ(p[1], 2);
  Pose(c, 0, 2, p);
  EXPECT_FLOAT_EQ(p[2], -1);
  FrameBlend blend[MAX_FRAMEBLENDS] = {{0, 1}};
  Matrix4 m;
  // The lookup counts tags from 1 and returns 0 for none, while the matrix call counts from 0,
  // hence the subtraction.
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(c, blend, nullptr, Mod_Alias_FindTagByName(c, 0, "tag_hand") - 1, &m), 0);
  EXPECT_FLOAT_EQ(m.m[0][3], 4);
  EXPECT_FLOAT_EQ(m.m[2][3], 6);

  Model* d = Mod_LoadModel("models/c.spr", 1, 1, nullptr);
  ASSERT_EQ(d->type, MODEL_SPRITE);
  const SpriteFrame* e = static_cast<const SpriteFrame*>(d->sprite_frames);
  EXPECT_EQ(e[0].left, -1);
  EXPECT_EQ(e[0].right, 1);
  EXPECT_EQ(e[0].down, 0);

  Model* s = Mod_LoadModel("models/c.sp2", 1, 1, nullptr);
  ASSERT_EQ(s->type, MODEL_SPRITE);
  e = static_cast<const SpriteFrame*>(s->sprite_frames);
  EXPECT_EQ(e[0].left, -32);
  EXPECT_EQ(e[0].up, 16);
  Con_PrintText("\n");  // ends the failure line, which has no line end
  EXPECT_NE(out.Text().find("Mod_KVS2_Load: failed to load models/none"), std::string::npos) << out.Text();
}

}  // namespace
