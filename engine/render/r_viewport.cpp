// Viewports: the builders of orthographic, perspective, infinite-perspective
// and cube or shadow-map side views, the oblique near plane, making one
// current, projecting points through it, and the model matrix on top.
// Matrices are written as OpenGL column-major arrays and stored as Matrix4.
#include <cassert>
#include <cstring>
#include "render/gl_backend.h"

// Turns a camera, a pixel rectangle and a frustum into a Viewport holding a world-to-eye and an
// eye-to-clip matrix, and makes one current. A builder clears the struct, sets rectangle and view
// matrix, then fills a float[16] that may be bent to a near plane before it is stored. Applying a
// viewport copies it into these globals, where the model matrix is combined with it into the
// products that shaders and fixed-function GL receive. Those products are cached, so a change of
// view or projection has to mark them stale.
Viewport gl_viewport;
Matrix4 gl_viewmatrix, gl_projectionmatrix, gl_modelmatrix, gl_modelviewmatrix, gl_modelviewprojectionmatrix;
float gl_modelview16f[16], gl_modelviewprojection16f[16];
// Set by R_View_Apply when view or projection changes, so that R_SetEntityMatrix rebuilds the
// products even if the model matrix is the same as before.
bool gl_modelmatrixchanged;

// Sides 0..5 look along world +X, -X, +Y, -Y, +Z, -Z; the rectangle sides
// are turned so that the packed shadow map reads the same way throughout.
static const float r_view_cubeside[6][16] = {
    {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1},   {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1},  {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
};
// Each group of four is the eye-space image of one world axis. Side 0 sends X to (0, 0, -1),
// straight ahead, and side 5 is the identity because the eye already looks down -Z. Side 1 is a
// mirror, not a rotation, so triangle winding comes out reversed there.
static const float r_view_rectside[6][16] = {
    {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
};

static void R_View_Begin(Viewport* v, const Matrix4* camera, int type) {
  // Clearing comes first, so camera must not point into *v, and fields that a builder leaves
  // alone, such as screentodepth for cube sides, stay zero.
  memset(v, 0, sizeof(*v));
  v->type = type;
  v->cameramatrix = *camera;
}

static void R_View_SetRect(Viewport* v, int x, int y, int width, int height) {
  v->x = x;
  v->y = y;
  v->z = 0;
  v->width = width;
  v->height = height;
  v->depth = 1;
}

static void R_View_FinishProjection(Viewport* v, float m[16], const float* nearplane) {
  if (nearplane) R_View_ApplyNearClipPlane(v, m, nearplane[0], nearplane[1], nearplane[2], nearplane[3]);
  Matrix4_FromArrayFloatTransposed(&v->projectmatrix, m);
}

// Engine axes (X forward, Y left, Z up) to GL eye axes (X right, Y up, looking down -Z).
static void R_View_PerspectiveViewMatrix(Viewport* v, const Matrix4* camera) {
  Matrix4 basis, inverse;
  Matrix4_CreateRotate(&basis, -90, 1, 0, 0);
  Matrix4_ConcatRotate(&basis, 90, 0, 0, 1);
  Matrix4_Invert_Full(&inverse, camera);
  Matrix4_Concat(&v->viewmatrix, &basis, &inverse);
}

static void R_View_BuildOrtho(Viewport* v, const Matrix4* camera, int x, int y, int width, int height, float left,
                              float top, float right, float bottom, float zNear, float zFar, const float* nearplane) {
  R_View_Begin(v, camera, VIEWPORT_ORTHO);
  R_View_SetRect(v, x, y, width, height);
  Matrix4_Invert_Full(&v->viewmatrix, camera);
  float m[16] = {};
  // With left 0 and right 640, m[0] is 0.003125 and m[12] is -1, so x 0 maps to -1 and x 640 to 1.
  // Opposite bounds must differ, or these divisions have no finite result.
  m[0] = 2 / (right - left);
  m[5] = 2 / (top - bottom);
  m[10] = -2 / (zFar - zNear);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(zFar + zNear) / (zFar - zNear);
  m[15] = 1;
  v->screentodepth[0] = -zFar / (zFar - zNear);
  v->screentodepth[1] = zFar * zNear / (zFar - zNear);
  R_View_FinishProjection(v, m, nearplane);
}

// The last orthographic views made, with what they were made from: a frame
// makes the same 2D view (and mostly the same 3D one) as the frame before.
namespace {
struct OrthoInputs {
  Matrix4 camera;
  int rect[4];
  float bounds[6];  // left, top, right, bottom, near, far
  float nearplane[4];
  bool has_nearplane;
};
struct OrthoView {
  OrthoInputs in;
  Viewport out;
};
OrthoView r_view_orthos[2];
int r_view_ortho_count, r_view_ortho_next;
}  // namespace

// Reuses one of two kept views when all inputs match. This holds only while R_View_BuildOrtho
// depends on its arguments alone; if it also read v_flipped, for one, stale views would come back.
void R_View_MakeOrtho(Viewport* v, const Matrix4* camera, int x, int y, int width, int height, float left, float top,
                      float right, float bottom, float zNear, float zFar, const float* nearplane) {
  OrthoInputs in;
  // Zeroes the padding too, since the whole struct goes through memcmp and stray bytes would make
  // equal inputs differ.
  memset(&in, 0, sizeof(in));
  in.camera = *camera;
  in.rect[0] = x, in.rect[1] = y, in.rect[2] = width, in.rect[3] = height;
  in.bounds[0] = left, in.bounds[1] = top, in.bounds[2] = right, in.bounds[3] = bottom;
  in.bounds[4] = zNear, in.bounds[5] = zFar;
  in.has_nearplane = nearplane != nullptr;
  if (nearplane) memcpy(in.nearplane, nearplane, sizeof(in.nearplane));
  // Compared bit for bit, so the view is the one the same numbers make.
  for (int i = 0; i < r_view_ortho_count; i++) {
    if (memcmp(&r_view_orthos[i].in, &in, sizeof(in))) continue;
    memcpy(v, &r_view_orthos[i].out, sizeof(*v));
    return;
  }
  R_View_BuildOrtho(v, camera, x, y, width, height, left, top, right, bottom, zNear, zFar, nearplane);
  OrthoView& kept = r_view_orthos[r_view_ortho_next];
  r_view_ortho_next = (r_view_ortho_next + 1) % 2;
  if (r_view_ortho_count < 2) r_view_ortho_count++;
  memcpy(&kept.in, &in, sizeof(in));  // padding included: it is compared
  memcpy(&kept.out, v, sizeof(*v));
}

void R_View_MakePerspective(Viewport* v, const Matrix4* camera, int x, int y, int width, int height, float frustumx,
                            float frustumy, float zNear, float zFar, const float* nearplane) {
  R_View_Begin(v, camera, VIEWPORT_PERSPECTIVE);
  R_View_SetRect(v, x, y, width, height);
  // A negative x scale mirrors the picture left to right and so reverses winding; R_View_Apply
  // flips the culled face for the same viewport types.
  if (v_flipped.integer) frustumx = -frustumx;
  float m[16] = {};
  m[0] = 1 / frustumx;
  m[5] = 1 / frustumy;
  m[10] = -(zFar + zNear) / (zFar - zNear);
  m[11] = -1;
  m[14] = -2 * zNear * zFar / (zFar - zNear);
  // Turns a depth value d in 0..1 into a distance as screentodepth[1] / -(d + screentodepth[0]).
  // Near 1 and far 3 give -1.5 and 1.5, so d 0 is 1.5 / 1.5 = 1 and d 1 is 1.5 / 0.5 = 3. It fits
  // the matrix as it is before an oblique near plane changes it.
  v->screentodepth[0] = -zFar / (zFar - zNear);
  v->screentodepth[1] = zFar * zNear / (zFar - zNear);
  R_View_PerspectiveViewMatrix(v, camera);
  R_View_FinishProjection(v, m, nearplane);
}

void R_View_MakeInfinitePerspective(Viewport* v, const Matrix4* camera, int x, int y, int width, int height,
                                    float frustumx, float frustumy, float zNear, const float* nearplane) {
  // 1 - 2^-23 keeps points at infinity just inside the clip volume.
  const float nudge = 1.0f - 1.0f / 8388608.0f;
  R_View_Begin(v, camera, VIEWPORT_INFINITEPERSPECTIVE);
  R_View_SetRect(v, x, y, width, height);
  if (v_flipped.integer) frustumx = -frustumx;
  float m[16] = {};
  m[0] = 1 / frustumx;
  m[5] = 1 / frustumy;
  // The limit of the finite form as zFar grows, times nudge. With zNear 1 the depth is -nudge at
  // distance 1, 0 at distance 2, and approaches nudge far away.
  m[10] = -nudge;
  m[11] = -1;
  m[14] = -2 * zNear * nudge;
  v->screentodepth[0] = -(1.0f - 1.0f / 16777216.0f);
  v->screentodepth[1] = zNear * nudge;
  R_View_PerspectiveViewMatrix(v, camera);
  R_View_FinishProjection(v, m, nearplane);
}

static int R_View_SideIndex(int side) {
  assert(side >= 0 && side < 6);
  return side >= 0 && side < 6 ? side : 0;
}

static void R_View_MakeSide(Viewport* v, const Matrix4* camera, const float sidematrix[16], float scale, float zNear,
                            float zFar, const float* nearplane) {
  Matrix4 side, inverse;
  Matrix4_FromArrayFloatTransposed(&side, sidematrix);
  Matrix4_Invert_Simple(&inverse, camera);
  Matrix4_Concat(&v->viewmatrix, &side, &inverse);
  float m[16] = {};
  m[0] = m[5] = scale;
  m[10] = -(zFar + zNear) / (zFar - zNear);
  m[11] = -1;
  m[14] = -2 * zNear * zFar / (zFar - zNear);
  R_View_FinishProjection(v, m, nearplane);
}

void R_View_MakeCubeSide(Viewport* v, const Matrix4* camera, int side, int size, float zNear, float zFar,
                         const float* nearplane) {
  R_View_Begin(v, camera, VIEWPORT_CUBESIDE);
  R_View_SetRect(v, 0, 0, size, size);
  R_View_MakeSide(v, camera, r_view_cubeside[R_View_SideIndex(side)], 1, zNear, zFar, nearplane);
}

void R_View_MakeRectSide(Viewport* v, const Matrix4* camera, int side, int size, int border, float zNear, float zFar,
                         const float* nearplane) {
  R_View_Begin(v, camera, VIEWPORT_CUBESIDE);
  R_View_SetRect(v, (side & 1) * size, (side >> 1) * size, size, size);
  // Shrinks each side's image by the border, so filtering does not bleed into a neighbour.
  float scale = static_cast<float>(size - border) / static_cast<float>(size);
  // With size 256 and border 4 the scale is 0.984375, which leaves 2 pixels on every edge around
  // the 90-degree image.
  R_View_MakeSide(v, camera, r_view_rectside[R_View_SideIndex(side)], scale, zNear, zFar, nearplane);
}

static float R_View_Sign(float value) { return value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f); }

// Rewrites the depth row of m in place so that the given world-space plane becomes the near plane,
// while x, y and w stay as they were. v->viewmatrix must be set before, as it carries the plane
// into eye space.
void R_View_ApplyNearClipPlane(const Viewport* v, float m[16], float normalx, float normaly, float normalz,
                               float dist) {
  const float normal[3] = {normalx, normaly, normalz};
  const float point[3] = {normalx * dist, normaly * dist, normalz * dist};
  float c[4], p[3];
  Matrix4_TransformVector(&v->viewmatrix, normal, c);
  Matrix4_TransformPoint(&v->viewmatrix, point, p);
  c[3] = -(p[0] * c[0] + p[1] * c[1] + p[2] * c[2]);
  // For a perspective m this is the far-plane corner on the side the normal points to, in eye
  // space up to a scale. With x and y scales 1, near 1 and far 3, m[10] is -2 and m[14] is -3, so
  // q[3] is 1/3 and the corner lies at z = -1 / (1/3) = -3.
  const float q[4] = {(R_View_Sign(c[0]) + m[8]) / m[0], (R_View_Sign(c[1]) + m[9]) / m[5], -1.0f,
                      (1.0f + m[10]) / m[14]};
  const float d = 2.0f / (c[0] * q[0] + c[1] * q[1] + c[2] * q[2] + c[3] * q[3]);
  m[2] = c[0] * d;
  m[6] = c[1] * d;
  // The new row is the scaled plane minus the w row (0, 0, -1, 0), hence the + 1. On the plane
  // itself clip z is then -w, the near limit, and at the corner q it is w.
  m[10] = c[2] * d + 1.0f;
  m[14] = c[3] * d;
}

void R_View_Apply(const Viewport* v) {
  gl_viewport = *v;
  CHECKGLERROR;
  glViewport(v->x, v->y, v->width, v->height);
  CHECKGLERROR;
  GL_SetCullFaceFlip(v_flipped.integer && (v->type == VIEWPORT_PERSPECTIVE || v->type == VIEWPORT_INFINITEPERSPECTIVE));
  gl_viewmatrix = v->viewmatrix;
  gl_projectionmatrix = v->projectmatrix;
  if (R_RenderPath >= RENDERPATH_FIXED && R_RenderPath <= RENDERPATH_SHADER) {
    float m[16];
    Matrix4_ToArrayFloatTransposed(&gl_projectionmatrix, m);
    glMatrixMode(GL_PROJECTION);
    CHECKGLERROR;
    glLoadMatrixf(m);
    CHECKGLERROR;
    // R_SetEntityMatrix loads into whichever matrix is selected, so modelview has to be left
    // current.
    glMatrixMode(GL_MODELVIEW);
    CHECKGLERROR;
  }
  gl_modelmatrixchanged = true;
  Matrix4 model = gl_modelmatrix;
  R_SetEntityMatrix(&model);
}

void R_View_ProjectToScreen(const Viewport* v, const float in[4], float out[3]) {
  float eye[4], clip[4];
  Matrix4_Transform4(&v->viewmatrix, in, eye);
  Matrix4_Transform4(&v->projectmatrix, eye, clip);
  const float iw = 1.0f / clip[3];
  out[0] = v->x + (clip[0] * iw + 1.0f) * v->width * 0.5f;
  // Counts down from the top: with y 0 and height 480, a clip position of 0.5 gives 480 - 360 =
  // 120.
  out[1] = v->y + v->height - (clip[1] * iw + 1.0f) * v->height * 0.5f;
  out[2] = v->z + (clip[2] * iw + 1.0f) * v->depth * 0.5f;
}

void R_SetEntityMatrix(const Matrix4* matrix) {
  // Skips the work only if the matrix is the same bit for bit and the view has not changed, so
  // code that writes gl_viewmatrix or gl_projectionmatrix itself must also set the flag.
  if (!gl_modelmatrixchanged && !memcmp(matrix, &gl_modelmatrix, sizeof(Matrix4))) return;
  gl_modelmatrixchanged = false;
  gl_modelmatrix = *matrix;
  Matrix4_Concat(&gl_modelviewmatrix, &gl_viewmatrix, &gl_modelmatrix);
  Matrix4_Concat(&gl_modelviewprojectionmatrix, &gl_projectionmatrix, &gl_modelviewmatrix);
  Matrix4_ToArrayFloatTransposed(&gl_modelviewmatrix, gl_modelview16f);
  Matrix4_ToArrayFloatTransposed(&gl_modelviewprojectionmatrix, gl_modelviewprojection16f);
  if (R_RenderPath == RENDERPATH_SHADER && r_shader_set_matrices)
    r_shader_set_matrices(gl_modelviewprojection16f, gl_modelview16f);
  if (R_RenderPath >= RENDERPATH_FIXED && R_RenderPath <= RENDERPATH_SHADER) {
    CHECKGLERROR;
    glLoadMatrixf(gl_modelview16f);
    CHECKGLERROR;
  }
}
