// The cache of client programs fetched from servers and demos: a copy lies
// in "dlcache/<name>.<size>.<crc>" and runs only while its SHA-256 is the one
// this client computed when it checked the copy against what the server
// announced, and only for that server (or in demos). The digests are kept in
// their own folder of the write directory, read from there alone, and no
// download may name it: size and CRC-16 are easily forged, so a digest a
// server wrote proves nothing, and a program one server made to match another
// program's size and CRC must not run on the other's games.
#include <strings.h>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sha256.h"
#include "core/text.h"
#include "fs/fs.h"
#include "net/net.h"
#include "server/server.h"

enum : size_t { PROGCACHE_PATH_SIZE = 320, PROGCACHE_RECORD_SIZE = 2 * SHA256_DIGEST_SIZE + 96 };

// Where a copy came from, as its record names it: " demo" for a demo's copy,
// which runs only in demos, else " server <address>" of the server it came from.
static void CL_ProgramCacheOrigin(bool fromdemo, char* origin, size_t size) {
  char address[64] = "";
  if (!fromdemo && cls.connection) KTNET_AddressToString(&cls.connection->peeraddress, address, sizeof(address), 1);
  if (fromdemo)
    Text_Snprintf(origin, size, " demo\n");
  else
    Text_Snprintf(origin, size, " server %s\n", address);
}

static void CL_ProgramCachePaths(const char* name, int64_t size, int crc, char* cached, char* digest) {
  Text_Snprintf(cached, PROGCACHE_PATH_SIZE, "dlcache/%s.%i.%i", name, static_cast<int>(size), crc);
  Text_Snprintf(digest, PROGCACHE_PATH_SIZE, "%s/%s.%i.%i", CL_PROGRAM_DIGEST_DIR, name, static_cast<int>(size), crc);
}

bool CL_CacheClientProgram(const char* name, const unsigned char* data, int64_t size, bool fromdemo) {
  const int crc = Crc16_Block(data, static_cast<size_t>(size));
  char cached[PROGCACHE_PATH_SIZE], digest[PROGCACHE_PATH_SIZE];
  CL_ProgramCachePaths(name, size, crc, cached, digest);
  Con_PrintFormat("Downloaded \"%s\" (%i bytes, %i CRC)\n", cached, static_cast<int>(size), crc);
  // Whatever lay there before is replaced, so the file is the one checked.
  if (!FS_WriteFile(cached, data, size)) return false;
  char record[PROGCACHE_RECORD_SIZE];
  Sha256_Hex(data, static_cast<size_t>(size), record);
  CL_ProgramCacheOrigin(fromdemo, record + 2 * SHA256_DIGEST_SIZE, sizeof(record) - 2 * SHA256_DIGEST_SIZE);
  return FS_WriteFile(digest, record, static_cast<int64_t>(strlen(record)));
}

unsigned char* CL_LoadCachedClientProgram(const char* name, int size, int crc, bool indemo, int64_t* sizeout) {
  *sizeout = 0;
  char cached[PROGCACHE_PATH_SIZE], digest[PROGCACHE_PATH_SIZE];
  CL_ProgramCachePaths(name, size, crc, cached, digest);
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile(cached, Mem_TemporaryPool, true, &filesize);
  if (!data) return nullptr;
  char record[PROGCACHE_RECORD_SIZE] = {};
  VFile* file = FS_OpenRealFile(digest, "rb", true);
  if (file) {
    FS_Read(file, record, static_cast<int64_t>(sizeof(record) - 1));
    FS_CloseFile(file);
  }
  char hex[2 * SHA256_DIGEST_SIZE + 1];
  Sha256_Hex(data, static_cast<size_t>(filesize), hex);
  const char* origin = record + 2 * SHA256_DIGEST_SIZE;
  char here[PROGCACHE_RECORD_SIZE];
  CL_ProgramCacheOrigin(false, here, sizeof(here));
  // A demo may run any copy this client checked; a game only its own server's.
  bool trusted = !memcmp(record, hex, 2 * SHA256_DIGEST_SIZE) &&
                 (indemo ? !strncmp(origin, " server ", 8) || !strcmp(origin, " demo\n")
                         : cls.connection && !sv.active && !strcmp(origin, here));
  if (!trusted) {
    Con_PrintFormat("\"%s\" is not a copy this client checked, ignored\n", cached);
    MEM_FREE(data);
    return nullptr;
  }
  *sizeout = filesize;
  return data;
}

bool CL_HasCachedClientProgram(const char* name, int size, int crc, bool indemo) {
  int64_t filesize;
  unsigned char* data = CL_LoadCachedClientProgram(name, size, crc, indemo, &filesize);
  if (data) MEM_FREE(data);
  return data != nullptr;
}
