// The named overlay pictures the server shows and hides, the net, turtle and
// pause icons and the brand picture.
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"

// Draws small pictures at set places over the view: labelled ones that are added and removed by
// name, and icons chosen from client state. The labelled ones sit in a table that cl holds as an
// untyped pointer with a used count and a capacity. SHOWLMP_Add reuses or appends a slot,
// SHOWLMP_Remove clears its active flag, and SCR_DrawOverlayPictures walks the used part. Growing
// may move the table, so a pointer fetched before SCR_GrowOverlayTable must be fetched again.
static OverlayPic* SCR_OverlayTable() { return static_cast<OverlayPic*>(cl.shown_pictures); }

// A full table grows by 16 entries up to the limit; false when it cannot.
static bool SCR_GrowOverlayTable() {
  if (cl.shown_picture_capacity >= OVERLAY_PIC_LIMIT || !cls.level_pool) return false;
  int capacity = cl.shown_picture_capacity + OVERLAY_PIC_GROWTH;
  void* table = MEM_REALLOC(cls.level_pool, cl.shown_pictures, sizeof(OverlayPic) * capacity);
  if (!table) return false;
  // The old pointer and capacity stay in place until the new block exists, so a failed call leaves
  // the table as it was.
  cl.shown_pictures = table;
  cl.shown_picture_capacity = capacity;
  return true;
}

void SHOWLMP_Add(const char* label, const char* picture, int x, int y) {
  OverlayPic* table = SCR_OverlayTable();
  int index = -1;
  // An active entry with the same label is overwritten in place. Only without a match does the
  // next loop look for a free slot, and it covers the whole capacity, beyond the used count.
  for (int i = 0; i < cl.shown_picture_count && index < 0; i++)
    if (table[i].active && !strcmp(table[i].label, label)) index = i;
  for (int i = 0; i < cl.shown_picture_capacity && index < 0; i++)
    if (!table[i].active) index = i;
  if (index < 0) {
    // A server may name labels without end; past the limit they are dropped.
    if (!SCR_GrowOverlayTable()) {
      if (developer.integer)
        Con_DevPrintFormat("svc_showlmp: overlay table full (%i labels), \"%s\" dropped\n", OVERLAY_PIC_LIMIT,
                           label);
      return;
    }
    // Every old slot was in use: the first new one is free.
    table = SCR_OverlayTable();
    index = cl.shown_picture_count;
  }
  OverlayPic* entry = &table[index];
  entry->active = 1;
  Text_Snprintf(entry->label, sizeof(entry->label), "%s", label);
  Text_Snprintf(entry->picture, sizeof(entry->picture), "%s", picture);
  entry->x = static_cast<float>(x);
  entry->y = static_cast<float>(y);
  // One past the highest slot used so far. Removal does not lower it, which is why the loops over
  // it test the active flag.
  if (cl.shown_picture_count < index + 1) cl.shown_picture_count = index + 1;
}

void SHOWLMP_Remove(const char* label) {
  OverlayPic* table = SCR_OverlayTable();
  for (int i = 0; i < cl.shown_picture_count; i++)
    if (table[i].active && !strcmp(table[i].label, label)) {
      table[i].active = 0;
      return;
    }
}

static void SCR_DrawPicAt(float x, float y, CachePic* pic) { Draw_Pic(x, y, pic, 0, 0, 1, 1, 1, 1, 0); }

void SCR_DrawOverlayPictures() {
  if (cls.signon_stage != 4) return;
  OverlayPic* table = SCR_OverlayTable();
  for (int i = 0; i < cl.shown_picture_count; i++)
    if (table[i].active) SCR_DrawPicAt(table[i].x, table[i].y, Draw_CachePicDefault(table[i].picture));
}

void SCR_DrawNetIcon() {
  if (host_realtime - cl.last_received_message < 0.3 || cls.playing_demo) return;
  SCR_DrawPicAt(64, 0, Draw_CachePicDefault("gfx/net"));
}

void SCR_DrawTurtleIcon() {
  static int slow_frames;
  if (!showturtle.value) return;
  if (cl.time - cl.previous_time < 0.1) {
    slow_frames = 0;
    return;
  }
  // Takes three calls in a row with a client step of 0.1 seconds or more; one shorter step starts
  // the count again, so a single hitch shows nothing.
  if (++slow_frames < 3) return;
  SCR_DrawPicAt(0, 0, Draw_CachePicDefault("gfx/turtle"));
}

void SCR_DrawPauseIcon() {
  if (!showpause.value || !cl.paused) return;
  CachePic* pic = Draw_CachePicDefault("gfx/pause");
  SCR_DrawPicAt((vid_conwidth.integer - pic->width) / 2, (vid_conheight.integer - pic->height) / 2, pic);
}

void SCR_DrawBrand() {
  if (!showbrand.value) return;
  CachePic* pic = Draw_CachePicDefault("gfx/brand");
  int w = pic->width, h = pic->height, cw = vid_conwidth.integer, ch = vid_conheight.integer;
  int x, y;
  // The values go round the screen edge from the lower left: 1 to 3 along the bottom, 4 at the
  // right, 5 to 7 back along the top, 8 at the left.
  switch (showbrand.integer) {
    case 1: x = 0, y = ch - h; break;
    case 2: x = (cw - w) / 2, y = ch - h; break;
    case 3: x = cw - w, y = ch - h; break;
    case 4: x = cw - w, y = (ch - h) / 2; break;
    case 5: x = cw - w, y = 0; break;
    case 6: x = (cw - w) / 2, y = 0; break;
    case 7: x = 0, y = 0; break;
    case 8: x = 0, y = (ch - h) / 2; break;
    default: return;
  }
  SCR_DrawPicAt(x, y, pic);
}
