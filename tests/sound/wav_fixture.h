// RIFF/WAVE files made in memory for the sound tests: chunks as given, so a
// test can write broken ones too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline std::string WavLittle(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// A chunk with its header; the length field is the content's unless given.
inline std::string WavChunk(const std::string& id, const std::string& content, int64_t length = -1) {
  std::string out = id + WavLittle(static_cast<uint32_t>(length < 0 ? content.size() : length), 4) + content;
  if (content.size() % 2 && length < 0) out += '\0';
  return out;
}

inline std::string WavFmt(int channels, uint32_t rate, int bits, int tag = 1) {
  int align = channels * bits / 8;
  return WavChunk("fmt ", WavLittle(tag, 2) + WavLittle(channels, 2) + WavLittle(rate, 4) + WavLittle(rate * align, 4) +
                              WavLittle(align, 2) + WavLittle(bits, 2));
}

inline std::string WavSamples16(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) out += WavLittle(static_cast<uint16_t>(s), 2);
  return out;
}

// A cue chunk with one cue point whose sample offset is the loop start.
inline std::string WavCue(uint32_t loopstart) {
  return WavChunk("cue ", WavLittle(1, 4) + WavLittle(1, 4) + WavLittle(0, 4) + "data" + WavLittle(0, 4) +
                              WavLittle(0, 4) + WavLittle(loopstart, 4));
}

inline std::string WavFile(const std::string& chunks) { return "RIFF" + WavLittle(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }

// A plain PCM file.
inline std::string Wav16(int channels, uint32_t rate, const std::vector<int16_t>& samples, const std::string& extra = "") {
  return WavFile(WavFmt(channels, rate, 16) + extra + WavChunk("data", WavSamples16(samples)));
}
