// Client-program entities: the entity stream from the server, the per-frame
// think and pre-draw calls and the render entities made from them.
#include <cstring>

#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "csprogs/cs_tags.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "net/net.h"
#include "render/render.h"
#include "vm/upper/vm_skeleton.h"

namespace {

// Relies on the caller having made the client program current: CSMC_ReadEntities opens an entry
// for that, and the builtins run inside the program's own call.
VmWord* Global(int word) { return prvm_current->globals + word; }

// A field the program does not define counts as zero, so callers may read the vector itself once
// this returns true.
bool FieldVectorNonZero(const VmEdict* e, int offset) {
  return offset >= 0 && (e->fields[offset].f || e->fields[offset + 1].f || e->fields[offset + 2].f);
}

float FieldFloat(const VmEdict* e, int offset) { return offset >= 0 ? e->fields[offset].f : 0; }

// Converting an out-of-range float to an integer is undefined, so the ranges are checked first.
// Negative values pass through a signed integer, which makes -1 all ones. NaN and values too large
// either way give 0.
uint32_t FloatToBits(float v) {
  if (!(v >= 0 && v < 4294967296.0f)) return v < 0 && v > -2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(v)) : 0;
  return static_cast<uint32_t>(v);
}

// Removal, update or creation of the program entity for server entity s.
void ReadOneEntity(int word) {
  VmInstance* prog = prvm_current;
  // The low 15 bits are the server's entity number and the top bit asks for removal: 0x0005
  // creates or updates entity 5, 0x8005 removes it.
  const int s = word & 0x7FFF;
  Global(CSG_SELF)->i = csmc.entity_map[s];
  if (word & 0x8000) {
    // A removal for an entity the program never had runs nothing, but the table entry is cleared
    // either way.
    if (Global(CSG_SELF)->i)
      prog->ExecuteProgram(static_cast<uint32_t>(prog->funcoffsets.CSMC_Ent_Remove),
                           "MC function CSMC_Ent_Remove is missing");
    csmc.entity_map[s] = 0;
    return;
  }
  if (Global(CSG_SELF)->i) {
    // Parameter 0 tells the program whether the entity is new: 0 for one it already has, 1 for the
    // first update below.
    Global(OFS_PARM0)->f = 0;
    prog->ExecuteProgram(static_cast<uint32_t>(prog->funcoffsets.CSMC_Ent_Update),
                         "MC function CSMC_Ent_Update is missing");
    return;
  }
  int number;
  if (prog->funcoffsets.CSMC_Ent_Spawn) {
    // The spawn function gets the server's number with self at 0, and returns the number of the
    // program entity it chose.
    Global(OFS_PARM0)->f = static_cast<float>(s);
    Global(CSG_SELF)->i = 0;
    prog->ExecuteProgram(static_cast<uint32_t>(prog->funcoffsets.CSMC_Ent_Spawn),
                         "MC function CSMC_Ent_Spawn is missing");
    // After an error the return word is not the program's, so nothing may be entered in the table.
    if (!csmc.loaded) return;
    number = Global(OFS_RETURN)->i;
    // The number is checked before it enters entity_map, from where later updates take it as self.
    if (number < 0 || number >= prog->max_edicts) {
      prog->Error("CSMC_Ent_Spawn: bad entity number %i", number);
      return;
    }
  } else {
    // Without a spawn function the engine allocates the entity and stores the server's number in
    // it.
    VmEdict* e = PRVM_ED_Alloc();
    if (!e) return;
    e->fields[CSF_ENTNUM].f = static_cast<float>(s);
    number = PRVM_NUM_FOR_EDICT(e);
  }
  // The table is filled before the first update runs, so a lookup made during that update already
  // finds the entity.
  csmc.entity_map[s] = static_cast<uint16_t>(number);
  Global(CSG_SELF)->i = number;
  Global(OFS_PARM0)->f = 1;
  prog->ExecuteProgram(static_cast<uint32_t>(prog->funcoffsets.CSMC_Ent_Update),
                       "MC function CSMC_Ent_Update is missing");
}

// Calls nest inside the program's own code, so self is put back afterwards. It is left alone after
// an error, when the globals belong to another instance.
void RunEntityFunction(VmEdict* e, int32_t function, const char* missing) {
  int32_t oldself = Global(CSG_SELF)->i;
  Global(CSG_SELF)->i = PRVM_NUM_FOR_EDICT(e);
  prvm_current->ExecuteProgram(static_cast<uint32_t>(function), missing);
  if (csmc.loaded) Global(CSG_SELF)->i = oldself;
}

// Time spent in an entity builtin is not the program's own.
void UncountTime(double start) {
  int32_t f = prvm_current->funcoffsets.CSMC_UpdateView;
  // The index is checked because the program may lack the function, and because after an error the
  // current instance has no functions at all.
  if (f > 0 && f < prvm_current->progs.numfunctions)
    prvm_current->functions[f].totaltime -= Sys_DoubleTime() - start;
}

}  // namespace

// Reads one word per entity until a zero word or the end of the message. Between words the engine
// consumes nothing itself: the program's update function must read exactly its entity's bytes, or
// the following words are misread. False means the program failed on the way.
bool CSMC_ReadEntities() {
  if (!csmc.loaded) {
    Host_RaiseError("CSMC_ReadEntities: CSMC is not loaded");
    return false;
  }
  CsmcEntry entry;
  Global(CSG_TIME)->f = static_cast<float>(cl.time);
  const int32_t oldself = Global(CSG_SELF)->i;
  while (csmc.loaded) {
    // The mask drops the sign extension, so a removal word stays within 0x8000 to 0xFFFF.
    const int word = Msg_GetShort() & 0xFFFF;
    if (msg_read.badread || word == 0) break;
    ReadOneEntity(word);
  }
  if (csmc.loaded) Global(CSG_SELF)->i = oldself;
  return csmc.loaded != 0;
}


void CSMC_Think(VmEdict* e) {
  const int32_t think = e->fields[CSF_THINK].i;
  const float next = e->fields[CSF_NEXTTHINK].f;
  // A time of zero means no think is scheduled. At time 5.1 an entity due at 5.0 runs, while one
  // due at 5.2 waits.
  if (!think || next == 0 || next > Global(CSG_TIME)->f) return;
  // Cleared before the call, so the function can schedule its next think. Clearing it afterwards
  // would wipe that out.
  e->fields[CSF_NEXTTHINK].f = 0;
  RunEntityFunction(e, think, "CSMC_Think: NULL function\n");
}

void CSMC_Predraw(VmEdict* e) {
  const int32_t predraw = e->fields[CSF_PREDRAW].i;
  if (predraw) RunEntityFunction(e, predraw, "CSMC_Predraw: NULL function\n");
}

// The result is the identity whenever this returns false, which lets CL_VM_AddEntity multiply by
// it without testing.
bool CL_VM_AttachmentMatrix(VmEdict* e, Matrix4* out) {
  Matrix4_CreateIdentity(out);
  const int tagfield = prvm_current->fieldoffsets.tag_entity;
  if (tagfield < 0) return false;
  const int parent = e->fields[tagfield].i;
  if (parent <= 0 || parent >= prvm_current->num_edicts) return false;
  const int indexfield = prvm_current->fieldoffsets.tag_index;
  const int tag = indexfield >= 0 ? CSB_FloatToInt(e->fields[indexfield].f) : 0;
  Matrix4 tagmatrix;
  if (CL_GetTagMatrix(&tagmatrix, &prvm_current->edicts[parent], tag) != CL_TAG_OK) return false;
  *out = tagmatrix;
  return true;
}

// Turns a program entity into a render entity. A nonzero number uses the entity's own slot, kept
// between frames. Zero takes a temporary one, so the same entity can be added several times in a
// frame.
bool CL_VM_AddEntity(VmEdict* e, int number) {
  VmInstance* prog = prvm_current;
  const VmFieldOffsets& f = prog->fieldoffsets;
  Model* model = CL_ModelForEdict(e);
  if (!model) return false;
  RenderEntity* r;
  if (number) {
    RenderScene* scene = &r_view.scene;
    if (scene->entity_count >= scene->entity_capacity || number >= cl.vm_render_entity_capacity) return false;
    r = &cl.vm_render_entities[number];
    scene->entities[scene->entity_count++] = r;
    // The slot still holds the last frame's values, so these go back to their defaults before the
    // program's fields are applied.
    r->flags = 0;
    r->entity_number = number + CSMC_ENTITY_BASE;
    r->alpha = 1;
    r->scale = 1;
    for (int k = 0; k < 3; k++) r->colormod[k] = r->glowmod[k] = 1;
    r->allow_decals = true;
  } else {
    r = CL_AllocTempRenderEntity(0);
    if (!r) return false;
  }
  r->model = model;
  r->skin = CSB_FloatToInt(e->fields[CSF_SKIN].f);
  r->effects |= static_cast<uint32_t>(model->effect_flags);

  const int renderflags = CSB_FloatToInt(FieldFloat(e, f.renderflags));
  // Zero in a field means unset: an alpha of 0 leaves the default rather than hiding the entity.
  // Scale and the two colour vectors follow the same rule.
  if (FieldFloat(e, f.alpha)) r->alpha = FieldFloat(e, f.alpha);
  float scale = 1;
  if (FieldFloat(e, f.scale)) scale = r->scale = FieldFloat(e, f.scale);
  if (FieldVectorNonZero(e, f.colormod))
    for (int k = 0; k < 3; k++) r->colormod[k] = e->fields[f.colormod + k].f;
  if (FieldVectorNonZero(e, f.glowmod))
    for (int k = 0; k < 3; k++) r->glowmod[k] = e->fields[f.glowmod + k].f;
  if (e->fields[CSF_EFFECTS].f) r->effects |= FloatToBits(e->fields[CSF_EFFECTS].f);

  Matrix4 attachment;
  CL_VM_AttachmentMatrix(e, &attachment);
  // A colour that is still zero in all three parts is taken as unset and becomes 1.
  if (!r->colormod[0] && !r->colormod[1] && !r->colormod[2])
    for (int k = 0; k < 3; k++) r->colormod[k] = 1;
  if (!r->glowmod[0] && !r->glowmod[1] && !r->glowmod[2])
    for (int k = 0; k < 3; k++) r->glowmod[k] = 1;

  Matrix4 placement;
  const float* origin = &e->fields[CSF_ORIGIN].f;
  // With this flag the axes come from the program's direction globals instead of the entity's
  // angles, with right negated to give left.
  if (renderflags & 16) {
    float forward[3], left[3], up[3];
    for (int k = 0; k < 3; k++) {
      forward[k] = Global(CSG_V_FORWARD + k)->f;
      left[k] = -Global(CSG_V_RIGHT + k)->f;
      up[k] = Global(CSG_V_UP + k)->f;
    }
    Matrix4_FromVectors(&placement, forward, left, up, origin);
    Matrix4_Scale(&placement, scale, 1);
  } else {
    float pitch = e->fields[CSF_ANGLES].f;
    // Alias models take the opposite pitch, so 30 is passed on as -30.
    if (model->type == MODEL_ALIAS) pitch = -pitch;
    Matrix4_CreateFromOriginAnglesScale(&placement, origin[0], origin[1], origin[2], pitch,
                                        e->fields[CSF_ANGLES + 1].f, e->fields[CSF_ANGLES + 2].f, scale);
  }

  ClientEdictPrivate* p = CL_EdictPrivate(e);
  CL_RefreshEdictAnimation(e, model);
  if (f.shadertime >= 0) r->shader_time = e->fields[f.shadertime].f;

  // The placement is relative to the tag. For an unattached entity the first matrix is the
  // identity and the placement stands alone.
  Matrix4_Concat(&r->matrix, &attachment, &placement);
  if ((renderflags & 64) && prog->globaloffsets.transparent_offset >= 0)
    r->transparent_offset = Global(prog->globaloffsets.transparent_offset)->f;

  // The program's flag bits are translated one by one, and two of them share a target bit: a value
  // of 5 sets 0x4 and 0x100000.
  if (renderflags & 1) r->flags |= 0x4 | 0x100000;
  if (renderflags & 2) r->flags |= 0x8;
  if (renderflags & 128) r->flags |= 0x40;
  if (renderflags & 4) r->flags |= 0x100000;
  if (renderflags & 8) r->flags |= 0x200000;

  const int colormap = CSB_FloatToInt(e->fields[CSF_COLORMAP].f);
  // Zero or less means no colormap. From 1 to maxclients the value is a player, so 3 uses the
  // colours in scoreboard slot 2. Anything above is passed on as it is.
  if (colormap <= 0)
    CL_ApplyColormap(r, -1);
  else if (colormap <= cl.maxclients && cl.scoreboard)
    CL_ApplyColormap(r, cl.scoreboard[colormap - 1].colors);
  else
    CL_ApplyColormap(r, colormap);

  // These three bits are decided afresh below, so none may be left over.
  r->flags &= ~0x70000u;
  if (!r_fullbright.integer) {
    if ((r->effects & 0x200) || (renderflags & 256)) {
      if (r_equalize_entities_fullbright.integer) r->flags |= 0x80000 | 0x20000;
    } else {
      r->flags |= 0x20000;
    }
  }
  if (!(r->effects & 0x3020) && r->alpha >= 1 && !(renderflags & 512)) {
    if (r->flags & 0x4) {
      r->flags |= 0x40000;
    } else if (r->flags & 0x8) {
      // The variable is looked up by name and may not exist, which counts as off.
      const Cvar* noshadow = Cvar_Lookup("cl_noplayershadow");
      if (!cl.intermission && cls.protocol != PROTOCOL_RAVURORIZUZU && !(noshadow && noshadow->integer))
        r->flags |= 0x10000;
    } else {
      r->flags |= 0x10000;
    }
  }
  // These lines come after the choices above, so the bits they set hold whatever was decided
  // there.
  if (r->flags & 0x4) r->flags |= 0x40000;
  if (r->effects & 0x10000) r->flags |= 0x40000;
  if (r->effects & 0x2000) r->flags |= 0x100000;
  if (r->effects & 0x20) r->flags |= 0x200000;
  if (r->effects & 0x8000) r->flags |= 0x400000;
  // Tested last, because the bit can come from the program's flags or from the effects.
  if (r->flags & 0x200000) r->allow_decals = false;

  for (int i = 0; i < 4; i++) {
    r->frame_groups[i].frame = p->framegroupblend[i].frame;
    r->frame_groups[i].lerp = p->framegroupblend[i].lerp;
    r->frame_groups[i].start = p->framegroupblend[i].start;
  }
  CL_PrepareRenderEntity(r);
  // Copied after CL_PrepareRenderEntity, so the program's own blend is what remains in the render
  // entity.
  for (int i = 0; i < MAX_FRAMEBLENDS; i++) {
    r->frame_blend[i].subframe = p->frameblend[i].subframe;
    r->frame_blend[i].lerp = p->frameblend[i].lerp;
  }
  // A skeleton is used just with a model that has bones.
  r->skeleton = p->skeleton && model->bone_count > 0 ? static_cast<Skeleton*>(p->skeleton) : nullptr;
  return true;
}

void VM_CL_R_AddEntities() {
  VM_CheckParmCount(1, 1, "VM_CL_R_AddEntities");
  const double start = Sys_DoubleTime();
  const int mask = CSB_FloatToInt(Global(OFS_PARM0)->f);
  CL_LinkNetworkEntities(mask & 3);
  CL_LinkStaticEntities();
  Global(CSG_TIME)->f = static_cast<float>(cl.time);
  // The count is read again on each turn, so entities spawned by a think function are visited in
  // the same pass. Entity 0, the world, is left out.
  for (int i = 1; csmc.loaded && i < prvm_current->num_edicts; i++) {
    VmEdict* e = &prvm_current->edicts[i];
    if (e->priv->free) continue;
    CSMC_Think(e);
    // The think function may have removed the entity or ended the program, and the same holds for
    // the predraw call below.
    if (!csmc.loaded || e->priv->free) continue;
    CSMC_Predraw(e);
    if (!csmc.loaded || e->priv->free) continue;
    // The mask is read after predraw, which can therefore still change it. Any shared bit is
    // enough: a mask of 3 adds an entity with drawmask 2 but not one with 4.
    if (mask & CSB_FloatToInt(e->fields[CSF_DRAWMASK].f)) CL_VM_AddEntity(e, i);
  }
  UncountTime(start);
}

// Adds one entity at once, with neither think nor predraw and whatever its drawmask. The world and
// numbers out of range are ignored.
void VM_CL_R_AddEntity() {
  VM_CheckParmCount(1, 1, "VM_CL_R_AddEntity");
  const double start = Sys_DoubleTime();
  const int number = Global(OFS_PARM0)->i;
  if (number > 0 && number < prvm_current->num_edicts) CL_VM_AddEntity(&prvm_current->edicts[number], 0);
  UncountTime(start);
}
