// One model file (named fuzz.NF_FUZZ_MODEL, one target per format) loaded through the model cache
// from the search path, as a downloaded model would be; what loads is then
// posed at every pose and at a blend of two, traced through, and asked for
// every bone and tag, so that a count the loader let through shows up as an
// out-of-bounds read. The record is purged before the next input.
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/mem.h"
#include "fuzz_support.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_texture.h"

#define NF_FUZZ_STRING2(x) #x
#define NF_FUZZ_STRING(x) NF_FUZZ_STRING2(x)
static const char* const model_name = "fuzz." NF_FUZZ_STRING(NF_FUZZ_MODEL);

#ifdef NF_FUZZ_MESH_FORMATS
// One target for the skeletal formats and OBJ text: an input that starts
// with a skeletal magic loads by its magic, any other as an OBJ. Links of
// both names (and of the ActorX animation name) reach the one memory file,
// so an ActorX input is its own animation file: each walk skips the other
// file's chunks.
static const char* const obj_name = "fuzz.obj";
static const char* const skeletal_magics[] = {"KORVANIMODEL", "NIGHTFORGEMODEL", "ACTRHEAD"};
#endif

static void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartCore();
  std::string link = Fuzz_MemoryFile(model_name);
#ifdef NF_FUZZ_MESH_FORMATS
  for (const char* other : {obj_name, "fuzz.psa"})
    if (symlink(link.c_str(), (Fuzz_MemoryFileDirectory() + other).c_str())) abort();
#else
  (void)link;
#endif
  Fuzz_MountMemoryFileDirectory();
  host_videostarted = true;  // no video mode here
  Mod_InitModels();
  Fuzz_MarkStart();
}

// Sprites: every scene names images that exist (a load that ended at an
// error leaves later scenes empty), and every image's extents and texture
// are read.
static void ExerciseSprite(const Model* model) {
  const SpriteFrame* frames = static_cast<const SpriteFrame*>(model->sprite_frames);
  float sum = 0;
  for (int k = 0; frames && k < model->texture_count; k++)
    sum += frames[k].up + frames[k].down + model->textures[k].basematerialflags;
  for (int i = 0; model->frame_scenes && i < model->frame_count; i++) {
    const AnimScene& scene = model->frame_scenes[i];
    if (scene.firstframe < 0 || scene.framecount < 0 || scene.firstframe + scene.framecount > model->texture_count)
      abort();
  }
  volatile float sink = sum;
  (void)sink;
}

// A static mesh: traces through its collision tree.
static void ExerciseStatic(Model* model) {
  const float start[3] = {-100, -90, -80}, end[3] = {100, 90, 80};
  const float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
  TraceResult trace;
  if (model->TraceMovingLine) model->TraceMovingLine(model, nullptr, nullptr, &trace, start, end, SUPERCONTENTS_SOLID);
  if (model->TraceMovingBox)
    model->TraceMovingBox(model, nullptr, nullptr, &trace, start, mins, maxs, end, SUPERCONTENTS_SOLID);
}

static void Exercise(Model* model) {
  if (model->type == MODEL_SPRITE) return ExerciseSprite(model);
  if (model->type == MODEL_OBJ) return ExerciseStatic(model);
  if (!model->PoseVertices || model->vertex_count <= 0) return;
  std::vector<float> positions(static_cast<size_t>(model->vertex_count) * 3), normals(positions.size()),
      svectors(positions.size()), tvectors(positions.size());
  int poses = model->pose_count < 16 ? model->pose_count : 16;
  FrameBlend blend[MAX_FRAMEBLENDS] = {};
  for (int p = 0; p < poses; p++) {
    blend[0] = {p, 0.4f};
    blend[1] = {(p + 1) % model->pose_count, 0.6f};
    model->PoseVertices(model, blend, nullptr, positions.data(), normals.data(), svectors.data(), tvectors.data());
  }
  const float start[3] = {-100, -90, -80}, end[3] = {100, 90, 80};
  const float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
  TraceResult trace;
  if (model->TraceMovingLine) model->TraceMovingLine(model, blend, nullptr, &trace, start, end, SUPERCONTENTS_SOLID);
  if (model->TraceMovingBox)
    model->TraceMovingBox(model, blend, nullptr, &trace, start, mins, maxs, end, SUPERCONTENTS_SOLID);
  int count = model->bone_count > model->tag_count ? model->bone_count : model->tag_count;
  for (int i = -1; i <= count && i < 64; i++) {
    Matrix4 matrix;
    int parent;
    const char* name;
    Mod_Alias_TagMatrixForBlend(model, blend, nullptr, i, &matrix);
    if (Mod_Alias_TagInfo(model, 0, blend, nullptr, i, &parent, &name, &matrix) == TAG_OK &&
        Mod_Alias_FindTagByName(model, 0, name) <= 0 && name[0])
      abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  Fuzz_FillMemoryFile(data, size);
  size_t temporary = Fuzz_TemporaryBytes();
  const char* name = model_name;
#ifdef NF_FUZZ_MESH_FORMATS
  name = obj_name;
  for (const char* magic : skeletal_magics)
    if (size >= strlen(magic) && memcmp(data, magic, strlen(magic)) == 0) name = model_name;
#endif
  Exercise(Mod_LoadModel(name, 1, 1, nullptr));
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  Mod_Alias_FreeScratch();
  if (Fuzz_TemporaryBytes() != temporary) abort();
  Fuzz_RestoreStart();
  return 0;
}
