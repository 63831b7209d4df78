// The KVP2, KVPO and KVP3 loaders over files that Python writes with
// struct: each loads through the model cache, poses as numpy interpolates
// its frames, gets its skins (and, for KVP3, its tags); the per-format
// repairs print their lines; broken files are refused.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/cvar.h"
#include "core/python_oracle.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/render.h"
#include "support/engine_harness.h"

namespace {

// Checks the model loaders against files and poses computed independently in Python. Each test
// appends a short script to these writers; Oracle runs it, which puts the files in the scratch
// directory and returns the printed number lists by key. The test then loads the files by name and
// compares fields, console text and, through ExpectPose, vertex positions. The scripts must run
// before the load, and the fixture drops cached models between tests because the model cache
// outlives each of them. The writers' patch and cut arguments damage a well-formed file at one
// place, so a refusal can be tied to that one change.
const char* const kAliasWriters = R"PY(
import struct, os
import numpy as np

def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)

def show(key, values): print(key, ' '.join(repr(float(v)) for v in np.ravel(values)))

# KVP2: frames are (scale, translate, name, [(x, y, z, n)]), tris ((p0, p1, p2), (c0, c1, c2)).
def md2(path, frames, tris, st, skins=(), skinwidth=64, skinheight=32, version=8, patch=None, cut=0):
    npos = len(frames[0][3])
    ofs_skins = 68
    skinblob = b''.join(struct.pack('<64s', s.encode()) for s in skins)
    ofs_st = ofs_skins + len(skinblob)
    stblob = b''.join(struct.pack('<hh', *c) for c in st)
    ofs_tris = ofs_st + len(stblob)
    triblob = b''.join(struct.pack('<6H', *p, *c) for p, c in tris)
    ofs_frames = ofs_tris + len(triblob)
    frameblob = b''
    for scale, translate, name, verts in frames:
        frameblob += struct.pack('<3f3f16s', *scale, *translate, name.encode())
        frameblob += b''.join(bytes(v) for v in verts)
    ofs_end = ofs_frames + len(frameblob)
    header = b'KVP2' + struct.pack('<16i', version, skinwidth, skinheight, 40 + 4 * npos, len(skins), npos,
                                   len(st), len(tris), 0, len(frames), ofs_skins, ofs_st, ofs_tris, ofs_frames,
                                   ofs_frames, ofs_end)
    data = bytearray(header + skinblob + stblob + triblob + frameblob)
    if patch: struct.pack_into('<i', data, *patch)
    if cut: data = data[:-cut]
    write(path, bytes(data))

def md2_pose(frames, positions_of_vertices, blend):
    out = np.zeros((len(positions_of_vertices), 3))
    for f, w in blend:
        scale, translate, _, verts = frames[f]
        for i, p in enumerate(positions_of_vertices):
            out[i] += w * (np.array([f32(s) for s in scale]) * verts[p][:3] + [f32(t) for t in translate])
    return out

# KVPO: skins are ('single', bytes) or ('group', [intervals], [bytes]); frames
# ('single', name, verts) or ('group', [intervals], [(name, verts)]).
def mdl(path, skins, st, tris, frames, scale=(1, 1, 1), translate=(0, 0, 0), width=4, height=4, flags=0,
        synctype=0, version=6, nverts=None, patch=None, cut=0):
    nverts = len(st) if nverts is None else nverts
    body = b''
    for s in skins:
        if s[0] == 'single': body += struct.pack('<i', 0) + s[1]
        else: body += struct.pack('<ii', 1, len(s[2])) + struct.pack('<%df' % len(s[1]), *s[1]) + b''.join(s[2])
    body += b''.join(struct.pack('<3i', *c) for c in st)
    body += b''.join(struct.pack('<4i', *t) for t in tris)
    def single(name, verts): return b'\0' * 8 + struct.pack('<16s', name.encode()) + b''.join(bytes(v) for v in verts)
    for f in frames:
        if f[0] == 'single': body += struct.pack('<i', 0) + single(f[1], f[2])
        else: body += struct.pack('<ii', 1, len(f[2])) + b'\0' * 8 + struct.pack('<%df' % len(f[1]), *f[1]) + b''.join(single(*s) for s in f[2])
    header = b'KVPO' + struct.pack('<i3f3f16x9i', version, *scale, *translate, len(skins), width, height, nverts,
                                   len(tris), len(frames), synctype, flags, 0)
    data = bytearray(header + body)
    if patch: struct.pack_into('<i', data, *patch)
    if cut: data = data[:-cut]
    write(path, bytes(data))

# KVP3: meshes are (name, shader or None, tris, st, frames of [(x, y, z)] in units);
# tags [frame][tag] = (name, origin, axes 3x3).
def md3(path, meshes, tags, nframes, version=15, meshpatch=None, flags=0):
    framesblob = b''.join(b'\0' * 40 + struct.pack('<16s', ('frame%d' % f).encode()) for f in range(nframes))
    tagsblob = b''
    for per in tags:
        for name, origin, axes in per:
            tagsblob += struct.pack('<64s3f9f', name.encode(), *origin, *np.ravel(axes))
    meshblobs = []
    for m, (name, shader, tris, st, frames) in enumerate(meshes):
        nv = len(st)
        triblob = b''.join(struct.pack('<3i', *t) for t in tris)
        shaderblob = struct.pack('<64si', shader.encode(), 0) if shader is not None else b''
        stblob = b''.join(struct.pack('<2f', *c) for c in st)
        vblob = b''.join(struct.pack('<3h2B', *[round(c * 64) for c in v], 0, 0) for fr in frames for v in fr)
        o_tris = 108; o_shaders = o_tris + len(triblob); o_st = o_shaders + len(shaderblob)
        o_verts = o_st + len(stblob); o_end = o_verts + len(vblob)
        head = bytearray(b'KVP3' + struct.pack('<64si', name.encode(), 0) + struct.pack('<9i', len(frames), 1 if shader is not None else 0, nv, len(tris), o_tris, o_shaders, o_st, o_verts, o_end))
        if meshpatch and meshpatch[0] == m: struct.pack_into(meshpatch[1], head, meshpatch[2], meshpatch[3])
        meshblobs.append(bytes(head) + triblob + shaderblob + stblob + vblob)
    o_frames = 108; o_tags = o_frames + len(framesblob); o_meshes = o_tags + len(tagsblob)
    o_end = o_meshes + sum(len(b) for b in meshblobs)
    ntags = len(tags[0]) if tags else 0
    header = b'KVP3' + struct.pack('<i64si5i3i', version, b'', flags, nframes, ntags, len(meshes), 0, o_frames, o_tags, o_meshes, o_end)
    write(path, header + framesblob + tagsblob + b''.join(meshblobs))
)PY";

// Parses each output line as a key, a space and numbers, the form that show prints. A failed
// script is reported without stopping the test; its keys are then absent, so want["blend"] is an
// empty list and ExpectPose fails on the size. Scripts that only write files ignore the result.
std::map<std::string, std::vector<double>> Oracle(const std::string& script) {
  bool ok = false;
  std::string text = RunPython(std::string(kAliasWriters) + script, &ok);
  EXPECT_TRUE(ok) << script;
  std::map<std::string, std::vector<double>> values;
  for (const std::string& line : SplitLines(text)) {
    // A line without a space becomes a key with an empty list: substr with npos takes the whole
    // line.
    size_t space = line.find(' ');
    values[line.substr(0, space)] = ParseNumbers(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return values;
}

class AliasModels : public ::testing::Test {
 protected:
  // Gives each test an empty directory and an empty model cache. The directory comes first because
  // the file system is then started on it, and the model system needs that file system.
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("alias_models");
    static bool started = false;
    FsTestStart({"-nohome"});
    // The model system is initialised once per process, while the file system is restarted for
    // each test.
    if (!started) {
      started = true;
      host_videostarted = true;
      Mod_InitModels();
    }
    // The order matters: with the marks cleared first, the unload can drop every model that an
    // earlier test loaded.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Returns a model even for a broken file, since a refusal shows in the console text and in a
  // null PoseVertices, not in the return value here.
  Model* Load(const char* name) { return Mod_LoadModel(name, 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

// Fills the blend from the front and leaves the rest at weight zero. The array must have
// MAX_FRAMEBLENDS elements, since all of them are cleared, and the list must not be longer than
// that.
void Blend(FrameBlend* blend, std::initializer_list<std::pair<int, float>> entries) {
  memset(blend, 0, sizeof(FrameBlend) * MAX_FRAMEBLENDS);
  int i = 0;
  for (auto [frame, lerp] : entries) blend[i++] = {frame, lerp};
}

// Poses the whole model and compares every coordinate with the Python result, x, y, z for each
// vertex in mesh order. The model must have loaded: PoseVertices is called without a null check.
void ExpectPose(Model* model, std::initializer_list<std::pair<int, float>> entries, const std::vector<double>& want,
                const char* what) {
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, entries);
  std::vector<float> positions(static_cast<size_t>(model->vertex_count) * 3);
  model->PoseVertices(model, blend, nullptr, positions.data(), nullptr, nullptr, nullptr);
  // Guards the indexing below. An assertion in a helper leaves only the helper, so the calling
  // test goes on.
  ASSERT_EQ(want.size(), positions.size()) << what;
  // The loader works in floats and numpy in doubles, hence a tolerance instead of equality.
  for (size_t i = 0; i < positions.size(); i++) EXPECT_NEAR(positions[i], want[i], 1e-4) << what << " " << i;
}

TEST_F(AliasModels, Kvp2LoadsWeldsAndBlendsAsNumpy) {
  // Traced for vertex 0: frame 0 gives (2, 4, 6) * (0.5, 1, 2) + (-4, 0, 1) = (-3, 4, 13), frame 1
  // gives (2, 6, 6), and a quarter of the first plus three quarters of the second is (0.75, 5.5,
  // 7.75).
  auto want = Oracle(R"PY(
frames = [((0.5, 1, 2), (-4, 0, 1), 'stand1', [(2, 4, 6, 1), (10, 0, 0, 2), (0, 8, 0, 3)]),
          ((0.25, 1, 1), (0, 2, 0), 'stand2', [(8, 4, 6, 1), (10, 10, 0, 2), (0, 8, 16, 3)])]
md2('kv1/models/two.md2', frames, [((0, 1, 2), (0, 1, 2))], [(0, 0), (32, 0), (0, 16)], skins=['models/two_skin'])
show('blend', md2_pose(frames, [0, 1, 2], [(0, 0.25), (1, 0.75)]))
# A position index past the count, a texture coordinate at the skin width.
md2('kv1/models/bad.md2', frames, [((0, 7, 2), (0, 1, 9))], [(0, 0), (64, 0), (0, 16)])
# Welding: (0, 0) and (2, 2) are shared; (0, 1) is a second vertex at position 0;
# (256, 0) shares the chain of (0, 0) and stays its own vertex.
weld = [((1, 1, 1), (0, 0, 0), 'w', [(p % 200, 0, 0, 0) for p in range(257)])]
md2('kv1/models/weld.md2', weld, [((0, 1, 2), (0, 1, 2)), ((0, 2, 256), (1, 2, 0))], [(0, 0), (1, 0), (2, 0)])
)PY");
  ConsoleCapture out;
  Model* model = Load("models/two.md2");
  // The skin image is never written. The comparison is with the whole text, so this one warning is
  // all that the load may print, and the model must still be usable.
  EXPECT_EQ(out.Text(), "^1models/two.md2:^7 could not load texture ^3\"models/two_skin\"\n");
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "MD2");
  EXPECT_EQ(model->type, MODEL_ALIAS);
  EXPECT_EQ(model->sync_type, 1);
  EXPECT_EQ(model->PoseVertices, Mod_BlendVertexFramesKVPO);
  EXPECT_EQ(model->TraceMovingLine, Mod_Alias_TraceLine) << "two frames: animated";
  EXPECT_EQ(model->is_animated, 1);
  EXPECT_EQ(model->vertex_count, 3);
  EXPECT_EQ(model->triangle_count, 1);
  EXPECT_EQ(model->pose_count, 2);
  // Asserted because frame_scenes[1] is read next. Each ungrouped frame becomes a scene of its
  // own, at 10 frames per second.
  ASSERT_EQ(model->frame_count, 2);
  EXPECT_STREQ(model->frame_scenes[1].name, "stand2");
  EXPECT_FLOAT_EQ(model->frame_scenes[1].framerate, 10);
  EXPECT_EQ(model->skin_count, 1);
  EXPECT_STREQ(model->textures[0].name, "models/two_skin");
  EXPECT_EQ(model->surfaces[0].texture, &model->textures[0]);
  EXPECT_FLOAT_EQ(model->texcoords[2], 0.5f) << "32 / 64, no half-texel offset";
  EXPECT_FLOAT_EQ(model->texcoords[5], 0.5f) << "16 / 32";
  ExpectPose(model, {{0, 0.25f}, {1, 0.75f}}, want["blend"], "blend 0.25 / 0.75");
  EXPECT_GT(model->radius, 0);

  out.Clear();
  // Bad indices are repaired one by one and the model is kept. Position 7 of 3 and coordinate 9 of
  // 3 become 0, and a coordinate equal to the skin width is already outside, since the valid range
  // ends at 63.
  Model* bad = Load("models/bad.md2");
  EXPECT_EQ(out.Text(),
            "models/bad.md2 has an invalid xyz index (7) on triangle 0, resetting to 0\n"
            "models/bad.md2 has an invalid st index (9) on triangle 0, resetting to 0\n"
            "models/bad.md2 has an invalid skin coordinate (64 0) on vert 1, changing to 0 0\n");
  // Corners are welded by their pair of indices, not by value: coordinate 1 was reset to (0, 0),
  // the same as coordinate 0, yet corner (0, 1) keeps a vertex of its own.
  EXPECT_EQ(bad->vertex_count, 3) << "corners (0, 0), (0, 1) and (2, 0)";
  EXPECT_EQ(bad->elements32[1], 1);
  EXPECT_EQ(bad->skin_count, 1) << "no skins: one placeholder";
  // Even without any skin the model has a texture with a frame, so drawing code finds something to
  // use.
  ASSERT_NE(bad->textures[0].currentskinframe, nullptr);
  EXPECT_EQ(bad->textures[0].currentskinframe, R_Skin_LoadMissing());

  Model* weld = Load("models/weld.md2");
  // The six corners are (0, 0), (1, 1), (2, 2), (0, 1), (2, 2) and (256, 0). The fifth repeats the
  // third, which leaves five vertices, numbered in order of first use.
  EXPECT_EQ(weld->vertex_count, 5);
  const int32_t elements[6] = {0, 1, 2, 3, 2, 4};
  for (int i = 0; i < 6; i++) EXPECT_EQ(weld->elements32[i], elements[i]) << i;
  EXPECT_EQ(weld->is_animated, 0) << "one frame: static";
  // A static model is traced through its BIH, while the two-frame model above got the alias trace.
  EXPECT_EQ(weld->TraceMovingLine, Mod_BIH_TraceLine);
  EXPECT_EQ(weld->ContentsAtPoint, Mod_PointSuperContentsNone);
}

TEST_F(AliasModels, Kvp2BrokenHeadersAreRefused) {
  // Each patch is a byte offset in the header and the value put there: 20 is the skin count, 28
  // the coordinate count, 32 the triangle count, 40 the frame count and 56 the frame offset. The
  // cut file lacks its last vertex, while its header still gives the full length.
  Oracle(R"PY(
fr = [((1, 1, 1), (0, 0, 0), 'a', [(0, 0, 0, 0)] * 3)]
t = [((0, 1, 2), (0, 0, 0))]
md2('kv1/models/v7.md2', fr, t, [(0, 0)], version=7)
md2('kv1/models/notris.md2', fr, t, [(0, 0)], patch=(32, 0))
md2('kv1/models/noframes.md2', fr, t, [(0, 0)], patch=(40, 0))
md2('kv1/models/skins.md2', fr, t, [(0, 0)], patch=(20, 257))
md2('kv1/models/offset.md2', fr, t, [(0, 0)], patch=(56, 100000))
md2('kv1/models/cut.md2', fr, t, [(0, 0)], cut=4)
md2('kv1/models/stcount.md2', fr, t, [(0, 0)], patch=(28, 100000))
md2('kv1/models/nan.md2', [((float('nan'), 1, 1), (0, 0, 0), 'a', [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0)])],
    [((0, 1, 2), (0, 1, 2))], [(0, 0), (1, 0), (0, 1)])
)PY");
  // Pairs a file with the complete text its load prints, so a second message or a different check
  // firing first fails the case.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"v7", "Host_Error: models/v7.md2 has wrong version number (7 should be 8)\n"},
      {"notris", "Host_Error: models/notris.md2 has invalid number of triangles: 0\n"},
      {"noframes", "Host_Error: models/noframes.md2 has invalid number of frames: 0\n"},
      {"skins", "Host_Error: models/skins.md2 has invalid number of skins: 257\n"},
      {"offset", "Host_Error: models/offset.md2 is not a valid model\n"},
      {"cut", "Host_Error: models/cut.md2 is not a valid model\n"},
      {"stcount", "Host_Error: models/stcount.md2 is not a valid model\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each file, so that the text of one case can't reach the next.
    ConsoleCapture out;
    Model* model = Load((std::string("models/") + c.name + ".md2").c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    // A refused model still counts as loaded. The null PoseVertices is what tells it from a good
    // one, so code that poses a model has to look at that pointer.
    EXPECT_TRUE(model->is_loaded) << c.name;
    EXPECT_EQ(model->PoseVertices, nullptr) << c.name;
  }

  // A scale that is not a number loads; its tangent frames pack as zero.
  Model* nan = Load("models/nan.md2");
  // The loop below reads three entries, one for each vertex of frame 0.
  ASSERT_EQ(nan->vertex_count, 3);
  const TexVecVertex* texvecs = static_cast<const TexVecVertex*>(nan->texvec_frames);
  for (int v = 0; v < 3; v++) EXPECT_EQ(texvecs[v].svec[0], 0) << v;
}

TEST_F(AliasModels, KvpoSeamsGroupsSkinsAndPoses) {
  // Traced for mesh vertex 1, file vertex 1: pose 0 gives (1, 1, 2) * (0.5, 1, 2) + (1, -1, 0) =
  // (1.5, 0, 4), pose 2 gives (11.5, 0, 4), and the blend is (9, 0, 4). The seam copy at the end
  // has the same position, as only its texture coordinate differs.
  auto want = Oracle(R"PY(
from PIL import Image
st = [(0, 0, 0), (1, 2, 0), (0, 0, 2), (0, 3, 3), (0, 1, 1)]
tris = [(1, 0, 1, 2), (0, 1, 3, 2)]
v = lambda base: [(base + i, i, 2 * i, i) for i in range(5)]
frames = [('group', [0.2, 0.3], [('run1', v(0)), ('run2', v(10))]), ('single', 'stand', v(20))]
skin = bytes(range(16))
mdl('kv1/models/m.mdl', [('single', skin)], st, tris, frames, scale=(0.5, 1, 2), translate=(1, -1, 0),
    flags=0x7f012303)
Image.new('RGBA', (4, 4), (255, 0, 0, 255)).save('kv1/models/m.mdl_1.png')
def pose(blend):
    out = np.zeros((5, 3))
    keep = [0, 1, 2, 3, 1]  # file vertex of each mesh vertex; the last is the seam copy
    for f, w in blend:
        verts = [v(0), v(10), v(20)][f]
        for i, k in enumerate(keep):
            out[i] += w * (np.array([0.5, 1, 2]) * verts[k][:3] + [1, -1, 0])
    return out
show('blend', pose([(0, 0.25), (2, 0.75)]))
mdl('kv1/models/still.mdl', [('group', [0.005, 1], [skin, skin])], st, tris, [('single', 'only', v(0))])
mdl('kv1/models/v5.mdl', [], st, tris, frames, version=5)
mdl('kv1/models/wide.mdl', [], st, tris, frames, width=70000)
mdl('kv1/models/sync.mdl', [], st, tris, frames, synctype=2)
mdl('kv1/models/novertices.mdl', [], [], tris, [('single', 'a', [])])
mdl('kv1/models/noframes.mdl', [], st, tris, [])
mdl('kv1/models/cut.mdl', [('single', skin)], st, tris, frames, cut=3)
mdl('kv1/models/group0.mdl', [('single', skin)], st, tris, [('group', [], [])])
)PY");
  ConsoleCapture out;
  Model* model = Load("models/m.mdl");
  EXPECT_EQ(out.Text(), "");
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "MDL");
  // 0x7f012303 becomes 0x03012300.
  EXPECT_EQ(model->effect_flags, static_cast<int32_t>((3u << 24) | 0x012300u)) << "low byte on top, top byte lost";
  EXPECT_EQ(model->vertex_count, 5) << "file vertex 4 unused, vertex 1 split at the seam";
  // The front triangle uses file vertices 0, 1, 2. The back one uses 1, 3, 2; vertex 1 is on the
  // seam, so it gets the copy at index 4, while 3 and 2 are not and stay shared.
  const int32_t elements[6] = {0, 1, 2, 4, 3, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(model->elements32[i], elements[i]) << i;
  EXPECT_FLOAT_EQ(model->texcoords[8], model->texcoords[2] + 0.5f) << "the back-side copy";
  // Here a half-texel offset is added, unlike in KVP2: s = 2 on a skin 4 wide gives 2.5 / 4 =
  // 0.625, and the copy at index 4 gets 1.125.
  EXPECT_FLOAT_EQ(model->texcoords[2], 2.5f / 4);
  // Poses and scenes are counted apart: the group has poses 0 and 1, the single frame is pose 2,
  // and together they make two scenes.
  EXPECT_EQ(model->pose_count, 3);
  ASSERT_EQ(model->frame_count, 2);
  // A group takes its name from its first pose and its rate from its first interval: 1 / 0.2 = 5.
  // The second interval, 0.3, has no effect on the rate.
  EXPECT_STREQ(model->frame_scenes[0].name, "run1");
  EXPECT_EQ(model->frame_scenes[0].framecount, 2);
  EXPECT_FLOAT_EQ(model->frame_scenes[0].framerate, 5);
  EXPECT_EQ(model->frame_scenes[1].firstframe, 2);
  EXPECT_EQ(model->is_animated, 1);
  // The blend names poses, not scenes, so 2 is the frame "stand".
  ExpectPose(model, {{0, 0.25f}, {2, 0.75f}}, want["blend"], "fixed scale blend");
  // The embedded skin, then the image file beside the model as a second skin.
  ASSERT_EQ(model->skin_count, 2);
  ASSERT_EQ(model->texture_count, 2);
  EXPECT_STREQ(model->skin_scenes[0].name, "skin 0");
  EXPECT_STREQ(model->textures[0].currentskinframe->basename, "models/m.mdl_0");
  EXPECT_STREQ(model->textures[1].currentskinframe->basename, "models/m.mdl_1");
  EXPECT_EQ(model->textures[1].currentframe, &model->textures[1]);
  EXPECT_EQ(model->skin_scenes[1].firstframe, 1);

  out.Clear();
  // Its one skin is a group of two images. The first interval, 0.005, is too short and becomes
  // 0.1, which gives the rate of 10; the warning prints the value as it was in the file.
  Model* still = Load("models/still.mdl");
  EXPECT_EQ(out.Text(), "models/still.mdl has an invalid interval 0.005000, changing to 0.1\n");
  EXPECT_EQ(still->skin_scenes[0].framecount, 2);
  EXPECT_FLOAT_EQ(still->skin_scenes[0].framerate, 10);
  // In a skin group the name has two numbers, the skin and the image within it.
  EXPECT_STREQ(still->textures[1].currentskinframe->basename, "models/still.mdl_0_1");
  // Only poses count here: two skin images with a single pose leave the model static, so it keeps
  // the BIH trace.
  EXPECT_EQ(still->is_animated, 0);
  EXPECT_EQ(still->TraceMovingLine, Mod_BIH_TraceLine);

  // The range check excludes its upper bound, so a sync type of 2 is refused by "0 - 2". A group
  // without frames is refused as well, since a scene needs at least one pose.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"v5", "Host_Error: models/v5.mdl has wrong version number (5 should be 6)\n"},
      {"wide", "Host_Error: model models/wide.mdl has an invalid ##VALUE (70000 exceeds 0 - 65536)\n"},
      {"sync", "Host_Error: model models/sync.mdl has an invalid ##VALUE (2 exceeds 0 - 2)\n"},
      {"novertices", "Host_Error: models/novertices.mdl has triangles but no vertices\n"},
      {"noframes", "Host_Error: models/noframes.mdl has vertices but no frames\n"},
      {"cut", "Host_Error: models/cut.mdl is not a valid model\n"},
      {"group0", "Host_Error: models/group0.mdl is not a valid model\n"},
  };
  for (const Case& c : cases) {
    // One capture serves the whole test here, so it is emptied before each load.
    out.Clear();
    Model* bad = Load((std::string("models/") + c.name + ".mdl").c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    EXPECT_EQ(bad->PoseVertices, nullptr) << c.name;
  }
}

TEST_F(AliasModels, Kvp3MeshesSkinFilesAndTags) {
  // Traced for the z of each mesh: the head blends 0 and 2 to 1.5, the body -1 and -3 to -2.5. The
  // vertices of both meshes lie one after the other, head first, as the printed list does.
  auto want = Oracle(R"PY(
axes = np.eye(3)
head = ('head', 'textures/head', [(0, 1, 2)], [(0, 0), (1, 0), (0, 1)],
        [[(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, 2), (1, 0, 2), (0, 1, 2)]])
body = ('body', None, [(0, 1, 2)], [(0, 0), (1, 0), (0, 1)],
        [[(0, 0, -1), (2, 0, -1), (0, 2, -1)], [(0, 0, -3), (2, 0, -3), (0, 2, -3)]])
tags = [[('tag_weapon', (1, 2, 3), 2 * axes)], [('tag_weapon', (5, 6, 7), axes)]]
md3('kv1/models/m.md3', [head, body], tags, 2)
write('kv1/models/m.md3_0.skin', b'head,textures/foo\ntag_weapon,tag\nbody,textures/bar\n')
write('kv1/models/m.md3_1.skin', b'replace head textures/baz\n')
verts = lambda f: head[4][f] + body[4][f]
show('blend', 0.25 * np.array(verts(0)) + 0.75 * np.array(verts(1)))
md3('kv1/models/one.md3', [head[:4] + ([head[4][0]],)], [], 1)
md3('kv1/models/neg.md3', [head], [], 2, meshpatch=(0, '<i', 80, -1))
md3('kv1/models/endzero.md3', [head], [], 2, meshpatch=(0, '<i', 104, 0))
md3('kv1/models/magic.md3', [head], [], 2, meshpatch=(0, '4s', 0, b'KVPX'))
md3('kv1/models/nframes.md3', [head], [], 2, meshpatch=(0, '<i', 72, 1))
md3('kv1/models/v14.md3', [head], [], 2, version=14)
md3('kv1/models/hollow.md3', [head, ('empty', None, [(0, 0, 0)], [], [[], []])], [], 2)
md3('kv1/models/frameless.md3', [head[:4] + ([],)], [], 0)
md3('kv1/models/farindex.md3', [head[:2] + ([(0, 1, 5)],) + head[3:]], [], 2)
)PY");
  ConsoleCapture out;
  Model* model = Load("models/m.md3");
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "MD3");
  EXPECT_EQ(model->PoseVertices, Mod_BlendVertexFramesKVP3);
  EXPECT_EQ(model->surface_count, 2);
  EXPECT_EQ(model->vertex_count, 6);
  // Indices in the file count from each mesh's own first vertex. The loader adds the number of
  // vertices before it, here 3, to make one index list for the whole model.
  EXPECT_EQ(model->elements32[3], 3) << "the second mesh's index 0 follows the first mesh's vertices";
  EXPECT_EQ(model->surfaces[1].first_vertex, 3);
  EXPECT_EQ(model->surfaces[1].first_triangle, 1);
  ExpectPose(model, {{0, 0.25f}, {1, 0.75f}}, want["blend"], "two meshes");
  // Two skin files over two meshes: four textures, skin-major.
  EXPECT_EQ(model->skin_count, 2);
  // A texture is found at skin * 2 + mesh, so entry 2 is the head in skin 1 and entry 3 the body
  // in skin 1. The tag line in the first file adds no texture.
  EXPECT_EQ(model->textures_per_skin, 2);
  ASSERT_EQ(model->texture_count, 4);
  EXPECT_STREQ(model->textures[0].name, "textures/foo");
  EXPECT_STREQ(model->textures[1].name, "textures/bar");
  // Both forms of line, "head,image" and "replace head image", set a mesh's texture.
  EXPECT_STREQ(model->textures[2].name, "textures/baz");
  EXPECT_EQ(model->textures[3].basematerialflags, 0x4200u) << "the body is not named in skin 1";
  EXPECT_EQ(model->textures[3].currentmaterialflags, 0x4200u);

  // Tags: the file's origin is the translation; frames blend.
  EXPECT_EQ(model->tag_count, 1);
  // The search ignores case and counts from 1, which leaves 0 free to mean that no such tag
  // exists.
  EXPECT_EQ(Mod_Alias_FindTagByName(model, 0, "TAG_weapon"), 1);
  EXPECT_EQ(Mod_Alias_FindTagByName(model, 0, "tag_head"), 0);
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{0, 1}});
  Matrix4 m;
  // Takes the tag's index from 0, so this is the tag that the search above called 1.
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, 0, &m), TAG_OK);
  EXPECT_FLOAT_EQ(m.m[0][3], 1);
  EXPECT_FLOAT_EQ(m.m[1][3], 2);
  EXPECT_FLOAT_EQ(m.m[2][3], 3);
  EXPECT_FLOAT_EQ(m.m[0][0], 2) << "the tag's scale is kept by default";
  // The setting is read when the matrix is built, so the loaded model needs no reload. It is
  // global, and goes back to 1 before the next matrix is asked for.
  Cvar_Set("mod_alias_supporttagscale", "0");
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, 0, &m), TAG_OK);
  Cvar_Set("mod_alias_supporttagscale", "1");
  EXPECT_FLOAT_EQ(m.m[0][0], 1) << "and normalised away on request";
  Blend(blend, {{0, 0.5f}, {1, 0.5f}});
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, 0, &m), TAG_OK);
  // Halfway between the origins' z of 3 and 7.
  EXPECT_FLOAT_EQ(m.m[2][3], 5);
  EXPECT_EQ(model->is_animated, 1);

  Model* one = Load("models/one.md3");
  EXPECT_EQ(one->is_animated, 0);
  EXPECT_EQ(one->TraceMovingLine, Mod_BIH_TraceLine);
  EXPECT_EQ(one->skin_count, 1);
  EXPECT_STREQ(one->textures[0].name, "textures/head") << "no skin files: the mesh's own shader";

  out.Clear();
  // Index 5 in a mesh of 3 vertices is repaired to 0 and reported, not refused. The text is
  // searched instead of compared, as other lines may stand around this one.
  Model* far = Load("models/farindex.md3");
  EXPECT_NE(out.Text().find("Mod_ValidateElements: out of bounds elements detected"), std::string::npos);
  EXPECT_EQ(far->elements32[2], 0);

  // Offsets in the mesh patches count from the start of the mesh header: 72 is the frame count, 80
  // the vertex count and 104 the size of the mesh, by which the next mesh is found. Meshes are
  // numbered from 0 in the messages, so in the hollow file the second one, mesh 1, is at fault.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"neg", "Host_Error: Mod_KVP3_Load: models/neg.md3: mesh 0 has a negative count or a bad size\n"},
      {"endzero", "Host_Error: Mod_KVP3_Load: models/endzero.md3: mesh 0 has a negative count or a bad size\n"},
      {"magic", "Host_Error: Mod_KVP3_Load: invalid mesh identifier (not KVP3)\n"},
      {"nframes", "Host_Error: Mod_KVP3_Load: mesh numframes differs from header\n"},
      {"v14", "Host_Error: models/v14.md3 has wrong version number (14 should be 15)\n"},
      {"hollow", "Host_Error: Mod_KVP3_Load: models/hollow.md3: mesh 1 has triangles but no vertices\n"},
      {"frameless", "Host_Error: Mod_KVP3_Load: models/frameless.md3 has no frames\n"},
  };
  for (const Case& c : cases) {
    out.Clear();
    Model* bad = Load((std::string("models/") + c.name + ".md3").c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    EXPECT_EQ(bad->PoseVertices, nullptr) << c.name;
  }
}

TEST_F(AliasModels, SkinFileLinesAreParsedOrReported) {
  // Lines are numbered from 0 and blank ones count, which is why the bad replace command is on
  // line #3. The tag line before it is accepted without a word, and the last line is parsed
  // although no line end follows it.
  Oracle(R"PY(
head = ('head', 'textures/head', [(0, 1, 2)], [(0, 0), (1, 0), (0, 1)], [[(0, 0, 0), (1, 0, 0), (0, 1, 0)]])
md3('kv1/models/s.md3', [head], [], 1)
write('kv1/models/s.md3_0.skin', b'head textures/foo\n')
write('kv1/models/s.md3_1.skin',
      b'head,textures/foo\n\ntag_weapon,whatever\nreplace head\na b c d e f g h i j k\nlonely')
md3('kv1/models/gap.md3', [head], [], 1)
write('kv1/models/gap.md3_1.skin', b'head,textures/foo\n')
md3('kv1/models/nasty.md3', [head], [], 1)
write('kv1/models/nasty.md3_0.skin', b'head,../../secret\n')
)PY");
  ConsoleCapture out;
  Model* model = Load("models/s.md3");
  // Three of the four parsing errors end in this text; the one for too many statements does not.
  const char* const doc = "see documentation in NF_GFX_SKINFILES extension in nfextensions.mc\n";
  // A bad line costs only itself: the first line of the second file still sets its texture. That
  // image is missing, and its warning comes last, so the skin files are read in full before any
  // texture is loaded.
  EXPECT_EQ(out.Text(),
            std::string("Mod_LoadSkinFiles: parsing error in file \"models/s.md3_0.skin\" on line #0: does not look "
                        "like tag or mesh definition, or replace command, ") + doc +
                "Mod_LoadSkinFiles: parsing error in file \"models/s.md3_1.skin\" on line #3: wrong number of "
                "parameters to command \"replace\", " + doc +
                "Mod_LoadSkinFiles: parsing error in file \"models/s.md3_1.skin\" on line #4: line with too many "
                "statements, skipping\n"
                "Mod_LoadSkinFiles: parsing error in file \"models/s.md3_1.skin\" on line #5: does not look like "
                "tag or mesh definition, or replace command, " + doc +
                "^1models/s.md3:^7 could not load texture ^3\"textures/foo\"\n");
  ASSERT_EQ(model->skin_count, 2);
  // Both files make a skin, even the first, whose only line was rejected; its mesh gets the same
  // flags as one that a skin file leaves out.
  EXPECT_EQ(model->textures[0].basematerialflags, 0x4200u) << "skin 0 names no mesh";
  EXPECT_STREQ(model->textures[1].name, "textures/foo");

  // The numbering must start at 0. The file ending in _1 is present but never reached, so the
  // mesh's own shader name is used.
  Model* gap = Load("models/gap.md3");
  EXPECT_EQ(gap->skin_count, 1) << "without a _0 file no skin file is read";
  EXPECT_STREQ(gap->textures[0].name, "textures/head");

  out.Clear();
  Model* nasty = Load("models/nasty.md3");
  // The name with ".." is turned down before any attempt to load it, so there is no "could not
  // load" line after this one. The texture falls back to the placeholder and the model remains
  // usable.
  EXPECT_EQ(out.Text(), "models/nasty.md3: refusing image name \"../../secret\"\n");
  ASSERT_NE(nasty->textures[0].currentskinframe, nullptr);
  EXPECT_EQ(nasty->textures[0].currentskinframe, R_Skin_LoadMissing());
}

TEST_F(AliasModels, FrameGroupsFileRegroupsTheFrames) {
  // Each line of the group file has a first frame, a count, a rate and a loop flag. The second
  // line asks for 5 frames from frame 10, but only 10 and 11 exist, so its count is cut to 2; the
  // rate and flag it omits become 20 and 1.
  Oracle(R"PY(
frames = [((1, 1, 1), (0, 0, 0), 'f%d' % i, [(i, 0, 0, 0), (0, i, 0, 0), (0, 0, i, 0)]) for i in range(12)]
md2('kv1/models/twelve.md2', frames, [((0, 1, 2), (0, 0, 0))], [(0, 0)])
write('kv1/models/twelve.md2.framegroups', b'0 10 15 1\n10 5\n')
)PY");
  Model* model = Load("models/twelve.md2");
  // Regrouping replaces the twelve scenes with two and leaves the poses alone, so pose numbers
  // stay valid in a blend.
  ASSERT_EQ(model->pose_count, 12);
  ASSERT_EQ(model->frame_count, 2);
  // The names are made from the group's number, since the file gives none.
  struct Want {
    const char* name;
    int first, count, loop;
    float rate;
  } want[] = {{"groupified_0_anim", 0, 10, 1, 15}, {"groupified_1_anim", 10, 2, 1, 20}};
  for (int i = 0; i < 2; i++) {
    const AnimScene& scene = model->frame_scenes[i];
    EXPECT_STREQ(scene.name, want[i].name);
    EXPECT_EQ(scene.firstframe, want[i].first) << i;
    EXPECT_EQ(scene.framecount, want[i].count) << i;
    EXPECT_EQ(scene.loop, want[i].loop) << i;
    EXPECT_FLOAT_EQ(scene.framerate, want[i].rate) << i;
  }
  // Durations as the frame-group builtins compute them: frames over rate.
  EXPECT_FLOAT_EQ(model->frame_scenes[0].framecount / model->frame_scenes[0].framerate, 10.0f / 15);
  // The shortened count is what matters: 2 frames at 20 per second last 0.1 seconds, where the 5
  // asked for would give 0.25.
  EXPECT_FLOAT_EQ(model->frame_scenes[1].framecount / model->frame_scenes[1].framerate, 0.1f);
}

}  // namespace
