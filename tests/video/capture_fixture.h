// Shared by the capture tests: a capture state filled the way the capture
// control fills it, solid frames and sound blocks, and ffprobe's view of
// the written file.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "fs/fs_test_support.h"

class CaptureFixture {
 public:
  // Starts a capture of w x h at fps with the given sound (rate 0: none)
  // through begin (SCR_CaptureVideo_BeginVideo or the Ogg one).
  CaptureFixture(void (*begin)(), const char* basename, int w, int h, double fps, int soundrate, int channels)
      : frame_(static_cast<size_t>(SCR_CaptureVideo_FrameBufferSize(w, h))) {
    CaptureVideoState& c = cls.capturevideo;
    memset(&c, 0, sizeof(c));
    snprintf(c.basename, sizeof(c.basename), "%s", basename);
    c.width = w;
    c.height = h;
    c.rendered_rate = fps;
    c.framestep = 1;
    c.soundrate = soundrate;
    c.soundchannels = channels;
    c.framebuffer = frame_.data();
    SCR_CaptureVideo_BuildTables(&c.tables, nullptr);
    begin();
  }
  ~CaptureFixture() {
    CaptureVideoState& c = cls.capturevideo;
    if (c.videofile) c.endvideo();
    memset(&c, 0, sizeof(c));
  }

  // Fills the frame image with one colour and hands it to the writer.
  void SolidFrame(unsigned char r, unsigned char g, unsigned char b, int count = 1) {
    CaptureVideoState& c = cls.capturevideo;
    for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; i++) {
      frame_[i * 4] = b;
      frame_[i * 4 + 1] = g;
      frame_[i * 4 + 2] = r;
      frame_[i * 4 + 3] = 0;
    }
    c.frame += count;
    c.videoframe(count);
  }

  // Hands blocks of at most 2048 sample frames to the writer, as the feed does.
  void Sound(const std::vector<CaptureSoundFrame>& samples) {
    CaptureVideoState& c = cls.capturevideo;
    for (size_t done = 0; done < samples.size();) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, samples.size() - done));
      c.soundsampleframe += static_cast<int>(n);
      c.soundframe(samples.data() + done, n);
      done += n;
    }
  }

  void End() {
    if (cls.capturevideo.videofile) cls.capturevideo.endvideo();
  }

 private:
  std::vector<unsigned char> frame_;
};

// A tone on every channel, 0.5 of full scale.
inline std::vector<CaptureSoundFrame> Tone(int frames, int rate) {
  std::vector<CaptureSoundFrame> v(static_cast<size_t>(frames));
  for (int i = 0; i < frames; i++)
    for (int& s : v[static_cast<size_t>(i)].sample) s = (i * 440 * 2 / rate) % 2 ? 16000 : -16000;
  return v;
}

// The output of a shell command, or "<failed>" when it cannot run.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "<failed>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) out += "<failed>";
  return out;
}

// "key=value" lines of ffprobe for each stream's listed entries.
inline std::string ProbeStreams(const std::string& path, const std::string& entries) {
  return CommandOutput("ffprobe -v error -count_frames -show_entries stream=" + entries +
                       " -of default=noprint_wrappers=1 '" + path + "' 2>&1");
}
