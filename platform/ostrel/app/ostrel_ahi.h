// A software mixer standing in for ahi.device (a device of the named-library
// registry), and the few exec and dos calls its two sound engines make
// beyond the framework's ports and requests: the task's signals, cleared
// memory and the last DOS error.
// Mixing runs in the device's own context: while the application waits for
// a signal (WAV output), or on SDL's audio thread (SDL output). One audio is
// allocated at a time; a second allocation is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include "ostrel/app/ostrel_app_platform.h"
#include "ostrel/ostrel_platform.h"

// exec: the task and its signals (ports, requests and devices are the
// framework's, ostrel_app_platform.h).
struct OstrelTask {
  const char* name;
};

OstrelTask* Exec_FindTask();
// Sets the bits of mask to newsignals; returns the signals before.
uint32_t Exec_SetSignal(uint32_t newsignals, uint32_t mask);
void Exec_Signal(OstrelTask* task, uint32_t mask);
// Returns the signals of mask that arrived (and clears them).
uint32_t Exec_Wait(uint32_t mask);
constexpr uint32_t MEMF_PUBLIC_CLEAR = 0x10001;
void* Exec_AllocVec(uint32_t size, uint32_t flags);
void Exec_FreeVec(void* block);
int32_t Dos_IoErr();

// AHI's records.
struct AhiAudioCtrl {
  void* userdata;
};
struct AhiHook {
  uint32_t (*entry)(AhiHook* hook, AhiAudioCtrl* audio, void* message);
  void* data;
};
struct AhiSampleInfo {
  uint32_t type;
  void* address;
  uint32_t length;  // in sample frames
};
// The channel-info effect: AHI writes each channel's offset (in frames,
// inside its sound) and calls the hook with the record as message.
struct AhiEffChannelInfo {
  uint32_t effect;
  AhiHook* func;
  uint16_t channels;
  uint16_t pad;
  uint32_t offset[1];
};
struct AhiAudioRequester {
  uint32_t audioid;
  uint32_t mixfreq;
};

enum : uint32_t {
  AHIST_M8S = 0,
  AHIST_M16S = 1,
  AHIST_S8S = 2,
  AHIST_S16S = 3,
  AHIST_SAMPLE = 0,
  AHIST_DYNAMICSAMPLE = 1,
  AHIET_CHANNELINFO = 5,
  AHIET_CANCEL = 0x80000000u,
  AHISF_NONE = 0,
  AHISF_IMM = 1,
  AHI_NOSOUND = 0xFFFF,
  AHIE_OK = 0,
  AHIE_UNKNOWN = 5,
  AHI_DEFAULT_ID = 0,
  AHI_INVALID_ID = 0xFFFFFFFFu,
};
enum : uint32_t {
  AHIA_AudioID = 0x80000001,
  AHIA_MixFreq = 0x80000002,
  AHIA_Channels = 0x80000003,
  AHIA_Sounds = 0x80000004,
  AHIA_PlayerFunc = 0x80000006,
  AHIA_PlayerFreq = 0x80000007,
  AHIA_MinPlayerFreq = 0x80000008,
  AHIA_MaxPlayerFreq = 0x80000009,
  AHIP_BeginChannel = 0x80000028,
  AHIP_EndChannel = 0x80000029,
  AHIP_Freq = 0x80000032,
  AHIP_Vol = 0x80000033,
  AHIP_Pan = 0x80000034,
  AHIP_Sound = 0x80000035,
  AHIC_Play = 0x80000050,
  AHIC_MixFreq_Query = 0x80000054,
  AHIDB_AudioID = 0x80000064,
  AHIDB_BufferLen = 0x8000007A,
  AHIDB_MaxPlaySamples = 0x8000007E,
  AHIDB_Name = 0x8000806D,
};

// ahi.device's "main" interface.
struct AhiInterface {
  AhiAudioRequester* (*AHI_AllocAudioRequestA)(const OstrelTagItem* tags);
  bool (*AHI_AudioRequestA)(AhiAudioRequester* requester, const OstrelTagItem* tags);
  void (*AHI_FreeAudioRequest)(AhiAudioRequester* requester);
  AhiAudioCtrl* (*AHI_AllocAudioA)(const OstrelTagItem* tags);
  void (*AHI_FreeAudio)(AhiAudioCtrl* audio);
  uint32_t (*AHI_ControlAudioA)(AhiAudioCtrl* audio, const OstrelTagItem* tags);
  bool (*AHI_GetAudioAttrsA)(uint32_t audioid, AhiAudioCtrl* audio, const OstrelTagItem* tags);
  uint32_t (*AHI_LoadSound)(uint16_t sound, uint32_t type, void* info, AhiAudioCtrl* audio);
  void (*AHI_UnloadSound)(uint16_t sound, AhiAudioCtrl* audio);
  uint32_t (*AHI_SampleFrameSize)(uint32_t sampletype);
  void (*AHI_SetVol)(uint16_t channel, int32_t volume, int32_t pan, AhiAudioCtrl* audio, uint32_t flags);
  void (*AHI_SetFreq)(uint16_t channel, uint32_t freq, AhiAudioCtrl* audio, uint32_t flags);
  void (*AHI_SetSound)(uint16_t channel, uint16_t sound, uint32_t offset, int32_t length, AhiAudioCtrl* audio,
                       uint32_t flags);
  uint32_t (*AHI_SetEffect)(void* effect, AhiAudioCtrl* audio);
  uint32_t (*AHI_PlayA)(AhiAudioCtrl* audio, const OstrelTagItem* tags);
};

// The stand-in's knobs, for the programs and the tests.
enum AhiOutputKind { AHI_OUTPUT_NONE, AHI_OUTPUT_WAV, AHI_OUTPUT_SDL };
// Where the next allocated audio goes: SDL's audio output unless this says
// otherwise (NONE: nothing plays until a test mixes with Ahi_Render). WAV
// output is mixed while the application waits for a signal, at most limit
// frames (then the wait returns as though every awaited signal had
// arrived); 0 means no limit, also for SDL output.
void Ahi_SetOutput(AhiOutputKind kind, const char* path, uint32_t limit);
// What the device reports: the largest play block and, when non-zero, the
// mixing rate it actually runs at whatever was asked.
void Ahi_SetModeAttrs(uint32_t maxplaysamples, uint32_t mixfreq);
// The fake audio requester's answer: a mode and rate, or a refusal with
// the DOS error it leaves.
void Ahi_SetRequesterAnswer(bool ok, uint32_t audioid, uint32_t mixfreq, int32_t ioerr);
// Calls that fail from now on, by name ("AHI_AllocAudio", "AHI_ControlAudio",
// "GetInterface", "AllocVec" ...), or "" for none; a list separated by
// spaces.
void Ahi_SetFailing(const char* names);
// Mixes frames of 16-bit stereo into out (out may be null to discard);
// for tests that drive the device themselves.
void Ahi_Render(AhiAudioCtrl* audio, int16_t* out, uint32_t frames);
// Back to program start: every knob reset, the task's signals cleared.
void Ahi_ResetStandIn();
