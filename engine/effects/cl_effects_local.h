// Helpers shared by the effect spawners of this folder.
#pragma once

#include <cstdint>

struct Matrix4;

// Rows of the effect-name table the spawners name themselves.
constexpr int kEffectTeBlood = 17;
constexpr int kEffectSvcParticle = 35;

// A one-frame real-time light at a point with a uniform radius; dropped when
// the scene already holds its most lights.
void CL_AddEffectFrameLight(const float origin[3], float radius, const float color[3], const char* cubemap,
                            bool shadow);
// A timed light flash at a point (style -1, corona 1 at size scale 0.25).
void CL_AddEffectLightFlash(const float origin[3], float radius, const float color[3], float decay, float lifetime,
                            const char* cubemap, bool shadow);
// Whether the start of a point trace at the point lies in water or slime.
bool CL_EffectPointInLiquid(const float point[3]);
// A random per-channel blend of two 0xRRGGBB colours (weights sum to 256).
void CL_BlendEffectColor(int color1, int color2, uint8_t out[3]);
// A uniform point in the box mins..maxs.
void CL_RandomInBox(const float mins[3], const float maxs[3], float out[3]);
// A uniform point in the unit ball.
void CL_RandomInUnitBall(float out[3]);
