// Address texts, formatting and comparison; loopback sockets and their
// queue; the protocol table and each protocol's coordinate and angle forms.
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <string>
#include "core/cvar.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/protocol.h"
#include "net_transport_support.h"

namespace {

// Checks texts, return codes and written bytes at their boundaries: the shortest buffer that still
// works, the highest port, the reader that is too small. The fixture starts the transport before a
// test body runs, so sockets can be opened at once. Loopback time stands still until a test moves
// nettest_above.realtime, which lets the delay be checked without waiting. Sockets and cvars
// outlast a test body, so the tests that open or set them close or reset them at the end. The
// entity state test at the end needs no transport and stands outside the fixture.
class Address : public ::testing::Test {
 protected:
  void SetUp() override { NetTest_StartTransport(); }
};

// Folds a failed format into "(failed)", which equals none of the expected texts, so a failure
// shows up as an ordinary string mismatch.
std::string Text(const NetAddress& a, bool withport = true) {
  char buffer[64];
  if (!KTNET_AddressToString(&a, buffer, sizeof(buffer), withport)) return "(failed)";
  return buffer;
}

TEST_F(Address, TextsParseAndFormat) {
  struct Case {
    const char* text;
    const char* formatted;  // with port, or "(none)" for a failed parse
  } cases[] = {
      {"local", "local:26000"},
      {"local:5", "local:5"},
      {"local:0", "local:26000"},
      {"1.2.3.4:27950", "1.2.3.4:27950"},
      {"[1.2.3.4]:26001", "1.2.3.4:26001"},
      {"7", "7.0.0.0:26000"},
      {"192.168.1", "192.168.1.0:26000"},
      {"10.0.0.1:port", "10.0.0.1:26000"},
      {"", "(none)"},
      // no UDP port lies outside 1..65535
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"1.2.3.4:65536", "(none)"},
      {"1.2.3.4:99999999999999999999", "(none)"},
      {"1.2.3.4:-1", "(none)"},
      {"local:70000", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NetAddress a;
    int ok = KTNET_AddressFromString(&a, c.text, 26000);
    if (!strcmp(c.formatted, "(none)")) {
      EXPECT_EQ(ok, 0);
      // A failed parse still has to write the type, so that a caller who overlooks the return
      // value holds an address marked as none.
      EXPECT_EQ(a.addresstype, NETADDRESSTYPE_NONE);
    } else {
      // This assertion leaves the whole test at the first text that should parse and does not,
      // because the address would not be worth formatting.
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(Text(a), c.formatted);
    }
  }
  NetAddress a = NetTest_Address("local:5");
  EXPECT_EQ(Text(a, false), "local");
  EXPECT_EQ(KTNET_AddressFromString(&a, nullptr, 1), 0);
}

TEST_F(Address, FormattingNeedsRoomForTheWholeText) {
  NetAddress a = NetTest_Address("255.255.255.255:65535");
  char buffer[32];
  // The text has 15 characters of host, a colon and 5 digits, 21 in all, so with its terminator it
  // needs 22 bytes. At 21 the call fails and leaves an empty string, not a shortened address that
  // could be taken for another one.
  EXPECT_EQ(KTNET_AddressToString(&a, buffer, 21, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(KTNET_AddressToString(&a, buffer, 22, 1), 1);
  EXPECT_STREQ(buffer, "255.255.255.255:65535");
  // Without the port the same rule gives 15 characters plus the terminator: 15 bytes fail and 16
  // do.
  EXPECT_EQ(KTNET_AddressToString(&a, buffer, 15, 0), 0);
  EXPECT_EQ(KTNET_AddressToString(&a, buffer, 16, 0), 1);
  NetAddress l = NetTest_Address("local:12345");
  EXPECT_EQ(KTNET_AddressToString(&l, buffer, 5, 0), 0);
  EXPECT_EQ(KTNET_AddressToString(&l, buffer, 6, 0), 1);
  // An address without a type, a null address and a buffer of size zero are reported as failures
  // through the return value.
  NetAddress none{};
  EXPECT_EQ(KTNET_AddressToString(&none, buffer, sizeof(buffer), 1), 0);
  EXPECT_EQ(KTNET_AddressToString(nullptr, buffer, sizeof(buffer), 1), 0);
  EXPECT_EQ(KTNET_AddressToString(&a, buffer, 0, 1), 0);
}

TEST_F(Address, ComparisonTellsPortsFromHosts) {
  NetAddress a = NetTest_Address("1.2.3.4:1");
  NetAddress b = NetTest_Address("1.2.3.4:2");
  NetAddress c = NetTest_Address("1.2.3.5:1");
  NetAddress l = NetTest_Address("local:1");
  EXPECT_EQ(KTNET_AddressCompare(&a, &a), 0);
  // The result has three values: 0 for the same host and port, -1 for the same host with another
  // port, and 1 for another host, another type or a null address. A caller that wants to match the
  // host alone can therefore test for anything but 1.
  EXPECT_EQ(KTNET_AddressCompare(&a, &b), -1);
  EXPECT_EQ(KTNET_AddressCompare(&a, &c), 1);
  EXPECT_EQ(KTNET_AddressCompare(&a, &l), 1);
  EXPECT_EQ(KTNET_AddressCompare(&a, nullptr), 1);
  // Once the port is changed to 2, nothing is left to tell a from b, and the result goes from -1
  // to 0.
  EXPECT_EQ(KTNET_AddressSetPort(&a, 2), 1);
  EXPECT_EQ(KTNET_AddressCompare(&a, &b), 0);
  EXPECT_EQ(KTNET_AddressGetPort(nullptr), -1);
}

TEST_F(Address, LoopbackSocketsTakeFreePortsAndDeliverOnce) {
  NetAddress any;
  // Port 0 asks for a free port. The search starts at 1024, so the second socket gets 1025; these
  // numbers hold only while no other loopback socket has them.
  KTNET_AddressFromPort(&any, NETADDRESSTYPE_LOOP, 0);
  NetSocket* first = KTNET_OpenSocket_Connectionless(&any);
  NetSocket* second = KTNET_OpenSocket_Connectionless(&any);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(KTNET_AddressFromSocket(first)->port, 1024);
  EXPECT_EQ(KTNET_AddressFromSocket(second)->port, 1025);
  NetAddress taken = NetTest_Address("local:1024");
  // A port asked for by number is not replaced by a free one: if it is taken, no socket is opened.
  EXPECT_EQ(KTNET_OpenSocket_Connectionless(&taken), nullptr);

  NetAddress to = NetTest_Address("local:1025");
  ASSERT_EQ(KTNET_Write(first, "abc", 3, &to), 3);
  char buffer[16];
  NetAddress from;
  EXPECT_EQ(KTNET_Read(first, buffer, sizeof(buffer), &from), 0);  // not for it
  ASSERT_EQ(KTNET_Read(second, buffer, sizeof(buffer), &from), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(from.addresstype, NETADDRESSTYPE_LOOP);
  EXPECT_EQ(from.port, 1024);
  // The first read took the packet off the queue, so the same socket now finds nothing.
  EXPECT_EQ(KTNET_Read(second, buffer, sizeof(buffer), &from), 0);

  // Too big for the reader: discarded, never cut.
  ASSERT_EQ(KTNET_Write(first, "0123456789", 10, &to), 10);
  // Ten bytes do not fit in four, so the read returns -1. The 0 from the next read shows that the
  // packet is gone, so a retry with a larger buffer cannot get it back.
  EXPECT_EQ(KTNET_Read(second, buffer, 4, &from), -1);
  EXPECT_EQ(KTNET_Read(second, buffer, sizeof(buffer), &from), 0);

  // Bad arguments never reach the queue.
  NetAddress inet = NetTest_Address("127.0.0.1:1");
  EXPECT_EQ(KTNET_Write(first, "x", 1, &inet), -1);
  EXPECT_EQ(KTNET_Write(first, "x", 0, &to), -1);
  // A read with no room is an error (-1), which differs from an empty queue (0).
  EXPECT_EQ(KTNET_Read(second, buffer, 0, &from), -1);
  KTNET_CloseSocket(first);
  KTNET_CloseSocket(second);
}

TEST_F(Address, LocalPingDelaysLoopbackPacketsByHalf) {
  NetAddress a = NetTest_Address("local:3001"), b = NetTest_Address("local:3002");
  NetSocket* sa = KTNET_OpenSocket_Connectionless(&a);
  NetSocket* sb = KTNET_OpenSocket_Connectionless(&b);
  ASSERT_TRUE(sa && sb);
  Cvar_Set("cl_netlocalping", "100");
  ASSERT_EQ(KTNET_Write(sa, "late", 4, &b), 4);
  char buffer[8];
  NetAddress from;
  // A ping of 100 ms means 50 ms each way. After 40 ms the packet is still held back and the read
  // gives 0; 20 ms more make 60 ms and it is delivered.
  nettest_above.realtime += 0.04;
  EXPECT_EQ(KTNET_Read(sb, buffer, sizeof(buffer), &from), 0);
  nettest_above.realtime += 0.02;
  EXPECT_EQ(KTNET_Read(sb, buffer, sizeof(buffer), &from), 4);
  // The cvar outlives the test, and the other loopback tests expect their packets without delay.
  Cvar_Set("cl_netlocalping", "0");
  KTNET_CloseSocket(sa);
  KTNET_CloseSocket(sb);
}

TEST_F(Address, ProtocolTableLookups) {
  EXPECT_EQ(Protocol_LookupByName("nf5"), PROTOCOL_NF5);
  EXPECT_EQ(Protocol_LookupByName("nope"), PROTOCOL_UNKNOWN);
  EXPECT_EQ(Protocol_LookupByName(""), PROTOCOL_UNKNOWN);
  // MORVONF and MORVO share wire number 15, and the lookup by number settles on MORVONF. Going
  // from MORVO to its number and back therefore does not return MORVO.
  EXPECT_EQ(Protocol_LookupByNumber(15), PROTOCOL_MORVONF);
  EXPECT_EQ(Protocol_LookupByNumber(28), PROTOCOL_MW);
  EXPECT_EQ(Protocol_LookupByNumber(1), PROTOCOL_UNKNOWN);
  EXPECT_EQ(Protocol_WireNumberOf(PROTOCOL_MORVO), 15);
  EXPECT_EQ(Protocol_WireNumberOf(PROTOCOL_NF7), 3504);
  EXPECT_EQ(Protocol_WireNumberOf(PROTOCOL_UNKNOWN), 0);
  EXPECT_STREQ(Protocol_NameOf(PROTOCOL_UNKNOWN), "UNKNOWN");
  // Here 15 is cast to the enumeration and is not looked up as a wire number, so it has no name.
  EXPECT_STREQ(Protocol_NameOf(static_cast<ProtocolVersion>(15)), "UNKNOWN");
  EXPECT_STREQ(Protocol_NameOf(PROTOCOL_RAVURORIZUZU), "RAVURORIZUZU");

  char names[256];
  Protocol_ListNames(names, sizeof(names));
  EXPECT_STREQ(names, "NF7 NF6 NF5 NF4 NF3 NF2 NF1 MORVONF MORVO MW RAVURORIZUZU ULVENNAALT ULVENNAALT2 ULVENNAALT3");
  // Five bytes hold the four characters of "NF7 " and the terminator. The list stops there, with
  // the separating space still at its end.
  Protocol_ListNames(names, 5);
  EXPECT_STREQ(names, "NF7 ");
  // The marker shows that a size of zero writes nothing at all, not even a terminator.
  names[0] = 'x';
  Protocol_ListNames(names, 0);
  EXPECT_EQ(names[0], 'x');
}

TEST_F(Address, EveryProtocolWritesCoordinatesAndAnglesInItsForm) {
  // Bytes of the coordinate 1.5 and of the angle 90 degrees.
  const std::string float15("\x00\x00\xc0\x3f", 4), int16("\x02\x00", 2), fixed13("\x0c\x00", 2);
  // A quarter turn is 256 / 4 = 64 = 0x40 in one byte and 65536 / 4 = 0x4000 in two, low byte
  // first. The explicit lengths are needed because a zero byte would otherwise end the string.
  const std::string angle8("\x40", 1), angle16("\x00\x40", 2);
  struct Row {
    ProtocolVersion protocol;
    std::string coord, angle;
  } rows[] = {
      {PROTOCOL_UNKNOWN, float15, angle16}, {PROTOCOL_NF7, float15, angle16}, {PROTOCOL_NF6, float15, angle16},
      {PROTOCOL_NF5, float15, angle16},      {PROTOCOL_NF4, int16, angle8},     {PROTOCOL_NF3, int16, angle8},
      {PROTOCOL_NF2, int16, angle8},         {PROTOCOL_NF1, float15, angle8},   {PROTOCOL_MORVONF, fixed13, angle8},
      {PROTOCOL_RAVURORIZUZU, fixed13, angle8}, {PROTOCOL_MORVO, fixed13, angle8}, {PROTOCOL_MW, fixed13, angle8},
      {PROTOCOL_ULVENNAALT, fixed13, angle8}, {PROTOCOL_ULVENNAALT2, fixed13, angle8},
      {PROTOCOL_ULVENNAALT3, fixed13, angle8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Protocol_NameOf(r.protocol));
    unsigned char bytes[16];
    SizeBuffer sb = {0, 0, bytes, sizeof(bytes), 0};
    // 1.5 was chosen because the three forms differ for it: the float is 0x3fc00000, the whole
    // number rounds up to 2, and the fixed point form counts eighths, 1.5 * 8 = 12 = 0x0c.
    Msg_PutCoord(&sb, 1.5f, r.protocol);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(sb.cursize)), r.coord);
    // Without the reset the angle would follow the coordinate in the buffer, and the comparison
    // would see both.
    SZ_Reset(&sb);
    Msg_PutAngle(&sb, 90.0f, r.protocol);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(sb.cursize)), r.angle);
  }
}

TEST(EntityStateTest, DefaultStateIsAbsentWithNeutralLooks) {
  EntityState s = defaultstate;
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.alpha, 255);
  EXPECT_EQ(s.scale, 16);
  EXPECT_EQ(s.glowcolor, 254);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(s.colormod[i], 32);
    EXPECT_EQ(s.glowmod[i], 32);
  }
  EXPECT_EQ(s.number, 0);
  EXPECT_EQ(s.modelindex, 0);
}

}  // namespace
