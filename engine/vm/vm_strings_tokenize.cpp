// The tokenizing builtins and their one token table for the whole program:
// word tokenizers over the script and console token readers, the separator
// tokenizer, and the accessors of tokens and their offsets in the copied
// source text. Whichever instance tokenized last owns the table.
#include <cstdint>
#include <cstring>

#include "core/text.h"
#include "vm/prvm_local.h"
#include "vm/vm_strings.h"

namespace {

enum : int { TEXT_SIZE = VM_STRING_MAX + 1, MAX_SEPARATORS = 7 };

struct TokenTable {
  char source[TEXT_SIZE];
  int count;
  int32_t tokens[VM_TOKENS_MAX];
  int32_t starts[VM_TOKENS_MAX];
  int32_t ends[VM_TOKENS_MAX];
};

TokenTable vm_tokens;

}  // namespace

static void VM_CopySource(const char* text) {
  size_t length = strlen(text);
  if (length > VM_STRING_MAX) length = VM_STRING_MAX;
  memcpy(vm_tokens.source, text, length);
  vm_tokens.source[length] = 0;
  vm_tokens.count = 0;
}

static bool VM_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using TokenReader = bool (*)(const char** text);
static bool VM_ReadScriptToken(const char** text) { return Parse_TokenVM(text, false) != 0; }
static bool VM_ReadConsoleToken(const char** text) { return Parse_TokenConsole(text) != 0; }

static void VM_TokenizeWords(TokenReader reader) {
  VM_CopySource(PRVM_G_STRING(OFS_PARM0));
  const char* p = vm_tokens.source;
  while (vm_tokens.count < VM_TOKENS_MAX) {
    while (VM_IsBlank(*p)) p++;
    int32_t start = static_cast<int32_t>(p - vm_tokens.source);
    if (!reader(&p) || !p) break;
    int n = vm_tokens.count++;
    vm_tokens.starts[n] = start;
    vm_tokens.ends[n] = static_cast<int32_t>(p - vm_tokens.source);
    vm_tokens.tokens[n] = PRVM_SetTempString(Parse_TokenBuffer);
  }
  prvm_current->globals[OFS_RETURN].f = static_cast<float>(vm_tokens.count);
}

void VM_tokenize() {
  VM_CheckParmCount(1, 1, "VM_tokenize");
  VM_TokenizeWords(VM_ReadScriptToken);
}

void VM_tokenizeconsolestyle() {
  VM_CheckParmCount(1, 1, "VM_tokenize");
  VM_TokenizeWords(VM_ReadConsoleToken);
}

void VM_tokenizebyseparator() {
  // Separators are copied first: making the token strings may move the
  // temporary texts the arguments point into.
  static char separators[MAX_SEPARATORS][TEXT_SIZE];
  static char text[TEXT_SIZE];
  size_t lengths[MAX_SEPARATORS];
  static int32_t textbegins[VM_TOKENS_MAX];
  VM_CheckParmCount(2, 8, "VM_tokenizebyseparator");
  VM_CopySource(PRVM_G_STRING(OFS_PARM0));
  int numseparators = 0;
  for (int i = 1; i < prvm_current->argc && i < PRVM_MAX_PARMS; i++) {
    const char* s = PRVM_G_STRING(PRVM_ParmOffset(i));
    size_t length = strlen(s);
    // One longer than the source can never match.
    if (!length || length > VM_STRING_MAX) continue;
    memcpy(separators[numseparators], s, length + 1);
    lengths[numseparators++] = length;
  }
  // Token texts are gathered one after another, each terminated; j counts
  // the bytes used.
  const char* source = vm_tokens.source;
  size_t pos = 0, j = 0;
  int count = 0;
  while (count < VM_TOKENS_MAX) {
    size_t start = pos, endmark = pos, begin = j;
    while (source[pos]) {
      int k = 0;
      while (k < numseparators && strncmp(source + pos, separators[k], lengths[k])) k++;
      if (k < numseparators) {
        pos += lengths[k];
        break;
      }
      if (j < VM_STRING_MAX) text[j++] = source[pos];
      pos++;
      endmark = pos;
    }
    if (j >= TEXT_SIZE) break;
    text[j++] = 0;
    vm_tokens.starts[count] = static_cast<int32_t>(start);
    vm_tokens.ends[count] = static_cast<int32_t>(endmark);
    textbegins[count] = static_cast<int32_t>(begin);
    count++;
    if (!source[pos]) break;
  }
  for (int n = 0; n < count; n++) vm_tokens.tokens[n] = PRVM_SetTempString(text + textbegins[n]);
  vm_tokens.count = count;
  prvm_current->globals[OFS_RETURN].f = static_cast<float>(count);
}

// Token index n of the accessor's argument (negative counts from the end),
// or -1 when out of range.
static int VM_TokenIndex() {
  int64_t n = PRVM_TruncToInt(PRVM_G_FLOAT(OFS_PARM0));
  if (n < 0) n += vm_tokens.count;
  return n >= 0 && n < vm_tokens.count ? static_cast<int>(n) : -1;
}

void VM_argv() {
  VM_CheckParmCount(1, 1, "VM_argv");
  int n = VM_TokenIndex();
  prvm_current->globals[OFS_RETURN].i = n >= 0 ? vm_tokens.tokens[n] : 0;
}

void VM_argvstartoffset() {
  VM_CheckParmCount(1, 1, "VM_argv");
  int n = VM_TokenIndex();
  prvm_current->globals[OFS_RETURN].f = n >= 0 ? static_cast<float>(vm_tokens.starts[n]) : -1.0f;
}

void VM_argvendoffset() {
  VM_CheckParmCount(1, 1, "VM_argv");
  int n = VM_TokenIndex();
  prvm_current->globals[OFS_RETURN].f = n >= 0 ? static_cast<float>(vm_tokens.ends[n]) : -1.0f;
}
