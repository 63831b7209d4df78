// The timedemo screenshot list: space-separated frame numbers, leading and
// repeated spaces skipped, each read as a decimal number and truncated.
#include <gtest/gtest.h>
#include "hud/screen.h"

TEST(TimedemoFrames, ListedFramesAreFoundAndOthersAreNot) {
  struct Row {
    const char* list;
    int frame;
    bool listed;
  } rows[] = {{"  1 201 401", 1, true},  {"  1 201 401", 201, true}, {"  1 201 401", 401, true},
              {"  1 201 401", 2, false}, {"1   7.9", 7, true},       {"", 1, false},
              {"x 5", 5, true},          {"10", 1, false}};
  for (const Row& row : rows)
    EXPECT_EQ(SCR_TimedemoFrameListed(row.list, row.frame), row.listed) << "\"" << row.list << "\" " << row.frame;
}
