// Host start-up and shutdown: the fixed order in which every subsystem comes
// up and goes down, the start-up scripts, the player slots, the first video
// start, "config.cfg", the engine error routine and the frame abort.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "menu/menu.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm.h"

// Brings the engine up, runs the start-up scripts and start options, and takes everything down
// again in a fixed order. Host_Init fills the hook tables, starts memory, console and file system,
// settles the game mode, brings up the other modules, and only then runs script text, since
// scripts rely on registered commands and cvars. Host_Init and Host_Shutdown each arm
// host_abortpoint with setjmp, and Host_AbortFrame jumps back to the point armed last. The flags
// host_abortpoint_live, host_videostarted and host_shuttingdown keep the jump, the video start and
// the shutdown from happening at the wrong time or twice.
int Host_FrameCount = 0;
bool host_quitting = false;
bool host_shuttingdown = false;
bool host_videostarted = false;
char host_versionstring[128];
const char host_buildstamp[] = __TIME__ " " __DATE__ " - release";

std::jmp_buf host_abortpoint;
// A jump is valid only while the function that called setjmp has not returned, so Host_Init and
// Host_Shutdown clear this on the way out, after a normal run as well as after a jump.
bool host_abortpoint_live = false;

Cvar host_framerate = {0, "host_framerate", "0", "locks frame timing to this value in seconds, 0.05 is 20fps for example, note that this can easily run too fast, use cl_maxfps if you want to limit your framerate instead, or sys_ticrate to limit server speed"};
Cvar host_speeds = {0, "host_speeds", "0", "reports how much time is used in server/graphics/sound"};
Cvar host_maxwait = {0, "host_maxwait", "1000", "maximum sleep time requested from the operating system in millisecond. Larger sleeps will be done using multiple host_maxwait length sleeps. Lowering this value will increase CPU load, but may help working around problems with accuracy of sleep times."};
Cvar cl_minfps = {CVAR_SAVE, "cl_minfps", "40", "minimum fps target - while the rendering performance is below this, it will drift toward lower quality"};
Cvar cl_minfps_fade = {CVAR_SAVE, "cl_minfps_fade", "0.2", "how fast the quality adapts to varying framerate"};
Cvar cl_minfps_qualitymax = {CVAR_SAVE, "cl_minfps_qualitymax", "1", "highest allowed drawdistance multiplier"};
Cvar cl_minfps_qualitymin = {CVAR_SAVE, "cl_minfps_qualitymin", "0.25", "lowest allowed drawdistance multiplier"};
Cvar cl_minfps_qualitypower = {CVAR_SAVE, "cl_minfps_qualitypower", "4", "raises quality value to a power of itself, higher values make quality drop more sharply in relation to framerate"};
Cvar cl_minfps_qualityscale = {CVAR_SAVE, "cl_minfps_qualityscale", "0.5", "multiplier for quality"};
Cvar cl_maxfps = {CVAR_SAVE, "cl_maxfps", "0", "maximum fps cap, 0 = unlimited, if game is running faster than this it will wait before running another frame (useful to make cpu time available to other programs)"};
Cvar cl_maxfps_alwayssleep = {0, "cl_maxfps_alwayssleep", "1", "gives up some processing time to other applications each frame, value in milliseconds, disabled if cl_maxfps is 0"};
Cvar cl_maxidlefps = {CVAR_SAVE, "cl_maxidlefps", "20", "maximum fps cap when the game is not the active window (makes cpu time available to other programs"};
Cvar sv_writepicture_quality = {CVAR_SAVE, "sv_writepicture_quality", "10", "WritePicture quality offset (higher means better quality, but slower)"};

// A preset record registers with "1" as both its value and its default.
static void Host_PresetOne(Cvar* variable) {
  // Host_Init calls this before the cvars are registered, so the text and both number forms are
  // set by hand; tests of developer.integer during start-up then see 1 at once.
  variable->string = "1";
  variable->value = 1;
  variable->integer = 1;
}

// The start options, the fallback map and the menu share this test, so the first one that gets a
// server, demo or connection going makes the later ones do nothing.
static bool Host_NothingRunning() { return !sv.active && !cls.playing_demo && !cls.connecting; }

// The option's value, or null when the option is missing or the last word.
static const char* Host_OptionValue(const char* option) {
  int i = Args_FindParm(option);
  // Index 0 means the option is missing. With args_count at 3, an option at index 1 yields word 2,
  // while one at index 2 has no word after it and yields null.
  return (i && i + 1 < args_count) ? args_words[i + 1] : nullptr;
}

static void Host_RunStartupText() {
  const char* singleplayer = "start";
  const char* deathmatchmap = "start";
  const char* script = "morvo.rc";
  if (game_mode == GAME_ULVENNA) {
    singleplayer = deathmatchmap = "ulvstart";
  } else if (game_mode == GAME_GREVIG) {
    script = "grevig.rc";
  } else if (game_mode == GAME_CINDERMARCH) {
    singleplayer = "cm_intro";
    deathmatchmap = "cm_arena1";
  }
  char text[256];
  // In GAME_CINDERMARCH startmap_sp becomes "map cm_intro" and startmap_dm "map cm_arena1", and
  // morvo.rc runs after that. The aliases come first so that the script, and Host_Init later on,
  // can use them.
  Text_Snprintf(text, sizeof(text), "alias startmap_sp \"map %s\"\nalias startmap_dm \"map %s\"\nexec %s\n",
                singleplayer, deathmatchmap, script);
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  // If the start script has not run stuffcmds, the usual configs are executed here, with stuffcmds
  // last so that command-line settings win over those from the files.
  if (!Cmd_StuffCmdsDone()) {
    Cbuf_AddText("exec default.cfg\nexec config.cfg\nexec autoexec.cfg\nstuffcmds\n");
    Cbuf_RunBuffer();
  }
}

// Queues "<format with the option's value>" when the option has a value and
// nothing runs yet, and runs it at once.
static void Host_RunStartOption(const char* option, const char* format) {
  const char* value = Host_OptionValue(option);
  if (!value || !Host_NothingRunning()) return;
  char text[CMD_MAXLINE];
  // The format holds one %s for the option's value: "-demo intro" becomes "playdemo intro".
  Text_Snprintf(text, sizeof(text), format, value);
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
}

// Called only when the host is not dedicated, and before the start-up scripts, so that they find
// the client's commands and cvars. Opening the display is left to Host_EnsureVideoStarted.
static void Host_InitClientSide() {
  if (developer.integer) Con_DevPrintText("Initializing client\n");
  R_RegisterRestartCommand();
  Palette_Init();
  Menu_InitCommands();
  VID_InitShared();
  VID_InitSdl();
  R_InitModules();
  S_InitSoundSystem();
  CDAudio_RegisterCommands();
  Key_Init();
  V_InitModule();
  CL_InitClient();
}

void Host_Init() {
  Host_FillHookTables();
  if (Args_FindParm("-profilegameonly")) Sys_ToggleProfiling(false);
  // A fixed seed gives benchmark runs the same rand() sequence each time; other runs are seeded
  // from the clock.
  srand(Args_FindParm("-benchmark") ? 0 : static_cast<unsigned>(time(nullptr)));
  if (Args_FindParm("-developer")) Host_PresetOne(&developer);
  if (Args_FindParm("-developer2")) {
    for (Cvar* v : {&developer, &developer_extra, &developer_insane, &developer_memory, &developer_memorydebug})
      Host_PresetOne(v);
  }
  if (Args_FindParm("-nostdout")) con_nostdout = true;

  Mem_InitSystem();
  Cmd_InitPool();
  Mem_InitCommands();
  Con_Create();
  Utf8_Init();
  Curl_InitCommands();
  Cmd_RegisterStandardCommands();
  Sys_RegisterCvars();
  Args_RegisterCmdline();
  FS_RegisterCommands();
  Sys_InitTerminal();
  FS_StartUp();
  Game_SelectMode();

  Text_Snprintf(host_versionstring, sizeof(host_versionstring), "%s %s %s", game_name, "AmigaOS4", host_buildstamp);
  Con_PrintFormat("%s\n", host_versionstring);

  Math_Init();
  FS_InitPaths();
  NetConn_Init();
  Curl_Init();
  PRVM_InitCommands();
  Mod_InitModels();
  World_InitModule();
  SV_InitModule();
  Host_RegisterCommands();
  Cmd_AddCommand("saveconfig", Host_SaveConfig_f, "save settings to config.cfg (or a specified filename) immediately (also automatic when quitting)", CMD_LOCAL);
  Cmd_AddCommand("loadconfig", Host_LoadConfig_f, "reset everything and reload configs", CMD_LOCAL);
  for (Cvar* v : {&host_framerate, &host_speeds, &host_maxwait, &cl_minfps, &cl_minfps_fade, &cl_minfps_qualitymax,
                  &cl_minfps_qualitymin, &cl_minfps_qualitypower, &cl_minfps_qualityscale, &cl_maxfps,
                  &cl_maxfps_alwayssleep, &cl_maxidlefps, &developer, &developer_extra, &developer_insane,
                  &developer_loadfile, &developer_loading, &developer_entityparsing, &timestamps, &timeformat,
                  &sv_writepicture_quality})
    Cvar_RegisterVariable(v);
  // Reads game_mode, so it comes after Game_SelectMode, and it must come before the start-up
  // scripts, because a map command in them needs the slot array.
  Host_InitServerSlots();

  if (Sys_IsDedicated())
    Cmd_AddCommand("disconnect", CL_Disconnect_f, "disconnect from server (or disconnect all clients if running a server)");
  else
    Host_InitClientSide();

  Host_RunStartupText();
  SCR_ShowLoadingScreen();

  // From here a frame abort ends start-up; the loop then begins.
  if (setjmp(host_abortpoint)) {
    host_abortpoint_live = false;
    return;
  }
  // Set only once setjmp has filled the buffer. The start-up scripts ran before this, so a frame
  // abort raised there ends in Sys_FatalError and not in a jump.
  host_abortpoint_live = true;

  if (!Sys_IsDedicated()) Menu_Init();
  Host_RunStartOption("-benchmark", "timedemo %s\n");
  Host_RunStartOption("-demo", "playdemo %s\n");
  Host_RunStartOption("-capturedemo", "playdemo %s\ncl_capturevideo 1\n");
  if (Host_NothingRunning()) {
    // A dedicated or -listen host tries its deathmatch map first. The second test then opens the
    // menu only if nothing is running, which is also the path of a plain client start.
    if (Sys_IsDedicated() || Args_FindParm("-listen")) {
      Cbuf_AddText("startmap_dm\n");
      Cbuf_RunBuffer();
    }
    if (Host_NothingRunning()) {
      Cbuf_AddText("togglemenu\n");
      Cbuf_RunBuffer();
    }
  }
  if (developer.integer) Con_DevPrintText("========Initialized=========\n");
  host_abortpoint_live = false;
}

void Host_InitServerSlots() {
  // The count stays 8 unless a positive number follows the option: "-dedicated 12" gives 12,
  // "-dedicated" alone or "-dedicated 0" gives 8, and "-listen 400" is cut to 255. Without either
  // option there is one slot, except in the three game modes tested below, which keep 8.
  int slots = 8;
  int dedicated = Args_FindParm("-dedicated");
  if (dedicated) {
    cls.state = ca_dedicated;
    if (dedicated + 1 < args_count && atoi(args_words[dedicated + 1]) > 0) slots = atoi(args_words[dedicated + 1]);
    if (Args_FindParm("-listen")) Con_PrintText("Only one of -dedicated or -listen can be specified\n");
    Cvar_SetQuick(&sv_public, "1");
    if (slots < 1) slots = 1;
    if (slots > 255) slots = 255;
  } else {
    cls.state = ca_disconnected;
    int listen = Args_FindParm("-listen");
    if (listen) {
      if (listen + 1 < args_count && atoi(args_words[listen + 1]) > 0) slots = atoi(args_words[listen + 1]);
      if (slots > 255) slots = 255;
    } else if (game_mode != GAME_LUMORA && game_mode != GAME_HOLLOWMERE2 && game_mode != GAME_IRONSTRIDE) {
      slots = 1;
    }
  }
  // On a repeated call the old slots are released first. Their own tables go before the array,
  // since freeing the array alone would lose the pointers to them.
  if (svs.clients) {
    for (int i = 0; i < svs.maxclients; i++) SV_FreeClientTables(&svs.clients[i]);
    MEM_FREE(svs.clients);
  }
  svs.maxclients = slots;
  svs.maxclients_next = slots;
  svs.clients = static_cast<ClientSlot*>(
      Mem_Alloc(ServerModulePool, nullptr, sizeof(ClientSlot) * static_cast<size_t>(slots), 16, __FILE__, __LINE__));
  if (slots > 1 && !deathmatch.integer && !coop.integer) Cvar_SetQuick(&deathmatch, "1");
}

void Host_EnsureVideoStarted() {
  if (host_videostarted || Sys_IsDedicated()) return;
  // Set before the work and not after it, so a call made from inside the video start returns at
  // once.
  host_videostarted = true;
  NetConn_RefreshPorts();
  // The video start opens sound output too, after the start-up scripts,
  // so that their sound settings apply.
  VID_OpenWithFallbacks();
  CDAudio_Init();
}

void Host_Shutdown() {
  // This also stops a second call after an aborted shutdown, because the jump path below leaves
  // host_shuttingdown set.
  if (host_shuttingdown) {
    Con_PrintText("recursive shutdown\n");
    return;
  }
  if (setjmp(host_abortpoint)) {
    host_abortpoint_live = false;
    Con_PrintText("aborted the quitting frame?!?\n");
    return;
  }
  host_abortpoint_live = true;
  host_shuttingdown = true;
  // A line left without its line feed stands on its own, before the
  // shutdown's own lines.
  Con_FinishPendingLine();

  S_StopAllChannels();
  CL_DropConnection();
  Host_ShutdownServer();
  if (core_asks_menu.shutdown) core_asks_menu.shutdown();
  CL_Gecko_Teardown();
  CL_CloseAllVideos();

  // Has to run while bindings, cvars and the file system are still up; Cmd_FreePool, Key_Shutdown
  // and FS_CloseAllPacks follow further down.
  Host_WriteConfig();

  CDAudio_Close();
  S_ShutdownSoundSystem();
  Curl_Shutdown();
  NetConn_Shutdown();
  if (!Sys_IsDedicated()) {
    R_ShutdownModules();
    VID_CloseVideo();
  }
  Cmd_FreePool();
  Key_Shutdown();
  CL_ShutdownClient();
  Sys_PlatformShutdown();
  // A quit or fatal error before the loading screen would otherwise drop
  // the early lines still queued for the log.
  Con_FinishPendingLine();
  // The log closes after the module shutdowns, so lines they print can still reach it.
  // Mem_ShutdownSystem stays last because the steps before it may still use or free pool memory.
  Con_FlushLog();
  Con_CloseLog();
  FS_CloseAllPacks();
  Con_Destroy();
  Mem_ShutdownSystem();
  host_abortpoint_live = false;
}

void Host_WriteConfig() { Host_WriteConfigTo("config.cfg"); }

// Host_FrameCount must reach 3 before anything is written, so a quit during start-up cannot store
// half-loaded settings over the user's. The same test applies to a name given to saveconfig.
void Host_WriteConfigTo(const char* name) {
  // Early quits, servers and benchmark runs keep the user's settings as they were.
  if (Host_FrameCount <= 2 || Sys_IsDedicated() || Args_FindParm("-benchmark") || Args_FindParm("-capturedemo")) return;
  VFile* file = FS_OpenReplacement(name, false, false);
  if (!file) {
    Con_PrintFormat("Couldn't write %s.\n", name);
    return;
  }
  Key_SaveBindings(file);
  Cvar_WriteSaved(file);
  FS_CloseFile(file);  // a failure leaves the old file and says so
}

void Host_SaveConfig_f() {
  if (Cmd_ArgCount() >= 2) {
    Con_PrintFormat("Saving to %s\n", Cmd_ArgAt(1));
    Host_WriteConfigTo(Cmd_ArgAt(1));
  } else {
    Host_WriteConfig();
  }
}

void Host_LoadConfig_f() {
  Cvar_ClearDefaultLocks();
  // Goes in front of the buffer, so the reset and the script run before commands that are already
  // queued.
  Cbuf_PrependText("cvar_resettodefaults_all;exec morvo.rc\n");
}

// Static: the text is copied into the console print before anything there
// can raise another error, and errors come from deep in nested program calls.
void Host_RaiseError(const char* format, ...) {
  static char message[16384];
  va_list args;
  va_start(args, format);
  Text_VSnprintf(message, sizeof(message), format, args);
  va_end(args);
  Con_PrintFormat("Host_Error: %s\n", message);
}

void Host_AbortFrame() {
  // Without a live point the buffer may describe a function that has already returned, and jumping
  // there is undefined, so the program ends instead.
  if (!host_abortpoint_live) Sys_FatalError("Host_AbortFrame: no frame to abort");
  // The jump skips the ends of the program entries it leaves.
  PRVM_AbandonEntries();
  std::longjmp(host_abortpoint, 1);
}
