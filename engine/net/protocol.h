// Protocol versions (the enumeration lives with the message encoders).
#pragma once
#include "core/msg.h"

int Protocol_WireNumberOf(ProtocolVersion protocol);
const char* Protocol_NameOf(ProtocolVersion protocol);
