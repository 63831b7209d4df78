// Surface entity set-up: what the world, a scene entity and caller-given
// geometry put into the surface state (matrices and scales, model-space
// fog, tints, lighting, blend, player skin slot, polygon offset and the
// model streams, posed or not), and that none of it depends on the entity
// set up before.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "model/model.h"
#include "render/r_surface.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// The translation sits in the fourth column, m[row][3], so a point p maps to scale * p + (x, y,
// z), and the bottom row stays 0 0 0 1.
Matrix4 ScaleTranslate(float scale, float x, float y, float z) {
  Matrix4 m{};
  for (int i = 0; i < 3; i++) m.m[i][i] = scale;
  m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
  m.m[3][3] = 1;
  return m;
}
// Solving q = scale * p + t for p gives q / scale - t / scale, so the result is again a scale and
// a translation. Scale 2 with z 10 becomes scale 0.5 with z -5. The scale must not be zero.
Matrix4 Inverse(float scale, float x, float y, float z) {
  return ScaleTranslate(1 / scale, -x / scale, -y / scale, -z / scale);
}

// Holds the output pointers one pose call was handed. The tests compare them as addresses and
// never read through them; a null pointer means that array was not asked for.
struct PoseCall {
  const float *positions, *normals, *svectors, *tvectors;
  int subframe;
};
// Global because RecordPose is installed as a plain function pointer and has no object to store
// into. It grows with every pose call, so a test clears it before the set-up it wants to count.
std::vector<PoseCall> pose_calls;
// Stands in for a model's posing function and writes no vertices, so the posed arrays have no
// meaningful contents after it. Of the blend only the first entry is noted.
void RecordPose(Model*, const FrameBlend* blend, const Skeleton*, float* positions, float* normals, float* svectors,
                float* tvectors) {
  pose_calls.push_back({positions, normals, svectors, tvectors, blend[0].subframe});
}

// A mesh of n vertices with every array, in a vertex buffer at known offsets.
struct Mesh {
  // The model keeps raw pointers into this object's vectors, so these are sized before the
  // pointers are taken and must not be resized later. A copied Mesh would still point at the
  // arrays of its source.
  explicit Mesh(int n, const char* name) {
    for (auto* v : {&positions, &svectors, &tvectors, &normals, &colors}) v->assign(n * 4, 1);
    texcoords.assign(n * 2, 0);
    lightmap.assign(n * 2, 0);
    elements.assign(6, 0);
    model.vertex_count = n;
    model.triangle_count = 2;
    model.positions = positions.data();
    model.s_vectors = svectors.data();
    model.t_vectors = tvectors.data();
    model.normals = normals.data();
    model.texcoords = texcoords.data();
    model.lightmap_texcoords = lightmap.data();
    model.vertex_colors = colors.data();
    model.elements32 = elements.data();
    // The three buffer numbers differ from each other and from 0, so an expectation can tell which
    // buffer a stream or element list came from.
    model.elements32_buffer = 5;
    model.elements16_buffer = 6;
    model.vertex_buffer = 9;
    // Array i starts at 1000 * (i + 1), which gives every array an offset of its own: positions at
    // 1000, normals at 4000, vertex colours at 7000. Two swapped streams therefore fail on the
    // offset as well as on the pointer.
    for (int i = 0; i < MODEL_BUFFER_ARRAYS; i++) model.buffer_offsets[i] = 1000 * (i + 1);
    model.surfaces = surfaces;
    snprintf(model.name, sizeof(model.name), "%s", name);
  }
  std::vector<float> positions, svectors, tvectors, normals, colors, texcoords, lightmap;
  std::vector<int32_t> elements;
  ModelSurface surfaces[2]{};
  Model model{};
};

// Checks all three parts of a stream together. Mesh streams are expected with buffer 9 and their
// offset, while posed, generated or caller-given arrays must show buffer 0 and offset 0, or
// drawing would take stale data from the mesh's buffer.
void ExpectStream(const VertexStream& s, const float* array, int buffer, int offset, const char* what) {
  EXPECT_EQ(s.array, array) << what;
  EXPECT_EQ(s.buffer, buffer) << what;
  EXPECT_EQ(s.offset, offset) << what;
}

// Each test starts from the same view, world entity and scaled model entity, and then reads the
// global rsurface after a set-up call. The expected numbers in the tests follow from the values
// chosen in SetUp, so a change there has to be carried into them.
class SurfaceEntity : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // SetUp runs for every test but the modules are registered once per process, hence the static
    // flag.
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    GLRecorder_StartBackend(1);
    // Console variables outlive a test, and the submodel test changes one of these, so the
    // defaults are put back each time.
    for (Cvar* v : {&r_polygonoffset_submodel_factor, &r_polygonoffset_submodel_offset, &r_smoothnormals_areaweighting})
      Cvar_SetQuick(v, v->defstring);
    // With the view's colour scale of 0.5 this makes a neutral glow come out as 2 * 0.5 = 1.
    Cvar_SetQuick(&r_hdr_glowintensity, "2");
    r_view = RenderView{};
    // The eye is at z 30 and the fog plane below is z = 64, so the stored plane distance has to be
    // 30 - 64 = -34. The three values are set by hand and must be kept in agreement.
    r_view.view.origin[0] = 100, r_view.view.origin[1] = 50, r_view.view.origin[2] = 30;
    r_view.view.colorscale = 0.5f;
    r_view.fog.plane[2] = 1, r_view.fog.plane[3] = -64;
    r_view.fog.plane_view_dist = -34;
    r_view.fog.range_recip = 0.01f;
    r_view.fog.height_fade = -0.25f;
    r_view.polygon_factor = 1, r_view.polygon_offset = 2;
    world_entity_ = RenderEntity{};
    world_entity_.flags = 0x20;
    r_view.scene.world_entity = &world_entity_;
    r_view.scene.world_model = &world_.model;
    pose_calls.clear();

    entity_ = RenderEntity{};
    entity_.model = &mesh_.model;
    // Matrix and inverse are stored separately and must describe the same transform: model space
    // is half the world's size and starts at world z 10.
    entity_.matrix = ScaleTranslate(2, 0, 0, 10);
    entity_.inverse_matrix = Inverse(2, 0, 0, 10);
    entity_.entity_number = 3;
    entity_.skin = 4;
    entity_.flags = 0x40;
    entity_.shader_time = 12.5;
    entity_.alpha = 0.75f;
    const float colormod[3] = {1, 0.5f, 0.25f}, glowmod[3] = {2, 2, 2}, ambient[3] = {0.1f, 0.2f, 0.3f},
                diffuse[3] = {0.4f, 0.5f, 0.6f}, direction[3] = {0, 1, 0}, pants[3] = {1, 0, 0}, shirt[3] = {0, 0, 1};
    memcpy(entity_.colormod, colormod, sizeof(colormod));
    memcpy(entity_.glowmod, glowmod, sizeof(glowmod));
    memcpy(entity_.light_ambient, ambient, sizeof(ambient));
    memcpy(entity_.light_diffuse, diffuse, sizeof(diffuse));
    memcpy(entity_.light_direction, direction, sizeof(direction));
    memcpy(entity_.pants_color, pants, sizeof(pants));
    memcpy(entity_.shirt_color, shirt, sizeof(shirt));
    // Frame 0 at full weight needs no posing, so a test that wants a pose call has to change the
    // blend or add a skeleton.
    entity_.frame_blend[0] = {0, 1};
    entity_.frame_groups[0].frame = 2;
    // Posing needs both this flag and the function set on the next line; the animation test
    // removes them one at a time.
    mesh_.model.is_animated = 1;
    mesh_.model.PoseVertices = RecordPose;
  }
  // r_view is global and points at members of this fixture, which is destroyed after the test, so
  // the pointers are cleared here.
  void TearDown() override {
    r_view.scene.world_entity = nullptr;
    r_view.scene.world_model = nullptr;
    GLRecorder_Stop();
  }
  // At 1500 vertices the world needs more than one step of 1024, which lets the capacity check see
  // the rounding up to 2048.
  Mesh world_{1500, "maps/room.bsp"};
  Mesh mesh_{10, "progs/thing.mdl"};
  RenderEntity world_entity_{};
  RenderEntity entity_{};
};

// The world is drawn untransformed, so the view's fog and origin must arrive unchanged and the
// scale must be 1.
TEST_F(SurfaceEntity, WorldEntityTakesTheViewsValuesAndTheMeshStreams) {
  RSurf_UseWorldEntity();
  const SurfaceState& s = rsurface;
  // The capacity may already be larger from an earlier set-up, so only the lower bound and the
  // step of 1024 are fixed.
  EXPECT_GE(s.array_capacity, 2048);
  EXPECT_EQ(s.array_capacity % 1024, 0);
  EXPECT_EQ(s.entity, &world_entity_);
  EXPECT_EQ(s.entity_flags, 0x20);
  EXPECT_EQ(s.entity_skin, 0);
  EXPECT_EQ(s.player_skin_slot, -1);
  EXPECT_EQ(s.frame_blend[0].subframe, 0);
  EXPECT_EQ(s.frame_blend[0].lerp, 1);
  EXPECT_EQ(s.frame_blend[7].lerp, 0);
  EXPECT_EQ(s.matrix_scale, 1);
  EXPECT_EQ(s.matrix.m[2][2], 1);
  EXPECT_EQ(s.light_direction[2], 1);
  EXPECT_EQ(s.light_ambient[0], 0);
  // The colour is the view's scale of 0.5 with alpha left at 1, and the glow is 2 * 0.5 = 1. The
  // values have exact binary forms, so comparing bytes is sound here.
  const float color[4] = {0.5f, 0.5f, 0.5f, 1}, glow[3] = {1, 1, 1}, origin[3] = {100, 50, 30},
              plane[4] = {0, 0, 1, -64};
  EXPECT_EQ(0, memcmp(s.color_mod, color, sizeof(color)));
  EXPECT_EQ(0, memcmp(s.glow_mod, glow, sizeof(glow)));
  EXPECT_EQ(0, memcmp(s.view_origin_local, origin, sizeof(origin)));
  EXPECT_EQ(0, memcmp(s.fog_plane, plane, sizeof(plane)));
  EXPECT_FLOAT_EQ(s.fog_range_recip, 0.01f);
  // The table scale is 1024 times the reciprocal range: 0.01 * 1024 = 10.24.
  EXPECT_FLOAT_EQ(s.fog_table_scale, 10.24f);
  EXPECT_FLOAT_EQ(s.fog_height_fade, -0.25f);
  EXPECT_FLOAT_EQ(s.fog_plane_view_dist, -34);
  EXPECT_EQ(s.polygon_factor, 1);
  EXPECT_EQ(s.polygon_offset, 2);

  const Mesh& w = world_;
  EXPECT_EQ(s.model_arrays_generated, 0);
  ExpectStream(s.model_positions, w.positions.data(), 9, 1000, "positions");
  ExpectStream(s.model_svectors, w.svectors.data(), 9, 2000, "S vectors");
  ExpectStream(s.model_tvectors, w.tvectors.data(), 9, 3000, "T vectors");
  ExpectStream(s.model_normals, w.normals.data(), 9, 4000, "normals");
  ExpectStream(s.model_texcoords, w.texcoords.data(), 9, 5000, "texcoords");
  ExpectStream(s.model_lightmap_texcoords, w.lightmap.data(), 9, 6000, "lightmap texcoords");
  ExpectStream(s.model_light_colors, w.colors.data(), 9, 7000, "light colours");
  // Besides the model streams the state has current ones, which begin as the same arrays, buffers
  // and offsets.
  ExpectStream(s.positions, w.positions.data(), 9, 1000, "current positions");
  ExpectStream(s.texcoords, w.texcoords.data(), 9, 5000, "current texcoords");
  EXPECT_EQ(s.model_elements, w.elements.data());
  EXPECT_EQ(s.model_elements_buffer, 5);
  EXPECT_EQ(s.model_elements16_buffer, 6);
  EXPECT_EQ(s.model_vertex_count, 1500);
  EXPECT_EQ(s.model_triangle_count, 2);
  EXPECT_EQ(s.model_surfaces, w.surfaces);
}

// Distances shrink by the entity's scale on the way into model space, while values counted per
// unit of distance grow by it.
TEST_F(SurfaceEntity, ModelEntityIsInItsOwnScaledSpace) {
  RSurf_UseModelEntity(&entity_, true, true, false);
  const SurfaceState& s = rsurface;
  EXPECT_EQ(s.entity, &entity_);
  EXPECT_EQ(s.entity_skin, 4);
  EXPECT_EQ(s.entity_flags, 0x40);
  EXPECT_EQ(s.shader_time, 12.5f);
  EXPECT_EQ(s.alternate_textures, 1);
  EXPECT_FLOAT_EQ(s.matrix_scale, 2);
  EXPECT_FLOAT_EQ(s.inverse_matrix_scale, 0.5f);
  EXPECT_EQ(s.inverse_matrix.m[2][3], -5);
  // The eye (100, 50, 30) in model space, the fog top z = 64 at model z 27.
  const float origin[3] = {50, 25, 10}, plane[4] = {0, 0, 1, -27};
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(s.view_origin_local[i], origin[i]) << i;
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(s.fog_plane[i], plane[i]) << i;
  // One model unit spans two world units, so the reciprocal range doubles from 0.01 to 0.02 and
  // the height fade from -0.25 to -0.5. The eye's plane distance halves from -34 to -17, which
  // agrees with 10 - 27 from the values above.
  EXPECT_FLOAT_EQ(s.fog_range_recip, 0.02f);
  EXPECT_FLOAT_EQ(s.fog_table_scale, 20.48f);
  EXPECT_FLOAT_EQ(s.fog_height_fade, -0.5f);
  EXPECT_FLOAT_EQ(s.fog_plane_view_dist, -17);
  // Colour modulation times the view's 0.5, for example 0.25 * 0.5 = 0.125 for blue. The entity's
  // alpha of 0.75 is passed on unscaled. Glow is 2 * 2 * 0.5 = 2.
  const float color[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(s.color_mod[i], color[i]) << i;
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(s.glow_mod[i], 2) << i;
  EXPECT_EQ(s.light_ambient[2], 0.3f);
  EXPECT_EQ(s.light_diffuse[0], 0.4f);
  EXPECT_EQ(s.light_direction[1], 1);
  EXPECT_EQ(s.pants_color[0], 1);
  EXPECT_EQ(s.shirt_color[2], 1);
  // Frame 0 at weight exactly 1 is the mesh's own pose.
  EXPECT_TRUE(pose_calls.empty());
  EXPECT_EQ(s.model_arrays_generated, 0);
  ExpectStream(s.model_normals, mesh_.normals.data(), 9, 4000, "normals");
  // The fog amount lookup sees the same model-space values.
  EXPECT_FLOAT_EQ(rsurface_fog.plane[3], -27);
  EXPECT_FLOAT_EQ(rsurface_fog.table_scale, 20.48f);
}

// Sets up the same entity after different predecessors and compares the whole state byte by byte.
// The state holds scratch addresses too, so the scratch is reserved up front; if it moved between
// runs, equal set-ups would differ.
TEST_F(SurfaceEntity, NothingComesFromTheEntitySetUpBefore) {
  R_EntityCache_Reserve(4096);  // no predecessor makes the block move
  std::vector<float> positions(12, 3);
  const Matrix4 big = ScaleTranslate(3, 1, 2, 3), big_inverse = Inverse(3, 1, 2, 3);
  // Starts as a copy of the tested entity and then differs in matrix, blend, skeleton, alpha and
  // model, so that a value left over from it would show.
  RenderEntity other = entity_;
  other.matrix = big;
  other.inverse_matrix = big_inverse;
  other.frame_blend[0] = {2, 0.5f};
  // Any non-null address will do as a skeleton here, since RecordPose ignores that argument.
  other.skeleton = reinterpret_cast<Skeleton*>(&other);
  other.alpha = 0.1f;
  other.model = &world_.model;
  // Lambdas without captures convert to function pointers, so everything they use has to come in
  // as a parameter. The first one does nothing and yields the reference for the rest.
  void (*predecessors[])(RenderEntity*, std::vector<float>&, const Matrix4&, const Matrix4&) = {
      [](RenderEntity*, std::vector<float>&, const Matrix4&, const Matrix4&) {},
      [](RenderEntity*, std::vector<float>&, const Matrix4&, const Matrix4&) { RSurf_UseWorldEntity(); },
      [](RenderEntity* e, std::vector<float>&, const Matrix4&, const Matrix4&) {
        RSurf_UseModelEntity(e, true, true, false);
      },
      [](RenderEntity*, std::vector<float>& p, const Matrix4& m, const Matrix4& i) {
        // Four vertices with no triangles or element lists, yet with normals and tangents wanted,
        // so that this predecessor also goes through the generating path.
        RSurf_UseCustomEntity(&m, &i, 7, 3, 0.2f, 0.3f, 0.4f, 0.5f, 4, p.data(), p.data(), p.data(), nullptr, nullptr,
                              p.data(), 0, nullptr, nullptr, true, true);
      },
  };
  std::vector<unsigned char> first;
  for (auto* before : predecessors) {
    before(&other, positions, big, big_inverse);
    RSurf_UseModelEntity(&entity_, true, false, false);
    // Copying the raw bytes covers every field, including those no other test names, and the
    // padding between them.
    std::vector<unsigned char> bytes(sizeof(SurfaceState));
    memcpy(bytes.data(), &rsurface, sizeof(SurfaceState));
    if (first.empty())
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
}

// Three sources are tried in turn: posing into the scratch, arrays already held by the entity's
// cache, and the untouched mesh.
TEST_F(SurfaceEntity, AnimatedModelsArePosedFromTheCacheOrIntoTheScratch) {
  const SurfaceState& s = rsurface;
  // Weight 0.999 poses; nothing cached: posed into the scratch, the wanted arrays only.
  entity_.frame_blend[0] = {0, 0.999f};
  // The first pair is what the caller asks for, the second what the pose function must be given.
  // Tangents asked for alone still bring the normals along, as the last row shows.
  struct Case {
    bool normals, tangents;
    bool posed_normals, posed_tangents;
  } cases[] = {
      {false, false, false, false}, {true, false, true, false}, {true, true, true, true}, {false, true, true, true}};
  for (const Case& c : cases) {
    pose_calls.clear();
    RSurf_UseModelEntity(&entity_, c.normals, c.tangents, false);
    // An assertion rather than an expectation, because the lines after it index the first call.
    ASSERT_EQ(pose_calls.size(), 1u);
    EXPECT_EQ(pose_calls[0].positions, s.posed_positions);
    EXPECT_EQ(pose_calls[0].normals, c.posed_normals ? s.gen_normals : nullptr) << c.normals << c.tangents;
    EXPECT_EQ(pose_calls[0].svectors, c.posed_tangents ? s.gen_svectors : nullptr) << c.normals << c.tangents;
    EXPECT_EQ(pose_calls[0].tvectors, c.posed_tangents ? s.gen_tvectors : nullptr) << c.normals << c.tangents;
    EXPECT_EQ(s.model_arrays_generated, 1);
    ExpectStream(s.model_positions, s.posed_positions, 0, 0, "posed positions");
    ExpectStream(s.positions, s.posed_positions, 0, 0, "current positions");
    // Posing replaces only positions, normals and tangents, so the texture coordinates keep coming
    // from the mesh's buffer.
    ExpectStream(s.model_texcoords, mesh_.texcoords.data(), 9, 5000, "texcoords stay the mesh's");
  }

  // A skeleton poses even frame 0 at full weight.
  pose_calls.clear();
  entity_.frame_blend[0] = {0, 1};
  entity_.skeleton = reinterpret_cast<Skeleton*>(&entity_);
  RSurf_UseModelEntity(&entity_, false, false, false);
  EXPECT_EQ(pose_calls.size(), 1u);

  // The cache's pose, as far as wanted.
  pose_calls.clear();
  // Ten vertices of three floats for each of the four cached arrays.
  float cached[4][30] = {};
  entity_.anim_vertices = cached[0];
  entity_.anim_normals = cached[1];
  entity_.anim_svectors = cached[2];
  entity_.anim_tvectors = cached[3];
  // The skeleton is still set, so this entity would need posing if the cache were not used. Only
  // normals are asked for, hence the tangent stream stays null although the cache has one.
  RSurf_UseModelEntity(&entity_, true, false, false);
  EXPECT_TRUE(pose_calls.empty());
  ExpectStream(s.model_positions, cached[0], 0, 0, "cached positions");
  ExpectStream(s.model_normals, cached[1], 0, 0, "cached normals");
  EXPECT_EQ(s.model_svectors.array, nullptr);
  EXPECT_EQ(s.model_arrays_generated, 1);
  // The arrays are local to this test, and the last part must not be served from them.
  entity_.anim_vertices = entity_.anim_normals = entity_.anim_svectors = entity_.anim_tvectors = nullptr;

  // Without the animated flag or the posing slot the mesh is drawn whatever the blend.
  entity_.frame_blend[0] = {5, 1};
  entity_.skeleton = nullptr;
  for (int i = 0; i < 2; i++) {
    // The copy is shallow and still points at the arrays of mesh_, so the same stream expectations
    // hold for it.
    Model model = mesh_.model;
    if (i == 0)
      model.is_animated = 0;
    else
      model.PoseVertices = nullptr;
    entity_.model = &model;
    pose_calls.clear();
    RSurf_UseModelEntity(&entity_, true, true, false);
    EXPECT_TRUE(pose_calls.empty()) << i;
    EXPECT_EQ(s.model_arrays_generated, 0) << i;
    ExpectStream(s.model_positions, mesh_.positions.data(), 9, 1000, "mesh positions");
  }
  // The local copy has gone out of scope, so the entity gets its lasting model back.
  entity_.model = &mesh_.model;
}

// Player entities are numbered from 1 and scoreboard rows from 0, so entity 3 uses row 2. A slot
// other than -1 needs the right protocol, the player model, a number within the scoreboard and a
// non-empty skin name.
TEST_F(SurfaceEntity, PlayerSkinSlotOfMWPlayerModels) {
  ScoreRecord rows[8] = {};
  snprintf(rows[2].skin, sizeof(rows[2].skin), "blue");
  snprintf(rows[7].skin, sizeof(rows[7].skin), "red");
  // Client state is global and shared with other tests, so the three changed values are saved here
  // and put back at the end.
  const ProtocolVersion protocol = cls.protocol;
  ScoreRecord* const scoreboard = cl.scoreboard;
  const int maxclients = cl.maxclients;
  cl.scoreboard = rows;
  cl.maxclients = 8;
  snprintf(mesh_.model.name, sizeof(mesh_.model.name), "progs/player.mdl");
  struct Case {
    const char* what;
    int entity_number;
    ProtocolVersion protocol;
    const char* model;
    int slot;
  } cases[] = {
      {"player 3 with a skin", 3, PROTOCOL_MW, "progs/player.mdl", 2},
      {"player 8, the last slot", 8, PROTOCOL_MW, "progs/player.mdl", 7},
      {"empty skin name", 2, PROTOCOL_MW, "progs/player.mdl", -1},
      {"another protocol", 3, PROTOCOL_NF7, "progs/player.mdl", -1},
      {"another model", 3, PROTOCOL_MW, "progs/eyes.mdl", -1},
      {"entity 0", 0, PROTOCOL_MW, "progs/player.mdl", -1},
      {"beyond the players", 9, PROTOCOL_MW, "progs/player.mdl", -1},
  };
  // Entity 0 would give row -1 and entity 9 row 8, both outside the eight rows, so these cases
  // guard the two ends of the range.
  for (const Case& c : cases) {
    entity_.entity_number = c.entity_number;
    cls.protocol = c.protocol;
    snprintf(mesh_.model.name, sizeof(mesh_.model.name), "%s", c.model);
    RSurf_UseModelEntity(&entity_, false, false, false);
    EXPECT_EQ(rsurface.player_skin_slot, c.slot) << c.what;
  }
  cls.protocol = protocol;
  cl.scoreboard = scoreboard;
  cl.maxclients = maxclients;
}

// A name such as "*2" marks a submodel of the world. The factor becomes 1 + 0.5 = 1.5, and the
// offset rises from the view's 2 to 16 with its variable at the default.
TEST_F(SurfaceEntity, WorldSubmodelsTakeTheSubmodelOffsetOutsideTheDepthPrepass) {
  Cvar_SetQuick(&r_polygonoffset_submodel_factor, "0.5");
  snprintf(mesh_.model.name, sizeof(mesh_.model.name), "*2");
  RSurf_UseModelEntity(&entity_, false, false, false);
  EXPECT_EQ(rsurface.polygon_factor, 1.5f);
  EXPECT_EQ(rsurface.polygon_offset, 16);
  // In the depth prepass the same submodel must get the view's plain values, 1 and 2.
  RSurf_UseModelEntity(&entity_, false, false, true);
  EXPECT_EQ(rsurface.polygon_factor, 1);
  EXPECT_EQ(rsurface.polygon_offset, 2);
  snprintf(mesh_.model.name, sizeof(mesh_.model.name), "progs/door.mdl");
  RSurf_UseModelEntity(&entity_, false, false, false);
  EXPECT_EQ(rsurface.polygon_offset, 2);
}

TEST_F(SurfaceEntity, CallerGivenGeometryIsDrawnAsTheWorldEntity) {
  // One quad in the plane z = 0, texture S along x.
  const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float colors[16] = {};
  const int32_t elements[6] = {0, 1, 2, 0, 2, 3};
  const uint16_t elements16[6] = {0, 1, 2, 0, 2, 3};
  const SurfaceState& s = rsurface;
  // Passes a null n when no normals are given, and never supplies tangents, so whatever the flags
  // ask for beyond that has to be generated.
  auto use = [&](const Matrix4& m, const Matrix4& i, const float* n, bool want_normals, bool want_tangents) {
    RSurf_UseCustomEntity(&m, &i, 0x80, 2.5f, 1, 0.5f, 0.25f, 0.5f, 4, positions, texcoords, n, nullptr, nullptr,
                          colors, 2, elements, elements16, want_normals, want_tangents);
  };
  const Matrix4 identity = ScaleTranslate(1, 0, 0, 0);

  // A model entity first: none of its values carry over.
  RSurf_UseModelEntity(&entity_, true, true, false);
  use(identity, identity, nullptr, true, false);
  // The entity is the world's, but flags and shader time come from the caller: 0x80 here and not
  // the world entity's 0x20.
  EXPECT_EQ(s.entity, &world_entity_);
  EXPECT_EQ(s.entity_flags, 0x80);
  EXPECT_EQ(s.shader_time, 2.5f);
  EXPECT_EQ(s.entity_skin, 0);
  EXPECT_EQ(s.player_skin_slot, -1);
  EXPECT_EQ(s.alternate_textures, 0);
  EXPECT_EQ(s.light_direction[2], 1);
  EXPECT_EQ(s.pants_color[0], 0);
  // The given colour 1, 0.5, 0.25 is scaled by the view's 0.5, while its alpha of 0.5 is kept.
  const float color[4] = {0.5f, 0.25f, 0.125f, 0.5f};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(s.color_mod[i], color[i]) << i;
  EXPECT_FLOAT_EQ(s.glow_mod[0], 1);
  // Identity matrices: the view's fog values.
  EXPECT_FLOAT_EQ(s.fog_range_recip, 0.01f);
  EXPECT_FLOAT_EQ(s.fog_height_fade, -0.25f);
  EXPECT_FLOAT_EQ(s.fog_plane_view_dist, -34);
  EXPECT_FLOAT_EQ(s.fog_plane[3], -64);
  EXPECT_EQ(s.polygon_offset, 2);
  EXPECT_EQ(s.model_arrays_generated, 1);
  ExpectStream(s.model_positions, positions, 0, 0, "positions");
  ExpectStream(s.model_texcoords, texcoords, 0, 0, "texcoords");
  ExpectStream(s.model_light_colors, colors, 0, 0, "colours");
  EXPECT_EQ(s.model_lightmap_texcoords.array, nullptr);
  EXPECT_EQ(s.model_elements16, elements16);
  EXPECT_EQ(s.model_elements_buffer, 0);
  EXPECT_EQ(s.model_surfaces, nullptr);
  // Wanted normals, none given: generated, unit length along z.
  ExpectStream(s.model_normals, s.gen_normals, 0, 0, "generated normals");
  // The direction along z depends on the winding convention, so the sign is left open.
  for (int v = 0; v < 4; v++) EXPECT_NEAR(std::fabs(s.gen_normals[v * 3 + 2]), 1, 1e-6) << v;
  EXPECT_EQ(s.model_svectors.array, nullptr);

  // Scaled by 2: fog range and fade doubled, the plane distance halved.
  use(ScaleTranslate(2, 0, 0, 0), Inverse(2, 0, 0, 0), nullptr, false, false);
  EXPECT_FLOAT_EQ(s.fog_range_recip, 0.02f);
  EXPECT_FLOAT_EQ(s.fog_height_fade, -0.5f);
  EXPECT_FLOAT_EQ(s.fog_plane_view_dist, -17);
  EXPECT_FLOAT_EQ(s.fog_plane[3], -32);
  // Neither flag: no normals, not even the given ones.
  EXPECT_EQ(s.model_normals.array, nullptr);
  use(identity, identity, normals, false, false);
  EXPECT_EQ(s.model_normals.array, nullptr);

  // Tangents wanted: generated from the given normals; S along x.
  use(identity, identity, normals, false, true);
  ExpectStream(s.model_normals, normals, 0, 0, "given normals");
  ExpectStream(s.model_svectors, s.gen_svectors, 0, 0, "generated S");
  ExpectStream(s.model_tvectors, s.gen_tvectors, 0, 0, "generated T");
  // S runs from 0 to 1 as x does, so its vector lies along x; only the length is checked, not the
  // sign.
  for (int v = 0; v < 4; v++) EXPECT_NEAR(std::fabs(s.gen_svectors[v * 3]), 1, 1e-6) << v;
  ExpectStream(s.svectors, s.gen_svectors, 0, 0, "current S");
}

}  // namespace
