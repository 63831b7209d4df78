// The built-in shader program: the mode and feature tables, the text cache,
// compiling a variant with its pretexts, selecting one with its fallbacks,
// and the r_glsl_restart and r_glsl_dumpshader commands. Every variant ever
// selected keeps one record, found through a chain per (mode, hash), until
// the next restart.
#include <cassert>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/render.h"

// Turns a mode and a set of feature bits into a bound GLSL program, compiled the first time it is
// asked for. R_UseShaderPermutation looks the record up by hash, compiles it if it was never
// tried, and settles on a variant with fewer features when linking fails. Compilation puts a stage
// line, a mode line and 29 feature lines in front of a shader text, links the result, then records
// uniform locations and sampler units. The records, the hash chains, the cached text and
// r_shader_current are shared state that R_Shader_Restart drops together on the shader path,
// because the chains and r_shader_current point into the records.
extern const char r_shader_builtin_text[];
extern const size_t r_shader_builtin_text_size;

namespace {
constexpr const char* SHADER_DEFAULT_FILE = "glsl/default.glsl";

// A null file name makes R_Shader_GetText return null, so that stage contributes no strings to the
// link. Each pretext ends in a newline because the strings are joined as they are, and each name
// starts with a space because it is appended to the file name.
struct ShaderModeInfo {
  const char* vertexfile;
  const char* geometryfile;  // always none
  const char* fragmentfile;  // none: the variant writes depth only
  const char* pretext;
  const char* name;
};

// Indexed by ShaderMode, so the rows must keep the order of that enum. A forgotten last row would
// still compile and leave null pointers in its place.
constexpr ShaderModeInfo shader_modes[SHADERMODE_COUNT] = {
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_GENERIC\n", " generic"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_POSTPROCESS\n", " postprocess"},
    {SHADER_DEFAULT_FILE, nullptr, nullptr, "#define MODE_DEPTH_OR_SHADOW\n", " depth/shadow"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_FLATCOLOR\n", " flatcolor"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_VERTEXCOLOR\n", " vertexcolor"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_LIGHTMAP\n", " lightmap"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_LIGHTDIRECTIONMAP_MODELSPACE\n",
     " lightdirectionmap_modelspace"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_LIGHTDIRECTIONMAP_TANGENTSPACE\n",
     " lightdirectionmap_tangentspace"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_LIGHTDIRECTION\n", " lightdirection"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_LIGHTSOURCE\n", " lightsource"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_REFRACTION\n", " refraction"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_WATER\n", " water"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_SHOWDEPTH\n", " showdepth"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_DEFERREDGEOMETRY\n", " deferredgeometry"},
    {SHADER_DEFAULT_FILE, nullptr, SHADER_DEFAULT_FILE, "#define MODE_DEFERREDLIGHTSOURCE\n",
     " deferredlightsource"},
};

struct ShaderPermutationInfo {
  const char* pretext;
  const char* name;
};

// Row i belongs to bit i of the permutation, so a new feature needs its bit, its row and
// SHADERPERMUTATION_COUNT changed together. Bits 21 and 22 define the same macro, as 1 and as 2,
// and are therefore alternatives.
constexpr ShaderPermutationInfo shader_permutations[SHADERPERMUTATION_COUNT] = {
    {"#define USEDIFFUSE\n", " diffuse"},
    {"#define USEVERTEXTEXTUREBLEND\n", " vertextextureblend"},
    {"#define USEVIEWTINT\n", " viewtint"},
    {"#define USECOLORMAPPING\n", " colormapping"},
    {"#define USESATURATION\n", " saturation"},
    {"#define USEFOGINSIDE\n", " foginside"},
    {"#define USEFOGOUTSIDE\n", " fogoutside"},
    {"#define USEFOGHEIGHTTEXTURE\n", " fogheighttexture"},
    {"#define USEGAMMARAMPS\n", " gammaramps"},
    {"#define USECUBEFILTER\n", " cubefilter"},
    {"#define USEGLOW\n", " glow"},
    {"#define USEBLOOM\n", " bloom"},
    {"#define USESPECULAR\n", " specular"},
    {"#define USEPOSTPROCESSING\n", " postprocessing"},
    {"#define USEEXACTSPECULARMATH\n", " exactspecularmath"},
    {"#define USEREFLECTION\n", " reflection"},
    {"#define USEOFFSETMAPPING\n", " offsetmapping"},
    {"#define USEOFFSETMAPPING_RELIEFMAPPING\n", " reliefmapping"},
    {"#define USESHADOWMAPRECT\n", " shadowmaprect"},
    {"#define USESHADOWMAPCUBE\n", " shadowmapcube"},
    {"#define USESHADOWMAP2D\n", " shadowmap2d"},
    {"#define USESHADOWMAPPCF 1\n", " shadowmappcf"},
    {"#define USESHADOWMAPPCF 2\n", " shadowmappcf2"},
    {"#define USESHADOWSAMPLER\n", " shadowsampler"},
    {"#define USESHADOWMAPVSDCT\n", " shadowmapvsdct"},
    {"#define USESHADOWMAPORTHO\n", " shadowmaportho"},
    {"#define USEDEFERREDLIGHTMAP\n", " deferredlightmap"},
    {"#define USEALPHAKILL\n", " alphakill"},
    {"#define USEREFLECTCUBE\n", " reflectcube"},
};

// Uniform names in the order of the record's location slots.
constexpr const char* shader_uniform_names[] = {
#define NF_SHADER_UNIFORM_NAME(name) #name,
    NF_SHADER_UNIFORMS(NF_SHADER_UNIFORM_NAME)
#undef NF_SHADER_UNIFORM_NAME
};
static_assert(sizeof(shader_uniform_names) / sizeof(shader_uniform_names[0]) == SHADER_UNIFORM_COUNT);

// Texture unit of each sampler slot; -1 for the two shadow maps whose unit
// depends on the ortho switch.
constexpr int SHADER_UNIT_BY_ORTHO = -1;
// Units repeat: Texture_First and Texture_Normal both read unit 0, Texture_Glow and
// Texture_Refraction both unit 3. Samplers that share a unit see whatever is bound there, so one
// variant can't give them different textures. The order is that of the first 31 names in
// NF_SHADER_UNIFORMS.
constexpr int shader_sampler_units[SHADER_SAMPLER_COUNT] = {
    0,  1, 2, 0,  1, 2, 3,  4,  5,  6,  7,  4,  7,  14, 8, 9,  // First .. Lightmap
    10, 9, 10, 3, 7, SHADER_UNIT_BY_ORTHO, 11, SHADER_UNIT_BY_ORTHO, 12, 13, 14, 11, 12, 5, 6};  // Deluxemap ..

// SHADER_STRING_COUNT is the most R_Shader_BuildStrings writes: stage line, mode line and text,
// plus 29 feature lines, which makes 32.
enum : int { SHADER_HASH_SIZE = 256, SHADER_STRING_COUNT = 3 + SHADERPERMUTATION_COUNT, SHADER_NAME_SIZE = 256 };
constexpr const char* SHADER_STAGE_LINES[3] = {"#define VERTEX_SHADER\n", "#define GEOMETRY_SHADER\n",
                                               "#define FRAGMENT_SHADER\n"};

// The hash chains and r_shader_current hold plain pointers into this array, so freeing a record
// means clearing them too.
MemExpandableArray r_shader_records;                              // every record of this start
bool r_shader_records_ready;                                      // the array is set up
ShaderPermutation* r_shader_hash[SHADERMODE_COUNT][SHADER_HASH_SIZE];  // chain heads
char* r_shader_text;          // what "glsl/default.glsl" resolved to; null until first use
bool r_shader_text_builtin;   // that text is the built-in one (not freed)

// Lets the loc_ fields be indexed as an array, slot i matching shader_uniform_names[i]. This
// relies on the fields being consecutive ints at the end of the record; a field put between or
// after them would shift the slots.
int* R_Shader_Locations(ShaderPermutation* record) { return &record->loc_Texture_First; }

// Returns the one record of this pair, adding an uncompiled one when there is none, or null when
// the array gives no record. Callers compile it themselves, guided by its compiled flag.
ShaderPermutation* R_Shader_FindOrCreate(int mode, uint32_t permutation) {
  // The modulus keeps the low 8 bits: permutation 3 gives 12387 % 256 = 99. Permutations 0 and 256
  // both land in chain 0, which is why the loop compares the full value. The head is taken by
  // reference so that the insertion below updates the table itself.
  ShaderPermutation*& head = r_shader_hash[mode][(permutation * 4129u) % SHADER_HASH_SIZE];
  for (ShaderPermutation* p = head; p; p = p->hashnext)
    if (p->mode == mode && p->permutation == permutation) return p;
  auto* record = static_cast<ShaderPermutation*>(Mem_ExpandableArray_TakeRecord(&r_shader_records));
  if (!record) return nullptr;
  *record = ShaderPermutation{};
  record->mode = mode;
  record->permutation = permutation;
  // Zeroing is not enough here: 0 is a valid location, while GL ignores writes to -1.
  for (int i = 0; i < SHADER_UNIFORM_COUNT; i++) R_Shader_Locations(record)[i] = -1;
  record->hashnext = head;
  head = record;
  return record;
}

// The text cache: the game's own file, else the built-in text. A copy from
// a pack under "dlcache/" is downloaded content and never replaces it.
const char* R_Shader_DefaultText() {
  // Once resolved, the text stays until R_Shader_Restart, so a file edited on disk has no effect
  // before then.
  if (r_shader_text) return r_shader_text;
  if (FS_IsInDownloadedPack(SHADER_DEFAULT_FILE)) {
    Con_PrintFormat("%s of the downloaded pack %s is not used, the built-in shaders are\n", SHADER_DEFAULT_FILE,
                    FS_WhichPack(SHADER_DEFAULT_FILE));
  } else if (char* file = reinterpret_cast<char*>(FS_LoadFile(SHADER_DEFAULT_FILE, r_main_mempool, true, nullptr))) {
    if (developer.integer) Con_DevPrintFormat("Loading shaders from file %s...\n", SHADER_DEFAULT_FILE);
    r_shader_text = file;
    r_shader_text_builtin = false;
    return r_shader_text;
  }
  // The cast only fits the shared pointer type. This text is constant data that must not be
  // written or freed, and the flag below keeps R_Shader_Restart from freeing it.
  r_shader_text = const_cast<char*>(r_shader_builtin_text);
  r_shader_text_builtin = true;
  return r_shader_text;
}

void R_Shader_AppendName(char* name, const char* part) {
  size_t used = strlen(name);
  // A full name is left as it is: at 255 characters only the terminator fits, and further parts
  // are dropped. The name serves messages only, so a cut one does no harm to the variant.
  if (used + 1 < SHADER_NAME_SIZE) Text_Snprintf(name + used, SHADER_NAME_SIZE - used, "%s", part);
}

// Stage line, mode line, one line per feature and the text; no strings for
// a stage without text.
int R_Shader_BuildStrings(const char** strings, int stage, int mode, uint32_t permutation, const char* text) {
  if (!text) return 0;
  int n = 0;
  strings[n++] = SHADER_STAGE_LINES[stage];
  strings[n++] = shader_modes[mode].pretext;
  // A feature that is off still adds an empty line, so the text begins after the same 31 lines in
  // every variant and line numbers in the compile log can be mapped back with one offset.
  for (int i = 0; i < SHADERPERMUTATION_COUNT; i++)
    strings[n++] = (permutation & (1u << i)) ? shader_permutations[i].pretext : "\n";
  strings[n++] = text;
  return n;
}

// Reached through r_shader_set_matrices, for matrices that change after a variant was selected.
// The setters act on the bound program, so the current variant must still be the bound one.
void R_Shader_SetMatrices(const float* modelviewprojection16, const float* modelview16) {
  ShaderPermutation* p = r_shader_current;
  if (!p || !p->program) return;
  GL_UniformMatrix4f(p->loc_ModelViewProjectionMatrix, modelviewprojection16);
  GL_UniformMatrix4f(p->loc_ModelViewMatrix, modelview16);
}

void R_Shader_Start() {
  GL_ForgetProgram();
  memset(r_shader_hash, 0, sizeof(r_shader_hash));
  // The array is set up again only if a shutdown released it; a second set-up would lose track of
  // records it already holds.
  if (!r_shader_records_ready)
    Mem_ExpandableArray_Setup(&r_shader_records, r_main_mempool, sizeof(ShaderPermutation), 256);
  r_shader_records_ready = true;
  r_shader_current = nullptr;
  r_shader_set_matrices = R_Shader_SetMatrices;
}

void R_Shader_Shutdown() {
  // Must come before the array is released, since the restart walks the records to delete their GL
  // programs.
  R_Shader_Restart();
  r_shader_set_matrices = nullptr;
  if (r_shader_records_ready) Mem_ExpandableArray_Release(&r_shader_records);
  r_shader_records_ready = false;
  GL_ForgetProgram();
}

void R_Shader_NewMap() {}
}  // namespace

ShaderPermutation* r_shader_current;

const char* R_Shader_BuiltinText() { return r_shader_builtin_text; }

// The default text is duplicated so that callers can free any result alike without touching the
// cache. Other files from a downloaded pack are refused with null, which has no built-in
// replacement here.
char* R_Shader_GetText(const char* filename, bool printfromdisk) {
  if (!filename || !*filename) return nullptr;
  if (!strcmp(filename, SHADER_DEFAULT_FILE)) return Mem_DupString(r_main_mempool, R_Shader_DefaultText());
  if (FS_IsInDownloadedPack(filename)) return nullptr;
  char* text = reinterpret_cast<char*>(FS_LoadFile(filename, r_main_mempool, true, nullptr));
  if (text && printfromdisk && developer.integer) Con_DevPrintFormat("from disk %s... ", filename);
  return text;
}

// Makes one attempt and leaves the outcome in the record: a program, or 0 on failure. It leaves a
// newly linked program bound but does not touch r_shader_current; that is up to
// R_UseShaderPermutation.
void R_Shader_CompilePermutation(ShaderPermutation* record, int mode, uint32_t permutation) {
  assert(record && mode >= 0 && mode < SHADERMODE_COUNT);
  if (record->compiled) return;
  // Set before the attempt, so a variant that fails is not compiled again on each use; only a
  // restart, which discards the record, allows another try.
  record->compiled = 1;
  record->program = 0;
  const ShaderModeInfo& info = shader_modes[mode];
  char* vertextext = R_Shader_GetText(info.vertexfile, true);
  char* geometrytext = R_Shader_GetText(info.geometryfile, false);
  char* fragmenttext = R_Shader_GetText(info.fragmentfile, false);

  char name[SHADER_NAME_SIZE];
  Text_Snprintf(name, sizeof(name), "%s", info.vertexfile ? info.vertexfile : "");
  R_Shader_AppendName(name, info.name);
  for (int i = 0; i < SHADERPERMUTATION_COUNT; i++)
    if (permutation & (1u << i)) R_Shader_AppendName(name, shader_permutations[i].name);

  const char* vertexstrings[SHADER_STRING_COUNT];
  const char* geometrystrings[SHADER_STRING_COUNT];
  const char* fragmentstrings[SHADER_STRING_COUNT];
  int vertexcount = R_Shader_BuildStrings(vertexstrings, 0, mode, permutation, vertextext);
  int geometrycount = R_Shader_BuildStrings(geometrystrings, 1, mode, permutation, geometrytext);
  int fragmentcount = R_Shader_BuildStrings(fragmentstrings, 2, mode, permutation, fragmenttext);
  if (vertexcount || geometrycount || fragmentcount) {
    record->program = GL_LinkShaderProgram(vertexcount, vertexstrings, geometrycount, geometrystrings,
                                           fragmentcount, fragmentstrings);
    if (record->program) {
      // The sampler units below are written to the bound program, so it has to be bound first. GL
      // keeps them with the program, so once per link is enough.
      GL_UseProgram(record->program);
      int* locations = R_Shader_Locations(record);
      for (int i = 0; i < SHADER_UNIFORM_COUNT; i++) locations[i] = GL_GetUniformLocation(record->program, shader_uniform_names[i]);
      bool ortho = permutation & SHADERPERMUTATION_SHADOWMAPORTHO;
      for (int i = 0; i < SHADER_SAMPLER_COUNT; i++) {
        // With the ortho bit, Texture_ShadowMapRect and Texture_ShadowMap2D read unit 15; without
        // it they read 11, the unit of Texture_ShadowMapCube. Samplers the variant lacks have
        // location -1, and GL ignores the write.
        int unit = shader_sampler_units[i] == SHADER_UNIT_BY_ORTHO ? (ortho ? 15 : 11) : shader_sampler_units[i];
        GL_Uniform1i(locations[i], unit);
      }
      if (developer.integer) Con_DevPrintFormat("^5GLSL shader %s compiled.\n", name);
    } else {
      Con_PrintFormat("^1GLSL shader %s failed!  some features may not work properly.\n", name);
    }
  }
  for (char* text : {vertextext, geometrytext, fragmenttext})
    if (text) MEM_FREE(text);
}

// Selects a variant and uploads the matrices and the time. After a fallback r_shader_current is
// the reduced record, so asking for the failed variant again repeats the search, but over records
// already marked compiled, without new compiles.
void R_UseShaderPermutation(int mode, uint32_t permutation) {
  assert(mode >= 0 && mode < SHADERMODE_COUNT && R_RenderPath == RENDERPATH_SHADER);
  ShaderPermutation* record = R_Shader_FindOrCreate(mode, permutation);
  if (!record) return;
  if (record != r_shader_current) {
    r_shader_current = record;
    if (!record->program) {
      if (!record->compiled) R_Shader_CompilePermutation(record, mode, permutation);
      if (!record->program) {
        // Drop features from the highest down until a variant compiles.
        ShaderPermutation* fallback = nullptr;
        uint32_t reduced = permutation;
        // Bits are cleared cumulatively and never put back. For 0x08001001 (alphakill, specular,
        // diffuse) it tries 0x1001, then 0x1, then 0. A permutation of 0 has nothing to drop and
        // goes straight to the case without a program.
        for (int bit = SHADERPERMUTATION_COUNT - 1; bit >= 0 && !fallback; bit--) {
          if (!(reduced & (1u << bit))) continue;
          reduced &= ~(1u << bit);
          ShaderPermutation* candidate = R_Shader_FindOrCreate(mode, reduced);
          if (!candidate) break;
          if (!candidate->compiled) R_Shader_CompilePermutation(candidate, mode, reduced);
          if (candidate->program) fallback = candidate;
        }
        if (!fallback) {
          // Nothing compiles: fixed-function output.
          ShaderPermutation* none = R_Shader_FindOrCreate(mode, 0);
          // The current record then has program 0, which R_Shader_SetMatrices checks before it
          // uploads anything.
          if (none) r_shader_current = none;
          GL_UseProgram(0);
          return;
        }
        r_shader_current = fallback;
      }
    }
  }
  ShaderPermutation* p = r_shader_current;
  GL_UseProgram(p->program);
  // Reached with program 0 when permutation 0 is requested while its failed record is already
  // current, as the block above is then skipped.
  if (!p->program) return;
  // Uploaded even when the variant did not change, because the matrices may differ from those of
  // the previous draw and each program holds its own uniform values.
  GL_UniformMatrix4f(p->loc_ModelViewProjectionMatrix, gl_modelviewprojection16f);
  GL_UniformMatrix4f(p->loc_ModelViewMatrix, gl_modelview16f);
  GL_Uniform1f(p->loc_ClientTime, static_cast<float>(cl.time));
}

void R_Shader_Restart() {
  // Done before the render path check, so the text is dropped on any path.
  if (r_shader_text && !r_shader_text_builtin) MEM_FREE(r_shader_text);
  r_shader_text = nullptr;
  r_shader_text_builtin = false;
  if (R_RenderPath != RENDERPATH_SHADER) return;
  r_shader_current = nullptr;
  if (r_shader_records_ready) {
    uint32_t span = Mem_ExpandableArray_UsedSpan(&r_shader_records);
    for (uint32_t i = 0; i < span; i++) {
      auto* p = static_cast<ShaderPermutation*>(Mem_ExpandableArray_LookupIndex(&r_shader_records, i));
      // An index inside the span may hold no record.
      if (!p) continue;
      // The program goes first, as its id is lost with the record.
      GL_DeleteShaderProgram(p->program);
      Mem_ExpandableArray_FreeRecord(&r_shader_records, p);
    }
  }
  // The chain heads still point at the records just freed; a lookup before this would follow them.
  memset(r_shader_hash, 0, sizeof(r_shader_hash));
}

// Writes the built-in text, not the cached one, and replaces an existing file of that name. The
// new file is picked up when the text is next resolved, which after an earlier use takes a
// restart.
void R_Shader_DumpDefault() {
  VFile* file = FS_OpenRealFile(SHADER_DEFAULT_FILE, "w", false);
  if (!file) {
    Con_PrintFormat("failed to write to %s\n", SHADER_DEFAULT_FILE);
    return;
  }
  // The macro lines go inside a comment, so the dumped file lists them without defining them. From
  // here on ok stops further writes after the first failure.
  bool ok = FS_PutString(file, "/* The engine may define the following macros:\n") >= 0;
  for (const char* line : SHADER_STAGE_LINES) ok = ok && FS_PutString(file, line) >= 0;
  for (const ShaderModeInfo& mode : shader_modes) ok = ok && FS_PutString(file, mode.pretext) >= 0;
  for (const ShaderPermutationInfo& bit : shader_permutations) ok = ok && FS_PutString(file, bit.pretext) >= 0;
  ok = ok && FS_PutString(file, "*/\n") >= 0;
  ok = ok && FS_WriteBytes(file, r_shader_builtin_text, static_cast<int64_t>(r_shader_builtin_text_size)) ==
                 static_cast<int64_t>(r_shader_builtin_text_size);
  // The close stands on the left of && so that it runs even after a failed write, and its own
  // failure counts as well.
  ok = FS_CloseFile(file) == 0 && ok;
  // A cut file would compile as broken shaders at the next restart.
  if (!ok) {
    FS_RemoveRealFile(SHADER_DEFAULT_FILE);
    Con_PrintFormat("failed to write to %s\n", SHADER_DEFAULT_FILE);
    return;
  }
  Con_PrintFormat("%s written\n", SHADER_DEFAULT_FILE);
}

// Compiles nothing itself: variants wait for their first use. R_Shader_Restart serves both as a
// console command and as the first step of the module's shutdown.
void R_Shader_Init() {
  assert(r_main_mempool);  // texts and records live in the renderer's pool
  Cmd_AddCommand("r_glsl_restart", R_Shader_Restart, "unloads GLSL shaders, they will then be reloaded as needed");
  Cmd_AddCommand("r_glsl_dumpshader", R_Shader_DumpDefault,
                 "dumps the engine internal default.glsl shader into glsl/default.glsl");
  Cvar_RegisterVariable(&r_shadow_glossexact);
  Cvar_RegisterVariable(&r_shadow_deferred_8bitrange);
  R_RegisterModule("GL_Shader", R_Shader_Start, R_Shader_Shutdown, R_Shader_NewMap);
}
