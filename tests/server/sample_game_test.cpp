// The sample game's server program in the server instance: its fixed layout,
// the engine's own fields, spawning a map through its spawn functions, the
// entity callbacks, its movers, trigger and thrown object under physics, and
// its player's jump.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "net/net.h"
#include "model/collision.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"

namespace {

// Door *1 (a 16 x 128 x 128 slab), platform *2 (64 x 64 x 8) and trigger *3
// (a 64-unit cube).
SvHarnessMap SampleMap(const std::string& entities) {
  SvHarnessMap map;
  map.name = "sample";
  map.world = SvHarness_BoxWorld();
  // Order matters here: the first box becomes "*1" and takes model index 2, right after the world,
  // and the others follow. The platform's box ends at z 0, so its top lies exactly at the entity's
  // origin, and the thrown objects and riders placed on it are measured from there.
  map.submodels = {
      {{-8, -64, 0}, {8, 64, 128}, SUPERCONTENTS_SOLID},
      {{-32, -32, -8}, {32, 32, 0}, SUPERCONTENTS_SOLID},
      {{-32, -32, 0}, {32, 32, 64}, SUPERCONTENTS_SOLID},
  };
  map.entities = entities;
  return map;
}

// Shared by the tests that need one entity of each class. They stand well apart, so a box query
// around one of them finds no other; FreedEntitiesAreClearedAndUnlinked depends on that for the
// door at y 512.
const char kEntities[] = R"(
{ "classname" "worldspawn" "message" "Sample" }
{ "classname" "info_player_start" "origin" "-512 0 24" }
{ "classname" "func_door" "model" "*1" "origin" "0 512 0" "movedir" "1 0 0" "distance" "96" "speed" "50" }
{ "classname" "func_plat" "model" "*2" "origin" "-256 -256 8" "distance" "64" }
{ "classname" "trigger_multiple" "model" "*3" "origin" "512 0 0" }
{ "classname" "misc_thrown" "origin" "0 0 100" }
{ "classname" "monster_sample" "origin" "-700 0 24" }
)";

// How an svc_sound of the entity on that channel begins: full volume,
// normal attenuation, a small entity number and sound index.
std::vector<unsigned char> SoundStart(VmEdict* e, int channel, const char* sample) {
  // Entity and channel share one 16-bit value, low byte first: entity 1 on channel 4 gives 1 * 8 +
  // 4 = 12, sent as 12, 0. The sound index is cut to one byte, so the helper holds only for
  // indexes below 256. The origin that follows in the message is left to the caller.
  int code = PRVM_NUM_FOR_EDICT(e) * 8 + channel;
  return {svc_sound, 0, static_cast<unsigned char>(code & 255), static_cast<unsigned char>(code >> 8),
          static_cast<unsigned char>(SV_SoundIndex(sample, PRECACHE_LOOKUP))};
}

// Every test gets a new scratch directory and a freshly started server instance, but no map: each
// test calls SvHarness_Spawn itself, after setting any cvars the spawn should see. The static
// helpers all work on client slot 0.
class SampleGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sample_game");
    SvHarness_Start();
  }
  void TearDown() override {
    // The server stops before its scratch directory goes away, the reverse of the order in SetUp.
    SvHarness_Stop();
    // Some tests change these two cvars and would otherwise pass their values on to the next test,
    // where they decide which entities spawn and where players start.
    Cvar_Set("deathmatch", "0");
    Cvar_Set("skill", "1");
    scratch.reset();
  }
  // The word is that of the x component; y and z are the two words after it. The pointer leads
  // into the entity's own fields, so writing through it changes the entity.
  static float* Vec(VmEdict* e, int word) { return &e->fields[word].f; }
  // The player of a slot with a connection, whose unreliable message gets
  // what the server broadcasts.
  static VmEdict* SpawnConnectedPlayer() {
    // Static because gtest builds a new fixture object for each test, while the registration is to
    // happen once in the whole process.
    static bool registered;
    if (!registered) {
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    NetAddress address;
    EXPECT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    // The slot gets its connection before the player is spawned. Tests that do not read messages
    // call SvHarness_SpawnPlayer directly and leave the slot without one.
    SV_AcceptClient(0, NetConn_Open(nullptr, &address));
    return SvHarness_SpawnPlayer();
  }
  // Counterpart of SpawnConnectedPlayer, called at the end of the test. The pointer is cleared
  // right after the close so that the harness, when it stops in TearDown, finds no closed
  // connection in the slot.
  static void Disconnect() {
    NetConn_Close(svs.clients[0].netconnection);
    svs.clients[0].netconnection = nullptr;
    SV_FreeClientTables(&svs.clients[0]);
  }
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(SampleGameTest, FixedGlobalsAndFieldsSitAtTheirWords) {
  ASSERT_TRUE(SvHarness_Spawn(SampleMap("{ \"classname\" \"worldspawn\" }")));
  // The checksum stands for the layout the engine was built against, so it is compared before the
  // single words are.
  EXPECT_EQ(prvm_current->progs.crc, SV_PROGHEADER_CRC);
  struct Word {
    const char* name;
    int word;
  };
  // Each name is looked up in the loaded program and must give the same word as the engine's
  // constant. Of the sixteen spawn parameters only the first and last are checked: spawn_parm16 at
  // spawn_parm1 + 15 leaves exactly fourteen words for those between.
  const Word globals[] = {
      {"self", SvGlobals::self},
      {"other", SvGlobals::other},
      {"time", SvGlobals::time},
      {"frametime", SvGlobals::frametime},
      {"forceretouch", SvGlobals::forceretouch},
      {"mapname", SvGlobals::mapname},
      {"deathmatch", SvGlobals::deathmatch},
      {"coop", SvGlobals::coop},
      {"episode_flags", SvGlobals::episode_flags},
      {"secret_total", SvGlobals::secret_total},
      {"monster_total", SvGlobals::monster_total},
      {"spawn_parm1", SvGlobals::spawn_parm1},
      {"spawn_parm16", SvGlobals::spawn_parm1 + 15},
      {"v_forward", SvGlobals::v_forward},
      {"v_up", SvGlobals::v_up},
      {"v_right", SvGlobals::v_right},
      {"trace_allsolid", SvGlobals::trace_allsolid},
      {"trace_startsolid", SvGlobals::trace_startsolid},
      {"trace_fraction", SvGlobals::trace_fraction},
      {"trace_endpos", SvGlobals::trace_endpos},
      {"trace_plane_normal", SvGlobals::trace_plane_normal},
      {"trace_plane_dist", SvGlobals::trace_plane_dist},
      {"trace_ent", SvGlobals::trace_ent},
      {"trace_inopen", SvGlobals::trace_inopen},
      {"trace_inwater", SvGlobals::trace_inwater},
      {"StartFrame", SvGlobals::StartFrame},
      {"PlayerPreThink", SvGlobals::PlayerPreThink},
      {"PlayerPostThink", SvGlobals::PlayerPostThink},
      {"ClientConnect", SvGlobals::ClientConnect},
      {"PutClientInServer", SvGlobals::PutClientInServer},
      {"SetNewParms", SvGlobals::SetNewParms},
      {"SetChangeParms", SvGlobals::SetChangeParms},
  };
  for (const Word& g : globals) EXPECT_EQ(PRVM_ED_GlobalOffset(g.name), g.word) << g.name;
  // The other tests, like the engine, index an entity's fields with these constants and never ask
  // for the name, so a single shifted word would make them read a neighbouring field without any
  // error. EXPECT lets one run report every mismatch.
  const Word fields[] = {
      {"modelindex", SvFields::modelindex},   {"linked_mins", SvFields::linked_mins},
      {"linked_maxs", SvFields::linked_maxs}, {"localtime", SvFields::localtime},
      {"movetype", SvFields::movetype},       {"solid", SvFields::solid},
      {"origin", SvFields::origin},           {"oldorigin", SvFields::oldorigin},
      {"velocity", SvFields::velocity},       {"angles", SvFields::angles},
      {"avelocity", SvFields::avelocity},     {"view_kick", SvFields::view_kick},
      {"classname", SvFields::classname},     {"model", SvFields::model},
      {"frame", SvFields::frame},             {"skin", SvFields::skin},
      {"effects", SvFields::effects},         {"mins", SvFields::mins},
      {"maxs", SvFields::maxs},               {"touch", SvFields::touch},
      {"think", SvFields::think},             {"blocked", SvFields::blocked},
      {"nextthink", SvFields::nextthink},     {"groundentity", SvFields::groundentity},
      {"health", SvFields::health},           {"frags", SvFields::frags},
      {"weapon", SvFields::weapon},           {"view_weapon_model", SvFields::view_weapon_model},
      {"view_weapon_frame", SvFields::view_weapon_frame},
      {"ammo_current", SvFields::ammo_current},
      {"ammo_shells", SvFields::ammo_shells}, {"ammo_cells", SvFields::ammo_cells},
      {"items", SvFields::items},             {"damage_mode", SvFields::damage_mode},
      {"chain", SvFields::chain},             {"eye_offset", SvFields::eye_offset},
      {"button0", SvFields::button0},         {"button2", SvFields::button2},
      {"impulse", SvFields::impulse},         {"force_view_angles", SvFields::force_view_angles},
      {"view_angles", SvFields::view_angles}, {"idealpitch", SvFields::idealpitch},
      {"player_name", SvFields::player_name}, {"enemy", SvFields::enemy},
      {"flags", SvFields::flags},             {"colormap", SvFields::colormap},
      {"team", SvFields::team},               {"move_hold_until", SvFields::move_hold_until},
      {"armor_amount", SvFields::armor_amount},
      {"liquid_depth", SvFields::liquid_depth},
      {"liquid_type", SvFields::liquid_type}, {"ideal_yaw", SvFields::ideal_yaw},
      {"yaw_speed", SvFields::yaw_speed},     {"aiment", SvFields::aiment},
      {"goal_target", SvFields::goal_target},
      {"map_spawn_flags", SvFields::map_spawn_flags},
      {"dmg_take", SvFields::dmg_take},       {"dmg_save", SvFields::dmg_save},
      {"dmg_source", SvFields::dmg_source},   {"owner", SvFields::owner},
      {"movedir", SvFields::movedir},         {"message", SvFields::message},
      {"sounds", SvFields::sounds},
  };
  for (const Word& f : fields) EXPECT_EQ(PRVM_ED_FieldOffset(f.name), f.word) << f.name;
  // The fixed positions are pinned whatever the names.
  EXPECT_EQ(prvm_current->fieldoffsets.chain, SvFields::chain);
  // The offsets cached in the program instance are a third source, besides the constants and the
  // lookup by name, and have to agree with both.
  EXPECT_EQ(prvm_current->globaloffsets.trace_ent, SvGlobals::trace_ent);
}

TEST_F(SampleGameTest, EngineFieldsFollowTheProgramsOwn) {
  ASSERT_TRUE(SvHarness_Spawn(SampleMap("{ \"classname\" \"worldspawn\" }")));
  // "height" takes one word, so the next one is the first free for the engine. A field added to
  // the program after it, or a wider last field, means changing this line.
  int programfields = PRVM_ED_FieldOffset("height") + 1;  // the program's last field
  // "idealpitch" is the program's own; every other engine field is appended.
  EXPECT_EQ(PRVM_ED_FieldOffset("idealpitch"), SvFields::idealpitch);
  EXPECT_EQ(PRVM_ED_FieldOffset("cursor_trace_ent"), programfields);
  // The fields between cursor_trace_ent and this one, the former included, take up six words, so
  // adding or reordering engine fields there moves this number.
  EXPECT_EQ(PRVM_ED_FieldOffset("SendFlags"), programfields + 6);
  int mass = PRVM_ED_FieldOffset("mass");
  // "mass" is a vector of three words; ending exactly at entityfields shows that nothing is
  // appended behind it.
  EXPECT_EQ(mass + 3, prvm_current->entityfields);  // last of all
  const struct {
    const char* name;
    int type;
  } typed[] = {{"tag_entity", ev_entity}, {"alpha", ev_float},   {"SendEntity", ev_function},
               {"netaddress", ev_string}, {"colormod", ev_vector}, {"mass", ev_vector}};
  for (const auto& t : typed) {
    ProgsDef* def = PRVM_ED_FieldByName(t.name);
    ASSERT_NE(def, nullptr) << t.name;
    // The top bit of a definition's 16-bit type is a flag and not part of the type, so it is
    // masked off before comparing.
    EXPECT_EQ(def->type & 0x7fff, t.type) << t.name;
  }
  EXPECT_GE(prvm_current->fieldoffsets.clientcolors, 0);
}

TEST_F(SampleGameTest, MapEntitiesSpawnThroughTheProgram) {
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(kEntities)));
  VmEdict* start = SvHarness_Find("info_player_start");
  ASSERT_NE(start, nullptr);
  // The program stores the start's position in a vector global as the map loads; the x component
  // is enough to show that the spawn function ran and read the origin key.
  EXPECT_FLOAT_EQ(SvHarness_Global("player_spawn_origin_x"), -512);
  VmEdict* door = SvHarness_Find("func_door");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->fields[SvFields::modelindex].f, 2);  // "*1" after the world
  EXPECT_EQ(door->fields[SvFields::movetype].f, MOVETYPE_PUSH);
  EXPECT_EQ(door->fields[SvFields::solid].f, SOLID_BSP);
  EXPECT_FLOAT_EQ(Vec(door, SvFields::maxs)[2], 128);
  // The door's origin y of 512 plus its half width of 64 gives 576. The comparison is "at least"
  // because linking may widen the bounds a little beyond the model.
  EXPECT_GE(World_EdictPrivate(door)->linked_maxs[1], 512 + 64);  // linked by the model's bounds
  // The map gives this platform no speed key, so the 100 expected below is the program's default.
  // PlatformLiftsItsRider counts on the same value.
  VmEdict* plat = SvHarness_Find("func_plat");
  ASSERT_NE(plat, nullptr);
  EXPECT_FLOAT_EQ(Vec(plat, SvFields::velocity)[2], 100);  // rises at once
  VmEdict* trigger = SvHarness_Find("trigger_multiple");
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->fields[SvFields::solid].f, SOLID_TRIGGER);
  VmEdict* thrown = SvHarness_Find("misc_thrown");
  ASSERT_NE(thrown, nullptr);
  EXPECT_EQ(thrown->fields[SvFields::movetype].f, MOVETYPE_BOUNCE);
  VmEdict* monster = SvHarness_Find("monster_sample");
  ASSERT_NE(monster, nullptr);
  EXPECT_EQ(monster->fields[SvFields::movetype].f, MOVETYPE_STEP);
  EXPECT_EQ(SV_Flags(monster) & FL_MONSTER, FL_MONSTER);
  // The world entity kept its key.
  EXPECT_STREQ(PRVM_GetString(prvm_current->edicts[0].fields[SvFields::message].i), "Sample");
  EXPECT_STREQ(sv.model_precache[2], "*1");
}

TEST_F(SampleGameTest, SpawnFlagsDropEntitiesBySkillAndDeathmatch) {
  // One entity for each flag, so every case loses exactly one of the four and keeps three.
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "misc_thrown" "map_spawn_flags" "256" }
{ "classname" "misc_thrown" "map_spawn_flags" "512" }
{ "classname" "misc_thrown" "map_spawn_flags" "1024" }
{ "classname" "misc_thrown" "map_spawn_flags" "2048" }
)";
  struct Case {
    const char* skill;
    const char* deathmatch;
    int kept;
  } cases[] = {{"0", "0", 3}, {"1", "0", 3}, {"2.6", "0", 3}, {"1", "1", 3}};
  // Runs parallel to cases: entry i is the flag that case i must drop. Skill 0 drops 256, skill 1
  // drops 512, the fractional 2.6 drops 1024, and deathmatch drops 2048. The last case also has
  // skill 1, yet its 512 entity stays: in deathmatch the skill flags do not count.
  const int dropped_flags[] = {256, 512, 1024, 2048};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Cvar_Set("skill", c.skill);
    Cvar_Set("deathmatch", c.deathmatch);
    ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
    int kept = 0;
    bool flagseen = false;
    // The harness returns the nth entity of the class and null past the last one, which ends the
    // loop. Looking for the dropped flag as well as counting makes sure that the right entity is
    // gone, not just any one.
    for (int n = 0; VmEdict* e = SvHarness_Find("misc_thrown", n); n++) {
      kept++;
      flagseen = flagseen || e->fields[SvFields::map_spawn_flags].f == dropped_flags[i];
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_FALSE(flagseen);
    // Each case spawns from a stopped server, so no entity of the previous map can be counted.
    // TearDown stops once more after the last case.
    SvHarness_Stop();
  }
}

TEST_F(SampleGameTest, PlayerEntitiesCarryTheirSlot) {
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(kEntities)));
  snprintf(svs.clients[0].name, sizeof(svs.clients[0].name), "%s", "Ranger");
  svs.clients[0].colors = 0x4d;
  // Name and colours are in the slot before the entity is blanked, because the player fields
  // checked below are filled from the slot and not from the map.
  PRVM_ED_Blank(svs.clients[0].edict);
  VmEdict* player = SvHarness_SpawnPlayer();
  EXPECT_EQ(player->fields[SvFields::colormap].f, 1);
  // The team is the low four bits of the colours plus one: 0x4d & 15 is 13, which gives 14. The
  // clientcolors field keeps the whole byte, and colormap is the slot number plus one.
  EXPECT_EQ(player->fields[SvFields::team].f, 14);
  EXPECT_STREQ(PRVM_GetString(player->fields[SvFields::player_name].i), "Ranger");
  // This text stands in for an address, as the slot was given no connection.
  EXPECT_STREQ(PRVM_GetString(SvHarness_FieldInt(player, "netaddress")), "null/botclient");
  EXPECT_EQ(SvHarness_Field(player, "clientcolors"), 0x4d);
  // The name field follows the slot's text.
  snprintf(svs.clients[0].name, sizeof(svs.clients[0].name), "%s", "Warden");
  EXPECT_STREQ(PRVM_GetString(player->fields[SvFields::player_name].i), "Warden");
  EXPECT_STREQ(PRVM_GetString(player->fields[SvFields::classname].i), "player");
  EXPECT_FLOAT_EQ(Vec(player, SvFields::origin)[0], -512);
  EXPECT_FLOAT_EQ(Vec(player, SvFields::origin)[2], 25);
}

TEST_F(SampleGameTest, FreedEntitiesAreClearedAndUnlinked) {
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(kEntities)));
  VmEdict* door = SvHarness_Find("func_door");
  ASSERT_NE(door, nullptr);
  ClientEntityTables* tables = nullptr;
  // No client has connected in this test, so the tables are allocated by hand, to see what the
  // release does to a client's record of the entity. They are freed by hand at the end too.
  ASSERT_TRUE(SV_AllocateClientTables(&svs.clients[0]));
  tables = svs.clients[0].tables;
  int n = PRVM_NUM_FOR_EDICT(door);
  // Scope and version start at values that differ from what the release leaves, 1 and 0, so the
  // checks below cannot pass on untouched memory.
  tables->csmc_scope[n] = 2;
  sv.csmc_entity_version[n] = 7;
  PRVM_ED_Release(door);
  EXPECT_EQ(door->fields[SvFields::modelindex].f, 0);
  EXPECT_EQ(door->fields[SvFields::solid].f, 0);
  EXPECT_EQ(door->fields[SvFields::nextthink].f, -1);
  EXPECT_EQ(Vec(door, SvFields::origin)[1], 0);
  EXPECT_EQ(door->fields[SvFields::model].i, 0);
  EXPECT_EQ(tables->csmc_scope[n], 1);
  EXPECT_EQ(tables->csmc_sendflags[n], 0xFFFFFFu);
  EXPECT_EQ(sv.csmc_entity_version[n], 0);
  VmEdict* list[16];
  // This box encloses the whole door, which reached from y 448 to 576 and from z 0 to 128. An
  // entity still linked after its release would turn up in the query.
  const float lo[3] = {-100, 400, -100}, hi[3] = {100, 600, 200};
  EXPECT_EQ(World_CollectEntitiesInBox(&sv.world, lo, hi, 16, list), 0);
  SV_FreeClientTables(&svs.clients[0]);
}

TEST_F(SampleGameTest, GrowingTheEntityTableKeepsEveryEntityLinked) {
  // The objects stand 3 units apart from x -900 to 897, all at y 0 and z 50, inside the query box
  // below. With the world and the player slot they make 602 entities, more than 512 slots can
  // hold, so the table has to grow while the map is still spawning and entities are already
  // linked.
  std::string text = "{ \"classname\" \"worldspawn\" }\n";
  for (int i = 0; i < 600; i++)
    text += "{ \"classname\" \"misc_thrown\" \"origin\" \"" + std::to_string(-900 + 3 * i) + " 0 50\" }\n";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  EXPECT_GT(prvm_current->max_edicts, 512);
  static VmEdict* list[1024];
  const float lo[3] = {-1000, -10, 0}, hi[3] = {1000, 10, 100};
  int count = World_CollectEntitiesInBox(&sv.world, lo, hi, 1024, list);
  int thrown = 0;
  // The index is held below the list's size as well as below the count, so a larger count cannot
  // read past the array. Filtering by classname leaves out the world or anything else the box
  // touches.
  for (int i = 0; i < count && i < 1024; i++)
    thrown += strcmp(PRVM_GetString(list[i]->fields[SvFields::classname].i), "misc_thrown") == 0;
  EXPECT_EQ(thrown, 600);
  // The capture has to exist before the count is printed, as the numbers are checked in the
  // console text.
  ConsoleCapture console;
  SVVM_CountEdicts();
  EXPECT_NE(console.Text().find("active    :602\n"), std::string::npos);  // world, player slot, 600
}

TEST_F(SampleGameTest, PlatformLiftsItsRider) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "func_plat" "model" "*2" "origin" "0 0 8" "distance" "64" }
{ "classname" "misc_thrown" "origin" "0 0 12.03125" "movetype" "6" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* plat = SvHarness_Find("func_plat");
  VmEdict* rider = SvHarness_Find("misc_thrown");
  ASSERT_NE(rider, nullptr);
  // Let the rider settle on the platform first: hold the platform still.
  float speed = Vec(plat, SvFields::velocity)[2];
  // Only the velocity is cleared, after its value was saved, so the platform can go on at the same
  // speed once the rider has ground under it. A rider still falling would not show whether it is
  // carried.
  Vec(plat, SvFields::velocity)[2] = 0;
  SvHarness_RunFrames(3);
  ASSERT_TRUE(SV_Flags(rider) & FL_ONGROUND);
  Vec(plat, SvFields::velocity)[2] = speed;
  float before = Vec(rider, SvFields::origin)[2];
  SvHarness_RunFrames(1);
  // At 100 units a second, a frame of 0.1 seconds lifts the platform by 10, and the rider has to
  // rise by the same amount within that frame.
  EXPECT_NEAR(Vec(rider, SvFields::origin)[2] - before, 10, 0.01);
}

// The jump button lifts a standing player once per press: holding it through
// the landing does not jump again, and neither can a player in the air or a
// dead one.
TEST_F(SampleGameTest, JumpButtonJumpsOncePerPressFromTheGround) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "info_player_start" "origin" "-512 0 24" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* player = SvHarness_SpawnPlayer();
  // The button as the movement code leaves it from the client's move.
  auto hold = [player](bool down) { player->fields[SvFields::button2].f = down ? 1.0f : 0.0f; };
  // The player spawns a unit above the floor and needs a few frames to come to rest; the height it
  // settles at is the reference for every later check.
  SvHarness_RunFrames(3);
  ASSERT_TRUE(SV_Flags(player) & FL_ONGROUND);
  float floor = Vec(player, SvFields::origin)[2];
  hold(true);
  SvHarness_RunFrames(1);
  EXPECT_FALSE(SV_Flags(player) & FL_ONGROUND);
  EXPECT_GT(Vec(player, SvFields::origin)[2], floor + 15);
  // Still held: up and down again, then standing.
  SvHarness_RunFrames(12);
  EXPECT_TRUE(SV_Flags(player) & FL_ONGROUND);
  EXPECT_NEAR(Vec(player, SvFields::origin)[2], floor, 0.1);
  // Stays on the floor for more frames with the button still down, so a repeated jump that came a
  // frame or two after landing would be caught.
  SvHarness_RunFrames(3);
  EXPECT_NEAR(Vec(player, SvFields::origin)[2], floor, 0.1);
  // Let go and press again: a second jump.
  hold(false);
  // The program must run a frame with the button up to notice the release. Without this frame the
  // next press would look like the old one still held.
  SvHarness_RunFrames(1);
  hold(true);
  SvHarness_RunFrames(1);
  EXPECT_GT(Vec(player, SvFields::origin)[2], floor + 15);
  // Pressed anew in the air: no lift on the way down.
  hold(false);
  SvHarness_RunFrames(3);
  // The vertical speed before the press. Gravity alone must make it smaller in the next frame,
  // while a jump in the air would raise it.
  float falling = Vec(player, SvFields::velocity)[2];
  hold(true);
  SvHarness_RunFrames(1);
  EXPECT_LT(Vec(player, SvFields::velocity)[2], falling);
  SvHarness_RunFrames(12);
  ASSERT_TRUE(SV_Flags(player) & FL_ONGROUND);
  // A dead player stays down.
  hold(false);
  // Another frame with the button up, so the press after death counts as a new one and only the
  // lack of health can prevent the jump.
  SvHarness_RunFrames(1);
  player->fields[SvFields::health].f = 0;
  hold(true);
  SvHarness_RunFrames(2);
  EXPECT_NEAR(Vec(player, SvFields::origin)[2], floor, 0.1);
}

TEST_F(SampleGameTest, BlockedDoorRecordsWhatBlockedIt) {
  // The door slides +x into a monster standing a unit from the wall at x
  // 1024: a 10-unit move cannot push it far enough.
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "func_door" "model" "*1" "origin" "975 0 0" "movedir" "1 0 0" "distance" "96" "speed" "100" }
{ "classname" "monster_sample" "origin" "1007 0 24.03125" }
)";
  // The door's front starts at 975 + 8 = 983 and the monster, 16 units to each side, fills 991 to
  // 1023. A 10-unit move would bring the front to 993, so the monster would have to go 2 units
  // with only 1 free before the wall.
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* door = SvHarness_Find("func_door");
  VmEdict* monster = SvHarness_Find("monster_sample");
  ASSERT_NE(monster, nullptr);
  float monsterbefore[3], doorbefore[3];
  for (int c = 0; c < 3; c++) monsterbefore[c] = Vec(monster, SvFields::origin)[c];
  for (int c = 0; c < 3; c++) doorbefore[c] = Vec(door, SvFields::origin)[c];
  // Touching the door starts it: run its touch as the engine would.
  prvm_current->globals[SvGlobals::self].i = PRVM_NUM_FOR_EDICT(door);
  // Entity globals hold the entity's number, not a pointer. Both must be set before the call,
  // since the touch function takes no arguments and finds the door and the toucher here.
  prvm_current->globals[SvGlobals::other].i = PRVM_NUM_FOR_EDICT(monster);
  SVVM_ExecuteProgram(door->fields[SvFields::touch].u, "door touch missing");
  EXPECT_FLOAT_EQ(Vec(door, SvFields::velocity)[0], 100);
  SvHarness_RunFrames(2);  // new entities first move in their second frame
  EXPECT_GE(SvHarness_Field(door, "blockedcount"), 1);
  EXPECT_EQ(SvHarness_FieldInt(door, "blocker"), PRVM_NUM_FOR_EDICT(monster));
  // A blocked push is undone as a whole: the door does not keep part of its move and the monster
  // does not stay shifted against the wall.
  for (int c = 0; c < 3; c++) {
    EXPECT_FLOAT_EQ(Vec(monster, SvFields::origin)[c], monsterbefore[c]) << c;
    EXPECT_FLOAT_EQ(Vec(door, SvFields::origin)[c], doorbefore[c]) << c;
  }
}

TEST_F(SampleGameTest, ThrownObjectFallsThroughTheTriggerAndLands) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "trigger_multiple" "model" "*3" "origin" "0 0 0" }
{ "classname" "misc_thrown" "origin" "0 0 100" "movetype" "6" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* thrown = SvHarness_Find("misc_thrown");
  VmEdict* trigger = SvHarness_Find("trigger_multiple");
  // Two seconds of game time, time for the object to fall from z 100 through the trigger, which
  // fills z 0 to 64, and come to rest. It rests at z 4, still inside the trigger, so touches may
  // go on after landing and the counts are checked as "at least 1".
  SvHarness_RunFrames(20);
  EXPECT_TRUE(SV_Flags(thrown) & FL_ONGROUND);
  EXPECT_NEAR(Vec(thrown, SvFields::origin)[2], 4, 0.1);
  EXPECT_GE(SvHarness_Field(trigger, "touchcount"), 1);
  EXPECT_EQ(SvHarness_FieldInt(trigger, "enemy"), PRVM_NUM_FOR_EDICT(thrown));
  EXPECT_GE(SvHarness_Global("trigger_count"), 1);
  EXPECT_GE(SvHarness_Field(thrown, "touchcount"), 1);  // its own touch ran on landing
}

TEST_F(SampleGameTest, HealthPackIsPickedUpOnceAndStyleOneFlickers) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "info_player_start" "origin" "100 0 24" }
{ "classname" "item_health" "origin" "100 0 0" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  EXPECT_STREQ(sv.lightstyles[1], "mmnmmommommnonmmonqnmmo");
  EXPECT_GT(SV_SoundIndex("items/health.wav", PRECACHE_LOOKUP), 0);
  VmEdict* player = SvHarness_SpawnPlayer();
  float health = SvHarness_Field(player, "health");
  // The player stands in the item from the start, so several frames give it the chance to be taken
  // more than once. A gain of exactly 25 together with the missing entity shows a single pickup.
  SvHarness_RunFrames(5);
  EXPECT_EQ(SvHarness_Find("item_health"), nullptr);
  EXPECT_EQ(SvHarness_Field(player, "health"), health + 25);
}

TEST_F(SampleGameTest, WeaponTracesAlongTheViewAndMarksTheHit) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "info_player_start" "origin" "0 0 24" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* player = SpawnConnectedPlayer();
  // Drops what joining the game has already put into the message, so that the size below counts
  // the shot alone.
  SZ_Reset(&svs.clients[0].unreliablemsg);
  SvHarness_Field(player, "button0") = 1;
  Vec(player, SvFields::view_angles)[1] = 0;  // facing +x: the wall at 1024
  // The program's player functions work on the self global, and here no server frame sets it. Both
  // calls happen at the same game time, so the second falls within the weapon's delay and must add
  // nothing.
  SV_GI(SvGlobals::self) = PRVM_NUM_FOR_EDICT(player);
  SV_RunPlayerPostThink(player);
  SV_RunPlayerPostThink(player);  // the weapon is not ready again yet
  SizeBuffer& sent = svs.clients[0].unreliablemsg;
  // One gunshot (code, type, origin) and its sound (code, bits, entity and
  // channel, sound, origin).
  EXPECT_EQ(sent.cursize, (2 + 12) + (5 + 12));
  // The size check above does not stop the test, so this one guards the reads up to byte 19.
  ASSERT_GE(sent.cursize, 2 + 12 + 5);
  EXPECT_EQ(sent.data[0], 23);
  EXPECT_EQ(sent.data[1], 2);
  EXPECT_EQ(std::vector<unsigned char>(sent.data + 14, sent.data + 19), SoundStart(player, 1, "weapons/shot.wav"));
  // A fraction below 1 means that the trace hit something before its full length. The end position
  // is read through its first word, the x component, with room for where exactly the trace stops.
  EXPECT_LT(SvHarness_Global("trace_fraction"), 1);
  EXPECT_NEAR(SvHarness_Global("trace_endpos"), 1024, 64);
  Disconnect();
}

// In deathmatch each player appears on the deathmatch start after the one
// the last took, facing its way, wearing the player model in the player's
// box; outside deathmatch, and on a map without deathmatch starts, on the
// single-player start.
TEST_F(SampleGameTest, DeathmatchPlayersTakeTheStartsInTurnFacingTheirWay) {
  // Added behind the single-player map text in the case that needs them. Their positions and
  // angles all differ, so the x and the yaw of a player each tell which start was used.
  const char starts[] = R"(
{ "classname" "info_player_deathmatch" "origin" "100 0 24" "angle" "90" }
{ "classname" "info_player_deathmatch" "origin" "200 0 24" "angle" "180" }
{ "classname" "info_player_deathmatch" "origin" "300 0 24" "angle" "270" }
)";
  const std::string single =
      "{ \"classname\" \"worldspawn\" }\n"
      "{ \"classname\" \"info_player_start\" \"origin\" \"-512 0 24\" }\n";
  struct Case {
    const char* deathmatch;
    bool starts;
    std::vector<float> xs, yaws;  // of four players in turn
  } cases[] = {
      {"1", true, {100, 200, 300, 100}, {90, 180, 270, 90}},
      {"0", true, {-512, -512, -512, -512}, {0, 0, 0, 0}},
      {"1", false, {-512, -512, -512, -512}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("deathmatch ") + c.deathmatch + (c.starts ? " with" : " without") + " starts");
    Cvar_Set("deathmatch", c.deathmatch);
    ASSERT_TRUE(SvHarness_Spawn(SampleMap(single + (c.starts ? starts : ""))));
    // Set between the map's spawn and the first player's, because the program reads this global
    // when it chooses a start.
    SvHarness_Global("deathmatch") = static_cast<float>(atof(c.deathmatch));  // as a server's spawn sets it
    EXPECT_GT(SV_ModelIndex("progs/player.mdl", PRECACHE_LOOKUP), 0);
    for (size_t i = 0; i < c.xs.size(); i++) {
      // The same slot plays all four players. Blanking the entity removes the previous player's
      // position and angles, while the program's memory of the last start used lives on; the
      // fourth player therefore wraps round to the first start.
      PRVM_ED_Blank(svs.clients[0].edict);
      VmEdict* player = SvHarness_SpawnPlayer();
      EXPECT_FLOAT_EQ(Vec(player, SvFields::origin)[0], c.xs[i]) << "player " << i;
      EXPECT_FLOAT_EQ(Vec(player, SvFields::origin)[2], 25) << "player " << i;
      EXPECT_FLOAT_EQ(Vec(player, SvFields::angles)[1], c.yaws[i]) << "player " << i;
      // A start with an angle forces the client's view to it. The single-player start has no angle
      // key, so its yaw stays 0 and no view is forced.
      EXPECT_EQ(player->fields[SvFields::force_view_angles].f, c.yaws[i] ? 1 : 0) << "player " << i;
      EXPECT_STREQ(PRVM_GetString(player->fields[SvFields::model].i), "progs/player.mdl");
      // With the box's bottom at -24, the origin height of 25 puts the feet one unit above the
      // floor.
      EXPECT_FLOAT_EQ(Vec(player, SvFields::mins)[2], -24);
      EXPECT_FLOAT_EQ(Vec(player, SvFields::maxs)[2], 32);
    }
    SvHarness_Stop();
  }
}

// The jump and the explosion of impulse 1 are heard: the jump from the
// player on the body channel, the explosion from where it went off.
TEST_F(SampleGameTest, JumpAndExplosionAreHeard) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "info_player_start" "origin" "0 0 24" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* player = SpawnConnectedPlayer();
  SvHarness_RunFrames(3);
  ASSERT_TRUE(SV_Flags(player) & FL_ONGROUND);
  SizeBuffer& sent = svs.clients[0].unreliablemsg;
  // Emptied after the player has settled, so the next frame's message holds the jump sound and
  // nothing from before.
  SZ_Reset(&sent);
  SvHarness_Field(player, "button2") = 1;
  SvHarness_RunFrames(1);
  ASSERT_EQ(sent.cursize, 5 + 12);
  EXPECT_EQ(std::vector<unsigned char>(sent.data, sent.data + 5), SoundStart(player, 4, "player/jump.wav"));
  SvHarness_Field(player, "button2") = 0;
  // Time to land with the button released, so no second jump sound can get into the message
  // checked next.
  SvHarness_RunFrames(12);

  SZ_Reset(&sent);
  SvHarness_Field(player, "impulse") = 1;
  Vec(player, SvFields::view_angles)[1] = 0;  // facing +x: the wall at 1024
  SV_GI(SvGlobals::self) = PRVM_NUM_FOR_EDICT(player);
  SV_RunPlayerPostThink(player);
  // The explosion (code, type, origin), then a sound of the world entity
  // there (code, bits, entity 0, sound, the same origin).
  ASSERT_EQ(sent.cursize, (2 + 12) + (5 + 12));
  EXPECT_EQ(sent.data[0], 23);
  EXPECT_EQ(sent.data[1], 3);
  int sound = SV_SoundIndex("weapons/explode.wav", PRECACHE_LOOKUP);
  EXPECT_GT(sound, 0);
  // Entity 0 on channel 0 makes the combined value 0, hence the two zero bytes ahead of the sound
  // index.
  EXPECT_EQ(std::vector<unsigned char>(sent.data + 14, sent.data + 19),
            (std::vector<unsigned char>{svc_sound, 0, 0, 0, static_cast<unsigned char>(sound)}));
  // The origins are compared as raw bytes, three 4-byte coordinates each: bytes 2 to 13 belong to
  // the explosion, 19 to 30 to the sound.
  EXPECT_EQ(std::vector<unsigned char>(sent.data + 2, sent.data + 14),
            std::vector<unsigned char>(sent.data + 19, sent.data + 31));
  Disconnect();
}

TEST_F(SampleGameTest, MonsterWithASpeedHuntsThePlayer) {
  const char text[] = R"(
{ "classname" "worldspawn" }
{ "classname" "info_player_start" "origin" "400 0 24" }
{ "classname" "monster_sample" "origin" "-600 0 24.03125" "speed" "10" }
)";
  ASSERT_TRUE(SvHarness_Spawn(SampleMap(text)));
  VmEdict* player = SvHarness_SpawnPlayer();
  VmEdict* monster = SvHarness_Find("monster_sample");
  ASSERT_NE(monster, nullptr);
  bool reached = false;
  // The monster starts 1000 units from the player. Frames run one at a time so the chase ends as
  // soon as it arrives, and 600 frames, a minute of game time, is the limit after which it counts
  // as failed.
  for (int frame = 0; frame < 600 && !reached; frame++) {
    SvHarness_RunFrames(1);
    reached = SV_GoalWithinReach(monster, player, 10);
  }
  EXPECT_TRUE(reached) << Vec(monster, SvFields::origin)[0] << " " << Vec(monster, SvFields::origin)[1];
  EXPECT_EQ(SvHarness_FieldInt(monster, "goal_target"), PRVM_NUM_FOR_EDICT(player));
}

}  // namespace
