// Everything of the file layer that calls zlib: inflating deflated pack
// members in chunks, and raw deflate and inflate of memory blocks.
#include <zlib.h>
#include <climits>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs_local.h"

struct ZipStream {
  z_stream zstream;
  uint32_t comp_length;  // the member's packed size
  uint32_t in_ind;       // unread part of the input buffer: in_ind to in_len
  uint32_t in_len;
  uint32_t in_position;  // compressed bytes fetched from the pack so far
  bool ended;            // zlib reported the end of the stream
  unsigned char input[FILE_BUFF_SIZE];
};

bool FS_ZlibAvailable() { return true; }

bool FS_ZipStreamStart(VFile* file, const PackFile* entry) {
  ZipStream* z = static_cast<ZipStream*>(MEM_ALLOC(FS_Pool(), sizeof(ZipStream)));
  // Members are at most 4 GiB in a zip without its 64-bit extension.
  z->comp_length = entry->packsize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(entry->packsize);
  z->zstream.next_in = z->input;
  z->zstream.avail_in = 0;
  if (inflateInit2(&z->zstream, -MAX_WBITS) != Z_OK) {
    Con_PrintFormat("FS_OpenPackedFile: inflate init error (file: %s)\n", entry->name);
    MEM_FREE(z);
    return false;
  }
  z->zstream.next_out = file->buff;
  z->zstream.avail_out = FILE_BUFF_SIZE;
  file->ztk = z;
  return true;
}

void FS_ZipStreamRestart(VFile* file) {
  ZipStream* z = file->ztk;
  z->in_ind = z->in_len = z->in_position = 0;
  z->ended = false;
  z->zstream.next_in = z->input;
  z->zstream.avail_in = 0;
  inflateReset(&z->zstream);
  file->position = 0;
  file->buff_ind = file->buff_len = 0;
}

void FS_ZipStreamEnd(VFile* file) {
  inflateEnd(&file->ztk->zstream);
  MEM_FREE(file->ztk);
  file->ztk = nullptr;
}

// Reading never goes past the member's real length, and a stream that ends
// before it ends the read instead of being asked again.
int64_t FS_ZipStreamRead(VFile* file, unsigned char* out, int64_t count) {
  ZipStream* z = file->ztk;
  int64_t done = 0;
  while (done < count) {
    if (z->in_ind == z->in_len) {
      if (file->position >= file->real_length || z->ended) return done;
      uint32_t want = z->comp_length - z->in_position;
      if (want > FILE_BUFF_SIZE) want = FILE_BUFF_SIZE;
      int64_t got = want ? FS_ReadAt(file->handle, z->input, want, file->offset + z->in_position) : 0;
      if (want == 0 || got != want) {
        Con_PrintText("FS_Read: unexpected end of file\n");
        return done;
      }
      z->in_ind = 0;
      z->in_len = want;
      z->in_position += want;
    }
    int64_t left = file->real_length - file->position;
    if (left <= 0) return done;

    z->zstream.next_in = z->input + z->in_ind;
    z->zstream.avail_in = z->in_len - z->in_ind;
    int64_t wanted = count - done;
    int result;
    int64_t produced;
    if (wanted < FILE_BUFF_SIZE / 2) {
      uInt room = left < FILE_BUFF_SIZE ? static_cast<uInt>(left) : FILE_BUFF_SIZE;
      z->zstream.next_out = file->buff;
      z->zstream.avail_out = room;
      result = inflate(&z->zstream, Z_SYNC_FLUSH);
      produced = room - z->zstream.avail_out;
      done += FS_ServeRefill(file, produced, out + done, wanted);
    } else {
      int64_t cap = wanted < left ? wanted : left;
      uInt room = cap < static_cast<int64_t>(UINT_MAX) ? static_cast<uInt>(cap) : UINT_MAX;
      z->zstream.next_out = out + done;
      z->zstream.avail_out = room;
      result = inflate(&z->zstream, Z_SYNC_FLUSH);
      produced = room - z->zstream.avail_out;
      file->position += produced;
      done += produced;
      FS_DropBuffer(file);
    }
    z->in_ind = z->in_len - z->zstream.avail_in;
    if (result == Z_STREAM_END) {
      z->ended = true;
      if (produced == 0) return done;
    } else if (result != Z_OK) {
      Con_PrintText("FS_Read: Can't inflate file\n");
      return done;
    }
  }
  return done;
}

unsigned char* FS_Deflate(const unsigned char* data, int64_t size, int64_t* deflated_size, int level,
                          MemPool* pool) {
  int64_t unused;
  if (!deflated_size) deflated_size = &unused;
  *deflated_size = 0;
  if (size < 0 || size > static_cast<int64_t>(UINT_MAX) / 2) {
    Con_PrintText("FS_Deflate: deflate init error!\n");
    return nullptr;
  }
  z_stream strm;
  memset(&strm, 0, sizeof(strm));
  if (deflateInit2(&strm, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    Con_PrintText("FS_Deflate: deflate init error!\n");
    return nullptr;
  }
  // Room for the worst case, so that data that doesn't shrink is reported
  // as such rather than as a failed deflate.
  uLong room = deflateBound(&strm, static_cast<uLong>(size));
  unsigned char* tmp = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, room));
  if (!tmp) {
    Con_PrintText("FS_Deflate: not enough memory in tempmempool!\n");
    deflateEnd(&strm);
    return nullptr;
  }
  strm.next_in = const_cast<Bytef*>(data);
  strm.avail_in = static_cast<uInt>(size);
  strm.next_out = tmp;
  strm.avail_out = static_cast<uInt>(room);
  if (deflate(&strm, Z_FINISH) != Z_STREAM_END) {
    Con_PrintText("FS_Deflate: deflate failed!\n");
    deflateEnd(&strm);
    MEM_FREE(tmp);
    return nullptr;
  }
  if (deflateEnd(&strm) != Z_OK) {
    Con_PrintText("FS_Deflate: deflateEnd failed\n");
    MEM_FREE(tmp);
    return nullptr;
  }
  int64_t outsize = static_cast<int64_t>(strm.total_out);
  if (outsize >= size) {
    Con_PrintText("FS_Deflate: deflate is useless on this data!\n");
    MEM_FREE(tmp);
    return nullptr;
  }
  unsigned char* out = static_cast<unsigned char*>(MEM_ALLOC(pool, static_cast<size_t>(outsize)));
  if (!out) {
    Con_PrintText("FS_Deflate: not enough memory in target mempool!\n");
    MEM_FREE(tmp);
    return nullptr;
  }
  memcpy(out, tmp, static_cast<size_t>(outsize));
  *deflated_size = outsize;
  MEM_FREE(tmp);
  return out;
}

// One run of the raw inflate over the whole input, into out (null: only
// counted). Stops with a message at a zlib error or once more than cap
// bytes came out; returns the inflated length, or -1.
static int64_t FS_InflateRun(z_stream* strm, const unsigned char* data, int64_t size, unsigned char* out,
                             int64_t cap) {
  unsigned char chunk[2048];
  int64_t fed = 0, length = 0;
  int result;
  do {
    if (strm->avail_in == 0 && fed < size) {
      int64_t n = size - fed < static_cast<int64_t>(UINT_MAX) ? size - fed : UINT_MAX;
      strm->next_in = const_cast<Bytef*>(data + fed);
      strm->avail_in = static_cast<uInt>(n);
      fed += n;
    }
    strm->next_out = chunk;
    strm->avail_out = sizeof(chunk);
    result = inflate(strm, Z_NO_FLUSH);
    const char* error = nullptr;
    switch (result) {
      case Z_OK:
      case Z_STREAM_END: break;
      case Z_BUF_ERROR: error = "FS_Inflate: buf error!\n"; break;
      case Z_MEM_ERROR: error = "FS_Inflate: mem error!\n"; break;
      case Z_DATA_ERROR: error = "FS_Inflate: data error!\n"; break;
      case Z_STREAM_ERROR: error = "FS_Inflate: stream error!\n"; break;
      default: error = "FS_Inflate: unknown error!\n"; break;
    }
    if (error) {
      Con_PrintText(error);
      Con_PrintFormat("Error after inflating %u bytes\n", static_cast<unsigned>(strm->total_in));
      return -1;
    }
    int64_t produced = static_cast<int64_t>(sizeof(chunk) - strm->avail_out);
    if (length + produced > cap) {
      Con_PrintFormat("FS_Inflate: inflated data too large (over %lld bytes)!\n", static_cast<long long>(cap));
      return -1;
    }
    if (out) memcpy(out + length, chunk, static_cast<size_t>(produced));
    length += produced;
  } while (result != Z_STREAM_END);
  return length;
}

// The data is inflated twice, first only to learn its length, so that a
// small block that claims gigabytes is refused before anything is kept and
// the result needs no growing collector beside it.
unsigned char* FS_Inflate(const unsigned char* data, int64_t size, int64_t* inflated_size, MemPool* pool,
                          int64_t maxsize) {
  int64_t unused;
  if (!inflated_size) inflated_size = &unused;
  *inflated_size = 0;
  z_stream strm;
  memset(&strm, 0, sizeof(strm));
  if (size < 0 || inflateInit2(&strm, -MAX_WBITS) != Z_OK) {
    Con_PrintText("FS_Inflate: inflate init error!\n");
    return nullptr;
  }
  // The same bounds as whole-file loads of deflated pack members.
  int64_t cap = FS_LOAD_MAX - 1;
  if (size < cap / FS_DEFLATE_MAX_RATIO && size * FS_DEFLATE_MAX_RATIO + FS_DEFLATE_MAX_RATIO < cap)
    cap = size * FS_DEFLATE_MAX_RATIO + FS_DEFLATE_MAX_RATIO;
  if (maxsize < cap) cap = maxsize < 0 ? 0 : maxsize;
  int64_t length = FS_InflateRun(&strm, data, size, nullptr, cap);
  if (length < 0) {
    inflateEnd(&strm);
    return nullptr;
  }
  unsigned char* out = static_cast<unsigned char*>(MEM_ALLOC(pool, length ? static_cast<size_t>(length) : 1));
  if (!out) {
    Con_PrintText("FS_Inflate: not enough memory in target mempool!\n");
    inflateEnd(&strm);
    return nullptr;
  }
  inflateReset(&strm);
  if (FS_InflateRun(&strm, data, size, out, length) != length) {
    MEM_FREE(out);
    inflateEnd(&strm);
    return nullptr;
  }
  inflateEnd(&strm);
  *inflated_size = length;
  return out;
}
