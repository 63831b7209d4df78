// Placeholder client services until the client subsystem lands.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/console.h"
#include "core/info.h"
#include "render/render.h"

// Light styles stay at normal brightness until the client's light styles land.
float light_style_scales[256] = {
#define NF_STYLE8 1, 1, 1, 1, 1, 1, 1, 1
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8

void CL_Locs_Describe(char* buffer, size_t size, const float*) {
  if (size) buffer[0] = 0;
}

void CL_Gecko_RefreshTextures() {}
void CL_Gecko_Teardown() {}
void CL_Gecko_RemoveBrowser(ClGeckoBrowser*) {}


// No browser library: no browser is ever made or found.
#include "client/cl_gecko_calls.h"
ClGeckoBrowser* CL_Gecko_CreateBrowser(const char*, int) { return nullptr; }
ClGeckoBrowser* CL_Gecko_FindBrowser(const char*) { return nullptr; }
void CL_Gecko_Navigate(ClGeckoBrowser*, const char*) {}
bool CL_Gecko_KeyEvent(ClGeckoBrowser*, int, int) { return false; }
void CL_Gecko_MouseMove(ClGeckoBrowser*, float, float) {}
void CL_Gecko_SetSize(ClGeckoBrowser*, float, float) {}
void CL_Gecko_TextureScale(ClGeckoBrowser*, float* u, float* v) { *u = *v = 0; }
