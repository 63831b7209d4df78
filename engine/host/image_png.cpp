// PNG through libpng: the decoder of the image loader (any colour type at 8
// bits, other depths refused from the header, palette transparency as
// alpha) and the screenshot writer. libpng reports errors by a long jump to
// the point set before it is called, so
// the paths between those points hold no objects with destructors and keep
// everything they must clean up in the module's read/write state.
#include <png.h>

#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/image.h"

// Turns PNG bytes in memory into a top-down array of four-byte blue, green, red, alpha pixels, and
// writes bottom-up pixel arrays out as PNG files. Both directions run libpng through callbacks:
// decoding pulls bytes from a memory cursor, saving pushes them to an open file. Cursor, handles
// and buffers live in one static struct, so neither direction may be entered while the other is
// running. Each direction clears that struct, sets its jump point and only then starts on header
// and rows, because any error lands at that point and cleanup reads the struct.
enum : png_uint_32 { PNG_MAX_SIZE = 4096 };

// One load or save at a time; cleared before each.
static struct {
  // The input is borrowed: these bytes must stay valid until the load returns, and nothing here
  // frees them.
  const unsigned char* data;
  size_t size;
  size_t position;
  png_structp png;
  png_infop info;
  // Rows and pixels stay null until allocated and go back to null once freed or handed over, so
  // the error path can tell what it still owns.
  unsigned char** rows;
  unsigned char* pixels;
  size_t rowbytes;
  int channels;
  png_uint_32 width, height;
  int bitdepth, colortype, interlace, compression, filter;
  VFile* outfile;
  bool overran;  // a read has already been completed with zeros
} png_state;

// Copies the next bytes of the input and advances the cursor. With size 100, position 90 and
// length 16, ten bytes are copied, six are zeroed and the position becomes 100; the next read of
// one byte or more then raises an error.
static void PNG_ReadFromMemory(png_structp png, png_bytep destination, png_size_t length) {
  size_t remaining = png_state.position < png_state.size ? png_state.size - png_state.position : 0;
  if (length > remaining) {
    // Only the read that crosses the end is completed with zeros: reading on
    // would zero-fill whatever a damaged chunk length claims (gigabytes, in
    // kilobyte reads each with its message).
    if (png_state.overran) png_error(png, "unexpected end of data");
    png_state.overran = true;
    Con_PrintFormat("PNG_ReadFromMemory: overrun by %i bytes\n", static_cast<int>(length - remaining));
    memset(destination + remaining, 0, length - remaining);
    memcpy(destination, png_state.data + png_state.position, remaining);
    png_state.position = png_state.size;
    return;
  }
  memcpy(destination, png_state.data + png_state.position, length);
  png_state.position += length;
}

// libpng requires an error handler not to return, so this jumps to the setjmp of the running load
// or save, which makes that function return its failure value.
[[noreturn]] static void PNG_Error(png_structp png, png_const_charp message) {
  Con_PrintFormat("PNG_LoadImage: error: %s\n", message);
  png_longjmp(png, 1);
}

static void PNG_Warning(png_structp, png_const_charp message) {
  Con_PrintFormat("PNG_LoadImage: warning: %s\n", message);
}

static void PNG_WriteData(png_structp png, png_bytep data, png_size_t length) {
  // A short write must not end in a file reported as saved.
  if (FS_WriteBytes(png_state.outfile, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length))
    png_error(png, "write failed");
}

// Writing hands libpng this empty function so that it has a flush callback of ours beside the
// custom write function; the data is pushed out when the file is closed.
static void PNG_FlushData(png_structp) {}

unsigned char* PNG_LoadImage(const unsigned char* data, size_t size) {
  // The length test comes first because the signature comparison reads eight bytes.
  if (size < 8 || png_sig_cmp(data, 0, 8)) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Warning);
  if (!png) return nullptr;
  memset(&png_state, 0, sizeof(png_state));
  png_state.png = png;
  // Errors raised by the calls below resume here with a nonzero result. Everything freed is read
  // from the static struct, since locals changed after setjmp have indeterminate values after the
  // jump.
  if (setjmp(png_jmpbuf(png))) {
    if (png_state.pixels) MEM_FREE(png_state.pixels);
    if (png_state.rows) MEM_FREE(png_state.rows);
    png_destroy_read_struct(&png_state.png, png_state.info ? &png_state.info : nullptr, nullptr);
    return nullptr;
  }
  png_state.info = png_create_info_struct(png_state.png);
  if (!png_state.info) {
    png_destroy_read_struct(&png_state.png, nullptr, nullptr);
    return nullptr;
  }
  // The signature was compared in place and not consumed, so libpng is told that zero bytes were
  // skipped and reads all eight again from position 0.
  png_set_sig_bytes(png_state.png, 0);
  png_state.data = data;
  png_state.size = size;
  png_state.position = 0;
  png_set_read_fn(png_state.png, nullptr, PNG_ReadFromMemory);
  png_read_info(png_state.png, png_state.info);
  png_get_IHDR(png_state.png, png_state.info, &png_state.width, &png_state.height, &png_state.bitdepth,
               &png_state.colortype, &png_state.interlace, &png_state.compression, &png_state.filter);
  // The limit also bounds the allocation: 4096 by 4096 at four bytes per pixel is 64 MiB. A
  // refusal here leaves Image_Width and Image_Height untouched, unlike the depth refusal below.
  if (png_state.width < 1 || png_state.height < 1 || png_state.width > PNG_MAX_SIZE ||
      png_state.height > PNG_MAX_SIZE) {
    Con_PrintFormat("PNG_LoadImage: invalid image size %ix%i\n", static_cast<int>(png_state.width),
                    static_cast<int>(png_state.height));
    png_destroy_read_struct(&png_state.png, &png_state.info, nullptr);
    return nullptr;
  }
  // Only 8-bit pictures are used: refuse the others before decoding them
  // (a 16-bit picture would take twice the memory just to be dropped).
  if (png_state.bitdepth != 8) {
    Image_Width = static_cast<int>(png_state.width);
    Image_Height = static_cast<int>(png_state.height);
    Con_PrintText("PNG_LoadImage : bad color depth\n");
    png_destroy_read_struct(&png_state.png, &png_state.info, nullptr);
    return nullptr;
  }

  bool grey = png_state.colortype == PNG_COLOR_TYPE_GRAY || png_state.colortype == PNG_COLOR_TYPE_GRAY_ALPHA;
  // These transforms bring each accepted colour type to four channels. Palette indices become RGB,
  // grey is repeated into three channels, and a tRNS chunk becomes real alpha.
  if (png_state.colortype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_state.png);
  if (grey) png_set_gray_to_rgb(png_state.png);
  if (png_get_valid(png_state.png, png_state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_state.png);
  // Types without their own alpha get an opaque 255 after the colour. Where tRNS has already
  // supplied alpha, libpng adds no filler, so the pixel still has four channels.
  if (!(png_state.colortype & PNG_COLOR_MASK_ALPHA))
    png_set_filler(png_state.png, 255, PNG_FILLER_AFTER);
  if (grey) png_set_gray_to_rgb(png_state.png);
  // This has to follow the transform requests and precede the size queries, so that row bytes and
  // channels describe the converted output. A 100 pixel wide RGB picture then reports 400 bytes
  // per row, not 300.
  png_read_update_info(png_state.png, png_state.info);
  png_state.rowbytes = png_get_rowbytes(png_state.png, png_state.info);
  png_state.channels = png_get_channels(png_state.png, png_state.info);

  png_state.rows = static_cast<unsigned char**>(MEM_ALLOC(Mem_TemporaryPool, png_state.height * sizeof(unsigned char*)));
  png_state.pixels = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, png_state.height * png_state.rowbytes));
  if (!png_state.rows || !png_state.pixels) {
    Con_PrintText("PNG_LoadImage : not enough memory\n");
    if (png_state.pixels) MEM_FREE(png_state.pixels);
    if (png_state.rows) MEM_FREE(png_state.rows);
    png_destroy_read_struct(&png_state.png, &png_state.info, nullptr);
    return nullptr;
  }
  // The row pointers all point into one block without gaps, which lets the swap loop below treat
  // the picture as a flat array.
  for (png_uint_32 y = 0; y < png_state.height; y++) png_state.rows[y] = png_state.pixels + y * png_state.rowbytes;
  png_read_image(png_state.png, png_state.rows);
  MEM_FREE(png_state.rows);
  // png_read_end can still raise an error, and the jump path would free the row table a second
  // time if the pointer were kept.
  png_state.rows = nullptr;
  png_read_end(png_state.png, png_state.info);
  png_destroy_read_struct(&png_state.png, &png_state.info, nullptr);

  Image_Width = static_cast<int>(png_state.width);
  Image_Height = static_cast<int>(png_state.height);
  unsigned char* pixels = png_state.pixels;
  png_state.pixels = nullptr;
  // A last check of the layout the swap loop relies on: exactly four bytes per pixel and no row
  // padding.
  if (png_state.channels != 4 || png_state.rowbytes != png_state.width * 4) {
    Con_PrintText("PNG_LoadImage : bad color depth\n");
    MEM_FREE(pixels);
    return nullptr;
  }
  size_t count = static_cast<size_t>(png_state.width) * png_state.height;
  // Swaps red and blue in place, so the stored bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  for (size_t i = 0; i < count; i++) {
    unsigned char* p = pixels + i * 4;
    unsigned char red = p[0];
    p[0] = p[2];
    p[2] = red;
  }
  // The caller now owns this block, which came from Mem_TemporaryPool.
  return pixels;
}

// Expects tightly packed pixels, blue first, with the bottom row of the picture at the start.
// Returns true only when every write and the final close succeeded.
bool PNG_SaveImage(const char* name, int width, int height, bool hasalpha, const unsigned char* pixels) {
  if (width < 1 || height < 1) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  memset(&png_state, 0, sizeof(png_state));
  png_state.png = png;
  png_state.info = info;
  // Reached when libpng or PNG_WriteData reports an error. The file may not be open yet at that
  // time, hence the test before closing it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png_state.png, &png_state.info);
    if (png_state.outfile) FS_CloseFile(png_state.outfile);
    png_state.outfile = nullptr;
    return false;
  }
  png_state.outfile = FS_OpenRealFile(name, "wb", true);
  if (!png_state.outfile) {
    png_destroy_write_struct(&png_state.png, &png_state.info);
    return false;
  }
  png_set_write_fn(png_state.png, nullptr, PNG_WriteData, PNG_FlushData);
  // Level 1 together with no row filtering favours speed over file size.
  png_set_compression_level(png_state.png, 1);
  png_set_IHDR(png_state.png, png_state.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               hasalpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png_state.png, 0, PNG_FILTER_NONE);
  png_write_info(png_state.png, png_state.info);
  png_set_packing(png_state.png);
  // Makes libpng swap the blue-first input while writing, so the caller's const pixels are not
  // changed.
  png_set_bgr(png_state.png);
  size_t rowbytes = static_cast<size_t>(width) * (hasalpha ? 4 : 3);
  int passes = png_set_interlace_handling(png_state.png);
  // Adam7 needs seven passes, and libpng expects every row in each of them, picking out the pixels
  // it needs. Going from the last row to the first turns the bottom-up input into a top-down
  // picture.
  for (int pass = 0; pass < passes; pass++)
    for (int y = height - 1; y >= 0; y--)
      png_write_row(png_state.png, const_cast<unsigned char*>(pixels) + rowbytes * static_cast<size_t>(y));
  png_write_end(png_state.png, png_state.info);
  png_destroy_write_struct(&png_state.png, &png_state.info);
  // The close result is part of the answer, because buffered data may fail to reach the disk only
  // now.
  int closed = FS_CloseFile(png_state.outfile);
  png_state.outfile = nullptr;
  return closed == 0;
}
