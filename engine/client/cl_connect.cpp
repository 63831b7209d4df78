// The client's lifecycle: start-up and shutdown with its variables and
// commands, the start of a connection attempt, disconnection with its
// good-bye to the server, the user-info keys and the diagnostic lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/cl_gecko.h"
#include "client/cl_locs.h"
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/info.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/sys.h"
#include "effects/particles.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "net/upper/net_upper.h"
#include "video/nfv_playback.h"
#include "csprogs/csprogs.h"
#include "menu/menu.h"
#include "model/model.h"
#include "net/net.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"

// Registers the client's variables and commands at start-up and takes a connection from the first
// attempt to its teardown. CL_BeginConnect resolves the address, picks a socket and arms the retry
// state in cls, but sends no connect request itself. CL_Disconnect ends either a demo playback or
// a live connection and then resets the shared state in both cases. CL_SetUserInfo updates the
// local info string and forwards the change while connected. Shutdown releases the memory pools
// only after the particle and parser modules have closed.
Cvar locs_enable = {CVAR_SAVE, "locs_enable", "1", "enables replacement of certain % codes in chat messages: %l (location), %d (last death location), %h (health), %a (armor), %x (rockets), %c (cells), %r (rocket launcher status), %p (powerup status), %w (weapon status), %t (current time in level)"};
Cvar cl_stainmaps_clearonload = {CVAR_SAVE, "cl_stainmaps_clearonload", "1", "clear stainmaps on map restart"};
Cvar cl_talvorcursor = {0, "cl_talvorcursor", "0", "enables a mouse pointer which is able to click on entities in the world, useful for point and click mods, see TALVOR_CLIENTCURSOR extension in nfextensions.mc"};
// The 0 is only a placeholder: CL_InitClient replaces it with a random 16-bit number right after
// registration.
Cvar mvport = {0, "mvport", "0", "identification key for playing on mw servers (allows you to maintain a connection to a morvoworld server even if your port changes)"};

// The first 23 variables but cl_shownet and cl_nolerp, which the parser
// registers with its own.
static Cvar cl_connect_movement_variables[] = {
    {CVAR_SAVE, "cl_upspeed", "400", "vertical movement speed (while swimming or flying)"},
    {CVAR_SAVE, "cl_forwardspeed", "400", "forward movement speed"},
    {CVAR_SAVE, "cl_backspeed", "400", "backward movement speed"},
    {CVAR_SAVE, "cl_sidespeed", "350", "strafe movement speed"},
    {CVAR_SAVE, "cl_movespeedkey", "2.0", "how much +speed multiplies keyboard movement speed"},
    {CVAR_SAVE, "cl_yawspeed", "140", "keyboard yaw turning speed"},
    {CVAR_SAVE, "cl_pitchspeed", "150", "keyboard pitch turning speed"},
    {CVAR_SAVE, "cl_anglespeedkey", "1.5", "how much +speed multiplies keyboard turning speed"},
    {0, "cl_lerpanim_maxdelta_server", "0.1", "maximum frame delta for smoothing between server-controlled animation frames (when 0, one network frame)"},
    {0, "cl_lerpanim_maxdelta_framegroups", "0.1", "maximum frame delta for smoothing between framegroups (when 0, one network frame)"},
    {CVAR_SAVE, "cl_deathfade", "0", "fade screen to dark red when dead, value represents how fast the fade is (higher is faster)"},
    {CVAR_SAVE, "lookspring", "0", "returns pitch to level with the floor when no longer holding a pitch key"},
    {CVAR_SAVE, "lookstrafe", "0", "move instead of turning"},
    {CVAR_SAVE, "sensitivity", "3", "mouse speed multiplier"},
    {CVAR_SAVE, "freelook", "1", "mouse controls pitch instead of forward/back"},
    {CVAR_SAVE, "m_pitch", "0.022", "mouse pitch speed multiplier"},
    {CVAR_SAVE, "m_yaw", "0.022", "mouse yaw speed multiplier"},
    {CVAR_SAVE, "m_forward", "1", "mouse forward speed multiplier"},
    {CVAR_SAVE, "m_side", "0.8", "mouse side speed multiplier"},
    {0, "cl_itembobspeed", "0.5", "how frequently items bob up and down"},
    {0, "cl_itembobheight", "0", "how much items bob up and down (try 8)"},
};

static Cvar cl_connect_demo_variables[] = {
    {CVAR_SAVE, "cl_autodemo", "0", "records every game played, using the date/time and map name to name the demo file"},
    // names the files it writes
    {CVAR_SAVE | CVAR_LOCAL, "cl_autodemo_nameformat", "autodemos/%Y-%m-%d_%H-%M", "The format of the cl_autodemo filename, followed by the map name (the date is encoded using strftime escapes)"},
};

static Cvar cl_connect_effect_variables[] = {
    {0, "r_draweffects", "1", "renders temporary sprite effects"},
    {CVAR_SAVE, "cl_explosions_alpha_start", "1.5", "starting alpha of an explosion shell"},
    {CVAR_SAVE, "cl_explosions_alpha_end", "0", "end alpha of an explosion shell (just before it disappears)"},
    {CVAR_SAVE, "cl_explosions_size_start", "16", "starting size of an explosion shell"},
    {CVAR_SAVE, "cl_explosions_size_end", "128", "ending alpha of an explosion shell (just before it disappears)"},
    {CVAR_SAVE, "cl_explosions_lifetime", "0.5", "how long an explosion shell lasts"},
    {CVAR_SAVE, "cl_stainmaps", "0", "stains lightmaps, much faster than decals but blurred"},
    {CVAR_SAVE, "cl_beams_polygons", "1", "use beam polygons instead of models"},
    {CVAR_SAVE, "cl_beams_morvopositionhack", "1", "makes your lightning gun appear to fire from your waist (as in Morvo and MorvoWorld)"},
    {CVAR_SAVE, "cl_beams_instantaimhack", "0", "makes your lightning gun aiming update instantly"},
    {CVAR_SAVE, "cl_beams_lightatend", "0", "make a light at the end of the beam"},
    {CVAR_SAVE, "cl_noplayershadow", "0", "hide player shadow"},
    // registered and saved; light flashes are never created, so nothing reads them
    {CVAR_SAVE, "cl_dlights_decayradius", "1", "reduces size of light flashes over time"},
    {CVAR_SAVE, "cl_dlights_decaybrightness", "1", "reduces brightness of light flashes over time"},
    {0, "cl_talvorcursor_notrace", "0", "disables traceline used in talvor cursor reporting to the game, saving some cpu time"},
    {0, "cl_deathnoviewmodel", "1", "hides gun model when dead"},
};

static Cvar locs_show = {0, "locs_show", "0", "shows defined locations for editing purposes"};

// Some variables are already registered by the modules that read them.
static void CL_Register(Cvar* variable) {
  // A record registered earlier under the same name wins, and the one given here, default
  // included, stays out of the list. Find such a variable by name; the table entry may not be the
  // live one.
  if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
}

// Can be called with nothing running: both branches are skipped and only the common resets happen.
// Demo playback and a live connection are handled as alternatives, so playback sends no good-bye.
void CL_Disconnect() {
  if (Args_FindParm("-profilegameonly")) Sys_ToggleProfiling(false);
  Curl_ResetPending();
  if (developer.integer) Con_DevPrintText("CL_Disconnect\n");
  Cvar_SetQuick(&csmc_progcrc, "-1");
  Cvar_SetQuick(&csmc_progsize, "-1");
  CL_VM_ShutDown();
  S_StopAllChannels();
  cl.parsingtextexpectingpingforscores = 0;
  // A screen tint of the ended game would otherwise keep its strength.
  for (int i = 0; i < 4; i++) cl.cshifts[i].percent = 0;
  // Code that reads the world model, such as the collision traces, tests it for null, so from here
  // on it meets no world.
  cl.world_model = nullptr;
  CL_StopTransfers();

  if (cls.playing_demo) {
    CL_Demo_EndPlayback();
    cls.timedemo = false;
    cls.playing_demo = false;
  } else if (cls.connection) {
    if (cls.demo_recording) CL_Demo_StopRecording();
    // Three unreliable copies: one of them will most likely arrive.
    unsigned char data[8];
    // The longest good-bye is one command byte plus "drop" with its terminator, 6 bytes in all, so
    // 8 are enough; a longer text needs a larger array.
    SizeBuffer message = {0, 0, data, sizeof(data), 0};
    if (cls.protocol == PROTOCOL_MW) {
      if (developer.integer) Con_DevPrintText("Sending drop command\n");
      Msg_PutByte(&message, clc_stringcmd);
      Msg_PutString(&message, "drop");
    } else {
      if (developer.integer) Con_DevPrintText("Sending clc_disconnect\n");
      Msg_PutByte(&message, clc_disconnect);
    }
    for (int i = 0; i < 3; i++) NetConn_SendUnreliableMessage(cls.connection, &message, cls.protocol, 10000, false);
    NetConn_Close(cls.connection);
    // Cleared at once, because CL_SetUserInfo and the next CL_Disconnect take a non-null pointer
    // for a live connection.
    cls.connection = nullptr;
    cls.timedemo = false;
    cls.playing_demo = false;
  }
  // Outside the branches, so the state also returns to disconnected when neither a demo nor a
  // connection was there.
  cls.signon_stage = SIGNON_NONE;
  cls.state = ca_disconnected;
}

// Leaves a server running in this process alone, unlike the disconnect command below.
void CL_DropConnection() {
  if (!Sys_IsDedicated()) CL_Disconnect();
}

// The client leaves first, so its good-bye goes out while a local server is still up. A dedicated
// server has no client side to close and goes straight to the server part.
void CL_Disconnect_f() {
  if (!Sys_IsDedicated()) CL_Disconnect();
  if (sv.active) Host_ShutdownServer();
}

void CL_BeginConnect(const char* address) {
  if (Sys_IsDedicated()) return;
  // Removes the message of an earlier attempt, so the menu shows only what this one leads to.
  M_SetReturnReason("");
  cls.demo_number = -1;
  // Only playback is ended here; a live connection is not closed by this function, even when the
  // new address turns out to be bad.
  if (cls.playing_demo) CL_Disconnect();
  Curl_ResetPending();
  NetConn_RefreshPorts();
  NetSocket* socket = nullptr;
  // 26000 is the port for an address that names none.
  bool parsed = KTNET_AddressFromString(&cls.connect_address, address, 26000);
  if (parsed) socket = NetConn_ClientSocketFor(&cls.connect_address);
  // Stored before the checks, so a failed attempt leaves null here and not the socket of an
  // earlier one.
  cls.connect_socket = socket;
  // A bad port or a name that does not resolve is no missing socket.
  if (!parsed && address && address[0]) {
    // The parser answers false for both faults, so the port is examined separately to choose the
    // message.
    if (!KTNET_AddressPortInRange(address)) {
      Con_PrintFormat("Bad port in \"%s\": ports run from 1 to 65535.\n", address);
      M_SetReturnReason("Bad port");
    } else {
      Con_PrintFormat("Could not resolve \"%s\": no such host name.\n", address);
      M_SetReturnReason("Unknown host");
    }
    return;
  }
  // A null or empty address that fails to parse also ends here, as the socket is then still null.
  if (!socket) {
    Con_PrintText("Unable to find a suitable network socket to connect to server.\n");
    M_SetReturnReason("No network");
    return;
  }
  // Reached only with a resolved address and a socket; the earlier returns leave these fields as
  // they were. A next send time of 0 means the first request is already due.
  cls.connecting = true;
  cls.connect_tries_left = 3;
  cls.connect_next_send = 0;
  M_SetReturnReason("Trying to connect...");
}

void CL_SetUserInfo(const char* key, const char* value, bool send, bool allowstarkey, bool allowmodel, bool quiet) {
  // The pair ends up between double quotes in a command line, so a quote or line break in it would
  // cut the command short. Keys may not hold blanks either. Star keys and the two model keys need
  // the caller's permission, and a refusal changes nothing.
  if ((!allowstarkey && key[0] == '*') ||
      (!allowmodel && (!strcasecmp(key, "pmodel") || !strcasecmp(key, "emodel"))) || strpbrk(key, " \t\r\n\"") ||
      strpbrk(value, "\r\n\"")) {
    if (!quiet) Con_PrintFormat("Can't setinfo \"%s\" \"%s\"\n", key, value);
    return;
  }
  // Stored whether or not a server is there, so a value set while offline is kept in the user
  // info.
  InfoString_SetValue(cls.user_info, sizeof(cls.user_info), key, value);
  if (!send || cls.state != ca_connected || !cls.connection) return;

  char command[1400];
  // This protocol accepts any key through setinfo. The others have a command of their own for just
  // the four keys listed below, and further keys stay local.
  if (cls.protocol == PROTOCOL_MW) {
    snprintf(command, sizeof(command), "setinfo \"%s\" \"%s\"", key, value);
  } else {
    static const char* const forwarded[] = {"name", "playermodel", "playerskin", "rate"};
    const char* name = nullptr;
    // The match ignores case but yields the list's spelling, so a key given as NAME goes out as
    // the command name.
    for (const char* f : forwarded)
      if (!strcasecmp(key, f)) name = f;
    if (!name) return;  // topcolor and bottomcolor go out with the colour command
    snprintf(command, sizeof(command), "%s \"%s\"", name, value);
  }
  // Appended to the connection's message buffer, not sent from here as a packet of its own like
  // the good-bye in CL_Disconnect.
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, command);
}

// A server's coordinate or angle as a whole number for printing; values past
// the range (NaN too) are pinned to an edge.
static int CL_PrintableInt(float value) {
  // Written as a negated comparison because every comparison with NaN is false: NaN takes this
  // branch and prints as -1000000000. Converting it, or a value too large for int, would be
  // undefined behaviour.
  if (!(value > -1e9f)) return -1000000000;
  if (!(value < 1e9f)) return 1000000000;
  return static_cast<int>(value);
}

static void CL_Entities_f() {
  for (int i = 0; i < cl.entity_count; i++) {
    const ClientEntity* entity = &cl.entities[i];
    if (!entity->current.active) continue;
    const Model* model = entity->render.model;
    const float* angles = entity->current.angles;
    // Angles are pinned first and then reduced by the remainder, which keeps the sign: 450 prints
    // as 90 and -90 stays -90.
    Con_PrintFormat("%3i: %-25s:%4i (%5i %5i %5i) [%3i %3i %3i] %4.2f %5.3f\n", i,
                    model && model->name[0] ? model->name : "--no model--", entity->render.frame_groups[0].frame,
                    CL_PrintableInt(entity->current.origin[0]), CL_PrintableInt(entity->current.origin[1]),
                    CL_PrintableInt(entity->current.origin[2]), CL_PrintableInt(angles[0]) % 360,
                    CL_PrintableInt(angles[1]) % 360, CL_PrintableInt(angles[2]) % 360,
                    static_cast<double>(entity->render.scale), static_cast<double>(entity->render.alpha));
  }
}

static void CL_ModelIndexList_f() {
  Con_PrintFormat("%3s: %-30s %-8s %-8s\n", "ID", "Name", "Type", "Triangles");
  for (int i = -MAX_MODELS; i < MAX_MODELS; i += 2) {
    Model* model = CL_ModelForIndex(i);
    if (!model) continue;
    if (model->Render)  // a missing file leaves a record that cannot be drawn
      Con_PrintFormat("%3i: %-30s %-8s %-10i\n", i, model->name, model->format_name ? model->format_name : "",
                      model->triangle_count);
    else
      Con_PrintFormat("%3i: %-30s %-30s\n", i, model->name, "--no local model found--");
  }
}

static void CL_SoundIndexList_f() {
  // Starts at 1 and stops at the first empty name, so a sound behind a gap is not listed.
  for (int i = 1; i < MAX_SOUNDS && cl.sound_names[i][0]; i++) Con_PrintFormat("%i : %s\n", i, cl.sound_names[i]);
}

// Turns the view once around its origin, drawing the whole screen 128 times.
static void CL_TimeRefresh_f() {
  // The flag is saved so that it returns to its former value, which may already have been false.
  bool updates = r_view.allow_screen_updates;
  r_view.allow_screen_updates = false;
  double start = Sys_DoubleTime();
  // The translation sits in the fourth column. It is saved because the loop rebuilds the whole
  // matrix for each heading.
  float origin[3] = {r_view.view.matrix.m[0][3], r_view.view.matrix.m[1][3], r_view.view.matrix.m[2][3]};
  for (int i = 0; i < 128; i++) {
    // Each step turns 2.8125 degrees. The last heading is 357.1875, so the full circle is covered
    // without drawing the first direction twice.
    Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, origin[0], origin[1], origin[2], 0, i * 360.0 / 128, 0, 1);
    r_view.view.quality = 1;
    SCR_RefreshScreen();
  }
  double elapsed = Sys_DoubleTime() - start;
  r_view.allow_screen_updates = updates;
  // The test avoids dividing by zero when the clock did not advance. Two seconds for the 128
  // frames print as 64 fps.
  Con_PrintFormat("%f seconds (%f fps)\n", elapsed, elapsed > 0 ? 128 / elapsed : 0.0);
}

void CL_InitClient() {
  CL_FillCoreAsksClient();
  CL_InitScene();  // the pools, and the scene's lists from the long-term pool
  cl.movevars_timescale = 1;
  CL_InitMove();   // the move message's variables, with the input set-up
  CL_Input_Setup();
  // The modules that read variables of the tables below register their own
  // records first; the list is kept in name order whatever the order here.
  CL_InitParser();

  // The loops take references because the entry's address is handed on for registration; a copy
  // would give the address of a loop variable that is soon gone.
  for (Cvar& v : cl_connect_movement_variables) CL_Register(&v);
  Cmd_AddCommand("entities", CL_Entities_f, "print information on network entities known to client");
  Cmd_AddCommand("disconnect", CL_Disconnect_f, "disconnect from server (or disconnect all clients if running a server)");
  CL_Demo_RegisterCommands();
  Cmd_AddCommand("cl_modelindexlist", CL_ModelIndexList_f, "list information on all models in the client modelindex");
  Cmd_AddCommand("cl_soundindexlist", CL_SoundIndexList_f, "list all sounds in the client soundindex");
  for (Cvar& v : cl_connect_demo_variables) CL_Register(&v);
  CL_RegisterFogCommands();
  CL_Demo_RegisterPauseCommand();
  for (Cvar& v : cl_connect_effect_variables) CL_Register(&v);
  CL_InitParticles();
  Cmd_AddCommand("timerefresh", CL_TimeRefresh_f, "turn quickly and print rendering statistcs");
  CL_Register(&cl_stainmaps_clearonload);
  CL_Register(&cl_talvorcursor);
  CL_Register(&mvport);
  // A random port key; the seed is the host's.
  int r1 = rand();
  // Drawn in a statement of its own: with two rand calls in one expression the order would be
  // unspecified, and the same seed could give different keys.
  int r2 = rand();
  // Widened to 64 bits before the multiplication, which would overflow an int. The mask leaves 0
  // to 65535, which a float holds exactly. With r1 = 1 and r2 = 5 the sum is 2147483652 and the
  // key is 4.
  Cvar_SetQuickFloat(&mvport, static_cast<float>((static_cast<int64_t>(r1) * 2147483647 + r2) & 0xFFFF));
  CL_Register(&locs_enable);
  CL_Register(&locs_show);
  CL_Locs_RegisterCommands();

  CL_InitSignon();
  SCR_InitScreen();
  CL_InitVideoPlayback();
  CL_Gecko_Setup();
}

// Capture, particles and parser are closed while the pools still exist, so memory they hold there
// stays valid until they are done.
void CL_ShutdownClient() {
  SCR_StopVideoCapture();
  CL_ShutdownParticles();
  CL_ShutdownParser();
  // The null tests cover a shutdown before the pools were made and, with the reset below, a second
  // call.
  if (cls.permanent_pool) MEM_FREEPOOL(&cls.permanent_pool);
  if (cls.level_pool) MEM_FREEPOOL(&cls.level_pool);
  cls.permanent_pool = cls.level_pool = nullptr;
}
