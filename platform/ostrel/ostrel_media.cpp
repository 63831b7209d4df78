// The media layer's GL hooks and the video driver's GL front around them.
// The hooks keep no state of their own: the loaded flag and the buffer-size
// attribute live in the device record, the window, its context and the
// made flag in the driver's private record.
#include <SDL.h>
#include <SDL_syswm.h>
#include "ostrel/agl_bridge.h"
#include "ostrel/gl4es.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_media.h"

// Routes GL calls through one device record whose hook slots point at the VideoGL functions, which
// pass them on to the agl bridge. Media_SetVideoMode drives the main path: SDL opens a plain
// surface, media_window is filled from it, and VideoGL_CreateContext makes the driver context for
// that window. Name look-ups fail until driver_loaded is set, and the buffer size counts only if
// it is set before the context is created.
MediaVideoDevice media_device = {
    {0, 0},
    VideoGL_LoadLibrary,
    VideoGL_GetProcAddress,
    VideoGL_GetAttribute,
    VideoGL_MakeCurrent,
    VideoGL_SwapBuffers,
    {nullptr, nullptr, 0},
    0,
};

// Media_SetVideoMode rewrites this record in place, so the address given to the context stays the
// same from mode to mode.
static OstrelWindow media_window;

int VideoGL_LoadLibrary(MediaVideoDevice* device, const char*) {
  device->gl_config.driver_loaded = 1;
  return 0;
}

void* VideoGL_GetProcAddress(MediaVideoDevice*, const char* name) { return aglGetProcAddress(name); }

int VideoGL_GetAttribute(MediaVideoDevice*, int, int*) { return 0; }

int VideoGL_MakeCurrent(MediaVideoDevice* device) {
  aglMakeCurrent_gl4es(device->hidden.context);
  return 0;
}

void VideoGL_SwapBuffers(MediaVideoDevice*) { aglSwapBuffers_gl4es(); }

int VideoGL_CreateContext(MediaVideoDevice* device) {
  if (device->hidden.context) return 0;
  // A buffer size below 16, including the 0 left when nothing was set, asks for 16 bits; 24 stays
  // 24.
  int bits = device->gl_config.buffer_size < 16 ? 16 : device->gl_config.buffer_size;
  const OstrelTagItem tags[] = {
      {OGLES2_CCT_WINDOW, reinterpret_cast<uintptr_t>(device->hidden.window)},
      {OGLES2_CCT_VSYNC, 0},
      {OGLES2_CCT_DEPTH, static_cast<uintptr_t>(bits)},
      {OGLES2_CCT_STENCIL, 1},
      {OGLES2_CCT_RESIZE_VIEWPORT, 1},
      {0, 0},
  };
  uint32_t errcode = 0;
  device->hidden.context = aglCreateContext2_gl4es(&errcode, tags);
  if (!device->hidden.context) {
    device->gl_config.driver_loaded = 0;
    SDL_SetError("Failed to create OGLES2 context");
    return -1;
  }
  device->gl_config.driver_loaded = 1;
  aglMakeCurrent_gl4es(device->hidden.context);
  device->hidden.context_made = 1;
  return 0;
}

void VideoGL_DeleteContext(MediaVideoDevice* device) {
  // The made flag turns a repeated call into a no-op, so a mode change followed by
  // Media_CloseVideo destroys the context once.
  if (!device->hidden.context_made) return;
  aglDestroyContext_gl4es(device->hidden.context);
  device->hidden.context = nullptr;
  device->gl_config.driver_loaded = 0;
  device->hidden.context_made = 0;
}

int Media_GL_LoadLibrary(const char* path) { return media_device.GL_LoadLibrary(&media_device, path); }

void* Media_GL_GetProcAddress(const char* name) {
  if (!media_device.gl_config.driver_loaded) {
    SDL_SetError("No GL driver has been loaded");
    return nullptr;
  }
  return media_device.GL_GetProcAddress(&media_device, name);
}

int Media_GL_SetAttribute(int attribute, int value) {
  if (attribute == SDL_GL_BUFFER_SIZE) media_device.gl_config.buffer_size = value;
  return 0;
}

int Media_GL_GetAttribute(int attribute, int* value) {
  return media_device.GL_GetAttribute(&media_device, attribute, value);
}

void* Media_SetVideoMode(int width, int height, int bpp, uint32_t flags) {
  bool opengl = flags & SDL_OPENGL;
  // Another size or depth closes the display for good: its context goes.
  if (media_device.hidden.window &&
      (media_window.width != width || media_window.height != height || media_window.bpp != bpp))
    VideoGL_DeleteContext(&media_device);
  // SDL must not see SDL_OPENGL, or it would set up a GL context of its own beside the driver's.
  SDL_Surface* screen = SDL_SetVideoMode(width, height, bpp, flags & ~static_cast<uint32_t>(SDL_OPENGL));
  // Cleared before the first early return, so a failed or plain mode leaves Media_GL_SwapBuffers
  // refusing to swap.
  media_device.opengl_surface = 0;
  if (!screen) {
    media_device.hidden.window = nullptr;
    return nullptr;
  }
  SDL_SysWMinfo info;
  // SDL_GetWMInfo checks the version stored in info, so it must be filled in before the call.
  SDL_VERSION(&info.version);
  media_window = OstrelWindow{0, width, height, bpp};
  if (SDL_GetWMInfo(&info) == 1 && info.subsystem == SDL_SYSWM_X11) media_window.xwindow = info.info.x11.window;
  media_device.hidden.window = &media_window;
  if (!opengl) return screen;
  if (VideoGL_CreateContext(&media_device) < 0) {
    // The mode fails; the engine then closes the window with the video.
    media_device.hidden.window = nullptr;
    return nullptr;
  }
  media_device.opengl_surface = 1;
  const OstrelTagItem params[] = {{OGLES2_CCT_WINDOW, reinterpret_cast<uintptr_t>(&media_window)}, {0, 0}};
  // A context kept from the last mode skips creation, and this call gives it the window record
  // again.
  aglSetParams2_gl4es(params);
  return screen;
}

void Media_GL_SwapBuffers() {
  if (!media_device.opengl_surface) {
    SDL_SetError("OpenGL video mode has not been set");
    return;
  }
  media_device.GL_SwapBuffers(&media_device);
}

void Media_CloseVideo() {
  VideoGL_DeleteContext(&media_device);
  media_device.hidden.window = nullptr;
  media_device.opengl_surface = 0;
  // The buffer size goes back to 0 too, so it must be set again before the next mode.
  media_device.gl_config = MediaGLConfig{0, 0};
}
