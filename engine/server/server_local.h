// Server internals shared between its files.
#pragma once
#include <cstdint>

struct ClientSlot;
struct SizeBuffer;

// A server builtin's entity argument after the edict-number check (the world
// for a bad number), its report naming the builtins and the line.
#define SV_EDICT_ARG(n) VM_CheckedEdictArg((n), "svvm_cmds", __LINE__)

// The client commands of in-band downloads.
void SV_StartDownloadCommand();
void SV_DownloadCommand();
// The next block of the slot's started download into its datagram, sized
// to what the datagram's two limits leave.
void SV_WriteDownloadData(ClientSlot* slot, SizeBuffer* message, int firstsize, int secondsize);
// The current client's acknowledgement of the block at start.
void SV_AcknowledgeDownload(int32_t start, int32_t size);

// Per-client demos (ending one and its viewpoint comment are in server.h for the host).
// Starts recording unless the slot already records.
void SV_BeginClientDemo(ClientSlot* slot, const char* filename, int forcetrack);
// One record; nothing when the slot does not record or the message is empty.
void SV_AppendClientDemo(ClientSlot* slot, const unsigned char* data, int length, bool clientdata);
// At a greeting: ends the slot's demo and, with sv_autodemo_perclient set,
// starts a new one named after the time, the map, the entity and the address.
void SV_RestartAutoDemo(ClientSlot* slot);
