// nfasm command line: nfasm [-c crc | -m | -k] [-e enginefields] [-l out.lno] -o out.dat in.nfa
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "nfasm.h"

// Turns one text source into a program file and, with -l, a line-number file. main parses the
// options into NfAsmOptions, reads the whole input into memory, lets NfAsm_Assemble fill the
// output buffers and only then opens an output file, so a source with errors leaves existing
// outputs alone. It exits with 2 for bad usage and 1 for read, assembly or write errors.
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
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered data may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  NfAsmOptions options;
  const char* output = nullptr;
  const char* lnopath = nullptr;
  const char* input = nullptr;
  // An option without its value, an unknown option or a second input name falls through to the
  // last branch, which clears both paths and ends the loop, so the usage text follows.
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-c") && i + 1 < argc) options.crc = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-m")) options.menu = true;
    else if (!strcmp(argv[i], "-k")) options.client = true;
    else if (!strcmp(argv[i], "-e") && i + 1 < argc) options.lno_extra_fields = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-l") && i + 1 < argc) lnopath = argv[++i];
    else if (!strcmp(argv[i], "-o") && i + 1 < argc) output = argv[++i];
    else if (argv[i][0] != '-' && !input) input = argv[i];
    else input = nullptr, output = nullptr, i = argc;
  }
  if (!input || !output) {
    fprintf(stderr, "usage: nfasm [-c crc | -m | -k] [-e enginefields] [-l out.lno] -o out.dat in.nfa\n");
    return 2;
  }
  std::string source;
  if (!ReadFile(input, &source)) {
    fprintf(stderr, "nfasm: cannot read %s\n", input);
    return 1;
  }
  std::vector<unsigned char> program, lno;
  std::string error;
  if (!NfAsm_Assemble(source, input, options, &program, lnopath ? &lno : nullptr, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!WriteFile(output, program) || (lnopath && !WriteFile(lnopath, lno))) {
    fprintf(stderr, "nfasm: cannot write output\n");
    return 1;
  }
  return 0;
}
