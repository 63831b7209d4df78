// The surface query builtins on a map from the map builder, against a
// Python reader of the same file (tests/support/nfbsp.py): face counts,
// points, normals, textures, texture coordinates and triangles of the world
// and of a moved brush entity; index truncation and range, the attribute
// numbers outside 0..6, entities without a model, and the nearest surface
// and surface point.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/python_oracle.h"
#include "model/model.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

// One room whose floor is a single face, a block on the floor and a door.
const char kMap[] =
    "texture wall 64 64\n"
    "texture floor 32 64\n"
    "texture crate 16 16\n"
    "room 0 0 0 256 256 128 floor floor\n"
    "box 64 64 0 96 112 40 crate\n"
    "door 160 160 0 208 176 96 wall\n";

// One face in file order: points holds three floats per vertex and texcoords two, so vertex k
// starts at 3 * k and 2 * k.
struct PyFace {
  int count;
  std::string texture;
  float normal[3];
  std::vector<float> points, texcoords;
};

// The faces of brush model index as the Python reader sees them.
std::vector<PyFace> ReadFaces(int index) {
  bool ok = false;
  // The script prints three lines per face: point count, texture and normal, then all points flat,
  // then all texture coordinates flat. The reading loop below depends on that order.
  std::string out = RunPython("import sys\nsys.path.insert(0, '" NF_SOURCE_DIR
                              "/tests/support')\n"
                              "from nfbsp import Bsp\n"
                              "for f in Bsp('kv1/maps/surfaces.bsp').model_faces(" +
                                  std::to_string(index) +
                                  "):\n"
                                  "    n = f.normal()\n"
                                  "    print(len(f.points), f.texture, *n)\n"
                                  "    print(*[c for p in f.points for c in p])\n"
                                  "    print(*[c for k in range(len(f.points)) for c in f.texcoords(k)])\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  std::istringstream in(out);
  std::vector<PyFace> faces;
  PyFace f;
  // The loop ends when no further header can be read. The same f is reused for each face, so both
  // vectors are resized from the new count first; a face of 4 points takes 12 and 8 floats.
  while (in >> f.count >> f.texture >> f.normal[0] >> f.normal[1] >> f.normal[2]) {
    f.points.assign(3 * static_cast<size_t>(f.count), 0);
    f.texcoords.assign(2 * static_cast<size_t>(f.count), 0);
    for (float& v : f.points) in >> v;
    for (float& v : f.texcoords) in >> v;
    faces.push_back(f);
  }
  return faces;
}

// Spawns the built map and offers two subjects: the world, whose surfaces sit where the file has
// them, and a door moved 100 units along x. Arguments go in through Args or SetVectorParm, and
// CallFloat or CallVector runs the builtin and reads the return globals.
class SurfaceBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_surface");
    SvHarness_Start();
    ConsoleCapture console;
    SvHarnessMap map;
    map.name = "surfaces";
    map.builder = kMap;
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map)) << console.Text();
    // The world is the first edict.
    world = prvm_current->edicts;
    door = PRVM_ED_Alloc();
    // Server model 2 is the map's first submodel, which the Python reader calls model 1.
    SV_EF(door, SvFields::modelindex) = 2;  // "*1"
    // This writes only the x word of the origin, which is why the expectations below shift x
    // alone.
    SV_EF(door, SvFields::origin) = 100;
  }
  void TearDown() override {
    SvHarness_Stop();
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  // The entity goes in parameter 0 and the numbers in parameters 1 onward, each in its parameter's
  // first word. Parameters not listed keep what an earlier call left there.
  static void Args(VmEdict* e, std::vector<float> numbers) {
    Parm(0)->i = SV_NumForEdict(e);
    for (size_t i = 0; i < numbers.size(); i++) Parm(static_cast<int>(i) + 1)->f = numbers[i];
  }
  static void SetVectorParm(int n, const float v[3]) {
    for (int c = 0; c < 3; c++) Parm(n)[c].f = v[c];
  }
  // argc must be set before the call because the builtins compare it with the count they expect.
  static float CallFloat(void (*builtin)(), int argc) {
    prvm_current->argc = argc;
    builtin();
    return prvm_current->globals[OFS_RETURN].f;
  }
  static std::vector<float> CallVector(void (*builtin)(), int argc) {
    prvm_current->argc = argc;
    // The return words start at 12345, so a zero vector in a test was written by the builtin and
    // not left over.
    for (int c = 0; c < 3; c++) prvm_current->globals[OFS_RETURN + c].f = 12345;
    builtin();
    const VmWord* r = prvm_current->globals + OFS_RETURN;
    return {r[0].f, r[1].f, r[2].f};
  }
  // The index is a float so that tests can pass fractions, negative numbers and NaN, as a program
  // could.
  float NumPoints(VmEdict* e, float s) {
    Args(e, {s});
    return CallFloat(VM_getsurfacenumpoints, 2);
  }
  std::unique_ptr<ScratchDir> scratch;
  VmEdict *world = nullptr, *door = nullptr;
};

// Compares a vector within 1e-4, adding shift_x to the wanted x only. Normals, texture coordinates
// and triangle indexes pass 0, since moving an entity does not change them.
void ExpectNear(const std::vector<float>& got, const float* want, float shift_x, const std::string& label) {
  EXPECT_NEAR(got[0], want[0] + shift_x, 1e-4) << label;
  EXPECT_NEAR(got[1], want[1], 1e-4) << label;
  EXPECT_NEAR(got[2], want[2], 1e-4) << label;
}

TEST_F(SurfaceBuiltinsTest, WorldAndMovedEntityAnswerWhatTheFileHolds) {
  struct Case {
    VmEdict* entity;
    int model;
    float shift;
  };
  // The same checks run on both entities; only the Python model number and the x shift differ.
  for (const Case& c : {Case{world, 0, 0}, Case{door, 1, 100}}) {
    std::vector<PyFace> faces = ReadFaces(c.model);
    ASSERT_FALSE(faces.empty());
    // One past the last surface has no points.
    EXPECT_EQ(NumPoints(c.entity, static_cast<float>(faces.size())), 0);
    for (size_t s = 0; s < faces.size(); s++) {
      const PyFace& f = faces[s];
      const float sf = static_cast<float>(s);
      std::string label = "model " + std::to_string(c.model) + " surface " + std::to_string(s);
      // This stops the test on a mismatch, because the loops below take their vertex and triangle
      // ranges from f.count.
      ASSERT_EQ(NumPoints(c.entity, sf), f.count) << label;
      Args(c.entity, {sf});
      // A convex face of n points splits into n - 2 triangles, so a face of four points gives 2.
      EXPECT_EQ(CallFloat(VM_SV_getsurfacenumtriangles, 2), f.count - 2) << label;
      Args(c.entity, {sf});
      prvm_current->argc = 2;
      VM_getsurfacetexture();
      EXPECT_STREQ(PRVM_GetString(prvm_current->globals[OFS_RETURN].i), f.texture.c_str()) << label;
      Args(c.entity, {sf});
      // A normal is a direction, so the door's is expected unshifted.
      ExpectNear(CallVector(VM_getsurfacenormal, 2), f.normal, 0, label + " normal");
      for (int k = 0; k < f.count; k++) {
        Args(c.entity, {sf, static_cast<float>(k)});
        ExpectNear(CallVector(VM_getsurfacepoint, 3), &f.points[3 * k], c.shift, label + " point");
        // Attribute 0 is the position and must agree with VM_getsurfacepoint, entity offset
        // included.
        Args(c.entity, {sf, static_cast<float>(k), 0});
        ExpectNear(CallVector(VM_getsurfacevertexattribute, 4), &f.points[3 * k], c.shift, label + " attribute 0");
        Args(c.entity, {sf, static_cast<float>(k), 4});
        // Attribute 4 is the texture coordinate; it has two components and the third comes back as
        // 0.
        const float st[3] = {f.texcoords[2 * k], f.texcoords[2 * k + 1], 0};
        ExpectNear(CallVector(VM_getsurfacevertexattribute, 4), st, 0, label + " attribute 4");
      }
      // Triangles are a fan from the surface's first point.
      for (int t = 0; t < f.count - 2; t++) {
        Args(c.entity, {sf, static_cast<float>(t)});
        // Triangle t uses points 0, t + 1 and t + 2, so a face of four points gives 0 1 2 and then
        // 0 2 3.
        const float fan[3] = {0, static_cast<float>(t + 1), static_cast<float>(t + 2)};
        ExpectNear(CallVector(VM_SV_getsurfacetriangle, 3), fan, 0, label + " triangle");
      }
    }
  }
}

TEST_F(SurfaceBuiltinsTest, IndexesTruncateTowardZeroAndOutOfRangeGivesThePreset) {
  std::vector<PyFace> faces = ReadFaces(0);
  // Surface 1 has to exist for the 1.9 case below.
  ASSERT_GT(faces.size(), 1u);
  // -0.5 becomes surface 0; rounding down would make it -1 and give no points.
  EXPECT_EQ(NumPoints(world, -0.5f), faces[0].count);
  EXPECT_EQ(NumPoints(world, 1.9f), faces[1].count);
  EXPECT_EQ(NumPoints(world, -1), 0);
  // NaN has no integer value, so it has to be treated as out of range.
  EXPECT_EQ(NumPoints(world, std::nanf("")), 0);
  const std::vector<float> zero = {0, 0, 0};
  // Attribute numbers outside 0..6, a vertex past the surface's last.
  for (float attribute : {7.0f, -1.0f, 100.0f}) {
    Args(world, {0, 0, attribute});
    EXPECT_EQ(CallVector(VM_getsurfacevertexattribute, 4), zero) << attribute;
  }
  // Vertices run from 0 to count - 1, so count itself is the first bad index.
  Args(world, {0, static_cast<float>(faces[0].count)});
  EXPECT_EQ(CallVector(VM_getsurfacepoint, 3), zero);
  // With four points the triangles are 0 and 1, and count - 2 = 2 is the first bad index.
  Args(world, {0, static_cast<float>(faces[0].count - 2)});
  EXPECT_EQ(CallVector(VM_SV_getsurfacetriangle, 3), zero);
  // A texture query out of range returns the null string.
  Args(world, {static_cast<float>(faces.size())});
  // The 77 shows that the 0 checked below is written by the builtin.
  prvm_current->globals[OFS_RETURN].i = 77;
  prvm_current->argc = 2;
  VM_getsurfacetexture();
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);
}

TEST_F(SurfaceBuiltinsTest, NearestSurfaceAndClippedPoint) {
  std::vector<PyFace> faces = ReadFaces(0);
  // The floor face under (200, 40): on z = 0, facing up or down, holding the point.
  int floor = -1;
  // The x of the floor's far edge, kept for the clamping check below.
  float maxx = 0;
  for (size_t s = 0; s < faces.size(); s++) {
    const PyFace& f = faces[s];
    // The bounds start inverted, so the first point replaces both of them.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (int k = 0; k < f.count; k++)
      for (int c = 0; c < 3; c++) lo[c] = std::min(lo[c], f.points[3 * k + c]), hi[c] = std::max(hi[c], f.points[3 * k + c]);
    // The absolute value accepts a floor facing either way, and the two z limits keep only faces
    // lying on z = 0. The point (200, 40) is clear of both the block and the door.
    if (std::fabs(f.normal[2]) > 0.99f && hi[2] < 1e-3f && lo[2] > -1e-3f && lo[0] < 200 && hi[0] > 200 && lo[1] < 40 &&
        hi[1] > 40) {
      floor = static_cast<int>(s);
      maxx = hi[0];
    }
  }
  ASSERT_GE(floor, 0);
  const float centre[3] = {200, 40, 0};
  const float above[3] = {200, 40, 30};
  Args(world, {static_cast<float>(floor)});
  // The point is parameter 2 here, after entity and surface; VM_getsurfacenearpoint has no surface
  // argument and takes it as parameter 1.
  SetVectorParm(2, above);
  ExpectNear(CallVector(VM_te_getsurfaceclippedpoint, 3), centre, 0, "foot of the point above");
  SetVectorParm(2, centre);
  ExpectNear(CallVector(VM_te_getsurfaceclippedpoint, 3), centre, 0, "a point on the surface");
  // Off the face's edge the point is clamped onto it.
  const float outside[3] = {maxx + 44, 40, 5}, edge[3] = {maxx, 40, 0};
  // If the edge is at x = 256, the point (300, 40, 5) must come back as (256, 40, 0): dropped onto
  // the plane and pulled in along x.
  SetVectorParm(2, outside);
  ExpectNear(CallVector(VM_te_getsurfaceclippedpoint, 3), edge, 0, "clamped to the edge");

  const float justabove[3] = {200, 40, 1};
  // Edict 0 is the world.
  Parm(0)->i = 0;
  SetVectorParm(1, justabove);
  EXPECT_EQ(CallFloat(VM_getsurfacenearpoint, 2), floor);
  // The door moved by 100: nearest to a point by its shifted face.
  Parm(0)->i = SV_NumForEdict(door);
  const float bydoor[3] = {320, 168, 50};  // 12 units past the moved door's +x side
  SetVectorParm(1, bydoor);
  // The door spans x 160 to 208 in the file and 260 to 308 once moved, so the side at 308 is 12
  // units away. Height 50 and y 168 lie within that side.
  float nearest = CallFloat(VM_getsurfacenearpoint, 2);
  // The result is used as an index below, so -1 must stop the test here.
  ASSERT_GE(nearest, 0);
  std::vector<PyFace> doorfaces = ReadFaces(1);
  EXPECT_GT(std::fabs(doorfaces[static_cast<size_t>(nearest)].normal[0]), 0.99f);

  // Without a model, or free: -1.
  VmEdict* bare = PRVM_ED_Alloc();
  Parm(0)->i = SV_NumForEdict(bare);
  EXPECT_EQ(CallFloat(VM_getsurfacenearpoint, 2), -1);
  VmEdict* gone = PRVM_ED_Alloc();
  // The model is set before the release, so the number passed below names a freed edict that had
  // been given one.
  SV_EF(gone, SvFields::modelindex) = 1;
  PRVM_ED_Release(gone);
  Parm(0)->i = SV_NumForEdict(gone);
  EXPECT_EQ(CallFloat(VM_getsurfacenearpoint, 2), -1);
}

// A two-bone model of the models' Python writer (tests/support/nfmodels.py):
// frame 1 of the entity is the one-pose scene "wave" (pose 2), posed as
// numpy skins it, then carried by the entity's placement; another frame
// poses again.
TEST_F(SurfaceBuiltinsTest, AnimatedModelIsPosedForTheEntitysFrame) {
  bool ok = false;
  std::string out = RunPython("import sys\nsys.path.insert(0, '" NF_SOURCE_DIR
                              "/tests/support')\nfrom nfmodels import *\n"
                              "os.makedirs('kv1/models', exist_ok=True)\n"
                              "o, d = imm('kv1/models/two.imm')\n"
                              "show('wave', skin(o, d, [(2, 1.0)]))\n",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream in(out);
  // The first word is the label "wave"; it is read only to get past it.
  std::string key;
  in >> key;
  // Four vertices of three coordinates.
  std::vector<float> wave(12);
  for (float& v : wave) in >> v;
  // The stream fails if the script printed fewer than 12 numbers.
  ASSERT_TRUE(in) << out;
  ConsoleCapture console;
  Model* model = Mod_LoadModel("models/two.imm", 1, 1, nullptr);
  ASSERT_TRUE(model && model->is_loaded && model->PoseVertices);
  // The model goes straight into the server's table, so modelindex 10 finds it without a precache
  // entry.
  sv.models[10] = model;
  VmEdict* e = PRVM_ED_Alloc();
  SV_EF(e, SvFields::modelindex) = 10;
  SV_EF(e, SvFields::frame) = 1;
  const float at[3] = {10, 20, 30};
  for (int c = 0; c < 3; c++) SV_EF(e, SvFields::origin + c) = at[c];
  // The twin shares model and frame but stays at the origin. Asking the two in turn shows that one
  // entity's placement does not carry over into the other's answer.
  VmEdict* twin = PRVM_ED_Alloc();
  SV_EF(twin, SvFields::modelindex) = 10;
  SV_EF(twin, SvFields::frame) = 1;
  for (int k = 0; k < 4; k++) {
    Args(e, {0, static_cast<float>(k)});
    std::vector<float> got = CallVector(VM_getsurfacepoint, 3);
    // Here the entity is moved but not turned, so its placement only adds the origin to the
    // skinned vertex.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], wave[3 * k + c] + at[c], 1e-3) << k;
    Args(twin, {0, static_cast<float>(k)});
    got = CallVector(VM_getsurfacepoint, 3);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], wave[3 * k + c], 1e-3) << k;
  }
  // Vertex 2 hangs on the arm bone, which pose 0 turns otherwise.
  SV_EF(e, SvFields::frame) = 0;
  Args(e, {0, 2});
  std::vector<float> other = CallVector(VM_getsurfacepoint, 3);
  float moved = 0;
  // Vertex 2 starts at wave[6]. The sum measures how far the answer has left the old pose, and
  // staying at frame 1 would give about 0.
  for (int c = 0; c < 3; c++) moved += std::fabs(other[c] - (wave[6 + c] + at[c]));
  EXPECT_GT(moved, 0.01f);
  // The table entry is cleared so that the pointer does not outlive the test there.
  sv.models[10] = nullptr;
}

TEST_F(SurfaceBuiltinsTest, ModelReloadedInItsRecordIsPosedAfresh) {
  // The same file name, first with four vertices, then with a fifth.
  auto write = [](bool fifth) {
    bool ok = false;
    std::string script = "import sys\nsys.path.insert(0, '" NF_SOURCE_DIR
                         "/tests/support')\nfrom nfmodels import *\n"
                         "os.makedirs('kv1/models', exist_ok=True)\n";
    // The fifth vertex sits at (2, 1, 0), hangs wholly on bone 1 and is used by the extra triangle
    // 2 3 4. Positions, texture coordinates, normals, bone indexes and weights must all grow
    // together with the mesh's vertex count.
    if (fifth)
      script +=
          "o, d = imm('kv1/models/grow.imm', positions=BASE['positions'] + [(2, 1, 0)],\n"
          "  texcoords=BASE['texcoords'] + [(0, 0)], normals=[(0, 0, 1)] * 5,\n"
          "  bi=BASE['bi'] + [(1, 0, 0, 0)], bw=BASE['bw'] + [(255, 0, 0, 0)],\n"
          "  tris=BASE['tris'] + [(2, 3, 4)], meshes=[('body', 'skin/body', 0, 5, 0, 3)])\n";
    else
      script += "o, d = imm('kv1/models/grow.imm')\n";
    script += "show('wave', skin(o, d, [(2, 1.0)]))\n";
    std::string out = RunPython(script, &ok);
    EXPECT_TRUE(ok) << out;
    std::istringstream in(out);
    std::string key;
    in >> key;
    // Three floats per vertex, so 15 for five vertices and 12 for four.
    std::vector<float> wave(fifth ? 15 : 12);
    for (float& v : wave) in >> v;
    EXPECT_TRUE(in) << out;
    return wave;
  };
  ConsoleCapture console;
  write(false);
  Model* model = Mod_LoadModel("models/grow.imm", 1, 1, nullptr);
  ASSERT_TRUE(model && model->is_loaded && model->PoseVertices);
  sv.models[10] = model;
  VmEdict* e = PRVM_ED_Alloc();
  SV_EF(e, SvFields::modelindex) = 10;
  SV_EF(e, SvFields::frame) = 1;
  // Vertex 3 is the last one of the first version of the file.
  Args(e, {0, 3});
  CallVector(VM_getsurfacepoint, 3);  // posed and cached
  std::vector<float> wave = write(true);
  // The reload must come back in the same Model record. The pointer, entity and frame are then all
  // unchanged, so none of them alone can tell an old pose from a new one.
  ASSERT_EQ(Mod_LoadModel("models/grow.imm", 1, 1, nullptr), model);
  ASSERT_EQ(model->vertex_count, 5);
  // Vertex 4 exists only after the reload, so a pose kept from the first version has no data for
  // it.
  Args(e, {0, 4});
  std::vector<float> got = CallVector(VM_getsurfacepoint, 3);
  // Vertex 4 starts at wave[12]; the entity was given no origin, so nothing is added.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], wave[12 + c], 1e-3) << c;
  sv.models[10] = nullptr;
}

TEST_F(SurfaceBuiltinsTest, WrongCountsNameTheBuiltinsOfTheirMessages) {
  // Each row gives a wrong argument count and the exact text expected for it. The name in the text
  // is not always that of the builtin called: VM_getsurfacevertexattribute reports as
  // VM_getsurfacepoint.
  struct Case {
    void (*builtin)();
    int argc;
    const char* message;
  };
  const Case cases[] = {
      {VM_getsurfacenumpoints, 1, "VM_getsurfacenumpoints wrong parameter count 1 (2 expected ) !"},
      {VM_getsurfacepoint, 2, "VM_getsurfacepoint wrong parameter count 2 (3 expected ) !"},
      {VM_getsurfacevertexattribute, 3, "VM_getsurfacepoint wrong parameter count 3 (4 expected ) !"},
      {VM_te_getsurfaceclippedpoint, 4, "VM_te_getsurfaceclippedpoint wrong parameter count 4 (3 expected ) !"},
      {VM_SV_getsurfacetriangle, 2, "VM_SV_getsurfacetriangle wrong parameter count 2 (3 expected ) !"},
  };
  for (const Case& c : cases) {
    // A fresh capture per row keeps an earlier row's message from satisfying a later one.
    ConsoleCapture console;
    // The arguments name an existing surface, which leaves the count as the thing being complained
    // about.
    Args(world, {0, 0, 0});
    prvm_current->argc = c.argc;
    c.builtin();
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
  }
}

}  // namespace
