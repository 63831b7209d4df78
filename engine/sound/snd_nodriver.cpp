// The output driver of a build without SDL: no device ever opens, so sound
// runs only simulated ("-simsound"), on the main thread without a lock.
#include "core/console.h"
#include "sound/snd_local.h"

bool snd_threaded;
SndSysOpenFunction SndSys_OpenDevice = SndSys_OpenSdlDevice;

bool SndSys_OpenSdlDevice(const SndSysDeviceFormat*, SndSysDeviceFormat*) { return false; }

bool SndSys_Init(const SoundFormat*, SoundFormat*) {
  snd_threaded = false;
  Con_PrintText("SndSys_Init: this build has no audio output\n");
  return false;
}

void SndSys_Close() {
  if (snd_renderbuffer) {
    Snd_FreeRingBuffer(snd_renderbuffer);
    snd_renderbuffer = nullptr;
  }
}

void SndSys_SubmitPainted() {}
uint32_t SndSys_PlayedFrames() { return 0; }
bool SndSys_LockRenderBuffer() { return true; }
void SndSys_ReleaseRenderBuffer() {}
void SndSys_PollEvents() {}
