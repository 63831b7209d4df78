// Server messages into the client's parser, in every protocol the client
// reads: the first byte picks the protocol, the sign-on stage and demo
// playback, the second the number of players; the rest is one message (a
// run of server commands), copied to a buffer exactly as long as it so that
// any read past its end shows. Every input meets a fresh level of a client
// started as the program starts it, and leaves nothing behind for the next.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "core/msg.h"
#include "fuzz_support.h"
#include "net/net.h"

static ScoreRecord rows[16];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartClient();
  Fuzz_MarkStart();
  FuzzInput in{data, size};
  const uint8_t mode = in.Byte();
  const uint8_t levelbits = in.Byte();
  CL_ResetLevelState();
  memset(rows, 0, sizeof(rows));
  cl.maxclients = 1 + (levelbits >> 4);
  cl.scoreboard = rows;
  cls.protocol = static_cast<ProtocolVersion>(1 + mode % PROTOCOL_ULVENNAALT3);
  cls.signon_stage = (mode >> 4) % 5;
  cls.playing_demo = (mode & 0x80) != 0;
  cls.state = ca_connected;
  cls.demo_number = -1;

  std::vector<unsigned char> message(in.data, in.data + in.size);
  SizeBuffer saved = net_message;
  net_message.data = message.data();
  net_message.maxsize = static_cast<int>(message.size());
  net_message.cursize = static_cast<int>(message.size());
  CL_ParseServerMessage();
  if (msg_read.readcount > net_message.cursize) abort();
  if (cl.entity_count > cl.entity_capacity || cl.beam_count > cl.beam_capacity ||
      cl.sprite_effect_count > cl.sprite_effect_capacity || cl.static_entity_count > cl.static_entity_capacity)
    abort();
  net_message = saved;
  // Stuffed text is not run here: the reset empties the buffer.
  cls.playing_demo = false;
  Fuzz_RestoreStart();
  return 0;
}
