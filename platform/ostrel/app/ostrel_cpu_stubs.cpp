// The framework's processor report and the do-nothing entries that let
// programs written for other platforms' window and graphics calls link.
#include <string>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

namespace {
// Prints platform_cpu as a text report through Ostrel_Print and supplies callable bodies for the
// names in OSTREL_STUB_ENTRIES. The report turns the family and model numbers into text with two
// tables read through NameOf, and reads platform_cpu afresh on each call. The stubs ignore their
// arguments, return 0 and print a line only while egl_debug is set.
constexpr const char* family_names[] = {"PowerPC 60x",  "G3 PowerPC 7x0", "G4 PowerPC 74xx", "PowerPC 4xx",
                                        "Semi PowerPC", "E300 PowerPC",   "E5500 PowerPC"};
constexpr const char* model_names[] = {"PPC 603 E",  "PPC 604 E",  "PPC 750 CXE",          "PPC 750 FX",
                                       "PPC GX",     "PPC 7410",   "PPC 74xx (Vger type)", "PPC 74xx (Apollo type)",
                                       "PPC 405 LP", "PPC 405 EP", "PPC 405 GP",           "PPC 405 GPR",
                                       "PPC 440 EP", "PPC 440 GP", "PPC 440 GX",           "PPC 440 SX",
                                       "PPC 440 CP", "PPC PA6T",   "PPC 460 EX",           "PPC 5121 E",
                                       "PPC P50XX"};
// Guards the numbering: a dropped comma would join two neighbouring literals and shift every later
// model by one.
static_assert(std::size(model_names) == 21);

// Names are numbered from 1; anything else is unknown.
template <size_t N>
const char* NameOf(const char* const (&names)[N], uint32_t value) {
  // Zero has to be ruled out before the subtraction, which would wrap in unsigned arithmetic.
  // Model 3 gives names[2], "PPC 750 CXE".
  return value >= 1 && value <= N ? names[value - 1] : "unknown";
}
}  // namespace

const char* printCPUFamily() {
  // Static so that the returned pointer outlives the call; it holds only until the next call
  // assigns the string again.
  static std::string model;
  const CpuInfo& cpu = platform_cpu;
  Ostrel_Print("CPU Family: %s\n", NameOf(family_names, cpu.family));
  Ostrel_Print("CPU Model: %s\n", NameOf(model_names, cpu.model));
  Ostrel_Print("CPU Vector Unit: %s\n", cpu.vector_unit == 1 ? "AltiVec" : "none");
  Ostrel_Print("CPU Speed: %lld Mhz\n", static_cast<long long>(cpu.speed));
  // The blank after each colon is a no-break space (0xA0).
  if (cpu.l1) Ostrel_Print("L1CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l1 / 1024));
  // A size of 0 drops the line; otherwise the division rounds down, so 262144 bytes print as 256.
  if (cpu.l2) Ostrel_Print("L2CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l2 / 1024));
  if (cpu.l3) Ostrel_Print("L3CacheSize:\xA0%ld kBytes\n", static_cast<long>(cpu.l3 / 1024));
  Ostrel_Print("CPU:\xA0%s V%s\n", cpu.model_text.c_str(), cpu.version_text.c_str());
  model = cpu.model_text;
  return model.c_str();
}

#define OSTREL_STUB_DEFINE(name)                                                    \
  int name(...) {                                                                   \
    if (egl_debug) logMessage("W/" #name " not implemented on Ostrel library !\n"); \
    return 0;                                                                       \
  }
OSTREL_STUB_ENTRIES(OSTREL_STUB_DEFINE)
#undef OSTREL_STUB_DEFINE

void stubNothing1() {}
void stubNothing2() {}

}  // namespace ostrel
