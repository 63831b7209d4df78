// What a point sees in a first-generation map, by flowing through the
// map's portals: the leaves reached, the surfaces facing the point inside a
// box and their visible triangles. The work storage is static: one call at
// a time.
#pragma once
#include <cstdint>

#include "model/model.h"

enum : int {
  PORTAL_CLIP_PLANES = 1024,  // clip-plane stack entries
  PORTAL_MAX_POINTS = 256,    // points of a clipped winding or triangle
  PORTAL_MAX_DEPTH = 256,     // portals crossed on one path
};

// Every output is optional (a list goes with its bit set); bit sets are
// the caller's, sized for every leaf, surface and triangle, and are not
// cleared here. visitingleafpvs is caller-cleared and clear again on return.
void Portal_Visibility(Model* model, const float eye[3], int* leaflist, unsigned char* leafpvs, int* numleafs,
                       int* surfacelist, unsigned char* surfacepvs, int* numsurfaces, const BspPlane* planes,
                       int plane_count, bool exact, const float boxmins[3], const float boxmaxs[3],
                       float updatemins[3], float updatemaxs[3], unsigned char* shadowtrispvs,
                       unsigned char* lighttrispvs, unsigned char* visitingleafpvs);
