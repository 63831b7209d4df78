// The client program's polygon builtins: a polygon of up to 64 vertices is
// drawn at once during 2D drawing, else cut into a fan of triangles queued
// per instance for the next rendered scene's transparent stage.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/mem.h"
#include "csprogs/csb_scene.h"
#include "csprogs/csprogs.h"
#include "hud/draw.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_skin.h"
#include "render/render.h"
#include "render/render_local.h"
#include "vm/upper/vm_builtins_draw.h"

namespace {

// Collects one polygon's vertices between a begin and an end call, then draws it on the spot or
// adds it to a triangle queue that waits for the renderer. The state sits in poly_queues, one
// queue per program number, so instances don't mix. The end call copies the vertices into shared
// arrays, and the triangles refer to them by index. CL_DrawVMPolygons hands the triangles to the
// mesh queue one by one, and CL_VM_DrawPolygonBatch joins them again into runs of equal texture
// and blend. The queue must stay filled between those two, as only triangle numbers are passed on.
constexpr int POLY_MAX_VERTICES = 64;
constexpr int POLY_FIRST_TRIANGLES = 1024;
// Triangle elements are 16-bit, so 65535 is the highest vertex number they can name.
constexpr int POLY_VERTEX_LIMIT = 65536;

// Texture and blend mode are kept per triangle, so the batch callback can take triangles of
// different polygons in whatever order its list gives.
struct PolygonTriangle {
  SkinFrame* texture;
  int drawflags;
  uint16_t elements[3];
};

struct PolygonVertex {
  float position[3];
  float color[4];
  float texcoord[2];
};

struct PolygonQueue {
  MemPool* pool;
  bool initialized;
  // The start time of the program run that the queued contents belong to. A mismatch with the
  // current instance marks them as leftovers.
  double stamp;
  int vertex_capacity, vertex_count;
  float* vertex3f;
  float* color4f;
  float* texcoord2f;
  int triangle_capacity, triangle_count;
  PolygonTriangle* triangles;
  // Scratch space for the batch callback, refilled for each run of triangles.
  uint16_t* draw_elements;
  // The open polygon is staged from here down and reaches the arrays above in VM_CL_R_PolygonEnd,
  // so an unfinished one leaves nothing in the queue.
  bool begun;
  SkinFrame* texture;
  int drawflags;
  int begun_vertex_count;
  PolygonVertex begun_vertices[POLY_MAX_VERTICES];
};

PolygonQueue poly_queues[PRVM_PROG_MAX];

PolygonQueue* CurrentQueue() { return &poly_queues[PRVM_CurrentProgNumber()]; }

// Grows the arrays to `triangles`, keeping what is queued.
void Resize(PolygonQueue* q, int triangles) {
  q->triangle_capacity = triangles;
  // Three vertices per triangle is the worst case, as larger fans share theirs. 1024 triangles get
  // 3072 vertices; 32768 would want 98304 and are held to 65536.
  q->vertex_capacity = std::min(triangles * 3, POLY_VERTEX_LIMIT);
  q->vertex3f = static_cast<float*>(MEM_REALLOC(q->pool, q->vertex3f, sizeof(float) * 3 * q->vertex_capacity));
  q->color4f = static_cast<float*>(MEM_REALLOC(q->pool, q->color4f, sizeof(float) * 4 * q->vertex_capacity));
  q->texcoord2f = static_cast<float*>(MEM_REALLOC(q->pool, q->texcoord2f, sizeof(float) * 2 * q->vertex_capacity));
  q->triangles = static_cast<PolygonTriangle*>(MEM_REALLOC(q->pool, q->triangles, sizeof(PolygonTriangle) * triangles));
  q->draw_elements = static_cast<uint16_t*>(MEM_REALLOC(q->pool, q->draw_elements, sizeof(uint16_t) * 3 * triangles));
}

void Empty(PolygonQueue* q) {
  q->triangle_count = 0;
  q->vertex_count = 0;
  q->stamp = prvm_current ? prvm_current->starttime : 0;
}

RenderTexture* BaseTexture(SkinFrame* skin) { return skin && skin->base ? skin->base : r_texture_notexture; }

// With source and destination both 0.5, MODULATE gives 0.25, MODULATE2X 0.5 (the product counted
// twice) and SCREEN 0.75. Unlisted modes fall back to ordinary alpha blending.
void SetBlend(int drawflags) {
  switch (drawflags) {
    case BLEND2D_ADD: GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
    case BLEND2D_MODULATE: GL_SetBlendFunc(GL_DST_COLOR, GL_ZERO); break;
    case BLEND2D_MODULATE2X: GL_SetBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
    case BLEND2D_SCREEN: GL_SetBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE); break;
    default: GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
  }
}

void CL_VM_DrawPolygonBatch(const RenderEntity*, const RenderLight*, int count, const int* list) {
  PolygonQueue* q = CurrentQueue();
  // A queue stamped by another program run is not drawn.
  if (!prvm_current || q->stamp != prvm_current->starttime) return;
  R_Mesh_ResetTextureUnits();
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  R_SetEntityMatrix(&identity);
  GL_SetCullFace(0);
  R_Mesh_SetVertexArray(q->vertex3f, 0, 0);
  R_Mesh_SetColorArray(q->color4f, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, q->texcoord2f, 0, 0);
  for (int i = 0; i < count;) {
    if (list[i] < 0 || list[i] >= q->triangle_count) {
      i++;
      continue;
    }
    const PolygonTriangle& first = q->triangles[list[i]];
    int run = 0;
    // The first pass compares the triangle with itself, so a run is at least 1 long and the outer
    // loop moves on. Triangles textured A, A, B give two draws, of 2 and 1.
    for (; i + run < count; run++) {
      const int t = list[i + run];
      if (t < 0 || t >= q->triangle_count) break;
      const PolygonTriangle& tri = q->triangles[t];
      if (tri.texture != first.texture || tri.drawflags != first.drawflags) break;
      std::memcpy(q->draw_elements + 3 * run, tri.elements, sizeof(tri.elements));
    }
    SetBlend(first.drawflags);
    R_UseShaderGeneric(BaseTexture(first.texture), nullptr, GL_MODULATE, 1);
    R_Mesh_Draw(0, q->vertex_count, 0, run, nullptr, q->draw_elements, 0, 0);
    i += run;
  }
  // Unhooks the queue's color array, whose memory a later Resize may move.
  R_Mesh_SetColorArray(nullptr, 0, 0);
}

SkinFrame* FindTexture(const char* name, int flags) {
  if (!name[0]) return nullptr;
  const uint32_t wanted = (flags & 256) ? 3 : 1;
  SkinFrame* skin = nullptr;
  // Walks the skins of this name until one has exactly the wanted flags. If none does, or the
  // match has no base texture, the skin is loaded from outside.
  while ((skin = R_Skin_FindNextByName(skin, name)))
    if (skin->textureflags == wanted) break;
  if (skin && skin->base)
    R_Skin_MarkUsed(skin);
  else
    skin = R_Skin_LoadExternal(name, wanted, true);
  return skin && skin->base ? skin : nullptr;
}

void VM_CL_R_PolygonBegin() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_R_PolygonBegin")) return;
  PolygonQueue* q = CurrentQueue();
  if (!q->initialized) {
    std::memset(q, 0, sizeof(*q));
    q->pool = MEM_ALLOCPOOL("VMPOLY", 0, nullptr);
    Resize(q, POLY_FIRST_TRIANGLES);
    q->initialized = true;
  }
  // Drops triangles left by an earlier program run; the arrays keep their size.
  if (q->stamp != prvm_current->starttime) Empty(q);
  // The first polygon stays open with its texture and vertices.
  if (q->begun) {
    VM_ReportWarning("VM_CL_R_PolygonBegin: called twice without VM_CL_R_PolygonBegin after first\n");
    return;
  }
  const int flags = static_cast<int>(PRVM_G_FLOAT(OFS_PARM1));
  q->texture = FindTexture(PRVM_G_STRING(OFS_PARM0), flags);
  q->begun = true;
  q->begun_vertex_count = 0;
  // The low eight bits choose the blend mode, while bit 256 goes to the texture lookup: flags 257
  // give mode 1 and wanted texture flags 3.
  q->drawflags = flags & 255;
}

void VM_CL_R_PolygonVertex() {
  if (!CSB_CheckArgs(4, 4, "VM_CL_R_PolygonVertex")) return;
  PolygonQueue* q = CurrentQueue();
  if (!q->begun) {
    VM_ReportWarning("VM_CL_R_PolygonVertex: VM_CL_R_PolygonBegin wasn't called\n");
    return;
  }
  // Further vertices are dropped with a warning; the 64 already stored still form the polygon.
  if (q->begun_vertex_count >= POLY_MAX_VERTICES) {
    VM_ReportWarning("VM_CL_R_PolygonVertex: may have %i vertices max\n", POLY_MAX_VERTICES);
    return;
  }
  PolygonVertex* v = &q->begun_vertices[q->begun_vertex_count++];
  const float* pos = &PRVM_G(OFS_PARM0)->f;
  const float* tc = &PRVM_G(OFS_PARM1)->f;
  const float* color = &PRVM_G(OFS_PARM2)->f;
  std::memcpy(v->position, pos, sizeof(v->position));
  v->texcoord[0] = tc[0];
  v->texcoord[1] = tc[1];
  std::memcpy(v->color, color, 3 * sizeof(float));
  v->color[3] = PRVM_G_FLOAT(OFS_PARM3);
}

// Needs at least 3 vertices, which VM_CL_R_PolygonEnd checks. The mesh points at arrays on this
// stack frame, so they last just for the Draw_Mesh call.
void DrawPolygon2D(const PolygonQueue* q) {
  const int n = q->begun_vertex_count;
  float vertex3f[POLY_MAX_VERTICES * 3], color4f[POLY_MAX_VERTICES * 4], texcoord2f[POLY_MAX_VERTICES * 2];
  int elements[(POLY_MAX_VERTICES - 2) * 3];
  for (int i = 0; i < n; i++) {
    std::memcpy(vertex3f + 3 * i, q->begun_vertices[i].position, 3 * sizeof(float));
    std::memcpy(color4f + 4 * i, q->begun_vertices[i].color, 4 * sizeof(float));
    std::memcpy(texcoord2f + 2 * i, q->begun_vertices[i].texcoord, 2 * sizeof(float));
  }
  // Every triangle starts at vertex 0: five vertices give 0 1 2, 0 2 3 and 0 3 4.
  for (int i = 0; i < n - 2; i++) {
    elements[3 * i] = 0;
    elements[3 * i + 1] = i + 1;
    elements[3 * i + 2] = i + 2;
  }
  DrawMesh mesh{};
  mesh.texture = BaseTexture(q->texture);
  mesh.num_triangles = n - 2;
  mesh.num_vertices = n;
  mesh.data_element3i = elements;
  mesh.data_vertex3f = vertex3f;
  mesh.data_texcoord2f = texcoord2f;
  mesh.data_color4f = color4f;
  Draw_Mesh(&mesh, q->drawflags);
}

void VM_CL_R_PolygonEnd() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_R_PolygonEnd")) return;
  PolygonQueue* q = CurrentQueue();
  if (!q->begun) {
    VM_ReportWarning("VM_CL_R_PolygonEnd: VM_CL_R_PolygonBegin wasn't called\n");
    return;
  }
  // Closed before the checks below, so a rejected polygon doesn't block the next begin.
  q->begun = false;
  const int n = q->begun_vertex_count;
  if (n < 3) {
    VM_ReportWarning("VM_CL_R_PolygonEnd: %i vertices isn't a good choice\n", n);
    return;
  }
  if (r_draw2d_stage) {
    // The bounding box of the vertices is what the 2D drawing budget is asked about.
    float mins[2] = {q->begun_vertices[0].position[0], q->begun_vertices[0].position[1]};
    float maxs[2] = {mins[0], mins[1]};
    for (int i = 1; i < n; i++)
      for (int k = 0; k < 2; k++) {
        mins[k] = std::fmin(mins[k], q->begun_vertices[i].position[k]);
        maxs[k] = std::fmax(maxs[k], q->begun_vertices[i].position[k]);
      }
    if (VM_Draw2DWithinBudget(mins[0], mins[1], maxs[0] - mins[0], maxs[1] - mins[1], "VM_CL_R_PolygonEnd"))
      DrawPolygon2D(q);
    return;
  }
  // One doubling is enough, since a polygon adds at most 62 triangles and the capacity starts at
  // 1024.
  if (q->triangle_count + n - 2 > q->triangle_capacity) Resize(q, q->triangle_capacity * 2);
  // Reached when the vertex arrays are at their limit and can't grow; the polygon is then left out
  // whole.
  if (q->vertex_count + n > q->vertex_capacity || q->triangle_count + n - 2 > q->triangle_capacity) return;
  const int first = q->vertex_count;
  for (int i = 0; i < n; i++) {
    const PolygonVertex& v = q->begun_vertices[i];
    std::memcpy(q->vertex3f + 3 * (first + i), v.position, 3 * sizeof(float));
    std::memcpy(q->color4f + 4 * (first + i), v.color, 4 * sizeof(float));
    std::memcpy(q->texcoord2f + 2 * (first + i), v.texcoord, 2 * sizeof(float));
  }
  q->vertex_count += n;
  for (int i = 0; i < n - 2; i++) {
    PolygonTriangle& t = q->triangles[q->triangle_count++];
    t.texture = q->texture;
    t.drawflags = q->drawflags;
    // Elements count from the start of the shared arrays: a quad stored at vertex 10 becomes 10 11
    // 12 and 10 12 13.
    t.elements[0] = static_cast<uint16_t>(first);
    t.elements[1] = static_cast<uint16_t>(first + i + 1);
    t.elements[2] = static_cast<uint16_t>(first + i + 2);
  }
}

}  // namespace

void CL_DrawVMPolygons() {
  if (!prvm_current) return;
  PolygonQueue* q = CurrentQueue();
  if (!q->initialized) return;
  for (int i = 0; i < q->triangle_count; i++) {
    const uint16_t* e = q->triangles[i].elements;
    // The mean of the three corners stands for the triangle's place in the mesh queue; corners at
    // x 0, 3 and 6 give 3.
    float center[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++)
      for (int c = 0; c < 3; c++) center[c] += q->vertex3f[3 * e[k] + c] * 0.33333334f;
    // The triangle's number i is what the batch callback looks up again in its list.
    MeshQueue_Add(center, CL_VM_DrawPolygonBatch, nullptr, i, nullptr);
  }
}

void CL_ClearVMPolygons() {
  if (!prvm_current) return;
  PolygonQueue* q = CurrentQueue();
  if (q->initialized) Empty(q);
}

void CL_FreeVMPolygonPool() {
  if (!prvm_current) return;
  PolygonQueue* q = CurrentQueue();
  if (q->initialized) MEM_FREEPOOL(&q->pool);
  // Clears the freed array pointers and the initialized flag, so the next VM_CL_R_PolygonBegin
  // sets up a new pool.
  std::memset(q, 0, sizeof(*q));
}

void CSB_RegisterPolygons(CsBuiltinTable* table) {
  CSB_Set(table, 306, VM_CL_R_PolygonBegin);
  CSB_Set(table, 307, VM_CL_R_PolygonVertex);
  CSB_Set(table, 308, VM_CL_R_PolygonEnd);
}

void CSB_ResetPolygons() { CL_FreeVMPolygonPool(); }
