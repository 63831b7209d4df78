// The INTERMORVOMODEL loader over files that Python writes with struct:
// a two-bone model loads through the model cache and its bone matrices and
// skinned vertices match numpy's; variants cover the pose channels, names,
// bounds and static models; broken files are refused with a message.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "host/fs_test_support.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

namespace {

// imm(path, **changes) writes a model and returns numpy's view of it.
const char* const kImmWriter = R"PY(
import struct, math, os
import numpy as np

def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]

def quat_matrix(t, q):
    x, y, z = q
    r = 1 - x * x - y * y - z * z
    w = -math.sqrt(r) if r > 0 else 0.0
    m = np.eye(4)
    m[:3, :3] = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                 [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                 [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    m[:3, 3] = t
    return m

BASE = dict(
    joints=[('root', -1, (0, 0, 0), (0, 0, 0)), ('arm', 0, (1, 0, 0), (0, 0, 0.38268343))],
    poses=[(0x3f, [-4, -4, -4, -1, -1, -1], [8 / 65535] * 3 + [2 / 65535] * 3)] * 2,
    frames=[[(0, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0.38268343)],
            [(0, 0, 2, 0, 0, 0.2), (1, 0.5, 0, 0.1, 0.2, 0.7)],
            [(0.5, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, -0.5)]],
    anims=[('idle', 0, 2, 10.0, 1), ('wave', 2, 1, 5.0, 0)],
    positions=[(0, 0, 0), (1, 0, 0), (2, 0, 0), (1, 1, 0)],
    texcoords=[(0, 0), (1, 0), (0, 1), (1, 1)],
    normals=[(0, 0, 1)] * 4,
    bi=[(0, 0, 0, 0), (0, 0, 0, 0), (1, 0, 0, 0), (0, 1, 0, 0)],
    bw=[(255, 0, 0, 0), (255, 0, 0, 0), (255, 0, 0, 0), (128, 127, 0, 0)],
    tris=[(0, 1, 2), (1, 3, 2)],
    meshes=[('body', 'skin/body', 0, 4, 0, 2)],
    bounds=None, text=True, version=0, magic=b'INTERMORVOMODEL\0', posecount=None, drop_array=None,
    cut=0, patch=None)

def imm(path, **changes):
    o = dict(BASE); o.update(changes)
    names = [j[0] for j in o['joints']] + [a[0] for a in o['anims']] + [m[0] for m in o['meshes']] + [m[1] for m in o['meshes']]
    text, at = b'\0', {}
    for n in names:
        if n not in at: at[n] = len(text); text += n.encode() + b'\0'
    name = (lambda n: at[n]) if o['text'] else (lambda n: 0)
    body, offsets = b'', {}
    def put(key, data):
        nonlocal body
        offsets[key] = 124 + len(body) if data else 0
        body += data
    put('text', text if o['text'] else b'')
    put('meshes', b''.join(struct.pack('<6I', name(m[0]), name(m[1]), *m[2:]) for m in o['meshes']))
    arrays = [(0, 7, 3, b''.join(struct.pack('<3f', *p) for p in o['positions'])),
              (1, 7, 2, b''.join(struct.pack('<2f', *p) for p in o['texcoords'])),
              (2, 7, 3, b''.join(struct.pack('<3f', *p) for p in o['normals'])),
              (4, 1, 4, b''.join(bytes(b) for b in o['bi'])),
              (5, 1, 4, b''.join(bytes(b) for b in o['bw']))]
    arrays = [a for a in arrays if a[0] != o['drop_array']]
    data_at = 124 + len(body) + 20 * len(arrays)
    records, blob = b'', b''
    for kind, fmt, size, data in arrays:
        records += struct.pack('<5I', kind, 0, fmt, size, data_at + len(blob))
        blob += data
    put('vertexarrays', records); body += blob
    put('triangles', b''.join(struct.pack('<3I', *t) for t in o['tris']))
    put('joints', b''.join(struct.pack('<Ii3f3f', name(j[0]), j[1], *j[2], *j[3]) for j in o['joints']))
    put('poses', b''.join(struct.pack('<iI6f6f', -1, p[0], *p[1], *p[2]) for p in o['poses']))
    put('anims', b''.join(struct.pack('<3IfI', name(a[0]), a[1], a[2], a[3], a[4]) for a in o['anims']))
    frames, decoded = b'', []
    for frame in o['frames']:
        dec = []
        for (mask, off, scale), target in zip(o['poses'], frame):
            values = []
            for c in range(6):
                v = f32(off[c])
                if mask >> c & 1:
                    u = max(0, min(65535, round((target[c] - f32(off[c])) / f32(scale[c]))))
                    frames += struct.pack('<H', u)
                    v += f32(scale[c]) * u
                values.append(v)
            dec.append(values)
        decoded.append(dec)
    put('frames', frames)
    put('bounds', b''.join(struct.pack('<8f', *b) for b in o['bounds']) if o['bounds'] else b'')
    n = len(o['joints'])
    header = o['magic'] + struct.pack('<27I', o['version'], 124 + len(body), 0, len(text) if o['text'] else 0,
        offsets['text'], len(o['meshes']), offsets['meshes'], len(arrays), len(o['positions']),
        offsets['vertexarrays'], len(o['tris']), offsets['triangles'], 0, n, offsets['joints'],
        o['posecount'] if o['posecount'] is not None else len(o['poses']), offsets['poses'], len(o['anims']),
        offsets['anims'], len(o['frames']), 6, offsets['frames'], offsets['bounds'], 0, 0, 0, 0)
    data = bytearray(header + body)
    if o['patch']: struct.pack_into('<I', data, *o['patch'])
    if o['cut']: data = data[:-o['cut']]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(bytes(data))
    return o, decoded

def local(d): return quat_matrix(d[:3], d[3:])

def bones_for(o, decoded, blend):
    # Bone queries: each frame's chained matrices, blended.
    out = []
    for b in range(len(o['joints'])):
        total = np.zeros((4, 4))
        for f, w in blend:
            m = local(decoded[f][b]); p = o['joints'][b][1]
            while p >= 0:
                m = local(decoded[f][p]) @ m; p = o['joints'][p][1]
            total += w * m
        out.append(total)
    return out

def skin(o, decoded, blend, relative=None):
    absolute, skinning = [], []
    for b, (_, parent, t, q) in enumerate(o['joints']):
        if relative is not None:
            m = relative[b]
        else:
            m = sum(w * local(decoded[f][b]) for f, w in blend)
            for r in range(3):
                n = np.linalg.norm(m[r, :3])
                if n: m[r, :3] /= n
            m[3] = [0, 0, 0, 1]
        a = absolute[parent] @ m if parent >= 0 else m
        absolute.append(a)
        skinning.append(a @ np.linalg.inv(quat_matrix(t, q)))
    out = []
    for p, idx, w in zip(o['positions'], o['bi'], o['bw']):
        m = w[0] / 255 * skinning[idx[0]]
        for k in range(1, 4):
            if w[k] == 0: break
            m = m + w[k] / 255 * skinning[idx[k]]
        out += list((m @ np.array([*p, 1]))[:3])
    return out

def show(key, values): print(key, ' '.join(repr(float(v)) for v in np.ravel(values)))
)PY";

std::map<std::string, std::vector<double>> Oracle(const std::string& script) {
  bool ok = false;
  std::string text = RunPython(std::string(kImmWriter) + script, &ok);
  EXPECT_TRUE(ok) << script;
  std::map<std::string, std::vector<double>> values;
  for (const std::string& line : SplitLines(text)) {
    size_t space = line.find(' ');
    values[line.substr(0, space)] = ParseNumbers(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return values;
}

class Intermorvo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("intermorvo");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
    } else {
      FsTestStart({"-nohome"});
    }
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  Model* Load(const char* name) { return Mod_LoadModel(name, 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

void Blend(FrameBlend* blend, std::initializer_list<std::pair<int, float>> entries) {
  memset(blend, 0, sizeof(FrameBlend) * MAX_FRAMEBLENDS);
  int i = 0;
  for (auto [frame, lerp] : entries) blend[i++] = {frame, lerp};
}

void ExpectMatrix(const Matrix4& got, const std::vector<double>& want, size_t at, double tolerance,
                  const std::string& what) {
  ASSERT_LE(at + 16, want.size()) << what;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_NEAR(got.m[r][c], want[at + r * 4 + c], tolerance) << what << " " << r << c;
}

TEST_F(Intermorvo, TwoBoneModelLoadsAndPosesAsNumpyComputes) {
  auto want = Oracle(R"PY(
o, d = imm('kv1/models/two.imm')
show('bones1', bones_for(o, d, [(1, 1.0)]))
show('bonesblend', bones_for(o, d, [(0, 0.25), (1, 0.75)]))
show('skinblend', skin(o, d, [(0, 0.25), (1, 0.75)]))
relative = [np.eye(4), np.eye(4)]
relative[0][:3, 3] = (0, 0, 5)
show('skinskeleton', skin(o, d, None, relative))
)PY");
  ConsoleCapture out;
  Model* model = Load("models/two.imm");
  EXPECT_EQ(out.Text(), "^1models/two.imm:^7 could not load texture ^3\"skin/body\"\n")
      << "the mesh's material is its default shader";
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "IMM");
  EXPECT_EQ(model->type, MODEL_ALIAS);
  EXPECT_EQ(model->sync_type, 1);
  EXPECT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_EQ(model->TraceMovingLine, Mod_Alias_TraceLine);
  EXPECT_EQ(model->is_animated, 1);
  EXPECT_EQ(model->bone_count, 2);
  EXPECT_EQ(model->pose_count, 3);
  EXPECT_EQ(model->frame_count, 2) << "one per frame scene";
  EXPECT_EQ(model->vertex_count, 4);
  EXPECT_EQ(model->triangle_count, 2);
  EXPECT_EQ(model->surface_count, 1);
  EXPECT_EQ(model->surfaces[0].triangle_count, 2);
  EXPECT_NE(model->elements16, nullptr);
  const AnimScene& wave = model->frame_scenes[1];
  EXPECT_STREQ(wave.name, "wave");
  EXPECT_EQ(wave.firstframe, 2);
  EXPECT_EQ(wave.framecount, 1);
  EXPECT_EQ(wave.loop, 0);
  EXPECT_FLOAT_EQ(wave.framerate, 5);
  EXPECT_EQ(model->skin_count, 1);
  EXPECT_FLOAT_EQ(model->skin_scenes[0].framerate, 10);
  ASSERT_EQ(model->texture_count, 1);
  EXPECT_STREQ(model->textures[0].name, "skin/body");
  EXPECT_EQ(model->surfaces[0].texture, &model->textures[0]);
  const BoneInfo* bones = static_cast<const BoneInfo*>(model->bones);
  EXPECT_STREQ(bones[1].name, "arm");
  EXPECT_EQ(bones[1].parent, 0);
  EXPECT_FLOAT_EQ(model->pose_scale, 4.0f / 32767) << "offset -4 plus 8 / 65535 x 65535";
  // Vertex 2 uses the arm directly; vertex 3 shares 128 / 127 between both.
  EXPECT_EQ(model->vertex_blend_index[0], 0);
  EXPECT_EQ(model->vertex_blend_index[2], 1);
  EXPECT_EQ(model->vertex_blend_index[3], 2);
  ASSERT_EQ(model->blend_count, 1);
  const BlendWeights& shared = static_cast<const BlendWeights*>(model->blend_table)[0];
  EXPECT_EQ(shared.index[1], 1);
  EXPECT_EQ(shared.influence[0], 128);
  EXPECT_EQ(shared.influence[1], 127);
  // Bounds come from the poses when the file has none.
  EXPECT_GT(model->radius, 1.9f);
  EXPECT_NE(model->box_maxs[0], 16);

  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  for (int b = 0; b < 2; b++) {
    Matrix4 m;
    ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, b, &m), TAG_OK);
    ExpectMatrix(m, want["bones1"], b * 16, 2e-3, "bone at frame 1");
  }
  Blend(blend, {{0, 0.25f}, {1, 0.75f}});
  for (int b = 0; b < 2; b++) {
    Matrix4 m;
    ASSERT_EQ(Mod_Alias_TagMatrixForBlend(model, blend, nullptr, b, &m), TAG_OK);
    ExpectMatrix(m, want["bonesblend"], b * 16, 2e-3, "blended bone");
  }
  float positions[12];
  Mod_SkinVerticesFromBones(model, blend, nullptr, positions, nullptr, nullptr, nullptr);
  ASSERT_EQ(want["skinblend"].size(), 12u);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinblend"][i], 2e-3) << "blended skin " << i;

  // A skeleton made for the model poses it; one of a smaller model does not.
  Matrix4 relative[2];
  Matrix4_CreateTranslate(&relative[0], 0, 0, 5);
  Matrix4_CreateIdentity(&relative[1]);
  Skeleton own = {model, relative};
  Mod_SkinVerticesFromBones(model, blend, &own, positions, nullptr, nullptr, nullptr);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinskeleton"][i], 1e-4) << "skeleton " << i;
  Model smaller = {};
  smaller.bone_count = 1;
  smaller.bones = model->bones;
  Skeleton foreign = {&smaller, relative};
  Mod_SkinVerticesFromBones(model, blend, &foreign, positions, nullptr, nullptr, nullptr);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(positions[i], want["skinblend"][i], 2e-3) << "foreign skeleton " << i;

  // Traces follow the pose.
  TraceResult trace;
  const float start[3] = {1.3f, 0.3f, -5}, end[3] = {1.3f, 0.3f, 5};
  Blend(blend, {{0, 1}});
  Mod_Alias_TraceLine(model, blend, nullptr, &trace, end, start, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(trace.fraction, 0.5, 0.01) << "the rest pose lies in z = 0";
}

TEST_F(Intermorvo, VariantsOfChannelsNamesBoundsAndStaticModels) {
  auto want = Oracle(R"PY(
rot = [(0x38, [10, 10, 10, -1, -1, -1], [0.001] * 3 + [2 / 65535] * 3)] + [BASE['poses'][1]]
o, d = imm('kv1/models/rot.imm', poses=rot)
show('rot1', bones_for(o, d, [(1, 1.0)]))
imm('kv1/models/plain.imm', text=False, anims=[('still', 0, 1, 10.0, 0)],
    bounds=[(-1, -2, -3, 4, 5, 6, 7, 8), (-9, 0, 0, 1, 1, 10, 2, 11), (0, 0, 0, 0, 0, 0, 0, 0)])
)PY");
  Model* rot = Load("models/rot.imm");
  ASSERT_EQ(rot->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_FLOAT_EQ(rot->pose_scale, static_cast<float>((10 + 0.001f * 65535.0) / 32767));
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{1, 1}});
  Matrix4 m;
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(rot, blend, nullptr, 0, &m), TAG_OK);
  EXPECT_NEAR(m.m[0][3], 10, 5e-3) << "the translation stays at its offsets";
  ExpectMatrix(m, want["rot1"], 0, 5e-3, "rotation-only root");
  ASSERT_EQ(Mod_Alias_TagMatrixForBlend(rot, blend, nullptr, 1, &m), TAG_OK);
  ExpectMatrix(m, want["rot1"], 16, 5e-3, "arm below it");

  Model* plain = Load("models/plain.imm");
  ASSERT_EQ(plain->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_STREQ(static_cast<const BoneInfo*>(plain->bones)[0].name, "");
  EXPECT_STREQ(plain->frame_scenes[0].name, "");
  EXPECT_EQ(Mod_Alias_FindTagByName(plain, 0, "root"), 0);
  EXPECT_EQ(plain->is_animated, 0) << "one scene of one frame";
  EXPECT_EQ(plain->TraceMovingLine, Mod_BIH_TraceLine) << "static: traced through its collision tree";
  const float mins[3] = {-9, -2, -3}, maxs[3] = {4, 5, 10};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(plain->box_mins[c], mins[c]);
    EXPECT_EQ(plain->box_maxs[c], maxs[c]);
    EXPECT_EQ(plain->rotated_box_maxs[c], 11);
  }
  EXPECT_EQ(plain->yaw_box_mins[0], -7);
  EXPECT_EQ(plain->yaw_box_maxs[2], 10);
  EXPECT_EQ(plain->radius_squared, 121);
}

TEST_F(Intermorvo, BrokenFilesAreRefusedWithAMessage) {
  Oracle(R"PY(
bad = {
  'v1': dict(version=1),
  'notris': dict(tris=[], meshes=[('body', 'skin/body', 0, 4, 0, 0)]),
  'noanims': dict(anims=[]),
  'noweights': dict(drop_array=5),
  'parent': dict(joints=[BASE['joints'][0], ('arm', 1, (1, 0, 0), (0, 0, 0))]),
  'blend': dict(bi=BASE['bi'][:2] + [(2, 0, 0, 0)] + BASE['bi'][3:]),
  'blend2': dict(bi=BASE['bi'][:3] + [(0, 9, 0, 0)]),
  'mesh': dict(meshes=[('body', 'skin/body', 2, 4, 0, 2)]),
  'cut': dict(cut=8),
  'posecount': dict(posecount=1),
  'faroffset': dict(patch=(60, 0xfffffff0)),
  'hugecount': dict(patch=(92, 0x7fffffff)),
  'channelless': dict(poses=[(0, [0] * 6, [0] * 6)] * 2, patch=(92, 1 << 20)),
}
for name, changes in bad.items(): imm('kv1/models/%s.imm' % name, **changes)
imm('kv1/models/element.imm', tris=[(0, 1, 7), (1, 3, 2)])
)PY");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"v1", "Host_Error: Mod_INTERMORVOMODEL_Load: only version 0 models are currently supported (name = models/v1.imm)\n"},
      {"notris", "models/notris.imm has no geometry\n"},
      {"noanims", "models/noanims.imm has no animations\n"},
      {"noweights", "models/noweights.imm is missing vertex array data\n"},
      {"parent", "Host_Error: models/parent.imm bone[1].parent >= 1\n"},
      {"blend", "models/blend.imm: vertex 2 blend index 2 is past the 2 bones\n"},
      {"blend2", "models/blend2.imm: vertex 3 blend index 9 is past the 2 bones\n"},
      {"mesh", "models/mesh.imm: mesh range outside the totals\n"},
      {"cut", "models/cut.imm: frames outside the file\n"},
      {"posecount", "models/posecount.imm: pose count differs from joint count\n"},
      {"faroffset", "models/faroffset.imm: triangles outside the file\n"},
      {"hugecount", "models/hugecount.imm: frames outside the file\n"},
      {"channelless", "models/channelless.imm: too many frames\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    std::string name = std::string("models/") + c.name + ".imm";
    Model* model = Load(name.c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    EXPECT_TRUE(model->is_loaded) << c.name;
    EXPECT_EQ(model->PoseVertices, nullptr) << c.name;
    EXPECT_EQ(model->TraceMovingLine, nullptr) << c.name;
  }

  // An element past the vertices is repaired and the model loads.
  ConsoleCapture out;
  Model* model = Load("models/element.imm");
  EXPECT_NE(out.Text().find("Mod_ValidateElements: out of bounds elements detected"), std::string::npos) << out.Text();
  EXPECT_EQ(model->PoseVertices, Mod_SkinVerticesFromBones);
  EXPECT_EQ(model->elements32[2], 0);

  // Without the magic the loader refuses before reading anything else.
  unsigned char wrong[130] = "INTERMORVOMODEX";
  out.Clear();
  Model scratch = {};
  Mod_INTERMORVOMODEL_Load(&scratch, wrong, wrong + sizeof(wrong));
  EXPECT_EQ(out.Text(), "Host_Error: Mod_INTERMORVOMODEL_Load:  is not an Inter-Morvo Model\n");
}

}  // namespace
