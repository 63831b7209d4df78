// The built-in window icons: 48 x 48 XPM texts with one character per pixel.
#pragma once

extern const char* const vid_icon_engine[];
extern const char* const vid_icon_lumora[];

// An XPM icon read into 8-bit indices and an RGB palette.
struct XpmImage {
  int width, height, colors;
  unsigned char palette[256][3];
  int transparent;         // palette index of "None", -1 when opaque
  unsigned char* pixels;   // width x height indices (malloc'd); null on failure
};
// Reads the text; false (with the console message) when it is broken.
bool VID_ParseXpm(const char* const* xpm, XpmImage* image);
