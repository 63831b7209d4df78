// The KORVANIMODEL, NIGHTFORGEMODEL and ActorX loaders over files that
// tests/support/nfmodels_skeletal.py writes: each loads through the model
// cache and poses as numpy computes from its bones; broken files are
// refused with a message and never posed.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/python_oracle.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/collision_bih.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

namespace {

// Runs the script with the helpers of nfmodels_skeletal imported and returns what it prints as
// lists keyed by the first word of a line. A line without a space gives an empty list, because its
// whole text is the name.
std::map<std::string, std::vector<double>> Oracle(const std::string& script) {
  bool ok = false;
  std::string text = RunPython(std::string("import sys\nsys.path.insert(0, '" NF_SOURCE_DIR "/tests/support')\n"
                                           "from nfmodels_skeletal import *\n") + script, &ok);
  EXPECT_TRUE(ok) << script;
  std::map<std::string, std::vector<double>> values;
  for (const std::string& line : SplitLines(text)) {
    size_t space = line.find(' ');
    values[line.substr(0, space)] = ParseNumbers(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return values;
}

// Python writes into a scratch directory made for the one test, but the engine and the model cache
// belong to the process. The static flag keeps Mod_InitModels to one call, and the unload drops
// models that earlier tests left behind.
class Skeletal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("skeletal");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
    } else {
      FsTestStart({"-nohome"});
    }
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  Model* Load(const char* name) { return Mod_LoadModel(name, 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

// Poses the model at one frame with full weight; the other blend slots stay zero. The output is
// resized to three floats per vertex, so the caller's vector may come in empty or hold an older
// pose. The callers first check PoseVertices, since a refused model has nothing to pose.
void PoseAt(Model* model, int frame, std::vector<float>* out) {
  FrameBlend blend[MAX_FRAMEBLENDS] = {};
  blend[0] = {frame, 1};
  out->assign(static_cast<size_t>(model->vertex_count) * 3, 0);
  Mod_SkinVerticesFromBones(model, blend, nullptr, out->data(), nullptr, nullptr, nullptr);
}

// The size check comes first, so an oracle name that was not printed fails as an empty list and is
// not indexed. Its ASSERT ends this helper only; the test goes on.
void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double tolerance,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " " << i;
}

TEST_F(Skeletal, KorvaniModelLoadsBigEndianAndPoses) {
  // The expected frame 1 is worked out bone by bone: the matrices are chained through the parents,
  // a bone's skin matrix is its pose times the inverse of its rest pose, and a vertex is moved by
  // the skin matrix of its one bone. Frame 0 serves as the rest pose.
  auto want = Oracle(R"PY(
o, base = kor('kv1/models/k.kor')
show('base', base)
parents = [p for _, p in o['bones']]
rest = chain([mat(m) for m in o['poses'][0]], parents)
pose = chain([mat(m) for m in o['poses'][1]], parents)
skin = [p @ np.linalg.inv(r) for p, r in zip(pose, rest)]
show('frame1', [list((skin[b] @ np.array(p + [1]))[:3]) for (b, *_), p in zip(o['verts'], base)])
big = [m12(np.diag([2, 2, 2, 1])), m12(rot_z(0, (3, 0, 0)))]
o, base = kor('kv1/models/scaled.kor', poses=[big, big])
show('scaledbase', base)
)PY");
  ConsoleCapture out;
  Model* model = Load("models/k.kor");
  ASSERT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones) << out.Text();
  EXPECT_STREQ(model->format_name, "KOR");
  EXPECT_EQ(model->type, MODEL_ALIAS);
  EXPECT_EQ(model->bone_count, 2);
  EXPECT_EQ(model->pose_count, 2);
  EXPECT_EQ(model->is_animated, 1);
  // The one scene covers both poses: frame_count counts scenes, pose_count the poses in them.
  ASSERT_EQ(model->frame_count, 1);
  EXPECT_STREQ(model->frame_scenes[0].name, "idle");
  EXPECT_EQ(model->frame_scenes[0].loop, 1);
  EXPECT_FLOAT_EQ(model->texcoords[1], 0.75f) << "t becomes 1 - t";
  EXPECT_EQ(model->elements32[0], 2) << "triangles are stored reversed";
  EXPECT_EQ(model->elements32[2], 0);
  EXPECT_FLOAT_EQ(model->radius, 3);
  EXPECT_FLOAT_EQ(model->yaw_box_maxs[0], 2.828427f);
  std::vector<float> positions(model->positions, model->positions + 12);
  ExpectNear(positions, want["base"], 1e-5, "base positions");
  std::vector<float> posed;
  PoseAt(model, 0, &posed);
  // In the rest pose a bone's pose and the inverse of its rest matrix cancel, so the base
  // positions must come back. The tolerance is wider than for the stored positions because posing
  // goes through the packed, rounded bone poses.
  ExpectNear(posed, want["base"], 2e-3, "rest pose");
  PoseAt(model, 1, &posed);
  ExpectNear(posed, want["frame1"], 2e-3, "frame 1");

  // A root whose rows have length 2: children's packed origins are doubled
  // (past the largest value in the file, which the pose scale still
  // covers), the base positions use the matrices as stored.
  Model* scaled = Load("models/scaled.kor");
  ASSERT_EQ(scaled->PoseVertices, Mod_SkinVerticesFromBones) << out.Text();
  Matrix4 child;
  // A packed pose is six values and the bones of a frame follow each other, so + 6 is bone 1 of
  // frame 0. Its origin of 3 is doubled by the root's rows of length 2, which gives 6, while its
  // own rows stay at length 1. Without the doubling the arm would move to 3 once the root's rows
  // are made unit length.
  Matrix4_FromBonePose6s(&child, scaled->pose_scale, scaled->packed_poses + 6);
  EXPECT_NEAR(child.m[0][3], 6, 1e-3);
  EXPECT_NEAR(child.m[0][0], 1, 1e-3) << "rows are unit length";
  std::vector<float> scaledbase(scaled->positions, scaled->positions + 12);
  ExpectNear(scaledbase, want["scaledbase"], 1e-5, "unscaled base positions");
}

TEST_F(Skeletal, KorvaniModelFaultsAreRefused) {
  // The arm in 'parent' names itself: a parent must have a lower number than its child, so that a
  // single forward pass finds the parent's matrix finished. The scene in 'scene' would end at 1 +
  // 2 = 3 with two poses in the file, and 'listsize' adds 4 bytes to the expected 28.
  Oracle(R"PY(
bad = {
  'weights2': dict(bonecounts=[1, 2, 1, 1]),
  'notris': dict(shaders=[('skin/kor', [])]),
  'noscenes': dict(scenes=[]),
  'parent': dict(bones=[('root', -1), ('arm', 1)]),
  'scene': dict(scenes=[('idle', 10.0, 0, 1, 2)]),
  'rate': dict(scenes=[('idle', -1.0, 0, 0, 2)]),
  'index': dict(shaders=[('skin/kor', [(0, 1, 9), (0, 2, 3)])]),
  'listsize': dict(extra_renderlist=4),
  'bone': dict(verts=[(0, 0, 0, 0), (5, 0, 0, 0), (1, 1, 0, 0), (0, 0, 1, 0)]),
  'type': dict(type=2),
}
for name, changes in bad.items(): kor('kv1/models/%s.kor' % name, **changes)
)PY");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"weights2",
       "Host_Error: models/weights2.kor bonecount[1] != 1 (vertex weight support is impossible in this format)\n"},
      {"notris", "models/notris.kor has no geometry\n"},
      {"noscenes", "models/noscenes.kor has no animations\n"},
      {"parent", "Host_Error: models/parent.kor bone[1].parent >= 1\n"},
      {"scene", "Host_Error: models/scene.kor scene->firstframe (1) + framecount (2) >= numposes (2)\n"},
      {"rate", "Host_Error: models/rate.kor scene->framerate (-1.000000) < 0\n"},
      {"index", "Host_Error: models/index.kor corrupt renderlist (out of bounds index)\n"},
      {"listsize", "Host_Error: models/listsize.kor renderlist is wrong size (32 bytes, should be 28 bytes)\n"},
      {"bone", "models/bone.kor: vertex 1 names bone 5 of 2\n"},
      {"type",
       "Host_Error: Mod_KORVANIMODEL_Load: only type 1 (skeletal pose) models are currently supported (name = "
       "models/type.kor)\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    std::string name = std::string("models/") + c.name + ".kor";
    Model* model = Load(name.c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    EXPECT_EQ(model->PoseVertices, nullptr) << c.name;
  }
}

TEST_F(Skeletal, NightforgeModelWeightsMeshesAndPoses) {
  // In blend.nfm vertices 0 and 3 carry the same three weights in a different order, vertex 1 has
  // a single weight, and the two weights of vertex 2 cancel out.
  auto want = Oracle(R"PY(
o, base, weights = nfm('kv1/models/n.nfm')
show('base', base)
show('frame1', skin_points(base, weights, nfm_skinning(o, 1)))
six = [('b%d' % i, i - 1) for i in range(6)]
rest = [m12(np.eye(4))] * 6
nfm('kv1/models/blend.nfm', bones=six, frames=[('rest', rest), ('two', rest)],
    meshes=[('skin/a', [[(2, 0.1, (0, 0, 0), (0, 0, 1)), (5, 0.6, (0, 0, 0), (0, 0, 1)),
                         (1, 0.3, (0, 0, 0), (0, 0, 1))],
                        [(3, 1.0, (1, 0, 0), (0, 0, 1))],
                        [(1, 1.0, (0, 1, 0), (0, 0, 1)), (2, -1.0, (0, 1, 0), (0, 0, 1))],
                        [(5, 0.6, (0, 0, 1), (0, 0, 1)), (1, 0.3, (0, 0, 1), (0, 0, 1)),
                         (2, 0.1, (0, 0, 1), (0, 0, 1))]],
             [(0, 0)] * 4, [(0, 1, 2), (1, 2, 3)])])
nfm('kv1/models/one.nfm', frames=NFM_BASE['frames'][:1])
nfm('kv1/models/badbone.nfm', meshes=[('skin/a', [[(7, 1.0, (0, 0, 0), (0, 0, 1))]] * 3, [(0, 0)] * 3,
                                      [(0, 1, 2)])])
nfm('kv1/models/nobones.nfm', bones=[], frames=[('rest', [])])
)PY");
  ConsoleCapture out;
  Model* model = Load("models/n.nfm");
  ASSERT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones) << out.Text();
  EXPECT_STREQ(model->format_name, "NFM");
  EXPECT_EQ(model->surface_count, 2);
  EXPECT_EQ(model->vertex_count, 6);
  EXPECT_EQ(model->is_animated, 1);
  EXPECT_STREQ(model->frame_scenes[1].name, "bend");
  EXPECT_FLOAT_EQ(model->yaw_box_maxs[0], 4);
  // The second mesh's file triangle (0, 1, 2) follows the first mesh's three vertices, reversed.
  EXPECT_EQ(model->elements32[3], 5);
  EXPECT_EQ(model->elements32[4], 4);
  EXPECT_EQ(model->elements32[5], 3);
  std::vector<float> positions(model->positions, model->positions + 18);
  ExpectNear(positions, want["base"], 1e-5, "base positions");
  std::vector<float> posed;
  PoseAt(model, 1, &posed);
  ExpectNear(posed, want["frame1"], 3e-3, "frame 1");

  Model* blend = Load("models/blend.nfm");
  ASSERT_EQ(blend->PoseVertices, Mod_SkinVerticesFromBones) << out.Text();
  ASSERT_EQ(blend->blend_count, 1) << "vertices 0 and 3 share one entry";
  const BlendWeights& b = static_cast<const BlendWeights*>(blend->blend_table)[0];
  EXPECT_EQ(std::vector<int>(b.index, b.index + 4), (std::vector<int>{5, 1, 2, 0}));
  // The weights are sorted with the strongest first and made to sum to 255. 0.6, 0.3 and 0.1 of
  // 255 are 153, 76.5 and 25.5; with the fractions dropped they sum to 254, and the missing 1 goes
  // to the strongest, which makes it 154.
  EXPECT_EQ(std::vector<int>(b.influence, b.influence + 4), (std::vector<int>{154, 76, 25, 0}));
  // With six bones, 0 to 5 are bones and 6 is the first entry of the blend table.
  EXPECT_EQ(blend->vertex_blend_index[0], 6);
  EXPECT_EQ(blend->vertex_blend_index[3], 6);
  EXPECT_EQ(blend->vertex_blend_index[1], 3) << "a single weight uses its bone";
  // The weights 1.0 and -1.0 leave a total of 0, which cannot be scaled up to 255, so the vertex
  // follows bone 1, the first one listed.
  EXPECT_EQ(blend->vertex_blend_index[2], 1) << "influences summing to zero stay on the first bone";

  Model* one = Load("models/one.nfm");
  EXPECT_EQ(one->is_animated, 0);
  // With a single frame nothing can move, so the model is traced through a collision tree and not
  // by posing it.
  EXPECT_EQ(one->TraceMovingLine, Mod_BIH_TraceLine);

  out.Clear();
  Model* badbone = Load("models/badbone.nfm");
  EXPECT_EQ(out.Text(), "models/badbone.nfm: vertex weight names a bone past the skeleton\n");
  EXPECT_EQ(badbone->PoseVertices, nullptr);
  out.Clear();
  Load("models/nobones.nfm");
  // A model without bones gets the same message as one without triangles, even though its meshes
  // are in the file.
  EXPECT_EQ(out.Text(), "models/nobones.nfm has no geometry\n");
}

TEST_F(Skeletal, ActorXMeshAndAnimationLoadAndPose) {
  // The twoanims file repeats the key frames to get ten for walk and five for run. In badindex,
  // wedge 1 names point 9, the added weight names bone 7 and the second face names material 5, and
  // a chunk of an unknown kind must be passed over. The added chunk in shorter holds a single
  // point.
  auto want = Oracle(R"PY(
o, poses, weights = psk('kv1/models/hero.psk')
show('frame1', skin_points(o['points'][:3] + [o['points'][3]], weights, psk_skinning(poses, 1)))
psk('kv1/models/twoanims.psk', anims=[('walk', 10.0, PSK_BASE['anims'][0][2] * 5),
                                       ('run', 20.0, PSK_BASE['anims'][0][2][:1] * 5)])
psk('kv1/models/nopsa.psk', omit=('ANIMKEYS',))
psk('kv1/models/nofaces.psk', omit=('FACE0000',))
psk('kv1/models/otherbones.psk', animbones=[('root', 0), ('leg', 0)])
psk('kv1/models/badindex.psk', wedges=[(0, 0, 0), (9, 1, 0), (2, 0, 1), (3, 1, 1)],
    weights=PSK_BASE['weights'] + [(0.3, 1, 7)], faces=[(0, 1, 2, 1), (1, 3, 2, 5)],
    extra_mesh=chunk('JUNK', 4, [b'\xff' * 4] * 3))
psk('kv1/models/shorter.psk', extra_mesh=chunk('PNTS0000', 12, [struct.pack('<3f', 5, 6, 7)]))
)PY");
  ConsoleCapture out;
  Model* model = Load("models/hero.psk");
  ASSERT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones) << out.Text();
  EXPECT_STREQ(model->format_name, "PSK");
  EXPECT_EQ(model->bone_count, 2);
  // A root has no parent, which the loader stores as -1; a 0 here would make bone 0 its own
  // parent.
  EXPECT_EQ(static_cast<const BoneInfo*>(model->bones)[0].parent, -1);
  ASSERT_EQ(model->surface_count, 2);
  // The unused material keeps its empty surface, so surface numbers still match material numbers.
  EXPECT_EQ(model->surfaces[0].triangle_count, 0) << "a material no face uses";
  EXPECT_EQ(model->surfaces[0].first_triangle, 0);
  EXPECT_EQ(model->surfaces[1].triangle_count, 2);
  EXPECT_EQ(model->surfaces[1].vertex_count, 4);
  ASSERT_EQ(model->blend_count, 1);
  const BlendWeights& b = static_cast<const BlendWeights*>(model->blend_table)[0];
  // Two equal weights give 127.5 each; dropping the fractions leaves 1 over, which goes to the
  // first: 128 + 127 = 255.
  EXPECT_EQ(b.influence[0], 128);
  EXPECT_EQ(b.influence[1], 127);
  EXPECT_EQ(b.index[0], 0) << "ties keep the earlier weight first";
  ASSERT_EQ(model->frame_count, 2);
  // Here a key frame becomes a scene of its own, named after its animation with the frame number
  // added. The number starts again with the next animation: scene 14 below is 14 - 10 = frame 4 of
  // run.
  EXPECT_STREQ(model->frame_scenes[1].name, "idle_1");
  std::vector<float> posed;
  PoseAt(model, 0, &posed);
  std::vector<double> rest = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0};
  ExpectNear(posed, rest, 2e-3, "the first frame is the mesh's own pose");
  PoseAt(model, 1, &posed);
  ExpectNear(posed, want["frame1"], 3e-3, "frame 1");

  Model* two = Load("models/twoanims.psk");
  ASSERT_EQ(two->frame_count, 15);
  EXPECT_STREQ(two->frame_scenes[9].name, "walk_9");
  EXPECT_STREQ(two->frame_scenes[14].name, "run_4");
  EXPECT_FLOAT_EQ(two->frame_scenes[14].framerate, 20);

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"nopsa", "Host_Error: models/nopsa.psk: can't find .psa file (models/nopsa.psa)\n"},
      {"nofaces", "Host_Error: models/nofaces.psk: missing required chunks\n"},
      {"otherbones",
       "Host_Error: models/otherbones.psa: this loader only supports animations with the same bones as the mesh\n"},
  };
  // The mesh file names no animation file: the loader looks for the same name with .psa, as the
  // first message shows. One capture serves the whole test, so it is cleared before a load.
  for (const Case& c : cases) {
    out.Clear();
    Model* bad = Load((std::string("models/") + c.name + ".psk").c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    EXPECT_EQ(bad->PoseVertices, nullptr) << c.name;
  }
  // Indexes outside their lists are reported and become 0; the model still loads.
  out.Clear();
  Model* repaired = Load("models/badindex.psk");
  // These are searches because one load prints several warnings.
  EXPECT_NE(out.Text().find("vtxw->pntsindex 9 >= numpnts 4"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("weight->boneindex 7 >= numbones 2"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("face material 5 >= nummatts 2"), std::string::npos) << out.Text();
  EXPECT_EQ(repaired->PoseVertices, Mod_SkinVerticesFromBones);
  // Material 5 became 0, so the second face moved to surface 0, which is empty in the unchanged
  // model.
  EXPECT_EQ(repaired->surfaces[0].triangle_count, 1);
  // A later, shorter point list replaces the one the wedges were checked against.
  Model* shorter = Load("models/shorter.psk");
  ASSERT_EQ(shorter->PoseVertices, Mod_SkinVerticesFromBones);
  // The four points are replaced by one, so wedges that were in range when they were read no
  // longer are. Point indexes have to be checked again once the whole file is read; vertex 3, at
  // floats 9 to 11, then falls back to point 0, which is (5, 6, 7).
  EXPECT_EQ(std::vector<float>(shorter->positions + 9, shorter->positions + 12), (std::vector<float>{5, 6, 7}));
}

}  // namespace
