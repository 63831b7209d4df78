// Posing of animated meshes: the model-code variables, the normal and angle
// tables, the vertex-frame blends, skinning from bones through a shared
// scratch of matrices, and the compile steps (frame vectors, base pose,
// blend weights) that loaders run once.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "model/model_animated.h"

// Turns stored animation into posed vertices, either by blending whole vertex frames or by
// skinning a base mesh with bone matrices. Mod_InitAliasModels fills the normal and sine tables
// that the vertex-frame blends read, so it has to run before them. At load time the compile steps
// produce the packed texture vectors, the inverse base pose and the table of shared bone blends.
// At pose time those are combined with up to MAX_FRAMEBLENDS weighted frames, or with a skeleton's
// own matrices, and written to whichever output arrays the caller passes. Skinning works in one
// scratch block kept between calls, so two skinning calls must not overlap.
Cvar r_skeletal_debugbone = {0, "r_skeletal_debugbone", "-1", "development cvar for testing skeletal model code"};
Cvar r_skeletal_debugbonecomponent = {0, "r_skeletal_debugbonecomponent", "3",
                                      "development cvar for testing skeletal model code"};
Cvar r_skeletal_debugbonevalue = {0, "r_skeletal_debugbonevalue", "100",
                                  "development cvar for testing skeletal model code"};
Cvar r_skeletal_debugtranslatex = {0, "r_skeletal_debugtranslatex", "1",
                                   "development cvar for testing skeletal model code"};
Cvar r_skeletal_debugtranslatey = {0, "r_skeletal_debugtranslatey", "1",
                                   "development cvar for testing skeletal model code"};
Cvar r_skeletal_debugtranslatez = {0, "r_skeletal_debugtranslatez", "1",
                                   "development cvar for testing skeletal model code"};
Cvar mod_alias_supporttagscale = {0, "mod_alias_supporttagscale", "1",
                                  "support scaling factors in bone/tag attachment matrices as supported by MD3"};

// All zeros until BuildAliasNormals has run; indexed by the normal number stored with each vertex.
float mod_alias_normals[ALIAS_NORMAL_COUNT][3];
// One turn is 256 steps. A cosine is read as the sine 64 entries further on, so the table has to
// extend a quarter turn past the largest angle.
float mod_alias_sines[ALIAS_SINE_COUNT];

// The skinning scratch: absolute bone matrices, then the skinning matrices
// and the blend matrices in one run. It comes from the zone pool, which a
// dedicated server has too.
static float* skin_scratch;
// Grows to the largest model skinned so far and drops to 0 only when the scratch is freed.
static int64_t skin_scratch_capacity;  // in 3 x 4 matrices

// ---------------------------------------------------------------------------
// The alias normal table: the 162 points of an icosahedron whose faces are
// cut into 16 triangles each, pushed out onto the unit sphere. The entries
// whose places are known are pinned; the rest follow in coordinate order.

static void BuildAliasNormals() {
  // With the golden ratio phi, the points (±1, 0, ±phi) and their cyclic shifts are the 12 corners
  // of an icosahedron with edges of length 2.
  const double phi = (1 + std::sqrt(5.0)) / 2;
  double corners[12][3];
  int n = 0;
  for (int a = -1; a <= 1; a += 2)
    for (int b = -1; b <= 1; b += 2) {
      double c1[3] = {double(a), 0, b * phi}, c2[3] = {0, a * phi, double(b)}, c3[3] = {a * phi, double(b), 0};
      memcpy(corners[n++], c1, sizeof(c1));
      memcpy(corners[n++], c2, sizeof(c2));
      memcpy(corners[n++], c3, sizeof(c3));
    }
  // True for two corners joined by an edge: the squared edge length is 4, as between (-1, 0, phi)
  // and (1, 0, phi). The tolerance absorbs rounding in phi.
  auto near2 = [&](int i, int j) {
    double d = 0;
    for (int k = 0; k < 3; k++) d += (corners[i][k] - corners[j][k]) * (corners[i][k] - corners[j][k]);
    return std::fabs(d - 4) < 1e-6;
  };
  double points[ALIAS_NORMAL_COUNT][3];
  int count = 0;
  for (int i = 0; i < 12; i++)
    for (int j = i + 1; j < 12; j++)
      for (int k = j + 1; k < 12; k++) {
        // Three corners that are all neighbours of each other form a face, and i < j < k visits
        // each face once.
        if (!near2(i, j) || !near2(j, k) || !near2(i, k)) continue;
        // The weights u, v and w add up to 4, which gives 15 grid points per face. Counted once
        // each, that is 12 corners, 3 points on each of 30 edges and 3 inside each of 20 faces: 12
        // + 90 + 60 = 162.
        for (int u = 0; u <= 4; u++)
          for (int v = 0; u + v <= 4; v++) {
            int w = 4 - u - v;
            double p[3], length = 0;
            for (int c = 0; c < 3; c++) {
              p[c] = (u * corners[i][c] + v * corners[j][c] + w * corners[k][c]) / 4;
              length += p[c] * p[c];
            }
            length = std::sqrt(length);
            for (double& c : p) c /= length;
            bool seen = false;
            // Neighbouring faces produce the same edge points, and five faces meet at each corner,
            // so repeats are dropped by comparing coordinates.
            for (int q = 0; q < count && !seen; q++)
              seen = std::fabs(points[q][0] - p[0]) + std::fabs(points[q][1] - p[1]) + std::fabs(points[q][2] - p[2]) <
                     1e-6;
            if (!seen && count < ALIAS_NORMAL_COUNT) memcpy(points[count++], p, sizeof(p));
          }
      }
  static const struct {
    int index;
    double v[3];
  } pinned[] = {{0, {-0.525731, 0, 0.850651}},     {1, {-0.442863, 0.238856, 0.864188}},
                {2, {-0.295242, 0, 0.955423}},     {3, {-0.309017, 0.5, 0.809017}},
                {5, {0, 0, 1}},                    {161, {-0.688191, -0.587785, -0.425325}}};
  // taken marks generated points already used, filled marks table slots already written; together
  // they keep a point from landing in two slots.
  bool taken[ALIAS_NORMAL_COUNT] = {};
  bool filled[ALIAS_NORMAL_COUNT] = {};
  // A pin is rounded to six decimals, so it selects the nearest generated point and the exact
  // coordinates of that point are stored. Pin 5, (0, 0, 1), finds the middle of the edge between
  // (-1, 0, phi) and (1, 0, phi).
  for (const auto& pin : pinned) {
    int best = 0;
    double bestdistance = 1e9;
    for (int q = 0; q < count; q++) {
      double d = std::fabs(points[q][0] - pin.v[0]) + std::fabs(points[q][1] - pin.v[1]) +
                 std::fabs(points[q][2] - pin.v[2]);
      if (d < bestdistance) bestdistance = d, best = q;
    }
    taken[best] = filled[pin.index] = true;
    for (int c = 0; c < 3; c++) mod_alias_normals[pin.index][c] = static_cast<float>(points[best][c]);
  }
  int slot = 0;
  // The remaining points go into the free slots in the order they were generated, so changing the
  // loops above would change which normal a stored index means.
  for (int q = 0; q < count; q++) {
    if (taken[q]) continue;
    while (slot < ALIAS_NORMAL_COUNT && filled[slot]) slot++;
    if (slot == ALIAS_NORMAL_COUNT) break;
    for (int c = 0; c < 3; c++) mod_alias_normals[slot][c] = static_cast<float>(points[q][c]);
    filled[slot] = true;
  }
}

// Registers the variables and builds both tables. Until this has run, blended normals come out as
// zero vectors.
void Mod_InitAliasModels() {
  Cvar_RegisterVariable(&r_skeletal_debugbone);
  Cvar_RegisterVariable(&r_skeletal_debugbonecomponent);
  Cvar_RegisterVariable(&r_skeletal_debugbonevalue);
  Cvar_RegisterVariable(&r_skeletal_debugtranslatex);
  Cvar_RegisterVariable(&r_skeletal_debugtranslatey);
  Cvar_RegisterVariable(&r_skeletal_debugtranslatez);
  Cvar_RegisterVariable(&mod_alias_supporttagscale);
  mod_alias_sines[0] = 0;
  for (int k = 1; k < ALIAS_SINE_COUNT; k++)
    mod_alias_sines[k] = std::sin(static_cast<float>(k) * 2.0f * static_cast<float>(M_PI) / 256.0f);
  BuildAliasNormals();
}

// Also used to drop a scratch that is too small. The next skinning call allocates again because
// the capacity is back at 0.
void Mod_Alias_FreeScratch() {
  if (skin_scratch) MEM_FREE(skin_scratch);
  skin_scratch = nullptr;
  skin_scratch_capacity = 0;
}

// ---------------------------------------------------------------------------
// Vertex-frame blends.

// Entries 0 .. n - 1 take part, n - 1 being the last with a positive weight.
static int ActiveEntries(const FrameBlend* frameblend) {
  // Weights 0.5, 0, 0.5 give 3, so an entry of weight 0 in the middle is still visited and its
  // subframe must be a valid frame.
  int n = 0;
  for (int i = 0; i < MAX_FRAMEBLENDS; i++)
    if (frameblend[i].lerp > 0) n = i + 1;
  return n;
}

// Blends the packed texture vectors of the active frames. It writes nothing unless both outputs
// are given and the model has packed vectors.
static void BlendTexVectors(const Model* model, const FrameBlend* frameblend, int active, float* svectors,
                            float* tvectors) {
  if (!svectors || !tvectors || !model->texvec_frames) return;
  const TexVecVertex* frames = static_cast<const TexVecVertex*>(model->texvec_frames);
  int64_t vertices = model->vertex_count;
  for (int e = 0; e < active; e++) {
    // Undoes the packing scale of 127 together with the weight: a byte of 127 at weight 0.5 adds
    // 0.5.
    float w = frameblend[e].lerp * (1.0f / 127.0f);
    const TexVecVertex* tv = frames + frameblend[e].subframe * vertices;
    for (int64_t v = 0; v < vertices; v++) {
      for (int c = 0; c < 3; c++) {
        float s = w * tv[v].svec[c], t = w * tv[v].tvec[c];
        // The first entry assigns and later ones add, so the caller need not clear the arrays.
        if (e == 0) {
          svectors[v * 3 + c] = s;
          tvectors[v * 3 + c] = t;
        } else {
          svectors[v * 3 + c] += s;
          tvectors[v * 3 + c] += t;
        }
      }
    }
  }
}

// Blends frames of 16-bit positions with normals stored as two angles. Each output may be null to
// skip it, and if no entry has a positive weight the outputs are left as they were.
void Mod_BlendVertexFramesKVP3(Model* model, const FrameBlend* frameblend, const Skeleton*, float* positions,
                               float* normals, float* svectors, float* tvectors) {
  int active = ActiveEntries(frameblend);
  const ShortVertex* frames = static_cast<const ShortVertex*>(model->short_vertex_frames);
  int64_t vertices = model->vertex_count;
  if (!frames) return;
  if (positions) {
    for (int e = 0; e < active; e++) {
      // Positions are stored in 64ths of a unit: a stored 96 at weight 1 becomes 1.5.
      float w = frameblend[e].lerp * (1.0f / 64.0f);
      const ShortVertex* sv = frames + frameblend[e].subframe * vertices;
      for (int64_t v = 0; v < vertices; v++)
        for (int c = 0; c < 3; c++) {
          float p = w * sv[v].v[c];
          positions[v * 3 + c] = e == 0 ? p : positions[v * 3 + c] + p;
        }
    }
  }
  if (normals) {
    for (int e = 0; e < active; e++) {
      float w = frameblend[e].lerp;
      const ShortVertex* sv = frames + frameblend[e].subframe * vertices;
      for (int64_t v = 0; v < vertices; v++) {
        // Zenith 0 gives the normal (0, 0, 1); zenith 64 with azimuth 0 gives (1, 0, 0). The
        // weighted sum is not brought back to unit length.
        float sinz = mod_alias_sines[sv[v].zenith], cosz = mod_alias_sines[sv[v].zenith + 64];
        float sina = mod_alias_sines[sv[v].azimuth], cosa = mod_alias_sines[sv[v].azimuth + 64];
        float n[3] = {w * sinz * cosa, w * sinz * sina, w * cosz};
        for (int c = 0; c < 3; c++) normals[v * 3 + c] = e == 0 ? n[c] : normals[v * 3 + c] + n[c];
      }
    }
  }
  BlendTexVectors(model, frameblend, active, svectors, tvectors);
}

// Blends frames of compressed positions, each decoded as translate + scale * stored value, with
// either one scale and translate per frame or a fixed pair for the whole model. The translate part
// is the same for all vertices, so it is summed once beforehand.
void Mod_BlendVertexFramesKVPO(Model* model, const FrameBlend* frameblend, const Skeleton*, float* positions,
                               float* normals, float* svectors, float* tvectors) {
  int active = ActiveEntries(frameblend);
  const AliasVertex* frames = static_cast<const AliasVertex*>(model->alias_vertex_frames);
  const AliasFrameScale* scales = static_cast<const AliasFrameScale*>(model->frame_scales);
  int64_t vertices = model->vertex_count;
  if (!frames) return;
  if (positions) {
    float offset[3] = {0, 0, 0};
    if (scales) {
      for (int e = 0; e < MAX_FRAMEBLENDS; e++) {
        if (frameblend[e].lerp == 0) continue;
        for (int c = 0; c < 3; c++) offset[c] += frameblend[e].lerp * scales[frameblend[e].subframe].translate[c];
      }
    } else {
      // With a shared translate, only the sum of the weights matters.
      float sum = 0;
      for (int e = 0; e < MAX_FRAMEBLENDS; e++) sum += frameblend[e].lerp;
      for (int c = 0; c < 3; c++) offset[c] = sum * model->fixed_frame_translate[c];
    }
    for (int e = 0; e < active; e++) {
      float w = frameblend[e].lerp;
      const float* scale = scales ? scales[frameblend[e].subframe].scale : model->fixed_frame_scale;
      // Weight and scale are folded together per axis. Scale 0.5 and translate -25 at weight 1
      // turn a stored 100 into 50 - 25 = 25.
      float ws[3] = {w * scale[0], w * scale[1], w * scale[2]};
      const AliasVertex* av = frames + frameblend[e].subframe * vertices;
      for (int64_t v = 0; v < vertices; v++)
        for (int c = 0; c < 3; c++) {
          float p = ws[c] * av[v].v[c];
          // The offset already covers all entries, so it goes in with the first one only.
          positions[v * 3 + c] = e == 0 ? offset[c] + p : positions[v * 3 + c] + p;
        }
    }
  }
  if (normals) {
    for (int e = 0; e < active; e++) {
      float w = frameblend[e].lerp;
      const AliasVertex* av = frames + frameblend[e].subframe * vertices;
      for (int64_t v = 0; v < vertices; v++) {
        // Indexes past the table read as its first entry.
        int index = av[v].normal_index < ALIAS_NORMAL_COUNT ? av[v].normal_index : 0;
        for (int c = 0; c < 3; c++) {
          float n = w * mod_alias_normals[index][c];
          normals[v * 3 + c] = e == 0 ? n : normals[v * 3 + c] + n;
        }
      }
    }
  }
  BlendTexVectors(model, frameblend, active, svectors, tvectors);
}

// ---------------------------------------------------------------------------
// Skinning.

bool Mod_SkeletonFitsModel(const Model* model, const Skeleton* skeleton) {
  // A skeleton made for another model is accepted if that model has at least as many bones,
  // because skinning reads one relative transform for each bone of this model.
  if (!skeleton || !skeleton->relativetransforms || !skeleton->model || model->bone_count <= 0) return false;
  return skeleton->model == model || skeleton->model->bone_count >= model->bone_count;
}

// out = a x b for 3 x 4 matrices with an implied bottom row 0 0 0 1.
static void Concat34(float* out, const float* a, const float* b) {
  // The result is written while a and b are still being read, so out must not be the same matrix
  // as either of them.
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++)
      out[r * 4 + c] = a[r * 4 + 0] * b[0 * 4 + c] + a[r * 4 + 1] * b[1 * 4 + c] + a[r * 4 + 2] * b[2 * 4 + c];
    // The implied bottom row has its 1 in the last column, so only there is a's own translation
    // added.
    out[r * 4 + 3] += a[r * 4 + 3];
  }
}

// Builds one bone's matrix relative to its parent by blending its packed poses. Unlike the
// vertex-frame blends, it stops at the first entry without a positive weight, so entries after a
// gap do not count.
static void PoseBoneFromFrames(const Model* model, const FrameBlend* frameblend, int bone, float* m) {
  memset(m, 0, 12 * sizeof(float));
  for (int e = 0; e < MAX_FRAMEBLENDS && frameblend[e].lerp > 0; e++) {
    // A pose is six shorts, three for the translation and three for the rotation, with all bones
    // of a frame side by side. With 10 bones, bone 3 of subframe 2 starts at (2 * 10 + 3) * 6 =
    // 138.
    const int16_t* pose =
        model->packed_poses + (static_cast<int64_t>(frameblend[e].subframe) * model->bone_count + bone) * 6;
    float lerp = frameblend[e].lerp;
    float o[3] = {pose[0] * model->pose_scale, pose[1] * model->pose_scale, pose[2] * model->pose_scale};
    float x = pose[3] * (1.0f / 32767.0f), y = pose[4] * (1.0f / 32767.0f), z = pose[5] * (1.0f / 32767.0f);
    // Only x, y and z of the unit quaternion are stored, and w is rebuilt as the negative root, so
    // the packed data must use the sign for which w is not positive. Rounding can push the
    // radicand below zero, which then counts as w = 0. Three zeros give w = -1, which is no
    // rotation.
    float radicand = 1.0f - x * x - y * y - z * z;
    float w = radicand > 0 ? -std::sqrt(radicand) : 0.0f;
    float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                  2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                  2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int row = 0; row < 3; row++) {
      for (int c = 0; c < 3; c++) m[row * 4 + c] += lerp * r[row * 3 + c];
      m[row * 4 + 3] += lerp * o[row];
    }
  }
  // Averaging rotations shortens the rows: half of (1, 0, 0) plus half of (0, 1, 0) has length
  // 0.707. Each row's rotation part is scaled back to length 1, the translation is left alone, and
  // a zero row is skipped to avoid dividing by zero.
  for (int row = 0; row < 3; row++) {
    float* v = m + row * 4;
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0) continue;
    float inverse = 1.0f / length;
    v[0] *= inverse, v[1] *= inverse, v[2] *= inverse;
  }
  if (bone == r_skeletal_debugbone.integer) {
    // The remainder of a negative number is negative in C++, so -1 is moved to element 11 and the
    // index stays within the matrix.
    int element = r_skeletal_debugbonecomponent.integer % 12;
    if (element < 0) element += 12;
    m[element] += r_skeletal_debugbonevalue.value;
  }
  // Elements 3, 7 and 11 are the translation, and the default factors of 1 leave it unchanged.
  m[3] *= r_skeletal_debugtranslatex.value;
  m[7] *= r_skeletal_debugtranslatey.value;
  m[11] *= r_skeletal_debugtranslatez.value;
}

// Skins the base mesh in three steps: absolute bone matrices, then skinning matrices relative to
// the base pose, then one mixed matrix per blend. Each vertex then needs a single matrix, chosen
// by vertex_blend_index. The outputs must not be the model's own base arrays, since a component
// would be overwritten before its last use.
void Mod_SkinVerticesFromBones(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               float* positions, float* normals, float* svectors, float* tvectors) {
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  const BlendWeights* blends = static_cast<const BlendWeights*>(model->blend_table);
  int64_t bonecount = model->bone_count;
  int64_t needed = 2 * bonecount + model->blend_count;
  if (needed <= 0 || !bones) return;
  // The old contents need not be copied, as each call rewrites all the matrices it uses.
  if (skin_scratch_capacity < needed) {
    Mod_Alias_FreeScratch();
    skin_scratch = static_cast<float*>(MEM_ALLOC(Mem_ZonePool, static_cast<size_t>(needed * 12 * sizeof(float))));
    skin_scratch_capacity = needed;
  }
  float* absolute = skin_scratch;
  // The skinning matrices start after the absolute ones and the blends follow them directly, so
  // one index reaches either a bone or a blend.
  float* skinning = skin_scratch + bonecount * 12;
  bool useskeleton = Mod_SkeletonFitsModel(model, skeleton);
  for (int64_t i = 0; i < bonecount; i++) {
    float m[12];
    if (useskeleton) {
      const Matrix4& relative = skeleton->relativetransforms[i];
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) m[r * 4 + c] = relative.m[r][c];
    } else {
      PoseBoneFromFrames(model, frameblend, static_cast<int>(i), m);
    }
    // The parent's absolute matrix must be finished already, so a parent has to come before its
    // children in the bone array.
    if (bones[i].parent >= 0)
      Concat34(absolute + i * 12, absolute + bones[i].parent * 12, m);
    else
      memcpy(absolute + i * 12, m, sizeof(m));
    // The inverse base pose takes a vertex into the bone's own space, and the absolute matrix
    // carries it to where the bone is now.
    Concat34(skinning + i * 12, absolute + i * 12, model->base_pose_inverse + i * 12);
  }
  for (int64_t b = 0; b < model->blend_count; b++) {
    // With 20 bones, blend 3 is matrix 23, the number Mod_Skeletal_FindBlendIndex returns for it.
    float* out = skinning + (bonecount + b) * 12;
    const BlendWeights& weights = blends[b];
    float scale = weights.influence[0] * (1.0f / 255.0f);
    const float* s = skinning + weights.index[0] * 12;
    for (int k = 0; k < 12; k++) out[k] = scale * s[k];
    // Reading ends at the first zero influence, so the influences in use must be stored at the
    // front.
    for (int j = 1; j < 4 && weights.influence[j]; j++) {
      scale = weights.influence[j] * (1.0f / 255.0f);
      s = skinning + weights.index[j] * 12;
      for (int k = 0; k < 12; k++) out[k] += scale * s[k];
    }
  }
  int64_t vertices = model->vertex_count;
  const uint16_t* blendindex = model->vertex_blend_index;
  auto rotate = [](const float* m, const float* in, float* out) {
    out[0] = m[0] * in[0] + m[1] * in[1] + m[2] * in[2];
    out[1] = m[4] * in[0] + m[5] * in[1] + m[6] * in[2];
    out[2] = m[8] * in[0] + m[9] * in[1] + m[10] * in[2];
  };
  if (positions)
    for (int64_t v = 0; v < vertices; v++) {
      const float* m = skinning + blendindex[v] * 12;
      rotate(m, model->positions + v * 3, positions + v * 3);
      positions[v * 3 + 0] += m[3];
      positions[v * 3 + 1] += m[7];
      positions[v * 3 + 2] += m[11];
    }
  // Directions take only the rotation part of the matrix; adding the translation would bend them.
  if (normals)
    for (int64_t v = 0; v < vertices; v++) rotate(skinning + blendindex[v] * 12, model->normals + v * 3, normals + v * 3);
  if (svectors)
    for (int64_t v = 0; v < vertices; v++)
      rotate(skinning + blendindex[v] * 12, model->s_vectors + v * 3, svectors + v * 3);
  if (tvectors)
    for (int64_t v = 0; v < vertices; v++)
      rotate(skinning + blendindex[v] * 12, model->t_vectors + v * 3, tvectors + v * 3);
}

// ---------------------------------------------------------------------------
// Compile steps.

// A unit-vector component as a signed byte; a file's degenerate triangles
// or non-finite coordinates can make NaN, which packs as 0.
static signed char PackUnitComponent(float value) {
  float scaled = value * 127.0f;
  if (!(scaled == scaled)) return 0;
  // Clamping comes before the cast, so infinities become 127 or -127. The cast cuts toward zero:
  // 0.5 gives 63.5, stored as 63.
  return static_cast<signed char>(scaled > 127 ? 127 : (scaled < -127 ? -127 : scaled));
}

// Poses each vertex frame, computes its texture vectors and packs them to bytes for
// BlendTexVectors. PoseVertices, the texture coordinates and the triangle elements must be set
// before the call.
void Mod_Alias_CompileFrameVectors() {
  Model* model = loading_model;
  int64_t vertices = model->vertex_count;
  int64_t frames = model->vertex_frame_count;
  // Four arrays of three floats take 48 bytes per vertex, and each frame adds 6 bytes per vertex.
  // For 100 vertices and 10 frames that is 108 * 100 = 10800 bytes, with the floats first so that
  // they stay aligned.
  int64_t bytes = (6 * frames + 48) * vertices;
  if (bytes <= 0) return;
  unsigned char* block = static_cast<unsigned char*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(bytes)));
  model->positions = reinterpret_cast<float*>(block);
  model->s_vectors = model->positions + vertices * 3;
  model->t_vectors = model->s_vectors + vertices * 3;
  model->normals = model->t_vectors + vertices * 3;
  TexVecVertex* texvecs = reinterpret_cast<TexVecVertex*>(model->normals + vertices * 3);
  model->texvec_frames = texvecs;
  bool areaweighting = Cvar_Lookup("r_smoothnormals_areaweighting") ? Cvar_ValueOf("r_smoothnormals_areaweighting") != 0
                                                                    : true;
  // The frames run backwards so that the model's own arrays are left holding frame 0.
  for (int64_t f = frames - 1; f >= 0; f--) {
    FrameBlend blend[MAX_FRAMEBLENDS] = {};
    blend[0].subframe = static_cast<int32_t>(f);
    blend[0].lerp = 1;
    // The texture vector outputs are null here because texvec_frames already points at memory that
    // is still being filled.
    model->PoseVertices(model, blend, nullptr, model->positions, model->normals, nullptr, nullptr);
    Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                              model->normals, model->elements32, model->s_vectors, model->t_vectors, areaweighting);
    TexVecVertex* out = texvecs + f * vertices;
    for (int64_t v = 0; v < vertices; v++)
      for (int c = 0; c < 3; c++) {
        out[v].svec[c] = PackUnitComponent(model->s_vectors[v * 3 + c]);
        out[v].tvec[c] = PackUnitComponent(model->t_vectors[v * 3 + c]);
      }
  }
}

// Takes the first bone_count packed poses as the base pose and stores the inverse of each bone's
// absolute matrix for skinning. The poses, their scale and the base_pose_inverse array must exist
// beforehand, and parents must precede their children.
void Mod_Skeletal_CompileBasePose() {
  Model* model = loading_model;
  if (model->bone_count <= 0) return;
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  Matrix4* absolute =
      static_cast<Matrix4*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(model->bone_count) * sizeof(Matrix4)));
  for (int i = 0; i < model->bone_count; i++) {
    Matrix4 pose, inverse;
    Matrix4_FromBonePose6s(&pose, model->pose_scale, model->packed_poses + static_cast<int64_t>(i) * 6);
    if (bones[i].parent >= 0)
      Matrix4_Concat(&absolute[i], &absolute[bones[i].parent], &pose);
    else
      absolute[i] = pose;
    Matrix4_Invert_Simple(&inverse, &absolute[i]);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) model->base_pose_inverse[i * 12 + r * 4 + c] = inverse.m[r][c];
  }
  MEM_FREE(absolute);
}

// Returns the matrix number for a set of influences: the bone itself if there is only one,
// otherwise bone_count plus the place in the blend table. An equal entry is reused, but the same
// bones in another order make a new one. The table must have room for one more entry.
int Mod_Skeletal_FindBlendIndex(Model* model, const BlendWeights* weights) {
  if (weights->influence[1] == 0) return weights->index[0];
  BlendWeights* table = static_cast<BlendWeights*>(model->blend_table);
  for (int p = 0; p < model->blend_count; p++)
    if (memcmp(&table[p], weights, sizeof(*weights)) == 0) return model->bone_count + p;
  table[model->blend_count] = *weights;
  return model->bone_count + model->blend_count++;
}

// Scales the weights to bytes that add up to exactly 255, so the mixed matrix keeps its full
// weight. Weights 0.5, 0.25, 0.25, 0 are cut to 127, 63, 63, 0, and the missing 2 go to the first
// two, giving 128, 64, 63, 0.
int Mod_Skeletal_AddBlend(Model* model, const int32_t index[4], const float weight[4]) {
  float scale = 255.0f / (0.0f + weight[0] + weight[1] + weight[2] + weight[3]);
  BlendWeights weights;
  int total = 0;
  for (int i = 0; i < 4; i++) {
    // All-zero or absurd weights quantise to nothing rather than overflow.
    double quantised = static_cast<double>(weight[i] * scale);
    int64_t value = std::isfinite(quantised) && std::fabs(quantised) < 1e9 ? static_cast<int64_t>(quantised) : 0;
    weights.influence[i] = static_cast<unsigned char>(value & 0xff);
    // A bone number is kept in one byte, so it must be below 256.
    weights.index[i] = static_cast<unsigned char>(index[i] & 0xff);
    total += weights.influence[i];
  }
  while (total > 255)
    for (int i = 0; i < 4 && total > 255; i++)
      if (weights.influence[i] > 0) weights.influence[i]--, total--;
  // Each pass adds at most 1 per influence, which spreads the shortfall evenly; four zeros end as
  // 64, 64, 64, 63.
  while (total < 255)
    for (int i = 0; i < 4 && total < 255; i++)
      if (weights.influence[i] < 255) weights.influence[i]++, total++;
  return Mod_Skeletal_FindBlendIndex(model, &weights);
}

// Gives the value to store in vertex_blend_index. A zero second weight means the vertex follows
// its first bone alone, so the weights in use must come first.
int Mod_Skeletal_BlendIndexForWeights(Model* model, const int32_t index[4], const float weight[4]) {
  if (weight[1] == 0) return index[0];
  // Influences that cancel out (or are not numbers) cannot be shared out:
  // the vertex stays on its first bone.
  double sum = double(weight[0]) + weight[1] + weight[2] + weight[3];
  // The negated comparison also holds when the sum is not a number, where a plain sum <= 0 would
  // be false.
  if (!(sum > 0) || !std::isfinite(sum)) return index[0];
  return Mod_Skeletal_AddBlend(model, index, weight);
}
