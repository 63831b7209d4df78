// The client's browser-texture calls that the browser builtins use. The
// browser library is looked up at run time; without it creation fails and
// no browser is ever found.
#pragma once

struct ClGeckoBrowser;
ClGeckoBrowser* CL_Gecko_CreateBrowser(const char* name, int ownerprog);
ClGeckoBrowser* CL_Gecko_FindBrowser(const char* name);  // prints why when none
void CL_Gecko_Navigate(ClGeckoBrowser* browser, const char* uri);
bool CL_Gecko_KeyEvent(ClGeckoBrowser* browser, int key, int eventtype);
void CL_Gecko_MouseMove(ClGeckoBrowser* browser, float x, float y);
void CL_Gecko_SetSize(ClGeckoBrowser* browser, float width, float height);
void CL_Gecko_TextureScale(ClGeckoBrowser* browser, float* u, float* v);
