// Dynamic texture names: a "_dynamic/" name shows the grey texture until a
// texture is linked, linking reaches the picture and skin frames of that
// name, and the table holds 64 names: the next is refused with a message.
#include <gtest/gtest.h>
#include <string>
#include "cl_test_support.h"
#include "hud/draw.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "render/render.h"

namespace {

TEST(DynTexture, NamesShowGreyUntilLinkedAndTheTableHolds64) {
  ClTest_StartOnce();
  static RenderTexture grey, video;
  grey.inputwidth = grey.inputheight = 4;
  video.inputwidth = 320;
  video.inputheight = 240;
  r_texture_blankgrey128 = &grey;

  // Not dynamic names: the prefix is exact and case-sensitive.
  for (const char* name : {"", "_Dynamic/x", "dynamic/x", "gfx/x"}) EXPECT_EQ(CL_DynTextureLookup(name), nullptr);
  EXPECT_EQ(CL_DynTextureLookup(nullptr), nullptr);

  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video1"), &grey);
  CachePic* pic = Draw_CachePic("_dynamic/video1", 0);
  EXPECT_EQ(pic->texture, &grey);
  SkinFrame* skin = R_Skin_Find("_dynamic/video1", 0, 16, 16, 77, true);
  ASSERT_NE(skin, nullptr);
  CL_LinkDynTexture("_dynamic/video1", &video);
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/video1"), &video);
  EXPECT_EQ(pic->texture, &video);
  EXPECT_EQ(pic->width, 320);
  EXPECT_EQ(pic->height, 240);
  // The skin frame of that name shows it too and passes for no cached skin.
  EXPECT_EQ(skin->base, &video);
  EXPECT_EQ(skin->comparewidth + skin->compareheight + skin->comparecrc, 0);
  // Linked again, the picture is left alone.
  pic->width = 1;
  CL_LinkDynTexture("_dynamic/video1", &video);
  EXPECT_EQ(pic->width, 1);
  CL_ResetDynTextureLink("_dynamic/video1");
  EXPECT_EQ(pic->texture, &grey);

  {
    ConsoleCapture capture;
    CL_LinkDynTexture("gfx/video", &video);
    EXPECT_EQ(capture.Text(),
              "cl_finddyntexture: Bad dynamic texture name 'gfx/video'\n"
              "CL_LinkDynTexture: internal error in cl_finddyntexture!\n");
  }

  for (int i = 2; i <= 64; i++) {
    std::string name = "_dynamic/n" + std::to_string(i);
    ASSERT_EQ(CL_DynTextureLookup(name.c_str()), &grey) << name;
  }
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/n65"), nullptr);
  ConsoleCapture capture;
  CL_LinkDynTexture("_dynamic/n65", &video);
  EXPECT_EQ(capture.Text(), "CL_LinkDynTexture: internal error in cl_finddyntexture!\n");
  EXPECT_EQ(CL_DynTextureLookup("_dynamic/n64"), &grey);  // the names held still answer
  r_texture_blankgrey128 = nullptr;
}

}  // namespace
