// The loading stack: nested steps share their parent's span, a finished
// child advances its parent, a child wider than what is left is cut, and
// popping an empty stack only says so.
#include <gtest/gtest.h>
#include <string>
#include "core/cvar.h"
#include "hud/screen.h"
#include "support/engine_harness.h"

TEST(LoadingStack, ChildrenShareTheirParentsSpan) {
  NfTest_StartCore();
  SCR_LoadingStackPush(false, "map", 1);
  ASSERT_NE(scr_loading_stack, nullptr);
  EXPECT_FLOAT_EQ(scr_loading_stack->start, 0);
  EXPECT_FLOAT_EQ(scr_loading_stack->length, 1);
  SCR_LoadingStackPush(false, "models", 0.5f);
  SCR_LoadingStackPush(false, "a model", 0.5f);  // a quarter of the whole bar
  EXPECT_FLOAT_EQ(scr_loading_stack->length, 0.25f);
  SCR_LoadingStackPop(false);
  EXPECT_STREQ(scr_loading_stack->text, "models");
  EXPECT_FLOAT_EQ(scr_loading_stack->relative_completion, 0.5f);
  SCR_LoadingStackPop(false);
  EXPECT_FLOAT_EQ(scr_loading_stack->relative_completion, 0.5f);
  // The next step starts where the bar stands: half way.
  SCR_LoadingStackPush(false, "sounds", 0.8f);
  EXPECT_FLOAT_EQ(scr_loading_stack->start, 0.5f);
  EXPECT_FLOAT_EQ(scr_loading_stack->length, 0.5f);  // cut to what is left
  SCR_UnwindLoadingStack();
  EXPECT_EQ(scr_loading_stack, nullptr);
}

TEST(LoadingStack, LongTextsAreCutAndAnEmptyPopOnlySaysSo) {
  NfTest_StartCore();
  SCR_LoadingStackPush(false, std::string(300, 'x').c_str(), 1);
  EXPECT_EQ(std::string(scr_loading_stack->text), std::string(127, 'x'));
  SCR_UnwindLoadingStack();
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  SCR_LoadingStackPop(true);
  Cvar_Set("developer", "0");
  EXPECT_NE(console.Text().find("Popping a loading screen item from an empty stack!\n"), std::string::npos)
      << console.Text();
  EXPECT_EQ(scr_loading_stack, nullptr);
}
