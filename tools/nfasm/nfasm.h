// nfasm: assembles the readable text form of a game-logic program into a
// version-6 program file (and optionally its line-number file). A fixture
// tool for tests and the bundled sample game; see README.md for the syntax.
#pragma once
#include <string>
#include <vector>

struct NfAsmOptions {
  int crc = 0;               // header CRC written into the file
  int lno_extra_fields = 0;  // engine fields the loader will append (line file check)
  bool menu = false;         // a menu program: CRC 10020 and the functions the engine requires
  bool client = false;       // a client program: CRC 52195, the fixed words and the required functions
};

// The functions the engine refuses a menu program without, in its order.
inline const char* const nfasm_menu_functions[] = {"m_init", "m_keydown", "m_draw", "m_toggle", "m_shutdown"};
constexpr int NFASM_MENU_CRC = 10020;

// The functions the engine refuses a client program without, in its order.
inline const char* const nfasm_client_functions[] = {"CSMC_Init", "CSMC_InputEvent", "CSMC_UpdateView",
                                                     "CSMC_ConsoleCommand"};
constexpr int NFASM_CLIENT_CRC = 52195;
// Declarations a client program starts with: its system globals at words 28
// to 85 and its first 52 entity-field words, in the places the checksum
// fixes (the program's own globals and fields follow them).
extern const char nfasm_client_preamble[];

// Returns true with the program (and line-number file when lno is given);
// on failure returns false with "name:line: message" in error.
bool NfAsm_Assemble(const std::string& source, const std::string& sourcename, const NfAsmOptions& options,
                    std::vector<unsigned char>* program, std::vector<unsigned char>* lno, std::string* error);
