// The light editor: console commands and settings that place, tune and save
// the world lights, the cursor and light picking of every rendered view, the
// sprites that show lights and cursor, and the properties panel. The editor
// works only on the world-light list; it writes only the map's ".rtlights"
// file, through the light-file writer and its checked names.
#pragma once
#include "core/cvar.h"
#include "render/r_worldlights.h"

struct RenderEntity;
struct RenderLight;

extern Cvar r_editlights, r_editlights_cursordistance, r_editlights_cursorpushback, r_editlights_cursorpushoff,
    r_editlights_cursorgrid, r_editlights_morvolightsizescale;

// Everything of a light but its origin: what copyinfo stores and pasteinfo
// applies. All zero until the first copy.
struct EditLightsInfo {
  float angles[3];
  float color[3];
  char cubemapname[LIGHTSOURCE_CUBEMAPNAME];
  float radius;
  int style;
  int shadow;
  float corona;
  float coronasizescale;
  float ambientscale;
  float diffusescale;
  float specularscale;
  int flags;  // LIGHTFLAG_*
};

struct EditLightsState {
  float cursorlocation[3];  // recomputed for every rendered view while editing
  EditLightsInfo copied;
};
extern EditLightsState r_editlights_state;

// Registers the settings and commands (the lighting module's registration).
void R_Shadow_Editor_Register();

// Per view, after the view vectors are set: deselects while editing is off,
// else moves the cursor and picks the light looked at.
void R_Shadow_Editor_Update();
void R_EditLights_UpdateCursor();
void R_EditLights_PickLight();
// Each coordinate on the grid (floor(c / grid + 0.5) x grid); a grid that is
// not above 0 leaves the point as it is.
void R_EditLights_SnapToGrid(const float in[3], float grid, float out[3]);

// Queues a sprite per world light and one for the cursor (from the light
// preparation while editing); the mesh-queue callbacks draw them. The light
// sprite's entity is the LightSource record.
void R_EditLights_QueueSprites();
void R_EditLights_DrawLightSprite(const RenderEntity* entity, const RenderLight* light, int count,
                                  const int* surfacelist);
void R_EditLights_DrawCursorSprite(const RenderEntity* entity, const RenderLight* light, int count,
                                   const int* surfacelist);

// The panel of cursor and selected light, drawn by the screen update after
// the 3D view while editing.
void R_Shadow_Editor_ShowProperties();

// Command handlers.
void R_EditLights_Help();
void R_EditLights_Clear();
void R_EditLights_Reload();
void R_EditLights_Save();
void R_EditLights_Spawn();
void R_EditLights_Edit();
void R_EditLights_EditAll();
void R_EditLights_Remove();
void R_EditLights_ToggleShadow();
void R_EditLights_ToggleCorona();
void R_EditLights_ImportLightEntitiesFromMap();
void R_EditLights_ImportLightsFile();
void R_EditLights_CopyInfo();
void R_EditLights_PasteInfo();

// The panel's text lines as drawn: position, text and whether colour codes
// are ignored. Returns the number of lines filled (at most the capacity).
enum : int { EDITLIGHTS_PANEL_LINES = 17, EDITLIGHTS_PANEL_LINE_SIZE = 128 };
struct EditLightsPanelLine {
  float x, y;
  bool ignorecolorcodes;
  char text[EDITLIGHTS_PANEL_LINE_SIZE];
};
int R_Shadow_Editor_PanelLines(EditLightsPanelLine* lines, int capacity);
