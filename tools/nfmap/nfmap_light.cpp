// Light samples of the faces: one sample every 16 texture units over the
// face's rounded texture extents, lit by every light whose reach covers it
// and that the open space between them lets through, grouped by light
// style (style 0 also carries the ambient level). Only + - * / and sqrt are
// used, so every build computes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "nfmap_local.h"

namespace nfmap {
namespace {

// Tells whether the straight line from p1 to p2 meets solid space, by walking the render tree down
// from the given node. The loop follows the line while both ends lie on one side of a plane and
// recurses where the plane cuts it, nearer half first. With p1 equal to p2 it is a plain point
// test, which LightFaces uses.
bool Blocked(const Space& s, int node, const double p1[3], const double p2[3]) {
  while (node >= 0) {
    const RenderNode& n = s.nodes[node];
    double t1 = p1[n.axis] - n.dist, t2 = p2[n.axis] - n.dist;
    if (t1 >= 0 && t2 >= 0) {
      node = n.child[0];
    } else if (t1 < 0 && t2 < 0) {
      node = n.child[1];
    } else {
      // One of the two is below zero and the other is not, so the divisor cannot be zero. With t1
      // = 30 and t2 = -10 the cut lies at 30 / 40 = 0.75 of the way.
      double frac = t1 / (t1 - t2), mid[3];
      for (int i = 0; i < 3; i++) mid[i] = p1[i] + (p2[i] - p1[i]) * frac;
      int side = t1 < 0;
      return Blocked(s, n.child[side], p1, mid) || Blocked(s, n.child[1 - side], mid, p2);
    }
  }
  return s.leaves[-node - 1].contents == kSolid;
}

double BoxDistance(const float mins[3], const float maxs[3], const float p[3]) {
  double sum = 0;
  for (int a = 0; a < 3; a++) {
    double d = p[a] < mins[a] ? mins[a] - p[a] : p[a] > maxs[a] ? p[a] - maxs[a] : 0;
    sum += d * d;
  }
  return std::sqrt(sum);
}

void LightFace(const Description& d, Space* space, Face* f, std::vector<std::string>* warnings) {
  float sv[3], tv[3];
  TextureAxes(f->axis, sv, tv);
  float mins[3], maxs[3];
  for (int a = 0; a < 3; a++) mins[a] = maxs[a] = f->corners[0][a];
  for (const auto& c : f->corners)
    for (int a = 0; a < 3; a++) mins[a] = std::min(mins[a], c[a]), maxs[a] = std::max(maxs[a], c[a]);
  float smin = 1e30f, smax = -1e30f, tmin = 1e30f, tmax = -1e30f;
  for (const auto& c : f->corners) {
    float s = sv[0] * c[0] + sv[1] * c[1] + sv[2] * c[2];
    float t = tv[0] * c[0] + tv[1] * c[1] + tv[2] * c[2];
    smin = std::min(smin, s), smax = std::max(smax, s), tmin = std::min(tmin, t), tmax = std::max(tmax, t);
  }
  // Rounded outwards to whole steps of 16, also below zero: s from -40 to 100 gives a minimum of
  // -48 and an extent of 112 + 48 = 160, hence 11 samples across.
  f->texture_mins[0] = static_cast<int>(std::floor(smin / 16)) * 16;
  f->texture_mins[1] = static_cast<int>(std::floor(tmin / 16)) * 16;
  f->extents[0] = static_cast<int>(std::ceil(smax / 16)) * 16 - f->texture_mins[0];
  f->extents[1] = static_cast<int>(std::ceil(tmax / 16)) * 16 - f->texture_mins[1];
  if (f->special) return;
  int width = f->extents[0] / 16 + 1, height = f->extents[1] / 16 + 1;
  size_t count = static_cast<size_t>(width) * height;

  // The map is ordered, so style 0 comes first and higher numbers follow; that order decides which
  // styles get the four slots below.
  std::map<int, std::vector<double>> styles;  // style -> RGB per sample
  styles[0].assign(count * 3, d.ambient);
  std::vector<const Light*> reach;
  for (const Light& l : d.lights)
    if (BoxDistance(mins, maxs, l.origin) < l.level) reach.push_back(&l);
  int u = (f->axis + 1) % 3, v = (f->axis + 2) % 3;
  double normal[3] = {0, 0, 0};
  normal[f->axis] = f->normal_sign;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) {
      double s = f->texture_mins[0] + 16.0 * i, t = f->texture_mins[1] + 16.0 * j;
      double p[3];
      p[f->axis] = f->dist;
      // Inverse of the projection: s and t each follow one world axis.
      for (int a = 0; a < 3; a++) {
        if (a == f->axis) continue;
        // The axis entries are 1 or -1, so multiplying by the same entry undoes the projection.
        if (sv[a] != 0) p[a] = s * sv[a];
        if (tv[a] != 0) p[a] = t * tv[a];
      }
      // The rounded extents can reach past the face, so the point is pulled half a unit inside its
      // edges: on a face from 0 to 100 the sample at 112 moves to 99.5.
      for (int a : {u, v}) p[a] = std::min(std::max(p[a], mins[a] + 0.5), maxs[a] - 0.5);
      // One unit off the surface, because Blocked counts a point exactly on a plane as in front of
      // it, which is the solid side for a wall whose normal is negative.
      for (int a = 0; a < 3; a++) p[a] += normal[a];
      for (const Light* l : reach) {
        double to[3] = {l->origin[0] - p[0], l->origin[1] - p[1], l->origin[2] - p[2]};
        double dist = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        if (dist >= l->level || dist <= 0) continue;
        double cosine = (to[0] * normal[0] + to[1] * normal[1] + to[2] * normal[2]) / dist;
        if (cosine <= 0) continue;
        double origin[3] = {l->origin[0], l->origin[1], l->origin[2]};
        if (Blocked(*space, 0, p, origin)) continue;
        // Falls off linearly, and the angle takes away at most half: level 300 at distance 100
        // with cosine 0.5 adds 200 * 0.75 = 150.
        double value = (l->level - dist) * (0.5 + 0.5 * cosine);
        std::vector<double>& out = styles[l->style];
        if (out.empty()) out.assign(count * 3, 0);
        for (int c = 0; c < 3; c++) out[(static_cast<size_t>(j) * width + i) * 3 + c] += value * l->color[c];
      }
    }
  int used = 0;
  for (auto& [style, values] : styles) {
    bool lit = style == 0;
    // A style earns a slot when at least one channel would round up to 1.
    for (size_t k = 0; k < values.size() && !lit; k++) lit = values[k] >= 0.5;
    if (!lit) continue;
    if (used == 4) {
      char text[160];
      snprintf(text, sizeof(text), "a face at %g %g %g is reached by more than 4 light styles; style %d dropped",
               f->corners[0][0], f->corners[0][1], f->corners[0][2], style);
      warnings->push_back(text);
      continue;
    }
    f->styles[used++] = static_cast<unsigned char>(style);
    for (double x : values) f->samples.push_back(static_cast<unsigned char>(std::min(255.0, std::floor(x + 0.5))));
  }
}

}  // namespace

// Uses the same reach and blocking test as LightFace, but leaves rgb unclamped and direction
// unnormalised.
void LightAtPoint(const Description& d, const Space& space, const double p[3], double rgb[3], double direction[3]) {
  for (int c = 0; c < 3; c++) rgb[c] = d.ambient, direction[c] = 0;
  for (const Light& l : d.lights) {
    double to[3] = {l.origin[0] - p[0], l.origin[1] - p[1], l.origin[2] - p[2]};
    double dist = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
    if (dist >= l.level || dist <= 0) continue;
    double origin[3] = {l.origin[0], l.origin[1], l.origin[2]};
    if (Blocked(space, 0, p, origin)) continue;
    double value = l.level - dist;
    for (int c = 0; c < 3; c++) rgb[c] += value * l.color[c], direction[c] += value * to[c] / dist;
  }
}

void LightFaces(const Description& d, Space* space, std::vector<std::string>* warnings) {
  for (const Light& l : d.lights) {
    double p[3] = {l.origin[0], l.origin[1], l.origin[2]};
    // A line of no length never gets split, so this just looks up the leaf that holds the light.
    if (Blocked(*space, 0, p, p)) {
      char text[128];
      snprintf(text, sizeof(text), "the light at %g %g %g is inside solid space and lights nothing", p[0], p[1], p[2]);
      warnings->push_back(text);
    }
  }
  for (Face& f : space->faces) LightFace(d, space, &f, warnings);
}

}  // namespace nfmap
