// Wildcard matching and string lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>
#include "core/filematch.h"
#include "support/engine_harness.h"

namespace {

// The first, recursive matcher: the reference for the results of the
// iterative one (it backtracks over every '*' and recurses once per '*').
int ReferenceMatch(const char* text, const char* pattern, bool caseinsensitive, const char* separators,
                   bool atleastone) {
  auto separator = [&](char c) { return c && strchr(separators, c) != nullptr; };
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; };
  while (*pattern) {
    if (*pattern == '?') {
      if (!*text || separator(*text)) return 0;
      text++;
      pattern++;
    } else if (*pattern == '*') {
      pattern++;
      if (atleastone && (!*text || separator(*text))) return 0;
      for (; *text && !separator(*text); text++)
        if (ReferenceMatch(text, pattern, caseinsensitive, separators, atleastone)) return 1;
    } else {
      if (*text != *pattern && !(caseinsensitive && fold(*text) == fold(*pattern))) return 0;
      text++;
      pattern++;
    }
  }
  return *text == '\0';
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(Match_Pattern(c.text, c.pattern, c.caseinsensitive, c.separators, c.atleastone), c.expected)
        << "'" << c.text << "' against '" << c.pattern << "'";
    EXPECT_EQ(ReferenceMatch(c.text, c.pattern, c.caseinsensitive, c.separators, c.atleastone), c.expected)
        << "'" << c.text << "' against '" << c.pattern << "'";
  }
}

// Short random texts and patterns over letters of both cases, both
// wildcards and separators, under every flag: the same answer as the
// reference every time.
TEST(Match, RandomPatternsAgreeWithTheReference) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const char textchars[] = "aAbB/ :";
  const char patternchars[] = "aAbB/ :**??";
  const char* separatorsets[] = {"", "/", " ", "/\\:", "a"};
  int matches = 0;
  for (int i = 0; i < 200000; i++) {
    std::string text, pattern;
    for (uint32_t n = next(9); n > 0; n--) text += textchars[next(sizeof(textchars) - 1)];
    for (uint32_t n = next(8); n > 0; n--) pattern += patternchars[next(sizeof(patternchars) - 1)];
    const char* separators = separatorsets[next(5)];
    bool caseinsensitive = next(2), atleastone = next(2);
    int expected = ReferenceMatch(text.c_str(), pattern.c_str(), caseinsensitive, separators, atleastone);
    matches += expected;
    ASSERT_EQ(Match_Pattern(text.c_str(), pattern.c_str(), caseinsensitive, separators, atleastone), expected)
        << "'" << text << "' against '" << pattern << "', separators '" << separators << "'"
        << (caseinsensitive ? ", any case" : "") << (atleastone ? ", at least one" : "");
  }
  EXPECT_GT(matches, 5000);  // the cases are not all refusals
}

// Stars are not followed on the C stack: a pattern of a million stars (the
// text of a long console line or packet, many times over) still answers.
TEST(Match, LongRunsOfStars) {
  std::string stars(1000000, '*');
  EXPECT_EQ(Match_Pattern("cvarlist_name", (stars + "z").c_str(), false, "", false), 0);
  EXPECT_EQ(Match_Pattern("cvarlist_name", (stars + "e").c_str(), false, "", false), 1);
  EXPECT_EQ(Match_Pattern("a/b", (stars + "/" + stars).c_str(), false, "/", true), 1);
  EXPECT_EQ(Match_PathPattern("a//b", (stars + "/" + stars + "/b").c_str(), true), 1);
  EXPECT_EQ(Match_Pattern("a//b", (stars + "/" + stars + "/b").c_str(), false, "/", true), 0);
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
  for (int i = 1; i < 4097; i++) StringList_Add(&list, std::string("s").append(std::to_string(i)).c_str());
  EXPECT_EQ(list.count, 4097);
  EXPECT_EQ(list.capacity, 8192);
  for (int i = 1; i < 4097; i++) ASSERT_EQ(std::string(list.strings[i]), std::string("s").append(std::to_string(i)));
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

// A game directory's worth of names, many differing only in case: sorted as
// strcasecmp orders them, and names that differ only in case keep the order
// they were added in (directory order), so listings come out the same on
// every run.
TEST(StringList, SortsManyNamesStably) {
  NfTest_StartCore();
  std::vector<std::string> names;
  uint32_t seed = 99;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1664525u + 1013904223u;
    std::string name = "textures/t" + std::to_string((seed >> 8) % 5000) + ".tga";
    if (seed & 0x10000) name[9] = 'T';
    if (seed & 0x20000) name[0] = 'T';
    names.push_back(name);
  }
  StringList list;
  StringList_Init(&list);
  for (const std::string& n : names) StringList_Add(&list, n.c_str());
  StringList_Sort(&list);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  EXPECT_EQ(Contents(list), names);
  StringList_Free(&list);

  for (const char* s : {"b", "B", "a"}) StringList_Add(&list, s);
  StringList_Sort(&list);
  EXPECT_EQ(Contents(list), (std::vector<std::string>{"a", "b", "B"}));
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
