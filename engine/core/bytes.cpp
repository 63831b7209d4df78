// CRC-16/CCITT-FALSE with its case-folding and move-packet check-byte
// variants (the byte-order helpers are inline in the header).
#include "core/bytes.h"

#include <array>
#include <cstring>

// Polynomial 0x1021, most significant bit first.
static constexpr std::array<uint16_t, 256> crc16_table = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; i++) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}();
static_assert(crc16_table[1] == 0x1021 && crc16_table[255] == 0x1EF0);

enum : uint16_t { CRC16_INIT = 0xFFFF };

static uint16_t Crc16_Update(uint16_t crc, unsigned char byte) {
  return static_cast<uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ byte) & 0xFF]);
}

// Eight bytes at a time for long blocks (whole map and model files):
// crc16_slices[k][v] is what byte v followed by k zero bytes does to a zero
// state. The state's two bytes fold into the first two bytes of a run.
static constexpr std::array<std::array<uint16_t, 256>, 8> crc16_slices = [] {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = crc16_table;
  for (int k = 1; k < 8; k++)
    for (unsigned v = 0; v < 256; v++) {
      uint16_t previous = slices[k - 1][v];
      slices[k][v] = static_cast<uint16_t>((previous << 8) ^ crc16_table[previous >> 8]);
    }
  return slices;
}();

uint16_t Crc16_Block(const unsigned char* data, size_t length) { return Crc16_Continue(CRC16_INIT, data, length); }

uint16_t Crc16_Continue(uint16_t crc, const unsigned char* data, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const unsigned char* p = data + i;
    crc = static_cast<uint16_t>(crc16_slices[7][(crc >> 8) ^ p[0]] ^ crc16_slices[6][(crc & 0xFF) ^ p[1]] ^
                                crc16_slices[5][p[2]] ^ crc16_slices[4][p[3]] ^ crc16_slices[3][p[4]] ^
                                crc16_slices[2][p[5]] ^ crc16_slices[1][p[6]] ^ crc16_slices[0][p[7]]);
  }
  for (; i < length; i++) crc = Crc16_Update(crc, data[i]);
  return crc;
}

uint16_t Crc16_BlockNoCase(const unsigned char* data, size_t length) {
  uint16_t crc = CRC16_INIT;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    crc = Crc16_Update(crc, c);
  }
  return crc;
}

// Guard bytes mixed into the move-packet check byte. Both ends of the
// connection must hold this exact table and modulus: the sequence number
// modulo 61 picks index i, and bytes i to i + 3 (at most 63) are used.
static constexpr unsigned char sequence_guard[64] = {
    0x9d, 0x6d, 0x39, 0xd6, 0x35, 0x82, 0x57, 0xdd, 0xab, 0xc9, 0x68, 0xa3,
    0x19, 0xae, 0xfe, 0xa8, 0x63, 0x00, 0x9b, 0x3d, 0x1d, 0xc6, 0x69, 0xe1,
    0x26, 0x11, 0x24, 0xaf, 0x36, 0x05, 0x15, 0x9e, 0xde, 0x98, 0xff, 0xa7,
    0x45, 0x12, 0x21, 0x34, 0xcd, 0x0d, 0xf6, 0x8e, 0x23, 0x30, 0x4a, 0xb2,
    0x88, 0x0c, 0x7f, 0x12, 0xa8, 0x8d, 0x08, 0x5a, 0xdc, 0x8f, 0x66, 0xeb,
    0xe4, 0xf3, 0xed, 0xb8,
};
enum : unsigned { SEQUENCE_GUARD_MODULUS = 61, SEQUENCE_DATA_MAX = 60 };
static_assert(SEQUENCE_GUARD_MODULUS - 1 + 3 < sizeof(sequence_guard));

unsigned char Crc16_SequenceByte(const unsigned char* data, size_t length, int sequence) {
  unsigned char work[64];
  if (length > SEQUENCE_DATA_MAX) length = SEQUENCE_DATA_MAX;
  if (length) memcpy(work, data, length);
  uint32_t s = static_cast<uint32_t>(sequence);
  unsigned i = s % SEQUENCE_GUARD_MODULUS;
  work[length + 0] = static_cast<unsigned char>((s & 0xFF) ^ sequence_guard[i]);
  work[length + 1] = sequence_guard[i + 1];
  work[length + 2] = static_cast<unsigned char>(((s >> 8) & 0xFF) ^ sequence_guard[i + 2]);
  work[length + 3] = sequence_guard[i + 3];
  return static_cast<unsigned char>(Crc16_Block(work, length + 4) & 0xFF);
}
