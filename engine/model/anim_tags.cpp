// Tag and bone queries of animated meshes: a tag's or bone's model-space
// matrix for a frame blend or a skeleton, its local matrix and parent, and
// the lookup of a tag or bone by name.
#include <strings.h>
#include <cstring>
#include "core/cvar.h"
#include "model/model_animated.h"

// Poses lie one after another, each with bone_count records of six packed values: with 30 bones,
// bone 5 of pose 2 starts at (2 * 30 + 5) * 6 = 390. The cast comes first so that the product is
// formed in 64 bits.
static void BonePoseMatrix(const Model* model, int pose, int bone, Matrix4* out) {
  Matrix4_FromBonePose6s(out, model->pose_scale,
                         model->packed_poses + (static_cast<int64_t>(pose) * model->bone_count + bone) * 6);
}

// Sum of the active entries' tag transforms, stopping at the first entry
// that is not positive.
static void BlendTag(const Model* model, const FrameBlend* frameblend, int tagindex, Matrix4* out) {
  // The table holds tag_count tags per frame, so with 4 tags, tag 1 of frame 3 is entry 13.
  const ModelTag* tags = static_cast<const ModelTag*>(model->tags);
  float sum[12] = {};
  for (int e = 0; e < MAX_FRAMEBLENDS && frameblend[e].lerp > 0; e++) {
    const ModelTag& tag = tags[static_cast<int64_t>(frameblend[e].subframe) * model->tag_count + tagindex];
    for (int k = 0; k < 12; k++) sum[k] += frameblend[e].lerp * tag.matrix_gl[k];
  }
  Matrix4_FromArray12Transposed(out, sum);
}

// Tries the skeleton, then the model's bones, then its tags, and takes a zero-based index into
// whichever it uses. A bad index leaves the identity in out; a model with neither bones nor tags
// also gives the identity, but returns TAG_OK.
int Mod_Alias_TagMatrixForBlend(const Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                                int tagindex, Matrix4* out) {
  Matrix4_CreateIdentity(out);
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  if (Mod_SkeletonFitsModel(model, skeleton)) {
    // The skeleton's own bones give the parents its matrices are relative to.
    const BoneInfo* skeletonbones = static_cast<const BoneInfo*>(skeleton->model->bones);
    if (tagindex < 0 || tagindex >= skeleton->model->bone_count || !skeletonbones) return TAGMATRIX_BADINDEX;
    *out = skeleton->relativetransforms[tagindex];
    // Climbs to the root, putting each parent's matrix on the left, so the result leads from bone
    // space to model space. The climb ends at a negative parent, which the chain must reach.
    for (int a = skeletonbones[tagindex].parent; a >= 0; a = skeletonbones[a].parent) {
      Matrix4 child = *out;
      Matrix4_Concat(out, &skeleton->relativetransforms[a], &child);
    }
  } else if (model->bone_count > 0 && bones) {
    if (tagindex < 0 || tagindex >= model->bone_count) return TAGMATRIX_BADINDEX;
    Matrix4 sum;
    Matrix4_Clear(&sum);
    // Each pose is carried up to model space before it is weighted. Blending the parent-relative
    // matrices first and joining them afterwards would give another result.
    for (int e = 0; e < MAX_FRAMEBLENDS && frameblend[e].lerp > 0; e++) {
      Matrix4 s;
      BonePoseMatrix(model, frameblend[e].subframe, tagindex, &s);
      for (int a = bones[tagindex].parent; a >= 0; a = bones[a].parent) {
        Matrix4 parent, child = s;
        BonePoseMatrix(model, frameblend[e].subframe, a, &parent);
        Matrix4_Concat(&s, &parent, &child);
      }
      Matrix4_Accumulate(&sum, &s, frameblend[e].lerp);
    }
    *out = sum;
  } else if (model->tag_count > 0 && model->tags) {
    if (tagindex < 0 || tagindex >= model->tag_count) return TAGMATRIX_BADINDEX;
    BlendTag(model, frameblend, tagindex, out);
  }
  // A weighted sum of differently rotated matrices has shortened axes, so the columns are
  // normalized after the blend, not before it.
  if (!mod_alias_supporttagscale.integer) {
    Matrix4 scaled = *out;
    Matrix4_NormalizeColumns(out, &scaled);
  }
  return TAG_OK;
}

// Uses the same order of sources as Mod_Alias_TagMatrixForBlend, but the matrix stays relative to
// the parent and is not normalized. The outputs are written only when TAG_OK is returned; a tag
// has no parent, hence -1.
int Mod_Alias_TagInfo(const Model* model, int, const FrameBlend* frameblend, const Skeleton* skeleton,
                      int tagindex, int* parentindex, const char** tagname, Matrix4* tag_localmatrix) {
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  if (Mod_SkeletonFitsModel(model, skeleton)) {
    const BoneInfo* skeletonbones = static_cast<const BoneInfo*>(skeleton->model->bones);
    if (tagindex < 0 || tagindex >= skeleton->model->bone_count || !skeletonbones) return TAGINFO_BADINDEX;
    *parentindex = skeletonbones[tagindex].parent;
    *tagname = skeletonbones[tagindex].name;
    *tag_localmatrix = skeleton->relativetransforms[tagindex];
    return TAG_OK;
  }
  if (model->bone_count > 0 && bones) {
    if (tagindex < 0 || tagindex >= model->bone_count) return TAGINFO_BADINDEX;
    *parentindex = bones[tagindex].parent;
    *tagname = bones[tagindex].name;
    Matrix4_Clear(tag_localmatrix);
    for (int e = 0; e < MAX_FRAMEBLENDS && frameblend[e].lerp > 0; e++) {
      Matrix4 s;
      BonePoseMatrix(model, frameblend[e].subframe, tagindex, &s);
      Matrix4_Accumulate(tag_localmatrix, &s, frameblend[e].lerp);
    }
    return TAG_OK;
  }
  if (model->tag_count > 0 && model->tags) {
    if (tagindex < 0 || tagindex >= model->tag_count) return TAGINFO_BADINDEX;
    *parentindex = -1;
    *tagname = static_cast<const ModelTag*>(model->tags)[tagindex].name;
    BlendTag(model, frameblend, tagindex, tag_localmatrix);
    return TAG_OK;
  }
  return TAGINFO_NOTAGS;
}

// Returns the index plus one, with 0 for no match, so a result of 3 stands for tagindex 2. Bones
// are searched before tags, case is ignored and the first of several equal names wins.
int Mod_Alias_FindTagByName(const Model* model, int, const char* tagname) {
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  for (int i = 0; bones && i < model->bone_count; i++)
    if (strcasecmp(tagname, bones[i].name) == 0) return i + 1;
  const ModelTag* tags = static_cast<const ModelTag*>(model->tags);
  for (int i = 0; tags && i < model->tag_count; i++)
    if (strcasecmp(tagname, tags[i].name) == 0) return i + 1;
  return 0;
}
