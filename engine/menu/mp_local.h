// What the menu program's glue and its builtin table share.
#pragma once
#include "vm/vm.h"

enum : int { MP_NUM_BUILTINS = 629, MP_PROGHEADER_CRC = 10020 };

const VmBuiltin* MP_BuiltinTable();
[[noreturn]] void MP_Error(const char* format, ...) NF_PRINTF(1, 2);
void MVM_InitVM();
void MVM_ResetVM();
