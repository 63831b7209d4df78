// Video playback into textures: once per client frame every playing video
// decodes the frames due by the host's real time and marks its texture
// dirty, so the image is uploaded only when the texture is next drawn. A
// video unused for more than 2 seconds is suspended (texture and image
// freed) and woken on its next use.
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/render.h"
#include "render/r_textures.h"
#include "video/nfv_decode.h"
#include "video/nfv_playback.h"
#include "sound/sound.h"

VideoTable cl_videos;
bool cl_fullscreen_video;

// 32 MiB: a 1280 x 720 video and a few menu-sized ones, a small share of the
// target's few hundred MB; an 8192 x 8192 video (768 MiB) is refused.
static Cvar cl_video_memory = {
    CVAR_SAVE | CVAR_LOCAL, "cl_video_memory", "33554432",
    "most bytes the open videos may take together (12 a pixel: the decoded frame, the converted "
    "image and the texture's copy); a video that would pass it is refused"};

namespace {
constexpr char kVideoPrefix[] = "_dynamic/video/";
constexpr size_t kVideoPrefixLength = sizeof(kVideoPrefix) - 1;
constexpr double kSuspendAfter = 2.0;
// What a video pixel costs while its slot is in use: the decoder's frame
// image, the slot's converted image and the texture's kept pixels.
constexpr int64_t kBytesPerVideoPixel = 12;
// Frames one advance decodes at most: a video that falls behind the clock
// (a slow frame, a hostile frame rate) skips ahead in time instead.
constexpr int kMaxFramesPerAdvance = 2;

// The bytes every slot in use but `except` takes (suspended ones count: they
// take it again when they wake).
int64_t VideoBytesInUse(const ClientVideo* except) {
  int64_t bytes = 0;
  for (int i = 0; i < MAX_VIDEOS; i++) {
    const ClientVideo* v = &cl_videos.videos[i];
    if (v != except && v->state != VIDEO_FREE)
      bytes += int64_t{v->picture.width} * v->picture.height * kBytesPerVideoPixel;
  }
  return bytes;
}

// Opens the slot's file within the largest texture the GL takes and the
// memory the other videos leave; a reopening (same slot, width and height
// known) must find the same size.
NfvStream* OpenWithinLimits(ClientVideo* v, const char** error, bool reopening) {
  const double budget = cl_video_memory.value;
  const double left = budget - static_cast<double>(VideoBytesInUse(v));
  NfvLimits limits = {max_texture_size_2d > 0 && max_texture_size_2d < NFV_MAX_SIDE ? max_texture_size_2d : 0,
                      left > 0 ? static_cast<int64_t>(left / kBytesPerVideoPixel) : 0};
  if (reopening) limits.maxpixels = -1;  // already counted
  NfvStream* stream = nfvsimpledecode_openstream(v->filename, error, &limits);
  if (stream && reopening &&
      (nfvsimpledecode_width(stream) != v->picture.width || nfvsimpledecode_height(stream) != v->picture.height)) {
    nfvsimpledecode_closestream(stream);
    *error = "the file changed size since it was opened";
    return nullptr;
  }
  return stream;
}

void PrintOpenFailure(const ClientVideo* v, const char* error) {
  Con_PrintFormat("unable to open \"%s\", error: %s\n", v->filename, error ? error : "");
}

void CL_Video_UpdateTextureCallback(RenderTexture* texture, void* data) {
  auto* v = static_cast<ClientVideo*>(data);
  if (v->frameimage) R_UpdateTexture(texture, v->frameimage, 0, 0, v->picture.width, v->picture.height);
}

void CreateTexture(ClientVideo* v) {
  // While the renderer is stopped its start makes the texture.
  if (!cl_videos.pool) return;
  v->picture.texture = R_CreateTexture2D(cl_videos.pool, v->picture.name, v->picture.width, v->picture.height,
                                         nullptr, TEXFMT_BGRA, TEXFLAG_PERSISTENT | TEXFLAG_KEEPPIXELS, nullptr);
  R_SetTextureUpdater(v->picture.texture, CL_Video_UpdateTextureCallback, v);
  CL_LinkDynTexture(v->picture.name, v->picture.texture);
}

bool AllocateImage(ClientVideo* v) {
  // Sides are at most 8192 (the decoder refuses larger), so this fits.
  int64_t bytes = int64_t{v->picture.width} * v->picture.height * cl_videos.bytesperpixel;
  v->frameimage = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, static_cast<size_t>(bytes)));
  return v->frameimage != nullptr;
}

void FreeTextureAndImage(ClientVideo* v) {
  CL_ResetDynTextureLink(v->picture.name);
  if (v->picture.texture) R_FreeTexture(v->picture.texture);
  v->picture.texture = nullptr;
  if (v->frameimage) MEM_FREE(v->frameimage);
  v->frameimage = nullptr;
}

// Opens the file into the slot: state 4, the stream's size and rate, the
// image and the texture. False (with the message) when it cannot.
bool OpenStream(ClientVideo* v) {
  const char* error = nullptr;
  v->picture.width = v->picture.height = 0;  // not counted while it opens
  v->stream = OpenWithinLimits(v, &error, false);
  if (!v->stream) {
    PrintOpenFailure(v, error);
    return false;
  }
  v->state = VIDEO_FIRSTFRAME;
  v->framenum = -1;
  v->framerate = nfvsimpledecode_framerate(v->stream);
  v->picture.width = nfvsimpledecode_width(v->stream);
  v->picture.height = nfvsimpledecode_height(v->stream);
  v->lasttime = host_realtime;
  v->suspended = 0;
  if (!AllocateImage(v)) {
    Con_PrintText("unable to allocate video image buffer\n");
    nfvsimpledecode_closestream(v->stream);
    v->stream = nullptr;
    v->state = VIDEO_FREE;
    return false;
  }
  CreateTexture(v);
  return true;
}

bool Wake(ClientVideo* v) {
  v->suspended = 0;
  if (v->state == VIDEO_FIRSTFRAME) {
    const char* error = nullptr;
    v->stream = OpenWithinLimits(v, &error, true);
    if (!v->stream) {
      PrintOpenFailure(v, error);
      v->state = VIDEO_FREE;
      return false;
    }
  }
  if (!AllocateImage(v)) {
    Con_PrintText("unable to allocate video image buffer\n");
    return false;
  }
  CreateTexture(v);
  v->starttime += host_realtime - v->lasttime;
  if (v->state == VIDEO_RESETONWAKE) v->framenum = -1;
  return true;
}

void Suspend(ClientVideo* v) {
  v->suspended = 1;
  FreeTextureAndImage(v);
  if (v->state == VIDEO_FIRSTFRAME) {
    nfvsimpledecode_closestream(v->stream);
    v->stream = nullptr;
  }
}

// Back to frame 0 with the file opened again (which restarts its sound);
// false when it cannot be, and the slot is then free.
bool Restart(ClientVideo* v) {
  v->framenum = -1;
  v->lasttime = v->starttime = host_realtime;
  if (v->stream) nfvsimpledecode_closestream(v->stream);
  const char* error = nullptr;
  v->stream = OpenWithinLimits(v, &error, true);
  if (v->stream) return true;
  PrintOpenFailure(v, error);
  if (!v->suspended) FreeTextureAndImage(v);
  v->state = VIDEO_FREE;
  return false;
}

void SetNames(ClientVideo* v, const char* file, const char* name, int owner) {
  Text_Snprintf(v->filename, sizeof(v->filename), "%s", file);
  Text_Snprintf(v->picture.name, sizeof(v->picture.name), "%s", name);
  v->owner = owner;
}

void Advance(ClientVideo* v) {
  const double now = host_realtime;
  if (now - v->lasttime > kSuspendAfter) {
    Suspend(v);
    return;
  }
  if (v->state == VIDEO_PAUSE) {
    v->starttime = now - v->framenum / v->framerate;
    return;
  }
  int due = 0;
  if (v->state != VIDEO_FIRSTFRAME) {
    double at = (now - v->starttime) * v->framerate;
    // Far past any file's length: a clock jump must not overflow the count.
    due = at < 0 ? 0 : at > 1e9 ? 1000000000 : static_cast<int>(at);
  }
  bool decoded = false;
  for (int frames = 0; v->framenum < due; frames++) {
    if (frames == kMaxFramesPerAdvance) {
      v->starttime = now - v->framenum / v->framerate;
      break;
    }
    v->framenum++;
    if (nfvsimpledecode_decodeframe(v->stream, v->frameimage, cl_videos.redmask, cl_videos.greenmask,
                                    cl_videos.bluemask, cl_videos.bytesperpixel,
                                    cl_videos.bytesperpixel * v->picture.width)) {
      if (Restart(v) && v->state == VIDEO_PLAY) v->state = VIDEO_FIRSTFRAME;
      return;
    }
    decoded = true;
  }
  if (decoded) R_MarkDynamicTextureDirty(v->picture.texture);
}

void CL_PlayVideo_f() {
  Host_EnsureVideoStarted();
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: playvideo <videoname>\nplays video named video/<videoname>.nfv\n");
    return;
  }
  char name[128];
  Text_Snprintf(name, sizeof(name), "video/%s.nfv", Cmd_ArgAt(1));
  CL_PlayFullscreenVideo(name);
}

void CL_StopVideo_f() {
  cl_fullscreen_video = false;
  if (cl_videos.videos[0].state != VIDEO_FREE) CL_ReleaseVideo(&cl_videos.videos[0]);
}

void CL_Video_ModuleStart() {
  cl_videos.pool = R_NewTexturePool();
  for (int i = 0; i < cl_videos.count; i++) {
    ClientVideo* v = &cl_videos.videos[i];
    if (v->state != VIDEO_FREE && !v->suspended) CreateTexture(v);
  }
}

void CL_Video_ModuleShutdown() {
  R_FreeTexturePool(&cl_videos.pool);
  // The pool took every texture with it.
  for (int i = 0; i < cl_videos.count; i++) cl_videos.videos[i].picture.texture = nullptr;
}

void CL_Video_ModuleNewMap() {}
}  // namespace

void CL_InitVideoPlayback() {
  cl_videos.count = 0;
  cl_videos.bytesperpixel = 4;
  constexpr bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  cl_videos.bluemask = big ? 0xFF000000u : 0x000000FFu;
  cl_videos.greenmask = big ? 0x00FF0000u : 0x0000FF00u;
  cl_videos.redmask = big ? 0x0000FF00u : 0x00FF0000u;
  // The full-screen video takes the screen and the keys: the player's command only.
  Cmd_AddCommand("playvideo", CL_PlayVideo_f, "play a .nfv video file", CMD_LOCAL);
  Cmd_AddCommand("stopvideo", CL_StopVideo_f, "stop playing a .nfv video file");
  Cvar_RegisterVariable(&cl_video_memory);
  R_RegisterModule("CL_Video", CL_Video_ModuleStart, CL_Video_ModuleShutdown, CL_Video_ModuleNewMap);
}

ClientVideo* CL_OpenVideo(const char* file, const char* name, int owner) {
  if (!name || strncmp(name, kVideoPrefix, kVideoPrefixLength)) {
    if (developer.integer) Con_DevPrintFormat("CL_OpenVideo: Bad video texture name '%s'!\n", name ? name : "");
    return nullptr;
  }
  int slot = 1;
  while (slot < MAX_VIDEOS && cl_videos.videos[slot].state != VIDEO_FREE) slot++;
  if (slot == MAX_VIDEOS) {
    Con_PrintFormat("CL_OpenVideo: unable to open video \"%s\" - video limit reached\n", file);
    return nullptr;
  }
  ClientVideo* v = &cl_videos.videos[slot];
  SetNames(v, file, name, owner);
  if (!OpenStream(v)) return nullptr;
  if (cl_videos.count < slot + 1) cl_videos.count = slot + 1;
  return v;
}

ClientVideo* CL_FindVideo(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < cl_videos.count; i++) {
    ClientVideo* v = &cl_videos.videos[i];
    if (v->state == VIDEO_FREE || strcmp(v->picture.name, name)) continue;
    if (v->suspended && !Wake(v)) return nullptr;
    v->lasttime = host_realtime;
    return v;
  }
  return nullptr;
}

ClientVideo* CL_OpenVideoByName(const char* name) { return CL_FindVideo(name); }

int CL_VideoState(const ClientVideo* video) { return video ? video->state : VIDEO_FREE; }

void CL_ChangeVideoState(ClientVideo* video, int state) {
  if (!video) return;
  video->state = state;
  video->lasttime = host_realtime;
  if (state == VIDEO_FIRSTFRAME) Restart(video);
}

void CL_RewindVideo(ClientVideo* video) {
  if (video) Restart(video);
}

void CL_ReleaseVideo(ClientVideo* video) {
  if (!video || video->state == VIDEO_FREE) return;
  if (video->stream) nfvsimpledecode_closestream(video->stream);
  video->stream = nullptr;
  if (!video->suspended) FreeTextureAndImage(video);
  video->suspended = 0;
  video->state = VIDEO_FREE;
}

void CL_CloseVideosOwnedBy(int owner) {
  for (int i = 0; i < cl_videos.count; i++)
    if (cl_videos.videos[i].owner == owner) CL_ReleaseVideo(&cl_videos.videos[i]);
}

void CL_CloseAllVideos() {
  for (int i = 0; i < cl_videos.count; i++) CL_ReleaseVideo(&cl_videos.videos[i]);
}

void CL_AdvanceVideos() {
  if (!cl_videos.count) return;
  for (int i = 0; i < cl_videos.count; i++) {
    ClientVideo* v = &cl_videos.videos[i];
    if (v->state != VIDEO_FREE && !v->suspended) Advance(v);
  }
  if (cl_videos.videos[0].state == VIDEO_FIRSTFRAME) {
    cl_fullscreen_video = false;
    CL_ReleaseVideo(&cl_videos.videos[0]);
  }
  while (cl_videos.count > 0 && cl_videos.videos[cl_videos.count - 1].state == VIDEO_FREE) cl_videos.count--;
}

void CL_PlayFullscreenVideo(const char* file) {
  Host_EnsureVideoStarted();
  ClientVideo* v = &cl_videos.videos[0];
  if (v->state != VIDEO_FREE) CL_ReleaseVideo(v);
  char name[sizeof(v->picture.name)];
  Text_Snprintf(name, sizeof(name), "_dynamic/%s", file);
  if (strncmp(name, kVideoPrefix, kVideoPrefixLength)) return;
  SetNames(v, file, name, 0);
  if (!OpenStream(v)) return;
  if (cl_videos.count < 1) cl_videos.count = 1;
  cl_fullscreen_video = true;
  v->lasttime = host_realtime;
  v->state = VIDEO_PLAY;
  Restart(v);
}

bool CL_VideoPlaying() { return cl_fullscreen_video; }

void CL_DrawFullscreenVideo() {
  if (!cl_fullscreen_video) return;
  ClientVideo* v = &cl_videos.videos[0];
  if (v->state == VIDEO_FREE) return;
  if (v->suspended && !Wake(v)) return;
  v->lasttime = host_realtime;
  Draw_Pic(0, 0, &v->picture, vid_conwidth.value, vid_conheight.value, 1, 1, 1, 1, 0);
}

void CL_VideoHandleKey(int key, int, bool down) {
  if (down) return;
  if (key == 13 || key == 27 || key == 32) {
    cl_fullscreen_video = false;
    CL_ReleaseVideo(&cl_videos.videos[0]);
  }
}
