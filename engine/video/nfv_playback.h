// Video playback into textures: a fixed table of 65 videos, slot 0 the
// full-screen one (playvideo), slots 1 to 64 those the menu program opens.
// Each slot's texture is reached by its "_dynamic/video/" name.
#pragma once
#include "hud/draw.h"
#include "video/video_calls.h"

struct NfvStream;
struct TexturePool;

enum VideoState : int {
  VIDEO_FREE = 0,
  VIDEO_PLAY = 1,        // follows the clock; at the end restarts and shows its first frame
  VIDEO_LOOP = 2,        // follows the clock; at the end restarts and goes on
  VIDEO_PAUSE = 3,       // nothing is decoded
  VIDEO_FIRSTFRAME = 4,  // frame 0 is decoded once and stays
  VIDEO_RESETONWAKE = 5, // as loop; waking from suspension starts from frame 0 again
};

constexpr int MAX_VIDEOS = 65;

struct ClientVideo {
  int owner;            // 0 the full-screen video, 1 the menu program's
  int state;            // VideoState
  NfvStream* stream;    // open decoder stream; closed while suspended in state 4
  double starttime;     // host time at which frame 0 was due
  int framenum;         // last decoded frame, -1 before the first
  double framerate;     // frames per second
  unsigned char* frameimage;  // width x height BGRA pixels; null while suspended
  CachePic picture;     // width, height, texture and texture name
  double lasttime;      // host time of the last use
  int suspended;        // 1 while suspended
  char filename[128];
};

struct VideoTable {
  TexturePool* pool;  // null while the renderer is stopped
  ClientVideo videos[MAX_VIDEOS];
  int count;  // one more than the highest slot that may be in use
  int bytesperpixel;
  uint32_t redmask, greenmask, bluemask;  // give B, G, R, 0 bytes in memory
};
extern VideoTable cl_videos;
extern bool cl_fullscreen_video;  // the full-screen video plays

void CL_InitVideoPlayback();
ClientVideo* CL_FindVideo(const char* name);
void CL_PlayFullscreenVideo(const char* file);
