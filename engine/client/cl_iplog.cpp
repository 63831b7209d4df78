// Print scanning and the IP log: text the server prints is read line by
// line for ping reports (which update the scoreboard, hidden when asked for
// silently) and status reports (whose player addresses are collected). The
// collected address/name pairs live in memory, are appended to the file
// named by cl_iplog_name and listed by iplog_list.
#include <cstdlib>
#include <cstring>
#include "client/cl_parse_local.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs.h"

// Each line of printed text enters at CL_ScanPrint and is read according to cl.parsingtextmode,
// which the previous line left behind: 1 expects ping lines, 2 the status header, 3 a player line
// and 4 that player's address. An address found in mode 4 is paired with the scoreboard name of
// the row kept in cl.parsingtextplayerindex and handed to IPLog_Add, which skips known pairs,
// stores new ones and appends them to the file. The list is loaded from the file on first use and
// lives in cls.permanent_pool.
extern Cvar cl_iplog_name;

enum : int { IPLOG_LINE = 16384, IPLOG_START_CAPACITY = 1024, IPLOG_GROWTH = 256 };

struct IPLogItem {
  char* address;
  char* name;
};

static struct {
  bool loaded;
  int count;
  int capacity;
  IPLogItem* items;
  MemPool* pool;  // the pool the items came from
} iplog;

// Creates the long-term pool on first use. When the pool differs from the one recorded, the list
// is reset without freeing anything, because its pointers belong to the earlier pool; loaded is
// cleared too.
static MemPool* IPLog_Pool() {
  if (!cls.permanent_pool) cls.permanent_pool = MEM_ALLOCPOOL("client (long term memory)", 0, nullptr);
  // A pool freed at shutdown takes the items with it.
  if (iplog.pool != cls.permanent_pool) {
    iplog = {};
    iplog.pool = cls.permanent_pool;
  }
  return cls.permanent_pool;
}

// The log's file name, when it is one the file layer rates fully safe.
static const char* IPLog_FileName() {
  const char* name = cl_iplog_name.string ? cl_iplog_name.string : "";
  if (!name[0]) return nullptr;
  // Any non-zero rating refuses the name. Callers take null as "no file", so the log then works in
  // memory alone.
  if (FS_ClassifyPath(name, false)) {
    Con_PrintFormat("cl_iplog_name \"%s\" is not a safe file name; the IP log is not read or written\n", name);
    return nullptr;
  }
  return name;
}

// Copies text without control characters, so a name cannot start a line
// of its own in the file.
static void CopyPrintable(char* out, size_t size, const char* text) {
  size_t n = 0;
  // Bytes are read as unsigned so that values of 128 and up pass the test instead of looking
  // negative. The limit of n + 1 keeps room for the terminator; "a\nb" comes out as "ab".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n + 1 < size; p++)
    if (*p >= 32 && *p != 127) out[n++] = static_cast<char>(*p);
  out[n] = 0;
}

static void IPLog_Add(const char* rawaddress, const char* rawname, bool checkexisting, bool appendtofile) {
  // Must run before the static buffers below are filled: loading calls this function for each line
  // of the file and overwrites them.
  if (!iplog.loaded) CL_IPLog_Load();
  MemPool* pool = IPLog_Pool();
  static char address[IPLOG_LINE], name[IPLOG_LINE];
  CopyPrintable(address, sizeof(address), rawaddress);
  CopyPrintable(name, sizeof(name), rawname);
  if (developer_extra.integer)
    Con_DevPrintFormat("CL_IPLog_Add(\"%s\", \"%s\", %i, %i);\n", address, name, checkexisting, appendtofile);
  if (checkexisting) {
    for (int i = 0; i < iplog.count; i++) {
      // Address and name must both match, so a known address under a new name becomes a second
      // entry.
      if (strcmp(iplog.items[i].address, address) || strcmp(iplog.items[i].name, name)) continue;
      if (developer_extra.integer) Con_DevPrintFormat("... found existing \"%s\" \"%s\"\n", address, name);
      return;
    }
  }
  if (iplog.count >= iplog.capacity) {
    // The first growth gives 0 + 256, which is raised to 1024; later ones give 1280, 1536 and so
    // on. Only the array moves, and the strings stay where they are.
    int capacity = iplog.capacity + IPLOG_GROWTH;
    if (capacity < IPLOG_START_CAPACITY) capacity = IPLOG_START_CAPACITY;
    IPLogItem* items = static_cast<IPLogItem*>(MEM_ALLOC(pool, sizeof(IPLogItem) * static_cast<size_t>(capacity)));
    if (iplog.items) {
      memcpy(items, iplog.items, sizeof(IPLogItem) * static_cast<size_t>(iplog.count));
      MEM_FREE(iplog.items);
    }
    iplog.items = items;
    iplog.capacity = capacity;
  }
  iplog.items[iplog.count].address = Mem_DupString(pool, address);
  iplog.items[iplog.count].name = Mem_DupString(pool, name);
  iplog.count++;
  if (!appendtofile) return;
  const char* file = IPLog_FileName();
  if (!file) return;
  Con_AppendToFile(file, "%s %s\n", address, name);
  if (developer_extra.integer) Con_DevPrintFormat("CL_IPLog_Add: appending this line to %s: %s %s\n", file, address, name);
}

void CL_IPLog_Load() {
  // Comes before loaded is set, since a change of pool resets the whole struct and would clear the
  // flag again.
  IPLog_Pool();
  // Set before any line is read, because IPLog_Add would otherwise call back into this function.
  // It stays set when there is no file, so the load is not retried for every address.
  iplog.loaded = true;
  const char* file = IPLog_FileName();
  if (!file) return;
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(file, Mem_TemporaryPool, true, &size);
  if (!data) return;
  const char* text = reinterpret_cast<const char*>(data);
  static char line[IPLOG_LINE];
  int64_t position = 0;
  for (int number = 1; position < size; number++) {
    size_t n = 0;
    while (position < size && text[position] != '\n' && text[position] != '\r') {
      // A line longer than 16383 characters is cut, but its remainder is still consumed and so is
      // not taken for a new line.
      if (n + 1 < sizeof(line)) line[n++] = text[position];
      position++;
    }
    line[n] = 0;
    // A CR LF pair, an LF or a lone CR ends the line.
    if (position < size && text[position] == '\r') {
      position++;
      if (position < size && text[position] == '\n') position++;
    } else if (position < size) {
      position++;
    }
    if (line[0] == '/' && line[1] == '/') continue;
    size_t addresslength = strcspn(line, " \t\r\n");
    const char* name = line[addresslength] ? line + addresslength + 1 : line + addresslength;
    if (!addresslength || !name[0]) {
      Con_PrintFormat("%s:%i: could not parse address and name:\n%s\n", file, number, line);
      continue;
    }
    line[addresslength] = 0;
    // No duplicate check and no append: the lines come from the file itself and must not be
    // written to it again.
    IPLog_Add(line, name, false, false);
  }
  MEM_FREE(data);
}

void CL_IPLog_Shutdown() { iplog = {}; }

static void CL_IPLog_List_f() {
  if (Cmd_ArgCount() > 2) {
    Con_PrintFormat("usage: %s 123.456.789.\n", Cmd_ArgAt(0));
    return;
  }
  const char* prefix = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
  if (!iplog.loaded || iplog.pool != cls.permanent_pool) CL_IPLog_Load();
  if (prefix[0])
    Con_PrintFormat("Listing iplog addresses beginning with %s\n", prefix);
  else
    Con_PrintText("Listing all iplog entries\n");
  Con_PrintText("address         name\n");
  size_t prefixlength = strlen(prefix);
  for (int i = 0; i < iplog.count; i++) {
    const IPLogItem* item = &iplog.items[i];
    if (strncmp(item->address, prefix, prefixlength)) continue;
    if (strlen(item->address) <= 14)
      Con_PrintFormat("%-15s %s\n", item->address, item->name);
    else
      Con_PrintFormat("%5s %s\n", item->address, item->name);
  }
}

void CL_IPLog_InitCommands() {
  Cmd_AddCommand("iplog_list", CL_IPLog_List_f,
                 "lists names of players whose IP address begins with the supplied text (example: iplog_list "
                 "123.456.789)");
}

// ---- print scanning ----

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Mode 1: one line of the ping report.
static int ScanPingLine(const char* t) {
  // Mode and expectation are cleared first, so each early return ends the ping report; the two
  // accepted cases below set them again. A result of 0 hides the line.
  const int expected = cl.parsingtextexpectingpingforscores;
  cl.parsingtextmode = 0;
  cl.parsingtextexpectingpingforscores = 0;
  const char* p = t;
  while (*p == ' ') p++;
  if (!IsDigit(*p) && *p != '-') return 1;
  int ping = atoi(p);
  while (IsDigit(*p) || *p == '-') p++;
  if (*p != ' ') return 1;
  const char* name = p + 1;
  int& row = cl.parsingtextplayerindex;
  if (cl.scoreboard && row >= 0 && row < cl.maxclients) {
    const char* rowname = cl.scoreboard[row].name;
    size_t k = 0;
    while (name[k] && name[k] == rowname[k]) k++;
    // The printed name has to reach its newline while still agreeing with the scoreboard name.
    if (name[k] == '\n') {
      cl.scoreboard[row].ping = ping < 0 ? 0 : ping > 9999 ? 9999 : ping;
      // row refers to cl.parsingtextplayerindex, so this loop moves the stored index past unnamed
      // slots to the player expected on the next ping line.
      for (row++; row < cl.maxclients && !cl.scoreboard[row].name[0]; row++) {
      }
      cl.parsingtextmode = 1;
      cl.parsingtextexpectingpingforscores = expected ? 1 : 0;
      return expected ? 0 : 1;
    }
  }
  // Such a line has no scoreboard row, so the report goes on without moving the index.
  if (!strcmp(name, "unconnected\n")) {
    cl.parsingtextmode = 1;
    cl.parsingtextexpectingpingforscores = expected ? 1 : 0;
    return expected ? 0 : 1;
  }
  const char* rowname = cl.scoreboard && row >= 0 && row < cl.maxclients ? cl.scoreboard[row].name : "";
  if (developer.integer) Con_DevPrintFormat("player names '%s' and '%s' didn't match\n", rowname, name);
  return 1;
}

static int ScanStatusAddress(const char* t) {
  cl.parsingtextmode = 0;
  if (t[0] != ' ') return 1;
  while (*t == ' ') t++;
  static char address[IPLOG_LINE];
  size_t n = strcspn(t, "\n");
  if (n >= sizeof(address)) n = sizeof(address) - 1;
  memcpy(address, t, n);
  address[n] = 0;
  const int row = cl.parsingtextplayerindex;
  // Back to waiting for the next "#" line, whether or not this address is logged below.
  cl.parsingtextmode = 3;
  if (!strcmp(address, "botclient") || !cl.scoreboard || row < 0 || row >= cl.maxclients ||
      !cl.scoreboard[row].name[0] || !address[0])
    return 1;
  IPLog_Add(address, cl.scoreboard[row].name, true, true);
  return 1;
}

int CL_IPLog_ScanStatusText(const char* t) {
  if (!strncmp(t, "host:    ", 9)) {
    cl.parsingtextmode = 2;
    cl.parsingtextplayerindex = 0;
    return 1;
  }
  switch (cl.parsingtextmode) {
    case 1: return ScanPingLine(t);
    case 2:
      if (!strncmp(t, "players: ", 9)) {
        cl.parsingtextmode = 3;
        cl.parsingtextplayerindex = 0;
      } else if (!strstr(t, ": ")) {
        cl.parsingtextmode = 0;
      }
      return 1;
    case 3: {
      cl.parsingtextmode = 0;
      if (t[0] != '#' || !IsDigit(t[1])) return 1;
      // Players are numbered from 1 and rows from 0, so "#3 " selects row 2. The address is
      // expected in the next text, hence mode 4.
      cl.parsingtextplayerindex = atoi(t + 1) - 1;
      const char* p = t + 1;
      while (IsDigit(*p)) p++;
      if (*p == ' ') cl.parsingtextmode = 4;
      return 1;
    }
    case 4: return ScanStatusAddress(t);
    default: return 1;
  }
}

bool CL_ScanPrint(const char* text) { return CL_IPLog_ScanStatusText(text) != 0; }
