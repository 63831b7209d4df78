// Debug geometry of the scene stages (location and entity boxes, the marker
// of an entity without a drawable model) and the camera-facing quad corners
// that sprites, beams, particles, coronas and the light editor share.
#pragma once

struct RenderEntity;
struct RenderLight;

// Mesh-queue callback for one location node (the entity pointer); list entry
// 0 is the location's number, -1 for the one nearest to the player.
void R_DrawLocBoxCallback(const RenderEntity* entity, const RenderLight* light, int count, const int* list);
// One translucent box in world space.
void R_DrawBBoxes(const float mins[3], const float maxs[3], float red, float green, float blue, float alpha);
// Mesh-queue callback; the list holds server edict numbers.
void R_DrawEntityBBoxesCallback(const RenderEntity* entity, const RenderLight* light, int count, const int* list);
// The octahedron marker of one entity; called directly or from the mesh queue.
void R_DrawNoModelCallback(const RenderEntity* entity, const RenderLight* light, int count, const int* list);

// out: 4 corners of the quad of half-width w along start..end facing the
// view origin (start + a w, start - a w, end - b w, end + b w).
void R_CalcBeamQuad(float out[12], const float start[3], const float end[3], float w);
// out: o + left l2 + up u1, o + left l2 + up u2, o + left l1 + up u2,
// o + left l1 + up u1.
void R_CalcSpriteQuad(float out[12], const float origin[3], const float left[3], const float up[3], float l1,
                      float l2, float u1, float u2);
