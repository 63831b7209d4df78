// Viewport builders against numpy and against their own geometry: the
// perspective view and projection of a camera table, mirroring, ortho,
// cube and shadow-map sides, the infinite far plane, the oblique near
// plane, projection to the window, and the model matrix uploads.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "render/gl_backend.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"
#include "viewport_oracle.h"

namespace {
// Builds viewports with the R_View_Make functions and checks them in two ways: by reading their
// matrices and window rectangle, and by pushing chosen world points through view and projection to
// see where they land. The later steps hand a viewport to R_View_Apply, then look at the cull
// face, the matrix loads and the GL calls that the recorder kept. Each test starts on a new
// recording backend with an identity camera. Mirroring, the face flip and the shader hook are
// globals, so TearDown puts them back or they would leak into the next test.
class Viewports : public ::testing::Test {
 protected:
  void SetUp() override {
    GLRecorder_StartBackend(1);
    Matrix4_CreateIdentity(&identity);
  }
  void TearDown() override {
    Cvar_SetQuick(&v_flipped, "0");
    GL_SetCullFaceFlip(false);
    r_shader_set_matrices = nullptr;
    GLRecorder_Stop();
  }
  Matrix4 identity;
};

// Clip-space point of a world point through a viewport.
void Clip(const Viewport& v, const float world[3], float clip[4]) {
  const float in[4] = {world[0], world[1], world[2], 1};
  float eye[4];
  // View first, then projection. The result is not divided by w, so callers can test the sign of
  // clip[3] and compare against -w themselves.
  Matrix4_Transform4(&v.viewmatrix, in, eye);
  Matrix4_Transform4(&v.projectmatrix, eye, clip);
}

// Callers read only entries 0 and 10, which lie on the diagonal and so are the same in row and
// column order.
std::vector<float> Projection(const Viewport& v) {
  float m[16];
  Matrix4_ToArrayFloatTransposed(&v.projectmatrix, m);
  return std::vector<float>(m, m + 16);
}

std::vector<double> last_mvp, last_mv;
// Stands in for the shader's matrix upload. It turns the column-major input into rows, so that it
// compares directly with ViewCase_Rows.
void RecordShaderMatrices(const float* mvp, const float* mv) {
  last_mvp = ViewCase_RowsOfColumnMajor(mvp);
  last_mv = ViewCase_RowsOfColumnMajor(mv);
}
}  // namespace

TEST_F(Viewports, PerspectiveMatricesEqualNumpy) {
  const std::vector<ViewCase>& cases = ViewCase_Table();
  std::vector<std::vector<double>> want = ViewCase_Numpy(cases);
  // Fatal, because the loop indexes want by case number.
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const ViewCase& c = cases[i];
    Matrix4 camera;
    float fx, fy;
    ViewCase_Camera(c, &camera, &fx, &fy);
    Viewport v;
    R_View_MakePerspective(&v, &camera, 0, 0, c.width, c.height, fx, fy, c.znear, c.zfar, nullptr);
    ViewCase_ExpectNear(ViewCase_Rows(v.viewmatrix), want[i].data(), 2e-5, "view " + std::to_string(i));
    // Each numpy row holds 16 view numbers followed by 16 projection numbers, hence the offset.
    ViewCase_ExpectNear(ViewCase_Rows(v.projectmatrix), want[i].data() + 16, 2e-5, "projection " + std::to_string(i));
    EXPECT_EQ(v.type, VIEWPORT_PERSPECTIVE);
    EXPECT_EQ(v.depth, 1);
    // With near 1 and far 1000 this would be -1000 / 999, about -1.001.
    EXPECT_FLOAT_EQ(v.screentodepth[0], -c.zfar / (c.zfar - c.znear));
    // The forward point at the near distance lands in the window's centre.
    float forward[3], left[3], up[3], origin[3];
    Matrix4_ToVectors(&camera, forward, left, up, origin);
    const float point[4] = {origin[0] + forward[0] * c.znear, origin[1] + forward[1] * c.znear,
                            origin[2] + forward[2] * c.znear, 1};
    float screen[3];
    R_View_ProjectToScreen(&v, point, screen);
    EXPECT_NEAR(screen[0], c.width / 2.0f, 1e-2f) << i;
    EXPECT_NEAR(screen[1], c.height / 2.0f, 1e-2f) << i;
    EXPECT_NEAR(screen[2], 0, 1e-3f) << "on the near plane " << i;
  }
}

TEST_F(Viewports, FlippedPerspectiveMirrorsAndCullsTheOtherFacesOrthoDoesNeither) {
  Viewport plain, flipped, ortho;
  R_View_MakePerspective(&plain, &identity, 0, 0, 640, 480, 1, 0.75f, 1, 1000, nullptr);
  // The setting is read while a viewport is built, so plain keeps its normal projection and
  // flipped gets the mirrored one.
  Cvar_SetQuick(&v_flipped, "1");
  R_View_MakePerspective(&flipped, &identity, 0, 0, 640, 480, 1, 0.75f, 1, 1000, nullptr);
  EXPECT_FLOAT_EQ(Projection(flipped)[0], -Projection(plain)[0]);
  // Built while v_flipped is still 1: the positive x scale shows that ortho ignores the setting.
  R_View_MakeOrtho(&ortho, &identity, 0, 0, 640, 480, 0, 0, 640, 480, -10, 100, nullptr);
  EXPECT_FLOAT_EQ(Projection(ortho)[0], 2.0f / 640);

  GL_SetCullFace(GL_FRONT);
  R_View_Apply(&ortho);
  EXPECT_EQ(gl_state.cullface, int(GL_FRONT));
  R_View_Apply(&flipped);
  EXPECT_EQ(gl_state.cullface, int(GL_BACK)) << "the mirrored view swaps the face at once";
  GLRecorder_Clear();
  // Under the mirrored view a request for GL_FRONT means GL_BACK, which is already set, so no GL
  // call may follow.
  GL_SetCullFace(GL_FRONT);
  EXPECT_EQ(GLRecorder_Text(), "");
  R_View_Apply(&ortho);
  EXPECT_EQ(gl_state.cullface, int(GL_FRONT));
}

TEST_F(Viewports, OrthoMapsItsRectangleAndCarriesNoAxisChange) {
  Viewport v;
  R_View_MakeOrtho(&v, &identity, 10, 20, 640, 480, 0, 0, 320, 240, -10, 100, nullptr);
  const float corner[4] = {320, 240, 0, 1}, origin[4] = {0, 0, 0, 1};
  float a[3], b[3];
  R_View_ProjectToScreen(&v, corner, a);
  R_View_ProjectToScreen(&v, origin, b);
  // Top 0 is the top of the window, whose rows count from the top.
  EXPECT_FLOAT_EQ(a[0], 10 + 640);
  // The 320 x 240 rectangle fills a 640 x 480 window at (10, 20), so its far corner lands at (650,
  // 500).
  EXPECT_FLOAT_EQ(a[1], 20 + 480);
  EXPECT_FLOAT_EQ(b[0], 10);
  EXPECT_FLOAT_EQ(b[1], 20);
  // Tolerance 0: an identity camera must give exactly the identity view.
  ViewCase_ExpectNear(ViewCase_Rows(v.viewmatrix), ViewCase_Rows(identity).data(), 0, "view");
}

TEST_F(Viewports, CubeAndRectangleSidesLookAlongTheAxes) {
  Matrix4 camera;
  Matrix4_CreateTranslate(&camera, 100, 200, 300);
  // Indexed by side number: even sides look along the positive axis, odd ones along the negative.
  const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int side = 0; side < 6; side++) {
    Viewport cube, rect;
    R_View_MakeCubeSide(&cube, &camera, side, 256, 1, 1000, nullptr);
    R_View_MakeRectSide(&rect, &camera, side, 512, 8, 1, 1000, nullptr);
    EXPECT_EQ(cube.x, 0);
    EXPECT_EQ(cube.width, 256);
    // The sides are packed two across and three down: side 3 starts at (512, 512).
    EXPECT_EQ(rect.x, (side & 1) * 512);
    EXPECT_EQ(rect.y, (side >> 1) * 512);
    // The border of 8 narrows the image within its 512 square: (512 - 8) / 512 = 0.984375.
    EXPECT_FLOAT_EQ(Projection(rect)[0], 504.0f / 512);
    EXPECT_EQ(cube.screentodepth[0], 0);
    for (const Viewport* v : {&cube, &rect}) {
      // A point ahead along the side's axis is at the image centre, in front.
      const float ahead[3] = {100 + axes[side][0] * 50, 200 + axes[side][1] * 50, 300 + axes[side][2] * 50};
      float clip[4];
      Clip(*v, ahead, clip);
      EXPECT_NEAR(clip[0] / clip[3], 0, 1e-5f) << side;
      EXPECT_NEAR(clip[1] / clip[3], 0, 1e-5f) << side;
      EXPECT_GT(clip[3], 0) << side;
      EXPECT_LT(std::fabs(clip[2] / clip[3]), 1) << side;
    }
  }
  Viewport last;
  R_View_MakeRectSide(&last, &camera, 5, 512, 0, 1, 1000, nullptr);
  EXPECT_EQ(last.x, 512);
  EXPECT_EQ(last.y, 1024);
}

TEST_F(Viewports, InfiniteFarPlaneKeepsFarPointsJustInside) {
  Viewport v;
  R_View_MakeInfinitePerspective(&v, &identity, 0, 0, 640, 480, 1, 0.75f, 1, nullptr);
  // An identity camera looks along +x, so this point is straight ahead.
  const float far[4] = {1e30f, 0, 0, 1};
  float screen[3];
  R_View_ProjectToScreen(&v, far, screen);
  EXPECT_LT(screen[2], 1.0f);
  EXPECT_GT(screen[2], 0.999f);
  uint32_t bits;
  float m10 = Projection(v)[10];
  memcpy(&bits, &m10, 4);
  // Compared as bits because EXPECT_FLOAT_EQ tolerates a few float steps and would accept -1
  // itself. This value is two steps short of -1, and the one below is one step short; that gap
  // keeps far depth under 1.
  EXPECT_EQ(bits, 0xBF7FFFFEu);
  memcpy(&bits, &v.screentodepth[0], 4);
  EXPECT_EQ(bits, 0xBF7FFFFFu);
}

TEST_F(Viewports, ObliqueNearPlaneClipsAtTheGivenPlane) {
  Matrix4 camera;
  Matrix4_CreateFromOriginAnglesScale(&camera, 0, 0, 64, 20, 30, 0, 1);
  // Normal first, then distance: points with z above 16 are on the kept side.
  const float plane[4] = {0, 0, 1, 16};  // the water surface z = 16, below the eye
  Viewport v;
  R_View_MakePerspective(&v, &camera, 0, 0, 640, 480, 1, 0.75f, 4, 4096, plane);
  const float onplane[2][3] = {{300, 150, 16}, {500, 100, 16}};
  for (const float* p : onplane) {
    float clip[4];
    Clip(v, p, clip);
    EXPECT_NEAR(clip[2] / clip[3], -1, 1e-3f) << "a point on the plane lies on the near plane";
  }
  const float above[3] = {300, 150, 40}, below[3] = {300, 150, 0};
  float a[4], b[4];
  Clip(v, above, a);
  Clip(v, below, b);
  EXPECT_GT(a[2] / a[3], -1);
  // This is GL's near clip test, z < -w, written without a division.
  EXPECT_LT(b[2], -b[3]) << "points past the plane are clipped";
}

TEST_F(Viewports, ModelMatrixUploadsOnlyOnAChangeOrAfterAViewport) {
  Viewport v;
  R_View_MakePerspective(&v, &identity, 0, 0, 640, 480, 1, 0.75f, 1, 1000, nullptr);
  R_View_Apply(&v);
  EXPECT_EQ(GLRecorder_Named("glLoadMatrixf").size(), 2u) << "projection, then model-view";
  GLRecorder_Clear();
  Matrix4 model;
  Matrix4_CreateTranslate(&model, 1, 2, 3);
  R_SetEntityMatrix(&model);
  // The repeated call must be dropped, leaving one load for the two calls.
  R_SetEntityMatrix(&model);
  EXPECT_EQ(GLRecorder_Named("glLoadMatrixf").size(), 1u);
  Matrix4 want;
  Matrix4_Concat(&want, &v.viewmatrix, &model);
  // gl_modelviewmatrix is view times model, in that order, and must match to the byte.
  EXPECT_EQ(memcmp(&gl_modelviewmatrix, &want, sizeof(Matrix4)), 0);
  R_View_Apply(&v);
  GLRecorder_Clear();
  R_SetEntityMatrix(&model);
  EXPECT_EQ(GLRecorder_Text(), "") << "R_View_Apply reloaded it with the same model matrix";

  // The shader path sets the program's matrices before the fixed-function load.
  GLRecorder_StartBackend(2);
  r_shader_set_matrices = RecordShaderMatrices;
  // Emptied so that only the following R_View_Apply can supply the matrices compared below.
  last_mvp.clear();
  R_View_Apply(&v);
  Matrix4 mvp;
  Matrix4_Concat(&mvp, &v.projectmatrix, &want);
  // want still includes the translation set earlier, so the entity matrix has to survive both the
  // backend restart and the new viewport.
  ViewCase_ExpectNear(last_mv, ViewCase_Rows(want).data(), 1e-6, "model-view");
  ViewCase_ExpectNear(last_mvp, ViewCase_Rows(mvp).data(), 1e-6, "model-view-projection");
}
