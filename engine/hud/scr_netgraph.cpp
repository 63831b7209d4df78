// The net graph: packets of the last four seconds of the local connection
// and, with shownetgraph 2 on a hosting machine, of every client of the
// local server, drawn as line graphs with the last second's byte count.
#include <algorithm>
#include "client/client.h"
#include "core/mathlib.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/sbar.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "net/net.h"
#include "server/server.h"

// Turns a connection's packet log into a line graph with the last second's byte total beneath it.
// SCR_DrawNetGraphBox first converts each ring entry into a horizontal position by age and five
// heights, then joins neighbouring entries with lines, one colour per height. SCR_DrawNetGraph
// calls it for both directions of the local connection and, when this machine hosts and
// shownetgraph is above 1, for both directions of each connected client slot.
void SCR_DrawNetGraphBox(int x, int y, int width, int height, const char* label, int, const NetPacketLogEntry* ring,
                         float scale, float textsize) {
  Draw_Fill(x, y, width, height + 2 * textsize, 0, 0, 0, 0.5f, 0);
  float levels[NET_PACKETLOG][6];
  int total = 0;
  double now = host_realtime;
  for (int j = 0; j < NET_PACKETLOG; j++) {
    const NetPacketLogEntry& e = ring[j];
    float* p = levels[j];
    // Age becomes a horizontal position: 0 seconds gives 1, the right edge, 2 seconds 0.5 and 4
    // seconds 0. Older entries go negative and are dropped when drawing.
    p[0] = static_cast<float>(1 - 0.25 * (now - e.time));
    p[1] = p[2] = p[3] = p[4] = p[5] = 1;
    if (e.unreliablebytes == -1) {
      p[1] = 0;
    } else if (e.unreliablebytes == -2) {
      p[2] = 0.96f;
    } else {
      // Sizes stack upwards from the bottom edge, which is level 1: at a scale of 1/1500, 300
      // unreliable bytes reach 0.8 and 150 reliable bytes on top of them 0.7.
      p[3] = 1 - e.unreliablebytes * scale;
      p[4] = p[3] - e.reliablebytes * scale;
      p[5] = p[4] - e.ackbytes * scale;
      if (now - e.time < 1) total += e.unreliablebytes + e.reliablebytes + e.ackbytes;
    }
    for (int l = 2; l <= 5; l++) p[l] = std::clamp(p[l], 0.0f, 1.0f);
  }
  static constexpr struct {
    int level;
    float r, g, b;
  } order[] = {{2, 1, 1, 0}, {1, 1, 0, 0}, {5, 0, 1, 0}, {4, 1, 1, 1}, {3, 1, 0.5f, 0}};
  for (int j = 0; j < NET_PACKETLOG; j++) {
    const float* a = levels[j];
    const float* b = levels[(j + 1) % NET_PACKETLOG];
    // The ring wraps, so the newest entry is also paired with the oldest. There a[0] exceeds b[0]
    // and the pair is skipped; otherwise a line would run back across the graph.
    if (!(a[0] >= 0 && b[0] <= 1 && a[0] <= b[0])) continue;
    for (const auto& o : order)
      Draw_Line(0, x + width * a[0], y + height * a[o.level], x + width * b[0], y + height * b[o.level], o.r, o.g,
                o.b, 1, 0);
  }
  char count[32];
  Text_Snprintf(count, sizeof(count), "%i", total);
  Draw_String(x, y + height, label, 0, textsize, textsize, 1, 1, 1, 1, 1, 1, 0, nullptr, true, FONT_DEFAULT);
  Draw_String(x, y + height + textsize, count, 0, textsize, textsize, 1, 1, 1, 1, 1, 1, 0, nullptr, true,
              FONT_DEFAULT);
}

void SCR_DrawNetGraph() {
  if (cls.state != ca_connected || !cls.connection || !shownetgraph.integer) return;
  int w = vid_conwidth.integer, h = vid_conheight.integer;
  // Kept within a screen's reach of it, so that the boxes' sums stay in range.
  int y = std::clamp(Math_TruncToInt(static_cast<double>(h) - sbar_info_pos.integer - 126), -h, 2 * h);
  NetConnection* c = cls.connection;
  SCR_DrawNetGraphBox(w - 242, y, 120, 70, "incoming", c->incoming_packetcounter, c->incoming_packetcounters,
                      1.0f / 1500, 8);
  SCR_DrawNetGraphBox(w - 120, y, 120, 70, "outgoing", c->outgoing_packetcounter, c->outgoing_packetcounters,
                      1.0f / 1500, 8);
  if (!sv.active || shownetgraph.integer <= 1 || svs.maxclients <= 0 || !svs.clients) return;
  int columns = std::max((w + 4) / 246, 1);
  // Starting at 1 leaves the first cell to the local graphs. At w 640 there are 2 columns: the
  // first client lands at x 152 in the bottom row, the second at x 398 one row up.
  int d = 1;
  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    NetConnection* n = slot->netconnection;
    if (!n) continue;
    int x = w - 246 * (d % columns) - 242;
    int row_y = h - 82 * (d / columns) - 126;
    char label[64];
    Text_Snprintf(label, sizeof(label), "%s", slot->name);
    SCR_DrawNetGraphBox(x, row_y, 120, 70, label, n->outgoing_packetcounter, n->outgoing_packetcounters,
                        1.0f / 1500, 8);
    SCR_DrawNetGraphBox(x + 122, row_y, 120, 70, "", n->incoming_packetcounter, n->incoming_packetcounters,
                        1.0f / 1500, 8);
    d++;
  }
}
