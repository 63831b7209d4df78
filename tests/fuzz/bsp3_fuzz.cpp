// Third-generation maps: a mutated KBSP file is loaded as the world model,
// then whatever loaded answers line, box and point traces, contents, line of
// sight and light samples (on both collision roads) from points the input's
// last bytes choose.
#include <cstdlib>
#include <cstring>
#include "core/cvar.h"
#include "core/mem.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "model/model.h"
#include "model/model_texture.h"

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

static void CheckFractions(const TraceResult& trace) {
  if (!(trace.fraction >= 0 && trace.fraction <= 1 && trace.contact_fraction >= 0 && trace.contact_fraction <= 1))
    abort();
}

static void Query(Model* model, FuzzInput& in) {
  static const float boxes[][2][3] = {{{0, 0, 0}, {0, 0, 0}}, {{-16, -16, -24}, {16, 16, 32}}, {{4, 4, 4}, {4, 4, 4}}};
  for (int i = 0; i < 6; i++) {
    float start[3], end[3];
    for (float& c : start) c = Coordinate(in);
    for (float& c : end) c = Coordinate(in);
    const auto& box = boxes[i % 3];
    TraceResult trace;
    if (model->TraceMovingBox) {
      model->TraceMovingBox(model, nullptr, nullptr, &trace, start, box[0], box[1], end, 0x1 | 0x2);
      CheckFractions(trace);
    }
    if (model->TraceMovingLine) {
      model->TraceMovingLine(model, nullptr, nullptr, &trace, start, end, 0x1);
      CheckFractions(trace);
    }
    if (model->TraceMovingPoint) model->TraceMovingPoint(model, nullptr, nullptr, &trace, start, 0x1);
    if (model->ContentsAtPoint) model->ContentsAtPoint(model, 0, end);
    if (model->LineOfSight) model->LineOfSight(model, start, end);
    if (model->SampleLightAtPoint) {
      float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, direction[3];
      model->SampleLightAtPoint(model, start, ambient, diffuse, direction);
    }
    if (model->PVSForPoint) model->PVSForPoint(model, start);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  size_t temporary = Fuzz_TemporaryBytes();
  FuzzInput queries{size > 72 ? data + size - 72 : data, size > 72 ? 72 : size};
  Model* map = Mod_ForName("maps/fuzz3.bsp", nullptr);
  map->memory_pool = MEM_ALLOCPOOL(map->name, 0, nullptr);
  loading_model = map;
  // A copy of exactly the input's size, so reads past its end are caught.
  unsigned char* file = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (size) memcpy(file, data, size);
  Mod_KBSP_Load(map, file, file + size);
  free(file);
  map->is_loaded = 1;
  for (const char* road : {"1", "0"}) {
    Cvar_SetQuick(&mod_collision_bih, road);
    for (int32_t i = 0; map->submodel_models && i < map->submodel_count; i++) Query(map->submodel_models[i], queries);
    Query(map, queries);
  }
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  loading_model = nullptr;
  if (Fuzz_TemporaryBytes() != temporary) abort();
  Fuzz_RestoreStart();
  return 0;
}
