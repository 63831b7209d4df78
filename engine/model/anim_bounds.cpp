// Bounds of an animated mesh over every one of its poses.
#include <cmath>
#include <cstring>
#include "core/mem.h"
#include "model/model_animated.h"

// Measures loading_model over all its poses and stores its boxes and radius. Each pose is run
// through PoseVertices at full weight into a temporary buffer, so that slot, the counts and the
// pose data must be set up first; without them every bound is zero. The yaw box is sized by the
// farthest horizontal distance from the origin and the rotated box by the farthest full distance,
// so they hold at any turn.
void Mod_Alias_CalculateBoundingBox() {
  Model* model = loading_model;
  for (int c = 0; c < 3; c++) model->box_mins[c] = model->box_maxs[c] = 0;
  double yawradius2 = 0, radius2 = 0;
  int64_t vertices = model->vertex_count;
  if (vertices > 0 && model->pose_count > 0 && model->PoseVertices) {
    float* positions =
        static_cast<float*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(vertices) * 3 * sizeof(float)));
    bool first = true;
    for (int32_t p = 0; p < model->pose_count; p++) {
      FrameBlend blend[MAX_FRAMEBLENDS] = {};
      blend[0].subframe = p;
      blend[0].lerp = 1;
      model->PoseVertices(model, blend, nullptr, positions, nullptr, nullptr, nullptr);
      for (int64_t v = 0; v < vertices; v++) {
        const float* x = positions + v * 3;
        for (int c = 0; c < 3; c++) {
          // The first vertex of the first pose seeds the box; otherwise the zeros set above would
          // pull the origin into it.
          if (first || x[c] < model->box_mins[c]) model->box_mins[c] = x[c];
          if (first || x[c] > model->box_maxs[c]) model->box_maxs[c] = x[c];
        }
        first = false;
        // A vertex at (3, 4, 12) gives 25 and 169, so a yaw radius of 5 and a radius of 13.
        double xy = static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1];
        double xyz = xy + static_cast<double>(x[2]) * x[2];
        if (xy > yawradius2) yawradius2 = xy;
        if (xyz > radius2) radius2 = xyz;
      }
    }
    MEM_FREE(positions);
  }
  float yawradius = static_cast<float>(std::sqrt(yawradius2));
  float radius = static_cast<float>(std::sqrt(radius2));
  model->yaw_box_mins[0] = model->yaw_box_mins[1] = -yawradius;
  model->yaw_box_maxs[0] = model->yaw_box_maxs[1] = yawradius;
  model->yaw_box_mins[2] = model->box_mins[2];
  model->yaw_box_maxs[2] = model->box_maxs[2];
  for (int c = 0; c < 3; c++) {
    model->rotated_box_mins[c] = -radius;
    model->rotated_box_maxs[c] = radius;
  }
  model->radius = radius;
  model->radius_squared = radius * radius;
}
