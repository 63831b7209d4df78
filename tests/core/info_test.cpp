// Info strings: look-up, change, exact find and print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "core/info.h"
#include "support/engine_harness.h"

namespace {

// Looks a key up in a buffer one byte larger than the size it reports. The extra '#' at the end
// must survive, so a write past the given size fails the test even when the returned text looks
// right.
std::string Get(const char* info, const char* key, size_t size = 256) {
  std::vector<char> value(size + 1, '#');
  InfoString_GetValue(info, key, value.data(), size);
  EXPECT_EQ(value[size], '#');
  return value.data();
}

TEST(InfoGet, PrefixLookupAndLimits) {
  NfTest_StartCore();
  // Holds the two odd cases as well: a key with an empty value, and a last key with no value at
  // all.
  const char* info = "\\team\\red\\name\\Player\\empty\\\\last";
  EXPECT_EQ(Get(info, "team"), "red");
  EXPECT_EQ(Get(info, "tea"), "red");  // stored keys match by prefix
  EXPECT_EQ(Get(info, "name"), "Player");
  // The prefix rule works one way: a stored key may be longer than the one asked for, not shorter.
  EXPECT_EQ(Get(info, "names"), "");
  EXPECT_EQ(Get(info, "empty"), "");
  EXPECT_EQ(Get(info, "last"), "");  // a key that ends the text
  EXPECT_EQ(Get(info, "missing"), "");
  // The size counts the terminator: 4 leaves three characters, and 1 leaves an empty text.
  EXPECT_EQ(Get(info, "name", 4), "Pla");
  EXPECT_EQ(Get(info, "name", 1), "");
  EXPECT_EQ(Get("team\\red", "team"), "");  // no leading backslash
}

TEST(InfoGet, RefusedKeys) {
  NfTest_StartCore();
  ConsoleCapture console;
  char value[8] = "keep";
  // With a size of 0 not even a terminator may be written, so the old content has to stay.
  InfoString_GetValue("\\a\\b", "a", value, 0);
  EXPECT_STREQ(value, "keep");
  EXPECT_EQ(console.Text(), "InfoString_GetValue: no room in value\n");

  console.Clear();
  EXPECT_EQ(Get("\\a\\b", "a\\b"), "");
  EXPECT_EQ(console.Text(),
            "InfoString_GetValue: key name \"a\\b\" contains \\ which is not possible in an infostring\n");
  console.Clear();
  EXPECT_EQ(Get("\\a\\b", "a\"b"), "");
  EXPECT_NE(console.Text().find("\"a\"b\""), std::string::npos) << console.Text();
  console.Clear();
  // An empty key and a null key get the same report, so both lines are expected below.
  EXPECT_EQ(Get("\\a\\b", ""), "");
  EXPECT_EQ(Get("\\a\\b", nullptr), "");
  EXPECT_EQ(console.Text(), std::string("InfoString_GetValue: can not look up a key with no name\n") +
                                "InfoString_GetValue: can not look up a key with no name\n");
}

TEST(InfoSet, AddChangeRemove) {
  NfTest_StartCore();
  char info[1280] = "";
  InfoString_SetValue(info, sizeof(info), "name", "Player");
  EXPECT_STREQ(info, "\\name\\Player");
  InfoString_SetValue(info, sizeof(info), "team", "red");
  InfoString_SetValue(info, sizeof(info), "rate", "2500");
  EXPECT_STREQ(info, "\\name\\Player\\team\\red\\rate\\2500");
  // A changed value stays in its place and the pairs behind it move, so the order of keys is kept.
  InfoString_SetValue(info, sizeof(info), "team", "blue");
  EXPECT_STREQ(info, "\\name\\Player\\team\\blue\\rate\\2500");
  InfoString_SetValue(info, sizeof(info), "name", "X");
  EXPECT_STREQ(info, "\\name\\X\\team\\blue\\rate\\2500");
  // An empty value removes the pair instead of storing an empty one, and null does the same.
  InfoString_SetValue(info, sizeof(info), "team", "");
  EXPECT_STREQ(info, "\\name\\X\\rate\\2500");
  InfoString_SetValue(info, sizeof(info), "rate", nullptr);
  EXPECT_STREQ(info, "\\name\\X");
  // Removing a key that isn't there must not add it.
  InfoString_SetValue(info, sizeof(info), "gone", "");
  EXPECT_STREQ(info, "\\name\\X");

  // A text that does not begin with a backslash gets the pair in front.
  char odd[64] = "junk";
  InfoString_SetValue(odd, sizeof(odd), "k", "v");
  EXPECT_STREQ(odd, "\\k\\vjunk");
}

TEST(InfoSet, RefusedPairsChangeNothing) {
  NfTest_StartCore();
  ConsoleCapture console;
  // The four refused calls share this buffer, so one comparison afterwards shows that none of them
  // touched it.
  char info[64] = "\\a\\1";
  InfoString_SetValue(info, sizeof(info), "q", "say \"hi\"");
  InfoString_SetValue(info, sizeof(info), "b\\c", "v");
  InfoString_SetValue(info, sizeof(info), "", "v");
  InfoString_SetValue(info, sizeof(info), nullptr, "v");
  EXPECT_STREQ(info, "\\a\\1");
  EXPECT_EQ(console.Text(),
            "InfoString_SetValue: \"q\" \"say \"hi\"\" contains \" which is not allowed in an infostring\n"
            "InfoString_SetValue: \"b\\c\" \"v\" contains \\ which is not possible to store in an infostring\n"
            "InfoString_SetValue: can not set a key with no name\n"
            "InfoString_SetValue: can not set a key with no name\n");
}

TEST(InfoSet, RoomIsCheckedAgainstTheBufferSize) {
  NfTest_StartCore();
  ConsoleCapture console;
  char info[1280];
  // "\k\" is 3 characters, so the text is 1270 long.
  std::string text = "\\k\\" + std::string(1270 - 3, 'v');
  memcpy(info, text.c_str(), text.size() + 1);
  // The 2 is for the backslashes and the 8 for key and value. 1280 characters would fill the
  // buffer and leave no byte for the terminator, so the pair is refused whole, not cut.
  InfoString_SetValue(info, sizeof(info), "abcd", "1234");  // 1270 + 2 + 8 = 1280
  EXPECT_EQ(std::string(info), text);
  EXPECT_EQ(console.Text(), "InfoString_SetValue: no room for \"abcd\" \"1234\" in infostring\n");
  InfoString_SetValue(info, sizeof(info), "abcd", "123");  // 1279 fits
  EXPECT_EQ(std::string(info), text + "\\abcd\\123");
}

TEST(InfoSet, LongRemainderIsKeptWhole) {
  NfTest_StartCore();
  static char info[16384];
  std::string rest;
  // A pair takes 56 to 58 characters, so the loop stops after 175 of them, key0 to key174.
  for (int i = 0; rest.size() < 10000; i++) rest += "\\key" + std::to_string(i) + "\\" + std::string(50, 'x');
  std::string text = "\\a\\1" + rest;
  memcpy(info, text.c_str(), text.size() + 1);
  // The first value grows and then shrinks, so the 10040 characters behind it must move right and
  // then left without loss.
  InfoString_SetValue(info, sizeof(info), "a", "grown value");
  EXPECT_EQ(std::string(info), "\\a\\grown value" + rest);
  InfoString_SetValue(info, sizeof(info), "a", "s");
  EXPECT_EQ(std::string(info), "\\a\\s" + rest);
  std::vector<char> value(64);
  // Far into the string, so finding it shows that the pairs are still well formed after both
  // moves.
  InfoString_GetValue(info, "key150", value.data(), value.size());
  EXPECT_EQ(std::string(value.data()), std::string(50, 'x'));
}

TEST(InfoFind, ExactKeys) {
  NfTest_StartCore();
  // "na" stands before "name", so a match by prefix in either direction would return the wrong
  // value for one of them.
  const char* info = "\\team\\red\\na\\short\\name\\Player\\tail";
  ASSERT_NE(InfoString_FindKeyValue(info, "name"), nullptr);
  EXPECT_STREQ(InfoString_FindKeyValue(info, "name"), "Player");
  EXPECT_STREQ(InfoString_FindKeyValue(info, "na"), "short");
  // InfoString_GetValue would find "team" for this key; the exact search must not.
  EXPECT_EQ(InfoString_FindKeyValue(info, "tea"), nullptr);
  // A key that ends the text has no value, and the answer is null, not an empty text.
  EXPECT_EQ(InfoString_FindKeyValue(info, "tail"), nullptr);
  EXPECT_EQ(InfoString_FindKeyValue("team\\red", "team"), nullptr);

  // Values longer than the static buffer are cut to 16383 characters.
  std::string big = "\\k\\" + std::string(20000, 'v');
  const char* found = InfoString_FindKeyValue(big.c_str(), "k");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(strlen(found), 16383u);
}

TEST(InfoPrint, PairsAndCorruptStrings) {
  NfTest_StartCore();
  ConsoleCapture console;
  // An empty string is valid and prints nothing. The corrupt message is for text that doesn't
  // start with a backslash or that ends in a key.
  InfoString_Print("");
  EXPECT_EQ(console.Text(), "");
  // Keys are set flush right in 20 columns, so "name" gets 16 blanks and "x" gets 19. An empty
  // value is spelled out as NO VALUE.
  InfoString_Print("\\name\\Player\\team\\\\x\\1");
  EXPECT_EQ(console.Text(), "                name Player\n"
                            "                team NO VALUE\n"
                            "                   x 1\n");
  console.Clear();
  InfoString_Print("name\\Player");
  EXPECT_EQ(console.Text(), "InfoString_Print: corrupt string\n");
  console.Clear();
  // Pairs are printed as they are read, so the good one comes out before the fault is found.
  InfoString_Print("\\a\\1\\dangling");
  EXPECT_EQ(console.Text(), "                   a 1\nInfoString_Print: corrupt string\n");

  // Keys and values are cut at 2047 characters.
  console.Clear();
  std::string big = "\\" + std::string(3000, 'k') + "\\" + std::string(3000, 'v');
  // The rest of an overlong key is skipped, not taken for the value. A key wider than the column
  // gets no padding.
  InfoString_Print(big.c_str());
  EXPECT_EQ(console.Text(), std::string(2047, 'k') + " " + std::string(2047, 'v') + "\n");
}

}  // namespace
