// Program files through numbered handles of the current instance: reading
// through the search path, appending and writing below the write
// directory's "data/", line reading, text and entity writing; and the
// instance's builtin state (open files, file searches, browsers, the menu's
// videos), cleared at program load and released at unload.
#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "fs/fs.h"
#include "vm/prvm_local.h"
#include "vm/vm_strings.h"

namespace {

enum : int { TEXT_SIZE = VM_STRING_MAX + 1 };

}  // namespace

static int32_t VM_ParmInt(int n) { return PRVM_TruncToInt(PRVM_G_FLOAT(PRVM_ParmOffset(n))); }

// Opens name for reading: "data/" + name, then (except for the client
// program, which comes from a server and must not reach the user's own
// files) the name itself. The file layer refuses unsafe names.
static VFile* VM_OpenForReading(const char* name) {
  char path[FS_PATH_SIZE];
  VFile* file = nullptr;
  if (Text_Snprintf(path, sizeof(path), "data/%s", name) >= 0) file = FS_OpenVirtualFile(path, false);
  if (!file && prvm_current != &prvm_instances[PRVM_CLIENTPROG] && Text_Snprintf(path, sizeof(path), "%s", name) >= 0)
    file = FS_OpenVirtualFile(path, false);
  return file;
}

static VFile* VM_OpenForWriting(const char* name, const char* mode) {
  char path[FS_PATH_SIZE];
  // A cut name would open some other file.
  if (Text_Snprintf(path, sizeof(path), "data/%s", name) < 0) return nullptr;
  return FS_OpenRealFile(path, mode, false);
}

void VM_fopen() {
  VM_CheckParmCount(2, 2, "VM_fopen");
  VmInstance* prog = prvm_current;
  int handle = 0;
  while (handle < PRVM_MAX_OPENFILES && prog->openfiles[handle]) handle++;
  if (handle >= PRVM_MAX_OPENFILES) {
    prog->globals[OFS_RETURN].f = -2;
    VM_ReportWarning("VM_fopen: %s ran out of file handles (%i)\n", PRVM_Name(), PRVM_MAX_OPENFILES);
    return;
  }
  const char* name = PRVM_G_STRING(OFS_PARM0);
  int mode = VM_ParmInt(1);
  const char* modetext;
  VFile* file;
  switch (mode) {
    case 0:
      modetext = "rb";
      file = VM_OpenForReading(name);
      break;
    case 1:
      modetext = "a";
      file = VM_OpenForWriting(name, "a");
      break;
    case 2:
      modetext = "w";
      file = VM_OpenForWriting(name, "w");
      break;
    default:
      prog->globals[OFS_RETURN].f = -3;
      VM_ReportWarning("VM_fopen: %s: no such mode %i (valid: 0 = read, 1 = append, 2 = write)\n", PRVM_Name(), mode);
      return;
  }
  if (!file) {
    prog->globals[OFS_RETURN].f = -1;
    if (developer_extra.integer) VM_ReportWarning("VM_fopen: %s: %s mode %s failed\n", PRVM_Name(), name, modetext);
    return;
  }
  prog->openfiles[handle] = file;
  prog->globals[OFS_RETURN].f = static_cast<float>(handle);
  if (developer_extra.integer)
    Con_DevPrintFormat("VM_fopen: %s: %s mode %s opened as #%i\n", PRVM_Name(), name, modetext, handle);
  prog->openfiles_origin[handle] = PRVM_DescribeCaller();
}

// The open file of a handle, or null after the builtin's own warnings.
static VFile* VM_CheckedFile(int handle, const char* builtin) {
  if (handle < 0 || handle >= PRVM_MAX_OPENFILES) {
    VM_ReportWarning("%s: invalid file handle %i used in %s\n", builtin, handle, PRVM_Name());
    return nullptr;
  }
  VFile* file = prvm_current->openfiles[handle];
  if (!file)
    VM_ReportWarning("%s: no such file handle %i (or file has been closed) in %s\n", builtin, handle, PRVM_Name());
  return file;
}

void VM_fclose() {
  VM_CheckParmCount(1, 1, "VM_fclose");
  VmInstance* prog = prvm_current;
  int handle = VM_ParmInt(0);
  VFile* file = VM_CheckedFile(handle, "VM_fclose");
  if (!file) return;
  FS_CloseFile(file);
  prog->openfiles[handle] = nullptr;
  if (prog->openfiles_origin[handle]) PRVM_MemFree(const_cast<char*>(prog->openfiles_origin[handle]));
  prog->openfiles_origin[handle] = nullptr;
  if (developer_extra.integer) Con_DevPrintFormat("VM_fclose: %s: #%i closed\n", PRVM_Name(), handle);
}

void VM_fgets() {
  static char line[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_fgets");
  prvm_current->globals[OFS_RETURN].i = 0;
  VFile* file = VM_CheckedFile(VM_ParmInt(0), "VM_fgets");
  if (!file) return;
  size_t length = 0;
  int c;
  // A line ends at a carriage return, a line feed, both together, or the
  // end of the file; characters beyond the limit are read and dropped.
  for (;;) {
    c = FS_GetChar(file);
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      c = FS_GetChar(file);
      if (c >= 0 && c != '\n') FS_UngetChar(file, c);
      break;
    }
    if (length < VM_STRING_MAX) line[length++] = static_cast<char>(c);
  }
  line[length] = 0;
  if (developer_extra.integer) Con_DevPrintFormat("fgets: %s: %s\n", PRVM_Name(), line);
  if (c >= 0 || length) prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(line);
}

void VM_fputs() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(2, 2, "VM_fputs");
  VFile* file = VM_CheckedFile(VM_ParmInt(0), "VM_fputs");
  if (!file) return;
  VM_JoinStringParms(1, text, sizeof(text));
  size_t length = strlen(text);
  if (length) FS_WriteBytes(file, text, static_cast<int64_t>(length));
  if (developer_extra.integer) Con_DevPrintFormat("fputs: %s: %s\n", PRVM_Name(), text);
}

VFile* VM_GetFileHandle(int index) {
  if (index < 0 || index >= PRVM_MAX_OPENFILES) {
    Con_PrintFormat("VM_GetFileHandle: invalid file handle %i used in %s\n", index, PRVM_Name());
    return nullptr;
  }
  VFile* file = prvm_current->openfiles[index];
  if (!file)
    Con_PrintFormat("VM_GetFileHandle: no such file handle %i (or file has been closed) in %s\n", index, PRVM_Name());
  return file;
}

void VM_writetofile() {
  VM_CheckParmCount(2, 2, "VM_writetofile");
  VFile* file = VM_GetFileHandle(VM_ParmInt(0));
  if (!file) {
    VM_ReportWarning("VM_writetofile: invalid or closed file handle\n");
    return;
  }
  VmInstance* prog = prvm_current;
  int number = PRVM_G_INT(OFS_PARM1);
  VmEdict* edict = PRVM_EDICT_NUM(number);
  if (prvm_current != prog || !edict || !edict->priv) return;
  if (edict->priv->free) {
    VM_ReportWarning("VM_writetofile: %s: entity %i is free !\n", PRVM_Name(), PRVM_NUM_FOR_EDICT(edict));
    return;
  }
  PRVM_ED_Write(file, edict);
}

void VM_InitBuiltinState() {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) {
    prog->openfiles[i] = nullptr;
    prog->openfiles_origin[i] = nullptr;
  }
  for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) {
    prog->opensearches[i] = nullptr;
    prog->opensearches_origin[i] = nullptr;
  }
}

void VM_ReleaseBuiltinState() {
  VmInstance* prog = prvm_current;
  // The menu's videos go whichever instance is released.
  vm_asks_upper.close_menu_videos();
  for (int i = 0; i < PRVM_MAX_OPENSEARCHES; i++) {
    if (prog->opensearches[i]) FS_FreeSearchResult(prog->opensearches[i]);
    prog->opensearches[i] = nullptr;
    prog->opensearches_origin[i] = nullptr;
  }
  for (int i = 0; i < PRVM_MAX_OPENFILES; i++) {
    if (prog->openfiles[i]) FS_CloseFile(prog->openfiles[i]);
    prog->openfiles[i] = nullptr;
    prog->openfiles_origin[i] = nullptr;
  }
  for (int i = 0; i < PRVM_MAX_BROWSERS; i++) {
    if (prog->opengeckobrowsers[i]) vm_asks_upper.remove_browser(prog->opengeckobrowsers[i]);
    prog->opengeckobrowsers[i] = nullptr;
  }
}
