// The ActorX skeletal mesh loader: a little-endian chunk file of points,
// wedges, faces, materials, a reference skeleton and raw weights, with its
// animations read from the ".psa" file of the same name. Every chunk's
// records are checked against the end of their file; indexes outside their
// lists are reported and become 0.
#include <cmath>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_fields.h"
#include "model/model_texture.h"

// A chunk header is 32 bytes: a 20-byte id, then version, record size and record count as 32-bit
// values at offsets 20, 24 and 28. Names fill 64 bytes in the files and in the structs below.
enum : int { PSK_CHUNK_HEADER = 32, PSK_NAME_SIZE = 64 };

namespace {

// One textured corner: the point gives position and weights, u and v belong to the wedge alone.
// Wedges may share a point, and each becomes its own vertex in BuildModel.
struct PskWedge {
  int32_t point;
  float u, v;
};
// Wedge indexes and material are widened from 16 and 8 bits in the file, so they are never
// negative here and need only an upper check.
struct PskFace {
  int32_t wedge[3];
  int32_t material;
};
// The parent is an index into the same list. It stays as read, or 0 if out of range, until both
// files are walked; only then does the root's become -1.
struct PskBone {
  char name[PSK_NAME_SIZE];
  int32_t parent;
};
struct PskWeight {
  float weight;
  int32_t point, bone;
};
// One named animation covering frame_count consecutive frames. Keys carry no animation index, so
// the order of these records decides which keys belong to which animation.
struct PskAnimInfo {
  char name[PSK_NAME_SIZE];
  int32_t bone_count, frame_count;
  float frame_rate;
};
// Pose of one bone in one frame, the quaternion in x, y, z, w order. Keys run bone by bone within
// a frame, so bone b of frame f is key f * bone_count + b.
struct PskKey {
  float origin[3], quat[4];
};

// What both walks collect; arrays live in the temporary pool.
struct PskData {
  // Each count is set after its array is filled and stays 0 while the chunk has not been read.
  // Later chunks check their indexes against these counts, so points must precede wedges, and
  // wedges faces, for the indexes to survive.
  int64_t point_count = 0, wedge_count = 0, face_count = 0, material_count = 0, bone_count = 0, weight_count = 0;
  float* points = nullptr;
  PskWedge* wedges = nullptr;
  PskFace* faces = nullptr;
  char (*materials)[PSK_NAME_SIZE] = nullptr;
  PskBone* bones = nullptr;
  PskWeight* weights = nullptr;
  int64_t animinfo_count = 0, key_count = 0;
  PskAnimInfo* animinfos = nullptr;
  PskKey* keys = nullptr;
  char lastid[21] = "";
  // Set by ReadAnimationChunk, which returns nothing; WalkChunks tests it before each chunk and in
  // its result.
  bool failed = false;
};

// The id has one byte more than the file's 20, for a terminating zero. The records pointer refers
// into the loaded file and owns nothing, so it must not outlive that buffer.
struct PskChunk {
  char id[21];
  int32_t version, recordsize, recordcount;
  const unsigned char* records;
};

}  // namespace

static int32_t LE32(const unsigned char* p) { return Bytes_LittleLong(p); }
static float LEF(const unsigned char* p) { return Bytes_LittleFloat(p); }

// Asks for at least one element, so a chunk with no records still requests a non-empty block. The
// contents are not cleared; callers fill them or use memset.
static void* TakeArray(int64_t count, size_t size) {
  return MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(count > 0 ? count : 1) * size);
}

// PskData has no destructor, so each exit from Mod_PSKMODEL_Load after the walks begin has to come
// through here. Arrays that were never read are null and are skipped.
static void FreeData(PskData* d) {
  void* arrays[] = {d->points, d->wedges, d->faces, d->materials, d->bones, d->weights, d->animinfos, d->keys};
  for (void* a : arrays)
    if (a) MEM_FREE(a);
}

// An unlisted version only causes a printed message in WalkChunks; the record size is what decides
// whether a chunk can be read.
static bool KnownVersion(int32_t version) {
  return version == 0x1e83b9 || version == 0x1e9179 || version == 0x2e || version == 0x12f2bc ||
         version == 0x12f2f0;
}

// The expected record size of a chunk id, 0 for an id this file kind does not use.
static int RecordSizeOf(const char* id, bool animation) {
  static const struct {
    const char* id;
    int size;
    bool animation;
  } table[] = {{"PNTS0000", 12, false},  {"VTXW0000", 16, false},   {"FACE0000", 12, false},
               {"MATT0000", 88, false},  {"REFSKELT", 120, false},  {"RAWWEIGHTS", 12, false},
               {"BONENAMES", 120, true}, {"ANIMINFO", 168, true},   {"ANIMKEYS", 32, true}};
  for (const auto& row : table)
    if (row.animation == animation && strcmp(row.id, id) == 0) return row.size;
  return 0;
}

// Copies one chunk's records into fresh arrays, so nothing points into the file afterwards.
// WalkChunks has already matched the record size and checked that n records fit, hence no bounds
// checks on r. A repeated chunk replaces the earlier array rather than adding to it.
static void ReadMeshChunk(const char* name, const PskChunk& c, PskData* d) {
  const unsigned char* r = c.records;
  int64_t n = c.recordcount;
  if (!strcmp(c.id, "PNTS0000")) {
    if (d->points) MEM_FREE(d->points);
    d->points = static_cast<float*>(TakeArray(n * 3, sizeof(float)));
    for (int64_t i = 0; i < n * 3; i++) d->points[i] = LEF(r + i * 4);
    d->point_count = n;
  } else if (!strcmp(c.id, "VTXW0000")) {
    if (d->wedges) MEM_FREE(d->wedges);
    d->wedges = static_cast<PskWedge*>(TakeArray(n, sizeof(PskWedge)));
    for (int64_t i = 0; i < n; i++, r += 16) {
      PskWedge& w = d->wedges[i];
      // The unsigned cast keeps indexes above 32767 positive: the bytes FF FF give 65535, not -1.
      // That is why testing the upper end alone is enough.
      w.point = static_cast<uint16_t>(Bytes_LittleShort(r));
      if (w.point >= d->point_count) {
        Con_PrintFormat("%s: vtxw->pntsindex %i >= numpnts %i\n", name, w.point, static_cast<int>(d->point_count));
        w.point = 0;
      }
      w.u = LEF(r + 4);
      w.v = LEF(r + 8);
    }
    d->wedge_count = n;
  } else if (!strcmp(c.id, "FACE0000")) {
    if (d->faces) MEM_FREE(d->faces);
    d->faces = static_cast<PskFace*>(TakeArray(n, sizeof(PskFace)));
    for (int64_t i = 0; i < n; i++, r += 12) {
      PskFace& f = d->faces[i];
      for (int k = 0; k < 3; k++) {
        f.wedge[k] = static_cast<uint16_t>(Bytes_LittleShort(r + k * 2));
        if (f.wedge[k] >= d->wedge_count) {
          Con_PrintFormat("%s: face->vtxwindex[%i] %i >= numvtxw %i\n", name, k, f.wedge[k],
                          static_cast<int>(d->wedge_count));
          f.wedge[k] = 0;
        }
      }
      // The material is a single byte after the three 16-bit wedge indexes. It is not checked
      // here, as the material list may come later in the file; BuildModel does it.
      f.material = r[6];
    }
    d->face_count = n;
  } else if (!strcmp(c.id, "MATT0000")) {
    if (d->materials) MEM_FREE(d->materials);
    d->materials = static_cast<char(*)[PSK_NAME_SIZE]>(TakeArray(n, PSK_NAME_SIZE));
    for (int64_t i = 0; i < n; i++) Mod_CopyFieldName(d->materials[i], PSK_NAME_SIZE, r + i * 88, PSK_NAME_SIZE);
    d->material_count = n;
  } else if (!strcmp(c.id, "REFSKELT")) {
    if (d->bones) MEM_FREE(d->bones);
    d->bones = static_cast<PskBone*>(TakeArray(n, sizeof(PskBone)));
    for (int64_t i = 0; i < n; i++, r += 120) {
      Mod_CopyFieldName(d->bones[i].name, PSK_NAME_SIZE, r, PSK_NAME_SIZE);
      d->bones[i].parent = LE32(r + 72);
      // Tested against n, not bone_count, because the count is stored only after the loop. A
      // parent reset to 0 makes the bone a child of the first one.
      if (d->bones[i].parent < 0 || d->bones[i].parent >= n) {
        Con_PrintFormat("%s: bone->parent %i >= numbones %i\n", name, d->bones[i].parent, static_cast<int>(n));
        d->bones[i].parent = 0;
      }
    }
    d->bone_count = n;
  } else if (!strcmp(c.id, "RAWWEIGHTS")) {
    if (d->weights) MEM_FREE(d->weights);
    d->weights = static_cast<PskWeight*>(TakeArray(n, sizeof(PskWeight)));
    for (int64_t i = 0; i < n; i++, r += 12) {
      PskWeight& w = d->weights[i];
      w.weight = LEF(r);
      w.point = LE32(r + 4);
      w.bone = LE32(r + 8);
      // These indexes are full signed 32-bit values, so unlike the wedge and face indexes they can
      // be negative and need both ends checked.
      if (!Mod_IndexBelow(w.point, d->point_count)) {
        Con_PrintFormat("%s: weight->pntsindex %i >= numpnts %i\n", name, w.point, static_cast<int>(d->point_count));
        w.point = 0;
      }
      if (!Mod_IndexBelow(w.bone, d->bone_count)) {
        Con_PrintFormat("%s: weight->boneindex %i >= numbones %i\n", name, w.bone, static_cast<int>(d->bone_count));
        w.bone = 0;
      }
    }
    d->weight_count = n;
  }
}

// Needs the mesh file walked first: bone names and parents are compared with its skeleton, and its
// bone count tells which keys are roots.
static void ReadAnimationChunk(const char* modelname, const char* name, const PskChunk& c, PskData* d) {
  const unsigned char* r = c.records;
  int64_t n = c.recordcount;
  if (!strcmp(c.id, "BONENAMES")) {
    // The counts must agree before the loop, which indexes the mesh bones with the same i.
    if (n != d->bone_count) {
      Host_RaiseError("%s: this loader only supports animations with the same bones as the mesh", name);
      d->failed = true;
      return;
    }
    for (int64_t i = 0; i < n; i++, r += 120) {
      char bonename[PSK_NAME_SIZE];
      Mod_CopyFieldName(bonename, PSK_NAME_SIZE, r, PSK_NAME_SIZE);
      int32_t parent = LE32(r + 72);
      // The same correction as in REFSKELT, so an out-of-range parent in both files compares equal
      // as 0 instead of refusing the animation.
      if (parent < 0 || parent >= n) {
        Con_PrintFormat("%s: bone->parent %i >= numanimbones %i\n", name, parent, static_cast<int>(n));
        parent = 0;
      }
      if (strcmp(bonename, d->bones[i].name) != 0 || parent != d->bones[i].parent) {
        Host_RaiseError("%s: this loader only supports animations with the same bones as the mesh", name);
        d->failed = true;
        return;
      }
    }
  } else if (!strcmp(c.id, "ANIMINFO")) {
    if (d->animinfos) MEM_FREE(d->animinfos);
    d->animinfos = static_cast<PskAnimInfo*>(TakeArray(n, sizeof(PskAnimInfo)));
    for (int64_t i = 0; i < n; i++, r += 168) {
      PskAnimInfo& a = d->animinfos[i];
      Mod_CopyFieldName(a.name, PSK_NAME_SIZE, r, PSK_NAME_SIZE);
      a.bone_count = LE32(r + 128);
      a.frame_rate = LEF(r + 152);
      a.frame_count = LE32(r + 164);
      // A mismatch is only reported. The layout of the keys follows the mesh's bone count, and the
      // total is checked against it in Mod_PSKMODEL_Load.
      if (a.bone_count != d->bone_count)
        Con_PrintFormat("%s: animinfo->numbones != numbones, trying to load anyway!\n", name);
    }
    d->animinfo_count = n;
  } else if (!strcmp(c.id, "ANIMKEYS")) {
    if (d->keys) MEM_FREE(d->keys);
    d->keys = static_cast<PskKey*>(TakeArray(n, sizeof(PskKey)));
    for (int64_t i = 0; i < n; i++, r += 32) {
      PskKey& k = d->keys[i];
      for (int c3 = 0; c3 < 3; c3++) k.origin[c3] = LEF(r + c3 * 4);
      for (int q = 0; q < 4; q++) k.quat[q] = LEF(r + 12 + q * 4);
      // The root of each frame is stored in another handedness than its children.
      if (d->bone_count > 0 && i % d->bone_count == 0) {
        k.quat[1] = -k.quat[1];
      } else {
        k.quat[0] = -k.quat[0];
        k.quat[1] = -k.quat[1];
        k.quat[2] = -k.quat[2];
      }
    }
    d->key_count = n;
  }
  (void)modelname;
}

// Walks the chunks of one file; false after a reported fault.
static bool WalkChunks(const char* modelname, const char* filename, const unsigned char* start, int64_t size,
                       bool animation, PskData* d) {
  FileBounds file = {size};
  int64_t at = 0;
  // Fewer than 32 bytes left at the end cannot hold a header and are ignored without a message.
  while (at + PSK_CHUNK_HEADER <= size && !d->failed) {
    PskChunk c;
    memcpy(c.id, start + at, 20);
    c.id[20] = 0;
    c.version = LE32(start + at + 20);
    c.recordsize = LE32(start + at + 24);
    c.recordcount = LE32(start + at + 28);
    at += PSK_CHUNK_HEADER;
    c.records = start + at;
    // Multiplied in 64 bits, since two 32-bit fields can exceed the int range. The product
    // advances the position only after Mod_SectionInFile has accepted the section.
    int64_t bytes = int64_t(c.recordsize) * c.recordcount;
    if (developer_extra.integer)
      Con_DevPrintFormat("%s: %s %x: %i * %i = %i\n", filename, c.id, c.version, c.recordsize, c.recordcount,
                         static_cast<int>(bytes));
    if (!KnownVersion(c.version))
      Con_PrintFormat("%s: chunk %s has unknown version %x (0x1e83b9, 0x1e9179, 0x2e, 0x12f2bc, 0x12f2f0 are "
                      "currently supported), trying to load anyway!\n",
                      filename, c.id, c.version);
    int expected = RecordSizeOf(c.id, animation);
    // The file's own header chunk has no entry in the size table, so it takes the path of unread
    // chunks; this flag just keeps it from being reported as unknown.
    bool header = !strcmp(c.id, animation ? "ANIMHEAD" : "ACTRHEAD");
    if (!expected) {
      if (animation && !header) Con_PrintFormat("%s: unknown chunk ID \"%s\"\n", filename, c.id);
      // Records of a chunk nobody reads are skipped when they fit, so they
      // are not taken for chunk headers.
      if (c.recordsize > 0 && c.recordcount > 0 && Mod_SectionInFile(file, at, c.recordcount, c.recordsize))
        at += bytes;
      continue;
    }
    if (c.recordsize != expected) {
      Host_RaiseError("%s: %s has unsupported recordsize", filename, c.id);
      return false;
    }
    // A count of zero passes and leaves an empty list, which the loader later treats the same as a
    // missing chunk.
    if (c.recordcount < 0 || !Mod_SectionInFile(file, at, c.recordcount, c.recordsize)) {
      Con_PrintFormat("%s: %s runs past the end of the file\n", filename, c.id);
      return false;
    }
    if (!animation) {
      memcpy(d->lastid, c.id, sizeof(d->lastid));
      ReadMeshChunk(filename, c, d);
    } else {
      ReadAnimationChunk(modelname, filename, c, d);
    }
    at += bytes;
  }
  return !d->failed;
}

// Packs a value into 16 bits, dropping the fraction toward zero: 2.9 becomes 2 and 40000 becomes
// 32767. The first test catches NaN, which is unequal to itself; clamping before the cast matters
// because converting an out-of-range value is undefined.
static int16_t ToShort(double value) {
  if (!(value == value)) return 0;
  if (value >= 32767) return 32767;
  if (value <= -32768) return -32768;
  return static_cast<int16_t>(value);
}

static void BuildModel(Model* model, PskData* d, SkinFile* skinfiles, int64_t framecount);

void Mod_PSKMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  int64_t size = end - start;
  // The size is tested first so that memcmp has bytes to read. Nine bytes are compared to include
  // the zero after the eight letters, which rejects longer ids with the same beginning.
  if (size < PSK_CHUNK_HEADER || memcmp(start, "ACTRHEAD", 9) != 0) {
    Host_RaiseError("Mod_PSKMODEL_Load: %s is not an Unreal Engine ActorX (.psk + .psa) model", model->name);
    return;
  }
  model->format_name = "PSK";
  model->type = MODEL_ALIAS;
  model->sync_type = 1;
  char animname[128], base[128];
  FS_CopyWithoutExtension(model->name, base, sizeof(base));
  Text_Snprintf(animname, sizeof(animname), "%s.psa", base);
  int64_t animsize = 0;
  unsigned char* anim = FS_LoadFile(animname, Mem_TemporaryPool, true, &animsize);
  if (!anim) {
    Host_RaiseError("%s: can't find .psa file (%s)", model->name, animname);
    return;
  }
  PskData d;
  // The order matters: the second walk compares against the skeleton collected by the first, and
  // is skipped if the first fails.
  bool ok = WalkChunks(model->name, model->name, start, size, false, &d) &&
            WalkChunks(model->name, animname, anim, animsize, true, &d);
  // Both readers copy what they need, so the animation file can go before the data is used.
  MEM_FREE(anim);
  if (!ok) {
    FreeData(&d);
    return;
  }
  if (!d.point_count || !d.wedge_count || !d.face_count || !d.material_count || !d.bone_count || !d.weight_count ||
      !d.animinfo_count || !d.key_count) {
    Host_RaiseError("%s: missing required chunks", model->name);
    FreeData(&d);
    return;
  }
  int64_t frames = 0;
  for (int64_t i = 0; i < d.animinfo_count; i++) {
    if (d.animinfos[i].frame_count < 0) {
      Con_PrintFormat("%s: animation %s has a negative frame count\n", animname, d.animinfos[i].name);
      FreeData(&d);
      return;
    }
    frames += d.animinfos[i].frame_count;
  }
  // Animations of 30 and 10 frames with 20 bones need exactly 800 keys. Testing frames against
  // key_count first bounds it to 32 bits, so the 64-bit product cannot overflow.
  if (frames < 1 || frames > d.key_count || frames * d.bone_count != d.key_count) {
    Host_RaiseError("%s: %s has incorrect number of animation keys", animname, d.lastid);
    FreeData(&d);
    return;
  }
  // Vertex numbers, and three times them, must fit the 32-bit fields they are stored in.
  if (d.bone_count > 65535 || d.wedge_count > INT32_MAX / 3) {
    Con_PrintFormat("%s: too many bones or vertices\n", model->name);
    FreeData(&d);
    return;
  }
  // A chunk read again later replaces the list that earlier indexes were
  // checked against: every index is checked once more against the lists kept.
  for (int64_t v = 0; v < d.wedge_count; v++)
    if (d.wedges[v].point >= d.point_count) d.wedges[v].point = 0;
  for (int64_t f = 0; f < d.face_count; f++)
    for (int32_t& wedge : d.faces[f].wedge)
      if (wedge >= d.wedge_count) wedge = 0;
  for (int64_t w = 0; w < d.weight_count; w++) {
    if (!Mod_IndexBelow(d.weights[w].point, d.point_count)) d.weights[w].point = 0;
    if (!Mod_IndexBelow(d.weights[w].bone, d.bone_count)) d.weights[w].bone = 0;
  }
  for (int64_t i = 0; i < d.bone_count; i++)
    if (!Mod_IndexBelow(d.bones[i].parent, d.bone_count)) d.bones[i].parent = 0;
  for (int64_t i = 0; i < d.bone_count; i++) {
    // In the file the root names bone 0, itself, as its parent; -1 marks it as having none. A
    // first bone with a parent of 1 or more is left alone and fails the next test.
    if (i == 0 && d.bones[0].parent < 1) d.bones[0].parent = -1;
    // Parents must come before their children, so one pass in list order can rely on the parent
    // being done. This also rules out cycles.
    if (d.bones[i].parent >= i) {
      Host_RaiseError("%s bone[%i].parent >= %i", model->name, static_cast<int>(i), static_cast<int>(i));
      FreeData(&d);
      return;
    }
  }
  model->skin_count = 0;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  BuildModel(model, &d, skinfiles, frames);
  Mod_FreeSkinFiles(skinfiles);
  FreeData(&d);
}

// Fills the model from lists whose indexes, apart from face materials, have been checked. Each
// wedge becomes a vertex, each material a surface and each frame a scene. Failures after the
// model's arrays exist set bone_count to 0 and return before Mod_Skeletal_FinishMesh; the caller
// still frees d and the skin files.
static void BuildModel(Model* model, PskData* d, SkinFile* skinfiles, int64_t frames) {
  SkeletalSizes sizes = {d->material_count, d->wedge_count, d->face_count, d->bone_count, frames, frames};
  if (!Mod_Skeletal_AllocArrays(model, sizes)) return;
  int64_t materials = d->material_count;

  for (int64_t i = 0; i < materials; i++) {
    ModelSurface* surface = &model->surfaces[i];
    surface->texture = &model->textures[i];
    Mod_SetupAliasSkins(surface->texture, skinfiles, d->materials[i], d->materials[i]);
    model->sorted_surfaces[i] = static_cast<int32_t>(i);
    // Surfaces share the whole vertex list, as wedges are not grouped by material; only the
    // triangle ranges differ.
    surface->first_vertex = 0;
    surface->vertex_count = static_cast<int32_t>(d->wedge_count);
  }
  for (int64_t v = 0; v < d->wedge_count; v++) {
    const PskWedge& w = d->wedges[v];
    for (int c = 0; c < 3; c++) model->positions[v * 3 + c] = d->points[w.point * 3 + c];
    model->texcoords[v * 2] = w.u;
    model->texcoords[v * 2 + 1] = w.v;
  }

  // Triangles grouped by material, in file order within one.
  bool reported = false;
  for (int64_t f = 0; f < d->face_count; f++)
    if (d->faces[f].material >= materials) {
      // Not checked by the exporters: the face goes to the first material.
      if (!reported) Con_PrintFormat("%s: face material %i >= nummatts %i\n", model->name, d->faces[f].material,
                                     static_cast<int>(materials));
      reported = true;
      d->faces[f].material = 0;
    }
  // Counts first, then turns counts into starting places: 2, 0 and 3 triangles give first_triangle
  // 0, 2 and 2. The increments need triangle_count to begin at zero.
  for (int64_t f = 0; f < d->face_count; f++) model->surfaces[d->faces[f].material].triangle_count++;
  int64_t first = 0;
  for (int64_t i = 0; i < materials; i++) {
    model->surfaces[i].first_triangle = static_cast<int32_t>(first);
    first += model->surfaces[i].triangle_count;
  }
  int32_t* filled = static_cast<int32_t*>(TakeArray(materials, sizeof(int32_t)));
  if (!filled) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    model->bone_count = 0;
    return;
  }
  memset(filled, 0, static_cast<size_t>(materials) * sizeof(int32_t));
  for (int64_t f = 0; f < d->face_count; f++) {
    const PskFace& face = d->faces[f];
    // The surface's start plus the number already placed there gives the next free slot, which is
    // what keeps the file order.
    int64_t t = model->surfaces[face.material].first_triangle + filled[face.material]++;
    for (int k = 0; k < 3; k++) model->elements32[t * 3 + k] = face.wedge[k];
  }
  MEM_FREE(filled);

  BoneInfo* bones = static_cast<BoneInfo*>(model->bones);
  for (int64_t i = 0; i < d->bone_count; i++) {
    memcpy(bones[i].name, d->bones[i].name, sizeof(bones[i].name));
    bones[i].parent = d->bones[i].parent;
    bones[i].flags = 0;
  }

  // Weights by point: a counting sort keeps file order within each point.
  int64_t* startof = static_cast<int64_t*>(TakeArray(d->point_count + 1, sizeof(int64_t)));
  int32_t* order = static_cast<int32_t*>(TakeArray(d->weight_count, sizeof(int32_t)));
  if (!startof || !order) {
    if (startof) MEM_FREE(startof);
    if (order) MEM_FREE(order);
    Con_PrintFormat("%s: out of memory\n", model->name);
    model->bone_count = 0;
    return;
  }
  memset(startof, 0, static_cast<size_t>(d->point_count + 1) * sizeof(int64_t));
  // Counted one slot ahead, so that after the running sum startof[p] is the first slot of point p
  // and startof[p + 1] its end. Weights for points 1, 0, 1 give starts 0, 1, 3 and the order 1, 0,
  // 2.
  for (int64_t w = 0; w < d->weight_count; w++) startof[d->weights[w].point + 1]++;
  for (int64_t p = 0; p < d->point_count; p++) startof[p + 1] += startof[p];
  {
    // A separate copy is advanced while placing, because startof must keep the range limits for
    // the loop over the wedges.
    int64_t* next = static_cast<int64_t*>(TakeArray(d->point_count, sizeof(int64_t)));
    if (next) {
      memcpy(next, startof, static_cast<size_t>(d->point_count) * sizeof(int64_t));
      for (int64_t w = 0; w < d->weight_count; w++) order[next[d->weights[w].point]++] = static_cast<int32_t>(w);
      MEM_FREE(next);
    }
  }
  bool refused = false;
  for (int64_t v = 0; v < d->wedge_count && !refused; v++) {
    int32_t point = d->wedges[v].point;
    int32_t keptbones[4] = {0, 0, 0, 0};
    float kept[4] = {0, 0, 0, 0};
    int keptcount = 0;
    for (int64_t k = startof[point]; k < startof[point + 1]; k++) {
      const PskWeight& w = d->weights[order[k]];
      // Zero, negative and NaN weights fail this test. A point left without influences passes on
      // four zero weights with bone 0.
      if (w.weight > 0) keptcount = Mod_Skeletal_KeepLargestInfluence(keptbones, kept, keptcount, w.bone, w.weight);
    }
    int index = Mod_Skeletal_BlendIndexForWeights(model, keptbones, kept);
    // The index is stored in 16 bits, so a larger one would wrap to another blend. The cast below
    // still runs for the refused vertex, but the model is given up after the loop.
    if (index > 65535) {
      Con_PrintFormat("%s: too many distinct blend weightings\n", model->name);
      refused = true;
    }
    model->vertex_blend_index[v] = static_cast<uint16_t>(index);
  }
  MEM_FREE(startof);
  MEM_FREE(order);
  if (refused) {
    model->bone_count = 0;
    return;
  }

  int64_t frame = 0;
  for (int64_t a = 0; a < d->animinfo_count; a++)
    for (int64_t j = 0; j < d->animinfos[a].frame_count; j++, frame++) {
      char scenename[sizeof(model->frame_scenes[frame].name)];
      Text_Snprintf(scenename, sizeof(scenename), "%s_%d", d->animinfos[a].name, static_cast<int>(j));
      Mod_SetScene(&model->frame_scenes[frame], scenename, static_cast<int>(frame), 1, d->animinfos[a].frame_rate);
    }

  // One scale serves the whole model, chosen so the largest coordinate just fits 16 bits: with
  // 65534 the scale is 2, its inverse 0.5, and that coordinate packs to 32767.
  double largest = 0;
  for (int64_t k = 0; k < d->key_count; k++)
    for (int c = 0; c < 3; c++) largest = std::fmax(largest, std::fabs(Mod_Skeletal_FiniteOrZero(d->keys[k].origin[c])));
  model->pose_scale = static_cast<float>(largest / 32767.0);
  model->pose_inverse_scale = 1.0f / model->pose_scale;
  // If no origin differs from zero the scale is 0 and its inverse infinite; using 0 here packs the
  // origins as plain zeros.
  double inverse = std::isfinite(model->pose_inverse_scale) ? model->pose_inverse_scale : 0;
  for (int64_t k = 0; k < d->key_count; k++) {
    PskKey& key = d->keys[k];
    float q[4];
    for (int c = 0; c < 4; c++) q[c] = Mod_Skeletal_FiniteOrZero(key.quat[c]);
    // A quaternion and its negation are the same rotation, so the sign is chosen to make w zero or
    // negative. Only x, y and z are stored, leaving w to follow from unit length and that sign.
    // Thus (0, 0, 0.6, 0.8) packs z as -19660. q[3] itself keeps its sign, as only its square is
    // used below.
    if (q[3] > 0) q[0] = -q[0], q[1] = -q[1], q[2] = -q[2];
    double length = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
    // An all-zero quaternion has no direction to scale to; skipping it avoids a division by zero
    // and stores zeros.
    if (length > 0)
      for (int c = 0; c < 3; c++) q[c] = static_cast<float>(q[c] / length);
    // Six shorts for each key, origin then rotation, in the file's order of frames and bones.
    int16_t* out = model->packed_poses + k * 6;
    for (int c = 0; c < 3; c++) {
      out[c] = ToShort(Mod_Skeletal_FiniteOrZero(key.origin[c]) * inverse);
      out[3 + c] = ToShort(q[c] * 32767.0);
    }
  }

  // Comes last, once vertices, triangles, blends and poses are in place.
  Mod_Skeletal_FinishMesh(model, true, true);
}
