// JPEG through libjpeg: the decoder of the image loader (memory source that
// ends a truncated file with an end-of-image marker), the progressive
// screenshot writer, the compressor that fits a picture into a byte budget
// and its cache. libjpeg reports errors by a long jump to the one recovery
// point; the paths between hold no objects with destructors and keep their
// libjpeg records in module state, so nothing is lost when it jumps.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/image.h"

// Moves pictures between raw pixels and JPEG in both directions, with libjpeg calling back into
// the source and destination handlers defined here. Each operation installs the error handlers,
// sets its recovery point and only then creates the libjpeg record, which it destroys on each way
// out. Records, recovery point and working pointers are shared statics, so one operation must end
// before another begins. Image_CompressJPEGCached sits on top: it loads a picture, shrinks it, has
// JPEG_SaveImage_to_Buffer search for a quality that fits, and remembers the outcome by name and
// budget.
enum : JDIMENSION { JPEG_MAX_SIZE = 4096 };
enum : size_t { JPEG_FILE_BUFFER_SIZE = 4096 };

// Valid only while the function that called setjmp is still running, so each operation fills it
// anew before creating its libjpeg record.
static jmp_buf jpeg_recover;
static bool jpeg_toolarge;  // set by the memory destination when full
static jpeg_error_mgr jpeg_errors;
static jpeg_decompress_struct jpeg_decoder;
static jpeg_compress_struct jpeg_encoder;
static jpeg_source_mgr jpeg_source;
// What the recovery branches must free or close is kept in statics because a local changed between
// setjmp and longjmp has no defined value after the jump.
static unsigned char* jpeg_image;
static unsigned char* jpeg_scanline;
static VFile* jpeg_outfile;

// pub must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
// pointer back to the whole record. The same goes for JpegMemoryDestination.
struct JpegFileDestination {
  jpeg_destination_mgr pub;
  VFile* file;
  JOCTET* buffer;
};

struct JpegMemoryDestination {
  jpeg_destination_mgr pub;
  JOCTET* buffer;
  size_t size;  // the budget; the produced size once compression ends
};

// The fallback applies only where the lookup finds no such setting; one that exists counts even
// when it is 0.
static float Image_CvarValue(const char* name, float fallback) {
  return Cvar_Lookup(name) ? Cvar_ValueOf(name) : fallback;
}

// libjpeg's own texts go to the console rather than standard error: its
// warnings (such as each coarse quality the budget loop tries) for
// developers only, the error that ends an operation always.
static void JPEG_OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  if (developer.integer) Con_DevPrintFormat("%s\n", text);
}

// libjpeg relies on this handler not returning. The jump makes the setjmp of the running operation
// return 1, which leads into its cleanup branch. The text is formatted first, since that branch
// destroys the record.
[[noreturn]] static void JPEG_ErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Con_PrintFormat("%s\n", text);
  longjmp(jpeg_recover, 1);
}

// jpeg_std_error fills in the whole table, so the two replacements have to come after it.
static jpeg_error_mgr* JPEG_SetupErrors() {
  jpeg_std_error(&jpeg_errors);
  jpeg_errors.error_exit = JPEG_ErrorExit;
  jpeg_errors.output_message = JPEG_OutputMessage;
  return &jpeg_errors;
}

// ---- memory source ----

static void JPEG_MemSrc_Init(j_decompress_ptr) {}

// The whole file is handed over at the start, so libjpeg asks for more only when the data has run
// out. With the marker supplied, a truncated picture finishes with what was decoded, and returning
// TRUE means that reading never suspends.
static boolean JPEG_MemSrc_Fill(j_decompress_ptr cinfo) {
  static const JOCTET endofimage[2] = {0xFF, JPEG_EOI};
  cinfo->src->next_input_byte = endofimage;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

// Skipping to or past the end empties the buffer instead of moving the pointer beyond the data;
// the next read then goes through JPEG_MemSrc_Fill.
static void JPEG_MemSrc_Skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<size_t>(count) < src->bytes_in_buffer) {
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
  } else {
    src->bytes_in_buffer = 0;
  }
}

static void JPEG_MemSrc_Term(j_decompress_ptr) {}

unsigned char* JPEG_LoadImage(const unsigned char* data, size_t size) {
  jpeg_image = nullptr;
  jpeg_scanline = nullptr;
  // A zeroed record lets the recovery branch call jpeg_destroy_decompress even if creation itself
  // fails.
  memset(&jpeg_decoder, 0, sizeof(jpeg_decoder));
  jpeg_decoder.err = JPEG_SetupErrors();
  if (setjmp(jpeg_recover)) {
    if (jpeg_scanline) MEM_FREE(jpeg_scanline);
    if (jpeg_image) MEM_FREE(jpeg_image);
    jpeg_scanline = jpeg_image = nullptr;
    jpeg_destroy_decompress(&jpeg_decoder);
    return nullptr;
  }
  jpeg_create_decompress(&jpeg_decoder);
  jpeg_source.init_source = JPEG_MemSrc_Init;
  jpeg_source.fill_input_buffer = JPEG_MemSrc_Fill;
  jpeg_source.skip_input_data = JPEG_MemSrc_Skip;
  jpeg_source.resync_to_restart = jpeg_resync_to_restart;
  jpeg_source.term_source = JPEG_MemSrc_Term;
  jpeg_source.next_input_byte = data;
  jpeg_source.bytes_in_buffer = size;
  jpeg_decoder.src = &jpeg_source;
  jpeg_read_header(&jpeg_decoder, TRUE);
  // Refuse before libjpeg sizes its buffers for the picture.
  if (jpeg_decoder.image_width < 1 || jpeg_decoder.image_height < 1 || jpeg_decoder.image_width > JPEG_MAX_SIZE ||
      jpeg_decoder.image_height > JPEG_MAX_SIZE) {
    Con_PrintFormat("JPEG_LoadImage: invalid image size %ix%i\n", static_cast<int>(jpeg_decoder.image_width),
                    static_cast<int>(jpeg_decoder.image_height));
    jpeg_destroy_decompress(&jpeg_decoder);
    return nullptr;
  }
  jpeg_start_decompress(&jpeg_decoder);
  // The output fields are set once decompression has started, and it is these that size the
  // buffers below, so they are checked as well.
  int width = static_cast<int>(jpeg_decoder.output_width);
  int height = static_cast<int>(jpeg_decoder.output_height);
  Image_Width = width;
  Image_Height = height;
  if (width < 1 || height < 1 || width > static_cast<int>(JPEG_MAX_SIZE) || height > static_cast<int>(JPEG_MAX_SIZE)) {
    Con_PrintFormat("JPEG_LoadImage: invalid image size %ix%i\n", width, height);
    jpeg_destroy_decompress(&jpeg_decoder);
    return nullptr;
  }
  int components = jpeg_decoder.output_components;
  jpeg_image = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(width) * height * 4));
  jpeg_scanline = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(width) * components));
  // Either allocation may have failed alone, so whichever succeeded is freed.
  if (!jpeg_image || !jpeg_scanline) {
    if (jpeg_scanline) MEM_FREE(jpeg_scanline);
    if (jpeg_image) MEM_FREE(jpeg_image);
    jpeg_scanline = jpeg_image = nullptr;
    Con_PrintFormat("JPEG_LoadImage: not enough memory for %i by %i image\n", width, height);
    jpeg_destroy_decompress(&jpeg_decoder);
    return nullptr;
  }
  unsigned char* out = jpeg_image;
  // jpeg_read_scanlines advances output_scanline, which ends the loop. Colour rows arrive as red,
  // green, blue and are stored blue first; a grey sample goes to all three channels. Alpha is set
  // to opaque.
  while (jpeg_decoder.output_scanline < jpeg_decoder.output_height) {
    JSAMPROW row = jpeg_scanline;
    jpeg_read_scanlines(&jpeg_decoder, &row, 1);
    const unsigned char* in = jpeg_scanline;
    if (components == 3) {
      for (int x = 0; x < width; x++, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    } else {
      for (int x = 0; x < width; x++, out += 4) {
        out[0] = out[1] = out[2] = in[x];
        out[3] = 255;
      }
    }
  }
  // Freed and cleared before jpeg_finish_decompress, which can still raise an error: with the
  // pointer left set, the recovery branch would free the row a second time.
  MEM_FREE(jpeg_scanline);
  jpeg_scanline = nullptr;
  jpeg_finish_decompress(&jpeg_decoder);
  jpeg_destroy_decompress(&jpeg_decoder);
  // Ownership passes to the caller, so the static gives up its pointer.
  unsigned char* image = jpeg_image;
  jpeg_image = nullptr;
  return image;
}

// ---- file destination ----

static void JPEG_FileDst_Init(j_compress_ptr cinfo) {
  // Runs inside jpeg_start_compress. The block comes from libjpeg's per-image pool and goes away
  // with it, so nothing here frees it.
  JpegFileDestination* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
  dest->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, JPEG_FILE_BUFFER_SIZE));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = JPEG_FILE_BUFFER_SIZE;
}

// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says at that moment. A short write raises a libjpeg error, which ends in the
// recovery branch of JPEG_SaveImage.
static boolean JPEG_FileDst_Empty(j_compress_ptr cinfo) {
  JpegFileDestination* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
  if (FS_WriteBytes(dest->file, dest->buffer, JPEG_FILE_BUFFER_SIZE) != static_cast<int64_t>(JPEG_FILE_BUFFER_SIZE))
    ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = JPEG_FILE_BUFFER_SIZE;
  return TRUE;
}

// Writes what is still waiting when compression finishes: with 4000 of the 4096 bytes free, the
// last 96.
static void JPEG_FileDst_Term(j_compress_ptr cinfo) {
  JpegFileDestination* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
  size_t count = JPEG_FILE_BUFFER_SIZE - dest->pub.free_in_buffer;
  if (count > 0 && FS_WriteBytes(dest->file, dest->buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

// in_color_space must be set before jpeg_set_defaults, which derives the file's colour space and
// components from it. That call also resets quality, sampling and scan settings, so callers apply
// theirs afterwards.
static void JPEG_SetupEncoder(int width, int height) {
  jpeg_encoder.image_width = static_cast<JDIMENSION>(width);
  jpeg_encoder.image_height = static_cast<JDIMENSION>(height);
  jpeg_encoder.input_components = 3;
  jpeg_encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg_encoder);
}

// Expects packed RGB rows, bottom row first. The file is opened before encoding starts, so a
// failure midway returns false with the file possibly partly written.
bool JPEG_SaveImage(const char* name, int width, int height, const unsigned char* pixels) {
  if (width < 1 || height < 1) return false;
  jpeg_outfile = FS_OpenRealFile(name, "wb", true);
  if (!jpeg_outfile) return false;
  memset(&jpeg_encoder, 0, sizeof(jpeg_encoder));
  jpeg_encoder.err = JPEG_SetupErrors();
  if (setjmp(jpeg_recover)) {
    jpeg_destroy_compress(&jpeg_encoder);
    FS_CloseFile(jpeg_outfile);
    jpeg_outfile = nullptr;
    return false;
  }
  jpeg_create_compress(&jpeg_encoder);
  // Memory from the permanent pool lasts until jpeg_destroy_compress, so it needs no release of
  // its own.
  if (!jpeg_encoder.dest)
    jpeg_encoder.dest = static_cast<jpeg_destination_mgr*>((*jpeg_encoder.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&jpeg_encoder), JPOOL_PERMANENT, sizeof(JpegFileDestination)));
  JpegFileDestination* dest = reinterpret_cast<JpegFileDestination*>(jpeg_encoder.dest);
  dest->pub.init_destination = JPEG_FileDst_Init;
  dest->pub.empty_output_buffer = JPEG_FileDst_Empty;
  dest->pub.term_destination = JPEG_FileDst_Term;
  dest->file = jpeg_outfile;

  JPEG_SetupEncoder(width, height);
  // The setting is a fraction: 0.5 becomes quality 50. jpeg_set_quality itself limits the result
  // to 1 to 100.
  jpeg_set_quality(&jpeg_encoder, Math_TruncToInt(Image_CvarValue("scr_screenshot_jpeg_quality", 0.9f) * 100.0), TRUE);
  jpeg_simple_progression(&jpeg_encoder);
  jpeg_encoder.optimize_coding = TRUE;
  // Equal factors keep the colour channels at full resolution; the defaults would halve them in
  // both directions.
  for (int c = 0; c < 3; c++) jpeg_encoder.comp_info[c].h_samp_factor = jpeg_encoder.comp_info[c].v_samp_factor = 1;

  jpeg_start_compress(&jpeg_encoder, TRUE);
  size_t rowbytes = static_cast<size_t>(width) * 3;
  while (jpeg_encoder.next_scanline < jpeg_encoder.image_height) {
    // JPEG stores the top row first, so rows are taken from the end: at height 480, scanline 0
    // reads row 479.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + rowbytes * (static_cast<size_t>(height) - 1 - jpeg_encoder.next_scanline));
    jpeg_write_scanlines(&jpeg_encoder, &row, 1);
  }
  // Flushes the last bytes through JPEG_FileDst_Term, so it has to come before the file is closed.
  // The result of the close then decides the return value.
  jpeg_finish_compress(&jpeg_encoder);
  jpeg_destroy_compress(&jpeg_encoder);
  int closed = FS_CloseFile(jpeg_outfile);
  jpeg_outfile = nullptr;
  return closed == 0;
}

// ---- memory destination ----

static void JPEG_MemDst_Init(j_compress_ptr cinfo) {
  // Runs at the start of each attempt, while size still holds the budget.
  JpegMemoryDestination* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

// Full: keep writing over the start so the attempt finishes, then drop it.
static boolean JPEG_MemDst_Empty(j_compress_ptr cinfo) {
  JpegMemoryDestination* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  jpeg_toolarge = true;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  return TRUE;
}

// Turns size from the budget into the bytes used: a budget of 1000 with 300 left free gives 700.
// After the buffer has wrapped the figure means nothing, which is why jpeg_toolarge is tested as
// well.
static void JPEG_MemDst_Term(j_compress_ptr cinfo) {
  JpegMemoryDestination* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  dest->size -= dest->pub.free_in_buffer;
}

size_t JPEG_SaveImage_to_Buffer(unsigned char* buffer, size_t budget, int width, int height,
                                const unsigned char* pixels) {
  // An empty buffer or picture cannot hold an image (and a budget of 0
  // would make libjpeg write its first byte past the buffer).
  if (!budget || width < 1 || height < 1) return 0;
  memset(&jpeg_encoder, 0, sizeof(jpeg_encoder));
  jpeg_encoder.err = JPEG_SetupErrors();
  if (setjmp(jpeg_recover)) {
    jpeg_destroy_compress(&jpeg_encoder);
    return 0;
  }
  jpeg_create_compress(&jpeg_encoder);

  // Estimates a starting quality from the bytes available per pixel. For 4096 bytes and 128 by 128
  // pixels: (1048576 - 81920) / 16384 = 59, less 8 is 51. For 768 bytes and 32 by 32 it is 112 - 8
  // = 104, capped to 100.
  uint32_t guess = (256u * static_cast<uint32_t>(budget) - 81920u) /
                       (static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) -
                   8u;
  if (guess > 100) guess = 100;
  // The setting's share bounded first, so that the sum cannot overflow.
  int quality = static_cast<int>(guess) + std::clamp(Math_TruncToInt(Image_CvarValue("sv_writepicture_quality", 10)), -100, 100);
  if (quality < 0) quality = 0;
  if (quality > 100) quality = 100;

  size_t rowbytes = static_cast<size_t>(width) * 3;
  // Each pass is a complete compression, one quality step lower than the last, until a result
  // fits. The encoder can be reused after jpeg_finish_compress, and its destination record is
  // allocated on the first pass only.
  for (; quality >= 0; quality--) {
    jpeg_toolarge = false;
    if (!jpeg_encoder.dest)
      jpeg_encoder.dest = static_cast<jpeg_destination_mgr*>((*jpeg_encoder.mem->alloc_small)(
          reinterpret_cast<j_common_ptr>(&jpeg_encoder), JPOOL_PERMANENT, sizeof(JpegMemoryDestination)));
    JpegMemoryDestination* dest = reinterpret_cast<JpegMemoryDestination*>(jpeg_encoder.dest);
    dest->pub.init_destination = JPEG_MemDst_Init;
    dest->pub.empty_output_buffer = JPEG_MemDst_Empty;
    dest->pub.term_destination = JPEG_MemDst_Term;
    dest->buffer = buffer;
    // Has to be set again on each pass, because JPEG_MemDst_Term has changed it.
    dest->size = budget;

    JPEG_SetupEncoder(width, height);
    // FALSE permits quantisation steps above 255, which the lowest qualities use to shrink the
    // output further.
    jpeg_set_quality(&jpeg_encoder, quality, FALSE);
    // One sample of each colour channel covers 2 by 2 pixels, which saves bytes where
    // JPEG_SaveImage keeps full detail.
    jpeg_encoder.comp_info[0].h_samp_factor = jpeg_encoder.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; c++) jpeg_encoder.comp_info[c].h_samp_factor = jpeg_encoder.comp_info[c].v_samp_factor = 1;
    jpeg_encoder.optimize_coding = TRUE;

    jpeg_start_compress(&jpeg_encoder, TRUE);
    while (jpeg_encoder.next_scanline < jpeg_encoder.image_height) {
      // Rows are taken in memory order here, not reversed as in JPEG_SaveImage.
      JSAMPROW row = const_cast<JSAMPROW>(pixels + rowbytes * jpeg_encoder.next_scanline);
      jpeg_write_scanlines(&jpeg_encoder, &row, 1);
    }
    jpeg_finish_compress(&jpeg_encoder);

    if (!jpeg_toolarge && dest->size) {
      // Copied out first because jpeg_destroy_compress releases the pool that dest lives in.
      size_t produced = dest->size;
      if (developer.integer)
        Con_DevPrintFormat("JPEG_SaveImage_to_Buffer: guessed quality/size %d/%d, actually got %d/%d\n",
                           static_cast<int>(guess), static_cast<int>(budget), quality, static_cast<int>(produced));
      jpeg_destroy_compress(&jpeg_encoder);
      return produced;
    }
  }
  Con_PrintText("couldn't write image at all, probably too big\n");
  jpeg_destroy_compress(&jpeg_encoder);
  return 0;
}

// ---- budget cache ----

enum : int { JPEG_CACHE_CHAINS = 4096, JPEG_CACHE_NAME_SIZE = 128 };

// One remembered outcome. Failures are kept too, so a picture that does not fit is not compressed
// again on each request.
struct CompressedPicture {
  char name[JPEG_CACHE_NAME_SIZE];
  int budget;
  size_t size;
  unsigned char* block;  // null for a picture that could not be compressed
  CompressedPicture* next;
};

// Hash table with chained entries; nothing removes them once they are added.
static CompressedPicture* jpeg_cache[JPEG_CACHE_CHAINS];

bool Image_CompressJPEGCached(const char* name, int budget, unsigned char** block, size_t* size) {
  char key[JPEG_CACHE_NAME_SIZE + 16];
  Text_Snprintf(key, sizeof(key), "%s:%d", name, budget);
  // The mask works because the number of chains is a power of two. The hash merely picks a chain,
  // so it does not matter if a long name is cut off in key: the search compares the full name and
  // the budget.
  int chain = Crc16_Block(reinterpret_cast<const unsigned char*>(key), strlen(key)) & (JPEG_CACHE_CHAINS - 1);
  for (CompressedPicture* entry = jpeg_cache[chain]; entry; entry = entry->next) {
    if (entry->budget == budget && !strcmp(entry->name, name)) {
      *block = entry->block;
      *size = entry->size;
      return entry->block != nullptr;
    }
  }
  *block = nullptr;
  *size = 0;

  // The size comes back through Image_Width and Image_Height. A failed load is not remembered, so
  // a later call tries again.
  unsigned char* pixels = Image_LoadPixels(name, true, false, false);
  if (!pixels) return false;
  int width = Image_Width, height = Image_Height, depth = 1;
  // Smaller budgets get fewer pixels. A budget of 1000 allows 4096, so 256 by 128 is halved in
  // place to 128 by 64 and then to 64 by 32.
  int limit = budget <= 768 ? 32 * 32 : budget <= 1024 ? 64 * 64 : budget <= 4096 ? 128 * 128 : 256 * 256;
  while (width * height > limit) Image_MipReduce(pixels, pixels, &width, &height, &depth, width / 2, height / 2, 1);

  unsigned char* rgb = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(width) * height * 3 + 1));
  // Picks red, green and blue out of pixels stored blue first, and drops alpha.
  static const int components[3] = {2, 1, 0};
  if (rgb) Image_RemixChannels(rgb, pixels, width, height, false, false, false, 3, 4, components);
  MEM_FREE(pixels);
  // The block keeps the full budget's size even if less is used. Once cached, it is shared by the
  // entry and the caller, so the caller must not free it.
  unsigned char* out = budget > 0 ? static_cast<unsigned char*>(MEM_ALLOC(Mem_ZonePool, static_cast<size_t>(budget))) : nullptr;
  size_t produced = (rgb && out) ? JPEG_SaveImage_to_Buffer(out, static_cast<size_t>(budget), width, height, rgb) : 0;
  if (rgb) MEM_FREE(rgb);
  if (!produced) {
    if (out) MEM_FREE(out);
    out = nullptr;
    Con_PrintFormat("could not compress image %s to %d bytes\n", name, budget);
  }
  *block = out;
  *size = produced;

  // A longer name would not fit the entry, so such a picture is compressed anew on each call.
  if (strlen(name) < JPEG_CACHE_NAME_SIZE) {
    CompressedPicture* entry = static_cast<CompressedPicture*>(MEM_ALLOC(Mem_ZonePool, sizeof(CompressedPicture)));
    strcpy(entry->name, name);
    entry->budget = budget;
    entry->size = produced;
    entry->block = out;
    entry->next = jpeg_cache[chain];
    jpeg_cache[chain] = entry;
  }
  return out != nullptr;
}

bool JPEG_Available() { return true; }
// Each operation destroys its libjpeg record before it returns, so there is none left to release;
// the cached pictures stay.
void JPEG_Release() {}
