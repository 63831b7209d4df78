// ".nfv" video decoding. Every piece of the file (header fields, a frame's
// tag and length, its whole payload) is read into the stream's chunked
// buffer first and decoded from memory; bytes missing at the end read as 0.
#include "video/nfv_decode.h"
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "core/mem.h"
#include "fs/fs.h"
#include "sound/sound.h"

namespace {

// Opens a block-coded video, checks its header and decodes one frame per call into a 32-bit image
// kept between calls. FillBuffer loads a piece of the file and drops what was left of the last
// one; GetByte and GetBits then take it apart, so a fill must come before the reads that need it.
// A frame may leave blocks as the previous one had them, which ties decoding to file order.
// Convert writes the finished image out in the caller's pixel layout.
constexpr uint32_t kChunkBytes = 1048576;
constexpr unsigned char kMagic[8] = {'N', 'F', 'V', 'i', 'd', 'e', 'o', 0};

struct NfvFile {
  VFile* file;
  int error;  // stays set once a read fell short
};

// Chunks stay linked and are reused by later fills until FreeBuffer; a length of 0 marks one that
// holds nothing now.
struct NfvChunk {
  NfvChunk* next;
  uint32_t length;
  unsigned char data[kChunkBytes];
};

struct NfvReadBuffer {
  NfvChunk* first;
  NfvChunk* current;
  uint32_t pos;
  uint32_t bits;   // accumulator
  int bitcount;    // unconsumed bits in it
};

struct ColourShift {
  int srcshift;
  uint32_t srcmask;
  int dstshift;
};

}  // namespace

struct NfvStream {
  NfvFile* file;
  NfvReadBuffer* buffer;
  int error;
  double framerate;
  int width, height;
  int bytesperpixel;
  ColourShift colour[3];
  uint32_t* image;  // width x height, row-major
  int soundchannel;  // -1 for none
};

// Indexed by error code: the order must match the numbers returned by CheckMasks (4 to 9) and
// nfvsimpledecode_decodeframe (1 and 2).
static const char* const kErrorTexts[] = {
    "no error",
    "end of file reached (this is not an error)",
    "read error (corrupt or incomplete file)",
    "unknown error",
    "invalid red bits mask",
    "invalid green bits mask",
    "invalid blue bits mask",
    "color bit masks overlap",
    "color masks too big for specified bytes per pixel",
    "unsupported bytes per pixel (must be 2 for 16bit, or 4 for 32bit)",
};

static void* ZoneAlloc(size_t size) { return size ? MEM_ALLOC(Mem_ZonePool, size) : nullptr; }

// ---- reading primitives ----

static NfvFile* OpenFile(const char* path) {
  VFile* f = FS_OpenVirtualFile(path, false);
  if (!f) return nullptr;
  auto* file = static_cast<NfvFile*>(ZoneAlloc(sizeof(NfvFile)));
  file->file = f;
  file->error = 0;
  return file;
}

static void CloseFile(NfvFile* file) {
  if (!file) return;
  FS_CloseFile(file->file);
  MEM_FREE(file);
}

static NfvReadBuffer* NewBuffer() {
  auto* b = static_cast<NfvReadBuffer*>(ZoneAlloc(sizeof(NfvReadBuffer)));
  memset(b, 0, sizeof(*b));
  return b;
}

static void FreeBuffer(NfvReadBuffer* b) {
  if (!b) return;
  for (NfvChunk* c = b->first; c;) {
    NfvChunk* next = c->next;
    MEM_FREE(c);
    c = next;
  }
  MEM_FREE(b);
}

static void ResetBits(NfvReadBuffer* b) {
  b->bits = 0;
  b->bitcount = 0;
}

// Replaces the buffer's contents with the next n bytes of the file:
// 0 on success, 1 once the file fell short, 2 when a chunk cannot be had.
static int FillBuffer(NfvReadBuffer* b, NfvFile* file, int64_t n) {
  int result = 0;
  NfvChunk** link = &b->first;
  bool failed = false;
  // Once the data is in, the loop still visits chunks left from a larger piece and sets their
  // length to 0; otherwise GetByte would run on into old bytes.
  while (*link || (n > 0 && !failed)) {
    if (!*link) {
      auto* c = static_cast<NfvChunk*>(ZoneAlloc(sizeof(NfvChunk)));
      if (!c) {
        result = 2;
        break;
      }
      c->next = nullptr;
      c->length = 0;
      *link = c;
    }
    NfvChunk* c = *link;
    c->length = 0;
    if (n > 0 && !failed) {
      // A piece of 2500000 bytes takes three chunks: 1048576, 1048576 and 402848.
      int64_t want = n < kChunkBytes ? n : kChunkBytes;
      // A short read leaves this chunk's length at 0, so even the bytes that did arrive read as 0.
      // file->error is not cleared, so later fills return 1 as well.
      if (FS_Read(file->file, c->data, want) != want) {
        file->error = 1;
        failed = true;
      } else {
        c->length = static_cast<uint32_t>(want);
        n -= want;
      }
    }
    link = &c->next;
  }
  b->current = b->first;
  b->pos = 0;
  ResetBits(b);
  if (result) return result;
  return file->error ? 1 : 0;
}

static inline int GetByte(NfvReadBuffer* b) {
  while (b->current) {
    if (b->pos < b->current->length) return b->current->data[b->pos++];
    b->current = b->current->next;
    b->pos = 0;
  }
  return 0;
}

// Takes n bits, highest first; unread ones sit in the low bitcount bits. The accumulator holds at
// most 23 bits before a byte is added, so 31 of its 32 are enough, and longer reads are split.
// With byte 0xB4 (10110100) next, reading 1 bit gives 1 and then 3 bits give 3.
static inline uint32_t GetBits(NfvReadBuffer* b, int n) {
  uint32_t high = 0;
  if (n > 24) {
    high = GetBits(b, 8);
    n -= 8;
    return (high << n) | GetBits(b, n);
  }
  while (b->bitcount < n) {
    b->bits = (b->bits << 8) | static_cast<uint32_t>(GetByte(b));
    b->bitcount += 8;
  }
  b->bitcount -= n;
  return (b->bits >> b->bitcount) & ((1u << n) - 1);
}

// The first byte is read in its own statement because C++ does not fix which operand of | is
// evaluated first; GetBE32 does the same.
static uint32_t GetBE16(NfvReadBuffer* b) {
  uint32_t v = static_cast<uint32_t>(GetByte(b)) << 8;
  return v | static_cast<uint32_t>(GetByte(b));
}

static uint32_t GetBE32(NfvReadBuffer* b) {
  uint32_t v = GetBE16(b) << 16;
  return v | GetBE16(b);
}

static void GetBytes(NfvReadBuffer* b, unsigned char* out, int n) {
  for (int i = 0; i < n; i++) out[i] = static_cast<unsigned char>(GetByte(b));
}

// ---- streams ----

static void FreeStream(NfvStream* s) {
  // Serves half-opened streams too: the structure was zeroed at the start, so parts not yet made
  // are null and skipped.
  if (s->image) MEM_FREE(s->image);
  FreeBuffer(s->buffer);
  CloseFile(s->file);
  MEM_FREE(s);
}

static NfvStream* OpenFailed(NfvStream* s, const char** errortext, const char* message) {
  if (errortext) *errortext = message;
  FreeStream(s);
  return nullptr;
}

static void StartCompanionSound(NfvStream* s, const char* path) {
  size_t size = strlen(path) + 10;
  auto* name = static_cast<char*>(ZoneAlloc(size));
  FS_CopyWithoutExtension(path, name, size);
  size_t len = strlen(name);
  snprintf(name + len, size - len, ".wav");
  SoundEffect* sfx = S_PrecacheSound(name, false, false);
  // Attenuation 0: heard alike wherever the listener stands.
  static const float origin[3] = {0, 0, 0};
  s->soundchannel = sfx ? S_StartEntitySound(-1, 0, sfx, origin, 1, 0) : -1;
  MEM_FREE(name);
}

NfvStream* nfvsimpledecode_openstream(const char* path, const char** errortext, const NfvLimits* limits) {
  if (errortext) *errortext = nullptr;
  auto* s = static_cast<NfvStream*>(ZoneAlloc(sizeof(NfvStream)));
  if (!s) {
    if (errortext) *errortext = "unable to allocate memory for stream info structure";
    return nullptr;
  }
  memset(s, 0, sizeof(*s));
  s->soundchannel = -1;
  if (!(s->file = OpenFile(path))) return OpenFailed(s, errortext, "unable to open file");
  if (!(s->buffer = NewBuffer())) return OpenFailed(s, errortext, "unable to allocate memory for reading buffer");

  unsigned char magic[8];
  FillBuffer(s->buffer, s->file, 8);
  GetBytes(s->buffer, magic, 8);
  if (memcmp(magic, kMagic, 8)) return OpenFailed(s, errortext, "not a nfvideo file");
  if (FillBuffer(s->buffer, s->file, 2) || GetBE16(s->buffer) != 1)
    return OpenFailed(s, errortext, "read error");
  // Width, height and rate use 8 of these 12 bytes; the next fill drops the rest. A header cut
  // short reads as zeros, and the zero rate is refused below.
  FillBuffer(s->buffer, s->file, 12);
  s->width = static_cast<int>(GetBE16(s->buffer));
  s->height = static_cast<int>(GetBE16(s->buffer));
  // 16.16 fixed point: 0x001E0000 is 1966080, and 1966080 / 65536 gives 30 frames a second.
  s->framerate = GetBE32(s->buffer) / 65536.0;
  if (!(s->framerate > 0)) return OpenFailed(s, errortext, "error in video info chunk");
  if (limits && limits->maxside > 0 && (s->width > limits->maxside || s->height > limits->maxside))
    return OpenFailed(s, errortext, "video is larger than the largest texture");
  if (limits && limits->maxpixels >= 0 && int64_t{s->width} * s->height > limits->maxpixels)
    return OpenFailed(s, errortext, "video needs more than the memory left for videos (cl_video_memory)");
  // Sides are 16-bit in the file: bound them so that the image size stays
  // far from overflow and a hostile header cannot ask for gigabytes.
  int64_t bytes = static_cast<int64_t>(s->width) * s->height * 4;
  // A side of 0 makes bytes 0, for which ZoneAlloc gives null, so an empty video is refused here
  // too.
  if (s->width > NFV_MAX_SIDE || s->height > NFV_MAX_SIDE ||
      !(s->image = static_cast<uint32_t*>(ZoneAlloc(static_cast<size_t>(bytes)))))
    return OpenFailed(s, errortext, "unable to allocate video image buffer");
  memset(s->image, 0, static_cast<size_t>(bytes));
  // Comes after the last check that can refuse the file, since OpenFailed halts no sound.
  StartCompanionSound(s, path);
  return s;
}

void nfvsimpledecode_closestream(NfvStream* s) {
  if (!s) return;
  if (s->soundchannel != -1) S_HaltChannel(s->soundchannel, true);
  FreeStream(s);
}

int nfvsimpledecode_width(const NfvStream* s) { return s->width; }
int nfvsimpledecode_height(const NfvStream* s) { return s->height; }
double nfvsimpledecode_framerate(const NfvStream* s) { return s->framerate; }

int nfvsimpledecode_errortext(NfvStream* s, const char** errortext) {
  int code = s->error;
  s->error = 0;
  if (errortext) {
    int count = static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));
    *errortext = code >= 0 && code < count ? kErrorTexts[code] : "unknown error";
  }
  return code;
}

// True when the set bits form one run: 0xF800 shifts down to 31, and 31 & 32 is 0, while 0xF0F0
// gives 0xF0F & 0xF10 = 0xF00. The mask must not be 0, for which __builtin_ctz is undefined.
static bool Contiguous(uint32_t mask) {
  uint32_t shifted = mask >> __builtin_ctz(mask);
  return (shifted & (shifted + 1)) == 0;
}

static int CheckMasks(uint32_t r, uint32_t g, uint32_t b, int bytesperpixel) {
  if (!r) return 4;
  if (!g) return 5;
  if (!b) return 6;
  if ((r & g) || (r & b) || (g & b)) return 7;
  if (bytesperpixel == 2 && ((r | g | b) & 0xFFFF0000u)) return 8;
  if (bytesperpixel != 2 && bytesperpixel != 4) return 9;
  if (!Contiguous(r)) return 4;
  if (!Contiguous(g)) return 5;
  if (!Contiguous(b)) return 6;
  return 0;
}

static ColourShift ShiftFor(uint32_t mask, int base) {
  int s = __builtin_ctz(mask);
  int w = __builtin_popcount(mask);
  // A narrow field keeps the colour's top bits. Red mask 0xF800 has w = 5 and s = 11: shift right
  // by 16 + 8 - 5 = 19, mask with 31, shift left by 11.
  if (w <= 8) return {base + 8 - w, (1u << w) - 1, s};
  return {base, 255, s + w - 8};
}

static void DecodeBlocks(NfvStream* s) {
  NfvReadBuffer* b = s->buffer;
  uint32_t palette[128];
  for (int by = 0; by < s->height; by += 8) {
    int bh = s->height - by < 8 ? s->height - by : 8;
    for (int bx = 0; bx < s->width; bx += 8) {
      int bw = s->width - bx < 8 ? s->width - bx : 8;
      // A clear bit keeps the block from the previous frame. Bits missing from a cut-off payload
      // read as 0 too, so the blocks they would describe stay unchanged.
      if (!GetBits(b, 1)) continue;
      int width = static_cast<int>(GetBits(b, 3));
      int entries = 1 << width;
      for (int i = 0; i < entries; i++) palette[i] = GetBits(b, 24);
      for (int y = 0; y < bh; y++) {
        uint32_t* row = s->image + static_cast<size_t>(by + y) * s->width + bx;
        // Width 0 fills the block with one colour and no index bits, 1 + 3 + 24 = 28 bits in
        // total. Edge blocks store indices for their visible pixels alone: at a video width of 100
        // the last block has 4 columns.
        for (int x = 0; x < bw; x++) row[x] = width ? palette[GetBits(b, width)] : palette[0];
      }
    }
  }
}

static void Convert(const NfvStream* s, unsigned char* pixels, int bytesperrow) {
  const ColourShift* c = s->colour;
  // Shortcut for the 5-6-5 layout with the same result as the general loop: 0x00FF8040 becomes
  // 0xF800 | 0x0400 | 0x0008 = 0xFC08.
  const bool rgb565 = s->bytesperpixel == 2 && c[0].dstshift == 11 && c[0].srcmask == 31 && c[1].dstshift == 5 &&
                      c[1].srcmask == 63 && c[2].dstshift == 0 && c[2].srcmask == 31;
  for (int y = 0; y < s->height; y++) {
    const uint32_t* in = s->image + static_cast<size_t>(y) * s->width;
    unsigned char* out = pixels + static_cast<ptrdiff_t>(y) * bytesperrow;
    if (rgb565) {
      for (int x = 0; x < s->width; x++) {
        uint32_t f = in[x];
        uint16_t v = static_cast<uint16_t>(((f >> 8) & 0xF800) | ((f >> 5) & 0x07E0) | ((f >> 3) & 0x001F));
        memcpy(out + x * 2, &v, 2);
      }
      continue;
    }
    for (int x = 0; x < s->width; x++) {
      uint32_t f = in[x];
      uint32_t v = (((f >> c[0].srcshift) & c[0].srcmask) << c[0].dstshift) |
                   (((f >> c[1].srcshift) & c[1].srcmask) << c[1].dstshift) |
                   (((f >> c[2].srcshift) & c[2].srcmask) << c[2].dstshift);
      if (s->bytesperpixel == 2) {
        uint16_t v16 = static_cast<uint16_t>(v);
        memcpy(out + x * 2, &v16, 2);
      } else {
        memcpy(out + x * 4, &v, 4);
      }
    }
  }
}

int nfvsimpledecode_decodeframe(NfvStream* s, void* pixels, uint32_t redmask, uint32_t greenmask, uint32_t bluemask,
                                int bytesperpixel, int bytesperrow) {
  // Checked before the file is touched, so a refused call does not use up a frame.
  s->error = CheckMasks(redmask, greenmask, bluemask, bytesperpixel);
  if (s->error) return s->error;
  s->colour[0] = ShiftFor(redmask, 16);
  s->colour[1] = ShiftFor(greenmask, 8);
  s->colour[2] = ShiftFor(bluemask, 0);
  s->bytesperpixel = bytesperpixel;

  unsigned char tag[4];
  FillBuffer(s->buffer, s->file, 8);
  GetBytes(s->buffer, tag, 4);
  // At the end of the file the fill falls short and the tag reads as zeros, which gives code 1; a
  // wrong tag with a nonzero first byte gives 2.
  if (memcmp(tag, "VID0", 4)) return s->error = tag[0] ? 2 : 1;
  uint32_t length = GetBE32(s->buffer);
  FillBuffer(s->buffer, s->file, length);
  DecodeBlocks(s);
  Convert(s, static_cast<unsigned char*>(pixels), bytesperrow);
  return 0;
}
