// The back-end's cached GL state: the settings, the error check, the state
// setters, texture units and the module's start and shutdown. Every setter
// compares with gl_state first, so a repeated request costs one compare.
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/sys.h"
#include "render/gl_backend.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/vid.h"

// Keeps a CPU-side copy of the OpenGL state in gl_state, so the renderer can request settings
// freely and most setters reach the driver only on a change. GL_Backend_Init registers the
// settings and the module; GL_Backend_Start then zeroes the copy and brings both GL and the copy
// to the same known values, and GL_Backend_Shutdown clears it again. In between, the setters and
// the texture-unit functions compare, record and issue, selecting the affected unit first where GL
// state is per unit. The copy is right only while GL changes go through these functions. Without a
// GL context the missing entry points are filled with functions that do nothing.
Cvar r_render = {0, "r_render", "1", "enables rendering 3D views (you want this on!)"};
Cvar r_renderview = {0, "r_renderview", "1", "enables rendering 3D views (you want this on!)"};
Cvar r_waterwarp = {CVAR_SAVE, "r_waterwarp", "1", "warp view while underwater"};
Cvar gl_polyblend = {CVAR_SAVE, "gl_polyblend", "1", "tints view while underwater, hurt, etc"};
Cvar v_flipped = {0, "v_flipped", "0", "mirror the screen (poor man's left handed mode)"};
Cvar gl_dither = {CVAR_SAVE, "gl_dither", "1", "enables OpenGL dithering (16bit looks bad with this off)"};
Cvar gl_vbo = {CVAR_SAVE, "gl_vbo", "1",
               "make use of GL_ARB_vertex_buffer_object extension to store static geometry in video memory for "
               "faster rendering, 0 disables VBO allocation or use, 1 enables VBOs for vertex and triangle data, 2 "
               "only for vertex data, 3 for vertex data and triangle data of simple meshes (ones with only one "
               "surface)"};
Cvar gl_paranoid = {0, "gl_paranoid", "0", "enables OpenGL error checking and other tests"};
// Has no effect alone: GL_CheckError returns before printing while gl_paranoid is 0, so
// GL_Backend_BeginFrame switches gl_paranoid on when it finds only this one set.
Cvar gl_printcheckerror = {0, "gl_printcheckerror", "0",
                           "prints all OpenGL error checks, useful to identify location of driver crashes"};
Cvar gl_mesh_drawrangeelements = {0, "gl_mesh_drawrangeelements", "1",
                                  "use glDrawRangeElements function if available instead of glDrawElements (for "
                                  "performance comparisons or bug testing)"};
Cvar gl_mesh_testarrayelement = {0, "gl_mesh_testarrayelement", "0",
                                 "use glBegin(GL_TRIANGLES);glArrayElement();glEnd(); primitives instead of "
                                 "glDrawElements (useful to test for driver bugs with glDrawElements)"};
Cvar gl_mesh_testmanualfeeding = {0, "gl_mesh_testmanualfeeding", "0",
                                  "use glBegin(GL_TRIANGLES);glTexCoord2f();glVertex3f();glEnd(); primitives "
                                  "instead of glDrawElements (useful to test for driver bugs with glDrawElements)"};
Cvar gl_mesh_prefer_short_elements = {0, "gl_mesh_prefer_short_elements", "1",
                                      "use GL_UNSIGNED_SHORT element arrays instead of GL_UNSIGNED_INT"};

// The copy of GL's state that the setters compare against. A direct GL call that changes a cached
// value must also update this, or a later setter may skip a call that was needed.
GLBackendState gl_state;
// True while front and back faces are swapped. It lives outside gl_state, so it survives the
// clearing in GL_Backend_Start, which reads it to choose the first cull face.
bool gl_mirror;
// Result of the latest glGetError made by GL_CheckError; a check that finds no error sets it back
// to 0.
int gl_errornumber;
// Starts null, so it has to be assigned before the first call through it.
void (*r_shader_set_matrices)(const float* modelviewprojection16, const float* modelview16);

// Defined with the mesh code; the shared tables and the stats command.
void R_Mesh_FillElementTables();
void GL_VBOStats_f();

// Turns the error number into an index into the name table, which relies on the GL error codes
// being consecutive from GL_INVALID_ENUM (0x0500). For example 0x0502 gives index 2,
// GL_INVALID_OPERATION.
void GL_PrintError(int errornumber, const char* file, int line) {
  static const char* const names[] = {"GL_INVALID_ENUM",
                                      "GL_INVALID_VALUE",
                                      "GL_INVALID_OPERATION",
                                      "GL_STACK_OVERFLOW",
                                      "GL_STACK_UNDERFLOW",
                                      "GL_OUT_OF_MEMORY",
                                      "GL_INVALID_FRAMEBUFFER_OPERATION"};
  // The subtraction is unsigned, so a number below GL_INVALID_ENUM wraps to a huge index and the
  // single upper bound check also sends it to the unknown branch.
  unsigned int index = static_cast<unsigned int>(errornumber) - GL_INVALID_ENUM;
  if (index < sizeof(names) / sizeof(names[0]))
    Con_PrintFormat("%s at %s:%i\n", names[index], file, line);
  else
    Con_PrintFormat("GL UNKNOWN (%i) at %s:%i\n", errornumber, file, line);
}

// Reads one pending GL error and reports it with the caller's position. With gl_paranoid off it
// returns before asking GL, so errors stay pending and the first later check may blame a place
// that did not cause them.
void GL_CheckError(const char* file, int line) {
  if (!gl_paranoid.integer) return;
  // Printed before GL is asked, so if the driver crashes in glGetError the last console line still
  // names the place.
  if (gl_printcheckerror.integer) Con_PrintFormat("CHECKGLERROR at %s:%d\n", file, line);
  if (!glGetError) return;
  gl_errornumber = static_cast<int>(glGetError());
  if (gl_errornumber) GL_PrintError(gl_errornumber, file, line);
}

// Issues the enable or disable without looking at gl_state: the caller compares and records. For a
// texture target the caller must also have selected the unit, because GL keeps those enables per
// unit.
static void GL_Toggle(GLenum cap, bool on) {
  CHECKGLERROR;
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
  CHECKGLERROR;
}

// Chooses the unit that later texture binds, texture matrices and texture environment calls act
// on. The number is recorded even when the driver has no multitexture entry point and nothing is
// issued.
void GL_SelectTextureUnit(int unit) {
  if (gl_state.unit == static_cast<unsigned int>(unit)) return;
  gl_state.unit = static_cast<unsigned int>(unit);
  if (!glActiveTextureARB) return;
  CHECKGLERROR;
  glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
  CHECKGLERROR;
}

// GL has a second, separate unit selector for texture coordinate arrays; selecting a unit with
// GL_SelectTextureUnit does not move this one.
void GL_SelectClientTextureUnit(int unit) {
  if (gl_state.clientunit == static_cast<unsigned int>(unit)) return;
  gl_state.clientunit = static_cast<unsigned int>(unit);
  if (!glActiveTextureARB || !glClientActiveTextureARB) return;
  CHECKGLERROR;
  glClientActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
  CHECKGLERROR;
}

// Also decides whether blending is enabled at all. GL_ONE with GL_ZERO just replaces the
// destination, so it turns GL_BLEND off; another pair, such as GL_ONE with GL_ONE, turns it on.
// Going from one blending pair to another changes only the function.
void GL_SetBlendFunc(int source, int destination) {
  if (gl_state.blendfunc1 == source && gl_state.blendfunc2 == destination) return;
  gl_state.blendfunc1 = source;
  gl_state.blendfunc2 = destination;
  CHECKGLERROR;
  glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
  CHECKGLERROR;
  int blend = !(source == static_cast<int>(GL_ONE) && destination == static_cast<int>(GL_ZERO));
  if (gl_state.blend != blend) {
    gl_state.blend = blend;
    GL_Toggle(GL_BLEND, blend);
  }
}

void GL_SetDepthMask(bool on) {
  GLboolean value = on ? 1 : 0;
  if (gl_state.depthmask == value) return;
  gl_state.depthmask = value;
  CHECKGLERROR;
  glDepthMask(value);
  CHECKGLERROR;
}

void GL_SetDepthTest(bool on) {
  if (gl_state.depthtest == static_cast<int>(on)) return;
  gl_state.depthtest = on;
  GL_Toggle(GL_DEPTH_TEST, on);
}

void GL_SetDepthRange(float nearfrac, float farfrac) {
  if (gl_state.depthrange[0] == nearfrac && gl_state.depthrange[1] == farfrac) return;
  gl_state.depthrange[0] = nearfrac;
  gl_state.depthrange[1] = farfrac;
  glDepthRange(nearfrac, farfrac);
}

// Sets the two values only. GL applies them where a polygon offset enable is on, and this function
// does not touch that enable.
void GL_SetPolygonOffset(float factor, float units) {
  if (gl_state.polygonoffset[0] == factor && gl_state.polygonoffset[1] == units) return;
  gl_state.polygonoffset[0] = factor;
  gl_state.polygonoffset[1] = units;
  glPolygonOffset(factor, units);
}

// Values other than GL_FRONT and GL_BACK come back unchanged, which lets 0 keep its meaning of no
// culling.
static int GL_OppositeFace(int face) {
  if (face == static_cast<int>(GL_FRONT)) return GL_BACK;
  if (face == static_cast<int>(GL_BACK)) return GL_FRONT;
  return face;
}

// Takes the face as the caller sees it in an unmirrored view and swaps it while gl_mirror is set;
// gl_state.cullface holds the face GL really has. A face of 0 disables culling but leaves the
// stored face alone, so asking for the same face again needs only the enable.
void GL_SetCullFace(int face) {
  if (gl_mirror) face = GL_OppositeFace(face);
  if (face) {
    if (!gl_state.cullfaceenable) {
      gl_state.cullfaceenable = 1;
      GL_Toggle(GL_CULL_FACE, true);
    }
    if (gl_state.cullface != face) {
      gl_state.cullface = face;
      CHECKGLERROR;
      glCullFace(static_cast<GLenum>(face));
      CHECKGLERROR;
    }
  } else if (gl_state.cullfaceenable) {
    gl_state.cullfaceenable = 0;
    GL_Toggle(GL_CULL_FACE, false);
  }
}

// Swaps the current face in GL at once, so callers need not repeat their GL_SetCullFace. For
// example, with GL_FRONT stored, turning mirroring on issues GL_BACK; a following
// GL_SetCullFace(GL_FRONT) is also swapped to GL_BACK, matches the copy and issues nothing.
void GL_SetCullFaceFlip(bool mirrored) {
  if (gl_mirror == mirrored) return;
  // Works from the stored face and not from the enable, so the face is right when culling is
  // switched on again later.
  int swapped = GL_OppositeFace(gl_state.cullface);
  if (swapped != gl_state.cullface) {
    gl_state.cullface = swapped;
    CHECKGLERROR;
    glCullFace(static_cast<GLenum>(swapped));
    CHECKGLERROR;
  }
  gl_mirror = mirrored;
}

void GL_SetAlphaTest(bool on) {
  if (gl_state.alphatest == static_cast<int>(on)) return;
  gl_state.alphatest = on;
  GL_Toggle(GL_ALPHA_TEST, on);
}

void GL_SetColorMask(int red, int green, int blue, int alpha) {
  // Packs the four flags into one number for a single compare: red 8, green 4, blue 2, alpha 1.
  // All channels on gives 15, the value GL_Backend_Start records; red and alpha alone give 9.
  int mask = (red ? 8 : 0) | (green ? 4 : 0) | (blue ? 2 : 0) | (alpha ? 1 : 0);
  if (gl_state.colormask == mask) return;
  gl_state.colormask = mask;
  CHECKGLERROR;
  glColorMask(red ? 1 : 0, green ? 1 : 0, blue ? 1 : 0, alpha ? 1 : 0);
  CHECKGLERROR;
}

void GL_SetColor(float red, float green, float blue, float alpha) {
  // An enabled colour array leaves the current colour undefined: always issue.
  if (!gl_state.pointer_color_enabled && gl_state.color4f[0] == red && gl_state.color4f[1] == green &&
      gl_state.color4f[2] == blue && gl_state.color4f[3] == alpha)
    return;
  gl_state.color4f[0] = red;
  gl_state.color4f[1] = green;
  gl_state.color4f[2] = blue;
  gl_state.color4f[3] = alpha;
  CHECKGLERROR;
  glColor4f(red, green, blue, alpha);
  CHECKGLERROR;
}

void GL_SetScissorTest(bool on) {
  if (gl_state.scissortest == static_cast<int>(on)) return;
  gl_state.scissortest = on;
  GL_Toggle(GL_SCISSOR_TEST, on);
}

// Issues the rectangle on each call without comparing. It takes effect only while the scissor test
// is on, and GL counts y from the bottom of the target.
void GL_SetScissor(int x, int y, int width, int height) {
  CHECKGLERROR;
  glScissor(x, y, width, height);
  CHECKGLERROR;
}

// GL applies the scissor test and the write masks to clears as well, so a depth clear does nothing
// while GL_SetDepthMask(false) is in force. Set those states before calling this.
void GL_ClearBuffers(int mask) {
  CHECKGLERROR;
  glClear(static_cast<GLbitfield>(mask));
  CHECKGLERROR;
}

// Texture units.

static unsigned int* R_Mesh_UnitBinding(GLTextureUnitState* unit, unsigned int target) {
  // Returns a pointer into the unit's record so that callers can both compare and update it. Null
  // means a target that is not tracked.
  switch (target) {
    case GL_TEXTURE_2D:
      return &unit->t2d;
    case GL_TEXTURE_3D:
      return &unit->t3d;
    case GL_TEXTURE_CUBE_MAP:
      return &unit->tcubemap;
    case GL_TEXTURE_RECTANGLE:
      return &unit->trectangle;
    default:
      return nullptr;
  }
}

// A dirty texture is updated first and the name that update returns is used; a null texture gives
// 0, GL's name for no texture.
static unsigned int R_Mesh_TextureName(RenderTexture* texture) {
  if (!texture) return 0;
  return texture->dirty ? R_UpdateDynamicTexture(texture) : texture->texnum;
}

// A texture type of 0 counts as a plain 2D texture.
static unsigned int R_Mesh_TextureTarget(const RenderTexture* texture) {
  return texture->gltexturetypeenum ? texture->gltexturetypeenum : static_cast<unsigned int>(GL_TEXTURE_2D);
}

// Makes the texture current on one unit, with different rules for the render paths. With shaders
// each target keeps its own binding and a null texture becomes the white one; with fixed function
// at most one target stays enabled, and null switches the tracked 2D, 3D and cube map targets off.
void R_Mesh_BindTexture(unsigned int unitnum, RenderTexture* texture) {
  // Checks both the driver's unit count and the size of the units array, since a driver may report
  // more units than the array holds. Requests beyond either are ignored.
  if (unitnum >= static_cast<unsigned int>(gl_caps.texture_image_units) || unitnum >= GL_BACKEND_MAX_UNITS) return;
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  if (R_RenderPath == RENDERPATH_SHADER) {
    if (!texture) texture = r_texture_white;
    if (!texture) return;
    unsigned int name = R_Mesh_TextureName(texture);
    unsigned int target = R_Mesh_TextureTarget(texture);
    unsigned int* binding = R_Mesh_UnitBinding(unit, target);
    // Only the binding of this target is compared. Other targets of the unit stay bound, because
    // the shader's sampler type decides which one is read.
    if (!binding || *binding == name) return;
    GL_SelectTextureUnit(static_cast<int>(unitnum));
    *binding = name;
    CHECKGLERROR;
    glBindTexture(target, name);
    CHECKGLERROR;
    return;
  }
  if (R_RenderPath != RENDERPATH_FIXED && R_RenderPath != RENDERPATH_COMBINE) return;
  // The wanted name for each target. Going from 2D texture 7 to cube map 9 gives 0, 0, 9: the loop
  // disables and unbinds 2D, skips 3D, then enables and binds the cube map.
  unsigned int names[3] = {0, 0, 0};  // 2D, 3D, cube map; rectangles bind nothing here
  if (texture) {
    unsigned int name = R_Mesh_TextureName(texture);
    switch (R_Mesh_TextureTarget(texture)) {
      case GL_TEXTURE_2D:
        names[0] = name;
        break;
      case GL_TEXTURE_3D:
        names[1] = name;
        break;
      case GL_TEXTURE_CUBE_MAP:
        names[2] = name;
        break;
      default:
        break;
    }
  }
  // Mostly the unit holds these already.
  if (unit->t2d == names[0] && unit->t3d == names[1] && unit->tcubemap == names[2]) return;
  static const GLenum targets[3] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};
  unsigned int* bindings[3] = {&unit->t2d, &unit->t3d, &unit->tcubemap};
  for (int i = 0; i < 3; i++) {
    if (*bindings[i] == names[i]) continue;
    GL_SelectTextureUnit(static_cast<int>(unitnum));
    // The enable changes only when a binding goes from none to some or back, so replacing texture
    // 7 with 8 on the same target only rebinds. The old binding must still be in the record here,
    // which is why it is updated afterwards.
    if (*bindings[i] == 0)
      GL_Toggle(targets[i], true);
    else if (names[i] == 0)
      GL_Toggle(targets[i], false);
    *bindings[i] = names[i];
    CHECKGLERROR;
    glBindTexture(targets[i], names[i]);
    CHECKGLERROR;
  }
}

// Answers from the copy without asking GL. The result 0 can mean nothing bound, a unit out of
// range or an untracked target.
unsigned int GL_GetBoundTexture(unsigned int unitnum, unsigned int target) {
  if (unitnum >= static_cast<unsigned int>(gl_caps.texture_image_units) || unitnum >= GL_BACKEND_MAX_UNITS) return 0;
  unsigned int* binding = R_Mesh_UnitBinding(&gl_state.units[unitnum], target);
  return binding ? *binding : 0;
}

// Copies a rectangle of the current read buffer into mip level 0 of a 2D texture; tx and ty are
// the place in the texture, sx and sy the place in the buffer.
void R_Mesh_GrabToTexture(RenderTexture* texture, int tx, int ty, int sx, int sy, int width, int height) {
  R_Mesh_BindTexture(0, texture);
  // R_Mesh_BindTexture returns without selecting the unit when the texture is already bound, and
  // the copy acts on the active unit.
  GL_SelectTextureUnit(0);
  CHECKGLERROR;
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, tx, ty, sx, sy, width, height);
  CHECKGLERROR;
}

// Loads the matrix, or identity for null, into whichever unit is active, so the caller selects it
// first. The matrix mode is put back to GL_MODELVIEW, because later matrix calls would otherwise
// change the texture matrix.
static void R_Mesh_LoadTexMatrix(const float* array16) {
  CHECKGLERROR;
  glMatrixMode(GL_TEXTURE);
  CHECKGLERROR;
  if (array16)
    glLoadMatrixf(array16);
  else
    glLoadIdentity();
  CHECKGLERROR;
  glMatrixMode(GL_MODELVIEW);
  CHECKGLERROR;
}

void R_Mesh_SetTexMatrix(unsigned int unitnum, const Matrix4* matrix) {
  if (unitnum >= GL_BACKEND_MAX_UNITS) return;
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  // A matrix whose last diagonal element is 0, such as one that is all zeros, is treated like null
  // and resets the unit to identity.
  if (matrix && matrix->m[3][3]) {
    // The enabled flag is tested too, since the stored matrix is left in place after a reset to
    // identity and would otherwise match falsely.
    if (unit->texmatrixenabled && !memcmp(&unit->matrix, matrix, sizeof(Matrix4))) return;
    unit->texmatrixenabled = 1;
    unit->matrix = *matrix;
    float array16[16];
    Matrix4_ToArrayFloatTransposed(matrix, array16);
    GL_SelectTextureUnit(static_cast<int>(unitnum));
    R_Mesh_LoadTexMatrix(array16);
  } else if (unit->texmatrixenabled) {
    unit->texmatrixenabled = 0;
    GL_SelectTextureUnit(static_cast<int>(unitnum));
    R_Mesh_LoadTexMatrix(nullptr);
  }
}

// The cache pointer must be the field of this same unit that belongs to this parameter; the
// function cannot check that the two go together.
static void R_Mesh_TexEnv(unsigned int unitnum, int* cache, GLenum parameter, int value) {
  if (*cache == value) return;
  *cache = value;
  GL_SelectTextureUnit(static_cast<int>(unitnum));
  CHECKGLERROR;
  glTexEnvi(GL_TEXTURE_ENV, parameter, value);
  CHECKGLERROR;
}

// Sets how the unit mixes its texture with the incoming colour. Zero arguments mean GL_MODULATE
// and a scale of 1. The fixed path ignores the alpha operation and both scales, and the shader
// path does nothing here.
void R_Mesh_SetTexCombine(unsigned int unitnum, int combinergb, int combinealpha, int rgbscale, int alphascale) {
  if (unitnum >= GL_BACKEND_MAX_UNITS) return;
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  if (R_RenderPath == RENDERPATH_COMBINE) {
    if (!combinergb) combinergb = GL_MODULATE;
    if (!combinealpha) combinealpha = GL_MODULATE;
    if (!rgbscale) rgbscale = 1;
    if (!alphascale) alphascale = 1;
    // Equal operations without scaling need only the simple environment mode. GL_ADD with alpha
    // left at 0 does not qualify, because alpha becomes GL_MODULATE; it goes on to the combiner
    // with the two operations set separately.
    if (combinergb == combinealpha && rgbscale == 1 && alphascale == 1) {
      R_Mesh_TexEnv(unitnum, &unit->combine, GL_TEXTURE_ENV_MODE, combinergb);
      return;
    }
    // GL_DECAL is an environment mode and not a combiner operation, so its blend by texture alpha
    // is expressed as GL_INTERPOLATE. When both operations are GL_DECAL with scales of 1, the
    // simple mode above has already handled it.
    if (combinergb == static_cast<int>(GL_DECAL)) combinergb = GL_INTERPOLATE;
    if (unit->combine != static_cast<int>(GL_COMBINE)) {
      unit->combine = GL_COMBINE;
      GL_SelectTextureUnit(static_cast<int>(unitnum));
      CHECKGLERROR;
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      // GL_INTERPOLATE takes its factor from the texture's alpha.
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_ALPHA, GL_TEXTURE);
      CHECKGLERROR;
    }
    // GL keeps these four values while the unit is in a simple mode, so their cached copies stay
    // valid when the combiner is used again.
    R_Mesh_TexEnv(unitnum, &unit->combinergb, GL_COMBINE_RGB, combinergb);
    R_Mesh_TexEnv(unitnum, &unit->combinealpha, GL_COMBINE_ALPHA, combinealpha);
    R_Mesh_TexEnv(unitnum, &unit->rgbscale, GL_RGB_SCALE, rgbscale);
    R_Mesh_TexEnv(unitnum, &unit->alphascale, GL_ALPHA_SCALE, alphascale);
  } else if (R_RenderPath == RENDERPATH_FIXED) {
    if (!combinergb) combinergb = GL_MODULATE;
    R_Mesh_TexEnv(unitnum, &unit->combine, GL_TEXTURE_ENV_MODE, combinergb);
  }
}

// Stops the program when a backend function is called before GL_Backend_Start or after
// GL_Backend_Shutdown, which clears the active flag.
static void GL_Backend_RequireActive() {
  if (!gl_state.active) Sys_FatalError("GL backend function called when backend is not active");
}

// Limits a count reported by the driver to the size of gl_state.units, so the loops over units
// cannot run past the array.
static int GL_UnitCount(int count) { return count < GL_BACKEND_MAX_UNITS ? count : GL_BACKEND_MAX_UNITS; }

// Clears the unit's bindings; fixed function also disables each target.
static void R_Mesh_UnbindUnit(int unitnum, bool disable) {
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  static const GLenum targets[4] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_RECTANGLE};
  unsigned int* bindings[4] = {&unit->t2d, &unit->t3d, &unit->tcubemap, &unit->trectangle};
  for (int i = 0; i < 4; i++) {
    if (!*bindings[i]) continue;
    GL_SelectTextureUnit(unitnum);
    if (disable) GL_Toggle(targets[i], false);
    *bindings[i] = 0;
    CHECKGLERROR;
    glBindTexture(targets[i], 0);
    CHECKGLERROR;
  }
}

// Array enables belong to the client unit, so this selects that one and not the unit used for
// binding textures.
static void R_Mesh_DisableTexCoordArray(int unitnum) {
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  if (!unit->arrayenabled) return;
  unit->arrayenabled = 0;
  GL_SelectClientTextureUnit(unitnum);
  CHECKGLERROR;
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  CHECKGLERROR;
}

// Nothing bound, no coordinate array and no matrix: resetting it issues nothing.
static bool R_Mesh_UnitIsEmpty(const GLTextureUnitState* unit) {
  return !(unit->t2d | unit->t3d | unit->tcubemap | unit->trectangle) && !unit->arrayenabled && !unit->texmatrixenabled;
}

// Brings the units back to empty between users of the texture state, issuing calls only where the
// copy shows something set. In fixed function it also restores GL_MODULATE; the combiner
// operations and scales may stay as they are, since that mode does not use them.
void R_Mesh_ResetTextureUnits() {
  GL_Backend_RequireActive();
  if (R_RenderPath == RENDERPATH_FIXED || R_RenderPath == RENDERPATH_COMBINE) {
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_units); unitnum++) {
      const GLTextureUnitState* state = &gl_state.units[unitnum];
      // The mode is tested as well, because a unit with nothing bound may still hold another
      // environment mode that would affect its next user.
      if (R_Mesh_UnitIsEmpty(state) && state->combine == static_cast<int>(GL_MODULATE)) continue;
      R_Mesh_UnbindUnit(unitnum, true);
      R_Mesh_DisableTexCoordArray(unitnum);
      R_Mesh_SetTexMatrix(static_cast<unsigned int>(unitnum), nullptr);
      GLTextureUnitState* unit = &gl_state.units[unitnum];
      if (unit->combine != static_cast<int>(GL_MODULATE))
        R_Mesh_TexEnv(static_cast<unsigned int>(unitnum), &unit->combine, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
  } else if (R_RenderPath == RENDERPATH_SHADER) {
    // Shader hardware reports separate counts for image units, coordinate sets and fixed texture
    // units, so each kind of state is reset over its own range. Targets are not disabled, since
    // shaders ignore those enables.
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_image_units); unitnum++)
      R_Mesh_UnbindUnit(unitnum, false);
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_coords); unitnum++)
      R_Mesh_DisableTexCoordArray(unitnum);
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_units); unitnum++)
      R_Mesh_SetTexMatrix(static_cast<unsigned int>(unitnum), nullptr);
  }
}

// Module.

// Puts one unit's targets, array and matrix back to empty in GL.
static void GL_Backend_ResetUnit(int unitnum, bool fixedfunction) {
  GL_SelectTextureUnit(unitnum);
  // Shader paths have more image units than texture-coordinate units.
  if (fixedfunction) GL_SelectClientTextureUnit(unitnum);
  struct TargetRow {
    GLenum target;
    int supported;
  };
  // Optional targets are listed with their capability, because binding a target the driver does
  // not know raises GL_INVALID_ENUM.
  const TargetRow rows[4] = {{GL_TEXTURE_2D, 1},
                             {GL_TEXTURE_3D, gl_caps.texture_3d},
                             {GL_TEXTURE_CUBE_MAP, gl_caps.cube_map},
                             {GL_TEXTURE_RECTANGLE, gl_caps.texture_rectangle}};
  for (const TargetRow& row : rows) {
    if (!row.supported) continue;
    if (fixedfunction) glDisable(row.target);
    // Issued directly: the copy was just zeroed and already says nothing is bound, so
    // R_Mesh_UnbindUnit would skip the call.
    glBindTexture(row.target, 0);
    CHECKGLERROR;
  }
}

// The pointer call remembers the array buffer bound at that moment, so buffer 0 is bound first.
// The stride of 8 bytes is two floats.
static void GL_Backend_ResetArrayUnit(int unitnum) {
  GL_SelectClientTextureUnit(unitnum);
  GL_BindVertexBuffer(0);
  glTexCoordPointer(2, GL_FLOAT, 8, nullptr);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  CHECKGLERROR;
}

namespace {
// The answer of a GL that does nothing: zero for every result.
template <typename F>
struct GLNoContextEntry;
// Matches a function pointer type and builds a function with the same result and arguments, so its
// address fits the entry without a cast. For a void result the return is left out at compile time.
template <typename R, typename... A>
struct GLNoContextEntry<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
}  // namespace

// A mode without a GL context (the window layer without GL) still runs the
// screen: its draws go to entries that do nothing, so no caller needs a check.
static void GL_Backend_FillNoContextEntries() {
// Fills only entries that are still null; decltype supplies each entry's own pointer type, which
// selects the matching do-nothing function.
#define NF_GL_NOCONTEXT(ret, name, params) \
  if (!name) name = &GLNoContextEntry<decltype(name)>::Call;
  NF_GL_TYPED_ENTRIES(NF_GL_NOCONTEXT)
  NF_GL_BACKEND_ENTRIES(NF_GL_NOCONTEXT)
#undef NF_GL_NOCONTEXT
}

// Sets GL and the copy to the same starting state. The zeroing comes first because the buffer
// object array and the active flag are stored inside gl_state.
void GL_Backend_Start() {
  memset(&gl_state, 0, sizeof(gl_state));
  // The main module made the renderer's pool at initialisation, before any module starts.
  Mem_ExpandableArray_Setup(&gl_state.bufferobjectinfoarray, r_main_mempool, sizeof(GLBufferObjectInfo), 128);
  if (developer.integer) Con_DevPrintText("OpenGL backend started.\n");
  gl_state.active = 1;
  // The active flag is already set, so later calls pass GL_Backend_RequireActive. The rest of the
  // copy stays zero and no GL state is set up.
  if (!vid_glcontext) {
    GL_Backend_FillNoContextEntries();
    return;
  }
  CHECKGLERROR;

  // These values must agree with the GL calls that follow. If one differed, a setter asked for the
  // recorded value would skip its call and leave GL in the wrong state.
  gl_state.depthtest = 1;
  gl_state.alphatest = 0;
  gl_state.blendfunc1 = GL_ONE;
  gl_state.blendfunc2 = GL_ZERO;
  gl_state.blend = 0;
  gl_state.depthmask = 1;
  gl_state.colormask = 15;
  gl_state.color4f[0] = gl_state.color4f[1] = gl_state.color4f[2] = gl_state.color4f[3] = 1;
  // Records the face GL really uses, so mirroring that was on before a restart is kept.
  gl_state.cullface = gl_mirror ? GL_BACK : GL_FRONT;
  gl_state.cullfaceenable = 1;
  gl_state.polygonoffset[0] = gl_state.polygonoffset[1] = 0;

  glColorMask(1, 1, 1, 1);
  // With the alpha test on, fragments with an alpha of at least 0.5 are kept.
  glAlphaFunc(GL_GEQUAL, 0.5f);
  glDisable(GL_ALPHA_TEST);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_BLEND);
  glCullFace(static_cast<GLenum>(gl_state.cullface));
  glEnable(GL_CULL_FACE);
  // Less-or-equal lets a later pass draw over the same surface, where its depth equals the stored
  // one.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(1);
  glPolygonOffset(0, 0);
  CHECKGLERROR;

  // Buffer 0 must be bound before the vertex and colour pointers are set below, since a pointer
  // call takes its offset from the buffer bound at that time.
  if (gl_caps.vertex_buffer_object && glBindBufferARB) {
    glBindBufferARB(GL_ARRAY_BUFFER, 0);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  if (gl_caps.framebuffer_object && glBindRenderbufferEXT && glBindFramebufferEXT) {
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
  }
  CHECKGLERROR;

  // The strides are tightly packed floats: 12 bytes for three coordinates, and 16 for the four
  // colour components below.
  glVertexPointer(3, GL_FLOAT, 12, nullptr);
  glEnableClientState(GL_VERTEX_ARRAY);
  glColorPointer(4, GL_FLOAT, 16, nullptr);
  glDisableClientState(GL_COLOR_ARRAY);
  CHECKGLERROR;
  // The copy already says white, so asking for white alone would be skipped. Setting zeros first
  // makes the copy differ and both calls reach GL.
  GL_SetColor(0, 0, 0, 0);
  GL_SetColor(1, 1, 1, 1);

  // No real unit has this number, so the first selection of any is issued.
  gl_state.unit = GL_BACKEND_MAX_UNITS;
  gl_state.clientunit = GL_BACKEND_MAX_UNITS;

  if (R_RenderPath == RENDERPATH_FIXED || R_RenderPath == RENDERPATH_COMBINE) {
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_units); unitnum++) {
      GL_Backend_ResetUnit(unitnum, true);
      GL_Backend_ResetArrayUnit(unitnum);
      // Acts on the unit that GL_Backend_ResetUnit has just selected; the array reset in between
      // moves only the client unit.
      R_Mesh_LoadTexMatrix(nullptr);
      // The copy's mode is still 0 after this, so the first cached request for GL_MODULATE is sent
      // once more.
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      CHECKGLERROR;
    }
  } else if (R_RenderPath == RENDERPATH_SHADER) {
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_image_units); unitnum++)
      GL_Backend_ResetUnit(unitnum, false);
    for (int unitnum = 0; unitnum < GL_UnitCount(gl_caps.texture_coords); unitnum++) GL_Backend_ResetArrayUnit(unitnum);
  }
}

// Releases the buffer object array before the clearing, which would wipe the array's own record.
// Clearing also drops the active flag.
void GL_Backend_Shutdown() {
  if (developer.integer) Con_DevPrintText("OpenGL Backend shutting down\n");
  Mem_ExpandableArray_Release(&gl_state.bufferobjectinfoarray);
  memset(&gl_state, 0, sizeof(gl_state));
}

void GL_Backend_NewMap() {}

void GL_Backend_BeginFrame() {
  GL_Backend_RequireActive();
  CHECKGLERROR;
  if (gl_printcheckerror.integer && !gl_paranoid.integer) {
    Con_PrintText("WARNING: gl_printcheckerror is on but gl_paranoid is off, turning it on...\n");
    Cvar_SetQuickFloat(&gl_paranoid, 1);
  }
}

void GL_Backend_EndFrame() {}

// Prepares everything that needs no GL context: settings, the stats command, the shared element
// tables and the print hook. GL itself is touched later, when the registered start function runs.
void GL_Backend_Init() {
  for (Cvar* variable : {&r_render, &r_renderview, &r_waterwarp, &gl_polyblend, &v_flipped, &gl_dither, &gl_vbo,
                         &gl_paranoid, &gl_printcheckerror, &gl_mesh_drawrangeelements, &gl_mesh_testarrayelement,
                         &gl_mesh_testmanualfeeding, &gl_mesh_prefer_short_elements})
    Cvar_RegisterVariable(variable);
  Cmd_AddCommand("gl_vbostats", GL_VBOStats_f,
                 "prints a list of all buffer objects (vertex data and triangle elements) and total video memory "
                 "used by them");
  R_Mesh_FillElementTables();
  core_asks_render.print_buffer_stats = [] { GL_PrintBufferStats(false); };
  R_RegisterModule("GL_Backend", GL_Backend_Start, GL_Backend_Shutdown, GL_Backend_NewMap);
}
