// AVI capture writer: uncompressed I420 video and 16-bit stereo PCM in RIFF
// parts of at most 1 GiB with OpenDML super indexes, standard ix chunks per
// part and, for a single-part file, the classic idx1 index. A file that
// cannot seek gets exact sizes only, no index, and one RIFF part per chunk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"

namespace {

// Writes a capture as nested chunks through a small buffer. SCR_CaptureVideo_BeginVideo opens the
// file and writes the headers, the frame and sound slots append data chunks, and Avi_EndVideo
// finishes the indexes and patches the totals. Open chunks form a stack, and one whose size was
// not known gets it patched on closing. Sizes come from the state's position, so appended bytes
// must advance it and patches must not. Between data chunks of a seekable file the stack holds
// just RIFF and "movi", while index entries gather until FinishPart writes them.
constexpr int kChunkLevels = 4;
// Each finished part uses one entry of 16 bytes, so a super index takes up 10240 bytes in the
// headers, used or not.
constexpr int kSuperIndexEntries = 640;
constexpr int64_t kPartLimit = 1073741824;  // 1 GiB
constexpr int kEntryBytes = 16;             // one idx1 entry

// A chunk opened and not yet closed. Its size is the writer's position minus start, compared with
// hint when it closes.
struct AviChunk {
  int64_t start;  // just after the 8-byte header
  int64_t hint;   // -1: measure at close
  const char* fourcc;
};

// One capture's writer state, held by writerdata from the begin operation to Avi_EndVideo. It
// starts zeroed, and a file position of 0 means the field was not written, which FinishPart and
// PatchInt32 rely on.
struct AviWriterState {
  int64_t firstpart_frames_pos;  // avih dwTotalFrames; 0 once the first part is done
  int64_t video_length_pos;
  int64_t total_frames_pos;
  int64_t audio_length_pos;
  int audio_index_count;
  int64_t audio_index_count_pos;
  int64_t audio_index_entries_pos;
  int video_index_count;
  int64_t video_index_count_pos;
  int64_t video_index_entries_pos;
  int64_t index_base;  // "movi" list type of the current part
  // Leaves out bytes still waiting in buf, so flush before reading it as the current end of the
  // file.
  int64_t position;    // bytes written so far
  bool seekable;
  SizeBuffer buf;
  unsigned char bufdata[128];
  SizeBuffer entries;  // idx1 entries of the part
  int depth;
  // The headers use all four levels: RIFF, "hdrl", "strl" and then "strh" or another chunk within
  // it.
  AviChunk stack[kChunkLevels];
};

}  // namespace

static CaptureVideoState& Cap() { return cls.capturevideo; }
static AviWriterState* Avi() { return static_cast<AviWriterState*>(cls.capturevideo.writerdata); }

static void WriteOrFlag(const void* data, int64_t count) {
  if (count <= 0) return;
  // A short write loses data as surely as none: either ends the capture.
  if (FS_WriteBytes(Cap().videofile, data, count) != count) Cap().error = 1;
}

// Pass advance as false when the bytes overwrite a field already counted, as patches do; otherwise
// later chunk sizes would come out too large.
static void FlushBuffer(bool advance = true) {
  AviWriterState* a = Avi();
  if (a->buf.cursize <= 0) return;
  WriteOrFlag(a->buf.data, a->buf.cursize);
  if (advance) a->position += a->buf.cursize;
  a->buf.cursize = 0;
}

// Flushes at most once and cannot enlarge the buffer, so a single item has to fit its 128 bytes.
static void Reserve(int bytes) {
  AviWriterState* a = Avi();
  if (a->buf.maxsize - a->buf.cursize < bytes) FlushBuffer();
}

static void PutInt32(uint32_t v) {
  Reserve(4);
  Msg_PutLong(&Avi()->buf, static_cast<int>(v));
}
static void PutInt16(int v) {
  Reserve(2);
  Msg_PutShort(&Avi()->buf, v);
}
static void PutByte(int v) {
  Reserve(1);
  Msg_PutByte(&Avi()->buf, v);
}
static void PutInt64(int64_t v) {
  PutInt32(static_cast<uint32_t>(v));
  PutInt32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
static void PutFourcc(const char* s) {
  Reserve(static_cast<int>(strlen(s)));
  Msg_PutRawString(&Avi()->buf, s);
}
static void PutText(const char* s) {
  Reserve(static_cast<int>(strlen(s)) + 1);
  Msg_PutString(&Avi()->buf, s);
}

// The hint is the content size without the list type, or -1 when unknown, which writes 0xFFFFFFFF
// until CloseChunk patches it. The list type counts as content, hence the 4 added.
static void OpenChunk(const char* fourcc, const char* listtype, int64_t hint) {
  AviWriterState* a = Avi();
  if (listtype && hint >= 0) hint += 4;
  PutFourcc(fourcc);
  PutInt32(static_cast<uint32_t>(hint));
  // Position must include the 8 header bytes before it is stored as the chunk's start.
  FlushBuffer();
  if (a->depth >= kChunkLevels) Sys_FatalError("SCR_CaptureVideo_RIFF_OpenChunk: chunk stack overflow\n");
  a->stack[a->depth++] = {a->position, hint, fourcc};
  if (listtype) PutFourcc(listtype);
}

static void SeekEnd() { FS_SeekFile(Cap().videofile, 0, SEEK_END); }

static void CloseChunk() {
  AviWriterState* a = Avi();
  if (a->depth <= 0) return;
  FlushBuffer();
  const AviChunk chunk = a->stack[--a->depth];
  int64_t size = a->position - chunk.start;
  if (size != chunk.hint) {
    if (chunk.hint != -1) {
      Con_PrintFormat("WARNING: invalid size hint %d when writing video data (actual size: %d)\n",
                      static_cast<int>(chunk.hint), static_cast<int>(size));
      for (int i = 0; i <= a->depth; i++) Con_PrintFormat("  RIFF level %d = %s\n", i, a->stack[i].fourcc);
    }
    // The size field lies 4 bytes before the content. With content from 108 to 118, size is 10 and
    // seeking 14 back from the end reaches 104. Where seeking fails, the hint stays in the file.
    if (FS_SeekFile(Cap().videofile, -(size + 4), SEEK_END) == 0) {
      unsigned char b[4];
      Bytes_StoreLittleLong(b, static_cast<uint32_t>(size));
      WriteOrFlag(b, 4);
      SeekEnd();
    }
  }
  // The padding byte is added after the size was taken, so it counts for the enclosing chunks but
  // not for this one.
  if (a->position & 1) {
    static const unsigned char zero = 0;
    WriteOrFlag(&zero, 1);
    a->position++;
  }
}

// Writes v at file offset pos without moving the writer's count; a failed
// seek skips the write.
static bool PatchInt32(int64_t pos, uint32_t v) {
  // The buffer must be empty on entry, or its waiting bytes would be written at pos ahead of v.
  if (pos == 0 || FS_SeekFile(Cap().videofile, pos, SEEK_SET) != 0) return false;
  PutInt32(v);
  FlushBuffer(false);
  SeekEnd();
  return true;
}

// Records a data chunk that is about to be written. Call it before OpenChunk, because the file
// position taken here must be that of the chunk's header.
static void IndexEntry(const char* fourcc, int size) {
  AviWriterState* a = Avi();
  if (!a->seekable) {
    Host_RaiseError("SCR_CaptureVideo_RIFF_IndexEntry called on non-seekable AVI");
    return;
  }
  if (a->depth != 2)
    Sys_FatalError("SCR_Capturevideo_RIFF_IndexEntry: RIFF stack level is %i (should be 2)\n", a->depth);
  FlushBuffer();
  // Grows from nothing to 4096 bytes, enough for 256 entries, and doubles after that.
  if (a->entries.maxsize - a->entries.cursize < kEntryBytes) {
    int capacity = std::max(a->entries.maxsize * 2, 4096);
    auto* grown = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(capacity)));
    if (a->entries.cursize) memcpy(grown, a->entries.data, static_cast<size_t>(a->entries.cursize));
    if (a->entries.data) MEM_FREE(a->entries.data);
    a->entries.data = grown;
    a->entries.maxsize = capacity;
  }
  // Counted from the "movi" list type, so the first chunk of a part has offset 4.
  int64_t offset = FS_FilePosition(Cap().videofile) - a->index_base;
  Msg_PutRawString(&a->entries, fourcc);
  Msg_PutLong(&a->entries, 0x10);
  Msg_PutLong(&a->entries, static_cast<int>(offset));
  Msg_PutLong(&a->entries, size);
}

// Writes one stream's index for the current part, picking its entries from the shared list by
// chunk id, then appends a reference to it to that stream's super index in the headers.
static void MakeIxChunk(const char* fourcc, const char* chunkid, int64_t countpos, int* indexcount,
                        int64_t entriespos) {
  AviWriterState* a = Avi();
  if (!a->seekable) {
    Host_RaiseError("SCR_CaptureVideo_RIFF_MakeIxChunk called on non-seekable AVI");
    return;
  }
  FlushBuffer();
  int64_t ixpos = a->position;
  // Once the super index is full, later parts get no ix chunk for this stream; their data is still
  // written.
  if (*indexcount >= kSuperIndexEntries) return;
  int n = 0;
  for (int i = 0; i + kEntryBytes <= a->entries.cursize; i += kEntryBytes)
    if (!memcmp(a->entries.data + i, chunkid, 4)) n++;
  // The fields before the entries take 24 bytes and each entry 8, so the size is exact.
  OpenChunk(fourcc, nullptr, 24 + 8 * n);
  PutInt16(2);
  PutByte(0);
  PutByte(1);
  PutInt32(static_cast<uint32_t>(n));
  PutFourcc(chunkid);
  PutInt64(a->index_base);
  PutInt32(0);
  for (int i = 0; i + kEntryBytes <= a->entries.cursize; i += kEntryBytes) {
    const unsigned char* e = a->entries.data + i;
    if (memcmp(e, chunkid, 4)) continue;
    uint32_t flags = static_cast<uint32_t>(Bytes_LittleLong(e + 4));
    uint32_t size = static_cast<uint32_t>(Bytes_LittleLong(e + 12));
    // The gathered offsets point at chunk headers; adding 8 makes them point at the data, as this
    // index wants.
    PutInt32(static_cast<uint32_t>(Bytes_LittleLong(e + 8)) + 8);
    PutInt32((flags & 0x10) ? size : size | 0x80000000u);
  }
  FlushBuffer();
  CloseChunk();
  VFile* f = Cap().videofile;
  // Overwrites the next free slot: with three parts indexed, that is 48 bytes after the first
  // entry.
  if (FS_SeekFile(f, entriespos + 16 * static_cast<int64_t>(*indexcount), SEEK_SET) == 0) {
    PutInt64(ixpos);
    PutInt32(static_cast<uint32_t>(a->position - ixpos));
    PutInt32(static_cast<uint32_t>(n));
    FlushBuffer(false);
  }
  if (FS_SeekFile(f, countpos, SEEK_SET) == 0) {
    ++*indexcount;
    PutInt32(static_cast<uint32_t>(*indexcount));
    FlushBuffer(false);
  }
  SeekEnd();
}

// Ends the current RIFF part. The order matters: "movi" closes first so that the indexes follow it
// inside the RIFF chunk, and the entries are cleared only after every index has been built from
// them.
static void FinishPart(bool final) {
  AviWriterState* a = Avi();
  CloseChunk();  // "movi"
  if (a->video_index_count_pos)
    MakeIxChunk("ix00", "00dc", a->video_index_count_pos, &a->video_index_count, a->video_index_entries_pos);
  if (a->audio_index_count_pos)
    MakeIxChunk("ix01", "01wb", a->audio_index_count_pos, &a->audio_index_count, a->audio_index_entries_pos);
  // The position is still set only while no part has been finished, so idx1 is written just for a
  // file that ends within its first part.
  if (final && a->firstpart_frames_pos) {
    OpenChunk("idx1", nullptr, a->entries.cursize);
    FlushBuffer();
    WriteOrFlag(a->entries.data, a->entries.cursize);
    a->position += a->entries.cursize;
    CloseChunk();
  }
  a->entries.cursize = 0;
  while (a->depth > 0) CloseChunk();
  FlushBuffer();
  if (a->firstpart_frames_pos) {
    if (developer.integer) Con_DevPrintFormat("Finishing first chunk (%d frames)\n", Cap().frame);
    // The first part's header counts that part's frames only; Avi_EndVideo patches the totals
    // elsewhere.
    PatchInt32(a->firstpart_frames_pos, static_cast<uint32_t>(Cap().frame));
    a->firstpart_frames_pos = 0;
  } else {
    if (developer.integer) Con_DevPrintFormat("Finishing another chunk (%d frames)\n", Cap().frame);
  }
}

// Before each data chunk of n bytes (header included) in a seekable file.
static void PartCheck(int64_t n) {
  AviWriterState* a = Avi();
  if (a->depth != 2) Sys_FatalError("SCR_CaptureVideo_RIFF_OverflowCheck: chunk stack leakage!\n");
  FlushBuffer();
  int64_t s = a->position - a->stack[0].start;
  int64_t e = a->entries.cursize;
  // Leaves room for the indexes as well: e + 8 for an idx1 chunk, and e + 64 for two ix chunks,
  // which need 32 bytes each plus 8 per entry, half of what an entry takes in e.
  if (s + 8 + n + e + 8 + e + 64 > kPartLimit) {
    FinishPart(false);
    OpenChunk("RIFF", "AVIX", -1);
    OpenChunk("LIST", "movi", -1);
    // Offsets in the new part count from its own "movi" list.
    a->index_base = a->stack[1].start;
  }
}

// One "00dc" or "01wb" chunk holding size bytes of data.
static void WriteDataChunk(const char* fourcc, const unsigned char* data, int size) {
  AviWriterState* a = Avi();
  if (a->seekable) {
    PartCheck(static_cast<int64_t>(size) + 8);
    IndexEntry(fourcc, size);
    OpenChunk(fourcc, nullptr, size);
  } else {
    // The sizes must be right at once, as they cannot be patched. For 100 bytes of data, "movi"
    // holds 4 + 8 + 100 = 112 and RIFF 4 + 8 + 112 = 124; OpenChunk adds the 4 for each list type.
    OpenChunk("RIFF", "AVIX", static_cast<int64_t>(size) + 20);
    OpenChunk("LIST", "movi", static_cast<int64_t>(size) + 8);
    OpenChunk(fourcc, nullptr, size);
  }
  FlushBuffer();
  WriteOrFlag(data, size);
  a->position += size;
  CloseChunk();
  if (!a->seekable) {
    CloseChunk();
    CloseChunk();
  }
}

// Bytes of one I420 image, a full luma plane and two quarter-size chroma planes: 640 x 480 gives
// 307200 + 2 * 76800 = 460800.
static int FrameSize() {
  const CaptureVideoState& c = Cap();
  return c.width * c.height + 2 * ((c.width / 2) * (c.height / 2));
}

// Converts the image once and writes it count times, so a repeated frame costs file space but no
// second conversion.
static void Avi_VideoFrame(int count) {
  CaptureVideoState& c = Cap();
  if (!Avi()) return;
  // The planes go into the frame buffer behind the BGRA pixels, which take 4 of its 8 bytes per
  // pixel.
  unsigned char* out = c.framebuffer + static_cast<size_t>(c.width) * c.height * 4;
  int luma = c.width * c.height, chroma = (c.width / 2) * (c.height / 2);
  SCR_CaptureVideo_ConvertFrame(&c.tables, c.framebuffer, c.width, c.height, out, c.width, out + luma,
                                c.width / 2, out + luma + chroma, c.width / 2);
  for (int i = 0; i < count; i++) WriteDataChunk("00dc", out, FrameSize());
}

static void Avi_SoundFrame(const CaptureSoundFrame* samples, uint32_t length) {
  if (!Avi()) return;
  // The mixer hands at most 2048 frames at a time.
  length = std::min<uint32_t>(length, 2048);
  unsigned char pcm[2048 * 4];
  // A mono capture has its one channel on both sides.
  const int right = Cap().soundchannels >= 2 ? 1 : 0;
  for (uint32_t i = 0; i < length; i++) {
    // Samples arrive unclamped, and storing them in 16 bits without this would wrap loud peaks
    // around.
    int l = std::clamp(samples[i].sample[0], -32768, 32767);
    int r = std::clamp(samples[i].sample[right], -32768, 32767);
    Bytes_StoreLittleShort(pcm + i * 4, static_cast<uint32_t>(l));
    Bytes_StoreLittleShort(pcm + i * 4 + 2, static_cast<uint32_t>(r));
  }
  WriteDataChunk("01wb", pcm, static_cast<int>(length * 4));
}

// Also works when the file could not be opened and there is no state. Patching comes after
// FinishPart, which still appends chunks, and before the file is closed.
static void Avi_EndVideo() {
  CaptureVideoState& c = Cap();
  AviWriterState* a = Avi();
  if (a) {
    if (a->seekable) {
      FinishPart(true);
      PatchInt32(a->video_length_pos, static_cast<uint32_t>(c.frame));
      PatchInt32(a->total_frames_pos, static_cast<uint32_t>(c.frame));
      if (c.soundrate) PatchInt32(a->audio_length_pos, static_cast<uint32_t>(c.soundsampleframe));
    }
    if (a->entries.data) MEM_FREE(a->entries.data);
    MEM_FREE(a);
    c.writerdata = nullptr;
  }
  if (c.videofile) FS_CloseFile(c.videofile);
  c.videofile = nullptr;
}

// Writes a super index header and its empty entries, recording where the
// entry count and the first entry lie.
static void WriteSuperIndex(const char* chunkid, int64_t* countpos, int64_t* entriespos) {
  OpenChunk("indx", nullptr, -1);
  PutInt16(4);
  PutByte(0);
  PutByte(0);
  FlushBuffer();
  *countpos = Avi()->position;
  PutInt32(0);
  PutFourcc(chunkid);
  PutInt32(0);
  PutInt32(0);
  PutInt32(0);
  FlushBuffer();
  *entriespos = Avi()->position;
  // Zeroes all the entries now so that MakeIxChunk can later fill them in place without moving
  // what follows.
  for (int i = 0; i < kSuperIndexEntries * 4; i++) PutInt32(0);
  CloseChunk();
}

// Writes everything up to the first data chunk, noting the position of each field to be patched
// later. A seekable file is left inside its open "movi" list; any other has its first RIFF part
// closed here.
static void WriteHeaders(double fps, int aspect_x, int aspect_y) {
  CaptureVideoState& c = Cap();
  AviWriterState* a = Avi();
  const bool seek = a->seekable;
  const bool sound = c.soundrate != 0;
  const int framesize = FrameSize();
  const int textlen = static_cast<int>(strlen(host_versionstring));

  // Exact sizes for a file that cannot seek (hints exclude the list type):
  // avih 8 + 56, the video strl 8 + 4 + 188, the sound strl 8 + 4 + 90 and
  // the odml list 8 + 4 + 12.
  OpenChunk("RIFF", "AVI ", seek ? -1 : (sound ? 439 : 337) + (textlen | 1) - 4);
  // These add up to the RIFF size above: without sound "hdrl" takes 300 bytes, the INFO list 21 +
  // (textlen | 1) and the empty "movi" 12, in all 333 + (textlen | 1).
  OpenChunk("LIST", "hdrl", seek ? -1 : 64 + 200 + (sound ? 102 : 0) + 24);
  OpenChunk("avih", nullptr, 56);
  // Microseconds per frame: 30 frames per second give 33333.
  PutInt32(static_cast<uint32_t>(static_cast<int>(1000000 / fps)));
  PutInt32(0);
  PutInt32(0);
  PutInt32(0x910);
  FlushBuffer();
  a->firstpart_frames_pos = a->position;
  PutInt32(0);
  PutInt32(0);
  PutInt32(sound ? 2 : 1);
  PutInt32(0);
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  for (int i = 0; i < 4; i++) PutInt32(0);
  CloseChunk();

  int rate_n = 0, rate_d = 1;
  Math_NearestFraction(fps, &rate_n, &rate_d, 1000);
  OpenChunk("LIST", "strl", seek ? -1 : 188);
  OpenChunk("strh", "vids", 52);
  PutFourcc("I420");
  PutInt32(0);
  PutInt16(0);
  PutInt16(0);
  PutInt32(0);
  // The rate is stored as a fraction, divisor first: 30 frames per second go out as 1 and then 30.
  PutInt32(static_cast<uint32_t>(rate_d));
  PutInt32(static_cast<uint32_t>(rate_n));
  PutInt32(0);
  FlushBuffer();
  a->video_length_pos = a->position;
  // Avi_EndVideo replaces this with the frame count; a file that cannot seek keeps it.
  PutInt32(0xFFFFFFFFu);
  PutInt32(static_cast<uint32_t>(framesize));
  PutInt32(0);
  PutInt32(0);
  PutInt16(0);
  PutInt16(0);
  PutInt16(c.width);
  PutInt16(c.height);
  CloseChunk();
  OpenChunk("strf", nullptr, 40);
  PutInt32(40);
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  PutInt16(3);
  PutInt16(12);
  PutFourcc("I420");
  PutInt32(static_cast<uint32_t>(framesize));
  for (int i = 0; i < 4; i++) PutInt32(0);
  CloseChunk();
  if (seek) WriteSuperIndex("00dc", &a->video_index_count_pos, &a->video_index_entries_pos);
  OpenChunk("vprp", nullptr, 68);
  PutInt32(0);
  PutInt32(0);
  PutInt32(static_cast<uint32_t>(static_cast<int>(fps)));
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  // Width ratio in the upper 16 bits, height ratio in the lower: 4:3 is 0x00040003.
  PutInt32((static_cast<uint32_t>(aspect_x) << 16) | static_cast<uint32_t>(aspect_y));
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  PutInt32(1);
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  PutInt32(static_cast<uint32_t>(c.width));
  PutInt32(static_cast<uint32_t>(c.height));
  for (int i = 0; i < 4; i++) PutInt32(0);
  CloseChunk();
  CloseChunk();  // strl

  if (sound) {
    OpenChunk("LIST", "strl", seek ? -1 : 90);
    OpenChunk("strh", "auds", 52);
    PutInt32(1);
    PutInt32(0);
    PutInt16(0);
    PutInt16(0);
    PutInt32(0);
    PutInt32(1);
    PutInt32(static_cast<uint32_t>(c.soundrate));
    PutInt32(0);
    FlushBuffer();
    a->audio_length_pos = a->position;
    PutInt32(0xFFFFFFFFu);
    PutInt32(static_cast<uint32_t>(2 * c.soundrate));
    PutInt32(0);
    PutInt32(4);
    for (int i = 0; i < 4; i++) PutInt16(0);
    CloseChunk();
    OpenChunk("strf", nullptr, 18);
    PutInt16(1);
    PutInt16(2);
    PutInt32(static_cast<uint32_t>(c.soundrate));
    // Bytes per second, with 4 bytes to a stereo frame: 44100 Hz gives 176400. Mono captures are
    // written as stereo too.
    PutInt32(static_cast<uint32_t>(4 * c.soundrate));
    PutInt16(4);
    PutInt16(16);
    PutInt16(0);
    CloseChunk();
    if (seek) WriteSuperIndex("01wb", &a->audio_index_count_pos, &a->audio_index_entries_pos);
    CloseChunk();
  }

  a->video_index_count = a->audio_index_count = 0;
  OpenChunk("LIST", "odml", 12);
  OpenChunk("dmlh", nullptr, 4);
  FlushBuffer();
  a->total_frames_pos = a->position;
  PutInt32(0xFFFFFFFFu);
  CloseChunk();
  CloseChunk();
  CloseChunk();  // hdrl

  // Covers the ISFT header and the text with its terminator, padded to even: a textlen of 10 or 11
  // gives 8 + 12 = 20, which is 11 + 9.
  OpenChunk("LIST", "INFO", (textlen | 1) + 9);
  OpenChunk("ISFT", nullptr, textlen + 1);
  PutText(host_versionstring);
  CloseChunk();
  CloseChunk();

  OpenChunk("LIST", "movi", seek ? -1 : 0);
  a->index_base = a->stack[a->depth - 1].start;
  FlushBuffer();
  if (a->depth != 2)
    Sys_FatalError(
        "SCR_CaptureVideo_BeginVideo: broken AVI writing code (stack level is %i (should be 2) at end of headers)\n",
        a->depth);
  // Each later data chunk of such a file brings its own RIFF and "movi", so nothing may stay open.
  if (!seek) {
    CloseChunk();
    CloseChunk();
  }
}

void SCR_CaptureVideo_BeginVideo() {
  CaptureVideoState& c = Cap();
  c.extension = "avi";
  double modew = c.mode_width > 0 ? c.mode_width : c.width;
  double modeh = c.mode_height > 0 ? c.mode_height : c.height;
  double pixelheight = c.pixelheight > 0 ? c.pixelheight : 1.0;
  int aspect_x = 1, aspect_y = 1;
  // The display aspect comes from the video mode, not the capture size: a 640 x 480 mode with a
  // pixel height of 1 gives 4:3.
  Math_NearestFraction(modew / (modeh * pixelheight), &aspect_x, &aspect_y, 1000);

  if (!SCR_CaptureVideo_OpenWriter(&c, Avi_EndVideo, Avi_VideoFrame, Avi_SoundFrame)) return;

  auto* a = static_cast<AviWriterState*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(AviWriterState)));
  memset(a, 0, sizeof(*a));
  // The buffer points into the state itself, so the state must not be moved or copied.
  a->buf.data = a->bufdata;
  a->buf.maxsize = sizeof(a->bufdata);
  // Doubles as the test for a seekable file; nothing has been written yet, so position 0 is where
  // writing starts anyway.
  a->seekable = FS_SeekFile(c.videofile, 0, SEEK_SET) == 0;
  // Must be set before WriteHeaders, because the Put functions reach the state through Avi().
  c.writerdata = a;
  // The rate of written frames: 60 rendered per second with a step of 2 make 30.
  double fps = c.rendered_rate / std::max(c.framestep, 1);
  WriteHeaders(fps, aspect_x, aspect_y);
}
