// Surface queries of the server program: counts, points, normals, textures,
// vertex attributes and triangles of the surfaces of an entity's model, and
// the surface or surface point nearest a point. Animated models are posed
// with the entity's frame blend and skeleton first; one pose is cached.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/matrix.h"
#include "core/mem.h"
#include "model/model.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_skeleton.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/vm_builtins_local.h"

namespace {

// What the queries read: the model's own arrays, or the posing of the
// cache key below.
struct PoseCache {
  // The program that owned the posing. The same model queried from another instance does not
  // match.
  const VmInstance* instance;
  const Model* model;
  // A model reloaded in its record keeps its address: its mesh size and arrays
  // are part of the key (the size keeps every read inside the cached arrays).
  int32_t vertex_count;
  const float* base_positions;
  // Compared byte by byte, so blends that differ in any byte count as different poses.
  FrameBlend blend[MAX_FRAMEBLENDS];
  // The skeleton object that the entity named, or null. Its model and bone array are stored beside
  // it because a freed object's address can be used again by a new one.
  const Skeleton* skeleton;
  const Model* skeleton_model;
  const Matrix4* skeleton_bones;
  int32_t capacity;  // vertices in each array
  // Allocated from the program's memory and reused from pose to pose; Reserve replaces them when a
  // larger mesh arrives.
  float *positions, *svectors, *tvectors, *normals;
};
static_assert(sizeof(FrameBlend) * MAX_FRAMEBLENDS == 64, "the frame blend key is 64 bytes");

// A single entry shared by all queries: alternating between two differently posed entities poses
// again each time.
PoseCache pose_cache;

struct CurrentArrays {
  const float *positions, *svectors, *tvectors, *normals;
};
// The arrays that the geometry code reads. VM_AnimateModelForEdict sets them, so it must run for
// the right entity before any read; they belong to the model or to the cache and are not freed
// through here.
CurrentArrays current;

void ReturnZeroVector() {
  const float zero[3] = {0, 0, 0};
  VM_ReturnVector(zero);
}

void Subtract(const float a[3], const float b[3], float out[3]) {
  for (int c = 0; c < 3; c++) out[c] = a[c] - b[c];
}
void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Normalize(float v[3]) {
  float length = std::sqrt(Dot(v, v));
  // A zero vector is left alone, since dividing would produce NaN. A triangle without area
  // therefore keeps a zero normal.
  if (length == 0) return;
  for (int c = 0; c < 3; c++) v[c] /= length;
}
float DistanceSquared(const float a[3], const float b[3]) {
  float d[3];
  Subtract(a, b, d);
  return Dot(d, d);
}

// Only the server instance has models here; the others answer the preset.
Model* ModelOf(VmEdict* e) { return PRVM_CurrentProgNumber() == PRVM_SERVERPROG ? SV_EdictModel(e) : nullptr; }

// An index argument truncated toward zero, within 0 .. count - 1; a value
// that is not a number fails.
bool IndexIn(float value, int32_t count, int32_t* out) {
  // Values between -1 and 0 truncate to 0 and are accepted: with a count of 4, both -0.5 and 0.9
  // mean 0, and 3.9 means 3.
  if (!(value > -1.0f && value < static_cast<float>(count))) return false;
  *out = static_cast<int32_t>(value);
  // Needed for a count of 0: there -0.5 passes the test above and truncates to 0, which is not
  // below the count.
  return *out >= 0 && *out < count;
}

ModelSurface* SurfaceOf(Model* model, float value) {
  int32_t i;
  if (!model->surfaces || !IndexIn(value, model->surface_count, &i)) return nullptr;
  // Several models can share one surface array, each starting at its own first_surface: surface 3
  // of a model that starts at 100 is entry 103. The sum is 64 bits wide so that it cannot
  // overflow.
  int64_t index = int64_t{model->first_surface} + i;
  return index >= 0 && index < model->all_surface_count ? &model->surfaces[index] : nullptr;
}

// The entity, its model and the surface that the first two arguments name;
// model and surface are null when there is none.
struct SurfaceArgs {
  VmEdict* entity;
  Model* model;
  ModelSurface* surface;
};
SurfaceArgs SurfaceArguments() {
  VmEdict* e = SV_EDICT_ARG(0);
  Model* model = ModelOf(e);
  // The surface is null whenever the model is, so callers need to test only the surface.
  return {e, model, model ? SurfaceOf(model, VM_FloatArg(1)) : nullptr};
}

// The surface's vertex n as a model vertex index, or -1.
int32_t VertexOf(const Model* model, const ModelSurface* surface, float value) {
  int32_t n;
  if (!IndexIn(value, surface->vertex_count, &n)) return -1;
  // The surface's vertices lie in one run from first_vertex. The sum is checked against the whole
  // model, so a result of 0 or more can index the vertex arrays directly.
  int64_t v = int64_t{surface->first_vertex} + n;
  return v >= 0 && v < model->vertex_count ? static_cast<int32_t>(v) : -1;
}

// Triangle t counted from first, or null when the model has no such triangle.
const int32_t* TriangleOf(const Model* model, int32_t first, int32_t t) {
  int64_t index = int64_t{first} + t;
  if (!model->elements32 || index < 0 || index >= model->triangle_count) return nullptr;
  // Three vertex indices per triangle: triangle 5 starts at element 15.
  return model->elements32 + 3 * index;
}

bool VertexInModel(const Model* model, int32_t v) { return v >= 0 && v < model->vertex_count; }

void EntityMatrix(VmEdict* e, Matrix4* out) { SV_EntityTransform(e, out, false); }

// The skeleton object the entity names, when it stands for this model.
const Skeleton* SkeletonObject(VmEdict* e, const Model* model) {
  // A negative offset means that the program has no such field, so no entity can name a skeleton.
  int32_t field = prvm_current->fieldoffsets.skeletonindex;
  if (field < 0) return nullptr;
  double h = std::trunc(e->fields[field].f);
  // The fraction is already dropped, so 1.9 counts as handle 1, and NaN fails the negated test.
  if (!(h >= 1 && h <= 32768)) return nullptr;
  const Skeleton* s = SV_SkeletonForHandle(h);
  // A skeleton built for another model is ignored, because its bones need not correspond to this
  // mesh.
  return s && s->model == model ? s : nullptr;
}

bool KeyMatches(const Model* model, const FrameBlend* blend, const Skeleton* skeleton) {
  const PoseCache& c = pose_cache;
  // A cleared key has a null model and so never matches a real one.
  if (c.instance != prvm_current || c.model != model || memcmp(c.blend, blend, sizeof(c.blend)) != 0) return false;
  if (c.vertex_count != model->vertex_count || c.base_positions != model->positions) return false;
  if (c.skeleton != skeleton) return false;
  // Without a skeleton the two stored pointers carry no meaning, so they are compared only when
  // there is one.
  return !skeleton || (c.skeleton_model == skeleton->model && c.skeleton_bones == skeleton->relativetransforms);
}

// Makes room for the posed arrays, which only ever grow. Old contents are dropped, not copied,
// because the caller poses every vertex again afterwards.
bool Reserve(int32_t vertices) {
  PoseCache& c = pose_cache;
  if (vertices <= c.capacity) return true;
  for (float** a : {&c.positions, &c.svectors, &c.tvectors, &c.normals})
    if (*a) MEM_FREE(*a), *a = nullptr;
  // Zero until all four allocations succeed. If one fails, the next call cannot mistake the
  // partial set for usable arrays; it frees what was obtained and starts again.
  c.capacity = 0;
  // Twice the need, so that slightly larger models do not allocate again: 1000 vertices reserve
  // 2000, at 12 bytes for the three floats of each.
  int64_t capacity = int64_t{vertices} * 2;
  for (float** a : {&c.positions, &c.svectors, &c.tvectors, &c.normals}) {
    *a = static_cast<float*>(PRVM_ALLOC(static_cast<size_t>(capacity) * 12));
    if (!*a) return false;
  }
  c.capacity = static_cast<int32_t>(capacity);
  return true;
}

}  // namespace

// Points the current arrays at the entity's posed vertices, posing only when the cache key
// differs. Every query that reads positions or vectors calls this first.
void VM_AnimateModelForEdict(Model* model, VmEdict* e) {
  // The model's own arrays are the fallback: they stay in use for models that are not posed and
  // when memory for the pose cannot be had.
  current = {model->positions, model->s_vectors, model->t_vectors, model->normals};
  if (!model->PoseVertices || model->vertex_count <= 0) return;
  FrameBlend blend[MAX_FRAMEBLENDS];
  SV_EntityFrameBlend(e, model, blend);
  const Skeleton* skeleton = SkeletonObject(e, model);
  PoseCache& c = pose_cache;
  if (!KeyMatches(model, blend, skeleton)) {
    c.model = nullptr;  // no key until the posing is done
    if (!Reserve(model->vertex_count)) return;
    // The skeleton stored with the entity is refreshed from the frame blend, and the call may
    // replace the object in the slot, which is why the slot is read only afterwards.
    void** slot = &SV_EdictPrivate(e)->skeleton;
    VM_RefreshEdictSkeleton(slot, e, model, blend);
    // The mesh is posed with the entity's refreshed skeleton, not with the named object directly.
    // Without a named object the pose comes from the frame blend alone.
    const Skeleton* pose = skeleton ? static_cast<const Skeleton*>(*slot) : nullptr;
    model->PoseVertices(model, blend, pose, c.positions, c.normals, c.svectors, c.tvectors);
    // The key is written only after PoseVertices has filled the arrays, so a matching key implies
    // finished data.
    c.instance = prvm_current;
    c.model = model;
    c.vertex_count = model->vertex_count;
    c.base_positions = model->positions;
    memcpy(c.blend, blend, sizeof(c.blend));
    c.skeleton = skeleton;
    c.skeleton_model = skeleton ? skeleton->model : nullptr;
    c.skeleton_bones = skeleton ? skeleton->relativetransforms : nullptr;
  }
  current = {c.positions, c.svectors, c.tvectors, c.normals};
}

// A new program's pool holds none of the old arrays.
void VM_ForgetSurfacePoses() { pose_cache = PoseCache{}; }

namespace {

// The nearest point of the triangles on the arrays the last posing chose.
void NearestOnTriangles(const Model* model, int32_t trianglecount, int32_t firsttriangle, const float point[3],
                        float out[3]) {
  // With no usable triangle in range, the answer is the point itself.
  memcpy(out, point, sizeof(float) * 3);
  // Compared with squared distances, so triangles farther than about 31623 units are not
  // considered.
  float best = 1e9f;
  for (int32_t t = 0; t < trianglecount; t++) {
    const int32_t* tri = TriangleOf(model, firsttriangle, t);
    // A triangle outside the model ends the search, while a bad vertex index on the next line
    // skips only that triangle.
    if (!tri) break;
    if (!VertexInModel(model, tri[0]) || !VertexInModel(model, tri[1]) || !VertexInModel(model, tri[2])) continue;
    const float* a = current.positions + 3 * tri[0];
    const float* b = current.positions + 3 * tri[1];
    const float* cc = current.positions + 3 * tri[2];
    float ab[3], cb[3], n[3];
    Subtract(a, b, ab);
    Subtract(cc, b, cb);
    Cross(ab, cb, n);
    Normalize(n);
    float q[3];
    // Distance along the normal from the point to the plane. For a triangle in the plane z = 0 and
    // a point at z = 5, a normal of +z gives -5, which moves q down onto the plane.
    float shift = Dot(n, a) - Dot(n, point);
    for (int c = 0; c < 3; c++) q[c] = point[c] + n[c] * shift;
    // Edges A->C against C, B->A against A, C->B against B.
    const float* edges[3][3] = {{a, cc, cc}, {b, a, a}, {cc, b, b}};
    for (const auto& edge : edges) {
      float dir[3], m[3], toward[3];
      Subtract(edge[1], edge[0], dir);
      Cross(dir, n, m);
      Normalize(m);
      Subtract(edge[2], q, toward);
      // m points out of the triangle, so a negative d means q lies beyond this edge by that
      // distance. With b (0,0,0), a (1,0,0), c (0,1,0) and q (0.5,-2,0), edge B->A has m (0,-1,0)
      // and d = -2, which moves q to (0.5,0,0).
      float d = Dot(m, toward);
      if (d < 0)
        for (int c = 0; c < 3; c++) q[c] += m[c] * d;
    }
    float dist = DistanceSquared(q, point);
    // Strictly nearer, so of two equally near triangles the first is kept.
    if (dist < best) {
      memcpy(out, q, sizeof(float) * 3);
      best = dist;
    }
  }
}

}  // namespace

void VM_NearestPointOnSurface(VmEdict* e, Model* model, int32_t trianglecount, int32_t firsttriangle,
                              const float point[3], float out[3]) {
  // Posing selects the arrays that the search reads. Both point and result are in the model's
  // space, as no entity transform is applied here.
  VM_AnimateModelForEdict(model, e);
  NearestOnTriangles(model, trianglecount, firsttriangle, point, out);
}

void VM_getsurfacenumpoints() {
  VM_CheckParmCount(2, 2, "VM_getsurfacenumpoints");
  VM_ReturnFloat(0);
  auto [e, model, surface] = SurfaceArguments();
  if (surface) VM_ReturnFloat(static_cast<float>(surface->vertex_count));
}

void VM_getsurfacepoint() {
  VM_CheckParmCount(3, 3, "VM_getsurfacepoint");
  // The zero vector is set first, so every early return below leaves it as the answer.
  ReturnZeroVector();
  auto [e, model, surface] = SurfaceArguments();
  int32_t v = surface ? VertexOf(model, surface, VM_FloatArg(2)) : -1;
  if (v < 0) return;
  // Runs after the cheap argument checks, so a bad index costs no posing.
  VM_AnimateModelForEdict(model, e);
  Matrix4 matrix;
  // The vertices are in model space; this matrix carries the chosen one to the entity's place in
  // the world.
  EntityMatrix(e, &matrix);
  float out[3];
  Matrix4_TransformPoint(&matrix, current.positions + 3 * v, out);
  VM_ReturnVector(out);
}

void VM_getsurfacevertexattribute() {
  VM_CheckParmCount(4, 4, "VM_getsurfacepoint");
  ReturnZeroVector();
  auto [e, model, surface] = SurfaceArguments();
  int32_t v = surface ? VertexOf(model, surface, VM_FloatArg(2)) : -1;
  if (v < 0) return;
  VM_AnimateModelForEdict(model, e);
  Matrix4 matrix;
  EntityMatrix(e, &matrix);
  const float attribute = VM_FloatArg(3);
  float out[3] = {0, 0, 0};
  // Directions are turned by the matrix but not moved, unlike the position in case 0. A model
  // without the array leaves the zero vector.
  auto rotated = [&](const float* array) {
    if (array) Matrix4_TransformVector(&matrix, array + 3 * v, out);
  };
  // Texture coordinates have two floats per vertex, so the third component of the answer stays 0.
  // They are not transformed.
  auto pair = [&](const float* array) {
    if (array) out[0] = array[2 * v], out[1] = array[2 * v + 1];
  };
  // The range is tested before the cast because NaN or a huge value has no defined integer form.
  // Such numbers become -1 and return the zero vector; 6.9 counts as 6.
  switch (attribute >= 0 && attribute < 7 ? static_cast<int>(attribute) : -1) {
    case 0:
      Matrix4_TransformPoint(&matrix, current.positions + 3 * v, out);
      break;
    case 1:
      rotated(current.svectors);
      break;
    case 2:
      rotated(current.tvectors);
      break;
    case 3:
      rotated(current.normals);
      break;
    case 4:
      pair(model->texcoords);
      break;
    case 5:
      pair(model->lightmap_texcoords);
      break;
    case 6:
      // Colours take four floats per vertex, but a program vector holds three, so the fourth is
      // left out.
      if (model->vertex_colors) memcpy(out, model->vertex_colors + 4 * v, sizeof(float) * 3);
      break;
    default:
      break;
  }
  VM_ReturnVector(out);
}

void VM_getsurfacenormal() {
  VM_CheckParmCount(2, 2, "VM_getsurfacenormal");
  ReturnZeroVector();
  auto [e, model, surface] = SurfaceArguments();
  if (!surface || surface->vertex_count < 3) return;
  int32_t first = VertexOf(model, surface, 0);
  // The vertices are consecutive, so if numbers 0 and 2 are inside the model, number 1 is as well.
  if (first < 0 || VertexOf(model, surface, 2) < 0) return;
  VM_AnimateModelForEdict(model, e);
  const float* p = current.positions + 3 * first;
  float ab[3], cb[3], n[3];
  // Only the first three vertices decide the normal; p + 3 is the second and p + 6 the third. The
  // order of the two edges in the cross product fixes which side it faces.
  Subtract(p, p + 3, ab);
  Subtract(p + 6, p + 3, cb);
  Cross(ab, cb, n);
  Matrix4 matrix;
  EntityMatrix(e, &matrix);
  float plane[4];
  Matrix4_TransformPositivePlane(&matrix, n[0], n[1], n[2], 0, plane);
  // Normalised only now, since the cross product's length depends on the triangle's size and the
  // entity's matrix may scale it again. The fourth value of the plane is not used.
  Normalize(plane);
  VM_ReturnVector(plane);
}

void VM_getsurfacetexture() {
  VM_CheckParmCount(2, 2, "VM_getsurfacetexture");
  prvm_current->globals[OFS_RETURN].i = 0;
  auto [e, model, surface] = SurfaceArguments();
  if (surface && surface->texture) prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(surface->texture->name);
}

void VM_getsurfacenearpoint() {
  VM_CheckParmCount(2, 2, "VM_getsurfacenearpoint");
  VM_ReturnFloat(-1);
  VmEdict* e = SV_EDICT_ARG(0);
  Model* model = ModelOf(e);
  // A free entity is turned away here, and a model without surfaces leaves the preset -1.
  if (!model || SV_IsFree(e) || !model->surface_count || !model->surfaces) return;
  VM_AnimateModelForEdict(model, e);
  Matrix4 matrix, inverse;
  EntityMatrix(e, &matrix);
  // One point is taken into model space instead of every vertex being taken into the world.
  Matrix4_Invert_Full(&inverse, &matrix);
  float p[3];
  Matrix4_TransformPoint(&inverse, VM_VectorArgWords(1), p);
  float best = 1e9f;
  int32_t found = -1;
  for (int32_t i = 0; i < model->surface_count; i++) {
    int64_t index = int64_t{model->first_surface} + i;
    if (index < 0 || index >= model->all_surface_count) break;
    const ModelSurface* s = &model->surfaces[index];
    float clamped[3];
    // The nearest point of the surface's bounding box; a point inside the box is its own nearest
    // point and gives d1 = 0.
    for (int c = 0; c < 3; c++) clamped[c] = p[c] < s->mins[c] ? s->mins[c] : p[c] > s->maxs[c] ? s->maxs[c] : p[c];
    float d1 = DistanceSquared(clamped, p);
    // The full score adds a value that is not negative to d1, so a box already as far as the best
    // score cannot win and its triangles need no search.
    if (!(d1 < best)) continue;
    float r[3];
    NearestOnTriangles(model, s->triangle_count, s->first_triangle, p, r);
    // The score is the sum of two squared distances, to the box and to the triangles: 9 and 16
    // make 25. It ranks the surfaces and is not itself a distance.
    float d = d1 + DistanceSquared(r, p);
    if (d < best) {
      best = d;
      found = i;
    }
  }
  // The number counts from the model's first surface, so it can be passed straight to the other
  // surface builtins.
  VM_ReturnFloat(static_cast<float>(found));
}

void VM_te_getsurfaceclippedpoint() {
  VM_CheckParmCount(3, 3, "VM_te_getsurfaceclippedpoint");
  ReturnZeroVector();
  auto [e, model, surface] = SurfaceArguments();
  if (!surface) return;
  VM_AnimateModelForEdict(model, e);
  Matrix4 matrix, inverse;
  EntityMatrix(e, &matrix);
  Matrix4_Invert_Full(&inverse, &matrix);
  float p[3], r[3], out[3];
  Matrix4_TransformPoint(&inverse, VM_VectorArgWords(2), p);
  // Searches the arrays posed above directly; VM_NearestPointOnSurface would go through the posing
  // step again.
  NearestOnTriangles(model, surface->triangle_count, surface->first_triangle, p, r);
  // Back through the forward matrix, because the program gave its point in world space and expects
  // the answer there.
  Matrix4_TransformPoint(&matrix, r, out);
  VM_ReturnVector(out);
}

void VM_SV_getsurfacenumtriangles() {
  VM_CheckParmCount(2, 2, "VM_SV_getsurfacenumtriangles");
  VM_ReturnFloat(0);
  auto [e, model, surface] = SurfaceArguments();
  if (surface) VM_ReturnFloat(static_cast<float>(surface->triangle_count));
}

void VM_SV_getsurfacetriangle() {
  VM_CheckParmCount(3, 3, "VM_SV_getsurfacetriangle");
  ReturnZeroVector();
  auto [e, model, surface] = SurfaceArguments();
  int32_t t;
  if (!surface || !IndexIn(VM_FloatArg(2), surface->triangle_count, &t)) return;
  const int32_t* tri = TriangleOf(model, surface->first_triangle, t);
  if (!tri) return;
  float out[3];
  // Vertex numbers are given relative to the surface, as getsurfacepoint expects them: model
  // vertex 57 of a surface that starts at 50 is returned as 7.
  for (int c = 0; c < 3; c++) out[c] = static_cast<float>(tri[c] - surface->first_vertex);
  VM_ReturnVector(out);
}
