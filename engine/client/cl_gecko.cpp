// Browser textures: the outside browser library's binding table, the 16
// browser slots with their textures, their render module and the gecko_
// console commands. Every library call is made only while it is loaded.
#include "client/cl_gecko.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "vm/vm.h"

namespace {

// Returned to the page when a query gets no answer; QueryCallback returns 0 when it does.
constexpr OsgkResult OSGK_FAILURE = static_cast<OsgkResult>(0x80004005u);
constexpr int OSGK_VARIANT_STRING = 7;

// Entry points of the library, filled by name through osgk_functions. They are null while nothing
// is bound, so callers test osgk_handle first. A new entry needs a Bind row and new counts in the
// assertions below the table.
struct OsgkLibrary {
  int (*addref)(OsgkObject* object);
  int (*release)(OsgkObject* object);
  OsgkObject* (*embedding_create2)(unsigned int version, OsgkObject* options, OsgkResult* error);
  OsgkObject* (*embedding_options_create)();
  void (*embedding_options_add_search_path)(OsgkObject* options, const char* path);
  void (*embedding_options_set_profile_dir)(OsgkObject* options, const char* path);
  OsgkBrowser* (*browser_create)(OsgkObject* embedding, int width, int height);
  int (*browser_query_dirty)(OsgkBrowser* browser);
  void (*browser_navigate)(OsgkBrowser* browser, const char* uri);
  const unsigned char* (*browser_lock_data)(OsgkBrowser* browser, int* dirty);
  void (*browser_unlock_data)(OsgkBrowser* browser, const unsigned char* data);
  void (*browser_resize)(OsgkBrowser* browser, int width, int height);
  void (*browser_event_mouse_move)(OsgkBrowser* browser, int x, int y);
  void (*browser_event_mouse_button)(OsgkBrowser* browser, int button, int state);
  void (*browser_event_mouse_wheel)(OsgkBrowser* browser, int axis, int direction);
  int (*browser_event_key)(OsgkBrowser* browser, unsigned int key, int type);
  void (*browser_set_user_data)(OsgkBrowser* browser, void* data);
  void* (*browser_get_user_data)(OsgkBrowser* browser);
  OsgkObject* (*sot_create)(OsgkObject* embedding, OsgkScriptCallback callback, void* data);
  OsgkResult (*sot_register)(OsgkObject* sot, OsgkObject* embedding, const char* name);
  OsgkResult (*sot_add_function)(OsgkObject* sot, int id, const char* name);
  const char* (*string_get)(OsgkObject* string);
  OsgkObject* (*string_create)(const char* text);
  OsgkObject* (*variant_convert)(OsgkObject* variant, int type);
  OsgkResult (*variant_get_string)(OsgkObject* variant, OsgkObject** string);
  OsgkObject* (*variant_create_string)(OsgkObject* embedding, OsgkObject* string);
};

OsgkLibrary osgk;
// Non-null once the whole table is bound; this is the test for whether the library may be called.
void* osgk_handle;
// Shared by all browsers, made when the first one is created and released in CL_Gecko_Teardown.
OsgkObject* osgk_embedding;

// Lets pointers of different function types share one table, by giving the loader each slot's
// address as a void**.
template <typename F>
constexpr DllFunction Bind(const char* name, F* slot) {
  return {name, reinterpret_cast<void**>(slot)};
}

// Filled by name in this order; the loader stops at the null row.
const DllFunction osgk_functions[] = {
    Bind("osgk_addref", &osgk.addref),
    Bind("osgk_release", &osgk.release),
    Bind("osgk_embedding_create2", &osgk.embedding_create2),
    Bind("osgk_embedding_options_create", &osgk.embedding_options_create),
    Bind("osgk_embedding_options_add_search_path", &osgk.embedding_options_add_search_path),
    Bind("osgk_embedding_options_set_profile_dir", &osgk.embedding_options_set_profile_dir),
    Bind("osgk_browser_create", &osgk.browser_create),
    Bind("osgk_browser_query_dirty", &osgk.browser_query_dirty),
    Bind("osgk_browser_navigate", &osgk.browser_navigate),
    Bind("osgk_browser_lock_data", &osgk.browser_lock_data),
    Bind("osgk_browser_unlock_data", &osgk.browser_unlock_data),
    Bind("osgk_browser_resize", &osgk.browser_resize),
    Bind("osgk_browser_event_mouse_move", &osgk.browser_event_mouse_move),
    Bind("osgk_browser_event_mouse_button", &osgk.browser_event_mouse_button),
    Bind("osgk_browser_event_mouse_wheel", &osgk.browser_event_mouse_wheel),
    Bind("osgk_browser_event_key", &osgk.browser_event_key),
    Bind("osgk_browser_set_user_data", &osgk.browser_set_user_data),
    Bind("osgk_browser_get_user_data", &osgk.browser_get_user_data),
    Bind("osgk_sot_create", &osgk.sot_create),
    Bind("osgk_sot_register", &osgk.sot_register),
    Bind("osgk_sot_add_function", &osgk.sot_add_function),
    Bind("osgk_string_get", &osgk.string_get),
    Bind("osgk_string_create", &osgk.string_create),
    Bind("osgk_variant_convert", &osgk.variant_convert),
    Bind("osgk_variant_get_string", &osgk.variant_get_string),
    Bind("osgk_variant_create_string", &osgk.variant_create_string),
    {nullptr, nullptr}};
static_assert(sizeof(osgk_functions) / sizeof(osgk_functions[0]) == 27, "26 entry points and the end row");
static_assert(sizeof(OsgkLibrary) == 26 * sizeof(void*), "one pointer a row");

// No file names are known for the library: the loader finds none.
const char* osgk_library_names[] = {nullptr};

// The address of a slot is handed to the library as user data and to the texture updater, so slots
// must stay where they are while in use.
ClGeckoBrowser gecko_browsers[CL_GECKO_MAX_BROWSERS];
// Null until Gecko_Start; browsers created before that get their textures there.
TexturePool* gecko_texturepool;

// Lies under "_dynamic/", which CL_LinkDynTexture requires of a name.
constexpr char kGeckoPrefix[] = "_dynamic/gecko/";
// The id "query" is registered under, and the one QueryCallback accepts.
constexpr int QUERY_FUNCTION = 1;

// Engine keys the library has codes of its own for, from 0x110000 up.
constexpr int kKeyCodes[] = {K_BACKSPACE, K_TAB,        K_ENTER,     K_SHIFT,  K_CTRL,   K_ALT,    155,
                             K_ESCAPE,    K_SPACE,      K_PGUP,      K_PGDN,   K_END,    K_HOME,   K_LEFTARROW,
                             K_UPARROW,   K_RIGHTARROW, K_DOWNARROW, K_INS,    K_DEL,    K_F1,     K_F1 + 1,
                             K_F1 + 2,    K_F1 + 3,     K_F1 + 4,    K_F1 + 5, K_F1 + 6, K_F1 + 7, K_F1 + 8,
                             K_F1 + 9,    K_F1 + 10,    K_F12,       154,      156};
// A key's position in the table is its code, so inserting or reordering entries changes the codes
// of those after them. This catches a changed count, not a changed order.
static_assert(sizeof(kKeyCodes) / sizeof(kKeyCodes[0]) == 33, "33 translated keys");
static_assert(K_F1 + 11 == K_F12, "F1 to F12 are consecutive");

// Uploads the browser's current image into the top-level rectangle of width by height, which may
// be smaller than the texture. CL_Gecko_RefreshTextures marks the texture dirty to bring this
// about. The lock is paired with an unlock even when it yields no pixels.
void UpdateTexture(RenderTexture* texture, void* data) {
  auto* instance = static_cast<ClGeckoBrowser*>(data);
  if (!instance->browser || !osgk_handle) return;
  int dirty = 0;
  const unsigned char* pixels = osgk.browser_lock_data(instance->browser, &dirty);
  if (pixels) R_UpdateTexture(texture, pixels, 0, 0, instance->width, instance->height);
  osgk.browser_unlock_data(instance->browser, pixels);
}

// Without a pool the slot stays without a texture until Gecko_Start calls this again. Linking
// comes last, so the name shows the texture once its updater is in place.
void CreateTexture(ClGeckoBrowser* instance) {
  if (!gecko_texturepool) return;
  instance->texture = R_CreateTexture2D(gecko_texturepool, instance->name, instance->tex_width, instance->tex_height,
                                        nullptr, TEXFMT_BGRA, 0x2401, nullptr);
  if (!instance->texture) return;
  R_SetTextureUpdater(instance->texture, UpdateTexture, instance);
  CL_LinkDynTexture(instance->name, instance->texture);
}

void FreeTexture(ClGeckoBrowser* instance) {
  if (!instance->texture) return;
  // The name goes back to the grey texture before the free; otherwise pictures and skins under it
  // would still point at freed memory.
  CL_ResetDynTextureLink(instance->name);
  R_FreeTexture(instance->texture);
  instance->texture = nullptr;
}

// The page's "query" call, answered by the owner program's Gecko_Query.
OsgkResult QueryCallback(void*, OsgkBrowser* browser, int function, unsigned int argc, OsgkObject** args,
                         OsgkObject** result) {
  // Answers by running a program function, so it needs a loaded owner and exactly one argument.
  // Browsers made from the console have owner -1, and their queries fail here.
  if (function != QUERY_FUNCTION || !osgk_handle) return OSGK_FAILURE;
  auto* instance = static_cast<ClGeckoBrowser*>(osgk.browser_get_user_data(browser));
  if (!instance || instance->owner < 0 || argc != 1 || !PRVM_ProgLoaded(instance->owner)) return OSGK_FAILURE;
  OsgkObject* text = osgk.variant_convert(args[0], OSGK_VARIANT_STRING);
  if (!text) return OSGK_FAILURE;
  // Entered before any of the program's functions or globals are used; the scope lasts to the end
  // of the callback.
  VmEntry entry(instance->owner);
  OsgkResult answer = OSGK_FAILURE;
  // Zero means the program defines no Gecko_Query; the answer then stays OSGK_FAILURE.
  int function_number = PRVM_ED_FunctionNumber("Gecko_Query");
  if (function_number) {
    OsgkObject* string = nullptr;
    osgk.variant_get_string(text, &string);
    // Parameter 0 is the full texture name, parameter 1 the query text. The library string is
    // released once its text has been passed on.
    PRVM_G(PRVM_ParmOffset(0))->i = PRVM_SetTempString(instance->name);
    PRVM_G(PRVM_ParmOffset(1))->i = PRVM_SetTempString(string ? osgk.string_get(string) : "");
    if (string) osgk.release(string);
    prvm_current->ExecuteProgram(static_cast<uint32_t>(function_number), "Gecko_Query() required");
    // Checked again after the run: without a current program there is no return value to read, and
    // the page gets OSGK_FAILURE.
    if (prvm_current) {
      OsgkObject* reply = osgk.string_create(PRVM_G_STRING(OFS_RETURN));
      *result = osgk.variant_create_string(osgk_embedding, reply);
      // The variant is built from reply first; this then gives up the callback's own reference.
      osgk.release(reply);
      answer = 0;
    }
  }
  osgk.release(text);
  return answer;
}

// Picks the first slot not marked active, without claiming it; CL_Gecko_CreateBrowser sets the
// mark. Null, with a message, when all are taken.
ClGeckoBrowser* FindUnused() {
  for (ClGeckoBrowser& b : gecko_browsers)
    if (!b.active) return &b;
  Con_PrintText("cl_gecko_findunusedinstance: out of geckos\n");
  return nullptr;
}

// Render module: the textures follow the renderer.
void Gecko_Start() {
  // The pool comes first, since CreateTexture does nothing without one. Active slots have kept
  // their names and sizes, from which their textures are made again.
  gecko_texturepool = R_NewTexturePool();
  for (ClGeckoBrowser& b : gecko_browsers)
    if (b.active) CreateTexture(&b);
}

// Textures go before the pool that holds them. The browsers themselves keep running, ready for the
// next Gecko_Start.
void Gecko_Shutdown() {
  for (ClGeckoBrowser& b : gecko_browsers)
    if (b.active) FreeTexture(&b);
  R_FreeTexturePool(&gecko_texturepool);
}

// Browsers are not tied to a level; this fills the new-map place in the module registration.
void Gecko_NewMap() {}

// The full texture name of the instance a command's first word names.
struct CommandName {
  char text[160];
};
// "gecko_create menu" gives "_dynamic/gecko/menu". The buffer is returned by value and lives until
// the end of the calling expression, so .text may be passed straight to a call but not kept.
CommandName CommandBrowserName() {
  CommandName name;
  Text_Snprintf(name.text, sizeof(name.text), "%s%s", kGeckoPrefix, Cmd_ArgAt(1));
  return name;
}

ClGeckoBrowser* CommandBrowser() { return CL_Gecko_FindBrowser(CommandBrowserName().text); }

void Gecko_Create_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: gecko_create <name>\npcreates a browser (full texture path _dynamic/gecko/<name>)\n");
    return;
  }
  // Owner -1 marks a browser that belongs to no program.
  CL_Gecko_CreateBrowser(CommandBrowserName().text, -1);
}

void Gecko_Destroy_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: gecko_destroy <name>\ndestroys a browser\n");
    return;
  }
  // An unknown name changes nothing; CL_Gecko_FindBrowser mentions it when developer is set.
  if (ClGeckoBrowser* b = CommandBrowser()) CL_Gecko_RemoveBrowser(b);
}

void Gecko_Navigate_f() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("usage: gecko_navigate <name> <URI>\nnavigates to a certain URI\n");
    return;
  }
  if (ClGeckoBrowser* b = CommandBrowser()) CL_Gecko_Navigate(b, Cmd_ArgAt(2));
}

void Gecko_InjectText_f() {
  if (Cmd_ArgCount() < 3) {
    Con_PrintText("usage: gecko_injecttext <name> <text>\ninjects a certain text into the browser\n");
    return;
  }
  ClGeckoBrowser* b = CommandBrowser();
  if (!b) {
    Con_PrintFormat("cl_gecko_injecttext_f: gecko instance '%s' couldn't be found!\n", CommandBrowserName().text);
    return;
  }
  for (const char* p = Cmd_ArgAt(2); *p; p++) {
    int key = static_cast<unsigned char>(*p);
    // A backslash takes the next character with it: "\n" becomes K_ENTER, and any other character
    // stands for itself, so two backslashes give one. A lone backslash at the end is sent as it
    // is.
    if (*p == '\\' && p[1]) {
      p++;
      key = *p == 'n' ? static_cast<int>(K_ENTER) : static_cast<unsigned char>(*p);
    }
    // Type 2 reaches the library unchanged as the event type, one call per character.
    CL_Gecko_KeyEvent(b, key, 2);
  }
}

// The position is given in fractions of the browser's size, not in pixels: 0.5 0.5 is the middle.
void Gecko_MoveCursor_f() {
  if (Cmd_ArgCount() != 4) {
    Con_PrintText("usage: gecko_movecursor <name> <x> <y>\nmove the cursor to a certain position\n");
    return;
  }
  if (ClGeckoBrowser* b = CommandBrowser())
    CL_Gecko_MouseMove(b, static_cast<float>(atof(Cmd_ArgAt(2))), static_cast<float>(atof(Cmd_ArgAt(3))));
}

}  // namespace

// Table keys become 0x110000 plus their index, so K_TAB at index 1 gives 0x110001. That range
// starts just past the last Unicode code point and cannot clash with a character; other keys pass
// unchanged, 'a' as 97.
unsigned int CL_Gecko_KeyCode(int key) {
  for (int i = 0; i < static_cast<int>(std::size(kKeyCodes)); i++)
    if (kKeyCodes[i] == key) return 0x110000u + static_cast<unsigned int>(i);
  return static_cast<unsigned int>(key);
}

// True at once if the library is already bound; the -nogecko parameter keeps it from being loaded.
bool CL_Gecko_OpenLibrary() {
  if (osgk_handle) return true;
  if (Args_FindParm("-nogecko")) return false;
  return Sys_LoadDynamicLibrary(osgk_library_names, &osgk_handle, osgk_functions);
}

void CL_Gecko_Setup() {
  // The result is not needed: commands and render module are registered either way, and without a
  // library creating a browser returns null.
  CL_Gecko_OpenLibrary();
  Cmd_AddCommand("gecko_create", Gecko_Create_f, "Create a gecko browser instance");
  Cmd_AddCommand("gecko_destroy", Gecko_Destroy_f, "Destroy a gecko browser instance");
  Cmd_AddCommand("gecko_navigate", Gecko_Navigate_f, "Navigate a gecko browser to a URI");
  Cmd_AddCommand("gecko_injecttext", Gecko_InjectText_f, "Injects text into a browser");
  Cmd_AddCommand("gecko_movecursor", Gecko_MoveCursor_f, "Move the cursor to a certain position");
  R_RegisterModule("CL_Gecko", Gecko_Start, Gecko_Shutdown, Gecko_NewMap);
}

// Called for each new browser but does its work once. After a failure osgk_embedding is still
// null, so the next browser tries again.
bool CL_Gecko_Embedding_Init() {
  if (!osgk_handle) return false;
  if (osgk_embedding) return true;
  if (developer.integer) Con_DevPrintText("CL_Gecko_Embedding_Init: setting up gecko embedding\n");
  OsgkObject* options = osgk.embedding_options_create();
  osgk.embedding_options_add_search_path(options, "./xulrunner-amigaos4-ppc/");
  osgk.embedding_options_add_search_path(options, "./xulrunner/");
  char profile[FS_PATH_SIZE + 32];
  Text_Snprintf(profile, sizeof(profile), "%s/xulrunner_profile/", fs_userdir);
  osgk.embedding_options_set_profile_dir(options, profile);
  OsgkResult error = 0;
  osgk_embedding = osgk.embedding_create2(1, options, &error);
  // The options are needed only for the creation and are released whether or not it succeeded.
  osgk.release(options);
  if (!osgk_embedding) {
    Con_PrintFormat("CL_Gecko_Embedding_Init: Couldn't retrieve gecko embedding object (%.8x)!\n",
                    static_cast<unsigned int>(error));
    return false;
  }
  if (developer.integer) Con_DevPrintText("CL_Gecko_Embedding_Init: Embedding set up correctly\n");
  // Offers pages an object with a "query" function that leads to QueryCallback. It needs the
  // embedding, so it comes after the creation; the local reference is dropped once it is
  // registered.
  OsgkObject* scriptable = osgk.sot_create(osgk_embedding, QueryCallback, nullptr);
  osgk.sot_add_function(scriptable, QUERY_FUNCTION, "query");
  osgk.sot_register(scriptable, osgk_embedding, "Nightforge");
  osgk.release(scriptable);
  return true;
}

// Makes the embedding if needed, then claims a slot. Null means no library, no embedding or no
// free slot. When only the browser object fails, the slot is still returned, with a null browser
// that the other functions test for.
ClGeckoBrowser* CL_Gecko_CreateBrowser(const char* name, int owner) {
  if (!CL_Gecko_Embedding_Init()) return nullptr;
  ClGeckoBrowser* b = FindUnused();
  if (!b) return nullptr;
  *b = ClGeckoBrowser{};
  // Set after the slot is cleared, since clearing would wipe the mark.
  b->active = true;
  Text_Snprintf(b->name, sizeof(b->name), "%s", name);
  b->browser = osgk.browser_create(osgk_embedding, 512, 512);
  if (!b->browser)
    Con_PrintText("CL_Gecko_CreateBrowser: Browser object creation failed!\n");
  else
    osgk.browser_set_user_data(b->browser, b);
  b->owner = owner;
  // width and height are the size of the page image, tex_width and tex_height that of the texture
  // holding it. Both start at 512 and can part in CL_Gecko_SetSize. CreateTexture reads them, so
  // they are set before it.
  b->width = b->height = b->tex_width = b->tex_height = 512;
  CreateTexture(b);
  return b;
}

// The texture goes first, while the slot still has the name to unlink and the browser its updater
// uses. Clearing the slot makes it free again. Null and inactive slots are ignored, which lets
// CL_Gecko_Teardown pass all of them.
void CL_Gecko_RemoveBrowser(ClGeckoBrowser* b) {
  if (!b || !b->active) return;
  FreeTexture(b);
  if (b->browser && osgk_handle) osgk.release(reinterpret_cast<OsgkObject*>(b->browser));
  *b = ClGeckoBrowser{};
}

// Wants the full texture name with its prefix and compares it exactly, among active slots only.
// Failures are reported only when developer is set.
ClGeckoBrowser* CL_Gecko_FindBrowser(const char* name) {
  if (!name || !*name || strncmp(name, kGeckoPrefix, sizeof(kGeckoPrefix) - 1)) {
    if (developer.integer) Con_DevPrintFormat("CL_Gecko_FindBrowser: Bad gecko texture name '%s'!\n", name ? name : "");
    return nullptr;
  }
  for (ClGeckoBrowser& b : gecko_browsers)
    if (b.active && !strcmp(b.name, name)) return &b;
  if (developer.integer) Con_DevPrintFormat("CL_Gecko_FindBrowser: No browser named '%s'!\n", name);
  return nullptr;
}

void CL_Gecko_Navigate(ClGeckoBrowser* b, const char* uri) {
  if (b && b->browser && osgk_handle) osgk.browser_navigate(b->browser, uri);
}

void CL_Gecko_SetSize(ClGeckoBrowser* b, float width, float height) {
  if (!b || !b->browser || !osgk_handle) return;
  // The size comes from a program: nothing outside what a texture can be.
  if (!(width >= 1 && width <= 65536 && height >= 1 && height <= 65536)) return;
  int w = static_cast<int>(width), h = static_cast<int>(height);
  // Texture sides are rounded up to powers of two: 640 by 480 gets a texture of 1024 by 512. The
  // upper limit of 65536 is itself a power of two, so rounding does not pass it.
  int tw = static_cast<int>(Math_CeilPowerOf2(static_cast<uint32_t>(w)));
  int th = static_cast<int>(Math_CeilPowerOf2(static_cast<uint32_t>(h)));
  // Going from 640 by 480 to 1000 by 500 needs the same 1024 by 512 texture, which is kept and
  // blanked to lose the old image. Otherwise the new sides are stored before CreateTexture, which
  // reads them.
  if (tw == b->tex_width && th == b->tex_height) {
    if (b->texture) R_BlankTexture(b->texture);
  } else {
    FreeTexture(b);
    b->tex_width = tw;
    b->tex_height = th;
    CreateTexture(b);
  }
  osgk.browser_resize(b->browser, w, h);
  b->width = w;
  b->height = h;
}

// Gives the part of the texture the page covers, for texture coordinates: 640 by 480 in 1024 by
// 512 gives 0.625 and 0.9375. Both are 0 without a browser or texture size, which also avoids
// dividing by zero.
void CL_Gecko_TextureScale(ClGeckoBrowser* b, float* u, float* v) {
  *u = *v = 0;
  if (!b || !b->tex_width || !b->tex_height) return;
  *u = static_cast<float>(b->width) / static_cast<float>(b->tex_width);
  *v = static_cast<float>(b->height) / static_cast<float>(b->tex_height);
}

// Takes fractions of the page size and sends whole pixels: x 0.5 on a width of 640 gives 320.
void CL_Gecko_MouseMove(ClGeckoBrowser* b, float x, float y) {
  if (!b || !b->browser || !osgk_handle) return;
  osgk.browser_event_mouse_move(b->browser, static_cast<int>(x * static_cast<float>(b->width)),
                                static_cast<int>(y * static_cast<float>(b->height)));
}

// Returns whether the browser took the event. Mouse buttons and wheel count as taken, while for
// keyboard keys the library decides.
bool CL_Gecko_KeyEvent(ClGeckoBrowser* b, int key, int type) {
  if (!b || !b->browser || !osgk_handle) return false;
  if (key >= K_MOUSE1 && key <= K_MOUSE1 + 2) {
    int button = key - K_MOUSE1;
    // Type 3 is a whole click, sent as state 0 followed by state 1.
    if (type == 3) {
      osgk.browser_event_mouse_button(b->browser, button, 0);
      osgk.browser_event_mouse_button(b->browser, button, 1);
    } else {
      osgk.browser_event_mouse_button(b->browser, button, type);
    }
    return true;
  }
  if (key == K_MWHEELUP || key == K_MWHEELDOWN) {
    // A wheel step is sent for type 0 alone; the other types are taken without effect, so one
    // notch does not scroll twice.
    if (type == 0) osgk.browser_event_mouse_wheel(b->browser, 0, key == K_MWHEELUP ? 1 : 0);
    return true;
  }
  // Comes after the button and wheel cases, so it turns away just the remaining codes from
  // K_MOUSE1 up.
  if (key >= K_MOUSE1) return false;
  return osgk.browser_event_key(b->browser, CL_Gecko_KeyCode(key), type == 0 ? 0 : type == 1 ? 1 : 2) != 0;
}

// Only marks textures whose browser reports a change; the pixels are fetched later by
// UpdateTexture.
void CL_Gecko_RefreshTextures() {
  if (!osgk_handle) return;
  for (ClGeckoBrowser& b : gecko_browsers)
    if (b.active && b.browser && b.texture && osgk.browser_query_dirty(b.browser) == 1)
      R_MarkDynamicTextureDirty(b.texture);
}

// Browsers are released before the embedding they were created from. The library stays bound, so a
// later CL_Gecko_CreateBrowser can set up a new embedding.
void CL_Gecko_Teardown() {
  for (ClGeckoBrowser& b : gecko_browsers) CL_Gecko_RemoveBrowser(&b);
  if (osgk_embedding && osgk_handle) osgk.release(osgk_embedding);
  osgk_embedding = nullptr;
}

bool CL_Gecko_BindLibraryForTests(void* (*lookup)(const char* name)) {
  // Must run before the table is cleared, since releasing the old objects needs the old entry
  // points.
  CL_Gecko_Teardown();
  osgk = OsgkLibrary{};
  osgk_handle = nullptr;
  // A null lookup simply leaves the library unbound.
  if (!lookup) return true;
  for (const DllFunction* row = osgk_functions; row->name; row++) {
    *row->function = lookup(row->name);
    // All or nothing: one missing entry point clears the table and leaves the handle null, so no
    // caller meets a half-filled table.
    if (!*row->function) {
      osgk = OsgkLibrary{};
      return false;
    }
  }
  // The handle need only be non-null here; the table's own address serves.
  osgk_handle = &osgk;
  return true;
}
