// The world entity's sky and fog keys, read when a map starts (from the
// map's ".ent" override or its own entity text).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/text.h"
#include "effects/effects.h"
#include "model/model.h"
#include "render/render.h"

static void CL_ReadFogValues(const char* value, char* heighttexture) {
  ViewFog& fog = r_view.fog;
  float* fields[9] = {&fog.density, &fog.red, &fog.green,      &fog.blue,      &fog.alpha,
                      &fog.start,   &fog.end, &fog.top_height, &fog.fade_depth};
  float v[9];
  for (int i = 0; i < 9; i++) v[i] = *fields[i];
  char name[64] = "";
  int got = heighttexture ? sscanf(value, "%f %f %f %f %f %f %f %f %f %63s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                   &v[6], &v[7], &v[8], name)
                          : sscanf(value, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                   &v[7], &v[8]);
  for (int i = 0; i < 9 && i < got; i++) *fields[i] = v[i];
  if (heighttexture && got >= 10) Text_Snprintf(heighttexture, 64, "%s", name);
}

static float* CL_FogFieldForKey(const char* key) {
  ViewFog& fog = r_view.fog;
  static const char* const names[9] = {"fog_density", "fog_red", "fog_green",  "fog_blue",     "fog_alpha",
                                       "fog_start",   "fog_end", "fog_height", "fog_fadedepth"};
  float* fields[9] = {&fog.density, &fog.red, &fog.green,      &fog.blue,      &fog.alpha,
                      &fog.start,   &fog.end, &fog.top_height, &fog.fade_depth};
  for (int i = 0; i < 9; i++)
    if (!strcmp(key, names[i])) return fields[i];
  return nullptr;
}

void CL_ReadWorldspawnKeys(const char* text) {
  R_ResetFog();
  Model* world = r_view.scene.world_model;
  R_SelectSkyBox(world ? world->sky_box_name : "");
  if (!text) return;
  const char* data = text;
  if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] != '{') return;
  char key[128], value[16384];
  for (;;) {
    if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] == '}') return;
    const char* k = Parse_TokenBuffer[0] == '_' ? Parse_TokenBuffer + 1 : Parse_TokenBuffer;
    Text_Snprintf(key, sizeof(key), "%s", k);
    for (size_t n = strlen(key); n && key[n - 1] == ' '; n--) key[n - 1] = 0;
    if (!Parse_TokenSimple(&data, false, false)) return;
    Text_Snprintf(value, sizeof(value), "%s", Parse_TokenBuffer);
    if (!strcmp(key, "sky") || !strcmp(key, "skyname") || !strcmp(key, "mlsky")) {
      R_SelectSkyBox(value);
    } else if (!strcmp(key, "fog")) {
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
