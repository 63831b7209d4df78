// Stand-in for the Ogg capture writer where libtheora and libvorbisenc are
// missing: the capture control then always picks the AVI writer.
#include "video/capture.h"

bool SCR_CaptureVideo_Ogg_Available() { return false; }
void SCR_CaptureVideo_Ogg_RegisterCvars() {}
void SCR_CaptureVideo_Ogg_BeginVideo() { SCR_CaptureVideo_BeginVideo(); }
