// The GL back-end as the 2D drawing uses it: state setters, client-memory
// arrays, texture binding, the generic (fixed-function) shader, indexed
// drawing and the orthographic 2D view. Only the main thread calls it,
// between video-mode opening and closing.
#pragma once
#include "render/gl_entry.h"

struct RenderTexture;

enum : int { BACKEND_MAX_QUADS = 128 };
// Per quad 0, 1, 2 and 0, 2, 3, offset by 4 per quad; the first six rows are
// also the polygon (triangle fan) indices of one quad.
extern int r_quad_elements3i[BACKEND_MAX_QUADS * 6];
extern unsigned short r_quad_elements3s[BACKEND_MAX_QUADS * 6];
// Triangle-fan indices: triangle n is 0, n + 1, n + 2.
extern int r_polygon_elements3i[(BACKEND_MAX_QUADS * 4 - 2) * 3];
extern unsigned short r_polygon_elements3s[(BACKEND_MAX_QUADS * 4 - 2) * 3];

void GL_SetBlendFunc(GLenum source, GLenum destination);
void GL_SetDepthMask(bool on);
void GL_SetDepthTest(bool on);
void GL_SetDepthRange(float nearfrac, float farfrac);
void GL_SetPolygonOffset(float factor, float units);
void GL_SetCullFace(GLenum face);  // 0 = no culling
void GL_SetAlphaTest(bool on);
void GL_SetColorMask(bool red, bool green, bool blue, bool alpha);
void GL_SetColor(float red, float green, float blue, float alpha);
// Window pixels, origin at the bottom left.
void GL_SetScissor(int x, int y, int width, int height);
void GL_SetScissorTest(bool on);

void R_Mesh_SetVertexArray(const float* vertex3f);
void R_Mesh_SetColorArray(const float* color4f);  // null: the current colour
void R_Mesh_SetTexCoordArray(int unit, int components, const float* texcoord);
void R_Mesh_ResetTextureUnits();
void R_Mesh_BindTexture(int unit, RenderTexture* texture);
void R_Mesh_Draw(int firstvertex, int numvertices, int firsttriangle, int numtriangles, const int* element3i,
                 const unsigned short* element3s);
// Copies the back buffer's rectangle at (sx, sy) into the texture at (tx, ty), level 0.
void R_Mesh_GrabToTexture(RenderTexture* texture, int tx, int ty, int sx, int sy, int width, int height);
// First texture may be null (untextured); the combine mode is GL_MODULATE.
void R_UseShaderGeneric(RenderTexture* first, RenderTexture* second, GLenum combine, float scale);
// Identity model matrix.
void R_SetEntityMatrixIdentity();
// Viewport in window pixels (y of the lower edge); the projection maps x
// 0..right and y 0..bottom (y down); z from near to far is visible.
void R_View_Ortho(int x, int y, int width, int height, float right, float bottom, float nearz, float farz);
