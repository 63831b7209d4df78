// The menu program's builtins: key and mouse targets, resolutions, game
// directories, the server browser and server message writes, and the table
// that places them and the shared builtins at their fixed numbers.
#include <algorithm>
#include <array>
#include <cstring>

#include "client/client.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/msg.h"
#include "fs/fs.h"
#include "hud/screen.h"
#include "menu/menu.h"
#include "menu/mp_local.h"
#include "net/net.h"
#include "net/upper/serverlist.h"
#include "render/vid.h"
#include "server/server.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm_strings.h"

namespace {

// Parameters lie three words apart, room enough for a vector, so argument 1 starts at OFS_PARM0 +
// 3. Nothing here looks at how many arguments were passed; the builtins check that first.
float MP_FloatArg(int n) { return prvm_current->globals[OFS_PARM0 + 3 * n].f; }
// Limits the value to the int range, because converting a float beyond it is undefined in C++. 3e9
// gives INT32_MAX; a NaN fails every comparison and so gives INT32_MIN. Fractions are cut toward
// zero.
int32_t MP_IntArg(int n) {
  float f = MP_FloatArg(n);
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return f > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(f);
}
// Reads the word as an integer without conversion, for entity arguments, which are held as whole
// numbers. MP_IntArg would take the same bits for a float and get a different number.
int32_t MP_HandleArg(int n) { return prvm_current->globals[OFS_PARM0 + 3 * n].i; }
void MP_ReturnFloat(float v) { prvm_current->globals[OFS_RETURN].f = v; }
// A vector result fills three words in a row from OFS_RETURN, the first of which is also the place
// of a float or string result.
void MP_ReturnVector(float x, float y, float z) {
  VmWord* r = prvm_current->globals + OFS_RETURN;
  r[0].f = x;
  r[1].f = y;
  r[2].f = z;
}
// A string result is an integer handle, not a pointer, so the text is first entered as a temporary
// string.
void MP_ReturnTemp(const char* text) { prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(text); }
// Gives the zero handle, used when a builtin has no string to return.
void MP_ReturnNoText() { prvm_current->globals[OFS_RETURN].i = 0; }

// Key names of the server-list fields, by field number.
constexpr std::array<const char*, SERVERLIST_FIELDCOUNT> mp_serverlist_keys = {
    "cname",      "ping",       "game",     "mod",     "map",       "name",     "maxplayers", "numplayers",
    "protocol",   "numbots",    "numhumans", "freeslots", "mcstatus", "players", "isfavorite"};

// The number space is split in two: from 0 come the masks in serverlist_andmasks, from 512 those
// in serverlist_ormasks, so 513 is the second of that group. Numbers in the gap or outside both
// ranges give null, which callers have to test.
ServerListMask* MP_MaskFor(int number) {
  if (number >= 0 && number < SERVERLIST_ANDMASKCOUNT) return &serverlist_andmasks[number];
  if (number >= 512 && number < 512 + SERVERLIST_ORMASKCOUNT) return &serverlist_ormasks[number - 512];
  return nullptr;
}

// Gives a field's buffer together with its size, so a writer can limit its copy. Numeric and
// unknown fields give null and size 0. It serves both server entries and masks, as both hold a
// ServerListInfo.
char* MP_TextFieldOf(ServerListInfo* info, int field, size_t* size) {
  switch (field) {
    case SLIF_CNAME: *size = sizeof(info->cname); return info->cname;
    case SLIF_GAME: *size = sizeof(info->game); return info->game;
    case SLIF_MOD: *size = sizeof(info->mod); return info->mod;
    case SLIF_MAP: *size = sizeof(info->map); return info->map;
    case SLIF_NAME: *size = sizeof(info->name); return info->name;
    case SLIF_QCSTATUS: *size = sizeof(info->qcstatus); return info->qcstatus;
    case SLIF_PLAYERS: *size = sizeof(info->players); return info->players;
    default: *size = 0; return nullptr;
  }
}

// The counterpart of MP_TextFieldOf for numeric fields: a number known to one gives null in the
// other, which is how the string and number builtins turn away each other's fields.
int* MP_NumberFieldOf(ServerListInfo* info, int field) {
  switch (field) {
    case SLIF_PING: return &info->ping;
    case SLIF_MAXPLAYERS: return &info->maxplayers;
    case SLIF_NUMPLAYERS: return &info->numplayers;
    case SLIF_PROTOCOL: return &info->protocol;
    case SLIF_NUMBOTS: return &info->numbots;
    case SLIF_NUMHUMANS: return &info->numhumans;
    case SLIF_FREESLOTS: return &info->freeslots;
    case SLIF_ISFAVORITE: return &info->isfavorite;
    default: return nullptr;
  }
}

void VM_M_setkeydest() {
  VM_CheckParmCount(1, 1, "VM_M_setkeydest");
  // Kept as a float so the error message shows what the program passed, not the truncated number
  // that is compared.
  float dest = MP_FloatArg(0);
  switch (MP_IntArg(0)) {
    case key_game: key_dest = key_game; break;
    case key_menu: key_dest = key_menu; break;
    case key_menu_grabbed: key_dest = key_menu_grabbed; break;
    default: MP_Error("VM_M_setkeydest: wrong destination %f !", dest);
  }
}

void VM_M_getkeydest() {
  VM_CheckParmCount(0, 0, "VM_M_getkeydest");
  // A destination outside the three that VM_M_setkeydest accepts is reported as -1.
  switch (key_dest) {
    case key_game: case key_menu: case key_menu_grabbed: MP_ReturnFloat(static_cast<float>(key_dest)); break;
    default: MP_ReturnFloat(-1);
  }
}

// The program counts the targets from 1 while the engine keeps a flag: 1 turns the absolute
// pointer off and 2 turns it on. VM_M_getmousetarget maps the flag back the same way.
void VM_M_setmousetarget() {
  VM_CheckParmCount(1, 1, "VM_M_setmousetarget");
  switch (MP_IntArg(0)) {
    case 1: menu_absolute_pointer = 0; break;
    case 2: menu_absolute_pointer = 1; break;
    default: MP_Error("VM_M_setmousetarget: wrong destination %f !", MP_FloatArg(0));
  }
}

void VM_M_getmousetarget() {
  VM_CheckParmCount(0, 0, "VM_M_getmousetarget");
  MP_ReturnFloat(menu_absolute_pointer ? 2 : 1);
}

void VM_M_getmousepos() {
  VM_CheckParmCount(0, 0, "VM_M_getmousepos");
  // Reports no movement while the console is open or keys go elsewhere. The size tests also
  // protect the divisions below from zero.
  if (key_consoleactive || (key_dest != key_menu && key_dest != key_menu_grabbed) || vid_mode.width <= 0 ||
      vid_mode.height <= 0) {
    MP_ReturnVector(0, 0, 0);
    return;
  }
  // The absolute target gives the pointer's place in the window, the relative one its movement;
  // both are scaled alike.
  float x = menu_absolute_pointer ? in_windowmouse_x : mouse_delta_x;
  float y = menu_absolute_pointer ? in_windowmouse_y : mouse_delta_y;
  // Converts window pixels to console units, in which the menu draws: x 960 in a window 1920 wide
  // with a console width of 640 becomes 320.
  MP_ReturnVector(x * static_cast<float>(vid_conwidth.integer) / static_cast<float>(vid_mode.width),
                  y * static_cast<float>(vid_conheight.integer) / static_cast<float>(vid_mode.height), 0);
}

void VM_getresolution() {
  VM_CheckParmCount(1, 2, "VM_getresolution");
  int index = MP_IntArg(0);
  // Only a second argument of exactly 0 selects the built-in table; leaving it out or passing
  // anything else selects the detected list.
  bool builtin = prvm_current->argc == 2 && MP_FloatArg(1) == 0;
  const MenuVideoMode* modes = builtin ? menu_builtin_video_modes : menu_detected_video_modes;
  int count = builtin ? MENU_BUILTIN_VIDEO_MODES : menu_detected_video_mode_count;
  // The count leaves out the empty row at the end, so a program can count up from 0 until it gets
  // a zero vector.
  if (index < 0 || index >= count || !modes) {
    MP_ReturnVector(0, 0, 0);
    return;
  }
  const MenuVideoMode& m = modes[index];
  MP_ReturnVector(static_cast<float>(m.width), static_cast<float>(m.height), static_cast<float>(m.pixelheight));
}

void VM_getgamedirinfo() {
  VM_CheckParmCount(2, 2, "VM_getgamedirinfo");
  int index = MP_IntArg(0);
  int kind = MP_IntArg(1);
  // A bad index and an unknown kind both end without text instead of an error, which lets a
  // program count up until nothing comes back.
  if (index < 0 || index >= fs_modinfo_count || !fs_modinfo || (kind != 0 && kind != 1)) {
    MP_ReturnNoText();
    return;
  }
  MP_ReturnTemp(kind == 0 ? fs_modinfo[index].dir : fs_modinfo[index].description);
}

void VM_M_isdemo() {
  VM_CheckParmCount(0, 0, "VM_M_isdemo");
  MP_ReturnFloat(cls.playing_demo ? 1 : 0);
}

// Copies all fields of one entity over another. Both numbers must be below num_edicts; a negative
// one turns into a huge unsigned value and fails the same test.
void VM_M_copyentity() {
  VM_CheckParmCount(2, 2, "VM_M_copyentity");
  VmInstance* prog = prvm_current;
  int from = MP_HandleArg(0);
  int to = MP_HandleArg(1);
  // Only entities in use: the storage past them is not the program's.
  for (int n : {from, to})
    if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(prog->num_edicts))
      MP_Error("PRVM_EDICT_NUM: %s: bad number %i (called at %s:%i)", prog->name, n, __FILE__, __LINE__);
  VmEdict* in = prog->edicts + from;
  VmEdict* out = prog->edicts + to;
  // Nothing needs copying onto itself, and memcpy must not be given overlapping memory.
  if (in == out) return;
  // Uses the smaller of the two field counts, so the copy stays inside what both allow. A field is
  // one 4-byte word.
  memcpy(out->fields, in->fields, static_cast<size_t>(std::min(prog->progs.entityfields, prog->entityfields)) * 4);
}

void VM_M_getserverliststat() {
  VM_CheckParmCount(1, 1, "VM_M_getserverliststat");
  int type = MP_IntArg(0);
  switch (type) {
    case 0: MP_ReturnFloat(static_cast<float>(serverlist_viewcount)); break;
    case 1: MP_ReturnFloat(static_cast<float>(serverlist_cachecount)); break;
    case 2: MP_ReturnFloat(static_cast<float>(serverlist_masterquerycount)); break;
    case 3: MP_ReturnFloat(static_cast<float>(serverlist_masterreplycount)); break;
    case 4: MP_ReturnFloat(static_cast<float>(serverlist_serverquerycount)); break;
    case 5: MP_ReturnFloat(static_cast<float>(serverlist_serverreplycount)); break;
    case 6: MP_ReturnFloat(static_cast<float>(serverlist_sortbyfield)); break;
    case 7: MP_ReturnFloat(static_cast<float>(serverlist_sortflags)); break;
    default:
      // The result is set even for a bad type, so the program does not read a leftover value from
      // an earlier call.
      MP_ReturnFloat(0);
      VM_ReportWarning("VM_M_getserverliststat: bad type %i!\n", type);
  }
}

// hostnr is a position in the sorted, filtered view, not in the cache: if viewlist[0] is 7, host 0
// is cache entry 7. The same host number can therefore mean another server after a resort.
ServerListEntry* MP_ViewEntry(int hostnr) {
  if (hostnr < 0 || hostnr >= serverlist_viewcount) return nullptr;
  return &serverlist_cache[serverlist_viewlist[hostnr]];
}

void VM_M_getserverliststring() {
  VM_CheckParmCount(2, 2, "VM_M_getserverliststring");
  // Set before any check, so each early exit already has its result in place.
  MP_ReturnNoText();
  ServerListEntry* entry = MP_ViewEntry(MP_IntArg(1));
  if (!entry) {
    Con_PrintText("VM_M_getserverliststring: bad hostnr passed!\n");
    return;
  }
  int field = MP_IntArg(0);
  size_t size = 0;
  // Ordinary text fields come first; 1024 and 1025 stand outside the field numbers and give the
  // entry's two prepared display lines.
  if (const char* text = MP_TextFieldOf(&entry->info, field, &size))
    MP_ReturnTemp(text);
  else if (field == 1024)
    MP_ReturnTemp(entry->line1);
  else if (field == 1025)
    MP_ReturnTemp(entry->line2);
  else
    Con_PrintText("VM_M_getserverliststring: bad field number passed!\n");
}

void VM_M_getserverlistnumber() {
  VM_CheckParmCount(2, 2, "VM_M_getserverlistnumber");
  MP_ReturnFloat(0);
  ServerListEntry* entry = MP_ViewEntry(MP_IntArg(1));
  if (!entry) {
    Con_PrintText("VM_M_getserverlistnumber: bad hostnr passed!\n");
    return;
  }
  int field = MP_IntArg(0);
  // The favourite flag goes through unsigned, so a negative value would come out as a large
  // positive number: -1 becomes about 4.29e9, not -1.
  if (const int* value = MP_NumberFieldOf(&entry->info, field))
    MP_ReturnFloat(field == SLIF_ISFAVORITE ? static_cast<float>(static_cast<unsigned>(*value))
                                            : static_cast<float>(*value));
  else
    Con_PrintText("VM_M_getserverlistnumber: bad field number passed!\n");
}

void VM_M_getserverlistindexforkey() {
  VM_CheckParmCount(1, 1, "VM_M_getserverlistindexforkey");
  VmInstance* prog = prvm_current;
  const char* key = PRVM_G_STRING(OFS_PARM0);
  VM_RejectEmptyString(key);
  // Stops if the check above left a different program current, since the result would otherwise be
  // written into that program's globals.
  if (prvm_current != prog) return;
  // The answer is -1 unless a key matches. The comparison is exact, case included, and the
  // position in the table is the field number, so the table must keep the order of the fields.
  MP_ReturnFloat(-1);
  for (size_t i = 0; i < mp_serverlist_keys.size(); i++)
    if (!strcmp(key, mp_serverlist_keys[i])) MP_ReturnFloat(static_cast<float>(i));
}

// Only stores the choice. The view keeps its old order until servers are inserted again, for
// instance through VM_M_resortserverlist.
void VM_M_setserverlistsort() {
  VM_CheckParmCount(2, 2, "VM_M_setserverlistsort");
  serverlist_sortbyfield = MP_IntArg(0);
  serverlist_sortflags = MP_IntArg(1);
}

// Rebuilds the view from the cache, so new sorting and masks take effect without asking the
// network. The count must go to zero first, or the old rows would remain beside the new ones.
// Entries in any other query state are left out.
void VM_M_resortserverlist() {
  VM_CheckParmCount(0, 0, "VM_M_resortserverlist");
  serverlist_viewcount = 0;
  for (int i = 0; i < serverlist_cachecount; i++)
    if (serverlist_cache[i].querystate == SQS_QUERIED || serverlist_cache[i].querystate == SQS_REFRESHING)
      ServerList_InsertSorted(i);
}

void VM_M_refreshserverlist() {
  VM_CheckParmCount(0, 0, "VM_M_refreshserverlist");
  ServerList_QueryFromMenu(false, true, true, false);
}

void VM_M_resetserverlistmasks() {
  VM_CheckParmCount(0, 0, "VM_M_resetserverlistmasks");
  ServerList_ResetMasks();
}

// Takes the mask number, the field, the text and the comparison to use. The mask changes only
// after both numbers have been accepted, so a bad call leaves it as it was. The view is not
// rebuilt here.
void VM_M_setserverlistmaskstring() {
  VM_CheckParmCount(4, 4, "VM_M_setserverlistmaskstring");
  int number = MP_IntArg(0);
  ServerListMask* mask = MP_MaskFor(number);
  if (!mask) {
    VM_ReportWarning("VM_M_setserverlistmaskstring: invalid mask number %i\n", number);
    return;
  }
  int field = MP_IntArg(1);
  size_t size = 0;
  char* value = MP_TextFieldOf(&mask->info, field, &size);
  if (!value) {
    VM_ReportWarning("VM_M_setserverlistmaskstring: Bad field number %i passed!\n", field);
    return;
  }
  const char* text = PRVM_G_STRING(OFS_PARM2);
  // Leaves one byte for the terminator and cuts longer text to fit; strnlen stops at that limit
  // and does not read on through a long string.
  size_t n = strnlen(text, size - 1);
  memcpy(value, text, n);
  value[n] = 0;
  mask->active = true;
  // The field number is a usable index here because MP_TextFieldOf has already accepted it.
  mask->tests[field] = MP_IntArg(3);
}

// Works like the string version but takes the value from the third argument as a number. The
// favourite field is reduced to 0 or 1, so a 5 from the program is stored as 1.
void VM_M_setserverlistmasknumber() {
  VM_CheckParmCount(4, 4, "VM_M_setserverlistmasknumber");
  int number = MP_IntArg(0);
  ServerListMask* mask = MP_MaskFor(number);
  if (!mask) {
    VM_ReportWarning("VM_M_setserverlistmasknumber: invalid mask number %i\n", number);
    return;
  }
  int field = MP_IntArg(1);
  int* value = MP_NumberFieldOf(&mask->info, field);
  if (!value) {
    VM_ReportWarning("VM_M_setserverlistmasknumber: Bad field number %i passed!\n", field);
    return;
  }
  *value = field == SLIF_ISFAVORITE ? (MP_IntArg(2) != 0) : MP_IntArg(2);
  mask->active = true;
  mask->tests[field] = MP_IntArg(3);
}

void VM_M_addwantedserverlistkey() { VM_CheckParmCount(1, 1, "VM_M_addwantedserverlistkey"); }

// The buffer a write builtin appends to; the error routine does not return.
SizeBuffer* VM_M_WriteDest() {
  if (!sv.active) MP_Error("VM_M_WriteDest: game is not server (%s)", prvm_current->name);
  // The destination is optional and defaults to 0, the unreliable datagram that the first case
  // returns.
  int dest = prvm_current->argc >= 2 ? MP_IntArg(1) : 0;
  switch (dest) {
    case 0: return &sv.datagram;
    case 1: {
      // A missing client number becomes -1 and so fails the range check below, which makes the
      // third argument compulsory for this destination.
      int client = prvm_current->argc >= 3 ? MP_IntArg(2) : -1;
      if (client < 0 || client >= svs.maxclients || !svs.clients)
        MP_Error("VM_M_WriteDest: not a client (%s)", prvm_current->name);
      // The buffer belongs to the client's connection, so a slot without one, or one not in use,
      // has nothing to write to.
      if (!svs.clients[client].active || !svs.clients[client].netconnection)
        MP_Error("VM_M_WriteDest: client %i is not active (%s)", client, prvm_current->name);
      return &svs.clients[client].netconnection->message;
    }
    case 2: return &sv.reliable_datagram;
    case 3: return &sv.signon;
    default: MP_Error("WriteDest: bad destination");
  }
}

// In the write builtins argument 0 is the value, 1 the destination and 2 the client, the last two
// read by VM_M_WriteDest. Whole numbers pass through MP_IntArg, so they are truncated and limited
// to the int range before the message code gets them.
void VM_M_WriteByte() { VM_CheckParmCount(1, 3, "VM_M_WriteByte"); Msg_PutByte(VM_M_WriteDest(), MP_IntArg(0)); }
void VM_M_WriteChar() { VM_CheckParmCount(1, 3, "VM_M_WriteChar"); Msg_PutChar(VM_M_WriteDest(), MP_IntArg(0)); }
void VM_M_WriteShort() { VM_CheckParmCount(1, 3, "VM_M_WriteShort"); Msg_PutShort(VM_M_WriteDest(), MP_IntArg(0)); }
void VM_M_WriteLong() { VM_CheckParmCount(1, 3, "VM_M_WriteLong"); Msg_PutLong(VM_M_WriteDest(), MP_IntArg(0)); }
void VM_M_WriteAngle() {
  VM_CheckParmCount(1, 3, "VM_M_WriteAngle");
  // Angles and coordinates stay floats and go out with the server's protocol, since their encoding
  // depends on it.
  Msg_PutAngle(VM_M_WriteDest(), MP_FloatArg(0), sv.protocol);
}
void VM_M_WriteCoord() {
  VM_CheckParmCount(1, 3, "VM_M_WriteCoord");
  Msg_PutCoord(VM_M_WriteDest(), MP_FloatArg(0), sv.protocol);
}
void VM_M_WriteString() {
  VM_CheckParmCount(1, 3, "VM_M_WriteString");
  SizeBuffer* buffer = VM_M_WriteDest();
  Msg_PutString(buffer, PRVM_G_STRING(OFS_PARM0));
}
void VM_M_WriteEntity() {
  VM_CheckParmCount(1, 3, "VM_M_WriteEntity");
  // An entity argument is already an integer, so it is read with MP_HandleArg and sent as a short.
  Msg_PutShort(VM_M_WriteDest(), MP_HandleArg(0));
}

// Pairs a builtin with its number, so the list below can skip unused numbers instead of spelling
// out the gaps.
struct MpSlot {
  int number;
  VmBuiltin builtin;
};

// Two numbers may share a function, as 79 and 81 do with VM_itof and 229 and 230 with
// VM_strncasecmp. A new entry needs a number not yet taken and below MP_NUM_BUILTINS.
constexpr MpSlot mp_slots[] = {
    {1, VM_checkextension},
    {2, VM_raiseerror},
    {3, VM_objecterror},
    {4, VM_consoleprint},
    {5, VM_bprint},
    {6, VM_sprint},
    {7, VM_centerprint},
    {8, VM_normalize},
    {9, VM_vlen},
    {10, VM_vectoyaw},
    {11, VM_vectoangles},
    {12, VM_random},
    {13, VM_localcmd},
    {14, VM_cvar},
    {15, VM_cvar_set},
    {16, VM_dprint},
    {17, VM_ftos},
    {18, VM_fabs},
    {19, VM_vtos},
    {20, VM_etos},
    {21, VM_stof},
    {22, VM_spawn},
    {23, VM_remove},
    {24, VM_find},
    {25, VM_findfloat},
    {26, VM_findchain},
    {27, VM_findchainfloat},
    {28, VM_precache_file},
    {29, VM_precache_sound},
    {30, VM_coredump},
    {31, VM_traceon},
    {32, VM_traceoff},
    {33, VM_eprint},
    {34, VM_rint},
    {35, VM_floor},
    {36, VM_ceil},
    {37, VM_nextent},
    {38, VM_sin},
    {39, VM_cos},
    {40, VM_sqrt},
    {41, VM_randomvec},
    {42, VM_registercvar},
    {43, VM_min},
    {44, VM_max},
    {45, VM_bound},
    {46, VM_pow},
    {47, VM_M_copyentity},
    {48, VM_fopen},
    {49, VM_fclose},
    {50, VM_fgets},
    {51, VM_fputs},
    {52, VM_strlen},
    {53, VM_strcat},
    {54, VM_substring},
    {55, VM_stov},
    {56, VM_strzone},
    {57, VM_strunzone},
    {58, VM_tokenize},
    {59, VM_argv},
    {60, VM_serverstate},
    {61, VM_clientcount},
    {62, VM_clientstate},
    {63, VM_clcommand},
    {64, VM_changelevel},
    {65, VM_localsound},
    {66, VM_M_getmousepos},
    {67, VM_gettime},
    {68, VM_loadentsfromfile},
    {69, VM_loadfromfile},
    {70, VM_module},
    {71, VM_cvar_string},
    {72, VM_crash},
    {73, VM_stackdump},
    {74, VM_search_begin},
    {75, VM_search_end},
    {76, VM_search_getsize},
    {77, VM_search_getfilename},
    {78, VM_chr},
    {79, VM_itof},
    {80, VM_ftoe},
    {81, VM_itof},
    {82, VM_altstr_count},
    {83, VM_altstr_prepare},
    {84, VM_altstr_get},
    {85, VM_altstr_set},
    {86, VM_altstr_ins},
    {87, VM_findflags},
    {88, VM_findchainflags},
    {89, VM_cvar_defstring},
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
    {349, VM_M_isdemo},
    {401, VM_M_WriteByte},
    {402, VM_M_WriteChar},
    {403, VM_M_WriteShort},
    {404, VM_M_WriteLong},
    {405, VM_M_WriteAngle},
    {406, VM_M_WriteCoord},
    {407, VM_M_WriteString},
    {408, VM_M_WriteEntity},
    {440, VM_buf_create},
    {441, VM_buf_del},
    {442, VM_buf_getsize},
    {443, VM_buf_copy},
    {444, VM_buf_sort},
    {445, VM_buf_implode},
    {446, VM_bufstr_get},
    {447, VM_bufstr_set},
    {448, VM_bufstr_add},
    {449, VM_bufstr_free},
    {451, VM_iscachedpic},
    {452, VM_precache_pic},
    {453, VM_freepic},
    {454, VM_drawcharacter},
    {455, VM_drawstring},
    {456, VM_drawpic},
    {457, VM_drawfill},
    {458, VM_drawsetcliparea},
    {459, VM_drawresetcliparea},
    {460, VM_getimagesize},
    {461, VM_cin_open},
    {462, VM_cin_close},
    {463, VM_cin_netstate},
    {464, VM_cin_getstate},
    {465, VM_cin_restart},
    {466, VM_drawline},
    {467, VM_drawcolorcodedstring},
    {468, VM_textwidth},
    {469, VM_drawsubpic},
    {470, VM_drawrotpic},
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
    {484, VM_strreplace},
    {485, VM_strreplacenocase},
    {487, VM_gecko_create},
    {488, VM_gecko_destroy},
    {489, VM_gecko_navigate},
    {490, VM_gecko_keyevent},
    {491, VM_gecko_movemouse},
    {492, VM_gecko_setsize},
    {493, VM_gecko_texturesize},
    {494, VM_hash},
    {495, VM_cvar_typeflags},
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
    {532, VM_log},
    {601, VM_M_setkeydest},
    {602, VM_M_getkeydest},
    {603, VM_M_setmousetarget},
    {604, VM_M_getmousetarget},
    {605, VM_callfunction},
    {606, VM_writetofile},
    {607, VM_isfunction},
    {608, VM_getresolution},
    {609, VM_keynumtostring},
    {610, VM_findkeysforcommand},
    {611, VM_M_getserverliststat},
    {612, VM_M_getserverliststring},
    {613, VM_parseentitydata},
    {614, VM_keynumfromstring},
    {615, VM_M_resetserverlistmasks},
    {616, VM_M_setserverlistmaskstring},
    {617, VM_M_setserverlistmasknumber},
    {618, VM_M_resortserverlist},
    {619, VM_M_setserverlistsort},
    {620, VM_M_refreshserverlist},
    {621, VM_M_getserverlistnumber},
    {622, VM_M_getserverlistindexforkey},
    {623, VM_M_addwantedserverlistkey},
    {624, VM_popextresponse},
    {625, VM_netaddress_resolve},
    {626, VM_getgamedirinfo},
    {627, VM_sprintf},
};
// Catches a row lost or added by accident, as the array is sized by its rows. It does not notice a
// wrong or repeated number.
static_assert(sizeof(mp_slots) / sizeof(mp_slots[0]) == 198);

// Spreads the sparse list over a full array indexed by builtin number. The braces start each place
// as null, so unlisted numbers stay null. The index is not checked against the array size, and of
// two rows with the same number the later one would win.
std::array<VmBuiltin, MP_NUM_BUILTINS> MP_BuildTable() {
  std::array<VmBuiltin, MP_NUM_BUILTINS> table{};
  for (const MpSlot& slot : mp_slots) table[static_cast<size_t>(slot.number)] = slot.builtin;
  return table;
}

// Filled once during static initialisation, so static initialisers in other source files must not
// rely on it.
const std::array<VmBuiltin, MP_NUM_BUILTINS> mp_builtins = MP_BuildTable();

}  // namespace

// The only way out of this unnamed namespace: a pointer to MP_NUM_BUILTINS entries that live as
// long as the program. The caller must expect null for numbers without a builtin.
const VmBuiltin* MP_BuiltinTable() { return mp_builtins.data(); }
