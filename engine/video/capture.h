// Video capture state and the writer interface: the capture control fills
// the state and calls one writer's begin operation, which fills the three
// slots; after that the control and the mixer reach the writer only
// through the slots.
#pragma once
#include <cstdint>

struct VFile;

// One sample frame handed to SoundFrame: one 32-bit sample per output
// channel, in the 16-bit range but not clamped.
struct CaptureSoundFrame {
  int sample[8];
};

// Colour conversion tables, built from the capture's gamma ramps.
struct CaptureTables {
  // scale[c][k][v]: contribution of component k (red, green, blue) with value
  // v to output c (Y, Cb, Cr).
  int16_t scale[3][3][256];
  // normalize[c][i]: the video-range byte for the summed index i.
  uint8_t normalize[3][256];
};

struct CaptureVideoState {
  // Capture control.
  bool active;
  bool realtime;           // frames follow the real clock, not one per rendered frame
  double start_realtime;   // host real time when the capture began
  double starttime;        // Sys_DoubleTime at the start, for the speed report
  double lastreporttime;   // Sys_DoubleTime of the last speed report
  int lastreportframe;     // frame counter at the last speed report
  int lastwrittenframe;    // video frame number last handed to the writer
  unsigned char* screenbuffer;  // the window's pixels read back, BGRA, bottom row first
  int screenwidth, screenheight;  // size of the screen buffer

  // Fields the writers use.
  char basename[128];     // file name without extension
  const char* extension;  // "avi" or "ogv", set by the writer's begin
  VFile* videofile;       // the open output file; null when none
  void (*endvideo)();
  void (*videoframe)(int count);
  void (*soundframe)(const CaptureSoundFrame* samples, uint32_t length);
  void* writerdata;        // the writer's private record
  int width, height;       // capture size in pixels
  double rendered_rate;    // frames rendered per second: wanted fps x frame step
  int framestep;           // rendered frames per written frame, at least 1
  int soundrate;           // output sample rate; 0 = no sound track
  int soundchannels;       // output channels, 1 to 8
  int frame;               // frames rendered since the start
  int soundsampleframe;    // sample frames handed to SoundFrame since the start
  int error;               // 1 once a write of the video file failed
  // Width x height BGRA pixels, bottom row first; the AVI writer converts
  // into the rest (width x height x 8 + 18 bytes in all).
  unsigned char* framebuffer;
  CaptureTables tables;
  // The video mode the capture is taken from, for the display aspect; 0
  // stands for the capture size and a pixel height of 1.
  int mode_width, mode_height;
  double pixelheight;
};

// Bytes the capture control allocates for the frame buffer.
inline int64_t SCR_CaptureVideo_FrameBufferSize(int width, int height) {
  return static_cast<int64_t>(width) * height * 8 + 18;
}

// Builds the tables from 16-bit gamma ramps (red, green, blue; 256 entries
// each); null ramps stand for the identity.
void SCR_CaptureVideo_BuildTables(CaptureTables* tables, const uint16_t* ramps);

// Converts a BGRA frame image (bottom row first) of w x h pixels into
// planar Y'CbCr 4:2:0, top row first, each plane with its own stride.
void SCR_CaptureVideo_ConvertFrame(const CaptureTables* tables, const unsigned char* image, int w, int h,
                                   unsigned char* y, int ystride, unsigned char* cb, int cbstride,
                                   unsigned char* cr, int crstride);

// Opens "<basename>.<extension>" for a writer and fills the slots with its
// operations; false when the file cannot be created (the slots then stay
// set, and write nothing).
bool SCR_CaptureVideo_OpenWriter(CaptureVideoState* c, void (*endvideo)(), void (*videoframe)(int count),
                                 void (*soundframe)(const CaptureSoundFrame* samples, uint32_t length));

// Begin operations: open "<basename>.<extension>", fill the slots and the
// writer data and write the headers. The video file stays null when the
// file cannot be created; the slots then write nothing.
void SCR_CaptureVideo_BeginVideo();
void SCR_CaptureVideo_Ogg_BeginVideo();
bool SCR_CaptureVideo_Ogg_Available();
void SCR_CaptureVideo_Ogg_RegisterCvars();
