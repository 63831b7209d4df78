// Wildcard matching and string lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "core/filematch.h"
#include "support/engine_harness.h"

namespace {

TEST(Match, Patterns) {
  struct {
    const char* text;
    const char* pattern;
    bool caseinsensitive;
    const char* separators;
    bool atleastone;
    int expected;
  } cases[] = {
      {"abc", "a?c", false, "", false, 1},
      {"ac", "a?c", false, "", false, 0},
      {"a", "a*b", false, "", false, 0},
      {"ab", "a*b", false, "", false, 1},
      {"axxbyyb", "a*b", false, "", false, 1},
      {"axxbyyc", "a*b", false, "", false, 0},
      {"", "*", false, "", false, 1},
      {"", "", false, "", false, 1},
      {"a", "", false, "", false, 0},
      {"abc", "ABC", false, "", false, 0},
      {"abc", "A?C", true, "", false, 1},
      {"\xC9", "\xE9", true, "", false, 0},  // only A to Z fold
      {"ab*", "ab*", false, "", false, 1},   // '*' in the text is a plain byte
      {"a*c", "a\\*c", false, "", false, 0}, // no escapes
      // At least one character must stand at a '*'.
      {"a", "a*", false, "", true, 0},
      {"ab", "a*", false, "", true, 1},
      {"ab", "a*b", false, "", true, 1},
      // A separator stops '*' and '?'.
      {"kick bob", "kick *", true, " ", true, 1},
      {"kick bob now", "kick *", true, " ", true, 0},
      {"kick", "kick *", true, " ", true, 0},
      {"a b", "a?b", false, " ", false, 0},
      {"a b", "a?b", false, "", false, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Match_Pattern(c.text, c.pattern, c.caseinsensitive, c.separators, c.atleastone), c.expected)
        << "'" << c.text << "' against '" << c.pattern << "'";
}

TEST(Match, PathPatterns) {
  EXPECT_EQ(Match_PathPattern("maps/lvl1.bsp", "maps/*.bsp", false), 1);
  EXPECT_EQ(Match_PathPattern("maps/lvl1.bsp", "*.bsp", false), 0);
  EXPECT_EQ(Match_PathPattern("MAPS/LVL1.BSP", "maps/*.bsp", true), 1);
  EXPECT_EQ(Match_PathPattern("MAPS/LVL1.BSP", "maps/*.bsp", false), 0);
  EXPECT_EQ(Match_PathPattern("a\\b.txt", "*.txt", true), 0);
  EXPECT_EQ(Match_PathPattern("c:b.txt", "c?b.txt", true), 0);
  EXPECT_EQ(Match_PathPattern("sound/a/b.wav", "sound/*/*.wav", true), 1);
  EXPECT_EQ(Match_PathPattern("sound/b.wav", "sound/*/*.wav", true), 0);
  EXPECT_EQ(Match_PathPattern("gfx/", "gfx/*", true), 1);
}

std::vector<std::string> Contents(const StringList& list) {
  return std::vector<std::string>(list.strings, list.strings + list.count);
}

TEST(StringList, GrowsKeepsOrderAndFrees) {
  NfTest_StartCore();
  StringList list;
  StringList_Init(&list);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.strings, nullptr);
  std::string text = "keep";
  StringList_Add(&list, text.c_str());
  text = "changed";
  EXPECT_STREQ(list.strings[0], "keep");  // the list holds a copy
  for (int i = 1; i < 4097; i++) StringList_Add(&list, ("s" + std::to_string(i)).c_str());
  EXPECT_EQ(list.count, 4097);
  EXPECT_EQ(list.capacity, 8192);
  for (int i = 1; i < 4097; i++) ASSERT_EQ(std::string(list.strings[i]), "s" + std::to_string(i));
  StringList_Free(&list);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.strings, nullptr);
}

TEST(StringList, SortIgnoresCaseAndKeepsDuplicates) {
  NfTest_StartCore();
  StringList list;
  StringList_Init(&list);
  for (const char* s : {"b", "A", "a", "B"}) StringList_Add(&list, s);
  StringList_Sort(&list);
  EXPECT_EQ(Contents(list), (std::vector<std::string>{"A", "a", "b", "B"}));
  StringList_Free(&list);

  for (const char* s : {"Zeta", "alpha", "_x", "beta", "alpha", "Beta2", "[y"}) StringList_Add(&list, s);
  StringList_Sort(&list);
  EXPECT_EQ(Contents(list), (std::vector<std::string>{"[y", "_x", "alpha", "alpha", "beta", "Beta2", "Zeta"}));
  StringList_Free(&list);
}

TEST(StringList, ListDirectory) {
  NfTest_StartCore();
  ScratchDir dir("filematch-list");
  dir.WriteFile("base/maps/a.bsp", "x");
  dir.WriteFile("base/maps/B.bsp", "x");
  dir.WriteFile("base/maps/sub/inner.txt", "x");
  StringList list;
  StringList_Init(&list);
  StringList_ListDirectory(&list, (dir.Path() + "/base/").c_str(), "maps/");
  std::vector<std::string> found = Contents(list);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"maps/B.bsp", "maps/a.bsp", "maps/sub"}));

  // A missing directory adds nothing.
  StringList_ListDirectory(&list, (dir.Path() + "/base/").c_str(), "nothere/");
  EXPECT_EQ(list.count, 3);
  StringList_Free(&list);
}

}  // namespace
