// Replays every input kept under tests/data/fuzz/<target>/ (inputs that
// once crashed the target, or reached a fault in it) through the target's
// entry point, in the ordinary sanitizer and PowerPC test builds.
#include <gtest/gtest.h>
#include <dirent.h>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// NF_FUZZ_SUITE names the suite after the target (FuzzReplay_<target>).
TEST(NF_FUZZ_SUITE, KeptInputsRunCleanly) {
  std::string dir = std::string(NF_SOURCE_DIR) + "/tests/data/fuzz/" + NF_FUZZ_TARGET;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty()) << "no inputs in " << dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream file(dir + "/" + name, std::ios::binary);
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}
