// Posing of hand-built animated meshes: vertex-frame blends against numpy,
// which blend entries take part, the packed normals, the alias normal table,
// blend-weight quantisation and sharing, the compiled frame vectors, and
// skinning from frames or from a skeleton (and when a skeleton is ignored).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "core/text.h"
#include "model/model_animated.h"
#include "support/engine_harness.h"

namespace {

// Gives a test a fresh model with its own memory pool and publishes it through loading_model. The
// compile calls, Mod_Alias_CompileFrameVectors and Mod_Skeletal_CompileBasePose, take no argument,
// so that global is how they find the model the test goes on to check. A test fills in the fields
// by hand, compiles if it needs to, and calls the posing functions directly.
class AnimPose : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // The flag is shared by all tests of this fixture, although gtest builds a new fixture object
    // for each one, so the one-time start-up of the alias code is not repeated.
    static bool started = false;
    if (!started) {
      started = true;
      Mod_InitAliasModels();
    }
    // model_ has no initialiser of its own, so this reset is what lets a test rely on the fields
    // it leaves unset, such as zero translates and null pointers.
    model_ = Model{};
    Text_Snprintf(model_.name, sizeof(model_.name), "models/test.mdl");
    model_.memory_pool = MEM_ALLOCPOOL("models/test.mdl", 0, nullptr);
    loading_model = &model_;
  }
  void TearDown() override {
    Mod_Alias_FreeScratch();
    // Frees whatever Alloc handed out, which is why the tests release no arrays themselves.
    MEM_FREEPOOL(&model_.memory_pool);
    loading_model = nullptr;
  }
  // The memory belongs to the model's pool and lasts until TearDown. No constructors run, so T
  // must be a plain data type.
  template <typename T>
  T* Alloc(size_t count) {
    return static_cast<T*>(MEM_ALLOC(model_.memory_pool, count * sizeof(T)));
  }
  Model model_;
};

// Clears the whole array first, so blend must point to MAX_FRAMEBLENDS elements and not just to
// the listed ones. The weights are stored as given, without normalising, and an empty list leaves
// every weight 0.
void Blend(FrameBlend* blend, std::initializer_list<std::pair<int, float>> entries) {
  memset(blend, 0, sizeof(FrameBlend) * MAX_FRAMEBLENDS);
  int i = 0;
  for (auto [frame, lerp] : entries) blend[i++] = {frame, lerp};
}

// Expects one number per line: std::stod throws on a line that holds none, so a script may print
// nothing else.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  for (const std::string& line : SplitLines(text)) values.push_back(std::stod(line));
  return values;
}

// Three vertices over two frames of bytes, decoded with a fixed or a
// per-frame scale and translate.
const unsigned char kFrameBytes[2][3][3] = {{{0, 10, 255}, {128, 3, 7}, {50, 60, 70}},
                                            {{255, 0, 1}, {2, 200, 9}, {99, 98, 97}}};

// Decodes each byte as byte * scale + translate and then mixes the frames 0.25 to 0.75. With the
// fixed scale, x of vertex 0 is 0 * 0.5 - 3 = -3 in frame 0 and 255 * 0.5 - 3 = 124.5 in frame 1,
// which blends to 92.625. With per-frame scales frame 1 gives 255 * 0.125 + 4 = 35.875 and the
// blend 26.15625.
TEST_F(AnimPose, VertexFrameBlendEqualsNumpyInterpolation) {
  // Three scales followed by three translates in each row. The copies below depend on this order,
  // and AliasFrameScale must have the same six-float layout.
  const float scales[2][6] = {{0.5f, 2, 0.25f, -3, 1, 7}, {0.125f, 1.5f, 3, 4, -2, 0.5f}};
  for (bool perframe : {false, true}) {
    SCOPED_TRACE(perframe ? "per-frame scales" : "fixed scale");
    model_.vertex_count = 3;
    model_.vertex_frame_count = 2;
    AliasVertex* frames = Alloc<AliasVertex>(6);
    for (int f = 0; f < 2; f++)
      for (int v = 0; v < 3; v++) frames[f * 3 + v] = {{kFrameBytes[f][v][0], kFrameBytes[f][v][1], kFrameBytes[f][v][2]}, 0};
    model_.alias_vertex_frames = frames;
    model_.frame_scales = nullptr;
    memcpy(model_.fixed_frame_scale, scales[0], 12);
    memcpy(model_.fixed_frame_translate, scales[0] + 3, 12);
    // The fixed scale stays set in this pass too, so code that overlooked frame_scales would
    // decode frame 1 with the wrong row and fail the comparison.
    if (perframe) {
      AliasFrameScale* fs = Alloc<AliasFrameScale>(2);
      for (int f = 0; f < 2; f++) memcpy(&fs[f], scales[f], sizeof(fs[f]));
      model_.frame_scales = fs;
    }
    FrameBlend blend[MAX_FRAMEBLENDS];
    Blend(blend, {{0, 0.25f}, {1, 0.75f}});
    float positions[9];
    Mod_BlendVertexFramesKVPO(&model_, blend, nullptr, positions, nullptr, nullptr, nullptr);

    std::ostringstream script;
    script << "import numpy as np\nB=np.array([";
    for (int f = 0; f < 2; f++)
      for (int v = 0; v < 3; v++)
        for (int c = 0; c < 3; c++) script << int(kFrameBytes[f][v][c]) << ",";
    script << "],dtype=np.float32).reshape(2,3,3)\nS=np.array([";
    // With a fixed scale row 0 is written twice, so the script can index S by frame in both
    // passes.
    for (int f = 0; f < 2; f++)
      for (int k = 0; k < 6; k++) script << scales[perframe ? f : 0][k] << ",";
    script << "],dtype=np.float32).reshape(2,6)\n"
              "F=np.stack([B[f]*S[f,:3]+S[f,3:] for f in range(2)])\n"
              "P=np.interp(0.75,[0,1],[0,1])\n"
              "out=(1-P)*F[0]+P*F[1]\n"
              "print('\\n'.join(repr(float(x)) for x in out.ravel()))\n";
    bool ok = false;
    std::vector<double> want = Numbers(RunPython(script.str(), &ok));
    ASSERT_TRUE(ok);
    // Fatal, because the loop below reads want[0] to want[8].
    ASSERT_EQ(want.size(), 9u);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(positions[i], want[i], 1e-4) << i;
  }
}

TEST_F(AnimPose, ActiveEntriesRunToTheLastPositiveWeight) {
  model_.vertex_count = 1;
  model_.vertex_frame_count = 6;
  AliasVertex* frames = Alloc<AliasVertex>(6);
  for (int f = 0; f < 6; f++) frames[f] = {{static_cast<unsigned char>(10 * f), 1, 2}, 5};
  model_.alias_vertex_frames = frames;
  model_.fixed_frame_scale[0] = model_.fixed_frame_scale[1] = model_.fixed_frame_scale[2] = 1;
  // The other translates are 0 from SetUp, so frame f decodes to (10 * f, 1, 102).
  model_.fixed_frame_translate[2] = 100;

  FrameBlend blend[MAX_FRAMEBLENDS];
  // All weights 0: nothing is written.
  Blend(blend, {});
  // -7 is a marker that no frame here can produce. It is still in the arrays at the second call,
  // where adding to the old contents would give x = 43 and not 50.
  float positions[3] = {-7, -7, -7}, normals[3] = {-7, -7, -7};
  Mod_BlendVertexFramesKVPO(&model_, blend, nullptr, positions, normals, nullptr, nullptr);
  EXPECT_EQ(positions[0], -7);
  EXPECT_EQ(normals[2], -7);

  // Only entry 5 positive: entries 0..4 take part with weight 0, entry 0
  // overwrites the outputs, and the result is frame 5's vertex.
  blend[5] = {5, 1.0f};
  Mod_BlendVertexFramesKVPO(&model_, blend, nullptr, positions, normals, nullptr, nullptr);
  EXPECT_FLOAT_EQ(positions[0], 50);
  EXPECT_FLOAT_EQ(positions[1], 1);
  EXPECT_FLOAT_EQ(positions[2], 102);
  EXPECT_FLOAT_EQ(normals[2], 1) << "normal index 5 is (0, 0, 1)";
}

// The two angles are bytes in which 64 steps make a quarter turn, and the normal is (sin z * cos
// a, sin z * sin a, cos z) for zenith z and azimuth a. So {64, 64} points along y, and at zenith 0
// the azimuth has no effect, as the {0, 200} case shows.
TEST_F(AnimPose, PackedNormalsOfShortVertexFrames) {
  struct Case {
    unsigned char zenith, azimuth;
    float want[3];
  } cases[] = {{0, 0, {0, 0, 1}}, {0, 200, {0, 0, 1}}, {64, 64, {0, 1, 0}}, {64, 0, {1, 0, 0}}, {128, 0, {0, 0, -1}}};
  model_.vertex_count = 1;
  model_.vertex_frame_count = 1;
  // Short positions are in 1/64 units: 64, -128 and 640 become 1, -2 and 10. The model's fixed
  // scale is still 0 here, so it plainly takes no part.
  ShortVertex vertex = {{64, -128, 640}, 0, 0};
  model_.short_vertex_frames = &vertex;
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{0, 1}});
  for (const Case& c : cases) {
    // The model points at this local vertex, so changing it in place is enough for the next call
    // to see the new angles.
    vertex.zenith = c.zenith;
    vertex.azimuth = c.azimuth;
    float position[3], normal[3];
    Mod_BlendVertexFramesKVP3(&model_, blend, nullptr, position, normal, nullptr, nullptr);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(normal[k], c.want[k], 1e-6) << int(c.zenith) << " " << int(c.azimuth);
    EXPECT_FLOAT_EQ(position[0], 1);
    EXPECT_FLOAT_EQ(position[1], -2);
    EXPECT_FLOAT_EQ(position[2], 10);
  }
  // vertex lives on this function's stack, so the model must not keep its address into TearDown.
  model_.short_vertex_frames = nullptr;
}

TEST_F(AnimPose, AliasNormalTableHoldsDistinctUnitVectorsWithItsKnownEntries) {
  const struct {
    int index;
    float v[3];
  } known[] = {{0, {-0.525731f, 0, 0.850651f}}, {1, {-0.442863f, 0.238856f, 0.864188f}},
               {2, {-0.295242f, 0, 0.955423f}}, {3, {-0.309017f, 0.5f, 0.809017f}},
               {5, {0, 0, 1}},                  {161, {-0.688191f, -0.587785f, -0.425325f}}};
  for (const auto& k : known)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(mod_alias_normals[k.index][c], k.v[c], 2e-6) << k.index;
  for (int i = 0; i < ALIAS_NORMAL_COUNT; i++) {
    const float* n = mod_alias_normals[i];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5) << i;
    // Comparing with the earlier rows is enough to cover each pair once. The sum of absolute
    // differences catches a row entered twice, which the length check alone would let through.
    for (int j = 0; j < i; j++) {
      const float* m = mod_alias_normals[j];
      EXPECT_GT(std::fabs(n[0] - m[0]) + std::fabs(n[1] - m[1]) + std::fabs(n[2] - m[2]), 0.1f) << i << " " << j;
    }
  }
  // A normal index past the table reads its first entry, never past it.
  model_.vertex_count = 1;
  AliasVertex vertex = {{0, 0, 0}, 200};
  model_.alias_vertex_frames = &vertex;
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{0, 1}});
  float normal[3];
  Mod_BlendVertexFramesKVPO(&model_, blend, nullptr, nullptr, normal, nullptr, nullptr);
  EXPECT_FLOAT_EQ(normal[0], mod_alias_normals[0][0]);
  model_.alias_vertex_frames = nullptr;
}

// A vertex bound to a single bone gets that bone's index back. Other blends get bone_count plus
// their place in blend_table, so with 6 bones the first stored entry is 6. Influences are bytes
// that add up to 255: two halves become 128 and 127, and missing weights are spread as 64, 64, 64,
// 63.
TEST_F(AnimPose, BlendWeightsQuantiseAndShareEntries) {
  model_.bone_count = 6;
  model_.blend_table = Alloc<BlendWeights>(8);
  struct Case {
    int32_t index[4];
    float weight[4];
    int want;  // returned blend index
    unsigned char influence[4];
  } cases[] = {
      {{2, 5, 0, 0}, {0.5f, 0.5f, 0, 0}, 6, {128, 127, 0, 0}},
      {{3, 4, 1, 0}, {1.f / 3, 1.f / 3, 1.f / 3, 0}, 7, {85, 85, 85, 0}},
      {{4, 1, 0, 0}, {1, 0, 0, 0}, 4, {}},              // one bone: its index
      {{2, 5, 0, 0}, {0.5f, 0.5f, 0, 0}, 6, {128, 127, 0, 0}},  // shares the first entry
      {{1, 2, 3, 4}, {0, 0, 0, 0}, 8, {64, 64, 64, 63}},  // no weight at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mod_Skeletal_AddBlend(&model_, c.index, c.weight), c.want);
    // A result below bone_count is a bone and has no table entry; subtracting bone_count from it
    // would index before the table.
    if (c.want < model_.bone_count) continue;
    const BlendWeights& entry = static_cast<BlendWeights*>(model_.blend_table)[c.want - model_.bone_count];
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(entry.influence[k], c.influence[k]) << c.want << " influence " << k;
      EXPECT_EQ(entry.index[k], c.index[k]) << c.want << " index " << k;
    }
  }
  // Five calls leave three entries, since the single bone stores nothing and the repeated pair
  // reuses the first.
  EXPECT_EQ(model_.blend_count, 3);
}

// A two-triangle square over two frames, posed through KVP2-style scales.
void SquareFrames(AnimPose* test, Model* model, AliasVertex* frames) {
  (void)test;
  // Static because the model keeps pointers to both arrays after this function returns.
  static float texcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  static int32_t elements[6] = {0, 1, 2, 1, 3, 2};
  model->vertex_count = 4;
  model->triangle_count = 2;
  model->vertex_frame_count = 2;
  model->texcoords = texcoords;
  model->elements32 = elements;
  // Corner x and y equal the texture coordinates of the same vertex, so in frame 0 s grows along
  // x. Frame 1 maps (x, y) to (10 - y, x): the edge from vertex 0 to vertex 1 goes from (10, 0) to
  // (10, 10), and s grows along y.
  const unsigned char corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int v = 0; v < 4; v++) {
    frames[v] = {{static_cast<unsigned char>(corners[v][0] * 10), static_cast<unsigned char>(corners[v][1] * 10), 0}, 5};
    // Frame 1 turns the square a quarter about z.
    frames[4 + v] = {{static_cast<unsigned char>(10 - corners[v][1] * 10), static_cast<unsigned char>(corners[v][0] * 10), 0}, 5};
  }
  model->alias_vertex_frames = frames;
  for (int c = 0; c < 3; c++) model->fixed_frame_scale[c] = 1;
  model->PoseVertices = Mod_BlendVertexFramesKVPO;
}

TEST_F(AnimPose, CompiledFrameVectorsLeaveFrameZeroAndStoreEachFramesVectors) {
  AliasVertex* frames = Alloc<AliasVertex>(8);
  SquareFrames(this, &model_, frames);
  Mod_Alias_CompileFrameVectors();
  ASSERT_NE(model_.texvec_frames, nullptr);
  // The test never sets positions, so these values of vertex 3 come from the compile step and must
  // be those of frame 0, not of the last frame processed.
  EXPECT_FLOAT_EQ(model_.positions[3 * 3 + 0], 10);
  EXPECT_FLOAT_EQ(model_.positions[3 * 3 + 1], 10);
  EXPECT_FLOAT_EQ(model_.positions[3 * 3 + 2], 0);
  FrameBlend blend[MAX_FRAMEBLENDS];
  float s[12], t[12];
  for (int f = 0; f < 2; f++) {
    Blend(blend, {{f, 1}});
    Mod_BlendVertexFramesKVPO(&model_, blend, nullptr, nullptr, nullptr, s, t);
    // s follows the first texture coordinate: x in frame 0, y in frame 1;
    // t lies across it in the plane.
    EXPECT_NEAR(s[f == 0 ? 0 : 1], 1, 0.01) << f;
    EXPECT_NEAR(s[f == 0 ? 1 : 0], 0, 0.01) << f;
    // The magnitude alone is checked, so either direction of t across s passes.
    EXPECT_NEAR(std::fabs(t[f == 0 ? 1 : 0]), 1, 0.01) << f;
    EXPECT_NEAR(t[f == 0 ? 0 : 1], 0, 0.01) << f;
  }
}

// Two bones in a chain and four vertices: two on the root, one on the arm,
// one shared half and half.
struct TwoBones {
  // Name, flags and parent index. -1 marks the root, and the parent stands before its child.
  BoneInfo bones[2] = {{"root", 0, -1}, {"arm", 0, 0}};
  // Indexed by pose, then bone; the six values are a translation and the x, y, z of a quaternion.
  int16_t poses[2][2][6];
  BlendWeights blends[1] = {{{0, 1, 0, 0}, {128, 127, 0, 0}}};
  // Uses the numbering of Mod_Skeletal_AddBlend: 0 and 1 are bones, and 2 is bone_count + 0, the
  // shared entry in blends.
  uint16_t blendindex[4] = {0, 0, 1, 2};
  float positions[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0};
  float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  // Twelve floats, a 3x4 matrix, for each bone. Mod_Skeletal_CompileBasePose fills it and has to
  // run before any skinning.
  float base_pose_inverse[24];
};

void SetUpTwoBones(Model* model, TwoBones* data) {
  // Pose 0: root at the origin, arm 1 unit along x. Pose 1: root moved up 2,
  // arm turned 90 degrees about z (quaternion z = -sin 45, w negative).
  const int16_t q = -23169;  // -0.70710678 x 32767, truncated
  // Translations are multiplied by pose_scale, so 64 is 1 unit and 128 is 2. With z and w both
  // near -0.7071, the sine of the turn is 2 * z * w = 1, which makes it +90 degrees.
  const int16_t poses[2][2][6] = {{{0, 0, 0, 0, 0, 0}, {64, 0, 0, 0, 0, 0}}, {{0, 0, 128, 0, 0, 0}, {64, 0, 0, 0, 0, q}}};
  memcpy(data->poses, poses, sizeof(poses));
  model->bone_count = 2;
  model->bones = data->bones;
  model->pose_count = 2;
  model->pose_scale = 1.0f / 64;
  model->packed_poses = &data->poses[0][0][0];
  model->blend_table = data->blends;
  model->blend_count = 1;
  model->vertex_blend_index = data->blendindex;
  model->vertex_count = 4;
  model->positions = data->positions;
  model->normals = data->normals;
  model->base_pose_inverse = data->base_pose_inverse;
  model->PoseVertices = Mod_SkinVerticesFromBones;
}


// Compares just the leading components listed in want, so a short list checks the first vertices
// and ignores the rest. The tolerance absorbs the rounding of the packed quaternion.
void ExpectPositions(const float* got, std::initializer_list<float> want, const char* what) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got[i], w, 2e-3) << what << " component " << i;
    i++;
  }
}

TEST_F(AnimPose, SkinningFromFramesAndFromASkeletonMadeForTheModel) {
  TwoBones data;
  SetUpTwoBones(&model_, &data);
  Mod_Skeletal_CompileBasePose();
  // Element 12 + 3 is row 0, column 3 of the second bone's matrix, its x translation.
  EXPECT_NEAR(data.base_pose_inverse[12 + 3], -1, 1e-6) << "the arm's bind pose sits at x = 1";

  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  float positions[12];
  Mod_SkinVerticesFromBones(&model_, blend, nullptr, positions, nullptr, nullptr, nullptr);
  // Vertex 2 at (2, 0, 0) is (1, 0, 0) relative to the arm's bind pose, turns to (0, 1, 0) and
  // moves with the arm to (1, 1, 2). Vertex 3 mixes (1, 1, 2) from the root at 128/255 with (0, 0,
  // 2) from the arm at 127/255.
  ExpectPositions(positions, {0, 0, 2, 1, 0, 2, 1, 1, 2, 128.f / 255, 128.f / 255, 2}, "pose 1");

  // Tags of a skeletal mesh are its bones, chained through their parents.
  Matrix4 tag;
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 1, &tag), TAG_OK);
  EXPECT_NEAR(tag.m[0][3], 1, 1e-3);
  EXPECT_NEAR(tag.m[2][3], 2, 1e-3);
  EXPECT_NEAR(tag.m[1][0], 1, 1e-3) << "the arm's forward axis turned onto y";
  int parent = 5;
  const char* name = nullptr;
  EXPECT_EQ(Mod_Alias_TagInfo(&model_, 0, blend, nullptr, 1, &parent, &name, &tag), TAG_OK);
  EXPECT_EQ(parent, 0);
  EXPECT_STREQ(name, "arm");
  EXPECT_NEAR(tag.m[0][3], 1, 1e-3) << "local matrix, not chained";
  EXPECT_NEAR(tag.m[2][3], 0, 1e-3);
  // Index 2 equals bone_count, the first one out of range. The matrix is then set to identity, not
  // left with the arm's values.
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 2, &tag), TAGMATRIX_BADINDEX);
  EXPECT_EQ(tag.m[0][0], 1);
  EXPECT_EQ(tag.m[0][3], 0);
  EXPECT_EQ(Mod_Alias_TagInfo(&model_, 0, blend, nullptr, 2, &parent, &name, &tag), TAGINFO_BADINDEX);
  // The result is the index plus one, and case is ignored: bone 1 answers as 2.
  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "ARM"), 2);

  // A skeleton made for the model drives the pose and the tags.
  Matrix4 relative[2];
  // The matrices are relative to the parent, so the identity arm also ends up at (0, 0, 5), and
  // vertex 2 lands at 1 along x from it.
  Matrix4_CreateTranslate(&relative[0], 0, 0, 5);
  Matrix4_CreateIdentity(&relative[1]);
  Skeleton own = {&model_, relative};
  Mod_SkinVerticesFromBones(&model_, blend, &own, positions, nullptr, nullptr, nullptr);
  ExpectPositions(positions, {0, 0, 5, 1, 0, 5, 1, 0, 5}, "own skeleton");
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, &own, 1, &tag), TAG_OK);
  EXPECT_FLOAT_EQ(tag.m[2][3], 5);
  EXPECT_FLOAT_EQ(tag.m[0][0], 1);

  // One of a model with fewer bones is ignored: the frame blend poses.
  Model other = {};
  other.bone_count = 1;
  other.bones = data.bones;
  Skeleton foreign = {&other, relative};
  Mod_SkinVerticesFromBones(&model_, blend, &foreign, positions, nullptr, nullptr, nullptr);
  ExpectPositions(positions, {0, 0, 2, 1, 0, 2, 1, 1, 2}, "foreign skeleton");
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, &foreign, 1, &tag), TAG_OK);
  EXPECT_NEAR(tag.m[1][0], 1, 1e-3);
  // A skeleton without its matrices is no skeleton either.
  Skeleton empty = {&model_, nullptr};
  Mod_SkinVerticesFromBones(&model_, blend, &empty, positions, nullptr, nullptr, nullptr);
  ExpectPositions(positions, {0, 0, 2}, "skeleton without matrices");
}

TEST_F(AnimPose, DebugTranslationFlattensFramePosesOnlyAndNoWeightCollapsesTheMesh) {
  TwoBones data;
  SetUpTwoBones(&model_, &data);
  // Must come before the debug variables change, so that the bind pose is built with the arm in
  // its normal place.
  Mod_Skeletal_CompileBasePose();
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  Matrix4 relative[2];
  Matrix4_CreateTranslate(&relative[0], 0, 0, 5);
  Matrix4_CreateIdentity(&relative[1]);
  Skeleton own = {&model_, relative};
  float positions[12];

  Cvar_SetQuick(&r_skeletal_debugtranslatex, "0");
  Mod_SkinVerticesFromBones(&model_, blend, nullptr, positions, nullptr, nullptr, nullptr);
  // Offset 6 is vertex 2, on the arm. The arm's own x translation of 1 is scaled to 0, so the
  // vertex moves from (1, 1, 2) to (0, 1, 2).
  ExpectPositions(positions + 6, {0, 1, 2}, "flattened arm");
  Mod_SkinVerticesFromBones(&model_, blend, &own, positions, nullptr, nullptr, nullptr);
  ExpectPositions(positions + 6, {1, 0, 5}, "skeleton ignores the debug variables");
  // These variables are global to the process, so they are put back for the tests that follow.
  // EXPECT does not stop the test, so this runs even after a mismatch.
  Cvar_SetQuick(&r_skeletal_debugtranslatex, "1");

  // A negative component still lands inside the matrix.
  Cvar_SetQuick(&r_skeletal_debugbone, "0");
  // The component wraps within the 12 elements, so -1 means 11, and the root's height goes from 2
  // to 2 + 3 = 5.
  Cvar_SetQuick(&r_skeletal_debugbonecomponent, "-1");
  Cvar_SetQuick(&r_skeletal_debugbonevalue, "3");
  Mod_SkinVerticesFromBones(&model_, blend, nullptr, positions, nullptr, nullptr, nullptr);
  EXPECT_NEAR(positions[2], 5, 2e-3) << "element 11 (z translation) of the root gained 3";
  Cvar_SetQuick(&r_skeletal_debugbone, "-1");
  Cvar_SetQuick(&r_skeletal_debugbonecomponent, "3");
  Cvar_SetQuick(&r_skeletal_debugbonevalue, "100");

  Blend(blend, {});
  // Differs from vertex-frame blending, where a positive entry 5 still counts after zero weights.
  // Here no pose is accumulated, the bone matrices stay 0, and the positions left from the
  // previous call are overwritten with zeros.
  blend[5] = {1, 1};  // skinning stops at entry 0
  Mod_SkinVerticesFromBones(&model_, blend, nullptr, positions, nullptr, nullptr, nullptr);
  for (float p : positions) EXPECT_EQ(p, 0);
}

}  // namespace
