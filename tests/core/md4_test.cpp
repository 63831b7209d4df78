// MD4 against RFC 1320 and a pure-Python MD4, HMAC-MD4 against Python's hmac
// module over that MD4, and the limits of HMAC_Digest.
#include "core/md4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/python_oracle.h"

namespace {

// A small MD4 written from RFC 1320, checked against its test suite before
// use, and an hmac-compatible wrapper (OpenSSL's MD4 may be disabled).
const char* kPythonMd4 = R"PY(
import hmac, random, struct

def rotl(x, s):
    x &= 0xffffffff
    return ((x << s) | (x >> (32 - s))) & 0xffffffff

def md4(message):
    message = bytes(message)
    bits = len(message) * 8
    message += b'\x80'
    while len(message) % 64 != 56:
        message += b'\x00'
    message += struct.pack('<Q', bits & 0xffffffffffffffff)
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    f = lambda x, y, z: (x & y) | (~x & z)
    g = lambda x, y, z: (x & y) | (x & z) | (y & z)
    k = lambda x, y, z: x ^ y ^ z
    rounds = [
        (f, 0, list(range(16)), (3, 7, 11, 19)),
        (g, 0x5a827999, [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], (3, 5, 9, 13)),
        (k, 0x6ed9eba1, [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], (3, 9, 11, 15)),
    ]
    for offset in range(0, len(message), 64):
        x = struct.unpack('<16I', message[offset:offset + 64])
        v = list(h)
        for fn, constant, order, shifts in rounds:
            for step in range(16):
                a, b, c, d = (v[(-step) % 4], v[(1 - step) % 4], v[(2 - step) % 4], v[(3 - step) % 4])
                v[(-step) % 4] = rotl(a + fn(b, c, d) + x[order[step]] + constant, shifts[step % 4])
        h = [(p + q) & 0xffffffff for p, q in zip(h, v)]
    return struct.pack('<4I', *h)

class MD4:
    digest_size = 16
    block_size = 64
    def __init__(self, data=b''):
        self.data = bytearray(data)
    def update(self, data):
        self.data += data
    def copy(self):
        return MD4(self.data)
    def digest(self):
        return md4(self.data)

assert md4(b'').hex() == '31d6cfe0d16ae931b73c59d7e0c089c0'
assert md4(b'a').hex() == 'bde52cb31de33e46245e05fbdbd6fb24'
assert md4(b'abc').hex() == 'a448017aaf21d8525fc10ae87aa6729d'
assert md4(b'12345678901234567890123456789012345678901234567890123456789012345678901234567890').hex() == 'e33b4ddc9c38f2199c3e7b164fcc0536'

def hx(b):
    return b.hex() if b else '-'
)PY";

// Hashes the whole string in one call and returns the digest as hex, the same form as the expected
// literals and the Python output. The length comes from size(), so zero bytes inside a random
// message are hashed rather than ending it.
std::string Digest(const std::string& message) {
  unsigned char out[MD4_DIGEST_SIZE];
  MD4_Digest(out, reinterpret_cast<const unsigned char*>(message.data()), static_cast<int32_t>(message.size()));
  return HexEncode(out, sizeof(out));
}

TEST(Md4, MatchesRfc1320TestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  // The lengths matter as well as the text: the 62-byte message leaves no room for the 0x80 byte
  // and the 8-byte bit count in its first block (62 + 1 + 8 = 71), so it takes two blocks. The
  // 80-byte one fills a block and pads its 16-byte tail into a second.
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.message), c.digest) << '"' << c.message << '"';

  // The state interface gives the same digest as the one-call form.
  MD4State state;
  MD4_Init(&state);
  MD4_Update(&state, reinterpret_cast<const unsigned char*>("abc"), 3);
  // The count is kept in bytes, so "abc" gives 3 and not 24 bits.
  EXPECT_EQ(state.count, 3u);
  unsigned char out[MD4_DIGEST_SIZE];
  MD4_Final(&state, out);
  EXPECT_EQ(HexEncode(out, sizeof(out)), "a448017aaf21d8525fc10ae87aa6729d");
  // The output comes last here but first in MD4_Digest. Both are plain unsigned char pointers, so
  // swapping them is easy to miss.
  MD4_BlockFullChecksum(reinterpret_cast<const unsigned char*>("abc"), 3, out);
  EXPECT_EQ(HexEncode(out, sizeof(out)), "a448017aaf21d8525fc10ae87aa6729d");

  // A negative length (a bad lump size, say) hashes nothing rather than
  // copying a wrapped-around count.
  MD4_Digest(out, reinterpret_cast<const unsigned char*>("abc"), -5);
  // This is the digest of the empty message, the first row of the table above.
  EXPECT_EQ(HexEncode(out, sizeof(out)), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

// The checksum is the XOR of the digest's four 32-bit words, each read in the order the hex is
// printed. For "abc": A448017A ^ AF21D852 = 0B69D928, ^ 5FC10AE8 = 54A8D3C0, ^ 7AA6729D =
// 2E0EA15D. Reading the words in the other byte order would give the same bytes reversed.
TEST(Md4, BlockChecksumFoldsTheDigest) {
  EXPECT_EQ(MD4_BlockChecksum(reinterpret_cast<const unsigned char*>("abc"), 3), 0x2E0EA15Du);
  EXPECT_EQ(MD4_BlockChecksum(reinterpret_cast<const unsigned char*>(""), 0), 0xB740F6C6u);
}

// Every length up to three blocks (so every tail size, one and two tail
// blocks), and a few long messages, against the Python MD4.
TEST(Md4, MatchesPythonOnRandomMessages) {
  bool ok;
  // The fixed seed makes the messages repeatable, so a failing length can be run again. Each
  // output line holds the message in hex, its digest in hex and the folded checksum in decimal.
  std::string out = RunPython(std::string(kPythonMd4) + R"PY(
rng = random.Random(1320)
lengths = list(range(0, 200)) + [1000, 4095, 4096, 65537, 300000]
for n in lengths:
    m = rng.randbytes(n)
    fold = 0
    for word in struct.unpack('>4I', md4(m)):
        fold ^= word
    print(hx(m), md4(m).hex(), fold)
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> lines = SplitLines(out);
  // 200 short lengths (0 to 199) plus 5 long ones; a script that stops early cannot pass by
  // printing fewer lines.
  ASSERT_EQ(lines.size(), 205u);
  for (const std::string& line : lines) {
    std::vector<std::string> w = SplitWords(line);
    // The script writes "-" for an empty message, so that line still splits into three words.
    ASSERT_EQ(w.size(), 3u);
    std::string message = HexDecode(w[0]);
    EXPECT_EQ(Digest(message), w[1]) << "length " << message.size();
    EXPECT_EQ(
        MD4_BlockChecksum(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int32_t>(message.size())),
        std::stoul(w[2]))
        << "length " << message.size();
  }
}

// Runs HMAC_Digest over MD4 and passes back its result: 1 when the code was written to out, 0 when
// the request was refused. Data comes before key, the reverse of Python's hmac.new(key, data), and
// both are strings, so the compiler won't catch a swap.
int Hmac(unsigned char* out, const std::string& data, const std::string& key, int hashlength = MD4_DIGEST_SIZE,
         int blocklength = MD4_BLOCK_SIZE) {
  return HMAC_Digest(MD4_Digest, hashlength, blocklength, out, reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(key.data()),
                     static_cast<int>(key.size()));
}

// Key lengths 63, 64 and 65 straddle the block size: up to 64 bytes the key is zero-padded, beyond
// that it is hashed first. The longest data, 4032 bytes, is also the longest that HMAC_Digest
// accepts with MD4's block size.
TEST(Hmac, MatchesPythonHmacOverMd4) {
  bool ok;
  std::string out = RunPython(std::string(kPythonMd4) + R"PY(
rng = random.Random(2104)
for klen in (0, 1, 16, 63, 64, 65, 200):
    for dlen in (0, 1, 55, 64, 1000, 4032):
        key = rng.randbytes(klen)
        data = rng.randbytes(dlen)
        print(hx(key), hx(data), hmac.new(key, data, MD4).digest().hex())
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> lines = SplitLines(out);
  // 7 key lengths times 6 data lengths.
  ASSERT_EQ(lines.size(), 42u);
  for (const std::string& line : lines) {
    std::vector<std::string> w = SplitWords(line);
    ASSERT_EQ(w.size(), 3u);
    std::string key = HexDecode(w[0]), data = HexDecode(w[1]);
    unsigned char mac[MD4_DIGEST_SIZE];
    // This has to be an ASSERT: a refused call leaves mac unwritten, and the comparison below
    // would read indeterminate bytes.
    ASSERT_EQ(Hmac(mac, data, key), 1) << "key " << key.size() << " data " << data.size();
    EXPECT_EQ(HexEncode(mac, sizeof(mac)), w[2]) << "key " << key.size() << " data " << data.size();
  }
}

// Both halves compare two keys that HMAC turns into the same 64-byte block, so no outside
// reference value is needed.
TEST(Hmac, LongKeyActsAsItsDigestAndEmptyKeyAsZeroBlock) {
  std::string key(100, 'k');
  unsigned char keydigest[MD4_DIGEST_SIZE];
  MD4_Digest(keydigest, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int32_t>(key.size()));
  unsigned char a[MD4_DIGEST_SIZE], b[MD4_DIGEST_SIZE];
  ASSERT_EQ(Hmac(a, "srcon challenge", key), 1);
  // The string is built with an explicit length because a digest may contain a zero byte, which
  // would cut the key short.
  ASSERT_EQ(Hmac(b, "srcon challenge", std::string(reinterpret_cast<char*>(keydigest), sizeof(keydigest))), 1);
  EXPECT_EQ(HexEncode(a, sizeof(a)), HexEncode(b, sizeof(b)));

  ASSERT_EQ(Hmac(a, "data", ""), 1);
  // A key of exactly 64 bytes is not hashed, so these zeros are used as they are and equal the
  // padding of an empty key.
  ASSERT_EQ(Hmac(b, "data", std::string(MD4_BLOCK_SIZE, '\0')), 1);
  EXPECT_EQ(HexEncode(a, sizeof(a)), HexEncode(b, sizeof(b)));
}

TEST(Hmac, RefusesWhatExceedsItsBuffersAndLeavesOutputAlone) {
  struct Case {
    int hashlength, blocklength, datalength, keylength, result;
  };
  // The message limit goes with the block size: 64 + 4032 = 4096 passes and 64 + 4033 = 4097 does
  // not. Each refused row changes one value of an otherwise acceptable call, so a wrong result
  // points at one check.
  const Case cases[] = {
      {16, 64, 4032, 16, 1},  // the largest message with MD4
      {16, 64, 4033, 16, 0},  // one byte more
      {33, 64, 10, 16, 0},    // digest larger than the inner digest buffer
      {16, 129, 10, 16, 0},   // block larger than the pad buffers
      {16, 64, -1, 16, 0},    // a negative length must not wrap past the bound
      {16, 64, -64, 16, 0},  {16, 64, 10, -1, 0}, {-1, 64, 10, 16, 0},
  };
  // 5000 bytes cover the largest length in the table, 4033, so even a call that wrongly went ahead
  // would read only memory the string owns.
  std::string data(5000, 'd'), key(16, 'k');
  for (const Case& c : cases) {
    unsigned char out[64];
    // The fill makes any write by a refused call visible. The buffer is larger than the biggest
    // hashlength tried (33), so bytes past the usual 16 are watched too.
    std::memset(out, 0xAB, sizeof(out));
    int r =
        HMAC_Digest(MD4_Digest, c.hashlength, c.blocklength, out, reinterpret_cast<const unsigned char*>(data.data()),
                    c.datalength, reinterpret_cast<const unsigned char*>(key.data()), c.keylength);
    EXPECT_EQ(r, c.result) << c.hashlength << " " << c.blocklength << " " << c.datalength << " " << c.keylength;
    if (c.result == 0) {
      for (unsigned char byte : out) ASSERT_EQ(byte, 0xAB);
    }
  }
}

}  // namespace
