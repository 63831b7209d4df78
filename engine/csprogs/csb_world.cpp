// The client program's entity, world-query and movement builtins: models
// and boxes of its entities, traces and contents over the client's world,
// radius searches, visibility and light, and the monster-style moves.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "csprogs/csb_scene.h"
#include "csprogs/csprogs.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/render.h"
#include "server/server.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins.h"
#include "vm/vm_builtins_local.h"

namespace {

// Bit values of the flags field. The program stores them in a float, so they are combined and
// tested through Flags and SetFlags.
enum : int {
  FL_FLY = 1,
  FL_SWIM = 2,
  FL_ONGROUND = 512,
  FL_PARTIALGROUND = 1024,
};

// Points straight at the program's globals, where the three components lie in consecutive words;
// nothing is copied.
const float* ParmVector(int n) { return &PRVM_G(PRVM_ParmOffset(n))->f; }
// The entity of an entity number; none when the number's report stopped the program.
VmEdict* EdictFor(int32_t number) {
  VmEdict* e = PRVM_EDICT_NUM(number);
  return CSB_StillRunning() ? e : nullptr;
}
// A null result means the program has been stopped, so the builtin must return at once without
// touching the entity or the result.
VmEdict* ParmEdict(int n) { return EdictFor(PRVM_G_INT(PRVM_ParmOffset(n))); }
float* Return() { return &PRVM_G(OFS_RETURN)->f; }
float* Vec(VmEdict* e, int word) { return &e->fields[word].f; }
// The float is truncated to an int to reach the bits; SetFlags converts back, which is exact for
// whole numbers up to 2^24.
int Flags(VmEdict* e) { return static_cast<int>(e->fields[CSF_FLAGS].f); }
void SetFlags(VmEdict* e, int flags) { e->fields[CSF_FLAGS].f = static_cast<float>(flags); }

// Charges extra work to the profile count of the program function that is running, so that costly
// builtins show up there: 30 for a single trace, 600 for a toss. Without a current function
// nothing is charged.
void AddBuiltinCost(int64_t amount) {
  if (prvm_current->xfunction) prvm_current->xfunction->builtinsprofile += amount;
}

// A negative offset means the program does not define the field, and the store is skipped. The
// value goes in as an integer word, which suits entity numbers but not float fields.
void SetNamedField(VmEdict* e, int offset, int32_t value) {
  if (offset >= 0) e->fields[offset].i = value;
}

// The world and free entities may not be changed by the named builtin.
bool Modifiable(VmEdict* e, const char* builtin) {
  // Entity 0, the first in the array, is the world.
  if (e == prvm_current->edicts) {
    VM_ReportWarning("%s: can not modify world entity\n", builtin);
    return false;
  }
  if (e->priv->free) {
    VM_ReportWarning("%s: can not modify free entity\n", builtin);
    return false;
  }
  return true;
}

// The network entity number is passed separately from the trace result and has its own global,
// which a program need not define; a negative offset skips it.
void StoreTrace(const TraceResult& trace, int networkentity) {
  VM_StoreTraceGlobals(&trace);
  const int ofs = prvm_current->globaloffsets.trace_networkentity;
  if (ofs >= 0) prvm_current->globals[ofs].f = static_cast<float>(networkentity);
}

// Stores the box and derives its size, so mins -16 and maxs 16 give 32 on that axis. All three
// vectors must change together, which is why builtins go through here rather than writing the
// fields themselves.
void SetMinMaxSize(VmEdict* e, const float mins[3], const float maxs[3]) {
  for (int k = 0; k < 3; k++)
    if (mins[k] > maxs[k]) {
      prvm_current->Error("SetMinMaxSize: backwards mins/maxs");
      // The report stops the program: nothing more is stored.
      if (!CSB_StillRunning()) return;
      // One report is enough for a box that is backwards on several axes.
      break;
    }
  for (int k = 0; k < 3; k++) {
    Vec(e, CSF_MINS)[k] = mins[k];
    Vec(e, CSF_MAXS)[k] = maxs[k];
    Vec(e, CSF_SIZE)[k] = maxs[k] - mins[k];
  }
  // Relinking comes last because it is given only the entity and must find the new box in its
  // fields.
  CL_RelinkEdictBox(e);
}

int PointTraceType() { return sv_gameplayfix_swiminbmodels.integer ? 1 : 3; }

// A trace that goes nowhere: the contents at its start are the contents of the point, as
// SUPERCONTENTS bits. The entity number it reports is discarded.
int PointContents(const float point[3]) {
  int hitent = 0;
  TraceResult t = CL_PointTrace(point, PointTraceType(), nullptr, 0, true, true, &hitent, false);
  return t.startcontents;
}

// Sweeps the entity's own box between two points, passing the entity itself as the one to ignore
// and using its contents mask. The droptofloor, tracetoss and step code share it so that they
// collide alike.
TraceResult BoxMove(VmEdict* e, const float start[3], const float end[3], bool players, int* hitent) {
  return CL_BoxTrace(start, Vec(e, CSF_MINS), Vec(e, CSF_MAXS), end, 0, e, CL_HitContentsMaskForEdict(e), true,
                     players, hitent, true);
}

void VM_CL_setorigin() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_setorigin")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  if (!Modifiable(e, "setorigin")) return;
  std::memcpy(Vec(e, CSF_ORIGIN), ParmVector(1), 3 * sizeof(float));
  CL_RelinkEdictBox(e);
}

// Model name and index must agree, so they are set together. Callers pass the name held by the
// model, not the program's argument string.
void SetModelName(VmEdict* e, const char* name, int index) {
  e->fields[CSF_MODEL].i = PRVM_SetEngineString(name);
  e->fields[CSF_MODELINDEX].f = static_cast<float>(index);
}

// Finds an already loaded model by name. The program's own models come first and get negative
// indexes, slot 0 being -1 and slot 4 being -5; the level's models keep their positive ones, and 0
// means no model. A match leaves the entity's box alone, unlike setmodelindex.
void VM_CL_setmodel() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_setmodel")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  const char* name = PRVM_G_STRING(OFS_PARM1);
  // Cleared before the search so that an unknown name leaves the entity without a model instead of
  // with its old one.
  e->fields[CSF_MODELINDEX].f = 0;
  e->fields[CSF_MODEL].i = 0;
  // Stopping at the first empty slot is enough because precache_model fills the lowest free slot,
  // leaving no gaps.
  for (int i = 0; i < MAX_MODELS && cl.vm_model_table[i]; i++) {
    if (!strcmp(cl.vm_model_table[i]->name, name)) {
      SetModelName(e, cl.vm_model_table[i]->name, -(i + 1));
      return;
    }
  }
  for (int i = 1; i < MAX_MODELS; i++) {
    Model* m = cl.model_table[i];
    if (m && !strcmp(m->name, name)) {
      SetModelName(e, m->name, i);
      return;
    }
  }
  const float zero[3] = {0, 0, 0};
  SetMinMaxSize(e, zero, zero);
  VM_ReportWarning("setmodel: model '%s' not precached\n", name);
}

void VM_CL_setsize() {
  if (!CSB_CheckArgs(3, 3, "VM_CL_setsize")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  if (!Modifiable(e, "setsize")) return;
  SetMinMaxSize(e, ParmVector(1), ParmVector(2));
}

// Index 0 simply removes the model and keeps the box. An index without a model also ends with both
// fields cleared, plus a warning. A valid index takes over the model's box as well.
void VM_CL_setmodelindex() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_setmodelindex")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  // Fractions are cut off, so 5.9 becomes 5; a value that no int can hold becomes 0 and so removes
  // the model.
  const int index = CSB_FloatToInt(VM_FloatArg(1));
  e->fields[CSF_MODEL].i = 0;
  e->fields[CSF_MODELINDEX].f = 0;
  if (!index) return;
  Model* m = CL_ModelForIndex(index);
  if (!m) {
    VM_ReportWarning("VM_CL_setmodelindex: null model\n");
    return;
  }
  SetModelName(e, m->name, index);
  SetMinMaxSize(e, m->box_mins, m->box_maxs);
}

void VM_CL_modelnameforindex() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_modelnameforindex")) return;
  Model* m = CL_ModelForIndex(CSB_FloatToInt(VM_FloatArg(0)));
  PRVM_G(OFS_RETURN)->i = m ? PRVM_SetEngineString(m->name) : 0;
}

// Returns the negative index that setmodel and setmodelindex work with, or 0 on failure. A name
// already in the table returns its existing index without another load, so repeated calls use no
// further slots.
void VM_CL_precache_model() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_precache_model")) return;
  const char* name = PRVM_G_STRING(OFS_PARM0);
  *Return() = 0;
  for (int i = 0; i < MAX_MODELS && cl.vm_model_table[i]; i++) {
    if (!strcmp(cl.vm_model_table[i]->name, name)) {
      *Return() = static_cast<float>(-(i + 1));
      return;
    }
  }
  // Names beginning with '*' are submodels, which need the world model's name as their parent.
  const char* parent = name[0] == '*' && cl.world_model ? cl.world_model->name : nullptr;
  Model* m = Mod_LoadModel(name, 0, 0, parent);
  if (!m || !m->is_loaded) {
    VM_ReportWarning("VM_CL_precache_model: model \"%s\" not found\n", name);
    return;
  }
  // Taking the lowest free slot keeps the table gapless, which the name searches rely on when they
  // stop at the first empty entry.
  for (int i = 0; i < MAX_MODELS; i++) {
    if (!cl.vm_model_table[i]) {
      cl.vm_model_table[i] = m;
      *Return() = static_cast<float>(-(i + 1));
      return;
    }
  }
  VM_ReportWarning("VM_CL_precache_model: no free models\n");
}

void VM_CL_spawnentity() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_spawnentity")) return;
  VmEdict* e = PRVM_ED_Alloc();
  // A failed allocation returns 0, the number of the world, which the program has to test for.
  PRVM_G(OFS_RETURN)->i = e ? PRVM_NUM_FOR_EDICT(e) : 0;
}

// Copies every field word the program defines, origin and box included, hence the relink of the
// target. The engine-side record behind priv is not copied.
void VM_CL_copyentity() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_copyentity")) return;
  VmEdict* from = ParmEdict(0);
  if (!from) return;
  VmEdict* to = ParmEdict(1);
  if (!to) return;
  if (from == prvm_current->edicts) {
    VM_ReportWarning("copyentity: can not read world entity\n");
    return;
  }
  if (from->priv->free) {
    VM_ReportWarning("copyentity: can not read free entity\n");
    return;
  }
  if (!Modifiable(to, "copyentity")) return;
  std::memcpy(to->fields, from->fields, sizeof(VmWord) * static_cast<size_t>(prvm_current->entityfields));
  CL_RelinkEdictBox(to);
}

// False for infinities as well as NaN, since neither can be traced.
bool Finite(const float* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

void VM_CL_traceline() {
  if (!CSB_CheckArgs(4, 4, "VM_CL_traceline")) return;
  AddBuiltinCost(30);
  const float* start = ParmVector(0);
  const float* end = ParmVector(1);
  const int type = CSB_FloatToInt(VM_FloatArg(2));
  VmEdict* ignore = ParmEdict(3);
  if (!ignore) return;
  if (!Finite(start, 3) || !Finite(end, 3))
    prvm_current->Error("%s: NAN errors detected in traceline('%f %f %f', '%f %f %f', %i, entity %i)\n",
                        prvm_current->name, start[0], start[1], start[2], end[0], end[1], end[2], type,
                        PRVM_NUM_FOR_EDICT(ignore));
  // If the error above has stopped the program, no trace is run and the trace globals keep their
  // values.
  if (!CSB_StillRunning()) return;
  int hitent = 0;
  // The type also decides two of the flags: types 0 and 2 pass true for both, type 1 turns off the
  // second, and type 3 turns off both.
  TraceResult t = CL_LineTrace(start, end, type, ignore, CL_HitContentsMaskForEdict(ignore), type != 3,
                               type != 1 && type != 3, &hitent, true);
  StoreTrace(t, hitent);
}

// Takes up to eight arguments but reads only the first six. The flags follow from the type as in
// traceline.
void VM_CL_tracebox() {
  if (!CSB_CheckArgs(6, 8, "VM_CL_tracebox")) return;
  AddBuiltinCost(30);
  const float* start = ParmVector(0);
  const float* mins = ParmVector(1);
  const float* maxs = ParmVector(2);
  const float* end = ParmVector(3);
  const int type = CSB_FloatToInt(VM_FloatArg(4));
  VmEdict* ignore = ParmEdict(5);
  if (!ignore) return;
  if (!Finite(start, 3) || !Finite(mins, 3) || !Finite(maxs, 3) || !Finite(end, 3))
    prvm_current->Error(
        "%s: NAN errors detected in tracebox('%f %f %f', '%f %f %f', '%f %f %f', '%f %f %f', %i, entity %i)\n",
        prvm_current->name, start[0], start[1], start[2], mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2],
        end[0], end[1], end[2], type, PRVM_NUM_FOR_EDICT(ignore));
  if (!CSB_StillRunning()) return;
  int hitent = 0;
  TraceResult t = CL_BoxTrace(start, mins, maxs, end, type, ignore, CL_HitContentsMaskForEdict(ignore), type != 3,
                              type != 1 && type != 3, &hitent, true);
  StoreTrace(t, hitent);
}

// Predicts where a thrown entity lands by moving it in steps of 0.05 seconds, at most 200 of them
// or ten seconds. The simulation works directly on the entity's fields, because BoxMove reads its
// box from there, and puts the four changed vectors back before returning.
void VM_CL_tracetoss() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_tracetoss")) return;
  AddBuiltinCost(600);
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  if (e == prvm_current->edicts) {
    VM_ReportWarning("tracetoss: can not use world entity\n");
    return;
  }
  float saved[4][3];
  const int words[4] = {CSF_ORIGIN, CSF_VELOCITY, CSF_ANGLES, CSF_AVELOCITY};
  for (int i = 0; i < 4; i++) std::memcpy(saved[i], Vec(e, words[i]), sizeof(saved[i]));
  const int gofs = prvm_current->fieldoffsets.gravity;
  float factor = gofs >= 0 ? e->fields[gofs].f : 0;
  // Zero counts as unset, so an entity with no gravity field or a zero in it falls at the normal
  // rate.
  if (factor == 0) factor = 1;
  TraceResult t{};
  t.fraction = 1;
  int hitent = 0;
  float* origin = Vec(e, CSF_ORIGIN);
  float* velocity = Vec(e, CSF_VELOCITY);
  for (int step = 0; step < 200; step++) {
    // Velocity changes before position. With gravity 800 and factor 1 a resting entity gains -40
    // in the first step and so moves down 2 units in it.
    velocity[2] -= cl.movevars_gravity * 0.05f * factor;
    for (int k = 0; k < 3; k++) Vec(e, CSF_ANGLES)[k] += Vec(e, CSF_AVELOCITY)[k] * 0.05f;
    float end[3];
    for (int k = 0; k < 3; k++) end[k] = origin[k] + velocity[k] * 0.05f;
    hitent = 0;
    t = BoxMove(e, origin, end, true, &hitent);
    for (int k = 0; k < 3; k++) origin[k] = static_cast<float>(t.endpos[k]);
    // The first hit ends the toss. If nothing is hit in 200 steps, the last step's trace is what
    // the program gets, with fraction 1.
    if (t.fraction < 1) break;
  }
  for (int i = 0; i < 4; i++) std::memcpy(Vec(e, words[i]), saved[i], sizeof(saved[i]));
  StoreTrace(t, hitent);
}

// Acts on the program's self; the arguments it accepts are not read. Looks for a floor within 256
// units below and returns 1 only when one was found, otherwise leaving the entity where it was.
void VM_CL_droptofloor() {
  if (!CSB_CheckArgs(0, 2, "VM_CL_droptofloor")) return;
  *Return() = 0;
  VmEdict* e = EdictFor(prvm_current->globals[CSG_SELF].i);
  if (!e) return;
  if (!Modifiable(e, "droptofloor")) return;
  const float* origin = Vec(e, CSF_ORIGIN);
  const float end[3] = {origin[0], origin[1], origin[2] - 256};
  int hitent = 0;
  TraceResult t = BoxMove(e, origin, end, true, &hitent);
  if (t.fraction == 1) return;
  for (int k = 0; k < 3; k++) Vec(e, CSF_ORIGIN)[k] = static_cast<float>(t.endpos[k]);
  SetFlags(e, Flags(e) | FL_ONGROUND);
  // A hit without an entity is recorded as entity 0, the world.
  SetNamedField(e, prvm_current->fieldoffsets.groundentity, t.ent ? PRVM_NUM_FOR_EDICT(t.ent) : 0);
  *Return() = 1;
}

// Whether every corner of the entity's bottom stands on ground: the quick
// solid test, then line traces of at most one step below the centre's floor.
bool GroundedAllCorners(VmEdict* e, int tracetype, bool players) {
  float mins[3], maxs[3];
  for (int k = 0; k < 3; k++) {
    mins[k] = Vec(e, CSF_ORIGIN)[k] + Vec(e, CSF_MINS)[k];
    maxs[k] = Vec(e, CSF_ORIGIN)[k] + Vec(e, CSF_MAXS)[k];
  }
  bool allsolid = true;
  for (int x = 0; x < 2 && allsolid; x++)
    for (int y = 0; y < 2 && allsolid; y++) {
      // Tests one unit below each bottom corner. If all four points are solid the slower traces
      // are not needed.
      const float p[3] = {x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], mins[2] - 1};
      if (!(PointContents(p) & (SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY))) allsolid = false;
    }
  if (allsolid) return true;
  const float step = sv_stepheight.value;
  float start[3] = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, mins[2]};
  // Traces reach two step heights down: with a step of 18, 36 units below the box's bottom.
  float stop[3] = {start[0], start[1], start[2] - 2 * step};
  int hitent = 0;
  const int mask = CL_HitContentsMaskForEdict(e);
  TraceResult t = CL_LineTrace(start, stop, tracetype, e, mask, true, players, &hitent, true);
  if (t.fraction == 1) return false;
  const double mid = t.endpos[2];
  for (int x = 0; x < 2; x++)
    for (int y = 0; y < 2; y++) {
      start[0] = stop[0] = x ? maxs[0] : mins[0];
      start[1] = stop[1] = y ? maxs[1] : mins[1];
      t = CL_LineTrace(start, stop, tracetype, e, mask, true, players, &hitent, true);
      // A corner fails when it finds no floor or one more than a step lower than the centre's.
      // With a step of 18 and the centre at 0, a floor at -18 passes and one at -19 fails; a floor
      // higher than the centre's gives a negative difference and passes.
      if (t.fraction == 1 || mid - t.endpos[2] > step) return false;
    }
  return true;
}

void VM_CL_checkbottom() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_checkbottom")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  *Return() = GroundedAllCorners(e, 0, true) ? 1 : 0;
}

// Tries one move and reports whether it was made; on false the origin is unchanged. Fliers and
// swimmers go straight through free space, while walkers are put on the floor found near the
// target. With storetrace each box trace overwrites the trace globals, so the last one tried
// remains.
bool StepMove(VmEdict* e, const float move[3], bool relink, bool storetrace) {
  float* origin = Vec(e, CSF_ORIGIN);
  const int flags = Flags(e);
  int hitent = 0;
  if (flags & (FL_FLY | FL_SWIM)) {
    VmEdict* enemy = EdictFor(e->fields[CSF_ENEMY].i);
    if (!enemy) return false;
    // An enemy field of 0 refers to the world and means there is no enemy.
    const bool hasenemy = enemy != prvm_current->edicts;
    // With an enemy, the first attempt also adjusts height by 8 units to stay 30 to 40 above it.
    // At z 100 with the enemy at 50 the difference is 50, so the target drops by 8; with the enemy
    // at 65 it stays level. If that path is blocked, the second attempt makes the plain move.
    for (int attempt = 0; attempt < 2; attempt++) {
      float neworg[3];
      for (int k = 0; k < 3; k++) neworg[k] = origin[k] + move[k];
      if (attempt == 0 && hasenemy) {
        const float dz = origin[2] - Vec(enemy, CSF_ORIGIN)[2];
        if (dz > 40) neworg[2] -= 8;
        if (dz < 30) neworg[2] += 8;
      }
      TraceResult t = BoxMove(e, origin, neworg, true, &hitent);
      if (storetrace) StoreTrace(t, hitent);
      if (t.fraction == 1) {
        float end[3];
        for (int k = 0; k < 3; k++) end[k] = static_cast<float>(t.endpos[k]);
        // A swimmer may not leave the liquid. The check precedes the store to origin, and failing
        // it ends the move without a second attempt.
        if ((flags & FL_SWIM) && !(PointContents(end) & (SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA)))
          return false;
        std::memcpy(origin, end, sizeof(end));
        if (relink) CL_RelinkEdictBox(e);
        return true;
      }
      // Without an enemy the second attempt would repeat the same trace.
      if (!hasenemy) break;
    }
    return false;
  }
  const float step = sv_stepheight.value;
  float neworg[3], end[3], oldorg[3];
  std::memcpy(oldorg, origin, sizeof(oldorg));
  for (int k = 0; k < 3; k++) neworg[k] = origin[k] + move[k];
  // The trace starts one step above the target and ends one step below it, so a single sweep
  // handles steps up and down. With a step of 18 it runs from +18 to -18 relative to the old
  // height.
  neworg[2] += step;
  std::memcpy(end, neworg, sizeof(end));
  end[2] -= 2 * step;
  TraceResult t = BoxMove(e, neworg, end, true, &hitent);
  if (storetrace) StoreTrace(t, hitent);
  if (t.startsolid) {
    // The raised start was inside something solid, perhaps a low ceiling, so the sweep is repeated
    // from the unraised height to the same end. If that is blocked too, the move fails.
    neworg[2] -= step;
    t = BoxMove(e, neworg, end, true, &hitent);
    if (storetrace) StoreTrace(t, hitent);
    if (t.startsolid) return false;
  }
  if (t.fraction == 1) {
    // No floor within reach means walking off an edge. That is refused unless the entity was
    // already only partly on ground; then it moves level and loses FL_ONGROUND.
    if (flags & FL_PARTIALGROUND) {
      for (int k = 0; k < 3; k++) origin[k] += move[k];
      if (relink) CL_RelinkEdictBox(e);
      SetFlags(e, flags & ~FL_ONGROUND);
      return true;
    }
    return false;
  }
  // The new origin must be stored before the corner test, which reads it from the entity; oldorg
  // undoes it if the test fails.
  for (int k = 0; k < 3; k++) origin[k] = static_cast<float>(t.endpos[k]);
  if (!GroundedAllCorners(e, 1, false)) {
    if (flags & FL_PARTIALGROUND) {
      if (relink) CL_RelinkEdictBox(e);
      return true;
    }
    std::memcpy(origin, oldorg, sizeof(oldorg));
    return false;
  }
  // All corners are supported here, so the partial state ends.
  SetFlags(e, Flags(e) & ~FL_PARTIALGROUND);
  SetNamedField(e, prvm_current->fieldoffsets.groundentity, t.ent ? PRVM_NUM_FOR_EDICT(t.ent) : 0);
  if (relink) CL_RelinkEdictBox(e);
  return true;
}

// Moves self by a distance along a yaw in degrees: yaw 90 and distance 10 give a move of about (0,
// 10, 0). An entity that neither flies, swims nor stands on ground returns 0 without trying.
void VM_CL_walkmove() {
  if (!CSB_CheckArgs(2, 3, "VM_CL_walkmove")) return;
  *Return() = 0;
  VmEdict* e = EdictFor(prvm_current->globals[CSG_SELF].i);
  if (!e) return;
  if (!Modifiable(e, "walkmove")) return;
  if (!(Flags(e) & (FL_FLY | FL_SWIM | FL_ONGROUND))) return;
  const float yaw = VM_FloatArg(0) * static_cast<float>(M_PI) / 180.0f;
  const float dist = VM_FloatArg(1);
  // The optional third argument asks for the trace globals to be filled.
  const bool store = prvm_current->argc >= 3 && VM_FloatArg(2) != 0;
  const float move[3] = {std::cos(yaw) * dist, std::sin(yaw) * dist, 0};
  // Saved here and put back after the move, so the calling program finds its function and self
  // unchanged whatever the move ran into.
  VmFunction* oldfunction = prvm_current->xfunction;
  const int32_t oldself = prvm_current->globals[CSG_SELF].i;
  const bool moved = StepMove(e, move, true, store);
  prvm_current->xfunction = oldfunction;
  prvm_current->globals[CSG_SELF].i = oldself;
  *Return() = moved ? 1 : 0;
}

// Programs expect the native contents numbers of the map format, so the SUPERCONTENTS bits are
// converted before returning.
void VM_CL_pointcontents() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_pointcontents")) return;
  *Return() = static_cast<float>(Mod_M1BSP_NativeFromSuperContents(cl.world_model, PointContents(ParmVector(0))));
}

// Links the entities found through a field and returns the first. The field is the optional third
// argument or else the named chain field, and its offset is checked because the loop writes
// through it.
void VM_CL_findradius() {
  if (!CSB_CheckArgs(2, 3, "VM_CL_findradius")) return;
  const int chain = prvm_current->argc >= 3 ? PRVM_G_INT(OFS_PARM2) : prvm_current->fieldoffsets.chain;
  if (chain < 0 || chain >= prvm_current->entityfields) {
    prvm_current->Error("VM_findchain: %s doesnt have the specified chain field !", prvm_current->name);
    PRVM_G(OFS_RETURN)->i = 0;
    return;
  }
  const float* org = ParmVector(0);
  const float radius = VM_FloatArg(1);
  float mins[3], maxs[3];
  for (int k = 0; k < 3; k++) {
    // The box is only a coarse filter, one unit larger than the radius on each side; the distance
    // test below decides.
    mins[k] = org[k] - (radius + 1);
    maxs[k] = org[k] + (radius + 1);
  }
  // Static because 32768 pointers are a lot for the stack. Each call overwrites the list, so it
  // must not be used across calls.
  static VmEdict* list[CSMC_LIMIT_EDICTS];
  int count = World_CollectEntitiesInBox(&cl_world, mins, maxs, CSMC_LIMIT_EDICTS, list);
  // The count can exceed the list's capacity, so it is cut to what the list can hold.
  if (count > CSMC_LIMIT_EDICTS) {
    Con_PrintFormat("CSMC_EntitiesInBox returned %i edicts, max was %i\n", count, CSMC_LIMIT_EDICTS);
    count = CSMC_LIMIT_EDICTS;
  }
  int32_t head = 0;
  for (int i = 0; i < count; i++) {
    VmEdict* e = list[i];
    if (e->priv->free) continue;
    if (e->fields[CSF_SOLID].f == 0 && !sv_gameplayfix_blowupfallenzombies.integer) continue;
    float d[3];
    for (int k = 0; k < 3; k++) {
      const float* eo = Vec(e, CSF_ORIGIN);
      const float lo = Vec(e, CSF_MINS)[k], hi = Vec(e, CSF_MAXS)[k];
      d[k] = org[k] - eo[k];
      // Measures to the nearest point of the box or to its centre. For an x offset of 50 and a box
      // from -16 to 16, the first gives 34 and the second 50; a point inside the box gives 0.
      if (sv_gameplayfix_findradiusdistancetobox.integer)
        d[k] -= d[k] < lo ? lo : (d[k] > hi ? hi : d[k]);
      else
        d[k] -= 0.5f * (lo + hi);
    }
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < radius * radius) {
      // Each entity goes in front of the chain, so the last one found is returned. The first one
      // linked holds 0, which ends the chain.
      e->fields[chain].i = head;
      head = PRVM_NUM_FOR_EDICT(e);
    }
  }
  PRVM_G(OFS_RETURN)->i = head;
}

// Returns 1 when the entity's box may be visible from the point and 0 when not. Higher values say
// why there is no answer: 2 for no visibility data at the point, 3 for a world that cannot be
// asked, 4 for a free entity.
void VM_CL_checkpvs() {
  if (!CSB_CheckArgs(2, 2, "VM_SV_checkpvs")) return;
  const float* viewpoint = ParmVector(0);
  VmEdict* e = ParmEdict(1);
  if (!e) return;
  if (e->priv->free) {
    VM_ReportWarning("checkpvs: can not check free entity\n");
    *Return() = 4;
    return;
  }
  Model* world = cl.world_model;
  if (!world || !world->PVSForPoint || !world->BoxInPVS) {
    *Return() = 3;
    return;
  }
  const unsigned char* pvs = world->PVSForPoint(world, viewpoint);
  if (!pvs) {
    *Return() = 2;
    return;
  }
  float mins[3], maxs[3];
  for (int k = 0; k < 3; k++) {
    mins[k] = Vec(e, CSF_ORIGIN)[k] + Vec(e, CSF_MINS)[k];
    maxs[k] = Vec(e, CSF_ORIGIN)[k] + Vec(e, CSF_MAXS)[k];
  }
  *Return() = world->BoxInPVS(world, pvs, mins, maxs) ? 1 : 0;
}

void VM_CL_getlight() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_getlight")) return;
  float* out = Return();
  out[0] = out[1] = out[2] = 0;
  Model* world = cl.world_model;
  if (!world || !world->SampleLightAtPoint) return;
  float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
  world->SampleLightAtPoint(world, ParmVector(0), ambient, diffuse, direction);
  // The three values are ambient light plus half the diffuse light: 0.2 and 0.6 give 0.5. The
  // direction is not returned, and without a world that can be sampled the result stays zero.
  for (int k = 0; k < 3; k++) out[k] = ambient[k] + 0.5f * diffuse[k];
}

// Zero is treated as unset, so an alpha of 0 becomes the fallback and not full transparency.
float FieldOr(VmEdict* e, int offset, float fallback) {
  return offset >= 0 && e->fields[offset].f ? e->fields[offset].f : fallback;
}

// The vector falls back to 1 1 1 only when all three components are zero; 0 0 1 is kept as it is.
void FieldVectorOr(VmEdict* e, int offset, float out[3]) {
  out[0] = out[1] = out[2] = 1;
  if (offset >= 0 && (e->fields[offset].f || e->fields[offset + 1].f || e->fields[offset + 2].f))
    std::memcpy(out, &e->fields[offset].f, 3 * sizeof(float));
}

// Copies the entity's present look into the client's static entities and then releases the program
// entity, so the program must not use its number afterwards. The release also happens when the
// static list is full and nothing was copied.
void VM_CL_makestatic() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_makestatic")) return;
  VmEdict* e = ParmEdict(0);
  if (!e) return;
  if (!Modifiable(e, "makestatic")) return;
  const VmFieldOffsets& f = prvm_current->fieldoffsets;
  if (!cl.static_entities || cl.static_entity_count >= cl.static_entity_capacity) {
    Con_PrintText("Too many static entities");
  } else {
    ClientEntity* s = &cl.static_entities[cl.static_entity_count++];
    std::memset(s, 0, sizeof(*s));
    RenderEntity* r = &s->render;
    r->model = CL_ModelForIndex(CSB_FloatToInt(e->fields[CSF_MODELINDEX].f));
    r->frame_groups[0].frame = CSB_FloatToInt(e->fields[CSF_FRAME].f);
    r->frame_groups[0].lerp = 1;
    // A random start between -10 and -1 keeps statics that share a shader from animating in step.
    r->shader_time = 9.0 * (std::rand() / static_cast<double>(RAND_MAX)) - 10.0;
    r->skin = CSB_FloatToInt(e->fields[CSF_SKIN].f);
    r->effects = static_cast<uint32_t>(CSB_FloatToInt(e->fields[CSF_EFFECTS].f));
    r->alpha = FieldOr(e, f.alpha, 1);
    r->scale = FieldOr(e, f.scale, 1);
    FieldVectorOr(e, f.colormod, r->colormod);
    FieldVectorOr(e, f.glowmod, r->glowmod);
    r->allow_decals = true;
    const float* o = Vec(e, CSF_ORIGIN);
    const float* a = Vec(e, CSF_ANGLES);
    const int renderflags = f.renderflags >= 0 ? CSB_FloatToInt(e->fields[f.renderflags].f) : 0;
    // With this bit set the orientation comes from the program's v_forward, v_right and v_up
    // globals instead of the angles, so the program has to set them before the call. The right
    // vector is negated because the matrix takes a left one.
    if (renderflags & 16) {
      const VmWord* g = prvm_current->globals;
      float left[3];
      for (int k = 0; k < 3; k++) left[k] = -g[CSG_V_RIGHT + k].f;
      Matrix4_FromVectors(&r->matrix, &g[CSG_V_FORWARD].f, left, &g[CSG_V_UP].f, o);
      Matrix4_Scale(&r->matrix, r->scale, 1);
    } else {
      const float pitch = r->model && r->model->type == 3 ? -a[0] : a[0];
      Matrix4_CreateFromOriginAnglesScale(&r->matrix, o[0], o[1], o[2], pitch, a[1], a[2], r->scale);
    }
    if (!r_fullbright.integer) {
      if (r->effects & 0x200) {
        if (r_equalize_entities_fullbright.integer) r->flags |= 0xA0000;
      } else {
        r->flags |= 0x20000;
      }
    }
    // Requires alpha of at least 1 and none of the effect bits 0x2000, 0x1000 and 0x20.
    if (!(r->effects & 0x3020) && r->alpha >= 1) r->flags |= 0x10000;
    if (r->effects & 0x2000) r->flags |= 0x100000;
    if (r->effects & 0x20) r->flags |= 0x200000;
    if (r->effects & 0x8000) r->flags |= 0x400000;
    // Called last, once the model, matrix, scale and flags it is handed are filled in.
    CL_PrepareRenderEntity(r);
  }
  PRVM_ED_Release(e);
}

struct CsSlot {
  int number;
  VmBuiltin builtin;
};
// Numbers 20 and 75 both lead to VM_CL_precache_model. The order of the rows does not matter, but
// the numbers must match the list beside CSB_RegisterWorld in csprogs.h and stay out of the other
// files' lists.
constexpr CsSlot csb_world_slots[] = {
    {2, VM_CL_setorigin},      {3, VM_CL_setmodel},        {4, VM_CL_setsize},
    {14, VM_CL_spawnentity},   {16, VM_CL_traceline},      {20, VM_CL_precache_model},
    {22, VM_CL_findradius},    {32, VM_CL_walkmove},       {34, VM_CL_droptofloor},
    {40, VM_CL_checkbottom},   {41, VM_CL_pointcontents},  {64, VM_CL_tracetoss},
    {69, VM_CL_makestatic},    {75, VM_CL_precache_model}, {90, VM_CL_tracebox},
    {92, VM_CL_getlight},      {240, VM_CL_checkpvs},      {333, VM_CL_setmodelindex},
    {334, VM_CL_modelnameforindex}, {400, VM_CL_copyentity},
};

}  // namespace

// Called from CSB_Build; this is how the functions above, which are local to their namespace,
// reach the program.
void CSB_RegisterWorld(CsBuiltinTable* table) {
  for (const CsSlot& slot : csb_world_slots) CSB_Set(table, slot.number, slot.builtin);
}
