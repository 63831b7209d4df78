// The engine's own picture decoders: TGA (colour-mapped, true-colour and
// grey, plain and run-length), 8-bit PCX (also into bare indices for player
// skins) and WAL textures. Every read is checked against the file's end.
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/image.h"
#include "host/palette.h"

// Turns a TGA, PCX or WAL file held in memory into a newly allocated picture of four bytes per
// pixel. Each loader checks the header, takes its block from the temporary pool and then publishes
// the size in Image_Width and Image_Height, which go together with the returned pointer. PCX and
// WAL store palette indices, expanded through the colours at the file's tail in the one case and
// Palette_Complete in the other. Image_LoadPCXIndexed shares the PCX header check but fills the
// caller's buffer with bare indices. A null or false result means the file was refused or memory
// ran out.
enum : int { IMAGE_MAX_SIZE = 4096 };

// The cast to uint16_t keeps a stored word in 0 to 65535: the bytes 00 80 read as 32768, not as a
// negative size.
static unsigned int Image_ReadU16(const unsigned char* p) { return static_cast<uint16_t>(Bytes_LittleShort(p)); }

// ---- TGA ----

struct TargaHeader {
  unsigned int id_length, colormap_type, image_type;
  unsigned int colormap_index, colormap_length, colormap_size;
  unsigned int x_origin, y_origin, width, height;
  unsigned int pixel_size, attributes;
};

enum : size_t { TGA_HEADER_SIZE = 18 };

static void Image_PrintTargaHeader(const TargaHeader* h) {
  Con_PrintFormat(
      "TargaHeader:\nuint8 id_length = %i;\nuint8 colormap_type = %i;\nuint8 image_type = %i;\nuint16 "
      "colormap_index = %i;\nuint16 colormap_length = %i;\nuint8 colormap_size = %i;\nuint16 x_origin = "
      "%i;\nuint16 y_origin = %i;\nuint16 width = %i;\nuint16 height = %i;\nuint8 pixel_size = %i;\nuint8 "
      "attributes = %i;\n",
      h->id_length, h->colormap_type, h->image_type, h->colormap_index, h->colormap_length, h->colormap_size,
      h->x_origin, h->y_origin, h->width, h->height, h->pixel_size, h->attributes);
}

// Gives LoadTGA one expression for refusing a file: the reason, then the header fields, then the
// null to pass on. It frees nothing, so it is for use before the image is allocated.
static unsigned char* Image_TargaRefuse(const TargaHeader* h, const char* message) {
  Con_PrintText(message);
  Image_PrintTargaHeader(h);
  return nullptr;
}

// Converts one stored pixel to BGRA.
static void Image_TargaPixel(const unsigned char* in, int bytesperpixel, bool keepalpha,
                             const unsigned char* palette, unsigned char* out) {
  // A one-byte pixel is an index into 256 entries of four bytes, so it cannot reach past the
  // table. The entry's own alpha is copied and keepalpha plays no part.
  if (bytesperpixel == 1) {
    memcpy(out, palette + in[0] * 4, 4);
  } else {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    // The fourth byte counts as alpha only when the header declared alpha bits; otherwise a 32-bit
    // pixel comes out opaque.
    out[3] = (bytesperpixel == 4 && keepalpha) ? in[3] : 255;
  }
}

unsigned char* LoadTGA(const unsigned char* data, size_t size) {
  // The header reads below depend on this: all 18 bytes and at least one more must be present.
  if (size < TGA_HEADER_SIZE + 1) return nullptr;
  TargaHeader h;
  h.id_length = data[0];
  h.colormap_type = data[1];
  h.image_type = data[2];
  h.colormap_index = Image_ReadU16(data + 3);
  h.colormap_length = Image_ReadU16(data + 5);
  h.colormap_size = data[7];
  h.x_origin = Image_ReadU16(data + 8);
  h.y_origin = Image_ReadU16(data + 10);
  h.width = Image_ReadU16(data + 12);
  h.height = Image_ReadU16(data + 14);
  h.pixel_size = data[16];
  h.attributes = data[17];

  if (h.width == 0 || h.height == 0 || h.width > IMAGE_MAX_SIZE || h.height > IMAGE_MAX_SIZE)
    return Image_TargaRefuse(&h, "LoadTGA: invalid size\n");

  size_t pos = TGA_HEADER_SIZE + h.id_length;
  // Starts as zeros, so an index beyond the entries the file supplies gives a fully transparent
  // black pixel.
  unsigned char palette[256 * 4] = {};
  if (h.colormap_type) {
    if (h.colormap_length > 256)
      return Image_TargaRefuse(&h, "LoadTGA: only up to 256 colormap_length supported\n");
    if (h.colormap_index)
      return Image_TargaRefuse(&h, "LoadTGA: colormap_index not supported\n");
    if (h.colormap_size != 24 && h.colormap_size != 32)
      return Image_TargaRefuse(&h, "LoadTGA: Only 32 and 24 bit colormap_size supported\n");
  }
  size_t entrybytes = h.colormap_type ? h.colormap_size / 8 : 0;
  size_t mapbytes = entrybytes * h.colormap_length;
  // The sum stays small (at most 18 + 255 + 256 * 4 = 1297), so it cannot wrap. Once this passes,
  // the pixel pointer set up later cannot start beyond the end.
  if (pos + mapbytes > size) {
    Con_PrintText("LoadTGA: file too short for its header and colormap\n");
    return nullptr;
  }
  // Entries are stored blue first, as the output is, so they copy straight across; three-byte
  // entries become opaque.
  for (size_t i = 0; i < (h.colormap_type ? h.colormap_length : 0); i++) {
    const unsigned char* e = data + pos + i * entrybytes;
    palette[i * 4 + 0] = e[0];
    palette[i * 4 + 1] = e[1];
    palette[i * 4 + 2] = e[2];
    palette[i * 4 + 3] = entrybytes == 4 ? e[3] : 255;
  }
  pos += mapbytes;

  // Bit 3 marks run-length data. Clearing it lets types 9, 10 and 11 share the checks of 1, 2 and
  // 3; the bit is looked at again when the pixels are read.
  switch (h.image_type & ~8u) {
    case 2:
      if (h.pixel_size != 24 && h.pixel_size != 32)
        return Image_TargaRefuse(
            &h, "LoadTGA: only 24bit and 32bit pixel sizes supported for type 2 and type 10 images\n");
      break;
    case 3:
      // Grey pictures are decoded as indexed ones through a ramp in which entry i is the grey i.
      // It replaces any colormap the file had.
      for (int i = 0; i < 256; i++) {
        palette[i * 4 + 0] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<unsigned char>(i);
        palette[i * 4 + 3] = 255;
      }
      [[fallthrough]];
    case 1:
      if (h.pixel_size != 8)
        return Image_TargaRefuse(&h, "LoadTGA: only 8bit pixel size for type 1, 3, 9, and 11 images supported\n");
      break;
    default:
      Con_PrintFormat("LoadTGA: Only type 1, 2, 3, 9, 10, and 11 targa RGB images supported, image_type = %i\n",
                      h.image_type);
      Image_PrintTargaHeader(&h);
      return nullptr;
  }
  if (h.attributes & 0x10) {
    Con_PrintText(
        "LoadTGA: origin must be in top left or bottom left, top right and bottom right are not supported\n");
    return nullptr;
  }
  unsigned int alphabits = h.attributes & 15;
  if (alphabits != 0 && alphabits != 8) {
    Con_PrintText("LoadTGA: only 0 or 8 attribute (alpha) bits supported\n");
    return nullptr;
  }

  int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
  size_t rowbytes = static_cast<size_t>(width) * 4;
  unsigned char* image = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, rowbytes * height));
  if (!image) {
    Con_PrintFormat("LoadTGA: not enough memory for %i by %i image\n", width, height);
    return nullptr;
  }
  // Published only after the allocation succeeded, so a refused file leaves the previous values in
  // place.
  Image_Width = width;
  Image_Height = height;

  // Bit 5 means the first stored row is the top one. Otherwise rows fill from the bottom: with
  // height 4, stored row 0 goes to output row 3.
  bool toptobottom = (h.attributes & 0x20) != 0;
  bool keepalpha = alphabits == 8;
  int bpp = static_cast<int>(h.pixel_size / 8);
  const unsigned char* end = data + size;
  const unsigned char* in = data + pos;

  if (!(h.image_type & 8)) {
    // Plain data has a known length, so one check covers the whole picture. If the data falls
    // short, no pixel is decoded and the image is returned as it was allocated, not null.
    if (static_cast<size_t>(end - in) < static_cast<size_t>(width) * height * bpp) return image;
    for (int r = 0; r < height; r++) {
      unsigned char* out = image + rowbytes * (toptobottom ? r : height - 1 - r);
      for (int x = 0; x < width; x++, in += bpp, out += 4) Image_TargaPixel(in, bpp, keepalpha, palette, out);
    }
    return image;
  }

  // Packets may not cross a row's end. After a bad packet the next row resumes at the byte
  // following that packet's head byte, and once the input is used up the remaining rows are left
  // unwritten.
  for (int r = 0; r < height; r++) {
    unsigned char* out = image + rowbytes * (toptobottom ? r : height - 1 - r);
    int x = 0;
    while (x < width && in < end) {
      // The low seven bits hold the count less one and the top bit picks the kind: 0x83 repeats
      // one pixel 4 times, 0x03 is followed by 4 separate pixels.
      int count = (*in & 127) + 1;
      bool repeat = (*in & 128) != 0;
      in++;
      size_t needed = repeat ? bpp : static_cast<size_t>(count) * bpp;
      // A packet that runs past the data or the row ends this row.
      if (static_cast<size_t>(end - in) < needed || x + count > width) break;
      if (repeat) {
        unsigned char pixel[4];
        Image_TargaPixel(in, bpp, keepalpha, palette, pixel);
        in += bpp;
        for (int i = 0; i < count; i++, x++) memcpy(out + x * 4, pixel, 4);
      } else {
        for (int i = 0; i < count; i++, x++, in += bpp) Image_TargaPixel(in, bpp, keepalpha, palette, out + x * 4);
      }
    }
  }
  return image;
}

// ---- PCX ----

enum : size_t { PCX_HEADER_SIZE = 128, PCX_PALETTE_SIZE = 768 };

// Checks the header and gives the picture's size and the bytes each row
// stores (writers pad rows to an even length); false for a bad file.
static bool Image_ReadPCXHeader(const unsigned char* data, size_t size, int* width, int* height, int* rowbytes) {
  // This minimum of 896 bytes lets both PCX readers step back over the palette from the file's end
  // without passing the start of the pixel data.
  if (size < PCX_HEADER_SIZE + PCX_PALETTE_SIZE) return false;
  if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[3] != 8) return false;
  // The header stores the first and last column, both included, so 0 to 319 gives 320. Working in
  // int makes a last column that lies before the first come out below 1 and be refused.
  int w = static_cast<int>(Image_ReadU16(data + 8)) - static_cast<int>(Image_ReadU16(data + 4)) + 1;
  int h = static_cast<int>(Image_ReadU16(data + 10)) - static_cast<int>(Image_ReadU16(data + 6)) + 1;
  if (w < 1 || h < 1 || w > IMAGE_MAX_SIZE || h > IMAGE_MAX_SIZE) return false;
  *width = w;
  *height = h;
  // A stored row length below the picture's width is raised to it, so a row always decodes to at
  // least width bytes.
  int stored = static_cast<int>(Image_ReadU16(data + 66));
  *rowbytes = stored > w ? stored : w;
  return true;
}

unsigned char* LoadPCX(const unsigned char* data, size_t size) {
  int width, height, rowbytes;
  if (!Image_ReadPCXHeader(data, size, &width, &height, &rowbytes)) {
    Con_PrintText("Bad pcx file\n");
    return nullptr;
  }
  size_t pixels = static_cast<size_t>(width) * height;
  unsigned char* image = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, pixels * 4));
  if (!image) {
    Con_PrintFormat("LoadPCX: not enough memory for %i by %i image\n", width, height);
    return nullptr;
  }
  Image_Width = width;
  Image_Height = height;

  // Indices go to the last quarter, so expanding forwards never overwrites
  // an index not yet read.
  unsigned char* indices = image + pixels * 3;
  const unsigned char* in = data + PCX_HEADER_SIZE;
  const unsigned char* end = data + size - PCX_PALETTE_SIZE;
  // Decoding runs to rowbytes but keeps only the first width bytes, which swallows the padding. A
  // run longer than the rest of the row is cut there and does not carry over into the next one.
  for (int y = 0; y < height && in < end; y++) {
    unsigned char* row = indices + static_cast<size_t>(y) * width;
    int x = 0;
    while (x < rowbytes && in < end) {
      unsigned char c = *in++;
      // Bytes from 192 up carry a run length in their low six bits: C5 07 writes the index 7 five
      // times. An index of 192 or more can therefore be stored only as a run.
      if (c >= 192) {
        if (in >= end) break;
        unsigned char value = *in++;
        for (int n = c & 63; n > 0 && x < rowbytes; n--, x++)
          if (x < width) row[x] = value;
      } else {
        if (x < width) row[x] = c;
        x++;
      }
    }
  }

  // The last 768 bytes hold 256 colours of three bytes, so end is both the limit of the pixel data
  // and the start of the palette.
  const unsigned char* palette = end;
  for (size_t i = 0; i < pixels; i++) {
    const unsigned char* rgb = palette + indices[i] * 3;
    unsigned char* out = image + i * 4;
    unsigned char r = rgb[0], g = rgb[1], b = rgb[2];
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = 255;
  }
  return image;
}

// Stricter than LoadPCX: a row cut short by the end of the data, or a run crossing a row's end,
// fails the call, by which time indices may be partly filled. Data that ends exactly between two
// rows still succeeds. A picture larger than the requested size is cropped. The requested size,
// not the file's, goes to Image_Width and Image_Height, even when the header is refused.
bool Image_LoadPCXIndexed(const unsigned char* data, size_t size, unsigned char* indices, int outwidth,
                          int outheight) {
  Image_Width = outwidth;
  Image_Height = outheight;
  int width, height, rowbytes;
  if (!Image_ReadPCXHeader(data, size, &width, &height, &rowbytes)) return false;
  // Rows and columns the file lacks are 0.
  memset(indices, 0, static_cast<size_t>(outwidth) * outheight);
  const unsigned char* in = data + PCX_HEADER_SIZE;
  const unsigned char* end = data + size - PCX_PALETTE_SIZE;
  for (int y = 0; y < outheight && in < end; y++) {
    if (y >= height) continue;
    unsigned char* row = indices + static_cast<size_t>(y) * outwidth;
    int x = 0;
    while (x < rowbytes) {
      if (in >= end) return false;
      unsigned char c = *in++;
      if (c >= 192) {
        if (in >= end) return false;
        unsigned char value = *in++;
        int n = c & 63;
        if (x + n > rowbytes) return false;
        for (; n > 0; n--, x++)
          if (x < outwidth && x < width) row[x] = value;
      } else {
        if (x < outwidth && x < width) row[x] = c;
        x++;
      }
    }
  }
  return true;
}

// ---- WAL ----

enum : size_t { WAL_HEADER_SIZE = 100 };
enum : size_t { WAL_WIDTH = 32, WAL_HEIGHT = 36, WAL_PIXELS = 40 };  // PIXELS: where the first mip level starts

unsigned char* LoadWAL(const unsigned char* data, size_t size) {
  if (size < WAL_HEADER_SIZE) {
    Con_PrintText("LoadWAL: invalid WAL file\n");
    return nullptr;
  }
  int32_t width = Bytes_LittleLong(data + WAL_WIDTH);
  int32_t height = Bytes_LittleLong(data + WAL_HEIGHT);
  if (width < 1 || height < 1 || width > IMAGE_MAX_SIZE || height > IMAGE_MAX_SIZE) {
    Con_PrintFormat("LoadWAL: invalid size %ix%i\n", width, height);
    return nullptr;
  }
  // Going through uint32_t first keeps an offset with its top bit set positive, and 64-bit
  // arithmetic keeps offset + pixels from wrapping before the comparison.
  uint64_t offset = static_cast<uint32_t>(Bytes_LittleLong(data + WAL_PIXELS));
  uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The offset counts from the start of the file, header included.
  if (static_cast<uint64_t>(size) < offset + pixels) {
    Con_PrintText("LoadWAL: invalid WAL file\n");
    return nullptr;
  }
  unsigned char* image = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(pixels) * 4));
  if (!image) {
    Con_PrintFormat("LoadWAL: not enough memory for %i by %i image\n", width, height);
    return nullptr;
  }
  Image_Width = width;
  Image_Height = height;
  // The cast loses nothing, since the size limits allow at most 4096 * 4096 = 16777216 pixels.
  Image_PaletteToBGRA(data + offset, image, static_cast<int>(pixels), Palette_Complete);
  return image;
}
