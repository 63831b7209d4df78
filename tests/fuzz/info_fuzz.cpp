// Info strings as they arrive from the network (a connect request's user
// info, a server's status reply): every lookup, then changes of a copy in a
// buffer of the user-info size, then the listing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/info.h"
#include "fuzz_support.h"

enum : size_t { USERINFO_SIZE = 1280 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  FuzzInput in{data, size};
  std::string key = in.Text();
  std::string value = in.Text();
  size_t valuesize = in.Byte();  // includes 0: no room at all
  std::string info = in.Rest();   // NULs cut it where C text would end

  char found[256];
  InfoString_GetValue(info.c_str(), key.c_str(), found, valuesize < sizeof(found) ? valuesize : sizeof(found));
  if (valuesize && strlen(found) >= valuesize) abort();
  InfoString_FindKeyValue(info.c_str(), key.c_str());

  char buffer[USERINFO_SIZE];
  snprintf(buffer, sizeof(buffer), "%s", info.c_str());
  InfoString_SetValue(buffer, sizeof(buffer), key.c_str(), value.c_str());
  if (!memchr(buffer, 0, sizeof(buffer))) abort();  // must stay terminated inside its buffer
  InfoString_SetValue(buffer, sizeof(buffer), key.c_str(), "");
  InfoString_Print(buffer);
  InfoString_Print(info.c_str());
  return 0;
}
