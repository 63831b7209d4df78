// The KORVANIMODEL skeletal mesh loader (big-endian, type 1): scenes, 3 x 4
// bone poses per scene frame, one bone per vertex, a render list of
// triangles per shader. Every lump, count and index is checked against the
// file before it is read.
#include <cmath>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_fields.h"
#include "model/model_texture.h"

// Builds a skeletal Model from a KORVANIMODEL image held in memory. Mod_KORVANIMODEL_Load decodes
// the header into a KorHeader, lets LumpsSound bound the lumps, then checks scenes, bones,
// vertices and render list in loops of their own. Only after that are arrays allocated, so the
// filling loops read the same records again without testing them. Poses are not unpacked here: a
// KorPoses and the ReadPoseMatrix callback go to the shared skeletal helpers, which fetch matrices
// through them. The loader owns the skin files from the moment they are loaded and frees them on
// each exit after that.
enum : int { KOR_HEADER_SIZE = 140, KOR_SCENE_SIZE = 76, KOR_BONE_SIZE = 40, KOR_VERTEX_SIZE = 16,
             KOR_SHADER_SIZE = 32, KOR_POSE_SIZE = 48 };

namespace {
// The file stores both as 32-bit values; they are widened so that sums such as start + i * record
// size are worked out in 64 bits.
struct KorLump {
  int64_t start, length;
};
// The header in native byte order, holding exactly what the file says. No count or lump here may
// be used for reading until the loader has tested it.
struct KorHeader {
  int32_t type;
  float mins[3], maxs[3], radius;
  int32_t vertex_count, triangle_count, shader_count, bone_count, scene_count;
  KorLump scenes, poses, bones, bonecounts, vertices, texcoords, renderlist, shaders;
};
// The poses lump: one 3 x 4 matrix a bone, pose after pose.
struct KorPoses {
  // Points into the file image and owns nothing, so the image must outlive each use.
  const unsigned char* data;
  // Matrices in one pose, which is the stride from one pose to the next.
  int64_t bones;
};
}  // namespace

static int32_t BE32(const unsigned char* p) { return Bytes_BigLong(p); }
static float BEF(const unsigned char* p) { return Bytes_BigFloat(p); }

// Needs KOR_HEADER_SIZE readable bytes at p, which the caller has tested. Copies values without
// judging them.
static void ReadHeader(const unsigned char* p, KorHeader* h) {
  h->type = BE32(p + 12);
  for (int c = 0; c < 3; c++) {
    h->mins[c] = BEF(p + 20 + c * 4);
    h->maxs[c] = BEF(p + 32 + c * 4);
  }
  h->radius = BEF(p + 44);
  h->vertex_count = BE32(p + 48);
  h->triangle_count = BE32(p + 52);
  h->shader_count = BE32(p + 56);
  h->bone_count = BE32(p + 60);
  h->scene_count = BE32(p + 64);
  // The order of this array is the order of the lumps in the file. Entry i is read at 68 + i * 8,
  // so vertices, entry 4, has its start at byte 100 and its length at 104; moving an entry would
  // swap lumps.
  KorLump* lumps[] = {&h->scenes, &h->poses, &h->bones, &h->bonecounts,
                      &h->vertices, &h->texcoords, &h->renderlist, &h->shaders};
  for (int i = 0; i < 8; i++) {
    lumps[i]->start = BE32(p + 68 + i * 8);
    lumps[i]->length = BE32(p + 72 + i * 8);
  }
}

// Callback for the skeletal helpers; file is really a KorPoses. Matrices lie bone by bone inside
// each pose: with 20 bones, bone 3 of pose 2 is matrix 43, at byte 2064. Nothing is range checked,
// so pose and bone must be below the model's counts.
static void ReadPoseMatrix(const void* file, int64_t pose, int64_t bone, float out[12]) {
  const KorPoses* poses = static_cast<const KorPoses*>(file);
  const unsigned char* matrix = poses->data + (pose * poses->bones + bone) * KOR_POSE_SIZE;
  for (int k = 0; k < 12; k++) out[k] = BEF(matrix + k * 4);
}

// Its result is false in all cases, so a check can print its reason and fail in one return
// statement.
static bool Refuse(const Model* model, const char* what) {
  Con_PrintFormat("%s: %s\n", model->name, what);
  return false;
}

// Every lump lies inside the file and holds what the counts say.
static bool LumpsSound(const Model* model, const KorHeader& h, const FileBounds& file) {
  // A need of 0 marks the two lumps that no count sizes here: the pose count is derived from the
  // poses length, and the render list length is compared with an exact size later in the loader.
  struct {
    KorLump lump;
    int64_t need;
    const char* what;
  } lumps[] = {
      {h.scenes, int64_t(h.scene_count) * KOR_SCENE_SIZE, "scenes outside the file"},
      {h.poses, 0, "poses outside the file"},
      {h.bones, int64_t(h.bone_count) * KOR_BONE_SIZE, "bones outside the file"},
      {h.bonecounts, int64_t(h.vertex_count) * 4, "vertex bone counts outside the file"},
      {h.vertices, int64_t(h.vertex_count) * KOR_VERTEX_SIZE, "vertices outside the file"},
      {h.texcoords, int64_t(h.vertex_count) * 8, "texture coordinates outside the file"},
      {h.renderlist, 0, "render list outside the file"},
      {h.shaders, int64_t(h.shader_count) * KOR_SHADER_SIZE, "shaders outside the file"},
  };
  for (const auto& l : lumps) {
    // The first test bounds the length the lump declares, the second the bytes the loader will
    // read from its start, because the readers go by the counts and not by the length.
    if (!Mod_SectionInFile(file, l.lump.start, l.lump.length, 1)) return Refuse(model, l.what);
    if (!Mod_SectionInFile(file, l.lump.start, l.need, 1)) return Refuse(model, l.what);
  }
  if (h.bone_count < 1) return Refuse(model, "no bones");
  // Blend indexes are 16 bits wide.
  if (h.bone_count > 65535) return Refuse(model, "too many bones");
  return true;
}

// Reads the lumps in place, so the whole range from start to end must stay readable until it
// returns. It reports a refusal by a host error or a console line, not by a result.
void Mod_KORVANIMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  // The size is tested first, so that neither the 12-byte compare nor ReadHeader can run past a
  // short file.
  if (file.size < KOR_HEADER_SIZE || memcmp(start, "KORVANIMODEL", 12) != 0) {
    Host_RaiseError("Mod_KORVANIMODEL_Load: %s is not a korvani model", model->name);
    return;
  }
  KorHeader h;
  ReadHeader(start, &h);
  if (h.type != 1) {
    Host_RaiseError("Mod_KORVANIMODEL_Load: only type 1 (skeletal pose) models are currently supported (name = %s)",
                    model->name);
    return;
  }
  model->format_name = "KOR";
  model->type = MODEL_ALIAS;
  model->sync_type = 1;
  // Comes before the lump checks, so a model without geometry gets this message whatever its lumps
  // say. Past this point all three counts are positive.
  if (h.triangle_count < 1 || h.vertex_count < 3 || h.shader_count < 1) {
    Con_PrintFormat("%s has no geometry\n", model->name);
    return;
  }
  // Without bones there is no pose to count: treated as no animations.
  if (h.scene_count < 1 || h.poses.length < KOR_POSE_SIZE || h.bone_count < 1) {
    Con_PrintFormat("%s has no animations\n", model->name);
    return;
  }
  if (!LumpsSound(model, h, file)) return;
  int64_t bones = h.bone_count, vertices = h.vertex_count, shaders = h.shader_count, scenes = h.scene_count;
  // Whole poses only; a partial one at the end is ignored. With 20 bones a pose takes 960 bytes,
  // so a length of 2000 gives 2000 / 20 / 48 = 2. A lump with one matrix but less than a full pose
  // gives 0, which the next test catches.
  int64_t poses = (h.poses.length / bones) / KOR_POSE_SIZE;
  if (poses < 1) {
    Con_PrintFormat("%s has no animations\n", model->name);
    return;
  }

  // Checks that need no arrays come first, so that a refused file allocates nothing.
  for (int64_t i = 0; i < scenes; i++) {
    const unsigned char* s = start + h.scenes.start + i * KOR_SCENE_SIZE;
    int32_t first = BE32(s + 68), count = BE32(s + 72);
    float rate = BEF(s + 60);
    // The cast folds the negative case into the same test: -1 becomes 4294967295, far above any
    // pose count a 32-bit lump length can give.
    if (static_cast<uint32_t>(first) >= poses) {
      Host_RaiseError("%s scene->firstframe (%i) >= numposes (%i)", model->name, first, static_cast<int>(poses));
      return;
    }
    // Added in 64 bits so the sum cannot wrap. With 10 poses and first 8, a count of 2 passes and
    // 3 is refused; a count of 0 is accepted.
    if (count < 0 || int64_t(first) + count > poses) {
      Host_RaiseError("%s scene->firstframe (%i) + framecount (%i) >= numposes (%i)", model->name, first, count,
                      static_cast<int>(poses));
      return;
    }
    if (rate < 0) {
      Host_RaiseError("%s scene->framerate (%f) < 0", model->name, static_cast<double>(rate));
      return;
    }
  }
  for (int64_t i = 0; i < bones; i++) {
    int32_t parent = BE32(start + h.bones.start + i * KOR_BONE_SIZE + 36);
    // A parent must come before its child, so bone 0 has to be a root and the parent links cannot
    // form a loop. Any negative parent passes and means a root.
    if (parent >= i) {
      Host_RaiseError("%s bone[%i].parent >= %i", model->name, static_cast<int>(i), static_cast<int>(i));
      return;
    }
  }
  for (int64_t v = 0; v < vertices; v++) {
    // Exactly one bone per vertex is what lets vertex v be found at v * KOR_VERTEX_SIZE.
    if (BE32(start + h.bonecounts.start + v * 4) != 1) {
      Host_RaiseError("%s bonecount[%i] != 1 (vertex weight support is impossible in this format)", model->name,
                      static_cast<int>(v));
      return;
    }
    // Tested here because the fill loop uses this number as an index into the bone matrices.
    int32_t bone = BE32(start + h.vertices.start + v * KOR_VERTEX_SIZE);
    if (!Mod_IndexBelow(bone, bones)) {
      Con_PrintFormat("%s: vertex %i names bone %i of %i\n", model->name, static_cast<int>(v), bone,
                      static_cast<int>(bones));
      return;
    }
  }
  // One count word per shader plus three index words per triangle: 10 triangles and 2 shaders need
  // (30 + 2) * 4 = 128 bytes.
  int64_t expected = (int64_t(h.triangle_count) * 3 + shaders) * 4;
  if (h.renderlist.length != expected) {
    Host_RaiseError("%s renderlist is wrong size (%i bytes, should be %i bytes)", model->name,
                    static_cast<int>(h.renderlist.length), static_cast<int>(expected));
    return;
  }
  // The render list: counts that add up to the list and indexes below the vertex count.
  {
    const unsigned char* list = start + h.renderlist.start;
    int64_t words = h.renderlist.length / 4, at = 0;
    for (int64_t s = 0; s < shaders; s++) {
      // Earlier shaders may have used up the list, leaving no count word to read.
      if (at >= words) {
        Host_RaiseError("%s corrupt renderlist (wrong size)", model->name);
        return;
      }
      int64_t n = BE32(list + at * 4);
      at++;
      // n is 64 bits wide, so n * 3 cannot overflow before it is compared with the words left.
      if (n < 0 || n * 3 > words - at) {
        Host_RaiseError("%s corrupt renderlist (wrong size)", model->name);
        return;
      }
      for (int64_t k = 0; k < n * 3; k++)
        if (!Mod_IndexBelow(BE32(list + (at + k) * 4), vertices)) {
          Host_RaiseError("%s corrupt renderlist (out of bounds index)", model->name);
          return;
        }
      at += n * 3;
    }
    // The list length already matches the header, so using up every word also proves that the
    // shaders' counts add up to triangle_count. The fill loop relies on that to stay inside
    // elements32.
    if (at != words) {
      Host_RaiseError("%s corrupt renderlist (wrong size)", model->name);
      return;
    }
  }

  model->skin_count = 0;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  SkeletalSizes sizes = {shaders, vertices, h.triangle_count, bones, poses, scenes};
  if (!Mod_Skeletal_AllocArrays(model, sizes)) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }

  // Bounds from the header.
  float a = std::fabs(h.mins[0]) > std::fabs(h.maxs[0]) ? h.mins[0] : h.maxs[0];
  float b = std::fabs(h.mins[1]) > std::fabs(h.maxs[1]) ? h.mins[1] : h.maxs[1];
  // Distance from the z axis to the farthest corner, taking the larger magnitude on x and y. For x
  // from -30 to 40 and y from -30 to 20 that is sqrt(1600 + 900) = 50. The header radius caps it.
  float yawradius = std::sqrt(a * a + b * b);
  if (yawradius > h.radius) yawradius = h.radius;
  for (int c = 0; c < 3; c++) {
    model->box_mins[c] = h.mins[c];
    model->box_maxs[c] = h.maxs[c];
    model->rotated_box_mins[c] = -h.radius;
    model->rotated_box_maxs[c] = h.radius;
  }
  // Turning about z leaves heights alone, so only x and y grow to the yaw radius, while z keeps
  // the header's range.
  model->yaw_box_mins[0] = model->yaw_box_mins[1] = -yawradius;
  model->yaw_box_maxs[0] = model->yaw_box_maxs[1] = yawradius;
  model->yaw_box_mins[2] = h.mins[2];
  model->yaw_box_maxs[2] = h.maxs[2];
  model->radius = h.radius;
  model->radius_squared = h.radius * h.radius;

  for (int64_t i = 0; i < scenes; i++) {
    const unsigned char* s = start + h.scenes.start + i * KOR_SCENE_SIZE;
    AnimScene* scene = &model->frame_scenes[i];
    Mod_CopyFieldName(scene->name, sizeof(scene->name), s, 32);
    scene->framerate = BEF(s + 60);
    // Bit 0 set in the file means the scene does not loop, so the sense is inverted.
    scene->loop = (BE32(s + 64) & 1) ? 0 : 1;
    scene->firstframe = BE32(s + 68);
    scene->framecount = BE32(s + 72);
  }
  BoneInfo* boneinfo = static_cast<BoneInfo*>(model->bones);
  for (int64_t i = 0; i < bones; i++) {
    const unsigned char* r = start + h.bones.start + i * KOR_BONE_SIZE;
    Mod_CopyFieldName(boneinfo[i].name, sizeof(boneinfo[i].name), r, 32);
    boneinfo[i].flags = BE32(r + 32);
    // Any negative parent is stored as -1, so -5 in the file also becomes -1.
    boneinfo[i].parent = BE32(r + 36) < 0 ? -1 : BE32(r + 36);
  }

  const KorPoses posedata = {start + h.poses.start, bones};
  // The bone table is filled before this call and the next, which get only the model and the
  // reader to work from.
  Mod_Skeletal_PackPoses(model, ReadPoseMatrix, &posedata);
  // Base positions from the raw first pose, unscaled.
  Matrix4* absolute = Mod_Skeletal_FirstPoseAbsolute(model, ReadPoseMatrix, &posedata);
  if (!absolute) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  for (int64_t v = 0; v < vertices; v++) {
    const unsigned char* r = start + h.vertices.start + v * KOR_VERTEX_SIZE;
    int32_t bone = BE32(r);
    const float in[3] = {BEF(r + 4), BEF(r + 8), BEF(r + 12)};
    // File positions are relative to their bone; that bone's matrix from the first pose moves them
    // into model space.
    Matrix4_TransformPoint(&absolute[bone], in, model->positions + v * 3);
    model->vertex_blend_index[v] = static_cast<uint16_t>(bone);
    const unsigned char* t = start + h.texcoords.start + v * 8;
    model->texcoords[v * 2] = BEF(t);
    // The vertical coordinate is flipped: 0.25 in the file becomes 0.75.
    model->texcoords[v * 2 + 1] = 1 - BEF(t + 4);
  }
  MEM_FREE(absolute);

  const unsigned char* list = start + h.renderlist.start;
  int64_t at = 0, triangle = 0;
  for (int64_t s = 0; s < shaders; s++) {
    int64_t n = BE32(list + at * 4);
    at++;
    ModelSurface* surface = &model->surfaces[s];
    model->sorted_surfaces[s] = static_cast<int32_t>(s);
    surface->first_triangle = static_cast<int32_t>(triangle);
    surface->triangle_count = static_cast<int32_t>(n);
    surface->texture = &model->textures[s];
    // Starting past both ends lets the first index replace both values.
    int64_t low = vertices, high = -1;
    for (int64_t t = 0; t < n; t++, triangle++) {
      int32_t* e = model->elements32 + triangle * 3;
      for (int k = 0; k < 3; k++) {
        // Corners are stored in reverse, which flips the winding: 5, 6, 7 in the file becomes 7,
        // 6, 5.
        e[2 - k] = BE32(list + (at + t * 3 + k) * 4);
        if (e[2 - k] < low) low = e[2 - k];
        if (e[2 - k] > high) high = e[2 - k];
      }
    }
    at += n * 3;
    // A shader may have no triangles; low and high then still hold their starting values, so zeros
    // are written instead. Otherwise indexes 12 to 19 give first vertex 12 and count 8.
    surface->first_vertex = n ? static_cast<int32_t>(low) : 0;
    surface->vertex_count = n ? static_cast<int32_t>(high - low + 1) : 0;
    char shadername[33];
    Mod_CopyFieldName(shadername, sizeof(shadername), start + h.shaders.start + s * KOR_SHADER_SIZE, 32);
    // The format has no mesh names, so the shader name serves as both.
    Mod_SetupAliasSkins(&model->textures[s], skinfiles, shadername, shadername);
  }
  Mod_FreeSkinFiles(skinfiles);
  Mod_Skeletal_FinishMesh(model, true, false);
}
