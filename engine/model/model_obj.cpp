// Wavefront OBJ text meshes as static models (one surface per material,
// corners welded per material, a collision tree over the drawn triangles),
// and the stub that answers for ".map" sources. A face index outside its
// list reads the list's zero entry, with a warning.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/r_world.h"

// Reads a text mesh line by line and builds a static model from it. ReadLine appends vectors to
// the growing lists and hands faces to ReadFace, which copies the vectors they name into complete
// corners, three per triangle. After the text ends, Mod_OBJ_Load groups the corners by material,
// welds equal ones through a hash table and copies the result into the model's arrays. ObjReader
// carries the state between lines; once its failed flag is set, reading stops. Mod_MAP_Load stands
// apart and only raises an error.
enum : int { OBJ_LINE_SIZE = 1024, OBJ_MATERIAL_SIZE = 128 };

namespace {

// Holds copies of its vectors, so corners can be compared and copied without the lists. next comes
// into use once a corner is stored as a unique vertex.
struct ObjCorner {
  int32_t next;  // dedup chain, -1 at the end
  int32_t material;
  float position[3];
  float texcoord[2];
  float normal[3];
};

// A growing array in the temporary pool; entries of `stride` floats or bytes.
struct ObjList {
  unsigned char* data = nullptr;
  int64_t count = 0, capacity = 0;
  size_t size = 0;  // bytes per entry
};

struct ObjReader {
  const char* modelname;
  ObjList positions, texcoords, normals, materials, corners;
  int32_t current = -1;
  bool warned = false;
  bool boxset = false;  // the first corner of the file sets the model box
  bool failed = false;
};

}  // namespace

// Adds one entry and returns its uncleared memory, or null with failed set. The first allocation
// takes minimum entries and later ones double: 1024, 2048, 4096. A growth can move the data, so
// earlier pointers into the list do not outlive it.
static unsigned char* Grow(ObjReader* r, ObjList* list, int64_t minimum) {
  if (list->count >= list->capacity) {
    int64_t capacity = list->capacity * 2 > minimum ? list->capacity * 2 : minimum;
    void* grown = MEM_REALLOC(Mem_TemporaryPool, list->data, static_cast<size_t>(capacity) * list->size);
    if (!grown) {
      r->failed = true;
      return nullptr;
    }
    list->data = static_cast<unsigned char*>(grown);
    list->capacity = capacity;
  }
  return list->data + static_cast<size_t>(list->count++) * list->size;
}

static void FreeList(ObjList* list) {
  if (list->data) MEM_FREE(list->data);
  list->data = nullptr;
  list->count = list->capacity = 0;
}

// Tokens of one line: runs of characters above code 32.
static int Tokenize(char* line, char* tokens[], int capacity) {
  // Cuts the line up in place: the character after a token is overwritten with NUL and the tokens
  // point into the line, so they last as long as that buffer does.
  int n = 0;
  char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  while (*p && n < capacity) {
    tokens[n++] = p;
    while (static_cast<unsigned char>(*p) > 32) p++;
    if (!*p) break;
    *p++ = 0;
    while (*p == ' ' || *p == '\t') p++;
  }
  return n;
}

// Entry of a list by file index: negative counts from the end; outside the
// list reads entry 0.
static const float* Entry(ObjReader* r, const ObjList& list, long index, const char* what) {
  // Entry 0 is the zero vector, so the file's indexes, which count from 1, fit without adjustment.
  // With 8 vectors read, count is 9: index -1 gives entry 8, and index 9 is outside. Index 0, also
  // used for a part left out, reads the zero vector without a warning.
  int64_t i = index < 0 ? list.count + index : index;
  if (i < 0 || i >= list.count) {
    if (!r->warned) Con_PrintFormat("%s: %s index %ld is outside its list, using 0\n", r->modelname, what, index);
    r->warned = true;
    i = 0;
  }
  return reinterpret_cast<const float*>(list.data + static_cast<size_t>(i) * list.size);
}

static void AddMaterial(ObjReader* r, const char* name) {
  unsigned char* slot = Grow(r, &r->materials, 256);
  if (!slot) return;
  Text_Snprintf(reinterpret_cast<char*>(slot), OBJ_MATERIAL_SIZE, "%s", name);
  r->current = static_cast<int32_t>(r->materials.count - 1);
}

static void ReadFace(ObjReader* r, char* tokens[], int count, Model* model) {
  // Faces that come before any material name get one named after the model, so a stored corner has
  // a valid material number.
  if (r->materials.count == 0) AddMaterial(r, model->name);
  ObjCorner first = {}, previous = {};
  for (int k = 1; k < count && !r->failed; k++) {
    const char* token = tokens[k];
    long index[3] = {0, 0, 0};
    index[0] = strtol(token, nullptr, 10);
    const char* slash = strchr(token, '/');
    if (slash) {
      // Parts that are left out stay 0: 7//3 gives position 7, no texture coordinate and normal 3,
      // because the conversion of /3 stops at once with 0.
      index[1] = strtol(slash + 1, nullptr, 10);
      const char* second = strchr(slash + 1, '/');
      if (second) index[2] = strtol(second + 1, nullptr, 10);
    }
    ObjCorner corner;
    corner.next = -1;
    corner.material = r->current;
    memcpy(corner.position, Entry(r, r->positions, index[0], "position"), sizeof(corner.position));
    memcpy(corner.texcoord, Entry(r, r->texcoords, index[1], "texture coordinate"), sizeof(corner.texcoord));
    memcpy(corner.normal, Entry(r, r->normals, index[2], "normal"), sizeof(corner.normal));
    bool firstcorner = !r->boxset;
    r->boxset = true;
    for (int c = 0; c < 3; c++) {
      if (firstcorner || corner.position[c] < model->box_mins[c]) model->box_mins[c] = corner.position[c];
      if (firstcorner || corner.position[c] > model->box_maxs[c]) model->box_maxs[c] = corner.position[c];
    }
    // Faces are split as a fan around their first corner: a, b, c, d gives a b c and a c d. A face
    // with fewer than three corners adds no triangle, though its corners have already widened the
    // model box.
    if (k == 1) {
      first = previous = corner;
      continue;
    }
    if (k > 2) {
      // The three pointers are held across calls to Grow. That works because the capacity is a
      // multiple of 3 (98304, then doubled) and corners are added in threes, so a growth can
      // happen only for the first slot.
      ObjCorner* slots[3];
      for (ObjCorner*& s : slots) {
        s = reinterpret_cast<ObjCorner*>(Grow(r, &r->corners, 32768 * 3));
        if (!s) return;
      }
      *slots[0] = first;
      *slots[1] = previous;
      *slots[2] = corner;
    }
    previous = corner;
  }
}

static void ReadLine(ObjReader* r, char* line, Model* model) {
  char* tokens[OBJ_LINE_SIZE / 2 + 1];
  int count = Tokenize(line, tokens, OBJ_LINE_SIZE / 2 + 1);
  if (count == 0 || tokens[0][0] == '#') return;
  const char* empty = "";
  auto arg = [&](int i) { return i < count ? tokens[i] : empty; };
  const char* key = tokens[0];
  if (!strcmp(key, "v") || !strcmp(key, "vn")) {
    float* entry = reinterpret_cast<float*>(Grow(r, key[1] ? &r->normals : &r->positions, 1024));
    if (!entry) return;
    // The file's second and third components trade places: v 1 2 3 is stored as 1, 3, 2. Normals
    // go the same way so that they keep matching the positions.
    entry[0] = static_cast<float>(atof(arg(1)));
    entry[1] = static_cast<float>(atof(arg(3)));
    entry[2] = static_cast<float>(atof(arg(2)));
  } else if (!strcmp(key, "vt")) {
    float* entry = reinterpret_cast<float*>(Grow(r, &r->texcoords, 1024));
    if (!entry) return;
    entry[0] = static_cast<float>(atof(arg(1)));
    // The vertical coordinate is flipped: 0.25 becomes 0.75.
    entry[1] = static_cast<float>(1.0 - static_cast<double>(static_cast<float>(atof(arg(2)))));
  } else if (!strcmp(key, "usemtl")) {
    // Looking the name up first lets faces of one material that are scattered over the file end in
    // one surface. The compare covers 127 characters, as many as AddMaterial keeps.
    for (int64_t i = 0; i < r->materials.count; i++)
      if (!strncmp(reinterpret_cast<const char*>(r->materials.data + i * OBJ_MATERIAL_SIZE), arg(1),
                   OBJ_MATERIAL_SIZE - 1)) {
        r->current = static_cast<int32_t>(i);
        return;
      }
    AddMaterial(r, arg(1));
  } else if (!strcmp(key, "f")) {
    ReadFace(r, tokens, count, model);
  }
}

// Hashes the position alone, so corners that differ in normal or texture coordinate share a bucket
// and SameCorner tells them apart. buckets must not be 0.
static uint32_t CornerBucket(const float p[3], int64_t buckets) {
  float h = p[0] * 1777.0f + p[1] * 3571.0f + p[2] * 457.0f;
  double d = static_cast<double>(h);
  uint32_t u = 0;
  // Converting NaN or an out-of-range value to an integer is undefined, so those corners go to
  // bucket 0.
  if (std::isfinite(d) && std::fabs(d) < 9.2e18) u = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
  return static_cast<uint32_t>(u % static_cast<uint64_t>(buckets));
}

// Exact comparison, with no tolerance. A corner holding a NaN does not equal even itself and so
// becomes a new vertex each time.
static bool SameCorner(const ObjCorner& a, const ObjCorner& b) {
  return a.material == b.material && a.position[0] == b.position[0] && a.position[1] == b.position[1] &&
         a.position[2] == b.position[2] && a.texcoord[0] == b.texcoord[0] && a.texcoord[1] == b.texcoord[1] &&
         a.normal[0] == b.normal[0] && a.normal[1] == b.normal[1] && a.normal[2] == b.normal[2];
}

static void FreeReader(ObjReader* r) {
  FreeList(&r->positions);
  FreeList(&r->texcoords);
  FreeList(&r->normals);
  FreeList(&r->materials);
  FreeList(&r->corners);
}

void Mod_OBJ_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  model->format_name = "OBJ";
  model->type = MODEL_OBJ;
  model->centre_origin = 1;
  R_Model_SetDrawSlots(model);
  model->TraceMovingBox = Mod_BIH_TraceBox;
  model->TraceMovingLine = Mod_BIH_TraceLine;
  model->TraceMovingPoint = Mod_TracePointNone;
  model->ContentsAtPoint = Mod_PointSuperContentsNone;
  MemPool* pool = model->memory_pool;

  model->skin_count = 0;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  if (model->skin_count < 1) model->skin_count = 1;
  int64_t skins = model->skin_count;
  model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, static_cast<size_t>(skins) * sizeof(AnimScene)));
  if (!model->skin_scenes) {
    Mod_FreeSkinFiles(skinfiles);
    return;
  }
  Mod_Skeletal_NameSkinScenes(model, skins);

  ObjReader r;
  r.modelname = model->name;
  r.positions.size = r.normals.size = 3 * sizeof(float);
  r.texcoords.size = 2 * sizeof(float);
  r.materials.size = OBJ_MATERIAL_SIZE;
  r.corners.size = sizeof(ObjCorner);
  // Entry 0 of each vector list is the zero vector.
  ObjList* vectorlists[] = {&r.positions, &r.texcoords, &r.normals};
  for (ObjList* list : vectorlists) {
    unsigned char* zero = Grow(&r, list, 1024);
    if (zero) memset(zero, 0, list->size);
  }
  for (int c = 0; c < 3; c++) model->box_mins[c] = model->box_maxs[c] = 0;

  // Lines end at \n, \r or \r\n; the text ends at its first NUL.
  const unsigned char* p = start;
  char line[OBJ_LINE_SIZE];
  while (p < end && *p && !r.failed) {
    size_t length = 0;
    while (p < end && *p && *p != '\n' && *p != '\r') {
      // A longer line is cut; the rest of it is dropped.
      if (length < OBJ_LINE_SIZE - 1) line[length++] = static_cast<char>(*p);
      p++;
    }
    if (p < end && *p == '\r') p++;
    if (p < end && *p == '\n') p++;
    line[length] = 0;
    if (length) ReadLine(&r, line, model);
  }
  if (r.failed) Con_PrintFormat("%s: out of memory\n", model->name);

  // Bounds.
  float m[3];
  // Largest distance from the origin on each axis; with 3, 4 and 12 the yaw radius is 5 and the
  // full radius 13.
  for (int c = 0; c < 3; c++) m[c] = std::fmax(std::fabs(model->box_mins[c]), std::fabs(model->box_maxs[c]));
  float yawradius = std::sqrt(m[0] * m[0] + m[1] * m[1]);
  float radius = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  model->yaw_box_mins[0] = model->yaw_box_mins[1] = -yawradius;
  model->yaw_box_maxs[0] = model->yaw_box_maxs[1] = yawradius;
  model->yaw_box_mins[2] = model->box_mins[2];
  model->yaw_box_maxs[2] = model->box_maxs[2];
  for (int c = 0; c < 3; c++) {
    model->rotated_box_mins[c] = -radius;
    model->rotated_box_maxs[c] = radius;
  }
  model->radius = radius;
  model->radius_squared = radius * radius;

  int64_t surfaces = r.materials.count, corners = r.corners.count, triangles = corners / 3;
  // Element positions are 32-bit, so a mesh with more elements than INT32_MAX is dropped whole and
  // the model goes on without triangles.
  if (triangles > INT32_MAX / 3) triangles = 0, corners = 0;
  const ObjCorner* stored = reinterpret_cast<const ObjCorner*>(r.corners.data);
  // Three corners per triangle over two buckets per triangle keep the average chain at 1.5 entries
  // or fewer.
  int64_t buckets = 2 * triangles;
  int32_t* chains = triangles ? static_cast<int32_t*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(buckets) * 4)) : nullptr;
  ObjCorner* unique =
      triangles ? static_cast<ObjCorner*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(corners) * sizeof(ObjCorner)))
                : nullptr;
  int32_t* elements = triangles ? static_cast<int32_t*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(corners) * 4)) : nullptr;
  model->surfaces =
      surfaces ? static_cast<ModelSurface*>(MEM_ALLOC(pool, static_cast<size_t>(surfaces) * sizeof(ModelSurface))) : nullptr;
  // From here on a failed allocation is handled by zeroing the counts: the loops over corners and
  // surfaces then do nothing and the shared clean-up further down still runs.
  if ((triangles && (!chains || !unique || !elements)) || (surfaces && !model->surfaces)) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    surfaces = triangles = corners = 0;
  }
  if (surfaces) memset(model->surfaces, 0, static_cast<size_t>(surfaces) * sizeof(ModelSurface));
  for (int64_t b = 0; b < buckets && chains; b++) chains[b] = -1;
  // Corners by material in file order (a counting sort), so that many
  // materials do not make the walk below quadratic.
  int32_t* order = corners ? static_cast<int32_t*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(corners) * 4)) : nullptr;
  int64_t* materialstart =
      surfaces ? static_cast<int64_t*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(surfaces + 1) * 8)) : nullptr;
  if ((corners && !order) || (surfaces && !materialstart)) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    surfaces = triangles = corners = 0;
  }
  if (materialstart) {
    memset(materialstart, 0, static_cast<size_t>(surfaces + 1) * 8);
    // Counting into the slot after the material's own makes the running sum give start positions:
    // 6, 3 and 9 corners give 0, 6, 9, 18, so material s runs from entry s up to entry s + 1.
    for (int64_t i = 0; i < corners; i++) materialstart[stored[i].material + 1]++;
    for (int64_t s = 0; s < surfaces; s++) materialstart[s + 1] += materialstart[s];
    // A second copy of the starts moves forward as corners are placed; materialstart must stay as
    // it is for the loop over the surfaces.
    int64_t* next = static_cast<int64_t*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(surfaces) * 8));
    if (next) {
      memcpy(next, materialstart, static_cast<size_t>(surfaces) * 8);
      for (int64_t i = 0; i < corners; i++) order[next[stored[i].material]++] = static_cast<int32_t>(i);
      MEM_FREE(next);
    } else {
      surfaces = triangles = corners = 0;
    }
  }
  int64_t vertices = 0, written = 0;
  for (int64_t s = 0; s < surfaces; s++) {
    ModelSurface* surface = &model->surfaces[s];
    for (int c = 0; c < 3; c++) {
      // Starts the box inside out, at the model's opposite limits, so the first corner pulls both
      // sides to itself.
      surface->mins[c] = model->box_maxs[c];
      surface->maxs[c] = model->box_mins[c];
    }
    int64_t firstelement = written, firstvertex = vertices;
    for (int64_t k = materialstart[s]; k < materialstart[s + 1]; k++) {
      const ObjCorner& corner = stored[order[k]];
      for (int c = 0; c < 3; c++) {
        surface->mins[c] = std::fmin(surface->mins[c], corner.position[c]);
        surface->maxs[c] = std::fmax(surface->maxs[c], corner.position[c]);
      }
      // The table is shared by all surfaces, but SameCorner compares materials, so no vertex is
      // reused across them and each surface's vertices form one unbroken range.
      uint32_t bucket = CornerBucket(corner.position, buckets);
      int32_t found = chains[bucket];
      while (found >= 0 && !SameCorner(unique[found], corner)) found = unique[found].next;
      if (found < 0) {
        found = static_cast<int32_t>(vertices++);
        unique[found] = corner;
        unique[found].next = chains[bucket];
        chains[bucket] = found;
      }
      elements[written++] = found;
    }
    surface->first_triangle = static_cast<int32_t>(firstelement / 3);
    surface->triangle_count = static_cast<int32_t>((written - firstelement) / 3);
    surface->first_vertex = static_cast<int32_t>(firstvertex);
    surface->vertex_count = static_cast<int32_t>(vertices - firstvertex);
  }

  model->surface_count = model->all_surface_count = model->textures_per_skin = static_cast<int32_t>(surfaces);
  model->texture_count = static_cast<int32_t>(surfaces * skins);
  model->sorted_surfaces = surfaces ? static_cast<int32_t*>(MEM_ALLOC(pool, static_cast<size_t>(surfaces) * 4)) : nullptr;
  model->textures =
      surfaces ? static_cast<ModelTexture*>(MEM_ALLOC(pool, static_cast<size_t>(surfaces * skins) * sizeof(ModelTexture)))
               : nullptr;
  Mod_AllocSurfaceArrays(pool, static_cast<int>(vertices), static_cast<int>(triangles), false, false, true);
  if (surfaces && (!model->sorted_surfaces || !model->textures)) {
    model->surface_count = model->all_surface_count = model->texture_count = 0;
    surfaces = 0;
  }
  // The array allocation is judged by the model's counts: if they differ from what was asked, no
  // surface or vertex is copied.
  if (model->vertex_count != vertices || model->triangle_count != triangles) {
    model->surface_count = model->all_surface_count = model->texture_count = 0;
    surfaces = vertices = triangles = 0;
  }
  for (int64_t v = 0; v < vertices; v++) {
    memcpy(model->positions + v * 3, unique[v].position, 12);
    memcpy(model->normals + v * 3, unique[v].normal, 12);
    memcpy(model->texcoords + v * 2, unique[v].texcoord, 8);
  }
  if (triangles) memcpy(model->elements32, elements, static_cast<size_t>(triangles) * 12);
  for (int64_t s = 0; s < surfaces; s++) {
    // The names still live in the reader's list, so FreeReader has to wait until after this loop.
    const char* name = reinterpret_cast<const char*>(r.materials.data + s * OBJ_MATERIAL_SIZE);
    Mod_SetupAliasSkins(&model->textures[s], skinfiles, name, name);
    model->surfaces[s].texture = &model->textures[s];
  }
  Mod_FreeSkinFiles(skinfiles);
  if (order) MEM_FREE(order);
  if (materialstart) MEM_FREE(materialstart);
  if (chains) MEM_FREE(chains);
  if (unique) MEM_FREE(unique);
  if (elements) MEM_FREE(elements);
  FreeReader(&r);

  Mod_SortSurfacesByTexture(model);
  if (model->elements16)
    for (int64_t i = 0; i < triangles * 3; i++) model->elements16[i] = static_cast<uint16_t>(model->elements32[i]);
  Mod_ValidateElements(model->elements32, model->triangle_count, 0, model->vertex_count, __FILE__, __LINE__);
  // A file without faces has no mesh arrays at all.
  if (vertices) {
    // The first vertex stands for the whole mesh: a zero normal there is taken to mean that the
    // file gave none, and the normals are then computed from the triangles.
    if (model->normals[0] == 0 && model->normals[1] == 0 && model->normals[2] == 0)
      Mod_ComputeVertexNormals(0, model->vertex_count, model->triangle_count, model->positions, model->elements32,
                               model->normals, true);
    // Takes the normals as input, so it has to follow their computation.
    Mod_ComputeTextureVectors(0, model->vertex_count, model->triangle_count, model->positions, model->texcoords,
                              model->normals, model->elements32, model->s_vectors, model->t_vectors, true);
    Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, model->triangle_count);
  }
  // Comes last, when the mesh is finished; it also runs for a model without triangles.
  Mod_BuildBrushModelBIH(model);
}

// Leaves the model untouched and raises the error whatever the input is.
void Mod_MAP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  (void)model;
  (void)start;
  (void)end;
  Host_RaiseError("Mod_MAP_Load: not yet implemented");
}
