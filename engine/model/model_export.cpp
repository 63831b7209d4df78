// The modeldecompile command: a model written back out as an OBJ mesh with
// its MTL library and, for skeletal meshes, SMD reference and animation
// files with build scripts and a frame-groups file. Names taken from the
// model's file are made safe before they name a file, and every write is
// checked.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "model/model_animated.h"
#include "model/model_texture.h"

enum : int { EXPORT_TEXT_START = 1048576, EXPORT_SCRIPT_SIZE = 16384, EXPORT_SCRIPT_LIMIT = 16283,
             EXPORT_MAX_TEXTURES = 256, EXPORT_PATH_SIZE = 512 };

namespace {
// A text that grows in the zone pool, doubling when half full.
struct ExportText {
  char* data = nullptr;
  size_t length = 0, capacity = 0;
  // Once set, Append does nothing more; the partial text stays allocated until FreeText.
  bool failed = false;
};
// A fixed-size script text: a line that does not fit is left out.
struct ScriptText {
  char data[EXPORT_SCRIPT_SIZE];
  size_t length = 0;
};
}  // namespace

static void Append(ExportText* text, const char* format, ...) NF_PRINTF(2, 3);
// Formats into a local line first, so one call adds at most 4095 characters and a longer result is
// cut.
static void Append(ExportText* text, const char* format, ...) {
  if (text->failed) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not the length it wrote, hence the clamp.
  size_t add = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
  // With 1 MiB to start and lines under 4 KiB, the half-full test is the one that triggers growth:
  // a text of 524288 bytes moves to a 2 MiB buffer before the next line is added.
  while (!text->data || text->length >= text->capacity / 2 || text->length + add + 1 > text->capacity) {
    size_t capacity = text->capacity ? text->capacity * 2 : static_cast<size_t>(EXPORT_TEXT_START);
    // The old buffer is released only after the new one exists, so a failure leaves a text that
    // FreeText can still free.
    char* grown = static_cast<char*>(MEM_ALLOC(Mem_ZonePool, capacity));
    if (!grown) {
      text->failed = true;
      return;
    }
    if (text->data) {
      memcpy(grown, text->data, text->length);
      MEM_FREE(text->data);
    }
    text->data = grown;
    text->capacity = capacity;
  }
  memcpy(text->data + text->length, line, add);
  text->length += add;
  // The NUL is not part of length, so it is never written to the file.
  text->data[text->length] = 0;
}

static void FreeText(ExportText* text) {
  if (text->data) MEM_FREE(text->data);
  *text = ExportText();
}

static void AppendScript(ScriptText* script, const char* format, ...) NF_PRINTF(2, 3);
// Adds a whole line or nothing, so a full script never ends in half a command.
static void AppendScript(ScriptText* script, const char* format, ...) {
  // Past this limit at most 100 bytes are left, and further lines are dropped without trying.
  if (script->length > EXPORT_SCRIPT_LIMIT) return;
  va_list args;
  va_start(args, format);
  size_t room = sizeof(script->data) - script->length;
  int n = vsnprintf(script->data + script->length, room, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    // vsnprintf has already stored the part that fitted; a NUL at the old end takes it off again.
    // A shorter line may still fit later.
    script->data[script->length] = 0;
    return;
  }
  script->length += static_cast<size_t>(n);
}

// A name from the model's file as one path component: separators and
// leading dots become "_", so it can name no file outside the export folder.
static void SafeComponent(char* out, size_t outsize, const char* name) {
  size_t n = 0;
  bool leading = true;
  // For example "../a:b" becomes "___a_b": both dots are leading, and the separators are replaced
  // wherever they stand.
  for (const char* p = name; *p && n + 1 < outsize; p++) {
    char c = *p;
    if (c == '/' || c == '\\' || c == ':') c = '_';
    if (leading && c == '.') c = '_';
    else leading = false;
    out[n++] = c;
  }
  // An empty name would leave a path with nothing before its extension.
  if (n == 0 && outsize > 1) out[n++] = '_';
  out[n] = 0;
}

// Writes a file; a failed write is reported and false.
static bool WriteText(const char* path, const char* data, size_t length) {
  if (FS_WriteFile(path, data, static_cast<int64_t>(length))) return true;
  Con_PrintFormat("modeldecompile: could not write %s\n", path);
  return false;
}

// The OBJ and MTL writers pass the same fallback, so a usemtl line for a nameless texture still
// finds its newmtl entry.
static const char* SurfaceTextureName(const ModelSurface* surface, const char* fallback) {
  const char* name = Mod_TextureName(surface->texture);
  return name && name[0] ? name : fallback;
}

// An SMD file: the skeleton, frames poses first .. first + frames - 1, and
// with triangles the mesh weighted to its bones.
static void WriteSMD(const Model* model, const char* path, int first, int frames, bool triangles) {
  ExportText text;
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  const BlendWeights* blends = static_cast<const BlendWeights*>(model->blend_table);
  Append(&text, "version 1\nnodes\n");
  for (int i = 0; i < model->bone_count; i++) Append(&text, "%3i \"%s\" %3i\n", i, bones[i].name, bones[i].parent);
  Append(&text, "end\nskeleton\n");
  // Never a pose at or past the last one.
  if (first < 0 || first >= model->pose_count) frames = 0;
  else if (frames > model->pose_count - first) frames = model->pose_count - first;
  // With 10 poses, first 8 and frames 5 leave 2 frames, and first 10 leaves none. A negative count
  // is also 0, which gives a file with its nodes and an empty skeleton.
  if (frames < 0) frames = 0;
  for (int f = 0; f < frames; f++) {
    Append(&text, "time %i\n", f);
    for (int k = 0; k < model->bone_count; k++) {
      Matrix4 m;
      // Each bone of a pose takes six packed values: with 30 bones, bone 4 of pose 2 starts at (2
      // * 30 + 4) * 6 = 384. The matrices are relative to the parent bone and are written that
      // way.
      Matrix4_FromBonePose6s(&m, model->pose_scale,
                             model->packed_poses + (static_cast<int64_t>(first + f) * model->bone_count + k) * 6);
      float a[12], angles[3];
      Matrix4_ToArray12Transposed(&m, a);
      // The array holds the x, y and z axes and then the origin, so a is the x axis, a + 6 the z
      // axis and a[9] to a[11] the position.
      Math_AnglesFromVectors(angles, a, a + 6, false);
      // Angles from 180 up become negative, so 270 is written as -90 degrees before the change to
      // radians.
      for (float& angle : angles)
        if (angle >= 180) angle -= 360;
      Append(&text, "%3i %f %f %f %f %f %f\n", k, a[9], a[10], a[11], angles[2] * 0.017453292, angles[0] * 0.017453292,
             angles[1] * 0.017453292);
    }
  }
  Append(&text, "end\n");
  int written = 0;
  if (triangles) {
    Append(&text, "triangles\n");
    for (int s = 0; s < model->all_surface_count; s++) {
      const ModelSurface* surface = &model->surfaces[s];
      const char* texture = SurfaceTextureName(surface, "default.bmp");
      for (int t = 0; t < surface->triangle_count; t++, written++) {
        Append(&text, "%s\n", texture);
        const int32_t* e = model->elements32 + (static_cast<int64_t>(surface->first_triangle) + t) * 3;
        // Corners go out last to first, which reverses the winding of the triangle.
        for (int corner = 2; corner >= 0; corner--) {
          int v = e[corner];
          const float* p = model->positions + v * 3;
          const float* n = model->normals + v * 3;
          const float* tc = model->texcoords + v * 2;
          // A value below bone_count is a bone; from there on it points into the blend table. With
          // 20 bones, 7 means bone 7 and 23 means blend 3. Without the array, all vertices hang on
          // bone 0.
          int index = model->vertex_blend_index ? model->vertex_blend_index[v] : 0;
          // The vertical texture coordinate is flipped here, as it is in the OBJ file.
          double s0 = tc[0], t0 = 1.0 - tc[1];
          int blend = index - model->bone_count;
          // A vertex on a single bone needs no weight list. A blend index past the table is
          // written on bone 0 instead of being read.
          if (index < model->bone_count || blend >= model->blend_count) {
            Append(&text, "%3i %f %f %f %f %f %f %f %f\n", index < model->bone_count ? index : 0, p[0], p[1], p[2],
                   n[0], n[1], n[2], s0, t0);
            continue;
          }
          const BlendWeights& w = blends[blend];
          // Zero influences come last, so the last non-zero slot gives the number of weights.
          // Influences 128, 127, 0, 0 write a count of 2 with weights 0.501961 and 0.498039.
          if (w.influence[3])
            Append(&text, "%3i %f %f %f %f %f %f %f %f 4 %i %f %i %f %i %f %i %f\n", w.index[0], p[0], p[1], p[2], n[0],
                   n[1], n[2], s0, t0, w.index[0], w.influence[0] / 255.0, w.index[1], w.influence[1] / 255.0,
                   w.index[2], w.influence[2] / 255.0, w.index[3], w.influence[3] / 255.0);
          else if (w.influence[2])
            Append(&text, "%3i %f %f %f %f %f %f %f %f 3 %i %f %i %f %i %f\n", w.index[0], p[0], p[1], p[2], n[0],
                   n[1], n[2], s0, t0, w.index[0], w.influence[0] / 255.0, w.index[1], w.influence[1] / 255.0,
                   w.index[2], w.influence[2] / 255.0);
          else if (w.influence[1])
            Append(&text, "%3i %f %f %f %f %f %f %f %f 2 %i %f %i %f\n", w.index[0], p[0], p[1], p[2], n[0], n[1],
                   n[2], s0, t0, w.index[0], w.influence[0] / 255.0, w.index[1], w.influence[1] / 255.0);
          else
            Append(&text, "%3i %f %f %f %f %f %f %f %f\n", w.index[0], p[0], p[1], p[2], n[0], n[1], n[2], s0, t0);
        }
      }
    }
    Append(&text, "end\n");
  }
  // A text that ran out of memory is incomplete and is not written at all.
  if (text.failed) Con_PrintFormat("modeldecompile: out of memory for %s\n", path);
  else if (WriteText(path, text.data, text.length))
    Con_PrintFormat("Wrote %s (%i bytes, %i nodes, %i frames, %i triangles)\n", path, static_cast<int>(text.length),
                    model->bone_count, frames, written);
  FreeText(&text);
}

static void WriteMeshFiles(const Model* model, const char* inname, const char* base) {
  char mtlname[EXPORT_PATH_SIZE], objname[EXPORT_PATH_SIZE];
  Text_Snprintf(mtlname, sizeof(mtlname), "%s_decompiled.mtl", base);
  Text_Snprintf(objname, sizeof(objname), "%s_decompiled.obj", base);
  // Up to 256 distinct texture names of 127 characters.
  char (*names)[128] = static_cast<char(*)[128]>(MEM_ALLOC(Mem_ZonePool, EXPORT_MAX_TEXTURES * 128));
  if (!names) return;
  int namecount = 0, vertices = 0, faces = 0, surfaces = 0;
  ExportText mtl;
  Append(&mtl, "# mtllib for %s exported by nightforge engine\n", inname);
  for (int s = 0; s < model->all_surface_count; s++) {
    const ModelSurface* surface = &model->surfaces[s];
    // Counted before duplicate textures are skipped, because the OBJ header reports the totals of
    // all surfaces.
    vertices += surface->vertex_count;
    faces += surface->triangle_count;
    surfaces++;
    const char* texture = SurfaceTextureName(surface, "default");
    bool known = false;
    // Stored names are cut at 127 characters, so the comparison stops there too; otherwise a
    // longer name would never match its own entry.
    for (int i = 0; i < namecount && !known; i++) known = strncmp(names[i], texture, 127) == 0;
    // Once the table is full, further textures get no newmtl entry, though their surfaces still
    // name them in the OBJ file.
    if (known || namecount >= EXPORT_MAX_TEXTURES) continue;
    Text_Snprintf(names[namecount++], 128, "%s", texture);
    // The map_Kd path gets ".tga" unless the name already contains it.
    Append(&mtl,
           "newmtl %s\nNs 96.078431\nKa 0 0 0\nKd 0.64 0.64 0.64\nKs 0.5 0.5 0.5\nNi 1\nd 1\nillum 2\nmap_Kd %s%s\n\n",
           texture, texture, strstr(texture, ".tga") ? "" : ".tga");
  }
  if (mtl.failed) Con_PrintFormat("modeldecompile: out of memory for %s\n", mtlname);
  else WriteText(mtlname, mtl.data, mtl.length);
  FreeText(&mtl);

  ExportText obj;
  Append(&obj, "# model exported from %s by nightforge engine\n# %i vertices, %i faces, %i surfaces\nmtllib %s\n",
         inname, vertices, faces, surfaces, mtlname);
  for (int v = 0; v < model->vertex_count; v++) {
    const float* p = model->positions + v * 3;
    const float* n = model->normals + v * 3;
    const float* t = model->texcoords + v * 2;
    // Turns the axes so that y is up: the point (1, 2, 3) is written as 1 3 -2, and normals turn
    // the same way.
    Append(&obj, "v %f %f %f\nvn %f %f %f\nvt %f %f\n", p[0], p[2], -p[1], n[0], n[2], -n[1], t[0], 1.0 - t[1]);
  }
  for (int s = 0; s < model->all_surface_count; s++) {
    const ModelSurface* surface = &model->surfaces[s];
    Append(&obj, "usemtl %s\n", SurfaceTextureName(surface, "default"));
    for (int t = 0; t < surface->triangle_count; t++) {
      const int32_t* e = model->elements32 + (static_cast<int64_t>(surface->first_triangle) + t) * 3;
      // OBJ indexes count from 1. One number serves position, texture coordinate and normal,
      // because the loop above writes all three for each vertex.
      int a = e[0] + 1, b = e[1] + 1, c = e[2] + 1;
      // The second and third corners are swapped to reverse the winding. The axis change above is
      // a pure rotation and does not do that by itself.
      Append(&obj, "f %i/%i/%i %i/%i/%i %i/%i/%i\n", a, a, a, c, c, c, b, b, b);
    }
  }
  if (obj.failed) Con_PrintFormat("modeldecompile: out of memory for %s\n", objname);
  else if (WriteText(objname, obj.data, obj.length))
    Con_PrintFormat("Wrote %s (%i bytes, %i vertices, %i faces, %i surfaces with %i distinct textures)\n", objname,
                    static_cast<int>(obj.length), vertices, faces, surfaces, namecount);
  FreeText(&obj);
  MEM_FREE(names);
}

// The stem of a name: without its trailing digits (unless it is all
// digits), then without one trailing "_".
static void NameStem(char* out, size_t outsize, const char* name) {
  Text_Snprintf(out, outsize, "%s", name);
  size_t n = strlen(out);
  size_t cut = n;
  while (cut > 0 && out[cut - 1] >= '0' && out[cut - 1] <= '9') cut--;
  // "run12" gives "run" and "run_3" also gives "run", but "12" keeps its digits, since nothing
  // would be left of it.
  if (cut == 0) cut = n;
  if (cut > 0 && out[cut - 1] == '_') cut--;
  out[cut] = 0;
}

static void WriteAnimationFiles(const Model* model, const char* base) {
  char path[EXPORT_PATH_SIZE];
  Text_Snprintf(path, sizeof(path), "%s_decompiled/ref1.smd", base);
  // The reference file pairs the mesh with pose 0; the animation files below carry no triangles.
  WriteSMD(model, path, 0, 1, true);
  ScriptText* scripts = static_cast<ScriptText*>(MEM_ALLOC(Mem_ZonePool, 3 * sizeof(ScriptText)));
  if (!scripts) return;
  ScriptText& kor = scripts[0];
  ScriptText& nfm = scripts[1];
  ScriptText& groups = scripts[2];
  // Pool memory obtained by a cast has not run the struct's initialisers, so lengths and end marks
  // are set by hand.
  kor.length = nfm.length = groups.length = 0;
  kor.data[0] = nfm.data[0] = groups.data[0] = 0;
  AppendScript(&kor, "output out.kor\nscale 1\norigin 0 0 0\nmesh ref1.smd\n");
  AppendScript(&nfm, "outputdir .\nmodel out\nscale 1\norigin 0 0 0\nscene ref1.smd\n");
  for (int j = 0; j < model->frame_count && model->frame_scenes;) {
    const AnimScene& group = model->frame_scenes[j];
    // A scene name may fill its field without a NUL; the precision in the format stops the read at
    // the field's size, and the extra byte holds the end mark.
    char name[sizeof(group.name) + 1];
    Text_Snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(group.name)), group.name);
    int first = group.firstframe, count = group.framecount, next = j + 1;
    if (count <= 1) {
      // A run of single frames sharing a stem is written as one animation.
      char stem[sizeof(name)], other[sizeof(name)], otherstem[sizeof(name)];
      NameStem(stem, sizeof(stem), name);
      // Assumes the run reaches the last pose until a scene with another stem or several frames
      // ends it. With single frames run1, run2, run3 and idle1 at poses 0 to 3, the run stops at
      // idle1 with count 3 and next 3. This relies on the scenes being in pose order.
      count = model->pose_count - first;
      next = model->frame_count;
      for (int k = j + 1; k < model->frame_count; k++) {
        const AnimScene& later = model->frame_scenes[k];
        Text_Snprintf(other, sizeof(other), "%.*s", static_cast<int>(sizeof(later.name)), later.name);
        NameStem(otherstem, sizeof(otherstem), other);
        if (strcmp(otherstem, stem) != 0 || later.framecount > 1) {
          count = later.firstframe - first;
          next = k;
          break;
        }
      }
      // A lone frame keeps its full name, digits included; only a real run takes the stem.
      if (next - j > 1) memcpy(name, stem, sizeof(name));
    }
    char component[sizeof(name)];
    // The same component names the SMD file and the scene lines, so the scripts point at files
    // that were written under that name.
    SafeComponent(component, sizeof(component), name);
    Text_Snprintf(path, sizeof(path), "%s_decompiled/%s.smd", base, component);
    WriteSMD(model, path, first, count, false);
    const char* noloop = group.loop ? "" : " noloop";
    AppendScript(&kor, "scene %s.smd fps %g %s\n", component, static_cast<double>(group.framerate), noloop);
    AppendScript(&nfm, "scene %s.smd fps %g %s\n", component, static_cast<double>(group.framerate), noloop);
    // A looping run of three frames at 10 a second gives "0 3 10.000000 1 // run".
    AppendScript(&groups, "%d %d %f %d // %s\n", first, count, static_cast<double>(group.framerate), group.loop,
                 component);
    j = next;
  }
  const struct {
    const ScriptText* text;
    const char* format;
  } outputs[] = {{&kor, "%s_decompiled/out_kor.txt"}, {&nfm, "%s_decompiled/out_nfm.txt"},
                 {&groups, "%s_decompiled.framegroups"}};
  for (const auto& output : outputs) {
    // The two build scripts start with a header, but the groups text is empty when there are no
    // scenes, and then no file is made.
    if (!output.text->length) continue;
    Text_Snprintf(path, sizeof(path), output.format, base);
    WriteText(path, output.text->data, output.text->length);
  }
  MEM_FREE(scripts);
}

void Mod_DecompileModel_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: modeldecompile <filename>\n");
    return;
  }
  char inname[128], base[EXPORT_PATH_SIZE];
  Text_Snprintf(inname, sizeof(inname), "%s", Cmd_ArgAt(1));
  FS_CopyWithoutExtension(inname, base, sizeof(base));
  Model* model = Mod_ForName(inname, inname[0] == '*' ? CL_WorldModelName() : nullptr);
  // With checkdisk set, a model changed on disk is reloaded before it is exported.
  Mod_LoadModelRecord(model, 0, 1);
  // Submodel names such as "*3" repeat between maps, so the output goes into a folder named after
  // the parent map.
  if (model->submodel_index) {
    char world[MODEL_NAME_SIZE];
    FS_CopyWithoutExtension(model->parent ? model->parent->name : CL_WorldModelName(), world, sizeof(world));
    Text_Snprintf(base, sizeof(base), "%s/%s", world, model->name);
  }
  // A file that could not be found ends here as well, since its record has no triangles.
  if (model->triangle_count <= 0 || !model->elements32 || !model->surfaces) {
    Con_PrintText("Empty model (or sprite)\n");
    return;
  }
  WriteMeshFiles(model, inname, base);
  // WriteSMD reads the bones and the packed poses without testing them, so both must exist; a mesh
  // without them gets the OBJ and MTL files alone.
  if (model->bone_count > 0 && model->bones && model->packed_poses) WriteAnimationFiles(model, base);
}
