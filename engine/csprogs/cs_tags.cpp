// Attachments and tags of client-program entities.
#include "csprogs/cs_tags.h"
#include "csprogs/csprogs.h"

void CSB_RegisterTags(CsBuiltinTable*) {}
int CL_GetTagMatrix(Matrix4* out, VmEdict*, int) {
  Matrix4_CreateIdentity(out);
  return CL_TAG_NO_MODEL;
}
void CL_EntityToWorldMatrix(VmEdict*, Matrix4* out, bool) { Matrix4_CreateIdentity(out); }
