// Console input: the console's own commands and the tab completion of the
// console edit line and the chat line.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filematch.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/text.h"

// Implements the console's own commands and completes the word at the cursor in the console edit
// line and the chat line. Con_TabComplete first tries map or file names for the word right after a
// command, then commands, variables, aliases and player names together, extending the word as far
// as the candidates agree. Both completions get player names from Con_CountNickMatches, which
// refills the shared con_nicks table, so its results hold only until the next count. Text behind
// the cursor is saved before the line is changed and put back afterwards.
enum : int { CON_COMPLETION_NAME = 128, CON_SAVED_TAIL = 512, CON_MAX_NICKS = 256 };

// ---- console commands ----

void Con_ToggleConsole_f() {
  // Hiding the stored lines after the switch keeps text already seen in the console from showing
  // again as notify lines.
  core_asks_client.toggle_console();
  Con_HideNotify();
}

void Con_MessageMode_f() { core_asks_client.start_chat(0, ""); }
void Con_MessageMode2_f() { core_asks_client.start_chat(1, ""); }

// Mode -1 asks for a command line instead of chat, where 0 and 1 stand for everyone and the team.
// Given words are prefilled with a space behind them, so typing continues with the next word.
void Con_CommandMode_f() {
  static char text[CMD_MAXLINE];
  if (Cmd_ArgCount() > 1) Text_Snprintf(text, sizeof(text), "%s ", Cmd_ArgText());
  core_asks_client.start_chat(-1, Cmd_ArgCount() > 1 ? text : nullptr);
}

void Con_Maps_f() {
  if (Cmd_ArgCount() > 2) {
    Con_PrintText("usage: maps [mapnameprefix]\n");
    return;
  }
  // Only the printed list matters here, so no buffer is passed and the result is ignored.
  Con_ListMaps(Cmd_ArgCount() == 2 ? Cmd_ArgAt(1) : "", nullptr, 0);
}

void Con_ConDump_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: condump <filename>\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  VFile* file = core_asks_fs.open_real(name, "w", false);
  if (!file) {
    Con_PrintFormat("condump: unable to write file \"%s\"\n", name);
    return;
  }
  for (int i = 0; i < con_lines.lines_count; i++) {
    const ConLine& line = ConLines_At(&con_lines, i);
    core_asks_fs.write(file, line.start, line.len);
    // Con_PutText drops the line feeds when it stores lines, so each needs one here. Color codes
    // are written as stored.
    core_asks_fs.write(file, "\n", 1);
  }
  core_asks_fs.close(file);
}

// ---- map listing ----

// The message of the first entity of an entity text, if it has one.
static void Con_ReadMapMessage(const char* entities, char* description, size_t size) {
  const char* data = entities;
  while (Parse_TokenSimple(&data, false, false)) {
    if (!strcmp(Parse_TokenBuffer, "{")) continue;
    if (!strcmp(Parse_TokenBuffer, "}")) break;
    const char* k = Parse_TokenBuffer;
    while (*k == ' ' || *k == '\t' || *k == '\r' || *k == '\n') k++;
    char key[64];
    size_t n = 0;
    while (k[n] && !isspace(static_cast<unsigned char>(k[n])) && n < sizeof(key) - 1) n++;
    // The key must be copied out first, because reading the value overwrites Parse_TokenBuffer. It
    // is trimmed of white space and cut to 63 bytes.
    memcpy(key, k, n);
    key[n] = 0;
    if (!Parse_TokenSimple(&data, false, false)) break;
    if (developer_extra.integer) Con_PrintfMasked(CON_MASK_DEVELOPER, "key: %s %s\n", key, Parse_TokenBuffer);
    if (!strcmp(key, "message")) {
      Text_Snprintf(description, size, "%s", Parse_TokenBuffer);
      break;
    }
  }
}

// The map file's name without the extension of its last path component.
static void Con_CopyWithoutExtension(const char* in, char* out, size_t outsize) {
  const char* last = in;
  for (const char* p = in; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') last = p + 1;
  // Searching from the last component leaves dots in directory names alone: "maps/a.b/c" stays
  // whole, while "maps/e1.bsp" becomes "maps/e1".
  const char* dot = strrchr(last, '.');
  size_t len = dot ? static_cast<size_t>(dot - in) : strlen(in);
  if (len > outsize - 1) len = outsize - 1;
  // memmove allows in and out to be the same buffer.
  memmove(out, in, len);
  out[len] = 0;
}

// The entity lump of a map file, or null when the lump lies outside the file.
static char* Con_LoadEntityLump(VFile* file, int32_t offset, int32_t length) {
  int64_t filelength = core_asks_fs.length(file);
  // The sum is made in 64 bits, since two large 32-bit values from the file could overflow. A lump
  // of 9 bytes or less counts as having no entities.
  if (offset < 0 || length <= 9 || static_cast<int64_t>(offset) + length > filelength) return nullptr;
  char* text = static_cast<char*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(length) + 1));
  if (!text) return nullptr;
  // A short read counts as a failure, so the caller never parses a partly filled buffer. On
  // success the caller frees the text.
  if (core_asks_fs.seek(file, offset, SEEK_SET) != 0 || core_asks_fs.read(file, text, length) != length) {
    MEM_FREE(text);
    return nullptr;
  }
  text[length] = 0;
  return text;
}

// Prints one map line: name, format label and the map's message.
static void Con_DescribeMap(const char* filename, const char* mapname) {
  char description[1024] = "^1**ERROR**^7";
  unsigned char header[1024] = {};
  int32_t version = 0;
  int32_t lumpoffset = 0, lumplength = 0;
  bool haslump = false;
  VFile* file = core_asks_fs.open_virtual(filename, true);
  if (file) core_asks_fs.read(file, header, sizeof(header));
  if (!memcmp(header, "KBSP", 4)) {
    // With the KBSP tag the version follows at byte 4 and the first lump's offset and length at 8
    // and 12; without it, they sit four bytes earlier. The lump is used only for the versions
    // listed.
    version = Bytes_LittleLong(header + 4);
    if (version == 46 || version == 38) {
      lumpoffset = Bytes_LittleLong(header + 8);
      lumplength = Bytes_LittleLong(header + 12);
      haslump = true;
    }
  } else {
    version = Bytes_LittleLong(header);
    if (version == 29 || version == 30) {
      lumpoffset = Bytes_LittleLong(header + 4);
      lumplength = Bytes_LittleLong(header + 8);
      haslump = true;
    } else {
      version = 0;
    }
  }

  char entname[CON_COMPLETION_NAME];
  // Four bytes are held back for the extension: at most 123 characters, 4 for ".ent" and the
  // terminator fill the 128.
  Con_CopyWithoutExtension(filename, entname, sizeof(entname) - 4);
  strcat(entname, ".ent");
  char* entities = reinterpret_cast<char*>(core_asks_fs.load(entname, Mem_TemporaryPool, true, nullptr));
  // An .ent file beside the map takes precedence; the map's own lump is read only when there is
  // none. The file therefore stays open until here.
  if (!entities && haslump && file) entities = Con_LoadEntityLump(file, lumpoffset, lumplength);
  if (file) core_asks_fs.close(file);
  if (entities) {
    Con_ReadMapMessage(entities, description, sizeof(description));
    MEM_FREE(entities);
  }

  const char* label = version == 29 ? "M1" : version == 30 ? "HL" : version == 38 ? "M2" : version == 46 ? "M3" : "??";
  Con_PrintFormat("%16s (%s) %s\n", mapname, label, description);
}

// "maps/name.bsp" without its directory and extension.
static void Con_MapNameOf(const char* filename, char* out, size_t size) {
  // Skips "maps/", which the search pattern in Con_ListMaps puts in front of every name:
  // "maps/e1m1.bsp" gives "e1m1".
  const char* name = filename + 5;
  size_t length = strlen(name);
  if (length >= 4 && !strcasecmp(name + length - 4, ".bsp")) length -= 4;
  if (length >= size) length = size - 1;
  memcpy(out, name, length);
  out[length] = 0;
}

// Completion and listing run from the console, never inside each other's
// buffers: their large buffers are static to keep them off the small stack.
int Con_ListMaps(const char* prefix, char* buffer, size_t size) {
  static char pattern[CMD_MAXLINE];
  Text_Snprintf(pattern, sizeof(pattern), "maps/%s*.bsp", prefix);
  FileSearch* search = core_asks_fs.search(pattern, true, true);
  if (!search) return 0;
  if (search->numfilenames > 1) Con_PrintFormat("^1 %i maps found :\n", search->numfilenames);

  // The names agree with the prefix only ignoring case; they are compared
  // exactly from the prefix's end on.
  size_t typed = strlen(prefix);
  char first[CON_COMPLETION_NAME] = "";
  size_t shortest = SIZE_MAX;
  size_t common = 0;  // every map name equals the first up to here
  for (int i = 0; i < search->numfilenames; i++) {
    char mapname[CON_COMPLETION_NAME];
    Con_MapNameOf(search->filenames[i], mapname, sizeof(mapname));
    Con_DescribeMap(search->filenames[i], mapname);
    size_t length = strlen(mapname);
    if (length < shortest) shortest = length;
    if (i == 0) {
      strcpy(first, mapname);
      common = length;
    } else {
      // Starts behind the typed part, where upper and lower case may differ between the names, and
      // can only shrink the common length.
      size_t k = typed;
      while (k < common && first[k] == mapname[k]) k++;
      common = k;
    }
  }
  Con_PrintText("\n");
  core_asks_fs.free_search(search);

  if (typed >= shortest || common <= typed) return 0;
  // The buffer is written only when 1 is returned; a caller must not read it after 0.
  if (buffer && size) {
    size_t n = common < size - 1 ? common : size - 1;
    memcpy(buffer, first, n);
    buffer[n] = 0;
  }
  return 1;
}

// ---- player names ----

struct NickMatch {
  // The name as the player has it, color codes included, for the final insertion; the cleaned form
  // serves matching and the common text.
  char name[64];
  char cleaned[64];
  int offset;  // word start minus match start
};

// Filled by Con_CountNickMatches; players beyond the table's size are not counted.
static NickMatch con_nicks[CON_MAX_NICKS];
static int con_nickcount;
static int con_nickstart;  // match start of the first counted player

static int Con_NickFlags() { return con_nickcompletion_flags.integer; }

static void Con_CleanName(const char* name, char* out, size_t size) {
  Text_StripColorCodes(name, 0, out, size, false);
  for (char* p = out; *p; p++) *p = static_cast<char>(Con_AsciiOf(static_cast<unsigned char>(*p)));
}

// The test for zero is needed because strchr also finds the terminator.
static bool Con_IsSeparator(char c) { return c && strchr(" \"';", c); }

// Compares typed text with the beginning of a cleaned name as the flags say.
static bool Con_NickMatches(const char* typed, int length, const char* name, int flags) {
  // With neither skipping flag the text must equal the beginning of the name, ignoring case.
  if (!(flags & (8 | 16))) return strncasecmp(typed, name, static_cast<size_t>(length)) == 0;
  int j = 0;
  for (int i = 0; i < length;) {
    unsigned char t = static_cast<unsigned char>(typed[i]);
    unsigned char c = static_cast<unsigned char>(name[j]);
    if (!c) return false;
    if (tolower(t) == tolower(c)) {
      i++;
      j++;
      continue;
    }
    // Only characters of the name are skipped, never typed ones. With flag 8 "foo" matches
    // "[f]oo"; a space in the name is passed over only when flag 16 is set.
    bool skippable = (flags & 8) ? (!isalnum(c) && (c != ' ' || (flags & 16))) : c == ' ';
    if (!skippable) return false;
    j++;
  }
  return true;
}

// Counts the players whose cleaned name matches text ending at the cursor;
// linestart is where the line's text begins, wordstart the completed word.
static int Con_CountNickMatches(const char* line, int linestart, int wordstart, int cursor) {
  con_nickcount = 0;
  con_nickstart = cursor;
  int flags = Con_NickFlags();
  for (int slot = 0, slots = core_asks_client.player_slots(); slot < slots; slot++) {
    const char* name = core_asks_client.player_name(slot);
    if (!name[0]) continue;
    char cleaned[64];
    Con_CleanName(name, cleaned, sizeof(cleaned));
    if (!cleaned[0]) continue;
    int best = -1;
    // Walks from the cursor to the line start and lets earlier starts overwrite later ones, so the
    // longest match wins and names with spaces work. In "hi big bo" with player "Big Bob" the
    // match starts at 3 although the last word starts at 7, which gives an offset of 4.
    for (int p = cursor - 1; p >= linestart; p--) {
      // A match may start at the line start, behind a separator, or right behind a color code such
      // as "^1".
      bool start = p == linestart || Con_IsSeparator(line[p - 1]) ||
                   (p - linestart >= 2 && line[p - 2] == '^' && isdigit(static_cast<unsigned char>(line[p - 1])));
      if (start && Con_NickMatches(line + p, cursor - p, cleaned, flags)) best = p;
    }
    if (best < 0 || con_nickcount >= CON_MAX_NICKS) continue;
    NickMatch* match = &con_nicks[con_nickcount];
    Text_Snprintf(match->name, sizeof(match->name), "%s", name);
    strcpy(match->cleaned, cleaned);
    match->offset = wordstart - best;
    if (con_nickcount == 0) con_nickstart = best;
    con_nickcount++;
  }
  return con_nickcount;
}

// Copies the letters and digits of a name (and its spaces unless bit 16 is
// set), or with bit 16 alone everything but its spaces.
static void Con_ReduceName(const char* name, char* out, int flags) {
  // The result is never longer than the name, so a buffer of the name's size is enough.
  for (; *name; name++) {
    unsigned char c = static_cast<unsigned char>(*name);
    bool keep = (flags & 8) ? (isalnum(c) || (c == ' ' && !(flags & 16))) : c != ' ';
    if (keep) *out++ = static_cast<char>(c);
  }
  *out = 0;
}

// The completion text shared by several matching players.
static void Con_CommonNickText(char* out, size_t size) {
  char common[64];
  // The common text keeps the first player's spelling, as the comparison ignores case.
  strcpy(common, con_nicks[0].cleaned);
  for (int i = 1; i < con_nickcount; i++) {
    size_t k = 0;
    while (common[k] && tolower(static_cast<unsigned char>(common[k])) ==
                            tolower(static_cast<unsigned char>(con_nicks[i].cleaned[k])))
      k++;
    common[k] = 0;
  }
  int flags = Con_NickFlags();
  // When punctuation or spaces may be skipped, names can agree although their raw text does not.
  // "[x]ann" and "xandy" share nothing as written, but with flag 8 they reduce to "xann" and
  // "xandy" and share "xan", which still matches both when typed.
  if (flags & (8 | 16)) {
    char reduced[64];
    Con_ReduceName(con_nicks[0].cleaned, reduced, flags);
    for (int i = 1; i < con_nickcount; i++) {
      char other[64];
      Con_ReduceName(con_nicks[i].cleaned, other, flags);
      size_t k = 0;
      while (reduced[k] && tolower(static_cast<unsigned char>(reduced[k])) == tolower(static_cast<unsigned char>(other[k])))
        k++;
      reduced[k] = 0;
    }
    size_t kept = 0;
    for (const char* p = common; *p; p++)
      if (isalnum(static_cast<unsigned char>(*p)) || *p == ' ') kept++;
    // The reduced form is taken only when it completes more than the plain one, which keeps the
    // punctuation wherever possible.
    if (kept < strlen(reduced)) strcpy(common, reduced);
  }
  Text_Snprintf(out, size, "%s", common);
}

// Length of the colour code that starts at text, or 0.
static int Con_ColorCodeLength(const char* text) {
  if (text[0] != '^') return 0;
  // "^1" has length 2 and "^xf80" length 5. Each test runs only if the one before it passed, so a
  // short string is not read past its terminator.
  if (isdigit(static_cast<unsigned char>(text[1]))) return 2;
  if (text[1] == 'x' && isxdigit(static_cast<unsigned char>(text[2])) && isxdigit(static_cast<unsigned char>(text[3])) &&
      isxdigit(static_cast<unsigned char>(text[4])))
    return 5;
  return 0;
}

// After a completed name ending at *end: a closing quote and/or the colour
// in force before the name, as the flags say.
static void Con_AddLastColor(char* line, int linestart, int matchstart, int* end, int size) {
  int flags = Con_NickFlags();
  // Color 7 applies when no code comes before the name.
  char color[8] = "^7";
  for (int p = linestart; p < matchstart;) {
    // A doubled caret stands for a literal one; both are passed over so that "^^1" is not taken
    // for a color code.
    if (line[p] == '^' && line[p + 1] == '^') {
      p += 2;
      continue;
    }
    int n = Con_ColorCodeLength(line + p);
    if (n && p + n <= matchstart) {
      memcpy(color, line + p, static_cast<size_t>(n));
      color[n] = 0;
      p += n;
    } else {
      p++;
    }
  }
  char addition[16] = "";
  // A name typed right behind a quote gets the closing quote, and the color only with flag 4.
  if ((flags & 2) && matchstart > linestart && line[matchstart - 1] == '"') {
    strcpy(addition, "\"");
    if (flags & 4) strcat(addition, color);
  } else if (flags & (1 | 4)) {
    // A color code at the very end of the name would be overridden at once, so it is removed:
    // "Bob^2" in a line colored by ^1 becomes "Bob^1". The check against matchstart keeps this
    // inside the name.
    for (int n : {2, 5}) {
      if (*end - n >= matchstart && Con_ColorCodeLength(line + *end - n) == n) {
        *end -= n;
        break;
      }
    }
    strcpy(addition, color);
  }
  int length = static_cast<int>(strlen(addition));
  // Without room the addition is left out whole rather than cut in the middle of a code.
  if (*end + length >= size) return;
  memcpy(line + *end, addition, static_cast<size_t>(length));
  *end += length;
  line[*end] = 0;
}

// Returns the cursor unchanged when completion is off, the line is empty or no player matches. One
// match inserts the full name, color and a space; several are listed and only their common part is
// inserted.
int Con_CompleteNick(char* line, int cursor, int size) {
  if (!con_nickcompletion.integer || !line[0]) return cursor;
  int count = Con_CountNickMatches(line, 0, 0, cursor);
  if (!count) return cursor;
  static char tail[CMD_MAXLINE];
  // Saved before the name is written, which may overwrite the text behind the cursor.
  Text_Snprintf(tail, sizeof(tail), "%s", line + cursor);
  int start = con_nickstart;
  int end;
  if (count == 1) {
    int room = size - start - 3;
    int length = static_cast<int>(strlen(con_nicks[0].name));
    if (length > room) length = room > 0 ? room : 0;
    memcpy(line + start, con_nicks[0].name, static_cast<size_t>(length));
    end = start + length;
    line[end] = 0;
    // Passing size - 1 holds one byte back: the end is then at most size - 2, where the space
    // goes, and the terminator still fits at size - 1.
    Con_AddLastColor(line, 0, start, &end, size - 1);
    line[end++] = ' ';
    line[end] = 0;
  } else {
    Con_PrintFormat("\n%i possible nicks:\n", count);
    for (int i = 0; i < count; i++) Con_PrintFormat("%s\n", con_nicks[i].name);
    char common[64];
    Con_CommonNickText(common, sizeof(common));
    int length = static_cast<int>(strlen(common));
    // Leaves one byte for the terminator.
    if (start + length > size - 1) length = size - 1 - start;
    memcpy(line + start, common, static_cast<size_t>(length));
    end = start + length;
    line[end] = 0;
  }
  Text_Snprintf(line + end, static_cast<size_t>(size - end), "%s", tail);
  return end;
}

// ---- console edit line completion ----

// Replaces line[start, cursor) by the completion and puts the saved tail
// back behind it; returns the new cursor.
static int Con_ReplaceWord(ConsoleEditLine edit, int start, const char* completion, const char* tail) {
  // The tail has to be a copy outside the line, because writing the completion may destroy the
  // text it came from. Passing the cursor and an empty completion only puts the tail back.
  char* line = edit.text;
  int cursor = start + Text_Snprintf(line + start, edit.size - static_cast<size_t>(start), "%s", completion);
  // The end lies before the start only if the call returned a negative value; the cursor then goes
  // to the end of what the line holds.
  if (cursor < start) cursor = static_cast<int>(strlen(line));
  Text_Snprintf(line + cursor, edit.size - static_cast<size_t>(cursor), "%s", tail);
  return cursor;
}

static size_t Con_CommonPrefix(const char* a, const char* b) {
  size_t k = 0;
  while (a[k] && a[k] == b[k]) k++;
  return k;
}

// Files and directories for the word typed after a command with a
// completion pattern; false when nothing matched.
static bool Con_CompleteFileName(const char* word, const char* patterns, char* completion) {
  StringList files, dirs;
  StringList_Init(&files);
  StringList_Init(&dirs);
  size_t typed = strlen(word);
  const char* slash = strrchr(word, '/');
  int dirlength = slash ? static_cast<int>(slash - word + 1) : 0;

  const char* p = patterns;
  for (int pass = 0; pass < 2; pass++) {
    // Pass 0 collects files by each pattern word, pass 1 directories by "*".
    for (;;) {
      char pattern[CON_COMPLETION_NAME];
      if (pass == 0) {
        if (!Parse_TokenSimple(&p, false, false)) break;
        Text_Snprintf(pattern, sizeof(pattern), "%s", Parse_TokenBuffer);
      } else {
        strcpy(pattern, "*");
      }
      char search[CON_COMPLETION_NAME];
      if (strchr(pattern, '/'))
        Text_Snprintf(search, sizeof(search), "%s", pattern);
      else
        Text_Snprintf(search, sizeof(search), "%.*s%s", dirlength, word, pattern);
      FileSearch* found = core_asks_fs.search(search, true, true);
      for (int i = 0; found && i < found->numfilenames; i++) {
        const char* name = found->filenames[i];
        // This comparison is exact in upper and lower case.
        if (strncmp(name, word, typed)) continue;
        int kind = core_asks_fs.path_kind(name);
        if (pass == 0 && kind == 1) StringList_Add(&files, name);
        if (pass == 1 && kind == 2) StringList_Add(&dirs, name);
      }
      if (found) core_asks_fs.free_search(found);
      // Directories have just the one pattern, while pass 0 ends when its pattern words run out.
      if (pass == 1) break;
    }
  }

  bool completed = true;
  if (files.count == 0 && dirs.count == 1) {
    // The slash lets the next Tab go on inside the directory, while a single file gets a space
    // because the word is finished.
    Text_Snprintf(completion, CON_COMPLETION_NAME, "%s/", dirs.strings[0]);
  } else if (files.count == 1 && dirs.count == 0) {
    Text_Snprintf(completion, CON_COMPLETION_NAME, "%s ", files.strings[0]);
  } else if (files.count + dirs.count == 0) {
    completed = false;
  } else {
    // The shared length of the file names is taken from the first and last alone, which relies on
    // this order.
    StringList_Sort(&files);
    Con_PrintFormat("\n%i possible filenames\n", files.count + dirs.count);
    for (int i = 0; i < dirs.count; i++) Con_PrintFormat("%s/\n", dirs.strings[i]);
    for (int i = 0; i < files.count; i++) Con_PrintFormat("%s\n", files.strings[i]);
    size_t length = SIZE_MAX;
    const char* source;
    if (files.count) {
      length = Con_CommonPrefix(files.strings[0], files.strings[files.count - 1]);
      source = files.strings[0];
    } else {
      source = dirs.strings[0];
    }
    if (dirs.count) {
      size_t d = Con_CommonPrefix(dirs.strings[0], dirs.strings[dirs.count - 1]);
      if (d < length) length = d;
    }
    if (length > CON_COMPLETION_NAME - 1) length = CON_COMPLETION_NAME - 1;
    memcpy(completion, source, length);
    completion[length] = 0;
  }
  StringList_Free(&files);
  StringList_Free(&dirs);
  return completed;
}

static void Con_PrintCount(const char* kind, int count, const char* plural) {
  // The plural ending brings its own colon: 2 aliases print "2 possible aliases: ", a single one
  // "1 possible alias:".
  Con_PrintFormat("\n%i possible %s%s\n", count, kind, count > 1 ? plural : ":");
}

// Index 0 of the edit line holds the prompt, so words start at 1 and a cursor on the prompt
// completes nothing. Returns the new cursor, which is also stored through edit.cursor.
int Con_TabComplete() {
  ConsoleEditLine edit = core_asks_client.edit_line();
  if (!edit.text) return 0;
  char* line = edit.text;
  int cursor = *edit.cursor;
  int linelength = static_cast<int>(strlen(line));
  if (cursor > linelength) cursor = linelength;
  if (cursor < 1) return *edit.cursor;

  // The word begins behind the last separator before the cursor, or at 1 when there is none.
  int start = 1;
  for (int i = cursor - 1; i >= 1; i--) {
    if (Con_IsSeparator(line[i])) {
      start = i + 1;
      break;
    }
  }
  char tail[CON_SAVED_TAIL];
  Text_Snprintf(tail, sizeof(tail), "%s", line + cursor);
  // Ends the line at the cursor so that the steps below see only the text before it. The tail must
  // be saved by then, and each way out from here puts it back.
  line[cursor] = 0;
  static char word[CMD_MAXLINE];
  Text_Snprintf(word, sizeof(word), "%s", line + start);

  // The word after a command: maps, or files by the command's pattern.
  const char* space = strchr(line + 1, ' ');
  // True only for the word right after the command. In "]map e1" the space is at 4 and the word
  // starts at 5; later words go on to the general completion.
  if (space && start == space - line + 1) {
    char command[CON_COMPLETION_NAME];
    Text_Snprintf(command, sizeof(command), "%.*s", static_cast<int>(space - line - 1), line + 1);
    const char* pattern = Cvar_StringOf(Text_Format("con_completion_%s", command));
    bool haspattern = pattern && pattern[0];
    bool handled = false;
    char completion[CON_COMPLETION_NAME];
    bool completed = false;
    // A pattern with the value "map" makes any command complete map names.
    if (!strcasecmp(command, "map") || !strcasecmp(command, "changelevel") || (haspattern && !strcmp(pattern, "map"))) {
      handled = true;
      completed = Con_ListMaps(word, completion, sizeof(completion)) != 0;
    } else if (haspattern) {
      handled = true;
      completed = Con_CompleteFileName(word, pattern, completion);
    }
    // A command with names of its own ends here even without a match, so commands and variables
    // are not offered for its argument.
    if (handled) {
      *edit.cursor =
          completed ? Con_ReplaceWord(edit, start, completion, tail) : Con_ReplaceWord(edit, cursor, "", tail);
      return *edit.cursor;
    }
  }

  int commands = Cmd_CountCompletions(word);
  if (commands) {
    Con_PrintCount("command", commands, "s: ");
    Cmd_PrintCompletions(word);
  }
  int variables = Cvar_CountCompletions(word);
  if (variables) {
    Con_PrintCount("variable", variables, "s: ");
    Cvar_PrintCompletions(word);
  }
  int aliases = Cmd_CountAliasCompletions(word);
  if (aliases) {
    Con_PrintCount("alias", aliases, "es: ");
    Cmd_PrintAliasCompletions(word);
  }
  int nicks = 0;
  if (con_nickcompletion.integer) {
    int linestart = line[0] == ']' ? 1 : 0;
    // The match may begin before the completed word, so the search gets the start of the line as
    // well as the word's start.
    nicks = Con_CountNickMatches(line, linestart, start, cursor);
    if (nicks) {
      Con_PrintCount("nick", nicks, "s: ");
      for (int i = 0; i < nicks; i++) Con_PrintFormat("%s\n", con_nicks[i].name);
    }
  }
  if (commands + variables + aliases + nicks == 0) {
    *edit.cursor = Con_ReplaceWord(edit, cursor, "", tail);
    return *edit.cursor;
  }

  // Lists without matches stay null and are skipped below; the others are freed at the end.
  const char** lists[3] = {commands ? Cmd_CompletionList(word) : nullptr,
                           variables ? Cvar_CompletionList(word) : nullptr,
                           aliases ? Cmd_AliasCompletionList(word) : nullptr};
  char nicktext[64] = "";
  const char* reference = nullptr;
  // Any first entry will do as the reference, since the loop below keeps only what all lists share
  // with it. A player name, if one matches, takes precedence.
  for (const char** list : lists)
    if (list && list[0]) reference = list[0];
  if (nicks) {
    if (nicks == 1)
      strcpy(nicktext, con_nicks[0].cleaned);
    else
      Con_CommonNickText(nicktext, sizeof(nicktext));
    // Leaves out the part of the name typed in earlier words. For "big bo" and "Big Bob" the
    // offset 4 makes the reference "Bob", in line with the word "bo".
    int skip = con_nicks[0].offset;
    int nicklength = static_cast<int>(strlen(nicktext));
    reference = nicktext + (skip < 0 ? 0 : skip > nicklength ? nicklength : skip);
  }
  if (!reference) reference = word;

  // Starts behind the typed word and grows while every list entry has the reference's character
  // there. With "toggleconsole" and "togglemenu" as candidates, "tog" grows to "toggle". An entry
  // that ends earlier stops it through its terminator.
  size_t common = strlen(word);
  for (;;) {
    char c = reference[common];
    if (!c) break;
    bool shared = true;
    for (const char** list : lists)
      for (int i = 0; list && list[i] && shared; i++)
        if (list[i][common] != c) shared = false;
    if (!shared) break;
    common++;
  }
  size_t room = static_cast<size_t>(static_cast<int>(edit.size) - 1 - start);
  if (common > room) common = room;
  // Overwrites the typed letters too, so the word takes on the reference's upper and lower case.
  memcpy(line + start, reference, common);
  cursor = start + static_cast<int>(common);
  line[cursor] = 0;

  const int linesize = static_cast<int>(edit.size);
  // Exactly one candidate of any kind finishes the word with a space, provided that the space and
  // the terminator still fit.
  if (commands + variables + aliases + nicks == 1 && cursor < linesize - 1) {
    if (nicks) {
      int matchstart = con_nickstart;
      int length = static_cast<int>(strlen(con_nicks[0].name));
      int limit = linesize - 3 - start;
      if (length > limit) length = limit;
      // Rewrites the name from the start of its match, not of the word, and with its color codes,
      // which the cleaned text copied above lacks.
      memcpy(line + matchstart, con_nicks[0].name, static_cast<size_t>(length));
      cursor = matchstart + length;
      line[cursor] = 0;
      if (cursor <= linesize - 5) Con_AddLastColor(line, line[0] == ']' ? 1 : 0, matchstart, &cursor, linesize - 1);
    }
    line[cursor++] = ' ';
    line[cursor] = 0;
  }

  // The reference may point into one of these lists, so they are freed only after it has been
  // copied into the line.
  for (const char** list : lists)
    if (list) MEM_FREE(list);
  *edit.cursor = Con_ReplaceWord(edit, cursor, "", tail);
  return *edit.cursor;
}
