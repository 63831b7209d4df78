// The Ogg Vorbis and module loaders of a build without libvorbisfile and
// libmodplug: no such file loads, so those sounds stay missing.
#include "sound/snd_stream.h"

bool OGG_LoadSound(const char*, SoundEffect*) { return false; }
bool ModPlug_LoadSound(const char*, SoundEffect*) { return false; }
