// Name fields and animation scenes as every model loader fills them.
#include "model/model_fields.h"
#include <cstring>
#include "core/text.h"

// Both helpers cut text to the room the destination has; the copy always writes a terminator, so
// outsize must be at least 1. With outsize 4, "walking" becomes "wal".
void Mod_CopyFieldName(char* out, size_t outsize, const unsigned char* field, size_t fieldsize) {
  size_t length = 0;
  while (length < fieldsize && length + 1 < outsize && field[length]) length++;
  memcpy(out, field, length);
  out[length] = 0;
}

void Mod_SetScene(AnimScene* scene, const char* name, int first, int count, float rate) {
  Text_Snprintf(scene->name, sizeof(scene->name), "%s", name);
  scene->firstframe = first;
  scene->framecount = count;
  scene->loop = 1;
  scene->framerate = rate;
}
