// Steps the bone-driven mesh loaders share: one set of arrays in the model's
// pool, packing of file matrices into bone poses, and the closing compile
// (elements, base pose, normals, neighbours, static collision tree).
#include <cfloat>
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_fields.h"
#include "model/model_texture.h"
#include "render/r_world.h"

// Takes a bone-driven model from empty arrays to one that can be drawn and traced. The arrays are
// allocated first; the bones must then be filled in before poses are packed, as their parents tell
// roots from children. Packing reads all file matrices twice through the given reader, once to
// find the largest value and once to write 16-bit values at the scale this sets.
// Mod_Skeletal_FinishMesh comes last, because it derives normals, texture vectors, neighbours and
// collision from the filled mesh.
bool Mod_Skeletal_AllocArrays(Model* model, const SkeletalSizes& sizes) {
  MemPool* pool = model->memory_pool;
  int64_t skins = model->skin_count < 1 ? 1 : model->skin_count;
  model->skin_count = static_cast<int32_t>(skins);
  // A count of 0 gives null, which the check below treats like a lack of memory, so surfaces,
  // bones, scenes, poses and vertices must each number at least one.
  auto take = [pool](int64_t count, size_t size) -> void* {
    if (count <= 0) return nullptr;
    return MEM_ALLOC(pool, static_cast<size_t>(count) * size);
  };
  model->surfaces = static_cast<ModelSurface*>(take(sizes.surfaces, sizeof(ModelSurface)));
  model->sorted_surfaces = static_cast<int32_t*>(take(sizes.surfaces, sizeof(int32_t)));
  model->textures = static_cast<ModelTexture*>(take(skins * sizes.surfaces, sizeof(ModelTexture)));
  Mod_AllocSurfaceArrays(pool, static_cast<int>(sizes.vertices), static_cast<int>(sizes.triangles), false, false,
                         true);
  model->base_pose_inverse = static_cast<float*>(take(sizes.bones * 12, sizeof(float)));
  model->skin_scenes = static_cast<AnimScene*>(take(skins, sizeof(AnimScene)));
  model->bones = take(sizes.bones, sizeof(BoneInfo));
  model->frame_scenes = static_cast<AnimScene*>(take(sizes.scenes, sizeof(AnimScene)));
  model->vertex_blend_index = static_cast<uint16_t*>(take(sizes.vertices, sizeof(uint16_t)));
  model->packed_poses = static_cast<int16_t*>(take(sizes.poses * sizes.bones * 6, sizeof(int16_t)));
  model->blend_table = take(sizes.vertices, sizeof(BlendWeights));
  model->blend_count = 0;
  if (!model->surfaces || !model->sorted_surfaces || !model->textures || !model->elements32 ||
      !model->base_pose_inverse || !model->skin_scenes || !model->bones || !model->frame_scenes ||
      !model->vertex_blend_index || !model->packed_poses || !model->blend_table) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    // The counts go to 0 so that loops over bones, textures or surfaces do not touch arrays that
    // may be null.
    model->bone_count = 0;
    model->texture_count = 0;
    model->surface_count = model->all_surface_count = 0;
    return false;
  }
  memset(model->surfaces, 0, static_cast<size_t>(sizes.surfaces) * sizeof(ModelSurface));
  model->bone_count = static_cast<int32_t>(sizes.bones);
  model->pose_count = static_cast<int32_t>(sizes.poses);
  model->frame_count = static_cast<int32_t>(sizes.scenes);
  model->first_surface = 0;
  model->surface_count = model->all_surface_count = model->textures_per_skin = static_cast<int32_t>(sizes.surfaces);
  // Each skin has its own texture for each surface: 2 skins of 3 surfaces make 6.
  model->texture_count = static_cast<int32_t>(skins * sizes.surfaces);
  Mod_Skeletal_NameSkinScenes(model, skins);
  return true;
}

// An infinity let through would make the scale shared by all poses infinite and its inverse 0.
float Mod_Skeletal_FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

double Mod_Skeletal_LargestScaledOrigin(const float in[12], bool hasparent, float rootscale) {
  double largest = 0;
  // A root's origin is not scaled, and Mod_Skeletal_PackPoses already counts its plain value.
  if (!hasparent) return 0;
  for (int r = 0; r < 3; r++) {
    double value = std::fabs(double(Mod_Skeletal_FiniteOrZero(in[r * 4 + 3])) * rootscale);
    // A product beyond the float range is left out, because Mod_Skeletal_PackMatrix turns it into
    // 0 and it should not stretch the scale for the others.
    if (std::isfinite(value) && value <= FLT_MAX) largest = std::fmax(largest, value);
  }
  return largest;
}

// Reads three rows of four floats, with the origin at 3, 7 and 11. Normalizing the rows removes
// the root's scale, so the origins of child bones are multiplied by it instead: with a root scale
// of 2, a child origin of 5 becomes 10.
void Mod_Skeletal_PackMatrix(const float in[12], bool hasparent, float rootscale, double inversescale,
                             int16_t out[6]) {
  float m[12];
  for (int i = 0; i < 12; i++) m[i] = Mod_Skeletal_FiniteOrZero(in[i]);
  if (hasparent)
    for (int r = 0; r < 3; r++) m[r * 4 + 3] *= rootscale;
  for (int r = 0; r < 3; r++) {
    // Summed in double, since the squares of large floats would overflow. A row of zeros is left
    // as it is.
    double length = std::sqrt(double(m[r * 4]) * m[r * 4] + double(m[r * 4 + 1]) * m[r * 4 + 1] +
                              double(m[r * 4 + 2]) * m[r * 4 + 2]);
    if (length > 0)
      for (int c = 0; c < 3; c++) m[r * 4 + c] = static_cast<float>(m[r * 4 + c] / length);
  }
  // No poses moved at all: the scale is infinite and every origin is 0.
  if (!std::isfinite(inversescale)) inversescale = 0;
  for (int r = 0; r < 3; r++) {
    float& origin = m[r * 4 + 3];
    // The root scale may have pushed the origin past the float range, so it is cleaned a second
    // time. An inverse scale of 100 would take an origin of 400 to 40000, so it is cut to 327.67.
    origin = Mod_Skeletal_FiniteOrZero(origin);
    // Saturate rather than wrap an origin the scale does not cover.
    if (inversescale > 0 && std::fabs(origin * inversescale) > 32767)
      origin = static_cast<float>((origin < 0 ? -32767 : 32767) / inversescale);
  }
  Matrix4 matrix;
  Matrix4_FromArray12(&matrix, m);
  Matrix4_ToBonePose6s(&matrix, inversescale, out);
}

// A pose matrix as the packing reads it: non-finite values as 0.
static void ReadFiniteMatrix(ModelPoseMatrixReader read, const void* file, int64_t pose, int64_t bone, float out[12]) {
  read(file, pose, bone, out);
  for (int k = 0; k < 12; k++) out[k] = Mod_Skeletal_FiniteOrZero(out[k]);
}

void Mod_Skeletal_PackPoses(Model* model, ModelPoseMatrixReader read, const void* file) {
  const BoneInfo* boneinfo = static_cast<const BoneInfo*>(model->bones);
  const int64_t poses = model->pose_count, bones = model->bone_count;
  float m[12];
  ReadFiniteMatrix(read, file, 0, 0, m);
  // The length of the first row of bone 0 in the first pose stands for the root's scale in all
  // poses, so there must be at least one pose and one bone.
  float rootscale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  double largest = 0;
  for (int64_t p = 0; p < poses; p++)
    for (int64_t i = 0; i < bones; i++) {
      ReadFiniteMatrix(read, file, p, i, m);
      for (int k = 0; k < 12; k++) largest = std::fmax(largest, std::fabs(m[k]));
      largest = std::fmax(largest, Mod_Skeletal_LargestScaledOrigin(m, boneinfo[i].parent >= 0, rootscale));
    }
  // The largest value found maps to 32767: for 100 the scale is about 0.00305. All poses must be
  // searched before the first is packed, as they share this scale.
  model->pose_scale = static_cast<float>(largest / 32767.0);
  model->pose_inverse_scale = 1.0f / model->pose_scale;
  for (int64_t p = 0; p < poses; p++)
    for (int64_t i = 0; i < bones; i++) {
      ReadFiniteMatrix(read, file, p, i, m);
      // Poses lie one after another with six values for each bone, so with 10 bones, pose 2 of
      // bone 1 starts at (2 * 10 + 1) * 6 = 126.
      Mod_Skeletal_PackMatrix(m, boneinfo[i].parent >= 0, rootscale, model->pose_inverse_scale,
                              model->packed_poses + (p * bones + i) * 6);
    }
}

// Gives the first pose of each bone in model space, with the file's scale left in. The result
// comes from the zone pool and is the caller's to free; on failure it is null and the model has no
// bones.
Matrix4* Mod_Skeletal_FirstPoseAbsolute(Model* model, ModelPoseMatrixReader read, const void* file) {
  const BoneInfo* boneinfo = static_cast<const BoneInfo*>(model->bones);
  const int64_t bones = model->bone_count;
  Matrix4* absolute = static_cast<Matrix4*>(MEM_ALLOC(Mem_ZonePool, static_cast<size_t>(bones) * sizeof(Matrix4)));
  if (!absolute) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    model->bone_count = 0;
    return nullptr;
  }
  for (int64_t i = 0; i < bones; i++) {
    float m[12];
    ReadFiniteMatrix(read, file, 0, i, m);
    Matrix4 local;
    Matrix4_FromArray12(&local, m);
    // The parent's matrix is read from the same array, so parents must come before their children.
    if (boneinfo[i].parent >= 0)
      Matrix4_Concat(&absolute[i], &absolute[boneinfo[i].parent], &local);
    else
      absolute[i] = local;
  }
  return absolute;
}

void Mod_Skeletal_FinishMesh(Model* model, bool computenormals, bool computebounds) {
  // The blend table was sized for one entry per vertex.
  if (model->blend_count > 0 && model->blend_count < model->vertex_count) {
    void* shrunk = MEM_REALLOC(model->memory_pool, model->blend_table,
                               static_cast<size_t>(model->blend_count) * sizeof(BlendWeights));
    // If the shrinking fails, the larger table simply stays in use.
    if (shrunk) model->blend_table = shrunk;
  }
  R_Model_SetDrawSlots(model);
  model->PoseVertices = Mod_SkinVerticesFromBones;
  model->TraceMovingBox = Mod_Alias_TraceBox;
  model->TraceMovingLine = Mod_Alias_TraceLine;
  model->TraceMovingPoint = nullptr;
  model->ContentsAtPoint = nullptr;
  Mod_SortSurfacesByTexture(model);
  int64_t elements = static_cast<int64_t>(model->triangle_count) * 3;
  Mod_ValidateElements(model->elements32, model->triangle_count, 0, model->vertex_count, __FILE__, __LINE__);
  if (model->elements16)
    for (int64_t i = 0; i < elements; i++) model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);
  Mod_Skeletal_CompileBasePose();
  if (computenormals)
    Mod_ComputeVertexNormals(0, model->vertex_count, model->triangle_count, model->positions, model->elements32,
                             model->normals, true);
  // Takes the normals as input, so it has to follow their computation.
  Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                            model->normals, model->elements32, model->s_vectors, model->t_vectors, true);
  Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, model->triangle_count);
  if (computebounds) Mod_Alias_CalculateBoundingBox();
  // Static means at most one scene of at most one frame; a single scene of 30 frames counts as
  // animated. Only a mesh that never moves can use a tree built once, so the tracing functions set
  // above are replaced just in that case.
  bool isstatic = model->frame_count < 2 && (model->frame_count < 1 || model->frame_scenes[0].framecount < 2);
  model->is_animated = isstatic ? 0 : 1;
  if (isstatic) {
    Mod_MakeMeshCollisionBIH(model, true);
    model->TraceMovingBox = Mod_BIH_TraceBox;
    model->TraceMovingLine = Mod_BIH_TraceLine;
    model->TraceMovingPoint = Mod_TracePointNone;
    model->ContentsAtPoint = Mod_PointSuperContentsNone;
  }
}

// Keeps the four largest influences in falling order and returns the new count, to be passed as
// kept next time. Adding 0.4 to 0.5 and 0.3 gives 0.5, 0.4, 0.3 and returns 3. An equal influence
// goes behind the earlier one.
int Mod_Skeletal_KeepLargestInfluence(int32_t bones[4], float influences[4], int kept, int32_t bone, float influence) {
  int place = 0;
  while (place < kept && !(influence > influences[place])) place++;
  if (place >= 4) return kept;
  // Moves from the end so that no entry is overwritten before it is copied; in a full list the
  // smallest drops out.
  for (int k = (kept < 4 ? kept : 3); k > place; k--) {
    bones[k] = bones[k - 1];
    influences[k] = influences[k - 1];
  }
  bones[place] = bone;
  influences[place] = influence;
  return kept < 4 ? kept + 1 : 4;
}

// Writes one scene per skin, so skin_scenes must already have room for that many.
void Mod_Skeletal_NameSkinScenes(Model* model, int64_t skins) {
  for (int64_t i = 0; i < skins; i++) Mod_SetScene(&model->skin_scenes[i], "", static_cast<int>(i), 1, 10);
}
