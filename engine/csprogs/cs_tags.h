// Tag and attachment matrices of client-program entities, used by the
// render-entity builder, sound placement and the surface-query builtins.
#pragma once
#include "core/matrix.h"

struct FrameBlend;
struct Model;
struct VmEdict;

// Result codes of CL_GetTagMatrix.
enum ClientTagMatrixResult : int {
  CL_TAG_OK = 0,
  CL_TAG_WORLD = 1,
  CL_TAG_FREE = 2,
  CL_TAG_NO_MODEL = 3,
  CL_TAG_NO_TAG = 4,
  CL_TAG_RUNAWAY = 5,
};

// World matrix of tag `tagindex` (0: the entity's own origin) of `edict`
// through its whole attachment chain; `out` is identity on codes 1 to 3 and
// holds what was composed so far on 4 and 5.
int CL_GetTagMatrix(Matrix4* out, VmEdict* edict, int tagindex);
// The matrix of one entity from its own fields; with `viewmatrix` the
// program's view origin and angles instead (view-model entities).
void CL_EntityToWorldMatrix(VmEdict* edict, Matrix4* out, bool viewmatrix);
// Reads the entity's frame-group fields into its record and keeps there the
// frame blend and pose they give for `model`; returns that blend.
const FrameBlend* CL_RefreshEdictAnimation(VmEdict* edict, const Model* model);
