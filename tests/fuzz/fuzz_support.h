// What every fuzz target shares: start-up of the engine as the program has
// it before the code under test runs (once per process, console output kept
// off the terminal), the return to that state after each input, and a
// reader that splits one fuzz input into the parameters of a call and the
// data it parses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Starts memory, commands, console, the standard variables and the file
// system, in host start-up order, as the program started with "-nohome
// -basedir" on a scratch directory of the process (removed at exit): the
// search path holds the game's empty base directory, where everything an
// input writes lands. Console lines still go to the console store; they
// reach the terminal only with NF_FUZZ_VERBOSE set in the environment.
void Fuzz_StartCore();

// What the program starts for every game, in host start-up order: the
// network, the program machine's commands, the model cache, the world and
// the server module, its records cleared. Once per process; the server's
// slots (those of svs.clients), program and level are then part of what
// Fuzz_RestoreStart puts back.
void Fuzz_StartServer();

// Fuzz_StartServer and the client as the program starts it, without a
// window: CL_InitClient (its pools, scene, parser, the screen's and the
// input's variables, its hooks), disconnected. Once per process; the
// client's records are then part of what Fuzz_RestoreStart puts back.
void Fuzz_StartClient();

// Takes the state every input starts from: each variable's value, flags and
// default, the search path, the game directories, the write directory's
// entries and, once started, the client's records. Called once, at the end
// of a target's own set-up; later calls do nothing.
void Fuzz_MarkStart();

// Puts back what one input can leave for the next: closes the server's
// slots and unloads its program, disconnects the client
// (downloads, uploads, demo, client program, connection) and restores its
// records, unloads the models, restores the variables, the game directories
// and the search path, removes what was written, and empties the command
// buffer, the deferred commands and the aliases.
void Fuzz_RestoreStart();

// A file of the given name whose contents live in memory: a memory file
// reached through a link of that name in a scratch directory. Returns the
// link's path; Fuzz_FillMemoryFile replaces its contents.
std::string Fuzz_MemoryFile(const char* name);
void Fuzz_FillMemoryFile(const uint8_t* data, size_t size);
// The scratch directory of the memory file, ending in '/'.
std::string Fuzz_MemoryFileDirectory();
// Mounts that directory as a game directory, as the program's search path
// holds a mod's files.
void Fuzz_MountMemoryFileDirectory();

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
