// A world model of axis-aligned boxes for the client's trace and prediction
// tests, traced through the Model slots with the collision code's own box
// brushes, and a brush model that is one solid box of its bounds.
#pragma once
#include <cstring>
#include <vector>
#include "model/collision.h"
#include "model/model.h"

// Routes the trace functions of a Model to sweeps against axis-aligned boxes. A point trace
// becomes a line with equal ends, a line becomes a box of zero size, and both the world and the
// brush forms end in one shared sweep. World traces read the shared box list at call time, so a
// test may add boxes after the model is made; brush traces read the bounds of the model passed in.
// The two Make functions clear a model and install the matching set.
struct ClBox {
  float mins[3], maxs[3];
  int contents;
};

// The boxes of the world; tests fill it before tracing.
inline std::vector<ClBox>& ClBoxWorld_Boxes() {
  // One list serves the whole program and keeps its contents from test to test, so each fixture
  // assigns it afresh.
  static std::vector<ClBox> boxes;
  return boxes;
}

inline void ClBoxWorld_Sweep(const ClBox* boxes, size_t count, TraceResult* trace, const float start[3],
                             const float mins[3], const float maxs[3], const float end[3], int mask) {
  // Only the mask is set here. Other fields stay as the caller passed them, so a count of zero
  // changes nothing else.
  trace->hitcontentsmask = mask;
  CollisionBoxBrush from, to;
  float a[3], b[3];
  // Corners are absolute: a start x of 0 with a half width of 16 spans -16 to 16, so a face at x
  // 92 stops the box's origin at 76.
  for (int c = 0; c < 3; c++) a[c] = start[c] + mins[c], b[c] = start[c] + maxs[c];
  Collision_BoxBrush(&from, a, b, 0, 0, nullptr);
  for (int c = 0; c < 3; c++) a[c] = end[c] + mins[c], b[c] = end[c] + maxs[c];
  Collision_BoxBrush(&to, a, b, 0, 0, nullptr);
  for (size_t i = 0; i < count; i++) {
    CollisionBoxBrush target;
    Collision_BoxBrush(&target, boxes[i].mins, boxes[i].maxs, boxes[i].contents, 0, nullptr);
    // The target is given as both its start and end brush because it stands still during the
    // sweep.
    Collision_TraceBrushBrushFloat(trace, &from.brush, &to.brush, &target.brush, &target.brush);
  }
}

inline void ClBoxWorld_TraceBox(Model*, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                                const float mins[3], const float maxs[3], const float end[3], int mask) {
  ClBoxWorld_Sweep(ClBoxWorld_Boxes().data(), ClBoxWorld_Boxes().size(), trace, start, mins, maxs, end, mask);
}
inline void ClBoxWorld_TraceLine(Model* m, const FrameBlend* f, const Skeleton* s, TraceResult* trace,
                                 const float start[3], const float end[3], int mask) {
  static const float zero[3] = {0, 0, 0};
  ClBoxWorld_TraceBox(m, f, s, trace, start, zero, zero, end, mask);
}
inline void ClBoxWorld_TracePoint(Model* m, const FrameBlend* f, const Skeleton* s, TraceResult* trace,
                                  const float point[3], int mask) {
  ClBoxWorld_TraceLine(m, f, s, trace, point, point, mask);
}
inline int ClBoxWorld_Contents(Model*, int, const float p[3]) {
  int contents = 0;
  for (const ClBox& box : ClBoxWorld_Boxes()) {
    bool inside = true;
    // Faces count as inside, so a point exactly on a shared face collects the contents of both
    // boxes.
    for (int c = 0; c < 3; c++) inside = inside && p[c] >= box.mins[c] && p[c] <= box.maxs[c];
    if (inside) contents |= box.contents;
  }
  return contents;
}

// A brush model: one solid box of its own bounds.
inline void ClBoxWorld_ModelBox(Model* m, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                                const float mins[3], const float maxs[3], const float end[3], int mask) {
  // Bounds are read on each trace, so changing them on the model moves its faces too.
  ClBox box = {{m->box_mins[0], m->box_mins[1], m->box_mins[2]}, {m->box_maxs[0], m->box_maxs[1], m->box_maxs[2]},
               SUPERCONTENTS_SOLID};
  ClBoxWorld_Sweep(&box, 1, trace, start, mins, maxs, end, mask);
}
inline void ClBoxWorld_ModelLine(Model* m, const FrameBlend* f, const Skeleton* s, TraceResult* trace,
                                 const float start[3], const float end[3], int mask) {
  static const float zero[3] = {0, 0, 0};
  ClBoxWorld_ModelBox(m, f, s, trace, start, zero, zero, end, mask);
}
inline void ClBoxWorld_ModelPoint(Model* m, const FrameBlend* f, const Skeleton* s, TraceResult* trace,
                                  const float point[3], int mask) {
  ClBoxWorld_ModelLine(m, f, s, trace, point, point, mask);
}

inline void ClBoxWorld_MakeWorld(Model* world, float half) {
  memset(world, 0, sizeof(*world));
  strcpy(world->name, "maps/boxes.bsp");
  world->type = MODEL_M1BSP;
  world->TraceMovingBox = ClBoxWorld_TraceBox;
  world->TraceMovingLine = ClBoxWorld_TraceLine;
  world->TraceMovingPoint = ClBoxWorld_TracePoint;
  world->ContentsAtPoint = ClBoxWorld_Contents;
  // Only the model's bounds come from half; the solid boxes have to be put in the list separately.
  for (int c = 0; c < 3; c++) world->box_mins[c] = -half, world->box_maxs[c] = half;
}

inline void ClBoxWorld_MakeBrush(Model* model, const char* name, const float mins[3], const float maxs[3]) {
  memset(model, 0, sizeof(*model));
  strcpy(model->name, name);
  model->type = MODEL_M1BSP;
  model->TraceMovingBox = ClBoxWorld_ModelBox;
  model->TraceMovingLine = ClBoxWorld_ModelLine;
  model->TraceMovingPoint = ClBoxWorld_ModelPoint;
  for (int c = 0; c < 3; c++) {
    // All three sets of bounds get the same values, so turning the entity does not enlarge them.
    model->box_mins[c] = model->yaw_box_mins[c] = model->rotated_box_mins[c] = mins[c];
    model->box_maxs[c] = model->yaw_box_maxs[c] = model->rotated_box_maxs[c] = maxs[c];
  }
}
