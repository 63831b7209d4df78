// Stand-in for builds without libcurl: no transfer ever starts.
#include "net/net.h"

bool Curl_BeginToMemory(const char*, unsigned char*, size_t, CurlCompletion, void*, bool) { return false; }
void Curl_Init() {}
void Curl_Run() {}
void Curl_Shutdown() {}
