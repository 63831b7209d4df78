// Third-generation maps written by the test's own writer, loaded through
// the model cache: the header and directory checks, index errors, entity
// keys, submodels and checksums, faces and curved patches, lightmap merging
// and direction maps, the light grid, and traces, contents and line of
// sight on every road.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/bsp3_fixture.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"

namespace {

using bsp3fixture::Bytes;
using bsp3fixture::Map;
using bsp3fixture::RoomMap;

// Tests build a Map in memory, change records or raw lump bytes, and pass the built file to Load()
// or LoadText(), which write it to disk and read it back through the model cache. Checks then look
// at the console text, the model's fields or the results of its trace, contents and light
// functions. Cvars changed on the way are put back by CvarScope. Each load first drops the models
// of the one before, so a test must take what it needs from a model before it loads the next.
class Bsp3Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp3_load");
    // Module setup runs once per process; what each test gets afresh is the scratch directory and
    // an emptied model cache.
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
  }
  void TearDown() override {
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Nearly all files here share one name, so the cache is emptied before the new bytes are
  // written; otherwise a model kept under that name could be handed back in place of the new file.
  // Model pointers from an earlier call must not be used afterwards.
  Model* Load(const Bytes& bytes, const std::string& name = "maps/m3.bsp") {
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    dir_->WriteFile("kv1/" + name, std::string(bytes.begin(), bytes.end()));
    FsTestStart({"-nohome"});
    return Mod_LoadModel(name.c_str(), 0, 1, nullptr);
  }
  // The capture is opened before the load and covers nothing else. Pass out when the model is
  // needed too; it is set even when the test expects the map to be refused.
  std::string LoadText(const Bytes& bytes, Model** out = nullptr) {
    ConsoleCapture capture;
    Model* m = Load(bytes);
    if (out) *out = m;
    return capture.Text();
  }
  std::unique_ptr<ScratchDir> dir_;
};

// Sets a cvar for the life of a block. The old value is copied into a std::string because the
// cvar's own string changes with the set. Scopes on the same cvar nest correctly, as destructors
// run in reverse order.
struct CvarScope {
  Cvar* cvar;
  std::string old;
  CvarScope(Cvar* c, const char* value) : cvar(c), old(c->string) { Cvar_SetQuick(c, value); }
  ~CvarScope() { Cvar_SetQuick(cvar, old.c_str()); }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Bsp3Load, RoomLoadsWithStatsSubmodelsAndSlots) {
  CvarScope developer_on(&developer, "1");
  Model* model = nullptr;
  std::string text = LoadText(RoomMap().Build(), &model);
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(Has(text, "Host_Error")) << text;
  EXPECT_FALSE(Has(text, "Warning")) << text;
  char stats[512];
  // The expected line is built from the model's own counts, so this checks that the printed
  // numbers agree with the fields; the fields are compared with fixed values below. The surface
  // count fills both the first and the last number.
  snprintf(stats, sizeof(stats),
           "Stats for m3bsp model \"maps/m3.bsp\": %i faces, %i nodes, %i leafs, %i clusters, %i clusterportals, "
           "mesh: %i vertices, %i triangles, %i surfaces\n",
           model->surface_count, model->node_count, model->leaf_count, model->pvs_cluster_count, model->portal_count,
           model->vertex_count, model->triangle_count, model->surface_count);
  EXPECT_TRUE(Has(text, stats)) << text;
  EXPECT_EQ(model->type, MODEL_M3BSP);
  EXPECT_STREQ(model->format_name, "M3BSP");
  EXPECT_EQ(model->centre_origin, 1);
  EXPECT_EQ(model->node_count, 2);
  EXPECT_EQ(model->leaf_count, 3);
  EXPECT_EQ(model->pvs_cluster_count, 2);  // no visibility lump: highest cluster + 1, all visible
  EXPECT_EQ(model->pvs_rows[0], 0xFF);
  EXPECT_EQ(model->m3_positions, nullptr) << "raw arrays are released after the faces";
  // The brush array holds the door's brush as well as the world's three.
  EXPECT_EQ(model->brush_count, 4);
  for (int i = 0; i < 4; i++) EXPECT_NE(model->brushes[i].collision_brush, nullptr);
  ASSERT_EQ(model->submodel_count, 2);
  // The file has three faces, but the world's submodel record claims two of them; the third is the
  // door's top.
  EXPECT_EQ(model->surface_count, 2);
  Model* door = model->submodel_models[1];
  EXPECT_STREQ(door->name, "*1");
  EXPECT_EQ(door->parent, model);
  // The door has no memory pool of its own and points at its parent's brush array, so it must not
  // outlive the parent.
  EXPECT_EQ(door->memory_pool, nullptr);
  EXPECT_EQ(door->brushes, model->brushes);
  EXPECT_EQ(door->PVSForPoint, nullptr);
  EXPECT_EQ(door->SampleLightAtPoint, nullptr);
  EXPECT_NE(door->LineOfSight, nullptr);
  EXPECT_EQ(door->submodel_index, 1);
  // Brush indices of a submodel count through the shared array: the door's one brush is number 3
  // there, not 0.
  EXPECT_EQ(door->first_model_brush, 3);
  EXPECT_EQ(door->box_mins[0], 150);
  EXPECT_EQ(door->box_maxs[2], 100);
  // The widest extent is 200 along x and 120 along y.
  EXPECT_FLOAT_EQ(door->radius, std::sqrt(200.0f * 200 + 120 * 120 + 100 * 100));
  // The yaw radius leaves out the height, since turning about z does not change it: sqrt(200² +
  // 120²) is about 233.2, against about 253.8 for the full radius.
  EXPECT_FLOAT_EQ(door->yaw_box_maxs[0], std::sqrt(200.0f * 200 + 120 * 120));
}

TEST_F(Bsp3Load, BrokenHeadersAndDirectoriesAreRefused) {
  Bytes room = RoomMap().Build();
  // Returns a changed copy of the file, as the bytes come in by value. Directory entries start at
  // byte 8 and take 8 bytes each, offset then length, so lump 3 has its offset at byte 32 and its
  // length at byte 36.
  auto entry = [](Bytes b, int lump, int32_t offset, int32_t length) {
    Bytes_StoreLittleLong(&b[8 + 8 * lump], static_cast<uint32_t>(offset));
    Bytes_StoreLittleLong(&b[12 + 8 * lump], static_cast<uint32_t>(length));
    return b;
  };
  // The smallest whole header is 8 + 18 * 8 = 152 bytes, so this is two bytes short.
  Bytes v46short(room.begin(), room.begin() + 150);
  Bytes unknown = room;
  // The version follows the four identifying bytes.
  Bytes_StoreLittleLong(&unknown[4], 45);
  Bytes v38 = room;
  Bytes_StoreLittleLong(&v38[4], 38);
  int32_t size = static_cast<int32_t>(room.size());
  // The bad entries are for the node lump, whose records are 36 bytes. Lengths of 36 and -36 are
  // whole multiples of that, so a refusal must come from the range check and not from the record
  // size. Starting at size - 8, a length of 36 ends 28 bytes past the file.
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"150 bytes", v46short, "Mod_M3BSP_Load: maps/m3.bsp is smaller than its header"},
      {"version 45", unknown, "Mod_KBSP_Load: unknown/unsupported version 45"},
      {"version 38", v38, "Mod_M2BSP_Load: not yet implemented"},
      {"negative offset", entry(room, 3, -4, 0), "has a lump that starts outside the file!"},
      {"offset past end", entry(room, 3, size + 1, 0), "has a lump that starts outside the file!"},
      {"end past end", entry(room, 3, size - 8, 36), "has a lump that ends outside the file!"},
      {"negative length", entry(room, 3, 8, -36), "has a lump that ends outside the file!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model* model = nullptr;
    std::string text = LoadText(c.file, &model);
    EXPECT_TRUE(Has(text, c.message)) << text;
    ASSERT_NE(model, nullptr);
    // A refused file still yields a model object, but an empty one: callers get no null pointer
    // and must look at its contents.
    EXPECT_EQ(model->node_count, 0);
    EXPECT_EQ(model->TraceMovingLine, nullptr) << "nothing to trace against";
  }
  // A lump may end exactly at the end of the file.
  Bytes atend = room;
  // The two new bytes start at the old file size, so offset size with length 2 ends exactly on the
  // new size. This is the largest end the directory check may accept.
  atend.insert(atend.end(), {'{', '}'});
  atend = entry(atend, 0, size, 2);
  Model* model = nullptr;
  std::string text = LoadText(atend, &model);
  EXPECT_FALSE(Has(text, "Host_Error")) << text;
  EXPECT_EQ(model->submodel_count, 2);
}

TEST_F(Bsp3Load, IndexErrorsStopTheLoadAndRepairsGoOn) {
  // Each edit damages one field. With stops set, the load must be abandoned and leave no submodels
  // and no trace function; otherwise the loader prints its message, repairs or passes over the
  // value and finishes. The totals in the messages come from the room: 4 leaf faces, 5 leaf
  // brushes, 24 brush sides (4 boxes of 6), 26 planes (those 24 and two for the nodes) and 17
  // vertices.
  struct Case {
    const char* what;
    // Edits poke at byte offsets within records. In a 48-byte leaf the face count is at 36 and the
    // brush count at 44; in a 40-byte submodel the brush count is at 36; in a 36-byte node the
    // children are at 4 and 8. A child below zero names leaf -1 - child, so -9 is reported as leaf
    // 8.
    void (*edit)(Map&);
    std::string message;
    bool stops;
  } cases[] = {
      {"leaf face index at the surface count", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[5][0], 3); },
       "Mod_M3BSP_LoadLeafFaces: invalid face index 3 (3 faces)", true},
      {"leaf face range past the list",
       [](Map& m) { Bytes_StoreLittleLong(&m.lumps[4][36], 5); },
       "Mod_M3BSP_LoadLeafs: invalid leafsurface range 0 : 5 (4 leafsurfaces)", true},
      {"negative leaf brush count", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[4][44], -1); },
       "Mod_M3BSP_LoadLeafs: invalid leafbrush range 0 : -1 (5 leafbrushes)", true},
      {"brush side plane", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[9][0], 99); },
       "Mod_M3BSP_LoadBrushSides: invalid planeindex 99 (26 planes)", true},
      {"brush side range", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[8][4], 100); },
       "Mod_M3BSP_LoadBrushes: invalid brushside range 0 : 100 (24 brushsides)", true},
      {"submodel brush range", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[7][40 + 36], 2); },
       "Mod_M3BSP_LoadModels: invalid brush range 3 : 5 (4 brushes)", true},
      {"node child node", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[3][4], 7); },
       "Mod_M3BSP_LoadNodes: invalid child node index 7 (2 nodes)", true},
      {"node child leaf", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[3][8], -9); },
       "Mod_M3BSP_LoadNodes: invalid child leaf index 8 (3 leafs)", true},
      {"node loops back", [](Map& m) { Bytes_StoreLittleLong(&m.lumps[3][36 + 4], 0); },
       "Mod_M3BSP_LoadNodes: maps/m3.bsp has a broken node tree", true},
      {"ragged planes", [](Map& m) { m.lumps[2].resize(m.lumps[2].size() + 3); },
       "Mod_M3BSP_LoadPlanes: funny lump size in maps/m3.bsp", false},
      {"effect brush", [](Map& m) {
         bsp3fixture::PutName(m.lumps[12], "fog");
         // Index 4 is one past the last of the four brushes, the smallest value that is out of
         // range.
         bsp3fixture::PutLong(m.lumps[12], 4);
         bsp3fixture::PutLong(m.lumps[12], 0);
       },
       "Mod_M3BSP_LoadEffects: invalid brushindex 4 (4 brushes), setting to -1\n", false},
      {"triangle vertex", [](Map& m) { m.elements[1] = 1000; },
       "Mod_M3BSP_LoadTriangles: invalid vertexindex 1000 (17 vertices), setting to 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh room, so damage does not carry over to the next one.
    Map m = RoomMap();
    // The edits name records in the built lumps: build the geometry lumps once.
    c.edit(m);
    Model* model = nullptr;
    std::string text = LoadText(m.Build(), &model);
    EXPECT_TRUE(Has(text, c.message)) << text;
    ASSERT_NE(model, nullptr);
    // Both ends are checked: submodels show how far the load got, and the trace function shows
    // whether the model can be collided with.
    EXPECT_EQ(model->submodel_count == 0, c.stops);
    EXPECT_EQ(model->TraceMovingLine == nullptr, c.stops);
  }
}

TEST_F(Bsp3Load, LeafRulesAndVisibility) {
  // A child of -1 names leaf 0; a leaf-face range ending exactly at the
  // list's end is fine; a last leaf no node reaches is not counted.
  Map m = RoomMap();
  const int lo[3] = {0, 0, 0}, hi[3] = {8, 8, 8};
  // This fourth leaf adds a fifth entry to the leaf-face list, so its range is 4 : 5 of 5. No node
  // has it as a child, hence the count of 3 below.
  m.Leaf(1, lo, hi, {2}, {});
  // Visibility of one cluster: leaf 1's cluster 1 lies past it and becomes -1.
  bsp3fixture::PutLong(m.lumps[16], 1);
  bsp3fixture::PutLong(m.lumps[16], 1);
  // One row of one byte: bit 0 set, so cluster 0 sees itself.
  m.lumps[16].push_back(1);
  Model* model = nullptr;
  std::string text = LoadText(m.Build(), &model);
  EXPECT_FALSE(Has(text, "Host_Error")) << text;
  EXPECT_EQ(model->leaf_count, 3);
  EXPECT_EQ(model->pvs_cluster_count, 1);
  EXPECT_EQ(model->leafs[0].cluster, 0);
  EXPECT_EQ(model->leafs[1].cluster, -1);
  // children[1] is the back child. Node 0 stores -1 there, and -1 - (-1) = 0 gives leaf 0.
  EXPECT_EQ(static_cast<BspTreeRecord*>(model->nodes[0].children[1]), &model->leafs[0]);

  // A visibility lump is two longs and then clusters * rowbytes bytes. 16 clusters need (16 + 7) /
  // 8 = 2 bytes a row, so 1 is too few. 4 rows of 1 byte need 12 bytes with the two longs, and the
  // lump has 11. In the last case 2^30 * 2^30 is 2^60, which would come out as 0 in 32 bits and
  // let a 9-byte lump pass, so the size must be worked out in a wider type.
  struct Case {
    int32_t clusters, rowbytes, extra;
    std::string message;
  } cases[] = {
      {16, 1, 16, "Mod_M3BSP_LoadPVS: (chainlength = 1) < ((numclusters = 16) + 7) / 8"},
      {4, 1, 3,
       "Mod_M3BSP_LoadPVS: lump too small ((numclusters = 4) * (chainlength = 1) + sizeof(m3dpvs_t) == 12 bytes, lump "
       "is 11 bytes)"},
      {-1, 1, 1, "Mod_M3BSP_LoadPVS: funny lump size in maps/m3.bsp"},
      {0x40000000, 0x40000000, 1, "lump too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Map v = RoomMap();
    bsp3fixture::PutLong(v.lumps[16], c.clusters);
    bsp3fixture::PutLong(v.lumps[16], c.rowbytes);
    v.lumps[16].resize(v.lumps[16].size() + static_cast<size_t>(c.extra), 0xFF);
    text = LoadText(v.Build(), &model);
    EXPECT_TRUE(Has(text, c.message)) << text;
    // Each of these faults refuses the whole map; visibility is not quietly dropped.
    EXPECT_EQ(model->submodel_count, 0);
  }
}

TEST_F(Bsp3Load, ChecksumsIgnoreOnlyVisibility) {
  // The two sums are copied out at once because the next call unloads the model they belong to.
  auto sums = [&](const Map& m) {
    Model* model = Load(m.Build());
    return std::make_pair(model->map_checksum, model->map_checksum_novis);
  };
  Map plain = RoomMap();
  auto base = sums(plain);
  Map vis = RoomMap();
  // Two clusters with one-byte rows, each row 3, so both see both. Lump 16 is the last one written
  // for version 46, so filling it moves no other lump.
  bsp3fixture::PutLong(vis.lumps[16], 2);
  bsp3fixture::PutLong(vis.lumps[16], 1);
  vis.lumps[16].push_back(3);
  vis.lumps[16].push_back(3);
  auto changed = sums(vis);
  EXPECT_NE(changed.first, base.first);
  EXPECT_EQ(changed.second, base.second);
  Map v47 = RoomMap();
  v47.version = 47;
  // The base for this comparison is a version 47 file with an empty lump 17, so the change of
  // version cannot be what makes the sums differ.
  auto with17 = sums(v47);
  v47.lumps[17] = {1, 2, 3, 4};
  auto lump17 = sums(v47);
  EXPECT_NE(lump17.first, with17.first) << "lump 17 of version 47 enters the checksums";
  EXPECT_NE(lump17.second, with17.second);
}

TEST_F(Bsp3Load, EntityKeys) {
  // A component that is zero or not a number throws out the whole key: "16 24 nan" leaves 64 64
  // 128 and not a mix. A value with fewer than three numbers is different: those given are used
  // and the rest keep their defaults, so "32" gives 32 64 128 and a message. A leading underscore
  // on the key is accepted.
  struct Case {
    const char* entities;
    float size[3];
    std::string message;
  } cases[] = {
      {"{\n\"gridsize\" \"0 32 32\"\n}", {64, 64, 128}, ""},
      {"{\n\"_gridsize\" \"32\"\n}", {32, 64, 128},
       "Mod_M3BSP_LoadEntities: funny gridsize \"32\" in maps/m3.bsp, interpreting as \"32.000000 64.000000 "
       "128.000000\" to match m3map2's parsing\n"},
      {"{\n\"GridSize\" \"16 16 -8\"\n}", {64, 64, 128}, ""},
      {"{\n\"gridsize\" \"16 24 nan\"\n}", {64, 64, 128}, ""},
      {"{\n\"gridsize\" \"16 24 40\"\n}", {16, 24, 40}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entities);
    Map m = RoomMap();
    m.entities = c.entities;
    Model* model = nullptr;
    std::string text = LoadText(m.Build(), &model);
    if (!c.message.empty()) {
      EXPECT_TRUE(Has(text, c.message)) << text;
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(model->lightgrid_cell_size[i], c.size[i]);
  }
  // Value 1 turns on direction maps in model space and 2 turns them on without model space. Value
  // 3 sets the model space flag while the mapping itself stays off, so code must not take that
  // flag alone as a sign that direction maps exist.
  struct Deluxe {
    const char* value;
    int mapping, modelspace;
  } deluxe[] = {{"1", 1, 1}, {"2", 1, 0}, {"3", 0, 1}};
  for (const Deluxe& d : deluxe) {
    Map m = RoomMap(512, 3);  // an odd count is never detected as deluxemapped
    m.entities = std::string("{\n\"deluxeMaps\" \"") + d.value + "\"\n}";
    Model* model = Load(m.Build());
    EXPECT_EQ(model->deluxe_mapping, d.mapping) << d.value;
    EXPECT_EQ(model->deluxe_mapping_model_space, d.modelspace) << d.value;
  }
}

TEST_F(Bsp3Load, FacesAndPatches) {
  Model* model = Load(RoomMap().Build());
  // This count takes in the door's top, which surface_count of the world leaves out.
  ASSERT_EQ(model->all_surface_count, 3);
  const ModelSurface& floor = model->surfaces[0];
  EXPECT_EQ(floor.vertex_count, 4);
  EXPECT_EQ(floor.triangle_count, 2);
  // The floor's corners are at x = -256 and z = 0, so the widened box reads -257 and 1.
  EXPECT_EQ(floor.mins[0], -257);  // the vertices' box widened by 1
  EXPECT_EQ(floor.maxs[2], 1);
  const ModelSurface& patch = model->surfaces[1];
  // Render tolerance 4 gives level 3 across the bulge and 0 down it: 7 x 2;
  // collision tolerance 15 gives level 1: 3 x 2.
  EXPECT_EQ(patch.vertex_count, 14);
  // A grid of 7 x 2 vertices has 6 x 1 cells of two triangles each. The 3 x 2 collision grid has
  // two cells, which gives the 4 below.
  EXPECT_EQ(patch.triangle_count, 12);
  EXPECT_EQ(patch.collision_triangle_count, 4);
  EXPECT_EQ(patch.collision_box_stride, 16);
  ASSERT_NE(patch.collision_boxes, nullptr);
  // The control points have y = 0, 64, 0, and the middle of the curve is 0.25 * 0 + 0.5 * 64 +
  // 0.25 * 0 = 32. Index 4 is the largest y of the first box, after three minimums and the largest
  // x.
  EXPECT_EQ(patch.collision_boxes[4], 32);  // apex of the collision copy at y = 32
  EXPECT_EQ(model->collision_triangle_count, 4);
  EXPECT_EQ(model->leafs[0].has_collision_surfaces, 1);
  // The apex of the drawn surface: the first row's fourth vertex.
  const float* apex = model->positions + 3 * (patch.first_vertex + 3);
  // With seven vertices across, the fourth is at the middle of the curve, where x is -150 and y is
  // 32.
  EXPECT_FLOAT_EQ(apex[0], -150);
  EXPECT_FLOAT_EQ(apex[1], 32);

  // Both sides of a patch must be odd, the vertex count must equal width times height, and the
  // size has an upper limit. 65 x 65 is odd and 4225 matches it, so that case can fail on the size
  // alone.
  struct Case {
    const char* what;
    int width, height, count;
    std::string message;
  } cases[] = {
      {"4 x 3", 4, 3, 12, "invalid patchsize 4x3"},
      {"8 control points", 3, 3, 8, "invalid patchsize 3x3"},
      {"65 x 65", 65, 65, 4225, "invalid patchsize 65x65"},
      {"3 x 5", 3, 5, 15, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Map m = RoomMap();
    std::vector<float> points;
    // The points form a flat grid with 8 units between neighbours, row after row as the face
    // record expects.
    for (int i = 0; i < c.width * c.height; i++) {
      points.push_back(static_cast<float>(i % c.width) * 8);
      points.push_back(static_cast<float>(i / c.width) * 8);
      points.push_back(0);
    }
    int face = m.Patch(points, c.width, c.height, 1, -1);
    // Patch() writes width * height here, so the field is overwritten; it makes a difference for
    // the case of 8 points.
    m.faces[static_cast<size_t>(face)].vertex_count = c.count;
    // The room's submodel records do not cover the new face. One record over all four faces and
    // brushes replaces them, which makes face 3 a surface of the world.
    m.lumps[7].clear();
    const float lo[3] = {-512, -512, -512}, hi[3] = {512, 512, 512};
    m.Submodel(lo, hi, 0, 4, 0, 4);
    Model* loaded = nullptr;
    std::string text = LoadText(m.Build(), &loaded);
    if (c.message.empty()) {
      EXPECT_FALSE(Has(text, "invalid patchsize")) << text;
      // Three by five control points make 1 x 2 blocks. A flat patch needs no cuts inside them, so
      // 2 x 3 corners remain.
      EXPECT_EQ(loaded->surfaces[3].vertex_count, 6) << "a flat 3 x 5 patch keeps its block corners: 2 x 3";
    } else {
      EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadFaces: face #3 (texture \"textures/curve\"): " + c.message + "\n"))
          << text;
      EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadFaces: surface 3 has no vertices, ignoring\n")) << text;
    }
  }
}

TEST_F(Bsp3Load, FaceRecordFaults) {
  Map m = RoomMap();
  m.faces[0].element_count = 7;
  Map bad = RoomMap();
  // Elements count from the face's first vertex. The map has 17 vertices, so 9 exists in the map,
  // but it is outside this face and must be reported.
  bad.elements[2] = 9;  // past the floor's four vertices
  Map zero = RoomMap();
  zero.faces[2].element_count = 0;
  zero.faces[2].vertex_count = 0;
  Map range = RoomMap();
  // Adding the four vertices gives 2147483644, which still fits in 32 bits, so the fault is that
  // the range runs past the 17 vertices.
  range.faces[2].first_vertex = 2147483640;
  std::string text = LoadText(m.Build());
  EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadFaces: face #0 (texture \"textures/wall\"): numelements 7 is not a multiple of 3\n"))
      << text;
  text = LoadText(bad.Build());
  EXPECT_TRUE(Has(text,
                  "Mod_M3BSP_LoadFaces: Warning: face #0 has 1 invalid elements, type = 1, texture->name = "
                  "\"textures/wall\", texture->surfaceflags = 0, firstvertex = 0, numvertices = 4, firstelement = 0, "
                  "numelements = 6, elements list:\n 0 1 9 0 2 3\n"))
      << text;
  text = LoadText(zero.Build());
  EXPECT_TRUE(Has(text, "surface 2 has no vertices, ignoring\nMod_M3BSP_LoadFaces: surface 2 has no triangles")) << text;
  text = LoadText(range.Build());
  EXPECT_TRUE(Has(text, "face #2 (texture \"textures/wall\"): invalid vertex range 2147483640 : 2147483644 (17 vertices)")) << text;
}

TEST_F(Bsp3Load, CurvesSharingControlPointsCannotAskForAHugeMesh) {
  // 110 faces on the room's one patch, each cut 201 x 201: over 4 million vertices.
  CvarScope mintess(&r_subdivisions_mintess, "100");
  Map m = RoomMap();
  // Each copy adds a 104-byte face record and no vertices, so the file grows by about 11 KB while
  // the mesh would need 110 * 201 * 201 = 4,444,110 vertices more. No submodel lists the copies,
  // yet they count towards the limit.
  for (int i = 0; i < 110; i++) m.faces.push_back(m.faces[1]);
  Model* model = nullptr;
  std::string text = LoadText(m.Build(), &model);
  EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadFaces: maps/m3.bsp has more vertices or triangles than a mesh can hold"))
      << text.substr(0, 2000);
  // The whole map is refused here, unlike a single curve over its own limit, which loses just that
  // surface.
  EXPECT_EQ(model->submodel_count, 0);
  EXPECT_EQ(model->vertex_count, 0);
}

TEST_F(Bsp3Load, CurveOverTheVertexLimitIsRefused) {
  // The room's patch is cut into 14 drawn vertices: more than 12 allowed.
  CvarScope limit(&r_subdivisions_maxvertices, "12");
  Model* model = nullptr;
  std::string text = LoadText(RoomMap().Build(), &model);
  EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadFaces: face #1 (texture \"textures/curve\"): curve needs 14:6 vertices")) << text;
  // The 14:6 in the message is drawn and collision vertices, 7 x 2 and 3 x 2. The collision copy
  // is dropped with the drawn one although its 6 vertices are under the limit.
  EXPECT_EQ(model->surfaces[1].vertex_count, 0);
  EXPECT_EQ(model->surfaces[1].collision_triangle_count, 0);
  EXPECT_EQ(model->submodel_count, 2) << "the rest of the map loads";
}

TEST_F(Bsp3Load, InternalLightmapMerging) {
  CvarScope loading(&developer_loading, "1");
  // Lightmaps are 128 x 128. Four fit a 2 x 2 texture, merge power 1. Five need power 2, 512 wide,
  // with the height cut to the two rows in use: 4 x 2 = 8 places. Power 0 gives each lightmap its
  // own texture, and a single lightmap has nothing to be merged with.
  struct Case {
    int count;
    const char* power;
    std::string line;
    int textures, merge;
  } cases[] = {
      {4, "4", "lightmap merge texture #0 is 256x256 (4 of 4 used)\n", 1, 1},
      {5, "4", "lightmap merge texture #0 is 512x256 (5 of 8 used)\n", 1, 2},
      {5, "0", "", 5, 0},
      {1, "4", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CvarScope power(&mod_m3bsp_lightmapmergepower, c.power);
    Model* model = nullptr;
    std::string text = LoadText(RoomMap(512, c.count).Build(), &model);
    EXPECT_TRUE(Has(text, "Using internal lightmaps\n")) << text;
    if (c.line.empty()) {
      EXPECT_FALSE(Has(text, "lightmap merge texture")) << text;
    } else {
      EXPECT_TRUE(Has(text, c.line)) << text;
    }
    // This is the number of lightmaps in the map and does not change with merging; only the number
    // of textures does.
    EXPECT_EQ(model->lightmap_count, c.count);
    EXPECT_EQ(model->lightmap_texture_count, c.textures);
    EXPECT_EQ(model->lightmap_merge_power, c.merge);
    // With four lightmaps the patch uses index 1, and an odd index in use rules out direction
    // maps; the other cases have an odd count.
    EXPECT_EQ(model->deluxe_mapping, 0);
  }
  Map ragged = RoomMap(512, 1);
  // One whole lightmap is 128 * 128 * 3 = 49152 bytes, so the extra 100 leave the lump ragged.
  ragged.lumps[14].resize(49152 + 100);
  EXPECT_TRUE(Has(LoadText(ragged.Build()), "Mod_M3BSP_LoadLightmaps: funny lump size in maps/m3.bsp"));
  CvarScope off(&mod_m3bsp_nolightmaps, "1");
  Model* model = nullptr;
  // With lightmaps turned off, even the line that names their source must stay away, although
  // loading messages are on.
  EXPECT_FALSE(Has(LoadText(RoomMap(512, 4).Build(), &model), "lightmaps"));
  EXPECT_EQ(model->lightmap_count, 0);
}

TEST_F(Bsp3Load, DeluxemapDetectionAndMergedCoordinates) {
  CvarScope developer_on(&developer, "1");
  // Two lightmaps, only lightmap 0 used and lightmap 1 black: not deluxemapped.
  Map black = RoomMap(512, 2);
  // With the patch moved from lightmap 1 to 0, only even indices are in use, which by itself looks
  // like a deluxemapped map. The black second image is what tells the two apart.
  black.faces[1].lightmap = 0;
  std::fill(black.lumps[14].begin() + 49152, black.lumps[14].end(), 0);
  Model* model = nullptr;
  std::string text = LoadText(black.Build(), &model);
  EXPECT_TRUE(Has(text, "maps/m3.bsp is not deluxemapped\n")) << text;
  EXPECT_EQ(model->deluxe_mapping, 0);
  // An odd index in use is a lightmap of its own.
  Map odd = RoomMap(512, 2);
  // Here the patch keeps index 1, so the second image is a lightmap in use and cannot be a
  // direction map.
  EXPECT_EQ(Load(odd.Build())->deluxe_mapping, 0);

  // Eight lightmaps with even indices in use: four lightmaps with their
  // direction maps. Merge power 1 puts them 2 x 2 in one texture; index 6 is
  // lightmap 3, the lower right quarter.
  CvarScope power(&mod_m3bsp_lightmapmergepower, "1");
  Map deluxe = RoomMap(512, 8);
  deluxe.faces[1].lightmap = 6;
  text = LoadText(deluxe.Build(), &model);
  EXPECT_TRUE(Has(text, "maps/m3.bsp is deluxemapped\n")) << text;
  EXPECT_EQ(model->deluxe_mapping, 1);
  EXPECT_EQ(model->deluxe_mapping_model_space, 1);
  EXPECT_EQ(model->lightmap_merge_power, 1);
  // Direction maps do not take places in the lightmap texture: eight images leave four lightmaps,
  // which fill one 2 x 2 texture.
  EXPECT_EQ(model->lightmap_texture_count, 1);
  const ModelSurface& patch = model->surfaces[1];
  const float* tc = model->lightmap_texcoords + 2 * patch.first_vertex;
  // File index 6 is halved to 3, which is column 1, row 1 of the 2 x 2 texture. Coordinates are
  // halved and moved by half a texture: 0.25 becomes 0.625 and 0.5 becomes 0.75.
  EXPECT_FLOAT_EQ(tc[0], 0.25f / 2 + 0.5f);
  EXPECT_FLOAT_EQ(tc[1], 0.5f / 2 + 0.5f);
  const float* floortc = model->lightmap_texcoords + 2 * model->surfaces[0].first_vertex;
  EXPECT_FLOAT_EQ(floortc[0], 0.125f);  // lightmap 0: upper left
  EXPECT_FLOAT_EQ(floortc[1], 0.25f);
}

// The two triangles of each planar face are neighbours in the world shadow
// mesh, which shadow volumes need to find their silhouette edges.
TEST_F(Bsp3Load, WorldShadowMeshLinksTheTrianglesOfAFace) {
  Model* model = Load(RoomMap(512, 4).Build());
  ASSERT_NE(model->shadow_mesh, nullptr);
  // Each triangle has three entries, starting at 3 * t, that hold the numbers of the triangles
  // across its edges.
  const int32_t* n = model->shadow_mesh->neighbors;
  ASSERT_NE(n, nullptr);
  int faces = 0;
  for (int i = 0; i < model->surface_count; i++) {
    const ModelSurface& s = model->surfaces[i];
    // Picks out planar quads; the patch in the same range has 12 triangles.
    if (s.triangle_count != 2) continue;
    faces++;
    const int t = s.first_shadow_triangle;
    // The link must exist in both directions: t lists t + 1 here and t + 1 lists t in the next
    // check. The edge it is stored under does not matter.
    EXPECT_TRUE(std::find(n + 3 * t, n + 3 * t + 3, t + 1) != n + 3 * t + 3) << "surface " << i;
    EXPECT_TRUE(std::find(n + 3 * t + 3, n + 3 * t + 6, t) != n + 3 * t + 6) << "surface " << i;
  }
  // Without this the test would pass if the loop had skipped every surface.
  EXPECT_GT(faces, 0);
}

TEST_F(Bsp3Load, DedicatedServerLoadsNoLightmaps) {
  ClientConnState old = cls.state;
  cls.state = ca_dedicated;
  Model* model = Load(RoomMap(512, 4).Build());
  // The client state is global, so it goes back right after the load, before the checks and before
  // other tests can see it.
  cls.state = old;
  EXPECT_EQ(model->lightmap_count, 0);
  EXPECT_EQ(model->lightmap_textures, nullptr);
  EXPECT_EQ(model->shadow_mesh, nullptr);
  // Only what is needed for drawing is left out; the map's structure still loads.
  EXPECT_EQ(model->submodel_count, 2);
}

// Cells of the room's grid with one cell's values changed.
Bytes GridCells(int cells, int index, const unsigned char values[8]) {
  // A cell is 8 bytes: three of ambient, three of diffuse and two angles. The other cells are all
  // zero, so they are dark and have latitude 0, which points straight up.
  Bytes grid(static_cast<size_t>(cells) * 8, 0);
  memcpy(&grid[static_cast<size_t>(index) * 8], values, 8);
  return grid;
}

TEST_F(Bsp3Load, LightGridSizesAndSampling) {
  // The short-lump message has no line end of its own: the developer lines
  // that follow it store it in the console.
  CvarScope developer_on(&developer, "1");
  Map m = RoomMap(512);
  // The world is 1024 wide on each side, so there are 1024 / 32 + 1 = 33 cells along x and y and
  // 1024 / 64 + 1 = 17 along z. 33 * 33 * 17 * 8 = 148104 bytes are due, and the lump of 1000 is
  // not used at all.
  m.entities = "{\n\"gridsize\" \"32 32 64\"\n}";
  m.lumps[15].assign(1000, 0);
  Model* model = nullptr;
  std::string text = LoadText(m.Build(), &model);
  EXPECT_TRUE(Has(text,
                  "Mod_M3BSP_LoadLightGrid: invalid lightgrid lump size 1000 bytes, should be 148104 bytes "
                  "(33x33x17)"))
      << text;
  EXPECT_EQ(model->lightgrid_cell_count, 0);
  // No grid: the flat level of style 0, diffuse and direction untouched.
  float ambient[3] = {5, 5, 5}, diffuse[3] = {7, 7, 7}, direction[3] = {9, 9, 9};
  const float origin[3] = {0, 0, 0};
  model->SampleLightAtPoint(model, origin, ambient, diffuse, direction);
  // Ambient is overwritten with 1, but the caller's other two arrays stay as they were, so a
  // caller must fill them before the call.
  EXPECT_EQ(ambient[0], 1);
  EXPECT_EQ(diffuse[0], 7);
  EXPECT_EQ(direction[0], 9);

  // A world of -64..64 with 64-unit cells: 3 x 3 x 3 cells.
  Map small = RoomMap(64);
  small.entities = "{\n\"gridsize\" \"64 64 64\"\n}";
  const unsigned char cell[8] = {128, 64, 0, 255, 0, 128, 64, 0};  // latitude 64, longitude 0
  // Cells run along x first, then y in steps of 3, then z in steps of 9, so the middle cell is
  // number 13.
  int centre = 1 * 9 + 1 * 3 + 1;                                   // the cell at (0, 0, 0)
  small.lumps[15] = GridCells(27, centre, cell);
  // 27 cells need 216 bytes; one cell too many makes 224. A lump that is too long is usable,
  // whereas one that is too short is refused.
  small.lumps[15].resize(small.lumps[15].size() + 8);  // longer: warned and used
  text = LoadText(small.Build(), &model);
  EXPECT_TRUE(Has(text, "Mod_M3BSP_LoadLightGrid: Warning: calculated lightgrid size 216 bytes does not match lump size 224\n"))
      << text;
  ASSERT_EQ(model->lightgrid_cell_count, 27);
  // The minimum is kept in cells, not units: -64 / 64 = -1.
  EXPECT_EQ(model->lightgrid_mins[0], -1);
  EXPECT_EQ(model->lightgrid_size[2], 3);
  // A colour byte of 128 stands for 1.0, so 64 gives 0.5 and 255 gives just under 2. Latitude 64
  // is a quarter turn from straight up, and with longitude 0 it points along +x. Half way to the
  // next cell the colours halve, since that cell is black, while the directions (1, 0, 0) and (0,
  // 0, 1) mix to (0.5, 0, 0.5) and are scaled to length 1, 0.7071 each.
  struct Case {
    float point[3];
    float ambient[3], diffuse[3], direction[3];
  } cases[] = {
      // On the cell's corner: weight 1.
      {{0, 0, 0}, {1, 0.5f, 0}, {255 / 128.0f, 0, 1}, {1, 0, 0}},
      // Far outside: clamped to the border cell, which is dark and lit from above.
      {{-900, -900, -900}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}},
      // Half way to the next cell along x.
      {{32, 0, 0}, {0.5f, 0.25f, 0}, {255 / 256.0f, 0, 0.5f}, {0.70710678f, 0, 0.70710678f}},
  };
  for (const Case& c : cases) {
    float a[3] = {0, 0, 0}, d[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
    model->SampleLightAtPoint(model, c.point, a, d, dir);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(a[i], c.ambient[i], 1e-5) << c.point[0];
      EXPECT_NEAR(d[i], c.diffuse[i], 1e-5) << c.point[0];
      EXPECT_NEAR(dir[i], c.direction[i], 1e-5) << c.point[0];
    }
  }
  // Latitude 0 points straight up whatever the longitude.
  const unsigned char up[8] = {0, 0, 0, 0, 0, 0, 0, 77};
  small.lumps[15] = GridCells(27, centre, up);
  model = Load(small.Build());
  float a[3] = {0, 0, 0}, d[3] = {0, 0, 0}, dir[3];
  const float corner[3] = {0, 0, 0};
  model->SampleLightAtPoint(model, corner, a, d, dir);
  EXPECT_NEAR(dir[0], 0, 1e-6);
  EXPECT_NEAR(dir[1], 0, 1e-6);
  EXPECT_NEAR(dir[2], 1, 1e-6);
}

// Names a way of finding brushes and surfaces, with the mod_collision_bih value that selects it: 1
// for the bounding hierarchy, 0 for a walk down the map's nodes and leaves. Both must give the
// same answers in the tests that loop over them.
struct Road {
  const char* name;
  const char* bih;
};
constexpr Road kRoads[] = {{"hierarchy", "1"}, {"tree", "0"}};

TEST_F(Bsp3Load, TracesHitBrushesAndPatchesOnEveryRoad) {
  Model* model = Load(RoomMap().Build());
  ASSERT_NE(model->TraceMovingLine, nullptr);
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    // The model is loaded once and the cvar changes between traces, so the road is chosen at each
    // trace and not at load time.
    CvarScope bih(&mod_collision_bih, road.bih);
    TraceResult trace;
    // Along +x into the pillar at x = 100.
    const float a[3] = {0, 0, 64}, b[3] = {200, 0, 64};
    model->TraceMovingLine(model, nullptr, nullptr, &trace, a, b, SUPERCONTENTS_SOLID);
    // The pillar's near side is 100 units along a line of 200. The plane found faces back towards
    // the start, hence -1.
    EXPECT_NEAR(trace.contact_fraction, 0.5, 1e-3);
    EXPECT_EQ(trace.plane.normal[0], -1);
    // Across the patch: its collision copy runs from y = 0 at x = -200 to
    // the apex y = 32 at x = -150.
    const float c[3] = {-175, -100, 64}, d[3] = {-175, 100, 64};
    model->TraceMovingLine(model, nullptr, nullptr, &trace, c, d, SUPERCONTENTS_SOLID);
    // At x = -175 the collision copy is half way up its straight side, y = 16, which is 116 units
    // from the start. The drawn curve bulges to y = 24 there and would give 124 / 200, so this
    // shows that the coarser copy is what gets hit.
    EXPECT_NEAR(trace.contact_fraction, 116.0 / 200, 1e-3);
    EXPECT_EQ(trace.hittexture, &model->textures[1]);
    // A box dropped onto the floor.
    const float top[3] = {-50, 0, 100}, bottom[3] = {-50, 0, -100};
    const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
    model->TraceMovingBox(model, nullptr, nullptr, &trace, top, mins, maxs, bottom, SUPERCONTENTS_SOLID);
    // The box starts with its bottom at z = 100 - 24 = 76, so it meets the floor at z = 0 after 76
    // of 200 units.
    EXPECT_NEAR(trace.contact_fraction, 76.0 / 200, 1e-3);
    EXPECT_EQ(trace.plane.normal[2], 1);
    // A point-sized box is a line of the shifted points.
    const float shift[3] = {0, 0, 10};
    TraceResult line;
    const float sa[3] = {0, 0, 74}, sb[3] = {200, 0, 74};
    // The box's two corners are both (0, 0, 10), so it has no size but is not at the origin.
    // Lifting both ends from z = 64 to 74 must give the very same line, which is why the fractions
    // are compared exactly.
    model->TraceMovingBox(model, nullptr, nullptr, &trace, a, shift, shift, b, SUPERCONTENTS_SOLID);
    model->TraceMovingLine(model, nullptr, nullptr, &line, sa, sb, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.fraction, line.fraction);
    EXPECT_EQ(trace.contact_fraction, line.contact_fraction);
    // Start equal to end: only start-solid information.
    const float inside[3] = {116, 0, 64};
    model->TraceMovingLine(model, nullptr, nullptr, &trace, inside, inside, SUPERCONTENTS_SOLID);
    EXPECT_TRUE(trace.startsolid);
    // A trace of no length cannot hit anything on its way, so the fraction stays 1 even inside the
    // pillar; callers have to look at startsolid.
    EXPECT_EQ(trace.fraction, 1);
    EXPECT_EQ(model->ContentsAtPoint(model, 0, inside), SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE);
    const float open[3] = {-50, 0, 64};
    EXPECT_EQ(model->ContentsAtPoint(model, 0, open), 0);
    // The door is its own model.
    Model* door = model->submodel_models[1];
    // The line starts 100 units short of the door's side at y = 100 and is 200 long, which gives
    // 0.5.
    const float da[3] = {175, 0, 50}, db[3] = {175, 200, 50};
    door->TraceMovingLine(door, nullptr, nullptr, &trace, da, db, SUPERCONTENTS_SOLID);
    EXPECT_NEAR(trace.contact_fraction, 0.5, 1e-3);
    model->TraceMovingLine(model, nullptr, nullptr, &trace, da, db, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.fraction, 1) << "the world does not hold the door's brush";
    // The same line, asked as line of sight, is blocked by the door's own brush.
    EXPECT_EQ(door->LineOfSight(door, da, db), 0);
  }
}

TEST_F(Bsp3Load, CurveCollisionsOffAndOverlappingBrushes) {
  Map m = RoomMap();
  // A water brush overlapping the pillar's top, listed by leaf 1.
  m.Texture("textures/water", 0, 0x20000020);  // water, translucent
  const float lo[3] = {90, -30, 100}, hi[3] = {140, 30, 160};
  m.BoxBrush(lo, hi, 2);
  // RoomMap() has already written three leaves. Leaf() works out its first indices from the sizes
  // of the face and brush lists, so the leaf lump and both lists are emptied together and written
  // anew.
  m.lumps[6].clear();
  m.lumps[4].clear();
  m.lumps[5].clear();
  const int l0lo[3] = {-512, -512, -512}, l0hi[3] = {0, 512, 512};
  const int l1lo[3] = {0, -512, -512}, l1hi[3] = {256, 512, 512};
  const int l2lo[3] = {256, -512, -512}, l2hi[3] = {512, 512, 512};
  m.Leaf(0, l0lo, l0hi, {0, 1}, {0});
  m.Leaf(1, l1lo, l1hi, {0}, {0, 1, 4});
  m.Leaf(-1, l2lo, l2hi, {0}, {0, 2});
  m.lumps[7].clear();
  const float wlo[3] = {-512, -512, -512}, whi[3] = {512, 512, 512};
  // A submodel's brushes are one unbroken range, so taking in the water, brush 4, also takes in
  // brush 3. The door therefore becomes part of the world in this map.
  m.Submodel(wlo, whi, 0, 3, 0, 5);
  Model* model = Load(m.Build());
  // The pillar reaches up to z = 128 and the water starts at z = 100, so z = 120 is inside both.
  const float both[3] = {116, 0, 120};
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    CvarScope bih(&mod_collision_bih, road.bih);
    // Contents of all brushes at the point are combined; a search that stopped at the first brush
    // would lose one of the two.
    EXPECT_EQ(model->ContentsAtPoint(model, 0, both), SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE | SUPERCONTENTS_WATER);
  }
  CvarScope tree(&mod_collision_bih, "0");
  CvarScope curves(&mod_m3bsp_curves_collisions, "0");
  TraceResult trace;
  const float c[3] = {-175, -100, 64}, d[3] = {-175, 100, 64};
  model->TraceMovingLine(model, nullptr, nullptr, &trace, c, d, SUPERCONTENTS_SOLID);
  // The same line hits the patch at 0.58 when curves are tested.
  EXPECT_EQ(trace.fraction, 1) << "curves are not tested";
  const float a[3] = {0, 0, 64}, b[3] = {200, 0, 64};
  model->TraceMovingLine(model, nullptr, nullptr, &trace, a, b, SUPERCONTENTS_SOLID);
  EXPECT_LT(trace.fraction, 1) << "brushes still are";
}

TEST_F(Bsp3Load, LineOfSightFollowsClusters) {
  Model* model = Load(RoomMap().Build());
  // West is in cluster 0, east in cluster 1 and the last point in leaf 2, which has cluster -1.
  const float west[3] = {-200, 0, 50}, east[3] = {200, 0, 50}, beyond[3] = {300, 0, 50};
  // Through the pillar and the patch: only clusters count on this road.
  EXPECT_EQ(model->LineOfSight(model, west, east), 1);
  const float c[3] = {-150, -100, 64}, d[3] = {-150, 100, 64};
  EXPECT_EQ(model->LineOfSight(model, c, d), 1);
  // A point with no cluster cannot be seen, even though every real cluster here sees every other.
  EXPECT_EQ(model->LineOfSight(model, west, beyond), 0);
  CvarScope brushes(&mod_m3bsp_tracelineofsight_brushes, "1");
  // With brushes taken into account, the pillar between x = 100 and 132 blocks the line that was
  // open above.
  EXPECT_EQ(model->LineOfSight(model, west, east), 0);
  const float e[3] = {-50, -100, 64}, f[3] = {-50, 100, 64};
  // This line at x = -50 passes no brush, so the stricter test still lets open views through.
  EXPECT_EQ(model->LineOfSight(model, e, f), 1);
}

}  // namespace

namespace {

TEST_F(Bsp3Load, PointOnANodePlaneIsInFront) {
  // A block across x = 0 that only the front leaf (leaf 1) lists.
  Map m = RoomMap();
  // The block becomes brush 4. It reaches ten units to each side of node 0's plane, but the leaf
  // lists below give it to leaf 1 alone, so the answer shows which side of the node was taken.
  const float lo[3] = {-10, -10, 200}, hi[3] = {10, 10, 210};
  m.BoxBrush(lo, hi, 0);
  m.lumps[6].clear();
  m.lumps[4].clear();
  m.lumps[5].clear();
  const int l0lo[3] = {-512, -512, -512}, l0hi[3] = {0, 512, 512};
  const int l1lo[3] = {0, -512, -512}, l1hi[3] = {256, 512, 512};
  const int l2lo[3] = {256, -512, -512}, l2hi[3] = {512, 512, 512};
  m.Leaf(0, l0lo, l0hi, {0, 1}, {0});
  m.Leaf(1, l1lo, l1hi, {0}, {0, 1, 4});
  m.Leaf(-1, l2lo, l2hi, {0}, {0, 2});
  m.lumps[7].clear();
  const float wlo[3] = {-512, -512, -512}, whi[3] = {512, 512, 512};
  m.Submodel(wlo, whi, 0, 3, 0, 5);
  Model* model = Load(m.Build());
  const float onplane[3] = {0, 0, 205}, behind[3] = {-5, 0, 205};
  CvarScope tree(&mod_collision_bih, "0");
  // At x = 0 the distance to the plane is exactly 0, and that must count as front, leaf 1. If it
  // went to the back, leaf 0 would find nothing, as the floor it lists ends at z = 0.
  EXPECT_EQ(model->ContentsAtPoint(model, 0, onplane) & SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID);
  EXPECT_EQ(model->ContentsAtPoint(model, 0, behind), 0) << "the tree road sees only what the leaf lists";
  // This nests inside the scope above. At the end the cvar goes back to 0 first and then to the
  // value it had before the test.
  CvarScope bih(&mod_collision_bih, "1");
  // The hierarchy does not go by the leaves' brush lists, so it finds the block at x = -5 where
  // the tree road does not. The two roads agree only if each leaf lists every brush that reaches
  // into it.
  EXPECT_EQ(model->ContentsAtPoint(model, 0, behind) & SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID);
}

}  // namespace
