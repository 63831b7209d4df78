// Placeholder cursor trace until the client's collision traces land: the
// ray reaches its end and hits nothing.
#include "client/client.h"

float CL_TraceForCursor(const float*, const float end[3], float impact[3], float normal[3], int* hitentity,
                        const RenderEntity*) {
  for (int i = 0; i < 3; i++) {
    impact[i] = end[i];
    normal[i] = 0;
  }
  *hitentity = 0;
  return 1;
}
