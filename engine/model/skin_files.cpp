// Skin files of the mesh loaders: "<model>_<n>.skin" texts that name, per
// mesh, the shader a skin draws it with ("mesh,shader" or "replace mesh
// shader" lines; "tag_" lines are ignored).
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model_animated.h"

// Reads the numbered skin texts of the model in loading_model, which must be set before the call,
// into a linked list of files, each with its own list of mesh and shader pairs. Mod_LoadSkinFiles
// loads one text at a time, ParseText cuts it into lines of words, and ParseLine judges each line
// and hands the good ones to AddItem. A bad line is reported and skipped, so the rest of its file
// still counts. Mod_FreeSkinFiles gives the whole list back.
enum : int { SKINFILE_MAX_WORDS = 10, SKINFILE_MAX_FILES = 256, SKINFILE_WORD_SIZE = 128 };

static void AddItem(SkinFile* file, const char* name, const char* replacement) {
  SkinFileItem* item = static_cast<SkinFileItem*>(MEM_ALLOC(loading_model->memory_pool, sizeof(SkinFileItem)));
  if (!item) return;
  Text_Snprintf(item->name, sizeof(item->name), "%s", name);
  Text_Snprintf(item->replacement, sizeof(item->replacement), "%s", replacement);
  // Prepending leaves the items in reverse file order, so a walk from the head meets the last line
  // for a mesh first.
  item->next = file->items;
  file->items = item;
  if (developer_loading.integer)
    Con_PrintFormat("Mod_LoadSkinFiles: parsed mesh \"%s\" shader replacement \"%s\"\n", item->name,
                    item->replacement);
}

static void ParseLine(SkinFile* file, int number, int line, char words[][SKINFILE_WORD_SIZE], int count) {
  const char* model = loading_model->name;
  if (count == 0) return;
  // The count runs past the words stored, so 11 here means ten words were kept and one dropped.
  if (count > SKINFILE_MAX_WORDS) {
    Con_PrintFormat("Mod_LoadSkinFiles: parsing error in file \"%s_%i.skin\" on line #%i: line with too many "
                    "statements, skipping\n", model, number, line);
    return;
  }
  if (!strcmp(words[0], "replace")) {
    if (count == 3)
      AddItem(file, words[1], words[2]);
    else
      Con_PrintFormat("Mod_LoadSkinFiles: parsing error in file \"%s_%i.skin\" on line #%i: wrong number of "
                      "parameters to command \"%s\", see documentation in NF_GFX_SKINFILES extension in "
                      "nfextensions.mc\n", model, number, line, words[0]);
    return;
  }
  // A lone "tag_" word fails this test and is reported below.
  if (count >= 2 && !strncmp(words[0], "tag_", 4)) return;
  if (count == 1 || strcmp(words[1], ",") != 0) {
    Con_PrintFormat("Mod_LoadSkinFiles: parsing error in file \"%s_%i.skin\" on line #%i: does not look like "
                    "tag or mesh definition, or replace command, see documentation in NF_GFX_SKINFILES "
                    "extension in nfextensions.mc\n", model, number, line);
    return;
  }
  // "mesh ," alone names no shader: an empty replacement.
  AddItem(file, words[0], count >= 3 ? words[2] : "");
}

static void ParseText(SkinFile* file, int number, const char* text) {
  char words[SKINFILE_MAX_WORDS][SKINFILE_WORD_SIZE];
  int count = 0, line = 0;
  for (;;) {
    bool more = Parse_TokenScript(&text, true) != 0;
    // The end of the text closes a line just as a newline does, so a last line without one is
    // still parsed.
    if (!more || !strcmp(Parse_TokenBuffer, "\n")) {
      ParseLine(file, number, line, words, count);
      count = 0;
      line++;
      if (!more) return;
      continue;
    }
    if (count < SKINFILE_MAX_WORDS) Text_Snprintf(words[count], SKINFILE_WORD_SIZE, "%s", Parse_TokenBuffer);
    count++;
  }
}

SkinFile* Mod_LoadSkinFiles() {
  Model* model = loading_model;
  SkinFile* first = nullptr;
  // Points at the next field to fill, which keeps the files in number order without a special case
  // for the first.
  SkinFile** link = &first;
  int files = 0;
  for (int n = 0; n < SKINFILE_MAX_FILES; n++) {
    char path[MODEL_NAME_SIZE + 16];
    if (Text_Snprintf(path, sizeof(path), "%s_%i.skin", model->name, n) < 0) break;
    unsigned char* text = FS_LoadFile(path, Mem_TemporaryPool, true, nullptr);
    // The first number that fails to load ends the search: with _0, _1 and _3 present, only two
    // skins load.
    if (!text) break;
    // Neither next nor items is set here, so the walks that end on null rely on zeroed memory from
    // the allocator.
    SkinFile* file = static_cast<SkinFile*>(MEM_ALLOC(model->memory_pool, sizeof(SkinFile)));
    if (!file) {
      MEM_FREE(text);
      break;
    }
    *link = file;
    link = &file->next;
    ParseText(file, n, reinterpret_cast<const char*>(text));
    MEM_FREE(text);
    files++;
  }
  // Without skin files the model keeps the skin count it already had.
  if (files) model->skin_count = files;
  return first;
}

void Mod_FreeSkinFiles(SkinFile* skinfile) {
  while (skinfile) {
    SkinFile* next = skinfile->next;
    for (SkinFileItem* item = skinfile->items; item;) {
      SkinFileItem* nextitem = item->next;
      MEM_FREE(item);
      item = nextitem;
    }
    MEM_FREE(skinfile);
    skinfile = next;
  }
}
