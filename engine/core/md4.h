// MD4 message digest (RFC 1320), the 32-bit block checksum folded from it,
// and HMAC (RFC 2104) over any digest with MD4_Digest's calling form.
// Not re-entrant: the transform and HMAC work in module-level storage.
#pragma once
#include <cstdint>

struct MD4State {
  uint32_t a, b, c, d;
  uint32_t count;  // message bytes hashed so far
};

enum : int { MD4_DIGEST_SIZE = 16, MD4_BLOCK_SIZE = 64 };

void MD4_Init(MD4State* state);
// Hashes one whole message, its padding and bit length included: a state
// takes exactly one message. Messages are bounded to under 512 MiB; a
// negative length hashes the empty message.
void MD4_Update(MD4State* state, const unsigned char* data, int32_t length);
void MD4_Final(MD4State* state, unsigned char out[MD4_DIGEST_SIZE]);
// Compresses one 64-byte block into the state of the running update.
void MD4_Transform(const unsigned char block[MD4_BLOCK_SIZE]);
void MD4_Digest(unsigned char* out, const unsigned char* data, int32_t length);
void MD4_BlockFullChecksum(const unsigned char* data, int32_t length, unsigned char out[MD4_DIGEST_SIZE]);
// The digest as four big-endian 32-bit words combined by exclusive or.
uint32_t MD4_BlockChecksum(const unsigned char* data, int32_t length);

// Writes hashlength bytes of the digest of data to out.
using HashFunction = void (*)(unsigned char* out, const unsigned char* data, int32_t length);
// out = HMAC(key, data). Returns 0 (out untouched) unless hashlength <= 32,
// blocklength <= 128, blocklength + datalength <= 4096 and no length is
// negative; the key may be of any length.
int HMAC_Digest(HashFunction hash, int hashlength, int blocklength, unsigned char* out, const unsigned char* data,
                int datalength, const unsigned char* key, int keylength);
