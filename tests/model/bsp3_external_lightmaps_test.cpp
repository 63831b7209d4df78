// Third-generation maps with fixtures made by Python: external lightmap
// images written by Pillow beside a map with an empty lightmap lump, and a
// header-only file written with struct.
#include <gtest/gtest.h>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/bsp3_fixture.h"
#include "model/model.h"

namespace {

// Each test makes its image files with Python first and then calls Load(), so the loader finds a
// map with no lightmaps of its own and the images beside it. Checks read both the captured console
// text and the model's fields.
class Bsp3External : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp3_external");
    // The model and world modules are set up by the first test that runs and shared by later ones,
    // while the scratch directory is new for each test.
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
    // RoomMap() called with no arguments writes no lightmap lump, which is the state in which the
    // loader turns to image files.
    bsp3fixture::Bytes map = bsp3fixture::RoomMap().Build();
    dir_->WriteFile("kv1/maps/x.bsp", std::string(map.begin(), map.end()));
  }
  void TearDown() override {
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  std::string Load(const char* name, Model** out) {
    FsTestStart({"-nohome"});
    Cvar_SetQuick(&developer_loading, "1");
    // The capture opens after the cvar is set and its text is read before it closes, so the result
    // holds what was printed during the load.
    ConsoleCapture capture;
    *out = Mod_LoadModel(name, 0, 1, nullptr);
    Cvar_SetQuick(&developer_loading, "0");
    return capture.Text();
  }
  std::unique_ptr<ScratchDir> dir_;
};

// This text only defines lightmap(); each test appends its own calls. lightmap(2, 64) writes a 64
// x 64 maps/x/lm_0002.png.
constexpr const char* kImages = R"PY(
import os, sys
from PIL import Image
def lightmap(n, side):
    os.makedirs('kv1/maps/x', exist_ok=True)
    Image.new('RGB', (side, side), (10, 20, 30)).save('kv1/maps/x/lm_%04d.png' % n)
)PY";

TEST_F(Bsp3External, ExternalLightmapsOfOneSquareSize) {
  RunPython(std::string(kImages) + "lightmap(0, 128)\nlightmap(1, 128)\nlightmap(2, 64)\nlightmap(3, 128)\n");
  Model* model = nullptr;
  std::string text = Load("maps/x.bsp", &model);
  EXPECT_TRUE(text.find("Using external lightmaps\n") != std::string::npos) << text;
  EXPECT_TRUE(text.find("Mod_M3BSP_LoadLightmaps: mismatched lightmap size in maps/x.bsp - external lightmap "
                        "maps/x/lm_0002 does not match earlier ones\n") != std::string::npos)
      << text;
  EXPECT_EQ(model->lightmap_size, 128);
  // Image 3 has the right size but comes after the mismatch at image 2, so only images 0 and 1
  // count.
  EXPECT_EQ(model->lightmap_count, 2);
  EXPECT_EQ(model->lightmap_texture_count, 1);
}

TEST_F(Bsp3External, ExternalLightmapNotAPowerOfTwoGivesNone) {
  RunPython(std::string(kImages) + "lightmap(0, 100)\n");
  Model* model = nullptr;
  std::string text = Load("maps/x.bsp", &model);
  EXPECT_TRUE(text.find("Mod_M3BSP_LoadLightmaps: invalid external lightmap size in maps/x.bsp") != std::string::npos)
      << text;
  EXPECT_EQ(model->lightmap_count, 0);
  EXPECT_EQ(model->submodel_count, 2) << "the map itself still loads";
}

TEST_F(Bsp3External, HeaderOnlyFileIsRefused) {
  // The file is 4 + 4 + 34 * 4 = 144 bytes, 8 short of a header with 18 directory entries (8 + 18
  // * 8 = 152).
  RunPython(std::string(kPythonPrelude) +
            "write('kv1/maps/short.bsp', b'KBSP' + struct.pack('<i', 46) + struct.pack('<34i', *([0] * 34))[:142])\n");
  Model* model = nullptr;
  std::string text = Load("maps/short.bsp", &model);
  EXPECT_TRUE(text.find("Mod_M3BSP_Load: maps/short.bsp is smaller than its header") != std::string::npos) << text;
  EXPECT_EQ(model->submodel_count, 0);
}

}  // namespace
