// What the server-message parser's files share: the readers the command
// loop dispatches to. Each returns false when the message must be
// abandoned (an error was reported); a read past the end only sets the
// reader's bad-read flag, which the loop reports.
#pragma once
#include "client/client.h"

extern Cvar developer_networkentities;
extern Cvar cl_sound_ric_gunshot;

const char* CL_ServerMessageName(int command);
int CL_ReadUShort();  // -1 past the end
bool CL_ReadFailed();
bool CL_ServerNameIsSafe(const char* name);
// The scoreboard row of a player byte, or null (error reported) when out of
// range (cl_parse.cpp).
ScoreRecord* CL_PlayerRow(int player, const char* error);

// Sounds, baselines, statics, effects, temporary entities (cl_parse_effects.cpp).
bool CL_ParseStartSoundPacket(bool large);
bool CL_ParseStaticSound(bool large);
void CL_ParseBaseline(ClientEntity* entity, bool large);
bool CL_ParseStatic(bool large);
bool CL_ParseEffectMessage(bool wide);
bool CL_ParseTrailParticles();
bool CL_ParseTempEntity();
void CL_ShiftEntityLerpStates(ClientEntity* entity);
void CL_NewBeam(int entity, const float start[3], const float end[3], Model* model, bool lightning);

// Entity frames of every entity protocol (cl_entityframes*.cpp).
bool CL_ClaimEntity(int number);  // room for `number`, the entity count raised past it
void CL_SetEntityActive(int number, bool active);
bool EntityFrameMorvo_ReadEntity(int firstbits);
void EntityFrameMorvo_ExpireEntities();
bool EntityFrame_Read();
bool EntityFrame4_CL_ReadFrame();
bool EntityFrame5_CL_ReadFrame();

bool CL_ParseDownload();  // svc_downloaddata (cl_download.cpp)
// Names no server may fill: unsafe paths and characters, the folders of the
// download cache and of the picture overrides, scripts (".cfg", ".rc") a
// later exec would run, and entity overrides (".ent") and shader scripts
// (".shader") that would change what a local game loads.
bool CL_DownloadNameIsRefused(const char* name);
// Stores verified downloaded data: the client program in the cache of
// programs when it is the one announced; a pack below "dlcache/", mounted
// behind everything; a model, sound or skin at its name when nothing of the
// game has it in any form, else as "dlcache/<name>.<size>.<crc>" when it
// differs from the file found. Anything else is refused with a line.
void CL_StoreDownload(const char* name, const unsigned char* data, int64_t size);

// Readers whose effects come later.
bool CL_ParseMWMessage();  // the whole message of the MW protocol
// svc_print's check of the ping report and the print scan; false hides the text.
bool CL_ServerPrintShown(const char* text);

// Loading (cl_signon.cpp): when the level's world model did not load,
// prints "Map %s could not be found or downloaded" and disconnects; true then.
bool CL_LeaveWithoutWorldModel();
// Loads the model of a precache row ("*N" as a part of the world model),
// reading again a file that was missing when its record was made.
Model* CL_LoadPrecachedModel(int index);

// The MW handshake and entities (cl_mw_handshake.cpp, cl_mw_entities.cpp).
void CL_MW_InitCommands();
void CL_MW_UpdatePlayerInfo(int player);
int CL_MW_RequestDownload(const char* name);  // 1 go on, 0 a download started
void CL_MW_RequestNextDownload();
bool CL_MW_ParseDownload();
bool CL_MW_ParseList(bool models);
void EntityStateMW_ApplyEffects(EntityState* state, int effects);
bool EntityStateMW_ReadPlayerUpdate();
bool EntityFrameMW_CL_ReadFrame(bool delta);

// Print scanning and the IP log (cl_iplog.cpp).
int CL_IPLog_ScanStatusText(const char* text);  // 0 hides the text
bool CL_ScanPrint(const char* text);             // false hides the text
void CL_IPLog_Load();
void CL_IPLog_InitCommands();
void CL_IPLog_Shutdown();
