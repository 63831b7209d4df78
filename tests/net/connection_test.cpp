// Connections against a Python peer on loopback UDP: fragments, their
// acknowledgement and resending, duplicates, reliable delivery through a
// relay that drops 30% of the packets each way, and the statistics; the
// header rules and the rate window over in-process loopback sockets.
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "net_transport_support.h"
#include "support/python_peer.h"

namespace {

// Drives connections through the two calls that carry their traffic. A reliable message is
// appended to the connection's message buffer, and NetConn_SendUnreliableMessage then sends or
// resends its fragments along with the unreliable data, so it has to be called again and again
// even with nothing to say. NetConn_ProcessConnectionPacket returns 2 when a complete message lies
// in the shared net_message, 1 when a packet was consumed without one and 0 when it was not
// accepted. The message must be copied out before the next packet is processed. Time is
// nettest_above.realtime, moved by the tests.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override { NetTest_StartTransport(); }
  // The loop ends because closing a connection takes it off the list. Tests close their sockets
  // but leave their connections to this.
  void TearDown() override {
    while (netconn_list) NetConn_Close(netconn_list);
  }

  static NetSocket* OpenUdp() {
    NetAddress any = NetTest_Address("127.0.0.1:0");
    // The parser replaces port 0 with its default, so the port is cleared again afterwards to ask
    // the system for a free one.
    any.port = 0;
    return KTNET_OpenSocket_Connectionless(&any);
  }

  static int PortOf(NetSocket* s) { return KTNET_AddressFromSocket(s)->port; }

  // Copies the message out, since the next one overwrites net_message. The length comes from
  // cursize because the data may contain zero bytes.
  static std::string Delivered() {
    return std::string(reinterpret_cast<char*>(net_message.data), static_cast<size_t>(net_message.cursize));
  }

  // Reads every waiting packet of the socket into the connection; the
  // complete messages it yields.
  static std::vector<std::string> Receive(NetSocket* s, NetConnection* c) {
    std::vector<std::string> messages;
    // Has room for the largest message and its header. It is static to keep a buffer of that size
    // off the stack, and it is reused on every call.
    static unsigned char buffer[NET_MAXMESSAGE + NET_HEADERSIZE];
    NetAddress from;
    for (int n; (n = NetConn_Read(s, buffer, sizeof(buffer), &from)) > 0;)
      if (!KTNET_AddressCompare(&from, &c->peeraddress) &&
          NetConn_ProcessConnectionPacket(c, buffer, n, PROTOCOL_NF3, 300) == 2)
        messages.push_back(Delivered());
    return messages;
  }
};

// 251 does not divide the fragment size of 1024, so a fragment does not begin like the one before
// it: byte 1024 is 1024 % 251 = 20, where byte 0 is 0. Fragments that are swapped or repeated
// therefore change the text. The salt shifts the start by 7 per step.
std::string Pattern(size_t length, int salt = 0) {
  std::string s(length, 0);
  for (size_t i = 0; i < length; i++) s[i] = static_cast<char>((i + static_cast<size_t>(salt) * 7) % 251);
  return s;
}

TEST_F(Connection, FragmentsAreAcknowledgedResentAndDeliveredOnce) {
  NetSocket* s = OpenUdp();
  ASSERT_NE(s, nullptr);
  PythonPeer peer("reliable", {std::to_string(PortOf(s))});
  ASSERT_TRUE(peer.Ready());
  NetAddress address = NetTest_Address(NetTest_Local(peer.Port(0)));
  NetConnection* c = NetConn_Open(s, &address);
  // One byte more than a fragment holds, so the message goes out as 1024 bytes and then a last
  // fragment of 1.
  std::string message = Pattern(1025);
  SZ_Append(&c->message, message.data(), static_cast<int>(message.size()));
  NetStatistics before = net_statistics;
  // Entries of the packet log may hold -1 before any packet is lost, so they are counted first and
  // only the increase is checked.
  int lostbefore = 0;
  for (const NetPacketLogEntry& e : c->incoming_packetcounters) lostbefore += e.unreliablebytes == -1;
  peer.Go();

  std::vector<std::string> received;
  unsigned char nothing[1];
  SizeBuffer empty = {0, 0, nothing, 0, 0};
  ASSERT_TRUE(NetTest_PumpClock(
      nettest_above.realtime, [&] { return peer.Exited(); },
      [&] {
        // The empty message serves to drive the reliable side: this call sends the next fragment,
        // and resends the current one while it is not acknowledged.
        NetConn_SendUnreliableMessage(c, &empty, PROTOCOL_NF3, 100000, false);
        for (std::string& m : Receive(s, c)) received.push_back(m);
      },
      5000, 0.05));
  // One more read, for packets that came in after the last pass and before the peer was seen to
  // exit.
  for (std::string& m : Receive(s, c)) received.push_back(m);

  // The header word is the data flag 0x10000 plus the length 0x408 = 1032, which is 1024 bytes of
  // data and 8 of header. Its sequence number is 0.
  EXPECT_EQ(peer.Field("fragment"), "00010408 0 1024");
  EXPECT_EQ(peer.Field("resent"), "00010408 0 1");
  std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 6u);
  // The last fragment adds the end flag 0x80000 and has length 1 + 8 = 9. It carries sequence 1,
  // so the resend before it did not use up a number.
  EXPECT_EQ(lines[3], "fragment 00090009 1 1");
  EXPECT_EQ(peer.Field("message"), "1025 1");
  // Two acknowledgements for the same sequence 0: a duplicate is acknowledged again, because its
  // sender may have missed the first answer. It is not delivered again, as the messages below
  // show.
  EXPECT_EQ(peer.Field("acks"), "00020008:0 00020008:0");
  EXPECT_EQ(c->sendmessagelength, 0u);  // the whole message was acknowledged
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "hello once");
  EXPECT_EQ(received[1], "late");
  // The statistics are global and run on from test to test, so differences are compared.
  EXPECT_EQ(net_statistics.packetsresent - before.packetsresent, 1);
  EXPECT_EQ(net_statistics.receivedduplicatecount - before.receivedduplicatecount, 1);
  EXPECT_EQ(net_statistics.reliablemessagesreceived - before.reliablemessagesreceived, 1);
  // A gap in the unreliable sequence numbers counts as lost packets, here three, and the packet
  // log has to show the same three.
  EXPECT_EQ(net_statistics.droppeddatagrams - before.droppeddatagrams, 3);
  int lost = 0;
  for (const NetPacketLogEntry& e : c->incoming_packetcounters) lost += e.unreliablebytes == -1;
  EXPECT_EQ(lost - lostbefore, 3);

  ConsoleCapture capture;
  Net_Stats_f();
  std::string text = capture.Text();
  for (const char* line : {"unreliable messages sent   = ", "unreliable messages recv   = ",
                           "reliable messages sent     = ", "reliable messages received = ",
                           "packetsSent                = ", "packetsReSent              = ",
                           "packetsReceived            = ", "receivedDuplicateCount     = ",
                           "droppedDatagrams           = ", "connections                =\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  char status[256];
  // 21 is the width of the longest IPv4 address with a port. sendSeq is 2 after two fragments, and
  // recvSeq is 1 after one reliable message.
  snprintf(status, sizeof(status), "address=%21s canSend=1 sendSeq=     2 recvSeq=     1\n", c->address);
  EXPECT_NE(text.find(status), std::string::npos) << text;
  KTNET_CloseSocket(s);
}

TEST_F(Connection, ReliableStreamsSurviveThirtyPercentLossBothWays) {
  NetSocket* sa = OpenUdp();
  NetSocket* sb = OpenUdp();
  ASSERT_TRUE(sa && sb);
  PythonPeer relay("relay", {std::to_string(PortOf(sa)), std::to_string(PortOf(sb)), "0.3", "7"});
  ASSERT_TRUE(relay.Ready());
  // Each connection has one of the relay's ports as its peer, not the other connection. Receive
  // skips packets from any other address, so traffic that went around the relay would not count.
  NetAddress ra = NetTest_Address(NetTest_Local(relay.Port(0)));
  NetAddress rb = NetTest_Address(NetTest_Local(relay.Port(1)));
  NetConnection* a = NetConn_Open(sa, &ra);
  NetConnection* b = NetConn_Open(sb, &rb);

  // Sizes from one byte to three fragments; each message names itself.
  const int count = 24;
  std::deque<std::string> outa, outb;
  std::vector<std::string> senta, sentb, gota, gotb;
  for (int i = 0; i < count; i++) {
    // The lengths vary with i. For i = 13 it is 13 * 397 % 2600 = 2561, and with "a13:" in front
    // 2565 bytes, which takes three fragments.
    senta.push_back("a" + std::to_string(i) + ":" + Pattern(static_cast<size_t>((i * 397) % 2600), i));
    sentb.push_back("b" + std::to_string(i) + ":" + Pattern(static_cast<size_t>((i * 211) % 1800), i + 1));
  }
  outa.assign(senta.begin(), senta.end());
  outb.assign(sentb.begin(), sentb.end());
  unsigned char ping[4] = {1, 2, 3, 4};
  // A new message is added only when nothing is in flight and nothing is waiting. Otherwise two
  // messages would be joined in the buffer and arrive as one. The send below happens on each pass
  // regardless, as lost fragments are resent through it.
  auto feed = [&](NetConnection* c, std::deque<std::string>& out) {
    if (!out.empty() && !c->sendmessagelength && !c->message.cursize) {
      SZ_Append(&c->message, out.front().data(), static_cast<int>(out.front().size()));
      out.pop_front();
    }
    SizeBuffer unreliable = {0, 0, ping, sizeof(ping), sizeof(ping)};
    NetConn_SendUnreliableMessage(c, &unreliable, PROTOCOL_NF3, 1000000, false);
  };
  // Unreliable messages come out of the same call as reliable ones, so the four ping bytes are
  // filtered out here.
  auto keep = [&](std::vector<std::string>& got, std::vector<std::string> messages) {
    for (std::string& m : messages)
      if (m != std::string(reinterpret_cast<char*>(ping), 4)) got.push_back(m);
  };
  bool finished = NetTest_PumpClock(
      nettest_above.realtime, [&] { return gota.size() >= sentb.size() && gotb.size() >= senta.size(); },
      [&] {
        feed(a, outa);
        feed(b, outb);
        keep(gota, Receive(sa, a));
        keep(gotb, Receive(sb, b));
      },
      60000, 0.05);
  // A few more passes: nothing further may arrive.
  for (int i = 0; i < 100; i++) {
    // Both sides go on sending, so that a late resend or a message delivered twice would still
    // turn up in the lists.
    nettest_above.realtime += 0.05;
    feed(a, outa);
    feed(b, outb);
    keep(gota, Receive(sa, a));
    keep(gotb, Receive(sb, b));
    // The clock above is only a number, while the relay is a separate process that needs real time
    // to pass packets on.
    usleep(500);
  }
  relay.Go();
  EXPECT_TRUE(finished);
  // Comparing the whole lists checks content, order and count at once: nothing lost, swapped or
  // repeated.
  EXPECT_EQ(gotb, senta);
  EXPECT_EQ(gota, sentb);
  relay.WaitExit();
  std::string counts = relay.Field("forwarded");
  // The zeros make the check below fail if the line cannot be read.
  int forwarded = 0, dropped = 0;
  sscanf(counts.c_str(), "%d dropped %d", &forwarded, &dropped);
  // At 30% loss about 0.3 / 0.7 = 0.43 packets are dropped for each one forwarded. Asking for more
  // than a fifth leaves room for chance.
  EXPECT_GT(dropped, forwarded / 5) << counts;  // the relay really did drop
  KTNET_CloseSocket(sa);
  KTNET_CloseSocket(sb);
}

// Two loopback sockets with a connection each way.
struct LoopPair {
  NetSocket* sa;
  NetSocket* sb;
  NetConnection* a;
  NetConnection* b;
  // The ports are fixed, so two pairs cannot be open at the same time: the second would find both
  // ports taken.
  LoopPair() {
    NetAddress pa = NetTest_Address("local:4001"), pb = NetTest_Address("local:4002");
    sa = KTNET_OpenSocket_Connectionless(&pa);
    sb = KTNET_OpenSocket_Connectionless(&pb);
    a = NetConn_Open(sa, &pb);
    b = NetConn_Open(sb, &pa);
  }
  // Closes the sockets only. The connections stay on netconn_list until the fixture's TearDown
  // closes them, so a pair belongs in a test of that fixture.
  ~LoopPair() {
    KTNET_CloseSocket(sa);
    KTNET_CloseSocket(sb);
  }
  // The raw packets waiting for b's socket.
  std::vector<std::string> RawToB() {
    std::vector<std::string> packets;
    char buffer[NET_MAXMESSAGE + NET_HEADERSIZE];
    NetAddress from;
    for (int n; (n = KTNET_Read(sb, buffer, sizeof(buffer), &from)) > 0;) packets.emplace_back(buffer, n);
    return packets;
  }
};

// Reads a header word, high byte first: flags and length at offset 0, the sequence number at
// offset 4. The caller makes sure that four bytes are there.
uint32_t Word(const std::string& p, size_t at = 0) {
  return static_cast<uint32_t>(Bytes_BigLong(reinterpret_cast<const unsigned char*>(p.data() + at)));
}

TEST_F(Connection, AMessageOfOneFragmentEndsInItsOnlyPacket) {
  LoopPair pair;
  std::string message = Pattern(1024);
  SZ_Append(&pair.a->message, message.data(), 1024);
  SizeBuffer empty = {0, 0, nullptr, 0, 0};
  NetConn_SendUnreliableMessage(pair.a, &empty, PROTOCOL_NF3, 100000, false);
  std::vector<std::string> packets = pair.RawToB();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size(), 1032u);
  // The boundary case of exactly 1024 bytes: data flag, end flag and length 1032 in one word. No
  // empty last fragment follows.
  EXPECT_EQ(Word(packets[0]), 0x00090408u);
  EXPECT_EQ(Word(packets[0], 4), 0u);
}

TEST_F(Connection, PacketsThatAreNotConnectionPacketsAreLeftAlone) {
  LoopPair pair;
  auto process = [&](const std::string& bytes, ProtocolVersion protocol = PROTOCOL_NF3) {
    return NetConn_ProcessConnectionPacket(pair.b, reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<int>(bytes.size()), protocol, 300);
  };
  // Length field 12 on a 9-byte packet; a control packet; no known flag.
  EXPECT_EQ(process(std::string("\x00\x10\x00\x0c\x00\x00\x00\x00x", 9)), 0);
  // The length 9 is right in this packet and the next, so it is the flags alone that get them
  // refused.
  EXPECT_EQ(process(std::string("\x80\x00\x00\x09\x00\x00\x00\x00x", 9)), 0);
  EXPECT_EQ(process(std::string("\x00\x40\x00\x09\x00\x00\x00\x00x", 9)), 0);
  // Three bytes cannot even hold the first header word.
  EXPECT_EQ(process(std::string("\x00\x10\x00", 3)), 0);
  // An empty unreliable packet is consumed without a message.
  EXPECT_EQ(process(std::string("\x00\x10\x00\x08\x00\x00\x00\x00", 8)), 1);
  // The empty packet before this one used up sequence 0, so 1 is new and its single byte is
  // delivered.
  EXPECT_EQ(process(std::string("\x00\x10\x00\x09\x00\x00\x00\x01z", 9)), 2);
  EXPECT_EQ(Delivered(), "z");
  // A stale unreliable packet is consumed silently.
  EXPECT_EQ(process(std::string("\x00\x10\x00\x09\x00\x00\x00\x00z", 9)), 1);
  // MW: a sequence equal to the last one received is refused.
  EXPECT_EQ(process(std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00q", 11), PROTOCOL_MW), 2);
  EXPECT_EQ(Delivered(), "q");
  EXPECT_EQ(process(std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00q", 11), PROTOCOL_MW), 0);
  // Sequence 6 would be new, but the packet has 9 bytes and the header on this side takes 10: two
  // sequence words of 4 bytes and a port key of 2.
  EXPECT_EQ(process(std::string("\x06\x00\x00\x00\x00\x00\x00\x00\x00", 9), PROTOCOL_MW), 0);
}

TEST_F(Connection, TheRateWindowHoldsBackTheNextSend) {
  LoopPair pair;
  // Moves the clock well ahead so that the window is open, which the first check confirms.
  nettest_above.realtime += 100;
  double t = nettest_above.realtime;
  std::string data = Pattern(1000);
  SizeBuffer message = {0, 0, reinterpret_cast<unsigned char*>(data.data()), 1000, 1000};
  ASSERT_EQ(NetConn_CanSend(pair.a), 1);
  NetConn_SendUnreliableMessage(pair.a, &message, PROTOCOL_NF3, 10000, false);
  // 0.0036 seconds are 36 bytes at a rate of 10000, the part of the 1036 counted bytes that goes
  // beyond 1000.
  EXPECT_NEAR(pair.a->cleartime, t + 0.0036, 1e-9);
  // The log counts what the packet costs on the wire: 1000 bytes of data, 8 of connection header
  // and 28 of IPv4 and UDP headers.
  EXPECT_EQ(pair.a->outgoing_packetcounters[pair.a->outgoing_packetcounter].unreliablebytes, 1036);
  nettest_above.realtime = t + 0.003;
  // 0.003 lies before the clear time of 0.0036 and 0.004 after it. Asking is not free of effects:
  // a refusal leaves -2 in the current log entry.
  EXPECT_EQ(NetConn_CanSend(pair.a), 0);
  EXPECT_EQ(pair.a->outgoing_packetcounters[pair.a->outgoing_packetcounter].unreliablebytes, -2);
  nettest_above.realtime = t + 0.004;
  EXPECT_EQ(NetConn_CanSend(pair.a), 1);
  std::vector<std::string> packets = pair.RawToB();
  ASSERT_EQ(packets.size(), 1u);
  // The flag of an unreliable packet, and a length of 1000 + 8 that leaves out the 28 bytes
  // counted for the rate.
  EXPECT_EQ(Word(packets[0]), 0x00100000u | 1008u);
}

// An unreliable message is never cut up, so one UDP payload with the
// header is the most it can be; the loopback keeps the same limit.
TEST_F(Connection, AnUnreliableMessageBeyondOneUdpPacketIsRefused) {
  LoopPair pair;
  // Larger than the largest size tried, so the messages stay within their buffer and are refused
  // for their size alone.
  static unsigned char big[NET_MAXMESSAGE + 8];
  // A normal line: it tells of a refused send whatever developer says.
  for (int size : {NET_MAXUNRELIABLE + 1, NET_MAXMESSAGE + 1}) {
    SizeBuffer message = {0, 0, big, sizeof(big), size};
    ConsoleCapture capture;
    EXPECT_EQ(NetConn_SendUnreliableMessage(pair.a, &message, PROTOCOL_NF3, 10000, false), -1);
    EXPECT_NE(capture.Text().find("NetConn_SendUnreliableMessage: message too big " + std::to_string(size) + "\n"),
              std::string::npos);
    // The refusal comes before anything is queued, so no part of the message goes out.
    EXPECT_TRUE(pair.RawToB().empty());
  }
  SizeBuffer fits = {0, 0, big, sizeof(big), NET_MAXUNRELIABLE};
  EXPECT_EQ(NetConn_SendUnreliableMessage(pair.a, &fits, PROTOCOL_NF3, 10000, false), 0);
  std::vector<std::string> packets = pair.RawToB();
  ASSERT_EQ(packets.size(), 1u);
  // 65535 minus 20 bytes of IPv4 header and 8 of UDP header. The connection's own 8 bytes are
  // included, so the message itself has 65499.
  EXPECT_EQ(packets[0].size(), 65507u);
}

// The client's own MW connection carries its port key; the server's side
// skips it; the echoed reliable bit ends the reliable message.
TEST_F(Connection, MWReliableMessageIsEchoedBack) {
  LoopPair pair;
  // Marks a as the client's own connection. That decides the layout both ways: a writes the port
  // key and expects none, while b expects one and writes none.
  nettest_above.connection = pair.a;
  nettest_above.mvport = 0x1234;
  SZ_Append(&pair.a->message, "new", 3);
  SizeBuffer empty = {0, 0, nullptr, 0, 0};
  NetConn_SendUnreliableMessage(pair.a, &empty, PROTOCOL_MW, 10000, false);
  std::vector<std::string> packets = pair.RawToB();
  // The 13 bytes checked below are two words of 4, the key 0x1234 with its low byte first, and
  // "new". The top bit of the first word marks the reliable part.
  ASSERT_EQ(packets.size(), 1u);
  // Sequence 1: a fresh peer refuses sequence 0.
  EXPECT_EQ(packets[0], std::string("\x01\x00\x00\x80\x00\x00\x00\x00\x34\x12new", 13));
  EXPECT_EQ(NetConn_ProcessConnectionPacket(pair.b, reinterpret_cast<const unsigned char*>(packets[0].data()), 13,
                                            PROTOCOL_MW, 300),
            2);
  EXPECT_EQ(Delivered(), "new");
  // The answer acknowledges sequence 1 with the reliable bit set.
  unsigned char bytes[8];
  SizeBuffer answer = {0, 0, bytes, sizeof(bytes), 0};
  Msg_PutByte(&answer, 1);
  NetConn_SendUnreliableMessage(pair.b, &answer, PROTOCOL_MW, 10000, false);
  char buffer[64];
  NetAddress from;
  int n = KTNET_Read(pair.sa, buffer, sizeof(buffer), &from);
  // Two words of 4 and one byte of data: b is not the client's connection, so there is no port
  // key.
  ASSERT_EQ(n, 9);
  EXPECT_EQ(std::string(buffer, 9), std::string("\x01\x00\x00\x00\x01\x00\x00\x80\x01", 9));
  EXPECT_EQ(NetConn_ProcessConnectionPacket(pair.a, reinterpret_cast<unsigned char*>(buffer), n, PROTOCOL_MW, 300), 2);
  // Until the echo arrives, the reliable message is kept for resending. The bit coming back as
  // 0x80 in the second word is what clears it.
  EXPECT_EQ(pair.a->sendmessagelength, 0u);
  // TearDown closes this connection next, and the shared pointer would otherwise still refer to it
  // in later tests.
  nettest_above.connection = nullptr;
}

}  // namespace
