// nfmap: builds a first-generation map file (version 29 or 30) or a
// third-generation one (version 46 or 47) from a short text description of
// axis-aligned rooms, boxes, liquids, doors, platforms, lights, entities and
// (third generation) curved patches. A fixture tool for tests and the bundled sample game;
// see README.md for the description syntax.
#pragma once
#include <string>
#include <vector>

struct NfMapOptions {
  bool write_lit = false;  // also produce the coloured-light side file (version 29 maps)
  bool external_lightmaps = false;  // versions 46 and 47: lightmaps as images, not in the file
};

struct NfMapOutput {
  std::vector<unsigned char> bsp;
  std::vector<unsigned char> lit;     // filled when asked for and the map is version 29
  // External lightmaps, when asked for: TGA files lm_0000.tga, lm_0001.tga,
  // ... that belong in maps/<map name>/ beside the map.
  std::vector<std::vector<unsigned char>> lightmap_images;
  std::vector<std::string> warnings;  // "name:line: message" for things dropped or adjusted
};

// Returns true with the map; on failure false with "name:line: message" (or
// "name: message") in error.
bool NfMap_Build(const std::string& source, const std::string& sourcename, const NfMapOptions& options,
                 NfMapOutput* output, std::string* error);
