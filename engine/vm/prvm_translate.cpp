// Side files of a program file: the line-number file (".lno") that maps
// statements to source lines, and gettext ".po" translations of string
// globals, including the template written for prvm_language "dump".
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "vm/prvm_local.h"

// The chain count has to stay a power of two, because the hash is cut to a chain index with
// PRVM_PO_CHAINS - 1 as a mask. PRVM_PO_STRING counts the terminator.
enum : int { PRVM_PO_CHAINS = 16384, PRVM_PO_STRING = 16384 };

// An entry owns its key and its value as separate blocks, and PRVM_FreePoTable frees both, so
// neither may point at shared or constant text.
struct VmPoEntry {
  char* key;
  char* value;
  VmPoEntry* next;
};

// No code here clears the chains after allocating a table; they rely on MEM_ALLOC returning zeroed
// memory.
struct VmPoTable {
  VmPoEntry* chains[PRVM_PO_CHAINS];
};

// Line numbers are optional: if the file is absent or does not match the loaded program,
// statement_linenums is left as it was.
void PRVM_LoadLineNumbers(const char* filename) {
  VmInstance* prog = prvm_current;
  char name[512];
  Text_Snprintf(name, sizeof(name), "%s", filename);
  char* dot = strrchr(name, '.');
  char* slash = strrchr(name, '/');
  // The dot counts only after the last slash. "progs/client.dat" becomes "progs/client.lno", while
  // "progs.d/client" keeps its directory and becomes "progs.d/client.lno".
  if (dot && (!slash || dot > slash)) *dot = 0;
  size_t length = strlen(name);
  Text_Snprintf(name + length, sizeof(name) - length, ".lno");

  int64_t size = 0;
  unsigned char* data = FS_LoadFile(name, Mem_TemporaryPool, true, &size);
  if (!data) return;
  int64_t statements = prog->progs.numstatements;
  // The header is six 4-byte words, so 100 statements need at least 424 bytes. The size is tested
  // first, so a short file is never read past its end, and the four counts tie the file to this
  // very program.
  if (size >= (statements + 6) * 4 && !memcmp(data, "LNOF", 4) && Bytes_LittleLong(data + 4) == 1 &&
      Bytes_LittleLong(data + 8) == prog->progs.numglobaldefs && Bytes_LittleLong(data + 12) == prog->progs.numglobals &&
      Bytes_LittleLong(data + 16) == prog->progs.numfielddefs && Bytes_LittleLong(data + 20) == statements) {
    prog->statement_linenums = static_cast<int32_t*>(PRVM_ALLOC((statements + 1) * sizeof(int32_t)));
    for (int64_t i = 0; i < statements; i++) prog->statement_linenums[i] = Bytes_LittleLong(data + 24 + 4 * i);
  }
  MEM_FREE(data);
}

// Output that does not fit is cut off, and it is terminated unless outsize is 0. A backslash at
// the very end of the text is copied as it is.
void PRVM_UnescapePoString(const char* text, char* out, size_t outsize) {
  if (!outsize) return;
  size_t n = 0;
  for (const char* s = text; *s && n + 1 < outsize; s++) {
    if (*s != '\\' || !s[1]) {
      out[n++] = *s;
      continue;
    }
    s++;
    switch (*s) {
      case 't': out[n++] = '\t'; break;
      case 'a': out[n++] = '\a'; break;
      case 'b': out[n++] = '\b'; break;
      case 'r': out[n++] = '\r'; break;
      case 'n': out[n++] = '\n'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int value = 0;
        // Takes up to three octal digits, so "\101" gives 65, the letter A. The loop stops one
        // past the last digit, and the step back lets the outer loop's own increment land on the
        // right character.
        for (int digits = 0; digits < 3 && *s >= '0' && *s <= '7'; digits++, s++) value = value * 8 + (*s - '0');
        s--;
        out[n++] = static_cast<char>(value);
        break;
      }
      // Covers the escaped quote and backslash, which stand for themselves, and drops the
      // backslash of an unknown escape.
      default: out[n++] = *s; break;
    }
  }
  out[n] = 0;
}

// The reverse of PRVM_UnescapePoString, used for the dumped template. Bytes from 128 up pass
// through unchanged because the text is read as unsigned.
void PRVM_EscapePoString(char* out, const char* text, size_t outsize) {
  if (!outsize) return;
  size_t n = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++) {
    char escape[5];
    switch (*s) {
      case '\t': memcpy(escape, "\\t", 3); break;
      case '\a': memcpy(escape, "\\a", 3); break;
      case '\b': memcpy(escape, "\\b", 3); break;
      case '\r': memcpy(escape, "\\r", 3); break;
      case '\n': memcpy(escape, "\\n", 3); break;
      case '"': memcpy(escape, "\\\"", 3); break;
      case '\\': memcpy(escape, "\\\\", 3); break;
      default:
        // Byte 1 becomes \001 and byte 31 becomes \037. All three digits are written, so that a
        // digit following in the text is not read as part of the escape.
        if (*s < 32) {
          escape[0] = '\\';
          escape[1] = static_cast<char>('0' + ((*s >> 6) & 7));
          escape[2] = static_cast<char>('0' + ((*s >> 3) & 7));
          escape[3] = static_cast<char>('0' + (*s & 7));
          escape[4] = 0;
        } else {
          escape[0] = static_cast<char>(*s);
          escape[1] = 0;
        }
        break;
    }
    size_t length = strlen(escape);
    // An escape is written whole or not at all; cutting one in half would leave a stray backslash
    // before the closing quote.
    if (n + length + 1 > outsize) break;
    memcpy(out + n, escape, length);
    n += length;
  }
  out[n] = 0;
}

// Reads one quoted part ending just before the line end; false when the line
// does not end in a double quote or the part is too long.
static bool PRVM_PoPart(const char*& p, const char* end, char* out, size_t outsize) {
  // On entry p stands just after the opening quote. It moves to the start of the next line whether
  // or not the part is accepted, so the caller always makes progress.
  const char* lineend = p;
  while (lineend < end && *lineend != '\n') lineend++;
  const char* last = lineend;
  if (last > p && last[-1] == '\r') last--;
  // The closing quote is simply the last character of the line, so escaped quotes inside need no
  // scan. For abc" the length is 3.
  bool ok = last > p && last[-1] == '"' && static_cast<size_t>(last - 1 - p) <= PRVM_PO_STRING - 1;
  if (ok) {
    static char part[PRVM_PO_STRING];
    size_t length = static_cast<size_t>(last - 1 - p);
    memcpy(part, p, length);
    part[length] = 0;
    // Appends to what out already holds, which is how continuation lines are joined; the caller
    // has to empty it first.
    size_t used = strlen(out);
    PRVM_UnescapePoString(part, out + used, outsize - used);
  }
  p = lineend < end ? lineend + 1 : end;
  return ok;
}

// Returns null when the file cannot be loaded, otherwise a table that may be empty. Its entries
// come from the given pool and last until PRVM_FreePoTable or the end of that pool.
VmPoTable* PRVM_LoadPoFile(const char* filename, MemPool* pool) {
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(filename, Mem_TemporaryPool, true, &size);
  if (!data) return nullptr;
  VmPoTable* table = static_cast<VmPoTable*>(MEM_ALLOC(pool, sizeof(VmPoTable)));
  static char text[PRVM_PO_STRING];
  // The last msgid still waiting for its msgstr. It belongs to this function until an entry takes
  // it over.
  char* pending = nullptr;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (p < end) {
    if (*p == '\r' || *p == '\n') {
      p++;
      continue;
    }
    bool isid = !strncmp(p, "msgid \"", 7);
    bool isstr = !isid && !strncmp(p, "msgstr \"", 8);
    if (*p == '#' || (!isid && !isstr)) {
      while (p < end && *p != '\n') p++;
      continue;
    }
    p += isid ? 7 : 8;
    text[0] = 0;
    if (PRVM_PoPart(p, end, text, sizeof(text))) {
      // A text may go on over further lines that begin with a quote; msgid "" followed by "abc"
      // gives the key abc.
      while (p < end && *p == '"') {
        p++;
        if (!PRVM_PoPart(p, end, text, sizeof(text))) break;
      }
    }
    if (isid) {
      // The previous msgid never got a translation, so its key is dropped.
      if (pending) MEM_FREE(pending);
      pending = Mem_DupString(pool, text);
    } else if (text[0] && pending) {
      // An empty msgstr makes no entry, so a lookup finds nothing and the original text stays in
      // use.
      VmPoEntry* entry = static_cast<VmPoEntry*>(MEM_ALLOC(pool, sizeof(VmPoEntry)));
      entry->key = pending;
      entry->value = Mem_DupString(pool, text);
      // The hash has to be the same here, in PRVM_PoLookup and in the dump, or entries would be
      // sought in the wrong chain.
      int chain = Crc16_Block(reinterpret_cast<const unsigned char*>(pending), strlen(pending)) & (PRVM_PO_CHAINS - 1);
      // New entries go to the front, so when a file repeats a msgid the later translation is the
      // one found.
      entry->next = table->chains[chain];
      table->chains[chain] = entry;
      pending = nullptr;
    }
  }
  if (pending) MEM_FREE(pending);
  MEM_FREE(data);
  return table;
}

// Returns the table's own copy, valid only as long as the table is.
const char* PRVM_PoLookup(const VmPoTable* table, const char* text) {
  if (!table) return nullptr;
  int chain = Crc16_Block(reinterpret_cast<const unsigned char*>(text), strlen(text)) & (PRVM_PO_CHAINS - 1);
  for (const VmPoEntry* e = table->chains[chain]; e; e = e->next)
    if (!strcmp(e->key, text)) return e->value;
  return nullptr;
}

void PRVM_FreePoTable(VmPoTable* table) {
  if (!table) return;
  // head refers to the chain slot itself, so each slot ends up null; next is read before its entry
  // is freed.
  for (VmPoEntry*& head : table->chains) {
    while (head) {
      VmPoEntry* next = head->next;
      MEM_FREE(head->key);
      MEM_FREE(head->value);
      MEM_FREE(head);
      head = next;
    }
  }
  MEM_FREE(table);
}

static bool PRVM_Translatable(const ProgsDef* def) {
  VmInstance* prog = prvm_current;
  if ((def->type & ~DEF_SAVEGLOBAL) != ev_string || !PRVM_GlobalDefFits(def)) return false;
  const char* name = PRVM_GetString(def->name);
  // The client program opts in: only globals named dotranslate_ are taken. In other programs all
  // string globals are taken except those named notranslate_.
  if (prog->name && !strcmp(prog->name, "client")) {
    if (strncmp(name, "dotranslate_", 12)) return false;
  } else if (name[0] && !strncmp(name, "notranslate_", 12)) {
    return false;
  }
  // Empty strings are left out, so an entry with an empty msgid is never applied to a global.
  return PRVM_GetString(prog->globals[def->ofs].i)[0] != 0;
}

void PRVM_ApplyTranslations(const char* filename) {
  VmInstance* prog = prvm_current;
  char poname[1024];
  // For "progs.dat" and language "de" the name is "progs.dat.de.po".
  Text_Snprintf(poname, sizeof(poname), "%s.%s.po", filename, prvm_language.string);
  if (!strcmp(prvm_language.string, "dump")) {
    VFile* file = FS_OpenRealFile(poname, "w", false);
    Con_PrintFormat("Dumping to %s.%s.po\n", filename, "dump");
    if (!file) return;
    static char escaped[PRVM_PO_STRING];
    // A ".po" file may name each text once; globals with the same text
    // share its translation anyway.
    VmPoTable* seen = static_cast<VmPoTable*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(VmPoTable)));
    for (int i = 0; i < prog->progs.numglobaldefs; i++) {
      const ProgsDef* def = &prog->globaldefs[i];
      if (!PRVM_Translatable(def)) continue;
      const char* text = PRVM_GetString(prog->globals[def->ofs].i);
      if (PRVM_PoLookup(seen, text)) continue;
      VmPoEntry* entry = static_cast<VmPoEntry*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(VmPoEntry)));
      entry->key = Mem_DupString(Mem_TemporaryPool, text);
      // The value is not used here, but it has to be a block of its own because PRVM_FreePoTable
      // frees it.
      entry->value = Mem_DupString(Mem_TemporaryPool, "");
      int chain = Crc16_Block(reinterpret_cast<const unsigned char*>(text), strlen(text)) & (PRVM_PO_CHAINS - 1);
      entry->next = seen->chains[chain];
      seen->chains[chain] = entry;
      PRVM_EscapePoString(escaped, text, sizeof(escaped));
      FS_PutString(file, "msgid \"");
      FS_PutString(file, escaped);
      FS_PutString(file, "\"\nmsgstr \"\"\n\n");
    }
    PRVM_FreePoTable(seen);
    FS_CloseFile(file);
    return;
  }
  // The table goes in the program's pool and is not freed at the end: PRVM_SetEngineString keeps
  // pointers to its values, and the changed globals read them through those.
  VmPoTable* table = PRVM_LoadPoFile(poname, prog->progs_mempool);
  if (!table) return;
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    const ProgsDef* def = &prog->globaldefs[i];
    if (!PRVM_Translatable(def)) continue;
    const char* translation = PRVM_PoLookup(table, PRVM_GetString(prog->globals[def->ofs].i));
    // Only the global's handle changes; the original text in the string block is left as it is.
    if (translation) prog->globals[def->ofs].i = PRVM_SetEngineString(translation);
  }
}
