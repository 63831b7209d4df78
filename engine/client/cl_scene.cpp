// Scene assembly: fills the frame's render scene with the world, static
// entities, beam segments, sprite effects, network entities with the lights
// they carry, the first-person weapon and MW nails, and computes the light
// style values of the frame. Also keeps the sprite-effect list.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/cl_parse_local.h"
#include "core/args.h"
#include "core/console.h"
#include "core/text.h"
#include "effects/effects.h"
#include "host/palette.h"
#include "model/model.h"

// Everything here lands in r_view.scene, whose arrays have fixed capacities: entities and lights
// are stored as pointers, and what does not fit is left out. CL_LinkSceneEntities drives a frame,
// with the world and static entities first, then beams and sprite effects on temporary render
// entities, then the network entities through CL_ProcessEntityEffects, the weapon and the nails.
// CL_Effect only claims a slot in cl.sprite_effects; CL_LinkSpriteEffects draws that slot on later
// frames and frees it when it has run out. CL_LinkDynamicLights works apart from these and leaves
// its results both in the scene and in two global arrays.
float CL_Setting(const char* name);
void CL_EntityEffectOrigin(const RenderEntity* r, float origin[3]);
int CL_TrailEffect(const RenderEntity* r);

static bool CL_SceneHasRoom() { return r_view.scene.entity_count < r_view.scene.entity_capacity; }

// The scene keeps the pointer and not a copy, so the render entity must stay in place until the
// frame has been drawn. A full scene drops the entity without a message.
static void CL_AppendToScene(RenderEntity* r) {
  RenderScene* scene = &r_view.scene;
  if (scene->entity_count < scene->entity_capacity) scene->entities[scene->entity_count++] = r;
}

// A light at the entity matrix's orientation (scale removed), `radius` wide.
static void CL_AddSceneLight(const Matrix4* placement, const float origin[3], float radius, const float color[3],
                             int style, const char* cubemap, bool shadow, float corona, float ambient, float diffuse,
                             float specular) {
  RenderScene* scene = &r_view.scene;
  // A full light list or a placement that R_RTLight_PlacementValid refuses drops the light before
  // any slot is written.
  if (scene->light_count >= RENDER_SCENE_MAX_LIGHTS || !R_RTLight_PlacementValid(origin, radius)) return;
  Matrix4 matrix;
  // The order matters: normalizing strips the entity's own scale, the origin is then replaced, and
  // the radius becomes the only scale left in the matrix.
  Matrix4_Normalize(&matrix, placement);
  Matrix4_SetOrigin(&matrix, origin[0], origin[1], origin[2]);
  Matrix4_Scale(&matrix, radius, 1);
  // The light's storage in temp_lights has the same index as its pointer in lights, and the count
  // rises only once the light is configured.
  RenderLight* light = &scene->temp_lights[scene->light_count];
  R_RTLight_Configure(light, false, &matrix, color, style, cubemap, shadow, corona, 0.25f, ambient, diffuse, specular,
                      3);
  scene->lights[scene->light_count++] = light;
}

static void CL_SetNeutralTints(RenderEntity* r) {
  for (int k = 0; k < 3; k++) r->colormod[k] = r->glowmod[k] = 1;
}

// ---------------------------------------------------------------------------
// Light styles.

// The frame's style values as model light sampling reads them (the third-
// generation light grid and first-generation light points); normal until
// the first frame is linked.
float light_style_scales[RENDER_LIGHTSTYLES];
// The same scales in fixed point, where 256 stands for the 1.0 of light_style_scales.
unsigned short light_style_values[RENDER_LIGHTSTYLES];
// The constant exists for its initializer, which fills both arrays during static initialization.
// Without it they would start as zeros, and models lit before the first linked frame would be
// black.
static const bool cl_light_styles_normal = [] {
  for (int s = 0; s < RENDER_LIGHTSTYLES; s++) {
    light_style_scales[s] = 1;
    light_style_values[s] = 256;
  }
  return true;
}();

static void CL_PublishLightStyles(const RenderScene* scene) {
  // The sizes are those of the globals, so the scene's arrays must hold RENDER_LIGHTSTYLES
  // elements of the same types.
  memcpy(light_style_scales, scene->lightstyle_values, sizeof(light_style_scales));
  memcpy(light_style_values, scene->lightstyle_fixed, sizeof(light_style_values));
}

void CL_LinkDynamicLights() {
  RenderScene* scene = &r_view.scene;
  // Patterns advance ten characters a second. At time 1.25, t is 12.5, so step is 12 and frac is
  // 0.5.
  const double t = cl.time * 10;
  const double n = std::floor(t);
  const double frac = t - n;
  const long long step = static_cast<long long>(n);
  for (int s = 0; s < RENDER_LIGHTSTYLES; s++) {
    // A missing table, a style past its capacity and an empty pattern all give normal brightness,
    // so the loop always writes every style.
    const LightStyle* style = cl.light_styles && s < cl.light_style_capacity ? &cl.light_styles[s] : nullptr;
    if (!style || style->length <= 0) {
      scene->lightstyle_values[s] = 1;
      scene->lightstyle_fixed[s] = 256;
      continue;
    }
    // A pattern starting with '=' holds a plain number instead of letters. Only the fixed-point
    // value is clamped, before its cast, because converting a double too large for an int is
    // undefined; the float keeps the number as parsed.
    if (style->pattern[0] == '=') {
      const double v = std::atof(style->pattern + 1);
      scene->lightstyle_values[s] = static_cast<float>(v);
      const double clamped = v < 0 ? 0 : v > 65535 ? 65535 : v;  // the text is the server's
      scene->lightstyle_fixed[s] = static_cast<uint16_t>(static_cast<int>(clamped));
      continue;
    }
    const long long length = style->length;
    // The remainder of a negative number is negative in C++, hence the added length and second
    // remainder. At step 0 with length 4, the previous index is ((-1 % 4) + 4) % 4 = 3, the
    // pattern's last character.
    const long long i0 = ((step % length) + length) % length;
    const long long i1 = (((step - 1) % length) + length) % length;
    const int k = style->pattern[i0] - 'a';
    const int l = style->pattern[i1] - 'a';
    // The value moves from the previous letter to the current one as frac rises, so the light
    // reaches a letter at the end of its step. For "am" at time 1.25, i0 is 0 ('a', 0) and i1 is 1
    // ('m', 12), so v is 6 and the float value is 6 * 22 / 256, about 0.52.
    const double v = k * frac + l * (1 - frac);
    scene->lightstyle_values[s] = static_cast<float>(v * 22 / 256);
    // The float value is always blended, the fixed one only with r_lerplightstyles set. In the
    // "am" example it is 132 with blending and 0 without.
    scene->lightstyle_fixed[s] = static_cast<uint16_t>(r_lerplightstyles.integer ? static_cast<int>(v * 22) : k * 22);
  }
  CL_PublishLightStyles(scene);
}

// ---------------------------------------------------------------------------
// Sprite effects.

void CL_Effect(const float origin[3], int modelindex, int startframe, int framecount, float framerate) {
  if (!modelindex) return;
  if (framerate < 1) {
    Con_PrintFormat("CL_Effect: framerate %f is < 1\n", framerate);
    return;
  }
  if (framecount < 1) {
    Con_PrintFormat("CL_Effect: framecount %i is < 1\n", framecount);
    return;
  }
  if (!cl.sprite_effects) return;
  // The first free slot is taken; when every slot is active the new effect is dropped silently.
  for (int i = 0; i < cl.sprite_effect_capacity; i++) {
    SpriteEffect* e = &cl.sprite_effects[i];
    if (e->active) continue;
    e->active = true;
    memcpy(e->origin, origin, sizeof(e->origin));
    e->modelindex = modelindex;
    e->started_at = cl.time;
    e->first_frame = startframe;
    // The stop frame is exclusive: start 3 with count 4 shows frames 3 to 6 and stops at 7.
    e->stop_frame = startframe + framecount;
    e->frames_per_second = framerate;
    e->frame = 0;
    e->prev_frame_time = e->cur_frame_time = cl.time;
    // The count is one past the highest slot in use, not the number of active effects, so free
    // slots may lie below it.
    if (cl.sprite_effect_count < i + 1) cl.sprite_effect_count = i + 1;
    return;
  }
}

static void CL_LinkSpriteEffects() {
  for (int i = 0; i < cl.sprite_effect_count; i++) {
    SpriteEffect* e = &cl.sprite_effects[i];
    if (!e->active) continue;
    // An effect started at 10.0 with first frame 2 and rate 10 is at 4.5 when the time is 10.25:
    // frame 4 and frame 5 at half weight each.
    const double f = (cl.time - e->started_at) * e->frames_per_second + e->first_frame;
    const double floor_f = std::floor(f);
    // The range is tested before the cast because a double outside int's range cannot be
    // converted. The -1 then takes the same way out as a finished effect.
    const int frame = floor_f < -1e9 || floor_f > 1e9 ? -1 : static_cast<int>(f);
    if (frame < 0 || frame >= e->stop_frame) {
      // Clearing the slot also clears its active flag, which frees it for CL_Effect. Only free
      // slots at the end lower the count, since the slots below must keep their indices.
      memset(e, 0, sizeof(*e));
      while (cl.sprite_effect_count > 0 && !cl.sprite_effects[cl.sprite_effect_count - 1].active)
        cl.sprite_effect_count--;
      continue;
    }
    if (frame != e->frame) {
      e->frame = frame;
      e->prev_frame_time = e->cur_frame_time;
      e->cur_frame_time = cl.time;
    }
    // The setting is tested after the frame bookkeeping, so effects still advance and expire while
    // they are not drawn.
    if (!CL_Setting("r_draweffects")) continue;
    RenderEntity* r = CL_AllocTempRenderEntity(e->started_at);
    if (!r) continue;
    const float blend = static_cast<float>(f - frame);
    r->frame_groups[0] = {frame, 1 - blend, e->prev_frame_time};
    // The last frame has no successor to blend towards, so only the first group is filled.
    if (frame + 1 < e->stop_frame) r->frame_groups[1] = {frame + 1, blend, e->cur_frame_time};
    r->model = CL_ModelForIndex(e->modelindex);
    Matrix4_CreateTranslate(&r->matrix, e->origin[0], e->origin[1], e->origin[2]);
    CL_PrepareRenderEntity(r);
  }
}

// ---------------------------------------------------------------------------
// Beams.

void CL_BeamEndpoints(const Beam* beam, float start[3], float end[3]) {
  memcpy(start, beam->start, sizeof(float) * 3);
  memcpy(end, beam->end, sizeof(float) * 3);
  // Only the view entity's own beams are adjusted, and only when its index lies inside the entity
  // array that is read next.
  if (beam->entity != cl.view_entity || !cl.entities || cl.view_entity >= cl.entity_capacity) return;
  if (CL_Setting("cl_beams_morvopositionhack") && !CL_Setting("chase_active"))
    Matrix4_OriginFromMatrix(&cl.entities[cl.view_entity].render.matrix, start);
  // Keeps the beam's length but lays it along the view's forward axis. A length of 500, measured
  // from the start as possibly moved above, puts the end 500 units ahead of the view.
  if (CL_Setting("cl_beams_instantaimhack")) {
    float d[3], length = 0;
    for (int k = 0; k < 3; k++) d[k] = end[k] - start[k];
    for (float v : d) length += v * v;
    const float forward[3] = {std::sqrt(length), 0, 0};
    Matrix4_TransformPoint(&r_view.view.matrix, forward, end);
  }
}

// Beam angles: yaw and pitch of a direction, each in [0, 360).
static void CL_BeamAngles(const float d[3], float* pitch, float* yaw) {
  // A vertical direction has no yaw, so it is set to 0. A zero vector also ends up here and gets
  // pitch 270.
  if (d[0] == 0 && d[1] == 0) {
    *yaw = 0;
    *pitch = d[2] > 0 ? 90.0f : 270.0f;
    return;
  }
  *yaw = static_cast<float>(std::atan2(d[1], d[0]) * 180 / M_PI);
  // atan2 gives -180 to 180, and adding 360 to negative results brings them into range: direction
  // (0, -1, -1) has yaw -90, stored as 270, and pitch -45, stored as 315.
  if (*yaw < 0) *yaw += 360;
  *pitch = static_cast<float>(std::atan2(d[2], std::sqrt(d[0] * d[0] + d[1] * d[1])) * 180 / M_PI);
  if (*pitch < 0) *pitch += 360;
}

static void CL_LinkBeams() {
  for (int i = 0; i < cl.beam_count; i++) {
    Beam* b = &cl.beams[i];
    // A null model marks a free beam slot; expiry frees a beam by clearing it.
    if (!b->model) continue;
    if (b->expire_time < cl.time) {
      b->model = nullptr;
      continue;
    }
    float start[3], end[3];
    CL_BeamEndpoints(b, start, end);
    if (b->lightning) {
      if (CL_Setting("cl_beams_lightatend")) {
        Matrix4 identity;
        Matrix4_CreateIdentity(&identity);
        const float color[3] = {0.3f, 0.7f, 1.0f};
        CL_AddSceneLight(&identity, end, 200, color, -1, nullptr, true, 1, 1, 0, 0);
      }
      // With cl_beams_polygons set, lightning beams get no model segments here, though their end
      // light has already been added.
      if (CL_Setting("cl_beams_polygons")) continue;
    }
    float d[3], pitch, yaw;
    for (int k = 0; k < 3; k++) d[k] = end[k] - start[k];
    CL_BeamAngles(d, &pitch, &yaw);
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float point[3];
    memcpy(point, start, sizeof(point));
    // A beam of zero length is not divided and gets no segments, as the loop below needs a
    // positive length.
    for (int k = 0; k < 3 && length > 0; k++) d[k] /= length;
    // One model is placed every 30 units. A length of 100 gives four, at 0, 30, 60 and 90, so the
    // last may reach past the end.
    while (length > 0) {
      RenderEntity* r = CL_AllocTempRenderEntity(0);
      // Without a free render entity the remaining beams are given up for this frame. Trimming the
      // list is skipped too and happens on a later frame.
      if (!r) return;
      r->model = b->model;
      // Each segment gets a new random roll every frame, which makes the beam flicker.
      const double roll = std::rand() % 360;
      Matrix4_CreateFromOriginAnglesScale(&r->matrix, point[0], point[1], point[2], -pitch, yaw, roll, 1);
      CL_PrepareRenderEntity(r);
      length -= 30;
      for (int k = 0; k < 3; k++) point[k] += d[k] * 30;
    }
  }
  while (cl.beam_count > 0 && !cl.beams[cl.beam_count - 1].model) cl.beam_count--;
}

// ---------------------------------------------------------------------------
// Network entities and their lights.

void CL_ProcessEntityEffects(ClientEntity* e) {
  // The effect bits and the glow are merged into one light, while the muzzle flash adds a light of
  // its own. At most one trail effect is emitted, and a later choice of light_effect replaces an
  // earlier one.
  RenderEntity* r = &e->render;
  const EntityState& s = e->current;
  float origin[3];
  CL_EntityEffectOrigin(r, origin);
  const float zero[3] = {0, 0, 0};
  float color[3] = {0, 0, 0};
  float radius = 0;
  int light_effect = -1;
  // The radius is the largest asked for, while the colors add up: EF_DIMLIGHT with EF_RED gives
  // radius 200 and color (3, 1.65, 1.65).
  const auto add = [&](float least, float red, float green, float blue) {
    radius = radius > least ? radius : least;
    color[0] += red;
    color[1] += green;
    color[2] += blue;
  };
  if (r->effects & (EF_BRIGHTFIELD | EF_BRIGHTLIGHT | EF_DIMLIGHT | EF_BLUE | EF_RED | EF_FLAME | EF_STARDUST)) {
    if ((r->effects & EF_BRIGHTFIELD) && game_mode == GAME_LUMORA) light_effect = EFFECT_TR_LUMORAPLASMA;
    if (r->effects & EF_DIMLIGHT) add(200, 1.5f, 1.5f, 1.5f);
    if (r->effects & EF_BRIGHTLIGHT) add(400, 3, 3, 3);
    if (r->effects & EF_RED) add(200, 1.5f, 0.15f, 0.15f);
    if (r->effects & EF_BLUE) add(200, 0.15f, 0.15f, 1.5f);
    if (r->effects & EF_FLAME)
      CL_EmitEffectByNumber(EFFECT_EF_FLAME, 0, origin, origin, zero, zero, nullptr, 0, true, false);
    if (r->effects & EF_STARDUST)
      CL_EmitEffectByNumber(EFFECT_EF_STARDUST, 0, origin, origin, zero, zero, nullptr, 0, true, false);
  }
  if (e->muzzle_flash > 0) {
    // Collision traces of the client come later: the flash sits at the muzzle.
    const float muzzle[3] = {18, 0, 0};
    float p[3];
    Matrix4_TransformPoint(&r->matrix, muzzle, p);
    const float flash[3] = {e->muzzle_flash * 4, e->muzzle_flash * 4, e->muzzle_flash * 4};
    CL_AddSceneLight(&r->matrix, p, 150, flash, -1, nullptr, true, 0, 0, 1, 1);
  }
  // A trail found from the model replaces the one chosen by EF_BRIGHTFIELD above.
  if (r->model && r->effects && !(r->flags & RENDER_VIEWMODEL)) {
    const int trail = CL_TrailEffect(r);
    if (trail >= 0) light_effect = trail;
  }
  // A glow widens the merged light to four times its size, so 100 gives 400, and adds its palette
  // color scaled to 0..1.
  if (s.glowsize) {
    radius = radius > s.glowsize * 4.0f ? radius : s.glowsize * 4.0f;
    for (int k = 0; k < 3; k++) color[k] += Palette_RGB[s.glowcolor * 3 + k] * (1.0f / 255.0f);
  }
  // An entity with bit 0x80 describes a complete light, which replaces the merged one even if the
  // scene has no room for it.
  if (s.lightpflags & 0x80) {
    if (r_view.scene.light_count < RENDER_SCENE_MAX_LIGHTS) {
      float light_color[3];
      // An all-zero color means white and a zero radius means 350, so a light with only the flag
      // set is still visible. A component of 256 is full strength.
      const bool none = !s.light[0] && !s.light[1] && !s.light[2];
      for (int k = 0; k < 3; k++) light_color[k] = none ? 1.0f : s.light[k] * (1.0f / 256.0f);
      const float light_radius = s.light[3] ? s.light[3] : 350.0f;
      char cubemap[32] = "";
      if (s.skin) Text_Snprintf(cubemap, sizeof(cubemap), "cubemaps/%i", s.skin);
      CL_AddSceneLight(&r->matrix, origin, light_radius, light_color, s.lightstyle, s.skin ? cubemap : nullptr,
                       !(s.lightpflags & 0x1), (s.lightpflags & 0x2) ? 1.0f : 0.0f, 0, 1, 1);
    }
  } else if (radius > 0 && (color[0] || color[1] || color[2]) && !(r->flags & RENDER_VIEWMODEL)) {
    CL_AddSceneLight(&r->matrix, origin, radius, color, -1, nullptr, true, 1, 0, 1, 1);
  }
  if (r->flags & RENDER_GLOWTRAIL) light_effect = EFFECT_TR_GLOWTRAIL;
  if (light_effect >= 0)
    CL_EmitEffectByNumber(light_effect, 0, origin, origin, zero, zero, nullptr, s.glowcolor, true, false);
  // EF_NODRAW hides only the model; the lights and trails above have been added already.
  if (r->model && !(r->effects & EF_NODRAW)) CL_AppendToScene(r);
}

// An entity is drawn when it is active and its tag parent (if any) is too.
static bool CL_EntityIsLinkable(const ClientEntity* e) {
  if (e->current.active != 1) return false;
  const int tag = e->current.tag_entity;
  // Only the direct parent is checked, not the parent's own parent.
  return !tag || (tag < cl.entity_count && cl.entities[tag].current.active == 1);
}

void CL_LinkStaticEntities() {
  RenderScene* scene = &r_view.scene;
  ClientEntity* world = &cl.entities[0];
  RenderEntity* wr = &world->render;
  // The world is entity 0. It goes into the scene's own world fields and not into the entity list,
  // so it takes no room there.
  Matrix4_CreateIdentity(&wr->matrix);
  wr->flags = r_fullbright.integer ? RENDER_SHADOW : (RENDER_SHADOW | RENDER_LIGHT);
  wr->allow_decals = true;
  CL_SetNeutralTints(wr);
  CL_PrepareRenderEntity(wr);
  scene->world_entity = wr;
  scene->world_model = cl.world_model;

  for (int i = 0; i < cl.static_entity_count && CL_SceneHasRoom(); i++) {
    ClientEntity* e = &cl.static_entities[i];
    RenderEntity* r = &e->render;
    // The flags are rebuilt from zero each frame, so a change of r_fullbright shows on the next
    // one.
    r->flags = 0;
    r->model = CL_ModelForIndex(e->baseline.modelindex);
    if (!r_fullbright.integer) {
      if (!(r->effects & EF_FULLBRIGHT))
        r->flags |= RENDER_LIGHT;
      else if (r_equalize_entities_fullbright.integer)
        r->flags |= RENDER_LIGHT | RENDER_EQUALIZE;
    }
    // Additive, depth-test-free and translucent entities cast no shadow, nor do those marked
    // EF_NOSHADOW.
    if (!(r->effects & (EF_ADDITIVE | EF_NOSHADOW | EF_NODEPTHTEST)) && r->alpha >= 1) r->flags |= RENDER_SHADOW;
    CL_SetNeutralTints(r);
    r->allow_decals = true;
    CL_PrepareRenderEntity(r);
    CL_AppendToScene(r);
  }
  CL_LinkBeams();
  CL_LinkSpriteEffects();
}

void CL_LinkNetworkEntities(int mask) {
  // Bit 1 gates everything here, including the weapon and the nails; bit 2 adds the weapon, so a
  // mask of 2 alone links nothing.
  if (!(mask & 1)) return;
  for (int i = 1; i < cl.entity_count; i++) {
    if (!cl.entity_active[i]) continue;
    ClientEntity* e = &cl.entities[i];
    // The active mark is cleared here once the entity's state has gone inactive, so later frames
    // skip it at the first test.
    if (e->current.active != 1) {
      cl.entity_active[i] = 0;
      continue;
    }
    if (CL_EntityIsLinkable(e)) CL_ProcessEntityEffects(e);
  }
  if ((mask & 2) && CL_EntityIsLinkable(&cl.weapon_entity)) CL_ProcessEntityEffects(&cl.weapon_entity);
  for (int i = 0; i < cl.mw_nail_count && i < MW_MAX_NAILS; i++) {
    RenderEntity* r = CL_AllocTempRenderEntity(0);
    if (!r) break;
    // Each nail is six floats, the origin followed by the angles.
    const float* n = cl.mw_nails[i];
    r->model = CL_ModelForIndex(cl.mw_model_indices[0]);
    Matrix4_CreateFromOriginAnglesScale(&r->matrix, n[0], n[1], n[2], n[3], n[4], n[5], 1);
    CL_PrepareRenderEntity(r);
  }
}

void CL_LinkSceneEntities(int mask) {
  // CL_LinkStaticEntities reads entity 0 without a test of its own, so this check has to come
  // first.
  if (!cl.entities || !r_view.scene.entities) return;
  CL_LinkStaticEntities();
  CL_LinkNetworkEntities(mask);
}

// Flash requests are ignored: the light-flash list stays empty.
void CL_AddLightFlash(const Matrix4*, float, const float*, float, float, const char*, int, bool, float, float, float,
                      float, float) {}
