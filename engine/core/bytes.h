// Byte-order readers and writers for a stated order, whatever the
// processor's own, and CRC-16/CCITT.
#pragma once
#include <cstddef>
#include <cstdint>

// Values are assembled byte by byte, so the processor's own order and
// alignment never matter; inline, as loaders and message writers call them
// per field.
inline uint32_t Bytes_LoadBig32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint32_t Bytes_LoadLittle32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | static_cast<uint32_t>(p[0]);
}
inline float Bytes_FloatFromBits(uint32_t bits) {
  static_assert(sizeof(float) == sizeof(uint32_t));
  float f;
  __builtin_memcpy(&f, &bits, sizeof(f));
  return f;
}
inline uint32_t Bytes_BitsOfFloat(float f) {
  uint32_t bits;
  __builtin_memcpy(&bits, &f, sizeof(bits));
  return bits;
}

inline int32_t Bytes_BigLong(const unsigned char* p) { return static_cast<int32_t>(Bytes_LoadBig32(p)); }
inline int16_t Bytes_BigShort(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline float Bytes_BigFloat(const unsigned char* p) { return Bytes_FloatFromBits(Bytes_LoadBig32(p)); }
inline int32_t Bytes_LittleLong(const unsigned char* p) { return static_cast<int32_t>(Bytes_LoadLittle32(p)); }
inline int16_t Bytes_LittleShort(const unsigned char* p) { return static_cast<int16_t>((p[1] << 8) | p[0]); }
inline float Bytes_LittleFloat(const unsigned char* p) { return Bytes_FloatFromBits(Bytes_LoadLittle32(p)); }

inline void Bytes_StoreBigLong(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}
inline void Bytes_StoreBigShort(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 8);
  p[1] = static_cast<unsigned char>(value);
}
inline void Bytes_StoreLittleLong(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}
inline void Bytes_StoreLittleShort(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

uint16_t Crc16_Block(const unsigned char* data, size_t length);
// The CRC of a block that follows one whose CRC is crc: a file's CRC read
// in pieces, starting from Crc16_Block of the first piece.
uint16_t Crc16_Continue(uint16_t crc, const unsigned char* data, size_t length);
uint16_t Crc16_BlockNoCase(const unsigned char* data, size_t length);
unsigned char Crc16_SequenceByte(const unsigned char* data, size_t length, int sequence);
