// Numbers no integer holds (NaN, the infinities, 1e30, -3e9) in the
// argument slots of the server builtins that take integers, passed as the
// server program passes them: every call ends normally (the sanitizer build
// stops on an unchecked conversion) with the saturated value's effect.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/msg.h"
#include "server/server_harness.h"
#include "server/sv_progs.h"

namespace {

// The sample program and one function per argument slot; each passes the
// global `wild` there and ordinary values elsewhere.
const char* const kProbes = R"(
builtin WriteByte 52 (float to, float value)
builtin WriteChar 53 (float to, float value)
builtin WriteShort 54 (float to, float value)
builtin WriteLong 55 (float to, float value)
builtin WritePicture 501 (float to, string name, float size)
builtin AddStat 232 (float index, float type, field f)
global float wild

function wild_to
  store_f wild, PARM0
  store_f 7, PARM1
  call2 WriteByte
  done
end
function wild_byte
  store_f 2, PARM0
  store_f wild, PARM1
  call2 WriteByte
  done
end
function wild_char
  store_f 2, PARM0
  store_f wild, PARM1
  call2 WriteChar
  done
end
function wild_short
  store_f 2, PARM0
  store_f wild, PARM1
  call2 WriteShort
  done
end
function wild_long
  store_f 2, PARM0
  store_f wild, PARM1
  call2 WriteLong
  done
end
function wild_picture
  store_f 2, PARM0
  store_s "gfx/conback", PARM1
  store_f wild, PARM2
  call3 WritePicture
  done
end
function wild_stat
  store_f wild, PARM0
  store_f 2, PARM1
  store_fld health, PARM2
  call3 AddStat
  done
end
)";

std::string Hex(const SizeBuffer& sb) {
  std::string out;
  char two[3];
  for (int i = 0; i < sb.cursize; i++) {
    snprintf(two, sizeof(two), "%02x", sb.data[i]);
    out += two;
  }
  return out;
}

TEST(SvBuiltinNumbers, NumbersNoIntegerHoldsSaturate) {
  ScratchDir scratch("sv_builtins_numbers");
  SvHarness_Start();
  ASSERT_TRUE(SvHarness_SpawnSampleWith(kProbes));

  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::nanf(""), inf, -inf, 1e30f, -3e9f};
  // Per value: the reliable broadcast (destination 2) as hex, and a line the
  // console must show ("" for none).
  struct Row {
    const char* function;
    const char* bytes[5];
    const char* warning[5];
  } rows[] = {
      // Destination NaN is 0, the unreliable broadcast, which the end of the
      // run hands to the (absent) players; one out of range is the reliable
      // broadcast, with a warning.
      {"wild_to", {"", "07", "07", "07", "07"}, {"", "bad destination", "bad destination", "bad destination",
                                                 "bad destination"}},
      {"wild_byte", {"00", "ff", "00", "ff", "00"}, {"", "", "", "", ""}},
      {"wild_char", {"00", "ff", "00", "ff", "00"}, {"", "", "", "", ""}},
      {"wild_short", {"0000", "ffff", "0000", "ffff", "0000"}, {"", "", "", "", ""}},
      {"wild_long", {"00000000", "ffffff7f", "00000080", "ffffff7f", "00000080"}, {"", "", "", "", ""}},
      // No picture of that name: its name and a size of 0.
      {"wild_picture",
       {"6766782f636f6e6261636b000000", "6766782f636f6e6261636b000000", "6766782f636f6e6261636b000000",
        "6766782f636f6e6261636b000000", "6766782f636f6e6261636b000000"},
       {"", "", "", "", ""}},
      {"wild_stat", {"", "", "", "", ""},
       {"index may not be less than 32", "index >= MAX_CL_STATS", "index may not be less than 32",
        "index >= MAX_CL_STATS", "index may not be less than 32"}},
  };
  Cvar_Set("developer", "1");  // the builtins' warnings
  SvProgramEntry entry;
  VmInstance* prog = prvm_current;
  const int wild = PRVM_ED_GlobalOffset("wild");
  ASSERT_GT(wild, 0);
  for (const Row& row : rows) {
    const int32_t function = PRVM_ED_FunctionNumber(row.function);
    ASSERT_GT(function, 0) << row.function;
    for (int v = 0; v < 5; v++) {
      SCOPED_TRACE(std::string(row.function) + " of " + std::to_string(values[v]));
      SZ_Reset(&sv.reliable_datagram);
      prog->globals[wild].f = values[v];
      ConsoleCapture console;
      prog->ExecuteProgram(static_cast<uint32_t>(function), "missing");
      ASSERT_EQ(prvm_current, prog);
      EXPECT_EQ(Hex(sv.reliable_datagram), row.bytes[v]);
      EXPECT_NE(console.Text().find(row.warning[v]), std::string::npos) << console.Text();
      EXPECT_EQ(console.Text().find("bad destination") != std::string::npos, !strcmp(row.warning[v], "bad destination"));
    }
  }
  entry.End();
  Cvar_Set("developer", "0");
  SvHarness_Stop();
}

}  // namespace
