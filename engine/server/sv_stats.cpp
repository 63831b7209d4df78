// Custom client stats: the program binds stats 32 to 255 to fields of each
// player entity, and every frame copies those fields into the stats sent to
// that client. The bindings last one map.
#include <cstring>
#include "core/mem.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"

namespace {

enum : int { STAT_TYPE_STRING = 1, STAT_TYPE_INT = 2, STAT_TYPE_FLOAT = 8, NUM_CUSTOM_STATS = MAX_CLIENTSTATS - 32 };

struct StatBinding {
  uint8_t type;   // 0: empty
  int32_t field;  // word in the entity's field area
};
static_assert(sizeof(StatBinding) * NUM_CUSTOM_STATS == 1792);

StatBinding* sv_stat_bindings;  // null until the map binds one
int sv_stat_highest = -1;

}  // namespace

void VM_SV_AddStat() {
  VM_CheckParmCount(3, 3, "VM_SV_AddStat");
  if (!sv_stat_bindings) {
    sv_stat_bindings = static_cast<StatBinding*>(MEM_ALLOC(Mem_ZonePool, sizeof(StatBinding) * NUM_CUSTOM_STATS));
    if (!sv_stat_bindings) {
      VM_ReportWarning("PF_SV_AddStat: not enough memory\n");
      return;
    }
    memset(sv_stat_bindings, 0, sizeof(StatBinding) * NUM_CUSTOM_STATS);
    sv_stat_highest = -1;
  }
  const VmWord* g = prvm_current->globals;
  // Checked before the 32 come off, which a saturated index could overflow.
  int index = SV_TruncToInt(g[OFS_PARM0].f);
  if (index < 32) {
    VM_ReportWarning("PF_SV_AddStat: index may not be less than 32\n");
    return;
  }
  int r = index - 32;
  if (r >= NUM_CUSTOM_STATS) {
    VM_ReportWarning("PF_SV_AddStat: index >= MAX_CL_STATS\n");
    return;
  }
  uint8_t type = static_cast<uint8_t>(SV_TruncToInt(g[OFS_PARM1].f));
  if (type == STAT_TYPE_STRING && r > NUM_CUSTOM_STATS - 4) {
    VM_ReportWarning("PF_SV_AddStat: index > (MAX_CL_STATS-4) with string\n");
    return;
  }
  sv_stat_bindings[r].type = type;
  sv_stat_bindings[r].field = g[OFS_PARM2].i;
  if (sv_stat_highest < r) sv_stat_highest = r;
}

void SV_FreeStatsBuffer() {
  if (sv_stat_bindings) MEM_FREE(sv_stat_bindings);
  sv_stat_bindings = nullptr;
  sv_stat_highest = -1;
}

void SV_WriteClientStats(ClientSlot*, VmEdict* player, SizeBuffer*, int32_t stats[MAX_CLIENTSTATS]) {
  if (!sv_stat_bindings || !player) return;
  int32_t fieldcount = prvm_current->entityfields;
  for (int r = 0; r <= sv_stat_highest; r++) {
    const StatBinding& b = sv_stat_bindings[r];
    int s = 32 + r;
    // A field reference from the program may point anywhere; only words of
    // the entity are read.
    if (b.field < 0 || b.field >= fieldcount) continue;
    const VmWord& value = player->fields[b.field];
    switch (b.type) {
      case STAT_TYPE_INT:
        stats[s] = SV_TruncToInt(value.f);
        break;
      case STAT_TYPE_FLOAT:
        stats[s] = value.i;
        break;
      case STAT_TYPE_STRING: {
        unsigned char text[16] = {};
        const char* str = PRVM_GetString(value.i);
        if (str) strncpy(reinterpret_cast<char*>(text), str, 15);
        for (int k = 0; k < 4; k++) {
          const unsigned char* b = text + 4 * k;
          stats[s + k] = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        }
        break;
      }
      default:
        break;
    }
  }
}
