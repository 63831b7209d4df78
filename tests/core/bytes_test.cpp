// Byte-order helpers and CRC-16, checked against Python's binascii.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "support/engine_harness.h"

namespace {

// Checks the byte-order readers and writers on fixed byte patterns, then the CRC-16 functions on a
// known check value, on random blocks and on pinned sequence bytes. The random blocks are written
// to files so that a Python script can compute the same checksums, and both lists are compared as
// text. Test texts go through one cast helper, because the checked functions take unsigned bytes.
// No state passes from one test to the next.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(ByteOrder, ReadersTakeTheStatedOrderAtAnyAddress) {
  // The same two bytes give 0xFFFE (-2) when the low byte comes first and 0xFEFF (65279 - 65536 =
  // -257) when the high byte does, so a swapped reader shows up, and so does a missing sign
  // extension.
  const unsigned char fe_ff[] = {0xFE, 0xFF};
  EXPECT_EQ(Bytes_LittleShort(fe_ff), -2);
  EXPECT_EQ(Bytes_BigShort(fe_ff), -257);

  // Odd offset: no alignment needed.
  const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x03, 0x84, 0x3F, 0x80, 0x00, 0x00};
  EXPECT_EQ(Bytes_BigLong(bytes + 1), 0x01020384);
  // The byte 0x84 lands on top here and makes the value negative; the cast keeps the comparison
  // between signed values.
  EXPECT_EQ(Bytes_LittleLong(bytes + 1), static_cast<int32_t>(0x84030201u));
  EXPECT_EQ(Bytes_BigFloat(bytes + 5), 1.0f);
  const unsigned char little_one[] = {0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(Bytes_LittleFloat(little_one), 1.0f);
  const unsigned char minus_half[] = {0xBF, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes_BigFloat(minus_half), -0.5f);
}

TEST(ByteOrder, WritersStoreTheStatedOrder) {
  // The fifth byte is a guard: it must still be 0xAA after each store, which shows that just four
  // bytes are written.
  unsigned char out[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  Bytes_StoreBigLong(out, 0x01020304u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), (std::vector<unsigned char>{1, 2, 3, 4, 0xAA}));
  Bytes_StoreLittleLong(out, 0x01020304u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), (std::vector<unsigned char>{4, 3, 2, 1, 0xAA}));

  unsigned char s[3] = {0xAA, 0xAA, 0xAA};
  // The value does not fit 16 bits; the upper part is dropped, so 0x12345 is stored as 0x2345.
  Bytes_StoreBigShort(s, 0x12345u);
  EXPECT_EQ(std::vector<unsigned char>(s, s + 3), (std::vector<unsigned char>{0x23, 0x45, 0xAA}));
  Bytes_StoreLittleShort(s, 0xFFFFFFFEu);
  EXPECT_EQ(std::vector<unsigned char>(s, s + 3), (std::vector<unsigned char>{0xFE, 0xFF, 0xAA}));
  EXPECT_EQ(Bytes_LittleShort(s), -2);
}

TEST(Crc16, CheckValueAndCaseFolding) {
  EXPECT_EQ(Crc16_Block(U("123456789"), 9), 0x29B1);
  // An empty block returns the start value 0xFFFF, the same one the Python script below hands to
  // crc_hqx.
  EXPECT_EQ(Crc16_Block(U(""), 0), 0xFFFF);
  EXPECT_EQ(Crc16_BlockNoCase(U(""), 0), 0xFFFF);
  EXPECT_EQ(Crc16_BlockNoCase(U("ABC"), 3), Crc16_Block(U("abc"), 3));
  EXPECT_EQ(Crc16_BlockNoCase(U("MiXeD"), 5), Crc16_Block(U("mixed"), 5));
  // Only A to Z fold: neighbours of the letters, digits and high bytes stay.
  const char* unfolded = "@[`{09\xC9\xE9";
  EXPECT_EQ(Crc16_BlockNoCase(U(unfolded), 8), Crc16_Block(U(unfolded), 8));
  // The input itself is not changed.
  unsigned char text[] = "ABC";
  Crc16_BlockNoCase(text, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "ABC");
  // Continued over pieces, split anywhere (the eight-byte runs included).
  const char* long_text = "123456789abcdefghijklmnopq";
  // The text is 26 bytes long, so cuts 0 and 26 also cover an empty first and an empty second
  // piece.
  const uint16_t whole = Crc16_Block(U(long_text), 26);
  for (size_t cut = 0; cut <= 26; cut++)
    EXPECT_EQ(Crc16_Continue(Crc16_Block(U(long_text), cut), U(long_text + cut), 26 - cut), whole) << cut;
}

TEST(Crc16, MatchesPythonOnRandomData) {
  ScratchDir dir("crc16");
  // The fixed seed makes each run check the same bytes, so a failure can be repeated.
  std::mt19937 rng(20240607);
  // The lengths sit just below, at and above multiples of eight, and the last one passes 65536.
  const size_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 255, 4096, 65537};
  std::ostringstream ours;
  for (size_t i = 0; i < std::size(lengths); i++) {
    std::string data(lengths[i], '\0');
    for (char& c : data) c = static_cast<char>(rng() & 0xFF);
    dir.WriteFile("block" + std::to_string(i) + ".bin", data);
    ours << Crc16_Block(U(data.data()), data.size()) << "\n";
  }
  // The script opens its files by bare names, so it depends on running inside the scratch
  // directory. It prints one decimal number per line, the format collected in ours.
  dir.WriteFile("crc.py",
                "import binascii\n"
                "with open('crc.txt', 'w') as out:\n"
                "    for i in range(" + std::to_string(std::size(lengths)) + "):\n"
                "        data = open('block%d.bin' % i, 'rb').read()\n"
                "        out.write('%d\\n' % binascii.crc_hqx(data, 0xFFFF))\n");
  // A failed script would leave no result file to compare, so the test stops here.
  ASSERT_EQ(system("/usr/bin/python3 crc.py"), 0);
  EXPECT_EQ(dir.ReadFile("crc.txt"), ours.str());
}

TEST(Crc16, SequenceByte) {
  // Pinned values: peers must compute the very same check byte.
  unsigned char hundred[100];
  for (int i = 0; i < 100; i++) hundred[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(Crc16_SequenceByte(U(""), 0, 0), 85);
  EXPECT_EQ(Crc16_SequenceByte(U("move"), 4, 1), 68);
  EXPECT_EQ(Crc16_SequenceByte(U("move"), 4, 61), 29);
  EXPECT_EQ(Crc16_SequenceByte(U("move"), 4, 1000), 62);
  EXPECT_EQ(Crc16_SequenceByte(U("move"), 4, -1), 40);
  EXPECT_EQ(Crc16_SequenceByte(hundred, 100, 123456), 240);

  // Only the first 60 bytes count.
  unsigned char other[100];
  // The two arrays agree up to index 59 and differ from index 60 on (195 against 60).
  for (int i = 0; i < 100; i++) other[i] = static_cast<unsigned char>(i < 60 ? i : 255 - i);
  EXPECT_EQ(Crc16_SequenceByte(other, 100, 7), Crc16_SequenceByte(hundred, 60, 7));
  // Lengths 61 and 100 must agree as well: neither the bytes after the sixtieth nor the longer
  // length may enter the result.
  EXPECT_EQ(Crc16_SequenceByte(other, 61, 7), Crc16_SequenceByte(hundred, 100, 7));
}

}  // namespace
