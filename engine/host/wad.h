// WAD files: the lumps of "gfx.wad" (WAD2) and the textures of WAD3 files.
// Lump and texture names are compared in lower case, at most 16 characters.
#pragma once
#include <cstddef>

// The lump's data inside the loaded gfx.wad, or null; the first call loads
// "gfx.wad" through the search path. The lump's size goes to size when given.
unsigned char* W_LumpByName(const char* name, size_t* size = nullptr);

// Opens a WAD3 file of the search path and adds its textures to the set
// W_GetTexture searches; complain reports a missing file.
void W_LoadTextureWadFile(const char* filename, bool complain);

// BGRA pixels in the temporary pool (Image_Width and Image_Height set), or
// null; a name found in no WAD3 file sets both sizes to 0.
unsigned char* W_GetTexture(const char* name);

// Converts a miptex lump as it is stored in a file (little-endian header:
// name, width, height, four mip offsets; its own palette after the mips) of
// size bytes into BGRA pixels; null when the lump is malformed.
unsigned char* W_ConvertMiptex(const unsigned char* lump, size_t size);

// Forgets gfx.wad and every WAD3 file, so the next use reads them again.
void W_FreeAllWads();
