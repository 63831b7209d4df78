// The renderer module registry: a fixed table of modules that own GL
// objects or per-map state, started once a GL context exists, shut down in
// reverse order before it goes away, and told about each new map.
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/sys.h"
#include "host/host.h"
#include "render/render.h"

struct RenderModule {
  int active;
  const char* name;  // not copied; null marks a free slot
  RenderModuleHook start;
  RenderModuleHook shutdown;
  RenderModuleHook newmap;
};

enum { R_MAX_MODULES = 20 };
static RenderModule r_modules[R_MAX_MODULES];

void R_RegisterModule(const char* name, RenderModuleHook start, RenderModuleHook shutdown, RenderModuleHook newmap) {
  for (RenderModule& module : r_modules) {
    if (module.name && !strcmp(module.name, name)) {
      Con_PrintFormat("R_RegisterModule: module \"%s\" registered twice\n", name);
      return;
    }
    if (module.name) continue;
    module = RenderModule{0, name, start, shutdown, newmap};
    return;
  }
  Sys_FatalError("R_RegisterModule: ran out of renderer module slots (%i)", R_MAX_MODULES);
}

void R_StartModules() {
  for (RenderModule& module : r_modules) {
    if (!module.name) continue;
    if (module.active) {
      Con_PrintFormat("R_StartModules: module \"%s\" already active\n", module.name);
      continue;
    }
    module.active = 1;
    module.start();
  }
}

void R_ShutdownModules() {
  for (int i = R_MAX_MODULES - 1; i >= 0; i--) {
    RenderModule& module = r_modules[i];
    if (!module.name || !module.active) continue;
    module.active = 0;
    module.shutdown();
  }
}

void R_NewMapModules() {
  R_Skin_NextLoadSequence();
  for (RenderModule& module : r_modules)
    if (module.name && module.active) module.newmap();
  R_Skin_Purge();
}

void R_RestartModules() {
  Host_EnsureVideoStarted();
  Con_PrintText("restarting renderer\n");
  R_ShutdownModules();
  R_StartModules();
}

void R_RegisterRestartCommand() { Cmd_AddCommand("r_restart", R_RestartModules, "restarts renderer"); }

