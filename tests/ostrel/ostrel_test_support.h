// Helpers of the Ostrel layer's tests: a scratch prefs root, the layer's
// state put back to program start, and what the layer printed and ran.
#pragma once
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "ostrel/gl4es.h"
#include "ostrel/ostrel_local.h"
#include "ostrel/ostrel_platform.h"

inline std::vector<std::string> ostrel_test_commands;
inline std::string ostrel_test_printed;

// A fresh prefs root that goes with the object.
class OstrelScratch {
 public:
  OstrelScratch() {
    char path[] = "/tmp/nf_ostrel_XXXXXX";
    root_ = mkdtemp(path) ? path : "";
    Ostrel_SetPrefsRoot(root_);
    options = OstrelSettings{};
    egl_debug = 0;
    env_pass = 0;
    gl4es_settings = Gl4esSettings{};
    for (const LibglOption& option : libgl_options) unsetenv(option.key);
    ostrel_test_commands.clear();
    ostrel_test_printed.clear();
    ostrel_env_command_hook = [](const char* command) { ostrel_test_commands.emplace_back(command); };
    ostrel_print_hook = [](const char* text) { ostrel_test_printed += text; };
    ostrel_calls.clear();
    ostrel_recording = true;
  }
  ~OstrelScratch() {
    ostrel_recording = false;
    if (!root_.empty())
      nftw(
          root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
  }
  const std::string& Root() const { return root_; }
  std::string Dir() const { return Ostrel_SettingsDir(); }
  void Write(const std::string& name, const std::string& text) const {
    Ostrel_MakeSettingsDir();
    FILE* f = fopen((Dir() + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  // The file's contents, or "(none)" when it does not exist.
  std::string Read(const std::string& name) const {
    FILE* f = fopen((Dir() + "/" + name).c_str(), "r");
    if (!f) return "(none)";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  }

 private:
  std::string root_;
};

inline std::string Ostrel_Env(const char* key) {
  const char* value = getenv(key);
  return value ? value : "(unset)";
}
