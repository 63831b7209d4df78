// The builtins the client and menu programs share for 2D drawing, key
// names and bindings, videos and browser instances. The owners of the
// client and menu instances put them into their builtin tables.
#pragma once

// Drawing (vm_builtins_draw.cpp).
void VM_drawline();
void VM_iscachedpic();
void VM_precache_pic();
void VM_getimagesize();
void VM_freepic();
void VM_drawcharacter();
void VM_drawstring();
void VM_drawpic();
void VM_drawfill();
void VM_drawsetcliparea();
void VM_drawresetcliparea();
void VM_drawcolorcodedstring();
void VM_textwidth();
void VM_drawsubpic();
void VM_drawrotpic();
// The clip rectangle of drawsetcliparea kept inside the virtual screen;
// empty when any value is not a finite number.
void VM_ClipAreaRect(float x, float y, float width, float height, int conwidth, int conheight, float out[4]);

// A frame's 2D drawing of a client or menu program is bounded by
// prvm_draw2dcalls calls and by prvm_draw2dscreens times the screen's area
// covered: past either, the rest of the frame's drawing is skipped (one
// warning in the program's life). The owner starts each frame's count
// before the program's draw function runs, with the program current.
void VM_Draw2DBegin();
// Whether the current program may still draw this rectangle (virtual screen
// units, clipped to the screen) this frame; when not, the builtin's result
// is 0 and it must draw nothing.
bool VM_Draw2DWithinBudget(float x, float y, float width, float height, const char* builtin);

// Keys, videos and browsers (vm_builtins_keys.cpp).
void VM_keynumtostring();
void VM_keynumfromstring();
void VM_findkeysforcommand();
void VM_cin_open();
void VM_cin_close();
void VM_cin_netstate();
void VM_cin_getstate();
void VM_cin_restart();
void VM_gecko_create();
void VM_gecko_destroy();
void VM_gecko_navigate();
void VM_gecko_keyevent();
void VM_gecko_movemouse();
void VM_gecko_setsize();
void VM_gecko_texturesize();
