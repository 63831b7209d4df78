// Range checks for model loaders: whether a section of records lies inside
// the file, and whether a count or an index is sound, all in 64-bit
// arithmetic so that no count or offset taken from a file can wrap.
#pragma once
#include <cstdint>

struct FileBounds {
  int64_t size;  // bytes of the whole file
};

// count records of recordsize bytes at offset lie inside the file; a negative
// offset or count never does.
inline bool Mod_SectionInFile(const FileBounds& file, int64_t offset, int64_t count, int64_t recordsize) {
  if (offset < 0 || count < 0 || recordsize < 0 || offset > file.size) return false;
  if (recordsize == 0 || count == 0) return true;
  return count <= (file.size - offset) / recordsize;
}

// A count read as unsigned 32 bits that must also fit a signed 32-bit field.
inline bool Mod_CountIsSound(int64_t count) { return count >= 0 && count <= INT32_MAX; }

inline bool Mod_IndexBelow(int64_t index, int64_t count) { return index >= 0 && index < count; }

// first .. first + count - 1 lies inside 0 .. total - 1.
inline bool Mod_RangeInside(int64_t first, int64_t count, int64_t total) {
  return first >= 0 && count >= 0 && first <= total && count <= total - first;
}

// Vertices times frames a vertex-frame mesh may hold: a small file can name
// few positions and many frames, or weld into more vertices than it stores.
static constexpr int64_t MOD_MAX_VERTEX_FRAME_ENTRIES = int64_t(1) << 24;
