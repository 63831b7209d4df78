// Info strings: "\key\value\key\value" texts of player settings, server
// descriptions and connect requests. Looking up and changing a pair
// matches stored keys by prefix; the exact lookup is FindKeyValue.
#include "core/info.h"

#include <cstring>
#include "core/console.h"

enum : size_t { INFO_FIND_SIZE = 16384, INFO_PRINT_FIELD = 2048 };

// Position of the first pair whose stored key begins with key, as the
// pair's leading backslash, or null. The string must begin with '\'.
static const char* FindPair(const char* info, const char* key, size_t keylength) {
  const char* p = info;
  while (*p == '\\') {
    const char* pair = p;
    const char* keystart = p + 1;
    const char* keyend = keystart + strcspn(keystart, "\\");
    if (static_cast<size_t>(keyend - keystart) >= keylength && memcmp(keystart, key, keylength) == 0) return pair;
    if (!*keyend) break;
    p = keyend + 1;
    p += strcspn(p, "\\");
  }
  return nullptr;
}

// End of a pair: the backslash that starts the next pair, or the end.
static const char* PairEnd(const char* pair) {
  const char* p = pair + 1;
  p += strcspn(p, "\\");
  if (*p) {
    p++;
    p += strcspn(p, "\\");
  }
  return p;
}

void InfoString_GetValue(const char* info, const char* key, char* value, size_t valuesize) {
  if (valuesize == 0) {
    Con_PrintText("InfoString_GetValue: no room in value\n");
    return;
  }
  value[0] = '\0';
  if (key && strchr(key, '\\')) {
    Con_PrintFormat("InfoString_GetValue: key name \"%s\" contains \\ which is not possible in an infostring\n", key);
    return;
  }
  if (key && strchr(key, '"')) {
    Con_PrintFormat("InfoString_GetValue: key name \"%s\" contains \" which is not possible in an infostring\n", key);
    return;
  }
  if (!key || !*key) {
    Con_PrintText("InfoString_GetValue: can not look up a key with no name\n");
    return;
  }
  if (!info || info[0] != '\\') return;
  const char* pair = FindPair(info, key, strlen(key));
  if (!pair) return;
  const char* keyend = pair + 1 + strcspn(pair + 1, "\\");
  if (!*keyend) return;
  const char* start = keyend + 1;
  size_t length = strcspn(start, "\\");
  if (length > valuesize - 1) length = valuesize - 1;
  memcpy(value, start, length);
  value[length] = '\0';
}

void InfoString_SetValue(char* info, size_t buffersize, const char* key, const char* value) {
  if (!key) key = "";
  if (!value) value = "";
  if (strchr(key, '\\') || strchr(value, '\\')) {
    Con_PrintFormat(
        "InfoString_SetValue: \"%s\" \"%s\" contains \\ which is not possible to store in an infostring\n", key,
        value);
    return;
  }
  if (strchr(key, '"') || strchr(value, '"')) {
    Con_PrintFormat("InfoString_SetValue: \"%s\" \"%s\" contains \" which is not allowed in an infostring\n", key,
                    value);
    return;
  }
  if (!*key) {
    Con_PrintText("InfoString_SetValue: can not set a key with no name\n");
    return;
  }

  size_t keylength = strlen(key);
  size_t valuelength = strlen(value);
  size_t textlength = strlen(info);
  char* place = info;
  char* placeend = info;
  if (info[0] == '\\') {
    if (const char* pair = FindPair(info, key, keylength)) {
      place = info + (pair - info);
      placeend = info + (PairEnd(pair) - info);
    } else {
      place = placeend = info + textlength;
    }
  }
  size_t before = static_cast<size_t>(place - info);
  size_t after = textlength - static_cast<size_t>(placeend - info);
  if (before + 2 + keylength + valuelength + after >= buffersize) {
    Con_PrintFormat("InfoString_SetValue: no room for \"%s\" \"%s\" in infostring\n", key, value);
    return;
  }
  if (!*value) {
    memmove(place, placeend, after + 1);
    return;
  }
  // The remainder moves whole to its new place (the room test above
  // guarantees it fits), then the pair is written in front of it.
  size_t pairlength = 2 + keylength + valuelength;
  memmove(place + pairlength, placeend, after + 1);
  place[0] = '\\';
  memcpy(place + 1, key, keylength);
  place[1 + keylength] = '\\';
  memcpy(place + 2 + keylength, value, valuelength);
}

const char* InfoString_FindKeyValue(const char* info, const char* key) {
  static char found[INFO_FIND_SIZE];
  if (!info || info[0] != '\\' || !key) return nullptr;
  const char* p = info;
  while (*p == '\\') {
    const char* keystart = p + 1;
    size_t keylength = strcspn(keystart, "\\");
    const char* keyend = keystart + keylength;
    if (!*keyend) return nullptr;  // a key with nothing after it
    const char* valuestart = keyend + 1;
    size_t valuelength = strcspn(valuestart, "\\");
    // Stored keys count only up to the token size.
    size_t compared = keylength < INFO_FIND_SIZE - 1 ? keylength : INFO_FIND_SIZE - 1;
    if (strlen(key) == compared && memcmp(keystart, key, compared) == 0) {
      if (valuelength > INFO_FIND_SIZE - 1) valuelength = INFO_FIND_SIZE - 1;
      memcpy(found, valuestart, valuelength);
      found[valuelength] = '\0';
      return found;
    }
    p = valuestart + valuelength;
  }
  return nullptr;
}

static void CopyField(char* out, const char* start, size_t length) {
  if (length > INFO_PRINT_FIELD - 1) length = INFO_PRINT_FIELD - 1;
  memcpy(out, start, length);
  out[length] = '\0';
}

// Reads one backslash-led field; null when the backslash is missing.
static const char* TakeField(const char* p, char* out) {
  if (*p != '\\') return nullptr;
  p++;
  size_t length = strcspn(p, "\\");
  CopyField(out, p, length);
  return p + length;
}

void InfoString_Print(const char* info) {
  if (!info || !*info) return;
  char key[INFO_PRINT_FIELD];
  char value[INFO_PRINT_FIELD];
  const char* p = info;
  while (*p) {
    p = TakeField(p, key);
    if (p) p = TakeField(p, value);
    if (!p) {
      Con_PrintText("InfoString_Print: corrupt string\n");
      return;
    }
    Con_PrintFormat("%20s %s\n", key, value[0] ? value : "NO VALUE");
  }
}
