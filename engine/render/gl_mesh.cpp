// Mesh drawing: the cached vertex, colour and texture-coordinate arrays,
// indexed triangle drawing from client lists or element buffers, static
// buffer objects with their report, and the shared fan and quad tables.
#include <cstdint>
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/sys.h"
#include "core/text.h"
#include "hud/draw.h"
#include "render/gl_backend.h"
#include "render/render.h"

// Draws indexed triangles from vertex, colour and texture-coordinate arrays that the caller sets
// first. The array setters keep each pointer, buffer and offset in gl_state and skip GL calls that
// would change nothing; R_Mesh_Draw then feeds vertices by hand, by array element or through one
// indexed call. Buffer binds pass through a cached binder, so gl_state has to agree with GL's real
// bindings. Static buffers are recorded in gl_state.bufferobjectinfoarray, which freeing and the
// statistics walk. The shared fan and quad tables hold zeros until R_Mesh_FillElementTables has
// run.
unsigned short R_PolygonElements16[R_POLYGON_ELEMENTS];
int R_PolygonElements32[R_POLYGON_ELEMENTS];
unsigned short R_QuadElements16[R_QUAD_ELEMENTS];
int R_QuadElements32[R_QUAD_ELEMENTS];

// The paranoid checks read the arrays into this, so the reads stay.
unsigned int r_mesh_paranoidblah;

// A fan joins vertex 0 to each following edge: 0 1 2, 0 2 3, 0 3 4. A convex polygon of n vertices
// uses the first (n - 2) * 3 entries, so a pentagon uses 9.
void R_Mesh_FillElementTables() {
  for (int i = 0; i < R_POLYGON_ELEMENTS / 3; i++) {
    const int triangle[3] = {0, i + 1, i + 2};
    for (int k = 0; k < 3; k++) {
      R_PolygonElements32[i * 3 + k] = triangle[k];
      // The highest fan index is R_POLYGON_ELEMENTS / 3 + 1. It must stay within 65535, or the
      // cast wraps and the short table no longer matches the int one.
      R_PolygonElements16[i * 3 + k] = static_cast<unsigned short>(triangle[k]);
    }
  }
  for (int i = 0; i < R_QUAD_ELEMENTS / 6; i++) {
    // Quad 1 gives 4 5 6 and 4 6 7: two triangles sharing the diagonal from its first to its third
    // corner. Vertices must come in order around the quad, four to a quad.
    const int quad[6] = {i * 4, i * 4 + 1, i * 4 + 2, i * 4, i * 4 + 2, i * 4 + 3};
    for (int k = 0; k < 6; k++) {
      R_QuadElements32[i * 6 + k] = quad[k];
      R_QuadElements16[i * 6 + k] = static_cast<unsigned short>(quad[k]);
    }
  }
}

// The cache argument is the gl_state field for this target. It is updated together with GL, so a
// bind made around this function would cause later binds to be skipped wrongly.
static void GL_BindBuffer(GLenum target, int* cache, int bufferobject) {
  // This also serves a GL without buffer objects: while the cache is 0 and 0 is asked for, the
  // entry point, which may be null, isn't called.
  if (*cache == bufferobject) return;
  *cache = bufferobject;
  CHECKGLERROR;
  glBindBufferARB(target, static_cast<GLuint>(bufferobject));
  CHECKGLERROR;
}

// GL attaches this binding to an array when the pointer call is made, so it must be bound before
// glVertexPointer and its kin. Later binds don't affect arrays already set.
void GL_BindVertexBuffer(int bufferobject) {
  GL_BindBuffer(GL_ARRAY_BUFFER, &gl_state.vertexbufferobject, bufferobject);
}

// Unlike the vertex binding, this one is read at the draw call itself, so a draw from a client
// index list has to bind 0 first.
void GL_BindElementBuffer(int bufferobject) {
  GL_BindBuffer(GL_ELEMENT_ARRAY_BUFFER, &gl_state.elementbufferobject, bufferobject);
}

// Array-element drawing reads client memory, and gl_vbo 0 uses none.
static int R_Mesh_ArrayBuffer(int bufferobject) {
  // The setters compare the result of this with their cache, so after a change of either setting
  // the next set call sees a different buffer and sends the pointer again.
  return (!gl_vbo.integer || gl_mesh_testarrayelement.integer) ? 0 : bufferobject;
}

// With a buffer bound, GL takes the pointer argument as a byte offset into it. Without one it is
// an address, and the offset is ignored, so a client pointer must already point at the first
// vertex.
static const void* R_Mesh_ArrayAddress(const float* pointer, int bufferobject, size_t offset) {
  return bufferobject ? reinterpret_cast<const void*>(offset) : static_cast<const void*>(pointer);
}

void R_Mesh_SetVertexArray(const float* vertex3f, int bufferobject, size_t bufferoffset) {
  bufferobject = R_Mesh_ArrayBuffer(bufferobject);
  // Compares where the data is, not what it holds. A client array rewritten in place needs no new
  // call, as GL reads it at draw time.
  if (gl_state.pointer_vertex == vertex3f && gl_state.pointer_vertex_buffer == bufferobject &&
      gl_state.pointer_vertex_offset == bufferoffset)
    return;
  gl_state.pointer_vertex = vertex3f;
  gl_state.pointer_vertex_buffer = bufferobject;
  gl_state.pointer_vertex_offset = bufferoffset;
  GL_BindVertexBuffer(bufferobject);
  CHECKGLERROR;
  // Three packed floats a vertex, hence a stride of 12 bytes.
  glVertexPointer(3, GL_FLOAT, 12, R_Mesh_ArrayAddress(vertex3f, bufferobject, bufferoffset));
  CHECKGLERROR;
}

void R_Mesh_SetColorArray(const float* color4f, int bufferobject, size_t bufferoffset) {
  if (color4f) {
    bufferobject = R_Mesh_ArrayBuffer(bufferobject);
    // Enabling is kept apart from the pointer check below, because turning the array off leaves
    // the cached pointer in place. Setting the same array again then costs just the enable.
    if (!gl_state.pointer_color_enabled) {
      gl_state.pointer_color_enabled = 1;
      CHECKGLERROR;
      glEnableClientState(GL_COLOR_ARRAY);
      CHECKGLERROR;
    }
    if (gl_state.pointer_color == color4f && gl_state.pointer_color_buffer == bufferobject &&
        gl_state.pointer_color_offset == bufferoffset)
      return;
    gl_state.pointer_color = color4f;
    gl_state.pointer_color_buffer = bufferobject;
    gl_state.pointer_color_offset = bufferoffset;
    GL_BindVertexBuffer(bufferobject);
    CHECKGLERROR;
    glColorPointer(4, GL_FLOAT, 16, R_Mesh_ArrayAddress(color4f, bufferobject, bufferoffset));
    CHECKGLERROR;
  } else if (gl_state.pointer_color_enabled) {
    gl_state.pointer_color_enabled = 0;
    CHECKGLERROR;
    glDisableClientState(GL_COLOR_ARRAY);
    CHECKGLERROR;
    // The array left the current colour undefined.
    glColor4f(gl_state.color4f[0], gl_state.color4f[1], gl_state.color4f[2], gl_state.color4f[3]);
    CHECKGLERROR;
  }
}

void R_Mesh_SetTexCoordArray(unsigned int unitnum, unsigned int components, const float* texcoord, int bufferobject,
                             size_t bufferoffset) {
  // A unit past the cached state is ignored without a message, which also keeps the index below
  // within gl_state.units.
  if (unitnum >= GL_BACKEND_MAX_UNITS) return;
  GLTextureUnitState* unit = &gl_state.units[unitnum];
  if (texcoord) {
    bufferobject = R_Mesh_ArrayBuffer(bufferobject);
    if (!unit->arrayenabled) {
      unit->arrayenabled = 1;
      // The enable acts on the selected client unit, so the selection has to come first.
      GL_SelectClientTextureUnit(static_cast<int>(unitnum));
      CHECKGLERROR;
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      CHECKGLERROR;
    }
    // The component count is part of the comparison because the same address read as 2 or 3 floats
    // needs a different stride, 8 or 12 bytes.
    if (unit->pointer_texcoord == texcoord && unit->pointer_texcoord_buffer == bufferobject &&
        unit->pointer_texcoord_offset == bufferoffset && unit->arraycomponents == components)
      return;
    unit->pointer_texcoord = texcoord;
    unit->pointer_texcoord_buffer = bufferobject;
    unit->pointer_texcoord_offset = bufferoffset;
    unit->arraycomponents = components;
    // Needed even after the selection above, which is skipped when the array was already enabled.
    GL_SelectClientTextureUnit(static_cast<int>(unitnum));
    GL_BindVertexBuffer(bufferobject);
    CHECKGLERROR;
    glTexCoordPointer(static_cast<GLint>(components), GL_FLOAT, static_cast<GLsizei>(4 * components),
                      R_Mesh_ArrayAddress(texcoord, bufferobject, bufferoffset));
    CHECKGLERROR;
  } else if (unit->arrayenabled) {
    unit->arrayenabled = 0;
    GL_SelectClientTextureUnit(static_cast<int>(unitnum));
    CHECKGLERROR;
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    CHECKGLERROR;
  }
}

// The smaller of the two limits, so loops stay within both the driver's coordinate sets and
// gl_state.units.
static int R_Mesh_ArrayUnits() {
  return gl_caps.texture_coords < GL_BACKEND_MAX_UNITS ? gl_caps.texture_coords : GL_BACKEND_MAX_UNITS;
}

// Reads every float of the range as a word, so a bad array faults here and
// not inside the driver.
static void R_Mesh_TouchArray(const float* array, int components, int firstvertex, int numvertices) {
  if (!array) return;
  unsigned int sum = 0;
  // Skips whole vertices: with firstvertex 10 and 3 components, reading starts at float 30. The
  // client array is read even when a buffer object feeds the draw, so it must still be readable.
  const float* p = array + static_cast<size_t>(firstvertex) * static_cast<size_t>(components);
  for (size_t i = 0, n = static_cast<size_t>(numvertices) * static_cast<size_t>(components); i < n; i++) {
    uint32_t word;
    // Copying the bits avoids reading a float through an integer pointer. The sum is unsigned, so
    // it may wrap without harm.
    memcpy(&word, p + i, sizeof(word));
    sum += word;
  }
  r_mesh_paranoidblah += sum;
}

// Serves both index types. A null list passes, and the upper bound is exclusive: first vertex 4
// with 4 vertices accepts 4 to 7. It stops at the first bad index, so one draw doesn't flood the
// console.
template <typename Index>
static bool R_Mesh_IndicesInRange(const Index* elements, int count, int firstvertex, int endvertex,
                                  const char* listname) {
  if (!elements) return true;
  for (int i = 0; i < count; i++) {
    int index = static_cast<int>(elements[i]);
    if (index < firstvertex || index >= endvertex) {
      Con_PrintFormat("R_Mesh_Draw: invalid vertex index %i (outside range %i - %i) in %s array\n", index, firstvertex,
                      endvertex, listname);
      return false;
    }
  }
  return true;
}

// Returns false, which drops the draw, for an index out of range. An array that GL reports as
// disabled just prints a message.
static bool R_Mesh_ParanoidChecks(int firstvertex, int numvertices, int numelements, const int* element3i,
                                  const unsigned short* element3s) {
  if (!glIsEnabled(GL_VERTEX_ARRAY)) Con_PrintText("R_Mesh_Draw: vertex array not enabled\n");
  CHECKGLERROR;
  R_Mesh_TouchArray(gl_state.pointer_vertex, 3, firstvertex, numvertices);
  if (gl_state.pointer_color_enabled) {
    if (!glIsEnabled(GL_COLOR_ARRAY)) Con_PrintText("R_Mesh_Draw: color array set but not enabled\n");
    CHECKGLERROR;
    R_Mesh_TouchArray(gl_state.pointer_color, 4, firstvertex, numvertices);
  }
  for (int unitnum = 0; unitnum < R_Mesh_ArrayUnits(); unitnum++) {
    const GLTextureUnitState* unit = &gl_state.units[unitnum];
    if (!unit->arrayenabled) continue;
    // For the texture-coordinate array glIsEnabled answers for the selected client unit, so each
    // unit is selected before asking.
    GL_SelectClientTextureUnit(unitnum);
    if (!glIsEnabled(GL_TEXTURE_COORD_ARRAY)) Con_PrintText("R_Mesh_Draw: texcoord array set but not enabled\n");
    CHECKGLERROR;
    R_Mesh_TouchArray(unit->pointer_texcoord, static_cast<int>(unit->arraycomponents), firstvertex, numvertices);
  }
  int endvertex = firstvertex + numvertices;
  if (!R_Mesh_IndicesInRange(element3i, numelements, firstvertex, endvertex, "element3i")) return false;
  if (!R_Mesh_IndicesInRange(element3s, numelements, firstvertex, endvertex, "element3s")) return false;
  CHECKGLERROR;
  return true;
}

// Whether the GL has every call that feeding by hand needs: a GL without
// one (MiniGL has no multitexture) draws through its arrays instead.
static bool R_Mesh_CanFeedByHand(bool arrayelements) {
  if (!glBegin || !glEnd) return false;
  if (arrayelements) return glArrayElement != nullptr;
  if (!glVertex3f || !glColor4f || !glTexCoord1f || !glTexCoord2f || !glTexCoord3f || !glTexCoord4f) return false;
  // With fewer than two units the plain glTexCoord calls suffice. The test mirrors the choice
  // R_Mesh_DrawManual makes, so it doesn't call a null entry.
  return R_Mesh_ArrayUnits() < 2 ||
         (glMultiTexCoord1fARB && glMultiTexCoord2fARB && glMultiTexCoord3fARB && glMultiTexCoord4fARB);
}

// glBegin feeding of every attribute by hand, for driver bug hunts.
static void R_Mesh_DrawManual(int numelements, const int* element3i, const unsigned short* element3s) {
  const int arrayunits = R_Mesh_ArrayUnits();
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < numelements && (element3i || element3s); i++) {
    // The int list wins when both are given. Indexes count from the start of the arrays, not from
    // firstvertex.
    int index = element3i ? element3i[i] : element3s[i];
    for (int unitnum = 0; unitnum < arrayunits; unitnum++) {
      const GLTextureUnitState* unit = &gl_state.units[unitnum];
      if (!unit->arrayenabled || !unit->pointer_texcoord) continue;
      // Vertex 5 with 2 components starts at float 10. The arrays are read from client memory
      // here, whatever buffer is set.
      const float* t = unit->pointer_texcoord + static_cast<size_t>(index) * unit->arraycomponents;
      GLenum target = GL_TEXTURE0 + static_cast<GLenum>(unitnum);
      bool multi = arrayunits > 1;
      switch (unit->arraycomponents) {
        case 4:
          multi ? glMultiTexCoord4fARB(target, t[0], t[1], t[2], t[3]) : glTexCoord4f(t[0], t[1], t[2], t[3]);
          break;
        case 3:
          multi ? glMultiTexCoord3fARB(target, t[0], t[1], t[2]) : glTexCoord3f(t[0], t[1], t[2]);
          break;
        case 2:
          multi ? glMultiTexCoord2fARB(target, t[0], t[1]) : glTexCoord2f(t[0], t[1]);
          break;
        default:
          multi ? glMultiTexCoord1fARB(target, t[0]) : glTexCoord1f(t[0]);
          break;
      }
    }
    if (gl_state.pointer_color_enabled && gl_state.pointer_color) {
      const float* c = gl_state.pointer_color + static_cast<size_t>(index) * 4;
      glColor4f(c[0], c[1], c[2], c[3]);
    }
    // The position goes last because glVertex3f emits the vertex with the colour and coordinates
    // current at that moment.
    if (gl_state.pointer_vertex) {
      const float* v = gl_state.pointer_vertex + static_cast<size_t>(index) * 3;
      glVertex3f(v[0], v[1], v[2]);
    }
  }
  // GL doesn't allow glGetError between glBegin and glEnd, so the error check waits until after
  // this.
  glEnd();
  CHECKGLERROR;
}

// Takes up to four sources for the same indexes and uses one: short buffer, int buffer, short
// list, then int list, after the settings have ruled some out. The vertex arrays come from the
// earlier set calls.
void R_Mesh_Draw(int firstvertex, int numvertices, int firsttriangle, int numtriangles, const int* element3i,
                 const unsigned short* element3s, int bufferobject3i, int bufferobject3s) {
  if (numvertices < 3 || numtriangles < 1) {
    if ((numvertices < 0 || numtriangles < 0 || developer_extra.integer) && developer.integer)
      Con_DevPrintFormat("R_Mesh_Draw(%d, %d, %d, %d, %8p, %8p, %i, %i);\n", firstvertex, numvertices, firsttriangle,
                         numtriangles, static_cast<const void*>(element3i), static_cast<const void*>(element3s),
                         bufferobject3i, bufferobject3s);
    return;
  }
  // Unless short indexes are preferred, an int source drops its short counterpart. A short source
  // still serves when it is the only one of its kind.
  if (!gl_mesh_prefer_short_elements.integer) {
    if (element3i) element3s = nullptr;
    if (bufferobject3i) bufferobject3s = 0;
  }
  // Moves the client lists to the first triangle: 10 skips 30 indexes. Buffers get the same shift
  // as a byte offset further down, so they must hold the list from triangle 0.
  if (element3i) element3i += firsttriangle * 3;
  if (element3s) element3s += firsttriangle * 3;
  // gl_vbo 1 allows element buffers for any range, 3 only for draws starting at triangle 0. Other
  // values fall back to the client lists, though vertex arrays may still use buffers.
  if (!(gl_vbo.integer == 1 || (gl_vbo.integer == 3 && firsttriangle == 0))) bufferobject3i = bufferobject3s = 0;
  CHECKGLERROR;
  const int numelements = numtriangles * 3;
  r_view.stats.meshes++;
  r_view.stats.mesh_elements += numelements;
  // Runs after the counters, so a draw rejected here is still counted.
  if (gl_paranoid.integer && !R_Mesh_ParanoidChecks(firstvertex, numvertices, numelements, element3i, element3s))
    return;
  if (!r_render.integer && !r_draw2d_stage && !r_view.drawing_2d) return;
  CHECKGLERROR;
  // A GL lacking the needed calls falls through to the usual draw.
  if (gl_mesh_testmanualfeeding.integer && R_Mesh_CanFeedByHand(false)) {
    R_Mesh_DrawManual(numelements, element3i, element3s);
    return;
  }
  if (gl_mesh_testarrayelement.integer && R_Mesh_CanFeedByHand(true)) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < numelements; i++) {
      if (element3i)
        glArrayElement(element3i[i]);
      else if (element3s)
        glArrayElement(element3s[i]);
    }
    glEnd();
    CHECKGLERROR;
    return;
  }
  GLenum type;
  const void* data;
  if (bufferobject3s) {
    GL_BindElementBuffer(bufferobject3s);
    type = GL_UNSIGNED_SHORT;
    // Three 2-byte indexes make 6 bytes a triangle, so triangle 10 starts at byte 60; the int
    // buffer below uses 12 and starts at 120.
    data = reinterpret_cast<const void*>(static_cast<uintptr_t>(firsttriangle) * 6);
  } else if (bufferobject3i) {
    GL_BindElementBuffer(bufferobject3i);
    type = GL_UNSIGNED_INT;
    data = reinterpret_cast<const void*>(static_cast<uintptr_t>(firsttriangle) * 12);
  } else if (element3s) {
    // Without this a buffer left bound would make GL read the list's address as an offset.
    GL_BindElementBuffer(0);
    type = GL_UNSIGNED_SHORT;
    data = element3s;
  } else if (element3i) {
    GL_BindElementBuffer(0);
    type = GL_UNSIGNED_INT;
    data = element3i;
  } else {
    // Reached when no client list was given and no element buffer may be used; nothing is drawn.
    return;
  }
  // The range is inclusive: first vertex 4 with 4 vertices ends at 7.
  const int lastvertex = firstvertex + numvertices - 1;
  if (gl_mesh_drawrangeelements.integer && glDrawRangeElements)
    glDrawRangeElements(GL_TRIANGLES, static_cast<GLuint>(firstvertex), static_cast<GLuint>(lastvertex), numelements,
                        type, data);
  else
    glDrawElements(GL_TRIANGLES, numelements, type, data);
  CHECKGLERROR;
}

// Buffer objects.

int R_Mesh_CreateStaticBufferObject(unsigned int target, const void* data, size_t size, const char* name) {
  // 0 also means no buffer to the set and draw calls, so the caller can pass this result on and
  // client memory is used.
  if (!gl_vbo.integer) return 0;
  if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER)
    Sys_FatalError("R_Mesh_CreateStaticBufferObject: unknown target type %i\n", static_cast<int>(target));
  GLuint object = 0;
  CHECKGLERROR;
  glGenBuffersARB(1, &object);
  CHECKGLERROR;
  // Binding through the cached helpers keeps gl_state right. The new buffer stays bound on return.
  if (target == GL_ELEMENT_ARRAY_BUFFER)
    GL_BindElementBuffer(static_cast<int>(object));
  else
    GL_BindVertexBuffer(static_cast<int>(object));
  // GL copies the data during this call, so the caller may release it afterwards.
  glBufferDataARB(target, static_cast<ptrdiff_t>(size), data, GL_STATIC_DRAW);
  CHECKGLERROR;
  // Without a record the buffer still works; it is just absent from the report.
  GLBufferObjectInfo* info =
      static_cast<GLBufferObjectInfo*>(Mem_ExpandableArray_TakeRecord(&gl_state.bufferobjectinfoarray));
  if (info) {
    memset(info, 0, sizeof(*info));
    info->target = static_cast<int>(target);
    info->object = static_cast<int>(object);
    info->size = static_cast<int>(size);
    Text_Snprintf(info->name, sizeof(info->name), "%s", name ? name : "");
  }
  return static_cast<int>(object);
}

void R_Mesh_FreeBufferObject(int bufferobject) {
  GLuint object = static_cast<GLuint>(bufferobject);
  CHECKGLERROR;
  glDeleteBuffersARB(1, &object);
  CHECKGLERROR;
  // A deleted buffer that was bound now reads as 0 in GL.
  if (gl_state.vertexbufferobject == bufferobject) gl_state.vertexbufferobject = 0;
  // GL may hand out a freed number again. A stale cache entry would match the new buffer and its
  // bind would be skipped.
  if (gl_state.elementbufferobject == bufferobject) gl_state.elementbufferobject = 0;
  // The span covers freed slots too, so a lookup inside it can give null.
  uint32_t end = Mem_ExpandableArray_UsedSpan(&gl_state.bufferobjectinfoarray);
  for (uint32_t i = 0; i < end; i++) {
    GLBufferObjectInfo* info =
        static_cast<GLBufferObjectInfo*>(Mem_ExpandableArray_LookupIndex(&gl_state.bufferobjectinfoarray, i));
    if (info && info->object == bufferobject) {
      Mem_ExpandableArray_FreeRecord(&gl_state.bufferobjectinfoarray, info);
      break;
    }
  }
}

// Adds up the recorded sizes, not what the driver really uses. With printeach false, just the
// totals and unknown targets are printed.
void GL_PrintBufferStats(bool printeach) {
  int ebocount = 0, ebomemory = 0, vbocount = 0, vbomemory = 0;
  uint32_t end = Mem_ExpandableArray_UsedSpan(&gl_state.bufferobjectinfoarray);
  for (uint32_t i = 0; i < end; i++) {
    const GLBufferObjectInfo* info =
        static_cast<GLBufferObjectInfo*>(Mem_ExpandableArray_LookupIndex(&gl_state.bufferobjectinfoarray, i));
    if (!info) continue;
    if (info->target == static_cast<int>(GL_ARRAY_BUFFER)) {
      vbocount++;
      vbomemory += info->size;
      if (printeach) Con_PrintFormat("VBO #%i %s = %i bytes\n", info->object, info->name, info->size);
    } else if (info->target == static_cast<int>(GL_ELEMENT_ARRAY_BUFFER)) {
      ebocount++;
      ebomemory += info->size;
      if (printeach) Con_PrintFormat("EBO #%i %s = %i bytes\n", info->object, info->name, info->size);
    } else {
      Con_PrintFormat("gl_vbostats: unknown target type %i\n", info->target);
    }
  }
  Con_PrintFormat(
      "vertex buffers: %i element buffers totalling %i bytes (%.3f MB), %i vertex buffers totalling %i "
      "bytes (%.3f MB), combined %i bytes (%.3fMB)\n",
      ebocount, ebomemory, ebomemory / 1048576.0, vbocount, vbomemory, vbomemory / 1048576.0, ebomemory + vbomemory,
      (ebomemory + vbomemory) / 1048576.0);
}

bool R_Mesh_CanMakeBufferObjects() { return gl_state.active && gl_caps.vertex_buffer_object && glGenBuffersARB; }

void GL_VBOStats_f() { GL_PrintBufferStats(true); }
