// The built-in menu's network screens: the multiplayer choice, player setup
// with its colour-translated player picture, network configuration, the game
// options of a new server, the server list, and the status line the
// connection and query code fills. Values that come from outside (the player
// name, addresses) are quoted before they go into command text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/palette.h"
#include "hud/draw.h"
#include "menu/menu_gamelists.h"
#include "menu/menu_local.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "server/server.h"

// Runs a chain of menu screens steered by m_multiplayer_cursor, which is chosen on the first one:
// 0 joins a game, 1 hosts one and 2 opens player setup. Joining leads from network configuration
// to the server list, hosting from the same screen to the game options. Opening functions prepare
// a screen's state, Draw functions lay it out and Key functions edit it; results leave as queued
// command text or direct cvar writes. This buffer is the status line shared by several of the
// screens and holds at most 31 characters.
char m_return_reason[32];

// An empty text clears the line, because the Draw functions test the first byte before printing
// it.
void M_SetReturnReason(const char* text) {
  Text_Snprintf(m_return_reason, sizeof(m_return_reason), "%s", text);
  if (developer.integer) Con_DevPrintFormat("%s\n", m_return_reason);
}

// ---- multiplayer ----

int m_multiplayer_cursor;

void M_MultiplayerMenuCommand() { M_OpenScreen(m_multiplayer); }

void M_MultiPlayer_Draw() {
  if (game_mode == GAME_CINDERMARCH) {
    M_LayoutScreen640(480);
    M_DrawPic(static_cast<float>(320 - M_PicWidth("gfx/menu/cmx-online") / 2), 140, "gfx/menu/cmx-online");
    char name[48];
    for (int i = 0; i < 3; i++) {
      Text_Snprintf(name, sizeof(name), "gfx/menu/online%i", i + 1);
      M_DrawPic(0, static_cast<float>(220 + 40 * i), name);
      // The selected picture goes over the plain one at the same spot, so it has to be drawn
      // second.
      if (i == m_multiplayer_cursor) {
        Text_Snprintf(name, sizeof(name), "gfx/menu/online%iselected", i + 1);
        M_DrawPic(0, static_cast<float>(220 + 40 * i), name);
      }
    }
    return;
  }
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/p_multi");
  M_DrawPic(72, 32, "gfx/mp_menu");
  M_DrawMarker(54, static_cast<float>(32 + 20 * m_multiplayer_cursor));
}

void M_MultiPlayer_Key(int key, int) {
  switch (key) {
    case MK_ESCAPE:
      M_MainMenuCommand();
      break;
    case MK_DOWN:
      M_MoveCursor(&m_multiplayer_cursor, 1, 3);
      break;
    case MK_UP:
      M_MoveCursor(&m_multiplayer_cursor, -1, 3);
      break;
    case MK_ENTER:
      m_shared.entersound = true;
      // Rows 0 and 1 open the same screen, which reads this cursor again to tell joining from
      // hosting.
      if (m_multiplayer_cursor == 2)
        M_SetupMenuCommand();
      else
        M_LanConfig_Open();
      break;
  }
}

// ---- player setup ----

struct MenuRate {
  int rate;
  const char* label;
};
// Keep the rows in ascending order of rate: M_RateRow takes the last one that does not exceed the
// value.
static constexpr MenuRate m_rates[] = {
    {1000, "28.8 bad"},  {1500, "28.8 mediocre"}, {2000, "28.8 good"},    {2500, "33.6 mediocre"},
    {3000, "33.6 good"}, {3500, "56k bad"},       {4000, "56k mediocre"}, {4500, "56k adequate"},
    {5000, "56k good"},  {7000, "64k ISDN"},      {15000, "128k ISDN"},   {25000, "broadband"},
};
// SETUP_NAME_MAX limits typing only; a name loaded from _cl_name may fill the whole 32-byte
// buffer.
enum : int { RATE_ROWS = sizeof(m_rates) / sizeof(m_rates[0]), SETUP_NAME_MAX = 15 };

// Finds the last row whose rate is not above the given one, so 4200 yields the 4000 row. Anything
// below 1000, including 0, falls to row 0, so the result is a valid index for any input.
static int M_RateRow(int rate) {
  int row = 0;
  for (int i = 0; i < RATE_ROWS; i++)
    if (m_rates[i].rate <= rate) row = i;
  return row;
}

// With both sides at this limit the four-byte picture takes 4096 * 4096 * 4 bytes, which is 64
// MiB.
enum : int { PLAYER_PIC_MAX_SIDE = 4096 };

// Working copy of the player's settings, which reaches the engine only when M_Setup_Accept queues
// its commands. The old colours are kept to detect a change. Reopening the screen reloads name,
// colours and rate but keeps the cursor and the picture.
struct MenuSetup {
  char name[32];
  int shirt, pants, old_shirt, old_pants;
  int rate;
  int cursor;
  // The player picture: palette indices as loaded and their translation.
  bool picture_tried;
  int picture_width, picture_height;
  // Stays null until a file has passed its checks, and M_Setup_Draw uses that as the test for
  // having a picture.
  unsigned char* picture_indices;
  unsigned char* picture_bgra;
  int drawn_shirt = -1, drawn_pants = -1;  // colours of the last translation, -1 none
};
static MenuSetup setup_state;

void M_SetupMenuCommand() {
  M_OpenScreen(m_setup);
  // A server may set the name to any length; the buffer takes what fits.
  Text_Snprintf(setup_state.name, sizeof(setup_state.name), "%s", Cvar_StringOf("_cl_name"));
  // One integer carries both colours, the shirt in units of 16 and the pants in the remainder: 77
  // is 4 * 16 + 13, so shirt 4 and pants 13.
  int colour = Cvar_IntegerValueOf("_cl_color");
  setup_state.shirt = setup_state.old_shirt = colour / 16;
  setup_state.pants = setup_state.old_pants = colour % 16;
  setup_state.rate = Cvar_IntegerValueOf("_cl_rate");
}

// Loads "gfx/menuplyr.lmp" once: a width, a height and that many indices,
// used only when the sides are sane and the file holds every pixel.
static void M_Setup_LoadPicture() {
  // Set before the attempt, so a missing or bad file is not read again on every draw.
  setup_state.picture_tried = true;
  int64_t size = 0;
  unsigned char* data = FS_LoadFile("gfx/menuplyr.lmp", cls.permanent_pool, true, &size);
  if (!data) return;
  // The header is read only when its eight bytes are present; a shorter file leaves both sides at
  // 0 and fails the next test. The 64-bit type keeps 8 + width * height from overflowing.
  int64_t width = size >= 8 ? Bytes_LittleLong(data) : 0, height = size >= 8 ? Bytes_LittleLong(data + 4) : 0;
  if (width < 1 || width > PLAYER_PIC_MAX_SIDE || height < 1 || height > PLAYER_PIC_MAX_SIDE ||
      8 + width * height > size) {
    Con_PrintFormat("gfx/menuplyr.lmp: bad picture (%lld x %lld in %lld bytes)\n", static_cast<long long>(width),
                    static_cast<long long>(height), static_cast<long long>(size));
    MEM_FREE(data);
    return;
  }
  size_t pixels = static_cast<size_t>(width * height);
  setup_state.picture_width = static_cast<int>(width);
  setup_state.picture_height = static_cast<int>(height);
  setup_state.picture_indices = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, pixels));
  // The pixels follow the 8-byte header and are copied because the file buffer is freed below.
  memcpy(setup_state.picture_indices, data + 8, pixels);
  setup_state.picture_bgra = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, pixels * 4));
  MEM_FREE(data);
}

// The index a player colour range entry becomes for a colour.
static int M_TranslateRange(int offset, int colour, int special) {
  if (colour == 14) return special + offset;
  return colour < 8 ? 16 * colour + offset : 16 * colour + 15 - offset;
}

static void M_Setup_TranslatePicture() {
  // This runs on every draw, so the pixels are translated again only after a colour has changed.
  if (setup_state.drawn_shirt == setup_state.shirt && setup_state.drawn_pants == setup_state.pants) return;
  setup_state.drawn_shirt = setup_state.shirt;
  setup_state.drawn_pants = setup_state.pants;
  size_t pixels = static_cast<size_t>(setup_state.picture_width) * static_cast<size_t>(setup_state.picture_height);
  for (size_t p = 0; p < pixels; p++) {
    int i = setup_state.picture_indices[p];
    // Indices 16 to 31 follow the shirt, 96 to 111 the pants, and the others pass through. The two
    // tests must stay exclusive: shirt colour 6 produces 96 to 111, which a separate second test
    // would recolour as pants.
    if (i >= 16 && i < 32)
      i = M_TranslateRange(i - 16, setup_state.shirt, 16 + 208);
    else if (i >= 96 && i < 112)
      i = M_TranslateRange(i - 96, setup_state.pants, 96 + 128);
    // The mask keeps the lookup below 256 even when _cl_color yields a shirt colour above 15.
    memcpy(setup_state.picture_bgra + p * 4, &Palette_Complete[i & 255], 4);
  }
  // M_Setup_Draw asks for the picture by this name, so the two strings have to match.
  Draw_NewPic("gfx/menuplyr", setup_state.picture_width, setup_state.picture_height, 1, setup_state.picture_bgra);
}

void M_Setup_Draw() {
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/p_multi");
  M_Print(64, 40, "Your name");
  M_DrawFramedBox(160, 32, 16, 1);
  M_Print(168, 40, setup_state.name);
  if (game_mode != GAME_HOLLOWMERE2) {
    M_Print(64, 64, "Shirt color");
    M_Print(64, 88, "Pants color");
  }
  M_Print(64, 116, "Network speed limit");
  char text[64];
  Text_Snprintf(text, sizeof(text), "%i (%s)", setup_state.rate, m_rates[M_RateRow(setup_state.rate)].label);
  M_Print(168, 124, text);
  M_DrawFramedBox(64, 132, 14, 1);
  M_Print(72, 140, "Accept Changes");
  if (!setup_state.picture_tried) M_Setup_LoadPicture();
  // Without a picture its box is left out as well, and the rest of the screen still works.
  if (setup_state.picture_indices) {
    M_Setup_TranslatePicture();
    M_DrawPic(160, 48, "gfx/bigbox");
    M_DrawPic(172, 56, "gfx/menuplyr");
  }
  // One height per cursor row: name, shirt, pants, rate, accept. The row count 5 in M_Setup_Key
  // has to match this table.
  static constexpr int rows_y[] = {40, 64, 88, 124, 140};
  if (setup_state.cursor == 0)
    M_DrawTextCursor(static_cast<float>(168 + 8 * strlen(setup_state.name)), 40);
  else
    M_DrawCursor(56, static_cast<float>(rows_y[setup_state.cursor]));
}

static void M_Setup_Change(int step) {
  M_SoundChange();
  // Adding 16 before the remainder keeps a step down from 0 positive: (0 - 1 + 16) % 16 is 15.
  if (setup_state.cursor == 1) setup_state.shirt = (setup_state.shirt + step + 16) % 16;
  if (setup_state.cursor == 2) setup_state.pants = (setup_state.pants + step + 16) % 16;
  // The step starts from the matching table row, so a rate between rows lands on a table value:
  // 4200 goes up to 4500 or down to 3500. Both ends wrap.
  if (setup_state.cursor == 3)
    setup_state.rate = m_rates[(M_RateRow(setup_state.rate) + step + RATE_ROWS) % RATE_ROWS].rate;
}

// Queues only what is needed: the name and the colours when they differ from the current ones, and
// the rate unless it is 0. The colour command carries both values even if just one changed.
static void M_Setup_Accept() {
  char text[160], quoted[96];
  if (strcmp(Cvar_StringOf("_cl_name"), setup_state.name)) {
    M_QuoteForCommand(quoted, sizeof(quoted), setup_state.name);
    // The longest quoted text is 95 characters; with the 8 around it and the terminator that makes
    // 104, within the 160 bytes of text.
    Text_Snprintf(text, sizeof(text), "name \"%s\"\n", quoted);
    Cbuf_AddText(text);
  }
  if (setup_state.shirt != setup_state.old_shirt || setup_state.pants != setup_state.old_pants) {
    Text_Snprintf(text, sizeof(text), "color %i %i\n", setup_state.shirt, setup_state.pants);
    Cbuf_AddText(text);
  }
  if (setup_state.rate) {
    Text_Snprintf(text, sizeof(text), "rate %i\n", setup_state.rate);
    Cbuf_AddText(text);
  }
  M_MultiplayerMenuCommand();
}

// Keys handled in the switch return from it; whatever falls through is treated as a typed
// character and matters only on the name row.
void M_Setup_Key(int key, int character) {
  switch (key) {
    case MK_ESCAPE:
      M_MultiplayerMenuCommand();
      return;
    case MK_UP:
      M_MoveCursor(&setup_state.cursor, -1, 5);
      return;
    case MK_DOWN:
      M_MoveCursor(&setup_state.cursor, 1, 5);
      return;
    case MK_LEFT:
      if (setup_state.cursor >= 1 && setup_state.cursor <= 3) M_Setup_Change(-1);
      return;
    case MK_RIGHT:
      if (setup_state.cursor >= 1 && setup_state.cursor <= 3) M_Setup_Change(1);
      return;
    case MK_ENTER:
      if (setup_state.cursor >= 1 && setup_state.cursor <= 3) M_Setup_Change(1);
      if (setup_state.cursor == 4) M_Setup_Accept();
      return;
    case MK_BACKSPACE:
      if (setup_state.cursor == 0 && setup_state.name[0]) setup_state.name[strlen(setup_state.name) - 1] = 0;
      return;
  }
  if (setup_state.cursor != 0 || character < 32 || character > 255) return;
  size_t length = strlen(setup_state.name);
  // A longer name that came from the cvar can be shortened with Backspace but not extended.
  if (length < SETUP_NAME_MAX) {
    setup_state.name[length] = static_cast<char>(character);
    setup_state.name[length + 1] = 0;
  }
}

// ---- network configuration ----

enum : int { DEFAULT_PORT = 26000, ADDRESS_MAX = 39 };
// Starting at -1 lets the first opening in join mode pick row 1. Later openings in that mode keep
// the row last used, and M_ServerList_Query reads it to choose its query.
int m_lanconfig_cursor = -1;
int m_lanconfig_port = DEFAULT_PORT;
// Room for five digits and the terminator, enough for 65535.
char m_lanconfig_porttext[6];
static char m_lanconfig_address[ADDRESS_MAX + 1];

// The answer comes from the row left selected on the multiplayer screen, so the later screens rely
// on that cursor staying unchanged while they are open.
static bool M_JoinMode() { return m_multiplayer_cursor == 0; }

void M_LanConfig_Open() {
  M_OpenScreen(m_lanconfig);
  if (m_lanconfig_cursor == -1 && M_JoinMode()) m_lanconfig_cursor = 1;
  // Hosting has only rows 0 and 1, so a cursor left on 2 or 3 by an earlier join has to be brought
  // back.
  if (m_multiplayer_cursor == 1) m_lanconfig_cursor = 1;
  // A port typed on an earlier visit is dropped here; each opening starts from the default.
  m_lanconfig_port = DEFAULT_PORT;
  Text_Snprintf(m_lanconfig_porttext, sizeof(m_lanconfig_porttext), "%u", static_cast<unsigned>(m_lanconfig_port));
  M_SetReturnReason("");
}

void M_LanConfig_Draw() {
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  float base = static_cast<float>((320 - M_PicWidth("gfx/p_multi")) / 2);
  M_DrawPic(base, 4, "gfx/p_multi");
  char text[64];
  Text_Snprintf(text, sizeof(text), "%s - %s", M_JoinMode() ? "Join Game" : "New Game", "TCP/IP");
  M_Print(base, 32, text);
  M_Print(base + 8, 56, "Port");
  M_DrawFramedBox(base + 72, 48, 6, 1);
  M_Print(base + 80, 56, m_lanconfig_porttext);
  if (M_JoinMode()) {
    M_Print(base + 8, 76, "Search for Nightforge games...");
    M_Print(base + 8, 84, "Search for MorvoWorld games...");
    M_Print(base + 8, 104, "Join game at:");
    M_DrawFramedBox(base + 16, 112, 40, 1);
    M_Print(base + 24, 120, m_lanconfig_address);
  } else {
    M_DrawFramedBox(base + 8, 68, 2, 1);
    M_Print(base + 16, 76, "OK");
  }
  static constexpr int rows_y[] = {56, 76, 84, 120};
  // Keeps the table lookup in range: a cursor outside 0 to 3, such as the initial -1, is shown as
  // row 0.
  int row = m_lanconfig_cursor >= 0 && m_lanconfig_cursor < 4 ? m_lanconfig_cursor : 0;
  M_DrawCursor(base, static_cast<float>(rows_y[row]));
  if (row == 0) M_DrawTextCursor(base + 80 + 8 * static_cast<float>(strlen(m_lanconfig_porttext)), 56);
  if (row == 3) M_DrawTextCursor(base + 24 + 8 * static_cast<float>(strlen(m_lanconfig_address)), 120);
  if (m_return_reason[0]) M_Print(base + 8, 168, m_return_reason);
}

// Carries out the selected row. Enter does nothing on the port row, since that row only takes
// text.
static void M_LanConfig_Enter() {
  if (m_lanconfig_cursor == 0) return;
  m_shared.entersound = true;
  Cbuf_AddText("stopdemo\n");
  // The cvar is written at once while stopdemo waits in the command buffer, so the screens opened
  // below already find the chosen port.
  Cvar_SetFloat("port", static_cast<float>(m_lanconfig_port));
  // Row 2 exists only when joining. Both search rows open the same list, which looks at the cursor
  // itself to tell them apart.
  if (m_lanconfig_cursor == 1 || m_lanconfig_cursor == 2) {
    if (M_JoinMode())
      M_ServerList_Open();
    else
      M_GameOptions_Open();
    return;
  }
  if (m_lanconfig_cursor == 3) {
    char text[128], quoted[96];
    M_QuoteForCommand(quoted, sizeof(quoted), m_lanconfig_address);
    // The address is sent as typed, even when empty; the port has already gone into its cvar.
    Text_Snprintf(text, sizeof(text), "connect \"%s\"\n", quoted);
    Cbuf_AddText(text);
  }
}

// Applies one key to the cursor, the port or the address. The port text may be left empty or too
// large here, because M_LanConfig_Key checks it afterwards.
static void M_LanConfig_Edit(int key, int character) {
  // Joining has port, two searches and address; hosting has port and OK.
  int rows = M_JoinMode() ? 4 : 2;
  switch (key) {
    case MK_ESCAPE:
      M_MultiplayerMenuCommand();
      return;
    case MK_UP:
      M_MoveCursor(&m_lanconfig_cursor, -1, rows);
      return;
    case MK_DOWN:
      M_MoveCursor(&m_lanconfig_cursor, 1, rows);
      return;
    case MK_ENTER:
      M_LanConfig_Enter();
      return;
    case MK_BACKSPACE: {
      // Only the port and address rows hold text; elsewhere the pointer is null and Backspace does
      // nothing.
      char* text = m_lanconfig_cursor == 0   ? m_lanconfig_porttext
                   : m_lanconfig_cursor == 3 ? m_lanconfig_address
                                             : nullptr;
      if (text && text[0]) text[strlen(text) - 1] = 0;
      return;
    }
  }
  if (character < 32 || character > 255) return;
  if (m_lanconfig_cursor == 0 && character >= '0' && character <= '9') {
    size_t length = strlen(m_lanconfig_porttext);
    // Five digits can still reach 99999; the range check in M_LanConfig_Key turns down what
    // exceeds 65535.
    if (length < 5) {
      m_lanconfig_porttext[length] = static_cast<char>(character);
      m_lanconfig_porttext[length + 1] = 0;
    }
  } else if (m_lanconfig_cursor == 3) {
    size_t length = strlen(m_lanconfig_address);
    if (length < ADDRESS_MAX) {
      m_lanconfig_address[length] = static_cast<char>(character);
      m_lanconfig_address[length + 1] = 0;
    }
  }
}

// Lets the edit happen, then parses the port text and writes it back from the last accepted
// number. Typing a 0 after 7000 gives 70000, which is out of range, so the text returns to 7000.
// Deleting the last digit leaves an empty text, which parses as 0 and shows as 0; a 5 typed next
// makes 05 and becomes 5.
void M_LanConfig_Key(int key, int character) {
  int screen = m_state;
  M_LanConfig_Edit(key, character);
  // When the edit has moved to another screen, the port is left as that screen's opening found it.
  if (screen != m_lanconfig || m_state != m_lanconfig) return;
  long value = strtol(m_lanconfig_porttext, nullptr, 10);
  if (value >= 0 && value < 65536) m_lanconfig_port = static_cast<int>(value);
  Text_Snprintf(m_lanconfig_porttext, sizeof(m_lanconfig_porttext), "%u", static_cast<unsigned>(m_lanconfig_port));
}

// ---- game options ----

enum : int { GAMEOPTIONS_ROWS = 12, HOSTNAME_MAX = 37 };
// Holds only the choices that wait for M_GameOptions_Begin. Game type, teamplay, skill, limits,
// rate and server name live in their cvars and change as soon as their row is edited.
struct MenuGameOptions {
  int cursor;
  int maxplayers;
  int episode, level;
  // The negative start keeps the notice from appearing while M_RealTime is still close to zero.
  double notice_time = -100;  // when more than 255 players were asked for
};
static MenuGameOptions gameoptions_state;

void M_GameOptions_Open() {
  M_OpenScreen(m_gameoptions);
  // Zero means no choice yet, so the first opening takes the server's current count; a count below
  // 2 then becomes 8. Later openings keep what the player chose.
  if (gameoptions_state.maxplayers == 0) gameoptions_state.maxplayers = svs.maxclients;
  if (gameoptions_state.maxplayers < 2) gameoptions_state.maxplayers = 8;
}

static const MenuGameList* M_GameList() { return M_GameListForMode(game_mode); }

// Brings both indices into range for the list of the current game mode. The episode comes first
// because the level's limit depends on it. Falling back to 0 requires every list to have at least
// one episode, and every episode one level.
static void M_GameOptions_FixEpisode() {
  const MenuGameList* list = M_GameList();
  if (gameoptions_state.episode < 0 || gameoptions_state.episode >= list->episode_count) gameoptions_state.episode = 0;
  const MenuEpisode& e = list->episodes[gameoptions_state.episode];
  if (gameoptions_state.level < 0 || gameoptions_state.level >= e.levels) gameoptions_state.level = 0;
}

// Where coop is consulted it wins over deathmatch if both are set; GAME_IRONSTRIDE looks at
// deathmatch alone.
static const char* M_GameTypeText() {
  if (game_mode == GAME_CINDERMARCH) {
    int dm = M_Integer("deathmatch");
    return M_Integer("coop") ? "Co-op Raid" : dm == 2 ? "Last Ember" : "Ember Brawl";
  }
  if (game_mode == GAME_IRONSTRIDE) return M_Integer("deathmatch") == 2 ? "Walker Duel" : "Squad Battle";
  return M_Integer("coop") ? "Cooperative" : "Deathmatch";
}

// GAME_ORVASH has names for 1 to 6 and shows any other value as Off. In the other modes only 0 is
// Off, and any value except 0 and 2 reads as No Friendly Fire.
static const char* M_TeamplayText() {
  int t = M_Integer("teamplay");
  if (game_mode == GAME_ORVASH) {
    static constexpr const char* names[] = {"No Friendly Fire", "Friendly Fire", "Tag",
                                            "Capture the Flag", "One Flag CTF",  "Three Team CTF"};
    return t >= 1 && t <= 6 ? names[t - 1] : "Off";
  }
  return t == 0 ? "Off" : t == 2 ? "Friendly Fire" : "No Friendly Fire";
}

// A value outside 1 to 5 shows the first name in GAME_CINDERMARCH, while the other modes show
// anything but 0, 1 and 2 as Nightmare.
static const char* M_SkillText() {
  int s = M_Integer("skill");
  if (game_mode == GAME_CINDERMARCH) {
    static constexpr const char* names[] = {"Spark", "Kindling", "Blaze", "Inferno", "Cinder"};
    return s >= 1 && s <= 5 ? names[s - 1] : names[0];
  }
  return s == 0   ? "Easy difficulty"
         : s == 1 ? "Normal difficulty"
         : s == 2 ? "Hard difficulty"
                  : "Nightmare difficulty";
}

void M_GameOptions_Draw() {
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/p_multi");
  // Drawing also settles the game type: if no mode is set, deathmatch becomes 1, so the screen and
  // the new server agree on one. GAME_IRONSTRIDE leaves coop out of this test.
  if (game_mode == GAME_IRONSTRIDE ? M_Integer("deathmatch") == 0 : !M_Integer("coop") && !M_Integer("deathmatch"))
    Cvar_SetFloat("deathmatch", 1);
  // Has to run before the episode and level are used as indices further down.
  M_GameOptions_FixEpisode();
  // This mode hides rows 2 to 6 and row 10. M_GameOptions_Change ignores steps on the same rows,
  // so the two places must be kept in agreement.
  const bool limited = game_mode == GAME_HOLLOWMERE2;
  char text[64];
  M_DrawFramedBox(152, 32, 10, 1);
  M_Print(160, 40, "begin game");
  M_Print(0, 56, "      Max players");
  Text_Snprintf(text, sizeof(text), "%i", gameoptions_state.maxplayers);
  M_Print(160, 56, text);
  if (!limited) {
    M_Print(0, 64, "        Game Type");
    M_Print(160, 64, M_GameTypeText());
    M_Print(0, 72, "        Teamplay");
    M_Print(160, 72, M_TeamplayText());
    M_Print(0, 80, "            Skill");
    M_Print(160, 80, M_SkillText());
    M_Print(0, 88, "       Frag Limit");
    int frags = M_Integer("fraglimit"), minutes = M_Integer("timelimit");
    if (frags)
      Text_Snprintf(text, sizeof(text), "%i frags", frags);
    else
      Text_Snprintf(text, sizeof(text), "none");
    M_Print(160, 88, text);
    M_Print(0, 96, "       Time Limit");
    if (minutes)
      Text_Snprintf(text, sizeof(text), "%i minutes", minutes);
    else
      Text_Snprintf(text, sizeof(text), "none");
    M_Print(160, 96, text);
  }
  M_Print(0, 104, "    Public server");
  M_Print(160, 104, M_Integer("sv_public") ? "yes" : "no");
  M_Print(0, 112, "   Server maxrate");
  Text_Snprintf(text, sizeof(text), "%i", M_Integer("sv_maxrate"));
  M_Print(160, 112, text);
  M_Print(0, 128, "      Server name");
  M_DrawFramedBox(0, 132, 38, 1);
  M_Print(8, 140, Cvar_StringOf("hostname"));
  const MenuGameList* list = M_GameList();
  const MenuEpisode& episode = list->episodes[gameoptions_state.episode];
  if (!limited) {
    M_Print(0, 160, "         Episode");
    M_Print(160, 160, episode.description);
  }
  M_Print(0, 168, "           Level");
  // The level counts from the start of its episode, and first_level turns it into an index into
  // the common table: first_level 5 with level 2 reads levels[7].
  const MenuLevel& level = list->levels[episode.first_level + gameoptions_state.level];
  M_Print(160, 168, level.description);
  M_Print(160, 176, level.name);
  // Indexed by cursor row, in the same numbering as the cases of M_GameOptions_Change; row 9 is
  // the server name and uses a text cursor instead.
  static constexpr int rows_y[GAMEOPTIONS_ROWS] = {40, 56, 64, 72, 80, 88, 96, 104, 112, 140, 160, 168};
  if (gameoptions_state.cursor == 9)
    M_DrawTextCursor(8 + 8 * static_cast<float>(strlen(Cvar_StringOf("hostname"))), 140);
  else
    M_DrawCursor(144, static_cast<float>(rows_y[gameoptions_state.cursor]));
  // Drawn last so that the box covers the rows beneath it, until M_RealTime has moved on by 5.
  if (M_RealTime() - gameoptions_state.notice_time < 5) {
    M_DrawFramedBox(56, 138, 24, 4);
    M_Print(64, 146, " More than 255 players??");
    M_Print(64, 154, "  The protocol allows at");
    M_Print(64, 162, "  most 255 player slots.");
    M_Print(64, 170, "  Max players set to 255.");
  }
}

// Steps a variable with wrap-around: above maximum -> wrapabove, below minimum -> wrapbelow.
static void M_StepWrapped(const char* name, int step, int minimum, int maximum, int wrapabove, int wrapbelow) {
  // A frag limit of 95 stepped by 10 gives 105, above 100, and becomes 0; 0 stepped by -10 becomes
  // 100. A value off the step grid therefore also ends up on a limit.
  int value = M_Integer(name) + step;
  if (value > maximum) value = wrapabove;
  if (value < minimum) value = wrapbelow;
  Cvar_SetFloat(name, static_cast<float>(value));
}

// Applies a step of -1 or 1 to the selected row. Rows 0 and 9 have no case, so the begin row and
// the server name are unaffected.
static void M_GameOptions_Change(int step) {
  const bool limited = game_mode == GAME_HOLLOWMERE2;
  const MenuGameList* list = M_GameList();
  switch (gameoptions_state.cursor) {
    case 1:
      gameoptions_state.maxplayers += step;
      // Going over the protocol limit also records the time, which makes M_GameOptions_Draw show
      // the notice. Neither end wraps here.
      if (gameoptions_state.maxplayers > 255) {
        gameoptions_state.maxplayers = 255;
        gameoptions_state.notice_time = M_RealTime();
      }
      if (gameoptions_state.maxplayers < 2) gameoptions_state.maxplayers = 2;
      break;
    case 2:
      if (limited) break;
      if (game_mode == GAME_CINDERMARCH) {
        // Cycles through three states and ignores the direction of the step: deathmatch 0 becomes
        // 1, 1 becomes 2, and 2 becomes coop with deathmatch 0.
        int dm = M_Integer("deathmatch");
        Cvar_SetFloat("coop", dm == 0 || dm == 1 ? 0.0f : 1.0f);
        Cvar_SetFloat("deathmatch", dm == 0 ? 1.0f : dm == 1 ? 2.0f : 0.0f);
      } else if (game_mode == GAME_IRONSTRIDE) {
        // The 0 written here lasts only until the next draw, where M_GameOptions_Draw raises it to
        // 1.
        Cvar_SetFloat("deathmatch", M_Integer("deathmatch") == 2 ? 0.0f : 2.0f);
      } else {
        bool coop = M_Integer("coop") != 0;
        // Both variables are written together so that exactly one of them ends up set.
        Cvar_SetFloat("coop", coop ? 0.0f : 1.0f);
        Cvar_SetFloat("deathmatch", coop ? 1.0f : 0.0f);
      }
      break;
    case 3: {
      if (limited) break;
      int maximum = game_mode == GAME_ORVASH ? 6 : 2;
      M_StepWrapped("teamplay", step, 0, maximum, 0, maximum);
      break;
    }
    case 4:
      if (limited) break;
      if (game_mode == GAME_CINDERMARCH)
        M_StepWrapped("skill", step, 1, 5, 1, 5);
      else
        M_StepWrapped("skill", step, 0, 3, 0, 3);
      break;
    case 5:
      if (!limited) M_StepWrapped("fraglimit", 10 * step, 0, 100, 0, 100);
      break;
    case 6:
      if (!limited) M_StepWrapped("timelimit", 5 * step, 0, 60, 0, 60);
      break;
    case 7:
      Cvar_SetFloat("sv_public", M_Integer("sv_public") ? 0.0f : 1.0f);
      break;
    case 8: {
      int rate = M_Integer("sv_maxrate") + 500 * step;
      // The rate has a floor but no ceiling: 1200 stepped down by 500 gives 700, which is raised
      // to 1000.
      Cvar_SetFloat("sv_maxrate", static_cast<float>(rate <= 999 ? 1000 : rate));
      break;
    }
    case 10:
      if (limited) break;
      gameoptions_state.episode = (gameoptions_state.episode + step + list->episode_count) % list->episode_count;
      // A level number has meaning only within its episode, so it starts over when the episode
      // changes.
      gameoptions_state.level = 0;
      break;
    case 11: {
      // The remainder below stays in range on a step of -1 only if the level is already valid.
      M_GameOptions_FixEpisode();
      int levels = list->episodes[gameoptions_state.episode].levels;
      gameoptions_state.level = (gameoptions_state.level + step + levels) % levels;
      break;
    }
  }
}

// Queues the commands in the order they must run: end a running server, set the player slots, then
// start the map that will use them.
static void M_GameOptions_Begin() {
  M_SoundChoose();
  if (sv.active) Cbuf_AddText("disconnect\n");
  char text[96];
  Text_Snprintf(text, sizeof(text), "maxplayers %u\n", static_cast<unsigned>(gameoptions_state.maxplayers));
  Cbuf_AddText(text);
  M_GameOptions_FixEpisode();
  const MenuGameList* list = M_GameList();
  const MenuEpisode& e = list->episodes[gameoptions_state.episode];
  Text_Snprintf(text, sizeof(text), "map %s\n", list->levels[e.first_level + gameoptions_state.level].name);
  Cbuf_AddText(text);
}

// Enter begins the game on row 0 and elsewhere acts as a step to the right. Keys the switch does
// not handle are taken as text for the server name.
void M_GameOptions_Key(int key, int character) {
  switch (key) {
    case MK_ESCAPE:
      M_MultiplayerMenuCommand();
      return;
    case MK_UP:
      M_MoveCursor(&gameoptions_state.cursor, -1, GAMEOPTIONS_ROWS);
      return;
    case MK_DOWN:
      M_MoveCursor(&gameoptions_state.cursor, 1, GAMEOPTIONS_ROWS);
      return;
    case MK_LEFT:
      if (gameoptions_state.cursor == 0) return;
      M_SoundChange();
      M_GameOptions_Change(-1);
      return;
    case MK_RIGHT:
      if (gameoptions_state.cursor == 0) return;
      M_SoundChange();
      M_GameOptions_Change(1);
      return;
    case MK_ENTER:
      if (gameoptions_state.cursor == 0)
        M_GameOptions_Begin();
      else
        M_GameOptions_Change(1);
      return;
  }
  if (gameoptions_state.cursor != 9) return;
  char name[64];
  // The cvar itself is the stored text: each key copies it out, edits the copy and writes it back,
  // so there is no separate accept step.
  Text_Snprintf(name, sizeof(name), "%s", Cvar_StringOf("hostname"));
  size_t length = strlen(name);
  if (key == MK_BACKSPACE) {
    if (length) name[length - 1] = 0;
  } else if (character >= 32 && character <= 255 && length < HOSTNAME_MAX) {
    name[length] = static_cast<char>(character);
    name[length + 1] = 0;
  } else {
    // Leaves without writing the cvar, so keys that edit nothing do not set it again.
    return;
  }
  Cvar_Set("hostname", name);
}

// ---- server list ----

static int m_slist_cursor;

// The row chosen on the network configuration screen picks the query, both on opening and when
// Space refreshes the list.
static void M_ServerList_Query() {
  if (m_lanconfig_cursor == 2)
    Net_SlistMW_f();
  else
    Net_Slist_f();
}

void M_ServerList_Open() {
  M_OpenScreen(m_slist);
  m_slist_cursor = 0;
  M_SetReturnReason("");
  M_ServerList_Query();
}

void M_ServerList_Draw() {
  int height = M_ConHeight() - (game_mode == GAME_CINDERMARCH ? 80 : 0);
  M_LayoutScreen640(height);
  // The view can have shrunk since the last key, so the cursor is pulled back to the last entry,
  // or to 0 when the view is empty.
  if (m_slist_cursor >= serverlist_viewcount) m_slist_cursor = serverlist_viewcount ? serverlist_viewcount - 1 : 0;
  int humans = 0, slots = 0;
  ServerList_PlayerTotals(&humans, &slots);
  char text[128];
  Text_Snprintf(text, sizeof(text), "%i/%i masters %i/%i servers %i/%i players", serverlist_masterreplycount,
                serverlist_masterquerycount, serverlist_serverreplycount, serverlist_serverquerycount, humans, slots);
  // Characters are 8 units wide, so 40 of them on a width of 640 start at (640 - 320) / 2 = 160.
  M_PrintRed(static_cast<float>((static_cast<int>(m_shared.width) - 8 * static_cast<int>(strlen(text))) / 2), 32, text);
  M_DrawPicCentred(4, "gfx/p_multi");
  if (m_return_reason[0]) M_Print(16, m_shared.height - 8, m_return_reason);
  if (serverlist_viewcount > 0) {
    // Each server takes two text lines, 16 units, and 64 units stay free for the header and status
    // line: a height of 480 shows 26 servers.
    int visible = static_cast<int>((m_shared.height - 64) / 16);
    // With 26 of 100 servers visible, cursor 50 gives first 37, while cursor 95 gives 82, which is
    // held at 74 so the window stays full.
    int first = m_slist_cursor - visible / 2;
    if (first > serverlist_viewcount - visible) first = serverlist_viewcount - visible;
    if (first < 0) first = 0;
    float y = 48;
    for (int n = first; n < serverlist_viewcount && n < first + visible; n++, y += 16) {
      // A row number is a place in the view; serverlist_viewlist turns it into the index of the
      // cached entry.
      const ServerListEntry& entry = serverlist_cache[serverlist_viewlist[n]];
      float red = n == m_slist_cursor ? 0.5f + 0.2f * static_cast<float>(std::sin(M_RealTime() * M_PI)) : 0;
      M_Fill(0, y, 640, 16, red, 0, 0, 0.5f);
      M_Print(0, y, entry.line1);
      M_Print(0, y + 8, entry.line2);
    }
    return;
  }
  const char* status;
  // An empty list counts as still loading until 10 has passed on the clock since the master query.
  // After that the text depends on whether any master server was queried at all.
  if (M_RealTime() - serverlist_masterquerytime < 10)
    status = serverlist_serverquerycount ? "Querying servers" : "Querying master servers";
  else
    status = serverlist_masterquerycount ? "No servers found" : "No master servers found (network problem?)";
  M_Print(0, 48, status);
}

void M_ServerList_Key(int key, int) {
  switch (key) {
    case MK_ESCAPE:
      // In join mode this keeps the cursor, so the player returns to the search row that opened
      // the list.
      M_LanConfig_Open();
      m_lanconfig_port = DEFAULT_PORT;
      Text_Snprintf(m_lanconfig_porttext, sizeof(m_lanconfig_porttext), "%u", static_cast<unsigned>(DEFAULT_PORT));
      M_SetReturnReason("");
      return;
    case MK_SPACE:
      M_ServerList_Query();
      return;
    case MK_UP:
    case MK_LEFT:
      M_MoveCursor(&m_slist_cursor, -1, serverlist_viewcount);
      return;
    case MK_DOWN:
    case MK_RIGHT:
      M_MoveCursor(&m_slist_cursor, 1, serverlist_viewcount);
      return;
    case MK_ENTER:
      M_SoundChoose();
      // The list can change between draws, so the cursor is checked again before it is used as an
      // index.
      if (serverlist_viewcount > 0 && m_slist_cursor < serverlist_viewcount) {
        char text[300], quoted[260];
        M_QuoteForCommand(quoted, sizeof(quoted), serverlist_cache[serverlist_viewlist[m_slist_cursor]].info.cname);
        // The longest quoted name is 259 characters; the 11 around it and the terminator bring
        // that to 271, within the 300 bytes of text.
        Text_Snprintf(text, sizeof(text), "connect \"%s\"\n", quoted);
        Cbuf_AddText(text);
      }
      return;
  }
}
