// Debug geometry of the scene stages: location boxes, server entity boxes
// and the octahedron marker of an entity without a drawable model, all
// untextured and queued by their centres; and the corners of the
// camera-facing quads that sprites, beams and particles are drawn with.
#include "render/r_debugdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/cl_locs.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "net/protocol.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/render.h"
#include "render/render_local.h"
#include "server/server.h"
#include "server/sv_progs.h"
#include "vm/vm.h"

namespace {

// The unit cube's six faces, four corners each (+x, -x, +y, -y, +z, -z).
constexpr float kLocBoxVertices[24][3] = {
    {1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1},
    {1, 1, 1}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1},
    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
// Built at compile time: each face's four corners become two triangles, 0 1 2 and 0 2 3, shifted
// by four per face. Face 2 has corners 8 to 11 and so gets 8 9 10 and 8 10 11.
constexpr auto kLocBoxElements = [] {
  struct {
    uint16_t e[36];
  } out{};
  for (int face = 0; face < 6; face++) {
    const int b = face * 4;
    const uint16_t tri[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) out.e[face * 6 + k] = static_cast<uint16_t>(b + tri[k]);
  }
  return out;
}();

// Corner numbers are bit masks: bit 0 picks the x maximum, bit 1 the y maximum and bit 2 the z
// maximum, as R_DrawBBoxes fills them. The first two triangles use 5, 1, 3 and 7, which all have
// bit 0 set, so they form the +x face. Renumbering the corners there means rewriting this table.
constexpr uint16_t kBBoxElements[36] = {5, 1, 3, 5, 3, 7, 6, 2, 0, 6, 0, 4, 7, 3, 2, 7, 2, 6,
                                        4, 0, 1, 4, 1, 5, 4, 5, 7, 4, 7, 6, 1, 0, 2, 1, 2, 3};

// Six tips, each 16 units from the origin, in the order -x, +x, -y, +y, -z, +z.
constexpr float kNoModelVertices[6 * 3] = {-16, 0, 0, 16, 0, 0, 0, -16, 0, 0, 16, 0, 0, 0, -16, 0, 0, 16};
// One colour per tip in the same order: half blue for the x pair, half green for y, half red for
// z, so the marker shows the entity's orientation.
constexpr float kNoModelColors[6 * 4] = {0, 0, 0.5f, 1, 0, 0, 0.5f, 1, 0, 0.5f, 0, 1,
                                         0, 0.5f, 0, 1, 0.5f, 0, 0, 1, 0.5f, 0, 0, 1};
// Eight triangles, each joining one tip of every axis. The 16-bit table below holds the same
// numbers and must change along with this one.
constexpr int32_t kNoModelElements[24] = {5, 2, 0, 5, 1, 2, 5, 0, 3, 5, 3, 1, 0, 2, 4, 2, 1, 4, 3, 0, 4, 1, 3, 4};
constexpr uint16_t kNoModelElements16[24] = {5, 2, 0, 5, 1, 2, 5, 0, 3, 5, 3, 1,
                                             0, 2, 4, 2, 1, 4, 3, 0, 4, 1, 3, 4};

// Entity box colours by the edict's solid value; the last row is for any other value.
constexpr float kSolidColors[6][4] = {
    {1, 1, 1, 0.05f}, {1, 0, 1, 0.1f}, {0, 1, 0, 0.1f}, {1, 0, 0, 0.1f}, {0, 0, 1, 0.05f}, {0, 0, 0, 0.5f}};

Matrix4 Identity() {
  Matrix4 m;
  Matrix4_CreateIdentity(&m);
  return m;
}

// A zero vector stays zero instead of being divided by its length; R_CalcBeamQuad relies on that.
void Normalize(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 0)
    for (int k = 0; k < 3; k++) v[k] /= len;
}

// The result is written while the inputs are still being read, so out must not be the same array
// as a or b.
void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Blends each colour's RGB toward the fog colour by the fog mask at its vertex.
void FogColors(float* colors, const float* positions, int count) {
  // Without fog the colours stay exactly as the caller filled them.
  if (!r_view.fog.enabled) return;
  const float* fc = r_view.fog.color;
  for (int v = 0; v < count; v++) {
    const float m = R_FogAmountAtPoint(positions + 3 * v);
    // A mask of 1 keeps the colour and 0 gives pure fog. With colour 1, fog 0.5 and mask 0.25 the
    // result is 0.25 + 0.375 = 0.625. Alpha, the fourth component, is left alone.
    for (int k = 0; k < 3; k++) colors[4 * v + k] = colors[4 * v + k] * m + fc[k] * (1 - m);
  }
}

// Runs f with the server program selected; the caller's program comes back after.
template <typename F>
void WithServerProgram(F f) {
  // The entry object has to outlive the call to f, which is why it is a local here. If no program
  // is selected or it has no edicts, f is not run at all.
  SvProgramEntry entry;
  if (prvm_current && prvm_current->edicts) f(prvm_current);
}

// A field the program does not define reads as 0.
float EdictFloat(const VmInstance* prog, const VmEdict* e, int32_t offset) {
  return offset >= 0 && offset < prog->entityfields ? e->fields[offset].f : 0;
}
}  // namespace

// Queues one box per location. The node pointer travels in the queue's entity parameter, and
// R_DrawLocBoxCallback casts it back, so nothing in between may treat it as a real entity.
void R_DrawLocs() {
  const LocationNode* nearest = CL_Locs_Nearest(cl.movement_origin);
  // Counts the nearest node too, so the other locations keep their numbers, and with them their
  // colours, as the player moves.
  int n = 0;
  for (const LocationNode* node = cl.location_nodes; node; node = node->next, n++) {
    float center[3];
    for (int k = 0; k < 3; k++) center[k] = node->mins[k] + (node->maxs[k] - node->mins[k]) * 0.5f;
    MeshQueue_Add(center, R_DrawLocBoxCallback, reinterpret_cast<const RenderEntity*>(node),
                  node == nearest ? -1 : n, nullptr);
  }
}

// Draws a single box per call: only list[0] is read, matching the one entry R_DrawLocs queues for
// each node.
void R_DrawLocBoxCallback(const RenderEntity* entity, const RenderLight*, int count, const int* list) {
  if (count < 1 || !entity) return;
  const LocationNode* node = reinterpret_cast<const LocationNode*>(entity);
  CHECKGLERROR;
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The box is translucent, so it must not write depth, or it would hide whatever is drawn behind
  // it afterwards.
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  GL_SetDepthTest(true);
  GL_SetCullFace(0);
  // The corners below are already in world space, hence no entity transform.
  const Matrix4 identity = Identity();
  R_SetEntityMatrix(&identity);

  float origin[3], size[3];
  // A location whose mins equal its maxs has no volume and would be invisible. It is drawn as a
  // cube of side 2 around the point: a coordinate of 10 becomes 9 to 11.
  const bool point = node->mins[0] == node->maxs[0] && node->mins[1] == node->maxs[1] &&
                     node->mins[2] == node->maxs[2];
  for (int k = 0; k < 3; k++) {
    origin[k] = point ? node->mins[k] - 1 : node->mins[k];
    size[k] = point ? 2 : node->maxs[k] - node->mins[k];
  }
  static float vertices[24 * 3];
  for (int v = 0; v < 24; v++)
    for (int k = 0; k < 3; k++) vertices[3 * v + k] = origin[k] + kLocBoxVertices[v][k] * size[k];
  R_Mesh_SetVertexArray(vertices, 0, 0);
  // With no colour array, the single colour set further down applies to the whole box.
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);

  // Unsigned shifts: -1 (the nearest location) comes out white.
  const uint32_t number = static_cast<uint32_t>(list[0]);
  const float s = r_view.view.colorscale;
  // Three bits of the number go to each of red, green and blue. Location 10 has low bits 2 and
  // next bits 1, giving 2/7 red, 1/7 green and no blue; the colours repeat after 512 locations.
  // The nearest one is also four times as opaque.
  GL_SetColor(static_cast<float>(number & 7) / 7 * s, static_cast<float>((number >> 3) & 7) / 7 * s,
              static_cast<float>((number >> 6) & 7) / 7 * s, list[0] == -1 ? 0.5f : 0.125f);
  R_Mesh_Draw(0, 24, 0, 12, nullptr, kLocBoxElements.e, 0, 0);
}

// Sets blending, depth writes, depth range and polygon offset itself but leaves depth test and
// culling to the caller, so those must be set beforehand.
void R_DrawBBoxes(const float mins[3], const float maxs[3], float red, float green, float blue, float alpha) {
  RSurf_UseWorldEntity();
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  static float vertices[8 * 3], colors[8 * 4];
  for (int i = 0; i < 8; i++) {
    // Corner 5 is binary 101: maximum x, minimum y, maximum z.
    vertices[3 * i + 0] = (i & 1) ? maxs[0] : mins[0];
    vertices[3 * i + 1] = (i & 2) ? maxs[1] : mins[1];
    vertices[3 * i + 2] = (i & 4) ? maxs[2] : mins[2];
    colors[4 * i + 0] = red, colors[4 * i + 1] = green, colors[4 * i + 2] = blue, colors[4 * i + 3] = alpha;
  }
  FogColors(colors, vertices, 8);
  R_Mesh_SetVertexArray(vertices, 0, 0);
  R_Mesh_SetColorArray(colors, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  R_Mesh_Draw(0, 8, 0, 12, nullptr, kBBoxElements, 0, 0);
}

// Queues edict numbers, not pointers, so the callback can check each one again when the queue is
// drawn.
void R_DrawEntityBBoxes() {
  WithServerProgram([](VmInstance* prog) {
    const VmFieldOffsets& f = prog->fieldoffsets;
    for (int i = 0; i < prog->num_edicts; i++) {
      const VmEdict* e = &prog->edicts[i];
      // Slots without private data and freed edicts have no box to show.
      if (!e->priv || e->priv->free) continue;
      // Edicts with a nonzero tag_entity or viewmodelforclient are left out.
      if (EdictFloat(prog, e, f.tag_entity) != 0 || EdictFloat(prog, e, f.viewmodelforclient) != 0) continue;
      const float* mins = &e->fields[SvFields::linked_mins].f;
      const float* maxs = &e->fields[SvFields::linked_maxs].f;
      float center[3];
      for (int k = 0; k < 3; k++) center[k] = mins[k] + (maxs[k] - mins[k]) * 0.5f;
      MeshQueue_Add(center, R_DrawEntityBBoxesCallback, nullptr, i, nullptr);
    }
  });
}

void R_DrawEntityBBoxesCallback(const RenderEntity*, const RenderLight*, int count, const int* list) {
  // The callback runs later than the queueing, so it repeats the checks on the server and the
  // edict range.
  if (!sv.active) return;
  GL_SetCullFace(0);
  R_UseShaderTexture(nullptr);
  WithServerProgram([count, list](VmInstance* prog) {
    for (int i = 0; i < count; i++) {
      if (list[i] < 0 || list[i] >= prog->num_edicts) continue;
      const VmEdict* e = PRVM_EDICT_NUM(list[i]);
      // Range-checked before truncating: the program may store any float.
      const float solid = e->fields[SvFields::solid].f;
      // Values between -1 and 0 truncate to row 0 and 4.7 to row 4. Anything from 5 up, from -1
      // down, or not a number fails the comparison and takes row 5.
      const float* c = kSolidColors[solid > -1 && solid < 5 ? static_cast<int>(solid) : 5];
      // The cvar doubles as an opacity scale: a row alpha of 0.1 with r_showbboxes at 3 gives 0.3,
      // and large values stop at 1.
      const float alpha = std::clamp(c[3] * r_showbboxes.value, 0.0f, 1.0f);
      GL_SetDepthTest(!r_showdisabledepthtest.integer);
      GL_SetCullFace(static_cast<int>(r_view.view.cullface_front));
      R_DrawBBoxes(&e->fields[SvFields::linked_mins].f, &e->fields[SvFields::linked_maxs].f, c[0], c[1], c[2],
                   alpha);
    }
  });
}

// An opaque marker is drawn at once. An additive or translucent one goes through the mesh queue,
// because blending depends on what has already been drawn behind it.
void R_DrawNoModel(RenderEntity* entity) {
  if ((entity->flags & RENDER_ADDITIVE) || entity->alpha < 1) {
    float origin[3];
    if (entity->flags & RENDER_NODEPTHTEST) {
      // Without a depth test the marker shows through everything, so it is sorted at the eye and
      // not at its own distance.
      for (int k = 0; k < 3; k++) origin[k] = r_view.view.origin[k];
    } else {
      Matrix4_OriginFromMatrix(&entity->matrix, origin);
    }
    MeshQueue_Add(origin, R_DrawNoModelCallback, entity, 0, rsurface.light);
  } else {
    R_DrawNoModelCallback(entity, rsurface.light, 1, nullptr);
  }
}

void R_DrawNoModelCallback(const RenderEntity* entity, const RenderLight*, int, const int*) {
  if (!entity) return;
  const float* cm = entity->colormod;
  // Has to come first: the opacity, polygon offset and positions used below are read from the
  // rsurface state that this call sets up for six vertices and eight triangles.
  RSurf_UseCustomEntity(&entity->matrix, &entity->inverse_matrix, static_cast<int>(entity->flags),
                        static_cast<float>(entity->shader_time), cm[0], cm[1], cm[2], entity->alpha, 6,
                        kNoModelVertices, nullptr, nullptr, nullptr, nullptr, kNoModelColors, 8, kNoModelElements,
                        kNoModelElements16, false, false);
  const uint32_t flags = entity->flags;
  if (flags & RENDER_ADDITIVE) {
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
    GL_SetDepthMask(false);
  } else if (rsurface.color_mod[3] < 1) {
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetDepthMask(false);
  } else {
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    GL_SetDepthMask(true);
  }
  // View models get the front sixteenth of the depth range, which keeps nearby world geometry from
  // cutting into them.
  GL_SetDepthRange(0, (flags & RENDER_VIEWMODEL) ? 0.0625f : 1);
  GL_SetPolygonOffset(rsurface.polygon_factor, rsurface.polygon_offset);
  GL_SetDepthTest(!(flags & RENDER_NODEPTHTEST));
  GL_SetCullFace((flags & RENDER_DOUBLESIDED) ? 0 : static_cast<int>(r_view.view.cullface_back));
  R_UseShaderTexture(nullptr);
  R_Mesh_SetVertexArray(rsurface.positions.array, rsurface.positions.buffer, rsurface.positions.offset);

  static float colors[6 * 4];
  // The tips' constant colours are tinted by the entity's colour and alpha into a scratch array,
  // which the fog then changes in place.
  for (int v = 0; v < 6; v++)
    for (int k = 0; k < 4; k++) colors[4 * v + k] = kNoModelColors[4 * v + k] * rsurface.color_mod[k];
  FogColors(colors, kNoModelVertices, 6);
  R_Mesh_SetColorArray(colors, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_Mesh_Draw(0, 6, 0, 8, kNoModelElements, kNoModelElements16, 0, 0);
}

// Each end gets its own sideways direction, perpendicular to both the beam and the line from that
// end to the eye. For a beam from (0,0,0) to (10,0,0), an eye at (0,0,5) and w = 2, both
// directions are (0,-1,0), so the start corners are (0,-2,0) and (0,2,0).
void R_CalcBeamQuad(float out[12], const float start[3], const float end[3], float w) {
  const float* eye = r_view.view.origin;
  const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const float to_start[3] = {eye[0] - start[0], eye[1] - start[1], eye[2] - start[2]};
  const float to_end[3] = {eye[0] - end[0], eye[1] - end[1], eye[2] - end[2]};
  float a[3], b[3];
  Cross(d, to_start, a);
  Cross(d, to_end, b);
  // If the eye lies on the beam's line the cross product is zero, and the corners collapse onto
  // the beam instead of becoming invalid.
  Normalize(a);
  Normalize(b);
  for (int k = 0; k < 3; k++) {
    // The sign flips between the two ends so that the four corners run around the outline; equal
    // signs would give a crossed, bow-tie quad.
    out[0 + k] = start[k] + a[k] * w;
    out[3 + k] = start[k] - a[k] * w;
    out[6 + k] = end[k] - b[k] * w;
    out[9 + k] = end[k] + b[k] * w;
  }
}

// The four distances are signed and independent, so a sprite need not be centred on its origin: l1
// = -4 and l2 = 12 put it mostly to the left. The corners run around the outline, as in
// R_CalcBeamQuad.
void R_CalcSpriteQuad(float out[12], const float origin[3], const float left[3], const float up[3], float l1,
                      float l2, float u1, float u2) {
  for (int k = 0; k < 3; k++) {
    out[0 + k] = origin[k] + left[k] * l2 + up[k] * u1;
    out[3 + k] = origin[k] + left[k] * l2 + up[k] * u2;
    out[6 + k] = origin[k] + left[k] * l1 + up[k] * u2;
    out[9 + k] = origin[k] + left[k] * l1 + up[k] * u1;
  }
}
