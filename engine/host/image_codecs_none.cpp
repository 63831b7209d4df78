// PNG and JPEG for builds without libpng and libjpeg: every call refuses,
// so the image loader moves on to its next format.
#include "core/console.h"
#include "host/image.h"

unsigned char* PNG_LoadImage(const unsigned char*, size_t) {
  Con_PrintText("PNG_LoadImage: this build has no PNG support\n");
  return nullptr;
}

bool PNG_SaveImage(const char* name, int, int, bool, const unsigned char*) {
  Con_PrintFormat("PNG_SaveImage: this build has no PNG support, %s not written\n", name);
  return false;
}

unsigned char* JPEG_LoadImage(const unsigned char*, size_t) {
  Con_PrintText("JPEG_LoadImage: this build has no JPEG support\n");
  return nullptr;
}

bool JPEG_SaveImage(const char* name, int, int, const unsigned char*) {
  Con_PrintFormat("JPEG_SaveImage: this build has no JPEG support, %s not written\n", name);
  return false;
}

size_t JPEG_SaveImage_to_Buffer(unsigned char*, size_t, int, int, const unsigned char*) { return 0; }

bool Image_CompressJPEGCached(const char* name, int budget, unsigned char** block, size_t* size) {
  *block = nullptr;
  *size = 0;
  Con_PrintFormat("could not compress image %s to %d bytes\n", name, budget);
  return false;
}

bool JPEG_Available() { return false; }
void JPEG_Release() {}
