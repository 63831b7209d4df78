// The renderer's effect drawers: caller-given geometry with one skin frame,
// sprites, lightning beams and explosion shells.
#pragma once
#include <cstdint>

struct Matrix4;
struct ModelTexture;
struct RenderEntity;
struct RenderLight;
struct SkinFrame;

// Draws part of the geometry set by RSurf_UseCustomEntity as one surface
// through the texture layers of the render path: with a skin frame (none:
// the missing-texture image), a texture matrix (null: identity) and material
// flags (MF_USERSURFACE and MF_WALL are added), or with an existing texture
// record, whose fields are left as they are.
void R_DrawUserSurface(SkinFrame* skinframe, const Matrix4* texmatrix, uint32_t materialflags, int firstvertex,
                       int vertexcount, int firsttriangle, int trianglecount, bool write_depth, bool prepass);
void R_DrawUserSurfaceTexture(ModelTexture* texture, int firstvertex, int vertexcount, int firsttriangle,
                              int trianglecount, bool write_depth, bool prepass);

// Sprite models: the model's Render slot and the mesh-queue callback.
void R_QueueSprite(RenderEntity* entity);
void R_SpriteSetup(const RenderEntity* entity, const RenderLight* light, int count, const int* surfacelist);

// Lightning beams: the mesh-queue callback of R_QueueLightningBeams.
void R_LightningBeams_DrawBatch(const RenderEntity* entity, const RenderLight* light, int count,
                                const int* surfacelist);

// Explosion shells: 64 slots; a spawn with every slot taken does nothing.
enum : int { EXPLOSION_SHELLS = 64, EXPLOSION_VERTICES = 81, EXPLOSION_TRIANGLES = 128 };
struct ExplosionShell {
  double starttime, endtime, time;  // time: of the last update
  float alpha;                      // 0: free slot
  float fade;                       // alpha per second
  float origin[3];
  float vert[EXPLOSION_VERTICES][3];
  float vertvel[EXPLOSION_VERTICES][3];
  bool clipping;
};
extern ExplosionShell r_explosions[EXPLOSION_SHELLS];
extern int r_explosion_count;  // one past the highest slot in use
void R_SpawnExplosionShell(const float origin[3]);
void R_DrawExplosionBatch(const RenderEntity* entity, const RenderLight* light, int count, const int* surfacelist);
