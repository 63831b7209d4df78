// Sound services used by the rest of the engine.
#pragma once

bool S_LocalSound(const char* name);
