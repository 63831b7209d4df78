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
constexpr uint32_t MOD_END_SIGNAL = 0x10;  // the allocating task hears of the song's end

struct ModSample {
  char name[22];                   // as read, not terminated
  uint32_t length;                 // bytes
  uint8_t finetune;                // as read; the period-table row is its low nibble
  uint8_t volume;                  // as read; a channel takes at most 64 of it
  uint32_t loopstart, looplength;  // bytes, inside the sample
  int8_t* data;                    // length signed 8-bit samples, or null
};

struct ModNote {
  uint8_t sample;             // 1..31, 0 for none
  uint16_t period;            // 12 bits as written
  uint8_t effect, parameter;  // 0..15, the effect's byte
  uint8_t known;              // the period is in finetune row 0
  uint8_t note;               // its position there, 0..35
};
static_assert(sizeof(ModNote) == 8, "a note is 8 bytes");

struct ModChannel {
  uint8_t sample;      // 0-based
  uint8_t volume;      // 0..64
  uint32_t offset;     // where the sample starts (effect 9), in bytes
  uint8_t portaspeed;  // tone portamento step per tick
  uint8_t vibratospeed, vibratodepth;
  uint8_t tremolospeed, tremolodepth;
  uint16_t panning;                // stored only: the panning is fixed per channel
  int16_t period;                  // what the frequency comes from
  uint8_t waveform;                // low nibble vibrato, high nibble tremolo
  uint8_t vibratopos, tremolopos;  // -32..31 in 8 bits
  int16_t portatarget;             // where tone portamento goes
  uint8_t looprow, loopcount;      // pattern loop (E6)
};

struct ModModule {
  char title[20];  // as read, not terminated
  ModSample samples[MOD_SAMPLES];
  uint8_t songlength;         // at most MOD_ORDERS
  uint16_t patterns;          // up to 256: highest order entry + 1
  uint8_t order[MOD_ORDERS];  // pattern numbers, all 128 as read
  uint8_t channels;           // always MOD_CHANNELS
  ModNote** pattern;          // patterns x (64 x channels)
  uint8_t playing;            // cleared at the song's end and by stopAHIEngine
  ModChannel channel[MOD_CHANNELS];
  uint8_t speed;           // ticks per row
  uint8_t position;        // in the order list
  uint8_t currentpattern;  // order[position]
  int16_t row;             // the next row to play; -1 after a jump until the row step ends
  uint8_t patterndelay;    // rows' worth of ticks still to hold (EE)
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
  AhiEffChannelInfo info;  // channel 0's offset, reported while mixing
  uint32_t mixrate;        // Hz, the rate the stream opened with
  ostrel::MsgPort* port;
  ostrel::IORequest* request;
  AhiAudioCtrl* audio;    // null while closed
  uint32_t bufferlength;  // bytes
  void* buffer;           // null while closed
  uint32_t channels;      // 1 or 2
  uint32_t samples;       // bufferlength / (bits / 8), each channel's sample counted
  uint32_t one;           // always 1
  uint32_t bits;          // 8 or 16
  uint32_t rate;          // Hz, the mixing rate again
  void* mixbuffer;        // the buffer again
};
constexpr int AHI_NO_UNIT = 255;
constexpr uint32_t AHI_STREAM_MIN_BUFFER = 65536;

extern AhiStreamState ahi_stream;
extern AhiHook ahi_stream_hook;       // data word: channel 0's last reported offset
extern int8_t ahi_stream_device;      // -1 until opened, then OpenDevice's result
extern uint32_t ahi_stream_sound;     // 1 until loaded, then AHI_LoadSound's result
extern uint32_t ahi_stream_position;  // samples from the buffer's start, each channel's counted

int initAHIStream(float rate, float channels, float bits);
uint32_t getAHIStreamPosition();
void submitAHIStream();
void shutdownAHIStream();
uint32_t ahiStreamHook(AhiHook* hook, AhiAudioCtrl* audio, void* message);
