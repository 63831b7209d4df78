// Name fields of model records as text: a name ends at its first zero byte,
// at the end of its field when the field has none, and is cut to fit the
// buffer it goes to; nothing past the field is read.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "model/model_fields.h"

TEST(ModelFields, NameEndsAtItsZeroTheFieldOrTheBuffer) {
  struct Case {
    const char* field;  // up to 8 bytes are the field, the rest lies past it
    size_t fieldsize, outsize;
    const char* want;
  } cases[] = {
      {"idle\0xyzPAST", 8, 16, "idle"},     // stops at the zero
      {"walkwalkPAST", 8, 16, "walkwalk"},  // a full field has no zero
      {"walkwalkPAST", 8, 6, "walkw"},      // cut to the buffer, terminated
      {"walkwalkPAST", 8, 9, "walkwalk"},   // exactly room for field and zero
      {"\0ignoredPAST", 8, 16, ""},         // an empty name
      {"walkwalkPAST", 8, 1, ""},           // room for the zero only
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, '#', sizeof(out));
    Mod_CopyFieldName(out, c.outsize, reinterpret_cast<const unsigned char*>(c.field), c.fieldsize);
    EXPECT_STREQ(out, c.want) << c.field << " " << c.outsize;
    EXPECT_EQ(out[c.outsize], '#') << "wrote past the buffer";
  }
}
