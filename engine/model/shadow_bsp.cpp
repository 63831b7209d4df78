// The shadow-volume tree: a plane tree around a light, grown by the shadow
// volumes of occluders. Fragments split off at nodes wait on an explicit
// stack of fixed size instead of the machine stack, so a deep tree cannot
// exhaust it; insertion never allocates.
#include "model/shadow_bsp.h"

#include <cmath>
#include <cstring>

namespace {

// Sorts polygons into lit and shadowed pieces as seen from one origin. A polygon enters at the
// root and sinks from node to node by its signed distances to their planes, cut in two where it
// straddles one, until each piece lands in a leaf. An occluder piece in an empty leaf grows a
// chain of planes there that can end in a solid leaf, while a query leaves the tree unchanged. A
// polygon is tested only against occluders inserted before it, so the order of insertion changes
// the answers. ShadowBsp_Create must run first, because the walk starts at node 0.
constexpr float kEpsilon = 1.0f / 1024.0f;
constexpr int kPendingFragments = 1024;

// The slot is the address of a child index rather than its value, so that a leaf can be
// overwritten in place. The polygon is held by value because the split that made it is out of
// scope when the entry is popped.
struct PendingFragment {
  int32_t* slot;
  int32_t parent;
  ShadowBspPolygon polygon;
};

// Fragments waiting for their walk; shared, as the tree is used from the
// main thread only.
PendingFragment shadowbsp_pending[kPendingFragments];

float PlaneDistance(const float plane[4], const float p[3]) {
  return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] - plane[3];
}

bool OnPlane(const float plane[4], const float p[3]) { return std::fabs(PlaneDistance(plane, p)) <= kEpsilon; }

// Checks no capacity and does not link the node into its parent; both are left to the caller.
int32_t NewNode(ShadowBsp* bsp, int parent, const float plane[4], int32_t front, int32_t back) {
  const int32_t index = bsp->node_count++;
  ShadowBspNode* node = &bsp->nodes[index];
  node->parent = parent;
  node->children[0] = front;
  node->children[1] = back;
  memcpy(node->plane, plane, sizeof(node->plane));
  return index;
}

// Adds the edge planes and the face plane of an occluder fragment that
// reached the empty leaf in *slot below parent.
void InsertShadowVolume(ShadowBsp* bsp, int32_t* slot, int parent, const ShadowBspPolygon* polygon) {
  const int n = polygon->point_count;
  // Room for n edge nodes and a face node is checked before the first one is made, so a volume is
  // added whole or not at all. With a capacity of 100, a four-point fragment still goes in at 94
  // used nodes (4 + 94 + 1 = 99) but not at 95.
  if (n + bsp->node_count + 1 >= bsp->node_capacity) {
    bsp->out_of_nodes = 1;
    return;
  }
  for (int i = 0, prev = n - 1; i < n; prev = i, i++) {
    const float* x = polygon->points[prev];
    const float* q = polygon->points[i];
    bool known = false;
    // An edge needs no node if a plane above this leaf already holds both its ends and the origin.
    // The search starts at the newest node, so planes added for earlier edges of this fragment
    // count too.
    for (int a = parent; a >= 0; a = bsp->nodes[a].parent) {
      const float* plane = bsp->nodes[a].plane;
      if (OnPlane(plane, x) && OnPlane(plane, q) && OnPlane(plane, bsp->origin)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    float plane[4];
    ShadowBsp_PlaneFromPoints(plane, bsp->origin, x, q);
    // The first point clearly off the plane decides its direction: the normal is flipped if needed
    // so that the fragment lies behind. Points within the tolerance, such as the edge's own ends,
    // are passed over because their sign is only rounding.
    for (int k = 0; k < n; k++) {
      const float d = PlaneDistance(plane, polygon->points[k]);
      if (d > kEpsilon || d < -kEpsilon) {
        if (d > kEpsilon)
          for (float& v : plane) v = -v;
        break;
      }
    }
    const int32_t index = NewNode(bsp, parent, plane, SHADOWBSP_EMPTY, SHADOWBSP_EMPTY);
    *slot = index;
    // Only the back child carries the chain on, so space outside any one edge stays lit.
    slot = &bsp->nodes[index].children[1];
    parent = index;
  }
  if (!polygon->coplanar) {
    float plane[4];
    ShadowBsp_PlaneFromPoints(plane, polygon->points[0], polygon->points[1], polygon->points[2]);
    // The face is turned towards the origin. The space between light and occluder is then the
    // empty front child, and what lies beyond becomes solid.
    if (PlaneDistance(plane, bsp->origin) < -kEpsilon)
      for (float& v : plane) v = -v;
    *slot = NewNode(bsp, parent, plane, SHADOWBSP_EMPTY, SHADOWBSP_SOLID);
  }
}

// Splits polygon by the plane into front and back parts; a crossing point
// is kept only where it and the points still to walk fit in the part.
void SplitPolygon(const ShadowBspPolygon* polygon, const float plane[4], const float* distances,
                  ShadowBspPolygon* front, ShadowBspPolygon* back) {
  front->point_count = back->point_count = 0;
  front->coplanar = back->coplanar = polygon->coplanar;
  const int n = polygon->point_count;
  (void)plane;
  for (int i = 0; i < n; i++) {
    const float* p = polygon->points[i];
    const int next = i + 1 < n ? i + 1 : 0;
    const float* q = polygon->points[next];
    const float a = distances[i], b = distances[next];
    // A point within the tolerance goes to both parts, since each needs it as a corner. That is
    // why the crossing test below asks for ends clearly on opposite sides.
    if (a >= -kEpsilon && front->point_count < SHADOWBSP_MAX_POINTS)
      memcpy(front->points[front->point_count++], p, sizeof(float) * 3);
    if (a <= kEpsilon && back->point_count < SHADOWBSP_MAX_POINTS)
      memcpy(back->points[back->point_count++], p, sizeof(float) * 3);
    if ((a > kEpsilon && b < -kEpsilon) || (a < -kEpsilon && b > kEpsilon)) {
      // The ends have opposite signs, so the divisor cannot be zero; a = 3 and b = -1 put the
      // crossing at 3/4 of the edge.
      const float f = a / (a - b);
      const float crossing[3] = {p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f, p[2] + (q[2] - p[2]) * f};
      const int remaining = n - i - 1;
      if (front->point_count + remaining < SHADOWBSP_MAX_POINTS)
        memcpy(front->points[front->point_count++], crossing, sizeof(crossing));
      if (back->point_count + remaining < SHADOWBSP_MAX_POINTS)
        memcpy(back->points[back->point_count++], crossing, sizeof(crossing));
    }
  }
}

}  // namespace

void ShadowBsp_PlaneFromPoints(float plane[4], const float a[3], const float b[3], const float c[3]) {
  const float ba[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float ca[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float n[3] = {ba[1] * ca[2] - ba[2] * ca[1], ba[2] * ca[0] - ba[0] * ca[2], ba[0] * ca[1] - ba[1] * ca[0]};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Three points on one line have no normal. They leave a plane of zeros, from which every point
  // has distance 0.
  if (length > 0)
    for (float& v : n) v /= length;
  plane[0] = n[0];
  plane[1] = n[1];
  plane[2] = n[2];
  plane[3] = n[0] * b[0] + n[1] * b[1] + n[2] * b[2];
}

void ShadowBsp_Create(ShadowBsp* bsp, const float origin[3], int node_capacity, ShadowBspNode* nodes) {
  memset(bsp, 0, sizeof(*bsp));
  memcpy(bsp->origin, origin, sizeof(bsp->origin));
  bsp->node_capacity = node_capacity;
  bsp->nodes = nodes;
  const float xplane[4] = {1, 0, 0, origin[0]};
  const float yplane[4] = {0, 1, 0, origin[1]};
  // Children 1 and 2 are named before they exist, so the next two calls must follow directly to
  // receive those numbers.
  NewNode(bsp, -1, xplane, 1, 2);
  NewNode(bsp, 0, yplane, SHADOWBSP_EMPTY, SHADOWBSP_EMPTY);
  NewNode(bsp, 0, yplane, SHADOWBSP_EMPTY, SHADOWBSP_EMPTY);
}

// Returns the bits of all fragments joined, so 3 means partly lit and partly shadowed. The waiting
// fragments sit in one shared array, so fragmentcallback must not start another walk: it would
// overwrite them.
int ShadowBsp_RecursiveInsert(ShadowBsp* bsp, int32_t* slot, int parent, const ShadowBspPolygon* polygon,
                              bool insertoccluder, ShadowBspFragmentCallback fragmentcallback, void* callbackpointer,
                              int callbacknumber) {
  // The front part of a split is walked before its back part, as a
  // recursion would; the back part waits on the stack.
  int result = 0;
  int pending = 0;
  shadowbsp_pending[pending++] = {slot, parent, *polygon};
  while (pending > 0) {
    PendingFragment fragment = shadowbsp_pending[--pending];
    ShadowBspPolygon& poly = fragment.polygon;
    if (poly.point_count <= 0) continue;
    bool done = false;
    while (!done && *fragment.slot >= 0) {
      const int32_t nodeindex = *fragment.slot;
      ShadowBspNode* node = &bsp->nodes[nodeindex];
      float distances[SHADOWBSP_MAX_POINTS];
      bool anyfront = false, anyback = false;
      for (int i = 0; i < poly.point_count; i++) {
        // Points within the tolerance set neither flag, so a polygon that only touches the plane
        // goes whole to its other side.
        distances[i] = PlaneDistance(node->plane, poly.points[i]);
        anyfront |= distances[i] > kEpsilon;
        anyback |= distances[i] < -kEpsilon;
      }
      if (anyback && !anyfront) {
        fragment.slot = &node->children[1];
        fragment.parent = nodeindex;
      } else if (anyfront && !anyback) {
        fragment.slot = &node->children[0];
        fragment.parent = nodeindex;
      } else if (!anyfront && !anyback) {
        if (insertoccluder) {
          result |= SHADOWBSP_SHADOWED;  // already represented
          done = true;
        } else {
          // A query lying in a plane goes to the front, which for a face plane is the light's
          // side, so an occluder's own surface does not come out shadowed by itself.
          poly.coplanar = 1;
          fragment.slot = &node->children[0];
          fragment.parent = nodeindex;
        }
      } else {
        ShadowBspPolygon front, back;
        SplitPolygon(&poly, node->plane, distances, &front, &back);
        if (pending < kPendingFragments) {
          shadowbsp_pending[pending++] = {&node->children[1], nodeindex, back};
        } else if (back.point_count > 0) {
          // No room to walk the back part: it is reported lit and adds
          // nothing, as when the tree is out of nodes.
          result |= SHADOWBSP_LIT;
        }
        poly = front;
        fragment.slot = &node->children[0];
        fragment.parent = nodeindex;
        if (poly.point_count <= 0) done = true;
      }
    }
    if (done) continue;
    if (*fragment.slot == SHADOWBSP_SOLID) {
      if (insertoccluder)
        bsp->occluder_fragments_shadowed++;
      else
        bsp->query_fragments_shadowed++;
      result |= SHADOWBSP_SHADOWED;
      continue;
    }
    if (insertoccluder) {
      bsp->occluder_fragments_lit++;
      if (poly.point_count >= 3) InsertShadowVolume(bsp, fragment.slot, fragment.parent, &poly);
    } else {
      bsp->query_fragments_lit++;
    }
    // Runs after the insertion, so the callback sees a tree that may already hold this fragment's
    // volume. The points are a local copy, valid only during the call.
    if (fragmentcallback)
      fragmentcallback(callbackpointer, callbacknumber, bsp, poly.point_count, &poly.points[0][0]);
    result |= SHADOWBSP_LIT;
  }
  return result;
}

int ShadowBsp_InsertPolygon(ShadowBsp* bsp, int point_count, const float* points, bool insertoccluder,
                            ShadowBspFragmentCallback fragmentcallback, void* callbackpointer, int callbacknumber) {
  if (point_count <= 0) return 0;
  ShadowBspPolygon polygon;
  polygon.point_count = point_count < SHADOWBSP_MAX_POINTS ? point_count : SHADOWBSP_MAX_POINTS;
  polygon.coplanar = 0;
  memcpy(polygon.points, points, sizeof(float) * 3 * polygon.point_count);
  int32_t root = 0;
  const int result = ShadowBsp_RecursiveInsert(bsp, &root, -1, &polygon, insertoccluder, fragmentcallback,
                                               callbackpointer, callbacknumber);
  if (insertoccluder) {
    // One lit fragment is enough to count as accepted, however many others were shadowed.
    if (result & SHADOWBSP_LIT)
      bsp->occluders_accepted++;
    else
      bsp->occluders_rejected++;
  } else {
    if (result & SHADOWBSP_LIT)
      bsp->queries_accepted++;
    else
      bsp->queries_rejected++;
  }
  return result;
}
