// Engine start-up for fuzz targets, as the program and NfTest_StartCore do
// it but without GoogleTest (the clang build needs no test library), and the
// record of that state that every input is returned to, so that each input
// runs as if it were the first and a saved finding replays alone.
#include "fuzz_support.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "fs/fs.h"
#include "fs/fs_hooks.h"
#include "host/host.h"
#include "model/model.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "server/server.h"
#include "server/sv_progs.h"
#include "vm/upper/vm_upper.h"

static std::string scratch_dir;  // base and write directory, ends in '/'

static void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st)) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) RemoveTree(path + "/" + e->d_name);
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

static void RemoveScratch() { RemoveTree(scratch_dir.substr(0, scratch_dir.size() - 1)); }

void Fuzz_StartCore() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/nf-fuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  scratch_dir = std::string(dir) + "/";
  atexit(RemoveScratch);
  // The program run on a base directory of its own, with no user directory.
  static const std::string basedir = dir;
  static const char* argv[] = {"nightforge-fuzz", "-nohome", "-basedir", basedir.c_str()};
  Args_Set(4, argv);
  con_nostdout = getenv("NF_FUZZ_VERBOSE") == nullptr;
  Host_FillHookTables();
  Mem_InitSystem();
  Cmd_InitPool();
  Mem_InitCommands();
  Con_Create();
  Cmd_RegisterStandardCommands();
  Sys_RegisterCvars();
  Args_RegisterCmdline();
  FS_RegisterCommands();
  FS_StartUp();
  for (Cvar* v : {&developer, &developer_extra, &developer_insane, &developer_loadfile, &developer_loading,
                  &developer_entityparsing, &timestamps, &timeformat})
    Cvar_RegisterVariable(v);
  // The search path on the game's base directory, which is also where
  // everything is written.
  if (mkdir((scratch_dir + game_basedir).c_str(), 0700)) abort();
  FS_InitPaths();
  // As after the start-up scripts: no log file, so nothing is queued for one.
  Con_FlushLog();
}

static bool server_started = false;
static bool client_started = false;

void Fuzz_StartServer() {
  if (server_started) return;
  server_started = true;
  Fuzz_StartCore();
  NetConn_Init();
  PRVM_InitCommands();
  Mod_InitModels();
  World_InitModule();
  SV_InitModule();
}

void Fuzz_StartClient() {
  if (client_started) return;
  client_started = true;
  Fuzz_StartServer();
  Host_RegisterRconCommands();
  Host_RegisterConnectCommands();
  host_videostarted = true;  // no window: models are looked up, never drawn
  cls.state = ca_disconnected;
  CL_InitClient();
}

// ---- the start state ----

namespace {

struct SavedVariable {
  std::string value;
  std::string defstring;
  uint32_t flags;
};

struct StartState {
  bool marked = false;
  std::unordered_map<const Cvar*, SavedVariable> variables;
  std::vector<std::string> searchpath;  // from the top: a directory, or "pack:" and its file
  int numgamedirs = 0;
  char gamedirs[FS_MAX_GAMEDIRS][FS_GAMEDIR_SIZE] = {};
  char writedir[FS_PATH_SIZE] = {};
  char modname[FS_PATH_SIZE] = {};
  std::set<std::string> files;  // under the scratch directory
  ClientStatic client_static;
  ClientState client_level;
};

StartState start;

std::vector<std::string> SearchPathNames() {
  std::vector<std::string> names;
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next)
    names.push_back(sp->pack ? std::string("pack:") + sp->pack->filename : std::string(sp->directory));
  return names;
}

void ListTree(const std::string& relative, std::set<std::string>* out) {
  if (DIR* d = opendir((scratch_dir + relative).c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      std::string name = relative + e->d_name;
      out->insert(name);
      struct stat st;
      if (!lstat((scratch_dir + name).c_str(), &st) && S_ISDIR(st.st_mode)) ListTree(name + "/", out);
    }
    closedir(d);
  }
}

// Back to the text, default and flags it had; the setter's hooks run as
// for any other change.
void RestoreVariable(Cvar* v, const char* value, const char* defstring, uint32_t flags) {
  v->flags = flags;
  if (strcmp(v->defstring, defstring)) {
    char* copy = Mem_DupString(Mem_ZonePool, defstring);
    MEM_FREE(const_cast<char*>(v->defstring));
    v->defstring = copy;
  }
  Cvar_SetQuick(v, value);
}

void RestoreClientRecords() {
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  MEM_EMPTYPOOL(cls.level_pool);
  cls = start.client_static;
  cl = start.client_level;
  cl_mw_server_count = 0;
  r_view.scene.entity_count = 0;
  r_view.scene.temp_entity_count = 0;
}

// Every slot closed and emptied, the program and the level gone.
void RestoreServer() {
  host_client_slot = nullptr;
  for (int i = 0; svs.clients && i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (slot->netconnection) NetConn_Close(slot->netconnection);
    if (slot->entitydatabase5) EntityFrame5_FreeDatabase(slot->entitydatabase5);
    SV_FreeClientTables(slot);
    memset(slot, 0, sizeof(*slot));
  }
  if (PRVM_ProgLoaded(PRVM_SERVERPROG)) {
    PRVM_SelectProgByNumber(PRVM_SERVERPROG);
    World_UnlinkEverything(&sv.world);
    PRVM_UnloadProg();
  }
  prvm_current = nullptr;
  SV_ClearState();
}

void RestoreFileSystem() {
  bool same = fs_numgamedirs == start.numgamedirs && SearchPathNames() == start.searchpath;
  for (int i = 0; same && i < fs_numgamedirs; i++) same = !strcmp(fs_gamedirs[i], start.gamedirs[i]);
  if (!same) {
    fs_numgamedirs = start.numgamedirs;
    memcpy(fs_gamedirs, start.gamedirs, sizeof(fs_gamedirs));
    FS_ClearSearchPath();
    for (auto it = start.searchpath.rbegin(); it != start.searchpath.rend(); ++it)
      if (it->compare(0, 5, "pack:")) FS_MountGameDir(it->c_str());
    if (SearchPathNames() != start.searchpath) abort();  // a start path that mounting cannot make again
    fs_asks_host.search_path_rebuilt();
  }
  snprintf(fs_writedir, sizeof(fs_writedir), "%s", start.writedir);
  snprintf(fs_modname, sizeof(fs_modname), "%s", start.modname);
  std::set<std::string> files;
  ListTree("", &files);
  // Deepest first: a written file before the directory made for it.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (!start.files.count(*it)) RemoveTree(scratch_dir + *it);
}

// By the records in the list now: registration may have replaced one.
void RestoreVariables() {
  for (Cvar* v = cvar_vars; v; v = v->next) {
    auto saved = start.variables.find(v);
    if (saved != start.variables.end())
      RestoreVariable(v, saved->second.value.c_str(), saved->second.defstring.c_str(), saved->second.flags);
    else
      RestoreVariable(v, "", "", CVAR_ALLOCATED);  // an input created it; nothing removes one
  }
}

void RestoreCommands() {
  Cbuf_Clear();
  Cmd_RunLine("defer clear", CmdSource_Console);
  std::vector<std::string> names;
  for (CommandAlias* a = cmd_alias; a; a = a->next) names.push_back(a->name);
  for (const std::string& name : names) {
    char escaped[80];
    Cmd_EscapeArgument(escaped, sizeof(escaped), name.c_str(), "\"\\");
    Cmd_RunLine((std::string("unalias \"") + escaped + "\"").c_str(), CmdSource_Console);
  }
  if (cmd_alias) abort();  // an alias that cannot be removed by name
}

}  // namespace

void Fuzz_MarkStart() {
  if (start.marked) return;
  start.marked = true;
  for (Cvar* v = cvar_vars; v; v = v->next) start.variables[v] = {v->string, v->defstring, v->flags};
  start.searchpath = SearchPathNames();
  start.numgamedirs = fs_numgamedirs;
  memcpy(start.gamedirs, fs_gamedirs, sizeof(fs_gamedirs));
  snprintf(start.writedir, sizeof(start.writedir), "%s", fs_writedir);
  snprintf(start.modname, sizeof(start.modname), "%s", fs_modname);
  ListTree("", &start.files);
  if (client_started) {
    // The program starts with nothing open that a record points to, and
    // with no level: a target that needs one makes it in each input.
    if (cls.connection || cls.demo_stream || cls.mw_download_memory || cls.mw_upload_data || cl.entities) abort();
    start.client_static = cls;
    start.client_level = cl;
  }
  if (cmd_alias || !Cbuf_IsEmpty()) abort();
}

void Fuzz_RestoreStart() {
  if (!start.marked) abort();  // the target's set-up never called Fuzz_MarkStart
  if (server_started) RestoreServer();
  // Transfers, demo, client program and connection end as the program ends them.
  if (client_started) CL_Disconnect();
  RestoreFileSystem();
  RestoreVariables();
  if (client_started) RestoreClientRecords();
  RestoreCommands();
}

// ---- memory files ----

static int memory_file = -1;
static std::string memory_dir;

std::string Fuzz_MemoryFile(const char* name) {
  if (memory_file >= 0) abort();  // one per process
  Fuzz_StartCore();
  memory_file = memfd_create("nf-fuzz", 0);
  memory_dir = scratch_dir + "memory-file/";
  if (memory_file < 0 || mkdir(memory_dir.c_str(), 0700)) abort();
  std::string link = memory_dir + name;
  if (symlink(("/proc/self/fd/" + std::to_string(memory_file)).c_str(), link.c_str())) abort();
  return link;
}

std::string Fuzz_MemoryFileDirectory() { return memory_dir; }

void Fuzz_MountMemoryFileDirectory() { FS_MountGameDir(memory_dir.c_str()); }

void Fuzz_FillMemoryFile(const uint8_t* data, size_t size) {
  if (ftruncate(memory_file, 0) || (size && pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size)))
    abort();
}

size_t Fuzz_TemporaryBytes() { return Mem_TemporaryPool->totalsize; }
