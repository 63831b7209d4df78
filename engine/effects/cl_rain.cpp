// Particle producers that are not effects: rain and snow filling a box, and
// the `pointfile` command that shows a map compiler's leak path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "effects/particles.h"
#include "fs/fs.h"
#include "model/model.h"

namespace {
constexpr float POINT_LIFETIME = 1073741824.0f;  // 2^30 seconds: until the level ends
}

// Spawns one call's worth of drops at random points in a slab derived from the box, each living
// long enough to cross the world's height. It returns without spawning when particles, or the
// chosen kind of weather, are switched off. Colour is a palette index, not an RGB value.
void CL_ParticleRain(const float mins[3], const float maxs[3], const float velocity[3], int count, int color,
                     int type) {
  if (!cl_particles.integer) return;
  const Model* world = cl.world_model;
  float bottom, top, lifetime = 30;
  if (velocity[2] < 0) {
    // Falling drops start only in the top slice of the box, as deep as a tenth of a second of
    // travel: with maxs[2] 512 and velocity -800 the slab runs from 432 to 512.
    bottom = maxs[2] + velocity[2] * 0.1f;
    top = maxs[2];
    // Time to fall from the slab's top to the world's lowest point: from 512 down to -1024 at 800
    // units per second gives 1.92 seconds. The divisor is at least 1, so a nearly still drop can't
    // cause a huge quotient. Without a world the 30 second default stays.
    if (world) lifetime = (top - world->box_mins[2]) / std::max(1.0f, -velocity[2]);
  } else {
    bottom = mins[2];
    top = maxs[2] + velocity[2] * 0.1f;
    if (world) lifetime = (world->box_maxs[2] - bottom) / std::max(1.0f, velocity[2]);
  }
  const double n = std::trunc(static_cast<double>(count) * CL_ParticleQuality());
  // The base and its 3 neighbours stay inside the palette.
  color &= 255;
  const bool hmere = game_mode == GAME_HOLLOWMERE2;
  int drops;
  if (type == 0) {
    if (!cl_particles_rain.integer) return;
    // Rain asks for four particles per unit of scaled count and snow for one, so an n of 100
    // requests 400 or 100.
    drops = CL_ParticleRequestCount(4 * n);
  } else if (type == 1) {
    if (!cl_particles_snow.integer) return;
    drops = CL_ParticleRequestCount(n);
  } else {
    Con_PrintFormat("CL_ParticleRain: unknown type %i (0 = rain, 1 = snow)\n", type);
    return;
  }
  for (int i = 0; i < drops; i++) {
    // The second mask wraps the sum: a base of 254 picks among entries 254, 255, 0 and 1.
    const int c = particle_palette[(color + (rand() & 3)) & 255];
    const float org[3] = {CL_ParticleRandom(mins[0], maxs[0]), CL_ParticleRandom(mins[1], maxs[1]),
                          CL_ParticleRandom(bottom, top)};
    const bool rain = type == 0;
    const Particle* p = CL_NewParticle(org, {.type = rain ? pt_rain : pt_snow,
                                             .color1 = c,
                                             .color2 = c,
                                             .size = hmere ? 20.0f : (rain ? 0.5f : 1.0f),
                                             .alpha = rain ? CL_ParticleRandom(32, 64) : CL_ParticleRandom(64, 128),
                                             .bounce = -1,
                                             .origin = {org[0], org[1], org[2]},
                                             .velocity = {velocity[0], velocity[1], velocity[2]},
                                             .lifetime = lifetime,
                                             .blendmode = PBLEND_ADD,
                                             .orientation = rain ? PARTICLE_SPARK : PARTICLE_BILLBOARD});
    if (!p) return;  // the store is full
  }
}

// Derives the .pts name from the loaded map, draws a static particle per point read, then marks
// the first point with three crossing beams.
void CL_PointFileCommand() {
  const Model* world = cl.world_model;
  if (!world) return;
  char name[1024];
  Text_Snprintf(name, sizeof(name), "%s", world->name);
  char* dot = strrchr(name, '.');
  char* slash = strrchr(name, '/');
  // A dot counts as an extension only after the last slash, so maps/a.b/start keeps its directory
  // intact while maps/start.bsp becomes maps/start.
  if (dot && (!slash || dot > slash)) *dot = 0;
  const size_t length = strlen(name);
  Text_Snprintf(name + length, sizeof(name) - length, ".pts");
  // The map's name comes from the server: only a path inside the game tree.
  if (FS_ClassifyPath(name, false)) {
    Con_PrintFormat("Could not open %s\n", name);
    return;
  }
  int64_t size = 0;
  unsigned char* file = FS_LoadFile(name, Mem_TemporaryPool, true, &size);
  if (!file) {
    Con_PrintFormat("Could not open %s\n", name);
    return;
  }
  Con_PrintFormat("Reading %s...\n", name);
  float leak[3] = {0, 0, 0};
  int points = 0, spawned = 0;
  const char* text = reinterpret_cast<const char*>(file);
  const char* end = text + size;
  // Bounded by the loaded size. Each pass swallows the whole run of line-end characters, so CR LF
  // pairs and blank lines need no special case, and an empty line can only turn up at the start of
  // the file.
  while (text < end) {
    const char* line = text;
    while (text < end && *text != '\n' && *text != '\r') text++;
    const size_t len = static_cast<size_t>(text - line);
    while (text < end && (*text == '\n' || *text == '\r')) text++;
    if (len == 0) continue;
    char buffer[256];
    // sscanf needs a terminated string, so the line is copied, cut to 255 characters.
    Text_Snprintf(buffer, sizeof(buffer), "%.*s", static_cast<int>(std::min(len, sizeof(buffer) - 1)), line);
    float p[3];
    // The first line without three leading numbers ends the reading. It must break rather than
    // return, so that the file is still freed and the points so far are reported.
    if (sscanf(buffer, "%f %f %f", &p[0], &p[1], &p[2]) != 3) break;
    points++;
    if (points == 1) memcpy(leak, p, sizeof(leak));
    // Stops spawning while three slots are still left for the beams below; later points are still
    // counted.
    if (CL_Particles() && cl.particle_count < cl.particle_capacity - 3) {
      // Cycles down through palette entries 15..0; the modulo stays non-negative.
      const int c = particle_palette[((-points) % 16 + 16) % 16];
      if (cl_particles.integer)
        CL_NewParticle(p, {.type = pt_alphastatic,
                           .color1 = c,
                           .color2 = c,
                           .size = 2,
                           .origin = {p[0], p[1], p[2]},
                           .lifetime = POINT_LIFETIME});
      spawned++;
    }
  }
  MEM_FREE(file);
  Con_PrintFormat("%i points read (%i particles spawned)\nLeak at %f %f %f\n", points, spawned, leak[0], leak[1],
                  leak[2]);
  if (!cl_particles.integer) return;
  static const int colors[3] = {0xff0000, 0x00ff00, 0x0000ff};
  for (int axis = 0; axis < 3; axis++) {
    float from[3] = {leak[0], leak[1], leak[2]}, to[3] = {leak[0], leak[1], leak[2]};
    from[axis] -= 4096;
    to[axis] += 4096;
    // For a beam, origin and velocity hold its two end points. A leak at x = 100 gets a red beam
    // from -3996 to 4196 along x, with green along y and blue along z.
    CL_NewParticle(leak, {.type = pt_beam,
                          .color1 = colors[axis],
                          .color2 = colors[axis],
                          .tex = PARTICLETEX_BEAM,
                          .size = 64,
                          .origin = {from[0], from[1], from[2]},
                          .velocity = {to[0], to[1], to[2]},
                          .lifetime = POINT_LIFETIME,
                          .qualityreduction = false,
                          .blendmode = PBLEND_ADD,
                          .orientation = PARTICLE_HBEAM});
  }
}
