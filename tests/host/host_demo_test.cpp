// Demos inside one engine: a loopback game on the sample start map recorded
// with `record`, read back by the Python demo reader, replayed with
// `playdemo` into the same entities and timed with `timedemo`; then the
// refusals, the track line, skipped and broken records, automatic recording
// and the demo loop, on files written by Python.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host_test_support.h"
#include "nfmap.h"
#include "server/server.h"
#include "support/python_peer.h"
#include "support/engine_harness.h"

namespace {

const ScratchDir& StartGame() {
  static bool ready;
  const ScratchDir& dir = HostTest_StartEngine("host_demo");
  if (ready) return dir;
  ready = true;
  NfMapOutput map;
  std::string error;
  EXPECT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                          NfMapOptions(), &map, &error))
      << error;
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  return dir;
}

void Exec(const std::string& commands) {
  Cbuf_AddText(commands.c_str());
  Cbuf_RunBuffer();
}

// Passes until the client has been signed on for `frames` frames (at most
// ten seconds).
void RunSignedOn(int frames) {
  int first = -1;
  double end = host_realtime + 10;
  for (int pass = 0; pass < 50000 && host_realtime < end; pass++) {
    Host_RunPass();
    if (first < 0 && cls.signon_stage == 4) first = Host_FrameCount;
    if (first >= 0 && Host_FrameCount - first >= frames) return;
  }
}

// Passes until playback ends (at most twenty seconds).
void RunUntilPlaybackEnds() {
  double end = host_realtime + 20;
  for (int pass = 0; pass < 200000 && host_realtime < end && cls.playing_demo; pass++) Host_RunPass();
}

// Number, model and rounded origin of every active network entity.
std::map<int, std::string> ClientEntities() {
  std::map<int, std::string> out;
  for (int i = 1; i < cl.entity_count; i++) {
    if (!cl.entity_active[i] || cl.entities[i].current.active != 1) continue;
    const EntityState& s = cl.entities[i].current;
    char text[128];
    snprintf(text, sizeof(text), "%d %.1f,%.1f,%.1f", s.modelindex, s.origin[0], s.origin[1], s.origin[2]);
    out[i] = text;
  }
  return out;
}

std::vector<std::string> Python(const std::string& scenario, const std::vector<std::string>& args) {
  PythonPeer peer(scenario, args);
  peer.WaitExit();
  std::vector<std::string> lines = peer.Lines();
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::string Field(const std::vector<std::string>& lines, const std::string& word) {
  for (const std::string& line : lines)
    if (line.compare(0, word.size() + 1, word + " ") == 0) return line.substr(word.size() + 1);
  return "(missing)";
}

TEST(HostDemo, RecordedGameParsesInPythonReplaysAndTimes) {
  const ScratchDir& dir = StartGame();
  // Recording starts before the connection and survives its start.
  Exec("map start\nrecord d\n");
  ASSERT_TRUE(cls.demo_recording);
  RunSignedOn(40);
  ASSERT_EQ(cls.signon_stage, 4);
  {
    ConsoleCapture console;
    Exec("record other\n");
    EXPECT_NE(console.Text().find("Can not record - already connected to server\nClient demo recording must be "
                                  "started before connecting\n"),
              std::string::npos);
  }
  std::map<int, std::string> live = ClientEntities();
  ASSERT_GE(live.size(), 2u);
  {
    ConsoleCapture console;
    Exec("stop\n");
    EXPECT_NE(console.Text().find("Completed demo\n"), std::string::npos);
  }
  EXPECT_FALSE(cls.demo_recording);

  const std::string path = dir.Path() + "/kv1/d.dem";
  std::vector<std::string> read = Python("demo_read", {path});
  EXPECT_EQ(Field(read, "track"), "-1");
  EXPECT_EQ(Field(read, "last"), "02");
  EXPECT_NE(Field(read, "records"), "(missing)");
  EXPECT_EQ(Field(read, "records").substr(Field(read, "records").find(' ')), " cut 0");
  // Python's own reading of the entity frames puts each entity where the
  // client had it.
  std::string python_entities = Field(read, "entities");
  for (const auto& [number, text] : live) {
    std::string origin = text.substr(text.find(' ') + 1);
    EXPECT_NE(python_entities.find(std::to_string(number) + ":" + origin), std::string::npos)
        << number << " " << text << " in " << python_entities;
  }

  // Playback ends at the recorded disconnect with the entities as they were.
  Exec("playdemo d\n");
  EXPECT_FALSE(sv.active);
  ASSERT_TRUE(cls.playing_demo);
  EXPECT_EQ(cls.forced_cd_track, -1);
  RunUntilPlaybackEnds();
  EXPECT_FALSE(cls.playing_demo);
  EXPECT_EQ(ClientEntities(), live);

  // timedemo: the report on the console and one line of the same layout in
  // benchmark.log.
  std::remove((dir.Path() + "/kv1/benchmark.log").c_str());
  ConsoleCapture console;
  Exec("timedemo d\n");
  ASSERT_TRUE(cls.timedemo);
  RunUntilPlaybackEnds();
  EXPECT_FALSE(cls.timedemo);
  EXPECT_EQ(ClientEntities(), live);
  const std::string result =
      R"((-?\d+) frames \d+\.\d{7} seconds \d+\.\d{7} fps, one-second fps min/avg/max: \d+ \d+ \d+ \(\d+ seconds\)\n)";
  std::smatch m;
  std::string text = console.Text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(result))) << text;
  EXPECT_GT(std::stoi(m[1]), 10);
  std::string log = ReadAll(dir.Path() + "/kv1/benchmark.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(date \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| enginedate .+ \| demo d\.dem \| )"
                                               R"(commandline .* \| result )" + result)))
      << log;
}

TEST(HostDemo, RecordRefusesBadNamesAndPausedStopWritesNoDisconnect) {
  const ScratchDir& dir = StartGame();
  Exec("disconnect\n");
  // Its name (with ".dem") would not fit the one the client keeps.
  const std::string toolong = std::string("record ").append(124, 'n').append("\n");
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"record\n", "record <demoname> [<map> [cd track]]\n"},
      {toolong.c_str(), "ERROR: the demo name is longer than 127 characters.\n"},
      {"record ../up\n", "Relative pathnames are not allowed.\n"},
      {"record /abs\n", "Invalid demo name \"/abs.dem\""},
      {"record c:x\n", "Invalid demo name \"c:x.dem\""},
      {"playdemo /etc/passwd\n", "Invalid demo name \"/etc/passwd.dem\""},
      {"stop\n", "Not recording a demo.\n"},
      {"playdemo nosuch\n", "ERROR: couldn't open.\n"},
      {"timedemo nosuch\n", "ERROR: couldn't open.\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    Exec(c.command);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << c.command << console.Text();
    EXPECT_FALSE(cls.demo_recording) << c.command;
    EXPECT_FALSE(cls.playing_demo) << c.command;
    EXPECT_FALSE(cls.timedemo) << c.command;  // a demo that did not open times nothing
  }
  EXPECT_NE(access(std::string(dir.Path()).append("/kv1/").append(124, 'n').append(".dem").c_str(), F_OK), 0);
  ConsoleCapture console;
  Exec("record paused x 3\npausedemo\nstop\npausedemo\n");
  EXPECT_NE(console.Text().find("Forcing CD track to 3\n"), std::string::npos);
  EXPECT_NE(console.Text().find("Demo paused\n"), std::string::npos);
  EXPECT_NE(console.Text().find("Demo unpaused\n"), std::string::npos);
  EXPECT_EQ(ReadAll(dir.Path() + "/kv1/paused.dem"), "3\n");
}

std::string WriteDemo(const std::string& name, const std::string& track, const std::vector<std::string>& records) {
  const std::string path = StartGame().Path() + "/kv1/" + name;
  std::vector<std::string> args = {path, track};
  args.insert(args.end(), records.begin(), records.end());
  Python("demo_write", args);
  return path;
}

std::string PrintRecord(const std::string& text) {
  return "full:08" + HexOf(text) + "00";  // svc_print
}

TEST(HostDemo, TrackLineAndRecordsOfHandWrittenFiles) {
  StartGame();
  Exec("disconnect\n");
  struct Case {
    const char* track;
    int expected;
  } tracks[] = {{"-1\\r\\n", -1}, {"12\\n", 12}, {"7x9\\n", 7}, {"99999999999999999999", 2147483647}, {"", 0}};
  for (const Case& c : tracks) {
    WriteDemo("track.dem", c.track, {});
    Exec("playdemo track\n");
    EXPECT_TRUE(cls.playing_demo) << c.track;
    EXPECT_EQ(cls.forced_cd_track, c.expected) << c.track;
    CL_Demo_ReadNext();  // no records: the end of the file ends playback
    EXPECT_FALSE(cls.playing_demo) << c.track;
  }

  // A record marked for skipping is passed over whatever it holds; a cut
  // record ends playback.
  WriteDemo("skip.dem", "-1\\n", {"skip:" + PrintRecord("skipped\n").substr(5), PrintRecord("kept\n"), "40:0800"});
  ConsoleCapture console;
  Exec("playdemo skip\n");
  CL_Demo_ReadNext();
  EXPECT_EQ(console.Text().find("skipped"), std::string::npos);
  EXPECT_NE(console.Text().find("kept\n"), std::string::npos);
  EXPECT_FALSE(cls.playing_demo);

  // A length beyond the message buffer is refused before anything is read.
  WriteDemo("huge.dem", "-1\\n", {"65537:" + PrintRecord("never\n").substr(5)});
  console.Clear();
  Exec("playdemo huge\n");
  CL_Demo_ReadNext();
  EXPECT_NE(console.Text().find("Demo message (65537) > net_message.maxsize (65536)"), std::string::npos)
      << console.Text();
  EXPECT_EQ(console.Text().find("never"), std::string::npos);
  EXPECT_FALSE(cls.playing_demo);
}

// Demos that end before the two loading frames are over time nothing: the
// report holds no negative figure and no rate.
TEST(HostDemo, TimedemoOfADemoWithNoFramesReportsZero) {
  StartGame();
  Exec("disconnect\n");
  struct Case {
    const char* track;
    std::vector<std::string> records;
    size_t bytes;
  } cases[] = {{"", {}, 0}, {"-1\\n", {}, 3}, {"\\n", {"full:"}, 17}};
  for (const Case& c : cases) {
    std::string path = WriteDemo("short.dem", c.track, c.records);
    ASSERT_EQ(ReadAll(path).size(), c.bytes);
    ConsoleCapture console;
    Exec("timedemo short\n");
    RunUntilPlaybackEnds();
    EXPECT_FALSE(cls.timedemo);
    std::string text = console.Text();
    EXPECT_NE(text.find("0 frames 0.0000000 seconds 0.0000000 fps, one-second fps min/avg/max: 0 0 0 (0 seconds)\n"),
              std::string::npos)
        << c.bytes << " bytes:\n"
        << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("-[0-9]"))) << c.bytes << " bytes:\n" << text;
  }
}

TEST(HostDemo, AutomaticRecordingChecksItsNameAndRecordsTheLevel) {
  const ScratchDir& dir = StartGame();
  {
    ConsoleCapture console;
    Exec("cl_autodemo 1\ncl_autodemo_nameformat /tmp/evil\nmap start\n");
    RunSignedOn(5);
    EXPECT_NE(console.Text().find("Invalid demo name \"/tmp/evil_start.dem\""), std::string::npos) << console.Text();
    EXPECT_FALSE(cls.demo_recording);
  }
  ConsoleCapture console;
  Exec("cl_autodemo_nameformat auto/%Y\nmap start\n");
  RunSignedOn(5);
  EXPECT_TRUE(cls.demo_recording);
  EXPECT_NE(console.Text().find("Auto-recording to auto/"), std::string::npos) << console.Text();
  Exec("cl_autodemo 0\ndisconnect\n");
  EXPECT_FALSE(cls.demo_recording);  // a disconnect ends the recording of a connection
  std::string name = cls.demo_name;
  EXPECT_EQ(name.substr(name.size() - 10), "_start.dem");
  std::vector<std::string> read = Python("demo_read", {dir.Path() + "/kv1/" + name});
  EXPECT_EQ(Field(read, "track"), "-1");
  EXPECT_EQ(Field(read, "last"), "02");
}

TEST(HostDemo, RecordWithAMapWhileConnectedStartsTheLevelAndRecordsIt) {
  const ScratchDir& dir = StartGame();
  Exec("map start\n");
  RunSignedOn(5);
  ASSERT_EQ(cls.state, ca_connected);
  ConsoleCapture console;
  Exec("record withmap start\n");
  EXPECT_TRUE(cls.demo_recording);
  EXPECT_TRUE(sv.active);
  EXPECT_NE(console.Text().find("recording to withmap.dem.\n"), std::string::npos) << console.Text();
  RunSignedOn(10);
  Exec("stop\n");
  std::vector<std::string> read = Python("demo_read", {dir.Path() + "/kv1/withmap.dem"});
  EXPECT_EQ(Field(read, "last"), "02");
  EXPECT_NE(Field(read, "frames").substr(0, 2), "0 ") << Field(read, "frames");
  Exec("disconnect\n");
}

// The client program's download goes in front of everything recorded so far.
TEST(HostDemo, ProgramRecordsAreCutInAtTheFront) {
  const ScratchDir& dir = StartGame();
  Exec("disconnect\nrecord cut\n");
  ASSERT_TRUE(cls.demo_recording);
  auto record = [](unsigned char byte) {
    unsigned char data[1] = {byte};
    SizeBuffer message = {0, 0, data, 1, 1};
    CL_Demo_WriteMessageFrom(&message);
  };
  record(0x01);  // recorded before the program loads
  unsigned char* body = nullptr;
  int64_t size = 0;
  ASSERT_TRUE(CL_Demo_CutForVM(&body, &size));
  record(0x0a);  // the program's records
  record(0x0b);
  CL_Demo_RestoreForVM(&body, &size);
  EXPECT_EQ(body, nullptr);
  Exec("stop\n");
  std::string file = ReadAll(dir.Path() + "/kv1/cut.dem");
  std::string payloads;
  for (size_t i = file.find('\n') + 1; i + 16 < file.size(); i += 16 + 1) payloads += HexOf(file.substr(i + 16, 1));
  EXPECT_EQ(file.substr(0, 3), "-1\n");
  EXPECT_EQ(payloads, "0a0b0102");
}

TEST(HostDemo, DemoLoopWrapsToTheFirstEntry) {
  StartGame();
  Exec("disconnect\n");
  memset(cls.demo_list, 0, sizeof(cls.demo_list));
  cls.demo_number = 0;
  {
    ConsoleCapture console;
    CL_Demo_StartNext();
    EXPECT_NE(console.Text().find("No demos listed with startdemos\n"), std::string::npos);
    EXPECT_EQ(cls.demo_number, -1);
  }
  snprintf(cls.demo_list[0], sizeof(cls.demo_list[0]), "first");
  snprintf(cls.demo_list[7], sizeof(cls.demo_list[7]), "eighth");
  cls.demo_number = 7;
  ConsoleCapture console;
  CL_Demo_StartNext();
  EXPECT_EQ(cls.demo_number, 8);
  CL_Demo_StartNext();  // past the eighth entry: back to the first
  EXPECT_EQ(cls.demo_number, 1);
  Cbuf_RunBuffer();
  std::string text = console.Text();
  size_t first = text.find("Playing demo first.dem.");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Playing demo eighth.dem.", first), std::string::npos) << text;
}

}  // namespace
