// Builtins that list files of the search path by a wildcard pattern into
// the instance's 128 search slots and hand the names out one by one, and
// the query of which pack a file comes from. The file system searches;
// these keep the results.
#include "fs/fs.h"
#include "vm/vm_builtins_local.h"

void VM_search_begin() {
  if (!VM_CheckArgs(3, 3, "VM_search_begin")) return;
  VmInstance* prog = prvm_current;
  const char* pattern = VM_StringArg(0);
  if (!VM_CheckString(pattern)) return;
  int slot = 0;
  while (slot < PRVM_MAX_OPENSEARCHES && prog->opensearches[slot]) slot++;
  if (slot == PRVM_MAX_OPENSEARCHES) {
    VM_ReportWarning("VM_search_begin: %s ran out of search handles (%i)\n", PRVM_Name(), PRVM_MAX_OPENSEARCHES);
    VM_ReturnFloat(-2);
    return;
  }
  // The directory search joins the pattern to each game directory, so a
  // ".." part or a leading slash would list names outside the game data
  // (the client program comes from a server).
  if (pattern[0] && FS_ClassifyPath(pattern, false) == 2) {
    VM_ReportWarning("VM_search_begin: %s dangerous search pattern \"%s\" not allowed.\n", PRVM_Name(), pattern);
    VM_ReturnFloat(-1);
    return;
  }
  FileSearch* search = FS_SearchFiles(pattern, VM_IntArg(1) != 0, VM_IntArg(2) != 0);
  if (!search) {
    VM_ReturnFloat(-1);
    return;
  }
  prog->opensearches[slot] = search;
  prog->opensearches_origin[slot] = PRVM_DescribeCaller();
  VM_ReturnFloat(static_cast<float>(slot));
}

// The search of a handle argument, or null after the builtin's warning.
static FileSearch* VM_SearchArg(const char* builtinname) {
  int handle = VM_IntArg(0);
  if (handle < 0 || handle >= PRVM_MAX_OPENSEARCHES) {
    VM_ReportWarning("%s: invalid handle %i used in %s\n", builtinname, handle, PRVM_Name());
    return nullptr;
  }
  FileSearch* search = prvm_current->opensearches[handle];
  if (!search) VM_ReportWarning("%s: no such handle %i in %s\n", builtinname, handle, PRVM_Name());
  return search;
}

void VM_search_end() {
  if (!VM_CheckArgs(1, 1, "VM_search_end")) return;
  FileSearch* search = VM_SearchArg("VM_search_end");
  if (!search) return;
  VmInstance* prog = prvm_current;
  int handle = VM_IntArg(0);
  FS_FreeSearchResult(search);
  prog->opensearches[handle] = nullptr;
  if (prog->opensearches_origin[handle]) PRVM_MemFree(const_cast<char*>(prog->opensearches_origin[handle]));
  prog->opensearches_origin[handle] = nullptr;
}

void VM_search_getsize() {
  if (!VM_CheckArgs(1, 1, "VM_M_search_getsize")) return;
  FileSearch* search = VM_SearchArg("VM_search_getsize");
  if (search) VM_ReturnFloat(static_cast<float>(search->numfilenames));
}

void VM_search_getfilename() {
  if (!VM_CheckArgs(2, 2, "VM_search_getfilename")) return;
  FileSearch* search = VM_SearchArg("VM_search_getfilename");
  if (!search) return;
  int n = VM_IntArg(1);
  if (n < 0 || n >= search->numfilenames) {
    VM_ReportWarning("VM_search_getfilename: invalid filenum %i in %s\n", n, PRVM_Name());
    return;
  }
  VM_ReturnTempString(search->filenames[n]);
}

void VM_whichpack() {
  if (!VM_CheckArgs(1, 1, "VM_whichpack")) return;
  const char* pack = FS_WhichPack(VM_StringArg(0));
  VM_ReturnTempString(pack ? pack : "");
}
