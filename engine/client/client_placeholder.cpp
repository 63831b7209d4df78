// Placeholder client services until the client subsystem lands.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/console.h"
#include "core/info.h"

Cvar locs_enable = {CVAR_SAVE, "locs_enable", "1", "enables replacement of certain % codes in chat messages: %l (location), %d (last death location), %h (health), %a (armor), %x (rockets), %c (cells), %r (rocket launcher status), %p (powerup status), %w (weapon status), %t (current time in level)"};
Cvar cl_stainmaps_clearonload = {CVAR_SAVE, "cl_stainmaps_clearonload", "1", "clear stainmaps on map restart"};
ClientStatic cls;
float light_style_scales[256] = {
#define NF_STYLE8 1, 1, 1, 1, 1, 1, 1, 1
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8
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

KeyEditLine key_editline = {"]", 1, 1};
ChatLine chat_line;
KeyDestination key_dest = key_game;
int key_consoleactive;

void CL_InitClient() {
  CL_RegisterHooks();
  cl.movevars_timescale = 1;
  Cvar_RegisterVariable(&locs_enable);
  Cvar_RegisterVariable(&cl_stainmaps_clearonload);
}
void CL_ShutdownClient() {}
void CL_InputMove() {}
void CL_SendMove() {}
void CL_AdvanceWorld() {}
void CL_Demo_ReadNext() {}
void CL_DropConnection() {}
void CL_Disconnect_f() {}
void CL_Gecko_RefreshTextures() {}
void CL_Gecko_Teardown() {}
void CL_Gecko_RemoveBrowser(ClGeckoBrowser*) {}

void Key_Init() {}
void Key_Shutdown() {}
void Key_SaveBindings(VFile*) {}
void CL_LoadingKeepalive(bool) {}
const char* CL_WorldModelName() { return ""; }
