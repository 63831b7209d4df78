// Demo files into playback: the whole input is the file, track line and
// records, read from memory through the file layer the way playdemo reads a
// file of the search path; records are read until the file ends, a broken
// record stops playback or 256 frames pass. The first byte decides whether
// the playback is a timedemo. The client is started as the program starts
// it, and every input leaves it as it found it.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "fuzz_support.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartClient();
  Fuzz_MarkStart();
  FuzzInput in{data, size};
  const bool timed = in.Flag();
  CL_ResetLevelState();
  cls.demo_number = -1;
  // A copy exactly as long as the file, so that a read past its end shows.
  std::vector<unsigned char> file(in.data, in.data + in.size);
  VFile* stream = FS_FileFromMemory(file.data(), static_cast<int64_t>(file.size()));
  if (!stream) {
    Fuzz_RestoreStart();
    return 0;
  }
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
  Fuzz_RestoreStart();
  return 0;
}
