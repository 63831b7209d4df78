// The AVI capture writer and the colour conversion: a 640 x 480 capture
// read back by ffprobe and decoded by ffmpeg, the file's chunks and
// indexes walked by Python, sound clamping and mono, a failed write, a
// refused name, and the 4:2:0 conversion's rows and chroma sums.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include "video/capture_fixture.h"
#include "core/bytes.h"
#include "core/console.h"
#include "host/host.h"

static void StartFs() {
  mkdir("kv1", 0777);
  FsTestStart({"-nohome"});
}

TEST(CaptureAvi, SixFortyByFourEightyThirtyFramesWithSoundReadBackByFfmpeg) {
  ScratchDir dir("capture_avi_probe");
  StartFs();
  {
    CaptureFixture cap(SCR_CaptureVideo_BeginVideo, "video/nfvideo007", 640, 480, 30, 44100, 2);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    EXPECT_STREQ(cls.capturevideo.extension, "avi");
    std::vector<CaptureSoundFrame> tone = Tone(1470, 44100);
    for (int i = 0; i < 30; i++) {
      if (i < 15)
        cap.SolidFrame(255, 0, 0);
      else
        cap.SolidFrame(255, 255, 255);
      cap.Sound(tone);
    }
    cap.End();
    EXPECT_EQ(cls.capturevideo.error, 0);
  }
  const std::string path = dir.Path() + "/kv1/video/nfvideo007.avi";
  ASSERT_TRUE(PathExists(path));
  std::string probe = ProbeStreams(path, "codec_type,codec_name,pix_fmt,width,height,r_frame_rate,sample_rate,channels,nb_read_frames");
  EXPECT_NE(probe.find("codec_name=rawvideo\ncodec_type=video\nwidth=640\nheight=480\npix_fmt=yuv420p\nr_frame_rate=30/1"),
            std::string::npos)
      << probe;
  EXPECT_NE(probe.find("nb_read_frames=30"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=pcm_s16le\ncodec_type=audio\nsample_rate=44100\nchannels=2"), std::string::npos)
      << probe;

  // Decoded by ffmpeg: solid red is Y 81 everywhere, white Y 234 with
  // neutral chroma.
  std::string yuv = dir.Path() + "/out.yuv";
  ASSERT_EQ(CommandOutput("ffmpeg -v error -y -i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv +
                          "' 2>&1"),
            "");
  std::string frames = ReadAll(yuv);
  const size_t luma = 640 * 480, chroma = 320 * 240, size = luma + 2 * chroma;
  ASSERT_EQ(frames.size(), 30 * size);
  for (int f : {0, 14, 15, 29}) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(frames.data()) + f * size;
    const int wanty = f < 15 ? 81 : 234;
    EXPECT_EQ(std::count(p, p + luma, wanty), static_cast<long>(luma)) << "frame " << f;
    if (f >= 15) {
      EXPECT_EQ(std::count(p + luma, p + size, 128), static_cast<long>(2 * chroma)) << "frame " << f;
    }
  }
}

// The chunk layout of a short capture, walked by Python: one part with
// ix00, ix01 and idx1 after movi, the lengths patched to the frame counter,
// a repeated frame written three times, sound clamped and a mono channel
// on both sides.
TEST(CaptureAvi, ShortCaptureChunksIndexesAndSound) {
  ScratchDir dir("capture_avi_chunks");
  StartFs();
  {
    CaptureFixture cap(SCR_CaptureVideo_BeginVideo, "short", 6, 4, 25, 22050, 1);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    std::vector<CaptureSoundFrame> s(3);
    s[0].sample[0] = 40000;
    s[0].sample[1] = 5;  // dropped: the capture is mono
    s[1].sample[0] = -40000;
    s[2].sample[0] = 1234;
    cap.Sound(s);
    cap.SolidFrame(10, 20, 30);
    cap.SolidFrame(200, 100, 50, 3);
    cls.capturevideo.soundframe(nullptr, 0);  // an empty block still makes a chunk
    cap.End();
  }
  RunPython(std::string(kPythonPrelude) + R"PY(
import sys
data = open('kv1/short.avi', 'rb').read()
def chunks(off, end):
    out = []
    while off + 8 <= end:
        cid = data[off:off + 4]; size = struct.unpack('<I', data[off + 4:off + 8])[0]
        out.append((cid, off + 8, size))
        off += 8 + size + (size & 1)
    assert off == end, (off, end)
    return out
def lists(parent):
    return [(c, data[o:o + 4] if c in (b'RIFF', b'LIST') else None, o, s) for c, o, s in parent]
top = chunks(0, len(data))
assert [c for c, o, s in top] == [b'RIFF'], top
riff = top[0]
assert data[riff[1]:riff[1] + 4] == b'AVI '
body = lists(chunks(riff[1] + 4, riff[1] + riff[2]))
names = [(c, t) for c, t, o, s in body]
assert names == [(b'LIST', b'hdrl'), (b'LIST', b'INFO'), (b'LIST', b'movi'), (b'ix00', None), (b'ix01', None), (b'idx1', None)], names
hdrl = body[0]
hd = lists(chunks(hdrl[2] + 4, hdrl[2] + hdrl[3]))
avih = hd[0]
assert avih[0] == b'avih' and avih[3] == 56
total_frames, streams = struct.unpack('<I', data[avih[2] + 16:avih[2] + 20])[0], struct.unpack('<I', data[avih[2] + 24:avih[2] + 28])[0]
assert (total_frames, streams) == (4, 2), (total_frames, streams)
strl = [x for x in hd if x[1] == b'strl']
vids = chunks(strl[0][2] + 4, strl[0][2] + strl[0][3])
assert [c for c, o, s in vids] == [b'strh', b'strf', b'indx', b'vprp'], vids
vstrh = vids[0][1]
assert data[vstrh:vstrh + 8] == b'vidsI420'
scale, rate = struct.unpack('<II', data[vstrh + 20:vstrh + 28])
length = struct.unpack('<I', data[vstrh + 32:vstrh + 36])[0]
assert (scale, rate, length) == (1, 25, 4), (scale, rate, length)
auds = chunks(strl[1][2] + 4, strl[1][2] + strl[1][3])
astrh = auds[0][1]
assert data[astrh:astrh + 4] == b'auds' and struct.unpack('<I', data[astrh + 32:astrh + 36])[0] == 3
odml = [x for x in hd if x[1] == b'odml'][0]
dmlh = chunks(odml[2] + 4, odml[2] + odml[3])[0]
assert struct.unpack('<I', data[dmlh[1]:dmlh[1] + 4])[0] == 4
vindx = vids[2][1]
assert struct.unpack('<I', data[vindx + 4:vindx + 8])[0] == 1 and data[vindx + 8:vindx + 12] == b'00dc'
ix_off, ix_size, ix_dur = struct.unpack('<QII', data[vindx + 24:vindx + 40])
assert (ix_off, ix_dur) == (body[3][2] - 8, 4), (ix_off, body[3][2], ix_dur)
movi = body[2]
movi_base = movi[2]
data_chunks = chunks(movi[2] + 4, movi[2] + movi[3])
assert [c for c, o, s in data_chunks] == [b'01wb', b'00dc', b'00dc', b'00dc', b'00dc', b'01wb'], data_chunks
frames = [data[o:o + s] for c, o, s in data_chunks if c == b'00dc']
assert all(len(f) == 6 * 4 + 2 * 3 * 2 for f in frames)
assert frames[1] == frames[2] == frames[3] != frames[0]
o = data_chunks[0][1]
assert struct.unpack('<6h', data[o:o + 12]) == (32767, 32767, -32768, -32768, 1234, 1234)
assert data_chunks[5][2] == 0
idx1 = body[5]
entries = [struct.unpack('<4sIII', data[idx1[2] + i:idx1[2] + i + 16]) for i in range(0, idx1[3], 16)]
assert [(e[0], e[1], e[3]) for e in entries] == [(c, 0x10, s) for c, o, s in data_chunks], entries
assert all(movi_base + e[2] + 8 == dc[1] for e, dc in zip(entries, data_chunks))
ix00 = body[3][2]
n, cid, base = struct.unpack('<I4sQ', data[ix00 + 4:ix00 + 20])
assert (n, cid, base) == (4, b'00dc', movi_base), (n, cid, base)
offs = [struct.unpack('<II', data[ix00 + 24 + 8 * i:ix00 + 32 + 8 * i]) for i in range(n)]
assert [base + off for off, size in offs] == [o for c, o, s in data_chunks if c == b'00dc']
)PY");
}

// A pipe cannot seek: exact sizes only, no index, and every data chunk in
// a RIFF part of its own.
TEST(CaptureAvi, PipeGetsExactSizesAndOnePartPerChunk) {
  ScratchDir dir("capture_avi_pipe");
  StartFs();
  const std::string fifo = dir.Path() + "/kv1/pipe.avi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string data;
  std::thread reader([&] { data = ReadAll(fifo); });
  ConsoleCapture console;
  {
    CaptureFixture cap(SCR_CaptureVideo_BeginVideo, "pipe", 6, 4, 30, 11025, 2);
    ASSERT_NE(cls.capturevideo.videofile, nullptr);
    cap.SolidFrame(1, 2, 3, 2);
    cap.Sound(std::vector<CaptureSoundFrame>(3));
    cap.End();
  }
  reader.join();
  EXPECT_EQ(console.Text().find("WARNING"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("non-seekable"), std::string::npos) << console.Text();
  auto at = [&](size_t off) { return static_cast<uint32_t>(Bytes_LittleLong(reinterpret_cast<const unsigned char*>(data.data()) + off)); };
  ASSERT_GE(data.size(), 12u);
  const uint32_t textlen = static_cast<uint32_t>(strlen(host_versionstring));
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(at(4), 439 + (textlen | 1));
  EXPECT_EQ(data.substr(8, 4), "AVI ");
  // No index anywhere in the headers.
  EXPECT_EQ(data.find("indx"), std::string::npos);
  size_t off = 8 + at(4);
  const std::vector<std::pair<std::string, uint32_t>> parts = {{"00dc", 36}, {"00dc", 36}, {"01wb", 12}};
  for (const auto& [id, size] : parts) {
    ASSERT_LE(off + 32 + size, data.size()) << id;
    EXPECT_EQ(data.substr(off, 4), "RIFF");
    EXPECT_EQ(at(off + 4), 24 + size);
    EXPECT_EQ(data.substr(off + 8, 8), "AVIXLIST");
    EXPECT_EQ(at(off + 16), 12 + size);
    EXPECT_EQ(data.substr(off + 20, 8), "movi" + id);
    EXPECT_EQ(at(off + 28), size);
    off += 32 + size;
  }
  EXPECT_EQ(off, data.size());
}

TEST(CaptureAvi, FailedWriteSetsTheErrorFlag) {
  ScratchDir dir("capture_avi_full");
  StartFs();
  ASSERT_EQ(symlink("/dev/full", (dir.Path() + "/kv1/full.avi").c_str()), 0);
  CaptureFixture cap(SCR_CaptureVideo_BeginVideo, "full", 16, 16, 30, 0, 2);
  ASSERT_NE(cls.capturevideo.videofile, nullptr);
  cap.SolidFrame(1, 2, 3);
  EXPECT_EQ(cls.capturevideo.error, 1);
}

TEST(CaptureAvi, UnsafeNameIsRefusedAndTheSlotsWriteNothing) {
  ScratchDir dir("capture_avi_name");
  StartFs();
  ConsoleCapture console;
  CaptureFixture cap(SCR_CaptureVideo_BeginVideo, "../escaped", 16, 16, 30, 44100, 2);
  EXPECT_EQ(cls.capturevideo.videofile, nullptr);
  EXPECT_NE(console.Text().find("nasty filename rejected"), std::string::npos) << console.Text();
  cap.SolidFrame(1, 2, 3);
  cap.Sound(Tone(100, 44100));
  cls.capturevideo.endvideo();
  EXPECT_EQ(cls.capturevideo.writerdata, nullptr);
  EXPECT_FALSE(PathExists(dir.Path() + "/escaped.avi"));
}

// The conversion on frames small enough to check by hand.
TEST(CaptureConvert, RowsFlipAndChromaSumsShiftedPixels) {
  CaptureTables t;
  SCR_CaptureVideo_BuildTables(&t, nullptr);
  // 2 x 2, bottom row first: the bottom row all blue 255, the top row
  // blue 255 then blue 3. Shifting each pixel before the sum gives
  // B' = 63 * 3 + 0 = 189, so Cb = 16 + (128 + 94) * 224 / 256 = 210
  // (a sum shifted afterwards would give 212).
  const std::vector<unsigned char> image = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 3, 0, 0, 0};
  unsigned char y[4], cb[1], cr[1];
  SCR_CaptureVideo_ConvertFrame(&t, image.data(), 2, 2, y, 2, cb, 1, cr, 1);
  EXPECT_EQ(std::vector<int>(y, y + 4), (std::vector<int>{40, 16, 40, 40}));
  EXPECT_EQ(cb[0], 210);
  EXPECT_EQ(cr[0], 114);

  // Odd size 3 x 3: chroma comes from output rows 0 and 1 (the top image
  // rows) and columns 0 and 1, all black; the red bottom row and last
  // column give luma only. The image holds exactly 3 x 3 pixels, so a read beyond it
  // shows under the sanitizers.
  std::vector<unsigned char> odd(3 * 3 * 4, 0);
  for (int x = 0; x < 3; x++) odd[x * 4 + 2] = 255;                // bottom row red
  for (int row = 1; row < 3; row++) odd[(row * 3 + 2) * 4 + 2] = 255;  // last column red
  std::vector<unsigned char> y9(9), cb1(1), cr1(1);
  SCR_CaptureVideo_ConvertFrame(&t, odd.data(), 3, 3, y9.data(), 3, cb1.data(), 1, cr1.data(), 1);
  EXPECT_EQ(std::vector<int>(y9.begin(), y9.end()), (std::vector<int>{16, 16, 81, 16, 16, 81, 81, 81, 81}));
  EXPECT_EQ(cb1[0], 128);
  EXPECT_EQ(cr1[0], 128);
}
