// The window layer of a build without SDL: modes "open" without a window or
// GL context, nothing is drawn, and there are no events, mouse or joystick.
#include "render/gl_entry.h"
#include "render/vid.h"

static bool VID_OffersNothing(const char*) { return false; }
static const GLProvider vid_no_provider = {"none", VID_OffersNothing, nullptr};
const GLProvider* vid_gl_provider = &vid_no_provider;

void VID_InitSdl() {}

int VID_OpenVideoMode(VideoMode*) {
  vid_glcontext = false;
  GL_ClearEntries();
  vid_hidden = false;
  vid_activewindow = true;
  return 1;
}

void VID_CloseVideo() {
  VID_RestoreGamma();
  vid_hidden = true;
}

void* VID_GetGLProcAddress(const char*) { return nullptr; }
int VID_SetGammaRamp16(const unsigned short*, int) { return 0; }
int VID_GetGammaRamp16(unsigned short*, int) { return 0; }
void VID_EndFrame() { VID_ApplyGamma(false, 256); }
void VID_PumpEvents() {}
void VID_SetMouseGrab(bool, bool, bool) {}
int VID_EnumerateModes(VideoModeEntry*, int) { return 0; }
void IN_ReadMouseAndJoystick() {}
