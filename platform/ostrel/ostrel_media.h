// The media layer's GL side in gles-engine: the video-device record of the
// window system layer with its five GL hook slots, the create and delete
// hooks its video driver calls, and that video driver's GL front (load the
// library, look names up, set attributes, open a mode, swap, close) over an
// SDL 1.2 window that SDL itself opens without OpenGL.
#pragma once
#include <cstdint>

// The platform window a context renders into.
struct OstrelWindow {
  unsigned long xwindow;  // the X11 window of the SDL surface
  int width, height, bpp;
};
// A bitmap a context can render into: the driver draws into the window of
// which it is a friend (the loops then copy it there).
struct OstrelBitmap {
  OstrelWindow* friend_window;
  int width, height, depth;
};

struct MediaVideoDevice;
struct MediaGLConfig {
  int driver_loaded;  // the GL library is loaded; 0 after the video start
  int buffer_size;    // the buffer-size attribute; 0 after the video start
};
// The video driver's record of its window.
struct MediaPrivate {
  OstrelWindow* window;
  void* context;          // the driver context, null when none
  uint16_t context_made;  // 1 once a context was created and made current
};
struct MediaVideoDevice {
  MediaGLConfig gl_config;
  int (*GL_LoadLibrary)(MediaVideoDevice* device, const char* path);
  void* (*GL_GetProcAddress)(MediaVideoDevice* device, const char* name);
  int (*GL_GetAttribute)(MediaVideoDevice* device, int attribute, int* value);
  int (*GL_MakeCurrent)(MediaVideoDevice* device);
  void (*GL_SwapBuffers)(MediaVideoDevice* device);
  MediaPrivate hidden;
  int opengl_surface;  // the screen surface is an OpenGL surface
};
extern MediaVideoDevice media_device;

int VideoGL_LoadLibrary(MediaVideoDevice* device, const char* path);
void* VideoGL_GetProcAddress(MediaVideoDevice* device, const char* name);
int VideoGL_GetAttribute(MediaVideoDevice* device, int attribute, int* value);
int VideoGL_MakeCurrent(MediaVideoDevice* device);
void VideoGL_SwapBuffers(MediaVideoDevice* device);
int VideoGL_CreateContext(MediaVideoDevice* device);
void VideoGL_DeleteContext(MediaVideoDevice* device);

// The video driver's GL front, as SDL's GL entry functions reach it.
int Media_GL_LoadLibrary(const char* path);
void* Media_GL_GetProcAddress(const char* name);
int Media_GL_SetAttribute(int attribute, int value);
int Media_GL_GetAttribute(int attribute, int* value);
// Opens the mode (an SDL_Surface*, null on failure with SDL's error set); a
// mode with SDL_OPENGL gets its context from the create hook.
void* Media_SetVideoMode(int width, int height, int bpp, uint32_t flags);
void Media_GL_SwapBuffers();
// Before SDL's video closes: the context goes with the display.
void Media_CloseVideo();
