// Runs the scripted menu "menu.dat" in instance 2: loads it, turns the menu
// hooks into calls of its functions, and on any error of the program falls
// back to the built-in menu with the engine state the hook found restored.
#include <cstdarg>
#include <cstdio>

#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "csprogs/csb_scene.h"
#include "host/host.h"
#include "menu/menu.h"
#include "menu/mp_local.h"
#include "render/render.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm.h"
#include "vm/vm_strings.h"

int menu_absolute_pointer = 1;

namespace {

constexpr const char* mp_extensions =
    "CVX_WAL_SUPPORT NF_CINEMATIC_NFV NF_FONT_VARIABLEWIDTH NF_GECKO_SUPPORT NF_MENU_EXTRESPONSEPACKET "
    "NF_MC_ASINACOSATANATAN2TAN NF_MC_AUTOCVARS NF_MC_CMD NF_MC_CRC16 NF_MC_CVAR_TYPE NF_MC_CVAR_DESCRIPTION "
    "NF_MC_FINDCHAIN_TOFIELD NF_MC_LOG NF_MC_RENDER_SCENE NF_MC_SPRINTF NF_MC_STRFTIME NF_MC_STRINGBUFFERS "
    "NF_MC_STRINGBUFFERS_CVARLIST NF_MC_STRINGCOLORFUNCTIONS NF_MC_STRING_CASE_FUNCTIONS NF_MC_STRREPLACE "
    "NF_MC_TOKENIZEBYSEPARATOR NF_MC_TOKENIZE_CONSOLE NF_MC_UNLIMITEDTEMPSTRINGS NF_MC_URI_ESCAPE NF_MC_URI_GET "
    "NF_MC_WHICHPACK YSK_STRINGS ";

constexpr const char* mp_required_functions[] = {"m_init", "m_keydown", "m_draw", "m_toggle", "m_shutdown"};

enum : int { MP_TEMP_ENTITIES = 128, MP_SCENE_ENTITIES = 32768 + 256 + 512 };

// The view quality m_draw runs with 1, put back if an error jumps out of it.
bool mp_quality_saved;
float mp_saved_quality;
bool mp_in_crash_report;

void MP_SetParm(int n, float value) { prvm_current->globals[OFS_PARM0 + 3 * n].f = value; }

void MP_Run(int32_t function, const char* message) { prvm_current->ExecuteProgram(static_cast<uint32_t>(function), message); }

}  // namespace

[[noreturn]] void MP_Error(const char* format, ...) {
  static char message[16384];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  Con_PrintFormat("Menu_Error: %s\n", message);
  if (!mp_in_crash_report) {
    mp_in_crash_report = true;
    PRVM_ReportCrash();
    mp_in_crash_report = false;
  } else {
    Con_PrintText("Menu_Error: Recursive call to MP_Error (from PRVM_Crash)!\n");
  }
  Con_PrintText("Falling back to normal menu\n");
  key_dest = key_game;

  // The jump skips the hook's own restoring: the entries it leaves end now
  // (the instance current before the hook comes back, the temporary
  // strings shrink to where it found them).
  if (mp_quality_saved) r_view.view.quality = mp_saved_quality;
  mp_quality_saved = false;
  PRVM_AbandonEntries();

  Menu_SetRouting(true);
  R_SwitchScene(RENDER_SCENE_CLIENT);
  Host_AbortFrame();
}

void MVM_InitVM() {
  VM_InitBuiltinState();
  CL_FreeVMPolygonPool();
  RenderScene* scene = R_ScenePointer(RENDER_SCENE_MENU);
  *scene = RenderScene{};
  scene->temp_entities =
      static_cast<RenderEntity*>(Mem_Alloc(prvm_current->progs_mempool, nullptr,
                                           sizeof(RenderEntity) * MP_TEMP_ENTITIES, 16, "mvm_cmds.c", __LINE__));
  scene->temp_entity_capacity = MP_TEMP_ENTITIES;
  scene->entities = static_cast<RenderEntity**>(Mem_Alloc(
      prvm_current->progs_mempool, nullptr, sizeof(RenderEntity*) * MP_SCENE_ENTITIES, 16, "mvm_cmds.c", __LINE__));
  scene->entity_capacity = MP_SCENE_ENTITIES;
  scene->ambient = 32;
}

void MVM_ResetVM() {
  VM_ReleaseBuiltinState();
  CL_FreeVMPolygonPool();
}

void MP_Start() {
  VmEntry entry(&prvm_instances[PRVM_MENUPROG]);
  PRVM_InitProg(PRVM_MENUPROG);
  VmInstance* prog = prvm_current;
  prog->name = "menu";
  prog->headercrc = MP_PROGHEADER_CRC;
  prog->headercrc2 = MP_PROGHEADER_CRC;
  prog->edictprivate_size = 0;
  prog->num_edicts = 1;
  prog->limit_edicts = 32768;
  prog->builtins = MP_BuiltinTable();
  prog->numbuiltins = MP_NUM_BUILTINS;
  prog->extensionstring = mp_extensions;
  prog->InitVM = MVM_InitVM;
  prog->ResetVM = MVM_ResetVM;
  prog->Error = MP_Error;
  prog->ExecuteProgram = MVM_ExecuteProgram;
  prog->progs_mempool = MEM_ALLOCPOOL("menu.dat", 0, nullptr);
  PRVM_LoadProgs("menu.dat", 5, mp_required_functions, 0, nullptr, 0, nullptr);
  menu_absolute_pointer = 1;
  MP_Run(prog->funcoffsets.m_init, "m_init() required");
}

// Each hook enters the menu's instance for its call; the instance current
// before (the server's, when a key is released while a map loads) comes
// back after it.
void MP_SendKey(int key, int character, bool down) {
  VmEntry entry(PRVM_MENUPROG);
  MP_SetParm(0, static_cast<float>(key));
  MP_SetParm(1, static_cast<float>(character));
  if (down)
    MP_Run(prvm_current->funcoffsets.m_keydown, "m_keydown(float key, float ascii) required");
  else if (prvm_current->funcoffsets.m_keyup)
    MP_Run(prvm_current->funcoffsets.m_keyup, "m_keyup(float key, float ascii) required");
}

void MP_DrawFrame() {
  R_SwitchScene(RENDER_SCENE_MENU);
  r_view.scene.temp_entity_count = 0;
  mp_saved_quality = r_view.view.quality;
  r_view.view.quality = 1;
  r_view.scene.time = host_realtime;
  VmEntry entry(PRVM_MENUPROG);
  mp_quality_saved = true;
  VM_Draw2DBegin();
  MP_Run(prvm_current->funcoffsets.m_draw, "m_draw() required");
  r_view.view.quality = mp_saved_quality;
  mp_quality_saved = false;
  entry.End();
  R_SwitchScene(RENDER_SCENE_CLIENT);
}

void MP_Toggle(int mode) {
  VmEntry entry(PRVM_MENUPROG);
  MP_SetParm(0, static_cast<float>(mode));
  MP_Run(prvm_current->funcoffsets.m_toggle, "m_toggle() required");
}

void MP_Stop() {
  VmEntry entry(PRVM_MENUPROG);
  MP_Run(prvm_current->funcoffsets.m_shutdown, "m_shutdown() required");
  key_dest = key_game;
  PRVM_UnloadProg();
}
