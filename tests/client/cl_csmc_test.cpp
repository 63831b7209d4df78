// The client's reading of the client-program entity stream without a
// program: whatever the section holds, it is refused with the stream's own
// error and the rest of the message is not read (only the program knows
// where an entity's data ends).
#include "client/cl_parse_local.h"
#include "cl_test_support.h"
#include "core/console.h"

#include <string>

namespace {

TEST(ClCsmc, WithoutAProgramTheSectionIsRefused) {
  ConsoleCapture console;
  struct Case {
    const char* name;
    void (*write)(ServerMessage&);
  } cases[] = {
      {"removals", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0x8000 | 5).Short(0x8000 | 32767).Short(0); }},
      {"empty", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0); }},
      {"update", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(7).Byte(1).Short(0); }},
  };
  for (const Case& c : cases) {
    ClTest_NewLevel(PROTOCOL_NF7);
    console.Clear();
    ServerMessage m;
    c.write(m);
    m.Byte(svc_updatestat).Byte(1).Long(3);
    ClTest_Parse(m);
    EXPECT_NE(cl.stats[1], 3) << c.name;
    const std::string text = console.Text();
    EXPECT_NE(text.find("CSMC_ReadEntities: CSMC is not loaded"), std::string::npos) << c.name << text;
  }
}

}  // namespace
