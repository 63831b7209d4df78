// WAD files: "gfx.wad" (WAD2) loaded whole for the picture cache, and the
// list of open WAD3 texture files with their lump tables, searched by
// texture name. Every table entry and texture is checked against the data
// it comes from before it is used.
#include "host/wad.h"

#include <cstdio>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/image.h"

// WAD3_MAX_LUMPS bounds the table read for one file to 65536 * 32 = 2 MiB. MIPTEX_MAX_SIZE applies
// to each side, so the largest converted texture takes 4096 * 4096 * 4 bytes = 64 MiB.
enum : int {
  WAD_NAME_SIZE = 16,
  WAD_HEADER_SIZE = 12,
  WAD_ENTRY_SIZE = 32,
  WAD3_MAX_LUMPS = 65536,
  MIPTEX_HEADER_SIZE = 40,
  MIPTEX_MAX_SIZE = 4096,
};

// Record layouts: each field's byte offset. A header is its four-letter id,
// then the lump count and the table's offset; a table entry names its lump
// last; a miptex starts with its name, then its size and first mip level.
enum : int { WAD_HEADER_COUNT = 4, WAD_HEADER_TABLE = 8 };
enum : int { WAD_ENTRY_FILEPOS = 0, WAD_ENTRY_DISKSIZE = 4, WAD_ENTRY_SIZE_FIELD = 8, WAD_ENTRY_NAME = 16 };
enum : int { MIPTEX_WIDTH = 16, MIPTEX_HEIGHT = 20, MIPTEX_PIXELS = 24 };

// One lump table entry in native form.
struct WadLump {
  uint32_t filepos;
  uint32_t disksize;
  // The gfx.wad lookup reports this size to its caller, while WAD3 textures are read and checked
  // by disksize alone.
  uint32_t size;
  char name[WAD_NAME_SIZE];  // cleaned: lower case, zero padded
};

// One opened WAD3 file; file is null for a record whose table failed.
struct TextureWad {
  // The record owns the open file: lumps are read from it on demand, so it stays open until
  // W_FreeAllWads closes it.
  VFile* file;
  int numlumps;
  WadLump* lumps;
};

// Non-null means gfx.wad is loaded, even when its table gave no usable lumps. Lookups return
// pointers into this block.
static unsigned char* wad_gfxdata;
static int wad_gfxnumlumps;
static WadLump* wad_gfxlumps;

static bool wad_texturelist_ready;
static MemExpandableArray wad_texturelist;
static MemPool* wad_fallbackpool;

// The client's permanent pool; a dedicated server has none, so the WAD code
// then keeps a pool of its own.
static MemPool* W_Pool() {
  if (cls.permanent_pool) return cls.permanent_pool;
  if (!wad_fallbackpool) wad_fallbackpool = MEM_ALLOCPOOL("wad files", 0, nullptr);
  return wad_fallbackpool;
}

// Names become exactly 16 bytes so that lookups can compare them whole with memcmp: "LAVA1" turns
// into "lava1" and 11 zero bytes. A name of 16 or more characters fills the array and leaves no
// NUL, which is why messages print it with "%.16s". Only ASCII letters are folded.
static void W_CleanName(const char* in, char* out) {
  int i = 0;
  for (; i < WAD_NAME_SIZE && in[i]; i++) {
    char c = in[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (; i < WAD_NAME_SIZE; i++) out[i] = 0;
}

// Reads one 32-byte table entry; the stored name may lack its NUL.
static void W_ParseEntry(const unsigned char* p, WadLump* lump) {
  lump->filepos = static_cast<uint32_t>(Bytes_LittleLong(p + WAD_ENTRY_FILEPOS));
  lump->disksize = static_cast<uint32_t>(Bytes_LittleLong(p + WAD_ENTRY_DISKSIZE));
  lump->size = static_cast<uint32_t>(Bytes_LittleLong(p + WAD_ENTRY_SIZE_FIELD));
  char stored[WAD_NAME_SIZE + 1];
  memcpy(stored, p + WAD_ENTRY_NAME, WAD_NAME_SIZE);
  stored[WAD_NAME_SIZE] = 0;
  W_CleanName(stored, lump->name);
}

// False means nothing was kept, so the next lookup tries the file again. True means wad_gfxdata is
// set, and an unusable table then counts as an empty one and is not read again.
static bool W_LoadGfxWad() {
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile("gfx.wad", W_Pool(), false, &filesize);
  if (!data) return false;
  if (filesize < WAD_HEADER_SIZE || memcmp(data, "WAD2", 4)) {
    Con_PrintText("gfx.wad doesn't have WAD2 id\n");
    MEM_FREE(data);
    return false;
  }
  int32_t numlumps = Bytes_LittleLong(data + WAD_HEADER_COUNT);
  uint32_t tableofs = static_cast<uint32_t>(Bytes_LittleLong(data + WAD_HEADER_TABLE));
  wad_gfxdata = data;
  wad_gfxnumlumps = 0;
  wad_gfxlumps = nullptr;
  // The sum is made in 64 bits so that a huge offset or count can't wrap into range. For 100 lumps
  // at offset 5000 the table ends at 5000 + 3200 = 8200, which must not exceed the file size. A
  // negative count is refused first, since the cast would turn it into a huge one.
  if (numlumps < 0 || static_cast<uint64_t>(tableofs) + static_cast<uint64_t>(numlumps) * WAD_ENTRY_SIZE >
                          static_cast<uint64_t>(filesize)) {
    Con_PrintFormat("gfx.wad: lump table (%i lumps at %u) lies outside the file\n", numlumps, tableofs);
    return true;  // loaded, but without lumps
  }
  if (numlumps == 0) return true;
  wad_gfxlumps = static_cast<WadLump*>(MEM_ALLOC(W_Pool(), static_cast<size_t>(numlumps) * sizeof(WadLump)));
  if (!wad_gfxlumps) return true;
  for (int32_t i = 0; i < numlumps; i++) {
    WadLump lump;
    W_ParseEntry(data + tableofs + static_cast<size_t>(i) * WAD_ENTRY_SIZE, &lump);
    // Both sizes must fit, because W_LumpByName hands out the lump with its size field, whatever
    // disksize says.
    uint64_t longest = lump.disksize > lump.size ? lump.disksize : lump.size;
    if (static_cast<uint64_t>(lump.filepos) + longest > static_cast<uint64_t>(filesize)) {
      Con_PrintFormat("gfx.wad: lump \"%.16s\" lies outside the file, skipped\n", lump.name);
      continue;
    }
    // Kept entries are packed together, so wad_gfxnumlumps may end below the file's count but
    // never above the allocated length.
    wad_gfxlumps[wad_gfxnumlumps++] = lump;
  }
  return true;
}

// Loads gfx.wad on first use. The result points into the loaded file and is not a copy: the caller
// must not free it, and it is invalid after W_FreeAllWads. With duplicate names the first table
// entry wins. size may be null; it is set to 0 when nothing is found.
unsigned char* W_LumpByName(const char* name, size_t* size) {
  if (size) *size = 0;
  char clean[WAD_NAME_SIZE];
  W_CleanName(name, clean);
  if (!wad_gfxdata && !W_LoadGfxWad()) return nullptr;
  for (int i = 0; i < wad_gfxnumlumps; i++) {
    if (!memcmp(clean, wad_gfxlumps[i].name, WAD_NAME_SIZE)) {
      if (size) *size = wad_gfxlumps[i].size;
      return wad_gfxdata + wad_gfxlumps[i].filepos;
    }
  }
  return nullptr;
}

static void W_EnsureTextureList() {
  if (wad_texturelist_ready) return;
  Mem_ExpandableArray_Setup(&wad_texturelist, W_Pool(), sizeof(TextureWad), 16);
  wad_texturelist_ready = true;
}

// On success the file stays open and its table is kept for W_GetTexture. The complain flag
// silences only the message for a missing file; damaged files are reported either way.
void W_LoadTextureWadFile(const char* filename, bool complain) {
  VFile* file = FS_OpenVirtualFile(filename, false);
  if (!file) {
    if (complain) Con_PrintFormat("W_LoadTextureWadFile: couldn't find %s\n", filename);
    return;
  }
  unsigned char header[WAD_HEADER_SIZE];
  if (FS_Read(file, header, WAD_HEADER_SIZE) < WAD_HEADER_SIZE) {
    Con_PrintText("W_LoadTextureWadFile: unable to read wad header\n");
    FS_CloseFile(file);
    return;
  }
  if (memcmp(header, "WAD3", 4)) {
    Con_PrintFormat("W_LoadTextureWadFile: Wad file %s doesn't have WAD3 id\n", filename);
    FS_CloseFile(file);
    return;
  }
  int32_t numlumps = Bytes_LittleLong(header + WAD_HEADER_COUNT);
  if (numlumps < 1 || numlumps > WAD3_MAX_LUMPS) {
    Con_PrintFormat("W_LoadTextureWadFile: invalid number of lumps (%i)\n", numlumps);
    FS_CloseFile(file);
    return;
  }
  uint32_t tableofs = static_cast<uint32_t>(Bytes_LittleLong(header + WAD_HEADER_TABLE));
  if (FS_SeekFile(file, tableofs, SEEK_SET)) {
    Con_PrintText("W_LoadTextureWadFile: unable to seek to lump table\n");
    FS_CloseFile(file);
    return;
  }

  W_EnsureTextureList();
  TextureWad* wad = static_cast<TextureWad*>(Mem_ExpandableArray_TakeRecord(&wad_texturelist));
  // The record is already in the list, so it has to be valid before the steps that can fail. A
  // null file makes W_GetTexture pass over it.
  wad->file = nullptr;
  wad->numlumps = 0;
  wad->lumps = nullptr;
  size_t tablebytes = static_cast<size_t>(numlumps) * WAD_ENTRY_SIZE;
  unsigned char* table = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, tablebytes));
  WadLump* lumps = static_cast<WadLump*>(MEM_ALLOC(W_Pool(), static_cast<size_t>(numlumps) * sizeof(WadLump)));
  if (!table || !lumps) {
    Con_PrintText("W_LoadTextureWadFile: unable to allocate temporary memory for lump table\n");
    if (table) MEM_FREE(table);
    if (lumps) MEM_FREE(lumps);
    FS_CloseFile(file);
    return;
  }
  if (FS_Read(file, table, static_cast<int64_t>(tablebytes)) != static_cast<int64_t>(tablebytes)) {
    Con_PrintText("W_LoadTextureWadFile: unable to read lump table\n");
    MEM_FREE(table);
    MEM_FREE(lumps);
    FS_CloseFile(file);
    return;
  }
  // Positions and sizes are taken as stored here; W_GetTexture checks them against the file length
  // when a lump is wanted.
  for (int32_t i = 0; i < numlumps; i++) W_ParseEntry(table + static_cast<size_t>(i) * WAD_ENTRY_SIZE, &lumps[i]);
  MEM_FREE(table);
  wad->file = file;
  wad->numlumps = numlumps;
  wad->lumps = lumps;
}

// Searches the files in list order and stops at the first match; if that lump turns out corrupt,
// the result is null and later files are not tried. The pixels come from Mem_TemporaryPool and
// belong to the caller.
unsigned char* W_GetTexture(const char* name) {
  char clean[WAD_NAME_SIZE];
  W_CleanName(name, clean);
  W_EnsureTextureList();
  uint32_t span = Mem_ExpandableArray_UsedSpan(&wad_texturelist);
  for (uint32_t r = 0; r < span; r++) {
    TextureWad* wad = static_cast<TextureWad*>(Mem_ExpandableArray_LookupIndex(&wad_texturelist, r));
    if (!wad || !wad->file) continue;
    for (int i = 0; i < wad->numlumps; i++) {
      const WadLump& lump = wad->lumps[i];
      if (memcmp(clean, lump.name, WAD_NAME_SIZE)) continue;
      // A lump reaching past the end of its file is corrupt; refusing it also
      // keeps an absurd size from being allocated.
      int64_t filelength = FS_FileLength(wad->file);
      if (static_cast<int64_t>(lump.filepos) + static_cast<int64_t>(lump.disksize) > filelength ||
          FS_SeekFile(wad->file, lump.filepos, SEEK_SET)) {
        Con_PrintText("W_GetTexture: corrupt WAD3 file\n");
        return nullptr;
      }
      unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, lump.disksize));
      if (!data) return nullptr;
      if (FS_Read(wad->file, data, lump.disksize) < static_cast<int64_t>(lump.disksize)) {
        Con_PrintText("W_GetTexture: corrupt WAD3 file\n");
        MEM_FREE(data);
        return nullptr;
      }
      unsigned char* pixels = W_ConvertMiptex(data, lump.disksize);
      MEM_FREE(data);
      return pixels;
    }
  }
  Image_Width = Image_Height = 0;
  return nullptr;
}

// Turns a paletted miptex into 32-bit pixels of its first mip level. Image_Width and Image_Height
// are set only once all checks and the allocation have succeeded.
unsigned char* W_ConvertMiptex(const unsigned char* lump, size_t size) {
  if (size < MIPTEX_HEADER_SIZE) {
    Con_PrintText("W_ConvertMiptex: miptex lump is too short\n");
    return nullptr;
  }
  int32_t width = Bytes_LittleLong(lump + MIPTEX_WIDTH);
  int32_t height = Bytes_LittleLong(lump + MIPTEX_HEIGHT);
  if (width < 1 || height < 1 || width > MIPTEX_MAX_SIZE || height > MIPTEX_MAX_SIZE) {
    Con_PrintFormat("W_ConvertMiptex: texture \"%.16s\" has an invalid size %ix%i\n", reinterpret_cast<const char*>(lump), width, height);
    return nullptr;
  }
  uint64_t pixelcount = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t indexofs = static_cast<uint32_t>(Bytes_LittleLong(lump + MIPTEX_PIXELS));
  // Four mip levels take 1 + 1/4 + 1/16 + 1/64 = 85/64 of the first level's pixels, and two more
  // bytes precede the palette. A 64x64 texture with pixels at 40 has 5440 index bytes, so its
  // palette starts at 40 + 5440 + 2 = 5482 and ends at 6250.
  uint64_t paletteofs = indexofs + pixelcount * 85 / 64 + 2;
  if (indexofs + pixelcount > size || paletteofs + 768 > size) {
    Con_PrintFormat("W_ConvertMiptex: texture \"%.16s\" extends past its lump\n", reinterpret_cast<const char*>(lump));
    return nullptr;
  }
  unsigned char* out = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(pixelcount) * 4));
  if (!out) return nullptr;
  Image_Width = width;
  Image_Height = height;
  const unsigned char* indices = lump + indexofs;
  const unsigned char* palette = lump + paletteofs;
  // A name starting with "{" marks a texture whose index 255 is a hole; in other textures 255 is
  // an ordinary colour.
  bool transparent255 = lump[0] == '{';
  for (size_t i = 0; i < pixelcount; i++) {
    unsigned char* p = out + i * 4;
    unsigned int index = indices[i];
    if (transparent255 && index == 255) {
      p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    // The palette stores red, green, blue and the output is blue, green, red, alpha: the entry 10,
    // 20, 30 becomes 30, 20, 10, 255.
    p[0] = palette[index * 3 + 2];
    p[1] = palette[index * 3 + 1];
    p[2] = palette[index * 3 + 0];
    p[3] = 255;
  }
  return out;
}

// Resets the state as well as freeing it, so that a later lookup or load starts afresh.
void W_FreeAllWads() {
  if (wad_gfxdata) MEM_FREE(wad_gfxdata);
  if (wad_gfxlumps) MEM_FREE(wad_gfxlumps);
  wad_gfxdata = nullptr;
  wad_gfxlumps = nullptr;
  wad_gfxnumlumps = 0;
  if (wad_texturelist_ready) {
    uint32_t span = Mem_ExpandableArray_UsedSpan(&wad_texturelist);
    for (uint32_t r = 0; r < span; r++) {
      TextureWad* wad = static_cast<TextureWad*>(Mem_ExpandableArray_LookupIndex(&wad_texturelist, r));
      if (!wad) continue;
      if (wad->file) FS_CloseFile(wad->file);
      if (wad->lumps) MEM_FREE(wad->lumps);
    }
    // Released last, because the records hold the only pointers to the files and lump tables freed
    // above.
    Mem_ExpandableArray_Release(&wad_texturelist);
    wad_texturelist_ready = false;
  }
}
