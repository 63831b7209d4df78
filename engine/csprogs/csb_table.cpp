// The client builtin table: 631 slots filled by each builtin file's
// registration function, with the shared VM builtins placed here.
#include "csprogs/csprogs.h"

namespace {

CsBuiltinTable CSB_Build() {
  CsBuiltinTable table{};
  CSB_RegisterCore(&table);
  CSB_RegisterScene(&table);
  CSB_RegisterPolygons(&table);
  CSB_RegisterWorld(&table);
  CSB_RegisterMisc(&table);
  CSB_RegisterEffects(&table);
  CSB_RegisterParticles(&table);
  CSB_RegisterSkeleton(&table);
  CSB_RegisterTags(&table);
  return table;
}

}  // namespace

void CSB_RegisterCore(CsBuiltinTable*) {}

const VmBuiltin* CL_BuiltinTable() {
  static const CsBuiltinTable table = CSB_Build();
  return table.slots;
}
