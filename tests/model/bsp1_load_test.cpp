// First-generation maps written by nfmap, loaded through the model cache:
// the developer statistics and modellist lines, the .lit side-file rules,
// visibility overruns, broken files (edge indexes, looping trees, head
// nodes), WAD3 names with paths, line, box and point queries against the
// room's geometry as the description states it, and the collision
// hierarchy's line traces against the clip hulls'.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "host/wad.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"

namespace {

// The room's interior is the box below; the walls, floor and ceiling around
// it are solid, and the water fills one corner of the floor.
constexpr float kRoomLo[3] = {-256, -256, 0}, kRoomHi[3] = {256, 256, 256};
constexpr float kWaterLo[3] = {-256, -256, 0}, kWaterHi[3] = {-128, -128, 64};

// One description serves both file versions. Its two lights use styles 0 and 5, which gives the
// world two style records, and the door becomes submodel "*1".
std::string RoomSource(int version) {
  return "version " + std::to_string(version) +
         "\n"
         "texture wall 64 64\n"
         "texture *water 64 64\n"
         "room -256 -256 0 256 256 256\n"
         "water -256 -256 0 -128 -128 64 *water\n"
         "light 0 0 200\n"
         "light -200 0 64 style 5 level 150\n"
         "door 100 100 0 164 116 128 wall\n";
}

// Passing lit both asks nfmap for the coloured light file and receives it. A warning from the
// builder counts as a failure too, but the checks are EXPECTs, so the function still returns
// whatever bytes came out.
std::vector<unsigned char> BuildMap(const std::string& source, std::vector<unsigned char>* lit = nullptr) {
  NfMapOptions options;
  options.write_lit = lit != nullptr;
  NfMapOutput out;
  std::string error;
  EXPECT_TRUE(NfMap_Build(source, "room.txt", options, &out, &error)) << error;
  EXPECT_TRUE(out.warnings.empty());
  if (lit) *lit = out.lit;
  return out.bsp;
}

struct Lump {
  int32_t offset, length;
};
// The header is a four-byte version followed by eight-byte entries of offset and length. Lump 8,
// for example, has its offset at byte 68 and its length at byte 72; the tests that damage a map
// write to these same positions.
Lump LumpOf(const std::vector<unsigned char>& bsp, int index) {
  return {Bytes_LittleLong(&bsp[4 + 8 * index]), Bytes_LittleLong(&bsp[8 + 8 * index])};
}

// Tests write a map under kv1/maps with Write and read it back with Load. The model cache outlives
// a single test, so the fixture empties it at the start of each one.
class Bsp1Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp1_load");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
    // Many tests reuse the name maps/room.bsp; without this, one could meet the model that an
    // earlier test left in the cache.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Creates the maps directory when needed, stores the bytes, then restarts the file system so
  // that the next load works from the new contents. It can be called repeatedly, both to add side
  // files and to replace a map.
  void Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    RunPython("import os\nos.makedirs('kv1/maps', exist_ok=True)\n");
    dir_->WriteFile(name, std::string(bytes.begin(), bytes.end()));
    FsTestStart({"-nohome"});
  }
  Model* Load(const std::string& name) { return Mod_LoadModel(name.c_str(), 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(Bsp1Load, Version29WithLitLoadsAsWorldWithStatsAndModellist) {
  std::vector<unsigned char> lit;
  Write("kv1/maps/room.bsp", BuildMap(RoomSource(29), &lit));
  ASSERT_FALSE(lit.empty());
  Write("kv1/maps/room.lit", lit);
  Write("kv1/maps/room.dlit", lit);  // same layout: directions instead of colours
  // Both developer settings are raised just for the load, so that the side-file and statistics
  // lines are printed, and dropped again before the checks.
  Cvar_SetQuick(&developer, "1");
  Cvar_SetQuick(&developer_loading, "1");
  ConsoleCapture out;
  Model* model = Load("maps/room.bsp");
  Cvar_SetQuick(&developer, "0");
  Cvar_SetQuick(&developer_loading, "0");
  std::string text = out.Text();
  EXPECT_NE(text.find("loaded maps/room.lit\nloaded maps/room.dlit\n"), std::string::npos) << text;
  char stats[512];
  // The expected line is put together from the loaded model's own counts, so this checks that text
  // and model agree, not that the room has a particular number of faces.
  snprintf(stats, sizeof(stats),
           "Stats for m1bsp model \"maps/room.bsp\": %i faces, %i nodes, %i leafs, %i visleafs, %i visleafportals, "
           "mesh: %i vertices, %i triangles, %i surfaces\n",
           model->surface_count, model->node_count, model->leaf_count, model->pvs_cluster_count, model->portal_count,
           model->vertex_count, model->triangle_count, model->surface_count);
  EXPECT_NE(text.find(stats), std::string::npos) << text;
  EXPECT_EQ(text.find("Host_Error"), std::string::npos) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;

  EXPECT_EQ(model->type, MODEL_M1BSP);
  EXPECT_STREQ(model->format_name, "M1BSP");
  EXPECT_EQ(model->centre_origin, 1);
  ASSERT_EQ(model->submodel_count, 2);
  // Submodel 0 is the world itself. The door is a separate model struct that belongs to the world:
  // it has a parent but no memory pool, and it offers box traces but no visibility lookup.
  EXPECT_EQ(model->submodel_models[0], model);
  Model* door = model->submodel_models[1];
  EXPECT_STREQ(door->name, "*1");
  EXPECT_EQ(door->parent, model);
  EXPECT_EQ(door->memory_pool, nullptr);
  EXPECT_EQ(door->PVSForPoint, nullptr);
  EXPECT_NE(door->TraceMovingBox, nullptr);
  // The door spans x from 100 and z up to 128 in the description, hence 99 and 129 here.
  EXPECT_EQ(door->box_mins[0], 99);  // the file's box widened by one
  EXPECT_EQ(door->box_maxs[2], 129);
  // Visibility is kept as expanded rows in pvs_rows, so no pointer to the packed lump is expected
  // after the load.
  EXPECT_EQ(model->m1_vis_data, nullptr);
  EXPECT_EQ(model->water_alpha_supported, 1) << "the water leaf sees the room's empty leaves";
  ASSERT_NE(model->m1_light_data, nullptr);
  EXPECT_EQ(model->deluxe_mapping, 1);
  EXPECT_EQ(model->deluxe_mapping_model_space, 0);
  ASSERT_NE(model->m1_deluxe_data, nullptr);
  // The .lit file starts with an eight-byte header; the colours after it must arrive unchanged.
  EXPECT_EQ(memcmp(model->m1_light_data, lit.data() + 8, lit.size() - 8), 0);
  // One record per style in use, in style order, listing every surface of
  // the world that uses it.
  ASSERT_EQ(model->m1_light_style_count, 2);
  for (int r = 0; r < 2; r++) {
    const LightStyleSurfaces& record = model->m1_light_styles[r];
    EXPECT_EQ(record.style, r ? 5 : 0);
    std::vector<int32_t> expected;
    // Surfaces are walked in index order, so the record has to list them in that order as well,
    // not just contain the same set.
    for (int32_t i = model->first_surface; i < model->first_surface + model->surface_count; i++)
      for (int slot = 0; slot < 4; slot++)
        if (model->surfaces[i].lightmap_info->styles[slot] == record.style) expected.push_back(i);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<int32_t>(record.surfaces, record.surfaces + record.surface_count), expected);
  }

  // Lightmap blocks: texture-space bounds snapped outward to 16 units, every
  // vertex's sample inside its block and its atlas coordinates inside the
  // atlas texture.
  int lightmapped = 0;
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    const ModelSurface& surface = model->surfaces[i];
    const SurfaceLightmapInfo* info = surface.lightmap_info;
    for (int j = 0; j < 2; j++) {
      double lo = 1e30, hi = -1e30;
      for (int32_t v = surface.first_vertex; v < surface.first_vertex + surface.vertex_count; v++) {
        const float* p = model->positions + 3 * v;
        // Each axis of the texture projection has four numbers: three for the direction and one
        // for the shift added after the dot product.
        const float* vec = info->texinfo->vecs[j];
        double value = vec[0] * p[0] + vec[1] * p[1] + vec[2] * p[2] + vec[3];
        lo = std::min(lo, value);
        hi = std::max(hi, value);
      }
      // With values from -10 to 100, the minimum snaps to -16 and the upper end to 112, so the
      // extent is 128.
      EXPECT_EQ(info->texture_mins[j], std::floor(lo / 16) * 16) << i;
      EXPECT_EQ(info->extents[j], std::ceil(hi / 16) * 16 - info->texture_mins[j]) << i;
    }
    // The bounds above hold for every surface; the checks below are only for those flagged for a
    // lightmap update. The count makes sure that at least one was reached.
    if (!model->m1_lightmap_update_flags[i]) continue;
    lightmapped++;
    int ssize = (info->extents[0] >> 4) + 1, tsize = (info->extents[1] >> 4) + 1;
    for (int32_t v = surface.first_vertex; v < surface.first_vertex + surface.vertex_count; v++) {
      // Offsets are in bytes, three per sample. Extents of 128 by 64 give 9 by 5 samples, so a
      // valid offset lies from 0 to 134.
      EXPECT_GE(model->lightmap_offsets[v], 0);
      EXPECT_LT(model->lightmap_offsets[v], 3 * ssize * tsize);
      for (int k = 0; k < 2; k++) {
        EXPECT_GT(model->lightmap_texcoords[2 * v + k], 0);
        EXPECT_LT(model->lightmap_texcoords[2 * v + k], 1);
      }
    }
  }
  EXPECT_GT(lightmapped, 0);
  EXPECT_GT(model->lightmap_texture_count, 0);

  // The load's output is dropped so that the modellist text can be compared as a whole. That exact
  // match also shows that the door is not listed on a line of its own.
  out.Clear();
  RunCommand("modellist");
  char line[256];
  // The pool size is rounded up to whole kilobytes: 1025 bytes are shown as 2K.
  snprintf(line, sizeof(line), "%4iK maps/room.bsp (2 submodels)\n",
           static_cast<int>((model->memory_pool->totalsize + 1023) / 1024));
  EXPECT_EQ(out.Text(), std::string("Loaded models:\n") + line);
}

// Shadow volumes find their silhouette through the world shadow mesh's
// neighbours: the two triangles of a face share an edge, every link is
// mutual, and no triangle is its own neighbour.
TEST_F(Bsp1Load, WorldShadowMeshKnowsItsTriangleNeighbours) {
  Write("kv1/maps/room.bsp", BuildMap(RoomSource(29)));
  Model* model = Load("maps/room.bsp");
  ASSERT_NE(model, nullptr);
  const ShadowMesh* mesh = model->shadow_mesh;
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->neighbors, nullptr);
  // Three entries per triangle, one for each edge, holding the index of the triangle across that
  // edge or a negative number when there is none.
  const int32_t* n = mesh->neighbors;
  for (int t = 0; t < mesh->triangle_count; t++)
    for (int k = 0; k < 3; k++) {
      const int32_t other = n[3 * t + k];
      if (other < 0) continue;
      ASSERT_LT(other, mesh->triangle_count);
      EXPECT_NE(other, t);
      // The link has to be mutual: t must appear among the other triangle's three entries, on
      // whichever edge that may be.
      EXPECT_TRUE(std::find(n + 3 * other, n + 3 * other + 3, t) != n + 3 * other + 3) << t << " " << other;
    }
  // The diagonal of each quad is shared; a liquid's top, drawn from both
  // sides, has four triangles on each edge and so no neighbours.
  int linked = 0, quads = 0;
  for (int i = 0; i < model->surface_count; i++) {
    const ModelSurface& s = model->surfaces[i];
    // Only faces of two triangles are looked at. Their elements lie one after the other, so b is
    // triangle t + 1.
    if (s.triangle_count != 2) continue;
    const int t = s.first_shadow_triangle;
    const int32_t* a = mesh->elements32 + 3 * t;
    const int32_t* b = a + 3;
    // Edge k runs from corner k to the next, wrapping from 2 to 0. When both corners also occur in
    // the second triangle, this edge is the diagonal, and entry k should name t + 1.
    for (int k = 0; k < 3; k++)
      if (std::find(b, b + 3, a[k]) != b + 3 && std::find(b, b + 3, a[(k + 1) % 3]) != b + 3) {
        quads++;
        linked += n[3 * t + k] == t + 1;
      }
  }
  // The bar is more than half, not all, because the liquid quads are counted in quads but have no
  // links.
  EXPECT_GT(linked, quads / 2);
}

TEST_F(Bsp1Load, ReloadThatIsRefusedLeavesNoCloneOnTheOldArrays) {
  std::vector<unsigned char> bsp = BuildMap(RoomSource(29));
  Write("kv1/maps/room.bsp", bsp);
  Model* door = Load("maps/room.bsp")->submodel_models[1];
  ASSERT_NE(door->surfaces, nullptr);
  // Byte 120 of the header is the length of lump 14, the models. With it at zero the second load
  // must refuse the map.
  Bytes_StoreLittleLong(&bsp[8 + 8 * 14], 0);  // no models any more
  Write("kv1/maps/room.bsp", bsp);
  // Nothing is unloaded between the two loads, so the door from the first one is still in the
  // cache when its parent is loaded again.
  Model* map = Load("maps/room.bsp");
  EXPECT_EQ(map->TraceMovingLine, nullptr);
  // The same struct must come back, since callers may hold a pointer to it across the reload.
  EXPECT_EQ(Mod_ForName("*1", "maps/room.bsp"), door);
  EXPECT_EQ(door->parent, map);
  // The door's arrays belonged to the world's first load. They must be null now, as a kept pointer
  // would reach into data that the reload replaced.
  EXPECT_EQ(door->surfaces, nullptr);
  EXPECT_EQ(door->nodes, nullptr);
  EXPECT_EQ(door->TraceMovingBox, nullptr);
}

TEST_F(Bsp1Load, LitSideFileRules) {
  std::vector<unsigned char> lit;
  std::vector<unsigned char> bsp = BuildMap(RoomSource(29), &lit);
  // Version 29 stores one grey byte per sample and the .lit file three, so a matching .lit is 8 +
  // 3 * lightlength bytes long.
  int32_t lightlength = LumpOf(bsp, 8).length;
  std::vector<unsigned char> version2 = lit;
  // The version is the second four-byte field of the .lit header.
  Bytes_StoreLittleLong(&version2[4], 2);
  // Three bytes short is exactly one colour sample missing, so only the size check can notice it.
  std::vector<unsigned char> shortfile(lit.begin(), lit.end() - 3);
  // Just the header, with no colours behind it; this case has a message of its own, apart from the
  // wrong-size one.
  std::vector<unsigned char> empty(lit.begin(), lit.begin() + 8);
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    std::string message;
  } cases[] = {
      {"version 2", version2, "Unknown .lit file version (2)\n"},
      {"wrong size", shortfile,
       "Corrupt .lit file (file size " + std::to_string(lit.size() - 3) + " bytes, should be " +
           std::to_string(8 + 3 * lightlength) + " bytes), ignoring\n"},
      {"8 bytes", empty, "Empty .lit file, ignoring\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("kv1/maps/room.bsp", bsp);
    Write("kv1/maps/room.lit", c.file);
    Write("kv1/maps/room.dlit", lit);  // never read without an accepted .lit
    ConsoleCapture out;
    Model* model = Load("maps/room.bsp");
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << out.Text();
    ASSERT_NE(model->m1_light_data, nullptr);
    EXPECT_EQ(model->deluxe_mapping, 0);
    // Grey light from the map's own lump.
    const unsigned char* lump = &bsp[LumpOf(bsp, 8).offset];
    // Each grey byte is spread over red, green and blue, so lump byte i fills bytes 3 * i to 3 * i
    // + 2. The step of 97 only thins out the comparison.
    for (int i = 0; i < lightlength; i += 97)
      for (int k = 0; k < 3; k++) ASSERT_EQ(model->m1_light_data[3 * i + k], lump[i]);
    // The map itself is the same in all cases and only the .lit differs, so the model is dropped
    // to make the next case load from scratch.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
}

// Leaf i's record in the leafs lump.
unsigned char* LeafRecord(std::vector<unsigned char>& bsp, int i) { return &bsp[LumpOf(bsp, 10).offset + 28 * i]; }

TEST_F(Bsp1Load, VisibilityRowThatOverrunsIsReportedAndKeepsTheRestVisible) {
  std::vector<unsigned char> bsp = BuildMap(RoomSource(29));
  // A visibility lump of its own at the end of the file: leaf 1's row is one
  // zero run far longer than any row.
  Bytes_StoreLittleLong(&bsp[4 + 8 * 4], static_cast<uint32_t>(bsp.size()));
  Bytes_StoreLittleLong(&bsp[8 + 8 * 4], 2);
  // In packed visibility a zero byte is followed by a count of zero bytes, so these two bytes
  // stand for 255 of them.
  bsp.push_back(0);
  bsp.push_back(255);
  // Bytes 4 to 7 of a leaf record are its offset into the visibility lump. Leaf 1 now starts at
  // the run just added.
  Bytes_StoreLittleLong(LeafRecord(bsp, 1) + 4, 0);
  Write("kv1/maps/room.bsp", bsp);
  ConsoleCapture out;
  Model* model = Load("maps/room.bsp");
  int rowbytes = model->pvs_row_bytes;
  // The run overruns only when a row is shorter than 255 bytes; a much larger room would make the
  // test meaningless.
  ASSERT_LT(rowbytes, 255);
  EXPECT_NE(out.Text().find("Mod_M1BSP_DecompressVis: output overrun on model \"maps/room.bsp\" (decompressed " +
                            std::to_string(rowbytes) + " of " + std::to_string(rowbytes) + " output bytes)\n"),
            std::string::npos)
      << out.Text();
  // The rows start with leaf 1, as leaf 0 is the shared solid leaf, so the first rowbytes bytes
  // are the damaged row.
  for (int b = 0; b < rowbytes; b++) EXPECT_EQ(model->pvs_rows[b], 0) << "the row is filled to its end first";
}

using Bytes = std::vector<unsigned char>;

// The first face record with a light style in use.
size_t LitFace(const Bytes& bsp) {
  Lump faces = LumpOf(bsp, 7);
  // Face records are 20 bytes long, with the first style at byte 12 and the light offset at byte
  // 16. A face counts as lit when that style is not 255 and the offset is not negative.
  for (int32_t at = faces.offset; at < faces.offset + faces.length; at += 20)
    if (bsp[at + 12] != 255 && Bytes_LittleLong(&bsp[at + 16]) >= 0) return static_cast<size_t>(at);
  // ADD_FAILURE does not stop the test, so the first face is returned to give the caller an offset
  // inside the lump.
  ADD_FAILURE() << "no lit face";
  return static_cast<size_t>(faces.offset);
}

TEST_F(Bsp1Load, WaterThatSeesNoEmptyLeafCannotBeTransparent) {
  Bytes bsp = BuildMap(RoomSource(29));
  // Every water leaf's row becomes one zero run: it sees nothing.
  uint32_t zerorun = static_cast<uint32_t>(bsp.size());
  Bytes_StoreLittleLong(&bsp[4 + 8 * 4], zerorun);
  Bytes_StoreLittleLong(&bsp[8 + 8 * 4], 2);
  bsp.push_back(0);
  bsp.push_back(255);
  int water = 0;
  for (int32_t i = 0; i < LumpOf(bsp, 10).length / 28; i++)
    if (Bytes_LittleLong(LeafRecord(bsp, i)) == M1_CONTENTS_WATER) {
      Bytes_StoreLittleLong(LeafRecord(bsp, i) + 4, 0);
      water++;
    } else {
      // An offset of -1 means that the leaf has no row and sees everything. The old offsets could
      // not stay, because the lump is now just two bytes long.
      Bytes_StoreLittleLong(LeafRecord(bsp, i) + 4, static_cast<uint32_t>(-1));
    }
  // Without a water leaf the result would say nothing about what water can see.
  ASSERT_GT(water, 0);
  Write("kv1/maps/room.bsp", bsp);
  EXPECT_EQ(Load("maps/room.bsp")->water_alpha_supported, 0);
}

TEST_F(Bsp1Load, BrokenFilesAreReportedAndRepairedOrRefused) {
  Bytes good = BuildMap(RoomSource(29));
  // Each case damages one thing in a fresh copy of the good map. The message is searched for as a
  // part of the output, so an empty one matches anything. A null repaired means that nothing more
  // is checked about the loaded model.
  struct Case {
    const char* what;
    void (*spoil)(Bytes& bsp);
    const char* message;
    bool refused;                     // the map gets no query slots
    bool (*repaired)(const Model* m, const Bytes& file);  // what the load made of it, when it went on
  } cases[] = {
      {"surface edge INT_MIN", [](Bytes& b) { Bytes_StoreLittleLong(&b[LumpOf(b, 13).offset], 0x80000000u); },
       "Mod_M1BSP_LoadSurfedges: maps/room.bsp has invalid edge index -2147483648 in surfedge 0", false,
       [](const Model* m, const Bytes&) { return m->m1_surfedges[0] == 0; }},
      {"surface edge past the edges",
       [](Bytes& b) {
         // Edges take four bytes, and a negative index means that the edge is walked backwards.
         // With 100 edges the lowest valid index is -99, so -100 is the first one outside. This is
         // the second surfedge, hence entry 1 in the check.
         Bytes_StoreLittleLong(&b[LumpOf(b, 13).offset + 4], static_cast<uint32_t>(-(LumpOf(b, 12).length / 4)));
       },
       "has invalid edge index", false, [](const Model* m, const Bytes&) { return m->m1_surfedges[1] == 0; }},
      {"face of two edges", [](Bytes& b) { Bytes_StoreLittleShort(&b[LumpOf(b, 7).offset + 8], 2); }, "", false,
       [](const Model* m, const Bytes&) {
         // Its two vertices get no normals or texture vectors: they read zero.
         for (const float* array : {m->normals, m->s_vectors, m->t_vectors})
           for (int i = 0; i < 6; i++)
             if (array[i] != 0) return false;
         // The face makes no triangles but still takes up its two vertices, so the next face
         // starts at triangle 0 and vertex 2.
         return m->surfaces[0].triangle_count == 0 && m->surfaces[0].vertex_count == 2 &&
                m->surfaces[1].first_triangle == 0 && m->surfaces[1].first_vertex == 2;
       }},
      {"lit face with its light past the light data",
       [](Bytes& b) { Bytes_StoreLittleLong(&b[LitFace(b) + 16], static_cast<uint32_t>(LumpOf(b, 8).length)); },
       "has light samples outside the light data", false,
       [](const Model* m, const Bytes& b) {
         // Turns the byte position of the lit face back into its index, at 20 bytes per face.
         size_t face = (LitFace(b) - static_cast<size_t>(LumpOf(b, 7).offset)) / 20;
         return m->surfaces[face].lightmap_info->samples == nullptr;
       }},
      {"texinfo naming a missing texture",
       [](Bytes& b) { Bytes_StoreLittleLong(&b[LumpOf(b, 6).offset + 32], 999); },
       "error in model \"maps/room.bsp\": invalid miptex index 999(of ", false,
       [](const Model* m, const Bytes&) {
         int fallback = m->texture_count - ((m->m1_texinfos[0].flags & 1) ? 1 : 2);
         return m->m1_texinfos[0].texture == &m->textures[fallback];
       }},
      {"node child past the leafs",
       [](Bytes& b) {
         // A child that names a leaf is stored as 65535 minus the leaf's index. With 10 leaves
         // this writes 65525, which reads back as leaf 10, one past the last. Byte 6 of the record
         // is the second child.
         Bytes_StoreLittleShort(&b[LumpOf(b, 5).offset + 6], static_cast<uint32_t>(65535 - LumpOf(b, 10).length / 28));
       },
       "Mod_M1BSP_LoadNodes: invalid leaf index ", false,
       [](const Model* m, const Bytes&) { return m->nodes[0].children[1] == &m->leafs[0]; }},
      {"ragged vertex lump", [](Bytes& b) { Bytes_StoreLittleLong(&b[8 + 8 * 3], LumpOf(b, 3).length - 1); },
       "Host_Error: Mod_M1BSP_LoadVertexes: funny lump size in maps/room.bsp", false,
       [](const Model* m, const Bytes&) {
         // The whole records stay; edges that named the dropped vertex become (0, 0).
         for (int32_t i = 0; i < 2 * m->m1_edge_count; i++)
           if (m->m1_edges[i] >= m->m1_vertex_count) return false;
         return m->m1_vertex_count > 0;
       }},
      {"door's face range past the faces",
       [](Bytes& b) { Bytes_StoreLittleLong(&b[LumpOf(b, 14).offset + 64 + 60], 0x7FFFFFF0); },
       "Mod_M1BSP_Load: maps/room.bsp has an invalid face range in model 1\n", false,
       [](const Model* m, const Bytes&) { return m->submodel_models[1]->surface_count == 0; }},
      {"more visleafs than leafs", [](Bytes& b) { Bytes_StoreLittleLong(&b[LumpOf(b, 14).offset + 52], 100000); },
       "Mod_M1BSP_LoadLeafs: maps/room.bsp claims 100000 visleafs but has ", false,
       [](const Model* m, const Bytes&) { return m->pvs_cluster_count == m->leaf_count; }},
      {"node child pointing back at the root",
       [](Bytes& b) { Bytes_StoreLittleShort(&b[LumpOf(b, 5).offset + 24 + 4], 0); },
       "Mod_M1BSP_LoadNodes: maps/room.bsp has a broken node tree", true, nullptr},
      {"clip node looping on itself", [](Bytes& b) { Bytes_StoreLittleShort(&b[LumpOf(b, 9).offset + 4], 0); },
       "Mod_M1BSP_LoadClipnodes: maps/room.bsp has a broken clipping hull (the tree loops back on itself)", true,
       nullptr},
      {"hull head past the clip nodes",
       [](Bytes& b) {
         // Clip nodes take eight bytes, so this head node equals their count, one past the last
         // valid index.
         Bytes_StoreLittleLong(&b[LumpOf(b, 14).offset + 40], static_cast<uint32_t>(LumpOf(b, 9).length / 8));
       },
       "has invalid head nodes in model 0", true, nullptr},
      {"lump past the end of the file",
       [](Bytes& b) { Bytes_StoreLittleLong(&b[8 + 8 * 3], static_cast<uint32_t>(b.size())); },
       "Mod_M1BSP_Load: maps/room.bsp has lump 3 outside the file", true, nullptr},
      {"edge lump shorter than one edge", [](Bytes& b) { Bytes_StoreLittleLong(&b[8 + 8 * 12], 3); },
       "Mod_M1BSP_LoadSurfedges: maps/room.bsp has surfedges but no edges, cannot fix", true, nullptr},
      {"first face's edges past the surfedges",
       [](Bytes& b) { Bytes_StoreLittleLong(&b[LumpOf(b, 7).offset + 4], 0x7FFFFFF0); },
       "Mod_M1BSP_LoadFaces: invalid edge range (firstedge 2147483632", true,
       [](const Model* m, const Bytes&) {
         // The faces after the stop read as cleared records.
         const ModelSurface& s = m->surfaces[m->all_surface_count - 1];
         // The last face stands for all those after the stop, so there must be more than one.
         // Fresh memory is filled with a nonzero pattern here, so zeros prove that the records
         // were cleared.
         return m->all_surface_count > 1 && !s.texture && !s.lightmap_info && !s.vertex_count && !s.mins[0] &&
                !m->surface_lightmap_infos[m->all_surface_count - 1].texinfo;
       }},
      {"no models", [](Bytes& b) { Bytes_StoreLittleLong(&b[8 + 8 * 14], 0); },
       "Mod_M1BSP_LoadSubmodels: maps/room.bsp has no models", true, nullptr},
  };
  // Fresh blocks read 0xAF, so what the load leaves unwritten shows.
  Cvar_SetQuick(&developer_memorydebug, "1");
  // Every case writes to the same file name, so the model is unloaded at the end of each round.
  // The damaged bytes are also handed to repaired, which works out its indexes from them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bsp = good;
    c.spoil(bsp);
    Write("kv1/maps/room.bsp", bsp);
    ConsoleCapture out;
    Model* model = Load("maps/room.bsp");
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << out.Text();
    // A refused map still yields a model, but one without query slots; the line trace slot stands
    // for all of them.
    EXPECT_EQ(model->TraceMovingLine == nullptr, c.refused);
    if (c.repaired) {
      EXPECT_TRUE(c.repaired(model, bsp));
    }
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // The loop uses only EXPECTs, so a failing case does not skip this line and leave the fill
  // pattern on for later tests.
  Cvar_SetQuick(&developer_memorydebug, "0");
}

TEST_F(Bsp1Load, ChecksumsIgnoreTheEntitiesAndTheNoVisOneTheVisibility) {
  Bytes bsp = BuildMap(RoomSource(29));
  // Loads the given bytes under one fixed name and unloads them again, so each call computes its
  // two sums anew. The first sum covers the visibility and the second leaves it out.
  auto checksums = [this](const Bytes& file) {
    Write("kv1/maps/sum.bsp", file);
    Model* model = Load("maps/sum.bsp");
    std::pair<int32_t, int32_t> sums{model->map_checksum, model->map_checksum_novis};
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    return sums;
  };
  auto plain = checksums(bsp);
  Bytes entities = bsp;
  // Flips one bit inside the entity text; neither sum may move.
  entities[LumpOf(bsp, 0).offset + 2] ^= 1;
  EXPECT_EQ(checksums(entities), plain);
  Bytes vis = bsp;
  vis[LumpOf(bsp, 4).offset] ^= 0x40;
  auto changed = checksums(vis);
  EXPECT_NE(changed.first, plain.first);
  EXPECT_EQ(changed.second, plain.second);
  Bytes planes = bsp;
  // A plane record is 20 bytes: three floats for the normal, one for the distance and a four-byte
  // type. Byte 19 is thus the last byte of the first plane's type, and even a change there has to
  // show in the sum.
  planes[LumpOf(bsp, 1).offset + 19] ^= 1;  // the unused type field
  EXPECT_NE(checksums(planes).second, plain.second);
}

TEST_F(Bsp1Load, Version30FindsItsWadByBaseNameAndHalvesItsLight) {
  // Writes a WAD3 file with a single texture: a 12-byte header, the texture data, then one 32-byte
  // directory entry per lump. The texture carries four mip levels and a 256-colour palette.
  RunPython(std::string(kPythonPrelude) + R"PY(
def wad(path, lumps):
    body, entries = b'', []
    for name, data in lumps:
        entries.append(struct.pack('<iiibbh16s', 12 + len(body), len(data), len(data), 0x43, 0, 0, name.encode()))
        body += data
    write(path, b'WAD3' + struct.pack('<ii', len(lumps), 12 + len(body)) + body + b''.join(entries))
def miptex(name, w, h):
    mips = bytes([7]) * (w * h + w * h // 4 + w * h // 16 + w * h // 64)
    return struct.pack('<16siiIIII', name.encode(), w, h, 40, 0, 0, 0) + mips + b'\x00\x01' + bytes(768)
wad('kv1/walls.wad', [('wall', miptex('wall', 64, 64))])
)PY");
  std::string source = RoomSource(30);
  // Goes in just before the first texture line. The list holds an empty entry, "..", and a path
  // mixing backslashes and a forward slash, of which only the part after the last separator,
  // walls.wad, exists in the scratch directory.
  source.insert(source.find("texture"), "wad \";..;c:\\sierra\\half/walls.wad\"\n");
  std::vector<unsigned char> bsp = BuildMap(source);
  Write("kv1/maps/hl.bsp", bsp);
  // Drops the WADs opened so far, so that the texture found below can only come from one that this
  // load opened.
  W_FreeAllWads();
  ConsoleCapture out;
  Model* model = Load("maps/hl.bsp");
  EXPECT_EQ(out.Text().find("Host_Error"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("Mod_M1BSP_Load: refusing WAD file name \"..\"\n"), std::string::npos) << out.Text();
  EXPECT_STREQ(model->format_name, "HLBSP");
  EXPECT_TRUE(model->is_halflife_map);
  unsigned char* pixels = W_GetTexture("wall");
  EXPECT_NE(pixels, nullptr) << "walls.wad was opened by its base name";
  // W_GetTexture hands over an allocated block that the caller has to free.
  if (pixels) MEM_FREE(pixels);
  Lump light = LumpOf(bsp, 8);
  ASSERT_GT(light.length, 0);
  // Version 30 light is already three bytes per sample, so bytes are compared one to one, without
  // the spreading that version 29 needs. Each is halved: 200 becomes 100.
  for (int i = 0; i < light.length; i += 53) ASSERT_EQ(model->m1_light_data[i], bsp[light.offset + i] >> 1);
}

// ---------------------------------------------------------------------------
// Queries against the room.

bool Inside(const float p[3], const float lo[3], const float hi[3]) {
  // The comparison is strict, so a point exactly on a face counts as outside the box.
  for (int i = 0; i < 3; i++)
    if (p[i] <= lo[i] || p[i] >= hi[i]) return false;
  return true;
}

// The clip hulls answer these, not the collision hierarchy.
class Bsp1Queries : public Bsp1Load {
 protected:
  // The base set-up comes first because it starts the engine. Both settings are then in force
  // before any test calls LoadRoom.
  void SetUp() override {
    Bsp1Load::SetUp();
    Cvar_SetQuick(&mod_collision_bih, "0");
    Cvar_SetQuick(&collision_prefernudgedfraction, "0");  // keeps the exact contact apart from the nudged fraction
  }
  // Settings are shared by the whole process, so their defaults are put back for the tests that
  // rely on the hierarchy.
  void TearDown() override {
    Cvar_SetQuick(&mod_collision_bih, mod_collision_bih.defstring);
    Cvar_SetQuick(&collision_prefernudgedfraction, collision_prefernudgedfraction.defstring);
  }
  // The version is part of the file name, so the two kinds of map never share a cache entry.
  Model* LoadRoom(int version) {
    Write("kv1/maps/q" + std::to_string(version) + ".bsp", BuildMap(RoomSource(version)));
    return Load("maps/q" + std::to_string(version) + ".bsp");
  }
};

TEST_F(Bsp1Queries, PointContentsMatchTheRoomGeometry) {
  Model* model = LoadRoom(29);
  const float points[][3] = {{0, 0, 128},    {-200, -200, 32}, {-200, -200, 100}, {300, 0, 128}, {0, 0, -8},
                             {0, 0, 264},    {255, 255, 1},    {-129, -129, 63},  {-127, -127, 63}};
  for (const auto& p : points) {
    // Outside is tested first, since everything beyond the room is solid. Several points lie one
    // unit from a boundary: (-129, -129, 63) is still in the water, while (-127, -127, 63) is in
    // the open.
    int expected = !Inside(p, kRoomLo, kRoomHi) ? SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE
                   : Inside(p, kWaterLo, kWaterHi) ? SUPERCONTENTS_WATER
                                                   : 0;
    EXPECT_EQ(model->ContentsAtPoint(model, 0, p), expected) << p[0] << " " << p[1] << " " << p[2];
    TraceResult trace;
    // A point trace has no length, so a start in solid is solid throughout, and startsolid and
    // allsolid must agree.
    model->TraceMovingPoint(model, nullptr, nullptr, &trace, p, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.startcontents, expected);
    EXPECT_EQ(trace.startsolid, (expected & SUPERCONTENTS_SOLID) != 0);
    EXPECT_EQ(trace.allsolid, trace.startsolid);
    EXPECT_EQ(trace.inwater, expected == SUPERCONTENTS_WATER);
    EXPECT_EQ(trace.inopen, expected == 0);
    // The fraction stays 1 even for a start in solid; callers have to look at startsolid to notice
    // it.
    EXPECT_EQ(trace.fraction, 1);
  }
}

TEST_F(Bsp1Queries, LineAndBoxTracesStopAtWallsFloorAndCeiling) {
  Model* model = LoadRoom(29);
  const float centre[3] = {0, 0, 128};
  // The trace picks a hull and lines up its lower corner with that of the box. The player hull
  // starts at -16 and the 32.05 wide box at -16.025, so the box's origin stops 0.025 further
  // along, at 240.025 instead of 240.
  struct Case {
    const char* what;
    float end[3];
    float mins[3], maxs[3];
    int axis;
    float surface;  // coordinate of the surface the box's side reaches
  } cases[] = {
      {"line into the +x wall", {1000, 0, 128}, {0, 0, 0}, {0, 0, 0}, 0, kRoomHi[0]},
      {"line into the floor", {0, 0, -500}, {0, 0, 0}, {0, 0, 0}, 2, kRoomLo[2]},
      {"line into the ceiling", {0, 0, 900}, {0, 0, 0}, {0, 0, 0}, 2, kRoomHi[2]},
      {"player box onto the floor", {0, 0, -500}, {-16, -16, -24}, {16, 16, 32}, 2, kRoomLo[2] + 24},
      {"player box into the -y wall", {0, -900, 128}, {-16, -16, -24}, {16, 16, 32}, 1, kRoomLo[1] + 16},
      {"32 wide box uses the player hull", {1000, 0, 128}, {-16, -16, 0}, {16, 16, 10}, 0, kRoomHi[0] - 16},
      {"32.05 wide box uses it too", {1000, 0, 128}, {-16.025f, -16, -24}, {16.025f, 16, 32}, 0,
       kRoomHi[0] - 16 + 0.025f},
      {"large box into the ceiling", {0, 0, 900}, {-32, -32, -24}, {32, 32, 64}, 2, kRoomHi[2] - 64},
      {"2.9 wide box traces as a point in hull 0", {0, 0, -500}, {-1.45f, -1.45f, -1}, {1.45f, 1.45f, 1}, 2,
       kRoomLo[2] + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceResult trace;
    model->TraceMovingBox(model, nullptr, nullptr, &trace, centre, c.mins, c.maxs, c.end, SUPERCONTENTS_SOLID);
    // The length keeps its sign. For the player box falling to the floor it is -628, and contact
    // comes at (24 - 128) / -628, about 0.166.
    double length = c.end[c.axis] - centre[c.axis];
    double contact = (c.surface - centre[c.axis]) / length;
    EXPECT_NEAR(trace.contact_fraction, contact, 1e-5);
    // The reported fraction stops 1/32 of a unit short of the surface, while contact_fraction
    // gives the exact hit. Dividing by the length turns that distance into a fraction.
    EXPECT_NEAR(trace.fraction, contact - 0.03125 / std::fabs(length), 1e-5);
    EXPECT_EQ(trace.allsolid, 0);
    EXPECT_EQ(trace.startsolid, 0);
    EXPECT_FLOAT_EQ(trace.plane.normal[c.axis], length > 0 ? -1 : 1);
    // Clip hulls know contents but not faces, so a hit names a built-in texture for those contents
    // instead of the wall's own.
    EXPECT_EQ(trace.hittexture, Mod_M1BSP_BuiltinTextureFor(SUPERCONTENTS_SOLID));
  }
  const float inwall[3] = {300, 0, 128}, inwall2[3] = {300, 50, 128};
  TraceResult trace;
  // The line lies in the wall from end to end. It never crosses a surface, so the fraction stays 1
  // and allsolid carries the news.
  model->TraceMovingLine(model, nullptr, nullptr, &trace, inwall, inwall2, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.allsolid, 1);
  EXPECT_EQ(trace.startsolid, 1);
  EXPECT_EQ(trace.fraction, 1);
  // The mask decides what counts as solid. With only water asked for, the wall is still reported
  // in startcontents, but startsolid and allsolid stay 0.
  model->TraceMovingLine(model, nullptr, nullptr, &trace, inwall, inwall, SUPERCONTENTS_WATER);
  EXPECT_EQ(trace.startcontents & SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.startsolid, 0);
  EXPECT_EQ(trace.allsolid, 0);

  const float inwater[3] = {-200, -200, 32}, pastwall[3] = {-200, -400, 32};
  // The line runs 200 units along -y from -200 and meets the wall at -256, after 56 of them.
  model->TraceMovingLine(model, nullptr, nullptr, &trace, inwater, pastwall, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.inwater, 1);
  EXPECT_NEAR(trace.contact_fraction, 56.0 / 200, 1e-6);
  EXPECT_STREQ(trace.hittexture->name, "solid");

  EXPECT_EQ(model->LineOfSight(model, centre, inwater), 1);
  EXPECT_EQ(model->LineOfSight(model, centre, inwall), 0);

  float outmins[3], outmaxs[3];
  const float wide[2][3] = {{-16.025f, -16, -24}, {16.025f, 16, 32}};
  // The same 32.05 wide box was traced with the player hull above, but its size is reported from
  // the large hull, 64 wide and 88 high. The two choices do not switch at the same width.
  model->HullBoxForSize(model, wide[0], wide[1], outmins, outmaxs);
  EXPECT_FLOAT_EQ(outmaxs[0] - outmins[0], 64) << "reported as the large hull's box";
  EXPECT_FLOAT_EQ(outmaxs[2] - outmins[2], 88);
}

// Walls, a sky ceiling, a box and water in one room, traced both ways.
const char kMixedRoom[] =
    "texture wall 64 64\n"
    "texture sky1 128 64\n"
    "texture *water 64 64\n"
    "room -256 -256 0 256 256 256 ceiling sky1\n"
    "box -64 -32 0 0 32 128 wall\n"
    "water 64 -256 0 256 256 64 *water\n";

// With the hierarchy on (the default) the line slot and the line of sight
// answer as the clip hulls do: solid-only and opaque traces stop at walls,
// the box and the sky and pass the water to the floor beneath it.
TEST_F(Bsp1Load, HierarchyLineTracesAnswerAsTheClipHulls) {
  // The comparison relies on the default, so a setting left over from another test would show here
  // first.
  ASSERT_EQ(mod_collision_bih.integer, 1);
  // The two roads back off from a hit differently; the contacts agree.
  Cvar_SetQuick(&collision_prefernudgedfraction, "0");
  Write("kv1/maps/mixed.bsp", BuildMap(kMixedRoom));
  Model* model = Load("maps/mixed.bsp");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->TraceMovingLine, Mod_BIH_TraceLine);
  // Off the map's planes, so no line runs along a face or through an edge.
  const float xs[] = {-200.5f, -100.25f, 30.5f, 120.75f, 210.5f}, ys[] = {-190.5f, -10.25f, 150.5f},
              zs[] = {20.5f, 100.25f, 200.75f};
  const float ex[] = {-300.5f, -130.25f, 40.5f, 150.75f, 310.5f}, ey[] = {-280.5f, 20.25f, 290.5f},
              ez[] = {-30.5f, 50.25f, 140.5f, 290.75f};
  std::vector<std::array<float, 3>> starts, ends;
  for (float x : xs)
    for (float y : ys)
      for (float z : zs) {
        const float p[3] = {x, y, z};
        // The two roads report a start in solid differently.
        if (!(Mod_M1BSP_PointSuperContents(model, 0, p) & SUPERCONTENTS_SOLID)) starts.push_back({x, y, z});
      }
  for (float x : ex)
    for (float y : ey)
      for (float z : ez) ends.push_back({x, y, z});
  // The grid has 5 * 3 * 3 = 45 starts and 5 * 3 * 4 = 60 ends, so up to 2700 lines are traced for
  // each mask. This keeps the comparison from running on too few.
  ASSERT_GT(starts.size(), 30u);
  for (int mask : {0x1, 0x1000, 0x1001}) {  // solid, opaque, both
    int hits = 0, throughwater = 0;
    for (const auto& s : starts)
      for (const auto& e : ends) {
        TraceResult hull, bih;
        // The hull trace is called directly, as the model's own slot now leads to the hierarchy.
        Mod_M1BSP_TraceLine(model, nullptr, nullptr, &hull, s.data(), e.data(), mask);
        model->TraceMovingLine(model, nullptr, nullptr, &bih, s.data(), e.data(), mask);
        const double length =
            std::sqrt((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) + (e[2] - s[2]) * (e[2] - s[2]));
        SCOPED_TRACE(::testing::Message() << "mask " << mask << " from " << s[0] << " " << s[1] << " " << s[2] << " to "
                                          << e[0] << " " << e[1] << " " << e[2]);
        ASSERT_EQ(bih.fraction < 1, hull.fraction < 1);
        // Fractions are turned into distances, so the tolerance is 0.05 units for short and long
        // lines alike.
        ASSERT_NEAR(bih.contact_fraction * length, hull.contact_fraction * length, 0.05);
        // Line of sight is blocked by opaque contents, so it is compared only under the mask that
        // asks for just those.
        if (mask == SUPERCONTENTS_OPAQUE) {
          ASSERT_EQ(model->LineOfSight(model, s.data(), e.data()), hull.fraction == 1);
        }
        hits += hull.fraction < 1;
        // The height at which the line stops. A line counts as through water when it starts above
        // the water's top at 64 and ends at the floor with x beyond 64, where the water lies.
        const double z = s[2] + (e[2] - s[2]) * hull.contact_fraction;
        throughwater += hull.fraction < 1 && s[2] > 64 && z < 1 && s[0] + (e[0] - s[0]) * hull.contact_fraction > 64;
      }
    EXPECT_GT(hits, 1000) << mask;
    EXPECT_GT(throughwater, 10) << mask << ": lines from above reach the floor under the water";
  }
  Cvar_SetQuick(&collision_prefernudgedfraction, collision_prefernudgedfraction.defstring);
}

// Version 30 maps have a lower hull for crouching players. Boxes here are centred on their origin,
// so the origin stops half the box's height above the floor.
TEST_F(Bsp1Queries, Version30ChoosesTheCrouchHullByHeight) {
  Model* model = LoadRoom(30);
  const float centre[3] = {0, 0, 128}, down[3] = {0, 0, -500};
  struct Case {
    float height;
    float floor_gap;  // hull 3 is 36 high, hull 1 72
  } cases[] = {{36, 18}, {72, 36}};
  // The fall is 628 units long. The 36 high box makes contact after 110 of them and the 72 high
  // one after 92, so a wrong hull would miss the tolerance by far.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const float mins[3] = {-16, -16, -c.height / 2}, maxs[3] = {16, 16, c.height / 2};
    TraceResult trace;
    model->TraceMovingBox(model, nullptr, nullptr, &trace, centre, mins, maxs, down, SUPERCONTENTS_SOLID);
    EXPECT_NEAR(trace.contact_fraction, (128 - c.floor_gap) / 628.0, 1e-5);
  }
  // The size the server gives an entity of each box.
  struct Size {
    float mins[3], maxs[3];
    float size[3];
  } sizes[] = {{{-16, -16, -18}, {16, 16, 18}, {32, 32, 36}},
               {{-16, -16, -36}, {16, 16, 36}, {32, 32, 72}},
               {{-40, -40, 0}, {40, 40, 10}, {64, 64, 64}},
               {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}}};
  // The four boxes cover the crouching, standing, large and point hulls. The third is just 10 high
  // but 80 wide, so its width picks the large hull; the last is small enough to be treated as a
  // point.
  for (const Size& c : sizes) {
    float outmins[3], outmaxs[3];
    model->HullBoxForSize(model, c.mins, c.maxs, outmins, outmaxs);
    for (int j = 0; j < 3; j++) {
      // The caller's mins are kept and only the maxs move: mins of -40 with the 64 wide hull give
      // maxs of 24, not the 40 passed in.
      EXPECT_EQ(outmins[j], c.mins[j]);
      EXPECT_EQ(outmaxs[j] - outmins[j], c.size[j]) << c.maxs[0] - c.mins[0] << " wide, axis " << j;
    }
  }
}

}  // namespace
