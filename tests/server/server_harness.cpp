#include "server/server_harness.h"
#include "server/sv_spawn.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include "core/args.h"
#include "core/console.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/collision.h"
#include "nfasm.h"
#include "nfmap.h"
#include "server/sv_phys.h"

namespace {

// The boxes of each stand-in model, found from the Model record a trace
// slot is called with.
struct HarnessModel {
  Model* model;
  // A copy, so the caller's SvHarnessMap may go away once the map is spawned.
  std::vector<SvHarnessBox> boxes;
};
std::vector<HarnessModel> harness_models;
ClientSlot harness_slots[1];

const std::vector<SvHarnessBox>& BoxesOf(const Model* model) {
  // The function returns a reference, so the empty answer needs storage that outlives the call. An
  // unknown model thus has no boxes and its traces hit nothing.
  static const std::vector<SvHarnessBox> none;
  for (const HarnessModel& m : harness_models)
    if (m.model == model) return m.boxes;
  return none;
}

// A box grown by the moving box (their Minkowski sum) as a brush, so that
// a box sweep becomes a line sweep of its origin.
struct GrownBox {
  CollisionPlane planes[6];
  CollisionBrush brush;
};

// With a box from x 256 to 512 and a mover from -16 to 16, the origin is stopped at 512 + 16 = 528
// on one side and 256 - 16 = 240 on the other.
void GrowBox(const SvHarnessBox& box, const float mins[3], const float maxs[3], GrownBox* out) {
  // Each plane sets one normal component below; the other two rely on this zeroing.
  std::memset(out, 0, sizeof(*out));
  for (int axis = 0; axis < 3; axis++) {
    out->planes[axis * 2].normal[axis] = 1;
    out->planes[axis * 2].dist = box.maxs[axis] - mins[axis];
    out->planes[axis * 2 + 1].normal[axis] = -1;
    // The normal points down the axis, so the distance changes sign: the face at x 240 has
    // distance -240.
    out->planes[axis * 2 + 1].dist = -(box.mins[axis] - maxs[axis]);
    // The bounds lie one unit outside the planes, 239 to 529 in the example, so a sweep that just
    // touches a face is still within them.
    out->brush.mins[axis] = box.mins[axis] - maxs[axis] - 1;
    out->brush.maxs[axis] = box.maxs[axis] - mins[axis] + 1;
  }
  out->brush.supercontents = box.contents;
  out->brush.plane_count = 6;
  // Points into the same struct, so a GrownBox must not be copied: the copy's brush would still
  // use the planes of the first one.
  out->brush.planes = out->planes;
  out->brush.is_axial_box = 1;
  out->brush.has_axial_planes = 1;
}

void HarnessTraceBox(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                     const float mins[3], const float maxs[3], const float end[3], int mask) {
  trace->hitcontentsmask = mask;
  for (const SvHarnessBox& box : BoxesOf(model)) {
    // One shared contents bit is enough for a box to count; a mask of 0 hits nothing.
    if (!(box.contents & mask)) continue;
    GrownBox grown;
    GrowBox(box, mins, maxs, &grown);
    // The box stands still during the sweep, so the same brush serves as both brush arguments.
    Collision_TraceLineBrushFloat(trace, start, end, &grown.brush, &grown.brush);
  }
}

void HarnessTraceLine(Model* model, const FrameBlend* blend, const Skeleton* skeleton, TraceResult* trace,
                      const float start[3], const float end[3], int mask) {
  static const float zero[3] = {0, 0, 0};
  // A line is a box of zero size: growing by zero leaves the planes on the box's own faces.
  HarnessTraceBox(model, blend, skeleton, trace, start, zero, zero, end, mask);
}

void HarnessTracePoint(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float point[3],
                       int mask) {
  trace->hitcontentsmask = mask;
  for (const SvHarnessBox& box : BoxesOf(model)) {
    if (!(box.contents & mask)) continue;
    CollisionBoxBrush target;
    // A point needs no growing, so the brush is made from the box as it stands.
    Collision_BoxBrush(&target, box.mins, box.maxs, box.contents, 0, nullptr);
    Collision_TracePointBrushFloat(trace, point, &target.brush);
  }
}

int HarnessContents(Model* model, int, const float p[3]) {
  int contents = 0;
  for (const SvHarnessBox& box : BoxesOf(model)) {
    bool inside = true;
    // Both faces count as inside, so a point at z 0 exactly on the floor of SvHarness_BoxWorld is
    // in solid.
    for (int c = 0; c < 3; c++) inside = inside && p[c] >= box.mins[c] && p[c] <= box.maxs[c];
    // Boxes may overlap; the result joins the contents of all that hold the point.
    if (inside) contents |= box.contents;
  }
  return contents;
}

// Makes a cache record a loaded stand-in model of boxes.
Model* StandInModel(const char* name, const char* parent, const std::vector<SvHarnessBox>& boxes) {
  Model* model = Mod_ForName(name, parent);
  model->is_loaded = 1;
  model->type = MODEL_M1BSP;
  model->TraceMovingBox = HarnessTraceBox;
  model->TraceMovingLine = HarnessTraceLine;
  model->TraceMovingPoint = HarnessTracePoint;
  model->ContentsAtPoint = HarnessContents;
  for (int c = 0; c < 3; c++) {
    // Starts from the first box and not from 0, which would stretch the bounds to the origin when
    // no box reaches it. An empty list gives a zero-size model.
    model->box_mins[c] = boxes.empty() ? 0 : boxes[0].mins[c];
    model->box_maxs[c] = boxes.empty() ? 0 : boxes[0].maxs[c];
    for (const SvHarnessBox& box : boxes) {
      model->box_mins[c] = std::min(model->box_mins[c], box.mins[c]);
      model->box_maxs[c] = std::max(model->box_maxs[c], box.maxs[c]);
    }
    model->yaw_box_mins[c] = model->rotated_box_mins[c] = model->box_mins[c];
    model->yaw_box_maxs[c] = model->rotated_box_maxs[c] = model->box_maxs[c];
  }
  harness_models.push_back({model, boxes});
  return model;
}

// Builds the description, writes it as the map's file below kv1 and loads it
// through the model cache as the world; its brush models follow it in the
// precache as "*1", "*2", ...
bool LoadBuilderWorld(const SvHarnessMap& map) {
  NfMapOutput out;
  std::string error;
  if (!NfMap_Build(map.builder, map.name + ".map.txt", NfMapOptions{}, &out, &error)) {
    Con_PrintFormat("%s\n", error.c_str());
    return false;
  }
  for (const std::string& warning : out.warnings) Con_PrintFormat("%s\n", warning.c_str());
  // sv.worldname must already be set. It starts with "maps/", a directory that SvHarness_Start
  // creates below kv1.
  std::ofstream file(std::string("kv1/") + sv.worldname, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.bsp.data()), static_cast<std::streamsize>(out.bsp.size()));
  // Closing before the test flushes the last bytes, so the one check below covers a failed open,
  // write or flush, and the loader finds the whole file.
  file.close();
  if (!file) {
    Con_PrintFormat("could not write kv1/%s\n", sv.worldname);
    return false;
  }
  Model* model = Mod_LoadModel(sv.worldname, 1, 1, nullptr);
  if (!model || (model->type != MODEL_M1BSP && model->type != MODEL_M3BSP) || !model->TraceMovingBox ||
      model->submodel_count < 1) {
    Con_PrintFormat("%s did not load as a brush map\n", sv.worldname);
    return false;
  }
  sv.worldmodel = model;
  // Submodel 0 is the world itself, which sits in precache slot 1, so submodel i goes to slot i +
  // 1. A count of 3 puts "*1" in slot 2 and "*2" in slot 3.
  for (int i = 1; i < model->submodel_count && i + 1 < MAX_MODELS; i++) {
    snprintf(sv.model_precache[i + 1], sizeof(sv.model_precache[i + 1]), "*%d", i);
    sv.models[i + 1] = model->submodel_models[i];
  }
  return true;
}

}  // namespace

std::string SvHarness_SampleProgramPath() { return std::string(NF_BINARY_DIR) + "/data/sample/kv1/progs.dat"; }

void SvHarness_Start() {
  static bool started = false;
  NfTest_StartCore();
  // The path is relative, so the tree appears in whichever directory is current; fixtures make
  // their scratch directory before calling this.
  if (system("mkdir -p kv1/maps") != 0) abort();
  if (!started) {
    started = true;
    host_videostarted = true;  // no video mode in tests
    Host_FillCoreAsksHost();
    FS_RegisterCommands();
    FS_StartUp();
    PRVM_InitCommands();
    Mod_InitModels();
    World_InitModule();
    SV_InitModule();
  }
  NfTest_SetArgs({"-nohome"});
  Game_SelectMode();
  FS_InitPaths();
  // Done on each call: it wipes what the last test left in the slot and points svs back here if
  // that test used an array of its own.
  std::memset(harness_slots, 0, sizeof(harness_slots));
  svs.maxclients = 1;
  svs.clients = harness_slots;
}

bool SvHarness_SpawnSampleWith(const std::string& extra, const std::string& entities) {
  std::vector<unsigned char> program;
  std::string error;
  NfAsmOptions options;
  // The loader refuses a program whose header carries another checksum.
  options.crc = SV_PROGHEADER_CRC;
  if (!NfAsm_Assemble(ReadAll(NF_SOURCE_DIR "/data/sample/src/progs.nfa") + extra, "extended.nfa", options, &program,
                      nullptr, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // SvHarness_Spawn loads it.
  std::ofstream("kv1/extended.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  map.entities = entities;
  return SvHarness_Spawn(map, "extended.dat");
}

bool SvHarness_Spawn(const SvHarnessMap& map, const char* programfile) {
  if (!programfile) {
    std::ifstream in(SvHarness_SampleProgramPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "the sample program was not built";
    std::ofstream("kv1/progs.dat", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    programfile = "progs.dat";
  }
  SV_ClearState();
  // BoxesOf takes the first match, so boxes left from an earlier map would win if the cache
  // returned the same Model record again.
  harness_models.clear();
  snprintf(sv.name, sizeof(sv.name), "%s", map.name.c_str());
  snprintf(sv.worldname, sizeof(sv.worldname), "maps/%s.bsp", map.name.c_str());
  sv.protocol = PROTOCOL_NF7;
  if (!map.builder.empty()) {
    if (!LoadBuilderWorld(map)) return false;
  } else {
    sv.worldmodel = StandInModel(sv.worldname, nullptr, map.world);
    // Box i is named "*(i + 1)" and goes to slot i + 2, the same numbering as for a built map.
    for (size_t i = 0; i < map.submodels.size(); i++) {
      char name[24];
      snprintf(name, sizeof(name), "*%zu", i + 1);
      Model* sub = StandInModel(name, sv.worldname, {map.submodels[i]});
      snprintf(sv.model_precache[i + 2], sizeof(sv.model_precache[i + 2]), "%s", name);
      sv.models[i + 2] = sub;
    }
  }
  snprintf(sv.model_precache[1], sizeof(sv.model_precache[1]), "%s", sv.worldname);
  sv.models[1] = sv.worldmodel;
  sv_builtins = SV_BuiltinTable();
  sv_numbuiltins = SV_NUM_BUILTINS;
  if (!SV_LoadServerProgram(programfile)) return false;
  // Needs the world's bounds, and has to come before the entity text, whose entities are linked
  // into this grid.
  World_ConfigureAreaGrid(&sv.world, sv.worldname, sv.worldmodel->box_mins, sv.worldmodel->box_maxs);
  sv.time = 1.0001;
  sv.active = true;
  // Selecting the VM writes sv.time into the program's time global, so the time is set first.
  prvm_current = SV_ServerVM();
  prvm_current->globals[SvGlobals::mapname].i = PRVM_SetEngineString(sv.name);
  // The world entity as map spawning leaves it.
  VmEdict* world = prvm_current->edicts;
  // Stays open until the entity text has run, since worldspawn sets fields of entity 0, the world.
  prvm_current->allowworldwrites = 1;
  std::memset(world->fields, 0, sizeof(VmWord) * static_cast<size_t>(prvm_current->entityfields));
  world->priv->free = 0;
  world->fields[SvFields::model].i = PRVM_SetEngineString(sv.worldname);
  world->fields[SvFields::modelindex].f = 1;
  world->fields[SvFields::solid].f = SOLID_BSP;
  world->fields[SvFields::movetype].f = MOVETYPE_PUSH;
  for (int c = 0; c < 3; c++) {
    // The world stands at the origin, its fields just zeroed, so its linked bounds equal its
    // relative ones.
    world->fields[SvFields::mins + c].f = world->fields[SvFields::linked_mins + c].f = sv.worldmodel->box_mins[c];
    world->fields[SvFields::maxs + c].f = world->fields[SvFields::linked_maxs + c].f = sv.worldmodel->box_maxs[c];
  }
  // Entity 0 is the world and slot i owns entity i + 1, so one client needs a count of at least 2.
  if (prvm_current->num_edicts < svs.maxclients + 1) prvm_current->num_edicts = svs.maxclients + 1;
  for (int i = 0; i < svs.maxclients; i++) {
    svs.clients[i].spawned = false;
    svs.clients[i].edict = PRVM_EDICT_NUM(i + 1);
    PRVM_ED_Blank(svs.clients[i].edict);
  }
  host_realtime += 1;  // spawning may reuse freed entities at once
  const char* entities = map.entities.c_str();
  // Text given by the test wins over the entity lump of the built map.
  if (!map.builder.empty() && map.entities.empty() && sv.worldmodel->entity_text)
    entities = sv.worldmodel->entity_text;
  PRVM_ED_LoadFromFile(entities);
  prvm_current->allowworldwrites = 0;
  sv.state = 1;
  return true;
}

void SvHarness_Stop() {
  // No program is selected after a failed load or without a spawn; the rest of the clean-up still
  // runs.
  if (prvm_current) {
    // The links run between entities of the program, so they are undone while those still exist.
    World_UnlinkEverything(&sv.world);
    PRVM_UnloadProg();
    prvm_current = nullptr;
  }
  sv_builtins = nullptr;
  sv_numbuiltins = 0;
  harness_models.clear();
  SV_ClearState();
  // A later map of the same name is then read afresh.
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
}

VmEdict* SvHarness_SpawnPlayer() {
  ClientSlot* slot = &svs.clients[0];
  slot->active = true;
  slot->spawned = true;
  slot->begun = true;
  VmEdict* e = slot->edict;
  // The program reads self and time from its globals, so both are set before the call.
  prvm_current->globals[SvGlobals::self].i = PRVM_NUM_FOR_EDICT(e);
  prvm_current->globals[SvGlobals::time].f = static_cast<float>(sv.time);
  SVVM_ExecuteProgram(prvm_current->globals[SvGlobals::PutClientInServer].u, "MC function PutClientInServer is missing");
  return e;
}

VmEdict* SvHarness_Find(const char* classname, int nth) {
  for (int i = 0; i < prvm_current->num_edicts; i++) {
    VmEdict* e = &prvm_current->edicts[i];
    if (e->priv->free) continue;
    if (strcmp(PRVM_GetString(e->fields[SvFields::classname].i), classname) != 0) continue;
    // Only a match lowers nth, which counts from 0: with nth 1 the first match lowers it to 0 and
    // the second is returned.
    if (nth-- == 0) return e;
  }
  return nullptr;
}

void SvHarness_RunFrames(int n, double frametime) {
  sv.frametime = frametime;
  // The program is checked before each frame, so the loop ends early if a frame shuts the server
  // down.
  for (int i = 0; i < n && prvm_current; i++) SV_Physics();  // advances sv.time
}

float& SvHarness_Field(VmEdict* e, const char* name) {
  int ofs = PRVM_ED_FieldOffset(name);
  EXPECT_GE(ofs, 0) << name;
  // EXPECT_GE records a failure but goes on, and a reference must refer to something, so a missing
  // name yields word 0.
  return e->fields[ofs < 0 ? 0 : ofs].f;
}

// The same storage read as an integer, for string and entity fields.
int32_t& SvHarness_FieldInt(VmEdict* e, const char* name) {
  int ofs = PRVM_ED_FieldOffset(name);
  EXPECT_GE(ofs, 0) << name;
  return e->fields[ofs < 0 ? 0 : ofs].i;
}

float& SvHarness_Global(const char* name) {
  int ofs = PRVM_ED_GlobalOffset(name);
  EXPECT_GE(ofs, 0) << name;
  return prvm_current->globals[ofs < 0 ? 0 : ofs].f;
}

// Together the boxes span -1088 to 1088 in x and y and -64 to 512 in z, which become the world's
// bounds and the area grid's. The top is open.
std::vector<SvHarnessBox> SvHarness_BoxWorld() {
  const int32_t solid = SUPERCONTENTS_SOLID;
  return {
      {{-1024, -1024, -64}, {1024, 1024, 0}, solid},
      {{1024, -1024, 0}, {1088, 1024, 512}, solid},
      {{-1088, -1024, 0}, {-1024, 1024, 512}, solid},
      {{-1024, 1024, 0}, {1024, 1088, 512}, solid},
      {{-1024, -1088, 0}, {1024, -1024, 512}, solid},
      {{256, -512, 0}, {512, -256, 18}, solid},
      {{256, 256, 0}, {512, 512, 19}, solid},
  };
}
