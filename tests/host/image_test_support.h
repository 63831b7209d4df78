// Shared by the picture, WAD and palette tests: a game directory "kv1" in a
// scratch directory mounted as the search path, Pillow fixture scripts, and
// decoding from buffers of exactly the file's size (so the sanitizer sees
// every read past the data).
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "host/image.h"

// Python helpers for fixture scripts: Pillow, struct, and expect(), which
// stores Pillow's own decode of a picture as raw BGRA for the comparison.
inline const char* kImagePrelude = R"PY(
import os, struct, zlib
from PIL import Image

def put(path, data):
    d = os.path.dirname(path)
    if d: os.makedirs(d, exist_ok=True)
    with open(path, 'wb') as f: f.write(data)

def mkdirs(path):
    d = os.path.dirname(path)
    if d: os.makedirs(d, exist_ok=True)
    return path

def expect(path, out):
    im = Image.open(path).convert('RGBA')
    r, g, b, a = im.split()
    put(out, Image.merge('RGBA', (b, g, r, a)).tobytes())

def sample(w, h, mode='RGBA'):
    im = Image.new('RGBA', (w, h))
    im.putdata([((x * 19 + y * 3) % 256, (y * 37 + x) % 256, (x * y * 7 + 11) % 256, (x * 31 + y * 17) % 256)
                for y in range(h) for x in range(w)])
    return im.convert(mode)
)PY";

inline void RunImagePython(const std::string& script) { RunPython(std::string(kImagePrelude) + script); }

// Mounts the scratch directory's "kv1" as the only game directory.
inline void MountGame() { FsTestStart({"-nohome"}); }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes ownership of a pixel block: its bytes as a string, the block freed.
inline std::string TakePixels(unsigned char* pixels, int width, int height) {
  if (!pixels) return "<null>";
  std::string bytes(reinterpret_cast<char*>(pixels), static_cast<size_t>(width) * height * 4);
  Mem_Free(pixels, __FILE__, __LINE__);
  return bytes;
}

// Runs a decoder over a heap copy of exactly the given bytes.
inline unsigned char* DecodeExact(ImageDecoder decode, const std::string& file) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[file.size() ? file.size() : 1]);
  if (!file.empty()) memcpy(copy.get(), file.data(), file.size());
  return decode(copy.get(), file.size());
}

// Builds a TGA header followed by body.
inline std::string TgaFile(int type, int width, int height, int pixelsize, int attributes, const std::string& body,
                           int idlength = 0, int cmaptype = 0, int cmapindex = 0, int cmaplength = 0,
                           int cmapsize = 0) {
  unsigned char h[18] = {};
  h[0] = static_cast<unsigned char>(idlength);
  h[1] = static_cast<unsigned char>(cmaptype);
  h[2] = static_cast<unsigned char>(type);
  h[3] = static_cast<unsigned char>(cmapindex);
  h[4] = static_cast<unsigned char>(cmapindex >> 8);
  h[5] = static_cast<unsigned char>(cmaplength);
  h[6] = static_cast<unsigned char>(cmaplength >> 8);
  h[7] = static_cast<unsigned char>(cmapsize);
  h[12] = static_cast<unsigned char>(width);
  h[13] = static_cast<unsigned char>(width >> 8);
  h[14] = static_cast<unsigned char>(height);
  h[15] = static_cast<unsigned char>(height >> 8);
  h[16] = static_cast<unsigned char>(pixelsize);
  h[17] = static_cast<unsigned char>(attributes);
  return std::string(reinterpret_cast<char*>(h), 18) + body;
}

// Bytes as hex, for readable comparisons of pixel data.
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}
