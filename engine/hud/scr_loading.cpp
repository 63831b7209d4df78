// The loading screen and its stack of nested loading steps: each step owns a
// share of its parent's span, so a map, its models and their textures
// advance one bar from 0 to 1. While loading, the frame loop does not run;
// the loaders redraw this screen themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/draw_local.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/vid.h"

LoadingStackItem* scr_loading_stack;

namespace {
double scr_loading_lastdraw = -1;  // real time of the last draw
bool scr_loading_cleared;          // the clear decision of the last draw
int scr_loading_picture;
int scr_loading_status_height;
// The frame kept behind the picture, and how much of the texture it fills.
RenderTexture* scr_loading_background;
float scr_loading_background_s, scr_loading_background_t;

void SCR_FreeLoadingBackground() {
  if (scr_loading_background) R_FreeTexture(scr_loading_background);
  scr_loading_background = nullptr;
}

// Copies the back buffer, as the last frame left it, into the background texture.
void SCR_GrabLoadingBackground() {
  SCR_FreeLoadingBackground();
  TexturePool* pool = Draw_TexturePool();
  // Without the copy call the texture would show uninitialised texels.
  if (!pool || !glCopyTexSubImage2D || vid_pixel_width < 1 || vid_pixel_height < 1) return;
  int width = 0, height = 0;
  R_CalcGLTextureSize(TEXKIND_2D, TEXFLAG_CLAMP | TEXFLAG_NEAREST, vid_pixel_width, vid_pixel_height, 1, &width,
                      &height, nullptr);
  scr_loading_background = R_CreateTexture2D(pool, "loadingscreentexture", width, height, nullptr,
                                             TEXFMT_COLORBUFFER, TEXFLAG_CLAMP | TEXFLAG_NEAREST, nullptr);
  if (!scr_loading_background) return;
  // A video size above the GL limit keeps its lower left part.
  const int copywidth = std::min(width, vid_pixel_width), copyheight = std::min(height, vid_pixel_height);
  R_Mesh_GrabToTexture(scr_loading_background, 0, 0, 0, 0, copywidth, copyheight);
  scr_loading_background_s = static_cast<float>(copywidth) / width;
  scr_loading_background_t = static_cast<float>(copyheight) / height;
}

// The kept frame over the whole 2D screen; GL rows run bottom-up, so t flips.
void SCR_DrawLoadingBackground() {
  if (!scr_loading_background) return;
  const float w = vid_conwidth.value, h = vid_conheight.value;
  const float s = scr_loading_background_s, t = scr_loading_background_t;
  const float vertex3f[12] = {0, 0, 0, w, 0, 0, w, h, 0, 0, h, 0};
  const float texcoord2f[8] = {0, t, s, t, s, 0, 0, 0};
  Draw_SetBlendMode(0);
  GL_SetColor(1, 1, 1, 1);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_SetVertexArray(vertex3f, 0, 0);
  R_UseShaderTexture(scr_loading_background);
  R_Mesh_SetTexCoordArray(0, 2, texcoord2f, 0, 0);
  R_Mesh_Draw(0, 4, 0, 2, R_PolygonElements32, R_PolygonElements16, 0, 0);
}

bool SCR_LoadingScreenShown() {
  return scr_loading_lastdraw == host_realtime && !vid_hidden && cls.state != ca_uninitialized;
}

void SCR_RedrawIfShownWith(bool redraw) {
  if (redraw && SCR_LoadingScreenShown()) SCR_DrawLoadingScreen(scr_loading_cleared);
}

void SCR_PopOne() {
  LoadingStackItem* item = scr_loading_stack;
  LoadingStackItem* parent = item->parent;
  scr_loading_stack = parent;
  if (parent && parent->length > 0)
    parent->relative_completion = (item->start + item->length - parent->start) / parent->length;
  free(item);
}

void SCR_DrawLoadingStatus() {
  const float w = vid_conwidth.value, h = vid_conheight.value;
  SCR_DrawLoadingBackground();
  CachePic* pic = Draw_CachePicDefault(scr_loading_picture ? Text_Format("gfx/loading%d", scr_loading_picture + 1)
                                                           : "gfx/loading");
  // In 64 bits: a saturated screen size less the picture's would overflow.
  Draw_Pic(static_cast<float>((int64_t{vid_conwidth.integer} - pic->width) / 2),
           static_cast<float>((int64_t{vid_conheight.integer} - pic->height) / 2), pic, static_cast<float>(pic->width),
           static_cast<float>(pic->height), 1, 1, 1, 1, 0);
  if (!scr_loading_stack) {
    scr_loading_status_height = 0;
    return;
  }
  Draw_Fill(0, h - 8, w, 8, 0, 0, 0, 1, 0);
  const char* text = scr_loading_stack->text;
  const Font* font = Draw_FontByIndex(6);  // "infobar"
  size_t len = 0;
  float textwidth = Draw_TextWidth(text, &len, 8, 8, 1, 1, nullptr, true, font, 1000000000);
  Draw_String((w - textwidth) * 0.5f, h - 8, text, 0, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, true, font);
  scr_loading_status_height = 8;
  // The bar: black at its top to blue at its bottom, added to the screen.
  float right = w * scr_loading_stack->start;
  Draw_SuperPic(0, h - 8, nullptr, right, 8,  //
                0, 0, 0, 0, 0, 1,                   // top left: black
                1, 0, 0, 0, 0, 1,                   // top right
                0, 1, 0, 0, 1, 1,                   // bottom left: blue
                1, 1, 0, 0, 1, 1,                   // bottom right
                1);                                 // additive
}
}  // namespace

void SCR_LoadingStackPush(bool redraw, const char* text, float share) {
  LoadingStackItem* item = static_cast<LoadingStackItem*>(calloc(1, sizeof(LoadingStackItem)));
  if (!item) return;
  LoadingStackItem* parent = scr_loading_stack;
  item->parent = parent;
  Text_Snprintf(item->text, sizeof(item->text), "%s", text ? text : "");
  if (!parent) {
    item->start = 0;
    item->length = 1;
  } else {
    item->start = parent->start + parent->length * parent->relative_completion;
    item->length = std::min(share * parent->length, parent->start + parent->length - item->start);
  }
  scr_loading_stack = item;
  SCR_RedrawIfShownWith(redraw);
}

void SCR_LoadingStackPop(bool redraw) {
  if (!scr_loading_stack) {
    if (developer.integer) Con_DevPrintText("Popping a loading screen item from an empty stack!\n");
    return;
  }
  SCR_PopOne();
  SCR_RedrawIfShownWith(redraw);
}

void SCR_UnwindLoadingStack(bool redraw) {
  if (!scr_loading_stack) return;
  while (scr_loading_stack) SCR_PopOne();
  SCR_RedrawIfShownWith(redraw);
}

void SCR_RedrawLoadingIfShown() { SCR_RedrawIfShownWith(true); }

void SCR_DrawLoadingScreenIfActive(bool clear) {
  if (!vid_hidden && cls.state != ca_uninitialized) SCR_DrawLoadingScreen(clear);
}

void SCR_ShowLoadingScreen() {
  Con_FlushLog();
  Host_EnsureVideoStarted();
  if (!vid_hidden && cls.state != ca_uninitialized) SCR_DrawLoadingScreen(false);
}

void SCR_ForgetLoadingBackground() { scr_loading_background = nullptr; }

void SCR_DrawLoadingScreen(bool clear) {
  if (!vid_glcontext) return;
  bool c = scr_loadingscreen_background.integer ? clear : true;
  if (scr_loading_lastdraw == host_realtime) {
    c |= scr_loading_cleared;
    if (c) SCR_FreeLoadingBackground();
  } else {
    int count = scr_loadingscreen_count.integer;
    scr_loading_picture = count < 1 ? 0 : rand() % count;
    if (c)
      SCR_FreeLoadingBackground();
    else
      SCR_GrabLoadingBackground();
    scr_loading_status_height = 0;
    scr_loading_lastdraw = host_realtime;
  }
  scr_loading_cleared = c;
  if (!vid_mode.fullscreen) VID_SetMouseGrab(false, false, false);
  glViewport(0, 0, vid_pixel_width, vid_pixel_height);
  GL_SetColorMask(1, 1, 1, 1);
  glClearColor(0, 0, 0, 0);
  if (c) glClear(GL_COLOR_BUFFER_BIT);
  CHECKGLERROR;
  R_Textures_Frame();
  if (vid_mode.stereobuffer) {
    for (GLenum buffer : {GL_BACK_LEFT, GL_BACK_RIGHT}) {
      glDrawBuffer(buffer);
      SCR_DrawLoadingStatus();
    }
  } else {
    glDrawBuffer(GL_BACK);
    SCR_DrawLoadingStatus();
  }
  Draw_Invalidate2D();
  VID_EndFrame();
  glFinish();
  KeyDestination saved_dest = key_dest;
  int saved_console = key_consoleactive;
  key_dest = key_void;
  key_consoleactive = 0;
  VID_PumpEvents();
  key_dest = saved_dest;
  key_consoleactive = saved_console;
}
