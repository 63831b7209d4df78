// The frame's entity states and the per-client culling that picks the ones
// a client is sent.
#pragma once
#include "server/server.h"

// Builds the states of every entity in use once for this frame.
void SV_PrepareFrameStates();
int SV_FrameStateCount();
// Writes the client's entity updates into the message, within maxsize.
void SV_CullEntitiesForClient(ClientSlot* slot, VmEdict* player, SizeBuffer* msg, int maxsize);
int SV_BoxVisibleByTraces(int samples, const float eye[3], const float mins[3], const float maxs[3], float enlarge);

// The player-state block of a client's datagram (and of the spawn reply),
// with the 256 stats it fills; the stats that changed since the last ones.
void SV_WritePlayerStateMessage(ClientSlot* slot, VmEdict* player, SizeBuffer* msg, int32_t stats[MAX_CLIENTSTATS]);
void SV_MarkChangedStats(ClientSlot* slot, const int32_t stats[MAX_CLIENTSTATS]);
