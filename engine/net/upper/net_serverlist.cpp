// The server browser list: the cache of servers, the sorted and filtered
// view of those that answered, the masks and sort settings, the display
// lines, the favourites and the commands that start a query pass.
#include <cstdio>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "menu/menu.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"

// CompareStr cuts a mask text to 1399 characters and the terminator.
enum : int { COMPARE_TEXT_SIZE = 1400 };

ServerListEntry* serverlist_cache;
int serverlist_cachecount;
// Holds indices into serverlist_cache in display order, not copies. They are 16 bits wide, so a
// cache index above 65535 could not be stored, and they lose their meaning once the cache is
// freed.
uint16_t serverlist_viewlist[SERVERLIST_VIEWLISTSIZE];
int serverlist_viewcount;
// In both mask arrays the active masks must stand at the front without gaps, because PassesMasks
// stops at the first inactive one.
ServerListMask serverlist_andmasks[SERVERLIST_ANDMASKCOUNT];
ServerListMask serverlist_ormasks[SERVERLIST_ORMASKCOUNT];
int serverlist_sortbyfield;
int serverlist_sortflags;
NetAddress serverlist_favorites[MAX_FAVORITESERVERS];
int serverlist_favoritecount;

void ServerList_ResetMasks() {
  memset(serverlist_andmasks, 0, sizeof(serverlist_andmasks));
  memset(serverlist_ormasks, 0, sizeof(serverlist_ormasks));
  // With operator 0 (A >= B) a bot count of -1 passes every entry.
  for (ServerListMask& m : serverlist_andmasks) m.info.numbots = -1;
  for (ServerListMask& m : serverlist_ormasks) m.info.numbots = -1;
}

// ---- comparisons ----

static bool CompareInt(int a, int op, int b) {
  switch (op) {
    case 0: case 1: case 6: case 8: case 9: return a >= b;
    case 2: return a <= b;
    case 3: return a < b;
    case 4: return a == b;
    case 5: return a > b;
    case 7: return a != b;
    default:
      if (developer.integer) Con_DevPrintText("_ServerList_CompareInt: Bad op!\n");
      return false;
  }
}

static void LowerAscii(char* s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// Compares without regard to ASCII case. Color codes are stripped from the entry but not from the
// mask. The buffers are static, so both arguments must come from elsewhere.
static bool CompareStr(const char* entrytext, int op, const char* masktext) {
  static char e[COMPARE_TEXT_SIZE], m[COMPARE_TEXT_SIZE];
  Text_StripColorCodes(entrytext, 0, e, sizeof(e), false);
  snprintf(m, sizeof(m), "%s", masktext);
  LowerAscii(e);
  LowerAscii(m);
  size_t mlength = strlen(m);
  switch (op) {
    // An empty mask text contains nothing to find, so 0 and 8 fail on it while their opposites 1
    // and 9 succeed.
    case 0: return mlength && strstr(e, m);
    case 1: return !mlength || !strstr(e, m);
    case 2: return strcmp(e, m) <= 0;
    case 3: return strcmp(e, m) < 0;
    case 4: return strcmp(e, m) == 0;
    case 5: return strcmp(e, m) > 0;
    case 6: return strcmp(e, m) >= 0;
    case 7: return strcmp(e, m) != 0;
    case 8: return mlength && !strncmp(e, m, mlength);
    case 9: return !mlength || strncmp(e, m, mlength);
    default:
      if (developer.integer) Con_DevPrintText("_ServerList_CompareStr: Bad op!\n");
      return false;
  }
}

// Every test must pass. The numbers are always compared, so an unused number needs a value and
// operator that let everything through, as ServerList_ResetMasks sets up. A text is compared only
// when the mask has one.
bool ServerList_EntryMatchesMask(const ServerListMask* mask, const ServerListInfo* info) {
  const ServerListInfo* v = &mask->info;
  const int* op = mask->tests;
  if (!CompareInt(info->ping, op[SLIF_PING], v->ping)) return false;
  if (!CompareInt(info->maxplayers, op[SLIF_MAXPLAYERS], v->maxplayers)) return false;
  if (!CompareInt(info->numplayers, op[SLIF_NUMPLAYERS], v->numplayers)) return false;
  if (!CompareInt(info->numbots, op[SLIF_NUMBOTS], v->numbots)) return false;
  if (!CompareInt(info->numhumans, op[SLIF_NUMHUMANS], v->numhumans)) return false;
  if (!CompareInt(info->freeslots, op[SLIF_FREESLOTS], v->freeslots)) return false;
  if (!CompareInt(info->protocol, op[SLIF_PROTOCOL], v->protocol)) return false;
  const struct {
    int field;
    const char* entry;
    const char* mask;
  } texts[] = {
      {SLIF_CNAME, info->cname, v->cname}, {SLIF_GAME, info->game, v->game},
      {SLIF_MOD, info->mod, v->mod},       {SLIF_MAP, info->map, v->map},
      {SLIF_NAME, info->name, v->name},    {SLIF_QCSTATUS, info->qcstatus, v->qcstatus},
      {SLIF_PLAYERS, info->players, v->players},
  };
  for (const auto& t : texts)
    if (t.mask[0] && !CompareStr(t.entry, op[t.field], t.mask)) return false;
  return CompareInt(info->isfavorite, op[SLIF_ISFAVORITE], v->isfavorite);
}

// ---- sorting ----

static int CaseBlindCompare(const char* a, const char* b) {
  for (;; a++, b++) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y || !x) return x - y;
  }
}

// Tells whether entry ia goes before entry ib under the current sort field. Text fields are
// compared with b first, numbers with a first. Ascending order thus puts low pings first but text
// from Z to A; with SLSF_DESCENDING \"alpha\" comes before \"beta\".
bool ServerList_EntryCompare(int ia, int ib) {
  const ServerListInfo* a = &serverlist_cache[ia].info;
  const ServerListInfo* b = &serverlist_cache[ib].info;
  int r = 0;
  switch (serverlist_sortbyfield) {
    case SLIF_CNAME: r = strcmp(b->cname, a->cname); break;
    case SLIF_PING: r = a->ping - b->ping; break;
    case SLIF_MAXPLAYERS: r = a->maxplayers - b->maxplayers; break;
    case SLIF_NUMPLAYERS: r = a->numplayers - b->numplayers; break;
    case SLIF_PROTOCOL: r = a->protocol - b->protocol; break;
    case SLIF_NUMBOTS: r = a->numbots - b->numbots; break;
    case SLIF_NUMHUMANS: r = a->numhumans - b->numhumans; break;
    case SLIF_FREESLOTS: r = a->freeslots - b->freeslots; break;
    case SLIF_GAME: r = CaseBlindCompare(b->game, a->game); break;
    case SLIF_MOD: r = CaseBlindCompare(b->mod, a->mod); break;
    case SLIF_MAP: r = CaseBlindCompare(b->map, a->map); break;
    case SLIF_NAME: r = CaseBlindCompare(b->name, a->name); break;
    case SLIF_QCSTATUS: r = CaseBlindCompare(b->qcstatus, a->qcstatus); break;
    // A favorite counts as 0 and any other server as 1, so ascending order puts favorites first.
    case SLIF_ISFAVORITE: r = !a->isfavorite - !b->isfavorite; break;
    default:
      if (developer.integer) Con_DevPrintText("_ServerList_Entry_Compare: Bad serverlist_sortbyfield!\n");
      break;
  }
  // Equal entries fall back to cache order, whatever the direction. Two different entries are
  // therefore never tied, which gives the binary search in ServerList_InsertSorted one definite
  // position.
  if (!r) return ia < ib;
  return (serverlist_sortflags & SLSF_DESCENDING) ? r > 0 : r < 0;
}

static bool GoesBefore(int a, int b) {
  const ServerListInfo* x = &serverlist_cache[a].info;
  const ServerListInfo* y = &serverlist_cache[b].info;
  // Favorites come first in either direction, because this is decided before SLSF_DESCENDING is
  // looked at.
  if ((serverlist_sortflags & SLSF_FAVORITESFIRST) && !x->isfavorite != !y->isfavorite) return x->isfavorite;
  return ServerList_EntryCompare(a, b);
}

// ---- the view ----

bool ServerList_VersionAllowed(const ServerListInfo* info) {
  if (info->gameversion == gameversion.integer) return true;
  // The compatible range runs from gameversion_max up to gameversion_min.
  return gameversion_min.integer >= 0 && gameversion_max.integer >= 0 &&
         info->gameversion <= gameversion_min.integer && info->gameversion >= gameversion_max.integer;
}

static bool IsFavorite(const char* text) {
  NetAddress address;
  // An address without a port gets 26000, the same default as in ServerList_ParseFavorites, so
  // both spellings of one server match.
  if (!KTNET_AddressFromString(&address, text, 26000)) return false;
  for (int i = 0; i < serverlist_favoritecount; i++)
    if (!KTNET_AddressCompare(&address, &serverlist_favorites[i])) return true;
  return false;
}

// An entry must match every active AND mask and, if there are active OR masks, at least one of
// those. With no masks at all everything passes.
static bool PassesMasks(const ServerListInfo* info) {
  for (const ServerListMask& m : serverlist_andmasks) {
    if (!m.active) break;
    if (!ServerList_EntryMatchesMask(&m, info)) return false;
  }
  if (!serverlist_ormasks[0].active) return true;
  for (const ServerListMask& m : serverlist_ormasks) {
    if (!m.active) break;
    if (ServerList_EntryMatchesMask(&m, info)) return true;
  }
  return false;
}

static void InsertAt(int position, int index) {
  // A full view gives up its last entry to make room. This also keeps the memmove, which shifts
  // the tail by one, inside the array.
  if (serverlist_viewcount >= SERVERLIST_VIEWLISTSIZE) serverlist_viewcount = SERVERLIST_VIEWLISTSIZE - 1;
  memmove(&serverlist_viewlist[position + 1], &serverlist_viewlist[position],
          sizeof(serverlist_viewlist[0]) * static_cast<size_t>(serverlist_viewcount - position));
  serverlist_viewlist[position] = static_cast<uint16_t>(index);
  serverlist_viewcount++;
}

// Puts one cache entry into its place in the view, or leaves it out if its version or the masks
// rule it out. It does not look for the index in the view, so an entry already there has to be
// removed first. The view must be sorted by the current settings; after changing them, call
// ServerList_RebuildView.
void ServerList_InsertSorted(int index) {
  ServerListInfo* info = &serverlist_cache[index].info;
  if (!ServerList_VersionAllowed(info)) return;
  info->isfavorite = IsFavorite(info->cname);
  if (!PassesMasks(info)) return;
  int count = serverlist_viewcount;
  if (!count || GoesBefore(index, serverlist_viewlist[0])) {
    InsertAt(0, index);
    return;
  }
  // Not before the last entry means the end of the list, where a full view has no room for it.
  // This also settles a view of one entry, so the search below starts with at least two.
  if (!GoesBefore(index, serverlist_viewlist[count - 1])) {
    if (count >= SERVERLIST_VIEWLISTSIZE) return;
    serverlist_viewlist[serverlist_viewcount++] = static_cast<uint16_t>(index);
    return;
  }
  // The first position from 1 to count - 1 whose entry this one goes before.
  int low = 1, high = count - 1;
  // The entry is known to go before position count - 1, so high is always a valid answer. With 5
  // entries the search starts with low 1, high 4 and tries 2 first; if the entry goes before that
  // one, high becomes 2 and 1 is tried next.
  while (low < high) {
    int middle = (low + high) / 2;
    if (GoesBefore(index, serverlist_viewlist[middle]))
      high = middle;
    else
      low = middle + 1;
  }
  InsertAt(low, index);
}

// Searches by index and not by sort order, so it works even after the entry's values have changed.
// An index that is not in the view changes nothing.
void ServerList_RemoveFromView(int index) {
  for (int i = 0; i < serverlist_viewcount; i++) {
    if (serverlist_viewlist[i] != index) continue;
    memmove(&serverlist_viewlist[i], &serverlist_viewlist[i + 1],
            sizeof(serverlist_viewlist[0]) * static_cast<size_t>(serverlist_viewcount - i - 1));
    serverlist_viewcount--;
    return;
  }
}

void ServerList_RebuildView() {
  serverlist_viewcount = 0;
  for (int i = 0; i < serverlist_cachecount; i++) {
    // Servers being refreshed keep their last answer and stay visible while the new one is
    // awaited.
    int state = serverlist_cache[i].querystate;
    if (state == SQS_QUERIED || state == SQS_REFRESHING) ServerList_InsertSorted(i);
  }
}

// Called when an entry's values are new: it writes both display lines, updates the view and marks
// the entry as queried.
void ServerList_FormatEntry(int index) {
  ServerListEntry* e = &serverlist_cache[index];
  const ServerListInfo* info = &e->info;
  // A ping of 300 or more gets color 1, 200 to 299 color 3, and less color 7.
  char pingcolor = info->ping >= 300 ? '1' : info->ping >= 200 ? '3' : '7';
  // Color 1 stays for servers that are empty of humans or full. With room left, 1 to 3 humans give
  // color 3 and 4 or more give color 7.
  char playercolor = '1';
  if (info->numhumans >= 4 && info->numhumans < info->maxplayers)
    playercolor = '7';
  else if (info->numhumans >= 1 && info->numhumans <= 3 && info->numhumans < info->maxplayers)
    playercolor = '3';
  snprintf(e->line1, sizeof(e->line1), "^%c%5d^7 ^%c%3u^7/%3u %-65.65s", pingcolor, info->ping, playercolor,
           static_cast<unsigned>(info->numplayers), static_cast<unsigned>(info->maxplayers), info->name);
  snprintf(e->line2, sizeof(e->line2), "^4%-21.21s %-19.19s ^%c%-17.17s^4 %-20.20s", info->cname, info->game,
           ServerList_VersionAllowed(info) ? '4' : '1', info->mod, info->map);
  bool paused = net_slist_pause.integer != 0;
  if (e->querystate == SQS_QUERIED) {
    if (!paused) {
      // New values can change the place of the entry or its match with the masks, so it is taken
      // out and sorted in again.
      ServerList_RemoveFromView(index);
      ServerList_InsertSorted(index);
    }
  } else {
    if (serverlist_consoleoutput) Con_PrintFormat("%s\n%s\n", e->line1, e->line2);
    if (!paused) ServerList_InsertSorted(index);
  }
  // Set only now, because the branch above depends on the state from before this answer.
  e->querystate = SQS_QUERIED;
}

void ServerList_PlayerTotals(int* humans, int* slots) {
  *humans = *slots = 0;
  for (int i = 0; i < serverlist_cachecount; i++) {
    // Servers being refreshed are left out until they answer again, so the totals drop at the
    // start of a refresh and grow back.
    if (serverlist_cache[i].querystate != SQS_QUERIED) continue;
    *humans += serverlist_cache[i].info.numhumans;
    *slots += serverlist_cache[i].info.maxplayers;
  }
}

void ServerList_ParseFavorites() {
  serverlist_favoritecount = 0;
  const char* text = net_slist_favorites.string ? net_slist_favorites.string : "";
  // The count is tested first, so reading stops once the list is full. Words that are not an
  // address are skipped without taking a place.
  while (serverlist_favoritecount < MAX_FAVORITESERVERS && Parse_TokenConsole(&text)) {
    NetAddress address;
    if (KTNET_AddressFromString(&address, Parse_TokenBuffer, 26000))
      serverlist_favorites[serverlist_favoritecount++] = address;
  }
}

// ---- query passes ----

void ServerList_FreeCache() {
  if (serverlist_cache) MEM_FREE(serverlist_cache);
  serverlist_cache = nullptr;
  serverlist_cachecount = 0;
  serverlist_viewcount = 0;
}

// Keeps the entries and their old answers but has them asked again. Clearing serverlist_querysleep
// lets ServerList_RunClientFrame pace the queries; with an empty cache there is nothing to wake it
// for.
static void MarkAllRefreshing() {
  for (int i = 0; i < serverlist_cachecount; i++) {
    serverlist_cache[i].querystate = SQS_REFRESHING;
    serverlist_cache[i].querycounter = 0;
  }
  if (serverlist_cachecount) serverlist_querysleep = false;
}

void ServerList_QueryFromMenu(bool resetcache, bool queryengine, bool querymw, bool consoleoutput) {
  serverlist_masterquerytime = NetConn_Now();
  serverlist_masterquerycount = 0;
  serverlist_masterreplycount = 0;
  if (resetcache) {
    serverlist_serverquerycount = 0;
    serverlist_serverreplycount = 0;
    ServerList_FreeCache();
  } else {
    MarkAllRefreshing();
  }
  serverlist_consoleoutput = consoleoutput;
  // A full cache has no room for new servers, so only the known ones are asked again.
  if (serverlist_cachecount < SERVERLIST_TOTALSIZE) ServerList_StartQuery(queryengine, querymw);
}

static void SlistCommand(bool queryengine, bool querymw) {
  // The console commands list everything by ping, so masks and sorting left over from earlier use
  // are cleared before the first answer arrives.
  ServerList_ResetMasks();
  serverlist_sortbyfield = SLIF_PING;
  serverlist_sortflags = 0;
  if (M_ServerListScreenShown()) {
    ServerList_QueryFromMenu(true, queryengine, querymw, false);
    return;
  }
  Con_PrintText("Sending requests to master servers\n");
  ServerList_QueryFromMenu(true, queryengine, querymw, true);
  Con_PrintText("Listening for replies...\n");
}

void Net_Slist_f() { SlistCommand(true, false); }
void Net_SlistMW_f() { SlistCommand(false, true); }

// Unlike the slist commands, this keeps the cache, the masks and the sort order and only asks
// again.
void Net_Refresh_f() {
  serverlist_masterquerytime = NetConn_Now();
  serverlist_masterquerycount = 0;
  serverlist_masterreplycount = 0;
  MarkAllRefreshing();
  bool quiet = M_ServerListScreenShown();
  if (!quiet) {
    Con_PrintText("Sending new requests to master servers\n");
    serverlist_consoleoutput = true;
  }
  ServerList_AskMasters();
  if (!quiet) Con_PrintText("Listening for replies...\n");
}

void ServerList_RunClientFrame() {
  static int pausedbefore;
  // While the list is paused, ServerList_FormatEntry stores answers without touching the view. The
  // first frame after the pause rebuilds it once to catch up.
  if (!net_slist_pause.integer && pausedbefore) ServerList_RebuildView();
  pausedbefore = net_slist_pause.integer;
  if (!serverlist_querysleep) ServerList_PaceQueries();
}
