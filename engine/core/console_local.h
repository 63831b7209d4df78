// What the console's own files share.
#pragma once

// Gives the log its queue of early text (console_log.cpp).
void Con_StartLogQueue();
