// The model cache over a game directory written by Python: finding and
// creating records, the null model, missing and unknown files, reloading on
// a changed file, the purge across map changes, frame groups and the
// modellist and modelprecache commands.
#include <cstring>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "client/client.h"
#include "host/host.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "support/gl_recorder.h"

namespace {

// Every test works on a fresh scratch directory with its own copies of the model files and begins
// with no cached records. Tests reach the cache both through console commands and through direct
// calls, so a record left over from an earlier test would change printed text and counts.
class ModelCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("model_cache");
    RunPython(std::string(kPythonPrelude) + R"PY(
pk3('kv1/models.pk3', [('models/junk.mdl', bytes(64)), ('models/tiny.bin', b'abc')])
write('kv1/models/loose.mdl', b'\0' * 16)
write('kv1/models/junk2.mdl', b'\0' * 16)
write('kv1/models/junk2.mdl.framegroups', b'0 1\n')
write('kv1/models/thing.OBJ', b'KVPO')
)PY");
    // The static flag lets Mod_InitModels run for the first test only. FsTestStart runs for each
    // test, after the new directory has been filled.
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;  // no video mode in tests
      FsTestStart({"-nohome"});
      Mod_InitModels();
    } else {
      FsTestStart({"-nohome"});
    }
    // Every test starts from an empty cache.
    Mod_ClearUsedFlags();
    // Unloading drops the records whose used flag is clear, so the flags have to be cleared first
    // for this to empty the whole cache.
    Mod_UnloadUnusedModels();
  }
  // Some tests switch developer text on. Resetting it here holds even when an ASSERT leaves a test
  // early, and so keeps extra lines out of the next test's captured output.
  void TearDown() override { Cvar_SetQuickFloat(&developer, 0); }
  std::unique_ptr<ScratchDir> dir_;
};

// The span counts slots, not models: a slot may give null or a record with an empty name, and
// neither is counted.
int NamedRecords() {
  int count = 0;
  for (uint32_t i = 0; i < Mod_ModelSpan(); i++) {
    Model* model = Mod_ModelAt(i);
    if (model && model->name[0]) count++;
  }
  return count;
}

TEST_F(ModelCache, PrecacheAndListAnUnknownFileFromAPack) {
  ConsoleCapture out;
  RunCommand("modelprecache models/junk.mdl");
  RunCommand("modelprecache models/junk.mdl");  // checked again without a word
  Cvar_SetQuickFloat(&developer, 1);
  RunCommand("modelprecache models/junk.mdl");
  Cvar_SetQuickFloat(&developer, 0);
  // The listing shows 0K although the record has a pool, because nothing was allocated from it.
  RunCommand("modellist");
  EXPECT_EQ(out.Text(),
            "Mod_LoadModel: model \"models/junk.mdl\" is of unknown/unsupported type\n"
            "checking model models/junk.mdl\n"  // developer text
            "Loaded models:\n"
            "   0K models/junk.mdl\n");

  out.Clear();
  // Exactly one file name is accepted, so none and two both give the usage line.
  RunCommand("modelprecache");
  RunCommand("modelprecache a b");
  EXPECT_EQ(out.Text(), "usage: modelprecache <filename>\nusage: modelprecache <filename>\n");

  // Mod_ForName only looks a record up, so the values below are those that modelprecache left
  // behind.
  Model* model = Mod_ForName("models/junk.mdl", nullptr);
  EXPECT_TRUE(model->is_loaded);
  EXPECT_EQ(model->type, MODEL_NONE);
  EXPECT_NE(model->memory_pool, nullptr);
  EXPECT_EQ(model->file_crc, 0xD6DA) << "binascii.crc_hqx(bytes(64), 0xffff)";
  // A file of unknown type still counts as loaded and gets a default box from -16 to 16 on each
  // axis, but no render or trace callbacks. Code that calls those must test them for null.
  EXPECT_EQ(model->box_mins[0], -16);
  EXPECT_EQ(model->rotated_box_maxs[2], 16);
  EXPECT_EQ(model->radius, 16);
  EXPECT_EQ(model->Render, nullptr);
  EXPECT_EQ(model->TraceMovingLine, nullptr);
}

TEST_F(ModelCache, NullModelAndMissingFiles) {
  ConsoleCapture out;
  Model* null1 = Mod_LoadModel("null", 1, 0, nullptr);
  Model* null2 = Mod_LoadModel("null", 1, 1, nullptr);
  // The two loads differ in their third argument, yet must share one record.
  EXPECT_EQ(null1, null2);
  EXPECT_EQ(null1->type, MODEL_NULL);
  EXPECT_STREQ(null1->format_name, "null");
  // The null model is told apart from a missing file by its values: its CRC is -1 and its box is
  // empty, where a missing file has CRC 0 and the default 16 unit box.
  EXPECT_EQ(null1->file_crc, -1);
  EXPECT_EQ(null1->frame_count, 2);
  EXPECT_EQ(null1->skin_count, 1);
  EXPECT_EQ(null1->box_mins[0], 0);
  EXPECT_EQ(null1->yaw_box_maxs[1], 0);
  ASSERT_NE(null1->Render, nullptr);
  // The callback has to cope with a null entity.
  null1->Render(nullptr);

  // With 0 as second argument a missing file is not reported. The record is still finished with
  // default bounds, but has no pool, since there was nothing to read. The next load passes 1 and
  // gets the message.
  Model* quiet = Mod_LoadModel("models/absent.mdl", 0, 0, nullptr);
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(quiet->is_loaded);
  EXPECT_EQ(quiet->type, MODEL_NONE);
  EXPECT_EQ(quiet->memory_pool, nullptr);
  EXPECT_EQ(quiet->file_crc, 0);
  EXPECT_EQ(quiet->box_maxs[1], 16);
  EXPECT_EQ(quiet->radius, 16);

  Mod_LoadModel("models/gone.mdl", 1, 0, nullptr);
  EXPECT_EQ(out.Text(), "Mod_LoadModel: models/gone.mdl not found\n");

  out.Clear();
  Model* empty = Mod_ForName("", nullptr);
  // Host_Error comes back to its caller here, so Mod_ForName carries on and still has to return a
  // record.
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(out.Text(), "Host_Error: Mod_ForName: NULL name\n");
}

TEST_F(ModelCache, SubmodelsAreKeptApartByParent) {
  // Records are found by name and parent together. The same "*3" under two maps and under no
  // parent makes three records, and asking again with the same pair finds the first one.
  Model* a3 = Mod_ForName("*3", "maps/a.bsp");
  Model* b3 = Mod_ForName("*3", "maps/b.bsp");
  Model* bare = Mod_ForName("*3", nullptr);
  EXPECT_NE(a3, b3);
  EXPECT_NE(a3, bare);
  EXPECT_NE(b3, bare);
  EXPECT_EQ(Mod_ForName("*3", "maps/a.bsp"), a3);
  ASSERT_NE(a3->parent, nullptr);
  EXPECT_STREQ(a3->parent->name, "maps/a.bsp");
  EXPECT_FALSE(a3->parent->is_loaded) << "the parent is created, not loaded";
  EXPECT_EQ(bare->parent, nullptr);

  // A submodel is only marked used; no file of that name is ever read.
  RunPython(std::string(kPythonPrelude) + "write('kv1/*1', b'\\0' * 8)\n");
  ConsoleCapture out;
  // The file on disk does exist, so reading it would print the unknown type line and create a
  // pool. Empty output and a null pool show that it was left alone.
  Model* one = Mod_LoadModel("*1", 1, 1, "maps/a.bsp");
  EXPECT_FALSE(one->is_loaded);
  EXPECT_EQ(one->memory_pool, nullptr);
  EXPECT_EQ(out.Text(), "");
}

TEST_F(ModelCache, ReloadOnlyWhenTheFileChanged) {
  Cvar_SetQuickFloat(&developer, 1);  // names each check
  Model* model = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  // Pool and CRC are noted so that the later checks can tell a kept record from a reloaded one.
  MemPool* pool = model->memory_pool;
  int32_t crc = model->file_crc;
  ASSERT_NE(pool, nullptr);

  ConsoleCapture out;
  RunCommand("modelprecache models/loose.mdl");
  EXPECT_EQ(model->memory_pool, pool) << "unchanged file keeps the record";
  // Only the check is named. The unknown type line, which a second run of the loader would print,
  // is absent.
  EXPECT_EQ(out.Text(), "checking model models/loose.mdl\n");
  out.Clear();

  // Sixteen zero bytes become twenty letters, so both length and CRC differ from the loaded file.
  dir_->WriteFile("kv1/models/loose.mdl", std::string(20, 'x'));
  RunCommand("modelprecache models/loose.mdl");
  EXPECT_NE(model->file_crc, crc);
  // The pool is compared with null only, as a new pool could happen to get the address of the old
  // one.
  EXPECT_NE(model->memory_pool, nullptr);
  EXPECT_EQ(out.Text(),
            "checking model models/loose.mdl\n"
            "Mod_LoadModel: model \"models/loose.mdl\" is of unknown/unsupported type\n");

  // A file that disappears leaves a loaded model as it was.
  crc = model->file_crc;
  pool = model->memory_pool;
  ASSERT_EQ(remove("kv1/models/loose.mdl"), 0);
  Mod_LoadModel("models/loose.mdl", 1, 1, nullptr);
  EXPECT_EQ(model->file_crc, crc);
  EXPECT_EQ(model->memory_pool, pool);
}

TEST_F(ModelCache, PurgeKeepsOnlyWhatTheNewMapUses) {
  Model* map = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  Model* sub = Mod_ForName("*1", "models/loose.mdl");
  Mod_ForName("models/never_loaded.mdl", nullptr);
  Mod_LoadModel("models/junk.mdl", 0, 0, nullptr);
  Model* other_sub = Mod_ForName("*1", "models/junk.mdl");
  // The five are loose.mdl, its "*1", never_loaded.mdl, junk.mdl and its "*1".
  EXPECT_EQ(NamedRecords(), 5);

  // This follows a map change: clear all flags, load what the new map needs, then purge. Loading
  // sets the flag again for loose.mdl and its submodel, so three of the five records go.
  Mod_ClearUsedFlags();
  Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  Mod_LoadModel("*1", 0, 0, "models/loose.mdl");
  // A submodel marked used whose map is not used goes with its map.
  other_sub->is_used = 1;
  Mod_UnloadUnusedModels();
  EXPECT_EQ(NamedRecords(), 2);
  // Kept records stay at their address, so pointers taken before the purge, the submodel's parent
  // among them, remain valid.
  EXPECT_STREQ(map->name, "models/loose.mdl");
  EXPECT_TRUE(map->is_loaded);
  EXPECT_STREQ(sub->name, "*1");
  EXPECT_EQ(sub->parent, map);

  ConsoleCapture out;
  RunCommand("modellist");
  // The surviving "*1" is not listed, since the listing leaves submodels out.
  EXPECT_EQ(out.Text(), "Loaded models:\n   0K models/loose.mdl\n");
}

TEST_F(ModelCache, ListShowsPoolSizesAndSubmodels) {
  Model* model = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  // 1500 bytes are about 1.46K and are listed as 2K, so a started K counts as a whole one.
  MEM_ALLOC(model->memory_pool, 1500);
  model->submodel_count = 3;
  // Looked up but never loaded, this record has no pool and still appears, with 0K.
  Mod_ForName("models/notyet.mdl", nullptr);
  ConsoleCapture out;
  RunCommand("modellist");
  EXPECT_EQ(out.Text(), "Loaded models:\n   2K models/loose.mdl (3 submodels)\n   0K models/notyet.mdl\n");
}

TEST_F(ModelCache, ExtensionsAndMagicsChooseTheLoader) {
  // An OBJ name (any case) wins over the magic its text starts with; a file
  // too short for a word matches no row.
  ConsoleCapture out;
  Model* obj = Mod_LoadModel("models/thing.OBJ", 0, 0, nullptr);
  // The three bytes are fewer than a magic needs. Only this file is reported; the OBJ one loads
  // without a word.
  Model* tiny = Mod_LoadModel("models/tiny.bin", 0, 0, nullptr);
  EXPECT_EQ(out.Text(), "Mod_LoadModel: model \"models/tiny.bin\" is of unknown/unsupported type\n");
  EXPECT_TRUE(obj->is_loaded);
  EXPECT_STREQ(obj->format_name, "OBJ");
  EXPECT_TRUE(tiny->is_loaded) << "a file shorter than a word is still finished";
}

TEST_F(ModelCache, ModelWithoutPosesGetsNoFrameGroups) {
  ConsoleCapture out;
  // A frame groups file lies beside this model, but no loader gave the model poses, so there is
  // nothing for the groups to point at and the scene array stays null.
  Model* model = Mod_LoadModel("models/junk2.mdl", 0, 0, nullptr);
  EXPECT_EQ(model->frame_count, 0);
  EXPECT_EQ(model->frame_scenes, nullptr);
  EXPECT_EQ(out.Text(), "Mod_LoadModel: model \"models/junk2.mdl\" is of unknown/unsupported type\n");
}

TEST_F(ModelCache, RendererRestartUnloadsAndReloadsUsedModels) {
  Model* model = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  Model* sub = Mod_ForName("*2", "models/loose.mdl");
  // Shutdown frees the data but keeps the record, its name, used flag and parent link, so
  // Mod_RenderStart can load the same file into the same record.
  Mod_RenderShutdown();
  EXPECT_FALSE(model->is_loaded);
  EXPECT_EQ(model->memory_pool, nullptr);
  EXPECT_STREQ(model->name, "models/loose.mdl");
  EXPECT_TRUE(model->is_used);
  EXPECT_EQ(sub->parent, model);

  ConsoleCapture out;
  Mod_RenderStart();
  EXPECT_TRUE(model->is_loaded);
  EXPECT_NE(model->memory_pool, nullptr);
  EXPECT_FALSE(sub->is_loaded) << "submodels are filled by their map";
  // The repeated message shows that the file was really read again.
  EXPECT_EQ(out.Text(), "Mod_LoadModel: model \"models/loose.mdl\" is of unknown/unsupported type\n");
}

TEST_F(ModelCache, SubmodelsDoNotFreeTheirMapsBuffers) {
  GLRecorder_StartBackend(1);
  Model* map = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  map->vertex_buffer = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, nullptr, 12, map->name);
  map->elements16_buffer = R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, nullptr, 6, map->name);
  Model* sub = Mod_ForName("*1", "models/loose.mdl");
  sub->vertex_buffer = map->vertex_buffer;  // a clone copies its map's record
  sub->elements16_buffer = map->elements16_buffer;
  // Marked loaded so that shutdown handles the clone as a loaded model as well.
  sub->is_loaded = 1;
  Mod_RenderShutdown();  // unloads both; the buffers are freed once
  EXPECT_EQ(sub->vertex_buffer, 0);
  EXPECT_EQ(map->vertex_buffer, 0);
  // Two records hold the same two buffers. Freeing them through both would give four deletes
  // instead of two.
  EXPECT_EQ(GLRecorder_Named("glDeleteBuffersARB").size(), 2u);
  GLRecorder_Stop();
}

TEST_F(ModelCache, NewMapClearsStainMaps) {
  Model* model = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  // Two by three samples of three bytes make 18. The extra byte stays zero unless the clearing
  // runs past the end.
  unsigned char stains[2 * 3 * 3 + 1] = {};
  SurfaceLightmapInfo info = {};
  info.stain_samples = stains;
  info.extents[0] = 16;  // two samples wide
  info.extents[1] = 32;  // three high
  // The first surface has no lightmap info and must be skipped, so its update flag stays 0 while
  // the second one's becomes 1.
  ModelSurface surfaces[2] = {};
  surfaces[1].lightmap_info = &info;
  unsigned char flags[2] = {};
  model->surfaces = surfaces;
  model->all_surface_count = 2;
  model->m1_lightmap_update_flags = flags;
  // Registered only if no earlier code in this process has done so.
  if (!Cvar_Lookup("cl_stainmaps_clearonload")) Cvar_RegisterVariable(&cl_stainmaps_clearonload);
  Mod_RenderNewMap();
  for (int i = 0; i < 18; i++) EXPECT_EQ(stains[i], 255) << i;
  EXPECT_EQ(stains[18], 0);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  // These arrays live on this test's stack, while the record lasts until the next purge, so it
  // must let go of them before the test returns.
  model->surfaces = nullptr;
  model->m1_lightmap_update_flags = nullptr;
}

TEST_F(ModelCache, NewMapKeepsTheSkinFramesOfLoadedModels) {
  Model* model = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
  const unsigned char pixel[4] = {1, 2, 3, 255};
  ModelTexture texture = {};
  texture.skinframe_count = texture.backgroundskinframe_count = 1;
  texture.skinframes[0] = R_Skin_LoadRGBA("kept/front", 0, pixel, 1, 1);
  texture.backgroundskinframes[0] = R_Skin_LoadRGBA("kept/back", 0, pixel, 1, 1);
  SkinFrame* other = R_Skin_LoadRGBA("dropped", 0, pixel, 1, 1);
  model->textures = &texture;
  model->texture_count = 1;
  // Moving the sequence on makes all three frames out of date. Mod_RenderNewMap has to mark the
  // model's front and background frames with the new number before the purge, which drops whatever
  // still carries an old one.
  R_Skin_NextLoadSequence();
  Mod_RenderNewMap();
  R_Skin_Purge();
  EXPECT_EQ(texture.skinframes[0]->loadsequence, R_Skin_LoadSequence());
  EXPECT_EQ(texture.backgroundskinframes[0]->loadsequence, R_Skin_LoadSequence());
  EXPECT_EQ(other->loadsequence, 0);
  // The texture is a local too, so the record must not keep pointing at it.
  model->textures = nullptr;
  model->texture_count = 0;
}

class FrameGroups : public ModelCache {
 protected:
  void SetUp() override {
    // The base has to run first: it writes the file that is loaded next.
    ModelCache::SetUp();
    model_ = Mod_LoadModel("models/loose.mdl", 0, 0, nullptr);
    // The file has no poses of its own, so twelve are claimed by hand. Valid first frames are then
    // 0 to 11.
    model_->pose_count = 12;
  }
  Model* model_ = nullptr;
};

TEST_F(FrameGroups, LinesBecomeClampedScenes) {
  // A line holds first frame, frame count, rate and loop. The second asks for 5 frames from 10,
  // but only 12 - 10 = 2 exist, so its count is cut to 2. Its missing rate and loop become 20 and
  // 1.
  Mod_ApplyFrameGroups(model_, "0 10 15 1\n10 5\n");
  ASSERT_EQ(model_->frame_count, 2);
  const AnimScene* s = model_->frame_scenes;
  EXPECT_STREQ(s[0].name, "groupified_0_anim");
  EXPECT_EQ(s[0].firstframe, 0);
  EXPECT_EQ(s[0].framecount, 10);
  EXPECT_EQ(s[0].framerate, 15);
  EXPECT_EQ(s[0].loop, 1);
  EXPECT_STREQ(s[1].name, "groupified_1_anim");
  EXPECT_EQ(s[1].firstframe, 10);
  EXPECT_EQ(s[1].framecount, 2);
  EXPECT_EQ(s[1].framerate, 20);
  EXPECT_EQ(s[1].loop, 1);

  // Each value is pulled into range: rate 0.5 rises to 1, first frame -4 becomes 0 with its count
  // of 0 raised to 1, and first frame 40 becomes 11, which leaves room for one frame.
  Mod_ApplyFrameGroups(model_, "0 10 0.5 0\n-4 0\n40 9\n");
  ASSERT_EQ(model_->frame_count, 3);
  // Fetched again, since applying groups can replace the array.
  s = model_->frame_scenes;
  EXPECT_EQ(s[0].framerate, 1);
  EXPECT_EQ(s[0].loop, 0);
  EXPECT_EQ(s[1].firstframe, 0);
  EXPECT_EQ(s[1].framecount, 1);
  EXPECT_EQ(s[2].firstframe, 11);
  EXPECT_EQ(s[2].framecount, 1);
}

TEST_F(FrameGroups, UnfinishedAndMissingCounts) {
  ConsoleCapture out;
  Mod_ApplyFrameGroups(model_, "0 4\n20 4");
  EXPECT_EQ(model_->frame_count, 1) << "a last line without a line end is dropped";

  // The line "3" has no count and is skipped, so "1 2" becomes scene 0.
  Mod_ApplyFrameGroups(model_, "3\n1 2\n");
  EXPECT_EQ(model_->frame_count, 1);
  EXPECT_EQ(model_->frame_scenes[0].firstframe, 1);
  EXPECT_EQ(out.Text(),
            "framegroups file: missing number of frames\nframegroups file: missing number of frames\n");

  out.Clear();
  const AnimScene* before = model_->frame_scenes;
  // Blank lines and an unfinished one give no scene. The model then keeps the scenes and count it
  // had.
  Mod_ApplyFrameGroups(model_, "\n\n7");
  EXPECT_EQ(out.Text(), "no scene found in framegroups file, aborting\n");
  EXPECT_EQ(model_->frame_scenes, before);
  EXPECT_EQ(model_->frame_count, 1);
}

}  // namespace
