// Plays a module through the library's module player to a WAV file until
// the song ends or the time is up, or without one as any program of the
// library does: to the device's own output (SDL's) until the song ends.
// usage: ostrel_modplay [-debug] [-report] [-seconds N] MODULE [OUTPUT.wav]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/app/ostrel_audio.h"
#include "ostrel/ostrel_settings.h"

int main(int argc, char** argv) {
  const char* module = nullptr;
  const char* output = nullptr;
  bool report = false;
  double seconds = 600;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-debug")) {
      options.audiodebug = 1;
    } else if (!strcmp(argv[i], "-report")) {
      report = true;
    } else if (!strcmp(argv[i], "-seconds") && i + 1 < argc) {
      seconds = atof(argv[++i]);
    } else if (!module) {
      module = argv[i];
    } else if (!output) {
      output = argv[i];
    } else {
      module = nullptr;
      break;
    }
  }
  if (!module || seconds <= 0) {
    fprintf(stderr, "usage: ostrel_modplay [-debug] [-report] [-seconds N] MODULE [OUTPUT.wav]\n");
    return 2;
  }
  if (output) Ahi_SetOutput(AHI_OUTPUT_WAV, output, static_cast<uint32_t>(seconds * 44100));
  startAHIEngine(module);
  if (report) PrintDebug(&mod_module);
  Exec_Wait(MOD_END_SIGNAL);
  stopAHIEngine();
  return 0;
}
