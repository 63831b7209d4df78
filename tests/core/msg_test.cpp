// Size buffers, their overflow policy, the hex dump and the wire
// encodings; the coordinate and angle forms are checked against Python's
// struct module.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "core/hooks.h"
#include "core/msg.h"
#include "support/engine_harness.h"

namespace {

// Checks the size buffer routines and the Msg_Put and Msg_Get families by comparing exact bytes
// and values. Buffer lends a SizeBuffer the storage of a vector, so a copied Buffer would still
// write into the original's bytes. IncomingMessage is the reading side: it publishes bytes through
// the network hook, then rewinds the reader. Round-trip tests join the two by passing Written() to
// an IncomingMessage. The reading position and the badread flag live in the shared msg_read, so
// the order of reads within a test matters.
struct Buffer {
  std::vector<unsigned char> bytes;
  SizeBuffer sb{};
  explicit Buffer(int size, bool allowoverflow = true) : bytes(static_cast<size_t>(size)) {
    sb.allowoverflow = allowoverflow ? 1 : 0;
    sb.data = bytes.data();
    sb.maxsize = size;
  }
  std::vector<unsigned char> Written() const { return {bytes.begin(), bytes.begin() + sb.cursize}; }
};

using Bytes = std::vector<unsigned char>;

// Makes a fixture the received message for the duration of a test.
struct IncomingMessage {
  // Static because the hook is a lambda without captures and can reach no instance. A second live
  // fixture therefore replaces the message of the first.
  static inline SizeBuffer received;
  Bytes bytes;
  explicit IncomingMessage(Bytes b) : bytes(std::move(b)) {
    int size = static_cast<int>(bytes.size());
    received = {0, 0, bytes.data(), size, size};
    core_asks_net.received_message = [] { return &received; };
    // Rewinds only once the hook is in place, so reading starts at byte 0 of this message with
    // badread clear.
    Msg_StartReading();
  }
  ~IncomingMessage() { Hooks_Reset(); }
};

TEST(SizeBuffer, AppendsUntilFull) {
  NfTest_StartCore();
  // The writes add up to 2 + 1 + 1 + 4 = 8 bytes: exactly full is not yet an overflow, and a
  // request for zero more bytes still gets the end address instead of null.
  Buffer b(8);
  Msg_PutShort(&b.sb, 0x1234);
  Msg_PutByte(&b.sb, 0x1FF);
  Msg_PutChar(&b.sb, -1);
  SZ_Append(&b.sb, "wxyz", 4);
  EXPECT_EQ(b.Written(), (Bytes{0x34, 0x12, 0xFF, 0xFF, 'w', 'x', 'y', 'z'}));
  EXPECT_EQ(b.sb.overflowed, 0);
  unsigned char* none = SZ_GetSpace(&b.sb, 0);
  EXPECT_EQ(none, b.bytes.data() + 8);
  SZ_Reset(&b.sb);
  EXPECT_EQ(b.sb.cursize, 0);
}

TEST(SizeBuffer, OverflowRestartsTheBuffer) {
  NfTest_StartCore();
  ConsoleCapture console;
  Buffer b(8);
  for (int i = 0; i < 6; i++) Msg_PutByte(&b.sb, 0xEE);
  // Six bytes plus four exceed eight, so the earlier bytes are dropped and the long lands at
  // offset 0. The new value is whole; only the flag tells that older data is gone.
  Msg_PutLong(&b.sb, 0x04030201);
  EXPECT_EQ(b.sb.overflowed, 1);
  EXPECT_EQ(b.Written(), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(console.Text(), "SZ_GetSpace: overflow\n");
  // The owner clears the flag; a reset leaves it.
  SZ_Reset(&b.sb);
  EXPECT_EQ(b.sb.overflowed, 1);

  // Without allowoverflow the engine error routine hears of it as well.
  console.Clear();
  Buffer strict(4, false);
  Msg_PutLong(&strict.sb, 1);
  Msg_PutShort(&strict.sb, 0x0A0B);
  EXPECT_EQ(strict.Written(), (Bytes{0x0B, 0x0A}));
  EXPECT_EQ(strict.sb.overflowed, 1);
  std::string text = console.Text();
  EXPECT_NE(text.find("SZ_GetSpace: overflow without allowoverflow set"), std::string::npos) << text;
  EXPECT_NE(text.find("SZ_GetSpace: overflow\n"), std::string::npos) << text;
}

TEST(SizeBuffer, OversizedReservationWritesNothing) {
  NfTest_StartCore();
  ConsoleCapture console;
  // The heap block is exactly the buffer's size: a write past it would be
  // caught by the address sanitizer.
  auto* block = static_cast<unsigned char*>(malloc(4));
  // The pattern lets the loop further down notice a stray write inside the block, which the
  // address sanitizer would not.
  memset(block, 0xAA, 4);
  SizeBuffer sb{1, 0, block, 4, 2};
  // Five bytes cannot fit even an emptied four-byte buffer, so restarting does not help. The call
  // returns null, and the writers have to skip their copy then.
  EXPECT_EQ(SZ_GetSpace(&sb, 5), nullptr);
  EXPECT_EQ(sb.overflowed, 1);
  EXPECT_EQ(sb.cursize, 0);
  EXPECT_NE(console.Text().find("SZ_GetSpace: 5 is > full buffer size"), std::string::npos) << console.Text();

  sb.cursize = 1;
  SZ_Append(&sb, "0123456789", 10);
  Msg_PutString(&sb, "too long for it");
  Msg_PutRawString(&sb, "also too long");
  EXPECT_EQ(sb.cursize, 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(block[i], 0xAA);
  // Small writes still work afterwards.
  Msg_PutShort(&sb, 7);
  EXPECT_EQ(sb.cursize, 2);
  EXPECT_EQ(block[0], 7);

  // A negative length is an overflow too: it must not move the end back.
  console.Clear();
  // Cleared by hand, since a flag left from the earlier overflow would satisfy the next check on
  // its own.
  sb.overflowed = 0;
  EXPECT_EQ(SZ_GetSpace(&sb, -3), nullptr);
  EXPECT_EQ(sb.overflowed, 1);
  EXPECT_EQ(sb.cursize, 0);
  EXPECT_NE(console.Text().find("SZ_GetSpace: -3 is a negative length"), std::string::npos) << console.Text();
  EXPECT_NE(console.Text().find("SZ_GetSpace: overflow\n"), std::string::npos) << console.Text();
  sb.cursize = 3;
  // 3 + INT_MIN is far below the maximum size, so a test of the sum alone would accept this
  // length.
  EXPECT_EQ(SZ_GetSpace(&sb, INT_MIN), nullptr);
  EXPECT_EQ(sb.cursize, 0);
  free(block);
}

TEST(Writers, StringsAndNumbers) {
  NfTest_StartCore();
  Buffer b(64);
  // Null counts as empty for both writers. Msg_PutString adds a terminator and the raw form does
  // not, so these four calls leave two zero bytes.
  Msg_PutString(&b.sb, "");
  Msg_PutString(&b.sb, nullptr);
  Msg_PutRawString(&b.sb, "");
  Msg_PutRawString(&b.sb, nullptr);
  EXPECT_EQ(b.Written(), (Bytes{0, 0}));
  SZ_Reset(&b.sb);
  Msg_PutString(&b.sb, "hi");
  Msg_PutRawString(&b.sb, "yo");
  Msg_PutLong(&b.sb, -2);
  Msg_PutFloat(&b.sb, 1.0f);
  EXPECT_EQ(b.Written(), (Bytes{'h', 'i', 0, 'y', 'o', 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F}));
}

TEST(Writers, EdgeValuesOfTheForms) {
  NfTest_StartCore();
  // Worked by hand: 1.06 * 8 = 8.48 rounds to 8, and -8 is 0xFFF8. A byte angle is value * 256 /
  // 360, so 359 gives 255 and -90 gives -64, stored as 192. The short angle uses 65536, so 180
  // gives 0x8000.
  struct {
    void (*put)(SizeBuffer*, float);
    float value;
    Bytes expected;
  } cases[] = {
      {Msg_PutCoord13, 1.06f, {0x08, 0x00}},
      {Msg_PutCoord13, -1.06f, {0xF8, 0xFF}},
      {Msg_PutAngle8, 90, {64}},
      {Msg_PutAngle8, 359, {255}},
      {Msg_PutAngle8, -90, {192}},
      {Msg_PutAngle16, 180, {0x00, 0x80}},
  };
  for (const auto& c : cases) {
    Buffer b(8);
    c.put(&b.sb, c.value);
    EXPECT_EQ(b.Written(), c.expected) << c.value;
  }
}

TEST(Writers, ProtocolChoosesTheForm) {
  NfTest_StartCore();
  // PROTOCOL_NF1 is the one row that pairs a four-byte coordinate with a one-byte angle. The
  // unnamed 15 gets the same sizes as PROTOCOL_UNKNOWN.
  struct {
    int protocol;
    int coordsize;
    int anglesize;
  } cases[] = {
      {PROTOCOL_UNKNOWN, 4, 2}, {PROTOCOL_NF7, 4, 2}, {PROTOCOL_NF6, 4, 2}, {PROTOCOL_NF5, 4, 2},
      {PROTOCOL_NF4, 2, 1},     {PROTOCOL_NF3, 2, 1}, {PROTOCOL_NF2, 2, 1}, {PROTOCOL_NF1, 4, 1},
      {PROTOCOL_MORVONF, 2, 1}, {PROTOCOL_MORVO, 2, 1}, {PROTOCOL_MW, 2, 1}, {PROTOCOL_ULVENNAALT3, 2, 1},
      {15, 4, 2},
  };
  for (const auto& c : cases) {
    auto protocol = static_cast<ProtocolVersion>(c.protocol);
    Buffer b(32);
    Msg_PutCoord(&b.sb, 1.5f, protocol);
    EXPECT_EQ(b.sb.cursize, c.coordsize) << c.protocol;
    SZ_Reset(&b.sb);
    Msg_PutAngle(&b.sb, 45, protocol);
    EXPECT_EQ(b.sb.cursize, c.anglesize) << c.protocol;
    SZ_Reset(&b.sb);
    // -2.25 tells the two-byte coordinates apart: it is exactly -18 eighths but rounds to -2 as an
    // integer. 45 degrees is 32 of 256 steps or 8192 of 65536, so both angle forms return it
    // exactly.
    const float v[3] = {3, -2.25f, 100};
    Msg_PutVector(&b.sb, v, protocol);
    Msg_PutAngle(&b.sb, 45, protocol);
    ASSERT_EQ(b.sb.cursize, 3 * c.coordsize + c.anglesize) << c.protocol;

    // Read back through the same choice.
    IncomingMessage in(b.Written());
    float back[3];
    Msg_GetVector(back, protocol);
    EXPECT_EQ(back[0], 3.0f);
    // Only the 16-bit integer form loses the fraction.
    EXPECT_EQ(back[1], c.protocol >= PROTOCOL_NF4 && c.protocol <= PROTOCOL_NF2 ? -2.0f : -2.25f) << c.protocol;
    EXPECT_EQ(back[2], 100.0f);
    EXPECT_EQ(Msg_GetAngle(protocol), 45.0f);
    EXPECT_EQ(msg_read.badread, 0);
  }
}

// Writes every value through each form, has Python compute the same
// encodings and decodings with struct, and compares byte for byte.
TEST(Forms, MatchPythonStruct) {
  NfTest_StartCore();
  // Aimed at the edges: 0.0625 * 8 and 0.703125 * 256 / 360 are both 0.5, where rounding must
  // choose. 4095.875 * 8 = 32767 is the top of a signed short, while 5000 * 8 = 40000 wraps and
  // reads back as -25536 / 8 = -3192.
  const float values[] = {0,        0.5f,    -0.5f,   1.06f,    -1.06f,   0.0625f,  -0.0625f, 0.1875f,
                          -0.1875f, 4095.875f, -4096,   5000,     -5000.3f, 90,       359,      -90,
                          180,      -180,    0.703125f, -0.703125f, 0.00274658203125f, 123.456f, 32767.5f,
                          -32768.5f, 65535.5f, 1e6f,   -1e6f,   3e9f,     -3e9f,    1e20f,    -3.4e38f, 1e-30f};
  ScratchDir dir("msg-forms");
  std::ostringstream bits;
  for (float v : values) {
    uint32_t u;
    // The bits travel as a decimal integer, 0.5f as 1056964608, so Python starts from the
    // identical float.
    memcpy(&u, &v, 4);
    bits << u << "\n";
  }
  dir.WriteFile("values.txt", bits.str());

  using Put = void (*)(SizeBuffer*, float);
  using Get = float (*)();
  // Names and order must match the list in the script, because the outputs are compared line by
  // line.
  const struct {
    const char* name;
    Put put;
    Get get;
  } forms[] = {
      {"coord13", Msg_PutCoord13, Msg_GetCoord13}, {"coord16", Msg_PutCoord16, Msg_GetCoord16},
      {"coord32", Msg_PutCoord32, Msg_GetCoord32}, {"angle8", Msg_PutAngle8, Msg_GetAngle8},
      {"angle16", Msg_PutAngle16, Msg_GetAngle16}, {"angle32", Msg_PutAngle32, Msg_GetAngle32},
  };
  std::ostringstream ours;
  for (const auto& form : forms)
    for (float v : values) {
      Buffer b(8);
      form.put(&b.sb, v);
      IncomingMessage in(b.Written());
      float back = form.get();
      uint32_t backbits;
      memcpy(&backbits, &back, 4);
      ours << form.name;
      char hex[3];
      ours << " ";
      for (unsigned char c : b.Written()) {
        snprintf(hex, sizeof(hex), "%02x", c);
        ours << hex;
      }
      ours << " " << backbits << "\n";
    }

  // int() cuts toward zero, so rnd rounds halves away from zero. The masks keep the low bits of
  // Python's unbounded integers, which defines the result for huge values. Decoding is signed: 359
  // degrees packs to 255, reads as -1 and returns -1.40625.
  dir.WriteFile("forms.py", R"(import struct
def rnd(x):
    return int(x + 0.5) if x >= 0 else int(x - 0.5)
forms = [
    ('coord13', lambda v: struct.pack('<H', rnd(v * 8) & 0xFFFF), lambda b: struct.unpack('<h', b)[0] / 8),
    ('coord16', lambda v: struct.pack('<H', rnd(v) & 0xFFFF), lambda b: struct.unpack('<h', b)[0]),
    ('coord32', lambda v: struct.pack('<f', v), lambda b: struct.unpack('<f', b)[0]),
    ('angle8', lambda v: struct.pack('<B', rnd(v * 0.7111111111111111) & 0xFF),
     lambda b: struct.unpack('<b', b)[0] * 1.40625),
    ('angle16', lambda v: struct.pack('<H', rnd(v * 182.04444444444445) & 0xFFFF),
     lambda b: struct.unpack('<h', b)[0] * 0.0054931640625),
    ('angle32', lambda v: struct.pack('<f', v), lambda b: struct.unpack('<f', b)[0]),
]
values = [struct.unpack('<f', struct.pack('<I', int(l)))[0] for l in open('values.txt')]
with open('forms.txt', 'w') as out:
    for name, encode, decode in forms:
        for v in values:
            b = encode(v)
            back = struct.unpack('<I', struct.pack('<f', decode(b)))[0]
            out.write('%s %s %d\n' % (name, b.hex(), back))
)");
  ASSERT_EQ(system("/usr/bin/python3 forms.py"), 0);
  std::istringstream expected(dir.ReadFile("forms.txt")), actual(ours.str());
  std::string e, a;
  int line = 0;
  while (std::getline(expected, e)) {
    ASSERT_TRUE(std::getline(actual, a));
    EXPECT_EQ(a, e) << "line " << line;
    line++;
  }
  // The loop stops with Python's output, so surplus lines on our side show only here. The count
  // then demands all 6 * 32 = 192 lines, which two empty outputs would not reach.
  EXPECT_FALSE(std::getline(actual, a));
  EXPECT_EQ(line, static_cast<int>(std::size(values) * std::size(forms)));
}

TEST(Readers, ValuesAndByteOrders) {
  NfTest_StartCore();
  IncomingMessage in({0xF8, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x12, 0x34,
                      0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80, 0x00, 0x00, 0xFF, 0x80});
  EXPECT_EQ(Msg_GetCoord13(), -1.0f);
  EXPECT_EQ(Msg_GetAngle16(), -180.0f);
  EXPECT_EQ(Msg_GetLong(), 0x04030201);
  EXPECT_EQ(Msg_GetBigLong(), 0x01020304);
  EXPECT_EQ(Msg_GetBigShort(), 0x1234);
  EXPECT_EQ(Msg_GetFloat(), 1.0f);
  EXPECT_EQ(Msg_GetBigFloat(), 1.0f);
  EXPECT_EQ(Msg_GetChar(), -1);
  EXPECT_EQ(Msg_GetByte(), 0x80);
  EXPECT_EQ(msg_read.badread, 0);
  // Msg_GetChar returned -1 for a real 0xFF above, so the value alone does not mark a failed read;
  // badread does.
  EXPECT_EQ(Msg_GetByte(), -1);
  EXPECT_EQ(msg_read.badread, 1);
}

TEST(Readers, PastTheEndKeepsThePosition) {
  NfTest_StartCore();
  IncomingMessage in({0x01, 0x02, 0x03});
  // Three bytes cannot fill a long, so none is consumed and the short still finds 01 02.
  EXPECT_EQ(Msg_GetLong(), -1);
  EXPECT_EQ(msg_read.badread, 1);
  EXPECT_EQ(msg_read.readcount, 0);
  EXPECT_EQ(Msg_GetShort(), 0x0201);
  EXPECT_EQ(msg_read.readcount, 2);

  // Takes over the shared received buffer while the first fixture is alive, so the reads below
  // meet zero bytes.
  IncomingMessage empty({});
  // A failed read is scaled like any other -1: -1 / 8 = -0.125 for Msg_GetCoord13, and -1 * 360 /
  // 256 = -1.40625 for Msg_GetAngle8.
  struct {
    float (*get)();
    float expected;
  } cases[] = {
      {Msg_GetFloat, -1.0f},    {Msg_GetBigFloat, -1.0f},        {Msg_GetCoord13, -0.125f},
      {Msg_GetCoord16, -1.0f},  {Msg_GetCoord32, -1.0f},         {Msg_GetAngle8, -1.40625f},
      {Msg_GetAngle16, -0.0054931640625f}, {Msg_GetAngle32, -1.0f},
  };
  for (const auto& c : cases) {
    Msg_StartReading();
    EXPECT_EQ(c.get(), c.expected);
    EXPECT_EQ(msg_read.badread, 1);
  }
  for (int (*get)() : {Msg_GetChar, Msg_GetByte, Msg_GetShort, Msg_GetBigShort, Msg_GetLong, Msg_GetBigLong}) {
    Msg_StartReading();
    EXPECT_EQ(get(), -1);
    EXPECT_EQ(msg_read.badread, 1);
  }
}

TEST(Readers, StringsAndBytes) {
  NfTest_StartCore();
  {
    IncomingMessage in({'a', 'b', 0, 'c', 'd'});
    EXPECT_STREQ(Msg_GetString(), "ab");
    EXPECT_EQ(msg_read.badread, 0);
    EXPECT_STREQ(Msg_GetString(), "cd");
    EXPECT_EQ(msg_read.badread, 1);
  }
  {
    // 16383 characters are kept; the rest stays in the message.
    Bytes longtext(20000, 'q');
    // Index 16383 is the first character beyond the limit; reading it next shows that the cut
    // loses no byte.
    longtext[16383] = 'r';
    longtext.push_back(0);
    IncomingMessage in(longtext);
    std::string got = Msg_GetString();
    EXPECT_EQ(got, std::string(16383, 'q'));
    EXPECT_EQ(msg_read.readcount, 16383);
    EXPECT_EQ(Msg_GetByte(), 'r');
    EXPECT_EQ(msg_read.badread, 0);
  }
  {
    IncomingMessage in({1, 2, 3, 4, 5});
    unsigned char out[8] = {};
    EXPECT_EQ(Msg_GetBytes(0, out), 0);
    EXPECT_EQ(Msg_GetBytes(-3, out), 0);
    EXPECT_EQ(msg_read.badread, 0);
    EXPECT_EQ(Msg_GetBytes(2, out), 2);
    // Three bytes remain of the eight wanted. Unlike the number readers, this one hands over what
    // is left and sets badread as well.
    EXPECT_EQ(Msg_GetBytes(8, out + 2), 3);
    EXPECT_EQ(msg_read.badread, 1);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 4, 5}));
  }
}

TEST(HexDump, Layout) {
  NfTest_StartCore();
  ConsoleCapture console;
  Bytes data;
  for (int i = 0; i < 16; i++) data.push_back(static_cast<unsigned char>('A' + i));
  // The short row shows the character rules: 0x01 prints as a dot, a caret is doubled yet fills
  // one column, 0xFF passes unchanged. A full hex part is 35 characters plus two spaces, so 37 - 6
  // = 31 blanks follow 015EFF.
  data.push_back(0x01);
  data.push_back('^');
  data.push_back(0xFF);
  Buffer b(32);
  SZ_Append(&b.sb, data.data(), static_cast<int>(data.size()));
  SZ_HexDump(&b.sb);
  EXPECT_EQ(console.Text(), "0000:41424344 45464748 494A4B4C 4D4E4F50  ABCDEFGHIJKLMNOP\n"
                            "0010:015EFF" + std::string(31, ' ') + ".^^\xFF" + std::string(13, ' ') + "\n");
}

TEST(HexDump, LongDumpsArePrintedWhole) {
  NfTest_StartCore();
  ConsoleCapture console;
  // 1000 bytes make 62 full rows and one of 8. The last row starts at 992, printed as 03E0, and
  // the whole dump is 63 * 59 = 3717 characters.
  Bytes data(1000, 'z');
  Bytes_HexDump(data.data(), static_cast<int>(data.size()));
  std::string text = console.Text();
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 63u);
  const std::string last = "03E0:7A7A7A7A 7A7A7A7A " + std::string(18, ' ') + " zzzzzzzz" + std::string(8, ' ') + "\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

}  // namespace
