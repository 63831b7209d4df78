// Protocol versions: the table of names and wire numbers, and the network
// state of one entity that every entity protocol reads and writes. The
// enumeration itself lives with the message encoders.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "core/msg.h"

// Limits both ends of a connection share.
enum : int {
  MAX_EDICTS = 32768,
  MAX_MODELS = 8192,
  MAX_SOUNDS = 4096,
  MAX_LIGHTSTYLES = 256,
};

// Server-to-client message codes of the engine's own protocols.
enum ServerMessageCode : int {
  svc_bad = 0,
  svc_nop = 1,
  svc_disconnect = 2,
  svc_updatestat = 3,
  svc_version = 4,
  svc_setview = 5,
  svc_sound = 6,
  svc_time = 7,
  svc_print = 8,
  svc_stufftext = 9,
  svc_setangle = 10,
  svc_serverinfo = 11,
  svc_lightstyle = 12,
  svc_updatename = 13,
  svc_updatefrags = 14,
  svc_clientdata = 15,
  svc_stopsound = 16,
  svc_updatecolors = 17,
  svc_particle = 18,
  svc_damage = 19,
  svc_spawnstatic = 20,
  svc_spawnbaseline = 22,
  svc_temp_entity = 23,
  svc_setpause = 24,
  svc_signonnum = 25,
  svc_centerprint = 26,
  svc_killedmonster = 27,
  svc_foundsecret = 28,
  svc_spawnstaticsound = 29,
  svc_intermission = 30,
  svc_finale = 31,
  svc_cdtrack = 32,
  svc_sellscreen = 33,
  svc_cutscene = 34,
  svc_showlmp = 35,
  svc_hidelmp = 36,
  svc_skybox = 37,
  svc_downloaddata = 50,
  svc_updatestatubyte = 51,
  svc_effect = 52,
  svc_effect2 = 53,
  svc_sound2 = 54,  // NF1..NF3
  svc_precache = 54,
  svc_spawnbaseline2 = 55,
  svc_spawnstatic2 = 56,
  svc_entities = 57,
  svc_csmcentities = 58,
  svc_spawnstaticsound2 = 59,
  svc_trailparticles = 60,
  svc_pointparticles = 61,
  svc_pointparticles1 = 62,
  svc_updateping = 36,  // MW protocol
  svc_updatepl = 53,    // MW protocol
};

// Client-to-server message codes.
enum ClientMessageCode : int {
  clc_nop = 1,
  clc_disconnect = 2,
  clc_move = 3,
  clc_stringcmd = 4,
  clc_ackframe = 50,
  clc_ackdownload = 51,
};

// How far a connection has come through sign-on, counted alike on both ends:
// the number of the last svc_signonnum the server sent (its ClientSlot) or
// the client read (cls), then SIGNON_DONE once the player is in the game.
// The server accepts each sign-on command only at its own stage.
enum SignonStage : int {
  SIGNON_NONE = 0,      // nothing of the level sent yet
  SIGNON_PRESPAWN = 1,  // server info sent: the client loads the level and asks for "prespawn"
  SIGNON_SPAWN = 2,     // sign-on buffer sent: the client asks for "spawn"
  SIGNON_BEGIN = 3,     // the game's view sent: the client asks for "begin"
  SIGNON_DONE = 4,      // in the game (the client: from the first entity update after "begin")
};

struct ProtocolInfo {
  int32_t number;  // on the wire
  ProtocolVersion version;
  const char* name;
};

extern const ProtocolInfo protocol_table[15];  // ends with an empty name

ProtocolVersion Protocol_LookupByName(const char* name);
ProtocolVersion Protocol_LookupByNumber(int number);
const char* Protocol_NameOf(ProtocolVersion protocol);
int Protocol_WireNumberOf(ProtocolVersion protocol);
void Protocol_ListNames(char* buffer, size_t size);

enum : uint8_t {
  RENDER_STEP = 0x01,
  RENDER_GLOWTRAIL = 0x02,
  RENDER_VIEWMODEL = 0x04,
  RENDER_EXTERIORMODEL = 0x08,
  RENDER_LOWPRECISION = 0x10,
  RENDER_COLORMAPPED = 0x20,
};

struct EntityState {
  double time;  // client: message time the state arrived
  float boxcenter[3];
  float origin[3];
  float angles[3];
  uint32_t effects;
  uint32_t customizeentityforclient;
  uint16_t number;
  uint16_t modelindex;
  uint16_t frame;
  uint16_t tag_entity;
  uint16_t cullradius;
  uint16_t viewmodelforclient;
  uint16_t exteriormodeltoclient;
  uint16_t nodrawtoclient;
  uint16_t drawonlytoclient;
  uint16_t light[4];
  uint8_t active;  // 0 absent, 1 sent by the entity protocols, 2 only by the client-program stream
  uint8_t lightstyle;
  uint8_t lightpflags;
  uint8_t colormap;
  uint8_t skin;
  uint8_t alpha;
  uint8_t scale;
  uint8_t glowsize;
  uint8_t glowcolor;
  uint8_t flags;  // RENDER_ bits
  uint8_t carriedflags;
  uint8_t tagindex;
  uint8_t colormod[3];
  uint8_t glowmod[3];
};

extern const EntityState defaultstate;

// Debug output of the entity protocols by level (1 acknowledgements, 2 every
// entity sent, read or removed, 3 commits, 4 unchanged entities, 10 frames).
extern Cvar developer_networkentities;
