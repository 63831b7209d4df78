// Lighting and effects services the client calls: particle effects by
// number, the sky box and the real-time light records of a scene.
#pragma once
struct ClientEntity;
struct RenderLight;
struct Matrix4;

// Starts the effect of that row of the effect-name table.
void CL_EmitEffect(int effect, float count, const float originmins[3], const float originmaxs[3],
                   const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity, int palettecolor);
// Reads the svc_particle payload (the message reader's current message) and starts its effect.
void CL_EffectFromMessage(const float origin[3], const float direction[3], int count, int palettecolor);
void CL_EmitEffectByNumber(int effect, float countfactor, const float start[3], const float end[3],
                           const float startvelocity[3], const float endvelocity[3], ClientEntity* owner,
                           int palettecolor, bool makelight, bool makeparticles);
void CL_EntityTrailEffects(ClientEntity* entity);
// Explosion particles and their decal; coloured explosion particles of the
// palette range start .. start + count - 1 (inside the palette); particles
// filling a box; rain (type 0) or snow (type 1) falling through a box.
void CL_SpawnExplosion(const float point[3]);
void CL_SpawnColorExplosion(const float point[3], int colorstart, int colorcount);
void CL_SpawnBlobExplosion(bool gravity, float randomvelocity, const float mins[3], const float maxs[3],
                           const float velocity[3], int count, int color);
void CL_ParticleRain(const float mins[3], const float maxs[3], const float velocity[3], int count, int color, int type);
void R_FreeSkyBox();
// 1 when the name is unchanged or its sky box loaded.
int R_SelectSkyBox(const char* basename);
void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale,
                         float ambientscale, float diffusescale, float specularscale, int flags);
// Whether a light's origin and radius are finite and within the extent the
// renderer takes (render/r_shadow.h).
bool R_RTLight_PlacementValid(const float origin[3], float radius);

// The settings the lightmap generator reads with the world lights
// (render/r_worldlights.h).
struct Cvar;
extern Cvar r_shadow_lightattenuationlinearscale;
extern Cvar r_shadow_lightattenuationdividebias;
void R_Shadow_InitWorldLights();
