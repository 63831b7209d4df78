// The visibility and light builtins: which living client an entity may see
// (one client chosen at most ten times a second, its merged visibility row
// kept here), whether an entity's box is potentially visible from a point,
// and the light of the map at a point.
#include <cstdint>
#include "core/console.h"
#include "model/model.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

enum : int { CHECK_ROW_BYTES = 8192, FLAG_NOTARGET = 128 };

unsigned char check_row[CHECK_ROW_BYTES];
int check_row_bytes;  // bytes of check_row holding the chosen client's row, 0 none

VmEdict* EdictNumber(int n) { return PRVM_EdictNumChecked(n, "svvm_cmds", __LINE__); }

void EyePosition(VmEdict* e, float out[3]) {
  for (int c = 0; c < 3; c++) out[c] = SV_EF(e, SvFields::origin + c) + SV_EF(e, SvFields::eye_offset + c);
}

bool Alive(VmEdict* e) { return !SV_IsFree(e) && SV_EF(e, SvFields::health) > 0; }

// Picks the next living, targetable client after the last one and keeps its
// merged visibility row.
int ChooseClient(int last) {
  int slots = svs.maxclients;
  int check = last < 1 ? 1 : last > slots ? slots : last;
  int i = check == slots ? 1 : check + 1;
  for (;; i++) {
    VM_AddBuiltinCost(1);
    if (i == slots + 1) i = 1;
    if (i == check) break;
    VmEdict* e = EdictNumber(i);
    if (Alive(e) && !(SV_Flags(e) & FLAG_NOTARGET)) break;
  }
  check_row_bytes = 0;
  Model* world = sv.worldmodel;
  if (world && world->MergePVSForSphere) {
    float eye[3];
    EyePosition(EdictNumber(i), eye);
    check_row_bytes = world->MergePVSForSphere(world, eye, 0, check_row, CHECK_ROW_BYTES, 0);
  }
  return i;
}

}  // namespace

void VM_SV_checkclient() {
  VM_CheckParmCount(0, 0, "VM_SV_checkclient");
  if (svs.maxclients < 1) {
    VM_ReturnInt(0);
    return;
  }
  if (sv.time - sv.lastchecktime >= 0.1) {
    sv.lastcheck = ChooseClient(sv.lastcheck);
    sv.lastchecktime = sv.time;
  }
  VmEdict* client = EdictNumber(sv.lastcheck);
  if (!Alive(client)) {
    VM_ReturnInt(0);
    return;
  }
  VmEdict* self = EdictNumber(SV_GI(SvGlobals::self));
  Model* world = sv.worldmodel;
  if (world && check_row_bytes > 0 && world->BoxInPVS) {
    float eye[3];
    EyePosition(self, eye);
    if (!world->BoxInPVS(world, check_row, eye, eye)) {
      VM_ReturnInt(0);
      return;
    }
  }
  VM_ReturnInt(sv.lastcheck);
}

void VM_SV_checkpvs() {
  VM_CheckParmCount(2, 2, "VM_SV_checkpvs");
  float point[3];
  VM_VectorArg(0, point);
  VmEdict* e = SV_EDICT_ARG(1);
  if (SV_IsFree(e)) {
    VM_ReportWarning("checkpvs: can not check free entity\n");
    VM_ReturnFloat(4);
    return;
  }
  Model* world = sv.worldmodel;
  if (!world || !world->PVSForPoint || !world->BoxInPVS) {
    VM_ReturnFloat(3);
    return;
  }
  const unsigned char* row = world->PVSForPoint(world, point);
  if (!row) {
    VM_ReturnFloat(2);
    return;
  }
  VM_ReturnFloat(world->BoxInPVS(world, row, SV_EV(e, SvFields::linked_mins), SV_EV(e, SvFields::linked_maxs)) ? 1 : 0);
}

void VM_SV_getlight() {
  VM_CheckParmCount(1, 1, "VM_SV_getlight");
  float point[3];
  VM_VectorArg(0, point);
  // The map's sampling routines add to ambient and diffuse, or leave diffuse
  // alone: start both from zero.
  float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
  Model* world = sv.worldmodel;
  if (world && world->SampleLightAtPoint) world->SampleLightAtPoint(world, point, ambient, diffuse, direction);
  for (int c = 0; c < 3; c++) prvm_current->globals[OFS_RETURN + c].f = ambient[c] + 0.5f * diffuse[c];
}
