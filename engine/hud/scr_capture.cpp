// Video-capture control: starts and finishes a capture from cl_capturevideo,
// decides which video frame each rendered frame is, reads the frame back,
// scales it to the output size and hands frames and mixed sound to the
// writer through the slots of the capture state. The state is cleared to
// zero whenever no capture runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "render/gl_entry.h"
#include "render/vid.h"
#include "sound/sound.h"

// A capture writes files on the player's disk: its settings are the
// player's own, never set by server text (CVAR_LOCAL).
static Cvar cl_capturevideo = {
    CVAR_LOCAL, "cl_capturevideo", "0",
    "1 records the frames and the mixed sound into a video file under video/, 0 stops and finishes the file"};
static Cvar cl_capturevideo_printfps = {
    CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_printfps", "1",
    "reports the capture speed once per second on the terminal (not the console, which would show in the video)"};
static Cvar cl_capturevideo_width = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_width", "0",
                                     "width of the recorded frames (0 derives it from the height and the window)"};
static Cvar cl_capturevideo_height = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_height", "0",
                                      "height of the recorded frames (0 derives it from the width and the window)"};
static Cvar cl_capturevideo_realtime = {
    CVAR_LOCAL, "cl_capturevideo_realtime", "0",
    "frames follow the real clock instead of one per rendered frame; a capture that falls a minute behind stops"};
// Limited to 1 to 1001 when a capture begins, and put back if changed while one runs.
static Cvar cl_capturevideo_fps = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_fps", "30",
                                   "frames per second of the recorded video"};
static Cvar cl_capturevideo_nameformat = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_nameformat", "nfvideo",
                                          "file name prefix of recorded videos (strftime escapes give the date)"};
// Raised once the file name has been accepted, so a refused name does not use up a number.
static Cvar cl_capturevideo_number = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_number", "1",
                                      "number appended to the video file name, raised by one at each capture"};
static Cvar cl_capturevideo_ogg = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_ogg", "1",
                                   "records Ogg Theora video with Vorbis sound instead of an AVI file"};
static Cvar cl_capturevideo_framestep = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_framestep", "1",
                                         "renders this many frames for each recorded frame (1 to 64)"};

extern Cvar vid_pixelheight;

static CaptureVideoState& Cap() { return cls.capturevideo; }

// Read again at each frame, while the running capture divides by the step it stored at its start.
static int CaptureFrameStep() { return std::clamp(cl_capturevideo_framestep.integer, 1, 64); }

void SCR_CaptureVideo_RegisterCvars() {
  for (Cvar* v : {&cl_capturevideo, &cl_capturevideo_printfps, &cl_capturevideo_width, &cl_capturevideo_height,
                  &cl_capturevideo_realtime, &cl_capturevideo_fps, &cl_capturevideo_nameformat,
                  &cl_capturevideo_number, &cl_capturevideo_ogg, &cl_capturevideo_framestep})
    Cvar_RegisterVariable(v);
  SCR_CaptureVideo_Ogg_RegisterCvars();
}

bool SCR_CaptureVideo_RealTime() { return Cap().active && Cap().realtime; }

// A single given side derives the other from the window's shape: 360 high from 1280x720 with
// square pixels gives 640 wide. A side that is too small or larger than the window falls back to
// the window's, so frames are never enlarged. The screen sizes must not be zero.
void SCR_CaptureVideo_OutputSize(int w, int h, int screenw, int screenh, double pixelheight, int* outw, int* outh) {
  if (w == 0 && h != 0) {
    w = static_cast<int>(h * static_cast<double>(screenw) / (screenh * pixelheight));
    if (w == 0) w = screenw;
  } else if (w != 0 && h == 0) {
    h = static_cast<int>(screenh * pixelheight * w / screenw);
  }
  *outw = (w < 2 || w > screenw) ? screenw : w;
  *outh = (h > 1 && h < screenh) ? h : screenh;
}

// One axis of the box filter: for each output cell, the first source cell
// it covers, how many, and the covered share of each, in one flat list.
static void ResampleAxis(int in, int out, std::vector<int>& first, std::vector<int>& count,
                         std::vector<float>& weights) {
  first.assign(static_cast<size_t>(out), 0);
  count.assign(static_cast<size_t>(out), 0);
  weights.clear();
  // Going from 5 cells to 2, the step is 2.5: the first output cell takes cells 0 to 2 with shares
  // 1, 1 and 0.5, the second cells 2 to 4 with 0.5, 1 and 1.
  const double step = static_cast<double>(in) / out;
  for (int o = 0; o < out; o++) {
    double a = o * step, b = (o + 1) * step;
    // The upper limit keeps rounding in b from reaching past the last source cell.
    int i0 = static_cast<int>(a), i1 = std::min(in - 1, static_cast<int>(std::ceil(b)) - 1);
    first[static_cast<size_t>(o)] = i0;
    count[static_cast<size_t>(o)] = i1 - i0 + 1;
    for (int i = i0; i <= i1; i++) {
      double lo = std::max(a, static_cast<double>(i)), hi = std::min(b, static_cast<double>(i + 1));
      // Shares are stored without an index of their own, so readers must walk the cells in the
      // same order with a running position.
      weights.push_back(static_cast<float>(hi - lo));
    }
  }
}

// Works on four bytes per pixel and filters in two passes, first across each source row into
// floats, then down the columns. The out buffer must hold outw * outh * 4 bytes, and no size may
// be zero.
void SCR_CaptureVideo_Scale(const unsigned char* in, int inw, int inh, unsigned char* out, int outw, int outh) {
  if (inw == outw && inh == outh) {
    memcpy(out, in, static_cast<size_t>(inw) * inh * 4);
    return;
  }
  std::vector<int> xf, xc, yf, yc;
  std::vector<float> xw, yw;
  ResampleAxis(inw, outw, xf, xc, xw);
  ResampleAxis(inh, outh, yf, yc, yw);
  // Each output pixel sums its covered area; the scale makes it an average.
  const float scale = static_cast<float>(static_cast<double>(outw) * outh / (static_cast<double>(inw) * inh));
  // Already at the output width but still at the source height.
  std::vector<float> rows(static_cast<size_t>(outw) * inh * 4);
  for (int y = 0; y < inh; y++) {
    const unsigned char* src = in + static_cast<size_t>(y) * inw * 4;
    float* dst = rows.data() + static_cast<size_t>(y) * outw * 4;
    // Starts again for each row, since all rows share the horizontal shares.
    size_t w = 0;
    for (int x = 0; x < outw; x++) {
      float sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < xc[static_cast<size_t>(x)]; k++, w++) {
        const unsigned char* p = src + static_cast<size_t>(xf[static_cast<size_t>(x)] + k) * 4;
        for (int c = 0; c < 4; c++) sum[c] += p[c] * xw[w];
      }
      for (int c = 0; c < 4; c++) dst[x * 4 + c] = sum[c];
    }
  }
  size_t w = 0;
  for (int y = 0; y < outh; y++) {
    unsigned char* dst = out + static_cast<size_t>(y) * outw * 4;
    // Each byte column of this output row replays the same vertical shares from w0; after the last
    // one, w stands at the shares of the next row.
    size_t w0 = w;
    for (int x = 0; x < outw * 4; x++) {
      float sum = 0;
      w = w0;
      for (int k = 0; k < yc[static_cast<size_t>(y)]; k++, w++)
        sum += rows[static_cast<size_t>(yf[static_cast<size_t>(y)] + k) * outw * 4 + static_cast<size_t>(x)] * yw[w];
      // Adding 0.5 rounds to nearest, and the clamp absorbs float error at both ends.
      dst[x] = static_cast<unsigned char>(std::clamp(static_cast<int>(sum * scale + 0.5f), 0, 255));
    }
  }
}

// The caller clears the whole state afterwards, so the pointers do not outlive the memory.
static void SCR_CaptureVideo_FreeBuffers() {
  CaptureVideoState& c = Cap();
  if (c.screenbuffer) MEM_FREE(c.screenbuffer);
  if (c.framebuffer) MEM_FREE(c.framebuffer);
}

void SCR_CaptureVideo_Begin() {
  CaptureVideoState& c = Cap();
  if (c.active) return;
  // Starts every counter, pointer and writer slot at zero; later code reads a null slot as absent.
  memset(&c, 0, sizeof(c));
  // At least 1, because the output size is derived by dividing by these.
  const int screenw = std::max(vid_pixel_width, 1), screenh = std::max(vid_pixel_height, 1);
  SCR_CaptureVideo_OutputSize(cl_capturevideo_width.integer, cl_capturevideo_height.integer, screenw, screenh,
                              vid_pixelheight.value, &c.width, &c.height);

  // The name comes from variables a server may stuff: refuse it before
  // anything is allocated or opened.
  char basename[sizeof(c.basename)];
  Text_Snprintf(basename, sizeof(basename), "video/%s%03i", Sys_FormatLocalTime(cl_capturevideo_nameformat.string),
                cl_capturevideo_number.integer);
  if (!SCR_CheckOutputName(basename)) {
    // Without this, SCR_CaptureVideo_Frame would try to begin again on the next frame.
    Cvar_SetQuick(&cl_capturevideo, "0");
    return;
  }
  memcpy(c.basename, basename, sizeof(c.basename));
  Cvar_SetFloat(cl_capturevideo_number.name, static_cast<float>(cl_capturevideo_number.integer + 1.0));

  const int step = CaptureFrameStep();
  c.active = true;
  c.framestep = step;
  // Counts rendered frames, not recorded ones: 30 frames per second with a step of 2 gives 60.
  c.rendered_rate = std::min(1001.0, std::max(1.0, static_cast<double>(cl_capturevideo_fps.value))) * step;
  c.soundrate = static_cast<int>(S_GetOutputSpeed());
  c.soundchannels = static_cast<int>(S_GetOutputChannels());
  // Two clocks: host_realtime decides the frame numbers of a realtime capture, Sys_DoubleTime the
  // reported speed.
  c.start_realtime = host_realtime;
  c.starttime = c.lastreporttime = Sys_DoubleTime();
  c.realtime = cl_capturevideo_realtime.integer != 0;
  c.screenwidth = screenw;
  c.screenheight = screenh;
  c.mode_width = screenw;
  c.mode_height = screenh;
  c.pixelheight = vid_pixelheight.value;
  // Four bytes per pixel, as glReadPixels delivers them in BGRA.
  c.screenbuffer = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(screenw) * screenh * 4));
  c.framebuffer = static_cast<unsigned char*>(
      MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(SCR_CaptureVideo_FrameBufferSize(c.width, c.height))));

  uint16_t ramp[3 * 256];
  SCR_BuildCaptureGammaRamp(ramp);
  // The conversion tables are built before a writer starts, from a ramp of 256 entries for each of
  // three channels.
  SCR_CaptureVideo_BuildTables(&c.tables, ramp);

  if (cl_capturevideo_ogg.integer) {
    // Without the libraries the capture goes on to the AVI writer below rather than stopping.
    if (SCR_CaptureVideo_Ogg_Available()) {
      SCR_CaptureVideo_Ogg_BeginVideo();
      return;
    }
    Con_PrintText("cl_capturevideo_ogg: libraries not available. Capturing in AVI instead.\n");
  }
  SCR_CaptureVideo_BeginVideo();
}

void SCR_FinishVideoCapture() {
  CaptureVideoState& c = Cap();
  if (!c.active) return;
  // Cleared first, so a sound block or second finish that arrives while the file is being closed
  // returns at once.
  c.active = false;
  Con_PrintFormat("Finishing capture of %s.%s (%d frames, %d audio frames)\n", c.basename,
                  c.extension ? c.extension : "", c.frame, c.soundsampleframe);
  // Skipped when no file was opened. It has to run before the state is cleared, because both the
  // file and the function pointer are in it.
  if (c.videofile) c.endvideo();
  SCR_CaptureVideo_FreeBuffers();
  memset(&c, 0, sizeof(c));
}

void SCR_StopVideoCapture() { SCR_FinishVideoCapture(); }

void SCR_CaptureVideo_FeedSound(const CaptureSoundFrame* samples, uint32_t count) {
  CaptureVideoState& c = Cap();
  // Blocks are dropped when no capture runs or the writer takes no sound.
  if (!c.active || !c.soundframe) return;
  // The first block that is not empty also releases the video frames, which SCR_CaptureVideo_Frame
  // holds back until this count leaves zero.
  c.soundsampleframe += static_cast<int>(count);
  c.soundframe(samples, count);
}

static void SCR_CaptureVideo_ReportSpeed() {
  CaptureVideoState& c = Cap();
  if (!cl_capturevideo_printfps.integer) return;
  double now = Sys_DoubleTime();
  // Reports at most once a second, and measures the last interval by its real length.
  if (now <= c.lastreporttime + 1) return;
  // Frames divided by the rate give seconds of video: 90 at a rate of 30 is 3.0s. The tiny addend
  // keeps the divisors above zero.
  char line[80];
  Text_Snprintf(line, sizeof(line), "capturevideo: (%.1fs) last second %.3ffps, total %.3ffps\n",
                c.frame / c.rendered_rate, (c.frame - c.lastreportframe) / (now - c.lastreporttime + 0.0000001),
                c.frame / (now - c.starttime + 0.0000001));
  // Not on the console: it would show in the video.
  Sys_WriteToTerminal(line);
  c.lastreportframe = c.frame;
  c.lastreporttime = now;
}

void SCR_CaptureVideo_VideoFrame(int number) {
  CaptureVideoState& c = Cap();
  // With a frame step above 1, several rendered frames share a number; only the first of them is
  // read back and written.
  if (number != c.lastwrittenframe) {
    if (vid_glcontext) {
      // Rows must arrive without padding, since the scaler steps by exactly width * 4 bytes.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, c.screenwidth, c.screenheight, GL_BGRA, GL_UNSIGNED_BYTE, c.screenbuffer);
      CHECKGLERROR;
    }
    SCR_CaptureVideo_Scale(c.screenbuffer, c.screenwidth, c.screenheight, c.framebuffer, c.width, c.height);
    // Passes how many video frames this image stands for: number 13 after 10 gives 3, so a
    // realtime capture that skipped some keeps its timing.
    c.videoframe(number - c.lastwrittenframe);
    c.lastwrittenframe = number;
  }
  SCR_CaptureVideo_ReportSpeed();
}

// Runs the capture from the cvar: begins when it is set, finishes when it is cleared, and in
// between gives each rendered frame its number. Both failure paths clear the cvar as well, or the
// next call would begin a new capture.
void SCR_CaptureVideo_Frame() {
  CaptureVideoState& c = Cap();
  if (!cl_capturevideo.integer) {
    SCR_FinishVideoCapture();
    return;
  }
  if (!c.active) SCR_CaptureVideo_Begin();
  // Begin can refuse the file name and leave the state inactive.
  if (!c.active) return;
  const int step = CaptureFrameStep();
  // The rate is fixed for the whole file, so the cvar is set back to match it: at a rate of 30,
  // raising the step from 1 to 2 turns the fps cvar into 15. The comparison is in float because
  // cvar values are floats.
  if (static_cast<float>(c.rendered_rate) != static_cast<float>(step * cl_capturevideo_fps.value)) {
    Con_PrintText("You can not change the video framerate while recording a video.\n");
    Cvar_SetFloat(cl_capturevideo_fps.name, static_cast<float>(c.rendered_rate / step));
  }
  // With a sound track, frames wait for the mixer's first block.
  if (c.soundrate && !c.soundsampleframe) return;
  // In realtime the clock sets the number, so 2.5 s at a rate of 30 is frame 75 whatever was
  // rendered. Otherwise each rendered frame counts one.
  int frame = c.realtime ? static_cast<int>((host_realtime - c.start_realtime) * c.rendered_rate) : c.frame + 1;
  // Sixty seconds' worth of frames, 1800 at a rate of 30. Counting one by one never gets there, so
  // this concerns realtime captures.
  if (frame - c.frame > static_cast<int>(std::ceil(c.rendered_rate)) * 60) {
    Cvar_SetQuick(&cl_capturevideo, "0");
    // Printed before finishing, which resets c.frame to zero.
    Con_PrintFormat("video saving failed on frame %i, your machine is too slow for this capture speed.\n", c.frame);
    SCR_FinishVideoCapture();
    return;
  }
  // Integer division groups the rendered frames: with a step of 4, frames 4 to 7 are all video
  // frame 1.
  SCR_CaptureVideo_VideoFrame(frame / c.framestep);
  c.frame = frame;
  // Checked after the frame has been handed over, so an error raised while writing it stops the
  // capture in this same call.
  if (c.error) {
    Cvar_SetQuick(&cl_capturevideo, "0");
    Con_PrintFormat("video saving failed on frame %i, out of disk space? stopping video capture.\n", c.frame);
    SCR_FinishVideoCapture();
  }
}
