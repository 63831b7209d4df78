// The world lights' sources: the map's ".rtlights" file (read and written),
// a ".lights" file of an outside light compiler, and the map's light
// entities, tried in that order when a map is loaded. Every file goes
// through the file layer under "maps/" with the world model's base name.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "model/model.h"
#include "render/r_shadow.h"
#include "render/r_skin.h"
#include "render/r_worldlights.h"

// Fills the list of world lights when the map changes and writes that list back as text.
// R_Shadow_NewMap compares the world's name with r_shadow_mapname and, if it differs, stores it
// and calls R_Shadow_LoadWorldLights, which clears the list and moves to the next source only
// while the list is empty. The three readers follow one pattern: reset the refusal count, check
// each light's placement, create the accepted ones through R_Shadow_NewWorldLight, then report the
// refusals and free the loaded text. The reader and writer of ".rtlights" share one positional
// line format and have to change together.
char r_shadow_mapname[LOADEDMAP_NAME_SIZE];

namespace {

// Has to equal the 0.25f in R_Shadow_WriteRtlightsFile. The writer leaves the scale out when it
// has that value, and the reader puts this constant in its place.
constexpr float kDefaultCoronaSizeScale = 0.25f;

// "maps/<base name of the world model>" + extension; false without a world.
bool MapFileName(const char* extension, char* out, size_t size) {
  if (!cl.world_model) {
    Con_PrintFormat("No map loaded.\n");
    return false;
  }
  char base[MODEL_NAME_SIZE];
  // Drops folder and extension, so a world named "maps/start.bsp" with ".rtlights" gives
  // "maps/start.rtlights".
  FS_CopyWithoutExtension(FS_BaseNameOf(cl.world_model->name), base, sizeof(base));
  Text_Snprintf(out, size, "maps/%s%s", base, extension);
  return true;
}

// Calls parse on each line ended by a line end (a last line without one is
// not read), numbered from 1; parse returns false to stop.
template <typename Parse>
void ForEachLine(char* text, Parse parse) {
  char* line = text;
  for (int number = 1; *line; number++) {
    char* end = line;
    while (*end && *end != '\n' && *end != '\r') end++;
    if (!*end) return;
    // The line is cut in place, so parse sees an ordinary terminated string. The buffer must
    // therefore be writable, and parse must not keep the pointer.
    const char saved = *end;
    *end = 0;
    const bool more = parse(line, number);
    *end = saved;
    if (!more) return;
    line = end + 1;
    // Treats "\r\n" as one line end. Otherwise the "\n" would count as an empty line, which both
    // file parsers take as invalid and stop at.
    if (saved == '\r' && *line == '\n') line++;
  }
}

// A light whose origin or radius is not finite or out of range is refused;
// the first few of a file are named, the others counted in one line.
constexpr int kShownRefusals = 5;
int placement_refusals;  // of the file being read

bool PlacementAccepted(const char* name, int number, const float origin[3], float radius) {
  if (R_RTLight_PlacementValid(origin, radius)) return true;
  // Counts before comparing, so refusals 1 to 5 are printed. With 7 in a file, ReportRefusals adds
  // one line for the other 2.
  if (++placement_refusals <= kShownRefusals)
    Con_PrintFormat("%s:%i: light at %g %g %g with radius %g is out of range (%g at most), skipped\n", name, number,
                    origin[0], origin[1], origin[2], radius, RENDER_LIGHT_MAX_EXTENT);
  return false;
}

// Must run before each file, or the count of the previous one would use up the printed messages.
void StartRefusals() { placement_refusals = 0; }

void ReportRefusals(const char* name) {
  if (placement_refusals > kShownRefusals)
    Con_PrintFormat("%s: %i more lights out of range skipped\n", name, placement_refusals - kShownRefusals);
}

// The colour multipliers of the class names that carry one.
struct ClassColour {
  const char* classname;
  float color[3];
};
constexpr ClassColour kClassColours[] = {
    {"light_fluoro", {1, 1, 1}},
    {"light_fluorospark", {1, 1, 1}},
    {"light_globe", {1, 0.8f, 0.4f}},
    {"light_flame_large_yellow", {1, 0.5f, 0.1f}},
    {"light_flame_small_yellow", {1, 0.5f, 0.1f}},
    {"light_torch_small_white", {1, 0.5f, 0.1f}},
    {"light_torch_small_walltorch", {1, 0.5f, 0.1f}},
};

// Looked up by name for each light entity, so a changed setting applies at the next import. An
// unregistered one leaves sizes unscaled.
float MorvoSizeScale() {
  const Cvar* variable = Cvar_Lookup("r_editlights_morvolightsizescale");
  return variable ? variable->value : 1.0f;
}

// The fields of one light entity while its block is read.
struct LightEntity {
  float origin[3] = {0, 0, 0};
  float angles[3] = {0, 0, 0};
  float color[3] = {1, 1, 1};
  // Kept apart from color because they come from different keys; AddEntityLight multiplies the
  // two.
  float light[3] = {1, 1, 1};
  // The size used when the "light" key is missing or does not hold one or four numbers.
  float size = 300;
  float lightscale = 1;
  float fadescale = 1;
  float overridecolor[3] = {1, 1, 1};
  int type = 0;
  int style = 0;
  int skin = 0;
  int pflags = 0;
  bool islight = false;
};

// Only stores values, because keys may come in any order; AddEntityLight combines them once the
// block is complete. A repeated key overwrites the earlier one, and unknown keys are ignored.
void ApplyEntityKey(LightEntity* e, const char* key, const char* value, bool m3bsp) {
  if (!strcmp(key, "light")) {
    float v[4];
    const int n = sscanf(value, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
    // One number is both brightness and size: "300" gives 300/256, about 1.17, per channel and
    // size 300. Four are colour and size: "255 128 0 200" gives about 1, 0.5, 0 and size 200. Two
    // or three numbers change nothing.
    if (n == 1) {
      for (int k = 0; k < 3; k++) e->light[k] = v[0] * (1.0f / 256.0f);
      e->size = v[0];
    } else if (n == 4) {
      for (int k = 0; k < 3; k++) e->light[k] = v[k] * (1.0f / 255.0f);
      e->size = v[3];
    }
  } else if (!strcmp(key, "delay")) {
    e->type = atoi(value);
  } else if (!strcmp(key, "origin")) {
    sscanf(value, "%f %f %f", &e->origin[0], &e->origin[1], &e->origin[2]);
  } else if (!strcmp(key, "angle")) {
    // Replaces all three angles, so of "angle" and "angles" in one block the later wins.
    e->angles[0] = 0;
    e->angles[1] = static_cast<float>(atof(value));
    e->angles[2] = 0;
  } else if (!strcmp(key, "angles")) {
    sscanf(value, "%f %f %f", &e->angles[0], &e->angles[1], &e->angles[2]);
  } else if (!strcmp(key, "color")) {
    sscanf(value, "%f %f %f", &e->color[0], &e->color[1], &e->color[2]);
  } else if (!strcmp(key, "wait")) {
    e->fadescale = static_cast<float>(atof(value));
  } else if (!strcmp(key, "classname")) {
    // A prefix is enough to make a light, while the tint below needs the exact name; other lights
    // keep the neutral 1, 1, 1.
    if (!strncmp(value, "light", 5)) {
      e->islight = true;
      for (const ClassColour& row : kClassColours)
        if (!strcmp(value, row.classname)) memcpy(e->overridecolor, row.color, sizeof(row.color));
    }
  } else if (!strcmp(key, "style")) {
    e->style = atoi(value);
  } else if (!strcmp(key, "skin")) {
    e->skin = static_cast<int>(atof(value));
  } else if (!strcmp(key, "pflags")) {
    e->pflags = static_cast<int>(atof(value));
  } else if (m3bsp && !strcmp(key, "scale")) {
    e->lightscale = static_cast<float>(atof(value));
  } else if (m3bsp && !strcmp(key, "fade")) {
    e->fadescale = static_cast<float>(atof(value));
  }
}

void AddEntityLight(LightEntity* e, const char* name, int number) {
  // Zero, negative or unreadable scales become 1, which also keeps the division by fadescale
  // defined.
  if (e->lightscale <= 0) e->lightscale = 1;
  if (e->fadescale <= 0) e->fadescale = 1;
  // Only a grey colour takes the class tint, so a coloured "color" key wins. A light_globe without
  // one becomes 1, 0.8, 0.4.
  if (e->color[0] == e->color[1] && e->color[0] == e->color[2])
    for (int k = 0; k < 3; k++) e->color[k] *= e->overridecolor[k];
  // With default scales, size 300 and a fadescale of 2 give a radius of 150.
  float radius = e->size * MorvoSizeScale() * e->lightscale / e->fadescale;
  float color[3];
  for (int k = 0; k < 3; k++) color[k] = e->color[k] * e->light[k];
  // These two types reach twice as far at a sixteenth of the colour: radius 300 becomes 600, and a
  // channel of 1 becomes 0.0625.
  if (e->type == 1 || e->type == 2) {
    for (float& c : color) c *= 0.0625f;
    radius *= 2;
  }
  // Radii below 1 are dropped silently and not counted as refusals. Both checks precede the
  // allocation, so no light is allocated for a rejected entity.
  if (radius < 1 || !PlacementAccepted(name, number, e->origin, radius)) return;
  char cubemap[LIGHTSOURCE_CUBEMAPNAME] = "";
  if (e->skin >= 16) Text_Snprintf(cubemap, sizeof(cubemap), "cubemaps/%i", e->skin);
  // Bit 1 of pflags turns shadows off and bit 2 turns the corona on, so 3 gives a shadowless light
  // with a corona.
  R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), e->origin, e->angles, color, e->style, (e->pflags & 1) ? 0 : 1,
                         cubemap, LIGHTFLAG_REALTIMEMODE, radius, (e->pflags & 2) ? 1.0f : 0.0f,
                         kDefaultCoronaSizeScale, 0, 1, 1);
}

// The span also covers empty slots, so a span above zero does not prove that a light exists.
bool ListIsEmpty() {
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++)
    if (R_Shadow_WorldLightAt(i)) return false;
  return true;
}

}  // namespace

void R_Shadow_ReadRtlightsFile() {
  char name[128];
  if (!MapFileName(".rtlights", name, sizeof(name))) return;
  char* text = reinterpret_cast<char*>(FS_LoadFile(name, Mem_TemporaryPool, false, nullptr));
  if (!text) return;
  StartRefusals();
  ForEachLine(text, [&](char* line, int number) {
    int shadow = 1;
    // A leading "!" marks a light without shadows and is skipped so that sscanf starts at the
    // first number.
    if (*line == '!') {
      line++;
      shadow = 0;
    }
    float origin[3], radius, color[3], corona = 0, angles[3] = {0, 0, 0};
    float coronasizescale = kDefaultCoronaSizeScale, ambientscale = 0, diffusescale = 1, specularscale = 1;
    int style, flags = LIGHTFLAG_REALTIMEMODE;
    char cubemapname[128] = "";
    const int n =
        sscanf(line, "%f %f %f %f %f %f %f %d %127s %f %f %f %f %f %f %f %f %i", &origin[0], &origin[1], &origin[2],
               &radius, &color[0], &color[1], &color[2], &style, cubemapname, &corona, &angles[0], &angles[1],
               &angles[2], &coronasizescale, &ambientscale, &diffusescale, &specularscale, &flags);
    // sscanf leaves fields past the count unwritten, so the defaults stand.
    if (n < 9) cubemapname[0] = 0;
    // Stops at the first short line, a blank one included, since sscanf then returns a negative
    // count. Lights from earlier lines stay in the list.
    if (n < 8) {
      Con_PrintFormat(
          "found %d parameters on line %i, should be 8 or more parameters (origin[0] origin[1] origin[2] radius "
          "color[0] color[1] color[2] style \"cubemapname\" corona angles[0] angles[1] angles[2] coronasizescale "
          "ambientscale diffusescale specularscale flags)\n",
          n, number);
      Con_PrintFormat("invalid rtlights file \"%s\"\n", name);
      return false;
    }
    size_t length = strlen(cubemapname);
    // Strips the quotes the writer adds; memmove is needed because the ranges overlap. A bare pair
    // of quotes has length 2 and becomes an empty name.
    if (length >= 2 && cubemapname[0] == '"' && cubemapname[length - 1] == '"') {
      memmove(cubemapname, cubemapname + 1, length - 2);
      cubemapname[length - 2] = 0;
    }
    if (!PlacementAccepted(name, number, origin, radius)) return true;
    R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), origin, angles, color, style, shadow, cubemapname, flags, radius,
                           corona, coronasizescale, ambientscale, diffusescale, specularscale);
    return true;
  });
  ReportRefusals(name);
  MEM_FREE(text);
}

void R_Shadow_WriteRtlightsFile() {
  const uint32_t span = R_Shadow_WorldLightSpan();
  if (!span) return;
  char name[128];
  if (!MapFileName(".rtlights", name, sizeof(name))) return;
  std::string out;
  static char line[16384];
  for (uint32_t i = 0; i < span; i++) {
    const LightSource* l = R_Shadow_WorldLightAt(i);
    // Removed lights leave gaps in the slots.
    if (!l) continue;
    const char* prefix = l->shadow ? "" : "!";
    const bool scalesdefault = l->coronasizescale == 0.25f && l->ambientscale == 0 && l->diffusescale == 1 &&
                               l->specularscale == 1 && l->flags == LIGHTFLAG_REALTIMEMODE;
    const bool restdefault =
        !l->cubemapname[0] && l->corona == 0 && l->angles[0] == 0 && l->angles[1] == 0 && l->angles[2] == 0;
    // Fields are positional, so a line can only be shortened from its end: 8, 13 or 18 fields. The
    // quotes keep an empty cubemap name visible as a field, so the numbers after it stay in place.
    if (scalesdefault && restdefault)
      Text_Snprintf(line, sizeof(line), "%s%f %f %f %f %f %f %f %d\n", prefix, l->origin[0], l->origin[1], l->origin[2],
                    l->radius, l->color[0], l->color[1], l->color[2], l->style);
    else if (scalesdefault)
      Text_Snprintf(line, sizeof(line), "%s%f %f %f %f %f %f %f %d \"%s\" %f %f %f %f\n", prefix, l->origin[0],
                    l->origin[1], l->origin[2], l->radius, l->color[0], l->color[1], l->color[2], l->style,
                    l->cubemapname, l->corona, l->angles[0], l->angles[1], l->angles[2]);
    else
      Text_Snprintf(line, sizeof(line), "%s%f %f %f %f %f %f %f %d \"%s\" %f %f %f %f %f %f %f %f %i\n", prefix,
                    l->origin[0], l->origin[1], l->origin[2], l->radius, l->color[0], l->color[1], l->color[2],
                    l->style, l->cubemapname, l->corona, l->angles[0], l->angles[1], l->angles[2], l->coronasizescale,
                    l->ambientscale, l->diffusescale, l->specularscale, l->flags);
    out += line;
  }
  // With no light left, nothing is written and an existing file keeps its content.
  if (!out.empty()) FS_WriteFile(name, out.data(), static_cast<int64_t>(out.size()));
}

void R_Shadow_ImportLightsFile() {
  char name[128];
  if (!MapFileName(".lights", name, sizeof(name))) return;
  char* text = reinterpret_cast<char*>(FS_LoadFile(name, Mem_TemporaryPool, false, nullptr));
  if (!text) return;
  StartRefusals();
  ForEachLine(text, [&](char* line, int number) {
    float origin[3], falloff, light[3], subtract, spotdir[3], spotcone, distancebias;
    int style;
    const int n = sscanf(line, "%f %f %f %f %f %f %f %f %f %f %f %f %f %d", &origin[0], &origin[1], &origin[2],
                         &falloff, &light[0], &light[1], &light[2], &subtract, &spotdir[0], &spotdir[1], &spotdir[2],
                         &spotcone, &distancebias, &style);
    if (n < 14) {
      Con_PrintFormat(
          "invalid lights file, found %d parameters on line %i, should be 14 parameters (origin[0] origin[1] "
          "origin[2] falloff light[0] light[1] light[2] subtract spotdir[0] spotdir[1] spotdir[2] spotcone "
          "distancebias style)\n",
          n, number);
      Con_PrintFormat("invalid lights file \"%s\"\n", name);
      return false;
    }
    // Squared in double, because large float values could overflow when squared.
    const double lengthsquared = static_cast<double>(light[0]) * light[0] + static_cast<double>(light[1]) * light[1] +
                                 static_cast<double>(light[2]) * light[2];
    // Amounts to the light's length divided by falloff times 8192: length 2457600 with falloff 1
    // gives 300. A zero falloff gives infinity, which is cut to 4096 below.
    float radius =
        static_cast<float>(std::sqrt(lengthsquared / (static_cast<double>(falloff) * falloff * 8192.0 * 8192.0)));
    if (radius > 4096) radius = 4096;
    // Written as a negation so that NaN, from zero light with zero falloff, also becomes 15.
    if (!(radius >= 15)) radius = 15;
    float color[3];
    for (int k = 0; k < 3; k++) color[k] = light[k] * (2.0f / 8388608.0f);
    const float angles[3] = {0, 0, 0};
    if (!PlacementAccepted(name, number, origin, radius)) return true;
    R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), origin, angles, color, style, 1, nullptr, LIGHTFLAG_REALTIMEMODE,
                           radius, 0, kDefaultCoronaSizeScale, 0, 1, 1);
    return true;
  });
  ReportRefusals(name);
  MEM_FREE(text);
}

void R_Shadow_ImportLightEntities() {
  char name[128];
  if (!MapFileName(".ent", name, sizeof(name))) return;
  char* loaded = reinterpret_cast<char*>(FS_LoadFile(name, Mem_TemporaryPool, true, nullptr));
  // A separate ".ent" file replaces the entity text inside the model. The world model cannot be
  // null here, as MapFileName has checked it.
  const char* data = loaded ? loaded : cl.world_model->entity_text;
  if (!data) return;
  const bool m3bsp = cl.world_model->type == MODEL_M3BSP;
  const char* source = loaded ? name : cl.world_model->name;
  static char key[256];
  static char value[16384];
  StartRefusals();
  // Counts entity blocks, so the number in a refusal message is a block, not a text line.
  for (int number = 1;; number++) {
    if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] != '{') break;
    LightEntity entity;
    for (;;) {
      if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] == '}') break;
      // A leading underscore is dropped, so "_color" and "color" are the same key.
      const char* k = Parse_TokenBuffer[0] == '_' ? Parse_TokenBuffer + 1 : Parse_TokenBuffer;
      // Copied because reading the value overwrites the token buffer.
      Text_Snprintf(key, sizeof(key), "%s", k);
      for (size_t length = strlen(key); length && key[length - 1] == ' '; length--) key[length - 1] = 0;
      if (!Parse_TokenSimple(&data, false, false)) break;
      Text_Snprintf(value, sizeof(value), "%s", Parse_TokenBuffer);
      ApplyEntityKey(&entity, key, value, m3bsp);
    }
    if (entity.islight) AddEntityLight(&entity, source, number);
  }
  ReportRefusals(source);
  // Frees only the loaded file; the other text belongs to the model.
  if (loaded) MEM_FREE(loaded);
}

void R_Shadow_LoadWorldLights() {
  R_Shadow_ClearWorldLights();
  R_Shadow_ReadRtlightsFile();
  // Tests the list, not the file: an ".rtlights" file whose lights were all refused still falls
  // through to the next source.
  if (ListIsEmpty()) R_Shadow_ImportLightsFile();
  if (ListIsEmpty()) R_Shadow_ImportLightEntities();
}

void R_Shadow_NewMap() {
  // The new-map purge of skin frames keeps the editor's sprites.
  for (SkinFrame* sprite : r_editlights_sprites) R_Skin_MarkUsed(sprite);
  // Marked before the early return below, so the frames are kept even when the map stays the same.
  R_Skin_MarkUsed(r_shadow_lightcorona);
  // Reloading the same map keeps the current lights, including unsaved edits.
  if (!cl.world_model || !strncmp(cl.world_model->name, r_shadow_mapname, sizeof(r_shadow_mapname))) return;
  Text_Snprintf(r_shadow_mapname, sizeof(r_shadow_mapname), "%s", cl.world_model->name);
  R_Shadow_LoadWorldLights();
}
