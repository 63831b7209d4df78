// The space partition: the description's boxes become a grid of cells with
// one contents code each; a split along a plane where contents change is
// chosen until every region is uniform. That gives the render tree and its
// leaves (hull 0), the faces on the sides of the open leaves, and, from the
// same grid grown by each player box, the clip hulls. Brush entities get a
// chain of six planes around their box.
#include <algorithm>
#include <cstdio>

#include "nfmap_local.h"

namespace nfmap {
namespace {

// Since only cells inside rooms are opened, this border means an open cell has a neighbour on each
// side and is closed in by solid.
constexpr int kMargin = 64;     // solid border around the rooms
// A texture axis moves one unit per world unit, so a face spans at most 256 / 16 + 1 = 17 samples
// each way.
constexpr int kFaceStep = 256;  // faces are cut at multiples of this (small lightmaps)

// Clip hull boxes by version: hulls 1 to 3.
constexpr int kHullBoxes[2][3][2][3] = {
    {{{-16, -16, -24}, {16, 16, 32}}, {{-32, -32, -24}, {32, 32, 64}}, {{0, 0, 0}, {0, 0, 0}}},
    {{{-16, -16, -36}, {16, 16, 36}}, {{-32, -32, -32}, {32, 32, 32}}, {{-16, -16, -18}, {16, 16, 18}}},
};

// Uneven grid whose lines are the box edges. Cell i on an axis spans coord[i] to coord[i + 1], so
// there is one cell fewer than lines. BuildRenderGrid fills one from the description,
// BuildHullGrid derives others from it, and the split functions read either kind.
struct Grid {
  std::vector<int> coord[3];
  int n[3] = {0, 0, 0};
  std::vector<signed char> contents;
  std::vector<int> room, solid, liquid;  // owners of each cell, -1 none (render grid only)

  // x runs fastest, then y, then z; ChooseSplit relies on this when it steps along a row by adding
  // x.
  size_t Index(int x, int y, int z) const { return (static_cast<size_t>(z) * n[1] + y) * n[0] + x; }
  // To be called once the lines are sorted and final. Cells start out solid, and the fillers open
  // what is needed.
  void Allocate() {
    for (int a = 0; a < 3; a++) n[a] = static_cast<int>(coord[a].size()) - 1;
    contents.assign(static_cast<size_t>(n[0]) * n[1] * n[2], kSolid);
  }
  // Cell range [lo, hi) covered by a world interval (boxes may reach past the grid).
  void Range(int axis, int from, int to, int* lo, int* hi) const {
    // Exact when both ends are grid lines: with lines -64, 0, 512 and 576 the interval 0 to 512
    // gives cells [1, 2). An end below the grid gives 0, and one beyond it is clamped to n.
    const std::vector<int>& c = coord[axis];
    *lo = std::min(n[axis], static_cast<int>(std::lower_bound(c.begin(), c.end(), from) - c.begin()));
    *hi = std::min(n[axis], static_cast<int>(std::lower_bound(c.begin(), c.end(), to) - c.begin()));
  }
};

// Repeated lines would make cells of no width.
void SortUnique(std::vector<int>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// Calls fn with the index of each cell in the box; parts of the box outside the grid are skipped.
template <typename Fn>
void ForCells(const Grid& g, const Box& box, Fn fn) {
  int lo[3], hi[3];
  for (int a = 0; a < 3; a++) g.Range(a, box.lo[a], box.hi[a], &lo[a], &hi[a]);
  for (int z = lo[2]; z < hi[2]; z++)
    for (int y = lo[1]; y < hi[1]; y++)
      for (int x = lo[0]; x < hi[0]; x++) fn(g.Index(x, y, z));
}

// Lays grid lines along the box edges, then fills the cells in three passes whose order matters:
// rooms open space, liquids fill opened cells, solids close cells again. Within each kind the
// first box in the description owns a shared cell, and the owner later supplies the texture.
void BuildRenderGrid(const Description& d, Grid* g, Box* world) {
  *world = d.rooms[0].box;
  for (const Room& r : d.rooms)
    for (int a = 0; a < 3; a++) {
      world->lo[a] = std::min(world->lo[a], r.box.lo[a]);
      world->hi[a] = std::max(world->hi[a], r.box.hi[a]);
    }
  for (int a = 0; a < 3; a++) {
    world->lo[a] -= kMargin;
    world->hi[a] += kMargin;
    std::vector<int>& c = g->coord[a];
    c = {world->lo[a], world->hi[a]};
    auto add = [&](const Box& b) {
      // Edges on or beyond the border add no line, so the outermost lines stay those of the world
      // box.
      if (b.lo[a] > world->lo[a] && b.lo[a] < world->hi[a]) c.push_back(b.lo[a]);
      if (b.hi[a] > world->lo[a] && b.hi[a] < world->hi[a]) c.push_back(b.hi[a]);
    };
    for (const Room& r : d.rooms) add(r.box);
    for (const Solid& s : d.solids) add(s.box);
    for (const Liquid& l : d.liquids) add(l.box);
    SortUnique(&c);
  }
  g->Allocate();
  size_t cells = g->contents.size();
  g->room.assign(cells, -1);
  g->solid.assign(cells, -1);
  g->liquid.assign(cells, -1);
  // Overlapping rooms merge into one open space; the earlier room keeps its textures in the shared
  // part.
  for (size_t i = 0; i < d.rooms.size(); i++)
    ForCells(*g, d.rooms[i].box, [&](size_t c) {
      if (g->room[c] < 0) g->room[c] = static_cast<int>(i), g->contents[c] = kEmpty;
    });
  for (size_t i = 0; i < d.liquids.size(); i++)
    ForCells(*g, d.liquids[i].box, [&](size_t c) {
      // Liquid outside the rooms has no effect, and where two liquids overlap the earlier one
      // stays.
      if (g->room[c] >= 0 && g->liquid[c] < 0)
        g->liquid[c] = static_cast<int>(i), g->contents[c] = d.liquids[i].contents;
    });
  // Last, so that a box standing in water is solid. A box reaching into a wall also becomes the
  // owner of those wall cells, and FaceTexture then shows its texture there.
  for (size_t i = 0; i < d.solids.size(); i++)
    ForCells(*g, d.solids[i].box, [&](size_t c) {
      if (g->solid[c] < 0) g->solid[c] = static_cast<int>(i);
      g->contents[c] = kSolid;
    });
}

// The grid a box of the given size moves in: a cell is solid when the box
// placed anywhere in it overlaps a solid cell of the render grid.
void BuildHullGrid(const Grid& r, const int mins[3], const int maxs[3], Grid* g) {
  for (int a = 0; a < 3; a++) {
    int w0 = r.coord[a].front(), w1 = r.coord[a].back();
    std::vector<int>& c = g->coord[a];
    c = {w0, w1};
    // Each line moves to where the box would touch it with one side or the other: above a floor at
    // 0, a box whose low z is -24 gives a line at 24, the lowest height its origin can have.
    for (int v : r.coord[a])
      for (int shifted : {v - maxs[a], v - mins[a]})
        if (shifted > w0 && shifted < w1) c.push_back(shifted);
    SortUnique(&c);
  }
  g->Allocate();
  // Solid-cell counts of the render grid, summed from the low corner.
  int m0 = r.n[0] + 1, m1 = r.n[1] + 1, m2 = r.n[2] + 1;
  // at(x, y, z) is the number of solid cells in the block from the low corner up to but not
  // including x, y, z. The extra row of zeros on each axis saves tests at the border, and any
  // block can then be counted from eight entries.
  std::vector<int> sum(static_cast<size_t>(m0) * m1 * m2, 0);
  auto at = [&](int x, int y, int z) -> int& { return sum[(static_cast<size_t>(z) * m1 + y) * m0 + x]; };
  for (int z = 1; z < m2; z++)
    for (int y = 1; y < m1; y++)
      for (int x = 1; x < m0; x++)
        at(x, y, z) = (r.contents[r.Index(x - 1, y - 1, z - 1)] == kSolid) + at(x - 1, y, z) + at(x, y - 1, z) +
                      at(x, y, z - 1) - at(x - 1, y - 1, z) - at(x - 1, y, z - 1) - at(x, y - 1, z - 1) +
                      at(x - 1, y - 1, z - 1);
  // Per axis: the render cells the swept box overlaps, or -1 when it leaves the grid.
  std::vector<int> from[3], to[3];
  for (int a = 0; a < 3; a++) {
    const std::vector<int>& rc = r.coord[a];
    for (int i = 0; i < g->n[a]; i++) {
      // The space covered while the box's origin moves through the whole cell: the low end at the
      // lowest origin, the high end at the highest.
      int lo = g->coord[a][i] + mins[a], hi = g->coord[a][i + 1] + maxs[a];
      if (lo < rc.front() || hi > rc.back()) {
        from[a].push_back(-1), to[a].push_back(-1);
        continue;
      }
      // Merely touching a plane is no overlap. With render lines -64, 0, 512, 576 and a box of -16
      // to 16, the hull cell 16 to 496 sweeps 0 to 512 and maps to the single render cell [1, 2).
      from[a].push_back(static_cast<int>(std::upper_bound(rc.begin(), rc.end(), lo) - rc.begin()) - 1);
      to[a].push_back(static_cast<int>(std::lower_bound(rc.begin(), rc.end(), hi) - rc.begin()));
    }
  }
  for (int z = 0; z < g->n[2]; z++)
    for (int y = 0; y < g->n[1]; y++)
      for (int x = 0; x < g->n[0]; x++) {
        // Leaving the grid on any axis counts as solid, as if the border went on for ever.
        bool solid = from[0][x] < 0 || from[1][y] < 0 || from[2][z] < 0;
        if (!solid) {
          int x0 = from[0][x], x1 = to[0][x], y0 = from[1][y], y1 = to[1][y], z0 = from[2][z], z1 = to[2][z];
          // Inclusion and exclusion over the eight corners of the block gives its solid count
          // without visiting its cells.
          int count = at(x1, y1, z1) - at(x0, y1, z1) - at(x1, y0, z1) - at(x1, y1, z0) + at(x0, y0, z1) +
                      at(x0, y1, z0) + at(x1, y0, z0) - at(x0, y0, z0);
          solid = count > 0;
        }
        // Liquids are not solid, so they come out as empty here and the clip hulls know nothing of
        // them.
        g->contents[g->Index(x, y, z)] = solid ? kSolid : kEmpty;
      }
}

// Chooses the split of a cell region: a grid line where contents change,
// keeping the smaller side as large as possible. False when the region is
// uniform.
bool ChooseSplit(const Grid& g, const int lo[3], const int hi[3], int* axis, int* line) {
  // changed[a][i] marks the line lo[a] + i when contents differ across it somewhere in the region.
  // Lines without a change are never chosen, as such a split might separate nothing.
  std::vector<char> changed[3];
  for (int a = 0; a < 3; a++) changed[a].assign(hi[a] - lo[a] + 1, 0);
  for (int z = lo[2]; z < hi[2]; z++)
    for (int y = lo[1]; y < hi[1]; y++) {
      size_t row = g.Index(0, y, z);
      for (int x = lo[0]; x < hi[0]; x++) {
        signed char c = g.contents[row + x];
        // Neighbours outside the region are left out, since a change there is no reason to split
        // this region.
        if (x + 1 < hi[0] && c != g.contents[row + x + 1]) changed[0][x + 1 - lo[0]] = 1;
        if (y + 1 < hi[1] && c != g.contents[g.Index(x, y + 1, z)]) changed[1][y + 1 - lo[1]] = 1;
        if (z + 1 < hi[2] && c != g.contents[g.Index(x, y, z + 1)]) changed[2][z + 1 - lo[2]] = 1;
      }
    }
  double best = -1;
  for (int a = 0; a < 3; a++) {
    double area = 1;
    for (int b = 0; b < 3; b++)
      if (b != a) area *= g.coord[b][hi[b]] - g.coord[b][lo[b]];
    for (int l = lo[a] + 1; l < hi[a]; l++) {
      if (!changed[a][l - lo[a]]) continue;
      int left = g.coord[a][l] - g.coord[a][lo[a]], right = g.coord[a][hi[a]] - g.coord[a][l];
      // The volume of the smaller part. In a region 1000 long with changes at 100 and 400, the
      // line at 400 wins because it leaves 400 instead of 100. Ties keep the first line found, so
      // the tree comes out the same each time.
      double score = std::min(left, right) * area;
      if (score > best) best = score, *axis = a, *line = l;
    }
  }
  return best >= 0;
}

// hi is exclusive as a cell number, and therefore is the grid line that closes the region.
Box WorldBox(const Grid& g, const int lo[3], const int hi[3]) {
  Box b;
  for (int a = 0; a < 3; a++) b.lo[a] = g.coord[a][lo[a]], b.hi[a] = g.coord[a][hi[a]];
  return b;
}

// Splits a cell region until it is uniform and returns a child reference: a node index, or -(leaf
// + 1). sides carries, for each side of the region, the node whose plane made it, with -1 at the
// edge of the world; LeafFaces later hangs the faces on those nodes. cell_leaf records which leaf
// took each cell, for FindAreas.
int BuildRender(const Grid& g, const int lo[3], const int hi[3], const int sides[6], Space* s,
                std::vector<int>* cell_leaf) {
  int axis = 0, line = 0;
  if (!ChooseSplit(g, lo, hi, &axis, &line)) {
    RenderLeaf leaf;
    // The region is uniform, so its first cell speaks for the rest.
    leaf.contents = g.contents[g.Index(lo[0], lo[1], lo[2])];
    leaf.bounds = WorldBox(g, lo, hi);
    std::copy(sides, sides + 6, leaf.side_node);
    int number = static_cast<int>(s->leaves.size());
    s->leaves.push_back(leaf);
    for (int z = lo[2]; z < hi[2]; z++)
      for (int y = lo[1]; y < hi[1]; y++)
        for (int x = lo[0]; x < hi[0]; x++) (*cell_leaf)[g.Index(x, y, z)] = number;
    return -(number + 1);
  }
  int index = static_cast<int>(s->nodes.size());
  // Added before its children, which puts the root at index 0 and makes BuildSpace's test of the
  // result work. The children are not known yet and are filled in below.
  s->nodes.push_back({axis, g.coord[axis][line], {0, 0}, WorldBox(g, lo, hi)});
  int flo[3] = {lo[0], lo[1], lo[2]}, bhi[3] = {hi[0], hi[1], hi[2]};
  int fsides[6], bsides[6];
  std::copy(sides, sides + 6, fsides);
  std::copy(sides, sides + 6, bsides);
  // The cell that starts at the line belongs to the front part, whose low side is now this node;
  // the back part gets the node as its high side.
  flo[axis] = line;
  fsides[axis * 2] = index;
  bhi[axis] = line;
  bsides[axis * 2 + 1] = index;
  int front = BuildRender(g, flo, hi, fsides, s, cell_leaf);
  int back = BuildRender(g, lo, bhi, bsides, s, cell_leaf);
  // Addressed by index again, because the recursion may have moved the vector's storage.
  s->nodes[index].child[0] = front;
  s->nodes[index].child[1] = back;
  return index;
}

// Same recursion as BuildRender, but a uniform region returns its contents code instead of making
// a leaf. The codes are negative, so they cannot be taken for a node index.
int BuildClip(const Grid& g, const int lo[3], const int hi[3], Space* s) {
  int axis = 0, line = 0;
  if (!ChooseSplit(g, lo, hi, &axis, &line)) return g.contents[g.Index(lo[0], lo[1], lo[2])];
  int index = static_cast<int>(s->clipnodes.size());
  s->clipnodes.push_back({axis, g.coord[axis][line], {0, 0}});
  int flo[3] = {lo[0], lo[1], lo[2]}, bhi[3] = {hi[0], hi[1], hi[2]};
  flo[axis] = line;
  bhi[axis] = line;
  int front = BuildClip(g, flo, hi, s);
  int back = BuildClip(g, lo, bhi, s);
  s->clipnodes[index].child[0] = front;
  s->clipnodes[index].child[1] = back;
  return index;
}

// Open leaves that touch through open cells share an area: space sealed
// off by solid can never be seen from another area.
void FindAreas(const Grid& g, const std::vector<int>& cell_leaf, Space* s) {
  // Disjoint sets over the leaves: each starts as its own parent, and touching open leaves are
  // joined. The lookup shortens the chains as it walks them.
  std::vector<int> parent(s->leaves.size());
  for (size_t i = 0; i < parent.size(); i++) parent[i] = static_cast<int>(i);
  auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (int z = 0; z < g.n[2]; z++)
    for (int y = 0; y < g.n[1]; y++)
      for (int x = 0; x < g.n[0]; x++) {
        size_t c = g.Index(x, y, z);
        if (g.contents[c] == kSolid) continue;
        // Looking in the three upward directions meets each pair of neighbours once. At the edge
        // of the grid the cell stands in for its missing neighbour and is skipped below.
        const size_t next[3] = {x + 1 < g.n[0] ? g.Index(x + 1, y, z) : c, y + 1 < g.n[1] ? g.Index(x, y + 1, z) : c,
                                z + 1 < g.n[2] ? g.Index(x, y, z + 1) : c};
        for (size_t n : next)
          if (n != c && g.contents[n] != kSolid) parent[root(cell_leaf[c])] = root(cell_leaf[n]);
      }
  // The area is the number of one leaf in the set, so areas are not consecutive. Solid leaves keep
  // -1.
  for (size_t i = 0; i < s->leaves.size(); i++)
    if (s->leaves[i].contents != kSolid) s->leaves[i].area = root(static_cast<int>(i));
}

bool IsSpecial(const Texture& t) { return t.name[0] == '*' || t.name.compare(0, 3, "sky") == 0; }

// Adds the faces of one rectangle on a plane, cut at multiples of kFaceStep.
void AddFaces(const Description& d, int axis, int dist, int normal_sign, int texture, int node, int leaf,
              const int ulo_vlo[2], const int uhi_vhi[2], Space* s) {
  // Taken in cyclic order so that u, v and the axis form a right-handed set, on which the corner
  // order below depends.
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  auto cuts = [](int lo, int hi) {
    std::vector<int> c = {lo};
    // First multiple above lo. Division truncates towards zero, so negative values need their own
    // form: 100 gives 256 and -300 gives -256, while -256 gives itself and is moved on to 0 by the
    // next line.
    int next = (lo >= 0 ? lo / kFaceStep + 1 : -((-lo) / kFaceStep)) * kFaceStep;
    if (next <= lo) next += kFaceStep;
    for (; next < hi; next += kFaceStep) c.push_back(next);
    c.push_back(hi);
    return c;
  };
  std::vector<int> us = cuts(ulo_vlo[0], uhi_vhi[0]), vs = cuts(ulo_vlo[1], uhi_vhi[1]);
  for (size_t i = 0; i + 1 < us.size(); i++)
    for (size_t j = 0; j + 1 < vs.size(); j++) {
      Face f;
      f.node = node;
      f.axis = axis;
      f.dist = dist;
      f.normal_sign = normal_sign;
      f.texture = texture;
      f.special = IsSpecial(d.textures[texture]);
      f.leaf = leaf;
      const int uv[4][2] = {{us[i], vs[j]}, {us[i + 1], vs[j]}, {us[i + 1], vs[j + 1]}, {us[i], vs[j + 1]}};
      for (int k = 0; k < 4; k++) {
        f.corners[k][axis] = static_cast<float>(dist);
        f.corners[k][u] = static_cast<float>(uv[k][0]);
        f.corners[k][v] = static_cast<float>(uv[k][1]);
      }
      // Counter-clockwise in (u, v) faces +axis; the file wants corners
      // clockwise seen from the side the face is drawn on.
      if (normal_sign > 0) {
        // Swapping the second and fourth corners reverses the winding and keeps the first corner
        // in place.
        std::swap(f.corners[1][0], f.corners[3][0]);
        std::swap(f.corners[1][1], f.corners[3][1]);
        std::swap(f.corners[1][2], f.corners[3][2]);
      }
      int index = static_cast<int>(s->faces.size());
      s->faces.push_back(f);
      if (leaf >= 0) s->leaves[leaf].faces.push_back(index);
      // The face goes to the newest model, so the world's faces must all be added before the first
      // brush model is pushed.
      s->models.back().faces.push_back(index);
    }
}

// The texture seen from an open cell looking into its neighbour, -1 none.
int FaceTexture(const Description& d, const Grid& g, size_t inside, size_t across, int side) {
  int c = g.contents[inside], n = g.contents[across];
  // A box's texture goes before the room's. An open cell always has an owning room, so the room
  // lookup is valid.
  if (n == kSolid) {
    if (g.solid[across] >= 0) return d.solids[g.solid[across]].texture;
    const Room& room = d.rooms[g.room[inside]];
    // Sides 4 and 5 are the low and high z sides, hence floor and ceiling; the other four are
    // walls.
    return side == 4 ? room.floor : side == 5 ? room.ceiling : room.wall;
  }
  // The surface of a liquid gets a face from each side, one in the empty leaf and one in the
  // liquid leaf, both with the liquid's texture. Between two liquids there is none.
  if (c == kEmpty && n != kEmpty) return d.liquids[g.liquid[across]].texture;
  if (c != kEmpty && n == kEmpty) return d.liquids[g.liquid[inside]].texture;
  return -1;
}

// Makes the faces that an open leaf shows. On each side it compares the leaf's outermost layer of
// cells with the layer beyond, labels each cell pair with a texture or -1, and merges equal labels
// into rectangles for AddFaces.
void LeafFaces(const Description& d, const Grid& g, int leaf, Space* s) {
  RenderLeaf& l = s->leaves[leaf];
  int lo[3], hi[3];
  for (int a = 0; a < 3; a++) g.Range(a, l.bounds.lo[a], l.bounds.hi[a], &lo[a], &hi[a]);
  for (int side = 0; side < 6; side++) {
    int axis = side / 2, high = side & 1;
    int node = s->leaves[leaf].side_node[side];
    int across = high ? hi[axis] : lo[axis] - 1;
    // Without a node there is no plane for a face to lie on; this is the edge of the world.
    if (node < 0 || across < 0 || across >= g.n[axis]) continue;
    int inside = high ? hi[axis] - 1 : lo[axis];
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    int nu = hi[u] - lo[u], nv = hi[v] - lo[v];
    std::vector<int> label(static_cast<size_t>(nu) * nv);
    for (int j = 0; j < nv; j++)
      for (int i = 0; i < nu; i++) {
        int in[3], out[3];
        in[axis] = inside, out[axis] = across;
        in[u] = out[u] = lo[u] + i;
        in[v] = out[v] = lo[v] + j;
        label[j * nu + i] = FaceTexture(d, g, g.Index(in[0], in[1], in[2]), g.Index(out[0], out[1], out[2]), side);
      }
    // Greedy rectangles of one texture.
    for (int j = 0; j < nv; j++)
      for (int i = 0; i < nu; i++) {
        int t = label[j * nu + i];
        if (t < 0) continue;
        int i1 = i + 1;
        while (i1 < nu && label[j * nu + i1] == t) i1++;
        // The run along u is fixed first, then grows along v while the whole next row matches.
        // Labels A A B over A A A give a 2 by 2 rectangle of A, then B, then the last A.
        int j1 = j + 1;
        for (; j1 < nv; j1++) {
          bool same = true;
          for (int k = i; k < i1 && same; k++) same = label[j1 * nu + k] == t;
          if (!same) break;
        }
        // Cleared so that no cell is covered twice.
        for (int jj = j; jj < j1; jj++)
          for (int k = i; k < i1; k++) label[jj * nu + k] = -1;
        int a[2] = {g.coord[u][lo[u] + i], g.coord[v][lo[v] + j]};
        int b[2] = {g.coord[u][lo[u] + i1], g.coord[v][lo[v] + j1]};
        // The faces look into the leaf, so the one on the high side points against the axis.
        AddFaces(d, axis, g.coord[axis][high ? hi[axis] : lo[axis]], high ? -1 : 1, t, node, leaf, a, b, s);
      }
  }
}

// A brush entity: six planes around its box, front of each low plane and
// back of each high plane leading inwards.
void BuildBrushModel(const Description& d, const Entity& e, Space* s) {
  // Adds a model with six chained nodes, seven leaves, six sides of faces and three clip chains.
  // The model is pushed before its faces because AddFaces works on the last one in the list.
  Space::Model model{};
  for (int a = 0; a < 3; a++)
    model.mins[a] = static_cast<float>(e.box.lo[a]), model.maxs[a] = static_cast<float>(e.box.hi[a]);
  s->models.push_back(model);
  int first = static_cast<int>(s->nodes.size());
  s->models.back().head[0] = first;
  for (int k = 0; k < 6; k++) {
    int axis = k / 2, high = k & 1;
    RenderLeaf outside{};
    outside.contents = kEmpty;
    outside.bounds = e.box;
    std::fill(outside.side_node, outside.side_node + 6, -1);
    s->leaves.push_back(outside);
    // The leaf just pushed has index size - 1, so -size is its child reference -(index + 1).
    int out = -static_cast<int>(s->leaves.size());
    int next = first + k + 1;
    // The last plane has no next node and leads into the one solid leaf of the box.
    if (k == 5) {
      RenderLeaf inside = outside;
      inside.contents = kSolid;
      s->leaves.push_back(inside);
      next = -static_cast<int>(s->leaves.size());
    }
    RenderNode n{axis, high ? e.box.hi[axis] : e.box.lo[axis], {0, 0}, e.box};
    // At a low plane the front side leads inwards, at a high plane the back side does; the other
    // child is the empty leaf.
    n.child[0] = high ? out : next;
    n.child[1] = high ? next : out;
    s->nodes.push_back(n);
  }
  for (int k = 0; k < 6; k++) {
    int axis = k / 2, high = k & 1, u = (axis + 1) % 3, v = (axis + 2) % 3;
    int a[2] = {e.box.lo[u], e.box.lo[v]}, b[2] = {e.box.hi[u], e.box.hi[v]};
    // These faces point out of the box, the opposite of LeafFaces, and no leaf lists them.
    AddFaces(d, axis, high ? e.box.hi[axis] : e.box.lo[axis], high ? 1 : -1, e.texture, first + k, -1, a, b, s);
  }
  int version = d.version == 30;
  for (int h = 0; h < 3; h++) {
    const int* mins = kHullBoxes[version][h][0];
    const int* maxs = kHullBoxes[version][h][1];
    int root = static_cast<int>(s->clipnodes.size());
    s->models.back().head[h + 1] = root;
    for (int k = 0; k < 6; k++) {
      int axis = k / 2, high = k & 1;
      // Grows the box by the player box, so that a point can be tested in its place: sides at 0
      // and 64 with a box of -16 to 16 give planes at -16 and 80.
      int dist = high ? e.box.hi[axis] - mins[axis] : e.box.lo[axis] - maxs[axis];
      int next = k == 5 ? kSolid : root + k + 1;
      ClipNode c{axis, dist, {high ? kEmpty : next, high ? next : kEmpty}};
      s->clipnodes.push_back(c);
    }
  }
}

}  // namespace

// The order of the steps matters: model 0 before any face, the world's tree before areas and
// faces, and the world's leaves and clip nodes before those of the brush models. The space must be
// empty at the start, as the root is expected at node 0.
bool BuildSpace(const Description& d, Space* s, std::string* error) {
  Grid g;
  Box world;
  BuildRenderGrid(d, &g, &world);
  int lo[3] = {0, 0, 0}, hi[3] = {g.n[0], g.n[1], g.n[2]};
  int sides[6] = {-1, -1, -1, -1, -1, -1};
  s->models.push_back(Space::Model{});
  std::vector<int> cell_leaf(g.contents.size(), -1);
  // A negative result is a single leaf. As the border is solid, the whole grid is then solid, for
  // instance when boxes fill all the rooms.
  if (BuildRender(g, lo, hi, sides, s, &cell_leaf) != 0) {
    *error = "the rooms leave no open space";
    return false;
  }
  FindAreas(g, cell_leaf, s);
  for (size_t i = 0; i < s->leaves.size(); i++)
    if (s->leaves[i].contents != kSolid) LeafFaces(d, g, static_cast<int>(i), s);
  Space::Model& m = s->models[0];
  m.head[0] = 0;
  // Starts inside out so that the first corner sets both ends. The bounds come from the faces and
  // so leave out the border.
  for (int a = 0; a < 3; a++) m.mins[a] = 1e9f, m.maxs[a] = -1e9f;
  for (int f : m.faces)
    for (const auto& c : s->faces[f].corners)
      for (int a = 0; a < 3; a++) m.mins[a] = std::min(m.mins[a], c[a]), m.maxs[a] = std::max(m.maxs[a], c[a]);
  if (m.faces.empty()) {
    *error = "the map has no faces";
    return false;
  }
  int version = d.version == 30;
  for (int h = 0; h < 3; h++) {
    m.head[h + 1] = 0;
    if (h == 2 && !version) continue;  // version 29 has no third box
    if (IsThirdGeneration(d)) continue;  // collision comes from brushes
    Grid hull;
    BuildHullGrid(g, kHullBoxes[version][h][0], kHullBoxes[version][h][1], &hull);
    // BuildClip adds its own root first, so the root will sit at the current end of the list.
    int root = static_cast<int>(s->clipnodes.size());
    int hlo[3] = {0, 0, 0}, hhi[3] = {hull.n[0], hull.n[1], hull.n[2]};
    int result = BuildClip(hull, hlo, hhi, s);
    // A uniform hull adds no node, so one with the same contents on both sides takes the place the
    // root number already points to.
    if (result < 0) s->clipnodes.push_back({0, world.lo[0], {result, result}});  // uniform: one node
    m.head[h + 1] = root;
  }
  // Counted before the brush models append their own leaves.
  s->world_leaves = static_cast<int>(s->leaves.size());
  for (const Entity& e : d.entities)
    if (e.brush) BuildBrushModel(d, e, s);
  return true;
}

// Each vector follows a single world axis with 1 or -1, which LightFace needs to turn s and t back
// into a point. On a floor the corner (32, 80, 0) gives s = 32 and t = -80; on walls t grows
// downwards.
void TextureAxes(int axis, float s[3], float t[3]) {
  for (int i = 0; i < 3; i++) s[i] = t[i] = 0;
  if (axis == 2)
    s[0] = 1, t[1] = -1;
  else if (axis == 0)
    s[1] = 1, t[2] = -1;
  else
    s[0] = 1, t[2] = -1;
}

}  // namespace nfmap
