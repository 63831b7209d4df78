// Placeholder client services until the client subsystem lands.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/console.h"
#include "core/info.h"

Cvar locs_enable = {CVAR_SAVE, "locs_enable", "1", "enables replacement of certain % codes in chat messages: %l (location), %d (last death location), %h (health), %a (armor), %x (rockets), %c (cells), %r (rocket launcher status), %p (powerup status), %w (weapon status), %t (current time in level)"};
ClientStatic cls;
ClientState cl;

void CL_SetUserInfo(const char* key, const char* value, bool, bool allowstarkey, bool allowmodel, bool quiet) {
  if ((!allowstarkey && key[0] == '*') ||
      (!allowmodel && (!strcasecmp(key, "pmodel") || !strcasecmp(key, "emodel"))) || strpbrk(key, " \t\r\n\"") ||
      strpbrk(value, "\r\n\"")) {
    if (!quiet) Con_PrintFormat("Can't setinfo \"%s\" \"%s\"\n", key, value);
    return;
  }
  InfoString_SetValue(cls.userinfo, sizeof(cls.userinfo), key, value);
}

void CL_Locs_Describe(char* buffer, size_t size, const float*) {
  if (size) buffer[0] = 0;
}
