// The timing report of r_speeds: named marks with the microseconds since the
// previous one, and the frame's rendering statistics drawn above the status
// bar; the statistics are cleared here once per frame.
#include <algorithm>
#include <cstring>
#include "client/client.h"
#include "client/cl_locs.h"
#include "core/sys.h"
#include "core/text.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"

// Collects timing marks during a frame and prints them with the rendering statistics at its end.
// R_TimeReport_BeginFrame clears the statistics and arms the report, R_TimeMark appends entries to
// report.text, and R_TimeReport_EndFrame formats and draws the block, then arms the report again.
// Marks are taken only while the report is active, which needs r_speeds above 1 and a client in
// the game.
static struct {
  int active;
  double previous, current;
  char text[4096];
  int line_length;
  // Longest entry so far, used to pad later ones into columns. A restart does not reset it, so the
  // columns keep their width from frame to frame.
  int widest;
} report;
// Larger than report.text, which leaves 1024 bytes for the statistics printed before it.
static char last_block[5120];

bool R_TimeReport_Active() { return report.active != 0; }
const char* R_TimeReport_Text() { return report.text; }
const char* R_TimeReport_LastBlock() { return last_block; }

void R_TimeMark_Record(const char* name) {
  // Waits for the GL commands issued so far, so their cost lands in this mark and not in a later
  // one. Only the value 2 asks for this, as the wait itself slows the frame.
  if (r_speeds.integer == 2 && vid_glcontext) glFinish();
  report.previous = report.current;
  report.current = Sys_DoubleTime();
  // Seconds to whole microseconds, rounded: 0.00123456 becomes 1235.
  int t = static_cast<int>((report.current - report.previous) * 1000000 + 0.5);
  char entry[256];
  Text_Snprintf(entry, sizeof(entry), "%8i %s", t, name);
  int length = static_cast<int>(strlen(entry));
  while (length < report.widest && length < static_cast<int>(sizeof(entry)) - 1) entry[length++] = ' ';
  entry[length] = 0;
  if (length > report.widest) report.widest = length;
  size_t used = strlen(report.text);
  // Entries are drawn 8 units wide per character, so a line holds vid_conwidth / 8 of them, 80 at
  // a width of 640.
  if (report.line_length + length > vid_conwidth.integer / 8) {
    Text_Snprintf(report.text + used, sizeof(report.text) - used, "\n");
    used = strlen(report.text);
    report.line_length = 0;
  }
  Text_Snprintf(report.text + used, sizeof(report.text) - used, "%s", entry);
  report.line_length += length;
}

void R_TimeMark(const char* name) {
  if (r_speeds.integer > 1 && report.active) R_TimeMark_Record(name);
}

static bool R_TimeReport_InGame() { return cls.signon_stage == 4 && cls.state == ca_connected; }

// Sets both times to now, so the first mark measures from this point.
static void R_TimeReport_Restart() {
  report.line_length = 0;
  report.active = 0;
  report.text[0] = 0;
  if (r_speeds.integer > 1 && R_TimeReport_InGame()) {
    report.active = 1;
    report.previous = report.current = Sys_DoubleTime();
  }
}

void R_TimeReport_BeginFrame() {
  // Needed here as well as at the end of the frame, because R_TimeReport_EndFrame returns before
  // its own clear when the report is off.
  memset(&r_view.stats, 0, sizeof(r_view.stats));
  R_TimeReport_Restart();
}

void R_TimeReport_EndFrame() {
  if (!r_speeds.integer || !R_TimeReport_InGame()) return;
  // Only a defined place is named here, never the coordinates fallback.
  const LocationNode* nearest = CL_Locs_Nearest(cl.movement_origin);
  const char* location = nearest && nearest->name ? nearest->name : "";
  const char* prefix = nearest ? "Location: " : "";
  // Printed as they stand when there is no world or no leaf at the view origin.
  int leafindex = -1, cluster = -1, area = -1, brushes = 0, surfaces = 0, triangles = 0;
  Model* world = cl.world_model;
  if (world && world->LeafForPoint && world->leafs) {
    if (BspLeaf* leaf = world->LeafForPoint(world, r_view.view.origin)) {
      leafindex = static_cast<int>(leaf - world->leafs);
      cluster = leaf->cluster;
      area = leaf->area;
      brushes = leaf->leaf_brush_count;
      surfaces = leaf->leaf_surface_count;
      for (int i = 0; i < leaf->leaf_surface_count && leaf->first_leaf_surface && world->surfaces; i++) {
        int s = leaf->first_leaf_surface[i];
        if (s >= 0 && s < world->all_surface_count) triangles += world->surfaces[s].triangle_count;
      }
    }
  }
  const RenderStats& st = r_view.stats;
  const ViewDef& v = r_view.view;
  // Must run before the clear and the restart below: st refers to r_view.stats itself, and the
  // restart empties report.text.
  Text_Snprintf(last_block, sizeof(last_block),
                "%s%s\n%3i renders org:'%+8.2f %+8.2f %+8.2f' dir:'%+2.3f %+2.3f %+2.3f'\n%5i viewleaf%5i "
                "cluster%2i area%4i brushes%4i surfaces(%7i triangles)\n%7i surfaces%7i triangles %5i entities "
                "(%7i surfaces%7i triangles)\n%5i leafs%5i portals%6i/%6i particles%6i/%6i decals %3i%% "
                "quality\n%7i lightmap updates (%7i pixels)\n%4i lights%4i clears%4i scissored%7i light%7i "
                "shadow%7i dynamic\nrendered%6i meshes%8i triangles bloompixels%8i copied%8i drawn\n%s",
                prefix, location, st.renders, v.origin[0], v.origin[1], v.origin[2], v.forward[0], v.forward[1],
                v.forward[2], leafindex, cluster, area, brushes, surfaces, triangles, st.world_surfaces,
                st.world_triangles, st.entities, st.entity_surfaces, st.entity_triangles, st.world_leafs,
                st.world_portals, st.particles, cl.particle_count, st.decals, st.max_decals,
                static_cast<int>(v.quality * 100), st.lightmap_updates, st.lightmap_pixels, st.lights,
                st.lights_clears, st.lights_scissored, st.lights_lighttriangles, st.lights_shadowtriangles,
                st.lights_dynamicshadowtriangles, st.meshes, st.mesh_elements / 3, st.bloom_copy_pixels,
                st.bloom_draw_pixels, report.text);
  memset(&r_view.stats, 0, sizeof(r_view.stats));
  R_TimeReport_Restart();

  size_t length = strlen(last_block);
  // Without marks the block ends in a newline, which would otherwise count as an empty last line.
  if (length && last_block[length - 1] == '\n') last_block[--length] = 0;
  int lines = 1;
  for (size_t i = 0; i < length; i++)
    if (last_block[i] == '\n') lines++;
  // Places the block directly above the status bar: 12 lines at height 480 with a 48-line bar
  // start at 336.
  float y = vid_conheight.value - scr_state.sbar_lines - 8.0f * lines;
  Draw_Fill(0, y, vid_conwidth.value, 8.0f * lines, 0, 0, 0, 0.5f, 0);
  const char* line = last_block;
  for (;;) {
    const char* end = strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
    // Empty lines must be skipped, since a length of 0 means unlimited to Draw_String and would
    // print the rest of the block.
    if (n) Draw_String(0, y, line, n, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, true, FONT_DEFAULT);
    y += 8;
    if (!end) break;
    line = end + 1;
  }
}
