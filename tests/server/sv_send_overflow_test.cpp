// A datagram that overflowed while it was written is dropped, not sent: a
// program's customize function writes more into the entity message than a
// datagram holds (the buffer empties and writing goes on, which would send
// the tail of a frame without its head). The frame after it goes out again.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

namespace {

// The sample program and a customize function that writes 80000 bytes to
// the entity message (destination 5) while the first field says so.
const char* kFloodFunction = R"(
field function customizeentityforclient
field float flood_now
builtin WriteLong 55 (float to, float value)

function flood_customize
  local float n
  local float more
  local float on
  field_f self, flood_now, on
  ifnot on, quiet
next_long:
  store_f 5, PARM0
  store_f 7, PARM1
  call2 WriteLong
  add_f n, 1, n
  lt n, 20000, more
  if more, next_long
quiet:
  store_f 1, RETURN
  done
end
)";

int32_t FunctionNumber(const char* name) {
  for (int i = 0; i < prvm_current->progs.numfunctions; i++)
    if (!strcmp(PRVM_GetString(prvm_current->functions[i].name), name)) return i;
  return 0;
}

TEST(SvSendOverflow, AnOverflowedDatagramIsDroppedAndTheNextOneSent) {
  ScratchDir scratch("sv_send_overflow");
  SvHarness_Start();
  NetConn_FillCoreAsksNet();
  ASSERT_TRUE(SvHarness_SpawnSampleWith(
      kFloodFunction,
      "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" \"origin\" \"0 0 40\" }"));
  NetAddress address;
  ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
  ClientSlot* slot = &svs.clients[0];
  SV_AcceptClient(0, NetConn_Open(nullptr, &address));
  VmEdict* player = SvHarness_SpawnPlayer();
  int32_t customize = FunctionNumber("flood_customize");
  ASSERT_GT(customize, 0);
  player->fields[prvm_current->fieldoffsets.customizeentityforclient].i = customize;
  ProgsDef* flood = PRVM_ED_FieldByName("flood_now");
  ASSERT_TRUE(flood);
  Cvar_Set("developer", "1");

  NetConnection* connection = slot->netconnection;
  ConsoleCapture console;
  player->fields[flood->ofs].f = 1;
  unsigned before = connection->outgoing_unreliable_sequence;
  host_realtime += 1;
  SV_SendClientMessages();
  EXPECT_EQ(connection->outgoing_unreliable_sequence, before) << "an overflowed datagram went out";
  EXPECT_NE(console.Text().find("SV_SendUnreliableFrame: dropped an overflowed datagram"), std::string::npos)
      << console.Text();

  player->fields[flood->ofs].f = 0;
  host_realtime += 1;
  SV_SendClientMessages();
  EXPECT_EQ(connection->outgoing_unreliable_sequence, before + 1);

  Cvar_Set("developer", "0");
  NetConn_Close(connection);
  slot->netconnection = nullptr;
  SvHarness_Stop();
}

}  // namespace
