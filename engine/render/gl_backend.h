// The GL back-end: the only layer that changes GL state. It mirrors blend,
// depth, culling, colour writes, scissor, texture units and array pointers
// in one record and issues a GL call only when a request differs from it;
// it draws indexed triangle lists from client memory or buffer objects,
// builds and applies viewports, and loads the model-view matrix. Main
// thread only, between the module's start and shutdown.
#pragma once
#include <cstddef>
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "render/gl_entry.h"

struct RenderTexture;

// Settings of the back-end (registered by GL_Backend_Init).
extern Cvar r_render, r_renderview, r_waterwarp, gl_polyblend, v_flipped, gl_dither, gl_vbo, gl_paranoid,
    gl_printcheckerror, gl_mesh_drawrangeelements, gl_mesh_testarrayelement, gl_mesh_testmanualfeeding,
    gl_mesh_prefer_short_elements;

// GL error check after (and before) GL calls: does nothing unless
// gl_paranoid is set; then one glGetError, printed by name when not 0.
extern int gl_errornumber;  // the last error the check read
void GL_CheckError(const char* file, int line);
void GL_PrintError(int errornumber, const char* file, int line);
// The setting is tested in place: the check is made hundreds of times a frame.
#define CHECKGLERROR (gl_paranoid.integer ? GL_CheckError(__FILE__, __LINE__) : void())

enum : int { GL_BACKEND_MAX_UNITS = 16 };  // units the cache can track

struct GLTextureUnitState {
  const float* pointer_texcoord;                // client pointer of the texture-coordinate array
  size_t pointer_texcoord_offset;               // its offset inside the buffer object
  int pointer_texcoord_buffer;                  // its buffer object, 0 = client memory
  unsigned int t2d, t3d, tcubemap, trectangle;  // bound GL names per target, 0 = none
  int arrayenabled;                             // GL_TEXTURE_COORD_ARRAY is on
  unsigned int arraycomponents;                 // 1 to 4
  int rgbscale, alphascale;                     // GL_RGB_SCALE, GL_ALPHA_SCALE
  int combine;                                  // GL_TEXTURE_ENV_MODE (0 = unknown, issue the next request)
  int combinergb, combinealpha;                 // GL_COMBINE_RGB, GL_COMBINE_ALPHA
  int texmatrixenabled;                         // a texture matrix is in force
  Matrix4 matrix;                               // that matrix
};

// One created buffer object, for gl_vbostats.
struct GLBufferObjectInfo {
  int target;  // GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER
  int object;  // GL name
  int size;    // bytes
  char name[128];
};

struct GLBackendState {
  int cullface;                // GL_FRONT or GL_BACK as given to glCullFace
  int cullfaceenable;          // GL_CULL_FACE on
  int blendfunc1, blendfunc2;  // last glBlendFunc factors
  int blend;                   // GL_BLEND on
  GLboolean depthmask;         // last glDepthMask
  int colormask;               // red 8, green 4, blue 2, alpha 1
  int depthtest;               // GL_DEPTH_TEST on
  float depthrange[2];         // near, far
  float polygonoffset[2];      // factor, units
  int alphatest;               // GL_ALPHA_TEST on
  int scissortest;             // GL_SCISSOR_TEST on
  unsigned int unit;           // active texture unit (index)
  unsigned int clientunit;     // active client texture unit (index)
  GLTextureUnitState units[GL_BACKEND_MAX_UNITS];
  float color4f[4];         // last glColor4f
  int vertexbufferobject;   // bound to GL_ARRAY_BUFFER
  int elementbufferobject;  // bound to GL_ELEMENT_ARRAY_BUFFER
  int pointer_color_enabled;
  const float* pointer_vertex;  // vertex array: client pointer, offset in its buffer, buffer
  size_t pointer_vertex_offset;
  int pointer_vertex_buffer;
  const float* pointer_color;  // colour array: the same three
  size_t pointer_color_offset;
  int pointer_color_buffer;
  MemExpandableArray bufferobjectinfoarray;  // GLBufferObjectInfo records
  int active;                                // between GL_Backend_Start and GL_Backend_Shutdown
};
extern GLBackendState gl_state;
extern bool gl_mirror;  // the view is mirrored (front and back faces swap); survives the record's clearing

// Module hooks and frame.
void GL_Backend_Init();
void GL_Backend_Start();
void GL_Backend_Shutdown();
void GL_Backend_NewMap();
void GL_Backend_BeginFrame();
void GL_Backend_EndFrame();

// Cached state setters: a GL call only on a change.
void GL_SelectTextureUnit(int unit);
void GL_SelectClientTextureUnit(int unit);
void GL_SetBlendFunc(int source, int destination);  // (GL_ONE, GL_ZERO) turns blending off
void GL_SetDepthMask(bool on);
void GL_SetDepthTest(bool on);
void GL_SetDepthRange(float nearfrac, float farfrac);
void GL_SetPolygonOffset(float factor, float units);
void GL_SetCullFace(int face);  // 0 = no culling; swapped while mirrored
void GL_SetCullFaceFlip(bool mirrored);
void GL_SetAlphaTest(bool on);
void GL_SetColorMask(int red, int green, int blue, int alpha);
void GL_SetColor(float red, float green, float blue, float alpha);
void GL_SetScissorTest(bool on);
// Uncached: issued every time. Window pixels, origin at the bottom left.
void GL_SetScissor(int x, int y, int width, int height);
void GL_ClearBuffers(int mask);

// Texture units. A null texture binds the shared white texture on render
// path 2 and nothing on the fixed-function paths.
extern RenderTexture* r_texture_white;
void R_Mesh_BindTexture(unsigned int unit, RenderTexture* texture);
unsigned int GL_GetBoundTexture(unsigned int unit, unsigned int target);
// Copies the frame buffer's rectangle at (sx, sy) into the texture at (tx, ty), level 0.
void R_Mesh_GrabToTexture(RenderTexture* texture, int tx, int ty, int sx, int sy, int width, int height);
// A null matrix, or one whose element (3, 3) is 0, means identity.
void R_Mesh_SetTexMatrix(unsigned int unit, const Matrix4* matrix);
// 0 arguments take GL_MODULATE and scale 1.
void R_Mesh_SetTexCombine(unsigned int unit, int combinergb, int combinealpha, int rgbscale, int alphascale);
// Leaves every unit empty; fatal while the back-end is inactive.
void R_Mesh_ResetTextureUnits();

// Arrays: client pointers, or offsets into a buffer object (bufferobject
// non-zero). The pointer alone says whether an optional array is on.
void R_Mesh_SetVertexArray(const float* vertex3f, int bufferobject, size_t bufferoffset);
void R_Mesh_SetColorArray(const float* color4f, int bufferobject, size_t bufferoffset);  // null: current colour
void R_Mesh_SetTexCoordArray(unsigned int unit, unsigned int components, const float* texcoord, int bufferobject,
                             size_t bufferoffset);
void GL_BindVertexBuffer(int bufferobject);
void GL_BindElementBuffer(int bufferobject);
// Draws GL_TRIANGLES from triangle firsttriangle on; either list may be null
// and either buffer 0 (the buffers hold the same indices as the lists).
void R_Mesh_Draw(int firstvertex, int numvertices, int firsttriangle, int numtriangles, const int* element3i,
                 const unsigned short* element3s, int bufferobject3i, int bufferobject3s);

// Static buffer objects of model geometry: the GL name, 0 with gl_vbo 0.
// Callers make them only when the driver has buffer objects.
int R_Mesh_CreateStaticBufferObject(unsigned int target, const void* data, size_t size, const char* name);
void R_Mesh_FreeBufferObject(int bufferobject);
void GL_PrintBufferStats(bool printeach);
// True while the back-end runs on a driver with buffer objects.
bool R_Mesh_CanMakeBufferObjects();

// Shared element tables: fans over up to 258 points and 128 quads.
enum : int { R_POLYGON_ELEMENTS = 768, R_QUAD_ELEMENTS = 768, R_QUAD_COUNT = R_QUAD_ELEMENTS / 6 };
extern unsigned short R_PolygonElements16[R_POLYGON_ELEMENTS];  // triangle i = 0, i + 1, i + 2
extern int R_PolygonElements32[R_POLYGON_ELEMENTS];
extern unsigned short R_QuadElements16[R_QUAD_ELEMENTS];  // quad i = 4i, 4i+1, 4i+2 and 4i, 4i+2, 4i+3
extern int R_QuadElements32[R_QUAD_ELEMENTS];

// Viewports.
enum ViewportType : int {
  VIEWPORT_ORTHO = 0,
  VIEWPORT_PERSPECTIVE = 1,
  VIEWPORT_INFINITEPERSPECTIVE = 2,
  VIEWPORT_CUBESIDE = 3,
};
struct Viewport {
  Matrix4 cameramatrix;      // camera entity space to world
  Matrix4 viewmatrix;        // world to GL eye space
  Matrix4 projectmatrix;     // eye space to clip space
  int x, y, z;               // window position of the lower-left corner; z is the depth-range origin (0)
  int width, height, depth;  // window size; depth is the depth-range size (1)
  int type;                  // ViewportType
  float screentodepth[2];    // device depth to linear view depth, for deferred lighting
};

// Every builder clears the record; nearplane (normal x, y, z, distance) may
// be null, else it becomes the projection's oblique near plane.
void R_View_MakeOrtho(Viewport* v, const Matrix4* camera, int x, int y, int width, int height, float left, float top,
                      float right, float bottom, float zNear, float zFar, const float* nearplane);
void R_View_MakePerspective(Viewport* v, const Matrix4* camera, int x, int y, int width, int height, float frustumx,
                            float frustumy, float zNear, float zFar, const float* nearplane);
void R_View_MakeInfinitePerspective(Viewport* v, const Matrix4* camera, int x, int y, int width, int height,
                                    float frustumx, float frustumy, float zNear, const float* nearplane);
// Sides 0..5 look along world +X, -X, +Y, -Y, +Z, -Z.
void R_View_MakeCubeSide(Viewport* v, const Matrix4* camera, int side, int size, float zNear, float zFar,
                         const float* nearplane);
// A side of the shadow map packed two sides wide and three high.
void R_View_MakeRectSide(Viewport* v, const Matrix4* camera, int side, int size, int border, float zNear, float zFar,
                         const float* nearplane);
void R_View_ApplyNearClipPlane(const Viewport* v, float m[16], float normalx, float normaly, float normalz, float dist);
// Makes the viewport current: GL viewport, mirror state, projection, model-view.
void R_View_Apply(const Viewport* v);
// in: x, y, z, w; out: window x, y (rows from the top) and depth.
void R_View_ProjectToScreen(const Viewport* v, const float in[4], float out[3]);

// The current viewport and matrices (valid after the first R_View_Apply).
extern Viewport gl_viewport;
extern Matrix4 gl_viewmatrix, gl_projectionmatrix, gl_modelmatrix, gl_modelviewmatrix, gl_modelviewprojectionmatrix;
extern float gl_modelview16f[16], gl_modelviewprojection16f[16];  // column-major copies
extern bool gl_modelmatrixchanged;                                // the next R_SetEntityMatrix uploads whatever it gets

// Object-to-world matrix of what is drawn next; uploads the model-view
// matrix only when it changed.
void R_SetEntityMatrix(const Matrix4* matrix);
// Set by the shader module while it runs: loads the bound program's matrix
// uniforms (column-major arrays).
extern void (*r_shader_set_matrices)(const float* modelviewprojection16, const float* modelview16);

