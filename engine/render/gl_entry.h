// The renderer's OpenGL interface: GL types and enumerations of our own, the
// entry-point variables filled by name from the video layer's GL provider,
// and the capability flags, limits and render path the probe leaves.
#pragma once
#include <cstddef>
#include <cstdint>

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLdouble = double;
using GLubyte = unsigned char;
using GLvoid = void;
using GLProc = void (*)();

// Unscoped and based on GLenum, so a constant passes to an entry point without a cast. The driver
// sees the bare number, so each value must match the GL standard exactly. Several names share a
// value and the compiler can't tell them apart; the parameter they are passed to gives the
// meaning.
enum : GLenum {
  GL_NO_ERROR = 0,
  GL_BLEND = 0x0BE2,
  // Equal to GL_NO_ERROR, which an enum allows, but a single switch can't have a case for both
  // names.
  GL_ZERO = 0,
  GL_ONE = 1,
  GL_SRC_COLOR = 0x0300,
  GL_SRC_ALPHA = 0x0302,
  GL_ONE_MINUS_SRC_ALPHA = 0x0303,
  GL_DST_COLOR = 0x0306,
  GL_ONE_MINUS_DST_COLOR = 0x0307,
  GL_SCISSOR_TEST = 0x0C11,
  GL_DEPTH_TEST = 0x0B71,
  GL_CULL_FACE = 0x0B44,
  GL_ALPHA_TEST = 0x0BC0,
  GL_GREATER = 0x0204,
  GL_POLYGON_OFFSET_FILL = 0x8037,
  // The three array names go to glEnableClientState and glDisableClientState, not to glEnable.
  // glIsEnabled accepts them too, which lets the paranoid mesh check compare GL's own answer with
  // the cached flags.
  GL_VERTEX_ARRAY = 0x8074,
  GL_COLOR_ARRAY = 0x8076,
  GL_TEXTURE_COORD_ARRAY = 0x8078,
  GL_FLOAT = 0x1406,
  // A primitive for glBegin and the draw calls. It has the same value as GL_ONE, so passing one
  // for the other compiles and raises no GL error where that number is legal.
  GL_LINES = 0x0001,
  GL_TRIANGLES = 0x0004,
  GL_MODELVIEW = 0x1700,
  GL_PROJECTION = 0x1701,
  GL_TEXTURE_ENV = 0x2300,
  GL_TEXTURE_ENV_MODE = 0x2200,
  GL_MODULATE = 0x2100,
  GL_RGB = 0x1907,
  // The three clear masks are separate bits and may be ORed into one glClear call: colour, depth
  // and stencil together give 0x4000 | 0x0100 | 0x0400 = 0x4500.
  GL_COLOR_BUFFER_BIT = 0x4000,
  GL_DEPTH_BUFFER_BIT = 0x0100,
  GL_STENCIL_BUFFER_BIT = 0x0400,
  GL_BACK = 0x0405,
  GL_BACK_LEFT = 0x0402,
  GL_BACK_RIGHT = 0x0403,
  GL_DITHER = 0x0BD0,
  GL_POLYGON_STIPPLE = 0x0B42,
  GL_BGR = 0x80E0,
  GL_FRONT = 0x0404,
  GL_FRONT_AND_BACK = 0x0408,
  // A fill mode for glPolygonMode, not the primitive GL_LINES. Exchanging the two compiles, but GL
  // rejects the call with GL_INVALID_ENUM.
  GL_LINE = 0x1B01,
  GL_FILL = 0x1B02,
  // Rows of uploaded pixels start on multiples of this many bytes, 4 by default. A GL_RGB byte
  // image 5 pixels wide has 15-byte rows, so GL would step 16 bytes per row and skew the picture
  // unless the alignment is set to 1.
  GL_UNPACK_ALIGNMENT = 0x0CF5,
  // The same rule for pixels read back. With the default of 4, a destination for glReadPixels or
  // glGetTexImage must have room for the row padding, or GL writes past its end.
  GL_PACK_ALIGNMENT = 0x0D05,
  GL_TEXTURE_2D = 0x0DE1,
  GL_TEXTURE_3D = 0x806F,
  GL_TEXTURE_CUBE_MAP = 0x8513,
  // First of six consecutive face targets, ending at 0x851A, so a face is reached by adding 0 to
  // 5. Image uploads take a face target, while binding and parameters take GL_TEXTURE_CUBE_MAP.
  GL_TEXTURE_CUBE_MAP_POSITIVE_X = 0x8515,
  // Coordinates for this target count texels instead of running from 0 to 1, and it has no
  // mipmaps, so a mipmapping minification filter is invalid for it.
  GL_TEXTURE_RECTANGLE = 0x84F5,
  // The binding names are queries for glGetIntegerv, which returns the texture number bound on the
  // active unit. They are not targets for glBindTexture.
  GL_TEXTURE_BINDING_2D = 0x8069,
  GL_TEXTURE_BINDING_3D = 0x806A,
  GL_TEXTURE_BINDING_CUBE_MAP = 0x8514,
  GL_TEXTURE_BINDING_RECTANGLE = 0x84F6,
  // Units are numbered upwards from here, so unit 3 is 0x84C3. Mesh drawing relies on that when it
  // adds the unit number to form a multitexture target.
  GL_TEXTURE0 = 0x84C0,
  GL_UNSIGNED_BYTE = 0x1401,
  // As an index type this takes 2 bytes an entry, so a triangle takes 6 bytes and the highest
  // vertex it can name is 65535.
  GL_UNSIGNED_SHORT = 0x1403,
  // As an index type this takes 4 bytes an entry, 12 a triangle. Signed int lists are passed under
  // it, which works because a vertex index is never negative and both types have the same size.
  GL_UNSIGNED_INT = 0x1405,
  GL_RGBA = 0x1908,
  GL_BGRA = 0x80E1,
  GL_ALPHA = 0x1906,
  GL_LUMINANCE = 0x1909,
  GL_DEPTH_COMPONENT = 0x1902,
  GL_DEPTH_COMPONENT16 = 0x81A5,
  GL_DEPTH_COMPONENT24 = 0x81A6,
  // Both DXT1 forms take 8 bytes per 4x4 block, DXT3 and DXT5 take 16. A 64x64 level has 256
  // blocks, so glCompressedTexImage2DARB must be told 2048 bytes for DXT1 and 4096 for the others.
  // Sizes that aren't multiples of 4 round up to whole blocks.
  GL_COMPRESSED_RGB_S3TC_DXT1 = 0x83F0,
  GL_COMPRESSED_RGBA_S3TC_DXT1 = 0x83F1,
  GL_COMPRESSED_RGBA_S3TC_DXT3 = 0x83F2,
  GL_COMPRESSED_RGBA_S3TC_DXT5 = 0x83F3,
  GL_TEXTURE_WIDTH = 0x1000,
  GL_TEXTURE_HEIGHT = 0x1001,
  GL_TEXTURE_INTERNAL_FORMAT = 0x1003,
  // Magnification accepts GL_NEAREST or GL_LINEAR alone; the mipmap filters are errors here.
  GL_TEXTURE_MAG_FILTER = 0x2800,
  // The default minification filter uses mipmaps. A texture uploaded with one level is incomplete,
  // and doesn't sample as intended, until this is set to a plain filter or GL_TEXTURE_MAX_LEVEL is
  // lowered to 0.
  GL_TEXTURE_MIN_FILTER = 0x2801,
  GL_TEXTURE_WRAP_S = 0x2802,
  GL_TEXTURE_WRAP_T = 0x2803,
  GL_TEXTURE_WRAP_R = 0x8072,
  // Highest level GL will look for. Set it when a mipmap chain stops before 1x1, since the missing
  // levels would otherwise make the texture incomplete.
  GL_TEXTURE_MAX_LEVEL = 0x813D,
  GL_NEAREST = 0x2600,
  GL_LINEAR = 0x2601,
  // In the four mipmap names the first word is the filter within a level and the last word is how
  // levels are chosen. GL_LINEAR_MIPMAP_NEAREST blends texels of one level, while
  // GL_NEAREST_MIPMAP_LINEAR blends single texels of two.
  GL_NEAREST_MIPMAP_NEAREST = 0x2700,
  GL_LINEAR_MIPMAP_NEAREST = 0x2701,
  GL_NEAREST_MIPMAP_LINEAR = 0x2702,
  GL_LINEAR_MIPMAP_LINEAR = 0x2703,
  GL_REPEAT = 0x2901,
  GL_CLAMP_TO_EDGE = 0x812F,
  // Set per texture as a float, 1.0 meaning no anisotropy. The next name is the query for the
  // driver's limit, and the two values differ by one, so a mix-up is easy to miss.
  GL_TEXTURE_MAX_ANISOTROPY = 0x84FE,
  GL_MAX_TEXTURE_MAX_ANISOTROPY = 0x84FF,
  // With this set to GL_COMPARE_R_TO_TEXTURE, a depth texture lookup returns the result of
  // comparing the third coordinate with the stored depth, not the depth itself.
  GL_TEXTURE_COMPARE_MODE = 0x884C,
  GL_TEXTURE_COMPARE_FUNC = 0x884D,
  GL_COMPARE_R_TO_TEXTURE = 0x884E,
  GL_DEPTH_TEXTURE_MODE = 0x884B,
  GL_EQUAL = 0x0202,
  GL_LEQUAL = 0x0203,
  GL_ALWAYS = 0x0207,
  GL_STENCIL_TEST = 0x0B90,
  GL_KEEP = 0x1E00,
  GL_LESS = 0x0201,
  // GL_INCR and GL_DECR clamp instead of wrapping: in an 8-bit stencil buffer 255 stays 255 and 0
  // stays 0. Counts that pass either end are lost, so the order of increments and decrements can
  // matter.
  GL_INCR = 0x1E02,
  GL_DECR = 0x1E03,
  // Enables separate front and back stencil state. While it is on, stencil calls change the face
  // last chosen with glActiveStencilFaceEXT, so both faces have to be set up in turn.
  GL_STENCIL_TEST_TWO_SIDE_EXT = 0x8910,
  GL_FUNC_ADD = 0x8006,
  // Gives destination minus source, each times its blend factor. With both factors GL_ONE, a
  // source of 0.75 over 0.25 ends at 0 in an ordinary fixed-point buffer, because negative results
  // clamp.
  GL_FUNC_REVERSE_SUBTRACT = 0x800B,
  GL_TEXTURE_COMPRESSION_HINT = 0x84EF,
  GL_FASTEST = 0x1101,
  GL_NICEST = 0x1102,
  GL_VENDOR = 0x1F00,
  GL_RENDERER = 0x1F01,
  GL_VERSION = 0x1F02,
  // One string of names separated by spaces. A search must match whole names, because one
  // extension's name can begin another's: GL_EXT_texture is also the start of GL_EXT_texture3D.
  GL_EXTENSIONS = 0x1F03,
  GL_MAX_TEXTURE_SIZE = 0x0D33,
  GL_MAX_3D_TEXTURE_SIZE = 0x8073,
  GL_MAX_CUBE_MAP_TEXTURE_SIZE = 0x851C,
  GL_MAX_RECTANGLE_TEXTURE_SIZE = 0x84F8,
  GL_MAX_DRAW_BUFFERS = 0x8824,
  GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS = 0x8B4C,
  // Counts fixed-function units. The next two count the images a fragment shader can sample and
  // the coordinate sets, and a driver may report a different number for each, so one can't stand
  // for another.
  GL_MAX_TEXTURE_UNITS = 0x84E2,
  GL_MAX_TEXTURE_IMAGE_UNITS = 0x8872,
  GL_MAX_TEXTURE_COORDS = 0x8871,
  // Errors, texture combine, buffer objects and matrices of the back-end.
  GL_INVALID_ENUM = 0x0500,
  // GL holds an error flag until glGetError returns it, which also clears it. An error may
  // therefore come from a call well before the check that finds it, so checks are placed both
  // before and after a call.
  GL_INVALID_VALUE = 0x0501,
  GL_INVALID_OPERATION = 0x0502,
  GL_STACK_OVERFLOW = 0x0503,
  GL_STACK_UNDERFLOW = 0x0504,
  GL_OUT_OF_MEMORY = 0x0505,
  GL_INVALID_FRAMEBUFFER_OPERATION = 0x0506,
  GL_GEQUAL = 0x0206,
  // Selects the texture matrix in glMatrixMode, and that matrix belongs to the active texture
  // unit, so the unit has to be selected first. It isn't a texture target.
  GL_TEXTURE = 0x1702,
  GL_DECAL = 0x2101,
  GL_REPLACE = 0x1E01,
  GL_ADD = 0x0104,
  GL_COMBINE = 0x8570,
  GL_COMBINE_RGB = 0x8571,
  GL_COMBINE_ALPHA = 0x8572,
  // The combiner's output scales accept 1, 2 or 4 and no other factor. The result is clamped after
  // scaling, so 0.75 at scale 2 comes out as 1.
  GL_RGB_SCALE = 0x8573,
  GL_ALPHA_SCALE = 0x0D1C,
  GL_INTERPOLATE = 0x8575,
  GL_SOURCE2_ALPHA = 0x858A,
  // The two buffer targets are separate binding points, so binding an index buffer leaves the
  // vertex binding alone. That is why the mesh code keeps one cached number for each.
  GL_ARRAY_BUFFER = 0x8892,
  GL_ELEMENT_ARRAY_BUFFER = 0x8893,
  // A usage hint, not a restriction: the data can still be replaced, though the driver may have
  // placed it where that is slow.
  GL_STATIC_DRAW = 0x88E4,
  GL_FRAMEBUFFER = 0x8D40,
  GL_RENDERBUFFER = 0x8D41,
  // The matrix queries write 16 floats, column by column, the layout glLoadMatrixf reads.
  // GL_VIEWPORT writes four values: x, y, width and height. The caller's array must have room,
  // since GL isn't told its size.
  GL_MODELVIEW_MATRIX = 0x0BA6,
  GL_PROJECTION_MATRIX = 0x0BA7,
  GL_TEXTURE_MATRIX = 0x0BA8,
  GL_VIEWPORT = 0x0BA2,
};

// Entry points the engine calls, with their types; the rest of the 229 names
// are kept as untyped addresses until code calls them.
#define NF_GL_TYPED_ENTRIES(X)                                                                                     \
  X(void, glAlphaFunc, (GLenum, GLfloat))                                                                          \
  X(void, glBlendFunc, (GLenum, GLenum))                                                                           \
  X(void, glCullFace, (GLenum))                                                                                    \
  X(void, glEnable, (GLenum))                                                                                      \
  X(void, glDisable, (GLenum))                                                                                     \
  X(void, glEnableClientState, (GLenum))                                                                           \
  X(void, glDisableClientState, (GLenum))                                                                          \
  X(void, glDepthFunc, (GLenum))                                                                                   \
  X(void, glDepthMask, (GLboolean))                                                                                \
  X(void, glDepthRange, (GLdouble, GLdouble))                                                                      \
  X(void, glDrawElements, (GLenum, GLsizei, GLenum, const void*))                                                  \
  X(void, glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))                                               \
  X(void, glVertexPointer, (GLint, GLenum, GLsizei, const void*))                                                  \
  X(void, glColorPointer, (GLint, GLenum, GLsizei, const void*))                                                   \
  X(void, glTexCoordPointer, (GLint, GLenum, GLsizei, const void*))                                                \
  X(void, glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat))                                                         \
  X(void, glVertex2f, (GLfloat, GLfloat))                                                                          \
  X(void, glBegin, (GLenum))                                                                                       \
  X(void, glEnd, ())                                                                                               \
  X(void, glMatrixMode, (GLenum))                                                                                  \
  X(void, glLoadIdentity, ())                                                                                      \
  X(void, glOrtho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))                                   \
  X(void, glTexEnvi, (GLenum, GLenum, GLint))                                                                      \
  X(void, glScissor, (GLint, GLint, GLsizei, GLsizei))                                                             \
  X(void, glPolygonOffset, (GLfloat, GLfloat))                                                                     \
  X(void, glPolygonMode, (GLenum, GLenum))                                                                         \
  X(void, glClientActiveTextureARB, (GLenum))                                                                      \
  X(void, glClearColor, (GLfloat, GLfloat, GLfloat, GLfloat))                                                      \
  X(void, glClear, (GLbitfield))                                                                                   \
  X(void, glClearDepth, (GLdouble))                                                                                \
  X(void, glClearStencil, (GLint))                                                                                 \
  X(void, glPolygonStipple, (const GLubyte*))                                                                      \
  X(void, glDrawBuffer, (GLenum))                                                                                  \
  X(void, glReadBuffer, (GLenum))                                                                                  \
  X(void, glGetIntegerv, (GLenum, GLint*))                                                                         \
  X(void, glGetFloatv, (GLenum, GLfloat*))                                                                         \
  X(GLenum, glGetError, ())                                                                                        \
  X(const GLubyte*, glGetString, (GLenum))                                                                         \
  X(void, glFinish, ())                                                                                            \
  X(void, glFlush, ())                                                                                             \
  X(void, glViewport, (GLint, GLint, GLsizei, GLsizei))                                                            \
  X(void, glReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))                                   \
  X(void, glTexParameterf, (GLenum, GLenum, GLfloat))                                                              \
  X(void, glTexParameteri, (GLenum, GLenum, GLint))                                                                \
  X(void, glGetTexImage, (GLenum, GLint, GLenum, GLenum, void*))                                                   \
  X(void, glGetTexParameteriv, (GLenum, GLenum, GLint*))                                                           \
  X(void, glGetTexLevelParameteriv, (GLenum, GLint, GLenum, GLint*))                                               \
  X(void, glHint, (GLenum, GLenum))                                                                                \
  X(void, glPixelStorei, (GLenum, GLint))                                                                          \
  X(void, glGenTextures, (GLsizei, GLuint*))                                                                       \
  X(void, glDeleteTextures, (GLsizei, const GLuint*))                                                              \
  X(void, glBindTexture, (GLenum, GLuint))                                                                         \
  X(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))              \
  X(void, glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*))           \
  X(void, glCopyTexSubImage2D, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei))                      \
  X(void, glActiveTextureARB, (GLenum))                                                                            \
  X(void, glCompressedTexImage2DARB, (GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*))       \
  X(void, glGetCompressedTexImageARB, (GLenum, GLint, void*))                                                      \
  X(void, glTexImage3DEXT, (GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)) \
  X(void, glTexSubImage3DEXT,                                                                                      \
    (GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum, const void*))                  \
  X(void, glStencilFunc, (GLenum, GLint, GLuint))                                                                  \
  X(void, glStencilMask, (GLuint))                                                                                 \
  X(void, glStencilOp, (GLenum, GLenum, GLenum))

// Entry points of the GL back-end's drawing, buffer objects and matrices.
#define NF_GL_BACKEND_ENTRIES(X)                                                          \
  X(GLboolean, glIsEnabled, (GLenum))                                                     \
  X(void, glArrayElement, (GLint))                                                        \
  X(void, glTexCoord1f, (GLfloat))                                                        \
  X(void, glTexCoord2f, (GLfloat, GLfloat))                                               \
  X(void, glTexCoord3f, (GLfloat, GLfloat, GLfloat))                                      \
  X(void, glTexCoord4f, (GLfloat, GLfloat, GLfloat, GLfloat))                             \
  X(void, glVertex3f, (GLfloat, GLfloat, GLfloat))                                        \
  X(void, glLoadMatrixf, (const GLfloat*))                                                \
  X(void, glMultiTexCoord1fARB, (GLenum, GLfloat))                                        \
  X(void, glMultiTexCoord2fARB, (GLenum, GLfloat, GLfloat))                               \
  X(void, glMultiTexCoord3fARB, (GLenum, GLfloat, GLfloat, GLfloat))                      \
  X(void, glMultiTexCoord4fARB, (GLenum, GLfloat, GLfloat, GLfloat, GLfloat))             \
  X(void, glBindBufferARB, (GLenum, GLuint))                                              \
  X(void, glDeleteBuffersARB, (GLsizei, const GLuint*))                                   \
  X(void, glGenBuffersARB, (GLsizei, GLuint*))                                            \
  X(void, glBufferDataARB, (GLenum, ptrdiff_t, const void*, GLenum))                      \
  X(void, glDrawRangeElements, (GLenum, GLuint, GLuint, GLsizei, GLenum, const void*))    \
  X(void, glDrawRangeElementsEXT, (GLenum, GLuint, GLuint, GLsizei, GLenum, const void*)) \
  X(void, glBindRenderbufferEXT, (GLenum, GLuint))                                        \
  X(void, glBindFramebufferEXT, (GLenum, GLuint))                                        \
  X(void, glStencilOpSeparate, (GLenum, GLenum, GLenum, GLenum))                          \
  X(void, glStencilOpSeparateATI, (GLenum, GLenum, GLenum, GLenum))                       \
  X(void, glActiveStencilFaceEXT, (GLenum))                                               \
  X(void, glBlendEquationEXT, (GLenum))                                                   \
  X(void, glGenQueriesARB, (GLsizei, GLuint*))                                           \
  X(void, glDeleteQueriesARB, (GLsizei, const GLuint*))                                   \
  X(void, glBeginQueryARB, (GLenum, GLuint))                                              \
  X(void, glEndQueryARB, (GLenum))                                                        \
  X(void, glGetQueryObjectivARB, (GLuint, GLenum, GLint*))                                \
  X(void, glGenFramebuffersEXT, (GLsizei, GLuint*))                                       \
  X(void, glDeleteFramebuffersEXT, (GLsizei, const GLuint*))                              \
  X(GLenum, glCheckFramebufferStatusEXT, (GLenum))                                        \
  X(void, glFramebufferTexture2DEXT, (GLenum, GLenum, GLenum, GLuint, GLint))             \
  X(void, glDrawBuffersARB, (GLsizei, const GLenum*))

// Turns a row such as X(void, glEnd, ()) into the declaration extern void(*glEnd) (); so call
// sites read like ordinary GL. These are variables, though, and one may be null when the provider
// lacks the name. Code that can do without an entry must test it first, as the mesh code does with
// glDrawRangeElements.
#define NF_GL_DECLARE(ret, name, params) extern ret(*name) params;
// Both lists go through the same macro, so a new entry point is declared by adding one row. A name
// may stand in both lists only with identical types.
NF_GL_TYPED_ENTRIES(NF_GL_DECLARE)
NF_GL_BACKEND_ENTRIES(NF_GL_DECLARE)
#undef NF_GL_DECLARE

// One row of an entry table: the name and the variable that receives it.
struct GLFunctionEntry {
  // The name as text, since the lookup GL_ProcLookup takes a string.
  const char* name;
  // The address of the entry variable, with its type erased so one row type serves every
  // signature. Storing through it needs function and data pointers of the same size.
  void** variable;
};

// What the probe leaves for the renderer.
struct GLCaps {
  // Feature flags, in probe order.
  int texture4, depth_texture, draw_buffers, fragment_shader, multitexture, occlusion_query, shader_objects,
      shading_language_100, shadow, texture_compression, cube_map, texture_combine, texture_gather,
      texture_npot, texture_rectangle, vertex_buffer_object, vertex_shader, separate_stencil, blend_minmax,
      blend_subtract, draw_range_elements, framebuffer_object, stencil_two_side, texture_3d, s3tc, edge_clamp,
      anisotropy;
  // Limits.
  int max_texture_size_2d, max_texture_size_3d, max_texture_size_cube, max_texture_size_rectangle;
  // The one float in a record of ints. Code that treats the flags as an int array must stop before
  // reaching the limits.
  float max_anisotropy;
  int max_draw_buffers;
  // Mesh drawing goes by texture_coords, because coordinate arrays belong to coordinate sets and
  // not to image units. A value of 0 there leaves its unit loops with nothing to do.
  int texture_units, texture_image_units, texture_coords;
};
// The last flag has index 26, which is byte 104 with 4-byte ints. Adding or removing a flag before
// it breaks the build until the number here is changed; a flag added after it would go unnoticed.
static_assert(offsetof(GLCaps, anisotropy) == 26 * sizeof(int), "27 feature flags lead the record");

// A set flag doesn't replace testing the pointer: R_Mesh_CanMakeBufferObjects asks for both
// vertex_buffer_object and a non-null glGenBuffersARB.
extern GLCaps gl_caps;
// How surfaces are drawn, chosen by the probe; ordered by what the driver
// must offer, so a later path has everything an earlier one uses.
enum RenderPath : int {
  // The values are fixed so that paths compare by order: R_RenderPath >= RENDERPATH_COMBINE holds
  // for both the combine and the shader path. A new path must take a number that fits this order.
  RENDERPATH_FIXED = 0,    // "GL1.1": fixed function, one pass per texture layer
  RENDERPATH_COMBINE = 1,  // "GL1.3": texture combine, lightmap and texture in one pass
  RENDERPATH_SHADER = 2,   // "GL2.0": GLSL shaders
};
extern RenderPath R_RenderPath;

// The GL strings of the current context, captured by the video layer before
// the probe; null when absent.
struct GLStrings {
  // The fields are bare pointers, so copying the record copies addresses and not text. The strings
  // have to outlive their use.
  const char* vendor;
  const char* renderer;
  const char* version;
  // Must be tested for null before a search, as strstr and similar calls don't accept a null
  // string.
  const char* extensions;
  const char* platform_extensions;
  const char* platform;
  const char* driver;
};
extern GLStrings gl_strings;

// Where the probe looks entry points up: the video layer's lookup unless a
// test puts a stand-in driver here.
extern void* (*GL_ProcLookup)(const char* name);

int GL_CheckFeature(const char* name, const GLFunctionEntry* table, const char* disableswitch, int silent);
void GL_ProbeExtensions();
// Clears every entry variable (no context).
void GL_ClearEntries();
// The address of an entry variable by entry name (for tests and the
// provider layers), or null when the name is not one of ours.
void** GL_EntryVariable(const char* name);
// True when the name belongs to one of the families a fixed-function
// provider lacks: shader objects, vertex attributes, buffer objects,
// framebuffer objects, occlusion queries, compressed textures and
// multitexture.
bool GL_IsProgrammableFamilyEntry(const char* name);
