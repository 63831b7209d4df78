// Server internals shared between its files.
#pragma once

// The client commands of in-band downloads.
void SV_StartDownloadCommand();
void SV_DownloadCommand();
