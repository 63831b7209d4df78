// The tag and attachment builtins over a KVP3 with one tag, written here
// byte by byte, on the physics fixture's box world.
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "model/model.h"
#include "server/phys_fixture.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "support/engine_harness.h"

namespace {

// Checks tag lookup, tag placement and attachment chains against a model whose only tag is known
// to the last byte. OneTagKvp3 assembles the file in memory, SetUp writes it out, loads it and
// puts it in the server's model table at this index, and Modelled spawns entities that use it.
// TagInfo returns the origin a builtin computed, while the axes arrive in the v_forward, v_right
// and v_up globals and hold only until the next call. TearDown takes the model out of the table
// before unloading it.
constexpr int kModelIndex = 5;
// Three different values, so swapped or negated axes show up in the results.
constexpr float kTagOrigin[3] = {10, 20, 30};

// Appends the low byte first whatever the host's byte order; 108 becomes 6C 00 00 00. The cast to
// unsigned keeps the shift well defined for negative values.
void PutInt(std::string& s, int32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
}
// Writes the float's own bit pattern, so 1.0f becomes 00 00 80 3F.
void PutFloat(std::string& s, float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  PutInt(s, v);
}
// Keeps the low 16 bits, low byte first; 1024 becomes 00 04.
void PutShort(std::string& s, int v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Pads the name with zeros to a fixed width. The name must not be longer than size, because the
// copy does not check.
void PutName(std::string& s, const char* name, size_t size) {
  std::string field(size, '\0');
  std::memcpy(field.data(), name, std::strlen(name));
  s += field;
}

// One frame, one tag "tag_weapon" at kTagOrigin with identity axes, one
// mesh of one triangle.
std::string OneTagKvp3() {
  // A frame record is 56 bytes: 40 zero bytes, then the 16-byte name.
  std::string frames(40, '\0');
  PutName(frames, "frame0", 16);
  std::string tags;
  PutName(tags, "tag_weapon", 64);
  for (float c : kTagOrigin) PutFloat(tags, c);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) PutFloat(tags, r == c ? 1.0f : 0.0f);
  std::string tris, st, verts;
  for (int i = 0; i < 3; i++) PutInt(tris, i);
  const int corners[3][3] = {{0, 0, 0}, {16, 0, 0}, {0, 16, 0}};
  for (const auto& v : corners) {
    PutFloat(st, v[0] / 16.0f);
    PutFloat(st, v[1] / 16.0f);
    // Positions are stored in 1/64 units, so 16 is written as 1024.
    for (int c : v) PutShort(verts, c * 64);
    // Two zero bytes for the packed normal bring each vertex to 8 bytes.
    verts.append(2, '\0');
  }
  // The mesh header takes 4 + 64 + 4 + 9 * 4 = 108 bytes and offsets count from the mesh's start.
  // The 12 bytes of triangles put the texture coordinates at 120, the vertices at 144 and the end
  // at 168.
  const int o_tris = 108, o_st = o_tris + static_cast<int>(tris.size());
  const int o_verts = o_st + static_cast<int>(st.size()), o_mend = o_verts + static_cast<int>(verts.size());
  std::string mesh = "KVP3";
  PutName(mesh, "body", 64);
  PutInt(mesh, 0);
  // The shader count is 0, so the shader offset simply repeats o_st.
  for (int v : {1, 0, 3, 1, o_tris, o_st, o_st, o_verts, o_mend}) PutInt(mesh, v);
  mesh += tris + st + verts;

  // The file header is also 108 bytes: 4 + 4 + 64 + 9 * 4. Frames of 56 and tags of 112 bytes put
  // the tags at 164, the meshes at 276 and the end at 444.
  const int o_frames = 108, o_tags = o_frames + static_cast<int>(frames.size());
  const int o_meshes = o_tags + static_cast<int>(tags.size()), o_end = o_meshes + static_cast<int>(mesh.size());
  std::string file = "KVP3";
  PutInt(file, 15);
  PutName(file, "", 64);
  for (int v : {0, 1, 1, 1, 0, o_frames, o_tags, o_meshes, o_end}) PutInt(file, v);
  // The parts must be joined in the order in which the offsets were added up.
  return file + frames + tags + mesh;
}

class TagBuiltinsTest : public PhysTest {
 protected:
  void SetUp() override {
    PhysTest::SetUp();
    static bool started = false;
    // The model system is started once per process, with host_videostarted set before it.
    if (!started) {
      started = true;
      host_videostarted = true;
      Mod_InitModels();
    }
    ASSERT_EQ(system("mkdir -p kv1/models"), 0);
    std::string file = OneTagKvp3();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream("kv1/models/tagged.md3", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    std::snprintf(sv.model_precache[kModelIndex], sizeof(sv.model_precache[kModelIndex]), "models/tagged.md3");
    sv.models[kModelIndex] = Mod_LoadModel("models/tagged.md3", 0, 1, nullptr);
    ASSERT_NE(sv.models[kModelIndex], nullptr);
    ASSERT_EQ(sv.models[kModelIndex]->tag_count, 1);
  }
  void TearDown() override {
    sv.models[kModelIndex] = nullptr;
    sv.model_precache[kModelIndex][0] = 0;
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    PhysTest::TearDown();
  }
  // Spawns a non-solid entity of zero size that uses the tagged model. Yaw is the second of the
  // three angles.
  VmEdict* Modelled(float x, float y, float z, float yaw) {
    const float zero[3] = {0, 0, 0}, origin[3] = {x, y, z};
    VmEdict* e = Spawn(MOVETYPE_NONE, SOLID_NOT, zero, zero, origin);
    SV_EF(e, EF_modelindex) = kModelIndex;
    SV_EF(e, EF_angles + 1) = yaw;
    return e;
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Call(VmBuiltin f, int argc) {
    prvm_current->argc = argc;
    f();
  }
  static std::array<float, 3> Returned() {
    const VmWord* r = prvm_current->globals + OFS_RETURN;
    return {r[0].f, r[1].f, r[2].f};
  }
  static std::array<float, 3> Global(int word) { return {SV_GF(word), SV_GF(word + 1), SV_GF(word + 2)}; }
  std::array<float, 3> TagInfo(VmEdict* e, int tag) {
    Parm(0)->i = SV_NumForEdict(e);
    Parm(1)->f = static_cast<float>(tag);
    Call(VM_SV_gettaginfo, 2);
    return Returned();
  }
  float TagIndex(VmEdict* e, const char* name) {
    Parm(0)->i = SV_NumForEdict(e);
    Parm(1)->i = PRVM_SetEngineString(name);
    // The preset -99 tells a written 0, meaning not found, from a result never stored.
    PRVM_G(OFS_RETURN)->f = -99;
    Call(VM_SV_gettagindex, 2);
    return PRVM_G(OFS_RETURN)->f;
  }
  void Attach(VmEdict* e, VmEdict* to, const char* name) {
    Parm(0)->i = SV_NumForEdict(e);
    Parm(1)->i = SV_NumForEdict(to);
    Parm(2)->i = PRVM_SetEngineString(name);
    Call(VM_SV_setattachment, 3);
  }
  static void ExpectNear(const std::array<float, 3>& got, float x, float y, float z) {
    EXPECT_NEAR(got[0], x, 1e-3f);
    EXPECT_NEAR(got[1], y, 1e-3f);
    EXPECT_NEAR(got[2], z, 1e-3f);
  }
};

TEST_F(TagBuiltinsTest, TagInfoAtTheOriginIsTheTagFromTheFile) {
  VmEdict* e = Modelled(0, 0, 0, 0);
  ExpectNear(TagInfo(e, 1), kTagOrigin[0], kTagOrigin[1], kTagOrigin[2]);
  ExpectNear(Global(SvGlobals::v_forward), 1, 0, 0);
  // The second axis points left, so identity axes give a right vector of (0, -1, 0).
  ExpectNear(Global(SvGlobals::v_right), 0, -1, 0);
  ExpectNear(Global(SvGlobals::v_up), 0, 0, 1);
  // Tag 0 is the entity itself, here turned a quarter and moved.
  VmEdict* turned = Modelled(100, 0, 0, 90);
  ExpectNear(TagInfo(turned, 0), 100, 0, 0);
  ExpectNear(Global(SvGlobals::v_forward), 0, 1, 0);
  // A yaw of 90 takes (x, y) to (-y, x), so the tag at (10, 20, 30) turns to (-20, 10, 30) and
  // ends at (80, 10, 30).
  ExpectNear(TagInfo(turned, 1), 100 - kTagOrigin[1], kTagOrigin[0], kTagOrigin[2]);
}

TEST_F(TagBuiltinsTest, TagIndexByName) {
  VmEdict* e = Modelled(0, 0, 0, 0);
  // Tag numbers start at 1, which leaves 0 free for not found.
  EXPECT_EQ(TagIndex(e, "tag_weapon"), 1);
  ConsoleCapture capture;
  EXPECT_EQ(TagIndex(e, "tag_missing"), 0);
  // A missing tag is reported only with the developer settings turned on, as below.
  EXPECT_EQ(capture.Text(), "");
  Cvar_Set("developer_extra", "1");
  Cvar_Set("developer", "1");
  EXPECT_EQ(TagIndex(e, "tag_missing"), 0);
  Cvar_Set("developer_extra", "0");
  Cvar_Set("developer", "0");
  EXPECT_NE(capture.Text().find("tag \"tag_missing\" not found"), std::string::npos) << capture.Text();
}

TEST_F(TagBuiltinsTest, AttachedEntityFollowsTheTag) {
  VmEdict* parent = Modelled(0, 0, 0, 0);
  VmEdict* child = Modelled(1, 0, 0, 0);
  Attach(child, parent, "tag_weapon");
  EXPECT_EQ(SV_EI(child, PRVM_ED_FieldOffset("tag_entity")), SV_NumForEdict(parent));
  EXPECT_EQ(Field(child, "tag_index"), 1);
  // Once attached, the child's own origin (1, 0, 0) is relative to the tag: 10 + 1 = 11.
  ExpectNear(TagInfo(child, 0), kTagOrigin[0] + 1, kTagOrigin[1], kTagOrigin[2]);
  // The parent moves and turns a quarter; the child goes with the tag.
  SV_EF(parent, EF_origin) = 100;
  SV_EF(parent, EF_angles + 1) = 90;
  // The child's place (11, 20, 30) turns to (-20, 11, 30) and moves to (80, 11, 30).
  ExpectNear(TagInfo(child, 0), 100 - kTagOrigin[1], kTagOrigin[0] + 1, kTagOrigin[2]);
  ExpectNear(Global(SvGlobals::v_forward), 0, 1, 0);
  // A third level: the innermost matrices apply first.
  VmEdict* grandchild = Modelled(0, 0, 0, 0);
  Attach(grandchild, child, "tag_weapon");
  // Before the turn the grandchild is at (10, 20, 30) + (11, 20, 30) = (21, 40, 60); turned and
  // moved, that is (60, 21, 60).
  ExpectNear(TagInfo(grandchild, 0), 100 - 2 * kTagOrigin[1], 2 * kTagOrigin[0] + 1, 2 * kTagOrigin[2]);

  // An unknown name attaches to the entity's origin; the world detaches.
  Attach(child, parent, "tag_missing");
  EXPECT_EQ(Field(child, "tag_index"), 0);
  // Without a tag the child's (1, 0, 0) turns to (0, 1, 0) around the parent at x = 100.
  ExpectNear(TagInfo(child, 0), 100, 1, 0);
  Attach(child, prvm_current->edicts, "tag_weapon");
  EXPECT_EQ(SV_EI(child, PRVM_ED_FieldOffset("tag_entity")), 0);
  ExpectNear(TagInfo(child, 0), 1, 0, 0);
}

TEST_F(TagBuiltinsTest, FailedLookupsLeaveTheIdentity) {
  ConsoleCapture capture;
  Cvar_Set("developer", "1");
  const float zero[3] = {0, 0, 0};
  VmEdict* bare = Spawn(MOVETYPE_NONE, SOLID_NOT, zero, zero, zero);
  // The origin of 50 tells a returned identity from the entity's own place.
  SV_EF(bare, EF_origin) = 50;
  ExpectNear(TagInfo(bare, 1), 0, 0, 0);
  EXPECT_NE(capture.Text().find("null or non-precached model"), std::string::npos) << capture.Text();
  VmEdict* e = Modelled(50, 0, 0, 0);
  ExpectNear(TagInfo(e, 2), 0, 0, 0);
  ExpectNear(Global(SvGlobals::v_right), 0, -1, 0);
  EXPECT_NE(capture.Text().find("model has no tag with requested index 2"), std::string::npos) << capture.Text();
  // An entity attached to itself ends the walk.
  Attach(e, e, "tag_weapon");
  // Only the message and the fact that the call returns are checked here, not the position.
  TagInfo(e, 0);
  EXPECT_NE(capture.Text().find("runaway loop at attachment chain"), std::string::npos) << capture.Text();
  Cvar_Set("developer", "0");
}

}  // namespace
