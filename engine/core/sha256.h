// SHA-256 (FIPS 180-4) of a whole buffer, as bytes or lower-case hex.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int { SHA256_DIGEST_SIZE = 32 };

void Sha256_Digest(const unsigned char* data, size_t length, unsigned char out[SHA256_DIGEST_SIZE]);
// 64 hex digits and a terminating zero.
void Sha256_Hex(const unsigned char* data, size_t length, char out[2 * SHA256_DIGEST_SIZE + 1]);
