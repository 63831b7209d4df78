// The client-side program's services now live in engine/csprogs.
#pragma once
#include "csprogs/csprogs.h"
