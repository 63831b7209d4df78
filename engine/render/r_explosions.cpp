// Explosion shells: lumpy spheres of 81 vertices that fly outward from the
// blast, stop and slide at walls, and fade; drawn additively through the mesh
// queue with a noise texture. The renderer module "R_Explosions".
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/cvar.h"
#include "host/noise.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_effects.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"

// Keeps a fixed array of shells, each a deformed sphere whose vertices move on their own. All
// shells share the directions, texture coordinates and triangles of shell_mesh, which is built
// once at registration and must exist before the first spawn. A spawn takes the first slot whose
// alpha is 0; R_QueueExplosionShells then moves each live shell up to cl.time and queues it by
// slot number, and R_DrawExplosionBatch later reads the vertices straight from the slot. Alpha
// reaching 0 is what frees a slot.
Cvar r_explosionclip = {CVAR_SAVE, "r_explosionclip", "1", "enables collision detection for explosion shell (so that it flattens against walls and floors)"};
Cvar r_drawexplosions = {0, "r_drawexplosions", "1", "enables rendering of explosion shells (see also cl_particles_explosions_shell)"};

ExplosionShell r_explosions[EXPLOSION_SHELLS];
int r_explosion_count;

namespace {
constexpr int kGrid = 8, kSide = kGrid + 1;

struct ShellMesh {
  float direction[EXPLOSION_VERTICES][3];
  float texcoord[EXPLOSION_VERTICES][2];
  int noise_index[EXPLOSION_VERTICES];
  uint16_t elements[EXPLOSION_TRIANGLES * 3];
};
ShellMesh shell_mesh;

TexturePool* explosion_pool;
RenderTexture* explosion_texture;
Cvar *cl_explosions_alpha_start, *cl_explosions_alpha_end, *cl_explosions_size_start, *cl_explosions_size_end,
    *cl_explosions_lifetime;

// The top and bottom rows share the vertex of column 0.
int ShellVertex(int column, int row) { return row * kSide + ((row == 0 || row == kGrid) ? 0 : column); }

// Columns 0 and 8 point the same way but carry texture coordinates 0 and 1, so the texture wraps
// without a smear. The modulo gives both columns the same noise sample, so they get the same
// stretch and the seam starts closed.
void R_Explosions_BuildMesh() {
  constexpr double kPi = 3.14159265358979323846;
  for (int r = 0; r <= kGrid; r++)
    for (int c = 0; c <= kGrid; c++) {
      int v = r * kSide + c;
      double yaw = c / double(kGrid) * 2 * kPi, pitch = (r / double(kGrid) - 0.5) * kPi;
      shell_mesh.direction[v][0] = static_cast<float>(std::cos(yaw) * std::cos(pitch));
      shell_mesh.direction[v][1] = static_cast<float>(std::sin(yaw) * std::cos(pitch));
      shell_mesh.direction[v][2] = static_cast<float>(-std::sin(pitch));
      shell_mesh.texcoord[v][0] = c / float(kGrid);
      shell_mesh.texcoord[v][1] = r / float(kGrid);
      shell_mesh.noise_index[v] = (r % kGrid) * kGrid + (c % kGrid);
    }
  uint16_t* e = shell_mesh.elements;
  for (int y = 0; y < kGrid; y++)
    for (int x = 0; x < kGrid; x++) {
      // Two triangles per grid cell, 8 * 8 * 2 = 128 in all. In the first and last rows one of the
      // two collapses to a line, because ShellVertex maps that whole edge to one pole vertex.
      const int tri[6] = {ShellVertex(x, y),     ShellVertex(x + 1, y),     ShellVertex(x, y + 1),
                          ShellVertex(x + 1, y), ShellVertex(x + 1, y + 1), ShellVertex(x, y + 1)};
      for (int k = 0; k < 6; k++) *e++ = static_cast<uint16_t>(tri[k]);
    }
}

unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

void R_Explosions_Start() {
  explosion_pool = R_NewTexturePool();
  static unsigned char a[128 * 128], b[128 * 128], c[128 * 128], pixels[128 * 128 * 4];
  Noise_Fractal2D(a, 128, 32);
  Noise_Fractal2D(b, 128, 4);
  Noise_Fractal2D(c, 128, 4);
  for (int i = 0; i < 128 * 128; i++) {
    // Multiplying the two noises leaves bright islands on black. Samples of 128 and 128 give 192 -
    // 128 = 64, so red 128, green 64 and blue 32; a pair of 104s gives -2, which clamps to black.
    int j = ((a[i] * b[i] * 3) >> 8) - 128;
    pixels[i * 4 + 2] = ClampByte(j * 2);
    pixels[i * 4 + 1] = ClampByte(j);
    pixels[i * 4 + 0] = ClampByte(j / 2);
    pixels[i * 4 + 3] = ClampByte(c[i] * 3 - 128);
  }
  explosion_texture = R_CreateTexture2D(explosion_pool, "explosiontexture", 128, 128, pixels, TEXFMT_BGRA,
                                        TEXFLAG_ALPHA | TEXFLAG_MIPMAP | TEXFLAG_LINEAR, nullptr);
}

void R_Explosions_Shutdown() {
  R_FreeTexturePool(&explosion_pool);
  // The texture belonged to the pool just freed, so the pointer must not outlive it.
  explosion_texture = nullptr;
}

// Zeroed slots have alpha 0 and so are free; shells of the old map would otherwise carry times and
// positions that mean nothing in the new one.
void R_Explosions_NewMap() {
  memset(r_explosions, 0, sizeof(r_explosions));
  r_explosion_count = 0;
}

TraceResult R_Explosions_Trace(const float from[3], const float to[3]) {
  return CL_LineTrace(from, to, 1, nullptr, SUPERCONTENTS_SOLID, true, false, nullptr, false);
}

// Advances a shell by the time since its last update. If cl.time has not moved since then, dt is
// 0, so queueing the shells for a second pass over the same moment neither moves nor fades them
// further.
void R_MoveExplosion(ExplosionShell* e) {
  const double dt = cl.time - e->time;
  e->time = cl.time;
  e->alpha -= static_cast<float>(dt * e->fade);
  // Writes exactly 0, since the slot search and the queue loop both compare alpha with 0; a
  // negative value would still count as taken.
  if (e->alpha < 0 || cl.time > e->endtime) {
    e->alpha = 0;
    return;
  }
  for (int i = 0; i < EXPLOSION_VERTICES; i++) {
    float* v = e->vertvel[i];
    // A vertex stopped dead by a wall needs no further trace.
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;
    float moved[3];
    for (int k = 0; k < 3; k++) moved[k] = e->vert[i][k] + static_cast<float>(v[k] * dt);
    if (!e->clipping) {
      memcpy(e->vert[i], moved, sizeof(moved));
      continue;
    }
    TraceResult trace = R_Explosions_Trace(e->vert[i], moved);
    if (trace.fraction < 1) {
      const float* n = trace.plane.normal;
      // Removes the part of the velocity that points into the surface, so the vertex slides on
      // along it. Velocity (200, 0, -50) against a floor with normal (0, 0, 1) gives d = -50 and
      // leaves (200, 0, 0).
      float d = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
      for (int k = 0; k < 3; k++) v[k] -= n[k] * d;
    }
    for (int k = 0; k < 3; k++) e->vert[i][k] = static_cast<float>(trace.endpos[k]);
  }
}
}  // namespace

void R_Explosions_Register() {
  R_Explosions_BuildMesh();
  Cvar_RegisterVariable(&r_explosionclip);
  Cvar_RegisterVariable(&r_drawexplosions);
  cl_explosions_alpha_start = Cvar_Get("cl_explosions_alpha_start", "1.5", CVAR_SAVE, "starting alpha of an explosion shell");
  cl_explosions_alpha_end = Cvar_Get("cl_explosions_alpha_end", "0", CVAR_SAVE, "end alpha of an explosion shell (just before it disappears)");
  cl_explosions_size_start = Cvar_Get("cl_explosions_size_start", "16", CVAR_SAVE, "starting size of an explosion shell");
  cl_explosions_size_end = Cvar_Get("cl_explosions_size_end", "128", CVAR_SAVE, "ending alpha of an explosion shell (just before it disappears)");
  cl_explosions_lifetime = Cvar_Get("cl_explosions_lifetime", "0.5", CVAR_SAVE, "how long an explosion shell lasts");
  R_RegisterModule("R_Explosions", R_Explosions_Start, R_Explosions_Shutdown, R_Explosions_NewMap);
}

void R_SpawnExplosionShell(const float origin[3]) {
  unsigned char noise[kGrid * kGrid];
  // One 8 by 8 noise tile per spawn gives each shell its own lumps.
  Noise_Fractal2DQuick(noise, kGrid, 4);
  int slot = 0;
  while (slot < EXPLOSION_SHELLS && r_explosions[slot].alpha != 0) slot++;
  if (slot == EXPLOSION_SHELLS) return;
  // The count only has to cover the highest slot used; the queue loop skips free slots below it.
  if (r_explosion_count < slot + 1) r_explosion_count = slot + 1;
  ExplosionShell* e = &r_explosions[slot];
  memset(e, 0, sizeof(*e));
  const float alpha_start = cl_explosions_alpha_start->value, alpha_end = cl_explosions_alpha_end->value;
  const float size_start = cl_explosions_size_start->value, size_end = cl_explosions_size_end->value;
  // A zero or negative lifetime would divide by zero: the shell then lives one frame.
  const float lifetime = cl_explosions_lifetime->value > 0 ? cl_explosions_lifetime->value : 0.001f;
  e->alpha = alpha_start;
  // With the default settings this is (1.5 - 0) / 0.5 = 3 alpha per second.
  e->fade = (alpha_start - alpha_end) / lifetime;
  e->starttime = e->time = cl.time;
  e->endtime = cl.time + lifetime;
  memcpy(e->origin, origin, sizeof(e->origin));
  e->clipping = r_explosionclip.integer != 0;
  for (int i = 0; i < EXPLOSION_VERTICES; i++) {
    const float* d = shell_mesh.direction[i];
    // Maps noise 0..255 to a stretch of 0.5..1.5. The same factor scales start position and speed,
    // so a lump keeps its proportion as it grows: at the default sizes a vertex with k = 1 starts
    // 16 units out and moves at (128 - 16) / 0.5 = 224 units per second.
    float k = noise[shell_mesh.noise_index[i]] / 255.0f + 0.5f;
    for (int c = 0; c < 3; c++) {
      e->vert[i][c] = origin[c] + d[c] * k * size_start;
      e->vertvel[i][c] = d[c] * (size_end - size_start) * k / lifetime;
    }
    if (e->clipping) {
      // Pulls back vertices that would start behind a wall close to the blast; from there, later
      // traces would begin on the wrong side.
      TraceResult trace = R_Explosions_Trace(origin, e->vert[i]);
      for (int c = 0; c < 3; c++) e->vert[i][c] = static_cast<float>(trace.endpos[c]);
    }
  }
}

void R_QueueExplosionShells() {
  if (!r_drawexplosions.integer || !r_explosion_count) return;
  for (int i = 0; i < r_explosion_count; i++) {
    ExplosionShell* e = &r_explosions[i];
    if (e->alpha == 0) continue;
    R_MoveExplosion(e);
    // The slot number travels as the surface index, and the shell's origin is the position handed
    // to the queue.
    if (e->alpha != 0) MeshQueue_Add(e->origin, R_DrawExplosionBatch, nullptr, i, nullptr);
  }
  // Lower the count only past trailing free slots: a live shell below a
  // faded higher one keeps moving and drawing.
  while (r_explosion_count > 0 && r_explosions[r_explosion_count - 1].alpha == 0) r_explosion_count--;
}

void R_DrawExplosionBatch(const RenderEntity*, const RenderLight*, int count, const int* surfacelist) {
  const ViewDef& view = r_view.view;
  // The source is added to what is already there, so shells only brighten the picture. Depth is
  // tested but not written, so overlapping shells do not hide each other.
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  GL_SetDepthTest(true);
  GL_SetCullFace(static_cast<int>(view.cullface_back));
  // Shell vertices are already in world space, so the entity matrix must be the identity.
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  R_SetEntityMatrix(&identity);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderGeneric(explosion_texture, nullptr, GL_MODULATE, 1);
  R_Mesh_SetTexCoordArray(0, 2, &shell_mesh.texcoord[0][0], 0, 0);
  for (int i = 0; i < count; i++) {
    int slot = surfacelist[i];
    if (slot < 0 || slot >= EXPLOSION_SHELLS) continue;
    const ExplosionShell* e = &r_explosions[slot];
    R_Mesh_SetVertexArray(&e->vert[0][0], 0, 0);
    // With additive blending, fading works by darkening the colour: at 0 the shell adds nothing.
    // The colour's alpha stays 1.
    float a = e->alpha * view.colorscale;
    GL_SetColor(a, a, a, 1);
    R_Mesh_Draw(0, EXPLOSION_VERTICES, 0, EXPLOSION_TRIANGLES, nullptr, shell_mesh.elements, 0, 0);
  }
  // Puts back white and depth writes, which this batch changed, for whatever draws next.
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthMask(true);
}
