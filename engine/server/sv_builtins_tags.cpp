// Tags and attachments: where a tag of an entity's model lies in the world,
// the walk along a chain of attached entities, the world matrix of one
// entity, and the builtins that attach entities and ask about tags.
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "model/model.h"
#include "model/model_animated.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/vm_builtins_local.h"

namespace {

// Works out world matrices for entities and for tags on their models, and lets scripts attach one
// entity to a tag of another. The builtins write the attachment into the entity fields tag_entity
// and tag_index, and SV_GetTagMatrix later follows those fields from entity to entity, multiplying
// one matrix per level. The frame blend and skeleton it needs live in each entity's private
// record, so RefreshBlend has to run before UsableSkeleton or a tag lookup reads them. Script tag
// numbers start at 1, with 0 meaning no tag, while the model routines take the number less one.
enum : int { MAX_ATTACHMENT_LEVELS = 255 };

// A negative offset marks a field the running program does not have, so optional fields are tested
// for >= 0 before they index e->fields.
const VmFieldOffsets& Fields() { return prvm_current->fieldoffsets; }

// The world is the first edict, so comparing with the start of the array is enough.
bool IsWorld(const VmEdict* e) { return e == prvm_current->edicts; }

// Model index 0 means no model. Indexes outside 1 to MAX_MODELS - 1 give null instead of reaching
// the model table.
Model* ModelOf(VmEdict* e) {
  int index = SV_EInt(e, SvFields::modelindex);
  return index >= 1 && index < MAX_MODELS ? SV_ModelByIndex(index) : nullptr;
}

// For optional globals: a negative offset means the program does not declare this one, and the
// write is skipped.
void SetGlobalVector(int32_t offset, const float v[3]) {
  if (offset < 0) return;
  for (int c = 0; c < 3; c++) prvm_current->globals[offset + c].f = v[c];
}

void SetVGlobal(int word, const float v[3]) {
  for (int c = 0; c < 3; c++) SV_GF(word + c) = v[c];
}

// The entity's frame blend and bone pose for its model, kept current in
// its record.
const FrameBlend* RefreshBlend(VmEdict* e, Model* model) {
  // The returned blend points into the entity's private record, so the next refresh of the same
  // entity overwrites it.
  ServerEdictPrivate* p = SV_EdictPrivate(e);
  SV_EntityFrameBlend(e, model, p->frameblend);
  // The skeleton is posed from the blend filled in just above, so the order matters. It is passed
  // by address, so the call can replace the pointer; read it again afterwards.
  if (model && model->bone_count > 0) VM_RefreshEdictSkeleton(&p->skeleton, e, model, p->frameblend);
  return p->frameblend;
}

// The skeleton poses tags only when it stands for this model's bones.
const Skeleton* UsableSkeleton(VmEdict* e, const Model* model) {
  const Skeleton* skeleton = static_cast<const Skeleton*>(SV_EdictPrivate(e)->skeleton);
  return skeleton && Mod_SkeletonFitsModel(model, skeleton) ? skeleton : nullptr;
}

void EntityMatrix(VmEdict* e, Matrix4* out) { SV_EntityTransform(e, out, false); }

}  // namespace

// Builds the entity's own placement without regard to attachments. With view set it gives the
// placement of the entity's eyes instead, used for models held in front of a client's view.
void SV_EntityTransform(VmEdict* e, Matrix4* out, bool view) {
  float scale = 1;
  // A missing or zero scale field counts as 1, since a script that never sets the field leaves it
  // at 0.
  if (Fields().scale >= 0 && e->fields[Fields().scale].f != 0) scale = e->fields[Fields().scale].f;
  const float* origin = SV_EV(e, SvFields::origin);
  if (view) {
    static Cvar* viewmodel_scale = Cvar_Get("cl_viewmodel_scale", "1", 0, "scale of the view model");
    const float* va = SV_EV(e, SvFields::view_angles);
    // Only the height of the eye offset is added, and the view angles are used without the pitch
    // sign that the body angles need below.
    Matrix4_CreateFromOriginAnglesScale(out, origin[0], origin[1], origin[2] + SV_EF(e, SvFields::eye_offset + 2),
                                        va[0], va[1], va[2], scale * viewmodel_scale->value);
    return;
  }
  const float* a = SV_EV(e, SvFields::angles);
  Matrix4_CreateFromOriginAnglesScale(out, origin[0], origin[1], origin[2], a[0] * SV_PitchSign(e), a[1], a[2], scale);
}

// Returns 0 on success, 1 for the world, 2 for a free entity, 3 for a model index out of range, 5
// for a chain that is too long, or the code of a failed tag lookup on the first entity. For 1 to 3
// and a failed lookup, out is left as the identity.
int SV_GetTagMatrix(Matrix4* out, VmEdict* e, int tagindex) {
  Matrix4_CreateIdentity(out);
  if (IsWorld(e)) return 1;
  if (SV_IsFree(e)) return 2;
  int modelindex = SV_EInt(e, SvFields::modelindex);
  if (modelindex < 1 || modelindex >= MAX_MODELS) return 3;
  RefreshBlend(e, ModelOf(e));
  for (int level = 0;; level++) {
    Model* model = ModelOf(e);
    Matrix4 tag;
    Matrix4_CreateIdentity(&tag);
    if (tagindex >= 1 && model && model->frame_scenes) {
      const FrameBlend* blend = RefreshBlend(e, model);
      int code = Mod_Alias_TagMatrixForBlend(model, blend, UsableSkeleton(e, model), tagindex - 1, &tag);
      // Only the entity that was asked about reports a bad tag. Further up the chain a bad tag
      // falls back to the identity, so the child is placed by its parent's origin and angles.
      if (code && level == 0) return code;
      if (code) Matrix4_CreateIdentity(&tag);
    }
    Matrix4 entity, placed, next;
    EntityMatrix(e, &entity);
    // out holds the placement relative to this entity. Each level puts entity * tag in front of
    // it, so for A attached to B the result is B * tagB * A * tagA.
    Matrix4_Concat(&placed, &entity, &tag);
    Matrix4_Concat(&next, &placed, out);
    *out = next;
    int32_t tag_entity = Fields().tag_entity;
    if (tag_entity >= 0 && e->fields[tag_entity].i) {
      // Stops chains that loop back on themselves. Levels 0 to 255 are processed, so 256 entities
      // are placed before code 5 is returned, with out holding the product so far.
      if (level >= MAX_ATTACHMENT_LEVELS) return 5;
      // Without a tag_index field the next level is placed by its origin.
      tagindex = Fields().tag_index >= 0 ? SV_TruncToInt(e->fields[Fields().tag_index].f) : 0;
      e = SV_EdictRef(e, tag_entity, "svvm_cmds", __LINE__);
      continue;
    }
    // Reached only at the end of the chain, where no tag_entity is set, so the view placement is
    // applied once, outside all the attachments.
    int32_t viewmodel = Fields().viewmodelforclient;
    if (viewmodel >= 0 && e->fields[viewmodel].i) {
      VmEdict* client = SV_EdictRef(e, viewmodel, "svvm_cmds", __LINE__);
      Matrix4 view;
      SV_EntityTransform(client, &view, true);
      Matrix4_Concat(&next, &view, out);
      *out = next;
    }
    return 0;
  }
}

// Attaches argument 0 to the tag named by argument 2 on argument 1. Passing the world as the
// parent stores entity number 0, which the chain walk reads as not attached.
void VM_SV_setattachment() {
  VM_CheckParmCount(3, 3, "VM_SV_setattachment");
  VmEdict* e = SV_EDICT_ARG(0);
  VmEdict* tagentity = SV_EDICT_ARG(1);
  const char* tagname = VM_StringArg(2);
  if (IsWorld(e)) {
    VM_ReportWarning("setattachment: can not modify world entity\n");
    return;
  }
  if (SV_IsFree(e)) {
    VM_ReportWarning("setattachment: can not modify free entity\n");
    return;
  }
  if (Fields().tag_entity >= 0) e->fields[Fields().tag_entity].i = SV_NumForEdict(tagentity);
  if (Fields().tag_index < 0) return;
  // Cleared before the lookup, so each early exit below leaves the entity attached by the parent's
  // origin and not by a tag number from an earlier call.
  e->fields[Fields().tag_index].f = 0;
  if (IsWorld(tagentity) || !tagname || !tagname[0]) return;
  int en = SV_NumForEdict(e), tn = SV_NumForEdict(tagentity);
  Model* model = SV_EdictModel(tagentity);
  if (!model) {
    if (developer.integer)
      Con_DevPrintFormat(
          "setattachment(edict %i, edict %i, string \"%s\"): tried to find tag named \"%s\" on entity %i "
          "but it has no model\n",
          en, tn, tagname, tagname, tn);
    return;
  }
  // The result is the 1-based tag number, or 0 when the name is unknown, and can be stored as it
  // is.
  int found = Mod_Alias_FindTagByName(model, SV_EInt(tagentity, SvFields::skin), tagname);
  e->fields[Fields().tag_index].f = static_cast<float>(found);
  if (!found && developer.integer)
    Con_DevPrintFormat("setattachment(edict %i, edict %i, string \"%s\"): tried to find tag named \"%s\" on entity %i "
                       "(model \"%s\") but could not find it\n",
                       en, tn, tagname, tagname, tn, model->name);
}

void VM_SV_gettagindex() {
  VM_CheckParmCount(2, 2, "VM_SV_gettagindex");
  VmEdict* e = SV_EDICT_ARG(0);
  const char* tagname = VM_StringArg(1);
  int n = SV_NumForEdict(e);
  if (IsWorld(e)) {
    VM_ReportWarning("VM_SV_gettagindex(entity #%i): can't affect world entity\n", n);
    return;
  }
  if (SV_IsFree(e)) {
    VM_ReportWarning("VM_SV_gettagindex(entity #%i): can't affect free entity\n", n);
    return;
  }
  float& result = PRVM_G(OFS_RETURN)->f;
  Model* model = SV_EdictModel(e);
  if (!model) {
    if (developer.integer) Con_DevPrintFormat("VM_SV_gettagindex(entity #%i): null or non-precached model\n", n);
    result = 0;
    return;
  }
  int modelindex = SV_EInt(e, SvFields::modelindex);
  if (modelindex < 1 || modelindex >= MAX_MODELS) {
    result = -1;
    return;
  }
  int found = Mod_Alias_FindTagByName(model, SV_EInt(e, SvFields::skin), tagname ? tagname : "");
  if (!found && developer_extra.integer)
    Con_DevPrintFormat("VM_SV_gettagindex(entity #%i): tag \"%s\" not found\n", n, tagname ? tagname : "");
  result = static_cast<float>(found);
}

// Returns the tag's world origin and sets v_forward, v_right and v_up from its axes, then fills
// the optional gettaginfo_ globals with the tag's parent, name and local matrix.
void VM_SV_gettaginfo() {
  VM_CheckParmCount(2, 2, "VM_SV_gettaginfo");
  VmEdict* e = SV_EDICT_ARG(0);
  int tagindex = VM_IntArg(1);
  Matrix4 matrix;
  int r = SV_GetTagMatrix(&matrix, e, tagindex);
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(&matrix, forward, left, up, origin);
  // The matrix stores a left axis while scripts expect right, hence the sign change.
  float right[3] = {-left[0], -left[1], -left[2]};
  SetVGlobal(SvGlobals::v_forward, forward);
  SetVGlobal(SvGlobals::v_right, right);
  SetVGlobal(SvGlobals::v_up, up);
  float* result = &PRVM_G(OFS_RETURN)->f;
  for (int c = 0; c < 3; c++) result[c] = origin[c];

  int parent = 0;
  const char* name = nullptr;
  Matrix4 local;
  Matrix4_CreateIdentity(&local);
  Model* model = ModelOf(e);
  if (model && !IsWorld(e) && !SV_IsFree(e)) {
    const FrameBlend* blend = RefreshBlend(e, model);
    if (tagindex >= 1 && model->bone_count > 0) {
      // The parent comes back counted from 0 and is raised by one to match script numbering, so
      // parent 2 is reported as 3. On failure it is reported as 0 with no name.
      if (Mod_Alias_TagInfo(model, SV_EInt(e, SvFields::skin), blend, UsableSkeleton(e, model), tagindex - 1,
                            &parent, &name, &local) == TAG_OK)
        parent++;
      else
        parent = 0, name = nullptr;
    }
  }
  const VmGlobalOffsets& g = prvm_current->globaloffsets;
  if (g.gettaginfo_parent >= 0) prvm_current->globals[g.gettaginfo_parent].f = static_cast<float>(parent);
  // The name is copied to a temporary string for the script; string number 0 stands for no name.
  if (g.gettaginfo_name >= 0) prvm_current->globals[g.gettaginfo_name].i = name ? PRVM_SetTempString(name) : 0;
  Matrix4_ToVectors(&local, forward, left, up, origin);
  float localright[3] = {-left[0], -left[1], -left[2]};
  SetGlobalVector(g.gettaginfo_offset, origin);
  SetGlobalVector(g.gettaginfo_forward, forward);
  SetGlobalVector(g.gettaginfo_right, localright);
  SetGlobalVector(g.gettaginfo_up, up);

  int n = SV_NumForEdict(e);
  // Problems are reported only after the outputs are written, so a failed call still leaves
  // defined values. Code 4 is not among those SV_GetTagMatrix sets itself; it can only come from
  // the model's tag lookup.
  switch (r) {
    case 1: VM_ReportWarning("gettagindex: can't affect world entity\n"); break;
    case 2: VM_ReportWarning("gettagindex: can't affect free entity\n"); break;
    case 3:
      if (developer.integer) Con_DevPrintFormat("SV_GetTagMatrix(entity #%i): null or non-precached model\n", n);
      break;
    case 4:
      if (developer.integer)
        Con_DevPrintFormat("SV_GetTagMatrix(entity #%i): model has no tag with requested index %i\n", n, tagindex);
      break;
    case 5:
      if (developer.integer) Con_DevPrintFormat("SV_GetTagMatrix(entity #%i): runaway loop at attachment chain\n", n);
      break;
    default: break;
  }
}
