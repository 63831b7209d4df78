// Sprite models: one quad per active animation frame, oriented by the
// sprite's type (facing the view, upright, fixed in the world, or labels of
// a fixed pixel size that can be pinned to the screen border), drawn as
// transparent meshes through the mesh queue.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "model/model.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/r_debugdraw.h"
#include "render/r_effects.h"
#include "render/r_meshqueue.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render.h"

namespace {
constexpr double kRadToDeg = 57.29577951308232;

// Compared with the model's sprite_type, so the numbers must stay as they are. R_SpriteVectors
// handles unknown values like SPR_VIEWPLANE.
enum SpriteType : int {
  SPR_UPRIGHT_VIEWPLANE = 0,
  SPR_UPRIGHT_FACING = 1,
  SPR_VIEWPLANE = 2,
  SPR_WORLD_ORIENTED = 3,
  SPR_VIEW_ORIENTED = 4,
  SPR_LABEL = 5,
  SPR_LABEL_ENTSCALE = 6,
  SPR_OVERHEAD = 7,
};

// Settings registered elsewhere, found once.
float Setting(Cvar*& cache, const char* name) {
  // A setting that is not found reads as 0 and is looked up again on the next call.
  if (!cache) cache = Cvar_Lookup(name);
  return cache ? cache->value : 0;
}
// One cache per setting. Once a cache is filled the name is ignored, so each pointer must always
// be paired with the same name.
Cvar *track_sprites, *track_flags, *track_scalew, *track_scaleh, *label_scale, *label_round, *overhead_perspective,
    *overhead_pushback, *conwidth, *conheight;

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Input and output may be the same array, which many callers rely on.
void Scale(const float in[3], float s, float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = in[k] * s;
}
void Normalize(float v[3]) {
  // A zero vector stays zero instead of being divided by zero.
  float length = std::sqrt(Dot(v, v));
  if (length > 0) Scale(v, 1 / length, v);
}
// Rotates v around the unit axis by degrees.
void RotateAround(float v[3], const float axis[3], double degrees) {
  // The dot and cross products are taken before the loop, because the loop overwrites v.
  double a = degrees / kRadToDeg, c = std::cos(a), s = std::sin(a), d = Dot(axis, v) * (1 - c);
  const float cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                          axis[0] * v[1] - axis[1] * v[0]};
  for (int k = 0; k < 3; k++) v[k] = static_cast<float>(v[k] * c + cross[k] * s + axis[k] * d);
}

// Starts as zeros. R_TrackSprite fills it only for an off-screen label, and R_RotateTrackedSprite
// then reads it for each drawn frame.
struct SpriteTrack {
  int edge;        // 0 on screen, else 1 right, 2 top, 3 left, 4 bottom
  double dirangle;  // degrees, with flag bit 2
};

// Pins an off-screen label to the screen border in its direction.
void R_TrackSprite(float origin[3], float left[3], float up[3], SpriteTrack* track) {
  // Moves the origin only when it lies outside the view, but scales left and up for on-screen
  // labels as well.
  const ViewDef& view = r_view.view;
  bool visible = true;
  // Tests the four side planes and stops at the first failure. The tolerance of 1/32 unit keeps a
  // label lying right on a plane from counting as off screen.
  for (int i = 0; i < 4 && visible; i++)
    visible = Dot(view.frustum[i].normal, origin) - view.frustum[i].dist >= -0.03125f;
  if (!visible) {
    float dir[3];
    for (int k = 0; k < 3; k++) dir[k] = origin[k] - view.origin[k];
    const float distance = std::sqrt(Dot(dir, dir));
    // View space: x along left, y along up.
    float h = -Dot(dir, view.left) * view.frustum_x, v = Dot(dir, view.up) * view.frustum_y;
    // Magnitudes are kept at 0.0001 or more, so the divisions by the larger one below cannot be by
    // zero.
    float ah = std::fabs(h) < 0.0001f ? 0.0001f : std::fabs(h), av = std::fabs(v) < 0.0001f ? 0.0001f : std::fabs(v);
    // The larger offset picks the edge: h = 2, v = -1 gives the right edge, h = 0.5, v = -1 the
    // bottom. A tie goes to top or bottom.
    if (ah > av)
      track->edge = h > 0 ? 1 : 3;
    else
      track->edge = v > 0 ? 2 : 4;
    const float larger = ah > av ? ah : av;
    // Dividing by the larger magnitude puts the point on the border of a square from -1 to 1: h =
    // 2, v = -1 becomes x = 1, y = -0.5.
    const float x = (std::fabs(h) < 0.0001f ? (h < 0 ? -0.0001f : 0.0001f) : h) / larger;
    const float y = (std::fabs(v) < 0.0001f ? (v < 0 ? -0.0001f : 0.0001f) : v) / larger;
    const float px = x * view.frustum_x, py = y * view.frustum_y;
    // Divides by the length of the new direction, so the moved label keeps its old distance from
    // the viewer. The forward part is positive, which also brings a label from behind the viewer
    // to the front.
    const float t = distance / std::sqrt(1 + px * px + py * py);
    for (int k = 0; k < 3; k++)
      origin[k] = view.origin[k] + t * (view.forward[k] - px * view.left[k] + py * view.up[k]);
    if (static_cast<int>(Setting(track_flags, "r_track_sprites_flags")) & 2) {
      // atan covers only half a circle, so directions to the left get another 180 degrees: h = 1,
      // v = 1 gives -45, while h = -1, v = 1 gives 45 + 180 = 225.
      double angle = std::atan(-v / (h != 0 ? h : 0.0001f)) * kRadToDeg;
      track->dirangle = h < 0 ? angle + 180 : angle;
    }
  }
  Scale(left, Setting(track_scalew, "r_track_sprites_scalew"), left);
  Scale(up, Setting(track_scaleh, "r_track_sprites_scaleh"), up);
}

// Changes its vectors in place, so the caller passes copies for each frame. With flag 1 the quad
// is turned; without it only labels on the right edge are moved, along up.
void R_RotateTrackedSprite(const SpriteFrame& f, const SpriteTrack& track, float origin[3], float left[3],
                           float up[3]) {
  // Indexed by track.edge. Entry 0 is only a filler, as the caller skips labels that are on
  // screen.
  static const double kEdgeAngles[5] = {0, -90, 0, 90, 180};
  const int flags = static_cast<int>(Setting(track_flags, "r_track_sprites_flags"));
  if (flags & 1) {
    // Twice the offset of the quad's centre from the origin. A centred frame points nowhere, so it
    // is left unturned.
    double across = f.left + f.right, along = f.up + f.down;
    if (std::fabs(across) < 0.0001 && std::fabs(along) < 0.0001) return;
    double frameangle = std::atan(across / (along != 0 ? along : 0.0001)) * kRadToDeg;
    // Completes the half circle of atan. A frame hanging below its origin, with across 0 and along
    // -20, gets 180; at the bottom edge, also 180, it needs no turn.
    if (along < 0) frameangle += 180;
    // The axis is perpendicular to both vectors, so turning both around it keeps the quad in its
    // plane and preserves its shape. RotateAround needs it at unit length.
    float axis[3] = {left[1] * up[2] - left[2] * up[1], left[2] * up[0] - left[0] * up[2],
                     left[0] * up[1] - left[1] * up[0]};
    Normalize(axis);
    double angle = ((flags & 2) ? track.dirangle : kEdgeAngles[track.edge]) - frameangle;
    RotateAround(left, axis, angle);
    RotateAround(up, axis, angle);
  } else if (track.edge == 1) {
    const float shift = std::fabs(f.left) + std::fabs(f.right);
    for (int k = 0; k < 3; k++) origin[k] -= shift * up[k];
  }
}

// The label sizes in screen pixels; false when nothing is drawn.
bool R_LabelVectors(const RenderEntity* entity, int type, float origin[3], float left[3], float up[3],
                    SpriteTrack* track) {
  const ViewDef& view = r_view.view;
  // The sizes below grow with depth as in a perspective view, so labels are skipped in other
  // views.
  if (!view.perspective) return false;
  memcpy(left, view.left, sizeof(float) * 3);
  memcpy(up, view.up, sizeof(float) * 3);
  if (Setting(track_sprites, "r_track_sprites") != 0) R_TrackSprite(origin, left, up, track);
  // Twice the depth, taken after tracking because that can move the origin. The view is d *
  // frustum_x wide at this depth: with depth 100, frustum_x 1 and a console width of 640, one
  // console pixel is 200 / 640 = 0.3125 units.
  const float d = 2 * (Dot(view.forward, origin) - Dot(view.forward, view.origin));
  const float cw = Setting(conwidth, "vid_conwidth"), ch = Setting(conheight, "vid_conheight");
  const float scale = Setting(label_scale, "r_labelsprites_scale");
  // This type also follows the entity's scale, and returns before any rounding to pixels.
  if (type == SPR_LABEL_ENTSCALE) {
    Scale(left, d * entity->scale * scale * view.frustum_x / cw, left);
    Scale(up, d * entity->scale * scale * view.frustum_y / ch, up);
    return true;
  }
  int factor = 0;
  if (Setting(label_round, "r_labelsprites_roundtopixels") != 0 && view.width > 0 && view.height > 0) {
    // Console pixels per screen pixel, divided by the label scale, which is held at 0.125 or more.
    // Equal sizes at scale 1 give 1 and factor 1; a console twice as large as the view gives 2 and
    // factor 2. Outside both ranges the factor stays 0 and the plain scale is used.
    float r = std::fmax(cw / view.width, ch / view.height) / std::fmax(scale, 0.125f);
    if (r > 0.6f && r <= 1.41f)
      factor = 1;
    else if (r > 1.41f && r <= 3.33f)
      factor = 2;
  }
  if (!factor) {
    Scale(left, d * view.frustum_x / cw * scale, left);
    Scale(up, d * view.frustum_y / ch * scale, up);
    return true;
  }
  // The factor replaces the label scale: one sprite pixel covers one screen pixel at factor 1 and
  // half of one at factor 2.
  Scale(left, d * view.frustum_x / (view.width * factor), left);
  Scale(up, d * view.frustum_y / (view.height * factor), up);
  if (factor == 1) {
    // Whole pixels: snap the origin's offsets along left and up.
    float ll = Dot(left, left), uu = Dot(up, up);
    if (ll > 0 && uu > 0) {
      // left and up are one pixel long here, so these offsets are in pixels. An offset of 10.3
      // rounds to 10 and the origin moves by -0.3 pixel.
      float dl = Dot(origin, left) / ll, du = Dot(origin, up) / uu;
      float sl = std::floor(dl + 0.5f) - dl, su = std::floor(du + 0.5f) - du;
      for (int k = 0; k < 3; k++) origin[k] += sl * left[k] + su * up[k];
    }
  }
  return true;
}

// Left and up vectors by type; false when nothing is drawn.
bool R_SpriteVectors(const RenderEntity* entity, int type, float origin[3], const float axis_left[3],
                     const float axis_up[3], float left[3], float up[3], SpriteTrack* track) {
  const ViewDef& view = r_view.view;
  const float scale = entity->scale;
  switch (type) {
    case SPR_UPRIGHT_VIEWPLANE: {
      // The view direction turned by a quarter in the horizontal plane, so all sprites of this
      // type are parallel wherever they stand.
      float l[3] = {-view.forward[1], view.forward[0], 0};
      Normalize(l);
      Scale(l, scale, left);
      up[0] = up[1] = 0;
      up[2] = scale;
      return true;
    }
    case SPR_UPRIGHT_FACING: {
      // Uses the line from the viewer to the sprite, so each sprite turns by its own position.
      // Straight above or below the viewer this vector is zero and the quad has no width.
      float l[3] = {origin[1] - view.origin[1], -(origin[0] - view.origin[0]), 0};
      Normalize(l);
      Scale(l, scale, left);
      up[0] = up[1] = 0;
      up[2] = scale;
      return true;
    }
    case SPR_WORLD_ORIENTED:
      memcpy(left, axis_left, sizeof(float) * 3);
      memcpy(up, axis_up, sizeof(float) * 3);
      return true;
    case SPR_VIEW_ORIENTED:
      for (int k = 0; k < 3; k++) {
        // Reads the entity's axes as view coordinates: x along forward, y along left, z along up.
        // An unrotated entity thus gets exactly the view's left and up.
        left[k] = axis_left[0] * view.forward[k] + axis_left[1] * view.left[k] + axis_left[2] * view.up[k];
        up[k] = axis_up[0] * view.forward[k] + axis_up[1] * view.left[k] + axis_up[2] * view.up[k];
      }
      return true;
    case SPR_LABEL:
    case SPR_LABEL_ENTSCALE:
      return R_LabelVectors(entity, type, origin, left, up, track);
    case SPR_OVERHEAD: {
      const float perspective = Setting(overhead_perspective, "r_overheadsprites_perspective");
      Scale(view.left, scale, left);
      // Raising z leans the quad towards upright; with a perspective of 0 it stays parallel to the
      // view.
      float u[3] = {view.up[0], view.up[1], view.up[2] + perspective};
      Normalize(u);
      Scale(u, scale, up);
      up[2] += perspective;
      float back[3];
      for (int k = 0; k < 3; k++) back[k] = view.origin[k] - origin[k];
      Normalize(back);
      const float push = Setting(overhead_pushback, "r_overheadsprites_pushback");
      // back points at the viewer, so a positive setting brings the sprite nearer.
      for (int k = 0; k < 3; k++) origin[k] += back[k] * push;
      return true;
    }
    default:
      // Unknown types are reported and still drawn, as SPR_VIEWPLANE.
      Con_PrintFormat("R_SpriteSetup: unknown sprite type %i\n", type);
      [[fallthrough]];
    case SPR_VIEWPLANE:
      Scale(view.left, scale, left);
      Scale(view.up, scale, up);
      return true;
  }
}
}  // namespace

void R_QueueSprite(RenderEntity* entity) {
  if (entity->frame_blend[0].subframe < 0) return;
  float origin[3];
  // This origin is only for the queue; R_SpriteSetup takes the drawing position from the entity's
  // matrix. Without a depth test the viewer's own position is passed, so the sprite is queued at
  // zero distance.
  if (entity->flags & RENDER_NODEPTHTEST)
    memcpy(origin, r_view.view.origin, sizeof(origin));
  else
    Matrix4_OriginFromMatrix(&entity->matrix, origin);
  MeshQueue_Add(origin, R_SpriteSetup, entity, 0, rsurface.light);
}

// Called back by the mesh queue for one entity. The vectors are worked out once, then each blended
// frame gets its own quad.
void R_SpriteSetup(const RenderEntity* entity, const RenderLight*, int, const int*) {
  const Model* model = entity->model;
  if (!model || model->type != MODEL_SPRITE || !model->sprite_frames || !model->textures) return;
  const int type = model->sprite_type;
  const bool label = type == SPR_LABEL || type == SPR_LABEL_ENTSCALE;
  float forward[3], axis_left[3], axis_up[3], origin[3];
  Matrix4_ToVectors(&entity->matrix, forward, axis_left, axis_up, origin);
  // Pulls the sprite one unit towards the viewer before its vectors are computed, so tracking and
  // push-back start from the shifted point.
  for (int k = 0; k < 3; k++) origin[k] -= r_view.view.forward[k];
  float left[3], up[3];
  SpriteTrack track = {0, 0};
  if (!R_SpriteVectors(entity, type, origin, axis_left, axis_up, left, up, &track)) return;
  const SpriteFrame* frames = static_cast<const SpriteFrame*>(model->sprite_frames);
  static float positions[4 * 3];
  static const float kTexcoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  static const int32_t kElements[6] = {0, 1, 2, 0, 2, 3};
  static const uint16_t kElements16[6] = {0, 1, 2, 0, 2, 3};
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  for (int i = 0; i < 8; i++) {
    const FrameWeight& blend = entity->frame_blend[i];
    // Skips rather than stops, so an empty entry does not hide later ones. Weights multiply the
    // entity's alpha: 0.75 and 0.25 at alpha 0.8 draw at 0.6 and 0.2.
    if (blend.lerp < 0.01f) continue;
    if (blend.subframe < 0 || blend.subframe >= model->texture_count) continue;
    const float* c = entity->colormod;
    // Identity matrices, because the quad's corners are already in world space.
    RSurf_UseCustomEntity(&identity, &identity, static_cast<int>(entity->flags), 0, c[0], c[1], c[2],
                          blend.lerp * entity->alpha, 4, positions, kTexcoords, nullptr, nullptr, nullptr, nullptr,
                          2, kElements, kElements16, false, false);
    ModelTexture* texture = &model->textures[blend.subframe];
    // Edits the model's shared texture, so the change lasts beyond this draw. It must come before
    // R_ResolveSurfaceTexture, which works out the flags used for drawing.
    if (label && (texture->basematerialflags & MF_SHORTDEPTHRANGE))
      texture->basematerialflags = (texture->basematerialflags & ~MF_SHORTDEPTHRANGE) | MF_NODEPTHTEST;
    const SpriteFrame& f = frames[blend.subframe];
    float l[3], u[3], o[3];
    // Fresh copies for each frame, or a tracked label's second frame would start from vectors
    // already turned for the first.
    memcpy(l, left, sizeof(l));
    memcpy(u, up, sizeof(u));
    memcpy(o, origin, sizeof(o));
    if (track.edge) R_RotateTrackedSprite(f, track, o, l, u);
    // Image column 0 on the viewer's left: the larger extent along left.
    R_CalcSpriteQuad(positions, o, l, u, f.left, f.right, f.down, f.up);
    // Resolve the frame's texture for this entity (alpha, additive, depth flags).
    rsurface.entity = const_cast<RenderEntity*>(entity);
    ModelTexture* resolved = R_ResolveSurfaceTexture(texture);
    // Culling is off so that the quad shows from both sides, which a world-oriented sprite needs.
    R_DrawUserSurface(resolved->currentskinframe, nullptr, resolved->currentmaterialflags | MF_NOCULLFACE, 0, 4, 0, 2,
                      true, false);
  }
  // Puts the world back as the current entity. The early returns above need no such step, as they
  // leave before a custom entity is set.
  RSurf_UseWorldEntity();
}
