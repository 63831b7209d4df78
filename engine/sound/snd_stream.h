// Sounds decoded while they play: the Ogg Vorbis and tracker-module loaders,
// and the stream buffer each playing channel of such a sound keeps, shared
// by their fetchers.
#pragma once
#include <cstdint>
#include "sound/snd_local.h"

// Both load the file at path into the sound; false when it is missing or
// not of their format (the caller then marks the sound missing).
bool OGG_LoadSound(const char* path, SoundEffect* sfx);
bool ModPlug_LoadSound(const char* path, SoundEffect* sfx);

enum : uint32_t { SND_DECODEBUFFER_BYTES = 192000 };
// Shared by every streamed decoder: used only inside the audio lock.
extern unsigned char snd_decodebuffer[SND_DECODEBUFFER_BYTES];

// The pool of the channels' decoders and stream buffers. They are made and
// freed inside the audio lock, on whichever thread mixes, so they stay out
// of the pool "sound", which the main thread changes without the lock.
// The loaders make it (main thread) before a sound can stream.
void Snd_PrepareStreamPool();
extern MemPool* snd_streampool;

// Frames a stream buffer holds at that output rate: 0.3 s, rounded up.
uint32_t Snd_StreamCapacity(uint32_t outputspeed);

// A channel's decoded frames at the output rate: buffer frame 0 is the
// sound's absolute output frame offset.
struct SoundStream {
  SoundBuffer* buffer;
  uint32_t offset;
};

// Allocates the stream's buffer of format {output speed, 2, channels}.
void Snd_OpenStream(SoundStream* stream, uint32_t outputspeed, uint16_t channels);
void Snd_CloseStream(SoundStream* stream);

enum SoundStreamState { STREAM_HELD, STREAM_KEPT, STREAM_ELSEWHERE };
// What the buffer holds of frames start .. start + count - 1: all of them
// (nothing changes); the beginning (the frames from start on are moved to
// the front and start becomes the offset); or nothing of use.
SoundStreamState Snd_StreamKeep(SoundStream* stream, uint32_t start, uint32_t count);
// After a seek: the buffer is emptied and starts at newoffset. False, with
// the "too small after seek" message under that fetcher's name, when frames
// start .. start + count - 1 cannot fit from there.
bool Snd_StreamRestart(SoundStream* stream, uint32_t newoffset, uint32_t start, uint32_t count, const char* fetcher);
// Whether frames decoded at rate fit beside the frames held. They are
// compared as the frames they become at the output rate, so a 44100 Hz
// refill fits the 0.3 s buffer of a 22050 Hz output too. False, with the
// overflow message under that fetcher's name (none when it is null), when
// they do not.
bool Snd_StreamRoomFor(const SoundStream* stream, uint32_t frames, uint32_t rate, const char* fetcher);
// Whether the buffer still ends before frame start + count. A seek lands on
// the fifth of a second before start, so one refill can stop short of it:
// the frames before start are then dropped and another refill follows.
bool Snd_StreamShort(const SoundStream* stream, uint32_t start, uint32_t count);
