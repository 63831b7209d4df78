// Shader scripts: parses every "scripts/*.shader" of the search path into
// one hashed table of M3Shader records (first definition of a name wins),
// kept in the pool "m3shaders" until the next map frees it.
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model_texture.h"

// Turns script text into lookup records in three stages: tokens are gathered into a ShaderLine,
// the line's first word selects what it changes in an M3Shader or one of its layers, and the
// finished record is copied into the bucket table. Shader_ParseFile drives this and hands each
// inner brace block to Layer_Parse. Both work from the shared Parse_TokenBuffer, so a token has to
// be used or copied before the next one is read. Mod_LookupM3Shader loads the table on first use.
// Records and their image names live in m3shader_pool, so pointers to them die with
// Mod_FreeM3Shaders.
enum : int { M3SHADER_BUCKETS = 1021, M3SHADER_WORD_SIZE = 64 };

// Doubles as the loaded flag: it is non-null from the start of a load until the table is freed,
// even when no script was found.
static MemPool* m3shader_pool;
static M3Shader* m3shader_buckets;          // first record of each bucket, inline
static MemExpandableArray m3shader_chain;   // further records of the buckets
static MemExpandableArray m3shader_names;   // one-name slots of single-image layers

// One script line split into words, with the keyword in words[0]. The parsers reuse static
// instances, so words at or past count still hold text of earlier lines and must not be read.
struct ShaderLine {
  int count;
  char words[M3SHADER_MAX_WORDS][M3SHADER_WORD_SIZE];
  // Set when a "}" on the same line ended it. That brace has already been consumed, so the caller
  // must close its block on this flag instead of waiting for another token.
  bool ended_by_brace;
};

// A keyword and the value it stands for.
struct WordValue {
  const char* word;
  int32_t value;
};

static bool Word_Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Case-insensitive linear search. On a miss *value is left untouched, and callers rely on that: a
// default set beforehand, such as tcgen kind 1, survives an unknown word.
static bool Word_Lookup(const WordValue* table, size_t count, const char* word, int32_t* value) {
  for (size_t i = 0; i < count; i++)
    if (Word_Is(table[i].word, word)) {
      *value = table[i].value;
      return true;
    }
  return false;
}

// Each name has a bit of its own, so Shader_HandleLine can OR them together into surfaceparms. The
// top bit does not fit a positive int32_t, hence the cast here and the cast back to uint32_t where
// it is used.
static constexpr WordValue surfaceparm_names[] = {
    {"alphashadow", 0x1},        {"areaportal", 0x2},     {"clusterportal", 0x4}, {"detail", 0x8},
    {"donotenter", 0x10},        {"fog", 0x20},           {"lava", 0x40},         {"lightfilter", 0x80},
    {"metalsteps", 0x100},       {"nodamage", 0x200},     {"nodlight", 0x400},    {"nodraw", 0x800},
    {"nodrop", 0x1000},          {"noimpact", 0x2000},    {"nolightmap", 0x4000}, {"nomarks", 0x8000},
    {"nomipmaps", 0x10000},      {"nonsolid", 0x20000},   {"origin", 0x40000},    {"playerclip", 0x80000},
    {"sky", 0x100000},           {"slick", 0x200000},     {"slime", 0x400000},    {"structural", 0x800000},
    {"trans", 0x1000000},        {"water", 0x2000000},    {"pointlight", 0x4000000}, {"hint", 0x8000000},
    {"dust", 0x10000000},        {"botclip", 0x20000000}, {"lightgrid", 0x40000000},
    {"antiportal", static_cast<int32_t>(0x80000000u)},
};

// Values start at 1, which leaves 0 to mean no wave function or an unknown one.
static constexpr WordValue wavefunc_names[] = {
    {"sin", 4}, {"square", 5}, {"triangle", 6}, {"sawtooth", 3}, {"inversesawtooth", 1}, {"noise", 2},
};

// Values start at 1 because kind 0 marks a free slot in the shader's deforms.
static constexpr WordValue deform_names[] = {
    {"projectionshadow", 1}, {"autosprite", 2}, {"autosprite2", 3}, {"text0", 4}, {"text1", 5},
    {"text2", 6},            {"text3", 7},      {"text4", 8},       {"text5", 9}, {"text6", 10},
    {"text7", 11},           {"bulge", 12},     {"wave", 13},       {"normal", 14}, {"move", 15},
};

static constexpr WordValue blend_names[] = {
    {"GL_ONE", M3BLEND_ONE},
    {"GL_ZERO", M3BLEND_ZERO},
    {"GL_SRC_COLOR", M3BLEND_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", M3BLEND_ONE_MINUS_SRC_COLOR},
    {"GL_SRC_ALPHA", M3BLEND_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", M3BLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", M3BLEND_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", M3BLEND_ONE_MINUS_DST_ALPHA},
    {"GL_DST_COLOR", M3BLEND_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", M3BLEND_ONE_MINUS_DST_COLOR},
};

// Identity is 0, so a layer cleared by memset already has it. Layer_Parse compares these numbers
// with the M3RGBGEN_ constants and Layer_HandleLine tests 9 for wave, so renumbering one side
// means changing the others.
static constexpr WordValue rgbgen_names[] = {
    {"identity", 0},       {"const", 1},          {"entity", 2}, {"exactvertex", 3}, {"identitylighting", 4},
    {"lightingdiffuse", 5}, {"oneminusentity", 6}, {"oneminusvertex", 7}, {"vertex", 8}, {"wave", 9},
};

static constexpr WordValue alphagen_names[] = {
    {"identity", 0},       {"const", 1},          {"entity", 2}, {"lightingspecular", 3}, {"oneminusentity", 4},
    {"oneminusvertex", 5}, {"portal", 6},         {"vertex", 7}, {"wave", 8},
};

static constexpr WordValue tcgen_names[] = {
    {"base", 1}, {"texture", 1}, {"environment", 2}, {"lightmap", 3}, {"vector", 4},
};

// Kind 0 marks a free tcmods slot, so no mode may use it. Layer_HandleLine tests 5 (stretch) and 8
// (page) by number.
static constexpr WordValue tcmod_names[] = {
    {"entitytranslate", 1}, {"rotate", 2}, {"scale", 3}, {"scroll", 4},
    {"stretch", 5},         {"transform", 6}, {"turb", 7}, {"page", 8},
};

// Takes the entry count from the array itself, so table must be a real array; with a pointer the
// sizeof division would give a wrong count.
#define WORD_LOOKUP(table, word, value) Word_Lookup((table), sizeof(table) / sizeof((table)[0]), (word), (value))

// An unknown name yields 0, since the failed lookup leaves value as it was set; the message
// appears only in developer mode.
static int32_t Mod_M3Shader_ParseWaveFunc(const char* word) {
  int32_t value = 0;
  if (!WORD_LOOKUP(wavefunc_names, word, &value) && developer.integer)
    Con_DevPrintFormat("Mod_LoadM3Shaders: unknown wavefunc %s\n", word);
  return value;
}

// Words [first, first + count) of the line as numbers, as far as present.
static void Line_Numbers(const ShaderLine& line, int first, float* out, int count) {
  // Entries of out without a matching word keep their old value, and a word that is not a number
  // becomes 0. With "tcmod scroll 1 2", first 2 and count 6, out[0] is 1, out[1] is 2 and the
  // other four are unchanged.
  for (int i = 0; i < count && first + i < line.count; i++) out[i] = static_cast<float>(atof(line.words[first + i]));
}

// Gathers the rest of a line whose first word is already in the token
// buffer: words up to a newline, a "}" or the end of the text.
static void Line_Gather(const char** cursor, ShaderLine* line) {
  line->count = 0;
  line->ended_by_brace = false;
  auto keep = [line](const char* word) {
    // Words beyond the limit are dropped, but the loop below still consumes them, so the cursor
    // ends up at the end of the line and the next line starts correctly.
    if (line->count >= M3SHADER_MAX_WORDS) return;
    char* out = line->words[line->count++];
    // "nf_water" is read as "nfwater".
    if (line->count == 1 && strncasecmp(word, "nf_", 3) == 0) {
      Text_Snprintf(out, M3SHADER_WORD_SIZE, "nf%s", word + 3);
    } else {
      Text_Snprintf(out, M3SHADER_WORD_SIZE, "%s", word);
    }
  };
  // The first word has to be copied out before the loop, because the next Parse_TokenScript call
  // overwrites the token buffer.
  keep(Parse_TokenBuffer);
  // Passing true makes the tokenizer return line ends as "\n" tokens, which is what bounds a line
  // here; the block loops pass false.
  while (Parse_TokenScript(cursor, true)) {
    if (!strcmp(Parse_TokenBuffer, "\n")) break;
    if (!strcmp(Parse_TokenBuffer, "}")) {
      line->ended_by_brace = true;
      break;
    }
    keep(Parse_TokenBuffer);
  }
}

static void Line_Echo(const ShaderLine& line, const char* prefix) {
  if (!developer_insane.integer) return;
  Con_DevPrintText(prefix);
  for (int i = 0; i < line.count; i++) Con_DevPrintFormat(" %s", line.words[i]);
  Con_DevPrintText("\n");
}

// The copy belongs to m3shader_pool and is never freed singly, so it outlives both the reused
// ShaderLine and the script text.
static char* Shader_CopyName(const char* name) {
  size_t length = strlen(name);
  char* copy = static_cast<char*>(MEM_ALLOC(m3shader_pool, length + 1));
  memcpy(copy, name, length + 1);
  return copy;
}

// Points the layer at copies of count image names starting at word first. The caller guarantees
// that first + count does not exceed line.count. With store false nothing is allocated, so dropped
// layers cost no pool memory. A later image line in the same layer replaces the earlier one, whose
// names stay in the pool until it is freed.
static void Layer_SetImages(M3ShaderLayer* layer, const ShaderLine& line, int first, int count, bool store) {
  layer->frame_count = count;
  layer->texture_names = nullptr;
  if (!store || count <= 0) return;
  char** names;
  if (count == 1) {
    // Single-image layers take a one-pointer record from the shared array instead of an allocation
    // of their own; texture_names is indexed the same way in both cases.
    names = static_cast<char**>(Mem_ExpandableArray_TakeRecord(&m3shader_names));
  } else {
    names = static_cast<char**>(MEM_ALLOC(m3shader_pool, sizeof(char*) * static_cast<size_t>(count)));
  }
  for (int i = 0; i < count; i++) names[i] = Shader_CopyName(line.words[first + i]);
  layer->texture_names = names;
}

// Applies one line to a layer. The caller passes only lines of at least two words, which is why
// words[1] is read below without a check. Keywords that match no branch are ignored. With store
// false the layer is a throwaway, and the shader itself must not be changed either.
static void Layer_HandleLine(const char* filename, M3Shader* shader, M3ShaderLayer* layer, const ShaderLine& line,
                             bool store) {
  const char* key = line.words[0];
  int n = line.count;
  if (Word_Is(key, "blendfunc") && n == 2) {
    const char* mode = line.words[1];
    if (Word_Is(mode, "add")) {
      layer->blendfunc[0] = M3BLEND_ONE;
      layer->blendfunc[1] = M3BLEND_ONE;
    } else if (Word_Is(mode, "filter")) {
      layer->blendfunc[0] = M3BLEND_DST_COLOR;
      layer->blendfunc[1] = M3BLEND_ZERO;
    } else if (Word_Is(mode, "blend")) {
      layer->blendfunc[0] = M3BLEND_SRC_ALPHA;
      layer->blendfunc[1] = M3BLEND_ONE_MINUS_SRC_ALPHA;
    }
  } else if (Word_Is(key, "blendfunc") && n == 3) {
    // The two words are the source and destination factors, looked up separately; an unknown name
    // falls back to M3BLEND_ONE. "blendfunc GL_DST_COLOR GL_ZERO" gives the same pair as
    // "blendfunc filter".
    for (int k = 0; k < 2; k++) {
      int32_t factor = M3BLEND_ONE;
      if (!WORD_LOOKUP(blend_names, line.words[1 + k], &factor)) factor = M3BLEND_ONE;
      layer->blendfunc[k] = factor;
    }
  } else if (Word_Is(key, "alphafunc")) {
    // Only the presence of the line is recorded; the comparison it names is not kept.
    layer->alphatest = 1;
  } else if (Word_Is(key, "map") || Word_Is(key, "clampmap")) {
    if (Word_Is(key, "clampmap")) layer->clamp = 1;
    layer->framerate = 1;
    Layer_SetImages(layer, line, 1, 1, store);
    if (store && !strcasecmp(line.words[1], "$lightmap")) shader->lighting = 1;
  } else if ((Word_Is(key, "animmap") || Word_Is(key, "animclampmap")) && n >= 3) {
    layer->framerate = static_cast<float>(atof(line.words[1]));
    // The keyword and the rate take two words and the rest are frames: "animmap 10 a b c" has n =
    // 5, so framerate is 10 and 3 images are taken from word 2 on. Frames past M3SHADER_MAX_FRAMES
    // are dropped.
    int count = n - 2;
    if (count > M3SHADER_MAX_FRAMES) count = M3SHADER_MAX_FRAMES;
    Layer_SetImages(layer, line, 2, count, store);
  } else if (Word_Is(key, "rgbgen")) {
    Line_Numbers(line, 2, layer->rgbgen.params, 3);
    if (!WORD_LOOKUP(rgbgen_names, line.words[1], &layer->rgbgen.kind)) {
      if (developer.integer) Con_DevPrintFormat("%s parsing warning: unknown rgbgen %s\n", filename, line.words[1]);
    } else if (layer->rgbgen.kind == 9) {
      // For "rgbgen wave sin 0.5 0.25 0 2" the function is word 2, giving 4, and waveparams become
      // 0.5, 0.25, 0 and 2 from word 3 on. The generic params were filled from word 2 as well, so
      // params[0] is 0 there, from the text "sin".
      layer->rgbgen.wavefunc = n > 2 ? Mod_M3Shader_ParseWaveFunc(line.words[2]) : 0;
      Line_Numbers(line, 3, layer->rgbgen.waveparams, 4);
    }
  } else if (Word_Is(key, "alphagen")) {
    Line_Numbers(line, 2, layer->alphagen.params, 1);
    if (!WORD_LOOKUP(alphagen_names, line.words[1], &layer->alphagen.kind)) {
      if (developer.integer) Con_DevPrintFormat("%s parsing warning: unknown alphagen %s\n", filename, line.words[1]);
    } else if (layer->alphagen.kind == 8) {
      layer->alphagen.wavefunc = n > 2 ? Mod_M3Shader_ParseWaveFunc(line.words[2]) : 0;
      Line_Numbers(line, 3, layer->alphagen.waveparams, 4);
    }
  } else if (Word_Is(key, "tcgen") || Word_Is(key, "texgen")) {
    Line_Numbers(line, 2, layer->tcgen.params, 6);
    if (!WORD_LOOKUP(tcgen_names, line.words[1], &layer->tcgen.kind) && developer.integer)
      Con_DevPrintFormat("%s parsing warning: unknown tcgen mode %s\n", filename, line.words[1]);
  } else if (Word_Is(key, "tcmod")) {
    M3TcMod* slot = nullptr;
    // Takes the first slot whose kind is 0, so tcmods are kept in script order. When all slots are
    // taken the line is dropped.
    for (M3TcMod& tcmod : layer->tcmods)
      if (!tcmod.kind) {
        slot = &tcmod;
        break;
      }
    if (!slot) {
      if (developer.integer) Con_DevPrintFormat("%s parsing warning: too many tcmods on one layer\n", filename);
      return;
    }
    Line_Numbers(line, 2, slot->params, 6);
    if (!WORD_LOOKUP(tcmod_names, line.words[1], &slot->kind)) {
      memset(slot, 0, sizeof(*slot));  // stays free, with nothing left behind
      if (developer.integer) Con_DevPrintFormat("%s parsing warning: unknown tcmod mode %s\n", filename, line.words[1]);
    } else if (slot->kind == 5) {
      slot->wavefunc = n > 2 ? Mod_M3Shader_ParseWaveFunc(line.words[2]) : 0;
      // Written as a negated test so that a NaN, which atof can produce, is refused too. "tcmod
      // page 4 2 0.1" passes; "tcmod page 4 2" leaves params[2] at 0 and is refused.
      Line_Numbers(line, 3, slot->waveparams, 4);
    } else if (slot->kind == 8 && !(slot->params[0] >= 1 && slot->params[1] >= 1 && slot->params[2] > 0)) {
      // The page grid divides by its width, height and frame time: refused, the slot stays free.
      Con_PrintFormat("%s parsing error: tcmod page needs a width and height of at least 1 and a positive frame time\n",
                      filename);
      memset(slot, 0, sizeof(*slot));
    }
  }
}

// Parses one brace block whose "{" has already been read. Once the shader holds
// M3SHADER_MAX_LAYERS layers, the block goes to scratch: its text must still be consumed up to the
// "}", or its lines would be taken for shader lines.
static void Layer_Parse(const char** cursor, const char* filename, M3Shader* shader) {
  static M3ShaderLayer scratch;
  int index = shader->layer_count;
  bool store = index < M3SHADER_MAX_LAYERS;
  M3ShaderLayer* layer = store ? &shader->layers[shader->layer_count++] : &scratch;
  memset(layer, 0, sizeof(*layer));
  // Defaults for a layer that names no blendfunc or tcgen: source one and destination zero, which
  // is opaque, and base texture coordinates. Everything else starts at zero.
  layer->blendfunc[0] = M3BLEND_ONE;
  layer->blendfunc[1] = M3BLEND_ZERO;
  layer->tcgen.kind = 1;

  static ShaderLine line;
  while (Parse_TokenScript(cursor, false)) {
    if (!strcmp(Parse_TokenBuffer, "}")) break;
    Line_Gather(cursor, &line);
    Line_Echo(line, Text_Format("%s %i: ", shader->name, index));
    // One-word lines are skipped here, and Layer_HandleLine depends on it.
    if (line.count > 1) Layer_HandleLine(filename, shader, layer, line, store);
    if (line.ended_by_brace) break;
  }

  // Layers past the second are parsed and dropped: they change nothing.
  if (!store) return;
  if (layer->rgbgen.kind == M3RGBGEN_LIGHTINGDIFFUSE || layer->rgbgen.kind == M3RGBGEN_VERTEX) shader->lighting = 1;
  if (layer->alphagen.kind == M3ALPHAGEN_VERTEX) {
    if (index == 0) {
      shader->vertexalpha = 1;
    } else {
      shader->later_vertexalpha = 1;
    }
  }
  // The flags are computed when the layer closes, from what the shader has gathered so far. A
  // nomipmaps or nopicmip line therefore affects only the layers that follow it in the script.
  int flags = TEXF_ALPHA;
  if (!(shader->surfaceparms & M3SURFACEPARM_NOMIPMAPS)) flags |= TEXF_MIPMAP;
  if (!(shader->options & M3SHADER_NOPICMIP)) flags |= TEXF_PICMIP | TEXF_COMPRESS;
  if (layer->clamp) flags |= TEXF_CLAMP;
  layer->texture_flags = flags;
}

// Applies one line outside the layer blocks. Each branch checks the word count it needs, and a
// line that is too short is ignored like an unknown keyword, leaving the values from
// Shader_Defaults in place.
static void Shader_HandleLine(const char* filename, M3Shader* shader, const ShaderLine& line) {
  const char* key = line.words[0];
  int n = line.count;
  auto number = [&line](int i) { return i < line.count ? static_cast<float>(atof(line.words[i])) : 0.0f; };
  if (Word_Is(key, "surfaceparm") && n >= 2) {
    int32_t bit = 0;
    if (WORD_LOOKUP(surfaceparm_names, line.words[1], &bit)) {
      shader->surfaceparms |= static_cast<uint32_t>(bit);
    } else {
      if (developer.integer)
        Con_DevPrintFormat("%s parsing warning: unknown surfaceparm \"%s\"\n", filename, line.words[1]);
    }
  } else if (Word_Is(key, "nfshadow")) {
    shader->forced_shadow = 1;
  } else if (Word_Is(key, "nfnoshadow")) {
    shader->no_shadow = 1;
  } else if (Word_Is(key, "nfreflectcube")) {
    Text_Snprintf(shader->reflectcube_name, sizeof(shader->reflectcube_name), "%s", n >= 2 ? line.words[1] : "");
  } else if (Word_Is(key, "nfmeshcollisions")) {
    shader->mesh_collisions = 1;
  } else if (Word_Is(key, "sky") && n >= 2) {
    shader->surfaceparms |= M3SURFACEPARM_SKY;
    Text_Snprintf(shader->skyboxname, sizeof(shader->skyboxname), "%s", line.words[1]);
  } else if (Word_Is(key, "skyparms") && n >= 2) {
    shader->surfaceparms |= M3SURFACEPARM_SKY;
    // "-" or a word that starts with a nonzero number marks the shader as sky without naming a
    // skybox; a name set by an earlier line is then kept.
    if (strcmp(line.words[1], "-") && !atoi(line.words[1]))
      Text_Snprintf(shader->skyboxname, sizeof(shader->skyboxname), "%s", line.words[1]);
  } else if (Word_Is(key, "cull") && n >= 2) {
    const char* mode = line.words[1];
    if (Word_Is(mode, "disable") || Word_Is(mode, "none") || Word_Is(mode, "twosided"))
      shader->options |= M3SHADER_TWOSIDED;
  } else if (Word_Is(key, "nomipmaps")) {
    shader->surfaceparms |= M3SURFACEPARM_NOMIPMAPS;
  } else if (Word_Is(key, "nopicmip")) {
    shader->options |= M3SHADER_NOPICMIP;
  } else if (Word_Is(key, "polygonoffset")) {
    shader->options |= M3SHADER_POLYGONOFFSET;
  } else if (Word_Is(key, "nfrefract") && n >= 5) {
    shader->options |= M3SHADER_REFRACTION;
    shader->refractfactor = number(1);
    for (int k = 0; k < 3; k++) shader->refractcolor[k] = number(2 + k);
    shader->refractcolor[3] = 1;
  } else if (Word_Is(key, "nfreflect") && n >= 6) {
    shader->options |= M3SHADER_REFLECTION;
    shader->reflectfactor = number(1);
    for (int k = 0; k < 4; k++) shader->reflectcolor[k] = number(2 + k);
  } else if (Word_Is(key, "nfcamera")) {
    shader->options |= M3SHADER_CAMERA;
  } else if (Word_Is(key, "nfwater") && n >= 12) {
    shader->options |= M3SHADER_WATER;
    shader->reflectmin = number(1);
    shader->reflectmax = number(2);
    shader->refractfactor = number(3);
    shader->reflectfactor = number(4);
    for (int k = 0; k < 3; k++) shader->refractcolor[k] = number(5 + k);
    shader->refractcolor[3] = 1;
    for (int k = 0; k < 3; k++) shader->reflectcolor[k] = number(8 + k);
    shader->reflectcolor[3] = 1;
    shader->wateralpha = number(11);
  } else if (Word_Is(key, "nfglossintensitymod") && n >= 2) {
    shader->specularscalemod = number(1);
  } else if (Word_Is(key, "nfglossexponentmod") && n >= 2) {
    shader->specularpowermod = number(1);
  } else if (Word_Is(key, "nfoffsetmapping") && n >= 3) {
    const char* mode = line.words[1];
    if (Word_Is(mode, "disable") || Word_Is(mode, "none") || Word_Is(mode, "off")) {
      shader->offsetmapping = 0;
    } else if (Word_Is(mode, "default")) {
      shader->offsetmapping = 1;
    } else if (Word_Is(mode, "linear")) {
      shader->offsetmapping = 2;
    } else if (Word_Is(mode, "relief")) {
      shader->offsetmapping = 3;
    }
    // The scale is taken whatever the mode word was; an unknown mode only leaves offsetmapping
    // unchanged.
    shader->offsetscale = number(2);
  } else if (Word_Is(key, "deformvertexes") && n >= 2) {
    M3Deform* slot = nullptr;
    for (M3Deform& deform : shader->deforms)
      if (!deform.kind) {
        slot = &deform;
        break;
      }
    if (!slot) return;
    Line_Numbers(line, 2, slot->params, 3);
    if (!WORD_LOOKUP(deform_names, line.words[1], &slot->kind)) {
      memset(slot, 0, sizeof(*slot));  // stays free, with nothing left behind
      return;
    }
    // A wave has one number before its function and a move has three, so the function is word 3 or
    // word 5 and the wave numbers follow it. "deformvertexes wave 100 sin 3 2 0 0.5" gives
    // params[0] = 100, wavefunc 4 and waveparams 3, 2, 0, 0.5.
    if (slot->kind == M3DEFORM_WAVE) {
      slot->wavefunc = n > 3 ? Mod_M3Shader_ParseWaveFunc(line.words[3]) : 0;
      Line_Numbers(line, 4, slot->waveparams, 4);
    } else if (slot->kind == M3DEFORM_MOVE) {
      slot->wavefunc = n > 5 ? Mod_M3Shader_ParseWaveFunc(line.words[5]) : 0;
      Line_Numbers(line, 6, slot->waveparams, 4);
    }
  }
}

static void Shader_Defaults(M3Shader* shader, const char* name) {
  // Clearing the whole record also zeroes padding and unused text, which Shader_SameDefinition
  // needs because it compares raw bytes.
  memset(shader, 0, sizeof(*shader));
  Text_Snprintf(shader->name, sizeof(shader->name), "%s", name);
  shader->background_layer = -1;
  shader->reflectmax = 1;
  shader->refractfactor = 1;
  shader->reflectfactor = 1;
  for (int k = 0; k < 4; k++) shader->refractcolor[k] = shader->reflectcolor[k] = 1;
  shader->wateralpha = 1;
  shader->offsetmapping = mod_m3shader_default_offsetmapping.integer ? 1 : 0;
  shader->offsetscale = 1;
  shader->specularscalemod = 1;
  shader->specularpowermod = 1;
}

// Settles what depends on the whole shader, so it must run after the last layer and before
// Shader_Store copies the record.
static void Shader_Finish(M3Shader* shader) {
  if (shader->layer_count >= 1) {
    shader->background_layer = -1;
    shader->primary_layer = 0;
    const M3ShaderLayer& first = shader->layers[0];
    if (first.texture_names && first.frame_count >= 1 && !strcasecmp(first.texture_names[0], "$lightmap"))
      shader->primary_layer = 1;
    if (shader->layer_count == 2) {
      const M3ShaderLayer& second = shader->layers[1];
      // Detects two blended surfaces: an opaque base under a layer that shows through by vertex
      // alpha. With a plain first layer and a second one using "blendfunc blend" and "alphagen
      // vertex", layer 0 becomes the background and layer 1 the primary.
      bool opaque_base = first.blendfunc[0] == M3BLEND_ONE && first.blendfunc[1] == M3BLEND_ZERO && !first.alphatest;
      bool blended_top = second.blendfunc[0] == M3BLEND_SRC_ALPHA &&
                         second.blendfunc[1] == M3BLEND_ONE_MINUS_SRC_ALPHA;
      bool tested_top = second.blendfunc[0] == M3BLEND_ONE && second.blendfunc[1] == M3BLEND_ZERO && second.alphatest;
      if (second.alphagen.kind == M3ALPHAGEN_VERTEX && opaque_base && (blended_top || tested_top)) {
        shader->background_layer = 0;
        shader->primary_layer = 1;
      }
    }
  }
  // Water takes precedence over refraction, reflection and camera, in whatever order the lines
  // came.
  if (shader->options & M3SHADER_WATER)
    shader->options &= ~static_cast<uint32_t>(M3SHADER_REFRACTION | M3SHADER_REFLECTION | M3SHADER_CAMERA);
}

// The hash ignores case because names are compared with strcasecmp; a case-sensitive one would put
// "Foo" and "foo" in different buckets and lookups would miss.
static uint32_t Shader_Bucket(const char* name) {
  return Crc16_BlockNoCase(reinterpret_cast<const unsigned char*>(name), strlen(name)) % M3SHADER_BUCKETS;
}

// Whether two records agree in everything but the case of their names and
// their chain link, with image names compared as text.
static bool Shader_SameDefinition(const M3Shader& a, const M3Shader& b) {
  static M3Shader ca, cb;
  memcpy(&ca, &a, sizeof(ca));
  memcpy(&cb, &b, sizeof(cb));
  // Links, name case and image pointers differ even between equal definitions, so they are evened
  // out in the copies before the byte comparison. Image names are compared as text from the
  // originals.
  ca.next = cb.next = nullptr;
  memcpy(cb.name, ca.name, sizeof(cb.name));
  for (int i = 0; i < M3SHADER_MAX_LAYERS; i++) {
    const M3ShaderLayer& la = a.layers[i];
    const M3ShaderLayer& lb = b.layers[i];
    if ((la.texture_names == nullptr) != (lb.texture_names == nullptr)) return false;
    // With different frame counts the names are not compared; the count itself is still in the
    // copies, so memcmp reports the difference.
    if (la.texture_names && la.frame_count == lb.frame_count)
      for (int f = 0; f < la.frame_count; f++)
        if (strcmp(la.texture_names[f], lb.texture_names[f])) return false;
    ca.layers[i].texture_names = cb.layers[i].texture_names = nullptr;
  }
  return memcmp(&ca, &cb, sizeof(ca)) == 0;
}

// Adds a finished shader unless its name is already in the bucket. The copy is shallow: its image
// names already live in the pool, so the caller may reuse its own record. An empty name in the
// inline head marks the bucket as unused.
static void Shader_Store(const M3Shader& shader) {
  M3Shader* head = &m3shader_buckets[Shader_Bucket(shader.name)];
  if (head->name[0]) {
    M3Shader* last = head;
    for (M3Shader* record = head; record; record = record->next) {
      if (!strcasecmp(record->name, shader.name)) {
        if (Shader_SameDefinition(*record, shader)) {
          if (developer.integer) Con_DevPrintFormat("Shader '%s' already defined\n", shader.name);
        } else {
          if (developer.integer)
            Con_DevPrintFormat("Shader '%s' already defined, ignoring mismatching redeclaration\n", shader.name);
        }
        return;
      }
      last = record;
    }
    M3Shader* record = static_cast<M3Shader*>(Mem_ExpandableArray_TakeRecord(&m3shader_chain));
    memcpy(record, &shader, sizeof(*record));
    record->next = nullptr;
    last->next = record;
    return;
  }
  memcpy(head, &shader, sizeof(*head));
  head->next = nullptr;
}

// Each pass of the outer loop reads a name, a "{" and a body. A missing "{" abandons the rest of
// this text, since there is no telling where the next shader begins; shaders stored before it
// remain. If the text ends inside a body, what was read is still finished and stored.
static void Shader_ParseFile(const char* filename, const char* text) {
  static M3Shader shader;
  static ShaderLine line;
  const char* cursor = text;
  while (Parse_TokenScript(&cursor, false)) {
    Shader_Defaults(&shader, Parse_TokenBuffer);
    if (!Parse_TokenScript(&cursor, false) || strcmp(Parse_TokenBuffer, "{")) {
      if (developer.integer)
        Con_DevPrintFormat("%s parsing error - expected \"{\", found \"%s\"\n", filename, Parse_TokenBuffer);
      return;
    }
    while (Parse_TokenScript(&cursor, false)) {
      if (!strcmp(Parse_TokenBuffer, "}")) break;
      if (!strcmp(Parse_TokenBuffer, "{")) {
        Layer_Parse(&cursor, filename, &shader);
        continue;
      }
      if (!strcmp(Parse_TokenBuffer, "\n")) continue;
      Line_Gather(&cursor, &line);
      Line_Echo(line, Text_Format("%s: ", shader.name));
      Shader_HandleLine(filename, &shader, line);
      // A "}" after the words of a line ends the shader.
      if (line.ended_by_brace) break;
    }
    Shader_Finish(&shader);
    Shader_Store(shader);
  }
}

// Frees any earlier table first, so a reload starts from nothing and pointers from earlier lookups
// become invalid. The pool and the empty buckets are set up before the search, so with no scripts
// lookups simply find nothing and do not trigger another load.
void Mod_LoadM3Shaders() {
  Mod_FreeM3Shaders();
  m3shader_pool = MEM_ALLOCPOOL("m3shaders", 0, nullptr);
  // An empty bucket is read only for its name and link; a stored shader is
  // copied in whole. Clearing the 1.5 MB table would touch every page.
  m3shader_buckets =
      static_cast<M3Shader*>(MEM_ALLOC_UNCLEARED(m3shader_pool, sizeof(M3Shader) * M3SHADER_BUCKETS));
  for (int i = 0; i < M3SHADER_BUCKETS; i++) {
    m3shader_buckets[i].name[0] = 0;
    m3shader_buckets[i].next = nullptr;
  }
  Mem_ExpandableArray_Setup(&m3shader_chain, m3shader_pool, sizeof(M3Shader), 256);
  Mem_ExpandableArray_Setup(&m3shader_names, m3shader_pool, sizeof(char*), 256);

  FileSearch* search = FS_SearchFiles("scripts/*.shader", true, true);
  if (!search) return;
  // The first definition of a name wins: the game's own scripts go first,
  // so a downloaded pack adds shaders but never redefines one of the game's.
  for (bool downloaded : {false, true})
    for (int i = 0; i < search->numfilenames; i++) {
      const char* filename = search->filenames[i];
      if (FS_IsInDownloadedPack(filename) != downloaded) continue;
      unsigned char* text = FS_LoadFile(filename, Mem_TemporaryPool, false, nullptr);
      if (!text) continue;
      Shader_ParseFile(filename, reinterpret_cast<const char*>(text));
      // The text can go at once, because the parser copied the words it keeps into the records or
      // the pool.
      MEM_FREE(text);
    }
  FS_FreeSearchResult(search);
}

bool Mod_M3ShadersLoaded() { return m3shader_pool != nullptr; }

// Does nothing when no table is loaded. The arrays were set up on the pool, so they are released
// before it goes.
void Mod_FreeM3Shaders() {
  if (!m3shader_pool) return;
  Mem_ExpandableArray_Release(&m3shader_chain);
  Mem_ExpandableArray_Release(&m3shader_names);
  MEM_FREEPOOL(&m3shader_pool);
  m3shader_buckets = nullptr;
}

// Finds a shader by name in any case, loading the scripts first if there is no table. The result
// belongs to the table and must not be kept past the next load or free; a null or unknown name
// gives nullptr.
const M3Shader* Mod_LookupM3Shader(const char* name) {
  if (!name) return nullptr;
  if (!m3shader_pool) Mod_LoadM3Shaders();
  for (const M3Shader* record = &m3shader_buckets[Shader_Bucket(name)]; record; record = record->next)
    if (record->name[0] && !strcasecmp(record->name, name)) return record;
  return nullptr;
}
