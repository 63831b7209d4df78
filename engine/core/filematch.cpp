// Wildcard matching ('*' and '?', never across separator characters) and
// the growable string list filled by directory listings and searches.
#include "core/filematch.h"

#include <dirent.h>
#include <strings.h>
#include <cstring>
#include "core/mem.h"
#include "core/text.h"

enum : int { STRINGLIST_GROWTH = 4096, LISTDIR_PATH_SIZE = 1024 };

static bool IsSeparator(char c, const char* separators) { return c && strchr(separators, c) != nullptr; }

static char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

int Match_Pattern(const char* text, const char* pattern, bool caseinsensitive, const char* separators,
                  bool atleastone) {
  if (!separators) separators = "";
  while (*pattern) {
    if (*pattern == '?') {
      if (!*text || IsSeparator(*text, separators)) return 0;
      text++;
      pattern++;
    } else if (*pattern == '*') {
      pattern++;
      if (atleastone && (!*text || IsSeparator(*text, separators))) return 0;
      for (; *text && !IsSeparator(*text, separators); text++)
        if (Match_Pattern(text, pattern, caseinsensitive, separators, atleastone)) return 1;
      // The '*' ends here, before a separator or at the end of the text.
    } else {
      if (*text != *pattern && !(caseinsensitive && FoldAscii(*text) == FoldAscii(*pattern))) return 0;
      text++;
      pattern++;
    }
  }
  return *text == '\0';
}

int Match_PathPattern(const char* text, const char* pattern, bool caseinsensitive) {
  return Match_Pattern(text, pattern, caseinsensitive, "/\\:", false);
}

void StringList_Init(StringList* list) {
  list->capacity = 0;
  list->count = 0;
  list->strings = nullptr;
}

void StringList_Add(StringList* list, const char* text) {
  if (list->count >= list->capacity) {
    int capacity = list->capacity + STRINGLIST_GROWTH;
    char** strings = static_cast<char**>(
        Mem_Alloc(Mem_ZonePool, nullptr, sizeof(char*) * static_cast<size_t>(capacity), 16, "filematch", __LINE__));
    if (list->count) memcpy(strings, list->strings, sizeof(char*) * static_cast<size_t>(list->count));
    if (list->strings) Mem_Free(list->strings, "filematch", __LINE__);
    list->strings = strings;
    list->capacity = capacity;
  }
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(Mem_Alloc(Mem_ZonePool, nullptr, length, 16, "filematch", __LINE__));
  memcpy(copy, text, length);
  list->strings[list->count++] = copy;
}

void StringList_Free(StringList* list) {
  for (int i = 0; i < list->count; i++) Mem_Free(list->strings[i], "filematch", __LINE__);
  if (list->strings) Mem_Free(list->strings, "filematch", __LINE__);
  StringList_Init(list);
}

void StringList_Sort(StringList* list) {
  for (int i = 0; i + 1 < list->count; i++)
    for (int j = i + 1; j < list->count; j++)
      if (strcasecmp(list->strings[i], list->strings[j]) > 0) {
        char* swap = list->strings[i];
        list->strings[i] = list->strings[j];
        list->strings[j] = swap;
      }
}

void StringList_ListDirectory(StringList* list, const char* basepath, const char* path) {
  char full[LISTDIR_PATH_SIZE];
  Text_Snprintf(full, sizeof(full), "%s%s", basepath, path);
  DIR* dir = opendir(full);
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    char name[LISTDIR_PATH_SIZE];
    Text_Snprintf(name, sizeof(name), "%s%s", path, entry->d_name);
    StringList_Add(list, name);
  }
  closedir(dir);
}
