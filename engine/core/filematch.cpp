// Wildcard matching ('*' and '?', never across separator characters) and
// the growable string list filled by directory listings and searches.
#include "core/filematch.h"

#include <dirent.h>
#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include "core/mem.h"
#include "core/text.h"

enum : int { STRINGLIST_GROWTH = 4096, LISTDIR_PATH_SIZE = 1024 };

static char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The text is read once, keeping for every pattern position whether the text
// so far can have led there, instead of backtracking over each '*': the work
// is pattern length times text length and nothing recurses, so a typed or
// received pattern full of stars cannot freeze the engine or run it out of
// stack. Bits per pattern position: reached after this character, or (while
// stepping) entered from the element before or kept by a '*' that took it.
enum : unsigned char { MATCH_REACHED = 1, MATCH_ENTERED = 2, MATCH_STAYING = 4 };

int Match_Pattern(const char* text, const char* pattern, bool caseinsensitive, const char* separators,
                  bool atleastone) {
  if (!separators) separators = "";
  // A plain start needs no state: compare it directly.
  for (; *pattern && *pattern != '*' && *pattern != '?'; text++, pattern++)
    if (*text != *pattern && !(caseinsensitive && FoldAscii(*text) == FoldAscii(*pattern))) return 0;
  uint32_t separatorbits[8] = {};
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(separators); *p; p++)
    separatorbits[*p >> 5] |= 1u << (*p & 31);
  auto separator = [&separatorbits](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (separatorbits[u >> 5] >> (u & 31)) & 1;
  };
  size_t length = strlen(pattern);
  unsigned char small[256];
  std::vector<unsigned char> large;
  unsigned char* states = small;
  if (length + 1 > sizeof(small)) {
    large.resize(length + 1);
    states = large.data();
  }
  memset(states, 0, length + 1);
  states[0] = MATCH_ENTERED;
  // Only positions first to last can be set; most patterns keep few alive.
  size_t first = 0, last = 0;
  for (const char* t = text;; t++) {
    // Settle the positions at this point of the text. A '*' may always end
    // at once (its follower is entered too), but with the at-least-one flag
    // it is only entered before a character that is no separator.
    bool startblocked = atleastone && (!*t || separator(*t));
    size_t settledfirst = length + 1, settledlast = 0;
    for (size_t j = first; j <= last; j++) {
      unsigned char s = states[j];
      bool reached = (s & MATCH_STAYING) || ((s & MATCH_ENTERED) && !(pattern[j] == '*' && startblocked));
      states[j] = reached ? MATCH_REACHED : 0;
      if (!reached) continue;
      if (settledfirst > length) settledfirst = j;
      settledlast = j;
      if (pattern[j] == '*') {
        states[j + 1] |= MATCH_ENTERED;
        if (last < j + 1) last = j + 1;
      }
    }
    if (!*t) return (states[length] & MATCH_REACHED) ? 1 : 0;
    if (settledfirst > length) return 0;
    first = settledfirst;
    last = settledlast;
    // Step over the character, from the last position down so that each
    // position is read before the one below it writes there.
    char c = *t;
    bool atseparator = separator(c);
    for (size_t j = last + 1; j-- > first;) {
      bool reached = states[j] & MATCH_REACHED;
      states[j] = 0;
      if (!reached || j == length) continue;
      char p = pattern[j];
      if (p == '*') {
        if (!atseparator) states[j] = MATCH_STAYING;  // a '*' never crosses a separator
      } else if (p == '?') {
        if (!atseparator) states[j + 1] |= MATCH_ENTERED;
      } else if (c == p || (caseinsensitive && FoldAscii(c) == FoldAscii(p))) {
        states[j + 1] |= MATCH_ENTERED;
      }
    }
    if (last < length) last++;
  }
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

// Stable, so names that differ only in case keep the order they came in.
void StringList_Sort(StringList* list) {
  std::stable_sort(list->strings, list->strings + list->count,
                   [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
}

void StringList_SortUnique(StringList* list) {
  StringList_Sort(list);
  int kept = 0;
  for (int i = 0; i < list->count; i++) {
    if (kept && !strcmp(list->strings[kept - 1], list->strings[i])) {
      Mem_Free(list->strings[i], "filematch", __LINE__);
      continue;
    }
    list->strings[kept++] = list->strings[i];
  }
  list->count = kept;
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
