// The client's reading of the client-program entity stream: removals are
// read without a program, an update needs one to size its data, and bad or
// cut-short sections end the message.
#include "client/cl_parse_local.h"
#include "cl_test_support.h"
#include "core/console.h"

#include <string>

namespace {

TEST(ClCsmc, SectionsAreReadAsFarAsTheirDataIsKnown) {
  ConsoleCapture console;
  struct Case {
    const char* name;
    void (*write)(ServerMessage&);
    bool stat_read;      // the stat after the section takes effect
    const char* error;   // reported, or null
  } cases[] = {
      {"removals", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0x8000 | 5).Short(0x8000 | 32767).Short(0); },
       true, nullptr},
      {"empty", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0); }, true, nullptr},
      // Without a client-side program the update's length is unknown.
      {"update", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(7).Byte(1).Short(0); }, false, nullptr},
      {"entity 0", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0x8000).Short(0); }, false,
       "CSMC_ReadEntities: invalid entity number 0"},
      {"cut short", [](ServerMessage& m) { m.Byte(svc_csmcentities).Short(0x8000 | 5).Byte(1); }, false,
       "Bad server message"},
  };
  for (const Case& c : cases) {
    ClTest_NewLevel(PROTOCOL_NF7);
    console.Clear();
    ServerMessage m;
    c.write(m);
    if (std::string(c.name) != "cut short") m.Byte(svc_updatestat).Byte(1).Long(3);
    ClTest_Parse(m);
    EXPECT_EQ(cl.stats[1] == 3, c.stat_read) << c.name;
    const std::string text = console.Text();
    if (c.error)
      EXPECT_NE(text.find(c.error), std::string::npos) << c.name << text;
    else
      EXPECT_EQ(text.find("Host_Error"), std::string::npos) << c.name << text;
  }
}

}  // namespace
