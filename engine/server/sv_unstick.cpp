// Velocity checks and stuck entities: non-finite velocity and origin
// components are repaired, speeds clamped to sv_maxvelocity, and entities
// found inside solid moved to the nearest free spot of a small search.
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include "core/console.h"
#include "host/host.h"
#include "server/server.h"
#include "server/sv_phys.h"

// Repairs an entity's motion state and gets it out of solid. SV_SanitizeVelocity corrects velocity
// and origin in place. The stuck handling rests on SV_UnstickEntityReturnOffset, which tries small
// shifts in a fixed order and returns one of three results; SV_FreeStuckEntity turns that into a
// bool, and SV_FreeStuckPlayer falls back on oldorigin. Throughout, a true result from
// SV_TestEntityPosition means blocked, so the searches look for a false one.
static const char* SV_ClassName(VmEdict* e) { return PRVM_GetString(SV_EI(e, EF_classname)); }

// All exponent bits set: NaN or an infinity.
static bool SV_NotFinite(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return (bits & 0x7f800000u) == 0x7f800000u;
}

void SV_SanitizeVelocity(VmEdict* e) {
  float* v = SV_EV(e, EF_velocity);
  float* o = SV_EV(e, EF_origin);
  for (int c = 0; c < 3; c++) {
    // Only the bad component is zeroed; the other two keep their values.
    if (SV_NotFinite(v[c])) {
      Con_PrintFormat("Got a NaN velocity on entity #%i (%s)\n", SV_NumForEdict(e), SV_ClassName(e));
      v[c] = 0;
    }
    if (SV_NotFinite(o[c])) {
      Con_PrintFormat("Got a NaN origin on entity #%i (%s)\n", SV_NumForEdict(e), SV_ClassName(e));
      o[c] = 0;
    }
  }
  // Summed in double after the repair: a component of 1e30 squares to 1e60, which a float cannot
  // hold, and the clamp needs a finite length.
  double lengthsquared = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
  // 0.0001 is 0.01 squared, so any speed below 0.01 becomes a full stop.
  if (lengthsquared < 0.0001) {
    v[0] = v[1] = v[2] = 0;
    return;
  }
  double limit = sv_maxvelocity.value;
  if (lengthsquared > limit * limit) {
    // With a limit of 2000, (3000, 4000, 0) has length 5000 and scale 0.4, giving (1200, 1600, 0):
    // the direction stays the same.
    double scale = limit / std::sqrt(lengthsquared);
    for (int c = 0; c < 3; c++) v[c] = static_cast<float>(v[c] * scale);
  }
}

// The first free entry wins, so the order is the preference: down, up, the four sides, then the
// horizontal diagonals.
static constexpr float kUnstickOffsets[10][3] = {
    {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},
};

// Writes offset only when it returns UNSTICK_UNSTUCK; on the other two results the caller's array
// is left as it was and must not be read.
int SV_UnstickEntityReturnOffset(VmEdict* e, float offset[3]) {
  static const float kZero[3] = {0, 0, 0};
  if (!SV_TestEntityPosition(e, kZero)) return UNSTICK_GOOD;
  for (const auto& o : kUnstickOffsets) {
    if (!SV_TestEntityPosition(e, o)) {
      for (int c = 0; c < 3; c++) offset[c] = o[c];
      SV_PlaceEdictInWorld(e);
      return UNSTICK_UNSTUCK;
    }
  }
  // The vertical search reaches 36% of the box height: a box 56 high gives 20.16, so n is 20.
  int n = SV_TruncToInt((SV_EV(e, EF_maxs)[2] - SV_EV(e, EF_mins)[2]) * 0.36);
  if (n <= 1) return UNSTICK_STUCK;
  // Starts at 2 because the table has already tried one unit up and down; the order is -2, 2, -3,
  // 3 and so on, so the nearest free height is taken.
  for (int i = 2; i <= n; i++) {
    for (float sign : {-1.0f, 1.0f}) {
      float o[3] = {0, 0, sign * static_cast<float>(i)};
      if (!SV_TestEntityPosition(e, o)) {
        for (int c = 0; c < 3; c++) offset[c] = o[c];
        SV_PlaceEdictInWorld(e);
        return UNSTICK_UNSTUCK;
      }
    }
  }
  return UNSTICK_STUCK;
}

bool SV_FreeStuckEntity(VmEdict* e) {
  float offset[3];
  switch (SV_UnstickEntityReturnOffset(e, offset)) {
    case UNSTICK_UNSTUCK:
      if (developer.integer)
        Con_DevPrintFormat("Unstuck entity %i (classname \"%s\") with offset %f %f %f.\n", SV_NumForEdict(e),
                           SV_ClassName(e), offset[0], offset[1], offset[2]);
      return true;
    case UNSTICK_GOOD:
      return true;
    default:
      if (developer_extra.integer)
        Con_DevPrintFormat("Stuck entity %i (classname \"%s\").\n", SV_NumForEdict(e), SV_ClassName(e));
      return false;
  }
}

void SV_FreeStuckPlayer(VmEdict* e) {
  float offset[3];
  float* origin = SV_EV(e, EF_origin);
  float* oldorigin = SV_EV(e, EF_oldorigin);
  switch (SV_UnstickEntityReturnOffset(e, offset)) {
    case UNSTICK_GOOD:
      // Only a position that was free without any shift is remembered, so oldorigin is not
      // replaced by a nudged one.
      for (int c = 0; c < 3; c++) oldorigin[c] = origin[c];
      return;
    case UNSTICK_UNSTUCK:
      if (developer.integer)
        Con_DevPrintFormat("Unstuck player entity %i (classname \"%s\") with offset %f %f %f.\n", SV_NumForEdict(e),
                           SV_ClassName(e), offset[0], offset[1], offset[2]);
      return;
    default: {
      // The test takes an offset from the current origin, so the way back is a difference: from x
      // 100 to an old x of 96 it is -4.
      float back[3] = {oldorigin[0] - origin[0], oldorigin[1] - origin[1], oldorigin[2] - origin[2]};
      if (!SV_TestEntityPosition(e, back)) {
        if (developer.integer)
          Con_DevPrintFormat("Unstuck player entity %i (classname \"%s\") by restoring oldorigin.\n", SV_NumForEdict(e),
                             SV_ClassName(e));
        SV_PlaceEdictInWorld(e);
      } else {
        if (developer.integer)
          Con_DevPrintFormat("Stuck player entity %i (classname \"%s\").\n", SV_NumForEdict(e), SV_ClassName(e));
      }
    }
  }
}

void SV_ReportStuckEntities() {
  static const float kZero[3] = {0, 0, 0};
  // Entity 0 is the world, hence the start at 1.
  for (int i = 1; i < prvm_current->num_edicts; i++) {
    VmEdict* e = prvm_current->edicts + i;
    if (SV_IsFree(e)) continue;
    int movetype = SV_EInt(e, EF_movetype);
    if (movetype == MOVETYPE_PUSH || movetype == MOVETYPE_NONE || movetype == MOVETYPE_FOLLOW ||
        movetype == MOVETYPE_NOCLIP)
      continue;
    if (SV_TestEntityPosition(e, kZero)) Con_PrintFormat("entity in invalid position\n");
  }
}
