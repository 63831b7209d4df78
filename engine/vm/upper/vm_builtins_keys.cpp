// Key, video and browser builtins of the client and menu programs: key
// names and the keys bound to a command, videos played into named pictures
// (owner 1, the menu's), and the instance's 32 browser slots.
#include <cstring>
#include "client/cl_gecko_calls.h"
#include "client/client.h"
#include "core/text.h"
#include "menu/menu.h"
#include "video/video_calls.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm_builtins_local.h"

namespace {
// Turns the arguments of a script call into calls on the key, video and browser code and puts the
// answer in the program's return value. Videos and browsers are looked up by name on each call, so
// a script holds no pointer to them. A created browser is also kept in the current program's slot
// table, which the create call fills and the destroy call empties. A lookup may end with a
// different program current, so some calls compare prvm_current before they write a result.
constexpr int VM_VIDEO_OWNER = 1;

// A name that fails the check and a name without a video both give null, so callers need a single
// test.
ClientVideo* VM_NamedVideo(int parm) {
  const char* name = VM_StringArg(parm);
  if (!VM_CheckString(name)) return nullptr;
  return CL_OpenVideoByName(name);
}

// The browser a checked name argument names, or null.
ClGeckoBrowser* VM_NamedBrowser(int parm) {
  const char* name = VM_StringArg(parm);
  if (!VM_CheckString(name)) return nullptr;
  return CL_Gecko_FindBrowser(name);
}
}  // namespace

void VM_keynumtostring() {
  if (!VM_CheckArgs(1, 1, "VM_keynumtostring")) return;
  VM_ReturnTempString(Key_NameOfKey(VM_IntArg(0)));
}

void VM_keynumfromstring() {
  if (!VM_CheckArgs(1, 1, "VM_keynumtostring")) return;
  VM_ReturnFloat(static_cast<float>(Key_KeyForName(VM_StringArg(0))));
}

void VM_findkeysforcommand() {
  if (!VM_CheckArgs(1, 1, "VM_findkeysforcommand")) return;
  const char* command = VM_StringArg(0);
  if (!VM_CheckString(command)) return;
  int keys[5];
  M_KeysBoundTo(command, keys);
  char text[VM_BUILTIN_TEXT_SIZE];
  size_t used = 0;
  // Keeps the result a valid string even if the first print below fails.
  text[0] = 0;
  // All five entries are printed, whatever M_KeysBoundTo left in them; keys 13 and 27 in front
  // make the text begin with " '13' '27'".
  for (int key : keys) {
    int n = Text_Snprintf(text + used, sizeof(text) - used, " '%i'", key);
    // A negative count must not reach the cast below, where it would become a huge offset.
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
  VM_ReturnTempString(text);
}

void VM_cin_open() {
  if (!VM_CheckArgs(2, 2, "VM_cin_open")) return;
  const char* file = VM_StringArg(0);
  const char* name = VM_StringArg(1);
  if (!VM_CheckString(file) || !VM_CheckString(name)) return;
  // The owner number has to equal the one in vm_hooks.cpp, whose close_menu_videos hook picks the
  // videos to close by it.
  VM_ReturnFloat(CL_OpenVideo(file, name, VM_VIDEO_OWNER) ? 1 : 0);
}

void VM_cin_close() {
  if (!VM_CheckArgs(1, 1, "VM_cin_close")) return;
  if (ClientVideo* video = VM_NamedVideo(0)) CL_ReleaseVideo(video);
}

void VM_cin_netstate() {
  if (!VM_CheckArgs(2, 2, "VM_cin_netstate")) return;
  int state = VM_IntArg(1);
  ClientVideo* video = VM_NamedVideo(0);
  // States outside 1 to 5 are dropped without a warning.
  if (video && state >= 1 && state <= 5) CL_ChangeVideoState(video, state);
}

void VM_cin_getstate() {
  if (!VM_CheckArgs(1, 1, "VM_cin_getstate")) return;
  VmInstance* prog = prvm_current;
  ClientVideo* video = VM_NamedVideo(0);
  // The result belongs to the program that made the call, so nothing is written if another one is
  // current after the lookup. A name without a video reads as state 0.
  if (prvm_current == prog) VM_ReturnFloat(video ? static_cast<float>(CL_VideoState(video)) : 0);
}

void VM_cin_restart() {
  if (!VM_CheckArgs(1, 1, "VM_cin_restart")) return;
  if (ClientVideo* video = VM_NamedVideo(0)) CL_RewindVideo(video);
}

void VM_gecko_create() {
  if (!VM_CheckArgs(1, 1, "VM_gecko_create")) return;
  // Set first, so that each early return below hands the script 0.
  VM_ReturnFloat(0);
  const char* name = VM_StringArg(0);
  if (!VM_CheckString(name)) return;
  int slot = 0;
  while (slot < PRVM_MAX_BROWSERS && prvm_current->opengeckobrowsers[slot]) slot++;
  if (slot == PRVM_MAX_BROWSERS) {
    VM_ReportWarning("VM_gecko_create: %s ran out of gecko handles (%i)\n", prvm_current->name, PRVM_MAX_BROWSERS);
    return;
  }
  ClGeckoBrowser* browser = CL_Gecko_CreateBrowser(name, PRVM_CurrentProgNumber());
  // A failed creation stores null, which leaves the slot free for the next call.
  prvm_current->opengeckobrowsers[slot] = browser;
  VM_ReturnFloat(browser ? 1 : 0);
}

void VM_gecko_destroy() {
  if (!VM_CheckArgs(1, 1, "VM_gecko_destroy")) return;
  ClGeckoBrowser* browser = VM_NamedBrowser(0);
  if (!browser) return;
  CL_Gecko_RemoveBrowser(browser);
  // The slot is emptied so that the release at unload does not remove it again.
  for (void*& slot : prvm_current->opengeckobrowsers)
    if (slot == browser) slot = nullptr;
}

void VM_gecko_navigate() {
  if (!VM_CheckArgs(2, 2, "VM_gecko_navigate")) return;
  const char* uri = VM_StringArg(1);
  ClGeckoBrowser* browser = VM_NamedBrowser(0);
  if (browser && VM_CheckString(uri)) CL_Gecko_Navigate(browser, uri);
}

void VM_gecko_keyevent() {
  if (!VM_CheckArgs(3, 3, "VM_gecko_keyevent")) return;
  VmInstance* prog = prvm_current;
  VM_ReturnFloat(0);
  ClGeckoBrowser* browser = VM_NamedBrowser(0);
  // The remaining arguments are read from the current program, so a changed program ends the call
  // here.
  if (prvm_current != prog || !browser) return;
  // Script types 0 and 1 pass unchanged while 2 and 3 trade places: type 2 is sent on as 3.
  static const int passed[4] = {0, 1, 3, 2};
  int type = VM_IntArg(2);
  if (type < 0 || type > 3) return;
  VM_ReturnFloat(CL_Gecko_KeyEvent(browser, VM_IntArg(1), passed[type]) ? 1 : 0);
}

void VM_gecko_movemouse() {
  if (!VM_CheckArgs(3, 3, "VM_gecko_movemouse")) return;
  if (ClGeckoBrowser* browser = VM_NamedBrowser(0)) CL_Gecko_MouseMove(browser, VM_FloatArg(1), VM_FloatArg(2));
}

void VM_gecko_setsize() {
  if (!VM_CheckArgs(3, 3, "VM_gecko_movemouse")) return;
  if (ClGeckoBrowser* browser = VM_NamedBrowser(0)) CL_Gecko_SetSize(browser, VM_FloatArg(1), VM_FloatArg(2));
}

void VM_gecko_texturesize() {
  if (!VM_CheckArgs(1, 1, "VM_gecko_movemouse")) return;
  VmInstance* prog = prvm_current;
  // The third component stays 0, and an unknown browser returns the whole vector as zeros.
  float size[3] = {0, 0, 0};
  ClGeckoBrowser* browser = VM_NamedBrowser(0);
  if (prvm_current != prog) return;
  if (browser) CL_Gecko_TextureScale(browser, &size[0], &size[1]);
  VM_ReturnVector(size);
}
