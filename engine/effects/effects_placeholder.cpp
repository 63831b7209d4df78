// Placeholder effects until lighting and effects land: effects start
// nothing, and a light record takes the values it is given.
#include <cstring>
#include "core/matrix.h"
#include "core/text.h"
#include "effects/effects.h"
#include "render/render.h"

void CL_EmitEffect(int, float, const float*, const float*, const float*, const float*, ClientEntity*, int) {}
void CL_EffectFromMessage(const float*, const float*, int, int) {}
void CL_EmitEffectByNumber(int, float, const float*, const float*, const float*, const float*, ClientEntity*, int,
                           bool, bool) {}
void CL_EntityTrailEffects(ClientEntity*) {}
void CL_SpawnExplosion(const float*) {}
void CL_SpawnColorExplosion(const float*, int, int) {}
void CL_SpawnBlobExplosion(bool, float, const float*, const float*, const float*, int, int) {}
void CL_ParticleRain(const float*, const float*, const float*, int, int, int) {}
void R_FreeSkyBox() {}
void R_SelectSkyBox(const char*) {}

void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale,
                         float ambientscale, float diffusescale, float specularscale, int flags) {
  memset(light, 0, sizeof(*light));
  light->isstatic = isstatic;
  light->matrix = *matrix;
  Matrix4_OriginFromMatrix(matrix, light->origin);
  light->radius = static_cast<float>(Matrix4_ScaleFromMatrix(matrix));
  for (int k = 0; k < 3; k++) light->color[k] = color[k];
  light->style = style;
  Text_Snprintf(light->cubemapname, sizeof(light->cubemapname), "%s", cubemapname ? cubemapname : "");
  light->shadow = shadow;
  light->corona = corona;
  light->coronasizescale = coronasizescale;
  light->ambientscale = ambientscale;
  light->diffusescale = diffusescale;
  light->specularscale = specularscale;
  light->flags = flags;
}
