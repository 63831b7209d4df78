// The server builtin table: which engine procedure each builtin number of
// the server program runs, and the server VM's init and reset hooks.
#include <array>
#include "model/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_skeleton.h"
#include "server/sv_spawn.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_strings.h"

namespace {

// Ties each builtin number of the server program to an engine procedure, and sets up and tears
// down the state the builtins use. One constexpr list of rows is the single source: SV_MakeTable
// spreads it into an array indexed by number, which SV_BuiltinTable builds once and hands out,
// while SV_BuiltinName searches the rows themselves for a name. Array and names agree as long as a
// number has just one row. The two hooks stand apart from the table; SVVM_ResetVM may still run
// program code, so it has a strict order of steps.
struct SvBuiltinRow {
  // Used directly as the array index in SV_MakeTable, so it has to lie from 0 to SV_NUM_BUILTINS -
  // 1.
  int number;
  // A string literal, so the pointer SV_BuiltinName gives out stays valid for the whole run.
  // Nothing ties it to the procedure beside it; change both together.
  const char* name;
  // Has no C++ parameters or result: a builtin reads its arguments from the VM and leaves its
  // result in the OFS_RETURN global.
  VmBuiltin procedure;
};

// A program calls a builtin by number, so renumbering a row redirects the calls of existing
// programs. Gaps such as 5, 33 and 39 have no procedure. One procedure may stand under two
// numbers: VM_SV_precache_model is 20 and 75, VM_strncasecmp 229 and 230. Two rows must not share
// a number, as the array would keep the later procedure while the name search returned the earlier
// name. The ascending order is for the reader; no lookup depends on it.
constexpr SvBuiltinRow sv_builtin_rows[] = {
    {1, "VM_makevectors", VM_makevectors},
    {2, "VM_setorigin", VM_setorigin},
    {3, "VM_setmodel", VM_setmodel},
    {4, "VM_setsize", VM_setsize},
    {6, "VM_breakstatement", VM_breakstatement},
    {7, "VM_random", VM_random},
    {8, "VM_SV_sound", VM_SV_sound},
    {9, "VM_normalize", VM_normalize},
    {10, "VM_raiseerror", VM_raiseerror},
    {11, "VM_objecterror", VM_objecterror},
    {12, "VM_vlen", VM_vlen},
    {13, "VM_vectoyaw", VM_vectoyaw},
    {14, "VM_spawn", VM_spawn},
    {15, "VM_remove", VM_remove},
    {16, "VM_SV_traceline", VM_SV_traceline},
    {17, "VM_SV_checkclient", VM_SV_checkclient},
    {18, "VM_find", VM_find},
    {19, "VM_SV_precache_sound", VM_SV_precache_sound},
    {20, "VM_SV_precache_model", VM_SV_precache_model},
    {21, "VM_SV_stuffcmd", VM_SV_stuffcmd},
    {22, "VM_SV_findradius", VM_SV_findradius},
    {23, "VM_bprint", VM_bprint},
    {24, "VM_SV_sprint", VM_SV_sprint},
    {25, "VM_dprint", VM_dprint},
    {26, "VM_ftos", VM_ftos},
    {27, "VM_vtos", VM_vtos},
    {28, "VM_coredump", VM_coredump},
    {29, "VM_traceon", VM_traceon},
    {30, "VM_traceoff", VM_traceoff},
    {31, "VM_eprint", VM_eprint},
    {32, "VM_SV_walkmove", VM_SV_walkmove},
    {34, "VM_SV_droptofloor", VM_SV_droptofloor},
    {35, "VM_SV_lightstyle", VM_SV_lightstyle},
    {36, "VM_rint", VM_rint},
    {37, "VM_floor", VM_floor},
    {38, "VM_ceil", VM_ceil},
    {40, "VM_SV_checkbottom", VM_SV_checkbottom},
    {41, "VM_SV_pointcontents", VM_SV_pointcontents},
    {43, "VM_fabs", VM_fabs},
    {44, "VM_SV_aim", VM_SV_aim},
    {45, "VM_cvar", VM_cvar},
    {46, "VM_localcmd", VM_localcmd},
    {47, "VM_nextent", VM_nextent},
    {48, "VM_SV_particle", VM_SV_particle},
    {49, "changeyaw", changeyaw},
    {51, "VM_vectoangles", VM_vectoangles},
    {52, "VM_SV_WriteByte", VM_SV_WriteByte},
    {53, "VM_SV_WriteChar", VM_SV_WriteChar},
    {54, "VM_SV_WriteShort", VM_SV_WriteShort},
    {55, "VM_SV_WriteLong", VM_SV_WriteLong},
    {56, "VM_SV_WriteCoord", VM_SV_WriteCoord},
    {57, "VM_SV_WriteAngle", VM_SV_WriteAngle},
    {58, "VM_SV_WriteString", VM_SV_WriteString},
    {59, "VM_SV_WriteEntity", VM_SV_WriteEntity},
    {60, "VM_sin", VM_sin},
    {61, "VM_cos", VM_cos},
    {62, "VM_sqrt", VM_sqrt},
    {63, "VM_changepitch", VM_changepitch},
    {64, "VM_SV_tracetoss", VM_SV_tracetoss},
    {65, "VM_etos", VM_etos},
    {67, "SV_MoveToGoal", SV_MoveToGoal},
    {68, "VM_precache_file", VM_precache_file},
    {69, "VM_SV_makestatic", VM_SV_makestatic},
    {70, "VM_changelevel", VM_changelevel},
    {72, "VM_cvar_set", VM_cvar_set},
    {73, "VM_SV_centerprint", VM_SV_centerprint},
    {74, "VM_SV_ambientsound", VM_SV_ambientsound},
    {75, "VM_SV_precache_model", VM_SV_precache_model},
    {76, "VM_SV_precache_sound", VM_SV_precache_sound},
    {77, "VM_precache_file", VM_precache_file},
    {78, "VM_SV_setspawnparms", VM_SV_setspawnparms},
    {81, "VM_stof", VM_stof},
    {90, "VM_SV_tracebox", VM_SV_tracebox},
    {91, "VM_randomvec", VM_randomvec},
    {92, "VM_SV_getlight", VM_SV_getlight},
    {93, "VM_registercvar", VM_registercvar},
    {94, "VM_min", VM_min},
    {95, "VM_max", VM_max},
    {96, "VM_bound", VM_bound},
    {97, "VM_pow", VM_pow},
    {98, "VM_findfloat", VM_findfloat},
    {99, "VM_checkextension", VM_checkextension},
    {110, "VM_fopen", VM_fopen},
    {111, "VM_fclose", VM_fclose},
    {112, "VM_fgets", VM_fgets},
    {113, "VM_fputs", VM_fputs},
    {114, "VM_strlen", VM_strlen},
    {115, "VM_strcat", VM_strcat},
    {116, "VM_substring", VM_substring},
    {117, "VM_stov", VM_stov},
    {118, "VM_strzone", VM_strzone},
    {119, "VM_strunzone", VM_strunzone},
    {218, "VM_bitshift", VM_bitshift},
    {221, "VM_strstrofs", VM_strstrofs},
    {222, "VM_str2chr", VM_str2chr},
    {223, "VM_chr2str", VM_chr2str},
    {224, "VM_strconv", VM_strconv},
    {225, "VM_strpad", VM_strpad},
    {226, "VM_infoadd", VM_infoadd},
    {227, "VM_infoget", VM_infoget},
    {228, "VM_strncmp", VM_strncmp},
    {229, "VM_strncasecmp", VM_strncasecmp},
    {230, "VM_strncasecmp", VM_strncasecmp},
    {232, "VM_SV_AddStat", VM_SV_AddStat},
    {240, "VM_SV_checkpvs", VM_SV_checkpvs},
    {263, "VM_SV_skeleton_new", VM_SV_skeleton_new},
    {264, "VM_SV_skeleton_buildpose", VM_SV_skeleton_buildpose},
    {265, "VM_SV_skeleton_bonecount", VM_SV_skeleton_bonecount},
    {266, "VM_SV_skeleton_bonename", VM_SV_skeleton_bonename},
    {267, "VM_SV_skeleton_boneparent", VM_SV_skeleton_boneparent},
    {268, "VM_SV_skeleton_bonebyname", VM_SV_skeleton_bonebyname},
    {269, "VM_SV_skeleton_bonerelative", VM_SV_skeleton_bonerelative},
    {270, "VM_SV_skeleton_boneabsolute", VM_SV_skeleton_boneabsolute},
    {271, "VM_SV_skeleton_setbone", VM_SV_skeleton_setbone},
    {272, "VM_SV_skeleton_multiplybone", VM_SV_skeleton_multiplybone},
    {273, "VM_SV_skeleton_multiplybones", VM_SV_skeleton_multiplybones},
    {274, "VM_SV_skeleton_copybones", VM_SV_skeleton_copybones},
    {275, "VM_SV_skeleton_free", VM_SV_skeleton_free},
    {276, "VM_SV_framegroupbyname", VM_SV_framegroupbyname},
    {277, "VM_SV_framegroupduration", VM_SV_framegroupduration},
    {333, "VM_SV_setmodelindex", VM_SV_setmodelindex},
    {334, "VM_SV_modelnameforindex", VM_SV_modelnameforindex},
    {335, "VM_SV_particleeffectnum", VM_SV_particleeffectnum},
    {336, "VM_SV_trailparticles", VM_SV_trailparticles},
    {337, "VM_SV_pointparticles", VM_SV_pointparticles},
    {339, "VM_consoleprint", VM_consoleprint},
    {350, "VM_serverstate", VM_serverstate},
    {353, "VM_wasfreed", VM_wasfreed},
    {354, "VM_SV_serverkey", VM_SV_serverkey},
    {400, "VM_SV_copyentity", VM_SV_copyentity},
    {401, "VM_SV_setcolor", VM_SV_setcolor},
    {402, "VM_findchain", VM_findchain},
    {403, "VM_findchainfloat", VM_findchainfloat},
    {404, "VM_SV_effect", VM_SV_effect},
    {405, "VM_SV_te_blood", VM_SV_te_blood},
    {406, "VM_SV_te_bloodshower", VM_SV_te_bloodshower},
    {407, "VM_SV_te_explosionrgb", VM_SV_te_explosionrgb},
    {408, "VM_SV_te_particlecube", VM_SV_te_particlecube},
    {409, "VM_SV_te_particlerain", VM_SV_te_particlerain},
    {410, "VM_SV_te_particlesnow", VM_SV_te_particlesnow},
    {411, "VM_SV_te_spark", VM_SV_te_spark},
    {412, "VM_SV_te_gunshotquad", VM_SV_te_gunshotquad},
    {413, "VM_SV_te_spikequad", VM_SV_te_spikequad},
    {414, "VM_SV_te_superspikequad", VM_SV_te_superspikequad},
    {415, "VM_SV_te_explosionquad", VM_SV_te_explosionquad},
    {416, "VM_SV_te_smallflash", VM_SV_te_smallflash},
    {417, "VM_SV_te_customflash", VM_SV_te_customflash},
    {418, "VM_SV_te_gunshot", VM_SV_te_gunshot},
    {419, "VM_SV_te_spike", VM_SV_te_spike},
    {420, "VM_SV_te_superspike", VM_SV_te_superspike},
    {421, "VM_SV_te_explosion", VM_SV_te_explosion},
    {422, "VM_SV_te_tarexplosion", VM_SV_te_tarexplosion},
    {423, "VM_SV_te_wizspike", VM_SV_te_wizspike},
    {424, "VM_SV_te_knightspike", VM_SV_te_knightspike},
    {425, "VM_SV_te_lavasplash", VM_SV_te_lavasplash},
    {426, "VM_SV_te_teleport", VM_SV_te_teleport},
    {427, "VM_SV_te_explosion2", VM_SV_te_explosion2},
    {428, "VM_SV_te_lightning1", VM_SV_te_lightning1},
    {429, "VM_SV_te_lightning2", VM_SV_te_lightning2},
    {430, "VM_SV_te_lightning3", VM_SV_te_lightning3},
    {431, "VM_SV_te_beam", VM_SV_te_beam},
    {432, "VM_vectorvectors", VM_vectorvectors},
    {433, "VM_SV_te_plasmaburn", VM_SV_te_plasmaburn},
    {434, "VM_getsurfacenumpoints", VM_getsurfacenumpoints},
    {435, "VM_getsurfacepoint", VM_getsurfacepoint},
    {436, "VM_getsurfacenormal", VM_getsurfacenormal},
    {437, "VM_getsurfacetexture", VM_getsurfacetexture},
    {438, "VM_getsurfacenearpoint", VM_getsurfacenearpoint},
    {439, "VM_te_getsurfaceclippedpoint", VM_te_getsurfaceclippedpoint},
    {440, "VM_SV_clientcommand", VM_SV_clientcommand},
    {441, "VM_tokenize", VM_tokenize},
    {442, "VM_argv", VM_argv},
    {443, "VM_SV_setattachment", VM_SV_setattachment},
    {444, "VM_search_begin", VM_search_begin},
    {445, "VM_search_end", VM_search_end},
    {446, "VM_search_getsize", VM_search_getsize},
    {447, "VM_search_getfilename", VM_search_getfilename},
    {448, "VM_cvar_string", VM_cvar_string},
    {449, "VM_findflags", VM_findflags},
    {450, "VM_findchainflags", VM_findchainflags},
    {451, "VM_SV_gettagindex", VM_SV_gettagindex},
    {452, "VM_SV_gettaginfo", VM_SV_gettaginfo},
    {453, "VM_SV_dropclient", VM_SV_dropclient},
    {454, "VM_SV_spawnclient", VM_SV_spawnclient},
    {455, "VM_SV_clienttype", VM_SV_clienttype},
    {456, "VM_SV_WriteUnterminatedString", VM_SV_WriteUnterminatedString},
    {457, "VM_SV_te_flamejet", VM_SV_te_flamejet},
    {459, "VM_ftoe", VM_ftoe},
    {460, "VM_buf_create", VM_buf_create},
    {461, "VM_buf_del", VM_buf_del},
    {462, "VM_buf_getsize", VM_buf_getsize},
    {463, "VM_buf_copy", VM_buf_copy},
    {464, "VM_buf_sort", VM_buf_sort},
    {465, "VM_buf_implode", VM_buf_implode},
    {466, "VM_bufstr_get", VM_bufstr_get},
    {467, "VM_bufstr_set", VM_bufstr_set},
    {468, "VM_bufstr_add", VM_bufstr_add},
    {469, "VM_bufstr_free", VM_bufstr_free},
    {471, "VM_asin", VM_asin},
    {472, "VM_acos", VM_acos},
    {473, "VM_atan", VM_atan},
    {474, "VM_atan2", VM_atan2},
    {475, "VM_tan", VM_tan},
    {476, "VM_strlennocol", VM_strlennocol},
    {477, "VM_strdecolorize", VM_strdecolorize},
    {478, "VM_strftime", VM_strftime},
    {479, "VM_tokenizebyseparator", VM_tokenizebyseparator},
    {480, "VM_strtolower", VM_strtolower},
    {481, "VM_strtoupper", VM_strtoupper},
    {482, "VM_cvar_defstring", VM_cvar_defstring},
    {483, "VM_SV_pointsound", VM_SV_pointsound},
    {484, "VM_strreplace", VM_strreplace},
    {485, "VM_strreplacenocase", VM_strreplacenocase},
    {486, "VM_getsurfacevertexattribute", VM_getsurfacevertexattribute},
    {494, "VM_hash", VM_hash},
    {495, "VM_cvar_typeflags", VM_cvar_typeflags},
    {496, "VM_entityfieldcount", VM_entityfieldcount},
    {497, "VM_entityfieldname", VM_entityfieldname},
    {498, "VM_entityfieldtype", VM_entityfieldtype},
    {499, "VM_entityfieldvalue", VM_entityfieldvalue},
    {500, "VM_entityfieldparse", VM_entityfieldparse},
    {501, "VM_SV_WritePicture", VM_SV_WritePicture},
    {503, "VM_whichpack", VM_whichpack},
    {510, "VM_uri_escape", VM_uri_escape},
    {511, "VM_uri_unescape", VM_uri_unescape},
    {512, "VM_etof", VM_etof},
    {513, "VM_uri_get", VM_uri_get},
    {514, "VM_tokenizeconsolestyle", VM_tokenizeconsolestyle},
    {515, "VM_argvstartoffset", VM_argvstartoffset},
    {516, "VM_argvendoffset", VM_argvendoffset},
    {517, "VM_buf_cvarlist", VM_buf_cvarlist},
    {518, "VM_cvar_description", VM_cvar_description},
    {519, "VM_gettime", VM_gettime},
    {529, "VM_loadentsfromfile", VM_loadentsfromfile},
    {530, "VM_loadfromfile", VM_loadfromfile},
    {531, "VM_SV_pausegame", VM_SV_pausegame},
    {532, "VM_log", VM_log},
    {605, "VM_callfunction", VM_callfunction},
    {606, "VM_writetofile", VM_writetofile},
    {607, "VM_isfunction", VM_isfunction},
    {613, "VM_parseentitydata", VM_parseentitydata},
    {624, "VM_SV_popextresponse", VM_SV_popextresponse},
    {627, "VM_sprintf", VM_sprintf},
    {628, "VM_SV_getsurfacenumtriangles", VM_SV_getsurfacenumtriangles},
    {629, "VM_SV_getsurfacetriangle", VM_SV_getsurfacetriangle},
};

// Walks the rows from the top and returns the first match, so the cost grows with the list. That
// suits an occasional name lookup; finding a procedure goes through the array instead.
constexpr const char* SV_RowName(int number) {
  for (const SvBuiltinRow& row : sv_builtin_rows)
    if (row.number == number) return row.name;
  // Reached for a number in a gap, such as 5 or 100, so callers have to expect null.
  return nullptr;
}

// Turns the sparse list into a dense array in which the number is the position, so a procedure is
// found in one step: row 14 puts VM_spawn into element 14.
std::array<VmBuiltin, SV_NUM_BUILTINS> SV_MakeTable() {
  // The empty braces set the elements to null first, so a number without a row reads as null and
  // not as an indeterminate value.
  std::array<VmBuiltin, SV_NUM_BUILTINS> table{};
  // Indexing a std::array makes no range check, and the cast would turn a negative number into a
  // huge index. The highest number listed is 629, so SV_NUM_BUILTINS has to be at least 630.
  for (const SvBuiltinRow& row : sv_builtin_rows)
    table[static_cast<size_t>(row.number)] = row.procedure;
  return table;
}

// Stops the build when a row is added or dropped without this count being changed. It sees only
// how many rows there are: a mistyped or repeated number passes.
static_assert(sizeof(sv_builtin_rows) / sizeof(sv_builtin_rows[0]) == 245);

}  // namespace

// The pointer carries no length: it leads to SV_NUM_BUILTINS elements, and a caller has to check
// the number against that and the element against null before calling it. The array stays owned by
// this function.
const VmBuiltin* SV_BuiltinTable() {
  // Built on the first call, once even if several threads arrive together; later calls return the
  // same address.
  static const std::array<VmBuiltin, SV_NUM_BUILTINS> table = SV_MakeTable();
  return table.data();
}

// Gives null both for a number outside the table and for one inside it without a row, so the two
// can't be told apart: -1 and 5 give null, 7 gives "VM_random".
const char* SV_BuiltinName(int number) {
  if (number < 0 || number >= SV_NUM_BUILTINS) return nullptr;
  return SV_RowName(number);
}

// VM_InitBuiltinState is matched by VM_ReleaseBuiltinState in SVVM_ResetVM; the surface poses have
// no such partner there and are dropped only on this side.
void SVVM_InitVM() {
  VM_InitBuiltinState();
  VM_ForgetSurfacePoses();
}

// Acts on whatever program prvm_current points to, so the server's has to be current on entry. The
// order is physics, the program's own shutdown, then the builtin state.
void SVVM_ResetVM() {
  World_EndPhysics(&sv.world);
  VmInstance* prog = prvm_current;
  // Copied out because the field is cleared before the call that still needs the number.
  int32_t function = prog->funcoffsets.SV_Shutdown;
  // Zero means the program has no SV_Shutdown or an earlier reset has already run it; then only
  // the release below is left.
  if (function) {
    // Forgotten before it runs, so it runs once per loaded program.
    prog->funcoffsets.SV_Shutdown = 0;
    // With the field already 0, a reset reached from inside this call would skip this block
    // instead of running the function again.
    prog->ExecuteProgram(static_cast<uint32_t>(function), "SV_Shutdown() required");
  }
  // Comes last because SV_Shutdown is program code and may call builtins that need this state, and
  // stands outside the condition so that programs without the function are cleaned up too.
  VM_ReleaseBuiltinState();
}
