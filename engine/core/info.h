// Info strings: backslash-separated key/value texts.
#pragma once
#include <cstddef>

// Reads, edits and prints pairs in a caller's text; InfoString_FindKeyValue's result lasts only
// until its next successful call.
void InfoString_GetValue(const char* info, const char* key, char* value, size_t valuesize);
void InfoString_SetValue(char* info, size_t buffersize, const char* key, const char* value);
const char* InfoString_FindKeyValue(const char* info, const char* key);
void InfoString_Print(const char* info);
