// The library's two sound engines on ahi.device: the ProTracker module
// player (every failure ends the program with status 1) and the PCM output
// stream a software mixer fills (failures return 0).
#pragma once
#include <cstdint>
#include "ostrel/app/ostrel_ahi.h"

// Module file layout (big-endian numbers).
constexpr int MOD_SAMPLES = 31;
constexpr int MOD_CHANNELS = 4;
constexpr int MOD_ROWS = 64;
constexpr int MOD_ORDERS = 128;
constexpr long MOD_SIGNATURE_AT = 1080;
constexpr uint32_t MOD_PATTERN_BYTES = MOD_ROWS * MOD_CHANNELS * 4;
constexpr uint32_t MOD_END_SIGNAL = 0x10;  // the allocating task hears of the song's end

struct ModSample {
  char name[22];
  uint32_t length;   // bytes
  uint8_t finetune;  // as read; the period-table row is its low nibble
  uint8_t volume;
  uint32_t loopstart, looplength;  // bytes, inside the sample
  int8_t* data;
};

struct ModNote {
  uint8_t sample;  // 1..31, 0 for none
  uint16_t period;
  uint8_t effect, parameter;
  uint8_t known;  // the period is in finetune row 0
  uint8_t note;   // its position there, 0..35
};
static_assert(sizeof(ModNote) == 8, "a note is 8 bytes");

struct ModChannel {
  uint8_t sample;  // 0-based
  uint8_t volume;  // 0..64
  uint32_t offset;
  uint8_t portaspeed;
  uint8_t vibratospeed, vibratodepth;
  uint8_t tremolospeed, tremolodepth;
  uint16_t panning;
  int16_t period;
  uint8_t waveform;  // low nibble vibrato, high nibble tremolo
  uint8_t vibratopos, tremolopos;
  int16_t portatarget;
  uint8_t looprow, loopcount;
};

struct ModModule {
  char title[20];
  ModSample samples[MOD_SAMPLES];
  uint8_t songlength;  // at most MOD_ORDERS
  uint16_t patterns;   // up to 256: highest order entry + 1
  uint8_t order[MOD_ORDERS];
  uint8_t channels;
  ModNote** pattern;  // patterns x (64 x channels)
  uint8_t playing;
  ModChannel channel[MOD_CHANNELS];
  uint8_t speed, position, currentpattern;
  int16_t row;
  uint8_t patterndelay;
  uint32_t filesize;
};

extern ModModule mod_module;
extern uint8_t modTick;         // 6 at program start; loading does not reset it
extern int32_t ahi_engine;      // 1 while the module player runs; the main loops stop it
extern int32_t ahi_audiodebug;  // progress lines of both engines
extern AhiInterface* IAHI;      // ahi.device's "main" interface, shared by both engines
extern const int16_t mod_periods[16][36];

void startAHIEngine(const char* path);
void stopAHIEngine();
void LoadMOD(const char* path, ModModule* module);
void FreeMemoryEGL(ModModule* module);
void PrintDebug(const ModModule* module);
void OpenSoundDevice();
void CloseSoundDevice();
void AllocAudio(ModModule* module);
void FreeAudio(ModModule* module);
void PlayMOD(ModModule* module);
uint32_t modPlayerHook(AhiHook* hook, AhiAudioCtrl* audio, void* message);
void UpdateNote(ModModule* module, const ModNote* row);
void UpdateEffect(ModModule* module, const ModNote* row, uint8_t tick);
// The audio allocated by AllocAudio, or null.
AhiAudioCtrl* ModAudio();

// The PCM stream's record; the last six fields describe the buffer to the
// mixer that fills it.
struct AhiStreamState {
  AhiEffChannelInfo info;
  uint32_t mixrate;
  ostrel::MsgPort* port;
  ostrel::IORequest* request;
  AhiAudioCtrl* audio;
  uint32_t bufferlength;  // bytes
  void* buffer;
  uint32_t channels;  // 1 or 2
  uint32_t samples;   // bufferlength / (bits / 8), each channel's sample counted
  uint32_t one;       // always 1
  uint32_t bits;      // 8 or 16
  uint32_t rate;
  void* mixbuffer;  // the buffer again
};
constexpr int AHI_NO_UNIT = 255;
constexpr uint32_t AHI_STREAM_MIN_BUFFER = 65536;

extern AhiStreamState ahi_stream;
extern AhiHook ahi_stream_hook;    // data word: channel 0's last reported offset
extern int8_t ahi_stream_device;   // -1 until opened, then OpenDevice's result
extern uint32_t ahi_stream_sound;  // 1 until loaded, then AHI_LoadSound's result
extern uint32_t ahi_stream_position;

int initAHIStream(float rate, float channels, float bits);
uint32_t getAHIStreamPosition();
void submitAHIStream();
void shutdownAHIStream();
uint32_t ahiStreamHook(AhiHook* hook, AhiAudioCtrl* audio, void* message);
