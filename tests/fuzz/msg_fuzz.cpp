// The message readers over a received packet: a run of reads in an order
// taken from the input, over the rest of the input as the message.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/msg.h"
#include "fuzz_support.h"
#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  FuzzInput in{data, size};
  size_t steps = in.Byte() % 48;
  std::vector<uint8_t> ops;
  for (size_t i = 0; i < steps; i++) ops.push_back(in.Byte());
  // Its own copy, exactly as long as the message, so a read past the end shows.
  std::vector<unsigned char> message(in.data, in.data + in.size);

  SizeBuffer saved = net_message;
  net_message.data = message.data();
  net_message.maxsize = static_cast<int>(message.size());
  net_message.cursize = static_cast<int>(message.size());
  Msg_StartReading();
  unsigned char bytes[64];
  float v[3];
  for (uint8_t op : ops) {
    int before = msg_read.readcount;
    ProtocolVersion protocol = static_cast<ProtocolVersion>((op >> 4) % (PROTOCOL_ULVENNAALT3 + 1));
    switch (op & 15) {
      case 0: Msg_GetChar(); break;
      case 1: Msg_GetByte(); break;
      case 2: Msg_GetShort(); break;
      case 3: Msg_GetBigShort(); break;
      case 4: Msg_GetLong(); break;
      case 5: Msg_GetBigLong(); break;
      case 6: Msg_GetFloat(); break;
      case 7: Msg_GetBigFloat(); break;
      case 8: {
        const char* s = Msg_GetString();
        if (strlen(s) > static_cast<size_t>(msg_read.readcount - before)) abort();
        break;
      }
      case 9: {
        int want = op >> 4 << 2;
        int got = Msg_GetBytes(want, bytes);
        if (got < 0 || got > want) abort();
        break;
      }
      case 10: Msg_GetCoord(protocol); break;
      case 11: Msg_GetVector(v, protocol); break;
      case 12: Msg_GetAngle(protocol); break;
      case 13: Msg_GetAngle8(); Msg_GetAngle16(); break;
      case 14: Msg_GetCoord13(); Msg_GetCoord16(); break;
      default: Msg_GetAngle32(); Msg_GetCoord32(); break;
    }
    if (msg_read.readcount < before || msg_read.readcount > net_message.cursize) abort();
  }
  net_message = saved;
  return 0;
}
