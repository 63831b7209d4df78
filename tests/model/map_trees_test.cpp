// The portals and the collision hierarchy of maps written by nfmap and
// loaded through the model cache: every portal pairs two open leaves on
// their common plane, the boxes made from portals fit the leaves, and lines
// through the hierarchy stop where the clip hull of points stops them.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/bsp_portals.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"

namespace {

// An L of two rooms with a pillar and a pool in the first.
constexpr float kInteriorLo[3] = {-256, -256, 0}, kInteriorHi[3] = {640, 256, 256};
const char* kSource =
    "version 29\n"
    "texture wall 64 64\n"
    "texture *water 64 64\n"
    "room -256 -256 0 256 256 256\n"
    "room 200 -64 0 640 64 128\n"
    "box -64 -64 0 64 64 192 wall\n"
    "water -256 -256 0 -128 -128 64 *water\n"
    "light 0 0 220\n";

class MapTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("map_trees");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    NfMapOptions options;
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build(kSource, "trees.txt", options, &out, &error)) << error;
    RunPython("import os\nos.makedirs('kv1/maps', exist_ok=True)\n");
    dir_->WriteFile("kv1/maps/trees.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    // The lighting lump's length, from the header's ninth lump entry.
    light_length_ = out.bsp[72] | out.bsp[73] << 8 | out.bsp[74] << 16 | out.bsp[75] << 24;
    FsTestStart({"-nohome"});
  }
  Model* Load() {
    ConsoleCapture console;
    Model* model = Mod_LoadModel("maps/trees.bsp", 1, 1, nullptr);
    EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("WARNING"), std::string::npos) << console.Text();
    return model;
  }
  std::unique_ptr<ScratchDir> dir_;
  int light_length_ = 0;
};

bool Inside(const float p[3], float slack) {
  for (int c = 0; c < 3; c++)
    if (p[c] < kInteriorLo[c] - slack || p[c] > kInteriorHi[c] + slack) return false;
  return true;
}

TEST_F(MapTrees, PortalsPairOpenLeavesAndGiveThemTheirBoxes) {
  Model* model = Load();
  ASSERT_NE(model, nullptr);
  ASSERT_GT(model->portal_count, 0);
  ASSERT_EQ(model->portal_count % 2, 0);
  std::vector<int> perleaf(static_cast<size_t>(model->leaf_count), 0);
  for (int k = 0; k < model->portal_count; k++) {
    const BspPortal& p = model->portals[k];
    const BspPortal& mirror = model->portals[k ^ 1];
    ASSERT_GE(p.here - model->leafs, 0);
    ASSERT_LT(p.here - model->leafs, model->leaf_count);
    EXPECT_NE(p.here, p.past);
    EXPECT_GE(p.here->cluster, 0);
    EXPECT_GE(p.past->cluster, 0);
    EXPECT_EQ(mirror.here, p.past);
    EXPECT_EQ(mirror.past, p.here);
    EXPECT_EQ(mirror.plane.dist, -p.plane.dist);
    perleaf[static_cast<size_t>(p.here - model->leafs)]++;
    ASSERT_GE(p.point_count, 3);
    for (int i = 0; i < p.point_count; i++) {
      const float* q = p.points + 3 * i;
      EXPECT_NEAR(q[0] * p.plane.normal[0] + q[1] * p.plane.normal[1] + q[2] * p.plane.normal[2], p.plane.dist, 0.01);
      EXPECT_TRUE(Inside(q, 0.01f)) << q[0] << " " << q[1] << " " << q[2];
    }
  }
  // Every open leaf of the map is boxed by its portals: the box lies in the
  // interior, and (the leaves being boxes here) its centre is in the leaf.
  int open = 0;
  for (int i = 0; i < model->leaf_count; i++) {
    BspLeaf* leaf = &model->leafs[i];
    if (leaf->contents == M1_CONTENTS_SOLID || leaf->cluster < 0) continue;
    open++;
    int count = 0;
    for (const BspPortal* p = leaf->portals; p; p = p->next) count++;
    EXPECT_EQ(count, perleaf[static_cast<size_t>(i)]);
    EXPECT_GT(count, 0) << "leaf " << i;
    EXPECT_TRUE(Inside(leaf->mins, 0.01f)) << "leaf " << i;
    EXPECT_TRUE(Inside(leaf->maxs, 0.01f)) << "leaf " << i;
    float centre[3];
    for (int c = 0; c < 3; c++) centre[c] = (leaf->mins[c] + leaf->maxs[c]) * 0.5f;
    EXPECT_EQ(Mod_BSP_LeafForPoint(model, centre), leaf) << "leaf " << i;
  }
  EXPECT_GT(open, 3);
  for (int i = 0; i < model->node_count; i++) {
    const BspNode& node = model->nodes[i];
    for (const BspTreeRecord* child : node.children)
      for (int c = 0; c < 3; c++) {
        EXPECT_LE(node.mins[c], child->mins[c]);
        EXPECT_GE(node.maxs[c], child->maxs[c]);
      }
  }
}

// The arrays the loader writes in full are not cleared first: a load over
// memory the checked mode fills with 0xAF gives the same map.
TEST_F(MapTrees, TheMapIsTheSameOverUnclearedMemory) {
  auto contents = [this](const Model* m) {
    std::vector<unsigned char> bytes;
    auto add = [&bytes](const void* data, size_t size) {
      const unsigned char* p = static_cast<const unsigned char*>(data);
      if (p) bytes.insert(bytes.end(), p, p + size);
      bytes.push_back(p ? 1 : 0);
    };
    add(m->m1_vertices, sizeof(float) * 3 * static_cast<size_t>(m->m1_vertex_count));
    add(m->m1_edges, sizeof(uint16_t) * 2 * static_cast<size_t>(m->m1_edge_count));
    add(m->m1_surfedges, sizeof(int32_t) * static_cast<size_t>(m->m1_surfedge_count));
    add(m->m1_light_data, 3 * static_cast<size_t>(light_length_));
    add(m->planes, sizeof(BspPlane) * static_cast<size_t>(m->plane_count));
    size_t v = static_cast<size_t>(m->vertex_count), t = static_cast<size_t>(m->triangle_count);
    for (const float* array : {m->positions, m->s_vectors, m->t_vectors, m->normals}) add(array, sizeof(float) * 3 * v);
    for (const float* array : {m->texcoords, m->lightmap_texcoords}) add(array, sizeof(float) * 2 * v);
    add(m->lightmap_offsets, sizeof(int32_t) * v);
    add(m->elements32, sizeof(int32_t) * 3 * t);
    add(m->elements16, sizeof(uint16_t) * 3 * t);
    add(m->portal_points, sizeof(float) * 3 * static_cast<size_t>(m->portal_point_count));
    for (int i = 0; i < m->portal_count; i++) {
      const BspPortal& p = m->portals[i];
      int64_t links[3] = {p.next ? p.next - m->portals : -1, p.here - m->leafs, p.past - m->leafs};
      add(links, sizeof(links));
      add(&p.point_count, sizeof(p.point_count));
      add(p.mins, sizeof(p.mins)), add(p.maxs, sizeof(p.maxs)), add(&p.plane, sizeof(p.plane));
    }
    // Surface records, their pointers as indices or as set or not.
    auto index = [](const void* p, const void* base, size_t size) {
      return p ? (static_cast<const char*>(p) - static_cast<const char*>(base)) / static_cast<int64_t>(size) : -1;
    };
    for (int i = 0; i < m->all_surface_count; i++) {
      const ModelSurface& s = m->surfaces[i];
      add(s.mins, sizeof(s.mins)), add(s.maxs, sizeof(s.maxs));
      add(&s.first_collision_triangle, sizeof(int32_t));
      add(&s.triangle_count, sizeof(int32_t) * 10);  // the counts from triangle_count to collision_mark
      int64_t links[] = {index(s.texture, m->textures, sizeof(ModelTexture)),
                         index(s.lightmap_info, m->surface_lightmap_infos, sizeof(SurfaceLightmapInfo)),
                         s.lightmap_texture != nullptr, s.deluxemap_texture != nullptr, s.effect != nullptr,
                         s.collision_elements != nullptr, s.collision_vertices != nullptr,
                         s.collision_boxes != nullptr, s.render_boxes != nullptr};
      add(links, sizeof(links));
      const SurfaceLightmapInfo& l = m->surface_lightmap_infos[i];
      // Samples of the map's light data as offsets; a liquid's own block as -2.
      int64_t samples = index(l.samples, m->m1_light_data, 1);
      if (l.samples && (samples < 0 || samples >= 3 * light_length_)) samples = -2;
      int64_t info[] = {index(l.texinfo, m->m1_texinfos, sizeof(BspTexInfo)), samples,
                        l.direction_samples != nullptr, l.stain_samples != nullptr};
      add(info, sizeof(info));
      add(l.styles, sizeof(l.styles)), add(l.texture_mins, sizeof(int32_t) * 6);
    }
    for (const ShadowMesh* mesh = m->shadow_mesh; mesh; mesh = mesh->next) {
      add(&mesh->vertex_count, sizeof(int32_t) * 4);
      add(mesh->positions, sizeof(float) * 3 * static_cast<size_t>(mesh->vertex_count));
      add(mesh->elements32, sizeof(int32_t) * 3 * static_cast<size_t>(mesh->triangle_count));
      add(mesh->neighbors, sizeof(int32_t) * 3 * static_cast<size_t>(mesh->triangle_count));
      add(mesh->elements16, sizeof(uint16_t) * 3 * static_cast<size_t>(mesh->triangle_count));
    }
    return bytes;
  };
  ASSERT_GT(light_length_, 0);
  Model* model = Load();
  ASSERT_NE(model, nullptr);
  ASSERT_GT(model->portal_count, 0);
  ASSERT_NE(model->shadow_mesh, nullptr);
  std::vector<unsigned char> plain = contents(model);
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  Cvar_SetQuick(&developer_memorydebug, "1");
  model = Load();
  Cvar_SetQuick(&developer_memorydebug, "0");
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(contents(model) == plain);
}

TEST_F(MapTrees, HierarchyLinesStopWhereThePointHullDoes) {
  Model* model = Load();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->TraceMovingLine, &Mod_BIH_TraceLine);
  ASSERT_GT(model->collision_bih.leaf_count, 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> x(-300, 700), y(-300, 300), z(-40, 300);
  int tested = 0, hits = 0, waterlines = 0;
  while (tested < 400) {
    float start[3] = {x(rng), y(rng), z(rng)}, end[3] = {x(rng), y(rng), z(rng)};
    if (Mod_M1BSP_PointSuperContents(model, 0, start) & SUPERCONTENTS_SOLID) continue;
    tested++;
    TraceResult bih, hull;
    Mod_BIH_TraceLine(model, nullptr, nullptr, &bih, start, end, SUPERCONTENTS_SOLID);
    Mod_M1BSP_TraceLine(model, nullptr, nullptr, &hull, start, end, SUPERCONTENTS_SOLID);
    // The hull stops a little in front of the face, by a distance along the
    // normal; the hierarchy stops on the face itself.
    std::string line = std::to_string(start[0]) + " " + std::to_string(start[1]) + " " + std::to_string(start[2]) +
                       " -> " + std::to_string(end[0]) + " " + std::to_string(end[1]) + " " + std::to_string(end[2]);
    if (hull.contact_fraction >= 1) {
      EXPECT_EQ(bih.contact_fraction, 1) << line;
      continue;
    }
    hits++;
    ASSERT_LT(bih.contact_fraction, 1) << line;
    double hitpoint[3], along = 0;
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(bih.plane.normal[c], hull.plane.normal[c], 1e-4) << line;
      hitpoint[c] = start[c] + (static_cast<double>(end[c]) - start[c]) * bih.contact_fraction;
      along += hitpoint[c] * hull.plane.normal[c];
    }
    EXPECT_NEAR(bih.plane.dist, hull.plane.dist, 1e-3) << line;
    EXPECT_NEAR(along, hull.plane.dist, 0.01) << line;
    TraceResult water;
    Mod_M1BSP_TraceLine(model, nullptr, nullptr, &water, start, end, SUPERCONTENTS_SOLID | SUPERCONTENTS_WATER);
    if (water.contact_fraction < hull.contact_fraction) waterlines++;
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(waterlines, 0);  // some lines cross the pool's surface

  // Straight down through the pool: the surface at 64 does not stop a
  // solid-only trace, the floor at 0 does; a trace stopping at water ends
  // on the surface.
  const float above[3] = {-192, -192, 100}, below[3] = {-192, -192, -20};
  TraceResult trace;
  Mod_BIH_TraceLine(model, nullptr, nullptr, &trace, above, below, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(100 - 120 * trace.contact_fraction, 0, 1e-3);
  Mod_BIH_TraceLine(model, nullptr, nullptr, &trace, above, below, SUPERCONTENTS_SOLID | SUPERCONTENTS_WATER);
  EXPECT_NEAR(100 - 120 * trace.contact_fraction, 64, 1e-3);
}

}  // namespace
