// Placeholder GL back-end until the main renderer lands: every setter goes
// straight to fixed-function GL (no state cache, so a new context needs no
// reset), one texture unit, client-memory arrays.
#include "render/gl_backend.h"
#include "render/r_textures.h"

// Draws indexed triangles from client memory through the GL entry points, testing an entry pointer
// for null first so that calls made without a loaded driver do nothing. The index tables below are
// filled during static initialization. A draw then combines whatever the setters last left in GL:
// blend, depth and cull state, the array pointers, and the texture chosen by R_UseShaderGeneric.
// GL keeps the array addresses and not the data, so the arrays must stay valid until R_Mesh_Draw
// has run.
int r_quad_elements3i[BACKEND_MAX_QUADS * 6];
unsigned short r_quad_elements3s[BACKEND_MAX_QUADS * 6];
// A fan over n points takes n - 2 triangles; here n is BACKEND_MAX_QUADS * 4, so the last triangle
// ends at point n - 1.
int r_polygon_elements3i[(BACKEND_MAX_QUADS * 4 - 2) * 3];
unsigned short r_polygon_elements3s[(BACKEND_MAX_QUADS * 4 - 2) * 3];

static const bool r_backend_indices_ready = [] {
  for (int q = 0; q < BACKEND_MAX_QUADS; q++) {
    // Two triangles share the diagonal from corner 0 to corner 2; quad 1 becomes 4, 5, 6, 4, 6, 7.
    const int row[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
      r_quad_elements3i[q * 6 + k] = q * 4 + row[k];
      // The cast keeps the index intact only up to 65535, which limits BACKEND_MAX_QUADS to 16384.
      r_quad_elements3s[q * 6 + k] = static_cast<unsigned short>(q * 4 + row[k]);
    }
  }
  for (int t = 0; t < BACKEND_MAX_QUADS * 4 - 2; t++) {
    const int row[3] = {0, t + 1, t + 2};
    for (int k = 0; k < 3; k++) {
      r_polygon_elements3i[t * 3 + k] = row[k];
      r_polygon_elements3s[t * 3 + k] = static_cast<unsigned short>(row[k]);
    }
  }
  return true;
}();

static void GL_Toggle(GLenum cap, bool on) {
  if (!glEnable) return;
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

void GL_SetBlendFunc(GLenum source, GLenum destination) {
  if (!glBlendFunc) return;
  glBlendFunc(source, destination);
  // With GL_ONE and GL_ZERO the source simply replaces the destination, so the result is the same
  // without blending.
  GL_Toggle(GL_BLEND, !(source == GL_ONE && destination == GL_ZERO));
}
void GL_SetDepthMask(bool on) {
  if (glDepthMask) glDepthMask(on ? 1 : 0);
}
void GL_SetDepthTest(bool on) { GL_Toggle(GL_DEPTH_TEST, on); }
void GL_SetDepthRange(float nearfrac, float farfrac) {
  if (glDepthRange) glDepthRange(nearfrac, farfrac);
}
void GL_SetPolygonOffset(float factor, float units) {
  if (glPolygonOffset) glPolygonOffset(factor, units);
}
void GL_SetCullFace(GLenum face) {
  GL_Toggle(GL_CULL_FACE, face != 0);
  if (face && glCullFace) glCullFace(face);
}
void GL_SetAlphaTest(bool on) {
  GL_Toggle(GL_ALPHA_TEST, on);
  // Fragments pass only with alpha strictly above 0.5.
  if (on && glAlphaFunc) glAlphaFunc(GL_GREATER, 0.5f);
}
void GL_SetColorMask(bool red, bool green, bool blue, bool alpha) {
  if (glColorMask) glColorMask(red, green, blue, alpha);
}
void GL_SetColor(float red, float green, float blue, float alpha) {
  if (glColor4f) glColor4f(red, green, blue, alpha);
}
void GL_SetScissor(int x, int y, int width, int height) {
  // GL rejects a negative size and would keep the previous rectangle; 0 gives an empty one that
  // clips everything.
  if (glScissor) glScissor(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
}
void GL_SetScissorTest(bool on) { GL_Toggle(GL_SCISSOR_TEST, on); }

static void R_Mesh_ClientArray(GLenum array, bool on) {
  if (!glEnableClientState) return;
  if (on)
    glEnableClientState(array);
  else
    glDisableClientState(array);
}

void R_Mesh_SetVertexArray(const float* vertex3f) {
  R_Mesh_ClientArray(GL_VERTEX_ARRAY, vertex3f != nullptr);
  if (vertex3f && glVertexPointer) glVertexPointer(3, GL_FLOAT, 0, vertex3f);
}

void R_Mesh_SetColorArray(const float* color4f) {
  // After a draw with this array enabled GL leaves the current colour undefined, so set it again
  // before relying on it.
  R_Mesh_ClientArray(GL_COLOR_ARRAY, color4f != nullptr);
  if (color4f && glColorPointer) glColorPointer(4, GL_FLOAT, 0, color4f);
}

void R_Mesh_SetTexCoordArray(int unit, int components, const float* texcoord) {
  if (unit != 0) return;
  // The client unit is a separate selector from the one glActiveTextureARB sets.
  if (glClientActiveTextureARB) glClientActiveTextureARB(GL_TEXTURE0);
  R_Mesh_ClientArray(GL_TEXTURE_COORD_ARRAY, texcoord != nullptr);
  if (texcoord && glTexCoordPointer) glTexCoordPointer(components, GL_FLOAT, 0, texcoord);
}

void R_Mesh_ResetTextureUnits() {
  if (glActiveTextureARB) glActiveTextureARB(GL_TEXTURE0);
  if (glBindTexture) glBindTexture(GL_TEXTURE_2D, 0);
  GL_Toggle(GL_TEXTURE_2D, false);
  R_Mesh_SetTexCoordArray(0, 2, nullptr);
}

void R_Mesh_BindTexture(int unit, RenderTexture* texture) {
  if (unit != 0 || !glBindTexture) return;
  if (!texture) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  // Pending changes are uploaded before the bind, so this texture is the one left bound.
  if (texture->dirty) R_UpdateDynamicTexture(texture);
  glBindTexture(texture->gltexturetypeenum ? texture->gltexturetypeenum : GL_TEXTURE_2D, texture->texnum);
}

void R_Mesh_GrabToTexture(RenderTexture* texture, int tx, int ty, int sx, int sy, int width, int height) {
  if (!texture || !texture->texnum || !glCopyTexSubImage2D) return;
  if (glActiveTextureARB) glActiveTextureARB(GL_TEXTURE0);
  R_Mesh_BindTexture(0, texture);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, tx, ty, sx, sy, width, height);
}

void R_UseShaderGeneric(RenderTexture* first, RenderTexture*, GLenum combine, float) {
  // Without a usable first texture the geometry is drawn in plain colour; the second texture and
  // the last argument are ignored.
  if (!first || !first->texnum) {
    GL_Toggle(GL_TEXTURE_2D, false);
    return;
  }
  GL_Toggle(GL_TEXTURE_2D, true);
  R_Mesh_BindTexture(0, first);
  if (glTexEnvi) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(combine));
}

void R_Mesh_Draw(int firstvertex, int numvertices, int firsttriangle, int numtriangles, const int* element3i,
                 const unsigned short* element3s) {
  (void)firstvertex;
  (void)numvertices;
  if (numtriangles <= 0 || !glDrawElements) return;
  // The 16-bit list wins when both are given. With firsttriangle 2 and numtriangles 4, reading
  // starts at index 6 and takes 12 indices.
  if (element3s)
    glDrawElements(GL_TRIANGLES, numtriangles * 3, GL_UNSIGNED_SHORT, element3s + firsttriangle * 3);
  else if (element3i)
    glDrawElements(GL_TRIANGLES, numtriangles * 3, GL_UNSIGNED_INT, element3i + firsttriangle * 3);
}

void R_SetEntityMatrixIdentity() {
  if (!glMatrixMode) return;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Top is 0, so y grows downwards. With nearz -10 and farz 100, glOrtho receives -100 and 10, and
// larger z lies closer to the viewer.
void R_View_Ortho(int x, int y, int width, int height, float right, float bottom, float nearz, float farz) {
  if (!glMatrixMode) return;
  glViewport(x, y, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // glOrtho's near and far are distances along -z: z from nearz to farz shows.
  glOrtho(0, right, bottom, 0, -farz, -nearz);
  // Leaves the model-view stack selected so that later matrix calls don't alter the projection.
  glMatrixMode(GL_MODELVIEW);
}
