// The light scissor: the window rectangle a light's cull box covers,
// clipped at the view's near plane.
#include "render/r_shadow.h"
#include "render/render.h"

int r_shadow_lightscissor[4];

namespace {
constexpr int BOX_EDGES[12][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 5}, {4, 6},
                                  {5, 7}, {6, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// A projected window coordinate truncated toward zero, first kept as a float
// within a range far past any window (NaN at its low end), so that neither
// the conversion nor the sums after it can go out of range.
int TruncatedPixel(float v) {
  constexpr float kLimit = 16777216.0f;
  if (!(v > -kLimit)) return -16777216;
  return v < kLimit ? static_cast<int>(v) : 16777216;
}
}  // namespace

void R_Shadow_ViewScissor(int scissor[4]) {
  // The view's 3D viewport already counts y from the window bottom.
  const Viewport& viewport = r_view.view.viewport;
  scissor[0] = viewport.x;
  scissor[1] = viewport.y;
  scissor[2] = viewport.width;
  scissor[3] = viewport.height;
}

int R_Shadow_ComputeLightScissor(const float mins[3], const float maxs[3]) {
  const ViewDef& view = r_view.view;
  const float* eye = view.origin;
  if (eye[0] >= mins[0] && eye[0] <= maxs[0] && eye[1] >= mins[1] && eye[1] <= maxs[1] && eye[2] >= mins[2] &&
      eye[2] <= maxs[2])
    return 0;

  const Plane& nearplane = view.frustum[4];
  float corners[8][3], dist[8];
  float vertices[8 + 12][3];
  int count = 0;
  for (int i = 0; i < 8; i++) {
    corners[i][0] = (i & 1) ? maxs[0] : mins[0];
    corners[i][1] = (i & 2) ? maxs[1] : mins[1];
    corners[i][2] = (i & 4) ? maxs[2] : mins[2];
    dist[i] = nearplane.dist - (nearplane.normal[0] * corners[i][0] + nearplane.normal[1] * corners[i][1] +
                                nearplane.normal[2] * corners[i][2]);
    if (dist[i] <= 0) {
      for (int k = 0; k < 3; k++) vertices[count][k] = corners[i][k];
      count++;
    }
  }
  if (count > 0 && count < 8) {
    for (const auto& edge : BOX_EDGES) {
      const int j = edge[0], k = edge[1];
      if ((dist[j] > 0) == (dist[k] > 0)) continue;
      const float f = dist[j] / (dist[j] - dist[k]);
      for (int c = 0; c < 3; c++) vertices[count][c] = corners[j][c] + (corners[k][c] - corners[j][c]) * f;
      count++;
    }
  }
  if (count == 0) return 1;

  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < count; i++) {
    const float in[4] = {vertices[i][0], vertices[i][1], vertices[i][2], 1};
    float out[3];
    R_View_ProjectToScreen(&view.viewport, in, out);
    if (i == 0 || out[0] < x1) x1 = out[0];
    if (i == 0 || out[0] > x2) x2 = out[0];
    if (i == 0 || out[1] < y1) y1 = out[1];
    if (i == 0 || out[1] > y2) y2 = out[1];
  }

  int viewrect[4];
  R_Shadow_ViewScissor(viewrect);
  int left = TruncatedPixel(x1 - 1), right = TruncatedPixel(x2 + 1);
  if (left < viewrect[0]) left = viewrect[0];
  if (right > viewrect[0] + viewrect[2]) right = viewrect[0] + viewrect[2];
  if (right <= left) return 1;
  // The projection's rows grow downward from the viewport's own top; for a
  // view spanning the window height this is the window height.
  const int height = viewrect[1] * 2 + viewrect[3];
  int bottom = height - TruncatedPixel(y2 - 1), top = height - TruncatedPixel(y1 + 1);
  if (bottom < viewrect[1]) bottom = viewrect[1];
  if (top > viewrect[1] + viewrect[3]) top = viewrect[1] + viewrect[3];
  if (top <= bottom) return 1;

  r_shadow_lightscissor[0] = left;
  r_shadow_lightscissor[1] = bottom;
  r_shadow_lightscissor[2] = right - left;
  r_shadow_lightscissor[3] = top - bottom;
  r_view.stats.lights_scissored++;
  return 0;
}
