// The module player: modules written by tests/support/nfmodule.py, played
// by ostrel_modplay into WAV files or SDL's disk driver, whose note onsets
// nfaudio.py finds, or driven in-process through the stand-in's mixer with
// its calls recorded.
#include <string>
#include <vector>
#include "ostrel/app/ahi_test_support.h"

namespace {
// One click sample of 200 bytes; rows 0 to 3 of channel 0 play it at C-2
// (period 428), plus the cells given.
std::string FourNotes(const std::string& more_cells) {
  // A cell is [pattern, row, channel, sample, period, effect, parameter]. more_cells is pasted
  // straight after the last cell, so it must be empty or begin with a comma.
  return R"({"samples":[{"length":200,"volume":64}],"orders":[0],"cells":[)"
         "[0,0,0,1,428,0,0],[0,1,0,1,428,0,0],[0,2,0,1,428,0,0],[0,3,0,1,428,0,0]" +
         more_cells + "]}";
}

// 882 frames, one tick at 50 ticks a second. At the default speed of 6 ticks a row lasts 5292
// frames, or 120 ms.
constexpr uint32_t TICK_FRAMES = 44100 / 50;

// Starts the engine in-process on the module (no output: the test mixes).
void StartQuiet(const std::string& path) {
  // The output is chosen before the engine starts, because starting it opens the audio.
  Ahi_SetOutput(AHI_OUTPUT_NONE, nullptr, 0);
  startAHIEngine(path.c_str());
  // In a helper a failed ASSERT only returns from the helper; the calling test would carry on.
  ASSERT_NE(ModAudio(), nullptr);
}

void PlayTicks(int ticks) { Ahi_Render(ModAudio(), nullptr, static_cast<uint32_t>(ticks) * TICK_FRAMES); }

// The row counter after each of the first count row steps, ticked by PlayMOD.
std::vector<int> RowsAfterSteps(int count) {
  // After a PlayMOD() call, modTick is 0 exactly when that tick began a new row, and by then row
  // already names the one to play next. The limit of 1000 ticks ends the loop when rows stop
  // coming, and a song that ends early gives a shorter list.
  std::vector<int> rows;
  for (int tick = 0; tick < 1000 && static_cast<int>(rows.size()) < count && mod_module.playing; tick++) {
    PlayMOD(&mod_module);
    if (modTick == 0) rows.push_back(mod_module.row);
  }
  return rows;
}

// Death tests take a regular expression, in which "CreateMsgPort()" or "[ Cancel ]" would not
// match themselves.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("()[].*+?|{}^$\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}
}  // namespace

TEST(ModPlayer, RowsFollowTheSpeedInTheWrittenWav) {
  struct Case {
    const char* name;
    std::string cells;
    // Ticks per row times 882: 6 give 5292 and F03's 3 give 2646. Parameter 32 (0x20) leaves the
    // speed at 6.
    long spacing;  // frames at 44100 Hz
  } cases[] = {
      {"speed 6: 120 ms", "", 5292},
      {"F03: 60 ms", ",[0,0,1,0,0,15,3]", 2646},
      {"F20 is ignored", ",[0,0,1,0,0,15,32]", 5292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AhiScratch dir;
    std::string path = dir.Module("song.mod", FourNotes(c.cells));
    ProgramRun run = RunModplay(dir, "-seconds 1 '" + path + "' '" + dir.Path("song.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<long> onsets = Onsets(dir, "song.wav");
    // Has to stop the test, since the loop below reads onsets up to index 3.
    ASSERT_GE(onsets.size(), 4u);
    EXPECT_EQ(onsets[0], 0);
    for (int i = 1; i < 4; i++) EXPECT_NEAR(onsets[i] - onsets[i - 1], c.spacing, 1) << "onset " << i;
  }
}

// A program that only starts the engine and waits for the end signal, as
// the library's programs do, hears its song through the device's SDL output
// (the disk driver here), and the wait returns when the order list ends: the
// note of the last row, on the tick that ends the song, is in the output.
TEST(ModPlayer, WithoutSettingsTheSongIsHeardThroughSdlUntilItsEnd) {
  AhiScratch dir;
  // Row 63 is the last row of the only pattern, so its note sounds on the very tick that ends the
  // song.
  std::string path = dir.Module("song.mod", FourNotes(",[0,63,0,1,428,0,0]"));
  // No output file is named, so the sound goes to SDL. Should the wait for the end never return,
  // timeout kills the program and the status is no longer 0.
  ProgramRun run = RunModplay(
      dir, "'" + path + "'",
      "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + dir.Path("out.raw") + "' SDL_DISKAUDIODELAY=0 timeout 60");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<long> onsets = Onsets(dir, "out.raw");
  // Onsets are compared relative to the first one: row 63 is due 63 * 5292 = 333396 frames after
  // row 0.
  const std::vector<long> rows = {0, 1, 2, 3, 63};
  ASSERT_EQ(onsets.size(), rows.size());
  // The device's silence before playback starts is not counted.
  for (size_t i = 1; i < rows.size(); i++) EXPECT_NEAR(onsets[i] - onsets[0], rows[i] * 5292, 1) << "row " << rows[i];
}

TEST(ModPlayer, TheSongEndsTheRunAndEverythingIsReleased) {
  AhiScratch dir;
  options.audiodebug = 1;
  // One order: 64 rows, the last ending the song on its first tick.
  std::string path = dir.Module("song.mod", FourNotes(""));
  StartQuiet(path);
  EXPECT_EQ(ahi_engine, 1);
  // An exec SetSignal() with an empty mask changes nothing and returns the current signals, so it
  // can look at the end signal without consuming it.
  EXPECT_EQ(Exec_SetSignal(0, 0) & MOD_END_SIGNAL, 0u);
  // The last row starts on tick 63 * 6 + 1 = 379, so 385 ticks go safely past the end.
  PlayTicks(64 * 6 + 1);
  EXPECT_EQ(mod_module.playing, 0);
  EXPECT_NE(Exec_SetSignal(0, 0) & MOD_END_SIGNAL, 0u);
  // Forgets the calls made while starting and playing, so that the list below is the shutdown
  // alone.
  ostrel_calls.clear();
  stopAHIEngine();
  // The order matters: playback stops before the sound is unloaded, the audio is freed before its
  // device closes, and the request is deleted before the port it replies to. One unload is enough,
  // as the module has a single sample with data.
  EXPECT_EQ(ostrel_calls, (std::vector<std::string>{"AHI_ControlAudio Play 0", "AHI_UnloadSound 0", "AHI_FreeAudio",
                                                    "CloseDevice ahi.device", "CloseLibrary ahi.device",
                                                    "DeleteIORequest", "DeletePort", "DropInterface"}));
  EXPECT_EQ(Exec_OpenCount("ahi.device"), 0);
  EXPECT_EQ(ahi_engine, 0);
  EXPECT_EQ(mod_module.pattern, nullptr);
  EXPECT_EQ(mod_module.samples[0].data, nullptr);
  // The text is compared from the first line to the last, so a step that reports twice, or out of
  // order, fails too.
  EXPECT_EQ(ostrel_test_printed,
            "*********Starting AHI Internal Engine for OSTREL --DEBUG--*********\n"
            "Loading now Amiga ProTracker MOD file ...\n"
            "End-of-file properly reached\n"
            "LoadMOD() ................................................... [ OK ]\n"
            "OSTREL AHI engine loading a sound MODULE named : ==> " +
                path +
                " <==\n"
                "OpenSoundDevice() ........................................... [ OK ]\n"
                "AHI audio Requester DISABLED................................. [ OK ]\n"
                "AllocAudio() ................................................ [ OK ]\n"
                "FreeAudio() ................................................. [ OK ]\n"
                "MOD finished to play......................................... [ OK ]\n"
                "CloseSoundDevice() .......................................... [ OK ]\n"
                "FreeMemoryEGL() ................................................ [ OK ]\n"
                "*********END AHI Internal Engine for OSTREL --DEBUG--*********\n");
}

TEST(ModPlayer, BadModulesEndTheProgramWithTheirLines) {
  // insert(1, ...) adds a key just behind the opening brace of the description. The intact file
  // has 1084 bytes of headers, 1024 of pattern and 200 of sample, 2308 in all; three trailing
  // bytes make 2311. Cutting 50 from the end leaves the sample short, while cutting 1400 leaves
  // 908 bytes, which end before the signature at byte 1080.
  struct Case {
    const char* name;
    std::string description;  // empty: no file at all
    std::string err;
    const char* out;
  } cases[] = {
      {"another signature", R"({"signature":"M!K!"})",
       "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels\nLoadMOD() failed\n", ""},
      {"bytes after the last sample", FourNotes("").insert(1, R"("trailing":3,)"),
       "File size: <   2311>, read bytes <   2308>\nEnd-of-file expected but not found\nLoadMOD() failed\n", ""},
      {"sample data cut short", FourNotes("").insert(1, R"("truncate":50,)"), "fread() failed\nLoadMOD() failed\n", ""},
      {"cut inside the headers", FourNotes("").insert(1, R"("truncate":1400,)"),
       "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels\nLoadMOD() failed\n",
       "ReadByte: fread() end-of-file properly reached\n"},
      {"no file", "", "fopen() failed\nLoadMOD() failed\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AhiScratch dir;
    std::string path = c.description.empty() ? dir.Path("missing.mod") : dir.Module("bad.mod", c.description);
    ProgramRun run = RunModplay(dir, "'" + path + "' '" + dir.Path("bad.wav") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    // A given text only has to occur in the output; an empty one demands that nothing was printed
    // at all.
    if (*c.out) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(ModPlayerDeathTest, PlatformFailuresEndTheProgramWithTheirLines) {
  // Each failure prints its own line first, followed by one line for each caller that gives up in
  // turn. The three refusals by the requester differ only in ioerr, which selects the first line.
  struct Case {
    const char* failing;  // what FailOnRequest takes, or "requester" for a refusal
    int ahirequest, ioerr;
    const char* err;
  } cases[] = {
      {"port", 0, 0, "CreateMsgPort() failed\nOpenSoundDevice() failed\n"},
      {"request", 0, 0, "CreateIORequest() failed\nOpenSoundDevice() failed\n"},
      {"device", 0, 0, "Unable to open ahi.device version 4.x\nOpenDevice() failed\nOpenSoundDevice() failed\n"},
      {"GetInterface", 0, 0, "Unable to obtain AHI's main interface\n"},
      {"AHI_AllocAudio", 0, 0, "AHI_AllocAudio() failed\nAllocAudio() failed\n"},
      {"AHI_ControlAudio", 0, 0, "AHI_ControlAudio() failed\nAllocAudio() failed\n"},
      {"AHI_LoadSound", 0, 0, "AHI_LoadSound() failed\nAllocAudio() failed\n"},
      {"AHI_AllocAudioRequest", 1, 0, "AHI_AllocAudioRequest() failed\nAllocAudio() failed\n"},
      {"requester", 1, 103, "AHI ran out of memory!\nAHI_AudioRequest() failed\nAllocAudio() failed\n"},
      {"requester", 1, 232, "No available modes!\nAHI_AudioRequest() failed\nAllocAudio() failed\n"},
      {"requester", 1, 0, "User selected [ Cancel ]\nAHI_AudioRequest() failed\nAllocAudio() failed\n"},
  };
  AhiScratch dir;
  std::string path = dir.Module("song.mod", FourNotes(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.ioerr));
    // Runs in the child process of EXPECT_EXIT, so neither the injected failure nor the changed
    // options reach the next case. The reset comes before the settings so that they are still in
    // force when the engine starts.
    auto start = [&] {
      Ahi_ResetStandIn();
      Ahi_SetOutput(AHI_OUTPUT_NONE, nullptr, 0);
      options.ahirequest = c.ahirequest;
      if (!strcmp(c.failing, "requester")) {
        Ahi_SetRequesterAnswer(false, 0, 0, c.ioerr);
      } else {
        FailOnRequest(c.failing);
      }
      startAHIEngine(path.c_str());
      // Reached only if the engine started in spite of the failure; status 0 then breaks the
      // expectation of 1.
      exit(0);
    };
    // The anchors make the match cover the complete error output, so an additional line fails as
    // well.
    EXPECT_EXIT(start(), testing::ExitedWithCode(1), "^" + Escaped(c.err) + "$");
  }
}

TEST(ModPlayer, TheRequesterChoosesModeAndRate) {
  // With ahirequest 0 the prepared answer is not used and mode 0 at 44100 is allocated. With 1 the
  // mode and rate come from the answer, except that envyht keeps the rate at 44100. The 00320000
  // at the end is a 16.16 fixed-point 50, the tick rate.
  struct Case {
    int ahirequest, envyht;
    const char* allocated;
  } cases[] = {
      {0, 0, "AHI_AllocAudio id 00000000 freq 44100 channels 4 sounds 31 player yes 00320000"},
      {1, 0, "AHI_AllocAudio id 00020004 freq 48000 channels 4 sounds 31 player yes 00320000"},
      {1, 1, "AHI_AllocAudio id 00020004 freq 44100 channels 4 sounds 31 player yes 00320000"},
  };
  for (const Case& c : cases) {
    AhiScratch dir;
    std::string path = dir.Module("song.mod", FourNotes(""));
    options.ahirequest = c.ahirequest;
    options.envyht = c.envyht;
    Ahi_SetRequesterAnswer(true, 0x00020004, 48000, 0);
    StartQuiet(path);
    // The space at the end of the prefix keeps AHI_AllocAudioRequest calls out of the list.
    EXPECT_EQ(CallsStarting("AHI_AllocAudio "), std::vector<std::string>{c.allocated});
    // A request is freed once when one was made, and not at all otherwise.
    EXPECT_EQ(CallsStarting("AHI_FreeAudioRequest").size(), c.ahirequest ? 1u : 0u);
    stopAHIEngine();
  }
}

TEST(ModPlayer, PositionJumpWithPatternBreak) {
  AhiScratch dir;
  // Six orders; row 0 holds B05 on channel 0 and D10 on channel 1.
  std::string path =
      dir.Module("jump.mod",
                 R"({"samples":[{"length":200}],"orders":[0,1,2,3,4,5],"cells":[[0,0,0,0,0,11,5],[0,0,1,0,0,13,16]]})");
  LoadMOD(path.c_str(), &mod_module);
  // Handles row 0 alone, without the step to the next row. The parameter 16 is 0x10, whose digits
  // are read as decimal 10, and row is left at 9 because the row step that follows adds one.
  UpdateNote(&mod_module, mod_module.pattern[0]);
  EXPECT_EQ(mod_module.position, 5);
  EXPECT_EQ(mod_module.row, 9);
  // Played: the row after it is row 10 of position 5.
  mod_module.position = 0;
  // The direct UpdateNote() call has already moved position and row, so both go back to the start
  // before the same row is played in full.
  mod_module.row = 0;
  // LoadMOD() is used here without the engine, so the test sets playing itself; RowsAfterSteps()
  // returns at once when it is 0.
  mod_module.playing = 1;
  EXPECT_EQ(RowsAfterSteps(2), (std::vector<int>{10, 11}));
  EXPECT_EQ(mod_module.position, 5);
  EXPECT_EQ(mod_module.currentpattern, 5);
  // The same mod_module is loaded again below, so the memory of the first song is released before
  // its pointers are replaced.
  FreeMemoryEGL(&mod_module);

  // Two breaks on one row move the position once.
  path = dir.Module("breaks.mod",
                    R"({"samples":[{"length":200}],"orders":[0,1,2],"cells":[[0,0,0,0,0,13,16],[0,0,2,0,0,13,32]]})");
  LoadMOD(path.c_str(), &mod_module);
  mod_module.playing = 1;
  // The breaks are D10 on channel 0 and D20 on channel 2. The later channel decides the row, 20,
  // and the position goes from 0 to 1, not to 2.
  EXPECT_EQ(RowsAfterSteps(1), (std::vector<int>{20}));
  EXPECT_EQ(mod_module.position, 1);
  FreeMemoryEGL(&mod_module);
}

TEST(ModPlayer, PatternLoopAndPatternDelay) {
  AhiScratch dir;
  // E60 marks row 0, E62 on row 2 plays rows 0 to 2 twice more.
  std::string path = dir.Module("loop.mod", R"({"orders":[0],"cells":[[0,0,0,0,0,14,96],[0,2,0,0,0,14,98]]})");
  LoadMOD(path.c_str(), &mod_module);
  mod_module.playing = 1;
  // The parameters 96 and 98 are 0x60 and 0x62. Row 2 jumps back twice, giving the two zeros, and
  // goes on to row 3 the third time.
  EXPECT_EQ(RowsAfterSteps(10), (std::vector<int>{1, 2, 0, 1, 2, 0, 1, 2, 3, 4}));
  FreeMemoryEGL(&mod_module);

  // EE3 holds row 0 for three rows' worth of ticks more.
  path = dir.Module("delay.mod", R"({"orders":[0],"cells":[[0,0,0,0,0,14,227]]})");
  LoadMOD(path.c_str(), &mod_module);
  mod_module.playing = 1;
  // modTick is a global that RowsAfterSteps() has just left at 0; setting it gives this song a
  // starting point that does not depend on the one before.
  modTick = 6;
  // 227 is 0xE3. The first step moves the counter to 1, three held rows report 1 again, and then
  // row 1 is played and gives 2.
  EXPECT_EQ(RowsAfterSteps(5), (std::vector<int>{1, 1, 1, 1, 2}));
  FreeMemoryEGL(&mod_module);
}

TEST(ModPlayer, VolumeSlides) {
  // Each case would leave the range 0 to 64 if it were not clamped: 5 - 15, 63 + 3, 3 - 8, 60 + 9,
  // and a set volume of 0x50, which is 80.
  struct Case {
    const char* name;
    int start, effect, parameter, end;
  } cases[] = {
      {"A0F from 5", 5, 10, 0x0F, 0},    {"A30 from 63", 63, 10, 0x30, 64},  {"EB8 from 3", 3, 14, 0xB8, 0},
      {"EA9 from 60", 60, 14, 0xA9, 64}, {"C50 above 64", 10, 12, 0x50, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AhiScratch dir;
    std::string path =
        dir.Module("slide.mod", R"({"samples":[{"length":200,"volume":)" + std::to_string(c.start) +
                                    R"(}],"orders":[0],"cells":[[0,0,0,1,428,)" + std::to_string(c.effect) + "," +
                                    std::to_string(c.parameter) + "]]}");
    StartQuiet(path);
    // Six ticks are one whole row at the default speed, so both slides that work on every later
    // tick and those that act once have finished.
    PlayTicks(6);
    EXPECT_EQ(mod_module.channel[0].volume, c.end);
    // The mixer takes volume as 16.16 fixed point, where 65536 is full: 64 * 1024 = 65536, and 0
    // stays 0. The last call counts, as a slide sets the volume several times.
    EXPECT_EQ(CallsStarting("AHI_SetVol 0 ").back(), "AHI_SetVol 0 " + std::to_string(c.end * 1024) + " 65536");
    stopAHIEngine();
  }
}

TEST(ModPlayer, NotesStartOnlyFromKnownPeriodsAndInTime) {
  // The parameters 210 and 213 are 0xD2 and 0xD5, note delays of 2 and 5 ticks. At speed 4 a row
  // has ticks 0 to 3, so the second is never due: its period is recorded, but no sample starts and
  // the volume stays 0. For the finetune only the low four bits of 0xF7 count, 7, which turns
  // period 428 into 407.
  struct Case {
    const char* name;
    std::string cells;
    size_t starts;  // immediate sample starts on channel 0 in the first row
    int period, volume;
  } cases[] = {
      {"a known period", "[0,0,0,2,428,0,0]", 1, 428, 20},
      {"period 500 is no note; its sample sets the volume", "[0,0,0,2,500,0,0]", 0, 0, 20},
      {"ED2 at speed 4 starts on tick 2", "[0,0,0,2,428,14,210],[0,0,1,0,0,15,4]", 1, 428, 20},
      {"ED5 at speed 4 never starts", "[0,0,0,2,428,14,213],[0,0,1,0,0,15,4]", 0, 428, 0},
      {"finetune row 7 (stored 0xF7)", "[0,0,0,3,428,0,0]", 1, 407, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AhiScratch dir;
    std::string path = dir.Module(
        "notes.mod", R"({"samples":[{"length":200},{"length":100,"volume":20},{"length":100,"finetune":247}],)"
                     R"("orders":[0],"cells":[)" +
                         c.cells + "]}");
    StartQuiet(path);
    ostrel_calls.clear();
    // Four ticks fill the row in the cases that set speed 4 and stay inside the first row in the
    // others.
    PlayTicks(4);
    size_t starts = 0;
    // Only calls marked "imm" start a sound at once; other AHI_SetSound calls on the channel are
    // not counted as starts.
    for (const std::string& call : CallsStarting("AHI_SetSound 0 ")) starts += call.ends_with(" imm");
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(mod_module.channel[0].period, c.period);
    EXPECT_EQ(mod_module.channel[0].volume, c.volume);
    stopAHIEngine();
  }
}

TEST(ModPlayer, TickEffectsOnChannelZero) {
  struct Case {
    const char* name;
    std::string cells;
    // Chosen so that the limit is reached. From 428, 2FF gives 683 on tick 1 and would give 938 on
    // tick 2, hence 3 ticks to stop at 856. The portamento needs 6 ticks for row 0 and 2 more: the
    // first slide of 50 would pass the target 404 and ends on it.
    int ticks;
    int period;
    // The frequency is inversely proportional to the period: 428 gives 8287 and 856 gives 4143. An
    // empty list means that the case does not check frequencies.
    std::vector<std::string> freqs;   // the last SetFreq calls of channel 0, oldest first
    // The numbers after the channel and sample are start and length in bytes. Effect 9 counts in
    // units of 256, so 902 starts at 512 and leaves 1000 - 512 = 488, while 904 would start at
    // 1024, beyond the 1000 bytes, and starts nothing.
    std::vector<std::string> starts;  // its immediate SetSound calls
  } cases[] = {
      {"1FF stops at 113", "[0,0,0,1,214,1,255]", 2, 113, {"AHI_SetFreq 0 31388"}, {"AHI_SetSound 0 0 0 1000 imm"}},
      {"2FF stops at 856", "[0,0,0,1,428,2,255]", 3, 856, {"AHI_SetFreq 0 4143"}, {"AHI_SetSound 0 0 0 1000 imm"}},
      {"037 arpeggio keeps the period",
       "[0,0,0,1,428,0,55]",
       4,
       428,
       {"AHI_SetFreq 0 8287", "AHI_SetFreq 0 8229", "AHI_SetFreq 0 8153", "AHI_SetFreq 0 8287"},
       {"AHI_SetSound 0 0 0 1000 imm"}},
      {"tone portamento stops at its target and starts no note",
       "[0,0,0,1,428,0,0],[0,1,0,0,404,3,50]",
       8,
       404,
       {"AHI_SetFreq 0 8287", "AHI_SetFreq 0 8779"},
       {"AHI_SetSound 0 0 0 1000 imm"}},
      {"904 starts at byte 1024, at most the sample's end", "[0,0,0,1,428,9,4]", 1, 428, {}, {}},
      {"902 starts at byte 512", "[0,0,0,1,428,9,2]", 1, 428, {}, {"AHI_SetSound 0 0 512 488 imm"}},
      {"E93 starts again on tick 3",
       "[0,0,0,1,428,14,147]",
       6,
       428,
       {},
       {"AHI_SetSound 0 0 0 1000 imm", "AHI_SetSound 0 0 0 1000 imm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AhiScratch dir;
    std::string path =
        dir.Module("ticks.mod", R"({"samples":[{"length":1000}],"orders":[0],"cells":[)" + c.cells + "]}");
    StartQuiet(path);
    ostrel_calls.clear();
    PlayTicks(c.ticks);
    EXPECT_EQ(mod_module.channel[0].period, c.period);
    std::vector<std::string> freqs = CallsStarting("AHI_SetFreq 0 ");
    if (!c.freqs.empty()) {
      // Stops the test before the iterator below could be moved back past the beginning of a
      // shorter list.
      ASSERT_GE(freqs.size(), c.freqs.size());
      // Compares only the tail, so calls made earlier in the run may differ without failing the
      // case.
      EXPECT_EQ(std::vector<std::string>(freqs.end() - static_cast<long>(c.freqs.size()), freqs.end()), c.freqs);
    }
    std::vector<std::string> starts;
    for (const std::string& call : CallsStarting("AHI_SetSound 0 "))
      if (call.ends_with(" imm")) starts.push_back(call);
    EXPECT_EQ(starts, c.starts);
    stopAHIEngine();
  }
}

TEST(ModPlayer, OutsideValuesStayInsideTheTables) {
  AhiScratch dir;
  // Song length 200, an order entry of 255, sample numbers 32 and 80, loops
  // past their samples' ends.
  std::string orders = "[";
  // Entries 0 to 126 repeat 0, 1, 2, and the last one is 255, the highest value a byte can hold.
  for (int i = 0; i < 128; i++) orders += std::to_string(i == 127 ? 255 : i % 3) + (i < 127 ? "," : "]");
  std::string path = dir.Module(
      "wild.mod", R"({"samples":[{"length":200,"loopstart":300,"looplength":1000},)"
                  R"({"length":200,"loopstart":100,"looplength":500,"finetune":255}],"songlength":200,"orders":)" +
                      orders +
                      R"(,"cells":[[0,0,0,32,428,0,0],[0,1,1,80,428,0,0],[0,2,2,2,428,0,0],[1,0,3,31,113,9,255]]})");
  LoadMOD(path.c_str(), &mod_module);
  // The order list has 128 entries, so a length of 200 is cut to that; the pattern count is the
  // highest entry plus one, 256.
  EXPECT_EQ(mod_module.songlength, 128);
  EXPECT_EQ(mod_module.patterns, 256);
  // A pattern is a flat array of four cells a row, so index 5 is row 1, channel 1. Samples 32 and
  // 80 become 0, meaning no sample, while 31, the highest valid number, is kept.
  EXPECT_EQ(mod_module.pattern[0][0].sample, 0);
  EXPECT_EQ(mod_module.pattern[0][5].sample, 0);
  EXPECT_EQ(mod_module.pattern[1][3].sample, 31);
  // A loop start beyond the sample moves to its end, 200, leaving no room for a loop. In the
  // second sample the start of 100 is valid and the length is cut to the 200 - 100 = 100 bytes
  // left.
  EXPECT_EQ(mod_module.samples[0].loopstart, 200u);
  EXPECT_EQ(mod_module.samples[0].looplength, 0u);
  EXPECT_EQ(mod_module.samples[1].loopstart, 100u);
  EXPECT_EQ(mod_module.samples[1].looplength, 100u);
  // The whole song, tick by tick, stays inside the record.
  mod_module.playing = 1;
  // Counted to check the exact length of the song; the limit of 200000 in the loop keeps a song
  // that never ends from hanging the test.
  int ticks = 0;
  while (mod_module.playing && ticks < 200000) PlayMOD(&mod_module), ticks++;
  EXPECT_EQ(mod_module.playing, 0);
  // The song stops on the first tick of its last row: 8191 full rows of 6 ticks and one more make
  // 49147, which is 5 short of 8192 full rows.
  EXPECT_EQ(ticks, 128 * 64 * 6 - 5);
  FreeMemoryEGL(&mod_module);

  // And through the mixer into a WAV file.
  ProgramRun run = RunModplay(dir, "-seconds 2 '" + path + "' '" + dir.Path("wild.wav") + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(ModPlayer, LoadingReadsEveryPatternTheOrderListNames) {
  AhiScratch dir;
  // The song uses one entry; the highest of the 128 is 9.
  std::string path = dir.Module("ten.mod", R"({"samples":[{"length":200}],"orders":[0,9],"songlength":1})");
  LoadMOD(path.c_str(), &mod_module);
  // Entry 9 lies beyond the song length of 1 but still counts. The sample data follows the last
  // pattern in the file, so reading fewer patterns would take pattern bytes for sample data.
  EXPECT_EQ(mod_module.patterns, 10);
  // 1084 bytes of headers, ten patterns of 64 rows * 4 channels * 4 bytes = 1024, and the 200
  // sample bytes: 11524, the size that PrintDebug() shows below.
  EXPECT_EQ(mod_module.filesize, 1084u + 10 * 1024 + 200);
  // Removes what loading printed, so the searches below see the report alone.
  ostrel_test_printed.clear();
  PrintDebug(&mod_module);
  EXPECT_NE(ostrel_test_printed.find("File size: <  11524>\nName: <nightforge test     >\nNumber of channels: <4>\n"),
            std::string::npos)
      << ostrel_test_printed;
  EXPECT_NE(
      ostrel_test_printed.find("<01> | <                      > | <   200> | < 0> | <64> | <     0> | <     0>\n"),
      std::string::npos);
  // The report also lists order 1, although the song length is 1 and playback would not reach it.
  EXPECT_NE(ostrel_test_printed.find("Song length: <  1>\nNumber of patterns: < 10>\nOrder[ <  0> ]: <  0>\n"
                                     "Order[ <  1> ]: <  9>\n"),
            std::string::npos);
  FreeMemoryEGL(&mod_module);
}
