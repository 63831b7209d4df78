// nfasm: assembles the readable text form of a game-logic program into a
// version-6 program file (and optionally its line-number file). A fixture
// tool for tests and the bundled sample game; see README.md for the syntax.
#pragma once
#include <string>
#include <vector>

struct NfAsmOptions {
  int crc = 0;               // header CRC written into the file
  int lno_extra_fields = 0;  // engine fields the loader will append (line file check)
};

// Returns true with the program (and line-number file when lno is given);
// on failure returns false with "name:line: message" in error.
bool NfAsm_Assemble(const std::string& source, const std::string& sourcename, const NfAsmOptions& options,
                    std::vector<unsigned char>* program, std::vector<unsigned char>* lno, std::string* error);
