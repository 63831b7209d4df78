// The Ogg capture writer's encoder settings, taken from its console
// variables when a capture begins.
#pragma once
#include <theora/theora.h>

struct CaptureVideoState;

// theora_info_init, then the frame geometry, rate and key-frame choices.
void SCR_CaptureVideo_Ogg_TheoraSettings(theora_info* ti, const CaptureVideoState& c);
// The Vorbis encoder's quality (-0.099 to 0.99).
double SCR_CaptureVideo_Ogg_VorbisQuality();
