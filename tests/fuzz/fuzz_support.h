// What every fuzz target shares: start-up of the engine core (once per
// process, console output kept off the terminal) and a reader that splits
// one fuzz input into the parameters of a call and the data it parses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Starts memory, commands, console and the standard variables, in host
// start-up order. Console lines still go to the console store; they reach
// the terminal only with NF_FUZZ_VERBOSE set in the environment.
void Fuzz_StartCore();

// A file of the given name whose contents live in memory: a memory file
// reached through a link of that name in a scratch directory (removed at
// exit). Returns the link's path; Fuzz_FillMemoryFile replaces its contents.
std::string Fuzz_MemoryFile(const char* name);
void Fuzz_FillMemoryFile(const uint8_t* data, size_t size);
// The scratch directory of the memory file, ending in '/'.
std::string Fuzz_MemoryFileDirectory();

// Bytes of the temporary pool in use; a parser that returns must leave it
// as it found it (less what it returned to the caller).
size_t Fuzz_TemporaryBytes();

// Takes values from the front of an input; past its end every value is 0.
struct FuzzInput {
  const uint8_t* data;
  size_t size;

  uint8_t Byte() {
    if (!size) return 0;
    size--;
    return *data++;
  }
  uint16_t Short() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Long() { return Short() | static_cast<uint32_t>(Short()) << 16; }
  bool Flag() { return Byte() & 1; }
  // Up to the next NUL (dropped) or the end, as a text of its own.
  std::string Text() {
    const void* nul = size ? memchr(data, 0, size) : nullptr;
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    if (nul) Byte();
    return s;
  }
  // Everything left, NUL bytes included.
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data), size);
    data += size;
    size = 0;
    return s;
  }
};
