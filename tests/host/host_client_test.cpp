// Prints and command text to the server's clients, dropping players and
// shutting the server down, over real client slots; disconnect messages go
// out over UDP on loopback to a socket of the test's own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host_test_support.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

namespace {

// One connection per slot, opened afresh by SetUp and attached by Player(i). TearDown closes them
// through netconn_list and leaves these pointers stale until the next SetUp.
NetConnection* connections[4];
unsigned char broadcast_buf[4096];

class HostClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { HostTest_StartEngine("host_client", {"-listen", "4"}); }

  void SetUp() override {
    // The clearing below writes exactly four slots, so another slot count has to end the setup
    // here first.
    ASSERT_EQ(svs.maxclients, 4);
    memset(&sv, 0, sizeof(sv));
    memset(svs.clients, 0, sizeof(ClientSlot) * 4);
    sv.active = true;
    // The memset above also wiped this buffer's storage pointer and size, so it must be given its
    // memory after it, or broadcast messages would have nowhere to go.
    sv.reliable_datagram = {0, 0, broadcast_buf, sizeof(broadcast_buf), 0};
    NetAddress nowhere;
    KTNET_AddressFromPort(&nowhere, NETADDRESSTYPE_LOOP, 3);
    // Opened with a null socket: what the server queues for a player stays in the connection's
    // message buffer, where the tests read it back.
    for (NetConnection*& c : connections) c = NetConn_Open(nullptr, &nowhere);
    cls.state = ca_disconnected;
    Cvar_Set("developer", "0");
  }

  void TearDown() override {
    while (netconn_list) NetConn_Close(netconn_list);
    memset(&sv, 0, sizeof(sv));
    cls.state = ca_disconnected;
  }

  // Slot i as a player with a connection, or as a bot.
  static ClientSlot* Player(int i, const char* name, bool bot = false) {
    ClientSlot* slot = &svs.clients[i];
    slot->active = slot->spawned = slot->begun = true;
    strcpy(slot->name, name);
    // Colours and frags start nonzero, so the zeros broadcast after a drop are a real change and
    // not values left from the cleared slot. 0x4f is 4 * 16 + 15.
    slot->colors = 0x4f;
    slot->frags = 12;
    // A bot keeps a null netconnection, while connections[i] stays open but unattached, so a test
    // can check that nothing was written to it.
    if (!bot) slot->netconnection = connections[i];
    return slot;
  }

  // Takes cursize bytes instead of stopping at a NUL, because the messages contain zero bytes as
  // terminators and values.
  static std::string Bytes(const SizeBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.cursize));
  }
};

TEST_F(HostClient, PrintsAndCommandTextGoToTheCurrentSlotOnly) {
  Player(0, "one");
  Player(1, "two");
  Player(2, "bot", true);
  host_client_slot = &svs.clients[1];
  Host_PrintToClient("hello\n");
  Host_PrintfToClient("%d frags\n", 3);
  Host_StuffTextToClient("%s\n", "cmd reconnect");
  // Each message is a code byte (8 for a print, 9 for command text), the text and a NUL. The
  // literals are split because "3" and "c" are hex digits and would be swallowed by the escape
  // before them. The array's own closing NUL serves as the last message's terminator, hence sizeof
  // without minus one.
  static const char expected[] = "\x08hello\n\0\x08" "3 frags\n\0\x09" "cmd reconnect\n";
  EXPECT_EQ(Bytes(connections[1]->message), std::string(expected, sizeof(expected)));
  EXPECT_EQ(connections[0]->message.cursize, 0);
  host_client_slot = &svs.clients[2];
  Host_PrintToClient("to a bot\n");  // nowhere to send it, and no harm done
  EXPECT_EQ(connections[2]->message.cursize, 0);
}

TEST_F(HostClient, BroadcastReachesEveryConnectedPlayer) {
  Player(0, "one");
  Player(1, "two");
  Player(2, "bot", true);
  svs.clients[3].netconnection = connections[3];  // a connection, but no active player
  Host_BroadcastPrintf("%s joined\n", "three");
  // 1 code byte + 13 characters + 1 NUL = 15. The length is given explicitly because a plain C
  // string conversion would stop before the NUL.
  EXPECT_EQ(Bytes(connections[0]->message), std::string("\x08three joined\n\0", 15));
  EXPECT_EQ(Bytes(connections[1]->message), Bytes(connections[0]->message));
  EXPECT_EQ(connections[3]->message.cursize, 0);
}

// Runs the print with the terminal output going to a file; returns it.
std::string TerminalOutput(void (*print)()) {
  // Text already buffered by stdio would otherwise be written to the file after descriptor 1 is
  // redirected.
  fflush(stdout);
  FILE* file = tmpfile();
  int saved = dup(1);
  dup2(fileno(file), 1);
  bool nostdout = con_nostdout;
  con_nostdout = false;
  print();
  con_nostdout = nostdout;
  // Flushed while descriptor 1 still points at the file; after the restore, buffered text would go
  // to the real terminal and be missing from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its offset with the stream, so after the print the position
  // is at the end of the text.
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
  fclose(file);
  return text;
}

TEST_F(HostClient, DedicatedServerEchoesBroadcastsOnItsConsole) {
  Player(0, "one");
  struct Case {
    ClientConnState state;
    const char* echo;
    bool printed;
  } cases[] = {
      {ca_dedicated, "1", true},
      {ca_dedicated, "0", false},
      {ca_disconnected, "1", false},  // a listen server shows it through the client instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    cls.state = c.state;
    Cvar_Set("sv_echobprint", c.echo);
    ConsoleCapture capture;
    std::string terminal = TerminalOutput([] { Host_BroadcastPrint("server message\n"); });
    // A print counts wherever it shows up, on standard output or in the console store, so the
    // unprinted cases require both to be without it.
    bool printed = terminal.find("server message") != std::string::npos ||
                   capture.Text().find("server message") != std::string::npos;
    EXPECT_EQ(printed, c.printed) << terminal;
  }
  cls.state = ca_disconnected;
  // SetUp does not reset this cvar, so it is put back here for the tests that follow.
  Cvar_Set("sv_echobprint", "1");
}

// A UDP socket on loopback standing in for the player's machine.
class PlayerSocket {
 public:
  PlayerSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel pick a free port; getsockname then reads which
    // one it was.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~PlayerSocket() { close(fd_); }
  NetAddress Address() const {
    NetAddress address{};
    address.addresstype = NETADDRESSTYPE_INET4;
    address.ip[0] = 127;
    address.ip[3] = 1;
    address.port = port_;
    return address;
  }
  // The datagrams that have arrived.
  std::vector<std::string> Received() {
    std::vector<std::string> packets;
    char buffer[2048];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop. It does not
    // wait for late datagrams, so the send must be finished before the call.
    for (ssize_t n; (n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0;) packets.emplace_back(buffer, n);
    return packets;
  }

 private:
  int fd_;
  uint16_t port_;
};

TEST_F(HostClient, DroppingAPlayerSendsThreeDisconnectsUnlessItCrashed) {
  NetConn_OpenServerPorts(1);
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash);
    PlayerSocket player;
    NetAddress address = player.Address();
    // Unlike the fixture's connections this one has a real server socket, so its datagrams reach
    // the player's socket. It replaces the pointer only; the fixture's connection stays in
    // netconn_list for TearDown.
    connections[1] = NetConn_Open(NetConn_ServerSocketFor(&address), &address);
    ClientSlot* slot = Player(1, "leaver");
    // Leaves only this round's bytes to compare, since both rounds write to the same broadcast
    // buffer.
    SZ_Reset(&sv.reliable_datagram);
    ConsoleCapture capture;
    host_client_slot = slot;
    Host_DropClient(crash);
    std::vector<std::string> packets = player.Received();
    ASSERT_EQ(packets.size(), crash ? 0u : 3u);
    for (const std::string& p : packets) EXPECT_EQ(p.back(), '\x02');
    EXPECT_NE(capture.Text().find("Client \"leaver\" dropped"), std::string::npos);
    // Everyone learns that the slot is empty: name, colours and frags.
    EXPECT_EQ(Bytes(sv.reliable_datagram), std::string("\x0d\x01\0\x11\x01\0\x0e\x01\0\0", 10));
    EXPECT_FALSE(slot->active);
    EXPECT_EQ(slot->netconnection, nullptr);
  }
  NetConn_CloseServerPorts();
}

TEST_F(HostClient, DroppingTheLastMissingPlayerOfALoadedGameUnpauses) {
  Player(0, "back");
  ClientSlot* missing = Player(1, "missing");
  // Active but not begun marks a player of the loaded game who has not rejoined. Slot 0 has begun
  // and slot 3 is inactive, so neither may hold up the unpausing.
  missing->begun = false;
  ClientSlot* late = Player(2, "late");
  late->begun = false;
  sv.loadgame = sv.paused = true;
  ConsoleCapture capture;
  host_client_slot = missing;
  Host_DropClient(false);
  EXPECT_TRUE(sv.paused);  // "late" has not rejoined yet
  host_client_slot = late;
  Host_DropClient(false);
  EXPECT_FALSE(sv.paused);
  EXPECT_FALSE(sv.loadgame);
  EXPECT_NE(capture.Text().find("Loaded game, everyone rejoined - unpausing"), std::string::npos);
}

TEST_F(HostClient, DroppingAPlayerAbortsItsDownload) {
  // Called again for the scratch directory, so that the file can be written below kv1, where the
  // file system finds it as maps/big.bsp.
  const ScratchDir& dir = HostTest_StartEngine("host_client");
  dir.WriteFile("kv1/maps/big.bsp", "map data");
  ClientSlot* slot = Player(0, "downloader");
  slot->download_file = FS_OpenVirtualFile("maps/big.bsp", false);
  ASSERT_NE(slot->download_file, nullptr);
  strcpy(slot->download_name, "maps/big.bsp");
  // SetUp turns developer off again before the next test.
  Cvar_Set("developer", "1");
  ConsoleCapture capture;
  host_client_slot = slot;
  Host_DropClient(false);
  EXPECT_EQ(slot->download_file, nullptr);
  EXPECT_NE(capture.Text().find("Download of maps/big.bsp aborted when downloader dropped"), std::string::npos);
}

TEST_F(HostClient, ShutdownDropsEveryPlayerAndClearsTheServer) {
  Player(0, "one");
  Player(2, "bot", true);
  // A nonempty name makes the later check for an empty one prove that the shutdown cleared it.
  strcpy(sv.name, "somemap");
  Cvar_Set("developer", "1");
  ConsoleCapture capture;
  Host_ShutdownServer();
  std::string text = capture.Text();
  EXPECT_NE(text.find("Host_ShutdownServer"), std::string::npos);
  EXPECT_NE(text.find("Client \"one\" dropped"), std::string::npos);
  EXPECT_NE(text.find("Client \"bot\" dropped"), std::string::npos);
  EXPECT_FALSE(sv.active);
  EXPECT_EQ(sv.name[0], 0);
  for (int i = 0; i < 4; i++) EXPECT_FALSE(svs.clients[i].active);

  // With no server running only the developer line is printed.
  capture.Clear();
  Host_ShutdownServer();
  // Compared as a whole, so a second round of drop lines for the same players would fail here.
  EXPECT_EQ(capture.Text(), "Host_ShutdownServer\n");
}

}  // namespace
