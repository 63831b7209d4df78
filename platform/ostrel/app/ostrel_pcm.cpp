// The PCM output stream on ahi.device: one cleared buffer that channel 0
// plays over and over as a dynamic sample, with AHI's channel-info effect
// reporting how far it has got; a software mixer writes ahead of that.
// Shutdown releases exactly what initialisation opened, however far it got.
#include <cstdio>
#include <cstdlib>
#include "ostrel/app/ostrel_audio.h"
#include "ostrel/ostrel_settings.h"

// Runs a looping AHI output buffer from set-up to release, with its state in ahi_stream and the
// globals beside it. Initialisation works from port, request and device up to interface, audio
// control, buffer and sound; a failed step returns 0 and leaves the earlier handles in place, so
// shutdownAHIStream must still be called. While playing, ahiStreamHook leaves the play offset in
// ahi_stream_hook, and getAHIStreamPosition turns it into a sample index. Shutdown resets the
// handles to their unopened values.
AhiStreamState ahi_stream;
AhiHook ahi_stream_hook = {ahiStreamHook, nullptr};
int8_t ahi_stream_device = -1;
uint32_t ahi_stream_sound = 1;
uint32_t ahi_stream_position;

namespace {
int Refuse(const char* message) {
  printf("%s\n", message);
  fflush(stdout);
  return 0;
}

uint32_t SampleType(uint32_t channels, uint32_t bits) {
  if (channels == 1) return bits == 8 ? AHIST_M8S : AHIST_M16S;
  return bits == 8 ? AHIST_S8S : AHIST_S16S;
}
}  // namespace

// The offset is stored as the pointer value itself, not as an address, so the callback allocates
// nothing and getAHIStreamPosition can cast it straight back.
uint32_t ahiStreamHook(AhiHook* hook, AhiAudioCtrl*, void* message) {
  if (hook && message)
    hook->data = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<AhiEffChannelInfo*>(message)->offset[0]));
  return 0;
}

int initAHIStream(float rate, float channels, float bits) {
  ahi_stream.info.effect = AHIET_CHANNELINFO;
  ahi_stream.info.func = &ahi_stream_hook;
  ahi_stream.info.channels = 1;
  ahi_stream_hook.data = nullptr;

  // Rates outside the table keep what the record held before.
  auto asked = static_cast<int32_t>(rate);
  if (asked == 0) ahi_stream.mixrate = 44100;
  if (asked == 11025 || asked == 22050 || asked == 44100 || asked == 48000)
    ahi_stream.mixrate = static_cast<uint32_t>(asked);
  // Anything but exactly 1 channel becomes stereo and anything but exactly 8 bits becomes 16, so 6
  // channels at 24 bits play as 16-bit stereo.
  uint32_t chans = channels == 1.0f ? 1 : 2;
  uint32_t depth = bits == 8.0f ? 8 : 16;
  if (ahi_audiodebug) {
    Ostrel_Print("AHI sound initialisation\n");
    Ostrel_Print("...Frequency: %d Hz\n", static_cast<int>(ahi_stream.mixrate));
    Ostrel_Print("...Channels: %d\n", static_cast<int>(chans));
    Ostrel_Print("...Bits: %d\n", static_cast<int>(depth));
  }
  uint32_t type = SampleType(chans, depth);

  ahi_stream.port = ostrel::Exec_CreatePort();
  if (!ahi_stream.port) return Refuse("ERROR: Can't create AHI message port");
  ahi_stream.request = ostrel::Exec_CreateIORequest(ahi_stream.port);
  if (!ahi_stream.request) return Refuse("ERROR:Can't create AHI io request");
  ahi_stream_device = static_cast<int8_t>(ostrel::Exec_OpenDevice("ahi.device", AHI_NO_UNIT, ahi_stream.request));
  if (ahi_stream_device != 0) return Refuse("ERROR: Can't open ahi.device version 4");
  IAHI = static_cast<AhiInterface*>(Exec_GetInterface(ahi_stream.request->device, "main", 1));
  // Without the interface nothing further can be asked of the device.
  if (!IAHI) return Refuse("Unable to obtain AHI's main interface");

  const OstrelTagItem alloc[] = {
      {AHIA_AudioID, 0}, {AHIA_MixFreq, ahi_stream.mixrate}, {AHIA_Channels, 1}, {AHIA_Sounds, 1}, {0, 0}};
  ahi_stream.audio = IAHI->AHI_AllocAudioA(alloc);
  if (!ahi_stream.audio) return Refuse("ERROR: Can't allocate audio");

  uint32_t max = 0, mix = 0, modeid = 0;
  char name[256] = "";
  const OstrelTagItem attrs[] = {{AHIDB_MaxPlaySamples, reinterpret_cast<uintptr_t>(&max)},
                                 {AHIDB_BufferLen, sizeof(name)},
                                 {AHIDB_Name, reinterpret_cast<uintptr_t>(name)},
                                 {AHIDB_AudioID, reinterpret_cast<uintptr_t>(&modeid)},
                                 {0, 0}};
  IAHI->AHI_GetAudioAttrsA(AHI_INVALID_ID, ahi_stream.audio, attrs);
  const OstrelTagItem query[] = {{AHIC_MixFreq_Query, reinterpret_cast<uintptr_t>(&mix)}, {0, 0}};
  IAHI->AHI_ControlAudioA(ahi_stream.audio, query);

  // A device that reports no mixing rate gets the minimum buffer.
  uint32_t length = mix ? static_cast<uint32_t>(static_cast<uint64_t>(max) * ahi_stream.mixrate / mix) : 0;
  // The division rescales max from the device's real mixing rate to the chosen one, multiplying in
  // 64 bits so the product can't overflow. With max 4096, 44100 chosen and 48000 real it gives
  // 3763, which is under the threshold and is replaced by the minimum.
  if (length <= 65535) length = AHI_STREAM_MIN_BUFFER;
  ahi_stream.bufferlength = length;
  ahi_stream.buffer = Exec_AllocVec(length, MEMF_PUBLIC_CLEAR);
  if (!ahi_stream.buffer) return Refuse("ERROR: Can't allocate AHI dmaegl buffer");

  // Counts single values, not stereo pairs: 65536 bytes at 16 bits are 32768 samples, but 16384
  // stereo frames in the AhiSampleInfo below.
  ahi_stream.samples = length / (depth / 8);
  ahi_stream.one = 1;
  ahi_stream.channels = chans;
  ahi_stream.bits = depth;
  ahi_stream.rate = ahi_stream.mixrate;
  ahi_stream.mixbuffer = ahi_stream.buffer;
  ahi_stream_position = 0;

  AhiSampleInfo sample = {type, ahi_stream.buffer, length / IAHI->AHI_SampleFrameSize(type)};
  // A dynamic sample is read from memory while it plays, so later writes to the buffer are heard
  // without loading it again.
  ahi_stream_sound = IAHI->AHI_LoadSound(0, AHIST_DYNAMICSAMPLE, &sample, ahi_stream.audio);
  if (ahi_stream_sound != AHIE_OK) return Refuse("ERROR: Can't load sound");
  const OstrelTagItem play[] = {{AHIC_Play, 1}, {0, 0}};
  if (IAHI->AHI_ControlAudioA(ahi_stream.audio, play) != AHIE_OK) return Refuse("ERROR: Can't start playback");

  if (ahi_audiodebug) {
    Ostrel_Print("AHI audio initialized\n");
    Ostrel_Print("AHI mode: %s (%08x)\n", name, modeid);
    Ostrel_Print("Output: %ibit %s\n", static_cast<int>(depth), chans == 1 ? "mono" : "stereo");
    Ostrel_Print("PCM stream engine of the Ostrel library\n");
  }
  const OstrelTagItem start[] = {{AHIP_BeginChannel, 0},
                                 {AHIP_Freq, ahi_stream.mixrate},
                                 {AHIP_Vol, 0x10000},
                                 {AHIP_Pan, 0x8000},
                                 {AHIP_Sound, 0},
                                 {AHIP_EndChannel, 0},
                                 {0, 0}};
  IAHI->AHI_PlayA(ahi_stream.audio, start);
  IAHI->AHI_SetEffect(&ahi_stream.info, ahi_stream.audio);
  return 1;
}

// AHI reports frames; multiplying by the channel count gives the unit of ahi_stream.samples, so
// frame 1000 in stereo is position 2000. Until the hook has run, the position is 0.
uint32_t getAHIStreamPosition() {
  auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ahi_stream_hook.data));
  ahi_stream_position = offset * ahi_stream.channels;
  return ahi_stream_position;
}

void submitAHIStream() {}

void shutdownAHIStream() {
  if (ahi_stream.audio && IAHI) {
    // Cancelling reuses the same record with the cancel bit added, which is why initialisation has
    // to set info.effect afresh each time.
    ahi_stream.info.effect = AHIET_CANCEL | AHIET_CHANNELINFO;
    IAHI->AHI_SetEffect(&ahi_stream.info, ahi_stream.audio);
    const OstrelTagItem stop[] = {{AHIC_Play, 0}, {0, 0}};
    IAHI->AHI_ControlAudioA(ahi_stream.audio, stop);
    if (ahi_stream_sound == AHIE_OK) {
      IAHI->AHI_UnloadSound(0, ahi_stream.audio);
      ahi_stream_sound = 1;
    }
  }
  // Freed only after playback is stopped and the sound unloaded, because AHI plays from this
  // memory. mixbuffer points to the same block, so it is just cleared.
  Exec_FreeVec(ahi_stream.buffer);
  ahi_stream.buffer = nullptr;
  ahi_stream.mixbuffer = nullptr;
  if (ahi_stream.audio && IAHI) IAHI->AHI_FreeAudio(ahi_stream.audio);
  ahi_stream.audio = nullptr;
  // The audio control is freed through this interface, and the interface came from the open
  // device, so it goes between the two.
  Exec_DropInterface(IAHI);
  IAHI = nullptr;
  if (ahi_stream_device == 0) {
    ostrel::Exec_CloseDevice(ahi_stream.request);
    ahi_stream_device = -1;
  }
  ostrel::Exec_DeleteIORequest(ahi_stream.request);
  ahi_stream.request = nullptr;
  ostrel::Exec_DeletePort(ahi_stream.port);
  ahi_stream.port = nullptr;
}
