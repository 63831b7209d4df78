// Stand-ins for the effect definitions and decals that the particle code
// calls, until they land: no effects are loaded and no decal is placed.
#include "effects/decals.h"
#include "effects/effectinfo.h"

void CL_ReloadEffectInfo() {}
void CL_SpawnDecal(int, const float*, const float*, int, int, int, float, float) {}
