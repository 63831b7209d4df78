// Demo files into playback: the whole input is the file, track line and
// records, read from memory through the file layer the way playdemo reads a
// file of the search path; records are read until the file ends, a broken
// record stops playback or 256 frames pass. The first byte decides whether
// the playback is a timedemo.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "fuzz_support.h"
#include "host/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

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
  const bool timed = in.Flag();
  CL_ResetLevelState();
  cls.demo_number = -1;
  cls.signon_stage = 0;
  cls.connection = nullptr;
  // A copy exactly as long as the file, so that a read past its end shows.
  std::vector<unsigned char> file(in.data, in.data + in.size);
  VFile* stream = FS_FileFromMemory(file.data(), static_cast<int64_t>(file.size()));
  if (!stream) return 0;
  CL_Demo_PlayFile(stream, "fuzz.dem");
  cls.timedemo = timed;
  cls.timedemo_frames = -2;
  for (int frame = 0; frame < 256 && cls.playing_demo; frame++) {
    cl.time = cl.mtime[0] + 1;  // every record is due
    CL_Demo_ReadNext();
    if (cl.entity_count > cl.entity_capacity) abort();
  }
  if (cls.playing_demo) CL_Disconnect();
  if (cls.playing_demo || cls.demo_stream) abort();
  Cbuf_Clear();
  return 0;
}
