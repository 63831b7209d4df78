// Model textures built from shader scripts and images that Python writes:
// material flags and collision contents by shader, skin frames with their
// placeholders and messages, the model's sky box name, the shaderless
// fallbacks, the dedicated-server case and the normal and tangent needs.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/render.h"

namespace {

// SetUp writes the images behind these names: textures/img exists and is opaque, while
// textures/none and textures/gone have no file. So anim lacks its second frame and terrain the
// image of its first layer.
const char* kShaders = R"(
blend { { map textures/img
  blendfunc blend } }
lit { { map $lightmap } { map textures/img
  blendfunc filter } }
add { { map textures/img
  blendfunc add } }
custom { { map textures/img
  blendfunc GL_DST_COLOR GL_ONE_MINUS_DST_ALPHA } }
waterns { surfaceparm water
  surfaceparm nonsolid
  { map $lightmap } }
shadows { nfshadow
  nfnoshadow
  cull none
  { map textures/img
    rgbgen vertex
    alphafunc GE128 } }
forced { nfshadow
  cull none
  { map textures/img
    rgbgen vertex } }
empty { surfaceparm playerclip }
clip { surfaceparm botclip
  surfaceparm lava
  surfaceparm nodrop
  surfaceparm donotenter
  { map $lightmap } }
skyish { surfaceparm sky
  skyparms env/space - -
  { map textures/img } }
optics { nfrefract 1 1 1 1
  nfreflect 1 1 1 1 1
  nfcamera
  nfmeshcollisions
  polygonoffset
  { map $lightmap } }
pool { nfwater 0 1 1 1 1 1 1 1 1 1 0.5
  { map $lightmap } }
anim { { animmap 4 textures/img textures/none } }
terrain { { map textures/gone } { map textures/img
  blendfunc blend
  alphagen vertex } }
plainsky { surfaceparm sky
  { map textures/img } }
auto { deformvertexes autosprite
  { map $lightmap } }
env { { map textures/img
  tcgen environment } }
wavy { deformvertexes wave 8 sin 0 1 0 1
  { map $lightmap } }
)";

// Mod_TextureFromShader takes the model from the global loading_model, not from a parameter. The
// fixture points it at model_, whose name prefixes the messages and whose sky_box_name a sky
// shader overwrites. No test here parses scripts itself: the first lookup after Mod_FreeM3Shaders
// does it.
class ModelTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("model_texture");
    // Alpha sets the two images apart: 255 makes img opaque and 100 makes see translucent, and the
    // shaderless fallback chooses its blending flags by that.
    RunPython(std::string(kPythonPrelude) + R"PY(
from PIL import Image
os.makedirs('kv1/textures', exist_ok=True)
Image.new('RGBA', (4, 4), (10, 20, 30, 255)).save('kv1/textures/img.tga')
Image.new('RGBA', (4, 4), (10, 20, 30, 100)).save('kv1/textures/see.tga')
)PY");
    dir_->WriteFile("kv1/scripts/test.shader", kShaders);
    // Static, so that Mod_InitBrushModels runs once in the process, after the file system is up.
    static bool started = false;
    if (!started) {
      started = true;
      FsTestStart({"-nohome"});
      Mod_InitBrushModels();
    }
    // The scratch directory is new for each test, so the file system starts again once the script
    // and images are written. Freeing the shader table then drops what an earlier test had parsed.
    FsTestStart({"-nohome"});
    Mod_FreeM3Shaders();
    memset(&model_, 0, sizeof(model_));
    strcpy(model_.name, "models/test.mdl");
    loading_model = &model_;
  }
  void TearDown() override {
    // model_ dies with the fixture, so the global must not go on pointing at it.
    loading_model = nullptr;
    Mod_FreeM3Shaders();
    // Undoes ca_dedicated, under which the tests that follow would get null skin frames.
    cls.state = ca_disconnected;
  }
  // A fresh texture from name as a mesh skin would get it.
  ModelTexture Make(const char* name, bool* result = nullptr, int surfaceflags = 0, int defaultflags = 0x303,
                    bool fallback = true) {
    // The surface flags are an input that the shaderless fallback reads, so they are set before
    // the call; the other fields start at zero.
    ModelTexture texture{};
    texture.surfaceflags = surfaceflags;
    bool ok = Mod_TextureFromShader(&texture, name, true, fallback, defaultflags);
    if (result) *result = ok;
    return texture;
  }
  std::unique_ptr<ScratchDir> dir_;
  Model model_;
};

// Contents are 0x1001 where no surfaceparm gives any, and several surfaceparms are ORed: clip's
// terms make 0xe88, because 0xa00 already holds the 0x200 bit, and 0x1001 is not added. The
// shaders shadows and forced differ by nfnoshadow and alphafunc, and their flags by 0x4000 and
// 0x800.
TEST_F(ModelTextures, MaterialFlagsAndContentsByShader) {
  struct Case {
    const char* name;
    uint32_t flags;
    int contents;
  } cases[] = {
      {"blend", 0x40 | 0x2 | 0x1000 | 0x4000 | 0x20, 0x1001},
      {"lit", 0x40, 0x1001},
      {"add", 0x40 | 0x4 | 0x1000 | 0x4000 | 0x20, 0x1001},
      {"custom", 0x40 | 0x2000 | 0x1000 | 0x4000 | 0x20, 0x1001},
      {"waterns", 0x40, SUPERCONTENTS_WATER},
      {"shadows", 0x40 | 0x800 | 0x10000 | 0x4000, 0x1001},
      {"forced", 0x40 | 0x10000, 0x1001},
      {"empty", 0x200 | 0x4000 | 0x20, SUPERCONTENTS_PLAYERCLIP},
      {"clip", 0x40, 0x200 | 0x400 | 0x8 | 0x80 | 0xa00},
      {"skyish", 0x80 | 0x4000 | 0x20, SUPERCONTENTS_SKY},
      {"optics", 0x40 | 0x80000 | 0x100000 | 0x4000000 | 0x1, 0x1001},
      {"pool", 0x40 | 0x40000, 0x1001},
  };
  for (const Case& c : cases) {
    bool ok = false;
    ModelTexture texture = Make(c.name, &ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(texture.basematerialflags, c.flags) << c.name;
    EXPECT_EQ(texture.supercontents, c.contents) << c.name;
    // This holds for empty too, which has no layer to take an image from.
    EXPECT_NE(texture.currentskinframe, nullptr) << c.name;
  }
  ModelTexture optics = Make("optics");
  EXPECT_EQ(optics.biaspolygonoffset, -2);
  EXPECT_EQ(optics.textureflags, M3SHADER_REFRACTION | M3SHADER_REFLECTION | M3SHADER_CAMERA |
                                     M3SHADER_POLYGONOFFSET);
  // Without picmip and compress among the default flags the two option bits
  // that share their values are masked away.
  ModelTexture plain = Make("optics", nullptr, 0, 0x3);
  EXPECT_EQ(plain.textureflags, M3SHADER_CAMERA | M3SHADER_POLYGONOFFSET);
  // Refraction and reflection leave textureflags, but the material flags worked out from the same
  // shader lines stay as they were.
  EXPECT_EQ(plain.basematerialflags, optics.basematerialflags);
  // wateralpha is the last of the eleven numbers on the nfwater line.
  EXPECT_FLOAT_EQ(Make("pool").wateralpha, 0.5f);
}

TEST_F(ModelTextures, SkinFramesPlaceholdersAndMessages) {
  Cvar_SetQuick(&developer_loading, "1");
  ConsoleCapture out;
  // Called directly and not through Make: currentframe holds the texture's own address, which a
  // copy returned by value need not share.
  ModelTexture texture{};
  ASSERT_TRUE(Mod_TextureFromShader(&texture, "anim", true, true, 0x303));
  // Off again before terrain is loaded below, whose output must be a single message.
  Cvar_SetQuick(&developer_loading, "0");
  std::string text = out.Text();
  EXPECT_EQ(text.find("models/test.mdl: loaded shader for anim\n"), 0u) << text;
  EXPECT_NE(text.find("^1models/test.mdl:^7 could not load texture ^3\"textures/none\"^7 (frame 1) for shader "
                      "^2\"anim\"\n"),
            std::string::npos)
      << text;
  // The 4 after animmap is the rate and the words after it are the frames. A frame whose image is
  // missing keeps its place, so the count stays 2.
  ASSERT_EQ(texture.skinframe_count, 2);
  EXPECT_EQ(texture.skinframerate, 4);
  ASSERT_NE(texture.skinframes[0], nullptr);
  EXPECT_NE(texture.skinframes[0], R_Skin_LoadMissing());
  EXPECT_STREQ(texture.skinframes[0]->basename, "textures/img");
  EXPECT_EQ(texture.skinframes[1], R_Skin_LoadMissing());
  EXPECT_EQ(texture.currentskinframe, texture.skinframes[0]);
  EXPECT_EQ(texture.currentframe, &texture);

  out.Clear();
  ModelTexture terrain{};
  Mod_TextureFromShader(&terrain, "terrain", true, true, 0x303);
  EXPECT_EQ(out.Text(), "^1models/test.mdl:^7 could not load texture ^3\"textures/gone\"^7 (background frame 0) for "
                        "shader ^2\"terrain\"\n");
  // Layer 1 is the primary layer and its image exists. The missing image belongs to layer 0, the
  // background, so the placeholder goes there.
  EXPECT_NE(terrain.skinframes[0], R_Skin_LoadMissing());
  EXPECT_EQ(terrain.backgroundskinframe_count, 1);
  EXPECT_EQ(terrain.backgroundcurrentskinframe, R_Skin_LoadMissing());
  EXPECT_EQ(terrain.blendfunc[0], M3BLEND_ONE);  // layer 0 gives the factors
}

TEST_F(ModelTextures, SkyShaderNamesTheModelsSkyBox) {
  strcpy(model_.sky_box_name, "old");
  // Without a skyparms line the shader has no box name to give, so the model keeps the one it has.
  Make("plainsky");
  EXPECT_STREQ(model_.sky_box_name, "old");
  Make("skyish");
  // The script says env/space; the underscore is added on the way into the model.
  EXPECT_STREQ(model_.sky_box_name, "env/space_");
}

// None of these names has a shader, so the name, the surface flags and the image decide. Flags are
// mostly ORed onto the caller's 7: the translucent image gives 7 | 0x40 | 0x1000 | 0x4000 =
// 0x5047, where 0x2 already lies in 7. The nodraw names replace the 7 with 0x4200 instead. A
// missing image returns false but still leaves usable flags, contents and one placeholder frame.
TEST_F(ModelTextures, ShaderlessFallbacks) {
  struct Case {
    const char* name;
    int surfaceflags;
    int defaultflags;
    bool result;
    uint32_t flags;
    int contents;
    bool loaded;  // frame 0 is an image rather than the placeholder
  } cases[] = {
      {"", 0, 0x303, true, 7, 0x1001, false},
      {"noshader", 0, 0x303, true, 7, 0x1001, false},
      {"common/nodraw", 0, 0x303, true, 0x4200, 0x1, false},
      {"textures/common/nodraw", 0, 0x303, true, 0x4200, 0x1, false},
      {"textures/img", 0, 0x303, true, 7 | 0x40, 0x1001, true},
      {"textures/see", 0, 0x303, true, 7 | 0x40 | 0x2 | 0x1000 | 0x4000, 0x1001, true},
      {"textures/see", 0, 0x302, true, 7 | 0x40, 0x1001, true},  // loaded without the alpha flag
      {"textures/img", 0x80, 0x303, true, 7 | 0x200 | 0x4000, 0x1, true},
      {"textures/img", 0x4, 0x303, true, 7 | 0x80 | 0x4000, 0x10, true},
      {"textures/none", 0, 0x303, false, 7 | 0x40, 0x1001, false},
  };
  for (const Case& c : cases) {
    ModelTexture texture{};
    texture.basematerialflags = 7;  // the caller's flags
    texture.surfaceflags = c.surfaceflags;
    EXPECT_EQ(Mod_TextureFromShader(&texture, c.name, false, true, c.defaultflags), c.result) << c.name;
    EXPECT_EQ(texture.basematerialflags, c.flags) << c.name;
    EXPECT_EQ(texture.supercontents, c.contents) << c.name;
    EXPECT_EQ(texture.surfaceparms, 0u);
    EXPECT_EQ(texture.skinframe_count, 1) << c.name;
    // Checked before the comparison below, which a null frame would pass as a loaded image.
    ASSERT_NE(texture.skinframes[0], nullptr) << c.name;
    EXPECT_EQ(texture.skinframes[0] != R_Skin_LoadMissing(), c.loaded) << c.name;
  }

  Cvar_SetQuick(&developer, "1");
  Cvar_SetQuick(&developer_extra, "1");
  ConsoleCapture out;
  ModelTexture texture{};
  // This call gives two messages, one for the shader and one for the image. The next gives just
  // the first, since it looks for no image and fails although the file exists. The nodraw name is
  // handled without a complaint about a missing shader.
  EXPECT_FALSE(Mod_TextureFromShader(&texture, "textures/none", true, true, 0x303));
  EXPECT_FALSE(Mod_TextureFromShader(&texture, "textures/img", false, false, 0x303));  // images not wanted
  Mod_TextureFromShader(&texture, "common/nodraw", true, true, 0x303);
  std::string text = out.Text();
  Cvar_SetQuick(&developer_extra, "0");
  Cvar_SetQuick(&developer, "0");
  EXPECT_EQ(text,
            "^1models/test.mdl:^7 No shader found for texture ^3\"textures/none\"\n"
            "^1models/test.mdl:^7 could not load texture ^3\"textures/none\"\n"
            "^1models/test.mdl:^7 No shader found for texture ^3\"textures/img\"\n"
            "^1models/test.mdl:^7 using fallback nodraw material for ^3\"common/nodraw\"\n");
}

// Frames are still counted, but their pointers stay null, and anim's missing second image is not
// reported. Code that runs on a server must therefore test a frame before using it. Contents are
// still set, as collision needs them.
TEST_F(ModelTextures, DedicatedServerLoadsNoImages) {
  cls.state = ca_dedicated;
  ConsoleCapture out;
  bool ok = false;
  ModelTexture anim = Make("anim", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(anim.skinframe_count, 2);
  EXPECT_EQ(anim.skinframes[0], nullptr);
  EXPECT_EQ(anim.skinframes[1], nullptr);
  ModelTexture loose = Make("textures/img", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(loose.skinframes[0], nullptr);
  EXPECT_EQ(loose.supercontents, 0x1001);
  EXPECT_EQ(out.Text(), "");
}

// One texture with a need is enough for the whole model: lit comes second in three rows and must
// not clear what the first texture asked for. Autosprite needs normals and tangents, the
// environment coordinates and the wave deformation normals alone.
TEST_F(ModelTextures, NormalAndTangentNeedsOfAModel) {
  struct Case {
    const char* names[2];
    int normals, tangents;
  } cases[] = {
      {{"auto", "lit"}, 1, 1},
      {{"env", "lit"}, 1, 0},
      {{"wavy", "lit"}, 1, 0},
      {{"lit", "blend"}, 0, 0},
  };
  for (const Case& c : cases) {
    ModelTexture textures[2];
    for (int i = 0; i < 2; i++) textures[i] = Make(c.names[i]);
    Model model{};
    // Both start at 1, so the zeros expected in the table show that the needs are worked out
    // afresh and not just raised.
    model.needs_normals = model.needs_tangents = 1;
    model.texture_count = 2;
    model.textures = textures;
    Mod_UpdateTextureFlags(&model);
    EXPECT_EQ(model.needs_normals, c.normals) << c.names[0];
    EXPECT_EQ(model.needs_tangents, c.tangents) << c.names[0];
  }
}

}  // namespace
