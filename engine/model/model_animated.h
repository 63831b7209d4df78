// Animated meshes: the records of vertex-frame and skeletal meshes, the
// skeleton objects that drive a skeletal pose, posing, the compile steps the
// loaders run once, bounds, traces and the tag and bone queries.
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "model/model.h"

struct ModelTag {
  char name[64];
  float matrix_gl[12];  // axes x, y, z then origin (Matrix4_FromArray12Transposed)
};

struct BoneInfo {
  char name[64];
  int32_t flags;
  int32_t parent;  // -1 for a root; always below the bone's own index
};

struct BlendWeights {
  unsigned char index[4];
  unsigned char influence[4];  // sum 255, zero influences last
};
static_assert(sizeof(BlendWeights) == 8, "BlendWeights is eight bytes");

struct AliasVertex {
  unsigned char v[3];
  unsigned char normal_index;
};
static_assert(sizeof(AliasVertex) == 4, "AliasVertex is four bytes");

struct AliasFrameScale {
  float scale[3];
  float translate[3];
};

struct ShortVertex {
  int16_t v[3];  // units of 1/64
  unsigned char zenith;
  unsigned char azimuth;
};
static_assert(sizeof(ShortVertex) == 8, "ShortVertex is eight bytes");

struct TexVecVertex {
  signed char svec[3];
  signed char tvec[3];
};
static_assert(sizeof(TexVecVertex) == 6, "TexVecVertex is six bytes");

// A pose made by a program: the model it was made for and one matrix per
// bone of that model, each relative to the bone's parent.
struct Skeleton {
  const Model* model;
  Matrix4* relativetransforms;
};

enum : int { ALIAS_NORMAL_COUNT = 162, ALIAS_SINE_COUNT = 320 };

extern float mod_alias_normals[ALIAS_NORMAL_COUNT][3];
extern float mod_alias_sines[ALIAS_SINE_COUNT];
extern Cvar r_skeletal_debugbone;
extern Cvar r_skeletal_debugbonecomponent;
extern Cvar r_skeletal_debugbonevalue;
extern Cvar r_skeletal_debugtranslatex;
extern Cvar r_skeletal_debugtranslatey;
extern Cvar r_skeletal_debugtranslatez;
extern Cvar mod_alias_supporttagscale;

void Mod_InitAliasModels();
void Mod_Alias_FreeScratch();

// The PoseVertices slots.
void Mod_BlendVertexFramesKVP3(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               float* positions, float* normals, float* svectors, float* tvectors);
void Mod_BlendVertexFramesKVPO(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               float* positions, float* normals, float* svectors, float* tvectors);
void Mod_SkinVerticesFromBones(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               float* positions, float* normals, float* svectors, float* tvectors);

// The skeleton's matrices stand for this model's bones: it was made for the
// model, or for one with at least as many bones.
bool Mod_SkeletonFitsModel(const Model* model, const Skeleton* skeleton);

// Compile steps over loading_model.
void Mod_Alias_CompileFrameVectors();
void Mod_Skeletal_CompileBasePose();
int Mod_Skeletal_AddBlend(Model* model, const int32_t index[4], const float weight[4]);
int Mod_Skeletal_FindBlendIndex(Model* model, const BlendWeights* weights);
int Mod_Skeletal_BlendIndexForWeights(Model* model, const int32_t index[4], const float weight[4]);

// Bounds from every pose of loading_model.
void Mod_Alias_CalculateBoundingBox();

// The trace slots.
void Mod_Alias_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask);
void Mod_Alias_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask);

// Tags and bones; indexes count from 0 here, names answer from 1.
enum : int { TAG_OK = 0, TAGINFO_BADINDEX = 1, TAGINFO_NOTAGS = 2, TAGMATRIX_BADINDEX = 4 };
int Mod_Alias_TagMatrixForBlend(const Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                                int tagindex, Matrix4* out);
int Mod_Alias_TagInfo(const Model* model, int skin, const FrameBlend* frameblend, const Skeleton* skeleton,
                      int tagindex, int* parentindex, const char** tagname, Matrix4* tag_localmatrix);
int Mod_Alias_FindTagByName(const Model* model, int skin, const char* tagname);

// Base material flags of a texture (the trace contents depend on them).
int Mod_TextureBaseMaterialFlags(const ModelTexture* texture);

// The skeletal format loaders.
void Mod_INTERMORVOMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_KORVANIMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_NIGHTFORGEMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_PSKMODEL_Load(Model* model, const unsigned char* start, const unsigned char* end);

// Steps those loaders share. The arrays: surfaces, textures, mesh block,
// bones, scenes, blend indexes and table, packed poses; false (reported, the
// model left without bones or textures) when memory runs out.
struct SkeletalSizes {
  int64_t surfaces, vertices, triangles, bones, poses, scenes;
};
bool Mod_Skeletal_AllocArrays(Model* model, const SkeletalSizes& sizes);
// One unnamed single-frame scene a skin, looping at 10 frames a second.
void Mod_Skeletal_NameSkinScenes(Model* model, int64_t skins);
float Mod_Skeletal_FiniteOrZero(float value);
// The largest magnitude a child's origin reaches once scaled by the root's
// scale, so that the pose scale covers every origin that is packed.
double Mod_Skeletal_LargestScaledOrigin(const float in[12], bool hasparent, float rootscale);
// A 3 x 4 row-major file matrix into a packed pose: a child's origin scaled
// by rootscale, rotation rows to unit length, non-finite values as 0.
void Mod_Skeletal_PackMatrix(const float in[12], bool hasparent, float rootscale, double inversescale,
                             int16_t out[6]);
// Reads the 3 x 4 row-major matrix of one bone in one pose from a loader's
// file, as stored.
using ModelPoseMatrixReader = void (*)(const void* file, int64_t pose, int64_t bone, float out[12]);
// Packs every pose of the model's bones, whose parents are set: the pose
// scale covers every value read, and each child's origin is scaled by the
// root's scale in the first pose.
void Mod_Skeletal_PackPoses(Model* model, ModelPoseMatrixReader read, const void* file);
// The first pose's bone matrices made absolute through their parents, in the
// zone pool; null (reported, the model left without bones) when memory runs
// out.
Matrix4* Mod_Skeletal_FirstPoseAbsolute(Model* model, ModelPoseMatrixReader read, const void* file);
// Inserts a weight among the kept four (largest first; ties keep the
// earlier); returns the new number kept.
int Mod_Skeletal_KeepLargestInfluence(int32_t bones[4], float influences[4], int kept, int32_t bone,
                                      float influence);
// Slots, sorted surfaces, checked elements, base pose, normals (when asked),
// texture vectors, neighbours, bounds (when asked), static collision tree.
void Mod_Skeletal_FinishMesh(Model* model, bool computenormals, bool computebounds);

// Skin files ("<model>_<n>.skin"): per skin, a replacement shader name for
// each mesh named in it. The list and its items live in the model's pool.
struct SkinFileItem {
  SkinFileItem* next;
  char name[128];
  char replacement[128];
};
struct SkinFile {
  SkinFile* next;
  SkinFileItem* items;  // newest first
};
SkinFile* Mod_LoadSkinFiles();
void Mod_FreeSkinFiles(SkinFile* skinfile);

// Skins of the mesh loaders.
void Mod_SetupAliasSkins(ModelTexture* texture, const SkinFile* skinfiles, const char* meshname,
                         const char* shadername);
void Mod_TextureFromSkinFrame(ModelTexture* texture, SkinFrame* skinframe);
// Whether an image name read from a file passes the file layer's path
// check; a refused name is reported once here.
bool Mod_ImageNameIsSafe(const char* name);
// Texture flags of model skins (r_mipskins decides the mipmap bit).
int Mod_SkinTextureFlags();
// The operation slots every vertex-frame loader sets, and the collision tree
// and slots of a mesh that never moves.
void Mod_Alias_SetSlots(Model* model, ModelPoseVertices pose);
void Mod_Alias_SetAnimatedOrStatic(Model* model);

// OBJ text meshes and the map-source stub.
void Mod_OBJ_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_MAP_Load(Model* model, const unsigned char* start, const unsigned char* end);

// The vertex-frame and sprite loaders.
void Mod_MDL_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_MD2_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_KVP3_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_InitSprites();
void Mod_KVSP_Load(Model* model, const unsigned char* start, const unsigned char* end);
void Mod_KVS2_Load(Model* model, const unsigned char* start, const unsigned char* end);

// One image of a sprite, in model units around the entity's origin.
struct SpriteFrame {
  float up, down, left, right;
};
