// Browser textures: up to 16 offscreen browser pages drawn into textures
// named "_dynamic/gecko/NAME", driven by an outside browser library bound by
// name at run time. Without the library no browser is ever made.
#pragma once

#include "client/cl_gecko_calls.h"

struct RenderTexture;
struct OsgkBrowser;

enum : int { CL_GECKO_MAX_BROWSERS = 16 };

struct ClGeckoBrowser {
  bool active;
  char name[160];             // "_dynamic/gecko/NAME"
  int owner;                  // program instance that made it, -1 for the console
  OsgkBrowser* browser;       // the library's object, null when creation failed
  int width, height;          // the page area in use
  int tex_width, tex_height;  // powers of two holding the page area
  RenderTexture* texture;     // null while the renderer is down
};

// Loads the library (unless "-nogecko"), registers the gecko_ commands and
// the "CL_Gecko" render module.
void CL_Gecko_Setup();
bool CL_Gecko_OpenLibrary();
bool CL_Gecko_Embedding_Init();
// The library's key code for an engine key (other keys pass unchanged).
unsigned int CL_Gecko_KeyCode(int key);
