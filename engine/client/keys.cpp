// Key numbers and their names, the eight bindmaps of bound console text
// with their commands, and the binding lines of the configuration file.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"

// Translates between key numbers and names and keeps the text bound to each key in each bindmap.
// The console commands parse their words with Key_BindmapArg and Key_KeyArg, then change the table
// through Key_Bind, which owns the stored copies. Key_BindingFor reads the foreground bindmap and
// falls back to the background one. Key_SaveBindings writes the table as bind and in_bind
// commands, which restore it when run, so each name it writes must lead Key_KeyForName back to the
// same number.
struct KeyNameRow {
  const char* name;
  int key;
};

// The first row of a number gives its printed name.
static const KeyNameRow key_names[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127}, {"UPARROW", 128},
    {"DOWNARROW", 129}, {"LEFTARROW", 130}, {"RIGHTARROW", 131}, {"ALT", 132}, {"CTRL", 133}, {"SHIFT", 134},
    {"F1", 135}, {"F2", 136}, {"F3", 137}, {"F4", 138}, {"F5", 139}, {"F6", 140}, {"F7", 141}, {"F8", 142},
    {"F9", 143}, {"F10", 144}, {"F11", 145}, {"F12", 146}, {"INS", 147}, {"DEL", 148}, {"PGDN", 149}, {"PGUP", 150},
    {"HOME", 151}, {"END", 152}, {"PAUSE", 153}, {"NUMLOCK", 154}, {"CAPSLOCK", 155}, {"SCROLLOCK", 156},
    {"KP_INS", 157}, {"KP_0", 157}, {"KP_END", 158}, {"KP_1", 158}, {"KP_DOWNARROW", 159}, {"KP_2", 159},
    {"KP_PGDN", 160}, {"KP_3", 160}, {"KP_LEFTARROW", 161}, {"KP_4", 161}, {"KP_5", 162}, {"KP_RIGHTARROW", 163},
    {"KP_6", 163}, {"KP_HOME", 164}, {"KP_7", 164}, {"KP_UPARROW", 165}, {"KP_8", 165}, {"KP_PGUP", 166},
    {"KP_9", 166}, {"KP_DEL", 167}, {"KP_PERIOD", 167}, {"KP_SLASH", 168}, {"KP_DIVIDE", 168}, {"KP_MULTIPLY", 169},
    {"KP_MINUS", 170}, {"KP_PLUS", 171}, {"KP_ENTER", 172}, {"KP_EQUALS", 173}, {"PRINTSCREEN", 174}, {"MOUSE1", 512},
    {"MOUSE2", 513}, {"MOUSE3", 514}, {"MWHEELUP", 515}, {"MWHEELDOWN", 516}, {"MOUSE4", 517}, {"MOUSE5", 518},
    {"MOUSE6", 519}, {"MOUSE7", 520}, {"MOUSE8", 521}, {"MOUSE9", 522}, {"MOUSE10", 523}, {"MOUSE11", 524},
    {"MOUSE12", 525}, {"MOUSE13", 526}, {"MOUSE14", 527}, {"MOUSE15", 528}, {"MOUSE16", 529}, {"JOY1", 768},
    {"JOY2", 769}, {"JOY3", 770}, {"JOY4", 771}, {"JOY5", 772}, {"JOY6", 773}, {"JOY7", 774}, {"JOY8", 775},
    {"JOY9", 776}, {"JOY10", 777}, {"JOY11", 778}, {"JOY12", 779}, {"JOY13", 780}, {"JOY14", 781}, {"JOY15", 782},
    {"JOY16", 783}, {"AUX1", 784}, {"AUX2", 785}, {"AUX3", 786}, {"AUX4", 787}, {"AUX5", 788}, {"AUX6", 789},
    {"AUX7", 790}, {"AUX8", 791}, {"AUX9", 792}, {"AUX10", 793}, {"AUX11", 794}, {"AUX12", 795}, {"AUX13", 796},
    {"AUX14", 797}, {"AUX15", 798}, {"AUX16", 799}, {"AUX17", 800}, {"AUX18", 801}, {"AUX19", 802}, {"AUX20", 803},
    {"AUX21", 804}, {"AUX22", 805}, {"AUX23", 806}, {"AUX24", 807}, {"AUX25", 808}, {"AUX26", 809}, {"AUX27", 810},
    {"AUX28", 811}, {"AUX29", 812}, {"AUX30", 813}, {"AUX31", 814}, {"AUX32", 815}, {"SEMICOLON", 59}, {"TILDE", 126},
    {"BACKQUOTE", 96}, {"QUOTE", 34}, {"APOSTROPHE", 39}, {"BACKSLASH", 92}, {"MIDINOTE0", 896}, {"MIDINOTE1", 897},
    {"MIDINOTE2", 898}, {"MIDINOTE3", 899}, {"MIDINOTE4", 900}, {"MIDINOTE5", 901}, {"MIDINOTE6", 902},
    {"MIDINOTE7", 903}, {"MIDINOTE8", 904}, {"MIDINOTE9", 905}, {"MIDINOTE10", 906}, {"MIDINOTE11", 907},
    {"MIDINOTE12", 908}, {"MIDINOTE13", 909}, {"MIDINOTE14", 910}, {"MIDINOTE15", 911}, {"MIDINOTE16", 912},
    {"MIDINOTE17", 913}, {"MIDINOTE18", 914}, {"MIDINOTE19", 915}, {"MIDINOTE20", 916}, {"MIDINOTE21", 917},
    {"MIDINOTE22", 918}, {"MIDINOTE23", 919}, {"MIDINOTE24", 920}, {"MIDINOTE25", 921}, {"MIDINOTE26", 922},
    {"MIDINOTE27", 923}, {"MIDINOTE28", 924}, {"MIDINOTE29", 925}, {"MIDINOTE30", 926}, {"MIDINOTE31", 927},
    {"MIDINOTE32", 928}, {"MIDINOTE33", 929}, {"MIDINOTE34", 930}, {"MIDINOTE35", 931}, {"MIDINOTE36", 932},
    {"MIDINOTE37", 933}, {"MIDINOTE38", 934}, {"MIDINOTE39", 935}, {"MIDINOTE40", 936}, {"MIDINOTE41", 937},
    {"MIDINOTE42", 938}, {"MIDINOTE43", 939}, {"MIDINOTE44", 940}, {"MIDINOTE45", 941}, {"MIDINOTE46", 942},
    {"MIDINOTE47", 943}, {"MIDINOTE48", 944}, {"MIDINOTE49", 945}, {"MIDINOTE50", 946}, {"MIDINOTE51", 947},
    {"MIDINOTE52", 948}, {"MIDINOTE53", 949}, {"MIDINOTE54", 950}, {"MIDINOTE55", 951}, {"MIDINOTE56", 952},
    {"MIDINOTE57", 953}, {"MIDINOTE58", 954}, {"MIDINOTE59", 955}, {"MIDINOTE60", 956}, {"MIDINOTE61", 957},
    {"MIDINOTE62", 958}, {"MIDINOTE63", 959}, {"MIDINOTE64", 960}, {"MIDINOTE65", 961}, {"MIDINOTE66", 962},
    {"MIDINOTE67", 963}, {"MIDINOTE68", 964}, {"MIDINOTE69", 965}, {"MIDINOTE70", 966}, {"MIDINOTE71", 967},
    {"MIDINOTE72", 968}, {"MIDINOTE73", 969}, {"MIDINOTE74", 970}, {"MIDINOTE75", 971}, {"MIDINOTE76", 972},
    {"MIDINOTE77", 973}, {"MIDINOTE78", 974}, {"MIDINOTE79", 975}, {"MIDINOTE80", 976}, {"MIDINOTE81", 977},
    {"MIDINOTE82", 978}, {"MIDINOTE83", 979}, {"MIDINOTE84", 980}, {"MIDINOTE85", 981}, {"MIDINOTE86", 982},
    {"MIDINOTE87", 983}, {"MIDINOTE88", 984}, {"MIDINOTE89", 985}, {"MIDINOTE90", 986}, {"MIDINOTE91", 987},
    {"MIDINOTE92", 988}, {"MIDINOTE93", 989}, {"MIDINOTE94", 990}, {"MIDINOTE95", 991}, {"MIDINOTE96", 992},
    {"MIDINOTE97", 993}, {"MIDINOTE98", 994}, {"MIDINOTE99", 995}, {"MIDINOTE100", 996}, {"MIDINOTE101", 997},
    {"MIDINOTE102", 998}, {"MIDINOTE103", 999}, {"MIDINOTE104", 1000}, {"MIDINOTE105", 1001}, {"MIDINOTE106", 1002},
    {"MIDINOTE107", 1003}, {"MIDINOTE108", 1004}, {"MIDINOTE109", 1005}, {"MIDINOTE110", 1006}, {"MIDINOTE111", 1007},
    {"MIDINOTE112", 1008}, {"MIDINOTE113", 1009}, {"MIDINOTE114", 1010}, {"MIDINOTE115", 1011}, {"MIDINOTE116", 1012},
    {"MIDINOTE117", 1013}, {"MIDINOTE118", 1014}, {"MIDINOTE119", 1015}, {"MIDINOTE120", 1016}, {"MIDINOTE121", 1017},
    {"MIDINOTE122", 1018}, {"MIDINOTE123", 1019}, {"MIDINOTE124", 1020}, {"MIDINOTE125", 1021}, {"MIDINOTE126", 1022},
    {"MIDINOTE127", 1023},};
// Catches a row lost or added by accident; change the count together with the table.
static_assert(sizeof(key_names) / sizeof(key_names[0]) == 263);

// Zone copies owned by this table, null for an unbound key. Key_Bind frees and replaces them, so a
// pointer taken from here ends with the next binding of that key.
char* key_bindings[KEY_BINDMAPS][KEY_COUNT];
// Both start at 0, so bindmap 0 alone answers until in_bindmap selects others.
int key_bindmap_foreground, key_bindmap_background;

Cvar con_closeontoggleconsole = {CVAR_SAVE, "con_closeontoggleconsole", "1",
                                 "allows toggleconsole binds to close the console as well; when set to 2, this even "
                                 "works when not at the start of the line in console input; when set to 3, this works "
                                 "in chat input too"};

// Returns -1 for text that names no key. A number may come back at or above KEY_COUNT, so callers
// must check the upper bound themselves.
int Key_KeyForName(const char* text) {
  if (!text || !text[0]) return -1;
  // A single character is the key itself, with capitals folded to lower case: "A" gives 97. A
  // single digit is thus the digit key, "5" giving 53, while "05" reaches the number branch and
  // gives 5.
  if (!text[1]) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  }
  for (const KeyNameRow& row : key_names)
    if (!strcasecmp(text, row.name)) return row.key;
  // Two or more digits are a key number: how keys without a name are saved.
  size_t length = strspn(text, "0123456789");
  // More than five digits are not converted, which keeps atoi within int; KEY_COUNT is a number
  // that callers reject as out of range.
  if (!text[length]) return length > 5 ? KEY_COUNT : atoi(text);
  return -1;
}

// Never returns null. A result built in the static buffer lasts until the next such call, so use
// it before asking for another name.
const char* Key_NameOfKey(int key) {
  static char single[2];
  if (key < 0) return "<KEY NOT FOUND>";
  if (key == 9) return "TAB";
  // The table comes before the printable characters, so key 34 prints as QUOTE and not as a bare
  // quotation mark that would upset a command line. Key 157 prints as KP_INS, its first row,
  // though KP_0 is accepted too.
  for (const KeyNameRow& row : key_names)
    if (row.key == key) return row.name;
  if (key >= 33 && key <= 255) {
    single[0] = static_cast<char>(key);
    single[1] = 0;
    return single;
  }
  return "<UNKNOWN KEYNUM>";
}

// Replaces the binding; null or empty text just clears it. Keys or bindmaps out of range are
// ignored. The text must not point into the slot being replaced, because the old copy is freed
// before the new one is made.
void Key_Bind(int key, int bindmap, const char* text) {
  if (key < 0 || key >= KEY_COUNT || bindmap < 0 || bindmap >= KEY_BINDMAPS) return;
  char*& slot = key_bindings[bindmap][key];
  if (slot) {
    MEM_FREE(slot);
    slot = nullptr;
  }
  if (!text || !text[0]) return;
  size_t length = strlen(text);
  slot = static_cast<char*>(MEM_ALLOC(Mem_ZonePool, length + 1));
  memcpy(slot, text, length + 1);
}

const char* Key_BindingFor(int key) {
  if (key < 0 || key >= KEY_COUNT) return nullptr;
  // Only a null slot falls back to the background bindmap.
  const char* text = key_bindings[key_bindmap_foreground][key];
  return text ? text : key_bindings[key_bindmap_background][key];
}

// ---- commands ----

// The bindmap word in C notation; -1 (reported) when it is no bindmap.
static int Key_BindmapArg(const char* word) {
  // strtol sets errno on overflow but does not clear it, so an older error would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  long value = strtol(word, &end, 0);
  // An empty word leaves *end at 0 just like a complete number, hence the separate test. Base 0
  // accepts "3" and "0x3" alike.
  if (!word[0] || *end || errno || value < 0 || value >= KEY_BINDMAPS) {
    Con_PrintFormat("%s isn't a valid bindmap\n", word);
    return -1;
  }
  return static_cast<int>(value);
}

// The key word; -1 (reported) when it names no key.
static int Key_KeyArg(const char* word) {
  int key = Key_KeyForName(word);
  // The upper bound also turns away numbers past the last key, which Key_KeyForName lets through.
  if (key < 0 || key >= KEY_COUNT) {
    Con_PrintFormat("\"%s\" isn't a valid key\n", word);
    return -1;
  }
  return key;
}

// Shows (two words) or sets (three) the binding of the key word at `first`.
static void Key_BindWords(int bindmap, int first) {
  int key = Key_KeyArg(Cmd_ArgAt(first));
  if (key < 0) return;
  // The key is the last word, so there is no command to set. What is shown is this bindmap's own
  // binding, without the fallback.
  if (Cmd_ArgCount() == first + 1) {
    const char* text = key_bindings[bindmap][key];
    if (text)
      Con_PrintFormat("\"%s\" = \"%s\"\n", Cmd_ArgAt(first), text);
    else
      Con_PrintFormat("\"%s\" is not bound\n", Cmd_ArgAt(first));
    return;
  }
  static char text[KEY_LINESIZE];
  // Cuts the command to KEY_LINESIZE - 1 characters. An empty one, as in bind x "", unbinds the
  // key.
  Text_Snprintf(text, sizeof(text), "%s", Cmd_ArgAt(first + 1));
  Key_Bind(key, bindmap, text);
}

static void Key_InBind_f() {
  if (Cmd_ArgCount() != 3 && Cmd_ArgCount() != 4) {
    Con_PrintText("in_bind <bindmap> <key> [command] : attach a command to a key\n");
    return;
  }
  int bindmap = Key_BindmapArg(Cmd_ArgAt(1));
  // The bindmap takes word 1 here, so the key is word 2; bind has no such word and passes 1.
  if (bindmap >= 0) Key_BindWords(bindmap, 2);
}

static void Key_Bind_f() {
  if (Cmd_ArgCount() != 2 && Cmd_ArgCount() != 3) {
    Con_PrintText("bind <key> [command] : attach a command to a key\n");
    return;
  }
  Key_BindWords(0, 1);
}

// Clears the key word's binding; unknown keys are reported, numbers past
// the last key are ignored.
static void Key_UnbindWord(int bindmap, const char* word) {
  int key = Key_KeyForName(word);
  if (key < 0) {
    Con_PrintFormat("\"%s\" isn't a valid key\n", word);
    return;
  }
  // Null text makes Key_Bind clear the slot.
  Key_Bind(key, bindmap, nullptr);
}

static void Key_InUnbind_f() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("in_unbind <bindmap> <key> : remove commands from a key\n");
    return;
  }
  int bindmap = Key_BindmapArg(Cmd_ArgAt(1));
  if (bindmap >= 0) Key_UnbindWord(bindmap, Cmd_ArgAt(2));
}

static void Key_Unbind_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("unbind <key> : remove commands from a key\n");
    return;
  }
  Key_UnbindWord(0, Cmd_ArgAt(1));
}

// Empties every bindmap, not just 0; the choice of foreground and background stays.
static void Key_Unbindall_f() {
  for (int m = 0; m < KEY_BINDMAPS; m++)
    for (int k = 0; k < KEY_COUNT; k++) Key_Bind(k, m, nullptr);
}

static void Key_ListBindmap(int bindmap) {
  // Twice the line size, so a line of bound text fits even if each character needs an escape.
  static char escaped[KEY_LINESIZE * 2 + 1];
  for (int k = 0; k < KEY_COUNT; k++) {
    const char* text = key_bindings[bindmap][k];
    if (!text) continue;
    Cmd_EscapeArgument(escaped, sizeof(escaped), text, "\"\\");
    // Bindmap 0 is listed in the short form that matches bind; the others name their number.
    if (bindmap == 0)
      Con_PrintFormat("^2%s ^7= \"%s\"\n", Key_NameOfKey(k), escaped);
    else
      Con_PrintFormat("^3bindmap %d: ^2%s ^7= \"%s\"\n", bindmap, Key_NameOfKey(k), escaped);
  }
}

static void Key_InBindlist_f() {
  // With a word, one bindmap is listed; without, all of them in order.
  if (Cmd_ArgCount() >= 2) {
    int bindmap = Key_BindmapArg(Cmd_ArgAt(1));
    if (bindmap >= 0) Key_ListBindmap(bindmap);
    return;
  }
  for (int m = 0; m < KEY_BINDMAPS; m++) Key_ListBindmap(m);
}

static void Key_Bindlist_f() { Key_ListBindmap(0); }

static void Key_InBindmap_f() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("in_bindmap <bindmap> <fallback>: set current bindmap and fallback\n");
    return;
  }
  int foreground = Key_BindmapArg(Cmd_ArgAt(1));
  if (foreground < 0) return;
  // Both words are checked before either is stored, so a bad fallback leaves the current pair
  // unchanged.
  int background = Key_BindmapArg(Cmd_ArgAt(2));
  if (background < 0) return;
  key_bindmap_foreground = foreground;
  key_bindmap_background = background;
}

// Writes one line for each bound key, bindmap by bindmap; unbound keys leave no line, so reading
// the file back does not clear them.
void Key_SaveBindings(VFile* file) {
  static char escaped[KEY_LINESIZE * 2 + 1];
  char number[16];
  for (int m = 0; m < KEY_BINDMAPS; m++) {
    for (int k = 0; k < KEY_COUNT; k++) {
      const char* text = key_bindings[m][k];
      if (!text) continue;
      // "$" is doubled too: exec expands variables in what it reads back.
      Cmd_EscapeArgument(escaped, sizeof(escaped), text, "\"\\");
      const char* name = Key_NameOfKey(k);
      // Key 65 shows why the name is tested: it prints as "A", which reads back as 97, so "65" is
      // written instead. Key 1 has no name and becomes "01"; the two digits matter, since "1"
      // would be read as the character.
      if (Key_KeyForName(name) != k) {  // no name of its own: the number reads back
        Text_Snprintf(number, sizeof(number), "%02d", k);
        name = number;
      }
      // Bindmap 0 uses the plain bind command, which has no bindmap word.
      if (m == 0)
        FS_PrintFormat(file, "bind %s \"%s\"\n", name, escaped);
      else
        FS_PrintFormat(file, "in_bind %d %s \"%s\"\n", m, name, escaped);
    }
  }
}

void Key_Init() {
  // Sets up the history store that entered console lines are added to, so it belongs before any
  // key input.
  Key_LoadHistory();
  Key_ResetInputLine();
  if (Cmd_IsCommand("bind")) return;  // once per run
  // Binding commands are the player's own: server text may not change them.
  Cmd_AddCommand("in_bind", Key_InBind_f, "binds a command to the specified key in the selected bindmap", CMD_LOCAL);
  Cmd_AddCommand("in_unbind", Key_InUnbind_f, "removes command on the specified key in the selected bindmap",
                 CMD_LOCAL);
  // The two listing commands only print, so they go without CMD_LOCAL.
  Cmd_AddCommand("in_bindlist", Key_InBindlist_f,
                 "bindlist: displays bound keys for all bindmaps, or the given bindmap");
  Cmd_AddCommand("in_bindmap", Key_InBindmap_f,
                 "selects active foreground and background (used only if a key is not bound in the foreground) "
                 "bindmaps for typing",
                 CMD_LOCAL);
  Cmd_AddCommand("bind", Key_Bind_f, "binds a command to the specified key in bindmap 0", CMD_LOCAL);
  Cmd_AddCommand("unbind", Key_Unbind_f, "removes a command on the specified key in bindmap 0", CMD_LOCAL);
  Cmd_AddCommand("bindlist", Key_Bindlist_f, "bindlist: displays bound keys for bindmap 0 bindmaps");
  Cmd_AddCommand("unbindall", Key_Unbindall_f,
                 "removes all commands from all keys in all bindmaps (leaving only shift-escape and escape)",
                 CMD_LOCAL);
  // Registers the variable only if its name is not yet known.
  if (!Cvar_Lookup(con_closeontoggleconsole.name)) Cvar_RegisterVariable(&con_closeontoggleconsole);
}
