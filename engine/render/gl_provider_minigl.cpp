// The GL provider of minigl-engine: the platform's fixed-function library
// has no shader objects, vertex attributes, buffer objects, framebuffer
// objects, occlusion queries, compressed-texture calls or multitexture, so
// this program's lookups answer none of those names (the probe then takes
// render path 0 with one texture unit); everything else comes from the GL
// behind SDL.
#include "render/gl_entry.h"
#include "render/vid.h"

static bool GL_MiniGLOffers(const char* name) { return !GL_IsProgrammableFamilyEntry(name); }
static const GLProvider gl_minigl_provider = {"MiniGL (fixed-function names over SDL OpenGL)", GL_MiniGLOffers,
                                              nullptr};

// Installed before main, in this program only.
static const bool gl_minigl_installed = (vid_gl_provider = &gl_minigl_provider, true);
