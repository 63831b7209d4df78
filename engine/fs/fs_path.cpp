// The search path: the directories and packs a name is looked up in, in
// their mounting order, and the safety classes of the relative paths that
// may be looked up or written at all.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs_hooks.h"
#include "fs/fs_local.h"

// Builds the list of places a relative name is looked up in, walks it in FS_FindFile and rebuilds
// it when the game directories change. Mounting normally pushes an entry at the head, so what is
// mounted later is searched earlier. FS_StartUp must run before FS_InitPaths: it creates the pool,
// mounts the program's own pack and adds the options file's words to the command line that
// FS_InitPaths reads. Later changes of game directory come through FS_SetGameDirs, which checks
// the names first, then rebuilds the list between two host hooks. FS_CloseAllPacks takes
// everything down.
enum : int { FS_OPTIONS_MAX_WORDS = 256 };

MemPool* fs_mempool;
SearchPath* fs_searchpaths;
// Outlives FS_ClearSearchPath, which drops its list entry but leaves the pack open for FS_Rebuild
// to mount again; FS_CloseAllPacks closes it.
Pack* fs_selfpack;
char fs_basedir[FS_PATH_SIZE];
char fs_userdir[FS_PATH_SIZE];
char fs_writedir[FS_PATH_SIZE];
char fs_modname[FS_PATH_SIZE];
int fs_numgamedirs;
char fs_gamedirs[FS_MAX_GAMEDIRS][FS_GAMEDIR_SIZE];
int fs_modinfo_count;
ModInfo* fs_modinfo;
// Recognised by its address and not by its text: FS_ProbeGameDir returns this pointer for a
// missing directory, and callers compare pointers.
const char fs_gamedir_missing[] = "";

Cvar scr_screenshot_name = {CVAR_NORESETTODEFAULTS | CVAR_LOCAL, "scr_screenshot_name", "nf",
                            "prefix name for saved screenshots (changes based on -game commandline, as well as which "
                            "game mode is running; the date is encoded using strftime escapes)"};
Cvar fs_empty_files_in_pack_mark_deletions = {
    0, "fs_empty_files_in_pack_mark_deletions", "0",
    "if enabled, empty files in a pak/pk3 count as not existing but cancel the search in further packs, effectively "
    "allowing patch pak/pk3 files to 'delete' files"};
Cvar fs_gamedir = {CVAR_READONLY | CVAR_NORESETTODEFAULTS, "fs_gamedir", "",
                   "the list of currently selected gamedirs (use the 'gamedir' command to change this)"};

// One buffer for every FS_ReadModInfo call. A description returned by FS_ProbeGameDir is
// overwritten by the next probe that reads one and must be copied before then.
static char fs_modinfo_text[FS_MODINFO_SIZE];

// The value of an option that takes one, or null when absent or last.
static const char* FS_OptionValue(const char* option) {
  int i = Args_FindParm(option);
  return i && i + 1 < args_count ? args_words[i + 1] : nullptr;
}

static bool FS_HasModDir() { return game_moddir && game_moddir[0]; }

// ---- path classes ----

int FS_PathHasDotComponent(const char* path, bool is_game_dir) {
  // In a lookup path only the last component may contain a dot, and not right after a slash:
  // maps/a.bsp passes, maps.old/a.bsp and maps/.a do not. A game directory name may hold no dot at
  // all and may not end in a slash.
  const char* dot = strchr(path, '.');
  if (dot) {
    if (is_game_dir) return 2;
    const char* lastslash = strrchr(path, '/');
    if (lastslash && dot < lastslash) return 2;
  } else if (is_game_dir) {
    size_t len = strlen(path);
    if (len && path[len - 1] == '/') return 2;
  }
  if (strstr(path, "/.")) return 2;
  return 0;
}

// Any result but 0 is a refusal to the callers here; 1 marks spellings with a backslash, colon or
// double slash, and 2 the rest. The order decides the number: ..\a gives 1 because the backslash
// is tested first, ../a gives 2.
int FS_ClassifyPath(const char* path, bool is_game_dir) {
  if (!path || !*path) return 2;
  if (strchr(path, '\\') || strchr(path, ':') || strstr(path, "//")) return 1;
  if (strstr(path, "..") || path[0] == '/') return 2;
  return FS_PathHasDotComponent(path, is_game_dir);
}

// ---- the list ----

static void FS_PushSearchPath(SearchPath* sp) {
  sp->next = fs_searchpaths;
  fs_searchpaths = sp;
}

static SearchPath* FS_NewSearchPath(const char* directory, Pack* pack) {
  SearchPath* sp = static_cast<SearchPath*>(MEM_ALLOC(FS_Pool(), sizeof(SearchPath)));
  snprintf(sp->directory, sizeof(sp->directory), "%s", directory);
  sp->pack = pack;
  return sp;
}

void FS_ClearSearchPath() {
  while (fs_searchpaths) {
    SearchPath* sp = fs_searchpaths;
    fs_searchpaths = sp->next;
    if (sp->pack && sp->pack != fs_selfpack) FS_ClosePack(sp->pack);
    MEM_FREE(sp);
  }
}

// The pool goes last, after the packs, entries and mod list that live in it. The list is cleared
// while fs_selfpack is still set, because that pointer is what keeps the self pack from being
// closed twice.
void FS_CloseAllPacks() {
  FS_ClearSearchPath();
  if (fs_selfpack) {
    FS_ClosePack(fs_selfpack);
    fs_selfpack = nullptr;
  }
  if (fs_modinfo) {
    MEM_FREE(fs_modinfo);
    fs_modinfo = nullptr;
    fs_modinfo_count = 0;
  }
  if (fs_mempool) MEM_FREEPOOL(&fs_mempool);
  fs_mempool = nullptr;
}

static bool FS_PackIsMounted(const char* filename) {
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next)
    if (sp->pack && !strcasecmp(sp->pack->filename, filename)) return true;
  return false;
}

static bool FS_EndsWithNoCase(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && !strcasecmp(text + n - m, suffix);
}

// Opens a pack by extension; null after the messages when it can't.
static Pack* FS_OpenPackByExtension(const char* path) {
  const char* ext = FS_ExtensionOf(path);
  Pack* pack = nullptr;
  if (!strcasecmp(ext, "pk3dir")) {
    pack = FS_AddPackDir(path);
  } else if (!strcasecmp(ext, "pak")) {
    pack = FS_OpenPackArchive(path);
  } else if (!strcasecmp(ext, "pk3")) {
    int handle = FS_SysOpenHandle(path, "rb", false);
    if (handle >= 0) pack = FS_OpenZipArchive(path, handle);
  } else {
    Con_PrintFormat("\"%s\" does not have a pack extension\n", path);
  }
  if (!pack) Con_PrintFormat("unable to load pak \"%s\"\n", path);
  return pack;
}

// Names the pack and makes its search-path entry (not yet linked).
static SearchPath* FS_PackSearchPath(Pack* pack, const char* path, const char* shortname) {
  // Real archives get an empty directory, while a virtual pack gets its path with a slash, which
  // FS_FindFile puts in front of the name. That is built from path, not pack->filename, whose
  // ending is changed below.
  snprintf(pack->shortname, sizeof(pack->shortname), "%s", shortname);
  SearchPath* sp = FS_NewSearchPath("", pack);
  if (pack->vpack) {
    FS_FormatPath(sp->directory, sizeof(sp->directory), "%s/", path);
    // A virtual pack is shown and reported as the ".pk3" it stands in for.
    for (char* name : {pack->shortname, pack->filename}) {
      size_t len = strlen(name);
      // Cuts three characters: data.pk3dir, 11 long, ends at index 8 and becomes data.pk3.
      if (len > 6 && FS_EndsWithNoCase(name, ".pk3dir")) name[len - 3] = 0;
    }
  }
  return sp;
}

bool FS_MountPack(const char* path, const char* shortname) {
  if (FS_PackIsMounted(path)) return true;
  Pack* pack = FS_OpenPackByExtension(path);
  if (!pack) return false;
  FS_PushSearchPath(FS_PackSearchPath(pack, path, shortname));
  return true;
}

// Where a pack goes in the search order: before everything, behind the leading plain directories
// so their loose files still win, or at the end, where it supplies only names found nowhere else.
enum PackPlacement { PACK_FIRST, PACK_AFTER_PLAIN_DIRS, PACK_LAST };

static bool FS_MountFoundPack(const char* name, bool* already_loaded, PackPlacement placement) {
  if (already_loaded) *already_loaded = false;
  // The name comes from downloads; it must stay inside the search path.
  if (FS_ClassifyPath(name, false)) {
    Con_PrintFormat("FS_MountNamedPack(\"%s\"): nasty filename rejected\n", name);
    return false;
  }
  int index;
  SearchPath* found = FS_FindFile(name, &index, true);
  // The pack must be a file on disk, in a plain directory or a virtual pack: one found inside a
  // real archive has no path of its own to open.
  if (!found || (found->pack && !found->pack->vpack)) {
    Con_PrintFormat("could not find pak \"%s\"\n", name);
    return false;
  }
  char path[FS_PATH_SIZE];
  if (!FS_FormatPath(path, sizeof(path), "%s%s", found->directory, name)) {
    Con_PrintFormat("could not find pak \"%s\"\n", name);
    return false;
  }
  if (FS_PackIsMounted(path)) {
    if (already_loaded) *already_loaded = true;
    return true;
  }
  Pack* pack = FS_OpenPackByExtension(path);
  if (!pack) return false;
  SearchPath* sp = FS_PackSearchPath(pack, path, name);
  if (placement == PACK_LAST && fs_searchpaths) {
    SearchPath* last = fs_searchpaths;
    while (last->next) last = last->next;
    last->next = sp;
  } else if (placement == PACK_AFTER_PLAIN_DIRS && fs_searchpaths && !fs_searchpaths->pack) {
    // Only the run of plain directories at the head is passed: dir1, dir2, packA becomes dir1,
    // dir2, new, packA. A virtual pack has a pack pointer and ends the run. With a pack at the
    // head the new one goes in front.
    SearchPath* last_plain = fs_searchpaths;
    while (last_plain->next && !last_plain->next->pack) last_plain = last_plain->next;
    sp->next = last_plain->next;
    last_plain->next = sp;
  } else {
    FS_PushSearchPath(sp);
  }
  return true;
}

bool FS_MountNamedPack(const char* name, bool* already_loaded, bool keep_plain_dirs) {
  return FS_MountFoundPack(name, already_loaded, keep_plain_dirs ? PACK_AFTER_PLAIN_DIRS : PACK_FIRST);
}

// Mounting last means a downloaded pack can add files but not replace one that an earlier entry
// already provides.
bool FS_MountDownloadedPack(const char* name, bool* already_loaded) {
  return FS_MountFoundPack(name, already_loaded, PACK_LAST);
}

// ---- game directories ----

static bool FS_DirHasEntries(const char* path) {
  // A missing, unreadable or empty directory gives false, so FS_ProbeGameDir treats an empty game
  // directory as missing.
  DIR* dir = opendir(path);
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

static const char* FS_ReadModInfo(const char* dir) {
  char path[FS_PATH_SIZE];
  fs_modinfo_text[0] = 0;
  if (!FS_FormatPath(path, sizeof(path), "%smodinfo.txt", dir)) return fs_modinfo_text;
  VFile* file = FS_SysOpen(path, "rb", false);
  if (!file) return fs_modinfo_text;
  int64_t n = FS_Read(file, fs_modinfo_text, sizeof(fs_modinfo_text) - 1);
  FS_CloseFile(file);
  fs_modinfo_text[n > 0 ? n : 0] = 0;
  return fs_modinfo_text;
}

// Three kinds of result: null for a refused name, fs_gamedir_missing when neither copy has
// entries, otherwise the description, which may be empty. The user directory's description wins;
// when it is empty, the base directory's copy is tried.
const char* FS_ProbeGameDir(const char* name) {
  // A name longer than its slot would be cut to another directory's name.
  if (FS_ClassifyPath(name, true) || strlen(name) >= FS_GAMEDIR_SIZE) return nullptr;
  char usercopy[FS_PATH_SIZE], basecopy[FS_PATH_SIZE];
  if (!FS_FormatPath(usercopy, sizeof(usercopy), "%s%s/", fs_userdir, name) ||
      !FS_FormatPath(basecopy, sizeof(basecopy), "%s%s/", fs_basedir, name))
    return fs_gamedir_missing;
  if (FS_DirHasEntries(usercopy)) {
    const char* text = FS_ReadModInfo(usercopy);
    if (text[0]) return text;
    if (FS_DirHasEntries(basecopy)) return FS_ReadModInfo(basecopy);
    return fs_modinfo_text;
  }
  if (FS_DirHasEntries(basecopy)) return FS_ReadModInfo(basecopy);
  return fs_gamedir_missing;
}

void FS_MountGameDir(const char* dir) {
  snprintf(fs_writedir, sizeof(fs_writedir), "%s", dir);
  StringList list;
  StringList_Init(&list);
  StringList_ListDirectory(&list, "", dir);
  StringList_Sort(&list);
  size_t dirlen = strlen(dir);
  for (int i = 0; i < list.count; i++)
    if (!strcasecmp(FS_ExtensionOf(list.strings[i]), "pak")) FS_MountPack(list.strings[i], list.strings[i] + dirlen);
  for (int i = 0; i < list.count; i++) {
    const char* ext = FS_ExtensionOf(list.strings[i]);
    if (!strcasecmp(ext, "pk3") || !strcasecmp(ext, "pk3dir")) FS_MountPack(list.strings[i], list.strings[i] + dirlen);
  }
  StringList_Free(&list);
  FS_PushSearchPath(FS_NewSearchPath(dir, nullptr));
}

// The user copy is mounted after the base copy, so its files win and it becomes fs_writedir.
// Without a user directory fs_writedir stays on the base copy.
void FS_MountGameDirCopies(const char* name) {
  char dir[FS_PATH_SIZE];
  if (FS_FormatPath(dir, sizeof(dir), "%s%s/", fs_basedir, name)) FS_MountGameDir(dir);
  if (fs_userdir[0] && FS_FormatPath(dir, sizeof(dir), "%s%s/", fs_userdir, name)) FS_MountGameDir(dir);
}

// The reported mod name follows the last directory mounted. A game
// directory name always fits: longer ones are refused before they get a slot.
static void FS_SetModName(const char* name) {
  static_assert(FS_GAMEDIR_SIZE <= FS_PATH_SIZE, "a game directory name fits the mod name");
  Text_Snprintf(fs_modname, sizeof(fs_modname), "%s", name);
}

// The old console log is removed only by the first build, before the log
// is opened; later rebuilds must not unlink the open log.
static void FS_Rebuild(bool startup) {
  FS_ClearSearchPath();

  // From here on priority rises with each mount: base directory, mod directory, the selected game
  // directories in their order, and the program's own pack on top.
  FS_MountGameDirCopies(game_basedir);
  FS_SetModName(game_basedir);
  if (FS_HasModDir()) {
    FS_MountGameDirCopies(game_moddir);
    FS_SetModName(game_moddir);
  }
  static char names[16384];
  names[0] = 0;
  for (int i = 0; i < fs_numgamedirs; i++) {
    FS_MountGameDirCopies(fs_gamedirs[i]);
    FS_SetModName(fs_gamedirs[i]);
    size_t len = strlen(names);
    snprintf(names + len, sizeof(names) - len, "%s%s", i ? " " : "", fs_gamedirs[i]);
  }
  Cvar_SetQuick(&fs_gamedir, names);

  if (fs_selfpack) FS_PushSearchPath(FS_NewSearchPath("", fs_selfpack));

  // Uses the directory-based mod name, so it has to come before -modname replaces fs_modname with
  // a name of the user's choice.
  Cvar_SetQuick(&scr_screenshot_name, strcmp(fs_modname, game_basedir) ? fs_modname : game_screenshotprefix);
  if (const char* modname = FS_OptionValue("-modname")) snprintf(fs_modname, sizeof(fs_modname), "%s", modname);

  if (startup && Args_FindParm("-condebug")) {
    char log[FS_PATH_SIZE];
    size_t wlen = strlen(fs_writedir);
    if (FS_FormatPath(log, sizeof(log), "%s%smconsole.log", fs_writedir,
                      wlen && fs_writedir[wlen - 1] != '/' ? "/" : ""))
      unlink(log);
  }
  fs_asks_host.search_path_rebuilt();
}

void FS_RebuildSearchPath() { FS_Rebuild(false); }

static void FS_Rescan_f() { FS_RebuildSearchPath(); }

// A member of a real archive gives its search entry and index; a file on disk, in a plain
// directory or a virtual pack, gives its search entry and -1; no match gives null and -1. The
// first match in list order ends the search.
SearchPath* FS_FindFile(const char* name, int* index, bool quiet) {
  bool verbose = !quiet && developer_extra.integer;
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next) {
    Pack* pack = sp->pack;
    if (pack && !pack->vpack) {
      int lo = 0, hi = pack->numfiles - 1;
      while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const PackFile* entry = &pack->files[mid];
        int diff = pack->ignorecase ? strcasecmp(entry->name, name) : strcmp(entry->name, name);
        if (diff > 0) {
          hi = mid - 1;
        } else if (diff < 0) {
          lo = mid + 1;
        } else {
          // A deletion mark ends the whole search, so copies in later entries stay hidden; entries
          // before this pack have already been tried.
          if (fs_empty_files_in_pack_mark_deletions.integer && entry->realsize == 0) {
            if (verbose) Con_DevPrintFormat("FS_FindFile: %s is marked as deleted\n", name);
            if (index) *index = -1;
            return nullptr;
          }
          if (verbose) Con_DevPrintFormat("FS_FindFile: %s in %s\n", entry->name, pack->filename);
          if (index) *index = mid;
          return sp;
        }
      }
    } else {
      char path[FS_PATH_SIZE];
      int n = snprintf(path, sizeof(path), "%s%s", sp->directory, name);
      if (n >= 0 && static_cast<size_t>(n) < sizeof(path) && FS_OsHasFile(path)) {
        if (verbose) Con_DevPrintFormat("FS_FindFile: %s\n", path);
        if (index) *index = -1;
        return sp;
      }
    }
  }
  if (verbose) Con_DevPrintFormat("FS_FindFile: can't find %s\n", name);
  if (index) *index = -1;
  return nullptr;
}

bool FS_SetGameDirs(int count, const char* const* names, bool complain, bool failmissing) {
  // Selecting the active list again, in the same order and in any letter case, succeeds without a
  // rebuild or a hook call.
  if (count == fs_numgamedirs) {
    int i = 0;
    while (i < count && !strcasecmp(names[i], fs_gamedirs[i])) i++;
    if (i == count) return true;
  }
  if (count > FS_MAX_GAMEDIRS) {
    if (complain) Con_PrintFormat("That is too many gamedirs (%i > %i)\n", count, FS_MAX_GAMEDIRS);
    return false;
  }
  // Each name is checked before anything changes, so a refusal leaves the active directories as
  // they were. With failmissing off, a missing directory is accepted.
  for (int i = 0; i < count; i++) {
    const char* probe = FS_ProbeGameDir(names[i]);
    if (!probe) {
      if (complain) Con_PrintFormat("Nasty gamedir name rejected: %s\n", names[i]);
      return false;
    }
    if (probe == fs_gamedir_missing && failmissing) {
      if (complain) Con_PrintFormat("Gamedir missing: %s%s/\n", fs_basedir, names[i]);
      return false;
    }
  }
  // Has to run while fs_gamedirs and fs_writedir still name the old directories.
  fs_asks_host.save_config();
  // The names may be the active ones in another letter case: copy first.
  char copies[FS_MAX_GAMEDIRS][FS_GAMEDIR_SIZE];
  for (int i = 0; i < count; i++) snprintf(copies[i], sizeof(copies[i]), "%s", names[i]);
  fs_numgamedirs = count;
  memcpy(fs_gamedirs, copies, sizeof(copies));
  FS_RebuildSearchPath();
  fs_asks_host.game_dirs_changed();
  return true;
}

void FS_GameDir_f() {
  int argc = Cmd_ArgCount();
  if (argc < 2) {
    Con_PrintText("gamedirs active:");
    for (int i = 0; i < fs_numgamedirs; i++) Con_PrintFormat(" %s", fs_gamedirs[i]);
    Con_PrintText("\n");
    return;
  }
  int count = argc - 1;
  if (count > FS_MAX_GAMEDIRS) {
    Con_PrintFormat("Too many gamedirs (%i > %i)\n", count, FS_MAX_GAMEDIRS);
    return;
  }
  if (fs_asks_host.game_running()) {
    Con_PrintText("Can not change gamedir while client is connected or server is running!\n");
    return;
  }
  fs_asks_host.drop_connection();
  const char* names[FS_MAX_GAMEDIRS];
  for (int i = 0; i < count; i++) names[i] = Cmd_ArgAt(i + 1);
  FS_SetGameDirs(count, names, true, true);
}

// ---- start-up ----

// The options file extends the command line with at most 256 words.
static void FS_AddOptionsFile() {
  // FS_StartUp calls this when at most the self pack is mounted, so the options file can come only
  // from there.
  unsigned char* text = FS_LoadFile("nightforge.opt", Mem_TemporaryPool, true, nullptr);
  if (!text) return;
  int count = args_count;
  // Room for 256 added words, the placeholder first word and the closing null: from count 0 that
  // is 1 + 256 + 1 = 258.
  const char** words =
      static_cast<const char**>(MEM_ALLOC(fs_mempool, sizeof(const char*) * static_cast<size_t>(count + 258)));
  for (int i = 0; i < count; i++) words[i] = args_words[i];
  if (count == 0) words[count++] = "dummy";
  const char* p = reinterpret_cast<const char*>(text);
  int added = 0;
  // The limit is tested before parsing, so a 257th word is not even read. Each token is duplicated
  // because the parser puts them all in the one Parse_TokenBuffer, and text is freed below.
  while (added < FS_OPTIONS_MAX_WORDS && Parse_TokenConsole(&p))
    words[count + added++] = Mem_DupString(fs_mempool, Parse_TokenBuffer);
  words[count + added] = nullptr;
  Args_Set(count + added, words);
  MEM_FREE(text);
}

void FS_StartUp() {
  FS_FillCoreAsksFs();
  fs_mempool = MEM_ALLOCPOOL("file management", 0, nullptr);
  int handle = Sys_OpenProgramFile();
  if (handle >= 0) {
    // The pack gets its own handle: the program-file handle stays the
    // system layer's, open whatever happens here.
    int own = dup(handle);
    Pack* pack = own >= 0 ? FS_OpenZipArchive(args_count > 0 ? args_words[0] : "", own) : nullptr;
    if (pack) {
      fs_selfpack = pack;
      FS_PushSearchPath(FS_NewSearchPath("", pack));
    }
  }
  FS_AddOptionsFile();
}

// Directory of the running program, standing for "/PROGDIR".
static void FS_ProgramDirectory(char* out, size_t size) {
  const char* program = Sys_LocateProgramFile();
  const char* slash = program ? strrchr(program, '/') : nullptr;
  if (!slash)
    snprintf(out, size, ".");
  else if (slash == program)
    out[0] = 0;  // the root: "/" + ".name/"
  else
    snprintf(out, size, "%.*s", static_cast<int>(slash - program), program);
}

static void FS_BuildModInfoList() {
  // Two passes: the first probes the names and counts those with a description, the second
  // allocates an array of just that size and fills it.
  if (fs_modinfo) MEM_FREE(fs_modinfo);
  fs_modinfo = nullptr;
  fs_modinfo_count = 0;
  StringList list;
  StringList_Init(&list);
  // An empty base directory is the current one; no user directory adds nothing.
  StringList_ListDirectory(&list, fs_basedir[0] ? fs_basedir : "./", "");
  if (fs_userdir[0]) StringList_ListDirectory(&list, fs_userdir, "");
  StringList_Sort(&list);
  int kept = 0;
  bool* keep = list.count ? static_cast<bool*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(bool) * list.count)) : nullptr;
  for (int i = 0; i < list.count; i++) {
    if (i > 0 && !strcmp(list.strings[i], list.strings[i - 1])) continue;
    const char* text = FS_ProbeGameDir(list.strings[i]);
    if (text && text != fs_gamedir_missing && text[0]) {
      keep[i] = true;
      kept++;
    }
  }
  if (kept) {
    fs_modinfo = static_cast<ModInfo*>(MEM_ALLOC(FS_Pool(), sizeof(ModInfo) * kept));
    for (int i = 0; i < list.count; i++) {
      if (!keep[i]) continue;
      ModInfo* info = &fs_modinfo[fs_modinfo_count++];
      snprintf(info->dir, sizeof(info->dir), "%s", list.strings[i]);
      // Probed again because the first pass reused one text buffer for every name.
      const char* text = FS_ProbeGameDir(list.strings[i]);
      snprintf(info->description, sizeof(info->description), "%s", text ? text : "");
    }
  }
  if (keep) MEM_FREE(keep);
  StringList_Free(&list);
}

// Both root directories must be settled before anything else, because FS_ProbeGameDir builds its
// paths from them. Then come the mod list, the warnings, the -game names and last the first full
// build of the search path.
void FS_InitPaths() {
  if (const char* userdir = FS_OptionValue("-userdir")) {
    if (!FS_FormatPath(fs_userdir, sizeof(fs_userdir), "%s/", userdir)) fs_userdir[0] = 0;
  } else if (Args_FindParm("-nohome")) {
    fs_userdir[0] = 0;
  } else {
    char progdir[FS_PATH_SIZE];
    FS_ProgramDirectory(progdir, sizeof(progdir));
    if (!FS_FormatPath(fs_userdir, sizeof(fs_userdir), "%s/.%s/", progdir, game_userdirname)) fs_userdir[0] = 0;
  }

  fs_writedir[0] = 0;
  fs_basedir[0] = 0;
  if (const char* basedir = FS_OptionValue("-basedir")) {
    snprintf(fs_basedir, sizeof(fs_basedir), "%s", basedir);
    size_t len = strlen(fs_basedir);
    if (len && (fs_basedir[len - 1] == '/' || fs_basedir[len - 1] == '\\')) fs_basedir[--len] = 0;
    if (len && fs_basedir[len - 1] != '/' && fs_basedir[len - 1] != '\\' && len + 1 < sizeof(fs_basedir)) {
      fs_basedir[len] = '/';
      fs_basedir[len + 1] = 0;
    }
  }

  FS_BuildModInfoList();

  for (const char* dir : {game_basedir, FS_HasModDir() ? game_moddir : nullptr}) {
    if (!dir) continue;
    const char* probe = FS_ProbeGameDir(dir);
    if (!probe || probe == fs_gamedir_missing)
      Con_PrintFormat("WARNING: base gamedir %s%s/ not found!\n", fs_basedir, dir);
  }

  fs_numgamedirs = 0;
  // Stopping at i + 1 < args_count ignores a -game without a value. The option may be repeated;
  // names keep their order, so a later one is mounted later and searched earlier. A refused name
  // ends the program, a missing directory only brings a warning.
  for (int i = 1; i + 1 < args_count && fs_numgamedirs < FS_MAX_GAMEDIRS; i++) {
    if (strcmp(args_words[i], "-game")) continue;
    const char* name = args_words[++i];
    const char* probe = FS_ProbeGameDir(name);
    if (!probe) Sys_FatalError("Nasty -game name rejected: %s", name);
    if (probe == fs_gamedir_missing) Con_PrintFormat("WARNING: -game %s%s/ not found!\n", fs_basedir, name);
    snprintf(fs_gamedirs[fs_numgamedirs++], FS_GAMEDIR_SIZE, "%s", name);
  }

  FS_Rebuild(true);
}

void FS_RegisterCommands() {
  Cvar_RegisterVariable(&scr_screenshot_name);
  Cvar_RegisterVariable(&fs_empty_files_in_pack_mark_deletions);
  Cvar_RegisterVariable(&fs_gamedir);
  Cmd_AddCommand("gamedir", FS_GameDir_f,
                 "changes active gamedir list (can take multiple arguments), not including base directory (example "
                 "usage: gamedir ctf)");
  // Makes packs that were added to a game directory while the program runs visible: a directory is
  // listed for archives only when it is mounted.
  Cmd_AddCommand("fs_rescan", FS_Rescan_f, "rescans filesystem for new pack archives and any other changes");
  Cmd_AddCommand("path", FS_Path_f, "print searchpath (game directories and archives)");
  Cmd_AddCommand("dir", FS_Dir_f, "list files in searchpath matching an * filename pattern, one per line");
  Cmd_AddCommand("ls", FS_Ls_f, "list files in searchpath matching an * filename pattern, multiple per line");
  Cmd_AddCommand("which", FS_Which_f, "accepts a file name as argument and reports where the file is taken from");
}
