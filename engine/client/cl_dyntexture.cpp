// Registry of "_dynamic/" texture names: each name maps to the texture
// currently linked to it, the renderer's grey texture until something
// links one. Entries are never removed; unlinking links the grey again.
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "hud/draw.h"
#include "render/r_skin.h"
#include "render/render.h"
#include "render/r_textures.h"

namespace {
constexpr int MAX_DYNTEXTURES = 64;
constexpr char kPrefix[] = "_dynamic/";

struct DynTextureEntry {
  char name[160];          // begins with "_dynamic/"
  RenderTexture* texture;  // what the name shows now
};

DynTextureEntry dyntextures[MAX_DYNTEXTURES];
int numdyntextures;

bool IsDynamicName(const char* name) { return name && !strncmp(name, kPrefix, sizeof(kPrefix) - 1); }

// The entry of a name, made with the grey texture when new; null for a
// name that is not dynamic or a full table.
DynTextureEntry* FindOrCreate(const char* name) {
  if (!IsDynamicName(name)) return nullptr;
  for (int i = 0; i < numdyntextures; i++)
    if (!strcmp(dyntextures[i].name, name)) return &dyntextures[i];
  if (numdyntextures == MAX_DYNTEXTURES) return nullptr;
  DynTextureEntry* e = &dyntextures[numdyntextures++];
  strncpy(e->name, name, sizeof(e->name) - 1);
  e->name[sizeof(e->name) - 1] = 0;
  e->texture = r_texture_blankgrey128;
  return e;
}
}  // namespace

RenderTexture* CL_DynTextureLookup(const char* name) {
  DynTextureEntry* e = FindOrCreate(name);
  return e ? e->texture : nullptr;
}

void CL_LinkDynTexture(const char* name, RenderTexture* texture) {
  if (!IsDynamicName(name)) Con_PrintFormat("cl_finddyntexture: Bad dynamic texture name '%s'\n", name ? name : "");
  DynTextureEntry* e = FindOrCreate(name);
  if (!e) {
    Con_PrintText("CL_LinkDynTexture: internal error in cl_finddyntexture!\n");
    return;
  }
  if (e->texture == texture) return;
  e->texture = texture;
  if (CachePic* pic = Draw_CachePic(e->name, PIC_LOAD_ON_DEMAND)) {
    pic->texture = texture;
    pic->width = texture ? R_GetTextureWidth(texture) : 0;
    pic->height = texture ? R_GetTextureHeight(texture) : 0;
  }
  // Zero compare values: no loader takes the frame for a cached skin.
  for (SkinFrame* frame = R_Skin_FindNextByName(nullptr, e->name); frame;
       frame = R_Skin_FindNextByName(frame, e->name)) {
    frame->base = texture;
    frame->comparewidth = frame->compareheight = frame->comparecrc = 0;
  }
}

void CL_ResetDynTextureLink(const char* name) { CL_LinkDynTexture(name, r_texture_blankgrey128); }
