// Effect definitions: the effect-name table, the parser of "effectinfo.txt"
// files and the spawner that turns one effect request into the particles,
// decals and lights of the effect's records (or the built-in effect).
#include "effects/effectinfo.h"
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/matrix.h"
#include "core/text.h"
#include "effects/cl_effects_local.h"
#include "effects/decals.h"
#include "effects/effects.h"
#include "effects/particles.h"
#include "fs/fs.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/render.h"
#include "server/server.h"

// Turns an effect number into particles, decals and lights by way of two tables: names, whose row
// is the effect number, and records, which point back to a name row. CL_ReloadEffectInfo clears
// both, writes the preset names and then parses the text files, which append records; several
// records may share one name. CL_EmitEffectByNumber checks the number and CL_SpawnInfoEffect runs
// the records that carry it, or falls back to CL_ParticleEffect_Fallback when none does. Both
// tables are filled from the front without gaps, so searches stop at the first empty entry. Name
// row 0 stays empty, because index 0 means "none".
char EffectNameTable[MAX_PARTICLEEFFECTNAME][PARTICLEEFFECTNAME_SIZE];
ParticleEffectInfo particleeffectinfo[MAX_PARTICLEEFFECTINFO];

namespace {

// Rows 1..35 in protocol order: servers and programs send these numbers.
constexpr const char* kPresetNames[PARTICLEEFFECT_PRESET + 1] = {
    "",
    "TE_GUNSHOT",     "TE_GUNSHOTQUAD",      "TE_SPIKE",           "TE_SPIKEQUAD",     "TE_SUPERSPIKE",
    "TE_SUPERSPIKEQUAD", "TE_WIZSPIKE",      "TE_KNIGHTSPIKE",     "TE_EXPLOSION",     "TE_EXPLOSIONQUAD",
    "TE_TAREXPLOSION", "TE_TELEPORT",        "TE_LAVASPLASH",      "TE_SMALLFLASH",    "TE_FLAMEJET",
    "EF_FLAME",       "TE_BLOOD",            "TE_SPARK",           "TE_PLASMABURN",    "TE_ZEL_G3",
    "TE_ZEL_SMOKE",   "TE_ZEL_BIGEXPLOSION", "TE_ZEL_PLASMAHIT",   "EF_STARDUST",      "TR_ROCKET",
    "TR_GRENADE",     "TR_BLOOD",            "TR_WIZSPIKE",        "TR_SLIGHTBLOOD",   "TR_KNIGHTSPIKE",
    "TR_VORESPIKE",   "TR_ULVENNASMOKE",     "TR_LUMORAPLASMA",    "TR_GLOWTRAIL",     "SVC_PARTICLE",
};

// Extra tokens on a line are dropped. The longest keyword line needs 5, so an overlong line still
// fails its count check.
constexpr int kMaxLineTokens = 16;
constexpr size_t kTokenSize = 1024;

// Lines that are skipped with a warning print the first few warnings of a
// file, then one line with the count of the others: a file of millions of
// bad lines costs no more than a good file of its size.
constexpr int kShownWarnings = 5;
int parse_warnings;  // of the file being parsed

void Warn(const char* format, ...) NF_PRINTF(1, 2);
void Warn(const char* format, ...) {
  // The counter goes on rising after the printing stops, so CL_ParseEffectInfo can report the
  // rest: 12 warnings print 5 lines and then a count of 7.
  if (++parse_warnings > kShownWarnings) return;
  char text[kTokenSize + 256];
  va_list args;
  va_start(args, format);
  Text_VSnprintf(text, sizeof(text), format, args);
  va_end(args);
  Con_PrintText(text);
}

struct NamedValue {
  const char* name;
  int value;
};
constexpr NamedValue kBlendNames[] = {{"alpha", PBLEND_ALPHA}, {"add", PBLEND_ADD}, {"invmod", PBLEND_INVMOD}};
constexpr NamedValue kOrientationNames[] = {{"billboard", PARTICLE_BILLBOARD},
                                            {"spark", PARTICLE_SPARK},
                                            {"oriented", PARTICLE_ORIENTED_DOUBLESIDED},
                                            {"beam", PARTICLE_HBEAM}};

template <size_t N>
bool LookupNamed(const NamedValue (&table)[N], const char* name, int* out) {
  for (const NamedValue& row : table)
    if (strcmp(row.name, name) == 0) {
      *out = row.value;
      return true;
    }
  return false;
}

void SetDefaults(ParticleEffectInfo* info, int nameindex) {
  // Clearing leaves both counts at zero, so an untrailed particle record spawns nothing until a
  // "count" or "countabsolute" line sets one. Decal and beam records do not use the counts.
  memset(info, 0, sizeof(*info));
  // A nonzero index also marks the record as taken for NextFreeRecord, so it must come after the
  // memset.
  info->effectnameindex = nameindex;
  info->particletype = pt_alphastatic;
  info->blendmode = particle_types[pt_alphastatic].blendmode;
  info->orientation = particle_types[pt_alphastatic].orientation;
  info->tex[0] = info->tex[1] = PARTICLETEX_PARTICLE;
  info->color[0] = info->color[1] = 0xFFFFFF;
  info->size[0] = info->size[1] = 1;
  info->alpha[0] = 0;
  info->alpha[1] = info->alpha[2] = 256;
  info->time[0] = info->time[1] = 9999;
  info->stretchfactor = 1;
  info->lighttime = 9999;
  info->lightcolor[0] = info->lightcolor[1] = info->lightcolor[2] = 1;
  info->lightshadow = true;
  info->staincolor[0] = info->staincolor[1] = -1;
  info->staintex[0] = info->staintex[1] = -1;
  info->stainalpha[0] = info->stainalpha[1] = 1;
  info->stainsize[0] = info->stainsize[1] = 2;
  // The first two values are the range of the start angle, so particles begin at a random angle.
  // The spin range in the last two stays zero.
  info->rotate[1] = 360;
}

// Finds a name among rows 1..255 or appends it; 0 when the table is full.
int FindOrAddName(const char* name) {
  char cut[PARTICLEEFFECTNAME_SIZE];
  // The name is cut to the row size before it is compared, so an overlong name finds its own
  // stored row again instead of adding a second one.
  Text_Snprintf(cut, sizeof(cut), "%s", name);
  for (int i = 1; i < MAX_PARTICLEEFFECTNAME; i++) {
    // Reaching an empty row means that the name is not in the table, since rows are filled in
    // order.
    if (!EffectNameTable[i][0]) {
      memcpy(EffectNameTable[i], cut, sizeof(cut));
      return i;
    }
    if (strcmp(EffectNameTable[i], cut) == 0) return i;
  }
  return 0;
}

int NextFreeRecord() {
  for (int i = 0; i < MAX_PARTICLEEFFECTINFO; i++)
    if (!particleeffectinfo[i].effectnameindex) return i;
  return MAX_PARTICLEEFFECTINFO;
}

// A texture pair from a file: the first must name a table entry (staintex
// also allows -1 "none" and -2 "stainless") and the second, an exclusive
// upper bound when above the first, at most one past the table.
bool TexturePairValid(const int pair[2], bool stain) {
  // The markers -1 and -2 are no table entries, so here just the upper bound of the second value
  // matters.
  if (stain && (pair[0] == -1 || pair[0] == -2)) return pair[1] <= MAX_PARTICLETEXTURES;
  if (pair[0] < 0 || pair[0] >= MAX_PARTICLETEXTURES) return false;
  // A pair of 8 16 stands for textures 8 to 15, so the bound itself may equal the table size. A
  // second value that is not above the first selects the first texture alone.
  if (pair[1] > pair[0]) return pair[1] <= MAX_PARTICLETEXTURES;
  return pair[1] >= (stain ? -2 : 0);
}

struct ParseLine {
  const char* filename;
  int linenumber;
  int argc;
  char (*argv)[kTokenSize];
};

float F(const ParseLine& l, int i) { return static_cast<float>(atof(l.argv[i])); }
// Base 0 lets files write colours as hexadecimal, such as 0xFF8000, but a leading zero means
// octal, so 010 reads as 8. Text that is no number gives 0.
int I(const ParseLine& l, int i) { return static_cast<int>(strtol(l.argv[i], nullptr, 0)); }

enum class LineResult { ok, stop };

// The keywords that only store numbers: count, then a setter.
struct Keyword {
  const char* name;
  int count;  // tokens including the keyword; 0 = any
  void (*apply)(ParticleEffectInfo* info, const ParseLine& l);
};

void SetCountMultiplierFromSpacing(ParticleEffectInfo* info, const ParseLine& l) {
  info->trailspacing = F(l, 1);
  // A spacing of 4 stores a multiplier of 0.25. A spacing of zero or less leaves the multiplier as
  // earlier lines set it and makes the record an untrailed one.
  if (info->trailspacing > 0) info->countmultiplier = 1.0f / info->trailspacing;
}

void SetStainless(ParticleEffectInfo* info, const ParseLine&) {
  info->staincolor[0] = info->staincolor[1] = -1;
  // The value -2 passes through the spawner unchanged, since negative stain textures are not used
  // as a range to pick from.
  info->staintex[0] = -2;
  info->stainalpha[0] = info->stainalpha[1] = 1;
  info->stainsize[0] = info->stainsize[1] = 2;
}

void ReadTexturePair(const ParseLine& l, int pair[2], bool stain) {
  const int values[2] = {I(l, 1), I(l, 2)};
  // Both values are checked before either is stored, so a bad line leaves the earlier pair whole.
  if (!TexturePairValid(values, stain)) {
    Warn("%s:%i: particle texture %s %s is outside the table (0..%i), ignored\n", l.filename, l.linenumber, l.argv[1],
         l.argv[2], MAX_PARTICLETEXTURES - 1);
    return;
  }
  pair[0] = values[0];
  pair[1] = values[1];
}

// Setters overwrite their own fields, so a later line for the same keyword wins. The two water
// keywords add flags instead: a record with both set never spawns, as one of the two tests in
// CL_SpawnInfoEffect rejects it either way. "effect", "type", "blend" and "orientation" are
// handled in ParseOneLine, as they need more than stored numbers.
constexpr Keyword kKeywords[] = {
    {"countabsolute", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->countabsolute = F(l, 1); }},
    {"count", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->countmultiplier = F(l, 1); }},
    {"color", 3, [](ParticleEffectInfo* p, const ParseLine& l) { p->color[0] = I(l, 1), p->color[1] = I(l, 2); }},
    {"tex", 3, [](ParticleEffectInfo* p, const ParseLine& l) { ReadTexturePair(l, p->tex, false); }},
    {"size", 3, [](ParticleEffectInfo* p, const ParseLine& l) { p->size[0] = F(l, 1), p->size[1] = F(l, 2); }},
    {"sizeincrease", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->sizeincrease = F(l, 1); }},
    {"alpha", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       // The first two numbers are the range of the starting alpha and the third is the fade
       // handed to the particle.
       for (int k = 0; k < 3; k++) p->alpha[k] = F(l, k + 1);
     }},
    {"time", 3, [](ParticleEffectInfo* p, const ParseLine& l) { p->time[0] = F(l, 1), p->time[1] = F(l, 2); }},
    {"gravity", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->gravity = F(l, 1); }},
    {"bounce", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->bounce = F(l, 1); }},
    {"airfriction", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->airfriction = F(l, 1); }},
    {"liquidfriction", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->liquidfriction = F(l, 1); }},
    {"originoffset", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       for (int k = 0; k < 3; k++) p->originoffset[k] = F(l, k + 1);
     }},
    {"velocityoffset", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       for (int k = 0; k < 3; k++) p->velocityoffset[k] = F(l, k + 1);
     }},
    {"originjitter", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       for (int k = 0; k < 3; k++) p->originjitter[k] = F(l, k + 1);
     }},
    {"velocityjitter", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       for (int k = 0; k < 3; k++) p->velocityjitter[k] = F(l, k + 1);
     }},
    {"velocitymultiplier", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->velocitymultiplier = F(l, 1); }},
    {"lightradius", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->lightradiusstart = F(l, 1); }},
    {"lightradiusfade", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->lightradiusfade = F(l, 1); }},
    {"lighttime", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->lighttime = F(l, 1); }},
    {"lightcolor", 4,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       for (int k = 0; k < 3; k++) p->lightcolor[k] = F(l, k + 1);
     }},
    {"lightshadow", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->lightshadow = I(l, 1) != 0; }},
    {"lightcubemapnum", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->lightcubemapnum = I(l, 1); }},
    {"underwater", 1, [](ParticleEffectInfo* p, const ParseLine&) { p->flags |= PARTICLEEFFECT_UNDERWATER; }},
    {"notunderwater", 1, [](ParticleEffectInfo* p, const ParseLine&) { p->flags |= PARTICLEEFFECT_NOTUNDERWATER; }},
    {"trailspacing", 2, SetCountMultiplierFromSpacing},
    {"stretchfactor", 2, [](ParticleEffectInfo* p, const ParseLine& l) { p->stretchfactor = F(l, 1); }},
    {"staincolor", 3,
     [](ParticleEffectInfo* p, const ParseLine& l) { p->staincolor[0] = I(l, 1), p->staincolor[1] = I(l, 2); }},
    {"stainalpha", 3,
     [](ParticleEffectInfo* p, const ParseLine& l) { p->stainalpha[0] = F(l, 1), p->stainalpha[1] = F(l, 2); }},
    {"stainsize", 3,
     [](ParticleEffectInfo* p, const ParseLine& l) { p->stainsize[0] = F(l, 1), p->stainsize[1] = F(l, 2); }},
    {"staintex", 3, [](ParticleEffectInfo* p, const ParseLine& l) { ReadTexturePair(l, p->staintex, true); }},
    {"stainless", 0, SetStainless},
    {"rotate", 5,
     [](ParticleEffectInfo* p, const ParseLine& l) {
       // Numbers one and two bound the start angle, three and four the spin.
       for (int k = 0; k < 4; k++) p->rotate[k] = F(l, k + 1);
     }},
};

bool CheckCount(const ParseLine& l, int required) {
  if (l.argc == required) return true;
  // This message bypasses the warning limit, because the caller stops parsing the file after it.
  // The counts include the keyword itself.
  Con_PrintFormat("%s:%i: error while parsing: %s given %i parameters, should be %i parameters\n", l.filename,
                  l.linenumber, l.argv[0], l.argc, required);
  return false;
}

void ApplyType(ParticleEffectInfo* info, const ParseLine& l) {
  int type = -1;
  for (int t = 1; t < PARTICLE_TYPES; t++)
    if (strcmp(particle_types[t].name, l.argv[1]) == 0) type = t;
  if (type < 0) {
    Warn("%s:%i: unrecognized particle type %s\n", l.filename, l.linenumber, l.argv[1]);
  } else {
    info->particletype = type;
    // Blood falls by default. A "gravity" line has to come after the "type" line to change that,
    // since this overwrites an earlier one.
    if (type == pt_blood) info->gravity = 1;
  }
  // Blend mode and orientation are reset from the type even when the name was not recognized, so
  // "blend" and "orientation" lines count only if they follow "type".
  info->blendmode = particle_types[info->particletype].blendmode;
  info->orientation = particle_types[info->particletype].orientation;
}

LineResult ParseOneLine(const ParseLine& l, ParticleEffectInfo** current) {
  const char* keyword = l.argv[0];
  if (strcmp(keyword, "effect") == 0) {
    if (!CheckCount(l, 2)) return LineResult::stop;
    const int record = NextFreeRecord();
    // The record is looked for first, so a full record table does not use up a name row. A name
    // that already exists gives its old row, which is how one effect gets several records.
    const int name = record < MAX_PARTICLEEFFECTINFO ? FindOrAddName(l.argv[1]) : 0;
    if (!name) {
      Con_PrintFormat("%s:%i: too many effects!\n", l.filename, l.linenumber);
      return LineResult::stop;
    }
    *current = &particleeffectinfo[record];
    SetDefaults(*current, name);
    return LineResult::ok;
  }
  ParticleEffectInfo* info = *current;
  // Settings need a record to go to, so a file that does not begin with an "effect" line ends
  // here.
  if (!info) {
    Con_PrintFormat("%s:%i: command %s encountered before effect\n", l.filename, l.linenumber, keyword);
    return LineResult::stop;
  }
  if (strcmp(keyword, "type") == 0) {
    if (!CheckCount(l, 2)) return LineResult::stop;
    ApplyType(info, l);
    return LineResult::ok;
  }
  if (strcmp(keyword, "blend") == 0 || strcmp(keyword, "orientation") == 0) {
    if (!CheckCount(l, 2)) return LineResult::stop;
    // Just two keywords reach this point, so the first letter tells them apart.
    const bool blend = keyword[0] == 'b';
    int value;
    if (!(blend ? LookupNamed(kBlendNames, l.argv[1], &value) : LookupNamed(kOrientationNames, l.argv[1], &value)))
      Warn(blend ? "%s:%i: unrecognized blendmode %s\n" : "%s:%i: unrecognized orientation %s\n", l.filename,
           l.linenumber, l.argv[1]);
    else
      (blend ? info->blendmode : info->orientation) = value;
    return LineResult::ok;
  }
  for (const Keyword& k : kKeywords) {
    if (strcmp(k.name, keyword) != 0) continue;
    // A required count of 0 switches the check off, which lets "stainless" carry extra tokens.
    if (k.count && !CheckCount(l, k.count)) return LineResult::stop;
    k.apply(info, l);
    return LineResult::ok;
  }
  // An unknown keyword costs just its own line, while a wrong token count or a full table ends the
  // file.
  Warn("%s:%i: skipping unknown command %s\n", l.filename, l.linenumber, keyword);
  return LineResult::ok;
}

void ParseEffectInfoLines(const char* text, const char* filename) {
  // Static storage keeps these 16 KB off the stack; the rows are reused from line to line, so
  // setters must copy what they want to keep.
  static char argv[kMaxLineTokens][kTokenSize];
  ParticleEffectInfo* current = nullptr;
  const char* cursor = text;
  for (int linenumber = 1; cursor; linenumber++) {
    int argc = 0;
    // Tells a line that ended at a newline from one that ended with the text. Without it the last
    // line, which may lack a newline, could not be told from the others.
    bool more = false;
    while (Parse_TokenSimple(&cursor, true, false)) {
      if (strcmp(Parse_TokenBuffer, "\n") == 0) {
        more = true;
        break;
      }
      if (argc < kMaxLineTokens) Text_Snprintf(argv[argc++], kTokenSize, "%s", Parse_TokenBuffer);
    }
    if (argc) {
      const ParseLine line = {filename, linenumber, argc, argv};
      // Stopping leaves the records read so far in place, including the one being filled.
      if (ParseOneLine(line, &current) == LineResult::stop) return;
    }
    if (!more) return;
  }
}

}  // namespace

// Adds to what the tables already hold, so it can be called for several files in turn. The warning
// count starts again for each of them.
void CL_ParseEffectInfo(const char* text, const char* filename) {
  parse_warnings = 0;
  ParseEffectInfoLines(text, filename);
  if (parse_warnings > kShownWarnings)
    Con_PrintFormat("%s: %i more warnings not shown\n", filename, parse_warnings - kShownWarnings);
}

void CL_ReloadEffectInfo() {
  // The two tables are cleared together because records refer to name rows by number; old records
  // beside new names would belong to the wrong effects.
  memset(particleeffectinfo, 0, sizeof(particleeffectinfo));
  memset(EffectNameTable, 0, sizeof(EffectNameTable));
  // The presets go in before a file is read, so that they take their fixed rows and new names from
  // files start in the row after the last preset.
  for (int i = 1; i <= PARTICLEEFFECT_PRESET; i++)
    Text_Snprintf(EffectNameTable[i], sizeof(EffectNameTable[i]), "%s", kPresetNames[i]);

  char mapfile[128] = "";
  const char* world = CL_WorldModelName();
  if (world && world[0]) {
    // Directory and extension are taken off: "maps/dm1.bsp" becomes "dm1" and gives
    // "maps/dm1_effectinfo.txt".
    const char* slash = strrchr(world, '/');
    char base[128];
    Text_Snprintf(base, sizeof(base), "%s", slash ? slash + 1 : world);
    if (char* dot = strrchr(base, '.')) *dot = 0;
    Text_Snprintf(mapfile, sizeof(mapfile), "maps/%s_effectinfo.txt", base);
  }
  // The general file comes first, so a map's file adds its records after it. Records for a name
  // used in both files all run; the map's do not replace the others.
  for (const char* name : {"effectinfo.txt", static_cast<const char*>(mapfile)}) {
    if (!name[0]) continue;
    unsigned char* data = FS_LoadFile(name, Mem_TemporaryPool, true, nullptr);
    if (!data) continue;
    CL_ParseEffectInfo(reinterpret_cast<const char*>(data), name);
    // Names and numbers were copied into the tables, so nothing points into the text any more.
    Mem_Free(data, __FILE__, __LINE__);
  }
}

// Returns 0 for an unknown name, which CL_EmitEffectByNumber refuses as an effect number.
int CL_LookupEffectByName(const char* name) {
  for (int i = 1; i < MAX_PARTICLEEFFECTNAME && EffectNameTable[i][0]; i++)
    if (strcmp(EffectNameTable[i], name) == 0) return i;
  return 0;
}

// ---------------------------------------------------------------------------
// Shared helpers of the spawners.

void CL_AddEffectFrameLight(const float origin[3], float radius, const float color[3], const char* cubemap,
                            bool shadow) {
  RenderScene* scene = &r_view.scene;
  // A full scene or an invalid placement drops the light without a message.
  if (scene->light_count >= RENDER_SCENE_MAX_LIGHTS || !R_RTLight_PlacementValid(origin, radius)) return;
  Matrix4 matrix;
  // The radius goes in as the scale of the matrix, unlike in CL_AddEffectLightFlash, where the
  // matrix holds just the position and the radius is passed beside it.
  Matrix4_CreateFromOriginAnglesScale(&matrix, origin[0], origin[1], origin[2], 0, 0, 0, radius);
  RenderLight* light = &scene->temp_lights[scene->light_count];
  R_RTLight_Configure(light, false, &matrix, color, -1, cubemap, shadow, 1, 0.25f, 0, 1, 1, 3);
  // The same count picks the slot in temp_lights and in the list, so it is raised last, once the
  // light is filled in.
  scene->lights[scene->light_count++] = light;
}

void CL_AddEffectLightFlash(const float origin[3], float radius, const float color[3], float decay, float lifetime,
                            const char* cubemap, bool shadow) {
  Matrix4 matrix;
  Matrix4_CreateTranslate(&matrix, origin[0], origin[1], origin[2]);
  CL_AddLightFlash(&matrix, radius, color, decay, lifetime, cubemap, -1, shadow, 1, 0.25f, 0, 1, 1);
}

bool CL_EffectPointInLiquid(const float point[3]) {
  const TraceResult trace = CL_PointTrace(point, 0, nullptr, SUPERCONTENTS_SOLID | SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA,
                                          sv_gameplayfix_swiminbmodels.integer != 0, false, nullptr, false);
  // Lava is part of the trace but not of the answer, so a point in lava counts as not underwater
  // for the record flags.
  return (trace.startcontents & (SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME)) != 0;
}

void CL_RandomInBox(const float mins[3], const float maxs[3], float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = CL_ParticleRandom(mins[k], maxs[k]);
}

// Draws points in the cube around the ball until one lies inside it, which keeps directions even;
// scaling cube points would favour the corners. About 52 percent of the cube is ball, so this
// takes about two tries on average, and the number of random values used varies.
void CL_RandomInUnitBall(float out[3]) {
  do {
    for (int k = 0; k < 3; k++) out[k] = CL_ParticleRandom(-1, 1);
  } while (out[0] * out[0] + out[1] * out[1] + out[2] * out[2] > 1);
}

// ---------------------------------------------------------------------------
// The info-effect spawner.

namespace {

// Texture of a range: the first, or a random one of first .. second - 1.
int PickTexture(const int range[2]) {
  if (range[0] >= range[1]) return range[0];
  const int t = static_cast<int>(CL_ParticleRandom(static_cast<float>(range[0]), static_cast<float>(range[1])));
  // The limit guards against a random value that lands on the upper bound itself: for the range 8
  // 16, a result of 16 becomes 15.
  return t < range[1] - 1 ? t : range[1] - 1;
}

bool TypeSwitchedOff(int type) {
  switch (type) {
    case pt_spark: return !cl_particles_sparks.integer;
    case pt_rain: return !cl_particles_rain.integer;
    case pt_snow: return !cl_particles_snow.integer;
    case pt_bubble: return !cl_particles_bubbles.integer;
    case pt_blood: return !cl_particles_blood.integer;
    case pt_smoke: return !cl_particles_smoke.integer;
    default: return false;
  }
}

void SpawnRecordLight(const ParticleEffectInfo* info, const float center[3], const float originmaxs[3]) {
  // For a trail the light sits at the end of the path, otherwise in the middle of the box.
  const float* at = info->trailspacing > 0 ? originmaxs : center;
  char cubemap[32] = "";
  if (info->lightcubemapnum > 0) Text_Snprintf(cubemap, sizeof(cubemap), "cubemaps/%i", info->lightcubemapnum);
  // A flash needs both a fade and a lifetime. The defaults are a fade of 0 and a lifetime of 9999,
  // so a record with just "lightradius" takes the branch that adds a light straight to the scene.
  if (info->lightradiusfade > 0 && info->lighttime > 0) {
    CL_AddEffectLightFlash(at, info->lightradiusstart, info->lightcolor, info->lightradiusfade, info->lighttime,
                           cubemap[0] ? cubemap : nullptr, info->lightshadow);
  } else {
    CL_AddEffectFrameLight(at, info->lightradiusstart, info->lightcolor, cubemap[0] ? cubemap : nullptr,
                           info->lightshadow);
  }
}

// What every particle of a record takes, its random ranges drawn from the
// last field to the first, so that one random sequence gives the same
// particles from every compiler.
ParticleSpawn RecordSpawn(const ParticleEffectInfo* info, int tex, int staintex) {
  // Gravity, bounce, friction and rotation are left out here because beams use this too;
  // SpawnRecordParticle fills them in for ordinary particles.
  ParticleSpawn spawn = {.type = info->particletype,
                         .color1 = info->color[0],
                         .color2 = info->color[1],
                         .tex = tex,
                         .sizeincrease = info->sizeincrease,
                         .alphafade = info->alpha[2],
                         .qualityreduction = false,
                         .stretch = info->stretchfactor,
                         .blendmode = info->blendmode,
                         .orientation = info->orientation,
                         .staincolor1 = info->staincolor[0],
                         .staincolor2 = info->staincolor[1],
                         .staintex = staintex};
  spawn.stainsize = CL_ParticleRandom(info->stainsize[0], info->stainsize[1]);
  spawn.stainalpha = CL_ParticleRandom(info->stainalpha[0], info->stainalpha[1]);
  spawn.lifetime = CL_ParticleRandom(info->time[0], info->time[1]);
  spawn.alpha = CL_ParticleRandom(info->alpha[0], info->alpha[1]);
  spawn.size = CL_ParticleRandom(info->size[0], info->size[1]);
  return spawn;
}

Particle* SpawnRecordParticle(ParticleEffectInfo* info, const float center[3], int tex, int staintex,
                              const float origin[3], const float velocity[3], bool qualityreduction) {
  // Spin and angle are drawn before RecordSpawn draws its own ranges. Moving these lines changes
  // which random value goes to which field.
  const float spin = CL_ParticleRandom(info->rotate[2], info->rotate[3]);
  const float angle = CL_ParticleRandom(info->rotate[0], info->rotate[1]);
  ParticleSpawn spawn = RecordSpawn(info, tex, staintex);
  spawn.gravity = info->gravity;
  spawn.bounce = info->bounce;
  memcpy(spawn.origin, origin, sizeof(spawn.origin));
  memcpy(spawn.velocity, velocity, sizeof(spawn.velocity));
  spawn.airfriction = info->airfriction;
  spawn.liquidfriction = info->liquidfriction;
  spawn.qualityreduction = qualityreduction;
  spawn.angle = angle;
  spawn.spin = spin;
  return CL_NewParticle(center, spawn);
}

// One record's particles (or decal or beam); false once the particle store
// refused one, so that the event spawns no more than the store takes.
bool SpawnRecordParticles(ParticleEffectInfo* info, float count, const float originmins[3], const float originmaxs[3],
                          const float velocitymins[3], const float velocitymaxs[3], const float center[3],
                          float traillen, const float traildir[3]) {
  int tex = PickTexture(info->tex);
  // A negative stain texture is a marker, so it is passed on as it is instead of being picked from
  // a range.
  const int staintex = info->staintex[0] >= 0 ? PickTexture(info->staintex) : info->staintex[0];
  if (info->particletype == pt_decal) {
    // For decals the first origin jitter is the search distance around the centre, not a scatter
    // of positions.
    CL_SpawnDecalAtTrace(center, info->originjitter[0], CL_ParticleRandom(info->size[0], info->size[1]),
                         CL_ParticleRandom(info->alpha[0], info->alpha[1]), tex, info->color[0], info->color[1]);
    return true;
  }
  if (info->orientation == PARTICLE_HBEAM) {
    // Beams come before the type switches below, so cl_particles is the one setting tested for
    // them here. One call gives one beam, whatever the count.
    if (!cl_particles.integer) return true;
    // A beam runs from the box's low corner to its high one.
    ParticleSpawn spawn = RecordSpawn(info, tex, staintex);
    memcpy(spawn.origin, originmins, sizeof(spawn.origin));
    memcpy(spawn.velocity, originmaxs, sizeof(spawn.velocity));
    return CL_NewParticle(center, spawn) != nullptr;
  }
  if (!cl_particles.integer || TypeSwitchedOff(info->particletype)) return true;

  const float quality = CL_ParticleQuality();
  float step = 0;
  bool immediatestain = false;
  if (info->trailspacing <= 0) {
    // The accumulator lives in the record and carries fractions from call to call. At 0.3
    // particles per call it reads 0.3, 0.6, 0.9 and then 1.2, so the fourth call spawns one and
    // keeps 0.2. The absolute count is added without the quality factor.
    info->particleaccumulator += count * info->countmultiplier * quality + info->countabsolute;
    // Asks for one stain from the first particle of this call. Markers such as -1 pass this test
    // too; CL_ParticleSpawnDecal then decides from the particle itself.
    immediatestain = info->particletype == pt_blood || staintex != 0;
  } else {
    // A path of 10 with spacing 4 at quality 1 adds 2.5, which from an empty accumulator gives
    // particles at 0 and 4 along the path and carries 0.5 over.
    info->particleaccumulator += (traillen / info->trailspacing) * quality;
    // Lower quality widens the step as it lowers the number: at quality 0.5, a spacing of 4
    // becomes a step of 8, so the fewer particles still spread over the path.
    step = info->trailspacing / quality;
  }
  if (!(info->particleaccumulator >= 0)) info->particleaccumulator = 0;  // also catches NaN
  // Bounds the loop below, whatever count or path length the caller passed.
  if (info->particleaccumulator > 16384) info->particleaccumulator = 16384;

  float trailpos[3] = {originmins[0], originmins[1], originmins[2]};
  while (info->particleaccumulator >= 1) {
    info->particleaccumulator -= 1;
    // A range of textures is drawn anew for each particle, while the stain texture picked above
    // holds for the whole call.
    if (info->tex[0] < info->tex[1]) tex = PickTexture(info->tex);
    float position[3];
    for (int k = 0; k < 3; k++)
      position[k] = info->trailspacing > 0 ? trailpos[k] : CL_ParticleRandom(originmins[k], originmaxs[k]);
    float ball[3];
    // One random vector drives both jitters, so with positive jitters a particle displaced to one
    // side also gets its extra speed towards that side and the cloud spreads outwards.
    CL_RandomInUnitBall(ball);
    float origin[3], velocity[3];
    for (int k = 0; k < 3; k++) {
      origin[k] = position[k] + info->originoffset[k] + ball[k] * info->originjitter[k];
      velocity[k] = CL_ParticleRandom(velocitymins[k], velocitymaxs[k]) * info->velocitymultiplier +
                    info->velocityoffset[k] + ball[k] * info->velocityjitter[k];
    }
    if (info->trailspacing > 0)
      for (int k = 0; k < 3; k++) trailpos[k] += traildir[k] * step;
    // A record with an absolute count asks the particle store not to thin its particles for
    // quality.
    Particle* p = SpawnRecordParticle(info, center, tex, staintex, origin, velocity, info->countabsolute <= 0);
    if (!p) {
      // The store is full: the rest is dropped, the fraction carried over.
      info->particleaccumulator -= std::floor(info->particleaccumulator);
      return false;
    }
    if (immediatestain) {
      CL_ParticleSpawnDecal(p);
      immediatestain = false;
    }
  }
  return true;
}

}  // namespace

void CL_SpawnInfoEffect(int effect, float count, const float originmins[3], const float originmaxs[3],
                        const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity,
                        int palettecolor, bool spawnlight, bool spawnparticles) {
  bool found = false;
  // Since records are packed from the front, testing the first one tells whether there are any.
  // With cl_particles_morvo set the records are passed over and the fallback handles the effect.
  if (!cl_particles_morvo.integer && particleeffectinfo[0].effectnameindex) {
    float center[3], traildir[3], traillen2 = 0;
    for (int k = 0; k < 3; k++) {
      center[k] = (originmins[k] + originmaxs[k]) * 0.5f;
      traildir[k] = originmaxs[k] - originmins[k];
      traillen2 += traildir[k] * traildir[k];
    }
    const float traillen = std::sqrt(traillen2);
    // Equal corners give a zero direction instead of a division by zero. A trailed record then has
    // no path and adds nothing to its accumulator.
    for (int k = 0; k < 3; k++) traildir[k] = traillen > 0 ? traildir[k] / traillen : 0;
    // Tested once at the centre, so the records of one event agree on whether it is underwater.
    const bool underwater = CL_EffectPointInLiquid(center);
    for (int i = 0; i < MAX_PARTICLEEFFECTINFO && particleeffectinfo[i].effectnameindex; i++) {
      ParticleEffectInfo* info = &particleeffectinfo[i];
      if (info->effectnameindex != effect) continue;
      // Set before the water tests: an effect whose records are all filtered out stays silent
      // rather than showing the fallback.
      found = true;
      if ((info->flags & PARTICLEEFFECT_UNDERWATER) && !underwater) continue;
      if ((info->flags & PARTICLEEFFECT_NOTUNDERWATER) && underwater) continue;
      if (info->lightradiusstart > 0 && spawnlight) SpawnRecordLight(info, center, originmaxs);
      // A full store takes nothing more from this event's later records.
      if (spawnparticles)
        spawnparticles = SpawnRecordParticles(info, count, originmins, originmaxs, velocitymins, velocitymaxs, center,
                                              traillen, traildir);
    }
  }
  if (found) return;
  CL_ParticleEffect_Fallback(effect, count, originmins, originmaxs, velocitymins, velocitymaxs, entity, palettecolor,
                             spawnlight, spawnparticles);
}

void CL_EmitEffectByNumber(int effect, float countfactor, const float start[3], const float end[3],
                           const float startvelocity[3], const float endvelocity[3], ClientEntity* owner,
                           int palettecolor, bool makelight, bool makeparticles) {
  // The number may come from a server, so it is checked before use. Row 0, numbers outside the
  // table and rows without a name are refused, with a message just when developer is set.
  if (effect < 1 || effect >= MAX_PARTICLEEFFECTNAME || !EffectNameTable[effect][0]) {
    if (developer.integer) Con_DevPrintFormat("Unknown effect number %i received from server\n", effect);
    return;
  }
  CL_SpawnInfoEffect(effect, countfactor, start, end, startvelocity, endvelocity, owner, palettecolor, makelight,
                     makeparticles);
}

void CL_EmitEffect(int effect, float count, const float originmins[3], const float originmaxs[3],
                   const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity, int palettecolor) {
  CL_EmitEffectByNumber(effect, count, originmins, originmaxs, velocitymins, velocitymaxs, entity, palettecolor, true,
                        true);
}

void CL_EffectFromMessage(const float origin[3], const float direction[3], int count, int palettecolor) {
  // One point serves as both corners and one direction as both velocity bounds, so what spread
  // there is comes from the jitter of the records or from the fallback.
  CL_EmitEffectByNumber(kEffectSvcParticle, static_cast<float>(count), origin, origin, direction, direction, nullptr,
                        palettecolor, true, true);
}
