// The NIGHTFORGEMODEL skeletal mesh loader (big-endian, type 2): bones with
// parents, one pose of 3 x 4 matrices per frame, several meshes whose
// vertices carry any number of weights (the four largest are kept). Every
// offset, count, weight list and index is checked against the file first.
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

// Loads a skeletal mesh by checking first and building afterwards. Mod_NIGHTFORGEMODEL_Load
// decodes the header into NfmHeader, FileSound walks the sections and returns the vertex and
// triangle totals, and those totals size the arrays; only then are bones, poses and meshes copied
// out. ReadPoseMatrix is handed to the shared skeletal code as a callback, with NfmFrames as its
// context. Vertices are stored relative to bones, so the first pose's absolute matrices are needed
// to place them in model space.
enum : int { NFM_HEADER_SIZE = 80, NFM_BONE_SIZE = 40, NFM_MESH_SIZE = 56, NFM_FRAME_SIZE = 68,
             NFM_WEIGHT_SIZE = 32, NFM_MATRIX_SIZE = 48 };

namespace {
struct NfmHeader {
  int32_t type;
  float mins[3], maxs[3], yawradius, radius;
  int32_t bone_count, mesh_count, frame_count, bones_offset, meshes_offset, frames_offset;
};
// Held in 64 bits so that the sums and byte sizes formed from these 32-bit file values do not
// overflow.
struct NfmMesh {
  int64_t vertex_count, triangle_count, vertices_offset, texcoords_offset, indices_offset;
};
// Where the poses' matrices are: the file and its frame records.
struct NfmFrames {
  const unsigned char* start;
  int64_t frames_offset;
};
}  // namespace

static int32_t BE32(const unsigned char* p) { return Bytes_BigLong(p); }
static float BEF(const unsigned char* p) { return Bytes_BigFloat(p); }

// Returns false so that a check can end in one return statement. It reports on the console and
// raises no host error.
static bool Refuse(const Model* model, const char* what) {
  Con_PrintFormat("%s: %s\n", model->name, what);
  return false;
}

// The first 32 bytes of the record are the shader name, which the loader reads separately; m must
// be below mesh_count.
static NfmMesh ReadMesh(const unsigned char* start, const NfmHeader& h, int64_t m) {
  const unsigned char* r = start + h.meshes_offset + m * NFM_MESH_SIZE;
  return {BE32(r + 32), BE32(r + 36), BE32(r + 40), BE32(r + 44), BE32(r + 48)};
}

// Finds the frame record, then follows its matrix offset at byte 64: bone 3 of pose 2 uses the
// record 136 bytes into the frame section and the matrix 144 bytes past that record's offset.
// Neither index is tested here, so FileSound must have passed.
static void ReadPoseMatrix(const void* file, int64_t pose, int64_t bone, float out[12]) {
  const NfmFrames* frames = static_cast<const NfmFrames*>(file);
  const unsigned char* record = frames->start + frames->frames_offset + pose * NFM_FRAME_SIZE;
  const unsigned char* matrix = frames->start + BE32(record + 64) + bone * NFM_MATRIX_SIZE;
  for (int k = 0; k < 12; k++) out[k] = BEF(matrix + k * 4);
}

// Sections, meshes, weight lists and indexes all inside the file; sums of
// counts no larger than the file could hold, so that shared offsets cannot
// ask for more memory than the file's size allows.
static bool FileSound(const Model* model, const NfmHeader& h, const unsigned char* start, const FileBounds& file,
                      int64_t* vertextotal, int64_t* triangletotal) {
  if (!Mod_SectionInFile(file, h.bones_offset, h.bone_count, NFM_BONE_SIZE)) return Refuse(model, "bones outside the file");
  if (!Mod_SectionInFile(file, h.meshes_offset, h.mesh_count, NFM_MESH_SIZE))
    return Refuse(model, "meshes outside the file");
  if (!Mod_SectionInFile(file, h.frames_offset, h.frame_count, NFM_FRAME_SIZE))
    return Refuse(model, "frames outside the file");
  // Frames may point at the same matrices and each pass the section test, so the total is bounded
  // as well: 100 frames of 50 bones need a file of at least 240000 bytes.
  if (int64_t(h.frame_count) * h.bone_count * NFM_MATRIX_SIZE > file.size)
    return Refuse(model, "more frames than the file holds");
  for (int64_t f = 0; f < h.frame_count; f++) {
    int64_t offset = BE32(start + h.frames_offset + f * NFM_FRAME_SIZE + 64);
    if (!Mod_SectionInFile(file, offset, h.bone_count, NFM_MATRIX_SIZE))
      return Refuse(model, "frame matrices outside the file");
  }
  int64_t vertices = 0, triangles = 0, weighttotal = 0;
  for (int64_t m = 0; m < h.mesh_count; m++) {
    NfmMesh mesh = ReadMesh(start, h, m);
    // Vertices have no fixed size, so 4 bytes each, the weight count alone, is the least they can
    // take; the loop below measures the rest.
    if (!Mod_SectionInFile(file, mesh.texcoords_offset, mesh.vertex_count, 8) ||
        !Mod_SectionInFile(file, mesh.indices_offset, mesh.triangle_count, 12) ||
        !Mod_SectionInFile(file, mesh.vertices_offset, mesh.vertex_count, 4))
      return Refuse(model, "mesh data outside the file");
    vertices += mesh.vertex_count;
    triangles += mesh.triangle_count;
    if (vertices * 4 > file.size || triangles * 12 > file.size) return Refuse(model, "more vertices than the file holds");
    // Where a vertex begins is known only from the lengths of those before it: one with 2 weights
    // takes 4 + 64 bytes. The loader repeats this same walk later.
    int64_t at = mesh.vertices_offset;
    for (int64_t v = 0; v < mesh.vertex_count; v++) {
      if (!Mod_SectionInFile(file, at, 1, 4)) return Refuse(model, "vertex weights outside the file");
      int64_t weights = BE32(start + at);
      at += 4;
      if (!Mod_SectionInFile(file, at, weights, NFM_WEIGHT_SIZE)) return Refuse(model, "vertex weights outside the file");
      weighttotal += weights;
      if (weighttotal * NFM_WEIGHT_SIZE > file.size) return Refuse(model, "more vertex weights than the file holds");
      // The loader indexes the absolute matrices with this bone number directly, so it has to be
      // below bone_count here.
      for (int64_t w = 0; w < weights; w++)
        if (!Mod_IndexBelow(BE32(start + at + w * NFM_WEIGHT_SIZE + 28), h.bone_count))
          return Refuse(model, "vertex weight names a bone past the skeleton");
      at += weights * NFM_WEIGHT_SIZE;
    }
  }
  // Blend indexes are 16 bits wide and count the bones first.
  if (h.bone_count > 65535) return Refuse(model, "too many bones");
  *vertextotal = vertices;
  *triangletotal = triangles;
  return true;
}

void Mod_NIGHTFORGEMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  if (file.size < NFM_HEADER_SIZE || memcmp(start, "NIGHTFORGEMODEL\0", 16) != 0) {
    Host_RaiseError("Mod_NIGHTFORGEMODEL_Load: %s is not a nightforge model", model->name);
    return;
  }
  NfmHeader h;
  h.type = BE32(start + 16);
  if (h.type != 2) {
    Host_RaiseError(
        "Mod_NIGHTFORGEMODEL_Load: only type 2 (hierarchical skeletal pose) models are currently supported (name = %s)",
        model->name);
    return;
  }
  for (int c = 0; c < 3; c++) {
    h.mins[c] = BEF(start + 24 + c * 4);
    h.maxs[c] = BEF(start + 36 + c * 4);
  }
  h.yawradius = BEF(start + 48);
  h.radius = BEF(start + 52);
  h.bone_count = BE32(start + 56);
  h.mesh_count = BE32(start + 60);
  h.frame_count = BE32(start + 64);
  h.bones_offset = BE32(start + 68);
  h.meshes_offset = BE32(start + 72);
  h.frames_offset = BE32(start + 76);
  model->format_name = "NFM";
  model->type = MODEL_ALIAS;
  model->sync_type = 1;
  // Zero counts end the load with a console message while the type is already set; negative ones
  // are refused further down, ahead of any use as a size.
  if (h.bone_count == 0 || h.mesh_count == 0) {
    Con_PrintFormat("%s has no geometry\n", model->name);
    return;
  }
  if (h.frame_count == 0) {
    Con_PrintFormat("%s has no frames\n", model->name);
    return;
  }
  if (h.bone_count < 0 || h.mesh_count < 0 || h.frame_count < 0) {
    Refuse(model, "negative count");
    return;
  }
  int64_t vertices = 0, triangles = 0;
  if (!FileSound(model, h, start, file, &vertices, &triangles)) return;
  int64_t bones = h.bone_count, meshes = h.mesh_count, frames = h.frame_count;
  // Each parent must come earlier in the list than its child, so a forward pass finds parents
  // already done. Bone 0 can therefore only be a root, given as a negative parent.
  for (int64_t i = 0; i < bones; i++)
    if (BE32(start + h.bones_offset + i * NFM_BONE_SIZE + 32) >= i) {
      Host_RaiseError("%s bone[%i].parent >= %i", model->name, static_cast<int>(i), static_cast<int>(i));
      return;
    }

  for (int c = 0; c < 3; c++) {
    model->box_mins[c] = h.mins[c];
    model->box_maxs[c] = h.maxs[c];
    model->rotated_box_mins[c] = -h.radius;
    model->rotated_box_maxs[c] = h.radius;
  }
  model->yaw_box_mins[0] = model->yaw_box_mins[1] = -h.yawradius;
  model->yaw_box_maxs[0] = model->yaw_box_maxs[1] = h.yawradius;
  model->yaw_box_mins[2] = h.mins[2];
  model->yaw_box_maxs[2] = h.maxs[2];
  model->radius = h.radius;
  model->radius_squared = h.radius * h.radius;

  model->skin_count = 0;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  SkeletalSizes sizes = {meshes, vertices, triangles, bones, frames, frames};
  if (!Mod_Skeletal_AllocArrays(model, sizes)) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  BoneInfo* boneinfo = static_cast<BoneInfo*>(model->bones);
  for (int64_t i = 0; i < bones; i++) {
    const unsigned char* r = start + h.bones_offset + i * NFM_BONE_SIZE;
    Mod_CopyFieldName(boneinfo[i].name, sizeof(boneinfo[i].name), r, 32);
    // Any negative parent is stored as -1.
    boneinfo[i].parent = BE32(r + 32) < 0 ? -1 : BE32(r + 32);
    boneinfo[i].flags = BE32(r + 36);
  }

  for (int64_t f = 0; f < frames; f++) {
    char name[sizeof(model->frame_scenes[f].name)];
    Mod_CopyFieldName(name, sizeof(name), start + h.frames_offset + f * NFM_FRAME_SIZE, 32);
    Mod_SetScene(&model->frame_scenes[f], name, static_cast<int>(f), 1, 10);
  }
  const NfmFrames poses = {start, h.frames_offset};
  Mod_Skeletal_PackPoses(model, ReadPoseMatrix, &poses);
  // This function has to release the matrices: each later return frees them along with the skin
  // files.
  Matrix4* absolute = Mod_Skeletal_FirstPoseAbsolute(model, ReadPoseMatrix, &poses);
  if (!absolute) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }

  // Running totals that turn per-mesh numbers into positions in the shared arrays; they advance
  // once per mesh, at the end of the loop.
  int64_t firsttriangle = 0, firstvertex = 0;
  for (int64_t m = 0; m < meshes; m++) {
    NfmMesh mesh = ReadMesh(start, h, m);
    const unsigned char* record = start + h.meshes_offset + m * NFM_MESH_SIZE;
    model->sorted_surfaces[m] = static_cast<int32_t>(m);
    ModelSurface* surface = &model->surfaces[m];
    surface->texture = &model->textures[m];
    surface->first_triangle = static_cast<int32_t>(firsttriangle);
    surface->triangle_count = static_cast<int32_t>(mesh.triangle_count);
    surface->first_vertex = static_cast<int32_t>(firstvertex);
    surface->vertex_count = static_cast<int32_t>(mesh.vertex_count);
    for (int64_t t = 0; t < mesh.triangle_count; t++)
      for (int k = 0; k < 3; k++) {
        int64_t index = BE32(start + mesh.indices_offset + (t * 3 + k) * 4);
        // An index outside the mesh is caught by the element check below.
        int64_t global = firstvertex + index;
        // Corners are stored in reverse order: with firstvertex 100, file indexes 5, 6, 7 become
        // 107, 106, 105. A sum that does not fit 32 bits becomes -1 instead of wrapping into a
        // plausible index.
        model->elements32[(firsttriangle + t) * 3 + 2 - k] =
            global >= INT32_MIN && global <= INT32_MAX ? static_cast<int32_t>(global) : -1;
      }
    int64_t at = mesh.vertices_offset;
    for (int64_t v = 0; v < mesh.vertex_count; v++) {
      int64_t out = firstvertex + v;
      model->texcoords[out * 2] = BEF(start + mesh.texcoords_offset + v * 8);
      model->texcoords[out * 2 + 1] = BEF(start + mesh.texcoords_offset + v * 8 + 4);
      int64_t weights = BE32(start + at);
      at += 4;
      float position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
      int32_t keptbones[4] = {0, 0, 0, 0};
      float kept[4] = {0, 0, 0, 0};
      int keptcount = 0;
      for (int64_t w = 0; w < weights; w++, at += NFM_WEIGHT_SIZE) {
        const unsigned char* wr = start + at;
        int32_t bone = BE32(wr + 28);
        float influence = BEF(wr + 12);
        const Matrix4& b = absolute[bone];
        for (int r = 0; r < 3; r++) {
          // The file's position is already multiplied by its influence, so only the matrix
          // translation is scaled here: influence 0.25 and translation 8 add 2. Each weight adds
          // to position and normal, also those that are later dropped from the kept four.
          position[r] += b.m[r][0] * BEF(wr) + b.m[r][1] * BEF(wr + 4) + b.m[r][2] * BEF(wr + 8) + b.m[r][3] * influence;
          normal[r] += b.m[r][0] * BEF(wr + 16) + b.m[r][1] * BEF(wr + 20) + b.m[r][2] * BEF(wr + 24);
        }
        // The first weight fills slot 0 outright; the rest compete for the four slots. A vertex
        // without weights stays at the origin with bone 0 at influence 0.
        if (w == 0) {
          keptbones[0] = bone;
          kept[0] = influence;
          keptcount = 1;
        } else {
          keptcount = Mod_Skeletal_KeepLargestInfluence(keptbones, kept, keptcount, bone, influence);
        }
      }
      for (int c = 0; c < 3; c++) {
        model->positions[out * 3 + c] = position[c];
        model->normals[out * 3 + c] = normal[c];
      }
      int index = Mod_Skeletal_BlendIndexForWeights(model, keptbones, kept);
      // vertex_blend_index holds 16 bits, so a larger index cannot be stored. The load is
      // abandoned with bone_count set to 0.
      if (index > 65535) {
        Refuse(model, "too many distinct blend weightings");
        model->bone_count = 0;
        MEM_FREE(absolute);
        Mod_FreeSkinFiles(skinfiles);
        return;
      }
      model->vertex_blend_index[out] = static_cast<uint16_t>(index);
    }
    // One byte more than the 32-byte field, leaving room for a terminator.
    char shadername[33];
    Mod_CopyFieldName(shadername, sizeof(shadername), record, 32);
    Mod_SetupAliasSkins(&model->textures[m], skinfiles, shadername, shadername);
    // Runs per mesh with that mesh's own vertex range, so an index that lands in a neighbour's
    // vertices counts as outside too.
    Mod_ValidateElements(model->elements32 + firsttriangle * 3, static_cast<int>(mesh.triangle_count),
                         static_cast<int>(firstvertex), static_cast<int>(mesh.vertex_count), __FILE__, __LINE__);
    firsttriangle += mesh.triangle_count;
    firstvertex += mesh.vertex_count;
  }
  MEM_FREE(absolute);
  Mod_FreeSkinFiles(skinfiles);
  Mod_Skeletal_FinishMesh(model, false, false);
}
