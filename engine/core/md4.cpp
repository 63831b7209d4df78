// MD4 (RFC 1320) and HMAC (RFC 2104). MD4 is little-endian by definition:
// words are assembled from bytes, never read through a cast, so the digest is
// the same on every processor.
#include "core/md4.h"

#include <cstring>

// Computes MD4 digests, a 32-bit checksum folded from them, and HMAC over a hash function supplied
// by the caller. MD4_Digest runs MD4_Init, MD4_Update and MD4_Final in that order; the update also
// pads, so it takes a whole message in one call. MD4_Transform finds its state through a shared
// pointer, and HMAC_Digest builds its messages in static buffers, so calls must not overlap
// between threads.
static MD4State* md4_current;  // the state the transform works on

static uint32_t LoadLittle32(const unsigned char* p) {
  // Each byte is widened before its shift, so a high top byte never reaches a sign bit. Bytes 01
  // 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

static void StoreLittle32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// s must lie between 1 and 31, since a shift by 32 is undefined; the tables below use 3 to 19.
static uint32_t Rotl(uint32_t v, int s) { return v << s | v >> (32 - s); }
// Picks bits from y where x is 1 and from z where x is 0.
static uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Each bit is the majority of the three inputs.
static uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
static uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void MD4_Init(MD4State* state) {
  state->a = 0x67452301u;
  state->b = 0xefcdab89u;
  state->c = 0x98badcfeu;
  state->d = 0x10325476u;
  state->count = 0;
}

void MD4_Transform(const unsigned char block[MD4_BLOCK_SIZE]) {
  MD4State* st = md4_current;
  if (!st) return;
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = LoadLittle32(block + 4 * i);
  uint32_t a = st->a, b = st->b, c = st->c, d = st->d;

  // Round 1: words in order, shifts 3 7 11 19.
  static const int s1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; i++) {
    // Instead of renaming variables per step, the loop passes the four values along, so after
    // every fourth step each is back in its own role.
    uint32_t t = Rotl(a + F(b, c, d) + x[i], s1[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  // Round 2: words by columns, shifts 3 5 9 13, constant 0x5A827999.
  static const int s2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; i++) {
    // Walks the words as a 4 x 4 table, column first: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    int k = (i & 3) * 4 + (i >> 2);
    uint32_t t = Rotl(a + G(b, c, d) + x[k] + 0x5A827999u, s2[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  // Round 3: words in bit-reversed order, shifts 3 9 11 15, constant 0x6ED9EBA1.
  static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static const int s3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; i++) {
    uint32_t t = Rotl(a + H(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, s3[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  // The values from before the block are added back in, which chains each block to the ones before
  // it.
  st->a += a;
  st->b += b;
  st->c += c;
  st->d += d;
}

void MD4_Update(MD4State* state, const unsigned char* data, int32_t length) {
  md4_current = state;
  // A negative length counts as an empty message.
  uint32_t remaining = length > 0 ? static_cast<uint32_t>(length) : 0;
  while (remaining >= MD4_BLOCK_SIZE) {
    MD4_Transform(data);
    data += MD4_BLOCK_SIZE;
    remaining -= MD4_BLOCK_SIZE;
    state->count += MD4_BLOCK_SIZE;
  }
  state->count += remaining;

  // Starts as zeros, so the gap between the 0x80 marker and the length field needs no filling.
  unsigned char tail[2 * MD4_BLOCK_SIZE] = {};
  if (remaining) std::memcpy(tail, data, remaining);
  tail[remaining] = 0x80;
  // The marker and the 8-byte length need 9 bytes: 55 left over fill one block exactly, while 56
  // need a second.
  int blocks = remaining > 55 ? 2 : 1;
  unsigned char* length_field = tail + blocks * MD4_BLOCK_SIZE - 8;
  // The length is stored in bits, so a 3-byte message stores 24.
  StoreLittle32(length_field, state->count * 8);
  StoreLittle32(length_field + 4, 0);
  for (int i = 0; i < blocks; i++) MD4_Transform(tail + i * MD4_BLOCK_SIZE);
}

void MD4_Final(MD4State* state, unsigned char out[MD4_DIGEST_SIZE]) {
  md4_current = state;
  StoreLittle32(out, state->a);
  StoreLittle32(out + 4, state->b);
  StoreLittle32(out + 8, state->c);
  StoreLittle32(out + 12, state->d);
}

void MD4_Digest(unsigned char* out, const unsigned char* data, int32_t length) {
  MD4State state;
  MD4_Init(&state);
  MD4_Update(&state, data, length);
  MD4_Final(&state, out);
  md4_current = nullptr;  // the state is a local
}

void MD4_BlockFullChecksum(const unsigned char* data, int32_t length, unsigned char out[MD4_DIGEST_SIZE]) {
  MD4_Digest(out, data, length);
}

// XORs the digest's four words, read with the high byte first, unlike the order MD4_Final writes.
// The result is thus the byte-swapped XOR of the state words.
uint32_t MD4_BlockChecksum(const unsigned char* data, int32_t length) {
  unsigned char digest[MD4_DIGEST_SIZE];
  MD4_Digest(digest, data, length);
  uint32_t sum = 0;
  for (int i = 0; i < MD4_DIGEST_SIZE; i += 4)
    sum ^= static_cast<uint32_t>(digest[i]) << 24 | static_cast<uint32_t>(digest[i + 1]) << 16 |
           static_cast<uint32_t>(digest[i + 2]) << 8 | static_cast<uint32_t>(digest[i + 3]);
  return sum;
}

enum : int { HMAC_MAX_HASH = 32, HMAC_MAX_BLOCK = 128, HMAC_MAX_MESSAGE = 4096 };

static unsigned char hmac_outerpad[HMAC_MAX_BLOCK];  // the key block, then the outer pad
static unsigned char hmac_innerpad[HMAC_MAX_BLOCK];
static unsigned char hmac_message[HMAC_MAX_MESSAGE];
static unsigned char hmac_inner[HMAC_MAX_HASH];

// Returns 0 with out untouched when a length is refused, otherwise 1. With 64-byte blocks, up to
// 4096 - 64 = 4032 data bytes fit.
int HMAC_Digest(HashFunction hash, int hashlength, int blocklength, unsigned char* out, const unsigned char* data,
                int datalength, const unsigned char* key, int keylength) {
  uint32_t n = static_cast<uint32_t>(hashlength), b = static_cast<uint32_t>(blocklength);
  uint32_t m = static_cast<uint32_t>(datalength);
  // Compared as unsigned, so negative lengths are refused; the data bound is
  // written so that a huge length cannot wrap past it.
  if (n > HMAC_MAX_HASH || b > HMAC_MAX_BLOCK || m > HMAC_MAX_MESSAGE - b || keylength < 0) return 0;
  uint32_t k = static_cast<uint32_t>(keylength);

  // Only a key longer than a block is hashed down; one of exactly b bytes is used as it is, and
  // shorter ones are padded with zeros.
  if (k > b) {
    unsigned char keyhash[HMAC_MAX_HASH];
    hash(keyhash, key, keylength);
    std::memset(hmac_outerpad, 0, b);
    std::memcpy(hmac_outerpad, keyhash, n < b ? n : b);
  } else {
    std::memset(hmac_outerpad, 0, b);
    if (k) std::memcpy(hmac_outerpad, key, k);
  }
  for (uint32_t i = 0; i < b; i++) {
    // The inner pad must be taken first, because the next line overwrites the key block.
    hmac_innerpad[i] = hmac_outerpad[i] ^ 0x36;
    hmac_outerpad[i] ^= 0x5C;
  }

  std::memcpy(hmac_message, hmac_innerpad, b);
  if (m) std::memcpy(hmac_message + b, data, m);
  hash(hmac_inner, hmac_message, static_cast<int32_t>(b + m));

  // The message buffer can be reused because the inner digest is held separately. Data and key are
  // no longer read by now, so out may overlap either.
  std::memcpy(hmac_message, hmac_outerpad, b);
  std::memcpy(hmac_message + b, hmac_inner, n);
  hash(out, hmac_message, static_cast<int32_t>(b + n));
  return 1;
}
