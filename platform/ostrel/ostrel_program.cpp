// gles-engine's start of the Ostrel layer: before main the translation
// layer starts (settings, environment, the GLES2 driver) and the window
// layer gets the media layer's GL hooks; at exit the settings are taken back.
#include <cstdlib>
#include "ostrel/gl4es.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_media.h"
#include "ostrel/ostrel_settings.h"
#include "render/vid.h"

static bool Ostrel_OffersEverything(const char*) { return true; }

static const GLWindowHooks ostrel_window_hooks = {
    Media_GL_LoadLibrary, Media_GL_GetProcAddress, Media_GL_SetAttribute,
    Media_SetVideoMode,   Media_GL_SwapBuffers,    Media_CloseVideo,
};
static const GLProvider ostrel_provider = {"Ostrel (GLES2 driver through the agl bridge)", Ostrel_OffersEverything,
                                           &ostrel_window_hooks};

// The C library hands the program's arguments to its constructors as well,
// so the prefs root's start option is seen before main.
__attribute__((constructor)) static void Ostrel_BeforeMain(int argc, char** argv, char**) {
  vid_gl_provider = &ostrel_provider;
  Ostrel_SetPrefsRootFromArgs(argc, argv);
  OGLES2_InstallDriver();
  gl4es_Start();
  atexit(gl4es_Shutdown);
}
