// Wildcard matching and growable string lists.
#pragma once

int Match_Pattern(const char* text, const char* pattern, bool caseinsensitive, const char* separators,
                  bool atleastone);
int Match_PathPattern(const char* text, const char* pattern, bool caseinsensitive);

struct StringList {
  int capacity;
  int count;
  char** strings;
};

void StringList_Init(StringList* list);
void StringList_Add(StringList* list, const char* text);
void StringList_Free(StringList* list);
void StringList_Sort(StringList* list);
// Sorts, then drops each entry equal to the one before it.
void StringList_SortUnique(StringList* list);
void StringList_ListDirectory(StringList* list, const char* basepath, const char* path);

// The names a file search found (the file system makes and frees it).
struct FileSearch {
  int numfilenames;
  char** filenames;
  char* filenamesbuffer;
};
