// The client's two records: the program-long `cls` and the per-level `cl`,
// the level reset, the growth of the entity arrays, the frame's temporary
// render entities and the derived fields of a render entity.
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "effects/effects.h"
#include "host/host.h"
#include "host/palette.h"
#include "csprogs/csprogs.h"
#include "model/model.h"
#include "sound/sound.h"

// Splits client memory into two lifetimes: `cls` holds the pools and lasts, while `cl` is wiped by
// the level reset and its arrays come from the level pool. The reset has to run before entity
// numbers can grow the entity array, whereas the scene's lists live in the permanent pool and
// survive it. Growth copies an array into a larger block and frees the old one, so a pointer into
// it must be fetched again afterwards. Render entities get their bounds, scale and blend weights
// derived from matrix, model and frame groups in a last step, after those inputs are set.
ClientStatic cls;
ClientState cl;

enum : int { ENTITY_GROWTH = 256 };


// Gives a slot three complete states before any update reaches it; the render entity and the
// interpolation fields are not touched here.
static void CL_SetDefaultStates(ClientEntity* first, int count) {
  for (int i = 0; i < count; i++) {
    first[i].baseline = defaultstate;
    first[i].previous = defaultstate;
    first[i].current = defaultstate;
  }
}

// The block belongs to the level pool, so emptying that pool releases it without a separate
// MEM_FREE.
template <typename T>
static T* CL_LevelArray(int count) {
  return static_cast<T*>(MEM_ALLOC(cls.level_pool, sizeof(T) * static_cast<size_t>(count)));
}

// Creates a pool only if it is missing, so calling this before an allocation is harmless whatever
// ran earlier.
static void CL_EnsurePools() {
  if (!cls.permanent_pool) cls.permanent_pool = MEM_ALLOCPOOL("client (long term memory)", 0, nullptr);
  if (!cls.level_pool) cls.level_pool = MEM_ALLOCPOOL("client (per-level memory)", 0, nullptr);
}

void CL_ResetLevelState() {
  CL_VM_ShutDown();
  CL_EnsurePools();
  // The pool is emptied before `cl` is cleared: the first frees the arrays in bulk, the second
  // drops the pointers that still named them.
  MEM_EMPTYPOOL(cls.level_pool);
  memset(&cl, 0, sizeof(cl));
  S_StopAllChannels();

  // Both ends of the zoom interpolation start at 1, so any blend of them gives 1 until the server
  // sends a zoom.
  cl.server_view_zooms[0] = cl.server_view_zooms[1] = 1;
  cl.sensitivity_scale = 1;
  cl.vm_draw_world = cl.vm_draw_status_bar = cl.vm_draw_crosshair = true;
  // `statsf` views the same storage as `stats`, so a float stat and an integer stat of one index
  // share their bits. The memset cleared the pointer, hence the new assignment.
  cl.statsf = reinterpret_cast<float*>(cl.stats);
  cl.movevars_timescale = 1;

  cl.entity_capacity = 256;
  // Zero here makes the first CL_ExpandRenderEntities call allocate the array.
  cl.vm_render_entity_capacity = 0;
  cl.static_entity_capacity = 256;
  cl.sprite_effect_capacity = 256;
  cl.beam_capacity = 256;
  cl.light_flash_capacity = 256;
  cl.light_style_capacity = MAX_LIGHTSTYLES;
  cl.collision_entity_capacity = MAX_EDICTS;
  cl.particle_capacity = 8192;
  cl.decal_capacity = 8192;
  cl.shown_picture_capacity = 0;

  cl.entities = CL_LevelArray<ClientEntity>(cl.entity_capacity);
  // Sized for MAX_EDICTS from the start, unlike `entities`, so growing the entity array needs no
  // change here.
  cl.entity_active = CL_LevelArray<unsigned char>(cl.collision_entity_capacity);
  cl.static_entities = CL_LevelArray<ClientEntity>(cl.static_entity_capacity);
  cl.sprite_effects = CL_LevelArray<SpriteEffect>(cl.sprite_effect_capacity);
  cl.beams = CL_LevelArray<Beam>(cl.beam_capacity);
  cl.light_flashes = CL_LevelArray<LightFlash>(cl.light_flash_capacity);
  cl.light_styles = CL_LevelArray<LightStyle>(cl.light_style_capacity);
  cl.collision_entities = CL_LevelArray<int>(cl.collision_entity_capacity);
  // Particle and decal records belong to the effects code, which sizes them.
  cl.particles = nullptr;
  cl.decals = nullptr;

  CL_SetDefaultStates(cl.entities, cl.entity_capacity);

  const float crouch_top = game_mode == GAME_LUMORA ? 25.0f : 24.0f;
  const float stand_top = game_mode == GAME_LUMORA ? 45.0f : 24.0f;
  const float mins[3] = {-16, -16, -24};
  memcpy(cl.player_stand_mins, mins, sizeof(mins));
  memcpy(cl.player_crouch_mins, mins, sizeof(mins));
  cl.player_stand_maxs[0] = cl.player_stand_maxs[1] = 16;
  cl.player_stand_maxs[2] = stand_top;
  cl.player_crouch_maxs[0] = cl.player_crouch_maxs[1] = 16;
  cl.player_crouch_maxs[2] = crouch_top;

  R_FreeSkyBox();

  // The world is entity 0, which CL_InterpolateNetworkEntity skips, so its render fields are
  // filled by hand. With no model yet, its bounds come out as 16 units either way around the
  // origin.
  ClientEntity* world = &cl.entities[0];
  world->current.active = 1;
  world->render.model = nullptr;
  cl.world_model = nullptr;
  world->render.alpha = 1;
  world->render.flags = RENDER_SHADOW | RENDER_LIGHT;
  Matrix4_CreateFromOriginAnglesScale(&world->render.matrix, 0, 0, 0, 0, 0, 0, 1);
  world->render.allow_decals = true;
  CL_PrepareRenderEntity(&world->render);

  host_noclip_anglehack = false;
  for (int& sequence : cl.mw_delta_sequence) sequence = -1;
  IN_BestWeapon_ResetTable();
}

// Capacity for `number`, or -1 (reported) when it is out of range.
static int CL_GrownCapacity(int number, const char* name) {
  if (number >= MAX_EDICTS || number < 0) {
    Host_RaiseError("%s: num %i >= %i", name, number, MAX_EDICTS);
    return -1;
  }
  // Rounds up to the next multiple of 256 strictly above the number, so the number itself is a
  // valid index: 255 gives 256, 256 gives 512.
  return (number / ENTITY_GROWTH) * ENTITY_GROWTH + ENTITY_GROWTH;
}

bool CL_ExpandEntities(int number) {
  if (number >= 0 && number < cl.entity_capacity) return true;
  // Entity messages before the server info find no level: a broken or
  // hostile server, refused like any other bad number.
  if (!cl.entities) {
    Host_RaiseError("CL_ExpandEntities: entity %i before the level was set up", number);
    return false;
  }
  const int capacity = CL_GrownCapacity(number, "CL_ExpandEntities");
  if (capacity < 0) return false;
  // The old block is freed only after its records are copied, and just the slots past the old
  // capacity get default states. The new capacity is always larger here, because smaller numbers
  // returned at the top.
  ClientEntity* grown = CL_LevelArray<ClientEntity>(capacity);
  memcpy(grown, cl.entities, sizeof(ClientEntity) * static_cast<size_t>(cl.entity_capacity));
  CL_SetDefaultStates(grown + cl.entity_capacity, capacity - cl.entity_capacity);
  MEM_FREE(cl.entities);
  cl.entities = grown;
  cl.entity_capacity = capacity;
  return true;
}

void CL_ExpandRenderEntities(int number) {
  if (number >= 0 && number < cl.vm_render_entity_capacity) return;
  const int capacity = CL_GrownCapacity(number, "CL_ExpandEntities");
  if (capacity < 0) return;
  // Unlike CL_ExpandEntities this does not need a level array to exist, so it makes sure of the
  // pool itself.
  CL_EnsurePools();
  RenderEntity* grown = CL_LevelArray<RenderEntity>(capacity);
  if (cl.vm_render_entities) {
    memcpy(grown, cl.vm_render_entities, sizeof(RenderEntity) * static_cast<size_t>(cl.vm_render_entity_capacity));
    MEM_FREE(cl.vm_render_entities);
  }
  cl.vm_render_entities = grown;
  cl.vm_render_entity_capacity = capacity;
}

void CL_InitScene() {
  CL_EnsurePools();
  RenderScene* scene = &r_view.scene;
  scene->entity_capacity = MAX_SCENE_ENTITIES;
  scene->entities = static_cast<RenderEntity**>(
      MEM_ALLOC(cls.permanent_pool, sizeof(RenderEntity*) * static_cast<size_t>(scene->entity_capacity)));
  scene->temp_entity_capacity = MAX_TEMP_RENDER_ENTITIES;
  scene->temp_entities = static_cast<RenderEntity*>(
      MEM_ALLOC(cls.permanent_pool, sizeof(RenderEntity) * static_cast<size_t>(scene->temp_entity_capacity)));
  scene->entity_count = 0;
  scene->temp_entity_count = 0;
}

// Takes a record from the frame's pool and lists it in the scene at once, so both limits are
// tested before either count moves. Returns null when either is full. The matrix is left all zero:
// the caller sets matrix and model, then calls CL_PrepareRenderEntity. The record is reused once
// CL_AdvanceWorld resets the counts.
RenderEntity* CL_AllocTempRenderEntity(double shadertime) {
  RenderScene* scene = &r_view.scene;
  if (scene->entity_count >= scene->entity_capacity || scene->temp_entity_count >= scene->temp_entity_capacity)
    return nullptr;
  RenderEntity* render = &scene->temp_entities[scene->temp_entity_count++];
  memset(render, 0, sizeof(*render));
  scene->entities[scene->entity_count++] = render;
  render->shader_time = shadertime;
  render->alpha = 1;
  for (int k = 0; k < 3; k++) render->colormod[k] = render->glowmod[k] = 1;
  return render;
}

// Frame groups to frame weights: each group names one frame of the model.
static void CL_FrameBlendFromGroups(RenderEntity* render) {
  memset(render->frame_blend, 0, sizeof(render->frame_blend));
  int used = 0;
  for (const FrameGroupWeight& group : render->frame_groups) {
    if (group.lerp <= 0 || used >= 8) continue;
    int frame = group.frame;
    const Model* model = render->model;
    if (model && model->frame_scenes && frame >= 0 && frame < model->frame_count) {
      const AnimScene& scene = model->frame_scenes[frame];
      frame = scene.firstframe;
      if (scene.framecount > 1 && scene.framerate > 0) {
        // With firstframe 10, 4 frames at 10 per second and 0.65 seconds elapsed, the step is 6: a
        // looping scene wraps to 2 and shows frame 12, a non-looping one stops at 3 and shows
        // frame 13. A start time in the future counts as step 0.
        const double elapsed = (render->shader_time - group.start) * scene.framerate;
        int step = elapsed > 0 ? static_cast<int>(elapsed) : 0;
        step = scene.loop ? step % scene.framecount : (step < scene.framecount ? step : scene.framecount - 1);
        frame += step;
      }
    }
    render->frame_blend[used].subframe = frame;
    render->frame_blend[used].lerp = group.lerp;
    used++;
  }
  // With no weighted group, frame 0 gets full weight so that the weights do not sum to zero.
  if (!used) render->frame_blend[0].lerp = 1;
}

// Call again after changing the matrix, model, frame groups or shader time; nothing here updates
// itself. The scale is read back from the matrix, so it includes a parent's scale.
void CL_PrepareRenderEntity(RenderEntity* render) {
  Matrix4_Invert_Simple(&render->inverse_matrix, &render->matrix);
  CL_FrameBlendFromGroups(render);
  render->scale = static_cast<float>(Matrix4_ScaleFromMatrix(&render->matrix));
  float origin[3];
  Matrix4_OriginFromMatrix(&render->matrix, origin);
  const Model* model = render->model;
  const float* m = render->matrix.m[0];
  const float *mins = nullptr, *maxs = nullptr;
  if (model) {
    // These terms are nonzero when the z axis is tilted, which needs the box that holds any
    // rotation; the next pair shows yaw alone. The tighter boxes are used when the matrix permits.
    if (m[8] != 0 || m[9] != 0) {
      mins = model->rotated_box_mins;
      maxs = model->rotated_box_maxs;
    } else if (m[1] != 0 || m[4] != 0) {
      mins = model->yaw_box_mins;
      maxs = model->yaw_box_maxs;
    } else {
      mins = model->box_mins;
      maxs = model->box_maxs;
    }
  }
  for (int k = 0; k < 3; k++) {
    render->mins[k] = mins ? origin[k] + render->scale * mins[k] : origin[k] - 16;
    render->maxs[k] = maxs ? origin[k] + render->scale * maxs[k] : origin[k] + 16;
  }
}

void CL_ApplyColormap(RenderEntity* render, int colormap) {
  if (colormap < 0) {
    for (int k = 0; k < 3; k++) render->pants_color[k] = render->shirt_color[k] = 0;
    return;
  }
  // The low four bits pick pants and the next four the shirt: 0x4D gives pants 13 and shirt 4,
  // whose colours start at bytes 39 and 12 of their tables.
  const int pants = colormap & 15, shirt = (colormap >> 4) & 15;
  for (int k = 0; k < 3; k++) {
    render->pants_color[k] = Palette_PantsColormap[pants * 3 + k] * (1.0f / 255.0f);
    render->shirt_color[k] = Palette_ShirtColormap[shirt * 3 + k] * (1.0f / 255.0f);
  }
}

Model* CL_ModelForIndex(int index) {
  if (index >= 1 && index < MAX_MODELS) return cl.model_table[index];
  // Negative indices address the second table from slot 0: -1 is slot 0 and -MAX_MODELS the last.
  // Index 0 means no model.
  if (index <= -1 && index >= -MAX_MODELS) return cl.vm_model_table[-index - 1];
  return nullptr;
}

const char* CL_WorldModelName() { return cl.model_names[1]; }
