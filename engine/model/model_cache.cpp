// The model cache: the records of every model by name, loading and
// reloading through the format loaders, the purge across map changes, the
// renderer-module hooks and the commands modellist and modelprecache.
#include <strings.h>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "effects/effects.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "model/model_animated.h"
#include "render/gl_backend.h"
#include "render/render.h"

// Keeps a record for each pair of model name and parent name, and fills it from disk on demand.
// Mod_ForName finds or creates a record; Mod_LoadModelRecord reads the file, compares its checksum
// with the stored one and lets Dispatch hand the bytes to the first matching row of mod_loaders.
// The compile steps that follow reach the model through loading_model, so it is set before a
// loader runs. To purge, Mod_ClearUsedFlags drops the used marks, lookups and loads set them
// again, and Mod_UnloadUnusedModels frees what stayed unmarked. Mod_InitModels must run first,
// because it creates the pool and the array behind all of this.
Model* loading_model;

Cvar r_mipskins = {CVAR_SAVE, "r_mipskins", "0",
                   "mipmaps model skins so they render faster in the distance and do not display noise artifacts, "
                   "can cause discoloration of skins if they contain undesirable border colors"};

static MemPool* mod_mempool;
// An index below the used span may have no live record, so walks over the array test the pointer
// before they use it.
static MemExpandableArray mod_models;

// How a loader row recognises its files. Each later format fills its row's
// loader; a row without one reports the format as unsupported.
enum LoaderMatch : int { MATCH_EXTENSION, MATCH_MAGIC, MATCH_NAME_SUFFIX, MATCH_VERSION };

// Rows are tried in table order and the first match decides.
struct LoaderRow {
  LoaderMatch match;
  const char* key;    // extension, magic bytes or name suffix
  // Extension rows compare the whole string and do not read this length. The value 16 for
  // NIGHTFORGEMODEL is its 15 letters plus the NUL, while KORVANIMODEL matches on its 12 letters
  // alone.
  size_t keylength;   // bytes of key that must match (a magic's NUL included)
  int32_t version;    // first little-endian word, for MATCH_VERSION
  ModelLoader load;   // none until the format lands
};

static constexpr LoaderRow mod_loaders[] = {
    {MATCH_EXTENSION, "obj", 3, 0, Mod_OBJ_Load},           // OBJ text meshes
    {MATCH_MAGIC, "KVPO", 4, 0, Mod_MDL_Load},              // MDL
    {MATCH_MAGIC, "KVP2", 4, 0, Mod_MD2_Load},              // MD2
    {MATCH_MAGIC, "KVP3", 4, 0, Mod_KVP3_Load},             // MD3
    {MATCH_MAGIC, "KVSP", 4, 0, Mod_KVSP_Load},             // sprites
    {MATCH_MAGIC, "KVS2", 4, 0, Mod_KVS2_Load},             // second-generation sprites
    {MATCH_MAGIC, "KBSP", 4, 0, Mod_KBSP_Load},             // third-generation maps
    {MATCH_MAGIC, "KORVANIMODEL", 12, 0, Mod_KORVANIMODEL_Load},      // skeletal
    {MATCH_MAGIC, "NIGHTFORGEMODEL", 16, 0, Mod_NIGHTFORGEMODEL_Load},  // skeletal
    {MATCH_MAGIC, "ACTRHEAD", 8, 0, Mod_PSKMODEL_Load},               // ActorX
    {MATCH_MAGIC, "INTERMORVOMODEL", 16, 0, Mod_INTERMORVOMODEL_Load},  // skeletal
    {MATCH_NAME_SUFFIX, ".map", 4, 0, Mod_MAP_Load},        // map sources
    {MATCH_VERSION, nullptr, 0, 29, Mod_M1BSP_Load},        // first-generation maps
    {MATCH_VERSION, nullptr, 0, 30, Mod_M1BSP_Load},
};

static bool LoaderMatches(const LoaderRow& row, const char* name, const unsigned char* data, int64_t size,
                          int32_t firstword) {
  switch (row.match) {
    case MATCH_EXTENSION: {
      const char* extension = FS_ExtensionOf(name);
      return extension && strcasecmp(extension, row.key) == 0;
    }
    case MATCH_MAGIC:
      // The size test comes first so that memcmp never reads past a short file: 10 bytes cannot
      // match a 12-byte key.
      return size >= static_cast<int64_t>(row.keylength) && memcmp(data, row.key, row.keylength) == 0;
    case MATCH_NAME_SUFFIX: {
      size_t length = strlen(name);
      // Unlike the extension match, this one is case-sensitive. The length test keeps the compared
      // pointer from starting before the name.
      return length > 3 && length >= row.keylength && strcmp(name + length - row.keylength, row.key) == 0;
    }
    case MATCH_VERSION:
      return size >= 4 && firstword == row.version;
  }
  return false;
}

// Runs before the loader, so a missing or unsupported file still leaves a box 32 units wide around
// the origin.
static void SetDefaultBounds(Model* model) {
  for (int i = 0; i < 3; i++) {
    model->box_mins[i] = model->yaw_box_mins[i] = model->rotated_box_mins[i] = -16;
    model->box_maxs[i] = model->yaw_box_maxs[i] = model->rotated_box_maxs[i] = 16;
  }
  model->radius = 16;
}

static void Mod_NullRender(RenderEntity*) {}

uint32_t Mod_ModelSpan() { return Mem_ExpandableArray_UsedSpan(&mod_models); }

Model* Mod_ModelAt(uint32_t index) { return static_cast<Model*>(Mem_ExpandableArray_LookupIndex(&mod_models, index)); }

void Mod_InitModels() {
  mod_mempool = MEM_ALLOCPOOL("modelinfo", 0, nullptr);
  Mem_ExpandableArray_Setup(&mod_models, mod_mempool, sizeof(Model), 16);
  Mod_InitBrushModels();
  Mod_InitAliasModels();
  Mod_InitSprites();
  Cvar_RegisterVariable(&r_mipskins);
  // The lighting code's world-light settings, which the light sampler of
  // mod_generatelightmaps reads.
  R_Shadow_InitWorldLights();
  for (Cvar& variable : mod_generatelightmaps_cvars) Cvar_RegisterVariable(&variable);
  Cmd_AddCommand("modellist", Mod_ListModels_f, "prints a list of loaded models");
  Cmd_AddCommand("modelprecache", Mod_PrecacheModel_f, "load a model");
  Cmd_AddCommand("mod_generatelightmaps", Mod_RegenerateLightmaps_f, "rebuilds lighting on current worldmodel");
  Cmd_AddCommand("modeldecompile", Mod_DecompileModel_f, "exports a model in several formats for editing purposes");
}

void Mod_RegisterRenderModule() {
  R_RegisterModule("Models", Mod_RenderStart, Mod_RenderShutdown, Mod_RenderNewMap);
}

// Looks for an exact, case-sensitive name under the same parent and marks a hit as used. A miss
// creates a record that is not loaded yet; the caller passes it to Mod_LoadModelRecord to fill it.
Model* Mod_ForName(const char* name, const char* parentname) {
  if (!parentname) parentname = "";
  if (!name) name = "";
  Host_EnsureVideoStarted();
  if (!name[0]) Host_RaiseError("Mod_ForName: NULL name");
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->name[0] || strcmp(model->name, name) != 0) continue;
    // Submodel names repeat between maps: "*1" under two different maps must give two records. A
    // record without a parent matches just a request without one.
    bool sameparent = model->parent ? parentname[0] && strcmp(model->parent->name, parentname) == 0 : !parentname[0];
    if (sameparent) {
      model->is_used = 1;
      return model;
    }
  }
  Model* model = static_cast<Model*>(Mem_ExpandableArray_TakeRecord(&mod_models));
  Text_Snprintf(model->name, sizeof(model->name), "%s", name);
  // The recursion goes one level deep, because the parent is itself requested without a parent.
  model->parent = parentname[0] ? Mod_ForName(parentname, nullptr) : nullptr;
  model->is_loaded = 0;
  model->is_used = 1;
  return model;
}

Model* Mod_LoadModel(const char* name, int crash, int checkdisk, const char* parentname) {
  return Mod_LoadModelRecord(Mod_ForName(name, parentname), crash, checkdisk);
}

// Frees what the record holds, keeping its name, parent and used mark.
static void Mod_UnloadModel(Model* model) {
  if (developer_loading.integer) Con_PrintFormat("unloading model %s\n", model->name);
  // The memset below wipes the whole record, so its identity is copied out first. The record keeps
  // its address, and pointers held by others go on naming the same model.
  char name[MODEL_NAME_SIZE];
  memcpy(name, model->name, sizeof(name));
  Model* parent = model->parent;
  int32_t used = model->is_used;
  // A submodel clone copies its map's buffer handles but owns none of them.
  if (model->memory_pool) {
    // The buffer handles live in the record itself, so they have to be released before it is
    // cleared.
    if (model->elements32_buffer) R_Mesh_FreeBufferObject(model->elements32_buffer);
    if (model->elements16_buffer) R_Mesh_FreeBufferObject(model->elements16_buffer);
    if (model->vertex_buffer) R_Mesh_FreeBufferObject(model->vertex_buffer);
    if (model->texture_pool) R_FreeTexturePool(&model->texture_pool);
    MEM_FREEPOOL(&model->memory_pool);
  }
  memset(model, 0, sizeof(*model));
  memcpy(model->name, name, sizeof(name));
  model->parent = parent;
  model->is_used = used;
  model->is_loaded = 0;
}

// Builds the model named "null" without a file or a pool: an empty box and a Render slot that
// draws nothing. Marking it loaded keeps Mod_LoadModelRecord from building it again until it is
// unloaded.
static void MakeNullModel(Model* model) {
  if (model->memory_pool) Mod_UnloadModel(model);
  if (developer_loading.integer) Con_PrintFormat("loading model %s\n", model->name);
  model->format_name = "null";
  model->file_crc = -1;
  model->type = MODEL_NULL;
  model->Render = Mod_NullRender;
  for (int i = 0; i < 3; i++) {
    model->box_mins[i] = model->yaw_box_mins[i] = model->rotated_box_mins[i] = 0;
    model->box_maxs[i] = model->yaw_box_maxs[i] = model->rotated_box_maxs[i] = 0;
  }
  model->frame_count = 2;
  model->skin_count = 1;
  model->is_loaded = 1;
}

static void Dispatch(Model* model, const unsigned char* data, int64_t size) {
  // A file shorter than four bytes gives 0, which no version row uses.
  int32_t firstword = size >= 4 ? Bytes_LittleLong(data) : 0;
  for (const LoaderRow& row : mod_loaders) {
    if (!LoaderMatches(row, model->name, data, size, firstword)) continue;
    // A row that matches but has no loader ends the search, and the format is reported as
    // unsupported.
    if (row.load) {
      row.load(model, data, data + size);
      return;
    }
    break;
  }
  Con_PrintFormat("Mod_LoadModel: model \"%s\" is of unknown/unsupported type\n", model->name);
}

static void ApplyFrameGroupsFile(Model* model) {
  // The 16 spare bytes hold the 12 characters of ".framegroups" and the NUL, so a name of full
  // length still fits.
  char path[MODEL_NAME_SIZE + 16];
  if (Text_Snprintf(path, sizeof(path), "%s.framegroups", model->name) < 0) return;
  unsigned char* text = FS_LoadFile(path, Mem_TemporaryPool, true, nullptr);
  if (!text) return;
  Mod_ApplyFrameGroups(model, reinterpret_cast<const char*>(text));
  MEM_FREE(text);
}

Model* Mod_LoadModelRecord(Model* model, int crash, int checkdisk) {
  model->is_used = 1;
  // A leading "*" names a submodel of a map, not a file, so there is nothing to read from disk.
  if (model->name[0] == '*') return model;
  if (strcmp(model->name, "null") == 0) {
    if (!model->is_loaded) MakeNullModel(model);
    return model;
  }
  // Without checkdisk a loaded model costs no file access; with it the file is read again and its
  // checksum decides.
  if (model->is_loaded) {
    if (!checkdisk) return model;
    if (developer.integer) Con_DevPrintFormat("checking model %s\n", model->name);
  }

  int64_t size = 0;
  unsigned char* data = FS_LoadFile(model->name, Mem_TemporaryPool, true, &size);
  int32_t crc = 0;
  if (data) {
    crc = Crc16_Block(data, static_cast<size_t>(size));
    // Both tests are needed: an unloaded record has a checksum of 0, which a real file may have as
    // well.
    if (crc == model->file_crc && model->is_loaded) {
      MEM_FREE(data);
      return model;
    }
    model->is_loaded = 0;
  } else if (model->is_loaded) {
    return model;  // keeps what it had when the file disappeared
  }

  if (developer_loading.integer) Con_PrintFormat("loading model %s\n", model->name);
  SCR_LoadingStackPush(true, model->name, 1);
  // A changed file has just cleared is_loaded, so here the pool is what shows that old data must
  // be freed.
  if (model->is_loaded || model->memory_pool) Mod_UnloadModel(model);

  // Set after the unload, which would have wiped it.
  model->file_crc = crc;
  model->is_used = 1;
  model->is_loaded = 0;
  SetDefaultBounds(model);
  // The shaders are in place before a loader runs. Mod_RenderShutdown frees them, so the first
  // load after a restart reads them again.
  if (!Mod_M3ShadersLoaded()) Mod_LoadM3Shaders();

  if (!data) {
    // Even with crash set, a missing file is just a console message.
    if (crash) Con_PrintFormat("Mod_LoadModel: %s not found\n", model->name);
  } else {
    model->memory_pool = MEM_ALLOCPOOL(model->name, 0, nullptr);
    loading_model = model;
    Dispatch(model, data, size);
    // The file buffer goes as soon as the loader returns, so a loader must copy whatever the model
    // keeps.
    MEM_FREE(data);
    Mod_UpdateTextureFlags(model);
    ApplyFrameGroupsFile(model);
    Mod_BuildVBOs();
  }

  // Set even when the file was missing or unsupported, so that later calls do not search the disk
  // each time. A call with checkdisk still tries again.
  model->is_loaded = 1;
  SCR_LoadingStackPop(false);
  return model;
}

// Opens a purge: the models still wanted must be requested again before Mod_UnloadUnusedModels
// runs.
void Mod_ClearUsedFlags() {
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (model && model->name[0]) model->is_used = 0;
  }
}

void Mod_UnloadUnusedModels() {
  uint32_t span = Mod_ModelSpan();
  // A submodel lives on its parent's arrays: it goes when its parent goes,
  // so no record that stays names a freed parent.
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    // One pass is enough in whatever order the records lie, since a parent made by Mod_ForName has
    // no parent of its own.
    if (model && model->name[0] && model->parent && !model->parent->is_used) model->is_used = 0;
  }
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->name[0] || model->is_used) continue;
    Mod_UnloadModel(model);
    Mem_ExpandableArray_FreeRecord(&mod_models, model);
  }
}

static void LoadAllUsed(const char* item, int checkdisk) {
  SCR_LoadingStackPush(false, item, 1);
  uint32_t span = Mod_ModelSpan();
  int count = 0;
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    // The filter is the same as in the loading loop, so the progress shares add up to 1: four
    // models take 0.25 each.
    if (model && model->is_used && model->name[0] && model->name[0] != '*') count++;
  }
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->is_used || !model->name[0] || model->name[0] == '*') continue;
    SCR_LoadingStackPush(true, model->name, 1.0f / static_cast<float>(count));
    Mod_LoadModelRecord(model, 1, checkdisk);
    SCR_LoadingStackPop(false);
  }
  SCR_LoadingStackPop(false);
}

void Mod_RenderStart() { LoadAllUsed("Loading models", 0); }

void Mod_ReloadAllModels() { LoadAllUsed("Reloading models", 1); }

void Mod_RenderShutdown() {
  Mod_Alias_FreeScratch();
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    // The is_loaded test also catches records without a pool, such as the null model. Names and
    // used marks survive, which lets Mod_RenderStart load the same models again.
    if (model && (model->is_loaded || model->memory_pool)) Mod_UnloadModel(model);
  }
  Mod_FreeM3Shaders();
}

void Mod_RenderNewMap() {
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->memory_pool) continue;
    for (int32_t t = 0; model->textures && t < model->texture_count; t++) {
      const ModelTexture& texture = model->textures[t];
      // The second limit keeps the walk inside the fixed array when the stored count is larger.
      for (int32_t f = 0; f < texture.skinframe_count && f < MODELTEXTURE_MAX_FRAMES; f++)
        R_Skin_MarkUsed(texture.skinframes[f]);
      for (int32_t f = 0; f < texture.backgroundskinframe_count && f < MODELTEXTURE_MAX_FRAMES; f++)
        R_Skin_MarkUsed(texture.backgroundskinframes[f]);
    }
    R_Skin_MarkUsed(model->sky_solid_skin);
    R_Skin_MarkUsed(model->sky_alpha_skin);
  }
  if (!cl_stainmaps_clearonload.integer) return;
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->memory_pool || !model->surfaces) continue;
    for (int32_t s = 0; s < model->all_surface_count; s++) {
      SurfaceLightmapInfo* info = model->surfaces[s].lightmap_info;
      if (!info || !info->stain_samples || info->extents[0] < 0 || info->extents[1] < 0) continue;
      // One sample for each 16 units plus one, three bytes a sample: extents of 32 by 48 give 3 *
      // 4 * 3 = 36 bytes.
      int64_t bytes = (static_cast<int64_t>(info->extents[0] >> 4) + 1) * ((info->extents[1] >> 4) + 1) * 3;
      memset(info->stain_samples, 255, static_cast<size_t>(bytes));
      if (model->m1_lightmap_update_flags) model->m1_lightmap_update_flags[s] = 1;
    }
  }
}

void Mod_ListModels_f() {
  Con_PrintText("Loaded models:\n");
  uint32_t span = Mod_ModelSpan();
  for (uint32_t i = 0; i < span; i++) {
    Model* model = Mod_ModelAt(i);
    if (!model || !model->name[0] || model->name[0] == '*') continue;
    // Rounds up to whole KiB, so 1025 bytes show as 2K; a record without a pool shows 0K.
    int kib = model->memory_pool ? static_cast<int>((static_cast<int64_t>(model->memory_pool->totalsize) + 1023) / 1024)
                                 : 0;
    if (model->submodel_count)
      Con_PrintFormat("%4iK %s (%i submodels)\n", kib, model->name, model->submodel_count);
    else
      Con_PrintFormat("%4iK %s\n", kib, model->name);
  }
}

void Mod_PrecacheModel_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: modelprecache <filename>\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  // A "*" name needs the current world as its parent to find the right record. With crash at 0, a
  // missing file is not reported.
  Mod_LoadModelRecord(Mod_ForName(name, name[0] == '*' ? CL_WorldModelName() : nullptr), 0, 1);
}
