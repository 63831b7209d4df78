// One 3D view in the fixed order of its stages: the per-frame reset, the
// view set-up, the optional high-dynamic-range pre-pass, visibility, water
// views, the scene stages and the final full-screen pass. The scene store
// keeps the client's and the menu's scenes apart.
#include <cstring>
#include "render/render_local.h"

RenderView r_view;
int r_texture_frame;

static struct {
  RenderScene stored[2];  // by scene type
  int live;               // type of the scene in r_view.scene
} r_scenes;

void R_SwitchScene(int type) {
  if (type == r_scenes.live) return;
  r_scenes.stored[r_scenes.live] = r_view.scene;
  r_scenes.live = type;
  r_view.scene = r_scenes.stored[type];
}

RenderScene* R_ScenePointer(int type) { return type == r_scenes.live ? &r_view.scene : &r_scenes.stored[type]; }
