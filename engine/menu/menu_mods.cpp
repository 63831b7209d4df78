// The mods screen: the game directories beside the base directory, which of
// them are enabled and in what order, and switching the active game
// directories to that selection.
#include <cmath>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/text.h"
#include "fs/fs.h"
#include "menu/menu_local.h"
#include "server/server.h"

// Lists the game directories found under fs_basedir and lets the player pick an ordered subset,
// with all state in the one static m_mods. Building fills the list and derives the enabled set
// from fs_gamedirs, toggling edits that set in memory, and activating hands the names to
// FS_SetGameDirs. Two links must agree: enabled[k] names an entry, and that entry's position is k.
// Toggles stay in memory until Enter or Escape activates them, and Space rebuilds the list, which
// drops them.
enum : int { MODLIST_MAX = 256, MODLIST_ENABLED_MAX = 16 };

struct MenuMod {
  bool enabled;
  // Meaningful only while enabled is true; switching an entry off leaves the old value behind.
  int position;  // index in the enabled list
  char name[128];
};
struct MenuModList {
  MenuMod entries[MODLIST_MAX];
  int count;
  int enabled[MODLIST_ENABLED_MAX];  // entry indices in enabling order
  int enabled_count;
  int cursor;
};
static MenuModList m_mods;

static bool M_ModIsBaseDir(const char* name) {
  return (game_basedir && !strcasecmp(name, game_basedir)) || (game_moddir && !strcasecmp(name, game_moddir));
}

void M_ModList_Build() {
  m_mods.count = 0;
  m_mods.enabled_count = 0;
  StringList list;
  StringList_Init(&list);
  StringList_ListDirectory(&list, fs_basedir, "");
  StringList_SortUnique(&list);
  for (int i = 0; i < list.count && m_mods.count < MODLIST_MAX; i++) {
    const char* name = list.strings[i];
    if (M_ModIsBaseDir(name) || FS_ClassifyPath(name, true) != 0) continue;
    const char* probe = FS_ProbeGameDir(name);
    // Two results reject a directory: null, and the fs_gamedir_missing marker, which is compared
    // by address.
    if (!probe || probe == fs_gamedir_missing) continue;
    MenuMod& mod = m_mods.entries[m_mods.count++];
    mod = MenuMod{};
    Text_Snprintf(mod.name, sizeof(mod.name), "%s", name);
  }
  StringList_Free(&list);
  // Enabled entries follow the order of the active game directories.
  for (int g = 0; g < fs_numgamedirs && m_mods.enabled_count < MODLIST_ENABLED_MAX; g++)
    for (int e = 0; e < m_mods.count; e++)
      if (!m_mods.entries[e].enabled && !strcasecmp(m_mods.entries[e].name, fs_gamedirs[g])) {
        // Marking the entry also keeps a directory that occurs twice in fs_gamedirs from taking
        // two slots, since the search skips enabled entries.
        m_mods.entries[e].enabled = true;
        m_mods.entries[e].position = m_mods.enabled_count;
        m_mods.enabled[m_mods.enabled_count++] = e;
        break;
      }
  if (m_mods.cursor >= m_mods.count) m_mods.cursor = 0;
}

// Compares the selection with fs_gamedirs slot by slot, so the same mods in another order count as
// a change. An unchanged selection returns before the connection check, so Escape can leave the
// screen during a game without the refusal message.
void M_ModList_Activate() {
  const char* names[MODLIST_ENABLED_MAX];
  int count = m_mods.enabled_count;
  for (int i = 0; i < count; i++) names[i] = m_mods.entries[m_mods.enabled[i]].name;
  if (count == fs_numgamedirs) {
    int same = 0;
    while (same < count && !strcasecmp(names[same], fs_gamedirs[same])) same++;
    if (same == count) return;
  }
  if ((cls.state == ca_connected && !cls.playing_demo) || sv.active) {
    Con_PrintText("Can not change gamedir while client is connected or server is running!\n");
    return;
  }
  FS_SetGameDirs(count, names, true, true);
}

void M_ModListMenuCommand() {
  M_OpenScreen(m_modlist);
  m_mods.cursor = 0;
  M_SetReturnReason("");
  M_ModList_Build();
}

static void M_ModList_Toggle() {
  if (m_mods.cursor < 0 || m_mods.cursor >= m_mods.count) return;
  MenuMod& mod = m_mods.entries[m_mods.cursor];
  if (!mod.enabled) {
    if (m_mods.enabled_count >= MODLIST_ENABLED_MAX) return;
    mod.enabled = true;
    mod.position = m_mods.enabled_count;
    m_mods.enabled[m_mods.enabled_count++] = m_mods.cursor;
    return;
  }
  mod.enabled = false;
  // Closes the gap: with enabled {4, 7, 2}, removing entry 7 at position 1 moves 2 into slot 1 and
  // sets its position to 1, leaving {4, 2}.
  for (int i = mod.position; i + 1 < m_mods.enabled_count; i++) {
    m_mods.enabled[i] = m_mods.enabled[i + 1];
    m_mods.entries[m_mods.enabled[i]].position = i;
  }
  m_mods.enabled_count--;
}

void M_ModList_Draw() {
  int height = M_ConHeight() - (game_mode == GAME_CINDERMARCH ? 80 : 0);
  M_LayoutScreen640(height);
  M_PrintRed(80, 32, "Available Mods");
  M_PrintRed(432, 32, "Enabled Mods");
  for (int i = 0; i < m_mods.enabled_count; i++)
    M_Print(432, static_cast<float>(48 + 8 * i), m_mods.entries[m_mods.enabled[i]].name);
  M_DrawPicCentred(4, "gfx/p_option");
  if (m_return_reason[0]) M_Print(16, m_shared.height - 8, m_return_reason);
  if (!m_mods.count) {
    M_Print(80, 48, "No Mods found");
    return;
  }
  int visible = static_cast<int>((m_shared.height - 64) / 16);
  // Keeps the cursor near the middle: with 10 rows visible and 30 mods, cursor 20 gives first 15,
  // while cursor 28 gives 23, which is held at 20. A list shorter than the window goes negative
  // and is raised to 0.
  int first = m_mods.cursor - visible / 2;
  if (first > m_mods.count - visible) first = m_mods.count - visible;
  if (first < 0) first = 0;
  float y = 48;
  for (int n = first; n < m_mods.count && n < first + visible; n++, y += 8) {
    float red = n == m_mods.cursor ? 0.5f + 0.2f * static_cast<float>(std::sin(M_RealTime() * M_PI)) : 0;
    M_Fill(40, y, 360, 8, red, 0, 0, 0.5f);
    M_Print(48, y, m_mods.entries[n].enabled ? "on" : "off");
    M_Print(80, y, m_mods.entries[n].name);
  }
}

void M_ModList_Key(int key, int) {
  switch (key) {
    case MK_UP:
      M_MoveCursor(&m_mods.cursor, -1, m_mods.count);
      break;
    case MK_DOWN:
      M_MoveCursor(&m_mods.cursor, 1, m_mods.count);
      break;
    case MK_LEFT:
    case MK_RIGHT:
      M_SoundChange();
      M_ModList_Toggle();
      break;
    case MK_SPACE:
      M_SoundChoose();
      M_ModList_Build();
      break;
    case MK_ENTER:
      M_SoundChoose();
      M_ModList_Activate();
      break;
    case MK_ESCAPE:
      // Leaving applies the selection just as Enter does; this screen has no way to cancel.
      M_ModList_Activate();
      M_OptionsMenuCommand();
      break;
  }
}
