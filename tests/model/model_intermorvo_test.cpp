// The INTERMORVOMODEL loader over files that Python writes with struct:
// a two-bone model loads through the model cache and its bone matrices and
// skinned vertices match numpy's; variants cover the pose channels, names,
// bounds and static models; broken files are refused with a message.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

namespace {

// The model writer and numpy's bone and skin computations
// (tests/support/nfmodels.py), imported by every oracle script.
const std::string kImmWriter = "import sys\nsys.path.insert(0, '" NF_SOURCE_DIR "/tests/support')\n"
                               "from nfmodels import *\n";

// Runs the script after kImmWriter and reads its output as named lists: the text before a line's
// first space is the key, the rest its numbers. A failing script is reported here but does not
// stop the caller, and a name that was not printed reads as an empty list.
std::map<std::string, std::vector<double>> Oracle(const std::string& script) {
  bool ok = false;
  std::string text = RunPython(std::string(kImmWriter) + script, &ok);
  EXPECT_TRUE(ok) << script;
  std::map<std::string, std::vector<double>> values;
  for (const std::string& line : SplitLines(text)) {
    size_t space = line.find(' ');
    values[line.substr(0, space)] = ParseNumbers(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return values;
}

class Intermorvo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("intermorvo");
    // The flag is shared by the tests of this fixture, so Mod_InitModels runs once per process,
    // whichever test comes first, while the file system is started again for the new scratch
    // directory.
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
    } else {
      FsTestStart({"-nohome"});
    }
    // The model cache outlives a test. The flags are cleared before the unload so that models of
    // an earlier test count as unused.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  Model* Load(const char* name) { return Mod_LoadModel(name, 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

// Fills an array that must have room for MAX_FRAMEBLENDS entries. Zeroing it first gives the slots
// that are not listed a weight of 0. The number of pairs is not checked, so it must not exceed
// MAX_FRAMEBLENDS.
void Blend(FrameBlend* blend, std::initializer_list<std::pair<int, float>> entries) {
  memset(blend, 0, sizeof(FrameBlend) * MAX_FRAMEBLENDS);
  int i = 0;
  for (auto [frame, lerp] : entries) blend[i++] = {frame, lerp};
}

// Compares a matrix with sixteen numbers stored row by row from index at: with at = 16, row 2,
// column 3 is number 16 + 8 + 3 = 27. The ASSERT stops a short list from being read past its end,
// but it leaves only this helper, not the test.
void ExpectMatrix(const Matrix4& got, const std::vector<double>& want, size_t at, double tolerance,
                  const std::string& what) {
  ASSERT_LE(at + 16, want.size()) << what;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_NEAR(got.m[r][c], want[at + r * 4 + c], tolerance) << what << " " << r << c;
}

TEST_F(Intermorvo, TwoBoneModelLoadsAndPosesAsNumpyComputes) {
  auto want = Oracle(R"PY(
o, d = imm('kv1/models/two.imm')
show('bones1', bones_for(o, d, [(1, 1.0)]))
show('bonesblend', bones_for(o, d, [(0, 0.25), (1, 0.75)]))
show('skinblend', skin(o, d, [(0, 0.25), (1, 0.75)]))
relative = [np.eye(4), np.eye(4)]
relative[0][:3, 3] = (0, 0, 5)
show('skinskeleton', skin(o, d, None, relative))
)PY");
  ConsoleCapture out;
  Model* model = Load("models/two.imm");
  EXPECT_EQ(out.Text(), "^1models/two.imm:^7 could not load texture ^3\"skin/body\"\n")
      << "the mesh's material is its default shader";
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "IMM");
  EXPECT_EQ(model->type, MODEL_ALIAS);
  EXPECT_EQ(model->sync_type, 1);
  EXPECT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_EQ(model->TraceMovingLine, Mod_Alias_TraceLine);
  EXPECT_EQ(model->is_animated, 1);
  EXPECT_EQ(model->bone_count, 2);
  EXPECT_EQ(model->pose_count, 3);
  EXPECT_EQ(model->frame_count, 2) << "one per frame scene";
  EXPECT_EQ(model->vertex_count, 4);
  EXPECT_EQ(model->triangle_count, 2);
  EXPECT_EQ(model->surface_count, 1);
  EXPECT_EQ(model->surfaces[0].triangle_count, 2);
  EXPECT_NE(model->elements16, nullptr);
  const AnimScene& wave = model->frame_scenes[1];
  EXPECT_STREQ(wave.name, "wave");
  EXPECT_EQ(wave.firstframe, 2);
  EXPECT_EQ(wave.framecount, 1);
  EXPECT_EQ(wave.loop, 0);
  EXPECT_FLOAT_EQ(wave.framerate, 5);
  EXPECT_EQ(model->skin_count, 1);
  EXPECT_FLOAT_EQ(model->skin_scenes[0].framerate, 10);
  ASSERT_EQ(model->texture_count, 1);
  EXPECT_STREQ(model->textures[0].name, "skin/body");
  EXPECT_EQ(model->surfaces[0].texture, &model->textures[0]);
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  EXPECT_STREQ(bones[1].name, "arm");
  EXPECT_EQ(bones[1].parent, 0);
  // The channel reaches from -4 to -4 + 8 = 4, so the largest magnitude is 4 and the scale maps it
  // to 32767, the largest signed 16-bit value.
  EXPECT_FLOAT_EQ(model->pose_scale, 4.0f / 32767) << "offset -4 plus 8 / 65535 x 65535";
  // Vertex 2 uses the arm directly; vertex 3 shares 128 / 127 between both.
  EXPECT_EQ(model->vertex_blend_index[0], 0);
  EXPECT_EQ(model->vertex_blend_index[2], 1);
  // An index below bone_count is a bone itself; from bone_count up it is an entry of the blend
  // table: 2 minus 2 bones is entry 0.
  EXPECT_EQ(model->vertex_blend_index[3], 2);
  ASSERT_EQ(model->blend_count, 1);
  const BlendWeights& shared = static_cast<const BlendWeights*>(model->blend_table)[0];
  EXPECT_EQ(shared.index[1], 1);
  EXPECT_EQ(shared.influence[0], 128);
  EXPECT_EQ(shared.influence[1], 127);
  // Bounds come from the poses when the file has none.
  EXPECT_GT(model->radius, 1.9f);
  EXPECT_NE(model->box_maxs[0], 16);

  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  for (int b = 0; b < 2; b++) {
    Matrix4 m;
    ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, b, &m), TAG_OK);
    ExpectMatrix(m, want["bones1"], b * 16, 2e-3, "bone at frame 1");
  }
  Blend(blend, {{0, 0.25f}, {1, 0.75f}});
  for (int b = 0; b < 2; b++) {
    Matrix4 m;
    ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, b, &m), TAG_OK);
    ExpectMatrix(m, want["bonesblend"], b * 16, 2e-3, "blended bone");
  }
  float positions[12];
  Mod_SkinVerticesFromBones(model, blend, nullptr, positions, nullptr, nullptr, nullptr);
  ASSERT_EQ(want["skinblend"].size(), 12u);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinblend"][i], 2e-3) << "blended skin " << i;

  // A skeleton made for the model poses it; one of a smaller model does not.
  Matrix4 relative[2];
  Matrix4_CreateTranslate(&relative[0], 0, 0, 5);
  Matrix4_CreateIdentity(&relative[1]);
  // The matrices are relative to the parent bone: the root is raised by 5 and the arm, an
  // identity, follows it. The blend is passed too, yet numpy used no blend for these numbers, so
  // the skeleton replaces the pose and does not add to it.
  Skeleton own = {model, relative};
  Mod_SkinVerticesFromBones(model, blend, &own, positions, nullptr, nullptr, nullptr);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinskeleton"][i], 1e-4) << "skeleton " << i;
  Model smaller = {};
  // One bone fewer than the model being posed makes the skeleton unfit for it. The expected
  // numbers are those of the blend, as if no skeleton had been given.
  smaller.bone_count = 1;
  smaller.bones = model->bones;
  Skeleton foreign = {&smaller, relative};
  Mod_SkinVerticesFromBones(model, blend, &foreign, positions, nullptr, nullptr, nullptr);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinblend"][i], 2e-3) << "foreign skeleton " << i;

  // Traces follow the pose.
  TraceResult trace;
  // The segment is 10 long and crosses z = 0 after 5, from whichever end it is followed, so the
  // fraction is 5 / 10 = 0.5.
  const float start[3] = {1.3f, 0.3f, -5}, end[3] = {1.3f, 0.3f, 5};
  Blend(blend, {{0, 1}});
  Mod_Alias_TraceLine(model, blend, nullptr, &trace, end, start, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(trace.fraction, 0.5, 0.01) << "the rest pose lies in z = 0";
}

TEST_F(Intermorvo, VariantsOfChannelsNamesBoundsAndStaticModels) {
  // The root's channel mask 0x38 sets bits 3 to 5, the rotation, so its translation stays at the
  // offset of 10 whatever the scale says. The plain model is written without its text, so its
  // names come out empty, and with bounds for three frames.
  auto want = Oracle(R"PY(
rot = [(0x38, [10, 10, 10, -1, -1, -1], [0.001] * 3 + [2 / 65535] * 3)] + [BASE['poses'][1]]
o, d = imm('kv1/models/rot.imm', poses=rot)
show('rot1', bones_for(o, d, [(1, 1.0)]))
imm('kv1/models/plain.imm', text=False, anims=[('still', 0, 1, 10.0, 0)],
    bounds=[(-1, -2, -3, 4, 5, 6, 7, 8), (-9, 0, 0, 1, 1, 10, 2, 11), (0, 0, 0, 0, 0, 0, 0, 0)])
)PY");
  Model* rot = Load("models/rot.imm");
  ASSERT_EQ(rot->PoseVertices, Mod_SkinVerticesFromBones);
  // The scale of a translation channel counts even when the mask leaves that channel out: 10 +
  // 0.001 x 65535 = 75.535. One packed step is then 75.535 / 32767, about 0.0023, so the matrix
  // checks below need the wider tolerance of 5e-3.
  EXPECT_FLOAT_EQ(rot->pose_scale, static_cast<float>((10 + 0.001f * 65535.0) / 32767));
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  Matrix4 m;
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(rot, blend, nullptr, 0, &m), TAG_OK);
  EXPECT_NEAR(m.m[0][3], 10, 5e-3) << "the translation stays at its offsets";
  ExpectMatrix(m, want["rot1"], 0, 5e-3, "rotation-only root");
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(rot, blend, nullptr, 1, &m), TAG_OK);
  ExpectMatrix(m, want["rot1"], 16, 5e-3, "arm below it");

  Model* plain = Load("models/plain.imm");
  ASSERT_EQ(plain->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_STREQ(static_cast<const BoneInfo*>(plain->bones)[0].name, "");
  EXPECT_STREQ(plain->frame_scenes[0].name, "");
  // No bone has this name, so 0 is the answer for a name that is not found and must not be read as
  // bone 0.
  EXPECT_EQ(Mod_Alias_FindTagByName(plain, 0, "root"), 0);
  EXPECT_EQ(plain->is_animated, 0) << "one scene of one frame";
  EXPECT_EQ(plain->TraceMovingLine, Mod_BIH_TraceLine) << "static: traced through its collision tree";
  // The box is the union of the three frames: x from -9 (second) to 4 (first), y from -2 to 5
  // (first), z from -3 (first) to 10 (second). The last two numbers of a frame are radii, and the
  // greatest count: 7 gives the yaw box its x and y while z stays as it is, 11 gives the rotated
  // box and 11 x 11 = 121.
  const float mins[3] = {-9, -2, -3}, maxs[3] = {4, 5, 10};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(plain->box_mins[c], mins[c]);
    EXPECT_EQ(plain->box_maxs[c], maxs[c]);
    EXPECT_EQ(plain->rotated_box_maxs[c], 11);
  }
  EXPECT_EQ(plain->yaw_box_mins[0], -7);
  EXPECT_EQ(plain->yaw_box_maxs[2], 10);
  EXPECT_EQ(plain->radius_squared, 121);
}

TEST_F(Intermorvo, BrokenFilesAreRefusedWithAMessage) {
  // The mesh entry claims vertices 2 to 5 of only four. The offset 0xfffffff0 is so near 2^32 that
  // adding 16 wraps to 0 in 32 bits, so a 32-bit sum could look in range. A frame without channels
  // takes no bytes, so a count of 1 << 20 fits any file and needs a limit of its own.
  Oracle(R"PY(
bad = {
  'v1': dict(version=1),
  'notris': dict(tris=[], meshes=[('body', 'skin/body', 0, 4, 0, 0)]),
  'noanims': dict(anims=[]),
  'noweights': dict(drop_array=5),
  'parent': dict(joints=[BASE['joints'][0], ('arm', 1, (1, 0, 0), (0, 0, 0))]),
  'blend': dict(bi=BASE['bi'][:2] + [(2, 0, 0, 0)] + BASE['bi'][3:]),
  'blend2': dict(bi=BASE['bi'][:3] + [(0, 9, 0, 0)]),
  'mesh': dict(meshes=[('body', 'skin/body', 2, 4, 0, 2)]),
  'cut': dict(cut=8),
  'posecount': dict(posecount=1),
  'faroffset': dict(patch=(60, 0xfffffff0)),
  'hugecount': dict(patch=(92, 0x7fffffff)),
  'channelless': dict(poses=[(0, [0] * 6, [0] * 6)] * 2, patch=(92, 1 << 20)),
}
for name, changes in bad.items(): imm('kv1/models/%s.imm' % name, **changes)
imm('kv1/models/element.imm', tris=[(0, 1, 7), (1, 3, 2)])
)PY");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"v1", "Host_Error: Mod_INTERMORVOMODEL_Load: only version 0 models are currently supported (name = models/v1.imm)\n"},
      {"notris", "models/notris.imm has no geometry\n"},
      {"noanims", "models/noanims.imm has no animations\n"},
      {"noweights", "models/noweights.imm is missing vertex array data\n"},
      {"parent", "Host_Error: models/parent.imm bone[1].parent >= 1\n"},
      {"blend", "models/blend.imm: vertex 2 blend index 2 is past the 2 bones\n"},
      {"blend2", "models/blend2.imm: vertex 3 blend index 9 is past the 2 bones\n"},
      {"mesh", "models/mesh.imm: mesh range outside the totals\n"},
      {"cut", "models/cut.imm: frames outside the file\n"},
      {"posecount", "models/posecount.imm: pose count differs from joint count\n"},
      {"faroffset", "models/faroffset.imm: triangles outside the file\n"},
      {"hugecount", "models/hugecount.imm: frames outside the file\n"},
      {"channelless", "models/channelless.imm: too many frames\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    std::string name = std::string("models/") + c.name + ".imm";
    Model* model = Load(name.c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    // A refused file still counts as loaded; the null function pointers are what tell that there
    // is nothing to pose or trace.
    EXPECT_TRUE(model->is_loaded) << c.name;
    EXPECT_EQ(model->PoseVertices, nullptr) << c.name;
    EXPECT_EQ(model->TraceMovingLine, nullptr) << c.name;
  }

  // An element past the vertices is repaired and the model loads.
  ConsoleCapture out;
  Model* model = Load("models/element.imm");
  EXPECT_NE(out.Text().find("Mod_ValidateElements: out of bounds elements detected"), std::string::npos) << out.Text();
  EXPECT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_EQ(model->elements32[2], 0);

  // Without the magic the loader refuses before reading anything else.
  unsigned char wrong[130] = "INTERMORVOMODEX";
  out.Clear();
  Model scratch = {};
  // The loader is called directly, past the cache, with the end pointer one past the last byte.
  // The scratch model has an empty name, hence the two spaces in the message.
  Mod_INTERMORVOMODEL_Load(&scratch, wrong, wrong + sizeof(wrong));
  EXPECT_EQ(out.Text(), "Host_Error: Mod_INTERMORVOMODEL_Load:  is not an Inter-Morvo Model\n");
}

}  // namespace
