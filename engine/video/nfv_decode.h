// Decoder of the engine's own video files (".nfv", magic "NFVideo"): one
// block-coded frame at a time into a 32-bit frame image, converted to 16-
// or 32-bit pixels laid out by three colour masks. The companion ".wav"
// plays through the sound system while the stream is open.
#pragma once
#include <cstdint>

struct NfvStream;

// Each side of a video is at most this many pixels.
constexpr int NFV_MAX_SIDE = 8192;

// What opening a stream may take, checked from the header before the frame
// image is allocated: each side at most maxside (0: NFV_MAX_SIDE, which also
// bounds any larger value), width x height at most maxpixels (negative: no
// bound beyond the sides).
struct NfvLimits {
  int maxside;
  int64_t maxpixels;
};

// errortext, when given, receives null on success or the reason it failed.
NfvStream* nfvsimpledecode_openstream(const char* path, const char** errortext, const NfvLimits* limits = nullptr);
void nfvsimpledecode_closestream(NfvStream* stream);
int nfvsimpledecode_width(const NfvStream* stream);
int nfvsimpledecode_height(const NfvStream* stream);
double nfvsimpledecode_framerate(const NfvStream* stream);
// Decodes the next frame into pixels (height rows of width pixels, rows
// bytesperrow apart). Returns 0, or the error code also kept in the stream.
int nfvsimpledecode_decodeframe(NfvStream* stream, void* pixels, uint32_t redmask, uint32_t greenmask,
                                uint32_t bluemask, int bytesperpixel, int bytesperrow);
// Returns the stream's error code and resets it; errortext gets its text.
int nfvsimpledecode_errortext(NfvStream* stream, const char** errortext);
