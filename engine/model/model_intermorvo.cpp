// The INTERMORVOMODEL skeletal mesh loader (version 0, little-endian):
// typed vertex arrays, joints with absolute bind poses, quantised pose
// channels per frame, animations, optional bounds and adjacency, and skins
// from skin files or the meshes' materials. Every section, count and index
// is checked against the file before it is read.
#include <cmath>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_texture.h"
#include "render/r_world.h"

// Loads a skeletal mesh in two stages: everything that sizes or locates data is checked first,
// then the model's arrays are allocated and filled. The header goes through SectionsSound, after
// which the loader picks out the vertex arrays and checks mesh ranges and blend indexes, all
// before it allocates. It then converts joints, animations, poses, bounds, triangles and vertices,
// in that order, and builds whatever optional data the file lacks. The posing and tracing
// functions are attached near the end, because a refusal can still happen while joints or blend
// weightings are read.
enum : int {
  IMM_HEADER_SIZE = 124,
  IMM_VERTEXARRAY_SIZE = 20,
  IMM_TRIANGLE_SIZE = 12,
  // Eight 4-byte values: name, parent, three origin floats and three quaternion floats.
  IMM_JOINT_SIZE = 32,
  // The channel mask is at byte 4, six offsets start at byte 8 and six scales at byte 32, so 32 +
  // 6 * 4 = 56.
  IMM_POSE_SIZE = 56,
  IMM_ANIM_SIZE = 20,
  // Three minimums, three maximums, the yaw radius and the full radius, all floats.
  IMM_BOUNDS_SIZE = 32,
  IMM_MESH_SIZE = 24,
};
enum : uint32_t { IMM_POSITION = 0, IMM_TEXCOORD = 1, IMM_NORMAL = 2, IMM_TANGENT = 3, IMM_BLENDINDEXES = 4,
                  IMM_BLENDWEIGHTS = 5 };
enum : uint32_t { IMM_UBYTE = 1, IMM_FLOAT = 7 };

// Frames whose poses carry no channels take no room in the file, so a tiny
// file could ask for any amount of memory, or (without bounds records) any
// amount of posing for its bounds: both are capped.
static constexpr int64_t IMM_MAX_PACKED_POSE_BYTES = int64_t(16) << 20;
// Counted as frames times vertices plus joints: 10000 vertices and 60 joints allow 6670 frames.
static constexpr int64_t IMM_MAX_BOUNDS_VERTEX_POSES = int64_t(1) << 26;

namespace {

// Counts and offsets stay unsigned as read, so a stored -1 shows up as 4294967295 instead of
// slipping below an upper limit.
struct ImmHeader {
  uint32_t version, text_size, text_offset, mesh_count, meshes_offset, vertexarray_count, vertex_count,
      vertexarrays_offset, triangle_count, triangles_offset, adjacency_offset, joint_count, joints_offset,
      pose_count, poses_offset, anim_count, anims_offset, frame_count, frames_offset, bounds_offset;
};

// Points into the caller's buffer and owns nothing. The text stays null until the block has been
// checked, and ReadName gives empty names until then.
struct ImmFile {
  const unsigned char* data;
  FileBounds bounds;
  const char* text;  // none when the file has no text block
  int64_t text_size;
};

// 64 bits hold every 32-bit file offset and still leave -1 free to mean absent.
struct ImmArray {
  int64_t offset = -1;  // -1: absent
};

}  // namespace

static uint32_t U32(const unsigned char* p) { return static_cast<uint32_t>(Bytes_LittleLong(p)); }
static float F32(const unsigned char* p) { return Bytes_LittleFloat(p); }

// Expects at least IMM_HEADER_SIZE bytes at p, which the loader checks first. The words at 20, 24,
// 96 and from 108 on are not read, so the offsets do not run on evenly.
static void ReadHeader(const unsigned char* p, ImmHeader* h) {
  h->version = U32(p + 16);
  h->text_size = U32(p + 28);
  h->text_offset = U32(p + 32);
  h->mesh_count = U32(p + 36);
  h->meshes_offset = U32(p + 40);
  h->vertexarray_count = U32(p + 44);
  h->vertex_count = U32(p + 48);
  h->vertexarrays_offset = U32(p + 52);
  h->triangle_count = U32(p + 56);
  h->triangles_offset = U32(p + 60);
  h->adjacency_offset = U32(p + 64);
  h->joint_count = U32(p + 68);
  h->joints_offset = U32(p + 72);
  h->pose_count = U32(p + 76);
  h->poses_offset = U32(p + 80);
  h->anim_count = U32(p + 84);
  h->anims_offset = U32(p + 88);
  h->frame_count = U32(p + 92);
  h->frames_offset = U32(p + 100);
  h->bounds_offset = U32(p + 104);
}

// A name from the text block; offsets past it, or no text block, give "".
static void ReadName(const ImmFile& file, uint32_t offset, char* out, size_t outsize) {
  out[0] = 0;
  if (!file.text || offset >= file.text_size) return;
  size_t length = 0;
  while (offset + length < static_cast<uint64_t>(file.text_size) && file.text[offset + length] && length + 1 < outsize)
    length++;
  memcpy(out, file.text + offset, length);
  out[length] = 0;
}

// A value truncated toward zero into int16, saturating; NaN gives 0.
static int16_t ToShort(double value) {
  // NaN is the only value unequal to itself. It has to be caught first, since both range tests
  // below are false for it and converting it to an integer is undefined.
  if (!(value == value)) return 0;
  if (value >= 32767) return 32767;
  if (value <= -32768) return -32768;
  return static_cast<int16_t>(value);
}

// Only the low six bits count, the same six the pose loop in the loader tests. The two must agree,
// or the frame data would be sized differently from how it is read. Mask 0x0B has bits 0, 1 and 3
// set, so it gives 3 channels, or 6 bytes per frame.
static int ChannelCount(uint32_t mask) {
  int n = 0;
  for (int c = 0; c < 6; c++) n += (mask >> c) & 1;
  return n;
}

// Always returns false, so that a check can print its reason and fail in one statement.
static bool Refuse(const Model* model, const char* what) {
  Con_PrintFormat("%s: %s\n", model->name, what);
  return false;
}

// Every section the header names lies inside the file and every count fits
// the model's fields.
static bool SectionsSound(const Model* model, const ImmHeader& h, const ImmFile& file) {
  // Counts are checked before the sections, since they are the multipliers in every size worked
  // out below.
  const uint32_t counts[] = {h.mesh_count, h.vertexarray_count, h.vertex_count, h.triangle_count,
                             h.joint_count, h.pose_count, h.anim_count, h.frame_count};
  for (uint32_t count : counts)
    if (!Mod_CountIsSound(count)) return Refuse(model, "count out of range");
  if (h.text_size && h.text_offset && !Mod_SectionInFile(file.bounds, h.text_offset, h.text_size, 1))
    return Refuse(model, "text block outside the file");
  struct {
    uint32_t offset, count;
    int size;
    const char* what;
  } sections[] = {
      {h.meshes_offset, h.mesh_count, IMM_MESH_SIZE, "meshes outside the file"},
      {h.vertexarrays_offset, h.vertexarray_count, IMM_VERTEXARRAY_SIZE, "vertex arrays outside the file"},
      {h.triangles_offset, h.triangle_count, IMM_TRIANGLE_SIZE, "triangles outside the file"},
      {h.joints_offset, h.joint_count, IMM_JOINT_SIZE, "joints outside the file"},
      {h.poses_offset, h.pose_count, IMM_POSE_SIZE, "poses outside the file"},
      {h.anims_offset, h.anim_count, IMM_ANIM_SIZE, "animations outside the file"},
  };
  // This loop also clears the pose table, whose masks are read further down to size the frame
  // data.
  for (const auto& s : sections)
    if (!Mod_SectionInFile(file.bounds, s.offset, s.count, s.size)) return Refuse(model, s.what);
  // Adjacency holds three 32-bit neighbours per triangle, hence the triangle record size. Offset 0
  // means the file has none, and the same goes for bounds.
  if (h.adjacency_offset && !Mod_SectionInFile(file.bounds, h.adjacency_offset, h.triangle_count, IMM_TRIANGLE_SIZE))
    return Refuse(model, "adjacency outside the file");
  if (h.bounds_offset && !Mod_SectionInFile(file.bounds, h.bounds_offset, h.frame_count, IMM_BOUNDS_SIZE))
    return Refuse(model, "bounds outside the file");
  // The loader walks joints and poses with one index up to the joint count, so a shorter pose
  // table would be overrun.
  if (h.pose_count != h.joint_count) return Refuse(model, "pose count differs from joint count");
  int64_t channels = 0;
  for (uint32_t p = 0; p < h.pose_count; p++)
    channels += ChannelCount(U32(file.data + h.poses_offset + int64_t(p) * IMM_POSE_SIZE + 4));
  // One frame holds a 16-bit value for each channel present, over all poses. Two joints with 3 and
  // 6 channels make 9 * 2 = 18 bytes per frame.
  if (!Mod_SectionInFile(file.bounds, h.frames_offset, h.frame_count, channels * 2))
    return Refuse(model, "frames outside the file");
  // 12 bytes is one packed pose of six int16 values, so 60 joints take 720 bytes a frame and the
  // limit falls at 23301 frames. The products are made in 64 bits to keep them from wrapping.
  if (int64_t(h.frame_count) * h.joint_count * 12 > IMM_MAX_PACKED_POSE_BYTES ||
      (!h.bounds_offset && int64_t(h.frame_count) * (int64_t(h.vertex_count) + h.joint_count) > IMM_MAX_BOUNDS_VERTEX_POSES))
    return Refuse(model, "too many frames");
  return true;
}

// The bytes from start to end are only read; what the model keeps is copied into its memory pool
// or its own fields. A foreign signature or version raises an error, while an empty or damaged
// model mostly prints a message and returns without its drawing and tracing slots.
void Mod_INTERMORVOMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  ImmFile file = {start, {end - start}, nullptr, 0};
  // The size test comes first so that neither the signature nor the header is read past the end of
  // a short file. The signature is 15 letters and a zero byte.
  if (file.bounds.size < IMM_HEADER_SIZE || memcmp(start, "INTERMORVOMODEL\0", 16) != 0) {
    Host_RaiseError("Mod_INTERMORVOMODEL_Load: %s is not an Inter-Morvo Model", model->name);
    return;
  }
  ImmHeader h;
  ReadHeader(start, &h);
  if (h.version != 0) {
    Host_RaiseError("Mod_INTERMORVOMODEL_Load: only version 0 models are currently supported (name = %s)",
                    model->name);
    return;
  }
  model->format_name = "IMM";
  model->type = MODEL_ALIAS;
  model->sync_type = 1;
  // After this the mesh, triangle and vertex array counts are at least 1, which the allocations
  // and loops below count on.
  if (h.triangle_count == 0 || h.vertex_count < 3 || h.vertexarray_count == 0 || h.mesh_count == 0) {
    Con_PrintFormat("%s has no geometry\n", model->name);
    return;
  }
  // At least one animation must exist, because frame_scenes[0] is read at the end.
  if (h.frame_count == 0 || h.anim_count == 0) {
    Con_PrintFormat("%s has no animations\n", model->name);
    return;
  }
  if (!SectionsSound(model, h, file)) return;

  // Vertex arrays: a later record of a kind replaces an earlier one.
  ImmArray positions, texcoords, normals, tangents, blendindexes, blendweights;
  for (uint32_t i = 0; i < h.vertexarray_count; i++) {
    const unsigned char* va = start + h.vertexarrays_offset + int64_t(i) * IMM_VERTEXARRAY_SIZE;
    uint32_t type = U32(va), format = U32(va + 8), size = U32(va + 12), offset = U32(va + 16);
    struct {
      uint32_t type, format, size;
      ImmArray* array;
    } kinds[] = {{IMM_POSITION, IMM_FLOAT, 3, &positions},        {IMM_TEXCOORD, IMM_FLOAT, 2, &texcoords},
                 {IMM_NORMAL, IMM_FLOAT, 3, &normals},            {IMM_TANGENT, IMM_FLOAT, 4, &tangents},
                 {IMM_BLENDINDEXES, IMM_UBYTE, 4, &blendindexes}, {IMM_BLENDWEIGHTS, IMM_UBYTE, 4, &blendweights}};
    for (const auto& kind : kinds) {
      // A record must match in type, format and size together. Positions stored in another format
      // are passed over like an unknown kind, and the load then stops at the missing data test
      // below.
      if (type != kind.type || format != kind.format || size != kind.size) continue;
      // Bytes per vertex: three floats take 12, four blend bytes take 4.
      int64_t bytes = kind.format == IMM_FLOAT ? 4 * kind.size : kind.size;
      if (!Mod_SectionInFile(file.bounds, offset, h.vertex_count, bytes)) {
        Refuse(model, "vertex array outside the file");
        return;
      }
      kind.array->offset = offset;
    }
  }
  // Normals and tangents may be missing, as they can be computed later; these four arrays cannot
  // be made up.
  if (positions.offset < 0 || texcoords.offset < 0 || blendindexes.offset < 0 || blendweights.offset < 0) {
    Con_PrintFormat("%s is missing vertex array data\n", model->name);
    return;
  }
  if (h.text_size && h.text_offset) {
    file.text = reinterpret_cast<const char*>(start + h.text_offset);
    file.text_size = h.text_size;
  }

  // Everything below reads only what was checked above, except the indexes
  // inside records, which are checked as they are read.
  for (uint32_t m = 0; m < h.mesh_count; m++) {
    const unsigned char* mesh = start + h.meshes_offset + int64_t(m) * IMM_MESH_SIZE;
    // Ranges are tested against the totals here, so that the surfaces can take them over unchecked
    // later.
    if (!Mod_RangeInside(U32(mesh + 8), U32(mesh + 12), h.vertex_count) ||
        !Mod_RangeInside(U32(mesh + 16), U32(mesh + 20), h.triangle_count)) {
      Refuse(model, "mesh range outside the totals");
      return;
    }
  }
  // Nothing has been allocated yet, so a bad vertex can simply return. The first index must name a
  // joint whatever its weight, the other three only when their weight is not zero. With 20 joints,
  // indexes 3 200 0 0 and weights 255 0 0 0 pass, but 200 in the first place does not.
  for (uint32_t v = 0; v < h.vertex_count; v++) {
    const unsigned char* index = start + blendindexes.offset + int64_t(v) * 4;
    const unsigned char* weight = start + blendweights.offset + int64_t(v) * 4;
    for (int k = 0; k < 4; k++)
      if ((k == 0 || weight[k]) && index[k] >= h.joint_count) {
        Con_PrintFormat("%s: vertex %u blend index %u is past the %u bones\n", model->name, v, index[k],
                        h.joint_count);
        return;
      }
  }

  MemPool* pool = model->memory_pool;
  model->skin_count = 0;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  // The count was cleared before the skin files were loaded; at least one skin is kept so that
  // each mesh has a texture slot.
  if (model->skin_count < 1) model->skin_count = 1;
  int64_t skins = model->skin_count;
  // The model's pose_count is the number of frames, not the header's pose_count, which equals the
  // number of joints.
  model->pose_count = static_cast<int32_t>(h.frame_count);
  model->bone_count = static_cast<int32_t>(h.joint_count);
  model->surface_count = model->all_surface_count = model->textures_per_skin = static_cast<int32_t>(h.mesh_count);
  model->first_surface = 0;
  // One texture per mesh and skin: 2 skins and 3 meshes make 6, and the surfaces point at the
  // first 3.
  model->texture_count = static_cast<int32_t>(skins * h.mesh_count);

  int64_t meshes = h.mesh_count, bones = h.joint_count, frames = h.frame_count, anims = h.anim_count;
  model->surfaces = static_cast<ModelSurface*>(MEM_ALLOC(pool, static_cast<size_t>(meshes) * sizeof(ModelSurface)));
  model->sorted_surfaces = static_cast<int32_t*>(MEM_ALLOC(pool, static_cast<size_t>(meshes) * sizeof(int32_t)));
  Mod_AllocSurfaceArrays(pool, static_cast<int>(h.vertex_count), static_cast<int>(h.triangle_count), false, false,
                         true);
  model->base_pose_inverse = static_cast<float*>(MEM_ALLOC(pool, static_cast<size_t>(bones) * 12 * sizeof(float)));
  model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, static_cast<size_t>(skins) * sizeof(AnimScene)));
  model->textures =
      static_cast<ModelTexture*>(MEM_ALLOC(pool, static_cast<size_t>(skins * meshes) * sizeof(ModelTexture)));
  BoneInfo* boneinfo = static_cast<BoneInfo*>(MEM_ALLOC(pool, static_cast<size_t>(bones) * sizeof(BoneInfo)));
  model->bones = boneinfo;
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, static_cast<size_t>(anims) * sizeof(AnimScene)));
  model->vertex_blend_index =
      static_cast<uint16_t*>(MEM_ALLOC(pool, static_cast<size_t>(h.vertex_count) * sizeof(uint16_t)));
  model->packed_poses =
      static_cast<int16_t*>(MEM_ALLOC(pool, static_cast<size_t>(frames * bones * 6) * sizeof(int16_t)));
  // Room for the worst case, in which no two vertices share a weighting.
  model->blend_table = MEM_ALLOC(pool, static_cast<size_t>(h.vertex_count) * sizeof(BlendWeights));
  model->blend_count = 0;
  // The arrays are tested together, and any of them may be null here. The bone and texture counts
  // go back to 0 so that they do not promise entries that were not allocated. From here on each
  // early return must also release skinfiles.
  if (!model->surfaces || !model->sorted_surfaces || !model->elements32 || !model->base_pose_inverse ||
      !model->skin_scenes || !boneinfo || !model->frame_scenes || !model->vertex_blend_index || !model->packed_poses ||
      !model->blend_table || !model->textures) {
    Refuse(model, "out of memory");
    model->bone_count = 0;
    model->texture_count = 0;
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  Mod_Skeletal_NameSkinScenes(model, skins);

  // Joints: absolute bind poses, so the inverses are not chained.
  for (int64_t i = 0; i < bones; i++) {
    const unsigned char* joint = start + h.joints_offset + i * IMM_JOINT_SIZE;
    ReadName(file, U32(joint), boneinfo[i].name, sizeof(boneinfo[i].name));
    boneinfo[i].flags = 0;
    boneinfo[i].parent = Bytes_LittleLong(joint + 4);
    // A parent has to come before its children, so that one forward pass over the joints finds
    // each parent done. Joint 3 may have parent 0, 1 or 2; joint 0 can only be a root.
    if (boneinfo[i].parent >= i) {
      Host_RaiseError("%s bone[%i].parent >= %i", model->name, static_cast<int>(i), static_cast<int>(i));
      model->bone_count = 0;
      Mod_FreeSkinFiles(skinfiles);
      return;
    }
    // Any negative parent means a root and is stored as -1.
    if (boneinfo[i].parent < -1) boneinfo[i].parent = -1;
    Matrix4 bind, inverse;
    // The file gives three quaternion components, the call takes only those, and no fourth is
    // stored.
    Matrix4_FromOriginQuatXYZ(&bind, F32(joint + 8), F32(joint + 12), F32(joint + 16), F32(joint + 20),
                              F32(joint + 24), F32(joint + 28));
    Matrix4_Invert_Simple(&inverse, &bind);
    // Only the upper three rows are kept, 12 floats per joint, since the last row of such a
    // transform is always 0 0 0 1. Row 1, column 3 of joint 2 lands at 24 + 4 + 3 = 31.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) model->base_pose_inverse[i * 12 + r * 4 + c] = inverse.m[r][c];
  }

  for (int64_t a = 0; a < anims; a++) {
    const unsigned char* anim = start + h.anims_offset + a * IMM_ANIM_SIZE;
    AnimScene* scene = &model->frame_scenes[a];
    ReadName(file, U32(anim), scene->name, sizeof(scene->name));
    scene->firstframe = Bytes_LittleLong(anim + 4);
    scene->framecount = Bytes_LittleLong(anim + 8);
    scene->framerate = F32(anim + 12);
    // Only the lowest flag bit decides looping; the others are ignored.
    scene->loop = U32(anim + 16) & 1;
  }
  // One frame count per scene, so that no lookup by frame runs past them.
  model->frame_count = static_cast<int32_t>(anims);

  // Pose scale: the largest translation any channel can reach.
  double largest = 0;
  for (int64_t p = 0; p < bones; p++) {
    const unsigned char* pose = start + h.poses_offset + p * IMM_POSE_SIZE;
    for (int c = 0; c < 3; c++) {
      double offset = F32(pose + 8 + c * 4), scale = F32(pose + 32 + c * 4);
      // A channel runs in a straight line from offset to offset + scale * 65535, so its largest
      // size is at one of the two ends. Offset -10 with scale 0.001 reaches 55.535, which becomes
      // the largest. fmax passes over NaN.
      largest = std::fmax(largest, std::fabs(offset));
      largest = std::fmax(largest, std::fabs(offset + scale * 65535.0));
    }
  }
  // The largest translation maps to 32767. In the example above, -10 is stored as -5900. If
  // nothing translates, the scale is 0 and its inverse infinite; 0 times infinity is NaN, which
  // ToShort stores as 0.
  model->pose_scale = static_cast<float>(largest / 32767.0);
  model->pose_inverse_scale = 1.0f / model->pose_scale;
  const unsigned char* framedata = start + h.frames_offset;
  // framedata moves on only for channels present in the file, so the values must be taken in
  // exactly this order: frame, joint, channel. In total it advances by the size SectionsSound
  // checked.
  for (int64_t f = 0; f < frames; f++)
    for (int64_t p = 0; p < bones; p++) {
      const unsigned char* pose = start + h.poses_offset + p * IMM_POSE_SIZE;
      uint32_t mask = U32(pose + 4);
      int16_t* out = model->packed_poses + (f * bones + p) * 6;
      for (int c = 0; c < 6; c++) {
        // A channel missing from the mask keeps its offset as a constant in every frame.
        double value = F32(pose + 8 + c * 4);
        if (mask & (1u << c)) {
          // The raw value is unsigned: bytes FF FF read as the short -1 and must count as 65535.
          value += F32(pose + 32 + c * 4) * static_cast<double>(static_cast<uint16_t>(Bytes_LittleShort(framedata)));
          framedata += 2;
        }
        // Translations use the shared scale, while the last three channels are taken as -1 to 1,
        // so 0.5 is stored as 16383.
        out[c] = ToShort(c < 3 ? value * model->pose_inverse_scale : value * 32767.0);
      }
    }

  if (h.bounds_offset) {
    double yawradius = 0, radius = 0;
    for (int64_t f = 0; f < frames; f++) {
      const unsigned char* b = start + h.bounds_offset + f * IMM_BOUNDS_SIZE;
      for (int c = 0; c < 3; c++) {
        float low = F32(b + c * 4), high = F32(b + 12 + c * 4);
        // The first frame sets the box and later ones only widen it, so whatever the fields held
        // before does not matter.
        if (f == 0 || low < model->box_mins[c]) model->box_mins[c] = low;
        if (f == 0 || high > model->box_maxs[c]) model->box_maxs[c] = high;
      }
      yawradius = std::fmax(yawradius, F32(b + 24));
      radius = std::fmax(radius, F32(b + 28));
    }
    float yr = static_cast<float>(yawradius), r = static_cast<float>(radius);
    // A turn about the vertical axis sweeps a circle, so x and y come from the yaw radius while z
    // keeps the height of the merged box. That is why this follows the loop.
    model->yaw_box_mins[0] = model->yaw_box_mins[1] = -yr;
    model->yaw_box_maxs[0] = model->yaw_box_maxs[1] = yr;
    model->yaw_box_mins[2] = model->box_mins[2];
    model->yaw_box_maxs[2] = model->box_maxs[2];
    // Under free rotation any side can point anywhere, so the box is a cube around the full
    // radius.
    for (int c = 0; c < 3; c++) {
      model->rotated_box_mins[c] = -r;
      model->rotated_box_maxs[c] = r;
    }
    model->radius = r;
    model->radius_squared = r * r;
  }

  int64_t triangles = h.triangle_count, vertices = h.vertex_count;
  for (int64_t i = 0; i < triangles * 3; i++) {
    uint32_t index = U32(start + h.triangles_offset + i * 4);
    // An index too large for int32 becomes -1, which lies below the range handed to
    // Mod_ValidateElements just after.
    model->elements32[i] = index > INT32_MAX ? -1 : static_cast<int32_t>(index);
  }
  // Must precede everything that looks up vertices through the elements, such as the normal and
  // neighbour computations below.
  Mod_ValidateElements(model->elements32, static_cast<int>(triangles), 0, static_cast<int>(vertices), __FILE__,
                       __LINE__);
  bool adjacency = h.adjacency_offset != 0;
  for (int64_t i = 0; adjacency && i < triangles * 3; i++) {
    // -1 is accepted as no neighbour. With 100 triangles, 99 passes and 100 ends the loop; the
    // entries copied so far are then overwritten when the neighbours are computed below.
    int32_t neighbor = Bytes_LittleLong(start + h.adjacency_offset + i * 4);
    // A neighbour that names no triangle makes the whole table suspect.
    if (neighbor < -1 || neighbor >= triangles) adjacency = false;
    model->triangle_neighbors[i] = neighbor;
  }

  for (int64_t v = 0; v < vertices; v++) {
    for (int c = 0; c < 3; c++) model->positions[v * 3 + c] = F32(start + positions.offset + (v * 3 + c) * 4);
    for (int c = 0; c < 2; c++) model->texcoords[v * 2 + c] = F32(start + texcoords.offset + (v * 2 + c) * 4);
    if (normals.offset >= 0)
      for (int c = 0; c < 3; c++) model->normals[v * 3 + c] = F32(start + normals.offset + (v * 3 + c) * 4);
  }
  // Tangents are of use only with normals, as t is built from both. Without normals, the file's
  // tangents are ignored and all the vectors are computed further down.
  if (normals.offset >= 0 && tangents.offset >= 0) {
    for (int64_t v = 0; v < vertices; v++) {
      float* s = model->s_vectors + v * 3;
      float* t = model->t_vectors + v * 3;
      const float* n = model->normals + v * 3;
      for (int c = 0; c < 3; c++) s[c] = F32(start + tangents.offset + (v * 4 + c) * 4);
      // The fourth float only tells which way t points. With n = 0 0 1 and s = 1 0 0, the cross
      // product n x s gives t = 0 1 0, and a negative fourth float turns it to 0 -1 0.
      float sign = F32(start + tangents.offset + (v * 4 + 3) * 4) < 0 ? -1.0f : 1.0f;
      t[0] = sign * (n[1] * s[2] - n[2] * s[1]);
      t[1] = sign * (n[2] * s[0] - n[0] * s[2]);
      t[2] = sign * (n[0] * s[1] - n[1] * s[0]);
    }
  }

  for (int64_t v = 0; v < vertices; v++) {
    BlendWeights weights;
    memcpy(weights.index, start + blendindexes.offset + v * 4, 4);
    memcpy(weights.influence, start + blendweights.offset + v * 4, 4);
    int index = Mod_Skeletal_FindBlendIndex(model, &weights);
    // vertex_blend_index holds 16 bits, so 65535 is the last index that fits; a larger one would
    // wrap round to some other weighting.
    if (index > 65535) {
      Refuse(model, "too many distinct blend weightings");
      model->bone_count = 0;
      Mod_FreeSkinFiles(skinfiles);
      return;
    }
    model->vertex_blend_index[v] = static_cast<uint16_t>(index);
  }

  for (int64_t m = 0; m < meshes; m++) {
    const unsigned char* mesh = start + h.meshes_offset + m * IMM_MESH_SIZE;
    ModelSurface* surface = &model->surfaces[m];
    memset(surface, 0, sizeof(*surface));
    // Starts in file order; Mod_SortSurfacesByTexture runs later, once the textures are set up.
    model->sorted_surfaces[m] = static_cast<int32_t>(m);
    surface->texture = &model->textures[m];
    char meshname[64], material[64];
    ReadName(file, U32(mesh), meshname, sizeof(meshname));
    ReadName(file, U32(mesh + 4), material, sizeof(material));
    // Needs the skin files still loaded, so they are freed only after this loop.
    Mod_SetupAliasSkins(surface->texture, skinfiles, meshname, material);
    surface->first_vertex = static_cast<int32_t>(U32(mesh + 8));
    surface->vertex_count = static_cast<int32_t>(U32(mesh + 12));
    surface->first_triangle = static_cast<int32_t>(U32(mesh + 16));
    surface->triangle_count = static_cast<int32_t>(U32(mesh + 20));
  }

  Mod_FreeSkinFiles(skinfiles);
  // The slots go in only now, so that a refused file is never posed.
  R_Model_SetDrawSlots(model);
  model->PoseVertices = Mod_SkinVerticesFromBones;
  // These tracing functions suit a mesh that moves; a static model has them replaced at the end.
  model->TraceMovingBox = Mod_Alias_TraceBox;
  model->TraceMovingLine = Mod_Alias_TraceLine;
  Mod_SortSurfacesByTexture(model);
  // The 16-bit copy is optional and is made from the elements after they have been validated.
  if (model->elements16)
    for (int64_t i = 0; i < triangles * 3; i++) model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);
  // Normals come first, because the texture vectors are computed from them. If only tangents are
  // missing, the file's normals are kept and just the vectors are computed.
  if (normals.offset < 0) {
    Mod_ComputeVertexNormals(0, model->vertex_count, model->triangle_count, model->positions, model->elements32,
                             model->normals, true);
    Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                              model->normals, model->elements32, model->s_vectors, model->t_vectors, true);
  } else if (tangents.offset < 0) {
    Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                              model->normals, model->elements32, model->s_vectors, model->t_vectors, true);
  }
  if (!adjacency) Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, model->triangle_count);
  // Comes after poses, positions and PoseVertices are in place, since without bounds records the
  // box has to come from posing the mesh.
  if (!h.bounds_offset) Mod_Alias_CalculateBoundingBox();
  // Static means a single animation of at most one frame. Two animations of one frame each still
  // count as animated.
  bool isstatic = anims < 2 && model->frame_scenes[0].framecount < 2;
  model->is_animated = isstatic ? 0 : 1;
  if (isstatic) {
    // A collision tree is built once from the mesh, which works only because a static model's
    // vertices do not move. The tracing slots set earlier are then replaced by ones that use the
    // tree.
    Mod_MakeMeshCollisionBIH(model, true);
    model->TraceMovingBox = Mod_BIH_TraceBox;
    model->TraceMovingLine = Mod_BIH_TraceLine;
    model->TraceMovingPoint = Mod_TracePointNone;
    model->ContentsAtPoint = Mod_PointSuperContentsNone;
  }
}
