// Frame-groups texts: regrouping a model's poses into named animation
// scenes ("first count [rate [loop]]" per line).
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "model/model.h"

// Turns the text into scenes in two passes of the same parser: the first only counts groups, the
// second fills an array of exactly that size. Tokens travel through the shared Parse_TokenBuffer,
// where a line end arrives as a token of its own, so a token must be used before the next is read.
static bool NextToken(const char** text) { return Parse_TokenSimple(text, true, false) != 0; }

static bool AtLineEnd() { return strcmp(Parse_TokenBuffer, "\n") == 0; }

static void StoreGroup(const Model* model, AnimScene* scene, int index, int first, int count, float rate,
                       bool rategiven, int loop) {
  Text_Snprintf(scene->name, sizeof(scene->name), "groupified_%d_anim", index);
  int poses = model->pose_count;
  // The start is clamped first because the room left for count depends on it. With 10 poses, "8 5"
  // becomes first 8, count 2.
  first = first < 0 ? 0 : (first > poses - 1 ? poses - 1 : first);
  count = count <= 0 ? 1 : (count > poses - first ? poses - first : count);
  scene->firstframe = first;
  scene->framecount = count;
  scene->framerate = rategiven && rate < 1 ? 1 : rate;
  scene->loop = loop != 0;
}

// One pass over the text: counts the groups and stores them when scenes is given.
static int ReadGroups(const Model* model, const char* text, AnimScene* scenes) {
  int groups = 0;
  for (;;) {
    do {
      if (!NextToken(&text)) return groups;
    } while (AtLineEnd());
    int first = atoi(Parse_TokenBuffer);
    if (!NextToken(&text)) return groups;
    if (AtLineEnd()) {
      Con_PrintText("framegroups file: missing number of frames\n");
      // The token just read was the line end, so parsing resumes at the next line.
      continue;
    }
    int count = atoi(Parse_TokenBuffer);
    float rate = 20;
    bool rategiven = false;
    int loop = 1;
    if (!NextToken(&text)) return groups;
    if (!AtLineEnd()) {
      rate = static_cast<float>(atof(Parse_TokenBuffer));
      rategiven = true;
      if (!NextToken(&text)) return groups;
      if (!AtLineEnd()) loop = atoi(Parse_TokenBuffer);
    }
    // The index is also the group's number in its name, starting at groupified_0_anim.
    if (scenes) StoreGroup(model, &scenes[groups], groups, first, count, rate, rategiven, loop);
    groups++;
  }
}

void Mod_ApplyFrameGroups(Model* model, const char* text) {
  // Without poses there is no frame a group could start at.
  if (model->pose_count <= 0 || !model->memory_pool) return;
  int groups = ReadGroups(model, text, nullptr);
  if (groups <= 0) {
    Con_PrintText("no scene found in framegroups file, aborting\n");
    return;
  }
  AnimScene* scenes = static_cast<AnimScene*>(MEM_ALLOC(model->memory_pool, sizeof(AnimScene) * static_cast<size_t>(groups)));
  // The model is still untouched here and keeps its earlier scenes.
  if (!scenes) return;
  ReadGroups(model, text, scenes);
  model->frame_count = groups;
  model->frame_scenes = scenes;
}
