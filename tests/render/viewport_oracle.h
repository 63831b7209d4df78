// Perspective view and projection matrices of a camera, computed by numpy
// from its origin, angles, horizontal field of view and window size: the
// view rows are minus left, up and minus forward (GL's right, up and back),
// the projection is the symmetric frustum of the two tangents.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/matrix.h"
#include "core/python_oracle.h"

struct ViewCase {
  float origin[3];
  float angles[3];  // pitch, yaw, roll
  float fov;        // horizontal, degrees
  int width, height;
  float znear, zfar;
};

// The camera and the frustum tangents the engine is given for a case.
inline void ViewCase_Camera(const ViewCase& c, Matrix4* camera, float* frustumx, float* frustumy) {
  Matrix4_CreateFromOriginAnglesScale(camera, c.origin[0], c.origin[1], c.origin[2], c.angles[0], c.angles[1],
                                      c.angles[2], 1);
  *frustumx = std::tan(c.fov * static_cast<float>(M_PI) / 360.0f);
  *frustumy = *frustumx * c.height / c.width;
}

// Per case 32 numbers: the view matrix then the projection, row by row.
inline std::vector<std::vector<double>> ViewCase_Numpy(const std::vector<ViewCase>& cases) {
  std::string script = std::string("import numpy as np\n") + kPythonNumpyFrame + R"PY(
def matrices(o, a, fov, w, h, n, f):
    r = frame(*a)
    fwd, left, up = r[:, 0], r[:, 1], r[:, 2]
    view = np.eye(4)
    view[:3, :3] = np.vstack([-left, up, -fwd])
    view[:3, 3] = -view[:3, :3] @ np.array(o)
    tx = np.tan(np.radians(fov) / 2)
    ty = tx * h / w
    proj = np.zeros((4, 4))
    proj[0, 0], proj[1, 1] = 1 / tx, 1 / ty
    proj[2, 2], proj[2, 3] = -(f + n) / (f - n), -2 * f * n / (f - n)
    proj[3, 2] = -1
    return list(view.ravel()) + list(proj.ravel())
)PY";
  for (const ViewCase& c : cases) {
    char line[512];
    snprintf(line, sizeof(line),
             "print(' '.join(repr(float(x)) for x in matrices((%g,%g,%g),(%g,%g,%g),%g,%d,%d,%g,%g)))\n", c.origin[0],
             c.origin[1], c.origin[2], c.angles[0], c.angles[1], c.angles[2], c.fov, c.width, c.height, c.znear,
             c.zfar);
    script += line;
  }
  bool ok = false;
  std::string out = RunPython(script, &ok);
  EXPECT_TRUE(ok) << script;
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(out)) rows.push_back(ParseNumbers(line));
  return rows;
}

// Row-major 16 values of a matrix, or of a column-major GL array.
inline std::vector<double> ViewCase_Rows(const Matrix4& m) {
  std::vector<double> rows;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) rows.push_back(m.m[r][c]);
  return rows;
}
inline std::vector<double> ViewCase_RowsOfColumnMajor(const float* a) {
  std::vector<double> rows;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) rows.push_back(a[c * 4 + r]);
  return rows;
}

inline void ViewCase_ExpectNear(const std::vector<double>& got, const double* want, double tolerance,
                                const std::string& what) {
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; i++)
    EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " element " << i;
}

inline const std::vector<ViewCase>& ViewCase_Table() {
  static const std::vector<ViewCase> cases = {
      {{0, 0, 0}, {0, 0, 0}, 90, 640, 480, 4, 32768},
      {{100, -250, 48}, {15, 135, -10}, 110, 1024, 768, 1, 4096},
      {{-3000.5f, 12, -700}, {-60, -30, 45}, 60, 800, 600, 0.5f, 65536},
      {{5, 5, 5}, {89, 270, 0}, 30, 320, 240, 2, 100},
  };
  return cases;
}
