// The settings file and the LIBGL_* option application: the default file and
// archive files of an empty prefs root, the environment across start and
// exit, and how single lines of the file set the record.
#include <sys/stat.h>
#include <utime.h>
#include <cstring>
#include <sstream>
#include "ostrel_test_support.h"

namespace {
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

OstrelSettings Defaults() {
  OstrelScratch scratch;
  scratch.Write("ostrel.cfg", "");
  load_cfg_egl();
  return options;
}

bool SameRecord(const OstrelSettings& a, const OstrelSettings& b) { return !memcmp(&a, &b, sizeof(a)); }

// How often the command list holds a command naming the key.
int CommandsFor(const std::string& key) {
  int count = 0;
  for (const std::string& c : ostrel_test_commands)
    if (c == "unsetenv " + key || c.rfind("setenv " + key + " ", 0) == 0) count++;
  return count;
}
}  // namespace

TEST(OstrelSettings, EmptyRootGetsTheDefaultFileArchiveFilesAndEnvironment) {
  OstrelScratch scratch;
  initialyzeENV_gl4es();
  std::vector<std::string> lines = Lines(scratch.Read("ostrel.cfg"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# Ostrel", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "# Select Bpp");
  EXPECT_EQ(lines[3], "bpp 1");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines.size(), 2u + 78 * 2 + 1);
  // Entry order: the duplicated sound rows, the joypad block, then the
  // LIBGL_* block starting with LIBGL_ALPHAHACK and LIBGL_BLITFB0.
  std::vector<std::string> keys;
  for (size_t i = 2; i + 1 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].rfind("# ", 0), 0u) << lines[i];
    keys.push_back(lines[i + 1]);
  }
  EXPECT_EQ(keys[31], "sound 1");
  EXPECT_EQ(keys[32], "soundbuffer 0");
  EXPECT_EQ(keys[34], "nostereo 0");
  EXPECT_EQ(keys[37], "j1buttonx 2");
  EXPECT_EQ(keys[50], "j2buttonstart 4");
  EXPECT_EQ(keys[51], "LIBGL_ALPHAHACK 0");
  EXPECT_EQ(keys[52], "LIBGL_BLITFB0 0");
  EXPECT_EQ(keys[53], "LIBGL_ES 1");
  EXPECT_EQ(keys[54], "LIBGL_FB 0");
  EXPECT_EQ(keys[55], "LIBGL_BLITFULLSCREEN 1");
  EXPECT_EQ(keys[77], "LIBGL_NOARBPROGRAM 0");
  EXPECT_EQ(lines[2 + 2 * 51], "# LIBGL_ALPHAHACK");

  // The missing-file path: archive values, and LIBGL_FB's environment equal
  // to its archive value.
  EXPECT_EQ(Ostrel_Env("LIBGL_FB"), "2");
  initialyzeENV_gl4es();
  const std::pair<const char*, const char*> archives[] = {
      {"LIBGL_ES", "2\n"},     {"LIBGL_FB", "2\n"},    {"LIBGL_GL", "20\n"},       {"LIBGL_MIPMAP", "3\n"},
      {"LIBGL_USEVBO", "1\n"}, {"LIBGL_NOPSA", "1\n"}, {"LIBGL_ALPHAHACK", "0\n"}, {"LIBGL_BLITFB0", "0\n"},
  };
  for (auto [key, text] : archives) EXPECT_EQ(scratch.Read(key), text) << key;
  EXPECT_EQ(Ostrel_Env("LIBGL_FB"), "1");
  EXPECT_EQ(Ostrel_Env("LIBGL_ES"), "2");
  EXPECT_EQ(Ostrel_Env("LIBGL_GL"), "20");
  EXPECT_EQ(gl4es_settings.fb_output, 1);
  EXPECT_EQ(gl4es_settings.fb_objects, 0);
  EXPECT_EQ(gl4es_settings.value[1], 2);   // LIBGL_ES
  EXPECT_EQ(gl4es_settings.value[24], 1);  // LIBGL_USEVBO
  EXPECT_EQ(env_pass, 0);

  shutdownENV_gl4es();
  for (const LibglOption& option : libgl_options) EXPECT_EQ(Ostrel_Env(option.key), "(unset)") << option.key;
  EXPECT_EQ(scratch.Read("LIBGL_FB"), "2\n");
  EXPECT_EQ(ostrel_test_commands.back(), "unsetenv LIBGL_BLITFB0");
}

TEST(OstrelSettings, EveryKeyReadsBackIntoItsOwnField) {
  OstrelScratch scratch;
  Ostrel_MakeSettingsDir();
  int32_t* words = reinterpret_cast<int32_t*>(&options);
  for (int i = 0; i < 76; i++) words[i] = 100 + i;
  words[34] = 0;
  OstrelSettings written = options;
  write_cfg_egl();
  options = OstrelSettings{};
  load_cfg_egl();
  EXPECT_TRUE(SameRecord(options, written));
}

TEST(OstrelSettings, SingleLinesOfTheFile) {
  const OstrelSettings defaults = Defaults();
  struct Case {
    const char* file;
    int32_t OstrelSettings::*field;  // null: the record stays at its defaults
    int32_t value;
  } cases[] = {
      {"LIBGL_ES 0\n", &OstrelSettings::LIBGL_ES, 0},
      {"sound 3\n", &OstrelSettings::inputrate, 3},
      {"inputrate 2\nsound 3\n", &OstrelSettings::inputrate, 3},
      {"sound 3\ninputrate 2\n", &OstrelSettings::inputrate, 2},
      {"soundbuffer 9\n", &OstrelSettings::buffer, 9},
      {"  bpp   -2\r\n", &OstrelSettings::bpp, -2},
      {"# LIBGL_ES 0\n", nullptr, 0},
      {"#LIBGL_ES 0\n", nullptr, 0},
      {"libgl_es 0\nLIBGL_es 0\nBPP 2\n", nullptr, 0},
      {"LIBGL_ES\n", nullptr, 0},              // no number: nothing set
      {"LIBGL_ESX 0\nLIBGL 0\n", nullptr, 0},  // keys match whole
      {"pixelconversion 1\n", nullptr, 0},
      {"bpp 99999999999\n", nullptr, 0},  // beyond a 32-bit field: nothing set
  };
  for (const Case& c : cases) {
    OstrelScratch scratch;
    scratch.Write("ostrel.cfg", c.file);
    load_cfg_egl();
    OstrelSettings expected = defaults;
    if (c.field) expected.*c.field = c.value;
    EXPECT_TRUE(SameRecord(options, expected)) << c.file;
  }
}

TEST(OstrelSettings, LongLinesAreCutIntoReadsOfTheLineBuffer) {
  const OstrelSettings defaults = Defaults();
  OstrelScratch scratch;
  // 254 bytes per read: a word too long to be a key, then the rest of the
  // line on its own; a 300-byte key never reaches the key buffer whole.
  scratch.Write("ostrel.cfg", std::string(250, 'y') + "    LIBGL_ES 0\n" + std::string(300, 'k') + " 7\nbpp 2\n");
  load_cfg_egl();
  OstrelSettings expected = defaults;
  expected.LIBGL_ES = 0;
  expected.bpp = 2;
  EXPECT_TRUE(SameRecord(options, expected));
}

TEST(OstrelEnv, OnOffAndRangedOptions) {
  struct Case {
    const char* line;
    const char* key;
    const char* archive;  // "(none)": no file
    const char* environment;
  } cases[] = {
      {"LIBGL_FPS 2\n", "LIBGL_FPS", "0\n", "0"},  // only 1 is on
      {"LIBGL_FPS 1\n", "LIBGL_FPS", "1\n", "1"},
      {"LIBGL_FB 1\n", "LIBGL_FB", "3\n", "2"},
      {"LIBGL_ES 0\n", "LIBGL_ES", "1\n", "1"},
      {"LIBGL_GL 1\n", "LIBGL_GL", "21\n", "21"},
      {"LIBGL_MIPMAP 5\n", "LIBGL_MIPMAP", "1\n", "1"},
      {"LIBGL_USEVBO 2\n", "LIBGL_USEVBO", "3\n", "3"},
      {"LIBGL_USEVBO 7\n", "LIBGL_USEVBO", "(none)", "(unset)"},
  };
  for (const Case& c : cases) {
    OstrelScratch scratch;
    scratch.Write("ostrel.cfg", c.line);
    gl4es_settings.value[24] = 42;
    initialyzeENV_gl4es();
    initialyzeENV_gl4es();
    EXPECT_EQ(scratch.Read(c.key), c.archive) << c.line;
    EXPECT_EQ(Ostrel_Env(c.key), c.environment) << c.line;
    if (!strcmp(c.line, "LIBGL_FB 1\n")) {
      EXPECT_EQ(gl4es_settings.fb_objects, 1);
    }
    shutdownENV_gl4es();
    EXPECT_EQ(Ostrel_Env(c.key), "(unset)");
    if (!strcmp(c.archive, "(none)")) {
      // Nothing at start, nothing at exit, the translation layer's own value kept.
      EXPECT_EQ(CommandsFor(c.key), 0) << c.line;
      EXPECT_EQ(gl4es_settings.value[24], 42);
      EXPECT_EQ(scratch.Read(c.key), "(none)");
    } else {
      EXPECT_EQ(CommandsFor(c.key), 2) << c.line;  // setenv, unsetenv
    }
  }
}

TEST(OstrelEnv, ArchiveFilesAreRewrittenOnlyWhenTheirValueChanges) {
  OstrelScratch scratch;
  scratch.Write("ostrel.cfg", "LIBGL_ES 1\n");
  initialyzeENV_gl4es();
  initialyzeENV_gl4es();
  std::string es = scratch.Dir() + "/LIBGL_ES", gl = scratch.Dir() + "/LIBGL_GL";
  utimbuf old = {1000, 1000};
  ASSERT_EQ(utime(es.c_str(), &old), 0);
  ASSERT_EQ(utime(gl.c_str(), &old), 0);
  scratch.Write("ostrel.cfg", "LIBGL_ES 0\n");
  initialyzeENV_gl4es();
  initialyzeENV_gl4es();
  struct stat info;
  ASSERT_EQ(stat(gl.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000);
  ASSERT_EQ(stat(es.c_str(), &info), 0);
  EXPECT_NE(info.st_mtime, 1000);
  EXPECT_EQ(scratch.Read("LIBGL_ES"), "1\n");
  shutdownENV_gl4es();
}

TEST(OstrelEnv, DebugLinesOnlyWithEgldebug) {
  {
    OstrelScratch scratch;
    scratch.Write("ostrel.cfg", "egldebug 0\n");
    initialyzeENV_gl4es();
    initialyzeENV_gl4es();
    shutdownENV_gl4es();
    EXPECT_EQ(ostrel_test_printed, "");
  }
  OstrelScratch scratch;
  scratch.Write("ostrel.cfg", "egldebug 1\nLIBGL_GL 1\n");
  initialyzeENV_gl4es();
  std::vector<std::string> lines = Lines(ostrel_test_printed);
  // The switch turns on after this call's read: the banner and 28 values.
  ASSERT_EQ(lines.size(), 29u) << ostrel_test_printed;
  EXPECT_EQ(lines[0], "-------- enter on initialyzeENV_gl4es --------");
  EXPECT_EQ(lines[1], "options.egldebug == 1");
  EXPECT_EQ(lines[2], "options.LIBGL_ALPHAHACK == 0");
  EXPECT_EQ(lines[8], "options.LIBGL_GL == 1");
  EXPECT_EQ(lines[28], "options.LIBGL_BLITFB0 == 0");
  ostrel_test_printed.clear();
  initialyzeENV_gl4es();
  EXPECT_EQ(Lines(ostrel_test_printed).back(), "-------- initialyzeENV_gl4es is initialyzed now!! --------");
  // A third call is a first call again, now with the reader's line too.
  ostrel_test_printed.clear();
  initialyzeENV_gl4es();
  lines = Lines(ostrel_test_printed);
  EXPECT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "-------- enter on load_cfg_egl --------");
  EXPECT_EQ(env_pass, 1);
  shutdownENV_gl4es();
}

TEST(OstrelEnv, PresetWritersWriteOneValueEach) {
  OstrelScratch scratch;
  Ostrel_MakeSettingsDir();
  EXPECT_EQ(Ostrel_EnvPresetCount(), 55);
  // LIBGL_FB is the third option: its on value, then off; LIBGL_USEVBO's
  // three follow the 24 options before it.
  Ostrel_WriteEnvPreset(4);
  EXPECT_EQ(scratch.Read("LIBGL_FB"), "3\n");
  Ostrel_WriteEnvPreset(5);
  EXPECT_EQ(scratch.Read("LIBGL_FB"), "2\n");
  Ostrel_WriteEnvPreset(50);
  EXPECT_EQ(scratch.Read("LIBGL_USEVBO"), "3\n");
  Ostrel_WriteEnvPreset(54);
  EXPECT_EQ(scratch.Read("LIBGL_BLITFB0"), "0\n");
  EXPECT_TRUE(ostrel_test_commands.empty());
}

TEST(OstrelSettings, PrefsRootFromTheStartOptionTheSettingOrTheUserDirectory) {
  struct Case {
    std::vector<const char*> args;
    const char* setting;  // OSTREL_PREFS, or null
    std::string root;     // empty: beside the program
  } cases[] = {
      {{"prog", "-ostrelprefs", "/a/b/", "-userdir", "/u"}, "/env", "/a/b"},
      {{"prog", "-userdir", "/u"}, "/env", "/env"},
      {{"prog", "-userdir", "/u/"}, nullptr, "/u/Prefs"},
      {{"prog", "-ostrelprefs"}, nullptr, ""},  // an option without its value is no option
  };
  for (const Case& c : cases) {
    if (c.setting)
      setenv("OSTREL_PREFS", c.setting, 1);
    else
      unsetenv("OSTREL_PREFS");
    Ostrel_SetPrefsRootFromArgs(static_cast<int>(c.args.size()), c.args.data());
    std::string root = Ostrel_PrefsRoot();
    if (c.root.empty()) {
      EXPECT_EQ(root.substr(root.size() - 18), "/.nightforge/Prefs") << root;
      EXPECT_EQ(root[0], '/');
    } else {
      EXPECT_EQ(root, c.root);
    }
  }
  unsetenv("OSTREL_PREFS");
  EXPECT_EQ(Ostrel_SettingsDir(), std::string(Ostrel_PrefsRoot()) + "/Env-Archive/Ostrel");
}
