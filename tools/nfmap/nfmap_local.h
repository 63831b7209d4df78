// Shared records of the map builder's stages: the parsed description, the
// space partition (render tree, leaves, clip hulls) and the faces with their
// light samples. Only the builder's own files include this.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NfMapOptions;
struct NfMapOutput;

namespace nfmap {

// Native contents codes of the file format.
enum : int { kEmpty = -1, kSolid = -2, kWater = -3, kSlime = -4, kLava = -5 };

struct Box {
  int lo[3];
  int hi[3];
};

struct Texture {
  std::string name;
  int width, height;
  int colors[2];  // palette indexes of the checker pattern (embedded pixels)
};

struct Room {
  Box box;
  int wall, floor, ceiling;  // texture indexes
};

struct Solid {
  Box box;
  int texture;
};

struct Liquid {
  Box box;
  int texture;
  int contents;
};

struct Light {
  float origin[3];
  float level;
  int style;
  float color[3];
};

// A curved patch of third-generation maps: width x height control points,
// row after row (both odd, at least 3).
struct Patch {
  int texture;
  int width, height;
  std::vector<float> points;  // x, y, z per control point
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// One entity of the entity lump, in description order. A brush entity
// (door, platform) names its box and texture; it becomes a submodel.
struct Entity {
  KeyValues keys;
  bool brush = false;
  Box box{};
  int texture = 0;
};

struct Description {
  int version = 29;
  std::vector<Texture> textures;
  std::vector<Room> rooms;
  std::vector<Solid> solids;
  std::vector<Liquid> liquids;
  std::vector<Light> lights;
  std::vector<Entity> entities;  // after worldspawn
  std::vector<Patch> patches;    // third generation only
  KeyValues worldspawn;
  float ambient = 0;
};

bool ParseDescription(const std::string& source, const std::string& sourcename, Description* out, std::string* error);

// ---- space partition ----

// Child reference of a render node: >= 0 a node, < 0 the leaf -(child + 1)
// in build numbering.
struct RenderNode {
  int axis;
  int dist;
  int child[2];  // [0] front (coordinate >= dist), [1] back
  Box bounds;
};

struct RenderLeaf {
  int contents;
  Box bounds;
  int side_node[6];  // node whose plane made each side (lo x, hi x, lo y, hi y, lo z, hi z); -1 none
  std::vector<int> faces;
  int area = -1;  // open world leaves: which sealed-off region of open space holds it
};

// A clip node child: >= 0 a clip node, < 0 a contents code.
struct ClipNode {
  int axis;
  int dist;
  int child[2];
};

struct Face {
  int node;  // render node whose plane holds it
  int axis;  // plane axis
  int dist;
  int normal_sign;  // +1 faces along the axis, -1 against it
  int texture;
  bool special;  // sky or liquid: no light samples of its own
  float corners[4][3];
  int leaf = -1;  // build number of the leaf that lists it, -1 none
  // Light samples: styles (255 = unused) and RGB bytes, styles one after another.
  unsigned char styles[4] = {255, 255, 255, 255};
  std::vector<unsigned char> samples;
  int texture_mins[2] = {0, 0};
  int extents[2] = {0, 0};
};

struct Space {
  std::vector<RenderNode> nodes;   // world first (root 0), then each submodel's chain
  std::vector<RenderLeaf> leaves;  // build numbering
  std::vector<ClipNode> clipnodes;
  std::vector<Face> faces;
  // Per submodel (0 = world): render root, clip roots of hulls 1 to 3, faces.
  struct Model {
    int head[4];
    std::vector<int> faces;
    float mins[3], maxs[3];
  };
  std::vector<Model> models;
  int world_leaves = 0;  // the world's leaves come first
};

// Builds the render tree, leaves, faces and clip hulls of the world and the
// brush entities. False with a message on a description it cannot build.
bool BuildSpace(const Description& description, Space* space, std::string* error);
// Fills every face's light samples.
void LightFaces(const Description& description, Space* space, std::vector<std::string>* warnings);
// Texture projection of a face plane: s and t vectors (offsets are 0).
void TextureAxes(int axis, float s[3], float t[3]);
// False with a message when the map is beyond the format's 16-bit fields.
bool CheckLimits(const Space& space, std::string* error);
// Lays out the map file (and the .lit file when asked for).
void WriteMap(const Description& description, const Space& space, const NfMapOptions& options, NfMapOutput* output);
// The same for third-generation maps (versions 46 and 47), lightmaps and
// light grid included.
void WriteMap3(const Description& description, const Space& space, const NfMapOptions& options, NfMapOutput* output);
// False with a message when the map's light grid or visibility would be
// unreasonably large.
bool CheckLimits3(const Description& description, const Space& space, std::string* error);
// The entity text: worldspawn with its keys, then the entities in order.
std::string EntityText(const Description& description);
// Light reaching a point from every light not blocked by solid space (all
// styles, no surface angle) plus the ambient level, per colour; direction is
// the light-weighted sum of unit vectors towards the lights.
void LightAtPoint(const Description& description, const Space& space, const double point[3], double rgb[3],
                  double direction[3]);
inline bool IsThirdGeneration(const Description& description) { return description.version >= 46; }

}  // namespace nfmap
