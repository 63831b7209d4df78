// Shadow meshes: welded triangle meshes built as chains of fixed-size
// blocks (each vertex stored once through a hash of its position), compacted
// when finished, with optional GPU buffers.
#include <cstring>
#include "client/client.h"
#include "core/mem.h"
#include "core/sys.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/render.h"

// A block's bucket count: at least 1024, and about one bucket for every two
// vertices it can hold, so the chains of a whole map's mesh stay short.
static uint32_t HashBuckets(int vertexcapacity) {
  // Doubling keeps the count a power of two, which the mask in Mod_ShadowMesh_AddVertex needs. A
  // capacity of 10000 asks for 5000 buckets and gets 8192, unless the maximum stops it sooner.
  uint32_t buckets = SHADOWMESH_HASH_SIZE;
  while (buckets < SHADOWMESH_HASH_MAX && buckets < static_cast<uint32_t>(vertexcapacity) / 2) buckets <<= 1;
  return buckets;
}

static bool KeysMatch(const ShadowMesh* block, const void* key1, const void* key2, const void* key3) {
  return block->keys[0] == key1 && block->keys[1] == key2 && block->keys[2] == key3;
}

// Makes the record and all its arrays in one allocation, so a single MEM_FREE releases the block.
// Negative capacities count as 0, and the result is null when memory runs out.
ShadowMesh* Mod_ShadowMesh_Alloc(MemPool* pool, int vertexcapacity, int trianglecapacity, const void* key1,
                                 const void* key2, const void* key3, bool lightingarrays, bool neighbors,
                                 bool vertexhash) {
  CL_LoadingKeepalive(false);
  if (vertexcapacity < 0) vertexcapacity = 0;
  if (trianglecapacity < 0) trianglecapacity = 0;
  uint64_t v = static_cast<uint64_t>(vertexcapacity);
  uint64_t t = static_cast<uint64_t>(trianglecapacity);
  // With 65536 vertices the largest index is 65535, which still fits 16 bits.
  bool shortelements = vertexcapacity <= 65536;
  uint64_t buckets = vertexhash ? HashBuckets(vertexcapacity) : 0;
  // Must add up exactly the arrays handed out below, so a new array needs a term here and a take
  // there. The sum is done in 64 bits because a large capacity times 12 would overflow an int.
  uint64_t size = sizeof(ShadowMesh) + v * 12 + (lightingarrays ? v * (12 * 3 + 8) : 0) + t * 12 +
                  (neighbors ? t * 12 : 0) + (vertexhash ? (buckets + v) * 4 : 0) +
                  (shortelements ? t * 6 : 0);
  // Can only happen where size_t is narrower than 64 bits.
  if (size > SIZE_MAX) return nullptr;
  // Vertices and triangles are written as they are added and read only
  // below their counts; the record and the neighbours, which nothing here
  // computes, start cleared.
  unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC_UNCLEARED(pool, static_cast<size_t>(size)));
  if (!data) return nullptr;
  ShadowMesh* block = reinterpret_cast<ShadowMesh*>(data);
  memset(block, 0, sizeof(ShadowMesh));
  unsigned char* at = data + sizeof(ShadowMesh);
  auto take = [&at](uint64_t bytes) {
    unsigned char* here = at;
    at += bytes;
    return here;
  };
  block->keys[0] = key1;
  block->keys[1] = key2;
  block->keys[2] = key3;
  block->vertex_capacity = vertexcapacity;
  block->triangle_capacity = trianglecapacity;
  // The arrays of 4-byte values come first and the 16-bit elements last, so that none of them
  // loses its alignment whatever the capacities are.
  block->positions = reinterpret_cast<float*>(take(v * 12));
  if (lightingarrays) {
    block->s_vectors = reinterpret_cast<float*>(take(v * 12));
    block->t_vectors = reinterpret_cast<float*>(take(v * 12));
    block->normals = reinterpret_cast<float*>(take(v * 12));
    block->texcoords = reinterpret_cast<float*>(take(v * 8));
  }
  block->elements32 = reinterpret_cast<int32_t*>(take(t * 12));
  if (neighbors) {
    block->neighbors = reinterpret_cast<int32_t*>(take(t * 12));
    memset(block->neighbors, 0, t * 12);
  }
  if (vertexhash) {
    // Heads and links must stay next to each other in this order, because the bucket count is not
    // stored but taken from the distance between them.
    block->hash_heads = reinterpret_cast<int32_t*>(take(buckets * 4));
    block->hash_links = reinterpret_cast<int32_t*>(take(v * 4));
    memset(block->hash_heads, 0xFF, buckets * 4);  // every head -1
  }
  // Only reserved here; Mod_ShadowMesh_Finish fills it from elements32 once the indices are final.
  if (shortelements) block->elements16 = reinterpret_cast<uint16_t*>(take(t * 6));
  return block;
}

// Compares the values the block keeps of vertex index with vertex.
static bool SameVertex(const ShadowMesh* block, int index, const float* vertex) {
  // A vertex is 14 floats: position at 0, s vector at 3, t vector at 6, normal at 9, texture
  // coordinates at 12. Positions are compared as numbers, the rest byte by byte. Arrays the block
  // lacks are not compared, so without lighting arrays equal positions alone weld.
  const float* p = block->positions + index * 3;
  if (p[0] != vertex[0] || p[1] != vertex[1] || p[2] != vertex[2]) return false;
  if (block->s_vectors && memcmp(block->s_vectors + index * 3, vertex + 3, 12) != 0) return false;
  if (block->t_vectors && memcmp(block->t_vectors + index * 3, vertex + 6, 12) != 0) return false;
  if (block->normals && memcmp(block->normals + index * 3, vertex + 9, 12) != 0) return false;
  if (block->texcoords && memcmp(block->texcoords + index * 2, vertex + 12, 8) != 0) return false;
  return true;
}

// Mixes the bits of the position. Positions that compare equal hash alike:
// both zeros count as one.
static uint32_t PositionHash(const float* position) {
  uint32_t hash = 0;
  for (int c = 0; c < 3; c++) {
    // The two zeros compare equal but differ in their sign bit, which would send equal positions
    // to different buckets.
    float value = position[c] == 0 ? 0.0f : position[c];
    uint32_t bits;
    memcpy(&bits, &value, 4);
    hash = (hash ^ bits) * 0x9E3779B1u;
    // Folds the high bits into the low ones, since the bucket is picked from the low bits alone.
    hash ^= hash >> 15;
  }
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  return hash;
}

// A position with a not-a-number never compares equal to any other, so it
// neither finds a match nor can be found: it stays out of the hash, where a
// mesh of such points would make one chain of them all.
static bool Weldable(const float* position) {
  return position[0] == position[0] && position[1] == position[1] && position[2] == position[2];
}

// Returns the index of an equal vertex if the hash finds one, otherwise appends the vertex. A
// block without a hash appends every time.
int Mod_ShadowMesh_AddVertex(ShadowMesh* block, const float* vertex) {
  uint32_t bucket = 0;
  bool hashed = block->hash_heads && Weldable(vertex);
  if (hashed) {
    // The links follow the heads in the block, so their distance is the
    // bucket count.
    uint32_t buckets = static_cast<uint32_t>(block->hash_links - block->hash_heads);
    bucket = PositionHash(vertex) & (buckets - 1);
    for (int32_t i = block->hash_heads[bucket]; i >= 0; i = block->hash_links[i])
      if (SameVertex(block, i, vertex)) return i;
  }
  // A full block can still weld, as the search comes first. Otherwise nothing is written and the
  // last index is returned, or 0 for an empty block. Mod_ShadowMesh_AddTriangle avoids this case
  // by asking for three free places beforehand.
  if (block->vertex_count >= block->vertex_capacity) return block->vertex_count ? block->vertex_count - 1 : 0;
  int index = block->vertex_count++;
  if (hashed) {
    // The new vertex becomes the head of its chain, so its link has to take the old head before
    // that is replaced.
    block->hash_links[index] = block->hash_heads[bucket];
    block->hash_heads[bucket] = index;
  }
  memcpy(block->positions + index * 3, vertex, 12);
  if (block->s_vectors) memcpy(block->s_vectors + index * 3, vertex + 3, 12);
  if (block->t_vectors) memcpy(block->t_vectors + index * 3, vertex + 6, 12);
  if (block->normals) memcpy(block->normals + index * 3, vertex + 9, 12);
  if (block->texcoords) memcpy(block->texcoords + index * 2, vertex + 12, 8);
  return index;
}

void Mod_ShadowMesh_AddTriangle(MemPool* pool, ShadowMesh* first, const void* key1, const void* key2,
                                const void* key3, const float* vertices) {
  if (!first) return;
  // While the first block has no triangles it takes over the keys of whatever comes, so the keys
  // it was allocated with do not matter.
  if (first->triangle_count == 0) {
    first->keys[0] = key1;
    first->keys[1] = key2;
    first->keys[2] = key3;
  }
  ShadowMesh* block = first;
  ShadowMesh* last = first;
  for (; block; last = block, block = block->next) {
    // Room is needed for the worst case, in which none of the three corners welds. With a capacity
    // of 300, a block of 297 vertices still qualifies and one of 298 does not.
    if (KeysMatch(block, key1, key2, key3) && block->vertex_count + 2 < block->vertex_capacity &&
        block->triangle_count < block->triangle_capacity)
      break;
  }
  if (!block) {
    // The new block is at least 300 vertices and 100 triangles large, so the triangle fits even if
    // the chain began with a tiny block. It takes its kinds of arrays from the last block.
    int vertexcapacity = last->vertex_capacity > 300 ? last->vertex_capacity : 300;
    int trianglecapacity = last->triangle_capacity > 100 ? last->triangle_capacity : 100;
    block = Mod_ShadowMesh_Alloc(pool, vertexcapacity, trianglecapacity, key1, key2, key3,
                                 last->s_vectors != nullptr, last->neighbors != nullptr, true);
    // Without memory the triangle is dropped and the chain stays as it was.
    if (!block) return;
    last->next = block;
  }
  int32_t* triangle = block->elements32 + block->triangle_count * 3;
  // The indices count within this block alone, so a vertex shared by triangles in two blocks is
  // stored in both.
  for (int k = 0; k < 3; k++) triangle[k] = Mod_ShadowMesh_AddVertex(block, vertices + k * SHADOWMESH_VERTEX_FLOATS);
  block->triangle_count++;
}

// Expands each indexed triangle into three full vertices, so the caller's numbering is lost and
// welding builds a new one. The elements are used as indices unchecked and must lie within the
// given arrays.
void Mod_ShadowMesh_AddTriangles(MemPool* pool, ShadowMesh* first, const void* key1, const void* key2,
                                 const void* key3, const float* positions, const float* svectors,
                                 const float* tvectors, const float* normals, const float* texcoords,
                                 int trianglecount, const int32_t* elements) {
  // Arrays the caller does not give stay zero for every triangle, so the
  // buffer is cleared once.
  float vertices[3 * SHADOWMESH_VERTEX_FLOATS] = {};
  for (int t = 0; t < trianglecount; t++) {
    for (int k = 0; k < 3; k++) {
      size_t v = static_cast<size_t>(elements[t * 3 + k]);
      float* out = vertices + k * SHADOWMESH_VERTEX_FLOATS;
      memcpy(out, positions + v * 3, 12);
      if (svectors) memcpy(out + 3, svectors + v * 3, 12);
      if (tvectors) memcpy(out + 6, tvectors + v * 3, 12);
      if (normals) memcpy(out + 9, normals + v * 3, 12);
      if (texcoords) memcpy(out + 12, texcoords + v * 2, 8);
    }
    Mod_ShadowMesh_AddTriangle(pool, first, key1, key2, key3, vertices);
  }
  CL_LoadingKeepalive(false);
}

// Copies a block into one whose capacities equal its counts, without a hash. Vertices keep their
// order, so the indices stay valid. The source is not changed, and elements16 is left unfilled.
ShadowMesh* Mod_ShadowMesh_Compact(MemPool* pool, const ShadowMesh* block, bool lightingarrays, bool neighbors) {
  ShadowMesh* copy = Mod_ShadowMesh_Alloc(pool, block->vertex_count, block->triangle_count, block->keys[0],
                                          block->keys[1], block->keys[2], lightingarrays, neighbors, false);
  if (!copy) return nullptr;
  size_t v = static_cast<size_t>(block->vertex_count);
  size_t t = static_cast<size_t>(block->triangle_count);
  copy->vertex_count = block->vertex_count;
  copy->triangle_count = block->triangle_count;
  memcpy(copy->side_offsets, block->side_offsets, sizeof(copy->side_offsets));
  memcpy(copy->side_totals, block->side_totals, sizeof(copy->side_totals));
  memcpy(copy->positions, block->positions, v * 12);
  memcpy(copy->elements32, block->elements32, t * 12);
  // Lighting arrays the block lacks come out zero.
  auto take = [v](float* to, const float* from, size_t floats) {
    if (!to) return;
    if (from)
      memcpy(to, from, v * floats * sizeof(float));
    else
      memset(to, 0, v * floats * sizeof(float));
  };
  take(copy->s_vectors, block->s_vectors, 3);
  take(copy->t_vectors, block->t_vectors, 3);
  take(copy->normals, block->normals, 3);
  take(copy->texcoords, block->texcoords, 2);
  if (copy->neighbors && block->neighbors) memcpy(copy->neighbors, block->neighbors, t * 12);
  return copy;
}

// The vertex arrays go into one buffer, one whole array after another. An existing vertex buffer
// makes a second call do nothing.
static void MakeBuffers(ShadowMesh* mesh) {
  if (Sys_IsDedicated() || !R_Mesh_CanMakeBufferObjects() || mesh->vertex_buffer) return;
  size_t t = static_cast<size_t>(mesh->triangle_count);
  size_t v = static_cast<size_t>(mesh->vertex_count);
  if (t) {
    // The 16-bit elements are preferred where the block has them, so they must have been filled
    // before this call.
    if (mesh->elements16)
      mesh->element16_buffer = R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, mesh->elements16, t * 6, "shadowmesh");
    else
      mesh->element32_buffer = R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, mesh->elements32, t * 12, "shadowmesh");
  }
  if (!v) return;
  const struct {
    const float* data;
    size_t bytes;
  } arrays[5] = {{mesh->positions, 12}, {mesh->s_vectors, 12}, {mesh->t_vectors, 12}, {mesh->normals, 12},
                 {mesh->texcoords, 8}};
  size_t total = 0;
  for (int i = 0; i < 5; i++) {
    // A missing array gets the offset of whatever follows, so the offset does not tell whether it
    // exists. For 100 vertices with positions and texture coordinates only, the offsets are 0 and
    // then 1200 four times, with a total of 2000 bytes.
    mesh->vertex_buffer_offsets[i] = static_cast<int32_t>(total);
    if (arrays[i].data) total += arrays[i].bytes * v;
  }
  unsigned char* staging = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, total));
  if (!staging) return;
  for (int i = 0; i < 5; i++)
    if (arrays[i].data) memcpy(staging + mesh->vertex_buffer_offsets[i], arrays[i].data, arrays[i].bytes * v);
  mesh->vertex_buffer = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, staging, total, "shadowmesh");
  MEM_FREE(staging);
}

// Uses up the chain: every block is freed, so first must not be used afterwards. Blocks with fewer
// than three vertices or no triangles are left out, and the result is null if none remain. Each
// copy is put in front, so blocks A, B, C come back as C, B, A.
ShadowMesh* Mod_ShadowMesh_Finish(MemPool* pool, ShadowMesh* first, bool lightingarrays, bool neighbors,
                                  bool makebuffers) {
  ShadowMesh* result = nullptr;
  for (ShadowMesh* block = first; block;) {
    ShadowMesh* next = block->next;
    if (block->vertex_count > 2 && block->triangle_count > 0) {
      ShadowMesh* copy = Mod_ShadowMesh_Compact(pool, block, lightingarrays, neighbors);
      if (copy) {
        copy->next = result;
        result = copy;
        // The narrowing loses nothing, because elements16 exists only for blocks of at most 65536
        // vertices. It has to precede MakeBuffers, which uploads these values.
        if (copy->elements16)
          for (int64_t i = 0; i < static_cast<int64_t>(copy->triangle_count) * 3; i++)
            copy->elements16[i] = static_cast<uint16_t>(copy->elements32[i]);
        if (makebuffers) MakeBuffers(copy);
      }
    }
    MEM_FREE(block);
    block = next;
  }
  CL_LoadingKeepalive(false);
  return result;
}

void Mod_ShadowMesh_Free(ShadowMesh* chain) {
  while (chain) {
    // The link and the buffer handles live in the record, so they are read before it is freed. The
    // arrays go with it.
    ShadowMesh* next = chain->next;
    if (chain->element32_buffer) R_Mesh_FreeBufferObject(chain->element32_buffer);
    if (chain->element16_buffer) R_Mesh_FreeBufferObject(chain->element16_buffer);
    if (chain->vertex_buffer) R_Mesh_FreeBufferObject(chain->vertex_buffer);
    MEM_FREE(chain);
    chain = next;
  }
}
