// PACK and zip packs: reading their directories into sorted entry arrays,
// virtual ".pk3dir" packs, and opening members as virtual files. Every
// size and offset read from an archive is checked against the file before
// it is used.
#define _FILE_OFFSET_BITS 64
#include <strings.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs_local.h"

// Turns archives on disk into Pack records that the search path can look names up in. The PACK and
// zip openers check the archive's directory, then feed its usable members to FS_InsertPackEntry,
// which keeps the array sorted for binary search. A finished pack owns its handle until
// FS_ClosePack. Zip entries first hold the offset of their local header; FS_OpenPackedFile has it
// turned into the data's offset at the first opening, so an entry changes in place. Opened members
// read through a duplicate of the pack's handle.
enum : int {
  PACK_HEADER_SIZE = 12,
  PACK_RECORD_SIZE = 64,
  PACK_NAME_SIZE = 56,
  PACK_MAX_FILES = 65536,
  ZIP_END_SIZE = 22,
  ZIP_MAX_COMMENT = 65535,
  ZIP_CENTRAL_SIZE = 46,
  ZIP_LOCAL_SIZE = 30,
  ZIP_MAX_NAME = 160,
};

// Record layouts: each field's byte offset. A pack's header is "PACK", the
// directory's offset and length; a directory record is a name, then the
// member's offset and length. Zip records start with their signatures.
enum : int { PACK_HEADER_DIROFS = 4, PACK_HEADER_DIRLEN = 8, PACK_RECORD_OFS = 56, PACK_RECORD_LEN = 60 };
enum : int {
  ZIP_END_DISK = 4,
  ZIP_END_CDIR_DISK = 6,
  ZIP_END_LOCAL_ENTRIES = 8,
  ZIP_END_ENTRIES = 10,
  ZIP_END_CDIR_SIZE = 12,
  ZIP_END_CDIR_OFFSET = 16,
  ZIP_END_COMMENT_SIZE = 20,
};
enum : int {
  ZIP_CENTRAL_METHOD = 10,
  ZIP_CENTRAL_PACKED_SIZE = 20,
  ZIP_CENTRAL_REAL_SIZE = 24,
  ZIP_CENTRAL_NAME_SIZE = 28,
  ZIP_CENTRAL_EXTRA_SIZE = 30,
  ZIP_CENTRAL_COMMENT_SIZE = 32,
  ZIP_CENTRAL_MODE = 40,  // the high half of the external attributes
  ZIP_CENTRAL_LOCAL_OFFSET = 42,
};
enum : int { ZIP_LOCAL_NAME_SIZE = 26, ZIP_LOCAL_EXTRA_SIZE = 28 };

// The cast keeps sizes of 2 GiB and more positive when they are widened to int64_t: 0x80000000
// becomes 2147483648, not a negative number.
static uint32_t Le32(const unsigned char* p) { return static_cast<uint32_t>(Bytes_LittleLong(p)); }
static uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(Bytes_LittleShort(p)); }

// Takes over the handle but opens nothing. Fields not set here, numfiles above all, are counted on
// to start at zero, because FS_InsertPackEntry reads numfiles before anything writes it. The
// capacity is fixed: the array is not grown later.
static Pack* FS_NewPack(const char* path, int handle, int ignorecase, int capacity) {
  Pack* pack = static_cast<Pack*>(MEM_ALLOC(FS_Pool(), sizeof(Pack)));
  snprintf(pack->filename, sizeof(pack->filename), "%s", path);
  pack->handle = handle;
  pack->ignorecase = ignorecase;
  if (capacity > 0) pack->files = static_cast<PackFile*>(MEM_ALLOC(FS_Pool(), sizeof(PackFile) * capacity));
  return pack;
}

// Frees the entries with the pack, so no PackFile pointer may be kept past this call. Members
// opened earlier have their own duplicate of the handle, which this close leaves open.
void FS_ClosePack(Pack* pack) {
  if (!pack->vpack && pack->handle >= 0) close(pack->handle);
  if (pack->files) MEM_FREE(pack->files);
  MEM_FREE(pack);
}

// FS_FindFile repeats this choice of comparison in its binary search. The two must agree, or names
// sorted here in one order would be missed there.
static int FS_CompareNames(const Pack* pack, const char* a, const char* b) {
  return pack->ignorecase ? strcasecmp(a, b) : strcmp(a, b);
}

// Keeps files sorted by name and needs a free slot, since it does not check the capacity. An equal
// name moves the search right, so a duplicate lands after the one found and both stay. With a and
// c present, b compares above a (lo = 1) and below c (hi = 0), so it goes to slot 1 and c moves to
// slot 2.
void FS_InsertPackEntry(Pack* pack, const char* name, int64_t offset, int64_t packsize, int64_t realsize, int flags) {
  int lo = 0, hi = pack->numfiles - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int diff = FS_CompareNames(pack, pack->files[mid].name, name);
    if (diff > 0) {
      hi = mid - 1;
      continue;
    }
    if (diff == 0) Con_PrintFormat("Package %s contains the file %s several times\n", pack->filename, name);
    lo = mid + 1;
  }
  memmove(&pack->files[lo + 1], &pack->files[lo], sizeof(PackFile) * static_cast<size_t>(pack->numfiles - lo));
  PackFile* entry = &pack->files[lo];
  memset(entry, 0, sizeof(*entry));
  snprintf(entry->name, sizeof(entry->name), "%s", name);
  entry->offset = offset;
  entry->packsize = packsize;
  entry->realsize = realsize;
  entry->flags = flags;
  pack->numfiles++;
}

// ---- PACK ----

Pack* FS_OpenPackArchive(const char* path) {
  int handle = FS_SysOpenHandle(path, "rb", false);
  if (handle < 0) return nullptr;
  int64_t filesize = FS_HandleSize(handle);
  unsigned char header[PACK_HEADER_SIZE];
  if (FS_ReadAt(handle, header, sizeof(header), 0) != PACK_HEADER_SIZE || memcmp(header, "PACK", 4)) {
    Con_PrintFormat("%s is not a packfile\n", path);
    close(handle);
    return nullptr;
  }
  int64_t dirofs = Bytes_LittleLong(header + PACK_HEADER_DIROFS);
  int64_t dirlen = Bytes_LittleLong(header + PACK_HEADER_DIRLEN);
  if (dirlen % PACK_RECORD_SIZE) {
    Con_PrintFormat("%s has an invalid directory size\n", path);
    close(handle);
    return nullptr;
  }
  // A negative length that is a multiple of 64 passes the test above but turns into a huge count
  // here: -64 gives 67108863, which the limit refuses. Past the limit dirlen is therefore between
  // 0 and 4 MiB.
  uint32_t numfiles = static_cast<uint32_t>(dirlen) / PACK_RECORD_SIZE;
  if (numfiles > PACK_MAX_FILES) {
    Con_PrintFormat("%s has %i files\n", path, static_cast<int>(numfiles));
    close(handle);
    return nullptr;
  }
  unsigned char* dir = numfiles ? static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, dirlen)) : nullptr;
  // The sums are 64-bit, so two large 32-bit fields cannot wrap round and pass. A failed size
  // query gives -1, which fails the comparison as well.
  bool complete = dirofs >= 0 && dirofs + dirlen <= filesize &&
                  FS_ReadAt(handle, dir, dirlen, dirofs) == dirlen;
  // Every member must lie inside the file.
  for (uint32_t i = 0; complete && i < numfiles; i++) {
    const unsigned char* rec = dir + i * PACK_RECORD_SIZE;
    int64_t ofs = Bytes_LittleLong(rec + PACK_RECORD_OFS), len = Bytes_LittleLong(rec + PACK_RECORD_LEN);
    complete = ofs >= 0 && len >= 0 && ofs + len <= filesize;
  }
  if (!complete) {
    Con_PrintFormat("%s is an incomplete PAK, not loading\n", path);
    if (dir) MEM_FREE(dir);
    close(handle);
    return nullptr;
  }

  Pack* pack = FS_NewPack(path, handle, 0, static_cast<int>(numfiles));
  for (uint32_t i = 0; i < numfiles; i++) {
    const unsigned char* rec = dir + i * PACK_RECORD_SIZE;
    char name[PACK_NAME_SIZE + 1];
    memcpy(name, rec, PACK_NAME_SIZE);
    name[PACK_NAME_SIZE] = 0;
    int64_t ofs = Bytes_LittleLong(rec + PACK_RECORD_OFS), len = Bytes_LittleLong(rec + PACK_RECORD_LEN);
    // PACK members are stored plainly, so both sizes are the same, and the directory already gives
    // the data's offset; the flag keeps FS_ZipResolveOffset from looking for a local header.
    FS_InsertPackEntry(pack, name, ofs, len, len, PACKFILE_FLAG_TRUEOFFS);
  }
  if (dir) MEM_FREE(dir);
  if (developer.integer) Con_DevPrintFormat("Added packfile %s (%i files)\n", path, pack->numfiles);
  return pack;
}

// ---- zip ----

bool FS_ZipFindEndRecord(const char* path, int handle, ZipEndRecord* record) {
  (void)path;
  int64_t filesize = FS_HandleSize(handle);
  if (filesize < ZIP_END_SIZE) return false;
  // The end record is followed by a comment of up to 65535 bytes, so its start lies within the
  // last 65557 bytes. Smaller files are read whole.
  int64_t maxback = ZIP_END_SIZE + ZIP_MAX_COMMENT;
  int64_t bufsize = filesize < maxback ? filesize : maxback;
  unsigned char* buf = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bufsize));
  if (FS_ReadAt(handle, buf, bufsize, filesize - bufsize) != bufsize) {
    MEM_FREE(buf);
    return false;
  }
  int64_t at = bufsize - ZIP_END_SIZE;
  while (at >= 0 && memcmp(buf + at, "PK\x05\x06", 4)) at--;
  if (at < 0) {
    MEM_FREE(buf);
    return false;
  }
  const unsigned char* p = buf + at;
  record->disknum = Le16(p + ZIP_END_DISK);
  record->cdir_disknum = Le16(p + ZIP_END_CDIR_DISK);
  record->localentries = Le16(p + ZIP_END_LOCAL_ENTRIES);
  record->nbentries = Le16(p + ZIP_END_ENTRIES);
  record->cdir_size = Le32(p + ZIP_END_CDIR_SIZE);
  record->cdir_offset = Le32(p + ZIP_END_CDIR_OFFSET);
  record->comment_size = Le16(p + ZIP_END_COMMENT_SIZE);
  // What precedes the archive (the program in front of the self pack) shifts
  // every offset the archive states.
  int64_t endpos = filesize - bufsize + at;
  // The directory is taken to end right where the end record begins. With the record at 1600, a
  // size of 100 and a stated offset of 500, 1000 bytes were prepended and the directory really
  // starts at 1500.
  record->prepended_data = endpos - record->cdir_size - record->cdir_offset;
  record->cdir_offset += record->prepended_data;
  MEM_FREE(buf);
  return true;
}

// Returns the number of entries inserted, or -1. Entries inserted before a failure stay in the
// pack, which the caller then closes. The loop runs at most nbentries times, the capacity
// FS_OpenZipArchive reserved, so insertion cannot overrun the array.
int FS_ZipReadDirectory(Pack* pack, const ZipEndRecord* record) {
  int64_t filesize = FS_HandleSize(pack->handle);
  int64_t remaining = record->cdir_size;
  if (record->cdir_offset < 0 || record->cdir_offset + remaining > filesize) return -1;
  unsigned char* dir =
      remaining ? static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(remaining))) : nullptr;
  if (remaining && (!dir || FS_ReadAt(pack->handle, dir, remaining, record->cdir_offset) != remaining)) {
    if (dir) MEM_FREE(dir);
    return -1;
  }
  const unsigned char* p = dir;
  bool ok = true;
  for (int i = 0; ok && i < record->nbentries; i++) {
    if (remaining < ZIP_CENTRAL_SIZE || memcmp(p, "PK\x01\x02", 4)) {
      ok = false;
      break;
    }
    remaining -= ZIP_CENTRAL_SIZE;
    uint16_t namesize = Le16(p + ZIP_CENTRAL_NAME_SIZE), extrasize = Le16(p + ZIP_CENTRAL_EXTRA_SIZE);
    uint16_t commentsize = Le16(p + ZIP_CENTRAL_COMMENT_SIZE);
    int64_t varsize = int64_t{namesize} + extrasize + commentsize;
    if (varsize > remaining) {
      ok = false;
      break;
    }
    bool skipped = (p[8] & 0x21) || (p[38] & 0x18);  // encrypted or patched; volume label or directory
    if (!skipped) {
      if (namesize >= ZIP_MAX_NAME) {
        ok = false;
        break;
      }
      const char* rawname = reinterpret_cast<const char*>(p + ZIP_CENTRAL_SIZE);
      if (namesize > 0 && rawname[namesize - 1] != '/') {
        char name[ZIP_MAX_NAME];
        memcpy(name, rawname, namesize);
        name[namesize] = 0;
        int64_t packsize = Le32(p + ZIP_CENTRAL_PACKED_SIZE), realsize = Le32(p + ZIP_CENTRAL_REAL_SIZE);
        int64_t offset = int64_t{Le32(p + ZIP_CENTRAL_LOCAL_OFFSET)} + record->prepended_data;
        if (offset < 0 || offset + ZIP_LOCAL_SIZE > filesize || offset + packsize > filesize) {
          ok = false;
          break;
        }
        int flags = Le16(p + ZIP_CENTRAL_METHOD) ? PACKFILE_FLAG_DEFLATED : 0;
        unsigned system = p[5];
        unsigned mode = Le16(p + ZIP_CENTRAL_MODE);
        // A symbolic link's mode has the type bits 0xA000: 0xA1FF matches, while a regular file's
        // 0x81A4 leaves 0x8000 and does not.
        if ((system == 2 || system == 3 || system == 16) && (mode & 0xA000) == 0xA000) flags |= PACKFILE_FLAG_SYMLINK;
        FS_InsertPackEntry(pack, name, offset, packsize, realsize, flags);
      }
    }
    // Skipped entries come through here too; without the step the next signature test would look
    // at the wrong bytes.
    p += ZIP_CENTRAL_SIZE + varsize;
    remaining -= varsize;
  }
  if (dir) MEM_FREE(dir);
  return ok ? pack->numfiles : -1;
}

// Owns the handle from the call on: it is closed here until the pack exists, and by FS_ClosePack
// afterwards, so callers must not close it on failure. Names in zip packs compare without regard
// to case.
Pack* FS_OpenZipArchive(const char* path, int handle) {
  ZipEndRecord record;
  if (!FS_ZipFindEndRecord(path, handle, &record)) {
    Con_PrintFormat("%s is not a PK3 file\n", path);
    close(handle);
    return nullptr;
  }
  if (record.disknum || record.cdir_disknum) {
    Con_PrintFormat("%s is a multi-volume ZIP archive\n", path);
    close(handle);
    return nullptr;
  }
  Pack* pack = FS_NewPack(path, handle, 1, record.nbentries);
  if (FS_ZipReadDirectory(pack, &record) < 0) {
    Con_PrintFormat("%s is not a valid PK3 file\n", path);
    FS_ClosePack(pack);
    return nullptr;
  }
  if (developer.integer) Con_DevPrintFormat("Added packfile %s (%i files)\n", path, pack->numfiles);
  return pack;
}

// Local name and extra lengths may differ from the central directory's, so the data's start is
// found from the local header: at 1000 with a 10-byte name and 4 extra bytes it is 1000 + 30 + 10
// + 4 = 1044. The flag keeps a second opening from adding the lengths again.
bool FS_ZipResolveOffset(Pack* pack, PackFile* entry) {
  if (entry->flags & PACKFILE_FLAG_TRUEOFFS) return true;
  unsigned char local[ZIP_LOCAL_SIZE];
  if (FS_ReadAt(pack->handle, local, sizeof(local), entry->offset) != ZIP_LOCAL_SIZE ||
      memcmp(local, "PK\x03\x04", 4)) {
    Con_PrintFormat("Can't retrieve file %s in package %s\n", entry->name, pack->filename);
    return false;
  }
  entry->offset += ZIP_LOCAL_SIZE + Le16(local + ZIP_LOCAL_NAME_SIZE) + Le16(local + ZIP_LOCAL_EXTRA_SIZE);
  entry->flags |= PACKFILE_FLAG_TRUEOFFS;
  return true;
}

// The vpack mark makes FS_FindFile look in the directory on disk; there is no handle and no entry
// array, so FS_OpenPackedFile refuses such a pack.
Pack* FS_AddPackDir(const char* path) {
  Pack* pack = FS_NewPack(path, -1, 0, 0);
  pack->vpack = 1;
  pack->numfiles = -1;
  if (developer.integer) Con_DevPrintFormat("Added packfile %s (virtual pack)\n", path);
  return pack;
}

// ---- members ----

VFile* FS_OpenPackedFile(Pack* pack, int index) {
  if (pack->vpack || index < 0 || index >= pack->numfiles) return nullptr;
  PackFile* entry = &pack->files[index];
  if (!FS_ZipResolveOffset(pack, entry)) return nullptr;
  if (lseek(pack->handle, static_cast<off_t>(entry->offset), SEEK_SET) < 0) {
    Con_PrintFormat("FS_OpenPackedFile: can't lseek to %s in %s (offset: %d)\n", entry->name, pack->filename,
                    static_cast<int>(entry->offset));
    return nullptr;
  }
  // A duplicate can be closed without closing the pack, but it shares the file position with the
  // pack's handle and the other members' duplicates. No reader may rely on the position left by an
  // earlier read.
  int dup_handle = dup(pack->handle);
  if (dup_handle < 0) {
    Con_PrintFormat("FS_OpenPackedFile: can't dup package's handle (pack: %s)\n", pack->filename);
    return nullptr;
  }
  VFile* file = FS_NewFile();
  file->flags = VFILE_PACKED;
  file->handle = dup_handle;
  file->real_length = entry->realsize;
  file->offset = entry->offset;
  file->packed_length = entry->packsize;
  if (entry->flags & PACKFILE_FLAG_DEFLATED) {
    file->flags |= VFILE_DEFLATED;
    if (!FS_ZipStreamStart(file, entry)) {
      close(dup_handle);
      FS_FreeFile(file);
      return nullptr;
    }
  }
  return file;
}
