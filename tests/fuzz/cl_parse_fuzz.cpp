// Server messages into the client's parser, in every protocol the client
// reads: the first byte picks the protocol, the sign-on stage, demo
// playback and whether the level is fresh; the rest is the message, copied
// to a buffer exactly as long as it so that any read past its end shows.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/msg.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

static ScoreRecord rows[16];

static void StartClient() {
  static bool started;
  if (started) return;
  started = true;
  NetConn_Init();
  Mod_InitModels();
  host_videostarted = true;
  CL_InitScene();
  CL_InitParser();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  StartClient();
  FuzzInput in{data, size};
  const uint8_t mode = in.Byte();
  const uint8_t levelbits = in.Byte();
  static int messages_in_level;
  if (!cl.entities || (levelbits & 0x0F) == 0 || ++messages_in_level > 64) {
    CL_ResetLevelState();
    messages_in_level = 0;
    memset(rows, 0, sizeof(rows));
    cl.maxclients = 1 + (levelbits >> 4);
    cl.scoreboard = rows;
  }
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
  Cbuf_Clear();  // stuffed text is not run here
  return 0;
}
