// The light editor's settings and console commands: every change to a light
// goes through R_Shadow_NewWorldLight with the light's complete new values,
// so the style check and the light's configuration always apply.
#include "render/r_editlights.h"

#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "render/r_shadow.h"

// Runs the light editor's console commands. R_Shadow_Editor_Register ties the names to handlers,
// and handlers that work on one light get it from SelectedForEditing, which reads the shared
// r_shadow_selectedlight. An edit copies the light into a LightValues with ValuesOf, changes the
// copy and hands it to Apply, which checks origin and radius first, so a refused edit leaves the
// light as it was. Single properties go through the kProperties table, where the word count is
// checked before the change function reads the words. Copy and paste share the info kept in
// r_editlights_state.
Cvar r_editlights = {0, "r_editlights", "0", "enables .rtlights file editing mode"};
// Length of the trace R_EditLights_UpdateCursor sends along the view direction; a surface farther
// away than this is not found.
Cvar r_editlights_cursordistance = {0, "r_editlights_cursordistance", "1024", "maximum distance of cursor from eye"};
// R_EditLights_UpdateCursor caps the pull at the distance to the hit point, so a large value stops
// at the eye instead of going behind it.
Cvar r_editlights_cursorpushback = {0, "r_editlights_cursorpushback", "0",
                                    "how far to pull the cursor back toward the eye"};
// Applied along the normal of the surface hit, so a light spawned at the cursor does not start
// exactly on the wall.
Cvar r_editlights_cursorpushoff = {0, "r_editlights_cursorpushoff", "4",
                                   "how far to push the cursor off the impacted surface"};
// Zero or a negative value turns snapping off, see R_EditLights_SnapToGrid.
Cvar r_editlights_cursorgrid = {0, "r_editlights_cursorgrid", "4", "snaps cursor to this grid size"};
// The one setting here that carries CVAR_SAVE; the others are registered with flags 0.
Cvar r_editlights_morvolightsizescale = {CVAR_SAVE, "r_editlights_morvolightsizescale", "1",
                                         "changes size of light entities loaded from a map"};

EditLightsState r_editlights_state;

namespace {

// Shared by spawn, edit and the two toggles, although the wording names spawning.
constexpr const char* kSpawnOff = "Cannot spawn light when not in editing mode.  Set r_editlights to 1.\n";
constexpr const char* kNoSelection = "No selected light.\n";

// One light's values as the edit commands change them.
struct LightValues {
  // Kept apart from info because copy and paste move everything but the origin.
  float origin[3];
  EditLightsInfo info;
};

// Takes a full snapshot, since Apply writes all values back. A field added to EditLightsInfo must
// be copied here too, or each edit of any property would reset it to the zero that v starts with.
LightValues ValuesOf(const LightSource* light) {
  LightValues v{};
  memcpy(v.origin, light->origin, sizeof(v.origin));
  EditLightsInfo& i = v.info;
  memcpy(i.angles, light->angles, sizeof(i.angles));
  memcpy(i.color, light->color, sizeof(i.color));
  memcpy(i.cubemapname, light->cubemapname, sizeof(i.cubemapname));
  i.radius = light->radius;
  i.style = light->style;
  i.shadow = light->shadow;
  i.corona = light->corona;
  i.coronasizescale = light->coronasizescale;
  i.ambientscale = light->ambientscale;
  i.diffusescale = light->diffusescale;
  i.specularscale = light->specularscale;
  i.flags = light->flags;
  return v;
}

// The common exit of edit, toggles and paste. It reuses the light's existing record, so the light
// is rewritten in place and not duplicated.
void Apply(LightSource* light, const LightValues& v) {
  const EditLightsInfo& i = v.info;
  // Checks origin and radius together and before anything is written, so even a change to another
  // property is refused when the resulting placement is out of range.
  if (!R_RTLight_PlacementValid(v.origin, i.radius)) {
    Con_PrintFormat("light origin %g %g %g or radius %g is out of range (%g at most), the light is unchanged\n",
                    v.origin[0], v.origin[1], v.origin[2], i.radius, RENDER_LIGHT_MAX_EXTENT);
    return;
  }
  // The arguments are positional and many share a type, so their order must match the call in
  // R_EditLights_Spawn.
  R_Shadow_NewWorldLight(light, v.origin, i.angles, i.color, i.style, i.shadow, i.cubemapname, i.flags, i.radius,
                         i.corona, i.coronasizescale, i.ambientscale, i.diffusescale, i.specularscale);
}

// False (with the message) while editing is off.
bool Editing(const char* message) {
  if (r_editlights.integer) return true;
  Con_PrintText(message);
  return false;
}

// The selected light of a command that needs editing mode and a selection.
LightSource* SelectedForEditing(const char* offmessage) {
  // Editing mode is tested first, so with editing off the user sees the mode message and not the
  // one about the selection.
  if (!Editing(offmessage)) return nullptr;
  // A null result means that a message has been printed already; callers just return.
  if (!r_shadow_selectedlight) Con_PrintText(kNoSelection);
  return r_shadow_selectedlight;
}

// Text that atof cannot read gives 0, so a mistyped number sets an origin or colour to 0 and turns
// a scale into a multiplication by 0.
float Number(int arg) { return static_cast<float>(atof(Cmd_ArgAt(arg))); }

// Looks at the first letter only for words, so "yes" and "true" are on; other text goes through
// atoi, so "1" and "-2" are on while "0" and "off" are off.
bool Boolean(const char* text) {
  if (text[0] == 'y' || text[0] == 'Y' || text[0] == 't') return true;
  return atoi(text) != 0;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Prints the snapshot it is given, not the light, in full float precision; the on-screen panel
// rounds the same values.
void PrintProperties(const LightValues& v) {
  const EditLightsInfo& i = v.info;
  Con_PrintText("Selected light's properties:\n");
  Con_PrintFormat("Origin       : %f %f %f\n", v.origin[0], v.origin[1], v.origin[2]);
  Con_PrintFormat("Angles       : %f %f %f\n", i.angles[0], i.angles[1], i.angles[2]);
  Con_PrintFormat("Color        : %f %f %f\n", i.color[0], i.color[1], i.color[2]);
  Con_PrintFormat("Radius       : %f\n", i.radius);
  Con_PrintFormat("Corona       : %f\n", i.corona);
  Con_PrintFormat("Style        : %i\n", i.style);
  Con_PrintFormat("Shadows      : %s\n", YesNo(i.shadow != 0));
  Con_PrintFormat("Cubemap      : %s\n", i.cubemapname);
  Con_PrintFormat("CoronaSize   : %f\n", i.coronasizescale);
  Con_PrintFormat("Ambient      : %f\n", i.ambientscale);
  Con_PrintFormat("Diffuse      : %f\n", i.diffusescale);
  Con_PrintFormat("Specular     : %f\n", i.specularscale);
  Con_PrintFormat("NormalMode   : %s\n", YesNo(i.flags & LIGHTFLAG_NORMALMODE));
  Con_PrintFormat("RealTimeMode : %s\n", YesNo(i.flags & LIGHTFLAG_REALTIMEMODE));
}

// How a property reads its words: the count of words the command must have
// (command and property included) and the usage printed otherwise.
enum class Shape { Vector, Value, Color, ColorScale, Cubemap };

// Must pass before a property's change function runs, because those functions read their words
// without checking that they exist.
bool CountFits(Shape shape, int argc) {
  switch (shape) {
    // Command, property and three numbers make 5 words.
    case Shape::Vector:
    case Shape::Color: return argc == 5;
    case Shape::Value: return argc == 3;
    // One grey factor gives 3 words and three channel factors give 5; 4 words, two factors, are
    // refused.
    case Shape::ColorScale: return argc == 3 || argc == 5;
    // The value may be left out here, which the change function of cubemap handles itself.
    case Shape::Cubemap: return argc == 2 || argc == 3;
  }
  // Reached only by a value outside the enum; it counts as a wrong number of words.
  return false;
}

// Called when CountFits has refused the words. Each shape needs a case in both switches.
void PrintUsage(Shape shape, const char* property) {
  switch (shape) {
    case Shape::Vector: Con_PrintFormat("usage: r_editlights_edit %s x y z\n", property); break;
    case Shape::Color: Con_PrintFormat("usage: r_editlights_edit %s red green blue\n", property); break;
    case Shape::ColorScale:
      Con_PrintFormat("usage: r_editlights_edit %s red green blue  (OR grey instead of red green blue)\n", property);
      break;
    case Shape::Value:
    case Shape::Cubemap: Con_PrintFormat("usage: r_editlights_edit %s value\n", property); break;
  }
}

// Touches the given bit alone and leaves the other flags: with flags 3 and flag 2, off gives 1 and
// on gives 3.
void SetFlag(int* flags, int flag, bool on) { *flags = on ? (*flags | flag) : (*flags & ~flag); }

// The properties of r_editlights_edit; each changes the values from the
// command's words, already counted.
struct EditProperty {
  // Compared whole and with case, so "originx" never matches the "origin" entry and the table's
  // order does not matter.
  const char* name;
  Shape shape;
  // A plain function pointer, so the lambdas in the table cannot capture; argc is passed for the
  // properties that accept more than one word count.
  void (*change)(LightValues* v, int argc);
};

// Word 0 is the command and word 1 the property, so values start at word 2. Setters overwrite,
// while the move and scale entries work on the light's current value and so add up when repeated.
// A new property needs an entry here, and its help line and printed line are separate texts to
// extend by hand.
constexpr EditProperty kProperties[] = {
    {"origin", Shape::Vector, [](LightValues* v, int) { for (int k = 0; k < 3; k++) v->origin[k] = Number(2 + k); }},
    {"originx", Shape::Value, [](LightValues* v, int) { v->origin[0] = Number(2); }},
    {"originy", Shape::Value, [](LightValues* v, int) { v->origin[1] = Number(2); }},
    {"originz", Shape::Value, [](LightValues* v, int) { v->origin[2] = Number(2); }},
    {"move", Shape::Vector, [](LightValues* v, int) { for (int k = 0; k < 3; k++) v->origin[k] += Number(2 + k); }},
    {"movex", Shape::Value, [](LightValues* v, int) { v->origin[0] += Number(2); }},
    {"movey", Shape::Value, [](LightValues* v, int) { v->origin[1] += Number(2); }},
    {"movez", Shape::Value, [](LightValues* v, int) { v->origin[2] += Number(2); }},
    {"angles", Shape::Vector,
     [](LightValues* v, int) { for (int k = 0; k < 3; k++) v->info.angles[k] = Number(2 + k); }},
    {"anglesx", Shape::Value, [](LightValues* v, int) { v->info.angles[0] = Number(2); }},
    {"anglesy", Shape::Value, [](LightValues* v, int) { v->info.angles[1] = Number(2); }},
    {"anglesz", Shape::Value, [](LightValues* v, int) { v->info.angles[2] = Number(2); }},
    {"color", Shape::Color, [](LightValues* v, int) { for (int k = 0; k < 3; k++) v->info.color[k] = Number(2 + k); }},
    {"radius", Shape::Value, [](LightValues* v, int) { v->info.radius = Number(2); }},
    {"colorscale", Shape::ColorScale,
     [](LightValues* v, int argc) {
       // With 3 words each channel reads word 2, otherwise words 2, 3 and 4. A colour of 1 0.5 0
       // with "colorscale 2" becomes 2 1 0; with "colorscale 2 4 1" it becomes 2 2 0.
       for (int k = 0; k < 3; k++) v->info.color[k] *= Number(argc == 3 ? 2 : 2 + k);
     }},
    {"radiusscale", Shape::Value, [](LightValues* v, int) { v->info.radius *= Number(2); }},
    {"sizescale", Shape::Value, [](LightValues* v, int) { v->info.radius *= Number(2); }},
    {"style", Shape::Value, [](LightValues* v, int) { v->info.style = atoi(Cmd_ArgAt(2)); }},
    {"cubemap", Shape::Cubemap,
     [](LightValues* v, int argc) {
       // The size limits the copy to the fixed array. With 2 words there is no word 2 to read, so
       // the fallback text is stored instead.
       Text_Snprintf(v->info.cubemapname, sizeof(v->info.cubemapname), "%s", argc == 3 ? Cmd_ArgAt(2) : "");
     }},
    {"shadows", Shape::Value, [](LightValues* v, int) { v->info.shadow = Boolean(Cmd_ArgAt(2)); }},
    {"corona", Shape::Value, [](LightValues* v, int) { v->info.corona = Number(2); }},
    {"coronasize", Shape::Value, [](LightValues* v, int) { v->info.coronasizescale = Number(2); }},
    {"ambient", Shape::Value, [](LightValues* v, int) { v->info.ambientscale = Number(2); }},
    {"diffuse", Shape::Value, [](LightValues* v, int) { v->info.diffusescale = Number(2); }},
    {"specular", Shape::Value, [](LightValues* v, int) { v->info.specularscale = Number(2); }},
    {"normalmode", Shape::Value,
     [](LightValues* v, int) { SetFlag(&v->info.flags, LIGHTFLAG_NORMALMODE, Boolean(Cmd_ArgAt(2))); }},
    {"realtimemode", Shape::Value,
     [](LightValues* v, int) { SetFlag(&v->info.flags, LIGHTFLAG_REALTIMEMODE, Boolean(Cmd_ArgAt(2))); }},
};

// The lines carry no line end; R_EditLights_Help adds it. The texts are not derived from
// kProperties or the command table.
constexpr const char* kHelp[] = {
    "Documentation on r_editlights system:",
    "Settings:",
    "r_editlights : enable/disable editing mode",
    "r_editlights_cursordistance : maximum distance of cursor from eye",
    "r_editlights_cursorpushback : push back cursor this far from surface",
    "r_editlights_cursorpushoff : push cursor off surface this far",
    "r_editlights_cursorgrid : snap cursor to grid of this size",
    "r_editlights_morvolightsizescale : imported morvo light entity size scaling",
    "Commands:",
    "r_editlights_help : this help",
    "r_editlights_clear : remove all lights",
    "r_editlights_reload : reload .rtlights, .lights file, or entities",
    "r_editlights_save : save to .rtlights file",
    "r_editlights_spawn : create a light with default settings",
    "r_editlights_edit command : edit selected light - more documentation below",
    "r_editlights_remove : remove selected light",
    "r_editlights_toggleshadow : toggles on/off selected light's shadow property",
    "r_editlights_importlightentitiesfrommap : reload light entities",
    "r_editlights_importlightsfile : reload .light file (produced by glowbake)",
    "Edit commands:",
    "origin x y z : set light location",
    "originx x: set x component of light location",
    "originy y: set y component of light location",
    "originz z: set z component of light location",
    "move x y z : adjust light location",
    "movex x: adjust x component of light location",
    "movey y: adjust y component of light location",
    "movez z: adjust z component of light location",
    "angles x y z : set light angles",
    "anglesx x: set x component of light angles",
    "anglesy y: set y component of light angles",
    "anglesz z: set z component of light angles",
    "color r g b : set color of light (can be brighter than 1 1 1)",
    "radius radius : set radius (size) of light",
    "colorscale grey : multiply color of light (1 does nothing)",
    "colorscale r g b : multiply color of light (1 1 1 does nothing)",
    "radiusscale scale : multiply radius (size) of light (1 does nothing)",
    "sizescale scale : multiply radius (size) of light (1 does nothing)",
    "style style : set lightstyle of light (flickering patterns, switches, etc)",
    "cubemap basename : set filter cubemap of light (not yet supported)",
    "shadows 1/0 : turn on/off shadows",
    "corona n : set corona intensity",
    "coronasize n : set corona size (0-1)",
    "ambient n : set ambient intensity (0-1)",
    "diffuse n : set diffuse intensity (0-1)",
    "specular n : set specular intensity (0-1)",
    "normalmode 1/0 : turn on/off rendering of this light in rtworld 0 mode",
    "realtimemode 1/0 : turn on/off rendering of this light in rtworld 1 mode",
    "<nothing> : print light properties to console",
};

// The edit command on one light, already checked for editing mode.
void EditLight(LightSource* light) {
  LightValues v = ValuesOf(light);
  const int argc = Cmd_ArgCount();
  // Word 1 is read only if it was typed.
  const char* property = argc >= 2 ? Cmd_ArgAt(1) : "";
  for (const EditProperty& p : kProperties) {
    if (strcmp(property, p.name) != 0) continue;
    // A wrong count ends the command before the copy is changed or applied.
    if (!CountFits(p.shape, argc)) {
      PrintUsage(p.shape, property);
      return;
    }
    p.change(&v, argc);
    Apply(light, v);
    return;
  }
  // Reached when no table name matched, so an unknown property and a bare command both print the
  // usage and the current values and change nothing.
  Con_PrintText("usage: r_editlights_edit [property] [value]\n");
  PrintProperties(v);
}

// Reapplies the selected light with one change (the toggles).
template <typename Change>
void Toggle(Change change) {
  // A null light has had its message printed by SelectedForEditing already.
  LightSource* light = SelectedForEditing(kSpawnOff);
  if (!light) return;
  LightValues v = ValuesOf(light);
  // Receives the info part only, so a toggle cannot move the light.
  change(&v.info);
  Apply(light, v);
}

}  // namespace

void R_EditLights_Help() {
  // The line goes in as an argument and not as the format, so a percent sign in the help would
  // print as it stands.
  for (const char* line : kHelp) Con_PrintFormat("%s\n", line);
}

// Works without editing mode and asks for no confirmation.
void R_EditLights_Clear() { R_Shadow_ClearWorldLights(); }

void R_EditLights_Reload() {
  // Without a loaded world this does nothing and prints nothing.
  if (cl.world_model) R_Shadow_LoadWorldLights();
}

void R_EditLights_Save() {
  if (cl.world_model) R_Shadow_WriteRtlightsFile();
}

void R_EditLights_Spawn() {
  // Asks Editing directly, as no selection is needed to create a light.
  if (!Editing(kSpawnOff)) return;
  if (Cmd_ArgCount() != 1) {
    Con_PrintText("r_editlights_spawn does not take parameters\n");
    return;
  }
  const float angles[3] = {0, 0, 0};
  const float color[3] = {1, 1, 1};
  // The new light stands at the cursor of the last updated view: white, style 0, casting shadows,
  // no cubemap, radius 200, corona 0 with size scale 0.25, ambient 0, diffuse and specular 1. It
  // is marked for real-time mode only, so normalmode must be switched on by an edit.
  R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), r_editlights_state.cursorlocation, angles, color, 0, 1, nullptr,
                         LIGHTFLAG_REALTIMEMODE, 200, 0, 0.25f, 0, 1, 1);
}

void R_EditLights_Edit() {
  if (LightSource* light = SelectedForEditing(kSpawnOff)) EditLight(light);
}

void R_EditLights_EditAll() {
  if (!Editing("Cannot edit lights when not in editing mode. Set r_editlights to 1.\n")) return;
  // The span counts list slots, including empty ones, so it can exceed the number of lights.
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++) {
    LightSource* light = R_Shadow_WorldLightAt(i);
    if (!light) continue;
    // Selects each light before its edit, so what EditLight prints as the selected light is the
    // one being handled. The last light visited stays selected after the loop.
    R_EditLights_SelectLight(light);
    EditLight(light);
  }
}

void R_EditLights_Remove() {
  LightSource* light = SelectedForEditing("Cannot remove light when not in editing mode.  Set r_editlights to 1.\n");
  if (!light) return;
  R_Shadow_FreeWorldLight(light);
  R_EditLights_SelectLight(nullptr);
}

void R_EditLights_ToggleShadow() {
  // Any non-zero value becomes 0, and 0 becomes 1.
  Toggle([](EditLightsInfo* i) { i->shadow = !i->shadow; });
}

void R_EditLights_ToggleCorona() {
  // The old intensity is not remembered: a corona of 2.5 goes to 0 on the first toggle and to 1 on
  // the second.
  Toggle([](EditLightsInfo* i) { i->corona = i->corona == 0 ? 1.0f : 0.0f; });
}

void R_EditLights_ImportLightEntitiesFromMap() {
  // Clearing first makes the import replace the present lights instead of adding to them.
  R_Shadow_ClearWorldLights();
  R_Shadow_ImportLightEntities();
}

void R_EditLights_ImportLightsFile() {
  R_Shadow_ClearWorldLights();
  R_Shadow_ImportLightsFile();
}

void R_EditLights_CopyInfo() {
  const LightSource* light =
      SelectedForEditing("Cannot copy light info when not in editing mode.  Set r_editlights to 1.\n");
  // Taking only info drops the origin. With no usable light the earlier copy is kept.
  if (light) r_editlights_state.copied = ValuesOf(light).info;
}

void R_EditLights_PasteInfo() {
  LightSource* light =
      SelectedForEditing("Cannot paste light info when not in editing mode.  Set r_editlights to 1.\n");
  if (!light) return;
  // The snapshot supplies the target's own origin; the rest of it is overwritten by the next line.
  LightValues v = ValuesOf(light);
  v.info = r_editlights_state.copied;
  // Placement is checked again, because the pasted radius now belongs to a different origin.
  Apply(light, v);
}

void R_Shadow_Editor_Register() {
  // Pointers are listed so that the global settings themselves are registered and not copies of
  // them.
  for (Cvar* variable : {&r_editlights, &r_editlights_cursordistance, &r_editlights_cursorpushback,
                         &r_editlights_cursorpushoff, &r_editlights_cursorgrid, &r_editlights_morvolightsizescale})
    Cvar_RegisterVariable(variable);
  struct Command {
    const char* name;
    CommandHandler handler;
    const char* description;
  };
  // A handler becomes reachable from the console only through an entry here.
  static constexpr Command kCommands[] = {
      {"r_editlights_help", R_EditLights_Help,
       "prints documentation on console commands and variables in rtlight editing system"},
      {"r_editlights_clear", R_EditLights_Clear, "removes all world lights (let there be darkness!)"},
      {"r_editlights_reload", R_EditLights_Reload,
       "reloads rtlights file (or imports from .lights file or .ent file or the map itself)"},
      {"r_editlights_save", R_EditLights_Save, "save .rtlights file for current level"},
      {"r_editlights_spawn", R_EditLights_Spawn, "creates a light with default properties (let there be light!)"},
      {"r_editlights_edit", R_EditLights_Edit, "changes a property on the selected light"},
      {"r_editlights_editall", R_EditLights_EditAll,
       "changes a property on ALL lights at once (tip: use radiusscale and colorscale to alter these properties)"},
      {"r_editlights_remove", R_EditLights_Remove, "remove selected light"},
      {"r_editlights_toggleshadow", R_EditLights_ToggleShadow,
       "toggle on/off the shadow option on the selected light"},
      {"r_editlights_togglecorona", R_EditLights_ToggleCorona,
       "toggle on/off the corona option on the selected light"},
      {"r_editlights_importlightentitiesfrommap", R_EditLights_ImportLightEntitiesFromMap,
       "load lights from .ent file or map entities (ignoring .rtlights or .lights file)"},
      {"r_editlights_importlightsfile", R_EditLights_ImportLightsFile,
       "load lights from .lights file (ignoring .rtlights or .ent files and map entities)"},
      {"r_editlights_copyinfo", R_EditLights_CopyInfo,
       "store a copy of all properties (except origin) of the selected light"},
      {"r_editlights_pasteinfo", R_EditLights_PasteInfo,
       "apply the stored properties onto the selected light (making it exactly identical except for origin)"},
  };
  // Names and descriptions are string literals, so the pointers passed on stay valid for the whole
  // run.
  for (const Command& c : kCommands) Cmd_AddCommand(c.name, c.handler, c.description);
}
