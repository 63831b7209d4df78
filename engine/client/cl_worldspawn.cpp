// The world entity's sky and fog keys, read when a map starts (from the
// map's ".ent" override or its own entity text), and the fog commands that
// set the same values by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "effects/effects.h"
#include "model/model.h"
#include "render/render.h"

// Density, colour, alpha, start, end, top height and fade depth, in the
// order of the fog command and the fog keys.
static void CL_FogFields(float* fields[9]) {
  ViewFog& fog = r_view.fog;
  // This order is the contract for all users of the array: index i is the i-th number of a fog
  // command or key, and the i-th entry of the name table in CL_FogFieldForKey.
  float* all[9] = {&fog.density, &fog.red, &fog.green,      &fog.blue,      &fog.alpha,
                   &fog.start,   &fog.end, &fog.top_height, &fog.fade_depth};
  for (int i = 0; i < 9; i++) fields[i] = all[i];
}

// Pass null for heighttexture to read numbers alone; otherwise it must point to a buffer of at
// least 64 bytes.
static void CL_ReadFogValues(const char* value, char* heighttexture) {
  float* fields[9];
  CL_FogFields(fields);
  float v[9];
  for (int i = 0; i < 9; i++) v[i] = *fields[i];
  char name[64] = "";
  int got = heighttexture ? sscanf(value, "%f %f %f %f %f %f %f %f %f %63s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                   &v[6], &v[7], &v[8], name)
                          : sscanf(value, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                   &v[7], &v[8]);
  // Only the numbers actually scanned are stored: "0.05 1 0.5" gives got = 3, so density, red and
  // green change and the rest stay. An empty value gives a negative count and stores nothing.
  for (int i = 0; i < 9 && i < got; i++) *fields[i] = v[i];
  // The name counts only after all nine numbers, when got reaches 10.
  if (heighttexture && got >= 10) Text_Snprintf(heighttexture, 64, "%s", name);
}

// The result points into r_view.fog, so the caller sets the value by writing through it; null
// means the key is no single fog field.
static float* CL_FogFieldForKey(const char* key) {
  static const char* const names[9] = {"fog_density", "fog_red", "fog_green",  "fog_blue",     "fog_alpha",
                                       "fog_start",   "fog_end", "fog_height", "fog_fadedepth"};
  float* fields[9];
  CL_FogFields(fields);
  for (int i = 0; i < 9; i++)
    if (!strcmp(key, names[i])) return fields[i];
  return nullptr;
}

void CL_ReadWorldspawnKeys(const char* text) {
  // Done before the text is checked, so a map without entity text does not keep the previous map's
  // fog.
  R_ResetFog();
  Model* world = r_view.scene.world_model;
  // The model's own sky comes first so that a sky key found below can replace it.
  R_SelectSkyBox(world ? world->sky_box_name : "");
  if (!text) return;
  const char* data = text;
  if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] != '{') return;
  char key[128], value[16384];
  for (;;) {
    // The first closing brace ends the read, so later entities are never looked at.
    if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] == '}') return;
    // One leading underscore is dropped: "_fog" is handled as "fog".
    const char* k = Parse_TokenBuffer[0] == '_' ? Parse_TokenBuffer + 1 : Parse_TokenBuffer;
    // The key is copied because reading the value overwrites Parse_TokenBuffer.
    Text_Snprintf(key, sizeof(key), "%s", k);
    for (size_t n = strlen(key); n && key[n - 1] == ' '; n--) key[n - 1] = 0;
    if (!Parse_TokenSimple(&data, false, false)) return;
    Text_Snprintf(value, sizeof(value), "%s", Parse_TokenBuffer);
    if (!strcmp(key, "sky") || !strcmp(key, "skyname") || !strcmp(key, "mlsky")) {
      R_SelectSkyBox(value);
    } else if (!strcmp(key, "fog")) {
      // Key order matters: a "fog_density" before this key is lost, one after it adjusts the
      // result.
      R_ResetFog();
      CL_ReadFogValues(value, nullptr);
    } else if (!strcmp(key, "fog_heighttexture")) {
      R_ResetFog();
      CL_ReadFogValues(value, r_view.fog.height_texture_name);
    } else if (float* field = CL_FogFieldForKey(key)) {
      *field = static_cast<float>(atof(value));
    }
  }
}

static void CL_PrintFog(const char* command, bool withtexture) {
  const ViewFog& fog = r_view.fog;
  Con_PrintFormat("\"%s\" is \"%f %f %f %f %f %f %f %f %f%s%s\"\n", command, fog.density, fog.red, fog.green, fog.blue,
             fog.alpha, fog.start, fog.end, fog.top_height, fog.fade_depth, withtexture ? " " : "",
             withtexture ? fog.height_texture_name : "");
}

static void CL_Fog_f() {
  // The count includes the command's name, so below 2 means no values were given.
  if (Cmd_ArgCount() < 2) {
    CL_PrintFog("fog", false);
    return;
  }
  R_ResetFog();
  float* fields[9];
  CL_FogFields(fields);
  // Values past the ninth are ignored, and fields without an argument keep their reset values.
  for (int i = 1; i < Cmd_ArgCount() && i <= 9; i++) *fields[i - 1] = static_cast<float>(atof(Cmd_ArgAt(i)));
}

static void CL_FogHeightTexture_f() {
  // Eleven is the name, nine numbers and the texture; with fewer, the current fog is printed and
  // left unchanged.
  if (Cmd_ArgCount() < 11) {
    CL_PrintFog("fog_heighttexture", true);
    return;
  }
  R_ResetFog();
  float* fields[9];
  CL_FogFields(fields);
  for (int i = 1; i <= 9; i++) *fields[i - 1] = static_cast<float>(atof(Cmd_ArgAt(i)));
  Text_Snprintf(r_view.fog.height_texture_name, sizeof(r_view.fog.height_texture_name), "%s", Cmd_ArgAt(10));
}

void CL_RegisterFogCommands() {
  Cmd_AddCommand("fog", CL_Fog_f,
                 "set global fog parameters (density red green blue [alpha [mindist [maxdist [top [fadedepth]]]]])");
  Cmd_AddCommand("fog_heighttexture", CL_FogHeightTexture_f,
                 "set global fog parameters (density red green blue alpha mindist maxdist top depth "
                 "textures/mapname/fogheight.tga)");
}
