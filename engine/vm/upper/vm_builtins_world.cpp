// The shared builtins' reads of the engine above the machine: gettime's
// clocks (the host's passes, the CD track), a trace's result in the trace
// globals, and a model's frame blend from an entity's frame groups.
#include <cmath>
#include <initializer_list>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "host/host.h"
#include "model/model.h"
#include "sound/sound.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins_local.h"

// ---- clocks ----

void VM_gettime() {
  // Without an argument, or with 0 or an unknown number, the answer is host_realtime.
  if (!VM_CheckArgs(0, 1, "VM_gettime")) return;
  double result = host_realtime;
  if (prvm_current->argc >= 1) {
    switch (VM_IntArg(0)) {
      case 0:
        break;
      case 1:
        result = Sys_DoubleTime();
        break;
      case 2:
        // How far the clock has moved on since host_realtime was set. The subtraction is done in
        // doubles, since narrowing two large times to float first would lose the small difference.
        result = Sys_DoubleTime() - host_realtime;
        break;
      case 3:
        result = Sys_DoubleTime() - host_starttime;
        break;
      case 4:
        result = CDAudio_PlayPosition();
        break;
      default:
        VM_ReportWarning("VM_gettime: %s: unsupported timer specified, returning realtime\n", PRVM_Name());
        break;
    }
  }
  VM_ReturnFloat(static_cast<float>(result));
}

// ---- trace globals ----

static void VM_SetGlobalFloat(int ofs, float value) {
  // A program need not define each trace global, so an offset that fails the check is skipped
  // without a message.
  if (PRVM_GlobalOk(ofs)) PRVM_G(ofs)->f = value;
}

static void VM_SetGlobalVector(int ofs, float x, float y, float z) {
  // All three words are checked together, so a vector is written whole or not at all.
  if (!PRVM_GlobalOk(ofs, 3)) return;
  VmWord* v = PRVM_G(ofs);
  v[0].f = x;
  v[1].f = y;
  v[2].f = z;
}

static void VM_SetGlobalWord(int ofs, int32_t value) {
  if (PRVM_GlobalOk(ofs)) PRVM_G(ofs)->i = value;
}

void VM_StoreTraceGlobals(const TraceResult* trace) {
  const VmGlobalOffsets& g = prvm_current->globaloffsets;
  VM_SetGlobalFloat(g.trace_allsolid, trace->allsolid ? 1.0f : 0.0f);
  VM_SetGlobalFloat(g.trace_startsolid, trace->startsolid ? 1.0f : 0.0f);
  VM_SetGlobalFloat(g.trace_inwater, trace->inwater ? 1.0f : 0.0f);
  VM_SetGlobalFloat(g.trace_inopen, trace->inopen ? 1.0f : 0.0f);
  VM_SetGlobalFloat(g.trace_fraction, static_cast<float>(trace->fraction));
  VM_SetGlobalVector(g.trace_endpos, static_cast<float>(trace->endpos[0]), static_cast<float>(trace->endpos[1]),
                     static_cast<float>(trace->endpos[2]));
  VM_SetGlobalVector(g.trace_plane_normal, trace->plane.normal[0], trace->plane.normal[1], trace->plane.normal[2]);
  VM_SetGlobalFloat(g.trace_plane_dist, trace->plane.dist);
  // The entity is stored as its edict number in an integer word, not as a float; a trace that hit
  // no entity stores 0.
  VM_SetGlobalWord(g.trace_ent, trace->ent ? PRVM_NUM_FOR_EDICT(trace->ent) : 0);
  VM_SetGlobalFloat(g.trace_nfstartcontents, static_cast<float>(trace->startcontents));
  VM_SetGlobalFloat(g.trace_nfhitcontents, static_cast<float>(trace->hitcontents));
  VM_SetGlobalFloat(g.trace_nfhitm3surfaceflags, static_cast<float>(trace->hitm3surfaceflags));
  // The temporary string is made only for a program that has this global. Making it may end with
  // another program current, and then the name, which belongs to the first one, is not stored.
  if (PRVM_GlobalOk(g.trace_nfhittexturename)) {
    VmInstance* prog = prvm_current;
    int32_t name = trace->hittexture ? PRVM_SetTempString(Mod_TextureName(trace->hittexture)) : 0;
    if (prvm_current == prog) VM_SetGlobalWord(g.trace_nfhittexturename, name);
  }
}

void VM_ZeroTraceGlobals() {
  const VmGlobalOffsets& g = prvm_current->globaloffsets;
  // Float globals can be cleared through the integer writer because 0.0f has all bits zero. The
  // fraction becomes 0 here too, not 1.
  for (int ofs : {g.trace_allsolid, g.trace_startsolid, g.trace_inwater, g.trace_inopen, g.trace_fraction,
                  g.trace_plane_dist, g.trace_ent, g.trace_nfstartcontents, g.trace_nfhitcontents,
                  g.trace_nfhitm3surfaceflags, g.trace_nfhittexturename})
    VM_SetGlobalWord(ofs, 0);
  VM_SetGlobalVector(g.trace_endpos, 0, 0, 0);
  VM_SetGlobalVector(g.trace_plane_normal, 0, 0, 0);
}

// ---- frame blends ----

// Adds a weight to the entry of that frame, or to the first unused entry.
static void VM_AddFrameWeight(VmFrameBlend blend[8], int32_t frame, float weight) {
  // Four groups add at most two frames each, so eight entries are enough. Frames shared between
  // groups add up in one entry, and an entry with weight 0 still counts as unused.
  for (int i = 0; i < 8; i++) {
    if (blend[i].lerp <= 0 || blend[i].subframe == frame) {
      blend[i].subframe = frame;
      blend[i].lerp += weight;
      return;
    }
  }
}

// x modulo n in 0..n-1, and clamped into it, without leaving doubles.
static int32_t VM_SceneFrame(double x, int32_t n, bool loop) {
  // With n = 4, x = -1 becomes 3 when looping and 0 when not; x = 4 becomes 0 when looping and 3
  // when not.
  if (loop) {
    x = std::fmod(x, n);
    if (x < 0) x += n;
  }
  // Written as a negation so that NaN also becomes 0 before the cast to an integer.
  if (!(x >= 0)) x = 0;
  if (x > n - 1) x = n - 1;
  return static_cast<int32_t>(x);
}

void VM_FrameBlendFromFrameGroupBlend(VmFrameBlend blend[8], const VmFrameGroupBlend groups[4],
                                      const Model* model) {
  for (int i = 0; i < 8; i++) blend[i] = {0, 0};
  if (!model || !model->is_animated) {
    // A model without animation shows frame 0 at full weight.
    blend[0].lerp = 1;
    return;
  }
  bool interpolate = Cvar_ValueOf(model->type == MODEL_SPRITE ? "r_lerpsprites" : "r_lerpmodels") != 0;
  for (int i = 0; i < 4; i++) {
    int32_t frame = groups[i].frame;
    // Negative numbers are as much out of range as too large ones.
    if (frame < 0 || frame >= model->frame_count) {
      if (developer.integer)
        Con_DevPrintFormat("VM_FrameBlendFromFrameGroupBlend: no such frame %d in model %s\n", frame, model->name);
      frame = 0;
    }
    float weight = groups[i].lerp;
    if (weight <= 0) continue;
    // Without interpolation the first group with a positive weight takes everything, and the loop
    // ends after it.
    if (!interpolate) weight = 1;
    const AnimScene* scene = model->frame_scenes && frame < model->frame_count ? &model->frame_scenes[frame] : nullptr;
    if (scene && scene->framecount > 1) {
      // The group's age times its frame rate gives a position in frames. At t = 2.25 in a looping
      // scene of 3 frames, whole is 2 and f is 0.25, so the scene's frame 2 gets 0.75 of the
      // weight and frame 0 gets 0.25.
      double t = (cl.time - groups[i].start) * scene->framerate;
      double whole = std::floor(t);
      double f = t - whole;
      // Fractions within 1/65536 of a whole frame snap to it, so that one frame takes the full
      // weight instead of a second one getting a negligible share.
      if (f < 1.0 / 65536) f = 0;
      if (f > 65535.0 / 65536) f = 1;
      if (!interpolate) f = 0;
      int32_t a = VM_SceneFrame(whole, scene->framecount, scene->loop);
      int32_t b = VM_SceneFrame(whole + 1, scene->framecount, scene->loop);
      if (f * weight > 0) VM_AddFrameWeight(blend, scene->firstframe + b, static_cast<float>(f * weight));
      VM_AddFrameWeight(blend, scene->firstframe + a, static_cast<float>((1 - f) * weight));
    } else {
      // A scene of one frame needs no clock; without a scene table the group's number is itself
      // the frame.
      VM_AddFrameWeight(blend, scene ? scene->firstframe : frame, weight);
    }
    if (!interpolate) break;
  }
}
