// Attachments and tags of client-program entities: one entity's world
// matrix, the walk along its attachment chain, and the builtins that attach
// entities and ask about tags.
#include "csprogs/cs_tags.h"

#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "csprogs/csprogs.h"
#include "model/model_animated.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins_local.h"
#include "vm/upper/vm_skeleton.h"

namespace {

// Bounds the walk in CL_GetTagMatrix, so entities attached in a ring cannot hang it. Steps count
// from 0, so a chain of 256 entities (255 links) still resolves, and one more link ends the walk
// as a runaway.
enum : int { MAX_ATTACHMENT_LEVELS = 255 };

const VmFieldOffsets& Fields() { return prvm_current->fieldoffsets; }

// A negative offset means the program does not declare the field. It then reads as 0, which
// callers treat as unset.
float FieldFloat(const VmEdict* e, int32_t offset) { return offset >= 0 ? e->fields[offset].f : 0; }

bool IsWorld(const VmEdict* e) { return e == prvm_current->edicts; }
bool IsFree(const VmEdict* e) { return e->priv->free != 0; }

// Call CL_RefreshEdictAnimation first, since that is what updates the skeleton read here. Null is
// passed on when there is no skeleton or it does not fit the model.
const Skeleton* UsableSkeleton(const VmEdict* e, const Model* model) {
  const auto* skeleton = static_cast<const Skeleton*>(CL_EdictPrivate(e)->skeleton);
  return skeleton && Mod_SkeletonFitsModel(model, skeleton) ? skeleton : nullptr;
}

void SetGlobalVector(int32_t offset, const float v[3]) {
  if (offset < 0) return;
  for (int c = 0; c < 3; c++) prvm_current->globals[offset + c].f = v[c];
}

void SetDirectionGlobals(const float forward[3], const float left[3], const float up[3]) {
  // The matrices yield a left vector while the globals hold right, hence the sign change.
  const float right[3] = {-left[0], -left[1], -left[2]};
  SetGlobalVector(CSG_V_FORWARD, forward);
  SetGlobalVector(CSG_V_RIGHT, right);
  SetGlobalVector(CSG_V_UP, up);
}

// The parent a tag_entity field names; the world (after the report) for a
// bad number, null when the report switched the program off.
VmEdict* TagParent(const VmEdict* e) {
  // Kept from before the lookup, because a bad number can change prvm_current and the comparison
  // below is how that is noticed.
  VmInstance* prog = prvm_current;
  VmEdict* parent = PRVM_EDICT_NUM(e->fields[Fields().tag_entity].i);
  return prog == prvm_current ? parent : nullptr;
}

}  // namespace

// Each stage feeds the next: fields to frame groups, groups to blend, blend to skeleton. The
// returned pointer is into the entity's own record, so the next refresh of the same entity
// overwrites it.
const FrameBlend* CL_RefreshEdictAnimation(VmEdict* e, const Model* model) {
  ClientEdictPrivate* p = CL_EdictPrivate(e);
  VM_ReadFrameGroupFields(e, p->framegroupblend);
  VmFrameBlend blend[MAX_FRAMEBLENDS];
  VM_FrameBlendFromFrameGroupBlend(blend, p->framegroupblend, model);
  for (int i = 0; i < MAX_FRAMEBLENDS; i++) {
    p->frameblend[i].subframe = blend[i].subframe;
    p->frameblend[i].lerp = blend[i].lerp;
  }
  VM_RefreshEdictSkeleton(&p->skeleton, e, model, p->frameblend);
  return p->frameblend;
}

void CL_EntityToWorldMatrix(VmEdict* e, Matrix4* out, bool viewmatrix) {
  float scale = FieldFloat(e, Fields().scale);
  // An unset scale of 0 would collapse the matrix to a point, so it counts as full size.
  if (scale == 0) scale = 1;
  // Here the entity contributes only its scale; position and angles come from the current view.
  if (viewmatrix) {
    // The lookup happens once, but the value is read on each call, so changes to the cvar take
    // effect at once.
    static Cvar* viewmodel_scale = Cvar_Get("cl_viewmodel_scale", "1", 0, "scale of the view model");
    const float* o = csmc.view_origin;
    const float* a = csmc.view_angles;
    Matrix4_CreateFromOriginAnglesScale(out, o[0], o[1], o[2], a[0], a[1], a[2], scale * viewmodel_scale->value);
    return;
  }
  const Model* model = CL_ModelForEdict(e);
  const float* o = &e->fields[CSF_ORIGIN].f;
  const float* a = &e->fields[CSF_ANGLES].f;
  // Alias models take pitch with the opposite sign from other models: a field value of 30 is
  // applied as -30.
  const float pitch = model && model->type == MODEL_ALIAS ? -a[0] : a[0];
  Matrix4_CreateFromOriginAnglesScale(out, o[0], o[1], o[2], pitch, a[1], a[2], scale);
}

int CL_GetTagMatrix(Matrix4* out, VmEdict* e, int tagindex) {
  Matrix4_CreateIdentity(out);
  // These three checks cover only the entity asked about. A parent without a model is still walked
  // through and adds just its own matrix.
  if (IsWorld(e)) return CL_TAG_WORLD;
  if (IsFree(e)) return CL_TAG_FREE;
  if (!CL_ModelForEdict(e)) return CL_TAG_NO_MODEL;
  for (int steps = 0;; steps++) {
    const Model* model = CL_ModelForEdict(e);
    Matrix4 tag;
    Matrix4_CreateIdentity(&tag);
    if (tagindex >= 1 && model && model->frame_scenes) {
      const FrameBlend* blend = CL_RefreshEdictAnimation(e, model);
      if (Mod_Alias_TagMatrixForBlend(model, blend, UsableSkeleton(e, model), tagindex - 1, &tag) != TAG_OK) {
        // A missing tag is an error only on the entity asked about. Further up the chain it falls
        // back to the parent's origin, so the child stays attached.
        if (steps == 0) return CL_TAG_NO_TAG;
        Matrix4_CreateIdentity(&tag);
      }
    }
    Matrix4 entity, placed, next;
    CL_EntityToWorldMatrix(e, &entity, false);
    // The result grows from the left: tag first, then entity. For A attached to B it ends as B
    // entity * B tag * A entity * A tag. The temporaries keep an input from being overwritten
    // while it is being read.
    Matrix4_Concat(&placed, &tag, out);
    Matrix4_Concat(&next, &entity, &placed);
    *out = next;
    if (Fields().tag_entity >= 0 && e->fields[Fields().tag_entity].i) {
      // Must be read before e moves on: the index is stored on the child but names a tag of the
      // parent, which the next round looks up.
      tagindex = PRVM_TruncToInt(FieldFloat(e, Fields().tag_index));
      VmEdict* parent = TagParent(e);
      if (!parent) return CL_TAG_OK;
      e = parent;
      if (steps >= MAX_ATTACHMENT_LEVELS) return CL_TAG_RUNAWAY;
      continue;
    }
    // By now e is the last entity of the chain, so its flags alone decide whether the whole result
    // is placed relative to the view. The world entity is passed only to supply a scale.
    if (static_cast<int>(FieldFloat(e, Fields().renderflags)) & 1) {
      Matrix4 view;
      CL_EntityToWorldMatrix(prvm_current->edicts, &view, true);
      Matrix4_Concat(&next, &view, out);
      *out = next;
    }
    return CL_TAG_OK;
  }
}

namespace {

void VM_CL_setattachment() {
  if (!VM_CheckArgs(3, 3, "VM_CL_setattachment")) return;
  VmEdict* e = VM_EDICT_ARG(0);
  if (!e) return;
  VmEdict* parent = VM_EDICT_ARG(1);
  if (!parent) return;
  const char* name = VM_StringArg(2);
  if (IsWorld(e)) {
    VM_ReportWarning("setattachment: can not modify world entity\n");
    return;
  }
  if (IsFree(e)) {
    VM_ReportWarning("setattachment: can not modify free entity\n");
    return;
  }
  const VmFieldOffsets& f = Fields();
  const int en = PRVM_NUM_FOR_EDICT(e), pn = PRVM_NUM_FOR_EDICT(parent);
  if (f.tag_entity >= 0) e->fields[f.tag_entity].i = pn;
  // Cleared before the name is looked up, so each early return below leaves the entity attached to
  // the parent's origin and not to a stale tag. Parent 0, the world, ends the chain and so
  // detaches.
  if (f.tag_index >= 0) e->fields[f.tag_index].f = 0;
  if (IsWorld(parent) || !name || !name[0]) return;
  const Model* model = CL_ModelForIndex(static_cast<int>(parent->fields[CSF_MODELINDEX].f));
  if (!model) {
    Con_DevPrintFormat(
        "setattachment(edict %i, edict %i, string \"%s\"): tried to find tag named \"%s\" on entity %i but it has no "
        "model\n",
        en, pn, name, name, pn);
    return;
  }
  const int tag = Mod_Alias_FindTagByName(model, PRVM_TruncToInt(parent->fields[CSF_SKIN].f), name);
  // Tags are numbered from 1. An unknown name stores 0, which keeps the attachment but at the
  // parent's origin.
  if (f.tag_index >= 0) e->fields[f.tag_index].f = static_cast<float>(tag);
  if (tag == 0)
    Con_DevPrintFormat(
        "setattachment(edict %i, edict %i, string \"%s\"): tried to find tag named \"%s\" on entity %i (model \"%s\") "
        "but could not find it\n",
        en, pn, name, name, pn, model->name);
}

void VM_CL_gettagindex() {
  if (!VM_CheckArgs(2, 2, "VM_CL_gettagindex")) return;
  VmEdict* e = VM_EDICT_ARG(0);
  if (!e) return;
  const char* name = VM_StringArg(1);
  const int en = PRVM_NUM_FOR_EDICT(e);
  if (IsWorld(e)) {
    VM_ReportWarning("VM_CL_gettagindex(entity #%i): can't affect world entity\n", en);
    return;
  }
  if (IsFree(e)) {
    VM_ReportWarning("VM_CL_gettagindex(entity #%i): can't affect free entity\n", en);
    return;
  }
  const Model* model = CL_ModelForEdict(e);
  if (!model) {
    Con_DevPrintFormat("VM_CL_gettagindex(entity #%i): null or non-precached model\n", en);
    VM_ReturnFloat(0);
    return;
  }
  // The result can be passed straight to VM_CL_gettaginfo, which counts tags from 1 as well and
  // takes 0 as the entity itself.
  const int tag = Mod_Alias_FindTagByName(model, PRVM_TruncToInt(e->fields[CSF_SKIN].f), name ? name : "");
  if (tag == 0) Con_DevPrintFormat("VM_CL_gettagindex(entity #%i): tag \"%s\" not found\n", en, name ? name : "");
  VM_ReturnFloat(static_cast<float>(tag));
}

void VM_CL_gettaginfo() {
  if (!VM_CheckArgs(2, 2, "VM_CL_gettaginfo")) return;
  VmInstance* prog = prvm_current;
  VmEdict* e = VM_EDICT_ARG(0);
  if (!e) return;
  const int n = VM_IntArg(1);
  Matrix4 m;
  // The code is held until the end, so the globals are filled even on failure. For the world
  // entity the matrix is identity: origin 0 0 0, forward 1 0 0, right 0 -1 0, up 0 0 1.
  const int code = CL_GetTagMatrix(&m, e, n);
  // Walking the chain can switch the program off, after which its globals must not be written.
  if (prvm_current != prog) return;
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(&m, forward, left, up, origin);
  SetDirectionGlobals(forward, left, up);
  VM_ReturnVector(origin);

  // Tag 0 is the entity's own origin: no bone or tag is read for it.
  int parent = 0;
  const char* tagname = nullptr;
  Matrix4 local;
  Matrix4_CreateIdentity(&local);
  const Model* model = IsWorld(e) || IsFree(e) ? nullptr : CL_ModelForEdict(e);
  if (n >= 1 && model && model->frame_scenes) {
    const FrameBlend* blend = CL_RefreshEdictAnimation(e, model);
    int parentindex = -1;
    // The model counts tags from 0 and the program from 1. Asking for tag 3 reads index 2; a
    // parent index of -1 comes back as 0, meaning no parent.
    if (Mod_Alias_TagInfo(model, PRVM_TruncToInt(e->fields[CSF_SKIN].f), blend, UsableSkeleton(e, model), n - 1,
                          &parentindex, &tagname, &local) == TAG_OK)
      parent = parentindex + 1;
    else
      tagname = nullptr, Matrix4_CreateIdentity(&local);
  }
  const VmGlobalOffsets& g = prog->globaloffsets;
  if (g.gettaginfo_parent >= 0) prog->globals[g.gettaginfo_parent].f = static_cast<float>(parent);
  if (g.gettaginfo_name >= 0) {
    const int32_t handle = tagname ? PRVM_SetTempString(tagname) : 0;
    // Making the temp string can also end the program, so the check is repeated before the handle
    // is stored.
    if (prvm_current != prog) return;
    prog->globals[g.gettaginfo_name].i = handle;
  }
  // Reuses the arrays that held the world-space vectors, which is safe only because those were
  // already handed over above.
  Matrix4_ToVectors(&local, forward, left, up, origin);
  const float right[3] = {-left[0], -left[1], -left[2]};
  SetGlobalVector(g.gettaginfo_offset, origin);
  SetGlobalVector(g.gettaginfo_forward, forward);
  SetGlobalVector(g.gettaginfo_right, right);
  SetGlobalVector(g.gettaginfo_up, up);

  const int en = PRVM_NUM_FOR_EDICT(e);
  switch (code) {
    case CL_TAG_WORLD: VM_ReportWarning("gettagindex: can't affect world entity\n"); break;
    case CL_TAG_FREE: VM_ReportWarning("gettagindex: can't affect free entity\n"); break;
    case CL_TAG_NO_MODEL:
      Con_DevPrintFormat("CL_GetTagMatrix(entity #%i): null or non-precached model\n", en);
      break;
    case CL_TAG_NO_TAG:
      Con_DevPrintFormat("CL_GetTagMatrix(entity #%i): model has no tag with requested index %i\n", en, n);
      break;
    case CL_TAG_RUNAWAY: Con_DevPrintFormat("CL_GetTagMatrix(entity #%i): runaway loop at attachment chain\n", en); break;
    default: break;
  }
}

}  // namespace

// Programs call these builtins by number, so the numbers must stay as they are.
void CSB_RegisterTags(CsBuiltinTable* table) {
  CSB_Set(table, 443, VM_CL_setattachment);
  CSB_Set(table, 451, VM_CL_gettagindex);
  CSB_Set(table, 452, VM_CL_gettaginfo);
}
