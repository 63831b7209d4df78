// The client subsystem's interface: the program-long client record `cls`,
// the per-level record `cl`, the client's entities and the services the
// rest of the engine calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "core/matrix.h"
#include "video/capture.h"
#include "net/net.h"
#include "net/protocol.h"
#include "render/render.h"

struct MemPool;
struct VFile;
struct Model;
struct SoundEffect;

enum ClientConnState : int { ca_uninitialized = 0, ca_dedicated = 1, ca_disconnected = 2, ca_connected = 3 };

enum : int {
  STAT_HEALTH = 0,
  STAT_WEAPON = 2,
  STAT_AMMO = 3,
  STAT_ARMOR = 4,
  STAT_WEAPONFRAME = 5,
  STAT_SHELLS = 6,
  STAT_NAILS = 7,
  STAT_ROCKETS = 8,
  STAT_CELLS = 9,
  STAT_ACTIVEWEAPON = 10,
  STAT_SECRETS = 13,
  STAT_MONSTERS = 14,
  STAT_ITEMS = 15,
  STAT_VIEWHEIGHT = 16,
  STAT_VIEWZOOM = 21,
  MAX_CL_STATS = 256,
};

enum : int {
  MAX_RCONS = 16,
  MAX_DEMOS = 8,
  CL_RECENT_MOVES = 128,
  CL_FRAME_ACKS = 32,
  MW_MAX_NAILS = 255,
  MAX_TEMP_RENDER_ENTITIES = 4096,
  MAX_SCENE_ENTITIES = MAX_EDICTS + 768,
  MAX_SCENE_LIGHTS = 256,
};

// Render flags a client entity carries beside the state's renderflags byte.
enum : uint32_t {
  RENDER_NOCULL = 0x40,
  RENDER_SHADOW = 0x10000,
  RENDER_LIGHT = 0x20000,
  RENDER_NOSELFSHADOW = 0x40000,
  RENDER_EQUALIZE = 0x80000,
  RENDER_NODEPTHTEST = 0x100000,
  RENDER_ADDITIVE = 0x200000,
  RENDER_DOUBLESIDED = 0x400000,
};

// Effect bits of an entity state.
enum : uint32_t {
  EF_BRIGHTFIELD = 0x1,
  EF_MUZZLEFLASH = 0x2,
  EF_BRIGHTLIGHT = 0x4,
  EF_DIMLIGHT = 0x8,
  EF_NODRAW = 0x10,
  EF_ADDITIVE = 0x20,
  EF_BLUE = 0x40,
  EF_RED = 0x80,
  EF_NOGUNBOB = 0x100,
  EF_FULLBRIGHT = 0x200,
  EF_FLAME = 0x400,
  EF_STARDUST = 0x800,
  EF_NOSHADOW = 0x1000,
  EF_NODEPTHTEST = 0x2000,
  EF_SELECTABLE = 0x4000,
  EF_DOUBLESIDED = 0x8000,
  EF_NOSELFSHADOW = 0x10000,
  EF_NOMODELFLAGS = 0x800000,
  EF_ROCKET = 0x1000000,
  EF_GRENADE = 0x2000000,
  EF_GIB = 0x4000000,
  EF_ROTATE = 0x8000000,
  EF_TRACER = 0x10000000,
  EF_ZOMGIB = 0x20000000,
  EF_TRACER2 = 0x40000000,
  EF_TRACER3 = 0x80000000,
};

// Particle-effect numbers the client passes.
enum : int {
  EFFECT_EF_FLAME = 16,
  EFFECT_EF_STARDUST = 24,
  EFFECT_TR_ROCKET = 25,
  EFFECT_TR_GRENADE = 26,
  EFFECT_TR_BLOOD = 27,
  EFFECT_TR_WIZSPIKE = 28,
  EFFECT_TR_SLIGHTBLOOD = 29,
  EFFECT_TR_KNIGHTSPIKE = 30,
  EFFECT_TR_VORESPIKE = 31,
  EFFECT_TR_ULVENNASMOKE = 32,
  EFFECT_TR_LUMORAPLASMA = 33,
  EFFECT_TR_GLOWTRAIL = 34,
};

struct RconPending {
  char command[16384];  // empty for a free entry
  NetAddress address;
  double timeout;       // real time the request is abandoned
};

struct DownloadAck {
  int start;
  int size;
};

struct ClientStatic {
  ClientConnState state;
  MemPool* level_pool;      // "client (per-level memory)"
  MemPool* permanent_pool;  // "client (long term memory)"
  int demo_number;          // -1 stops the demo loop
  char demo_list[MAX_DEMOS][16];
  char demo_name[128];
  bool demo_recording;
  int64_t demo_last_program_size;
  int demo_last_program_crc;
  bool playing_demo;
  bool timedemo;
  int forced_cd_track;  // -1 none
  VFile* demo_stream;
  double timedemo_start;
  int timedemo_frames;
  double timedemo_window_end;
  double timedemo_window_frames;
  double timedemo_window_start;
  double timedemo_min_fps;
  double timedemo_max_fps;
  double timedemo_fps_sum;
  int timedemo_windows;
  bool demo_pause;
  int sound_stats[3];
  // The connection attempt: tries left, the next send time (real time),
  // the socket and the server it goes to.
  bool connecting;
  int connect_tries_left;
  double connect_next_send;
  NetSocket* connect_socket;
  NetAddress connect_address;
  ProtocolVersion protocol;
  // Signed remote-console commands waiting for the server's challenge.
  RconPending rcon_commands[MAX_RCONS];
  int rcon_ringpos;  // the next entry to fill
  int rcon_trying;   // commands waiting
  int signon_stage;  // SignonStage: the last svc_signonnum read, then SIGNON_DONE
  NetConnection* connection;
  DownloadAck download_acks[4];
  int move_sequence;
  int server_move_sequence;
  // MW protocol state.
  int mvport;  // port-identification key
  int mw_incoming_sequence;
  int mw_outgoing_sequence;
  char mw_download_name[128];
  unsigned char* mw_download_memory;  // the MW protocol's data; in-band data is in download_chunks
  // In-band data as it arrives, in chunks of 1 MiB allocated when a fragment
  // first reaches them (null until then); one entry per chunk of the size
  // announced. Null when no in-band download is active.
  unsigned char** download_chunks;
  int download_chunk_count;
  bool download_failed;  // a fragment lay outside the size announced: nothing more is kept
  int mw_download_size;
  int mw_download_max;
  int mw_download_number;
  int mw_download_percent;
  int mw_download_type;
  double mw_download_speed_time;
  int mw_download_speed_count;
  int mw_download_speed_rate;
  bool mw_download_deflate;
  unsigned char* mw_upload_data;
  int mw_upload_size;
  int mw_upload_pos;
  char user_info[1280];
  CaptureVideoState capturevideo;  // cleared when a capture begins and ends
};

// One scoreboard row.
struct ScoreRecord {
  char name[64];  // empty for a free slot
  int frags;
  int colors;  // shirt in the high 4 bits, pants in the low 4 bits
  // MW fields
  float entertime;
  int ping;
  int packetloss;
  int movementloss;
  int userid;
  int spectator;
  char userinfo[1280];
  char team[8];
  char skin[128];  // one plain word; "base" when the player names none
};

struct LightStyle {
  int length;
  char pattern[64];
};

struct SpriteEffect {
  bool active;
  float origin[3];
  double started_at;
  float frames_per_second;
  int modelindex;
  int first_frame;
  int stop_frame;  // first frame past the animation
  int frame;       // frame shown last
  double prev_frame_time;
  double cur_frame_time;
};

struct Beam {
  int entity;
  bool lightning;
  Model* model;  // null: a free slot
  float expire_time;
  float start[3];
  float end[3];
};

// Light flash requests are ignored; the record only sizes the empty list.
struct LightFlash {
  Matrix4 matrix;
  float radius;
  float color[3];
  float decay;
  float die;
};

// A network entity: three snapshots, interpolation state, what is drawn.
struct ClientEntity {
  EntityState baseline;
  EntityState previous;
  EntityState current;
  float trail_end[3];
  bool trail_enabled;
  float trail_leftover;  // trail distance covered past the last particle (0 or negative)
  float muzzle_flash;
  float lerp_start;
  float lerp_duration;  // 0 disables interpolation
  float old_origin[3];
  float old_angles[3];
  float new_origin[3];
  float new_angles[3];
  RenderEntity render;
};

// One movement command, as built and as sent.
struct MoveCommand {
  float angles[3];
  float move_forward;
  float move_side;
  float move_up;
  float cursor_screen[3];
  float cursor_start[3];
  float cursor_end[3];
  float cursor_impact[3];
  float cursor_normal[3];
  float cursor_fraction;
  int cursor_entity;
  double time;
  double receivetime;  // server only
  double clienttime;   // server only
  int msec;
  int buttons;
  int impulse;
  int sequence;
  int unused;
  bool predicted;
  double frametime;
  bool can_jump;
  bool jump;
  bool crouch;
};

// The physics settings prediction uses: from the server's stats, or the
// client's defaults.
struct MovementParameters {
  int moveflags;  // 0x80000000 sent by the server, 0x1 second-generation air acceleration,
                  // 0x2 no gravity on the ground, 0x4 gravity half before and half after the move
  float wallfriction, waterfriction, friction, timescale, gravity, stopspeed, maxspeed, spectatormaxspeed,
      accelerate, airaccelerate, wateraccelerate, entgravity, jumpvelocity, edgefriction, maxairspeed, stepheight,
      airaccel_mw, airaccel_sideways_friction, airstopaccelerate, airstrafeaccelerate, maxairstrafespeed, aircontrol,
      skirlobunny_airforwardaccel, skirlobunny_accel, skirlobunny_topspeed, skirlobunny_turnaccel,
      skirlobunny_backtosideratio, ticrate;
};

// The working record of one prediction run.
struct PlayerMoveState {
  float origin[3], velocity[3];
  float mins[3], maxs[3];  // the player box in use
  bool onground;
  bool crouched;
  int watertype;  // the water, slime and lava bits at the feet
  int waterlevel;  // 0..3
  float waterjumptime;  // seconds left of a water jump
  MoveCommand cmd;      // the command being applied
};

struct FrameAck {
  int frame;
  int move_sequence;
};

struct ColorShift {
  float destcolor[3];
  float percent;
  float fade_rate;
};

struct LocationNode;

// The per-level client record; wiped by CL_ResetLevelState.
struct ClientState {
  bool is_local_game;
  MoveCommand current_move;
  MoveCommand recent_moves[CL_RECENT_MOVES];
  int stats[MAX_CL_STATS];
  float* statsf;  // the same storage read as floats
  // Status bar and view.
  double item_gettime[32];
  double weapontime;
  double faceanimtime;
  float stairsmoothz;
  double stairsmoothtime;
  ColorShift cshifts[5];
  ColorShift prev_cshifts[5];
  float server_view_angles[2][3];  // [0] newest
  float view_angles[3];
  float server_punch_angles[2][3];
  float punch_angles[3];
  float server_punch_vectors[2][3];
  float punch_vector[3];
  float server_velocities[2][3];
  float velocity[3];
  float server_view_zooms[2];
  float view_zoom;
  bool angles_fixed[2];  // [0] newest message
  bool movement_predicted;
  bool movement_replay;
  float movement_origin[3];
  float movement_velocity[3];
  // Pitch drift.
  bool nodrift;
  float driftmove;
  double laststop;
  float idealpitch;
  float pitchvel;
  float sensitivity_scale;
  bool vm_draw_world;
  bool vm_draw_status_bar;
  bool vm_draw_crosshair;
  bool vm_wants_mouse_move;
  Model* vm_model_table[MAX_MODELS];
  bool paused;
  bool onground;
  bool inwater;
  bool oldonground;
  double lastongroundtime;
  double hitgroundtime;
  int intermission;  // 0 none, 1 intermission, 2 finale, 3 cutscene
  double completed_time;
  double mtime[2];  // [0] newest server time
  double time;
  double previous_time;
  double real_frame_time;
  float deathfade;
  float motionbluralpha;
  float last_received_message;  // real time
  Model* model_table[MAX_MODELS];
  SoundEffect* sound_table[MAX_SOUNDS];
  char model_names[MAX_MODELS][128];
  char sound_names[MAX_SOUNDS][128];
  char level_name[40];
  int view_entity;
  int real_player_entity;
  int player_entity;
  int maxclients;
  int gametype;
  int cdtrack;
  int looptrack;
  // Engine models and sounds of temporary entities.
  Model* model_bolt;
  Model* model_bolt2;
  Model* model_bolt3;
  Model* model_beam;
  SoundEffect* sfx_wizhit;
  SoundEffect* sfx_knighthit;
  SoundEffect* sfx_tink1;
  SoundEffect* sfx_ric1;
  SoundEffect* sfx_ric2;
  SoundEffect* sfx_ric3;
  SoundEffect* sfx_r_exp3;
  Model* world_model;
  ClientEntity weapon_entity;
  ScoreRecord* scoreboard;
  // Print scanning of status and ping replies.
  int parsingtextmode;
  int parsingtextplayerindex;
  int parsingtextexpectingpingforscores;
  int parsingtextexpectingpingforstatus;
  int frame_ack_position;
  FrameAck frame_acks[CL_FRAME_ACKS];
  void* entity_database;   // NF1..NF3
  void* entity_database4;  // NF4
  void* entity_database5;  // NF5..NF7
  float player_stand_mins[3];
  float player_stand_maxs[3];
  float player_crouch_mins[3];
  float player_crouch_maxs[3];
  int entity_capacity;
  int vm_render_entity_capacity;
  int static_entity_capacity;
  int sprite_effect_capacity;
  int beam_capacity;
  int light_flash_capacity;
  int light_style_capacity;
  int collision_entity_capacity;
  int particle_capacity;
  int decal_capacity;
  int shown_picture_capacity;
  ClientEntity* entities;
  RenderEntity* vm_render_entities;
  unsigned char* entity_active;
  ClientEntity* static_entities;
  SpriteEffect* sprite_effects;
  Beam* beams;
  LightFlash* light_flashes;
  LightStyle* light_styles;
  int* collision_entities;
  void* particles;
  void* decals;
  void* shown_pictures;
  int entity_count;
  int static_entity_count;
  int collision_entity_count;
  int sprite_effect_count;
  int beam_count;
  int light_flash_count;
  int particle_count;
  int decal_count;
  int shown_picture_count;
  // Level loading and downloads.
  int loadmodel_current;
  int downloadmodel_current;
  int loadmodel_total;
  int loadsound_current;
  int downloadsound_current;
  int loadsound_total;
  bool downloadcsprogs;
  bool loadcsprogs;
  bool loadbegun;
  bool loadfinished;
  char mw_serverinfo[4096];
  int mw_teamplay;
  double last_packet_time;
  // Movement parameters of prediction.
  float movevars_timescale;  // game speed the server announced
  float movevars_ticrate;
  float movevars_gravity;
  MovementParameters movevars;
  int mw_model_indices[4];  // spike, player, flag, explosion
  float mw_intermission_origin[3];
  float mw_intermission_angles[3];
  struct MWFrameStore* mw_frames;  // the last 64 packets of entities, made on first use
  int mw_nail_count;
  float mw_nails[MW_MAX_NAILS][6];
  float mw_weaponkick;
  int mw_valid_sequence;
  int mw_delta_sequence[64];  // -1: no valid delta
  // Kept by the parser between messages.
  int parser_old_items;
  int parser_old_weapon;
  bool parser_seen_view_entity;
  // Classic updates: entities refreshed by the current message.
  unsigned char morvo_refreshed[MAX_EDICTS / 8];
  int morvo_highest_refreshed;
  LocationNode* location_nodes;
  float lastdeathorigin[3];
  // Input state the host and the console read.
  bool foundteamchatsound;  // the map has "sound/misc/talk2.wav"
  bool consoleactive;       // the console holds the keyboard
  bool menuactive;          // the menu holds the keyboard
  float mousemotion[2];     // mouse motion accumulated for this frame
};

extern Cvar locs_enable;
extern ClientStatic cls;
// Current brightness of each light style, 1.0 = normal.
extern float light_style_scales[256];
extern ClientState cl;

// Level state (cl_state.cpp).
void CL_ResetLevelState();
// The world entity's sky and fog keys (text may be null): the fog is reset first.
void CL_ReadWorldspawnKeys(const char* text);
// The fog and fog_heighttexture commands.
void CL_RegisterFogCommands();
// Grows the entity table to hold `number`; false (reported) when it cannot.
bool CL_ExpandEntities(int number);
void CL_ExpandRenderEntities(int number);
RenderEntity* CL_AllocTempRenderEntity(double shadertime);
void CL_PrepareRenderEntity(RenderEntity* entity);
void CL_ApplyColormap(RenderEntity* entity, int colormap);
Model* CL_ModelForIndex(int index);
// The client's scene and its temporary entities live in the permanent pool.
void CL_InitScene();

// Server messages (cl_parse*.cpp).
void CL_InitParser();
void CL_ShutdownParser();
// Parses the complete server message in net_message.
void CL_ParseServerMessage();
void CL_UpdateLerpFraction(double servertime);  // the svc_time step
extern Cvar cl_shownet;
extern Cvar cl_nolerp;
extern Cvar cl_nettimesyncfactor;
extern Cvar cl_nettimesyncboundmode;
extern Cvar cl_nettimesyncboundtolerance;
extern Cvar demo_ulvenna;

// World update and scene (cl_world.cpp, cl_scene.cpp).
void CL_AdvanceWorld();
void CL_LerpViewAngles(float fraction);
void CL_InterpolateNetworkEntity(ClientEntity* entity, int limit, bool interpolate);
void CL_ProcessEntityRenderEffects(ClientEntity* entity);
void CL_AddCarriedFlag(ClientEntity* player, int which);
void CL_UpdateViewModelEntity();
void CL_UpdateNetworkEntitiesForVM();
void CL_LinkDynamicLights();
void CL_LinkSceneEntities(int mask);
void CL_LinkNetworkEntities(int mask);
void CL_LinkStaticEntities();
void CL_ProcessEntityEffects(ClientEntity* entity);
void CL_Effect(const float origin[3], int modelindex, int startframe, int framecount, float framerate);
void CL_BeamEndpoints(const Beam* beam, float start[3], float end[3]);

// Sign-on (cl_signon.cpp).
void CL_ParseServerInfo();
void CL_SignonReply();
void CL_KeepaliveDuringLoad();

void CL_SetUserInfo(const char* key, const char* value, bool send, bool allowstarkey, bool allowmodel, bool quiet);
void CL_Locs_Describe(char* buffer, size_t size, const float* position);

void CL_InitClient();
void CL_FillCoreAsksClient();  // the client's entries of core/hooks.h
void CL_ShutdownClient();
void CL_InputMove();
void CL_SendMove();
// Demos (cl_demo.cpp).
void CL_Demo_ReadNext();
void CL_Demo_WriteMessage();  // the message in net_message
void CL_Demo_WriteMessageFrom(const SizeBuffer* message);
void CL_Demo_StartNext();
void CL_Demo_EndPlayback();
// Plays an opened demo file (the playback takes it over); playdemo's second
// half, after the name checks and the disconnect.
void CL_Demo_PlayFile(VFile* file, const char* name);
void CL_Demo_StopRecording();
// Starts the automatic recording a new level asks for with cl_autodemo.
void CL_Demo_AutoRecord();
// The client program goes to the front of a recording: the cut closes the
// file, keeps what was written and starts it again with its track line; the
// caller writes the program's records, then the restore appends the kept
// body and frees it.
bool CL_Demo_CutForVM(unsigned char** buffer, int64_t* size);
void CL_Demo_RestoreForVM(unsigned char** buffer, int64_t* size);
void CL_Demo_RegisterCommands();      // record, stop, playdemo, timedemo
void CL_Demo_RegisterPauseCommand();  // pausedemo
void CL_DropConnection();
void CL_Disconnect_f();
void CL_Gecko_RefreshTextures();
void CL_Gecko_Teardown();
// Frees a browser of the client's browser slots; nothing for none.
struct ClGeckoBrowser;
void CL_Gecko_RemoveBrowser(ClGeckoBrowser* browser);

// Client collision traces (cl_collision.cpp). Type 0 normal, 1 no
// monsters, 2 missile, 3 world only, 4 hit model. The network entity hit
// (an entity number, 0 for none) goes to hitent when it is given.
struct World;
struct VmEdict;
struct TraceResult;
extern World cl_world;  // the client program's entities
TraceResult CL_PointTrace(const float start[3], int type, VmEdict* pass, int mask, bool brushmodels, bool players,
                          int* hitent, bool programentities);
TraceResult CL_LineTrace(const float start[3], const float end[3], int type, VmEdict* pass, int mask,
                         bool brushmodels, bool players, int* hitent, bool programentities);
TraceResult CL_BoxTrace(const float start[3], const float mins[3], const float maxs[3], const float end[3], int type,
                        VmEdict* pass, int mask, bool brushmodels, bool players, int* hitent, bool programentities);
// The fraction of the line to what lies under the pointer cursor.
float CL_TraceForCursor(const float start[3], const float end[3], float impact[3], float normal[3], int* hitent,
                        const RenderEntity* ignore);
void CL_NudgeOutOfSolid(const float in[3], float out[3], float radius);
Model* CL_ModelForEdict(const VmEdict* e);
void CL_RelinkEdictBox(VmEdict* e);
int CL_HitContentsMaskForEdict(const VmEdict* e);
// Sizes the client World's area grid to the world model.
void CL_ConfigureWorld();

// Movement prediction (cl_predict.cpp).
void CL_SetMoveVarsFromStats();
// Whether a movement value from the server is finite and within the bounds prediction keeps to.
bool CL_MoveVarAcceptable(float value);
void CL_PredictLocalMovement();
void CL_PlayerMove_Physics(PlayerMoveState* s);
bool CL_PlayerMove_Unstick(PlayerMoveState* s);
void CL_PlayerMove_Categorize(PlayerMoveState* s);
void CL_PlayerMove_WalkMove(PlayerMoveState* s);
void CL_PlayerMove_WaterMove(PlayerMoveState* s);
void CL_PlayerMove_SlideMove(PlayerMoveState* s);
void CL_PlayerMove_AirAccelerate(PlayerMoveState* s, float wishspeed, float wishspeed0, float accel, float accelqw,
                                 float sidefric, const float wishdir[3]);
void CL_PlayerMove_AirControl(PlayerMoveState* s, float wishspeed, const float wishdir[3]);
void CL_PlayerMove_SkirloAirControl(PlayerMoveState* s, float wishspeed, const float wishdir[3]);

// Keys: bindings, the console edit line and the chat line.
enum : int { KEY_LINESIZE = 16384, KEY_COUNT = 1024, KEY_BINDMAPS = 8 };

// Key numbers with a meaning of their own; printable keys are their character.
enum : int {
  K_TAB = 9,
  K_ENTER = 13,
  K_ESCAPE = 27,
  K_SPACE = 32,
  K_BACKSPACE = 127,
  K_UPARROW = 128,
  K_DOWNARROW = 129,
  K_LEFTARROW = 130,
  K_RIGHTARROW = 131,
  K_ALT = 132,
  K_CTRL = 133,
  K_SHIFT = 134,
  K_F1 = 135,
  K_F12 = 146,
  K_INS = 147,
  K_DEL = 148,
  K_PGDN = 149,
  K_PGUP = 150,
  K_HOME = 151,
  K_END = 152,
  K_KP_0 = 157,
  K_KP_9 = 166,
  K_KP_PERIOD = 167,
  K_KP_SLASH = 168,
  K_KP_MINUS = 170,
  K_KP_PLUS = 171,
  K_KP_ENTER = 172,
  K_MOUSE1 = 512,
  K_MWHEELUP = 515,
  K_MWHEELDOWN = 516,
  K_JOY1 = 768,
};

struct KeyEditLine {
  char text[KEY_LINESIZE];  // text[0] is the prompt "]"
  int cursor;
  int insert;               // 1 insert, 0 overwrite
};

struct ChatLine {
  char text[KEY_LINESIZE];
  int cursor;  // the text's length
  int mode;    // 0 say, 1 say_team, -1 console command
};

// Where key events go; the console takes them whenever key_consoleactive is
// non-zero, and key_void marks a consumed press.
enum KeyDestination : int {
  key_game = 0,
  key_message = 1,
  key_menu = 2,
  key_menu_grabbed = 3,
  key_console = 4,
  key_void = 5,
};
enum : int { CONSOLE_OPEN_USER = 1, CONSOLE_OPEN_FORCED = 4 };  // bits of key_consoleactive

extern KeyEditLine key_editline;
extern ChatLine chat_line;
extern KeyDestination key_dest;
extern int key_consoleactive;  // non-zero: the console and its edit line are shown
extern char* key_bindings[KEY_BINDMAPS][KEY_COUNT];  // null: unbound
extern int key_bindmap_foreground, key_bindmap_background;
extern unsigned char key_down[KEY_COUNT];  // 0 up, 1 first press, 2 repeating
extern Cvar con_closeontoggleconsole;

// Key names and bindings (keys.cpp).
int Key_KeyForName(const char* text);  // -1 for none
const char* Key_NameOfKey(int key);    // a single character lives until the next call
void Key_Bind(int key, int bindmap, const char* text);  // empty or null text unbinds
const char* Key_BindingFor(int key);  // the foreground binding, else the background one
void Key_Init();
void Key_SaveBindings(VFile* file);

// Key events, the edit lines and the history (key_events.cpp).
void Key_Event(int key, int character, bool down);
void Key_LoadHistory();
void Key_Shutdown();
void Key_ClearDownState();
void Key_ResetInputLine();
// The history ring's lines, oldest first, as kept while the program runs.
int Key_HistoryCount();
const char* Key_HistoryLine(int n);

// The texture of a "_dynamic/" picture name (the registry's entry, made on
// first use), or null for any other name.
RenderTexture* CL_DynTextureLookup(const char* name);
// Links a texture to a "_dynamic/" name (its picture shows it from then on);
// the reset links the grey texture again.
void CL_LinkDynTexture(const char* name, RenderTexture* texture);
void CL_ResetDynTextureLink(const char* name);

// Keeps the loading screen and the connection alive during long loads.
void CL_LoadingKeepalive(bool readmessages);

// The first name of the client's model precache list: the current world
// model, empty before a map.
const char* CL_WorldModelName();
extern Cvar cl_stainmaps_clearonload;

// Timed light flashes of temporary entities and effects are not kept.
void CL_AddLightFlash(const Matrix4* matrix, float radius, const float color[3], float decay, float lifetime,
                      const char* cubemap, int style, bool shadow, float corona, float coronasizescale,
                      float ambientscale, float diffusescale, float specularscale);
