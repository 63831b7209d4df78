// The server builtins that place entities, give them models and boxes,
// precache models and sounds, copy one entity over another and turn an
// entity into a static entity of the map.
#include <cstring>
#include "core/msg.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

// The world and free entities may not be changed; the warning names the
// builtin's action.
bool Modifiable(VmEdict* e, const char* builtin) {
  // The world is entity 0, the first record of the edict array, so comparing with the array base
  // is enough to recognise it.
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

// Shared end of setsize and of the model builtins. Every axis must have mins no greater than maxs;
// equal values are allowed and give a flat or point box.
void SetMinMaxSize(VmEdict* e, const float mins[3], const float maxs[3]) {
  if (maxs[0] < mins[0]) prvm_current->Error("SetMinMaxSize: backwards mins/maxs");
  if (maxs[1] < mins[1]) prvm_current->Error("SetMinMaxSize: backwards mins/maxs");
  if (mins[2] > maxs[2]) prvm_current->Error("SetMinMaxSize: backwards mins/maxs");
  float lo[3] = {mins[0], mins[1], mins[2]}, hi[3] = {maxs[0], maxs[1], maxs[2]};  // may alias the fields
  for (int c = 0; c < 3; c++) {
    SV_EF(e, SvFields::mins + c) = lo[c];
    SV_EF(e, SvFields::maxs + c) = hi[c];
    // The size has no offset of its own here: it is the three words right after maxs. Mins of -16
    // and maxs of 16 store a size of 32 on that axis.
    SV_EF(e, SvFields::maxs + 3 + c) = hi[c] - lo[c];  // size
  }
  // Runs last, so that the entity is placed with its new box.
  SV_PlaceEdictInWorld(e);
}

// Steps shared by setmodel and setmodelindex once the index is known.
void ApplyModelIndex(VmEdict* e, int index) {
  // The entity gets the precache table's own name for this index, not the string the program
  // passed, so model and modelindex agree.
  SV_EI(e, SvFields::model) = PRVM_SetEngineString(sv.model_precache[index]);
  SV_EF(e, SvFields::modelindex) = static_cast<float>(index);
  // Index 0 is not looked up. It falls through to the zero box below, as does an index that has no
  // loaded model.
  Model* model = index ? SV_ModelByIndex(index) : nullptr;
  if (model) {
    // Alias models get a fixed box 32 units on a side unless the cvar asks for the real one; every
    // other model type uses its own bounds.
    if (model->type != MODEL_ALIAS || sv_gameplayfix_setmodelrealbox.integer) {
      SetMinMaxSize(e, model->box_mins, model->box_maxs);
    } else {
      static const float alias_mins[3] = {-16, -16, -16}, alias_maxs[3] = {16, 16, 16};
      SetMinMaxSize(e, alias_mins, alias_maxs);
    }
    return;
  }
  // Without a model the box collapses to a point, which replaces whatever box the former model
  // left. The entity is still placed again.
  for (int c = 0; c < 3; c++) {
    SV_EF(e, SvFields::mins + c) = 0;
    SV_EF(e, SvFields::maxs + c) = 0;
    SV_EF(e, SvFields::maxs + 3 + c) = 0;
  }
  SV_PlaceEdictInWorld(e);
}

}  // namespace

void VM_setorigin() {
  VM_CheckParmCount(2, 2, "VM_setorigin");
  VmEdict* e = SV_EDICT_ARG(0);
  if (!Modifiable(e, "setorigin")) return;
  float origin[3];
  VM_VectorArg(1, origin);
  for (int c = 0; c < 3; c++) SV_EF(e, SvFields::origin + c) = origin[c];
  // Writing the origin fields alone does not place the entity anew, so each builtin here that
  // changes origin or box ends with this call.
  SV_PlaceEdictInWorld(e);
}

void VM_setsize() {
  VM_CheckParmCount(3, 3, "VM_setsize");
  VmEdict* e = SV_EDICT_ARG(0);
  if (!Modifiable(e, "setsize")) return;
  // Both pointers refer straight to the argument words; SetMinMaxSize makes its own copies before
  // it writes.
  SetMinMaxSize(e, VM_VectorArgWords(1), VM_VectorArgWords(2));
}

void VM_setmodel() {
  VM_CheckParmCount(2, 2, "VM_setmodel");
  VmEdict* e = SV_EDICT_ARG(0);
  if (!Modifiable(e, "setmodel")) return;
  ApplyModelIndex(e, SV_ModelIndex(VM_StringArg(1), PRECACHE_WARN));
}

void VM_SV_setmodelindex() {
  VM_CheckParmCount(2, 2, "VM_SV_setmodelindex");
  VmEdict* e = SV_EDICT_ARG(0);
  if (!Modifiable(e, "setmodelindex")) return;
  int index = VM_IntArg(1);
  // Index 0 is refused here. The range test must precede the table read below, since the number
  // comes straight from the program.
  if (index < 1 || index >= MAX_MODELS) {
    VM_ReportWarning("setmodelindex: invalid modelindex\n");
    return;
  }
  // An empty name marks a table slot that no model occupies.
  if (!sv.model_precache[index][0]) {
    VM_ReportWarning("setmodelindex: model not precached\n");
    return;
  }
  ApplyModelIndex(e, index);
}

void VM_SV_modelnameforindex() {
  VM_CheckParmCount(1, 1, "VM_SV_modelnameforindex");
  // Preset to the null string handle, so that both warning paths below return it.
  prvm_current->globals[OFS_RETURN].i = 0;
  int index = VM_IntArg(0);
  if (index < 1 || index >= MAX_MODELS) {
    VM_ReportWarning("modelnameforindex: invalid modelindex\n");
    return;
  }
  if (!sv.model_precache[index][0]) {
    VM_ReportWarning("modelnameforindex: model not precached\n");
    return;
  }
  prvm_current->globals[OFS_RETURN].i = PRVM_SetEngineString(sv.model_precache[index]);
}

void VM_SV_precache_model() {
  VM_CheckParmCount(1, 1, "VM_SV_precache_model");
  // Kept as a handle, not only as text, because the builtin returns the very string it was given.
  int32_t handle = VM_HandleArg(0);
  SV_ModelIndex(PRVM_GetString(handle), PRECACHE_SILENT);
  prvm_current->globals[OFS_RETURN].i = handle;
}

void VM_SV_precache_sound() {
  VM_CheckParmCount(1, 1, "VM_SV_precache_sound");
  // The sound's index is returned, whereas precache_model hands back the name.
  prvm_current->globals[OFS_RETURN].f = static_cast<float>(SV_SoundIndex(VM_StringArg(0), PRECACHE_SILENT));
}

void VM_SV_copyentity() {
  VM_CheckParmCount(2, 2, "VM_SV_copyentity");
  VmEdict* in = SV_EDICT_ARG(0);
  // Tested apart from Modifiable because the source is only read, and the warning says so.
  if (in == prvm_current->edicts) {
    VM_ReportWarning("copyentity: can not read world entity\n");
    return;
  }
  if (in->priv->free) {
    VM_ReportWarning("copyentity: can not read free entity\n");
    return;
  }
  VmEdict* out = SV_EDICT_ARG(1);
  if (!Modifiable(out, "copyentity")) return;
  // Copies entityfields words, the fields the program sees; the private record behind priv stays
  // with each entity. memcpy must not be given overlapping memory, hence the test for an entity
  // copied onto itself.
  if (in != out) memcpy(out->fields, in->fields, sizeof(VmWord) * static_cast<size_t>(prvm_current->entityfields));
  // The copy brought over origin and box as well, so the target has to be placed again.
  SV_PlaceEdictInWorld(out);
}

void VM_SV_makestatic() {
  VM_CheckParmCount(0, 1, "VM_SV_makestatic");
  // The argument is optional: a call without one acts on the program's self.
  VmEdict* e = prvm_current->argc >= 1 ? SV_EDICT_ARG(0)
                                       : PRVM_EdictNumChecked(SV_GI(SvGlobals::self), "svvm_cmds", __LINE__);
  if (!Modifiable(e, "makestatic")) return;
  int modelindex = SV_EInt(e, SvFields::modelindex);
  int frame = SV_EInt(e, SvFields::frame);
  SizeBuffer* msg = &sv.signon;
  ProtocolVersion protocol = sv.protocol;
  // Either value beyond one byte selects the wide message, which sends both as shorts: model 300
  // with frame 2 takes this form.
  if (modelindex >= 256 || frame >= 256) {
    Msg_PutByte(msg, svc_spawnstatic2);
    Msg_PutShort(msg, modelindex);
    Msg_PutShort(msg, frame);
  } else if (protocol == PROTOCOL_ULVENNAALT || protocol == PROTOCOL_ULVENNAALT2 || protocol == PROTOCOL_ULVENNAALT3) {
    // These protocols carry the model index as a short under the same message number, even when it
    // would fit a byte.
    Msg_PutByte(msg, svc_spawnstatic);
    Msg_PutShort(msg, modelindex);
    Msg_PutByte(msg, frame);
  } else {
    Msg_PutByte(msg, svc_spawnstatic);
    Msg_PutByte(msg, modelindex);
    Msg_PutByte(msg, frame);
  }
  // From here on the layout is the same for all three forms.
  Msg_PutByte(msg, SV_EInt(e, SvFields::colormap));
  Msg_PutByte(msg, SV_EInt(e, SvFields::skin));
  for (int c = 0; c < 3; c++) {
    Msg_PutCoord(msg, SV_EF(e, SvFields::origin + c), protocol);
    Msg_PutAngle(msg, SV_EF(e, SvFields::angles + c), protocol);
  }
  // Must stay last, since the fields are read up to here. What remains of the entity is the
  // message in the signon buffer.
  PRVM_ED_Release(e);
}
