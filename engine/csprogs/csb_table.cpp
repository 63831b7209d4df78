// The client builtin table: 631 slots filled by each builtin file's
// registration function; the builtins the three programs share and the
// entity-drawing builtins are placed here.
#include "csprogs/csprogs.h"
#include "server/sv_spawn.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm_strings.h"

namespace {

// One row pairs a builtin number, as program code calls it, with the function that serves it. The
// anonymous namespace keeps this type local, so csb_world.cpp can define its own struct of the
// same name without a clash.
struct CsSlot {
  int number;
  VmBuiltin builtin;
};

// Rows may stand in any order, because the number and not the position picks the slot; 301 and 302
// sit at the end for that reason. Some functions serve two numbers: 19 and 76 both reach
// VM_precache_sound, 68 and 77 VM_precache_file, 229 and 230 VM_strncasecmp, 340 and 520
// VM_keynumtostring. A number may appear only once, since a second row would silently replace the
// first.
constexpr CsSlot csb_core_slots[] = {
    {6, VM_breakstatement},
    {7, VM_random},
    {9, VM_normalize},
    {10, VM_raiseerror},
    {11, VM_objecterror},
    {12, VM_vlen},
    {13, VM_vectoyaw},
    {15, VM_remove},
    {18, VM_find},
    {19, VM_precache_sound},
    {25, VM_dprint},
    {26, VM_ftos},
    {27, VM_vtos},
    {28, VM_coredump},
    {29, VM_traceon},
    {30, VM_traceoff},
    {31, VM_eprint},
    {36, VM_rint},
    {37, VM_floor},
    {38, VM_ceil},
    {43, VM_fabs},
    {45, VM_cvar},
    {46, VM_localcmd},
    {47, VM_nextent},
    {49, changeyaw},
    {51, VM_vectoangles},
    {60, VM_sin},
    {61, VM_cos},
    {62, VM_sqrt},
    {63, VM_changepitch},
    {65, VM_etos},
    {68, VM_precache_file},
    {72, VM_cvar_set},
    {76, VM_precache_sound},
    {77, VM_precache_file},
    {81, VM_stof},
    {91, VM_randomvec},
    {93, VM_registercvar},
    {94, VM_min},
    {95, VM_max},
    {96, VM_bound},
    {97, VM_pow},
    {98, VM_findfloat},
    {99, VM_checkextension},
    {110, VM_fopen},
    {111, VM_fclose},
    {112, VM_fgets},
    {113, VM_fputs},
    {114, VM_strlen},
    {115, VM_strcat},
    {116, VM_substring},
    {117, VM_stov},
    {118, VM_strzone},
    {119, VM_strunzone},
    {218, VM_bitshift},
    {221, VM_strstrofs},
    {222, VM_str2chr},
    {223, VM_chr2str},
    {224, VM_strconv},
    {225, VM_strpad},
    {226, VM_infoadd},
    {227, VM_infoget},
    {228, VM_strncmp},
    {229, VM_strncasecmp},
    {230, VM_strncasecmp},
    {315, VM_drawline},
    {316, VM_iscachedpic},
    {317, VM_precache_pic},
    {318, VM_getimagesize},
    {319, VM_freepic},
    {320, VM_drawcharacter},
    {321, VM_drawstring},
    {322, VM_drawpic},
    {323, VM_drawfill},
    {324, VM_drawsetcliparea},
    {325, VM_drawresetcliparea},
    {326, VM_drawcolorcodedstring},
    {327, VM_textwidth},
    {328, VM_drawsubpic},
    {329, VM_drawrotpic},
    {338, VM_centerprint},
    {339, VM_consoleprint},
    {340, VM_keynumtostring},
    {341, VM_keynumfromstring},
    {350, VM_serverstate},
    {353, VM_wasfreed},
    {402, VM_findchain},
    {403, VM_findchainfloat},
    {432, VM_vectorvectors},
    {434, VM_getsurfacenumpoints},
    {435, VM_getsurfacepoint},
    {436, VM_getsurfacenormal},
    {437, VM_getsurfacetexture},
    {438, VM_getsurfacenearpoint},
    {439, VM_te_getsurfaceclippedpoint},
    {441, VM_tokenize},
    {442, VM_argv},
    {444, VM_search_begin},
    {445, VM_search_end},
    {446, VM_search_getsize},
    {447, VM_search_getfilename},
    {448, VM_cvar_string},
    {449, VM_findflags},
    {450, VM_findchainflags},
    {459, VM_ftoe},
    {460, VM_buf_create},
    {461, VM_buf_del},
    {462, VM_buf_getsize},
    {463, VM_buf_copy},
    {464, VM_buf_sort},
    {465, VM_buf_implode},
    {466, VM_bufstr_get},
    {467, VM_bufstr_set},
    {468, VM_bufstr_add},
    {469, VM_bufstr_free},
    {471, VM_asin},
    {472, VM_acos},
    {473, VM_atan},
    {474, VM_atan2},
    {475, VM_tan},
    {476, VM_strlennocol},
    {477, VM_strdecolorize},
    {478, VM_strftime},
    {479, VM_tokenizebyseparator},
    {480, VM_strtolower},
    {481, VM_strtoupper},
    {482, VM_cvar_defstring},
    {484, VM_strreplace},
    {485, VM_strreplacenocase},
    {486, VM_getsurfacevertexattribute},
    {487, VM_gecko_create},
    {488, VM_gecko_destroy},
    {489, VM_gecko_navigate},
    {490, VM_gecko_keyevent},
    {491, VM_gecko_movemouse},
    {492, VM_gecko_setsize},
    {493, VM_gecko_texturesize},
    {494, VM_hash},
    {495, VM_cvar_typeflags},
    {496, VM_entityfieldcount},
    {497, VM_entityfieldname},
    {498, VM_entityfieldtype},
    {499, VM_entityfieldvalue},
    {500, VM_entityfieldparse},
    {503, VM_whichpack},
    {510, VM_uri_escape},
    {511, VM_uri_unescape},
    {512, VM_etof},
    {513, VM_uri_get},
    {514, VM_tokenizeconsolestyle},
    {515, VM_argvstartoffset},
    {516, VM_argvendoffset},
    {517, VM_buf_cvarlist},
    {518, VM_cvar_description},
    {519, VM_gettime},
    {520, VM_keynumtostring},
    {521, VM_findkeysforcommand},
    {529, VM_loadentsfromfile},
    {530, VM_loadfromfile},
    {532, VM_log},
    {605, VM_callfunction},
    {606, VM_writetofile},
    {607, VM_isfunction},
    {613, VM_parseentitydata},
    {624, VM_popextresponse},
    {627, VM_sprintf},
    {628, VM_SV_getsurfacenumtriangles},
    {629, VM_SV_getsurfacetriangle},
    {301, VM_CL_R_AddEntities},
    {302, VM_CL_R_AddEntity},
};
// Stops the build when a row is added or dropped without changing this count. It checks the number
// of rows only: a wrong number or a repeated one still compiles.
static_assert(sizeof(csb_core_slots) / sizeof(csb_core_slots[0]) == 170);

// The braces clear all 631 slots first, so a number that no registration function claims stays
// null. CSB_Set overwrites whatever a slot holds, so if two functions claimed one number, the
// later call would win. The number lists in csprogs.h are disjoint, which keeps the order of these
// calls from mattering.
CsBuiltinTable CSB_Build() {
  CsBuiltinTable table{};
  CSB_RegisterCore(&table);
  CSB_RegisterScene(&table);
  CSB_RegisterPolygons(&table);
  CSB_RegisterWorld(&table);
  CSB_RegisterMisc(&table);
  CSB_RegisterEffects(&table);
  CSB_RegisterParticles(&table);
  CSB_RegisterSkeleton(&table);
  CSB_RegisterTags(&table);
  return table;
}

}  // namespace

// Kept outside the anonymous namespace because csprogs.h declares it with the other registration
// functions. CSB_Set ignores numbers outside 1 to 630 without a report, so a mistyped row such as
// 6290 would leave its builtin unreachable.
void CSB_RegisterCore(CsBuiltinTable* table) {
  for (const CsSlot& slot : csb_core_slots) CSB_Set(table, slot.number, slot.builtin);
}

// The table is built on the first call and kept in static storage, so the returned pointer stays
// valid for the rest of the run and later calls cost nothing more. The result is const: builtins
// have to be registered through CSB_Build, not added afterwards.
const VmBuiltin* CL_BuiltinTable() {
  static const CsBuiltinTable table = CSB_Build();
  return table.slots;
}
