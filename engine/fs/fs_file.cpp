// Virtual files: one handle over an operating-system file, a pack member or
// a memory buffer, opened through the search path. Writes go only to real
// files below the write directory, and a whole-file write replaces the old
// file only once every byte is written; deflated members go through
// fs_zlib.cpp.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs_local.h"

// Opens, reads, writes, seeks and closes virtual files behind one handle type. A name is checked
// and looked up in the search path, and then becomes a plain file, a pack member or, for a packed
// symbolic link, another lookup. Reads take a pushed-back character first, then the read-ahead
// buffer, then the source, and the seek and write code depends on the position bookkeeping this
// leaves behind. Replacement files collect write errors as they go and settle them at the end, so
// they must be ended through close, abandon or suspend.
constexpr int64_t FS_SINGLE_IO_MAX = 1 << 30;   // largest count handed to one read or write call

// Falls back to the zone pool while fs_mempool is still null, so files can be opened before the
// file system has its own pool.
MemPool* FS_Pool() { return fs_mempool ? fs_mempool : Mem_ZonePool; }

// False means the text was cut or could not be formatted. With size 8, seven characters fit beside
// the terminator and eight do not, so callers must not use out after a false result.
bool FS_FormatPath(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Only the two fields whose idle value is -1 are set. The others must come zeroed from the
// allocator, because FS_CloseFile tests flags, replacement and ztk on files that never set them.
VFile* FS_NewFile() {
  VFile* file = static_cast<VFile*>(MEM_ALLOC(FS_Pool(), sizeof(VFile)));
  file->handle = -1;
  file->ungetc = -1;
  return file;
}

// Frees the structure alone. The handle, the replacement record and any inflate state must be
// released before this, and a memory file's block stays with its owner.
void FS_FreeFile(VFile* file) { MEM_FREE(file); }

// Reads until count bytes have arrived, the file ends or an error occurs. An error after some
// bytes returns those bytes, and -1 comes back only when nothing was read. The handle's own offset
// is moved, so callers pass an absolute offset each time.
int64_t FS_ReadAt(int handle, void* buffer, int64_t count, int64_t offset) {
  if (count <= 0) return 0;
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t chunk = count - done < FS_SINGLE_IO_MAX ? count - done : FS_SINGLE_IO_MAX;
    ssize_t r = read(handle, out + done, static_cast<size_t>(chunk));
    // A signal that arrives before any data is no failure, so the same chunk is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return done ? done : (r < 0 ? -1 : 0);
    done += r;
  }
  return done;
}

// Leaves the handle at the end of the file, so FS_SysOpen has to seek back before reading. Pipes,
// directories and devices give -1, which FS_LoadFile uses to refuse them.
int64_t FS_HandleSize(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t end = lseek(handle, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

// ---- opening ----

// Open flags for a mode text; -1 (after the message) for an invalid mode.
static int FS_ModeFlags(const char* path, const char* mode, bool nonblocking) {
  int flags;
  bool readwrite = false;
  switch (mode[0]) {
    // Without O_CREAT, "r+" opens only a file that already exists, while "w+" and "a+" create one.
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default:
      Con_PrintFormat("FS_SysOpen(%s, %s): invalid mode\n", path, mode);
      return -1;
  }
  // An unknown character is reported but does not stop the open. Only the first letter can make
  // the mode invalid.
  for (const char* m = mode + 1; *m; m++) {
    if (*m == '+')
      readwrite = true;
    else if (*m != 'b')
      Con_PrintFormat("FS_SysOpen(%s, %s): unknown character in mode (%c)\n", path, mode, *m);
  }
  if (readwrite)
    flags |= O_RDWR;
  else
    flags |= mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (nonblocking) flags |= O_NONBLOCK;
  return flags;
}

int FS_SysOpenHandle(const char* path, const char* mode, bool nonblocking) {
  int flags = FS_ModeFlags(path, mode, nonblocking);
  if (flags < 0) return -1;
  return open(path, flags, 0666);
}

VFile* FS_SysOpen(const char* path, const char* mode, bool nonblocking) {
  int handle = FS_SysOpenHandle(path, mode, nonblocking);
  if (handle < 0) return nullptr;
  VFile* file = FS_NewFile();
  file->handle = handle;
  file->real_length = FS_HandleSize(handle);
  // Appending starts at the end, where FS_HandleSize left the handle. Files without a regular size
  // report -1 and start at position 0.
  if (mode[0] == 'a') {
    file->position = file->real_length > 0 ? file->real_length : 0;
  } else {
    lseek(handle, 0, SEEK_SET);
    file->position = 0;
  }
  return file;
}

bool FS_SysFileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The block is referenced, not copied, and closing the file does not free it, so the caller must
// keep it alive for as long as the file is open. A negative size is taken as empty.
VFile* FS_FileFromMemory(const unsigned char* block, int64_t size) {
  VFile* file = FS_NewFile();
  file->flags = VFILE_DATA;
  file->data = block;
  file->real_length = size < 0 ? 0 : size;
  return file;
}

// The target of a symbolic link merged with the link's own directory.
static bool FS_MergeLinkTarget(const char* linkpath, const char* target, char* out, size_t outsize) {
  char dir[128];
  const char* slash = strrchr(linkpath, '/');
  size_t dirlen = slash ? static_cast<size_t>(slash - linkpath) : 0;
  if (dirlen >= sizeof(dir)) {
    if (developer.integer) Con_DevPrintText("symlink: too long path rejected\n");
    return false;
  }
  memcpy(dir, linkpath, dirlen);
  dir[dirlen] = 0;
  // Each leading "../" drops one directory of the link's path. For the link "a/b/link" with the
  // target "../c/d", dir goes from "a/b" to "a" and the result is "a/c/d". Steps beyond the top
  // leave dir empty, so the path stays relative to the search path root.
  while (!strncmp(target, "../", 3)) {
    target += 3;
    char* up = strrchr(dir, '/');
    if (up)
      *up = 0;
    else
      dir[0] = 0;
  }
  bool fits = dir[0] ? FS_FormatPath(out, outsize, "%s/%s", dir, target) : FS_FormatPath(out, outsize, "%s", target);
  if (!fits || strlen(out) > 127) {
    if (developer.integer) Con_DevPrintText("symlink: too long path rejected\n");
    return false;
  }
  return true;
}

// The caller must have classified path already, since only link targets are checked here. Returns
// null when nothing is found, and follows packed links by calling itself with one level fewer.
VFile* FS_OpenSearchFile(const char* path, bool quiet, bool nonblocking, int symlink_levels) {
  int index;
  SearchPath* sp = FS_FindFile(path, &index, quiet);
  if (!sp) return nullptr;
  // A negative index means the file lies in a plain directory or virtual pack, so it is opened
  // directly from the operating system.
  if (index < 0) {
    char full[FS_PATH_SIZE];
    if (!FS_FormatPath(full, sizeof(full), "%s%s", sp->directory, path)) return nullptr;
    return FS_SysOpen(full, "rb", nonblocking);
  }
  const PackFile* entry = &sp->pack->files[index];
  if (!(entry->flags & PACKFILE_FLAG_SYMLINK)) return FS_OpenPackedFile(sp->pack, index);

  // Starting from FS_SYMLINK_LEVELS, 16 links can be followed and a 17th is refused, which also
  // ends links that point at each other.
  if (symlink_levels < 1) {
    Con_PrintFormat("symlink: %s: too many levels of symbolic links\n", path);
    return nullptr;
  }
  char target[128];
  VFile* link = FS_OpenPackedFile(sp->pack, index);
  if (!link) return nullptr;
  // One byte is held back for the terminator, because the member's data has none of its own.
  int64_t got = FS_Read(link, target, sizeof(target) - 1);
  FS_CloseFile(link);
  if (got <= 0) return nullptr;
  target[got] = 0;

  char merged[128];
  if (!FS_MergeLinkTarget(path, target, merged, sizeof(merged))) return nullptr;
  if (!quiet && developer_loading.integer) Con_DevPrintFormat("symlink: %s -> %s\n", path, merged);
  // The target text comes out of the pack, so the check made on the caller's name says nothing
  // about it. The merged path has to pass the same test before it is looked up.
  if (FS_ClassifyPath(merged, false)) {
    if (developer.integer) Con_DevPrintFormat("symlink: nasty path %s rejected\n", merged);
    return nullptr;
  }
  return FS_OpenSearchFile(merged, quiet, nonblocking, symlink_levels - 1);
}

VFile* FS_OpenVirtualFile(const char* path, bool quiet) {
  // Any nonzero class is refused, so names that are merely not portable fail just like unsafe
  // ones.
  if (FS_ClassifyPath(path, false)) {
    Con_PrintFormat("FS_OpenVirtualFile(\"%s\", %s): nasty filename rejected\n", path, quiet ? "true" : "false");
    return nullptr;
  }
  return FS_OpenSearchFile(path, quiet, false, FS_SYMLINK_LEVELS);
}

// Every name this run opened for writing, lower-cased: with no user
// directory the write directory is also a game directory of the search
// path, and these must not pass for game content.
static std::unordered_set<std::string>& FS_WrittenNames() {
  // Built on first use, so it does not depend on the order in which static objects are set up.
  // Names are only ever added.
  static std::unordered_set<std::string> names;
  return names;
}

static std::string FS_LowerName(const char* name) {
  std::string lower = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool FS_WroteThisRun(const char* name) { return FS_WrittenNames().count(FS_LowerName(name)) != 0; }

// Whether a name holds a control character (a byte below 32, or 127).
static bool FS_HasControlCharacter(const char* path) {
  // Read as unsigned, so that the bytes of UTF-8 names, all above 127, do not compare as less than
  // 32.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++)
    if (*p < 32 || *p == 127) return true;
  return false;
}

// The operating-system path of a name below the write directory (made ready
// for writing when the mode writes: its directories exist and the name is
// remembered); false after the message when the name is refused. No file is
// written under a name holding a control character: such names (a newline,
// a terminal escape) would mislead every listing and log that shows them.
static bool FS_RealPath(const char* path, const char* mode, bool quiet, char* real, size_t size) {
  if (FS_ClassifyPath(path, false)) {
    Con_PrintFormat("FS_OpenRealFile(\"%s\", \"%s\", %s): nasty filename rejected\n", path, mode,
                    quiet ? "true" : "false");
    return false;
  }
  // "r+" counts as writing too, because it can change the file.
  const bool writes = mode[0] == 'w' || mode[0] == 'a' || strchr(mode, '+');
  if (writes && FS_HasControlCharacter(path)) {
    // The message shows the name with its control characters as '?'.
    char shown[FS_PATH_SIZE];
    Text_Snprintf(shown, sizeof(shown), "%s", path);
    for (char* p = shown; *p; p++)
      if (static_cast<unsigned char>(*p) < 32 || *p == 127) *p = '?';
    Con_PrintFormat("FS_OpenRealFile(\"%s\", \"%s\", %s): a file name with control characters is refused\n", shown,
                    mode, quiet ? "true" : "false");
    return false;
  }
  // Before any game directory is mounted the write directory is the current
  // one, never the root.
  size_t wlen = strlen(fs_writedir);
  const char* sep = wlen && fs_writedir[wlen - 1] != '/' ? "/" : "";
  if (!FS_FormatPath(real, size, "%s%s%s", fs_writedir, sep, path)) {
    if (!quiet) Con_PrintFormat("FS_OpenRealFile(\"%s\", \"%s\"): path too long\n", path, mode);
    return false;
  }
  if (writes) {
    FS_WrittenNames().insert(FS_LowerName(path));
    // Starts after the first character so that an absolute path is never cut to an empty string.
    // For "base/save/a.sav" this makes "base" and then "base/save". The mkdir result is ignored
    // because the directory usually exists, and a real failure shows up when the file is opened.
    for (char* p = real + 1; *p; p++) {
      if (*p != '/' && *p != '\\') continue;
      char c = *p;
      *p = 0;
      mkdir(real, 0777);
      *p = c;
    }
  }
  return true;
}

// Works on the file itself: a "w" mode empties the old contents at once. FS_OpenReplacement is the
// way to keep them until the new data is complete.
VFile* FS_OpenRealFile(const char* path, const char* mode, bool quiet) {
  char real[FS_PATH_SIZE];
  if (!FS_RealPath(path, mode, quiet, real, sizeof(real))) return nullptr;
  return FS_SysOpen(real, mode, false);
}

// Hangs on VFile::replacement and is freed by whichever call ends the file. Both paths share a
// directory, so the final rename stays within one file system.
struct FsReplacement {
  char name[FS_PATH_SIZE];       // as the caller gave it, for the console line
  char final_path[FS_PATH_SIZE];
  char temp_path[FS_PATH_SIZE];  // final_path and ".tmp"
};

VFile* FS_OpenReplacement(const char* path, bool append, bool quiet) {
  const char* mode = append ? "ab" : "wb";
  auto* r = static_cast<FsReplacement*>(MEM_ALLOC(FS_Pool(), sizeof(FsReplacement)));
  char temp[FS_PATH_SIZE];
  VFile* file = nullptr;
  // Both names go through FS_RealPath with the writing mode, so the final name and the ".tmp" name
  // are both remembered as written this run. The temporary file is opened last, once both paths
  // are known to fit and be allowed.
  if (FS_FormatPath(temp, sizeof(temp), "%s.tmp", path) &&
      FS_RealPath(path, mode, quiet, r->final_path, sizeof(r->final_path)) &&
      FS_RealPath(temp, mode, quiet, r->temp_path, sizeof(r->temp_path)))
    file = FS_SysOpen(r->temp_path, mode, false);
  if (!file) {
    MEM_FREE(r);
    return nullptr;
  }
  Text_Snprintf(r->name, sizeof(r->name), "%s", path);
  file->replacement = r;
  return file;
}

static void FS_ReportUnwritten(const char* name, int error) {
  Con_PrintFormat("Couldn't write %s (%s); the file on disk is unchanged\n", name, strerror(error));
}

// Flushes, closes and renames a replacement into place; -1 (the temporary
// file removed, one line printed) when any step or an earlier write failed.
static int FS_FinishReplacement(VFile* file) {
  FsReplacement* r = file->replacement;
  // Starts from the first error that FS_WriteBytes recorded, so callers may ignore the results of
  // single writes and look only at the close.
  int error = file->write_error;
  // The data must reach the disk before the rename. Otherwise a crash could leave the final name
  // pointing at a file whose contents were never stored.
  if (!error && fsync(file->handle) != 0) error = errno;
  // Runs even after an earlier error, so the handle is always given back. The first error is the
  // one reported.
  if (close(file->handle) != 0 && !error) error = errno;
  if (!error && rename(r->temp_path, r->final_path) != 0) {
    // Systems whose rename does not replace an existing file.
    error = errno;
    if (error == EEXIST && unlink(r->final_path) == 0 && rename(r->temp_path, r->final_path) == 0) error = 0;
  }
  if (error) {
    unlink(r->temp_path);
    FS_ReportUnwritten(r->name, error);
  }
  MEM_FREE(r);
  FS_FreeFile(file);
  return error ? -1 : 0;
}

// Null is accepted here and in FS_SuspendReplacement, unlike in FS_CloseFile, so failure paths can
// call it without checking that the file was opened.
void FS_AbandonReplacement(VFile* file) {
  if (!file) return;
  if (FsReplacement* r = file->replacement) {
    close(file->handle);
    unlink(r->temp_path);
    MEM_FREE(r);
    FS_FreeFile(file);
    return;
  }
  FS_CloseFile(file);
}

void FS_SuspendReplacement(VFile* file) {
  if (!file) return;
  if (FsReplacement* r = file->replacement) {
    // The size has to be taken while the handle is still open. Moving the file offset does no harm
    // here, since the close follows directly.
    bool keep = !file->write_error && FS_HandleSize(file->handle) > 0;
    close(file->handle);
    if (!keep) unlink(r->temp_path);
    if (file->write_error) FS_ReportUnwritten(r->name, file->write_error);
    MEM_FREE(r);
    FS_FreeFile(file);
    return;
  }
  FS_CloseFile(file);
}

bool FS_RemoveRealFile(const char* path) {
  char real[FS_PATH_SIZE];
  // The "r" mode keeps FS_RealPath from creating directories or remembering the name as written.
  return FS_RealPath(path, "r", true, real, sizeof(real)) && unlink(real) == 0;
}

// ---- closing and querying ----

int FS_CloseFile(VFile* file) {
  // Memory files are handled first because their handle is -1 and must not reach close.
  if (file->flags & VFILE_DATA) {
    FS_FreeFile(file);
    return 0;
  }
  // Replacements leave here because FS_FinishReplacement closes the handle and frees the file
  // itself.
  if (file->replacement) return FS_FinishReplacement(file);
  if (close(file->handle) != 0) return -1;
  if (file->ztk) FS_ZipStreamEnd(file);
  FS_FreeFile(file);
  return 0;
}

// position counts up to the end of the read-ahead, not to what the caller has consumed. With
// position 100, buff_len 40 and buff_ind 10 the caller is at 70, or at 69 with a character pushed
// back.
int64_t FS_FilePosition(VFile* file) {
  // A pushed-back character stands for the byte before the read position.
  int64_t pos = file->position - file->buff_len + file->buff_ind;
  if (file->ungetc != -1 && pos > 0) pos--;
  return pos;
}

int64_t FS_FileLength(VFile* file) { return file->real_length; }

// Takes over got bytes just read into buff and hands out the first part. With got 500 and want
// 100, position rises by 500 and buff_ind becomes 100, so the caller's position moves by 100. The
// old buffer must be used up first, as its contents are already overwritten.
int64_t FS_ServeRefill(VFile* file, int64_t got, unsigned char* out, int64_t want) {
  file->buff_len = got;
  file->position += got;
  int64_t copy = want < got ? want : got;
  memcpy(out, file->buff, static_cast<size_t>(copy));
  file->buff_ind = copy;
  return copy;
}

// position is left at the end of the discarded read-ahead. Code that needs the caller's position
// must ask FS_FilePosition before calling this.
void FS_DropBuffer(VFile* file) {
  file->ungetc = -1;
  file->buff_ind = file->buff_len = 0;
}

// ---- reading ----

int64_t FS_Read(VFile* file, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  // The pushed-back character is delivered first and counts as one byte. position does not change,
  // because FS_FilePosition subtracts one only while the slot is filled.
  if (file->ungetc != -1) {
    out[0] = static_cast<unsigned char>(file->ungetc);
    file->ungetc = -1;
    done = 1;
    if (done == count) return done;
  }

  if (file->flags & VFILE_DATA) {
    int64_t avail = file->real_length - file->position;
    int64_t n = count - done < avail ? count - done : avail;
    if (n <= 0) return done;
    memcpy(out + done, file->data + file->position, static_cast<size_t>(n));
    file->position += n;
    return done + n;
  }

  // Buffered bytes must go out before anything new is read, since position already lies behind
  // them.
  if (file->buff_ind < file->buff_len) {
    int64_t n = file->buff_len - file->buff_ind;
    if (n > count - done) n = count - done;
    memcpy(out + done, file->buff + file->buff_ind, static_cast<size_t>(n));
    file->buff_ind += n;
    done += n;
    if (done == count) return done;
  }

  if (file->flags & VFILE_DEFLATED) return done + FS_ZipStreamRead(file, out + done, count - done);

  // Stored data; the read-ahead buffer is used up here.
  file->buff_ind = file->buff_len = 0;
  // Limits the read to this file, so a stored pack member never runs on into the data that follows
  // it in the archive. A length of -1 also ends here with nothing read.
  int64_t avail = file->real_length - file->position;
  if (avail <= 0) return done;
  int64_t want = count - done;
  // Large requests go straight into the caller's memory and save a copy. Smaller ones fill the
  // buffer, so that reading character by character does not cost a system call each time.
  if (want > FILE_BUFF_SIZE / 2) {
    int64_t n = want < avail ? want : avail;
    int64_t got = FS_ReadAt(file->handle, out + done, n, file->offset + file->position);
    if (got > 0) {
      file->position += got;
      done += got;
      FS_DropBuffer(file);
    }
    return done;
  }
  int64_t n = avail < FILE_BUFF_SIZE ? avail : FILE_BUFF_SIZE;
  int64_t got = FS_ReadAt(file->handle, file->buff, n, file->offset + file->position);
  // A failed read adds nothing, so callers see an error as a short count and not as -1.
  if (got > 0) done += FS_ServeRefill(file, got, out + done, want);
  return done;
}

int FS_GetChar(VFile* file) {
  unsigned char c;
  // A byte of 255 comes back as 255, which keeps it distinct from the -1 for end of file or error.
  return FS_Read(file, &c, 1) == 1 ? c : -1;
}

// There is one slot: a second push before the next read fails with -1. The character need not
// match the one in the file, which is not changed.
int FS_UngetChar(VFile* file, int c) {
  if (file->ungetc != -1) return -1;
  file->ungetc = c;
  return c;
}

// ---- writing ----

int64_t FS_WriteBytes(VFile* file, const void* data, int64_t count) {
  // Pack members and memory blocks are read-only.
  if (count <= 0 || (file->flags & (VFILE_PACKED | VFILE_DATA))) return 0;
  // The write goes to the logical position, not past the read-ahead.
  if (file->buff_ind < file->buff_len || file->ungetc != -1)
    lseek(file->handle, static_cast<off_t>(FS_FilePosition(file)), SEEK_SET);
  // Must follow the seek above, which works out the caller's position from the buffer fields
  // cleared here.
  FS_DropBuffer(file);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  int64_t done = 0;
  while (done < count) {
    int64_t chunk = count - done < FS_SINGLE_IO_MAX ? count - done : FS_SINGLE_IO_MAX;
    ssize_t r = write(file->handle, in + done, static_cast<size_t>(chunk));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Only the first error is kept, for the end of a replacement to report. A write that returns
      // 0 sets no errno, so EIO stands in.
      if (!file->write_error) file->write_error = r < 0 ? errno : EIO;
      break;
    }
    done += r;
  }
  // Asks the system where the write ended, because in append mode the data goes to the end of the
  // file wherever the handle stood before.
  off_t here = lseek(file->handle, 0, SEEK_CUR);
  file->position = here >= 0 ? static_cast<int64_t>(here) : file->position + done;
  if (file->real_length < file->position) file->real_length = file->position;
  return done;
}

int64_t FS_PutString(VFile* file, const char* text) {
  return FS_WriteBytes(file, text, static_cast<int64_t>(strlen(text)));
}

int64_t FS_VPrintFormat(VFile* file, const char* format, va_list args) {
  size_t size = 16384;
  for (;;) {
    char* text = static_cast<char*>(MEM_ALLOC(Mem_TemporaryPool, size));
    // Each formatting attempt uses up its argument list, so every round works on a fresh copy.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(text, size, format, copy);
    va_end(copy);
    if (n < 0) {
      // An encoding error does not go away with a larger buffer.
      MEM_FREE(text);
      return 0;
    }
    // vsnprintf returns the full length needed. A text of 20000 characters does not fit the first
    // 16384 bytes and succeeds on the second round with 32768.
    if (static_cast<size_t>(n) < size) {
      int64_t written = FS_WriteBytes(file, text, n);
      MEM_FREE(text);
      return written;
    }
    MEM_FREE(text);
    size *= 2;
  }
}

int64_t FS_PrintFormat(VFile* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = FS_VPrintFormat(file, format, args);
  va_end(args);
  return n;
}

// ---- seeking ----

int FS_SeekFile(VFile* file, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    // Relative seeks count from the caller's position, with read-ahead and a pushed-back character
    // taken into account.
    case 1: base = FS_FilePosition(file); break;
    case 2: base = file->real_length; break;
    default: return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return -1;
  // The end itself is a valid target, but nothing beyond it is, so a seek can't leave a gap in a
  // file being written.
  if (target < 0 || target > file->real_length) return -1;

  if (file->flags & VFILE_DATA) {
    file->position = target;
    file->ungetc = -1;
    return 0;
  }
  // Targets within the read-ahead only move buff_ind. With position 100 and buff_len 40 this
  // covers 60 to 100, and a target of 70 gives buff_ind 10. With an empty buffer only the current
  // position matches.
  if (file->position - file->buff_len <= target && target <= file->position) {
    file->buff_ind = target + file->buff_len - file->position;
    file->ungetc = -1;
    return 0;
  }
  FS_DropBuffer(file);

  if (!(file->flags & VFILE_DEFLATED)) {
    // offset is where a stored member's data begins in its pack, and 0 for plain files.
    if (lseek(file->handle, static_cast<off_t>(target + file->offset), SEEK_SET) < 0) return -1;
    file->position = target;
    return 0;
  }

  // Deflated data can only be decoded forwards: restart when going back,
  // then inflate up to the target.
  if (target <= file->position) FS_ZipStreamRestart(file);
  unsigned char skip[4096];
  // Reads and discards until the caller's position reaches the target: 10000 bytes go as 4096,
  // 4096 and 1808. A short read means the stream ended or failed early, and the seek then returns
  // -1.
  for (;;) {
    int64_t n = target - (file->position - file->buff_len + file->buff_ind);
    if (n <= 0) return 0;
    if (n > static_cast<int64_t>(sizeof(skip))) n = sizeof(skip);
    if (FS_Read(file, skip, n) != n) return -1;
  }
}

// ---- whole files ----

// A pack member can't hold more than its packed bytes (stored) or what
// deflate can expand them to.
static bool FS_LengthIsPlausible(const VFile* file) {
  if (file->real_length >= FS_LOAD_MAX) return false;
  if (!(file->flags & VFILE_PACKED)) return true;
  if (!(file->flags & VFILE_DEFLATED)) return file->real_length <= file->packed_length;
  // The extra ratio added at the end leaves some room for very small members, where the product
  // alone would be tight.
  return file->real_length <= file->packed_length * FS_DEFLATE_MAX_RATIO + FS_DEFLATE_MAX_RATIO;
}

// The caller owns the returned block and frees it. A zero byte follows the data and is not counted
// in sizeout, so text can be parsed directly. An empty file gives a valid block with size 0, while
// null means failure.
unsigned char* FS_LoadFile(const char* path, MemPool* pool, bool quiet, int64_t* sizeout) {
  if (sizeout) *sizeout = 0;
  if (FS_ClassifyPath(path, false)) {
    Con_PrintFormat("FS_OpenVirtualFile(\"%s\", %s): nasty filename rejected\n", path, quiet ? "true" : "false");
    return nullptr;
  }
  VFile* file = FS_OpenSearchFile(path, quiet, false, FS_SYMLINK_LEVELS);
  if (!file) return nullptr;
  if (file->real_length < 0) {
    Con_PrintFormat("FS_LoadFile(\"%s\", pool, %s, filesizepointer): trying to open a non-regular file\n", path,
                    quiet ? "true" : "false");
    FS_CloseFile(file);
    return nullptr;
  }
  int64_t length = file->real_length;
  // Comes before the allocation, so that a wrong length in a pack's directory can't request a huge
  // block.
  if (!FS_LengthIsPlausible(file)) {
    Con_PrintFormat("FS_LoadFile: %s claims an impossible size (%lld bytes), not loaded\n", path,
                    static_cast<long long>(length));
    FS_CloseFile(file);
    return nullptr;
  }
  // Read in full below (or freed), then terminated.
  unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC_UNCLEARED(pool, static_cast<size_t>(length) + 1));
  if (!data) {
    Con_PrintFormat("FS_LoadFile: no memory for %s (%lld bytes), not loaded\n", path, static_cast<long long>(length));
    FS_CloseFile(file);
    return nullptr;
  }
  int64_t got = length ? FS_Read(file, data, length) : 0;
  FS_CloseFile(file);
  // A partly read file is never handed out: any difference from the stated length counts as
  // damage.
  if (got != length) {
    Con_PrintFormat("FS_LoadFile: %s is damaged (read %lld of %lld bytes), not loaded\n", path,
                    static_cast<long long>(got), static_cast<long long>(length));
    MEM_FREE(data);
    return nullptr;
  }
  data[length] = 0;
  if (developer_loadfile.integer)
    Con_PrintFormat("loaded file \"%s\" (%u bytes)\n", path, static_cast<unsigned>(length));
  if (sizeout) *sizeout = length;
  return data;
}

bool FS_WriteFile(const char* path, const void* data, int64_t count) {
  VFile* file = FS_OpenReplacement(path, false, false);
  if (!file) {
    Con_PrintFormat("FS_WriteFile: failed on %s\n", path);
    return false;
  }
  if (developer.integer) Con_DevPrintFormat("FS_WriteFile: %s (%u bytes)\n", path, static_cast<unsigned>(count));
  // The result is not needed here, because a failed write is remembered in the file and makes
  // FS_CloseFile return -1.
  FS_WriteBytes(file, data, count);
  return FS_CloseFile(file) == 0;
}

// Loads the whole file to compute the checksum. Returns -1 for a null or empty name and for a file
// that can't be loaded, with sizeout left at 0.
int FS_FileCrc(const char* path, int64_t* sizeout) {
  if (sizeout) *sizeout = 0;
  if (!path || !*path) return -1;
  int64_t size;
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, &size);
  if (!data) return -1;
  if (sizeout) *sizeout = size;
  int crc = Crc16_Block(data, static_cast<size_t>(size));
  MEM_FREE(data);
  return crc;
}
