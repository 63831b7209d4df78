// OBJ text meshes written by Python: the axis swap, negative and
// out-of-range indexes, materials and welding, fans and normals; and the
// map-source stub.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/python_oracle.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/collision_bih.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

namespace {

// The engine and its model cache are started once and shared by these tests, while the scratch
// directory is new for each, so SetUp empties the cache before a test loads anything.
class ObjModels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("objmodels");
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
  // Python writes each text as given (newlines as written).
  void Write(const char* name, const std::string& text) {
    // The text is pasted between ''' marks in the script, so it must hold neither ''' nor a
    // backslash. Writing a name again replaces the file. The ASSERT below leaves only this helper,
    // not the test.
    bool ok = false;
    RunPython("import os\nos.makedirs('kv1/models', exist_ok=True)\nopen('kv1/models/" + std::string(name) +
                  "', 'w', newline='').write(" + "'''" + text + "''')\n",
              &ok);
    ASSERT_TRUE(ok) << name;
  }
  Model* Load(const char* name) { return Mod_LoadModel((std::string("models/") + name).c_str(), 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

std::vector<float> Floats(const float* p, int n) { return std::vector<float>(p, p + n); }

TEST_F(ObjModels, TriangleLoadsWithTheAxisSwap) {
  Write("t.obj", "# one triangle\r\nv 1 2 3\r\nv 4 5 6\nv 7 8 10\rvt 0.25 0.75\nvt 1 0\nvt 0 1\n\nf 1/1 2/2 3/3\n");
  Model* model = Load("t.obj");
  ASSERT_STREQ(model->format_name, "OBJ");
  EXPECT_EQ(model->type, MODEL_OBJ);
  EXPECT_EQ(model->centre_origin, 1);
  EXPECT_EQ(model->TraceMovingLine, Mod_BIH_TraceLine);
  EXPECT_EQ(model->PoseVertices, nullptr);
  ASSERT_EQ(model->vertex_count, 3);
  ASSERT_EQ(model->triangle_count, 1);
  // A file position (x, y, z) is stored as (x, z, y), so 1 2 3 becomes 1, 3, 2. Swapping two axes
  // mirrors the mesh, which turns the winding round although the elements keep the file's corner
  // order.
  EXPECT_EQ(Floats(model->positions, 9), (std::vector<float>{1, 3, 2, 4, 6, 5, 7, 10, 8}));
  // The second coordinate becomes 1 - t: 0.75 turns into 0.25, 0 into 1 and 1 into 0.
  EXPECT_EQ(Floats(model->texcoords, 6), (std::vector<float>{0.25f, 0.25f, 1, 1, 0, 0}));
  EXPECT_EQ(std::vector<int>(model->elements32, model->elements32 + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_NE(model->elements16, nullptr);
  float n = model->normals[0] * model->normals[0] + model->normals[1] * model->normals[1] +
            model->normals[2] * model->normals[2];
  EXPECT_NEAR(n, 1, 1e-4) << "no normals in the file: computed from the triangle";
  EXPECT_EQ(Floats(model->box_mins, 3), (std::vector<float>{1, 3, 2}));
  EXPECT_EQ(Floats(model->box_maxs, 3), (std::vector<float>{7, 10, 8}));
  EXPECT_NEAR(model->radius, std::sqrt(49.0f + 100 + 64), 1e-4);
  ASSERT_EQ(model->surface_count, 1);
  EXPECT_STREQ(model->textures[0].name, "models/t.obj") << "faces before usemtl use the model's name";
}

TEST_F(ObjModels, IndexesNegativeAndOutsideTheirLists) {
  Write("neg.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf -3//-1 -2//-1 -1//-1\nf 1//1 2//1 3//1\n");
  Model* neg = Load("neg.obj");
  ASSERT_EQ(neg->triangle_count, 2);
  // Negative indexes count back from the end of the list read so far: with three positions -3 is
  // the first and -1 the third, so the two faces name the same corners.
  EXPECT_EQ(neg->vertex_count, 3) << "both faces weld into the same corners";
  EXPECT_EQ(std::vector<int>(neg->elements32, neg->elements32 + 6), (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(Floats(neg->normals, 3), (std::vector<float>{0, 1, 0})) << "file normals are kept, swapped";

  struct Case {
    const char* face;
    const char* warning;
  } cases[] = {
      {"f 1 2 9", "models/bad.obj: position index 9 is outside its list, using 0\n"},
      {"f 1 2 -9", "models/bad.obj: position index -9 is outside its list, using 0\n"},
      {"f 1/7 2 3", "models/bad.obj: texture coordinate index 7 is outside its list, using 0\n"},
      {"f 1//-5 2 3", "models/bad.obj: normal index -5 is outside its list, using 0\n"},
      {"f 1 2 3 2147483647", "models/bad.obj: position index 2147483647 is outside its list, using 0\n"},
  };
  for (const Case& c : cases) {
    // The second face holds more bad indexes, so that the check for a single warning has something
    // to catch. The same name is rewritten for each case, so the load must take in the new text
    // and not hand back the previous model.
    Write("bad.obj", std::string("v 5 5 5\nv 1 0 0\nv 0 1 0\n") + c.face + "\nf 1 9 9\n");
    ConsoleCapture out;
    Model* bad = Load("bad.obj");
    EXPECT_NE(out.Text().find(c.warning), std::string::npos) << out.Text();
    EXPECT_EQ(out.Text().find("outside", out.Text().find("outside") + 1), std::string::npos) << "one warning per load";
    ASSERT_GE(bad->triangle_count, 1) << c.face;
  }
  // The zero entry stands in for the missing corner.
  Write("bad.obj", "v 5 5 5\nv 1 0 0\nf 1 2 4\n");
  Model* bad = Load("bad.obj");
  ASSERT_EQ(bad->vertex_count, 3);
  // Position index 4 is past the two in the file. The 0 that replaces it is an entry of zeros, not
  // the file's first position, which is 5 5 5 here.
  EXPECT_EQ(Floats(bad->positions + 6, 3), (std::vector<float>{0, 0, 0}));
}

TEST_F(ObjModels, MaterialsWeldingAndFans) {
  Write("mat.obj",
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\n"
        "usemtl red\nf 1/1 2/1 3/1 4/1\n"
        "usemtl blue\nusemtl never\nusemtl red\nf 1/2 2/1 3/1\n"
        "usemtl blue\nf 1/1 2/1 3/1\n");
  Model* model = Load("mat.obj");
  ASSERT_EQ(model->surface_count, 3);
  // Surfaces are in the order in which usemtl first names them, with or without faces, so blue
  // comes before never.
  const ModelSurface* red = &model->surfaces[0];
  const ModelSurface* blue = &model->surfaces[1];
  const ModelSurface* never = &model->surfaces[2];
  EXPECT_STREQ(red->texture->name, "red");
  EXPECT_STREQ(never->texture->name, "never");
  EXPECT_EQ(red->triangle_count, 3) << "the quad fans into two; usemtl red came back to the same surface";
  EXPECT_EQ(red->vertex_count, 5) << "corner 1 with another texture coordinate is a vertex of its own";
  // Vertices are grouped by surface: red owns 0 to 4, four from the quad and one for corner 1/2,
  // although its faces stand in two places in the file.
  EXPECT_EQ(blue->first_vertex, 5);
  EXPECT_EQ(blue->vertex_count, 3) << "the same corners in another material are not shared";
  EXPECT_EQ(never->triangle_count, 0);
  EXPECT_GT(never->mins[0], never->maxs[0]) << "an unused material keeps its inverted box";
  // Fan of a, b, c, d: (a, b, c) then (a, c, d).
  EXPECT_EQ(std::vector<int>(model->elements32, model->elements32 + 6), (std::vector<int>{0, 1, 2, 0, 2, 3}));

  Write("empty.obj", "# nothing\nv 1 2 3\n");
  Model* empty = Load("empty.obj");
  EXPECT_EQ(empty->triangle_count, 0);
  EXPECT_EQ(empty->surface_count, 0);
  // The position that no face uses does not enter the bounds.
  EXPECT_EQ(empty->radius, 0);
}

TEST_F(ObjModels, MapSourcesAreNotLoaded) {
  Write("x.map", "{\n}\n");
  ConsoleCapture out;
  Model* model = Load("x.map");
  EXPECT_EQ(out.Text(), "Host_Error: Mod_MAP_Load: not yet implemented\n");
  // The load returns a model even after the error, so the pointer can be read; only its type tells
  // that nothing was loaded.
  EXPECT_EQ(model->type, MODEL_NONE);
}

}  // namespace
