// The server's map spawning, its builtin table and VM hooks, the entity
// states built every frame and the custom client stats the program binds.
#pragma once
#include <cstddef>
#include <cstdint>
#include "net/protocol.h"
#include "server/server.h"

enum : int { SV_NUM_BUILTINS = 631, SV_FIRST_CUSTOM_STAT = 32 };

// The server builtin table, SV_NUM_BUILTINS entries (empty ones null).
const VmBuiltin* SV_BuiltinTable();
// The name a table entry goes by, or null for an empty entry.
const char* SV_BuiltinName(int number);
// The VM hooks map spawning installs with the table.
void SVVM_InitVM();
void SVVM_ResetVM();

// Entity state builtins.
void VM_setorigin();
void VM_setmodel();
void VM_setsize();
void VM_SV_precache_sound();
void VM_SV_precache_model();
void VM_SV_makestatic();
void VM_SV_setmodelindex();
void VM_SV_modelnameforindex();
void VM_SV_copyentity();

// Custom client stats: the binding builtin, forgetting every binding, and
// filling one client's bound stats from its player entity.
void VM_SV_AddStat();
void SV_FreeStatsBuffer();
void SV_WriteClientStats(ClientSlot* slot, VmEdict* player, SizeBuffer* msg, int32_t stats[MAX_CLIENTSTATS]);

// Fills the network state of one entity in use; false when it is not sent
// this frame.
bool SV_BuildEntityState(VmEdict* entity, EntityState* state, int number);
// The baseline the classic protocols' clients got for an entity number.
const EntityState* SV_EntityBaseline(int number);
// The viewer entity of the latest culling pass (low-precision origins are
// never used for it); 0 when none.
extern int sv_cull_viewer_entity;
// The entity-update message of the client whose entity pass is running
// (destination 5 of the Write builtins); null outside a pass.
extern SizeBuffer* sv_cull_message;

// Message builtins.
void VM_SV_WriteByte();
void VM_SV_WriteChar();
void VM_SV_WriteShort();
void VM_SV_WriteLong();
void VM_SV_WriteCoord();
void VM_SV_WriteAngle();
void VM_SV_WriteString();
void VM_SV_WriteUnterminatedString();
void VM_SV_WriteEntity();
void VM_SV_WritePicture();

// Temporary-entity builtins.
void VM_SV_te_spike();
void VM_SV_te_superspike();
void VM_SV_te_gunshot();
void VM_SV_te_explosion();
void VM_SV_te_tarexplosion();
void VM_SV_te_lightning1();
void VM_SV_te_lightning2();
void VM_SV_te_wizspike();
void VM_SV_te_knightspike();
void VM_SV_te_lightning3();
void VM_SV_te_lavasplash();
void VM_SV_te_teleport();
void VM_SV_te_explosion2();
void VM_SV_te_beam();
void VM_SV_te_blood();
void VM_SV_te_spark();
void VM_SV_te_bloodshower();
void VM_SV_te_explosionrgb();
void VM_SV_te_particlecube();
void VM_SV_te_particlerain();
void VM_SV_te_particlesnow();
void VM_SV_te_gunshotquad();
void VM_SV_te_spikequad();
void VM_SV_te_superspikequad();
void VM_SV_te_explosionquad();
void VM_SV_te_smallflash();
void VM_SV_te_customflash();
void VM_SV_te_flamejet();
void VM_SV_te_plasmaburn();

// Sound, particle and effect builtins.
void VM_SV_sound();
void VM_SV_pointsound();
void VM_SV_ambientsound();
void VM_SV_particle();
void VM_SV_particleeffectnum();
void VM_SV_trailparticles();
void VM_SV_pointparticles();
void VM_SV_effect();
void VM_SV_lightstyle();

// Client builtins.
void VM_SV_stuffcmd();
void VM_SV_sprint();
void VM_SV_centerprint();
void VM_SV_setspawnparms();
void VM_SV_serverkey();
void VM_SV_setcolor();
void VM_SV_clientcommand();
void VM_SV_dropclient();
void VM_SV_spawnclient();
void VM_SV_clienttype();
void VM_SV_pausegame();

// Tags and attachments.
void VM_SV_setattachment();
void VM_SV_gettagindex();
void VM_SV_gettaginfo();

// Surface queries (the model of an entity, posed for its frame blend).
struct Model;
void VM_getsurfacenumpoints();
void VM_getsurfacepoint();
void VM_getsurfacenormal();
void VM_getsurfacetexture();
void VM_getsurfacenearpoint();
void VM_te_getsurfaceclippedpoint();
void VM_getsurfacevertexattribute();
void VM_SV_getsurfacenumtriangles();
void VM_SV_getsurfacetriangle();
// Points the queries' vertex arrays at the entity's posing of the model
// (cached for one model, frame blend and skeleton), or at the model's own
// arrays when it has no animation.
void VM_AnimateModelForEdict(Model* model, VmEdict* entity);
// The point of the given triangles nearest to point, in model space.
void VM_NearestPointOnSurface(VmEdict* entity, Model* model, int32_t trianglecount, int32_t firsttriangle,
                              const float point[3], float out[3]);
// Forgets the cached posing; a newly loaded program's pool holds none of it.
void VM_ForgetSurfacePoses();

// What a spawn asks of the local client side, which the host fills (both
// null: nothing to do, as on a dedicated server): the loading screen with
// every sound stopped, and the local client's sign-on stage back to 0.
struct ServerAsksHost {
  void (*show_loading)();
  void (*reset_signon)();
};
extern ServerAsksHost server_asks_host;

// Whether a spawn of the map can begin, checked before anything running is
// shut down: its file maps/<name>.bsp (written to worldpath) is found and the
// chosen protocol can be served. Prints why not.
bool SV_CanSpawnMap(const char* mapname, char* worldpath, size_t size);
// Turns a map name into a running server (sv.active afterwards on success).
void SpawnServer(const char* mapname);
// The skill level the last spawn settled on (skill + 0.5, truncated).
extern int sv_current_skill;
