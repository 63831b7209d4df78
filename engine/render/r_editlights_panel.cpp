// The light editor's properties panel in the top right corner: the cursor
// location, the light count and the selected light's properties, over a
// translucent black rectangle.
#include <cstdarg>
#include <cstdio>
#include "core/sys.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "render/r_editlights.h"

namespace {

// Builds the panel as data first and draws it second. R_Shadow_Editor_PanelLines fills an array of
// positioned lines through a PanelWriter from the cursor location, the world-light list and the
// selected light, and R_Shadow_Editor_ShowProperties draws the background and then those lines.
// The selection and cursor are only read here.
constexpr float kPanelWidth = 250, kPanelHeight = 155, kPanelMargin = 5, kPanelRight = 240;
// Equal to the step between property lines, so the rows touch without overlapping.
constexpr float kCharSize = 8;

struct PanelWriter {
  // The caller's array; AddLine writes into it and never grows it.
  EditLightsPanelLine* lines;
  int capacity, count;
  float x;
};

// Declared apart from the definition to carry the format check; 4 and 5 are the positions of the
// format and of its first argument and must follow a change of the parameters.
void AddLine(PanelWriter* w, float y, bool ignorecolorcodes, const char* format, ...) NF_PRINTF(4, 5);
void AddLine(PanelWriter* w, float y, bool ignorecolorcodes, const char* format, ...) {
  // Lines beyond the capacity are dropped silently.
  if (w->count >= w->capacity) return;
  EditLightsPanelLine& line = w->lines[w->count++];
  line.x = w->x;
  line.y = y;
  line.ignorecolorcodes = ignorecolorcodes;
  va_list args;
  va_start(args, format);
  // Cuts text to 127 characters and a terminator, so a long cubemap name cannot overrun the line.
  vsnprintf(line.text, sizeof(line.text), format, args);
  va_end(args);
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

int R_Shadow_Editor_PanelLines(EditLightsPanelLine* lines, int capacity) {
  // With a console width of 640 the text starts at x = 400.
  PanelWriter w{lines, capacity, 0, static_cast<float>(vid_conwidth.integer) - kPanelRight};
  const float* cursor = r_editlights_state.cursorlocation;
  AddLine(&w, 5, false, "Cursor origin: %.0f %.0f %.0f", cursor[0], cursor[1], cursor[2]);
  const uint32_t span = R_Shadow_WorldLightSpan();
  int active = 0;
  int selectedindex = -1;
  for (uint32_t i = 0; i < span; i++) {
    const LightSource* light = R_Shadow_WorldLightAt(i);
    if (!light) continue;
    active++;
    // The index is the slot in the list, counting empty slots before it.
    if (light == r_shadow_selectedlight) selectedindex = static_cast<int>(i);
  }
  AddLine(&w, 13, false, "Total lights : %i active (%i total)", active, static_cast<int>(span));
  const LightSource* l = r_shadow_selectedlight;
  // A selected pointer that was not found in the list is not read; just the first two lines are
  // returned.
  if (!l || selectedindex < 0) return w.count;
  AddLine(&w, 29, true, "Light #%i properties:", selectedindex);
  // The selected light's lines, one every 8 units from y = 37; drawn without
  // their line ends.
  float y = 37;
  // The 14 properties run from y = 37 to 141 and, with the 3 lines above, fill
  // EDITLIGHTS_PANEL_LINES exactly; another line needs a larger constant and a taller panel.
  AddLine(&w, y, true, "Origin       : %.0f %.0f %.0f", l->origin[0], l->origin[1], l->origin[2]);
  AddLine(&w, y += 8, true, "Angles       : %.0f %.0f %.0f", l->angles[0], l->angles[1], l->angles[2]);
  AddLine(&w, y += 8, true, "Color        : %.2f %.2f %.2f", l->color[0], l->color[1], l->color[2]);
  AddLine(&w, y += 8, true, "Radius       : %.0f", l->radius);
  AddLine(&w, y += 8, true, "Corona       : %.0f", l->corona);
  AddLine(&w, y += 8, true, "Style        : %i", l->style);
  AddLine(&w, y += 8, true, "Shadows      : %s", YesNo(l->shadow != 0));
  AddLine(&w, y += 8, true, "Cubemap      : %s", l->cubemapname);
  AddLine(&w, y += 8, true, "CoronaSize   : %.2f", l->coronasizescale);
  AddLine(&w, y += 8, true, "Ambient      : %.2f", l->ambientscale);
  AddLine(&w, y += 8, true, "Diffuse      : %.2f", l->diffusescale);
  AddLine(&w, y += 8, true, "Specular     : %.2f", l->specularscale);
  AddLine(&w, y += 8, true, "NormalMode   : %s", YesNo(l->flags & LIGHTFLAG_NORMALMODE));
  AddLine(&w, y += 8, true, "RealTimeMode : %s", YesNo(l->flags & LIGHTFLAG_REALTIMEMODE));
  return w.count;
}

void R_Shadow_Editor_ShowProperties() {
  if (!r_editlights.integer) return;
  EditLightsPanelLine lines[EDITLIGHTS_PANEL_LINES];
  const int count = R_Shadow_Editor_PanelLines(lines, EDITLIGHTS_PANEL_LINES);
  const float x = static_cast<float>(vid_conwidth.integer) - kPanelRight;
  // Drawn before the text so that it lies behind it.
  Draw_Pic(x - kPanelMargin, 0, nullptr, kPanelWidth, kPanelHeight, 0, 0, 0, 0.75f, 0);
  for (int i = 0; i < count; i++)
    Draw_ColoredString(lines[i].x, lines[i].y, lines[i].text, 0, kCharSize, kCharSize, 1, 1, 1, 1, 0, nullptr,
                       lines[i].ignorecolorcodes, FONT_DEFAULT);
}
