// modeldecompile over models that Python writes: the OBJ and MTL files read
// back by an OBJ parser of the test's own; SMD files, build scripts and a
// frame-groups file of skeletal meshes, read back by Python and by the
// frame-group reader; names from the file that would leave the export
// folder, and writes that fail.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "support/engine_harness.h"

namespace {

// Puts the imports for the model writers and parsers in front of the script and returns what it
// prints. A failed Python assert makes the run fail and shows script and output. The checking
// scripts print "ok" last, so callers also learn that the end was reached.
std::string Python(const std::string& script) {
  bool ok = false;
  std::string text = RunPython(std::string("import sys, os, math\nsys.path.insert(0, '" NF_SOURCE_DIR
                                           "/tests/support')\nfrom nfmodels_skeletal import *\n") + script, &ok);
  EXPECT_TRUE(ok) << script << text;
  return text;
}

class ModelExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("modelexport");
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
  // Runs one line as if typed at the console. The capture lives only for this call, so the result
  // holds nothing from earlier commands.
  std::string Run(const char* line) {
    ConsoleCapture out;
    Cmd_RunLine(line, CmdSource_Console);
    return out.Text();
  }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(ModelExport, ObjMeshWritesObjAndMtlThatParseBack) {
  Python(R"PY(
write('kv1/models/t.obj', b'v 1 2 3\nv 4 5 6\nv 7 8 10\nvt 0.25 0.75\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n')
)PY");
  std::string out = Run("modeldecompile models/t.obj");
  EXPECT_NE(out.find("Wrote models/t_decompiled.obj ("), std::string::npos) << out;
  // The byte count between the two searched pieces is left open.
  EXPECT_NE(out.find(" bytes, 3 vertices, 1 faces, 1 surfaces with 1 distinct textures)\n"), std::string::npos) << out;
  // Written where they were asked for, read back by our own parser: the
  // export's axes turn the engine's (x, z, y) back into the file's (x, y, -z).
  std::string check = Python(R"PY(
o = parse_obj('kv1/models/t_decompiled.obj')
assert o['mtllib'] == 'models/t_decompiled.mtl', o['mtllib']
assert o['v'] == [(1, 2, -3), (4, 5, -6), (7, 8, -10)], o['v']
assert o['vt'] == [(0.25, 0.75), (1, 0), (0, 1)], o['vt']
assert len(o['vn']) == 3 and all(abs(sum(c * c for c in n) - 1) < 1e-4 for n in o['vn'])
assert o['faces'] == [('models/t.obj', [(0, 0, 0), (2, 2, 2), (1, 1, 1)])], o['faces']
mtl = [l.split() for l in open('kv1/models/t_decompiled.mtl') if l.strip()]
assert ['newmtl', 'models/t.obj'] in mtl and ['map_Kd', 'models/t.obj.tga'] in mtl, mtl
assert not os.path.exists('kv1/models/t_decompiled'), 'no skeleton, no SMD files'
print('ok')
)PY");
  // Vertex 1 2 3 comes back as 1 2 -3. Negating one axis mirrors the mesh and turns its triangles
  // round, and the face comes back with its corners in the order 0, 2, 1. The source has no
  // normals, so the unit normals checked here were made by the engine.
  EXPECT_EQ(check, "ok\n");

  EXPECT_EQ(Run("modeldecompile"), "usage: modeldecompile <filename>\n");
  // Loading a missing file still yields a record, but one without a type, and the command reports
  // that as empty.
  EXPECT_EQ(Run("modeldecompile models/none.obj"), "Empty model (or sprite)\n");
}

TEST_F(ModelExport, SkeletalModelWritesSmdScriptsAndFrameGroups) {
  // Frame 1 turns the arm by 60 degrees about z; "../x" is a group name in the file.
  std::string want = Python(R"PY(
q = math.sin(math.radians(30))
frames = [[(0, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0)], [(0, 0, 0.5, 0, 0, 0), (1, 0.5, 0, 0, 0, q)],
          [(0, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0)], [(0, 0, 1, 0, 0, 0), (1, 0, 0, 0, 0, 0)],
          [(0, 0, 2, 0, 0, 0), (1, 0, 0, 0, 0, 0)]]
d = imm('kv1/models/two.imm', [('idle', 0, 2, 10.0, 1), ('../x', 2, 3, 5.0, 0)], frames)
m = imm_quat(*d[1][1][3:])
print('arm1', *d[1][1][:3], math.atan2(m[1, 0], m[0, 0]))
)PY");
  std::string out = Run("modeldecompile models/two.imm");
  // Each line is sought in two halves because its byte count is not fixed. The mesh file carries
  // the triangles and a single frame, the scene files carry frames only. Both dots and the slash
  // of "../x" turn into underscores, which keeps the file inside the export folder.
  for (const char* line : {"Wrote models/two_decompiled/ref1.smd (", " bytes, 2 nodes, 1 frames, 2 triangles)\n",
                           "Wrote models/two_decompiled/idle.smd (", " bytes, 2 nodes, 2 frames, 0 triangles)\n",
                           "Wrote models/two_decompiled/___x.smd (", " bytes, 2 nodes, 3 frames, 0 triangles)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  int64_t size = 0;
  unsigned char* kor = FS_LoadFile("models/two_decompiled/out_kor.txt", Mem_TemporaryPool, true, &size);
  ASSERT_NE(kor, nullptr);
  // Compared byte for byte, with the blank that ends a looping scene's line. The group "../x" does
  // not loop and gets "noloop" instead.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kor), size),
            "output out.kor\nscale 1\norigin 0 0 0\nmesh ref1.smd\nscene idle.smd fps 10 \n"
            "scene ___x.smd fps 5  noloop\n");
  MEM_FREE(kor);
  unsigned char* nfm = FS_LoadFile("models/two_decompiled/out_nfm.txt", Mem_TemporaryPool, true, &size);
  ASSERT_NE(nfm, nullptr);
  // This script names the mesh with "scene" where the other one uses "mesh"; the scene lines are
  // the same.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(nfm), size),
            "outputdir .\nmodel out\nscale 1\norigin 0 0 0\nscene ref1.smd\nscene idle.smd fps 10 \n"
            "scene ___x.smd fps 5  noloop\n");
  MEM_FREE(nfm);

  // The frame-groups file reads back into the model's own groups.
  Model* model = Mod_LoadModel("models/two.imm", 1, 0, nullptr);
  ASSERT_EQ(model->frame_count, 2);
  // Copied by value, because applying the groups gives the model new scenes. Names are not
  // compared, since the frame groups reader makes up its own.
  std::vector<AnimScene> before(model->frame_scenes, model->frame_scenes + 2);
  unsigned char* groups = FS_LoadFile("models/two_decompiled.framegroups", Mem_TemporaryPool, true, &size);
  ASSERT_NE(groups, nullptr);
  Mod_ApplyFrameGroups(model, reinterpret_cast<const char*>(groups));
  MEM_FREE(groups);
  ASSERT_EQ(model->frame_count, 2);
  // The expected groups are frames 0 to 1 at rate 10 with loop, and frames 2 to 4 at rate 5
  // without.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(model->frame_scenes[i].firstframe, before[i].firstframe) << i;
    EXPECT_EQ(model->frame_scenes[i].framecount, before[i].framecount) << i;
    EXPECT_EQ(model->frame_scenes[i].framerate, before[i].framerate) << i;
    EXPECT_EQ(model->frame_scenes[i].loop, before[i].loop) << i;
  }

  // Cutting at the first blank drops the label "arm1" and leaves four numbers for the script: the
  // arm's position in frame 1 and its angle about z. The angle is 60 degrees, as the quaternion
  // was given the sine of half of it.
  std::string check = Python(R"PY(
want = [float(x) for x in ''')PY" + want.substr(want.find(' ') + 1) + R"PY('''.split()]
nodes, frames, tris = parse_smd('kv1/models/two_decompiled/ref1.smd')
assert nodes == [(0, 'root', -1), (1, 'arm', 0)], nodes
assert len(frames) == 1 and len(tris) == 2, (frames, tris)
assert tris[0][0] == 'skin/body' and [c[0] for c in tris[0][1]] == ['1', '0', '0'], tris[0]
assert tris[1][1][1][9:] == ['2', '0', '0.501961', '1', '0.498039'], tris[1][1]
nodes, frames, tris = parse_smd('kv1/models/two_decompiled/idle.smd')
assert len(frames) == 2 and not tris
bone, values = frames[1][1]
assert bone == 1 and all(abs(a - b) < 1e-3 for a, b in zip(values[:3], want[:3])), (values, want)
assert abs(values[3]) < 1e-4 and abs(values[4]) < 1e-4 and abs(values[5] - want[3]) < 1e-3, (values, want)
# Nothing of the export lies outside its folder.
found = [os.path.join(r, f) for r, _, fs in os.walk('.') for f in fs if f.endswith('.smd')]
assert sorted(found) == ['./kv1/models/two_decompiled/___x.smd', './kv1/models/two_decompiled/idle.smd',
                         './kv1/models/two_decompiled/ref1.smd'], found
print('ok')
)PY");
  // Among the checks are a corner's two bone weights, 0.501961 and 0.498039. They equal 128/255
  // and 127/255 and so add up to 1. The walk over the whole scratch directory finds exactly three
  // SMD files.
  EXPECT_EQ(check, "ok\n");
  // The file layer refuses such a name even when it reaches it whole.
  ConsoleCapture refused;
  // The path would still end up under models, but its ".." alone is enough for refusal.
  EXPECT_FALSE(FS_WriteFile("models/two_decompiled/../x.smd", "x", 1));
}

TEST_F(ModelExport, RunsOfSingleFramesAndFailedWrites) {
  // Single-frame groups run1, run2, run_3 share the stem "run"; idle has
  // another; an empty name still names a file inside the folder.
  Python(R"PY(
rest = NFM_BASE['frames'][0][1]
nfm('kv1/models/frames.nfm', frames=[('run1', rest), ('run2', rest), ('run_3', rest), ('idle', rest), ('', rest)])
nfm('kv1/models/blocked.nfm')
write('kv1/models/blocked_decompiled', b'a file where the folder would go')
)PY");
  std::string out = Run("modeldecompile models/frames.nfm");
  EXPECT_NE(out.find("Wrote models/frames_decompiled/run.smd ("), std::string::npos) << out;
  // Trailing digits and the underscore before them are cut to get the stem, so run1, run2 and
  // run_3 end up as three frames of one run.smd.
  EXPECT_NE(out.find(" bytes, 2 nodes, 3 frames, 0 triangles)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote models/frames_decompiled/idle.smd ("), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote models/frames_decompiled/_.smd ("), std::string::npos) << out;
  int64_t size = 0;
  unsigned char* groups = FS_LoadFile("models/frames_decompiled.framegroups", Mem_TemporaryPool, true, &size);
  ASSERT_NE(groups, nullptr);
  // Each start is the sum of the counts before it: run takes frames 0 to 2, idle frame 3 and the
  // unnamed group frame 4. The unnamed one appears as "_", as its file does.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(groups), size),
            "0 3 10.000000 1 // run\n3 1 10.000000 1 // idle\n4 1 10.000000 1 // _\n");
  MEM_FREE(groups);

  out = Run("modeldecompile models/blocked.nfm");
  // A plain file occupies the path where the SMD folder would go. The OBJ is written beside that
  // path and still succeeds, so one failed part does not stop the other.
  EXPECT_NE(out.find("Wrote models/blocked_decompiled.obj"), std::string::npos) << out;
  EXPECT_NE(out.find("modeldecompile: could not write models/blocked_decompiled/ref1.smd\n"), std::string::npos) << out;
  // The slash at the end matters: without the folder part the search would have to allow for the
  // OBJ line, which starts with the same model name.
  EXPECT_EQ(out.find("Wrote models/blocked_decompiled/"), std::string::npos) << out;
}

}  // namespace
