// First-generation maps: a mutated map file is loaded as the world model,
// then whatever loaded answers line, box and point queries (through its
// slots and through the clip hulls) from points and directions the input's
// last bytes choose, in every hull size.
#include <cstdlib>
#include <cstring>
#include "core/mem.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "model/model.h"

static void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartCore();
  host_videostarted = true;  // no video mode here
  Mod_InitModels();
  Fuzz_MarkStart();
}

static float Coordinate(FuzzInput& in) { return static_cast<float>(static_cast<int16_t>(in.Short())) / 8.0f; }

// A trace's fractions always lie in [0, 1].
static void CheckFractions(const TraceResult& trace) {
  if (!(trace.fraction >= 0 && trace.fraction <= 1 && trace.contact_fraction >= 0 && trace.contact_fraction <= 1))
    abort();
}

static void Query(Model* model, FuzzInput& in) {
  static const float boxes[][2][3] = {{{0, 0, 0}, {0, 0, 0}},
                                      {{-16, -16, -24}, {16, 16, 32}},
                                      {{-32, -32, -24}, {32, 32, 64}},
                                      {{-16, -16, -18}, {16, 16, 18}}};
  for (int i = 0; i < 8; i++) {
    float start[3], end[3];
    for (float& c : start) c = Coordinate(in);
    for (float& c : end) c = Coordinate(in);
    const auto& box = boxes[i & 3];
    TraceResult trace;
    if (model->TraceMovingBox) {
      model->TraceMovingBox(model, nullptr, nullptr, &trace, start, box[0], box[1], end, 0x1 | 0x2);
      CheckFractions(trace);
    }
    if (model->TraceMovingLine) {
      model->TraceMovingLine(model, nullptr, nullptr, &trace, start, end, 0x1);
      CheckFractions(trace);
    }
    if (model->TraceMovingPoint) {
      model->TraceMovingPoint(model, nullptr, nullptr, &trace, start, 0x1);
      CheckFractions(trace);
    }
    if (model->ContentsAtPoint) model->ContentsAtPoint(model, 0, end);
    // The slots may lead to the collision hierarchy: the clip hulls too.
    if (model->TraceMovingPoint == Mod_M1BSP_TracePoint) {
      Mod_M1BSP_TraceBox(model, nullptr, nullptr, &trace, start, box[0], box[1], end, 0x1 | 0x2);
      CheckFractions(trace);
      Mod_M1BSP_TraceLine(model, nullptr, nullptr, &trace, start, end, 0x1);
      CheckFractions(trace);
      Mod_M1BSP_LineOfSight(model, start, end);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  size_t temporary = Fuzz_TemporaryBytes();
  // The last 96 bytes (when there are more) also steer the queries.
  FuzzInput queries{size > 96 ? data + size - 96 : data, size > 96 ? 96 : size};
  Model* map = Mod_ForName("maps/fuzz.bsp", nullptr);
  map->memory_pool = MEM_ALLOCPOOL(map->name, 0, nullptr);
  loading_model = map;
  // A copy of exactly the input's size, so reads past its end are caught.
  unsigned char* file = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (size) memcpy(file, data, size);
  Mod_M1BSP_Load(map, file, file + size);
  free(file);
  map->is_loaded = 1;
  for (int32_t i = 0; map->submodel_models && i < map->submodel_count; i++) Query(map->submodel_models[i], queries);
  Query(map, queries);
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  loading_model = nullptr;
  if (Fuzz_TemporaryBytes() != temporary) abort();
  Fuzz_RestoreStart();
  return 0;
}
