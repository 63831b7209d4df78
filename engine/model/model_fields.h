// Fields every model loader fills the same way: a fixed-size name field of a
// file record as text, and the animation scene of a frame or a skin.
#pragma once
#include <cstddef>
#include "model/model.h"

// The text of a name field of fieldsize bytes, ending at its first zero byte
// or at the field's end, cut to fit outsize bytes with the terminator.
void Mod_CopyFieldName(char* out, size_t outsize, const unsigned char* field, size_t fieldsize);

// A looping scene of count frames from first.
void Mod_SetScene(AnimScene* scene, const char* name, int first, int count, float rate);
