// Queries over the whole search path: the wildcard search over packs and
// directories, existence and kind tests, which pack supplies a file, the
// path-name helpers, and the console commands path, dir, ls and which.
#define _FILE_OFFSET_BITS 64
#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/mem.h"
#include "fs/fs_local.h"

// ---- path names ----

static const char* FS_LastComponent(const char* path) {
  // Starts at the whole path and moves past each separator met, so "maps/e1.bsp" gives "e1.bsp", a
  // bare name comes back unchanged and "maps/" gives the empty string. The result points into
  // path.
  const char* start = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
  return start;
}

const char* FS_BaseNameOf(const char* path) { return FS_LastComponent(path); }

// The dot is looked for only after the last separator, so "v1.2/readme" has no extension. Without
// one the result points at the terminator of path, never null, and "a.tar.gz" gives "gz".
const char* FS_ExtensionOf(const char* path) {
  const char* last = FS_LastComponent(path);
  const char* dot = strrchr(last, '.');
  return dot ? dot + 1 : last + strlen(last);
}

void FS_CopyWithoutExtension(const char* in, char* out, size_t outsize) {
  if (outsize == 0) return;
  const char* dot = strrchr(FS_LastComponent(in), '.');
  // The last component lies inside the same string, so dot - in counts the directory part too:
  // "maps/e1.bsp" keeps the 7 characters "maps/e1".
  size_t len = dot ? static_cast<size_t>(dot - in) : strlen(in);
  if (len > outsize - 1) len = outsize - 1;
  // The regions may overlap, so a caller can strip a name in place by passing one buffer as both
  // in and out.
  memmove(out, in, len);
  out[len] = 0;
}

// A dot anywhere after the last '/' counts as an extension and leaves path alone, except a dot
// that is the very first character of path. The extension is appended as given and must bring its
// own dot.
void FS_AddMissingExtension(char* path, const char* extension, size_t size) {
  const char* slash = strrchr(path, '/');
  for (const char* p = slash ? slash + 1 : path; *p; p++)
    if (*p == '.' && p != path) return;
  size_t len = strlen(path);
  // One byte stays reserved for the terminator, and a long extension is cut: with size 5, "ab" and
  // ".cfg" become "ab.c".
  for (const char* e = extension; *e && len + 1 < size; e++) path[len++] = *e;
  if (len < size) path[len] = 0;
}

// ---- existence and kinds ----

int FS_OsPathKind(const char* path) {
  struct stat st;
  // Each failure of stat, a denied directory as well as a missing name, counts as 0, nothing
  // there. Otherwise 2 means a directory and 1 anything else.
  if (stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool FS_OsHasFile(const char* path) { return FS_OsPathKind(path) != 0; }

// Creates just the last component. The parents must exist, and a directory that is already there
// gives false.
bool FS_MakeOneDir(const char* path) { return mkdir(path, 0777) == 0; }

int FS_PathKind(const char* name) {
  int index;
  SearchPath* sp = FS_FindFile(name, &index, true);
  if (!sp) return 0;
  // An entry of a real pack is reported as a file without asking the system. Virtual packs and
  // plain directories are backed by real paths, so only those can yield 2.
  if (sp->pack && !sp->pack->vpack) return 1;
  char path[FS_PATH_SIZE];
  if (!FS_FormatPath(path, sizeof(path), "%s%s", sp->directory, name)) return 0;
  return FS_OsPathKind(path);
}

bool FS_HasFile(const char* name) {
  int index;
  return FS_FindFile(name, &index, true) != nullptr;
}

// Null means either that the file wasn't found or that it is loose in a directory. The name
// returned is the pack's own string, not a copy.
const char* FS_WhichPack(const char* name) {
  int index;
  SearchPath* sp = FS_FindFile(name, &index, true);
  return sp && sp->pack ? sp->pack->shortname : nullptr;
}

bool FS_IsWrittenFile(const char* name) {
  int index;
  SearchPath* sp = FS_FindFile(name, &index, true);
  if (!sp) return false;
  // Everything below the user directory, loose or packed, came from the
  // engine (its files, downloads); only the base directory holds content.
  size_t userlen = strlen(fs_userdir);
  const char* where = sp->pack ? sp->pack->filename : sp->directory;
  // The length test matters: with an empty user directory strncmp would compare zero characters
  // and every file would count as written.
  if (userlen && !strncmp(where, fs_userdir, userlen)) return true;
  if (!sp->pack && !strcmp(sp->directory, fs_writedir) && FS_WroteThisRun(name)) return true;
  return false;
}

bool FS_IsInDownloadedPack(const char* name) {
  int index;
  SearchPath* sp = FS_FindFile(name, &index, true);
  return sp && sp->pack && !strncasecmp(sp->pack->shortname, "dlcache/", 8);
}

// ---- wildcard search ----

namespace {
// Names gathered in order of discovery, each spelling once.
struct NameSet {
  // The vector keeps the names and the set answers whether a spelling is known, so names must be
  // added through Add to keep the two in step.
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  void Add(const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  }
};
}  // namespace

static void FS_SearchPack(const Pack* pack, const char* pattern, bool verbose, NameSet* result) {
  for (int i = 0; i < pack->numfiles; i++) {
    std::string name = pack->files[i].name;
    // The entry itself, then every directory that contains it.
    while (!name.empty()) {
      if (Match_PathPattern(name.c_str(), pattern, true)) {
        if (verbose && !result->seen.count(name))
          Con_DevPrintFormat("SearchPackFile: %s : %s\n", pack->filename, name.c_str());
        result->Add(name);
      }
      // Cutting at the last separator walks upward: "maps/e1/a.bsp" is tested, then "maps/e1",
      // then "maps". Directories are thus found even if the pack has no entries of their own for
      // them.
      size_t cut = name.find_last_of("/\\:");
      if (cut == std::string::npos) break;
      name.resize(cut);
    }
  }
}

static void FS_SearchDirectory(const char* directory, const char* pattern, bool verbose, NameSet* result) {
  // The empty seed makes the first step list relative to directory itself.
  std::vector<std::string> matched{""};
  size_t patlen = strlen(pattern);
  size_t start = 0;
  while (start < patlen && !matched.empty()) {
    size_t wild = strcspn(pattern + start, "*?") + start;
    size_t end = patlen;
    if (wild < patlen) {
      const char* slash = strchr(pattern + wild, '/');
      if (slash) end = static_cast<size_t>(slash - pattern);
    }
    // Taken from the beginning of the pattern, not from start, because the names compared carry
    // their path from the search directory on.
    std::string steppattern(pattern, end);
    std::string dirpart;
    for (size_t i = end; i > start; i--) {
      if (pattern[i - 1] == '/') {
        dirpart.assign(pattern + start, i - start);
        break;
      }
    }
    std::vector<std::string> next;
    for (const std::string& m : matched) {
      StringList list;
      StringList_Init(&list);
      StringList_ListDirectory(&list, directory, (m + dirpart).c_str());
      for (int i = 0; i < list.count; i++)
        if (Match_PathPattern(list.strings[i], steppattern.c_str(), true)) next.push_back(list.strings[i]);
      StringList_Free(&list);
    }
    matched.swap(next);
    // The next step begins at the slash itself, which puts the separator between a matched
    // directory and what follows it.
    start = end;
  }
  for (const std::string& m : matched) {
    if (!Match_PathPattern(m.c_str(), pattern, true)) continue;
    if (verbose && !result->seen.count(m)) Con_DevPrintFormat("SearchDirFile: %s\n", m.c_str());
    result->Add(m);
  }
}

// The result is sorted and belongs to the caller, who releases it with FS_FreeSearchResult. Null
// stands for a refused pattern as well as for no match.
FileSearch* FS_SearchFiles(const char* pattern, bool caseinsensitive, bool quiet) {
  (void)caseinsensitive;  // matching is always case-insensitive
  if (pattern[0] == '.' || pattern[0] == '/' || pattern[0] == ':' || pattern[0] == '\\') {
    Con_PrintText("Don't use punctuation at the beginning of a search pattern!\n");
    return nullptr;
  }
  bool verbose = !quiet && developer_loading.integer;
  NameSet found;
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next) {
    // A virtual pack has its files on disk, so it is searched as a directory.
    if (sp->pack && !sp->pack->vpack)
      FS_SearchPack(sp->pack, pattern, verbose, &found);
    else
      FS_SearchDirectory(sp->directory, pattern, verbose, &found);
  }
  if (found.names.empty()) return nullptr;

  // The exact comparison breaks ties, so "Readme" and "readme", which are both kept, have a fixed
  // order.
  std::sort(found.names.begin(), found.names.end(), [](const std::string& a, const std::string& b) {
    int diff = strcasecmp(a.c_str(), b.c_str());
    return diff ? diff < 0 : strcmp(a.c_str(), b.c_str()) < 0;
  });
  size_t count = found.names.size(), textsize = 0;
  for (const std::string& name : found.names) textsize += name.size() + 1;
  size_t arraysize = sizeof(char*) * count;
  // One block holds the header, then the pointer array, then the text. For "a.cfg" and "maps" the
  // text takes 6 + 5 = 11 bytes with terminators. The pointers come before the text so that they
  // stay aligned.
  unsigned char* block =
      static_cast<unsigned char*>(MEM_ALLOC(Mem_ZonePool, sizeof(FileSearch) + arraysize + textsize));
  FileSearch* search = reinterpret_cast<FileSearch*>(block);
  search->numfilenames = static_cast<int>(count);
  search->filenames = reinterpret_cast<char**>(block + sizeof(FileSearch));
  search->filenamesbuffer = reinterpret_cast<char*>(block + sizeof(FileSearch) + arraysize);
  char* text = search->filenamesbuffer;
  for (size_t i = 0; i < count; i++) {
    memcpy(text, found.names[i].c_str(), found.names[i].size() + 1);
    search->filenames[i] = text;
    text += found.names[i].size() + 1;
  }
  return search;
}

// A single free covers everything, so no name from the result may be used afterwards. Null is
// accepted.
void FS_FreeSearchResult(FileSearch* search) {
  if (search) MEM_FREE(search);
}

// ---- listings ----

int FS_ListOnePerLine(const char* pattern) { return FS_ListInColumns(pattern, true); }

int FS_ListInColumns(const char* pattern, bool oneperline) {
  FileSearch* search = FS_SearchFiles(pattern, true, true);
  if (!search) return 0;
  int count = search->numfilenames;
  size_t longest = 0;
  for (int i = 0; i < count; i++) longest = std::max(longest, strlen(search->filenames[i]));
  // The extra column separates neighbours and keeps the division below from dividing by zero. With
  // a longest name of 19 and a line width of 80 there are 4 columns.
  int colwidth = static_cast<int>(longest) + 1;
  int columns = con_linewidth / colwidth;
  if (!oneperline && columns >= 2) {
    // Rounds up so that a partly filled row is printed: 10 names in 4 columns need 13 / 4 = 3
    // lines. Names run across each row, not down.
    int lines = (count + columns - 1) / columns;
    static char line[16384];
    for (int i = 0; i < lines; i++) {
      size_t len = 0;
      for (int k = 0; k < columns && i * columns + k < count; k++) {
        int n = i * columns + k;
        const char* name = search->filenames[n];
        // The last name of a row gets no padding, which avoids trailing spaces.
        bool last = k == columns - 1 || n == count - 1;
        for (const char* c = name; *c && len < sizeof(line) - 1; c++) line[len++] = *c;
        if (!last)
          for (size_t pad = strlen(name); pad < static_cast<size_t>(colwidth) && len < sizeof(line) - 1; pad++)
            line[len++] = ' ';
      }
      line[len] = 0;
      Con_PrintFormat("%s\n", line);
    }
  } else {
    for (int i = 0; i < count; i++) Con_PrintFormat("%s\n", search->filenames[i]);
  }
  FS_FreeSearchResult(search);
  return count;
}

// ---- commands ----

void FS_Path_f() {
  Con_PrintText("Current search path:\n");
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next) {
    if (!sp->pack)
      Con_PrintFormat("%s\n", sp->directory);
    else if (sp->pack->vpack)
      Con_PrintFormat("%sdir (virtual pack)\n", sp->pack->filename);
    else
      Con_PrintFormat("%s (%i files)\n", sp->pack->filename, sp->pack->numfiles);
  }
}

static void FS_ListCommand(const char* command, bool oneperline) {
  if (Cmd_ArgCount() > 2) {
    Con_PrintFormat("usage:\n%s [path/pattern]\n", command);
    return;
  }
  // The count includes the command word, so 2 means one argument, found at index 1.
  const char* pattern = Cmd_ArgCount() == 2 ? Cmd_ArgAt(1) : "*";
  if (!FS_ListInColumns(pattern, oneperline)) Con_PrintText("No files found.\n");
}

void FS_Dir_f() { FS_ListCommand("dir", true); }
void FS_Ls_f() { FS_ListCommand("ls", false); }

void FS_Which_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage:\nwhich <file>\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  int index;
  // The virtual pack must be tested before the general pack case, since both have sp->pack set.
  SearchPath* sp = FS_FindFile(name, &index, true);
  if (!sp)
    Con_PrintFormat("%s isn't anywhere\n", name);
  else if (sp->pack && sp->pack->vpack)
    Con_PrintFormat("%s is in virtual package %sdir\n", name, sp->pack->shortname);
  else if (sp->pack)
    Con_PrintFormat("%s is in package %s\n", name, sp->pack->shortname);
  else
    Con_PrintFormat("%s is file %s%s\n", name, sp->directory, name);
}
