/*
 * Sets up a server in which physics frames run against known geometry and a program that counts
 * what gets called. SetUp assembles the program text into a file, loads it with two builtins, and
 * puts three models into the server's table; tests then place entities, run frames and read the
 * counters back by name. The world model has no map data: its trace slots sweep against a fixed
 * table of boxes. Order matters, as models and the area grid must stand before an entity can be
 * linked. The server state is global to the process, so TearDown takes down what SetUp hung into
 * it.
 */
#include "server/phys_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>
#include "core/args.h"
#include "core/console.h"
#include "fs/fs.h"
#include "model/collision.h"
#include "nfasm.h"
#include "server/sv_progs.h"

namespace {

// Globals from word 28 and fields from word 0 in the server's fixed order;
// names the physics does not read are fillers.
const char kPhysProgram[] = R"(
global entity self
global entity other
global entity fixed_g30
global float time
global float frametime
global float forceretouch
global string mapname
global float deathmatch
global float coop
global float fixed_g37
global float episode_flags
global float secret_total
global float monster_total
global float fixed_g41
global float fixed_g42
global float spawn_parm1
global float spawn_parm2
global float spawn_parm3
global float spawn_parm4
global float spawn_parm5
global float spawn_parm6
global float spawn_parm7
global float spawn_parm8
global float spawn_parm9
global float spawn_parm10
global float spawn_parm11
global float spawn_parm12
global float spawn_parm13
global float spawn_parm14
global float spawn_parm15
global float spawn_parm16
global vector v_forward
global vector v_up
global vector v_right
global float trace_allsolid
global float trace_startsolid
global float trace_fraction
global vector trace_endpos
global vector trace_plane_normal
global float trace_plane_dist
global entity trace_ent
global float trace_inopen
global float trace_inwater
global entity fixed_g81
global function fixed_g82
global function StartFrame
global function PlayerPreThink
global function PlayerPostThink
global function fixed_g86
global function ClientConnect
global function PutClientInServer
global function fixed_g89
global function SetNewParms
global function SetChangeParms

field float modelindex
field vector linked_mins
field vector linked_maxs
field float localtime
field float movetype
field float solid
field vector origin
field vector oldorigin
field vector velocity
field vector angles
field vector avelocity
field vector view_kick
field string classname
field string model
field float frame
field float skin
field float effects
field vector mins
field vector maxs
field vector fixed_f39
field function touch
field function fixed_f43
field function think
field function blocked
field float nextthink
field entity groundentity
field float health
field float frags
field float weapon
field string view_weapon_model
field float view_weapon_frame
field float ammo_current
field float ammo_shells
field float ammo_nails
field float ammo_rockets
field float ammo_cells
field float items
field float damage_mode
field entity chain
field float fixed_f61
field vector eye_offset
field float button0
field float fixed_f66
field float button2
field float impulse
field float force_view_angles
field vector view_angles
field float idealpitch
field string player_name
field entity enemy
field float flags
field float colormap
field float team
field float fixed_f79
field float move_hold_until
field float fixed_f81
field float armor_amount
field float liquid_depth
field float liquid_type
field float ideal_yaw
field float yaw_speed
field entity aiment
field entity goal_target
field float map_spawn_flags
field string fixed_f90
field string fixed_f91
field float dmg_take
field float dmg_save
field entity dmg_source
field entity owner
field vector movedir
field string message
field float sounds

field float thinks
field float touches
field float bouncefactor
field float bouncestop
field float nfhitcontentsmask
field function contentstransition
field function movetypesteplandevent
field entity tag_entity
field float tag_index

global float frames
global float prethinks
global float postthinks
global float touchcount
global entity touch_self
global entity touch_other
global float blockedcount
global entity blocked_self
global entity blocked_other
global float landings
global vector landing_velocity
global float transitions
global float transition_old
global float transition_new
global float endframes

builtin remove 2 (entity e)
builtin spawn 3 ()

function t_startframe()
  add_f frames, 1, frames
  done
end
function t_endframe()
  add_f endframes, 1, endframes
  done
end
function t_prethink()
  add_f prethinks, 1, prethinks
  done
end
function t_postthink()
  add_f postthinks, 1, postthinks
  done
end

# Counts its runs on the entity.
function think_count()
  local float n
  local pointer p
  field_f self, thinks, n
  add_f n, 1, n
  address self, thinks, p
  storep_f n, p
  done
end
# Counts and comes back a millisecond later.
function think_again()
  local float n
  local pointer p
  call0 think_count
  add_f time, 0.001, n
  address self, nextthink, p
  storep_f n, p
  done
end
# Counts and asks for the same instant again.
function think_same()
  local pointer p
  call0 think_count
  address self, nextthink, p
  storep_f time, p
  done
end
function think_remove()
  call0 think_count
  store_ent self, PARM0
  call1 remove
  done
end

# Spawns a noclip missile flying +x at 100.
function think_spawn()
  local entity m
  local pointer p
  call0 think_count
  call0 spawn
  store_ent RETURN, m
  address m, movetype, p
  storep_f 8, p
  address m, velocity, p
  storep_v '100 0 0', p
  done
end

function touch_spawn()
  call0 touch_record
  call0 spawn
  done
end

function touch_record()
  local float n
  local pointer p
  add_f touchcount, 1, touchcount
  store_ent self, touch_self
  store_ent other, touch_other
  field_f self, touches, n
  add_f n, 1, n
  address self, touches, p
  storep_f n, p
  done
end
# A touch that stops whatever touched it.
function touch_stop()
  local pointer p
  call0 touch_record
  address other, velocity, p
  storep_v '0 0 0', p
  done
end

function blocked_record()
  add_f blockedcount, 1, blockedcount
  store_ent self, blocked_self
  store_ent other, blocked_other
  done
end

function land_record()
  add_f landings, 1, landings
  store_v PARM0, landing_velocity
  done
end
function transition_record()
  add_f transitions, 1, transitions
  store_f PARM0, transition_old
  store_f PARM1, transition_new
  done
end
)";

// Builtin 3. The new entity's number goes into the return global, where think_spawn reads it as
// RETURN. A failed allocation gives 0, the number of the world entity, and prvm_current is tested
// after the allocation, so nothing is written once the program is gone.
void PhysSpawn() {
  VmEdict* e = PRVM_ED_Alloc();
  if (prvm_current) prvm_current->globals[OFS_RETURN].i = e ? PRVM_NUM_FOR_EDICT(e) : 0;
}

// Builtin 2. The entity to release comes by number in the first parameter, as think_remove passes
// self. Entity 0, the start of the edicts array, is left alone, so a program that passes an unset
// entity does not free the world.
void PhysRemove() {
  VmEdict* e = PRVM_EDICT_NUM(prvm_current->globals[OFS_PARM0].i);
  if (prvm_current && e != prvm_current->edicts) PRVM_ED_Release(e);
}

// An axis-aligned box with mins below maxs on each axis. The world's boxes are in world
// coordinates, a brush model's box is centred on its own origin. The contents are SUPERCONTENTS
// bits.
struct PhysBox {
  float mins[3], maxs[3];
  int contents;
};
// The tops of the two steps differ by one unit, 18 against 19, so tests can compare a step at a
// given height with one just above it. Each trace function walks the whole table, so a box added
// here shows up in traces and contents alike.
const PhysBox kWorldBoxes[] = {
    {{-1024, -1024, -64}, {1024, 1024, 0}, SUPERCONTENTS_SOLID},
    {{PHYS_WALL_X, -1024, 0}, {PHYS_WALL_X + 64, 1024, 512}, SUPERCONTENTS_SOLID},
    {{64, -256, 0}, {256, -128, 18}, SUPERCONTENTS_SOLID},
    {{64, 128, 0}, {256, 256, 19}, SUPERCONTENTS_SOLID},
    {{-512, -512, 0}, {-256, -256, 64}, SUPERCONTENTS_WATER},
};

// The planes of a box grown by the moving box (its Minkowski sum).
void PhysBoxBrush(const PhysBox& box, const float mins[3], const float maxs[3], CollisionPlane planes[6],
                  CollisionBrush* brush) {
  // Below, only the component on a plane's own axis is written, so the other two must already be
  // zero, as must the brush fields that get no value here.
  std::memset(planes, 0, sizeof(CollisionPlane) * 6);
  std::memset(brush, 0, sizeof(*brush));
  for (int axis = 0; axis < 3; axis++) {
    planes[axis * 2].normal[axis] = 1;
    // A point lies inside when it is behind all six planes. For the wall, x 512 to 576, and a
    // mover of -16 to 16, the +x plane is at 576 + 16 = 592 and the -x plane at 16 - 512 = -496,
    // so the mover's origin is stopped at x 496.
    planes[axis * 2].dist = box.maxs[axis] - mins[axis];
    planes[axis * 2 + 1].normal[axis] = -1;
    planes[axis * 2 + 1].dist = maxs[axis] - box.mins[axis];
    // The bounds reach one unit beyond the planes, so a trace that just touches a face is not left
    // out by a bounds test.
    brush->mins[axis] = box.mins[axis] - maxs[axis] - 1;
    brush->maxs[axis] = box.maxs[axis] - mins[axis] + 1;
  }
  brush->supercontents = box.contents;
  brush->is_axial_box = 1;
  brush->has_axial_planes = 1;
  brush->plane_count = 6;
  // The brush only points at the caller's array, so the planes must live as long as the brush is
  // used.
  brush->planes = planes;
}

// Box sweeps as brush against brush, so that start depths are reported.
void PhysSweepBoxes(const PhysBox* boxes, int count, TraceResult* trace, const float start[3], const float mins[3],
                    const float maxs[3], const float end[3], int mask) {
  // The mask travels in the trace, since the brush calls below take none.
  trace->hitcontentsmask = mask;
  CollisionBoxBrush from, to;
  float a[3], b[3];
  // The sweep is described by two brushes, the mover's box placed at the start and the same box
  // placed at the end.
  for (int c = 0; c < 3; c++) a[c] = start[c] + mins[c], b[c] = start[c] + maxs[c];
  Collision_BoxBrush(&from, a, b, 0, 0, nullptr);
  for (int c = 0; c < 3; c++) a[c] = end[c] + mins[c], b[c] = end[c] + maxs[c];
  Collision_BoxBrush(&to, a, b, 0, 0, nullptr);
  // All boxes are tried with the same trace, so the result gathers in it over the loop. The table
  // is not sorted by distance.
  for (int i = 0; i < count; i++) {
    CollisionBoxBrush target;
    Collision_BoxBrush(&target, boxes[i].mins, boxes[i].maxs, boxes[i].contents, 0, nullptr);
    // The target is passed as both its start and its end brush, because it stands still during the
    // sweep.
    Collision_TraceBrushBrushFloat(trace, &from.brush, &to.brush, &target.brush, &target.brush);
  }
}

// World slot for box sweeps. The model, blend and skeleton go unused, as the geometry comes from
// the table.
void PhysTraceBox(Model*, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                  const float mins[3], const float maxs[3], const float end[3], int mask) {
  PhysSweepBoxes(kWorldBoxes, static_cast<int>(std::size(kWorldBoxes)), trace, start, mins, maxs, end, mask);
}

// A line has no size, so the boxes are grown by nothing and their planes are their own faces.
// Planes and brush are made anew for each box, side by side, which keeps the brush's pointer into
// the planes valid for the call.
void PhysTraceLine(Model*, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                   const float end[3], int mask) {
  static const float kZero[3] = {0, 0, 0};
  trace->hitcontentsmask = mask;
  for (const PhysBox& box : kWorldBoxes) {
    CollisionPlane planes[6];
    CollisionBrush brush;
    PhysBoxBrush(box, kZero, kZero, planes, &brush);
    Collision_TraceLineBrushFloat(trace, start, end, &brush, &brush);
  }
}

// A brush model is one solid box of its own bounds.
void PhysTraceModelBox(Model* m, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                       const float mins[3], const float maxs[3], const float end[3], int mask) {
  // The box comes from the model's bounds, so the sweep has to be given relative to the model's
  // origin. The platform, for example, is solid from -32 to 32 in x and y and from -4 to 4 in z.
  PhysBox box = {{m->box_mins[0], m->box_mins[1], m->box_mins[2]},
                 {m->box_maxs[0], m->box_maxs[1], m->box_maxs[2]},
                 SUPERCONTENTS_SOLID};
  PhysSweepBoxes(&box, 1, trace, start, mins, maxs, end, mask);
}

// Same ungrown brushes as for a line, tested against one position.
void PhysTracePoint(Model*, const FrameBlend*, const Skeleton*, TraceResult* trace, const float point[3], int mask) {
  static const float kZero[3] = {0, 0, 0};
  trace->hitcontentsmask = mask;
  for (const PhysBox& box : kWorldBoxes) {
    CollisionPlane planes[6];
    CollisionBrush brush;
    PhysBoxBrush(box, kZero, kZero, planes, &brush);
    Collision_TracePointBrushFloat(trace, point, &brush);
  }
}

// Faces count as inside and overlapping boxes add their bits: the point -300 -300 0 lies on the
// floor's top and the pool's bottom, so it gives solid and water together.
int PhysContents(Model*, int, const float p[3]) {
  int contents = 0;
  for (const PhysBox& box : kWorldBoxes) {
    bool inside = true;
    for (int c = 0; c < 3; c++) inside = inside && p[c] >= box.mins[c] && p[c] <= box.maxs[c];
    if (inside) contents |= box.contents;
  }
  return contents;
}

// These outlive each test because the server's model table holds pointers to them; SetUp resets
// them before use.
Model phys_world, phys_platform, phys_door;

// Takes full sizes and centres the box on the origin. The three pairs of bounds serve an unturned
// entity, one turned about z only, and one turned freely.
void PhysSetBounds(Model* m, float x, float y, float z) {
  const float half[3] = {x / 2, y / 2, z / 2};
  for (int c = 0; c < 3; c++) {
    m->box_mins[c] = m->yaw_box_mins[c] = m->rotated_box_mins[c] = -half[c];
    m->box_maxs[c] = m->yaw_box_maxs[c] = m->rotated_box_maxs[c] = half[c];
  }
  // Turning about z can reach the corner distance.
  float r = std::sqrt(half[0] * half[0] + half[1] * half[1]);
  // z keeps its half height, which a turn about z does not change. The door, 16 x 128 x 128, has
  // halves 8, 64 and 64, so r is about 64.5 in x and y while z stays at 64.
  m->yaw_box_mins[0] = m->yaw_box_mins[1] = -r;
  m->yaw_box_maxs[0] = m->yaw_box_maxs[1] = r;
  // A free turn can bring the corner onto any axis, so its full distance counts on all three:
  // about 90.9 for the door.
  float rr = std::sqrt(r * r + half[2] * half[2]);
  for (int c = 0; c < 3; c++) m->rotated_box_mins[c] = -rr, m->rotated_box_maxs[c] = rr;
}

// Commands and modules are registered once per process, whereas the arguments, game mode and
// search paths are set again for each test, which has a scratch directory of its own. The kv1
// directory is made first because writing the program file does not create it.
void PhysStartEngine() {
  static bool started = false;
  NfTest_StartCore();
  if (system("mkdir -p kv1") != 0) abort();
  if (!started) {
    started = true;
    FS_RegisterCommands();
    FS_StartUp();
    PRVM_InitCommands();
    World_InitModule();
    SV_InitModule();
  }
  NfTest_SetArgs({"-nohome"});
  Game_SelectMode();
  FS_InitPaths();
}

}  // namespace

// A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs, so it has
// to cope with a half-made state.
void PhysTest::SetUp() {
  scratch = std::make_unique<ScratchDir>("server_phys");
  PhysStartEngine();
  NfAsmOptions options;
  options.crc = SV_PROGHEADER_CRC;
  std::vector<unsigned char> program;
  std::string error;
  ASSERT_TRUE(NfAsm_Assemble(kPhysProgram, "phys.nfa", options, &program, nullptr, &error)) << error;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the program is loaded from it.
  std::ofstream("kv1/physprogs.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));

  // Static because sv_builtins keeps pointing at it after SetUp returns. The index is the number
  // given in the program's builtin lines, and sv_numbuiltins must match the array's size.
  static VmBuiltin builtins[8];
  builtins[2] = PhysRemove;
  builtins[3] = PhysSpawn;
  sv_builtins = builtins;
  sv_numbuiltins = 8;

  SV_ClearState();
  std::memset(slots, 0, sizeof(slots));
  // With a single client slot, entity 1 is the client's.
  svs.maxclients = 1;
  svs.clients = slots;
  ASSERT_TRUE(SV_LoadServerProgram("physprogs.dat"));
  // These guard the order of names in the program text. A vector takes three words, so one line
  // added, dropped or retyped moves all that follows; checking names late in each block catches
  // such a shift.
  ASSERT_EQ(PRVM_ED_GlobalOffset("trace_inwater"), GW_trace_inwater);
  ASSERT_EQ(PRVM_ED_GlobalOffset("SetChangeParms"), 91);
  ASSERT_EQ(PRVM_ED_FieldOffset("owner"), EF_owner);
  ASSERT_EQ(PRVM_ED_FieldOffset("sounds"), 100);
  // The fixed globals hold function numbers, and the program defines its hooks under other names,
  // so they are joined here. EndFrame is not one of the fixed globals; a test that wants it sets
  // funcoffsets.EndFrame.
  SV_GI(GW_StartFrame) = Function("t_startframe");
  SV_GI(GW_PlayerPreThink) = Function("t_prethink");
  SV_GI(GW_PlayerPostThink) = Function("t_postthink");

  phys_world = Model{};
  std::strcpy(phys_world.name, "maps/phys.bsp");
  phys_world.type = MODEL_M1BSP;
  phys_world.TraceMovingBox = PhysTraceBox;
  phys_world.TraceMovingLine = PhysTraceLine;
  phys_world.TraceMovingPoint = PhysTracePoint;
  phys_world.ContentsAtPoint = PhysContents;
  for (int c = 0; c < 3; c++) phys_world.box_mins[c] = -1024, phys_world.box_maxs[c] = 1024;
  phys_platform = Model{};
  // Index 1 is the world, so brush model names run one behind their index: *1 sits at 2 and *2 at
  // 3.
  std::strcpy(phys_platform.name, "*1");
  PhysSetBounds(&phys_platform, 64, 64, 8);
  phys_platform.TraceMovingBox = PhysTraceModelBox;
  phys_door = Model{};
  std::strcpy(phys_door.name, "*2");
  PhysSetBounds(&phys_door, 16, 128, 128);
  phys_door.TraceMovingBox = PhysTraceModelBox;
  sv.worldmodel = &phys_world;
  sv.models[1] = &phys_world;
  sv.models[PHYS_MODEL_PLATFORM] = &phys_platform;
  sv.models[PHYS_MODEL_DOOR] = &phys_door;
  sv.protocol = PROTOCOL_NF7;
  // The grid is laid out from the world bounds set above and must exist before Spawn links an
  // entity.
  World_ConfigureAreaGrid(&sv.world, phys_world.name, phys_world.box_mins, phys_world.box_maxs);
  sv.active = true;
  // The clock starts above 0 because a nextthink of 0 means no think; this leaves room for think
  // times that are already past.
  sv.time = 1;
  sv.frametime = 0.1;
  console = new ConsoleCapture;
}

void PhysTest::TearDown() {
  // Tests change physics variables: the next starts from the defaults.
  for (Cvar* v : {&sv_gameplayfix_multiplethinksperframe, &sv_gameplayfix_delayprojectiles, &sv_freezenonclients,
                  &sv_gameplayfix_consistentplayerprethink, &sv_gameplayfix_swiminbmodels,
                  &sv_gameplayfix_nudgeoutofsolid, &sv_gameplayfix_nudgeoutofsolid_bias,
                  &sv_gameplayfix_gravityunaffectedbyticrate, &sv_gameplayfix_nogravityonground,
                  &sv_gameplayfix_stepdown, &sv_gameplayfix_stepmultipletimes, &sv_gameplayfix_slidemoveprojectiles,
                  &sv_stepheight, &sv_nostep, &sv_gravity, &sv_maxvelocity})
    Cvar_SetQuick(v, v->defstring);
  // Still null when SetUp stopped early, which delete accepts.
  delete console;
  console = nullptr;
  if (prvm_current) {
    // Entities are unlinked while the program that holds them is still loaded.
    World_UnlinkEverything(&sv.world);
    PRVM_UnloadProg();
    prvm_current = nullptr;
  }
  sv_builtins = nullptr;
  sv_numbuiltins = 0;
  // The slots belong to the fixture object and die with it, so the server must not keep the
  // pointer.
  svs.clients = nullptr;
  svs.maxclients = 0;
  SV_ClearState();
  scratch.reset();
}

// Box and origin are filled in before the entity is linked, since its absolute box is worked out
// from them. A test that changes them later has to link again or let a move do so.
VmEdict* PhysTest::Spawn(int movetype, int solid, const float mins[3], const float maxs[3], const float origin[3]) {
  VmEdict* e = PRVM_ED_Alloc();
  SV_EF(e, EF_movetype) = static_cast<float>(movetype);
  SV_EF(e, EF_solid) = static_cast<float>(solid);
  for (int c = 0; c < 3; c++) {
    SV_EV(e, EF_mins)[c] = mins[c];
    SV_EV(e, EF_maxs)[c] = maxs[c];
    SV_EV(e, EF_origin)[c] = origin[c];
  }
  // Already seen by one frame, so it moves in the next.
  SV_EdictPrivate(e)->firstmove_done = 1;
  SV_PlaceEdictInWorld(e);
  return e;
}

// The box reaches 24 below the origin, so an origin at z 24 puts the feet on the floor.
VmEdict* PhysTest::SpawnPlayerBox(int movetype, const float origin[3]) {
  static const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
  VmEdict* e = Spawn(movetype, SOLID_SLIDEBOX, mins, maxs, origin);
  SV_EV(e, EF_eye_offset)[2] = 22;
  return e;
}

// Spawn links the entity before it has a model index, so it is linked a second time once the index
// is set.
VmEdict* PhysTest::SpawnBrush(int movetype, int modelindex, const float origin[3]) {
  Model* m = sv.models[modelindex];
  VmEdict* e = Spawn(movetype, SOLID_BSP, m->box_mins, m->box_maxs, origin);
  SV_EF(e, EF_modelindex) = static_cast<float>(modelindex);
  SV_PlaceEdictInWorld(e);
  return e;
}

// Time runs on from where the last call left it, and the frame length stays set afterwards. The
// loop ends early if a frame takes the program down.
void PhysTest::RunFrames(int n, double frametime) {
  sv.frametime = frametime;
  for (int i = 0; i < n && prvm_current; i++) SV_Physics();
}

// Gives the number that function fields such as think and touch, and the hook globals, hold.
int32_t PhysTest::Function(const char* name) { return PRVM_ED_FunctionNumber(name); }
float PhysTest::GlobalFloat(const char* name) { return SV_GF(PRVM_ED_GlobalOffset(name)); }
int32_t PhysTest::GlobalInt(const char* name) { return SV_GI(PRVM_ED_GlobalOffset(name)); }
void PhysTest::SetGlobalFloat(const char* name, float value) { SV_GF(PRVM_ED_GlobalOffset(name)) = value; }
// Returns a reference, so a test can write the field as well as read it. Needed for fields such as
// thinks that lie after the fixed layout.
float& PhysTest::Field(VmEdict* e, const char* name) { return e->fields[PRVM_ED_FieldOffset(name)].f; }
