// Browser textures over a stand-in browser library bound by name: the
// embedding set-up, the 16 slots, resizing to power-of-two textures, and
// the mouse and key events the library receives.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "cl_test_support.h"
#include "client/cl_gecko.h"

namespace {

// Drives the client's browser code against fakes that keep a log instead of drawing pages. Lookup
// hands out the functions in namespace fake under their osgk_ names, the fixture binds it before a
// test body runs, and the requests worth checking land in calls as short texts. The tests compare
// that log whole, so an extra, missing or reordered entry fails them. The object counter, failure
// switch, saved callback and user data are globals shared by fakes and tests; of these and the
// log, the fixture resets only the log and the switch.
std::vector<std::string> calls;  // what the library was asked, in order
int next_object = 1;
bool fail_browsers;
// Kept by sot_create so that a test can call back into the client the way a page's script would.
OsgkScriptCallback script_callback;

void Note(const std::string& text) { calls.push_back(text); }
// Handles are made-up numbers, 16, 32, 48 and so on, and must not be dereferenced. The counter
// starts at 1 so that none is null, and it isn't reset between tests, so a user_data entry left by
// an earlier test can't be taken for a new browser's.
OsgkObject* NewObject() { return reinterpret_cast<OsgkObject*>(static_cast<intptr_t>(next_object++ * 16)); }
OsgkBrowser* AsBrowser(OsgkObject* o) { return reinterpret_cast<OsgkBrowser*>(o); }
std::map<OsgkBrowser*, void*> user_data;

namespace fake {
int addref(OsgkObject*) { return 1; }
int release(OsgkObject*) { return 0; }
OsgkObject* embedding_create2(unsigned int version, OsgkObject*, OsgkResult* error) {
  Note("embedding " + std::to_string(version));
  *error = 0;
  return NewObject();
}
OsgkObject* embedding_options_create() { return NewObject(); }
void embedding_options_add_search_path(OsgkObject*, const char* path) { Note(std::string("search ") + path); }
void embedding_options_set_profile_dir(OsgkObject*, const char*) {}
// The request is logged before the failure switch is looked at, so a refused browser shows up in
// calls too.
OsgkBrowser* browser_create(OsgkObject*, int w, int h) {
  Note("create " + std::to_string(w) + "x" + std::to_string(h));
  return fail_browsers ? nullptr : AsBrowser(NewObject());
}
int browser_query_dirty(OsgkBrowser*) { return 0; }
void browser_navigate(OsgkBrowser*, const char* uri) { Note(std::string("navigate ") + uri); }
const unsigned char* browser_lock_data(OsgkBrowser*, int*) { return nullptr; }
void browser_unlock_data(OsgkBrowser*, const unsigned char*) {}
void browser_resize(OsgkBrowser*, int w, int h) { Note("resize " + std::to_string(w) + "x" + std::to_string(h)); }
void browser_event_mouse_move(OsgkBrowser*, int x, int y) {
  Note("move " + std::to_string(x) + "," + std::to_string(y));
}
void browser_event_mouse_button(OsgkBrowser*, int button, int state) {
  Note("button " + std::to_string(button) + " " + std::to_string(state));
}
void browser_event_mouse_wheel(OsgkBrowser*, int axis, int direction) {
  Note("wheel " + std::to_string(axis) + " " + std::to_string(direction));
}
int browser_event_key(OsgkBrowser*, unsigned int key, int type) {
  char text[64];
  snprintf(text, sizeof(text), "key %#x %d", key, type);
  Note(text);
  return 1;
}
void browser_set_user_data(OsgkBrowser* b, void* data) { user_data[b] = data; }
void* browser_get_user_data(OsgkBrowser* b) { return user_data[b]; }
OsgkObject* sot_create(OsgkObject*, OsgkScriptCallback callback, void*) {
  script_callback = callback;
  return NewObject();
}
OsgkResult sot_register(OsgkObject*, OsgkObject*, const char* name) {
  Note(std::string("register ") + name);
  return 0;
}
OsgkResult sot_add_function(OsgkObject*, int, const char* name) {
  Note(std::string("function ") + name);
  return 0;
}
const char* string_get(OsgkObject*) { return ""; }
OsgkObject* string_create(const char*) { return NewObject(); }
OsgkObject* variant_convert(OsgkObject* v, int) { return v; }
OsgkResult variant_get_string(OsgkObject*, OsgkObject** s) {
  *s = nullptr;
  return 0;
}
OsgkObject* variant_create_string(OsgkObject*, OsgkObject*) { return NewObject(); }
}  // namespace fake

void* Lookup(const char* name) {
// NF_ENTRY(addref) becomes the pair "osgk_addref" and the address of fake::addref. A fake that
// isn't listed below can't be found by name, since Lookup answers null for it.
#define NF_ENTRY(n) \
  { "osgk_" #n, reinterpret_cast<void*>(&fake::n) }
  static const std::map<std::string, void*> entries = {
      NF_ENTRY(addref),
      NF_ENTRY(release),
      NF_ENTRY(embedding_create2),
      NF_ENTRY(embedding_options_create),
      NF_ENTRY(embedding_options_add_search_path),
      NF_ENTRY(embedding_options_set_profile_dir),
      NF_ENTRY(browser_create),
      NF_ENTRY(browser_query_dirty),
      NF_ENTRY(browser_navigate),
      NF_ENTRY(browser_lock_data),
      NF_ENTRY(browser_unlock_data),
      NF_ENTRY(browser_resize),
      NF_ENTRY(browser_event_mouse_move),
      NF_ENTRY(browser_event_mouse_button),
      NF_ENTRY(browser_event_mouse_wheel),
      NF_ENTRY(browser_event_key),
      NF_ENTRY(browser_set_user_data),
      NF_ENTRY(browser_get_user_data),
      NF_ENTRY(sot_create),
      NF_ENTRY(sot_register),
      NF_ENTRY(sot_add_function),
      NF_ENTRY(string_get),
      NF_ENTRY(string_create),
      NF_ENTRY(variant_convert),
      NF_ENTRY(variant_get_string),
      NF_ENTRY(variant_create_string),
  };
#undef NF_ENTRY
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : it->second;
}

// Stands for a library that is complete but for one name.
void* LookupWithoutResize(const char* name) {
  return std::string(name) == "osgk_browser_resize" ? nullptr : Lookup(name);
}

std::string Console(const std::string& line) {
  ConsoleCapture capture;
  Cmd_RunLine(line.c_str(), CmdSource_Console);
  return capture.Text();
}

class GeckoLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClTest_StartOnce();
    CL_Gecko_Setup();
  }
  void SetUp() override {
    // The sixteen-browser test needs an empty table although the test before it leaves "other"
    // open, so neither slots nor the embedding may outlive a binding.
    ASSERT_TRUE(CL_Gecko_BindLibraryForTests(Lookup));
    // Cleared after binding, so that the log starts with the test's own requests.
    calls.clear();
    fail_browsers = false;
    // CL_Gecko_FindBrowser explains its failures when developer is on, which would end up in the
    // captured text.
    Cvar_Set("developer", "0");
  }
  void TearDown() override { CL_Gecko_BindLibraryForTests(nullptr); }
};

TEST_F(GeckoLibrary, BindingNeedsEveryEntryPoint) {
  // SetUp has just bound the full table. The failed attempt must not leave that binding in force,
  // or the two calls below would succeed.
  EXPECT_FALSE(CL_Gecko_BindLibraryForTests(LookupWithoutResize));
  EXPECT_FALSE(CL_Gecko_Embedding_Init());
  EXPECT_EQ(CL_Gecko_CreateBrowser("_dynamic/gecko/x", -1), nullptr);
}

TEST_F(GeckoLibrary, EmbeddingIsSetUpOnceWithTheScriptableQuery) {
  EXPECT_EQ(Console("gecko_create page\n"), "");
  ClGeckoBrowser* page = CL_Gecko_FindBrowser("_dynamic/gecko/page");
  ASSERT_NE(page, nullptr);
  // The first browser brings the embedding about: search paths go into the options before the
  // embedding is made, the query function is added before its object is registered, and the
  // browser itself comes last.
  EXPECT_EQ(calls, (std::vector<std::string>{"search ./xulrunner-amigaos4-ppc/", "search ./xulrunner/", "embedding 1",
                                             "function query", "register Nightforge", "create 512x512"}));
  EXPECT_EQ(page->owner, -1);
  EXPECT_EQ(page->tex_width, 512);
  calls.clear();
  Console("gecko_navigate page http://localhost/\n");
  Console("gecko_create other\n");
  // The second browser logs only its own creation, because the embedding and the script object are
  // already there.
  EXPECT_EQ(calls, (std::vector<std::string>{"navigate http://localhost/", "create 512x512"}));
  // A page's query of a console-made browser fails.
  ASSERT_NE(script_callback, nullptr);
  OsgkObject* args[1] = {nullptr};
  OsgkObject* result = nullptr;
  // The cast keeps the comparison unsigned, whatever the sign of OsgkResult.
  EXPECT_EQ(static_cast<unsigned int>(script_callback(nullptr, page->browser, 1, 1, args, &result)), 0x80004005u);
  Console("gecko_destroy page\n");
  EXPECT_EQ(CL_Gecko_FindBrowser("_dynamic/gecko/page"), nullptr);
}

TEST_F(GeckoLibrary, SixteenBrowsersAtMostAndFailedObjectsKeepTheirSlot) {
  fail_browsers = true;
  ConsoleCapture failed;
  // A failed browser object still yields an active record, so callers must expect one that has no
  // browser behind it.
  ClGeckoBrowser* hollow = CL_Gecko_CreateBrowser("_dynamic/gecko/hollow", 2);
  EXPECT_EQ(failed.Text(), "CL_Gecko_CreateBrowser: Browser object creation failed!\n");
  ASSERT_NE(hollow, nullptr);
  EXPECT_TRUE(hollow->active);
  EXPECT_FALSE(CL_Gecko_KeyEvent(hollow, 'a', 0));  // nothing without a browser object
  fail_browsers = false;
  // The hollow browser holds one slot and these 15 take the rest, so the next request is the
  // seventeenth.
  for (int i = 1; i < 16; i++)
    ASSERT_NE(CL_Gecko_CreateBrowser(("_dynamic/gecko/b" + std::to_string(i)).c_str(), -1), nullptr) << i;
  ConsoleCapture capture;
  EXPECT_EQ(CL_Gecko_CreateBrowser("_dynamic/gecko/b17", -1), nullptr);
  EXPECT_EQ(capture.Text(), "cl_gecko_findunusedinstance: out of geckos\n");
}

TEST_F(GeckoLibrary, ResizeMakesPowerOfTwoTexturesAndScalesTheCursor) {
  ClGeckoBrowser* b = CL_Gecko_CreateBrowser("_dynamic/gecko/sized", -1);
  ASSERT_NE(b, nullptr);
  calls.clear();
  CL_Gecko_SetSize(b, 600, 300);
  // Sizes round up to the next power of two, 600 to 1024 and 300 to 512, while the library is
  // asked for the exact 600x300.
  EXPECT_EQ(b->tex_width, 1024);
  EXPECT_EQ(b->tex_height, 512);
  float u, v;
  CL_Gecko_TextureScale(b, &u, &v);
  // The part of the texture the page covers: 600 / 1024 and 300 / 512 both give 0.5859375.
  EXPECT_FLOAT_EQ(u, 0.5859375f);
  EXPECT_FLOAT_EQ(v, 0.5859375f);
  CL_Gecko_SetSize(b, -5, 1e30f);  // a program's nonsense is ignored
  CL_Gecko_MouseMove(b, 0.5f, 0.25f);
  Console("gecko_movecursor sized 1 1\n");
  // Cursor positions are fractions of the page, not of the texture: 0.5 * 600 = 300 and 0.25 * 300
  // = 75. The rejected size leaves no resize entry and doesn't disturb this scale.
  EXPECT_EQ(calls, (std::vector<std::string>{"resize 600x300", "move 300,75", "move 600,300"}));
}

TEST_F(GeckoLibrary, MouseButtonsWheelAndKeysReachTheLibrary) {
  ClGeckoBrowser* b = CL_Gecko_CreateBrowser("_dynamic/gecko/keys", -1);
  ASSERT_NE(b, nullptr);
  calls.clear();
  // Event type 3 on a mouse button becomes two calls, state 0 and then state 1; on a key, as with
  // K_ENTER below, it stays one call of type 2.
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_MOUSE1 + 1, 3));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_MOUSE1, 1));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_MWHEELUP, 0));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_MWHEELDOWN, 0));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_MWHEELDOWN, 1));  // handled, nothing sent
  // The code just past the wheel is neither a mouse event nor a key the library gets, so the
  // caller is told it wasn't handled.
  EXPECT_FALSE(CL_Gecko_KeyEvent(b, K_MWHEELDOWN + 1, 0));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, 'a', 1));
  EXPECT_TRUE(CL_Gecko_KeyEvent(b, K_ENTER, 3));
  EXPECT_EQ(calls, (std::vector<std::string>{"button 1 0", "button 1 1", "button 0 1", "wheel 0 1", "wheel 0 0",
                                             "key 0x61 1", "key 0x110002 2"}));
  calls.clear();
  Console("gecko_injecttext keys a\\nb\\x\\\n");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"key 0x61 2", "key 0x110002 2", "key 0x62 2", "key 0x78 2", "key 0x5c 2"}));
}

}  // namespace
