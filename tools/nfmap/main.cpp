// nfmap command line: nfmap [-l out.lit] [-e] -o out.bsp in.map.txt
// (-e: external lightmaps of third-generation maps, written as
// out/lm_0000.tga ... beside out.bsp)
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "nfmap.h"

// Builds a map file from a text source. main checks the options, reads the input into memory and
// calls NfMap_Build, then prints the warnings and writes the map, the optional .lit file and any
// lightmap images in that order. Usage errors exit with 2, other failures with 1.
static bool ReadFile(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out->append(buffer, n);
  fclose(f);
  return true;
}

static bool WriteFile(const char* path, const std::vector<unsigned char>& data) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closes the file whether or not the write was complete, and reports errors that show only when
  // buffered data is flushed.
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  NfMapOptions options;
  const char* output = nullptr;
  const char* litpath = nullptr;
  const char* input = nullptr;
  // Also set by an option at the end of the line that lacks its value, and by a second input name.
  bool bad = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-l") && i + 1 < argc)
      litpath = argv[++i];
    else if (!strcmp(argv[i], "-e"))
      options.external_lightmaps = true;
    else if (!strcmp(argv[i], "-o") && i + 1 < argc)
      output = argv[++i];
    else if (argv[i][0] != '-' && !input)
      input = argv[i];
    else
      bad = true;
  }
  if (bad || !input || !output) {
    fprintf(stderr, "usage: nfmap [-l out.lit] [-e] -o out.bsp in.map.txt\n");
    return 2;
  }
  std::string source;
  if (!ReadFile(input, &source)) {
    fprintf(stderr, "nfmap: cannot read %s\n", input);
    return 1;
  }
  options.write_lit = litpath != nullptr;
  NfMapOutput map;
  std::string error;
  if (!NfMap_Build(source, input, options, &map, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const std::string& warning : map.warnings) fprintf(stderr, "warning: %s\n", warning.c_str());
  // Tested before the first write, so asking for a .lit file that the map doesn't produce leaves
  // no output behind.
  if (litpath && map.lit.empty()) {
    fprintf(stderr, "nfmap: a .lit file is only written for version 29 maps\n");
    return 1;
  }
  if (!WriteFile(output, map.bsp) || (litpath && !WriteFile(litpath, map.lit))) {
    fprintf(stderr, "nfmap: cannot write output\n");
    return 1;
  }
  if (!map.lightmap_images.empty()) {
    std::string dir = output;
    // maps/a.bsp gives the directory maps/a; a name without that ending is used unchanged.
    if (dir.size() > 4 && dir.compare(dir.size() - 4, 4, ".bsp") == 0) dir.resize(dir.size() - 4);
    // The result is ignored because the directory may exist already; if it can't be used, the
    // first WriteFile below fails.
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < map.lightmap_images.size(); i++) {
      char name[32];
      // Padded to four digits: image 12 becomes /lm_0012.tga.
      snprintf(name, sizeof(name), "/lm_%04zu.tga", i);
      if (!WriteFile((dir + name).c_str(), map.lightmap_images[i])) {
        fprintf(stderr, "nfmap: cannot write %s%s\n", dir.c_str(), name);
        return 1;
      }
    }
  }
  return 0;
}
