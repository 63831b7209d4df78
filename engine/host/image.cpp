// Loading pictures by name: the per-game-mode lists of path patterns and
// decoders, the JPEG alpha companion, automatic transparent-pixel fixing and
// sRGB conversion; textures from picture files; the TGA writers and the
// fixtrans command.
#include "host/image.h"

#include <strings.h>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "render/render.h"

// Finds a picture by trying a list of path patterns in order until a file both exists and decodes.
// Image_LoadPixels chooses the list, then may merge a JPEG's alpha companion, repair transparent
// colours and convert to linear, in that order. The size travels beside the pixels in Image_Width
// and Image_Height, which a further decode overwrites, so steps that decode again must restore
// them. Image_LoadTextureFile turns the result into a texture, while Image_FixTrans_f runs loading
// and repair over a file search and writes TGA files.
int Image_Width;
int Image_Height;

// Room for 127 characters and the terminator; longer names are cut.
enum : size_t { IMAGE_NAME_SIZE = 128 };

// One row of a search list. Rows are tried from the top, so their order is the precedence, and a
// null pattern ends the list.
struct ImageFormat {
  const char* pattern;  // one "%s" for the base name
  ImageDecoder decode;
};

static const ImageFormat image_override_list[] = {
    {"override/%s.tga", LoadTGA}, {"override/%s.png", PNG_LoadImage}, {"override/%s.jpg", JPEG_LoadImage},
    {"override/%s.pcx", LoadPCX}, {"%s.tga", LoadTGA},                {"%s.png", PNG_LoadImage},
    {"%s.jpg", JPEG_LoadImage},   {"%s.pcx", LoadPCX},                {nullptr, nullptr},
};
static const ImageFormat image_texturemap_list[] = {
    {"%s.tga", LoadTGA},
    {"%s.jpg", JPEG_LoadImage},
    {"texturemaps/%s.tga", LoadTGA},
    {"texturemaps/%s.jpg", JPEG_LoadImage},
    {nullptr, nullptr},
};
// The one list that accepts WAL files, and as its last resort.
static const ImageFormat image_textures_list[] = {
    {"%s.tga", LoadTGA}, {"%s.png", PNG_LoadImage}, {"%s.jpg", JPEG_LoadImage},
    {"%s.pcx", LoadPCX}, {"%s.wal", LoadWAL},       {nullptr, nullptr},
};
static const ImageFormat image_gfx_list[] = {
    {"%s.tga", LoadTGA}, {"%s.png", PNG_LoadImage}, {"%s.jpg", JPEG_LoadImage}, {"%s.pcx", LoadPCX},
    {nullptr, nullptr},
};
// For names without a directory, which are also looked for below textures/: sky1 is tried as
// override/sky1.tga, later as textures/sky1.tga, then as sky1.tga.
static const ImageFormat image_barename_list[] = {
    {"override/%s.tga", LoadTGA}, {"override/%s.png", PNG_LoadImage}, {"override/%s.jpg", JPEG_LoadImage},
    {"textures/%s.tga", LoadTGA}, {"textures/%s.png", PNG_LoadImage}, {"textures/%s.jpg", JPEG_LoadImage},
    {"%s.tga", LoadTGA},          {"%s.png", PNG_LoadImage},          {"%s.jpg", JPEG_LoadImage},
    {"%s.pcx", LoadPCX},          {nullptr, nullptr},
};
static const ImageFormat image_other_list[] = {
    {"%s.tga", LoadTGA}, {"%s.png", PNG_LoadImage}, {"%s.jpg", JPEG_LoadImage}, {"%s.pcx", LoadPCX},
    {nullptr, nullptr},
};

// A console variable registered by another part of the engine, or its
// default while it is not registered.
static float Image_CvarValue(const char* name, float fallback) {
  return Cvar_Lookup(name) ? Cvar_ValueOf(name) : fallback;
}

void Image_DropImageExtension(const char* in, char* out, size_t size) {
  if (!size) return;
  // The dot is searched for after the last slash, so one in a directory name is not taken for an
  // extension: maps.old/rock stays whole. The comparison below is case-sensitive, so rock.TGA
  // keeps its ending.
  const char* slash = strrchr(in, '/');
  const char* dot = strrchr(slash ? slash : in, '.');
  size_t length = strlen(in);
  if (dot) {
    const char* ext = dot + 1;
    if (!strcmp(ext, "tga") || !strcmp(ext, "pcx") || !strcmp(ext, "lmp") || !strcmp(ext, "png") ||
        !strcmp(ext, "jpg"))
      length = static_cast<size_t>(dot - in);
  }
  if (length > size - 1) length = size - 1;
  memcpy(out, in, length);
  out[length] = 0;
}

// The game mode outranks the name. Otherwise the first directory decides, ignoring case:
// Textures/wall gets image_textures_list, maps/box gets image_other_list, and conback, having no
// slash, gets image_barename_list.
static const ImageFormat* Image_ChooseList(const char* basename) {
  if (game_mode == GAME_DUSKMERE) return image_override_list;
  if (game_mode == GAME_GMORVO) return image_texturemap_list;
  const char* slash = strchr(basename, '/');
  if (slash) {
    char firstdir[IMAGE_NAME_SIZE];
    size_t length = static_cast<size_t>(slash - basename);
    if (length > sizeof(firstdir) - 1) length = sizeof(firstdir) - 1;
    memcpy(firstdir, basename, length);
    firstdir[length] = 0;
    if (!strcasecmp(firstdir, "textures")) return image_textures_list;
    if (!strcasecmp(firstdir, "gfx")) return image_gfx_list;
    return image_other_list;
  }
  return image_barename_list;
}

// Loads and decodes one file of the search path; null when it is missing or
// does not decode (reported as a developer line).
static unsigned char* Image_TryFile(const char* path, ImageDecoder decode, bool* exists) {
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, &filesize);
  *exists = data != nullptr;
  if (!data) return nullptr;
  unsigned char* pixels = decode(data, static_cast<size_t>(filesize));
  // The file's bytes are released whether or not the decode succeeded; the pixels are a separate
  // block.
  MEM_FREE(data);
  return pixels;
}

// Looks for the companion through the same pattern that found the picture: with %s.jpg and
// textures/fence it tries textures/fence_alpha.jpg. A missing companion, or one of another size,
// leaves the pixels as they were.
static void Image_ApplyJPEGAlpha(const char* pattern, const char* basename, unsigned char* pixels) {
  int width = Image_Width, height = Image_Height;
  char alphaname[IMAGE_NAME_SIZE], path[IMAGE_NAME_SIZE];
  Text_Snprintf(alphaname, sizeof(alphaname), "%s_alpha", basename);
  Text_Snprintf(path, sizeof(path), pattern, alphaname);
  bool exists;
  unsigned char* alpha = Image_TryFile(path, JPEG_LoadImage, &exists);
  if (alpha && Image_Width == width && Image_Height == height) Image_AlphaFromFirstChannel(pixels, alpha, width, height);
  if (alpha) MEM_FREE(alpha);
  // Decoding the companion overwrote the globals, and the caller still needs the size of the main
  // picture.
  Image_Width = width;
  Image_Height = height;
}

// "fixtrans/<path without image extension>.tga"
static void Image_FixTransName(const char* path, char* out, size_t size) {
  char stem[IMAGE_NAME_SIZE];
  Image_DropImageExtension(path, stem, sizeof(stem));
  Text_Snprintf(out, size, "fixtrans/%s.tga", stem);
}

unsigned char* Image_LoadPixels(const char* name, bool complain, bool allowfixtrans, bool tolinear) {
  if (developer_texturelogging.integer) Con_AppendToFile("textures.log", "%s\n", name);

  char basename[IMAGE_NAME_SIZE];
  Image_DropImageExtension(name, basename, sizeof(basename));
  // Some file systems do not allow an asterisk in a file name, so *water is looked up as #water.
  // The log and the failure message keep the name as given.
  for (char* p = basename; *p; p++)
    if (*p == '*') *p = '#';

  const ImageFormat* list = Image_ChooseList(basename);
  for (const ImageFormat* row = list; row->pattern; row++) {
    char path[IMAGE_NAME_SIZE];
    Text_Snprintf(path, sizeof(path), row->pattern, basename);
    bool exists;
    unsigned char* pixels = Image_TryFile(path, row->decode, &exists);
    // A missing file is passed over silently, while one that fails to decode is reported below.
    // Both lead on to the next row, so a damaged TGA can still be replaced by a PNG.
    if (!exists) continue;
    if (pixels && row->decode == JPEG_LoadImage) Image_ApplyJPEGAlpha(row->pattern, basename, pixels);
    if (!pixels) {
      if (developer.integer) Con_DevPrintFormat("Error loading image %s (file loaded but decode failed)\n", path);
      continue;
    }
    if (developer_loading.integer) Con_DevPrintFormat("loaded image %s (%dx%d)\n", path, Image_Width, Image_Height);
    int fixtrans = Math_TruncToInt(Image_CvarValue("r_fixtrans_auto", 0));
    if (allowfixtrans && fixtrans) {
      int width = Image_Width, height = Image_Height;
      int changed = Image_FillTransparentColors(pixels, width, height);
      if (changed) {
        Con_PrintFormat("- had to fix %s (%d pixels changed)\n", path, changed);
        // A setting of 1 repairs the pixels in memory only; 2 or more also saves them, for example
        // textures/fence.png as fixtrans/textures/fence.tga.
        if (fixtrans >= 2) {
          char outname[IMAGE_NAME_SIZE + 16];
          Image_FixTransName(path, outname, sizeof(outname));
          if (Image_WriteTGA_BGRA(outname, width, height, pixels)) Con_PrintFormat("- %s written.\n", outname);
        }
      }
      Image_Width = width;
      Image_Height = height;
    }
    // Done last and in place, so a file written above still holds the colours in their original
    // encoding.
    if (tolinear) Image_MakeSRGBTables(pixels, pixels, Image_Width * Image_Height);
    return pixels;
  }

  if (complain) {
    char text[2048];
    Text_Snprintf(text, sizeof(text), "Couldn't load %s using ", name);
    int count = 0;
    while (list[count].pattern) count++;
    for (int i = 0; i < count; i++) {
      size_t used = strlen(text);
      // Picks the separator by position, giving a list of the form "a", "b" or "c". The pattern is
      // passed as an argument, so its own %s is printed literally.
      const char* form = i == 0 ? "\"%s\"" : i == count - 1 ? " or \"%s\".\n" : ", \"%s\"";
      Text_Snprintf(text + used, sizeof(text) - used, form, list[i].pattern);
    }
    Con_PrintText(text);
  }
  CL_LoadingKeepalive(false);
  return nullptr;
}

RenderTexture* Image_LoadTextureFile(TexturePool* pool, const char* name, bool complain, uint32_t textureflags,
                                     bool allowfixtrans, bool tolinear) {
  unsigned char* pixels = Image_LoadPixels(name, complain, allowfixtrans, tolinear);
  if (!pixels) return nullptr;
  RenderTexture* texture =
      R_CreateTexture2D(pool, name, Image_Width, Image_Height, pixels, TEXFMT_BGRA, textureflags, nullptr);
  // The pixels belong to this function and are no longer needed once the texture call has
  // returned, even if it returned null.
  MEM_FREE(pixels);
  return texture;
}

// ---- writers ----

static void Image_TargaWriteHeader(unsigned char* header, int width, int height, int pixelsize, int attributes) {
  memset(header, 0, 18);
  // Type 2 is uncompressed true colour. With the direction bits of byte 17 left clear, the rows
  // count from the bottom, so callers must supply them in that order.
  header[2] = 2;
  Bytes_StoreLittleShort(header + 12, static_cast<uint32_t>(width));
  Bytes_StoreLittleShort(header + 14, static_cast<uint32_t>(height));
  header[16] = static_cast<unsigned char>(pixelsize);
  header[17] = static_cast<unsigned char>(attributes);
}

bool Image_WriteTGA_RGB(const char* name, int width, int height, const unsigned char* pixels, unsigned char* work) {
  size_t bytes = static_cast<size_t>(width) * height * 3;
  Image_TargaWriteHeader(work, width, height, 24, 0);
  memcpy(work + 18, pixels, bytes);
  return FS_WriteFile(name, work, static_cast<int64_t>(18 + bytes));
}

bool Image_WriteTGA_BGRA(const char* name, int width, int height, const unsigned char* pixels) {
  // The header stores each side in 16 bits, so a larger one could not be represented.
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return false;
  size_t count = static_cast<size_t>(width) * height;
  // Sized for four bytes a pixel, though an opaque picture uses three. The write below therefore
  // takes its size from out: a 2 x 2 picture gives 18 + 12 = 30 bytes when opaque and 34 with
  // alpha.
  unsigned char* buffer = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, 18 + count * 4));
  if (!buffer) return false;
  bool opaque = true;
  // Stops at the first pixel that is not fully opaque, since one is enough to require the alpha
  // channel.
  for (size_t i = 0; i < count && opaque; i++) opaque = pixels[i * 4 + 3] == 255;
  Image_TargaWriteHeader(buffer, width, height, opaque ? 24 : 32, opaque ? 0 : 8);
  unsigned char* out = buffer + 18;
  size_t rowbytes = static_cast<size_t>(width) * 4;
  // The input runs top to bottom and the file bottom to top, so the last row is written first.
  for (int y = height - 1; y >= 0; y--) {
    const unsigned char* in = pixels + rowbytes * y;
    if (opaque) {
      for (int x = 0; x < width; x++, in += 4, out += 3) memcpy(out, in, 3);
    } else {
      memcpy(out, in, rowbytes);
      out += rowbytes;
    }
  }
  bool written = FS_WriteFile(name, buffer, out - buffer);
  MEM_FREE(buffer);
  return written;
}

// ---- fixtrans ----

void Image_FixTrans_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintFormat("Usage: %s imagefile\n", Cmd_ArgAt(0));
    return;
  }
  FileSearch* search = FS_SearchFiles(Cmd_ArgAt(1), true, true);
  if (!search) return;
  for (int i = 0; i < search->numfilenames; i++) {
    const char* name = search->filenames[i];
    Con_PrintFormat("Processing %s... ", name);
    // Automatic repair is off, or the pixels might arrive already fixed and count as unchanged.
    // Linear conversion is off so that the saved file keeps the source encoding.
    unsigned char* pixels = Image_LoadPixels(name, true, false, false);
    if (!pixels) break;
    int width = Image_Width, height = Image_Height;
    int changed = Image_FillTransparentColors(pixels, width, height);
    if (changed) {
      // The longest result is 9 characters of fixtrans/, 127 of stem, 4 of .tga and the
      // terminator, 141 in all, which fits the 144 bytes.
      char outname[IMAGE_NAME_SIZE + 16];
      Image_FixTransName(name, outname, sizeof(outname));
      if (Image_WriteTGA_BGRA(outname, width, height, pixels))
        Con_PrintFormat("%s written (%d pixels changed).\n", outname, changed);
      else
        Con_PrintFormat("could not write %s.\n", outname);
    } else {
      Con_PrintText("unchanged.\n");
    }
    MEM_FREE(pixels);
  }
  FS_FreeSearchResult(search);
}
