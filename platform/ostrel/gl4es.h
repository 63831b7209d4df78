// Our stand-in for the GL translation layer that the target puts between the
// engine's OpenGL 1.x/2.0 calls and the GLES2 driver: its settings, its GL
// states, its swap hooks, start and shutdown, and its name front. Here the
// OpenGL names are answered by the compatibility-profile context that the
// driver stand-in makes on the window, so nothing is translated.
#pragma once
#include <cstdint>

// The translation layer's own settings that its LIBGL_* variables control,
// stored by the option application (one value per option, in application
// order; LIBGL_FB's value is kept in its two switches instead).
struct Gl4esSettings {
  int value[27];
  int fb_output;         // framebuffer output
  int fb_objects;        // framebuffer output through framebuffer objects
  int startup_messages;  // its start-up report prints
};
extern Gl4esSettings gl4es_settings;

// Its hardware record: the flag that allows the precompiled-shader archive,
// and whether the driver's extensions were probed.
struct Gl4esHardware {
  int prgbin_allowed;
  int probed;
};
extern Gl4esHardware gl4es_hardext;

struct GLState;  // one GL state per driver context
GLState* NewGLState(GLState* shared, int flags);
void ActivateGLState(GLState* state);
void FreeGLState(GLState* state);
GLState* gl4es_ActiveState();
// Probes the driver's extensions through the current context, at the first
// call only.
void GetHardwareExtensions(int notest);
void gl4es_BeforeSwap();
void gl4es_AfterSwap();

// The name front: the agl bridge's functions for the agl names, else the
// GL entry of the window's context (null for a name nobody knows).
void* aglGetProcAddress(const char* name);

// Start (before main: settings, environment, the driver) and shutdown.
void gl4es_Start();
void gl4es_Shutdown();
// The library-handle variable the start passes to the binding.
extern void* gl4es_gles_handle;
