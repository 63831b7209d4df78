// Ogg capture writer: Theora video and, with sound, Vorbis sound, their
// pages interleaved in time order. Each frame is encoded one call late so
// that EndVideo can mark the last one as the end of the stream.
#include <theora/theora.h>
#include <vorbis/vorbisenc.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "video/capture_ogg.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"

static Cvar cl_capturevideo_ogg_theora_quality = {
    CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_ogg_theora_quality", "32",
    "video quality factor (0 to 63), or -1 to use bitrate only; higher is better"};
// A positive bitrate takes precedence over the quality setting. The ranges named in these
// descriptions are enforced where the settings are read, not here.
static Cvar cl_capturevideo_ogg_theora_bitrate = {
    CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_ogg_theora_bitrate", "-1",
    "video bitrate (45 to 2000 kbps), or -1 to use quality only; higher is better"};
static Cvar cl_capturevideo_ogg_theora_keyframe_bitrate_multiplier = {
    CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_ogg_theora_keyframe_bitrate_multiplier", "1.5",
    "how much more bit rate to use for keyframes, specified as a factor of at least 1"};
static Cvar cl_capturevideo_ogg_theora_keyframe_maxinterval = {CVAR_SAVE | CVAR_LOCAL,
                                                               "cl_capturevideo_ogg_theora_keyframe_maxinterval", "64",
                                                               "maximum keyframe interval (1 to 1000)"};
static Cvar cl_capturevideo_ogg_theora_keyframe_mininterval = {CVAR_SAVE | CVAR_LOCAL,
                                                               "cl_capturevideo_ogg_theora_keyframe_mininterval", "8",
                                                               "minimum keyframe interval (1 to 1000)"};
static Cvar cl_capturevideo_ogg_theora_keyframe_auto_threshold = {CVAR_SAVE | CVAR_LOCAL,
                                                                  "cl_capturevideo_ogg_theora_keyframe_auto_threshold",
                                                                  "80", "threshold for key frame decision (0 to 100)"};
static Cvar cl_capturevideo_ogg_theora_noise_sensitivity = {CVAR_SAVE | CVAR_LOCAL,
                                                            "cl_capturevideo_ogg_theora_noise_sensitivity", "1",
                                                            "video noise sensitivity (0 to 6); lower is better"};
static Cvar cl_capturevideo_ogg_vorbis_quality = {CVAR_SAVE | CVAR_LOCAL, "cl_capturevideo_ogg_vorbis_quality", "3",
                                                  "audio quality (-1 to 10); higher is better"};

namespace {

constexpr int kPageBytes = 65307;  // 27-byte header, 255 segment sizes, 255 x 255 body bytes

// Holds a copy of one finished page. The copy is needed because an ogg_page only points into its
// stream's buffers, which later calls on that stream may overwrite while the page waits.
struct OggPageSlot {
  int length;  // 0: empty
  double time;
  unsigned char data[kPageBytes];
};

// BeginVideo allocates this and hangs it on writerdata; EndVideo frees it. It belongs on the heap:
// the two page slots alone take over 130 KB.
struct OggWriterState {
  ogg_stream_state videostream;
  ogg_stream_state soundstream;
  int videoserial, soundserial;
  theora_state encoder;
  vorbis_dsp_state dsp;
  vorbis_block block;
  // The Vorbis analysis state keeps a pointer to this, so it must live as long as dsp does.
  vorbis_info soundinfo;
  yuv_buffer frames[2];
  bool sound;    // the capture has sound and the Vorbis encoder took its format
  int buffered;  // -1 before the first frame
  // How many times the buffered frame is to be encoded, taken from the count that arrived with it.
  int repeat;
  OggPageSlot videopage;
  OggPageSlot soundpage;
};

// Row n - 1 serves n channels: the index is the captured channel, the value the Vorbis channel it
// goes to. With six channels, captured channel 1 goes to Vorbis channel 2 (front right) and
// captured channel 4 to channel 1 (centre).
constexpr int kChannelMap[8][8] = {
    {0},
    {0, 1},
    {0, 1, 2},
    {0, 1, 2, 3},
    {0, 2, 3, 4, 1},
    {0, 2, 3, 4, 1, 5},
    {0, 2, 3, 4, 1, 5, 6},
    {0, 2, 3, 4, 1, 5, 6, 7},
};

}  // namespace

static CaptureVideoState& Cap() { return cls.capturevideo; }
// Null before BeginVideo has opened the file and again after EndVideo, so the callbacks test it
// first.
static OggWriterState* Ogg() { return static_cast<OggWriterState*>(cls.capturevideo.writerdata); }

static void LibraryError() { fputs("Internal Ogg library error.\n", stderr); }

// A failed write marks the capture, so a full disk ends it with an error
// instead of finishing over a truncated file.
static void WriteBytes(const void* data, long count) {
  if (count <= 0) return;
  if (FS_WriteBytes(Cap().videofile, data, count) != count) Cap().error = 1;
}

static void WritePage(const ogg_page* page) {
  WriteBytes(page->header, page->header_len);
  WriteBytes(page->body, page->body_len);
}

// Forces out pages that are not yet full, which ogg_stream_pageout would hold back. Needed after
// the headers and at the end of the capture.
static void FlushStream(ogg_stream_state* stream) {
  ogg_page page;
  int r;
  while ((r = ogg_stream_flush(stream, &page)) > 0) WritePage(&page);
  if (r < 0) LibraryError();
}

// The slot must be empty, since its old page would be overwritten. On failure the slot stays
// empty, and the caller moves on to the stream's next page.
static bool FillSlot(OggPageSlot* slot, const ogg_page* page, double time, const char* toolong) {
  long length = page->header_len + page->body_len;
  if (length > kPageBytes) {
    Host_RaiseError("%s", toolong);
    return false;
  }
  memcpy(slot->data, page->header, static_cast<size_t>(page->header_len));
  memcpy(slot->data + page->header_len, page->body, static_cast<size_t>(page->body_len));
  slot->length = static_cast<int>(length);
  slot->time = time;
  return true;
}

static void WriteSlot(OggPageSlot* slot) {
  WriteBytes(slot->data, slot->length);
  slot->length = 0;
}

// Merges the two streams by time, holding at most one page of each. A page is written only when
// the other stream also has one to compare with. With video at 1.0 s and sound at 0.8 s, the sound
// page goes out and its slot is refilled; if no further sound page is ready, the video page waits
// for a later call. So on return at least one slot is empty. Without sound there is nothing to
// compare, and pages go straight to the file.
static void WritePages() {
  OggWriterState* o = Ogg();
  ogg_page page;
  if (!o->sound) {
    while (ogg_stream_pageout(&o->videostream, &page) > 0) WritePage(&page);
    return;
  }
  for (;;) {
    if (!o->videopage.length && ogg_stream_pageout(&o->videostream, &page) > 0) {
      double t = theora_granule_time(&o->encoder, ogg_page_granulepos(&page));
      if (!FillSlot(&o->videopage, &page, t, "video page too long")) continue;
    }
    if (!o->soundpage.length && ogg_stream_pageout(&o->soundstream, &page) > 0) {
      double t = vorbis_granule_time(&o->dsp, ogg_page_granulepos(&page));
      if (!FillSlot(&o->soundpage, &page, t, "audio page too long")) continue;
    }
    if (!o->videopage.length || !o->soundpage.length) return;
    // On equal times the sound page goes first.
    WriteSlot(o->videopage.time < o->soundpage.time ? &o->videopage : &o->soundpage);
  }
}

// Encodes the frame in the buffer once. Passing last sets the end-of-stream mark on the packet, so
// it may be true only for the final encode of the capture. Packets must be taken out before the
// next frame is submitted, as this loop does.
static void EncodeBuffered(bool last) {
  OggWriterState* o = Ogg();
  ogg_packet packet;
  theora_encode_YUVin(&o->encoder, &o->frames[o->buffered]);
  while (theora_encode_packetout(&o->encoder, last ? 1 : 0, &packet) > 0)
    ogg_stream_packetin(&o->videostream, &packet);
}

// Encodes the previous frame, then converts the new one and keeps it. With counts 1 and then 2,
// the first call encodes nothing, the second encodes the first frame once, and the second frame is
// encoded twice by the third call or by EndVideo.
static void Ogg_VideoFrame(int count) {
  CaptureVideoState& c = Cap();
  OggWriterState* o = Ogg();
  if (!o) return;
  if (o->buffered >= 0) {
    for (int i = 0; i < o->repeat; i++) {
      EncodeBuffered(false);
      WritePages();
    }
  }
  // Goes from -1 to 0 on the first frame, then alternates between 1 and 0.
  o->buffered = (o->buffered + 1) % 2;
  yuv_buffer& b = o->frames[o->buffered];
  SCR_CaptureVideo_ConvertFrame(&c.tables, c.framebuffer, c.width, c.height, b.y, b.y_stride, b.u, b.uv_stride,
                                b.v, b.uv_stride);
  // Set only now, because the loop above still needed the previous frame's count.
  o->repeat = count;
}

// Moves every block the analysis has ready into the sound stream.
static void DrainSound(bool writeeach) {
  OggWriterState* o = Ogg();
  ogg_packet packet;
  while (vorbis_analysis_blockout(&o->dsp, &o->block) == 1) {
    // No packet is requested here: the block goes through the bitrate manager, which hands out the
    // packets below.
    vorbis_analysis(&o->block, nullptr);
    vorbis_bitrate_addblock(&o->block);
    while (vorbis_bitrate_flushpacket(&o->dsp, &packet) > 0) ogg_stream_packetin(&o->soundstream, &packet);
    // At the end of the capture much sound may drain at once; writing after each block keeps it
    // interleaved with the video page still held.
    if (writeeach) WritePages();
  }
}

// Hands the samples to the Vorbis encoder as one float array per channel, then moves whatever
// blocks that completes towards the file. The encoder keeps leftover samples for the next call.
static void Ogg_SoundFrame(const CaptureSoundFrame* samples, uint32_t length) {
  CaptureVideoState& c = Cap();
  OggWriterState* o = Ogg();
  if (!o || !o->sound) return;
  // Keeps the row index into kChannelMap within 0 to 7.
  int n = std::clamp(c.soundchannels, 1, 8);
  float** buffer = vorbis_analysis_buffer(&o->dsp, static_cast<int>(length));
  for (int j = 0; j < n; j++) {
    float* out = buffer[kChannelMap[n - 1][j]];
    // Scales samples to the -1 to 1 range Vorbis expects; 16384 becomes 0.5.
    for (uint32_t i = 0; i < length; i++) out[i] = samples[i].sample[j] * (1.0f / 32768.0f);
  }
  vorbis_analysis_wrote(&o->dsp, static_cast<int>(length));
  DrainSound(false);
  WritePages();
}

// Finishes both streams before anything is released: remaining packets first, then held pages,
// then what the streams still contain. Without writer state it only closes the file, if there is
// one, so it can follow a failed open or a second call.
static void Ogg_EndVideo() {
  CaptureVideoState& c = Cap();
  OggWriterState* o = Ogg();
  if (o) {
    const bool sound = o->sound;
    if (o->buffered >= 0) {
      for (int i = 0; i < o->repeat; i++) {
        // Only the last repetition carries the end mark; with repeat 3 that is i = 2.
        EncodeBuffered(i == o->repeat - 1);
        WritePages();
      }
    }
    if (sound) {
      // A count of zero tells Vorbis that the sound has ended, which releases its remaining
      // blocks.
      vorbis_analysis_wrote(&o->dsp, 0);
      DrainSound(true);
      // A held page is older than those still in its stream, so it must be written before them. At
      // most one slot is full after WritePages, so the order of these two writes does not matter.
      if (o->soundpage.length) WriteSlot(&o->soundpage);
    }
    if (o->videopage.length) WriteSlot(&o->videopage);
    ogg_page page;
    while (ogg_stream_pageout(&o->videostream, &page) > 0) WritePage(&page);
    if (sound)
      while (ogg_stream_pageout(&o->soundstream, &page) > 0) WritePage(&page);
    // Picks up the last partial pages that ogg_stream_pageout left behind.
    FlushStream(&o->videostream);
    if (sound) FlushStream(&o->soundstream);
    // The block and the analysis state refer to soundinfo, so they are cleared before it.
    // soundinfo itself was initialized even for a capture without sound, hence its clearing
    // outside this branch.
    if (sound) {
      ogg_stream_clear(&o->soundstream);
      vorbis_block_clear(&o->block);
      vorbis_dsp_clear(&o->dsp);
    }
    ogg_stream_clear(&o->videostream);
    theora_clear(&o->encoder);
    vorbis_info_clear(&o->soundinfo);
    for (yuv_buffer& b : o->frames) {
      MEM_FREE(b.y);
      MEM_FREE(b.u);
      MEM_FREE(b.v);
    }
    MEM_FREE(o);
    c.writerdata = nullptr;
  }
  if (c.videofile) FS_CloseFile(c.videofile);
  c.videofile = nullptr;
}

// Ogg wants the first header packet of a stream alone on its first page, so with firstpage set the
// page is taken out and written before another packet can join it.
static void PutHeaderPacket(ogg_stream_state* stream, ogg_packet* packet, bool firstpage) {
  ogg_stream_packetin(stream, packet);
  if (!firstpage) return;
  ogg_page page;
  if (ogg_stream_pageout(stream, &page) != 1) LibraryError();
  WritePage(&page);
}

// Fills ti from the capture and the cvars, forcing values into range. The caller owns ti and
// clears it after use.
void SCR_CaptureVideo_Ogg_TheoraSettings(theora_info* ti, const CaptureVideoState& c) {
  theora_info_init(ti);
  // Theora codes whole 16 x 16 blocks, so the coded size is rounded up while the frame size keeps
  // the visible part: a width of 1366 is coded as 1376.
  ti->width = static_cast<ogg_uint32_t>((c.width + 15) & ~15);
  ti->height = static_cast<ogg_uint32_t>((c.height + 15) & ~15);
  ti->frame_width = static_cast<ogg_uint32_t>(c.width);
  ti->frame_height = static_cast<ogg_uint32_t>(c.height);
  ti->offset_x = ti->offset_y = 0;
  int num = 1, den = 1;
  // The lower bound of 1 keeps a framestep of zero from dividing by zero.
  Math_NearestFraction(c.rendered_rate / std::max(c.framestep, 1), &num, &den, 1001);
  ti->fps_numerator = static_cast<ogg_uint32_t>(num);
  ti->fps_denominator = static_cast<ogg_uint32_t>(den);
  num = den = 1;
  // Theora states pixel aspect as width over height, hence the reciprocal: a pixelheight of 2
  // gives 0.5. Zero or negative values count as square pixels.
  Math_NearestFraction(1.0 / (c.pixelheight > 0 ? c.pixelheight : 1.0), &num, &den, 1000);
  ti->aspect_numerator = static_cast<ogg_uint32_t>(num);
  ti->aspect_denominator = static_cast<ogg_uint32_t>(den);
  ti->colorspace = OC_CS_UNSPECIFIED;
  ti->pixelformat = OC_PF_420;
  ti->quick_p = 1;
  ti->dropframes_p = 0;
  ti->sharpness = 0;
  // The cvar is in kbps. The default -1 becomes -1000 and selects quality mode; 20 becomes 20000
  // and is raised to 45000 below.
  int bitrate = Math_TruncToInt(cl_capturevideo_ogg_theora_bitrate.value * 1000.0);
  if (bitrate <= 0) {
    ti->target_bitrate = -1;
    ti->keyframe_data_target_bitrate = static_cast<ogg_uint32_t>(-1);
    int q = cl_capturevideo_ogg_theora_quality.integer;
    // Values out of range on either side give 63, so -1 with no bitrate set means best quality.
    ti->quality = q < 0 || q > 63 ? 63 : q;
  } else {
    ti->target_bitrate = std::clamp(bitrate, 45000, 2000000);
    double multiplier = std::max<double>(cl_capturevideo_ogg_theora_keyframe_bitrate_multiplier.value, 1.0);
    ti->keyframe_data_target_bitrate = static_cast<ogg_uint32_t>(Math_TruncToInt(multiplier * ti->target_bitrate));
    ti->quality = -1;
  }
  int maxinterval = std::clamp(cl_capturevideo_ogg_theora_keyframe_maxinterval.integer, 1, 1000);
  // Bounded by maxinterval so that the two cannot cross: a maximum of 4 turns a minimum of 8 into
  // 4.
  int mininterval = std::clamp(cl_capturevideo_ogg_theora_keyframe_mininterval.integer, 1, maxinterval);
  ti->keyframe_frequency = ti->keyframe_frequency_force = static_cast<ogg_uint32_t>(maxinterval);
  ti->keyframe_mindistance = static_cast<ogg_uint32_t>(mininterval - 1);
  // Equal limits leave the encoder no choice of position, so automatic keyframes are turned off.
  ti->keyframe_auto_p = mininterval != maxinterval;
  ti->keyframe_auto_threshold = std::clamp(cl_capturevideo_ogg_theora_keyframe_auto_threshold.integer, 0, 100);
  ti->noise_sensitivity = std::clamp(cl_capturevideo_ogg_theora_noise_sensitivity.integer, 0, 6);
}

// Maps the cvar's -1 to 10 onto -0.099 to 0.99, just inside the -0.1 to 1 that libvorbis takes.
// The default 3 gives 0.297.
double SCR_CaptureVideo_Ogg_VorbisQuality() {
  float q = cl_capturevideo_ogg_vorbis_quality.value;
  if (q < -1) return -0.099;
  if (q >= 10) return 0.99;
  return q * 0.099;
}

// Sets up both encoders and writes all header packets, so that the frame callbacks only add data.
// If the file can't be opened, writerdata stays null and those callbacks do nothing.
void SCR_CaptureVideo_Ogg_BeginVideo() {
  CaptureVideoState& c = Cap();
  c.extension = "ogv";
  if (!SCR_CaptureVideo_OpenWriter(&c, Ogg_EndVideo, Ogg_VideoFrame, Ogg_SoundFrame)) return;
  auto* o = static_cast<OggWriterState*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(OggWriterState)));
  // Zero lengths mark both page slots as empty.
  memset(o, 0, sizeof(*o));
  c.writerdata = o;
  // A sound format the encoder refuses leaves a capture without sound
  // rather than a Vorbis stream the library cannot drive.
  vorbis_info_init(&o->soundinfo);
  o->sound = c.soundrate != 0;
  if (o->sound && vorbis_encode_init_vbr(&o->soundinfo, c.soundchannels, c.soundrate,
                                         static_cast<float>(SCR_CaptureVideo_Ogg_VorbisQuality())) != 0) {
    LibraryError();
    o->sound = false;
  }
  const bool sound = o->sound;
  o->videoserial = rand();
  ogg_stream_init(&o->videostream, o->videoserial);
  if (sound) {
    // Readers tell the streams apart by serial number, so the two must differ.
    do o->soundserial = rand();
    while (o->soundserial == o->videoserial);
    ogg_stream_init(&o->soundstream, o->soundserial);
  }

  theora_info ti;
  SCR_CaptureVideo_Ogg_TheoraSettings(&ti, c);
  for (yuv_buffer& b : o->frames) {
    b.y_width = static_cast<int>(ti.width);
    b.y_height = static_cast<int>(ti.height);
    // Rows are packed without padding, so one memset covers a plane. The coded size is a multiple
    // of 16, so the halves below are exact.
    b.y_stride = b.y_width;
    b.uv_width = b.y_width / 2;
    b.uv_height = b.y_height / 2;
    b.uv_stride = b.uv_width;
    size_t luma = static_cast<size_t>(b.y_stride) * b.y_height, chroma = static_cast<size_t>(b.uv_stride) * b.uv_height;
    b.y = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, luma));
    b.u = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, chroma));
    b.v = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, chroma));
    // The coded area beyond the capture is never converted: keep it black.
    memset(b.y, 16, luma);
    memset(b.u, 128, chroma);
    memset(b.v, 128, chroma);
  }
  // Tells the first Ogg_VideoFrame call that there is no earlier frame to encode.
  o->buffered = -1;
  theora_encode_init(&o->encoder, &ti);
  theora_info_clear(&ti);

  vorbis_comment vc;
  if (sound) {
    vorbis_comment_init(&vc);
    vorbis_analysis_init(&o->dsp, &o->soundinfo);
    vorbis_block_init(&o->dsp, &o->block);
  }

  theora_comment tc;
  theora_comment_init(&tc);
  ogg_packet packet;
  theora_encode_header(&o->encoder, &packet);
  PutHeaderPacket(&o->videostream, &packet, true);
  theora_encode_comment(&tc, &packet);
  // Only queued: in Ogg the first pages of all streams must come before any other page, so this
  // waits until the sound stream's first page is written.
  ogg_stream_packetin(&o->videostream, &packet);
  // libtheora allocates the comment packet here and never frees it itself
  // (the leak checker of the sanitizer build shows it).
  free(packet.packet);
  // Theora's headers must come in this order: identification, comment, tables.
  theora_encode_tables(&o->encoder, &packet);
  ogg_stream_packetin(&o->videostream, &packet);
  theora_comment_clear(&tc);

  if (sound) {
    ogg_packet ident, comment, code;
    vorbis_analysis_headerout(&o->dsp, &vc, &ident, &comment, &code);
    PutHeaderPacket(&o->soundstream, &ident, true);
    ogg_stream_packetin(&o->soundstream, &comment);
    ogg_stream_packetin(&o->soundstream, &code);
    vorbis_comment_clear(&vc);
  }
  // Ends the header pages here, so that the first data packet of each stream starts on a new page,
  // as Theora and Vorbis in Ogg require.
  FlushStream(&o->videostream);
  if (sound) FlushStream(&o->soundstream);
}

bool SCR_CaptureVideo_Ogg_Available() { return true; }

void SCR_CaptureVideo_Ogg_RegisterCvars() {
  Cvar* vars[] = {&cl_capturevideo_ogg_theora_quality,
                  &cl_capturevideo_ogg_theora_bitrate,
                  &cl_capturevideo_ogg_theora_keyframe_bitrate_multiplier,
                  &cl_capturevideo_ogg_theora_keyframe_maxinterval,
                  &cl_capturevideo_ogg_theora_keyframe_mininterval,
                  &cl_capturevideo_ogg_theora_keyframe_auto_threshold,
                  &cl_capturevideo_ogg_theora_noise_sensitivity,
                  &cl_capturevideo_ogg_vorbis_quality};
  // A new setting must be added to the list above as well, as only listed cvars are registered
  // here.
  for (Cvar* v : vars) Cvar_RegisterVariable(v);
}
