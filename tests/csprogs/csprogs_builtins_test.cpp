// The client program's builtins called on a loaded program without a
// window: view properties and the scene, light styles, the polygon vertex
// limit, message reading past the end, stats, and the commands a program
// may register or queue.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "csprogs_test_support.h"
#include "nfasm.h"
#include "hud/draw.h"
#include "render/r_meshqueue.h"
#include "render/render.h"
#include "render/render_local.h"
#include "vm/vm.h"

namespace {

// Calls client builtins by table number on a small assembled program and checks the returned
// words, the engine state they change and the console text. ClientBuiltins starts the engine and
// loads the program before each test, then unloads it. Call fills the parameter words, runs the
// builtin inside a CsmcEntry and copies the result out; NewEntity and QueuePolygons follow the
// same pattern. Tests that swap engine tables for small local ones put the saved pointers back,
// because the engine outlives the test.
constexpr const char* kProgram = R"(
global float spare
global float nothing
function CSMC_Init()
  add_f spare, 1, spare
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return nothing
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return nothing
end
)";

// A builtin argument: a float, a vector or a text.
struct Arg {
  // The constructors are implicit so that a braced list can mix numbers, vectors and texts in one
  // Call.
  Arg(float f) : v{f, 0, 0} {}
  Arg(float x, float y, float z) : v{x, y, z} {}
  Arg(const char* s) : text(s) {}
  float v[3] = {0, 0, 0};
  // Null unless built from a text; this alone decides whether Call stores a string handle or the
  // three floats.
  const char* text = nullptr;
};

struct CallResult {
  float f[3];
  // Only meaningful for builtins that return a string.
  std::string text;   // the result read as a string handle
  std::string console;
};

// Calls builtin `number` of the client table on the loaded program.
CallResult Call(int number, std::initializer_list<Arg> args) {
  static int s_number;
  static std::vector<Arg> s_args;
  static CallResult s_result;
  s_number = number;
  s_args.assign(args);
  // Cleared before the run, so a run left early shows zeros instead of the values of the call
  // before.
  s_result = CallResult{};
  s_result.console = CsTest_Run([] {
    CsmcEntry entry;
    VmWord* g = prvm_current->globals;
    for (size_t i = 0; i < s_args.size(); i++) {
      VmWord* p = g + PRVM_ParmOffset(static_cast<int>(i));
      if (s_args[i].text)
        p->i = PRVM_SetTempString(s_args[i].text);
      else
        for (int k = 0; k < 3; k++) p[k].f = s_args[i].v[k];
    }
    // The marker shows whether the builtin wrote a result at all. Its sign bit makes it negative
    // when read as an integer, so an untouched return word is not taken for a string handle below.
    g[OFS_RETURN].f = g[OFS_RETURN + 1].f = g[OFS_RETURN + 2].f = -777;
    // Some builtins take optional arguments, so the count must match the list before the call.
    prvm_current->argc = static_cast<int>(s_args.size());
    CL_BuiltinTable()[s_number]();
    for (int k = 0; k < 3; k++) s_result.f[k] = g[OFS_RETURN + k].f;
    if (g[OFS_RETURN].i > 0) s_result.text = PRVM_GetString(g[OFS_RETURN].i);
    entry.End();
  });
  return s_result;
}

class ClientBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    const ScratchDir& dir = HostTest_StartEngine("csprogs_builtins", {"+developer", "1"});
    CsTest_LoadProgram(dir, CsTest_Assemble(kProgram));
  }
  void TearDown() override { CsTest_Run([] { CL_VM_Unload(); }); }
};

TEST_F(ClientBuiltins, SetViewPropertiesAndClearScene) {
  CallResult r = Call(303, {8.0f, Arg(90, 73.74f, 0)});
  EXPECT_EQ(r.f[0], 1);
  // Half of 90 degrees is 45, whose tangent is 1; half of 73.74 is 36.87, whose tangent is about
  // 0.75.
  EXPECT_NEAR(r_view.view.frustum_x, 1.0f, 1e-5);
  EXPECT_NEAR(r_view.view.frustum_y, std::tan(36.87 * M_PI / 180), 1e-4);

  Call(303, {201.0f, 0.0f});
  EXPECT_TRUE(r_view.view.overlay);
  Call(303, {19.0f, 0.0f});
  EXPECT_FALSE(cl.vm_draw_world);
  // Builtin 300 has to bring back the defaults that the two calls above changed.
  Call(300, {});
  EXPECT_FALSE(r_view.view.overlay);
  EXPECT_TRUE(cl.vm_draw_world);
  EXPECT_TRUE(r_view.view.perspective);
  EXPECT_EQ(r_view.scene.light_count, 0);

  r = Call(303, {22.0f, 1.0f});
  EXPECT_EQ(r.f[0], 0);
  EXPECT_NE(r.console.find("VM_CL_R_SetView : unknown parm 22"), std::string::npos) << r.console;

  // Origin and angles rebuild the view matrix.
  Call(303, {11.0f, Arg(10, 20, 30)});
  Call(303, {15.0f, Arg(0, 90, 0)});
  float origin[3], forward[3], left[3], up[3];
  Matrix4_ToVectors(&r_view.view.matrix, forward, left, up, origin);
  EXPECT_NEAR(origin[0], 10, 1e-4);
  EXPECT_NEAR(origin[2], 30, 1e-4);
  // A yaw of 90 degrees turns the forward vector onto the positive y axis.
  EXPECT_NEAR(forward[1], 1, 1e-4);

  // A point ahead projects to a positive distance, one behind to a negative one.
  Call(303, {8.0f, Arg(90, 90, 0)});
  // The view stands at y 20 and looks along positive y, so y 120 is 100 units ahead and y -80 is
  // 100 units behind.
  EXPECT_GT(Call(311, {Arg(10, 120, 30)}).f[2], 0);
  EXPECT_LT(Call(311, {Arg(10, -80, 30)}).f[2], 0);
  // unproject undoes project.
  CallResult p = Call(311, {Arg(15, 70, 35)});
  CallResult back = Call(310, {Arg(p.f[0], p.f[1], p.f[2])});
  EXPECT_NEAR(back.f[0], 15, 1e-2);
  EXPECT_NEAR(back.f[1], 70, 1e-2);
  EXPECT_NEAR(back.f[2], 35, 1e-2);
}

TEST_F(ClientBuiltins, LightsBeyondTheSceneLimitAreDropped) {
  Call(300, {});
  // One light more than the limit is offered; the last must leave the count where it is.
  for (int i = 0; i < RENDER_SCENE_MAX_LIGHTS + 1; i++) Call(305, {Arg(0, 0, 0), 100.0f, Arg(1, 1, 1)});
  EXPECT_EQ(r_view.scene.light_count, RENDER_SCENE_MAX_LIGHTS);
  // Empties the scene, so the full light list does not carry over into later tests.
  Call(300, {});
}

TEST_F(ClientBuiltins, LightStylesOutsideTheTableAreRefused) {
  LightStyle styles[4] = {};
  // A local table of four makes both ends easy to reach. It lives on the stack, so the saved
  // pointer and count must be restored before the test ends.
  LightStyle* saved = cl.light_styles;
  const int saved_count = cl.light_style_capacity;
  cl.light_styles = styles;
  cl.light_style_capacity = 4;
  // The values directly outside the valid range 0 to 3.
  for (float style : {-1.0f, 4.0f}) {
    CallResult r = Call(35, {style, "zzz"});
    EXPECT_NE(r.console.find("VM_CL_lightstyle >= MAX_LIGHTSTYLES"), std::string::npos) << style << r.console;
  }
  for (const LightStyle& s : styles) EXPECT_EQ(s.length, 0);
  const std::string longpattern(100, 'm');
  Call(35, {3.0f, longpattern.c_str()});
  // 63 of the 100 characters are kept, followed by a terminator.
  EXPECT_EQ(styles[3].length, 63);
  EXPECT_EQ(std::string(styles[3].pattern), longpattern.substr(0, 63));
  cl.light_styles = saved;
  cl.light_style_capacity = saved_count;
}

TEST_F(ClientBuiltins, PolygonVertexLimitAndShortPolygons) {
  Call(306, {"", 0.0f});
  std::string out;
  for (int i = 0; i < 65; i++) out += Call(307, {Arg(static_cast<float>(i), 0, 0), Arg(0, 0, 0), Arg(1, 0, 0), 1.0f}).console;
  EXPECT_NE(out.find("VM_CL_R_PolygonVertex: may have 64 vertices max"), std::string::npos) << out;
  // The first and last match are the same, so the warning came exactly once, for the 65th vertex.
  EXPECT_EQ(out.find("may have"), out.rfind("may have"));
  out = Call(308, {}).console;
  // The refused vertex does not spoil the polygon: it ends with its 64 vertices and no complaint.
  EXPECT_EQ(out.find("VM_CL_R_PolygonEnd"), std::string::npos) << out;

  Call(306, {"", 0.0f});
  Call(307, {Arg(0, 0, 0), Arg(0, 0, 0), Arg(1, 0, 0), 1.0f});
  Call(307, {Arg(1, 0, 0), Arg(0, 0, 0), Arg(1, 0, 0), 1.0f});
  out = Call(308, {}).console;
  EXPECT_NE(out.find("VM_CL_R_PolygonEnd: 2 vertices isn't a good choice"), std::string::npos) << out;
  out = Call(308, {}).console;  // the polygon was discarded and is no longer begun
  EXPECT_NE(out.find("VM_CL_R_PolygonEnd: VM_CL_R_PolygonBegin wasn't called"), std::string::npos) << out;
}

// Runs the builtin over a message held in `bytes`.
CallResult ReadFrom(const std::vector<unsigned char>& bytes, int number) {
  static std::vector<unsigned char> data;
  data = bytes;
  const SizeBuffer engine_message = net_message;
  net_message.data = data.data();
  net_message.cursize = static_cast<int>(data.size());
  net_message.maxsize = static_cast<int>(data.size());
  msg_read = MsgReadState{0, 0};
  CallResult r = Call(number, {});
  net_message = engine_message;
  return r;
}

TEST_F(ClientBuiltins, MessageReadingStopsAtTheEnd) {
  CallResult r = ReadFrom({}, 360);
  // Reading from an empty message gives -1, and only the badread flag tells that apart from a real
  // value.
  EXPECT_EQ(r.f[0], -1);
  EXPECT_TRUE(msg_read.badread);
  r = ReadFrom({0xFE}, 361);
  // 0xFE is taken as a signed byte: 254 - 256 = -2.
  EXPECT_EQ(r.f[0], -2);
  EXPECT_FALSE(msg_read.badread);

  // A picture whose size runs past the message: the rest is consumed,
  // the read marked bad and no picture made.
  std::vector<unsigned char> picture = {'g', 'f', 'x', '/', 'c', 's', 'p', 'i', 'c', 0, 200, 0};
  for (int i = 0; i < 20; i++) picture.push_back(0xFF);
  r = ReadFrom(picture, 501);
  EXPECT_EQ(r.text, "gfx/cspic");
  EXPECT_TRUE(msg_read.badread);
  EXPECT_EQ(msg_read.readcount, static_cast<int>(picture.size()));
  EXPECT_EQ(r.console.find("JPEG"), std::string::npos) << r.console;

  // A whole JPEG (made by Pillow) inside the message becomes the picture.
  const ScratchDir& dir = HostTest_StartEngine("csprogs_builtins");
  // Needs /usr/bin/python3 with Pillow; without them the command fails and the test stops here.
  ASSERT_EQ(system(("cd '" + dir.Path() +
                    "' && /usr/bin/python3 -c \"from PIL import Image; "
                    "Image.new('RGB', (8, 4), (200, 40, 90)).save('readpicture.jpg')\"")
                       .c_str()),
            0);
  const std::string jpeg = dir.ReadFile("readpicture.jpg");
  // The size must fit in 16 bits, low byte first, which a picture of 8 by 4 pixels easily does.
  picture = {'g', 'f', 'x', '/', 'c', 's', 'j', 'p', 'g', 0, static_cast<unsigned char>(jpeg.size() & 255),
             static_cast<unsigned char>(jpeg.size() >> 8)};
  picture.insert(picture.end(), jpeg.begin(), jpeg.end());
  r = ReadFrom(picture, 501);
  EXPECT_EQ(r.text, "gfx/csjpg");
  EXPECT_FALSE(msg_read.badread);
  EXPECT_EQ(msg_read.readcount, static_cast<int>(picture.size()));
  // The picture is looked up under the name sent in the message, and its size proves that the data
  // was decoded.
  const CachePic* pic = Draw_CachePic("gfx/csjpg", 0);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->width, 8);
  EXPECT_EQ(pic->height, 4);
}

TEST_F(ClientBuiltins, StatsByBits) {
  cl.stats[5] = 0x2C;  // bits 2, 3, 5
  EXPECT_EQ(Call(331, {5.0f, 3.0f}).f[0], 1);
  EXPECT_EQ(Call(331, {5.0f, 4.0f}).f[0], 0);
  // 0x2C shifted right by 2 is 0xB, and four bits keep all of it.
  EXPECT_EQ(Call(331, {5.0f, 2.0f, 4.0f}).f[0], 0xB);
  // All 32 bits are the edge case, since shifting a 32-bit 1 by 32 to build a mask would be
  // undefined.
  EXPECT_EQ(Call(331, {5.0f, 0.0f, 32.0f}).f[0], 0x2C);
  CallResult r = Call(331, {256.0f});
  // For an index outside the table the return word is not written, so the marker from Call is
  // still there.
  EXPECT_EQ(r.f[0], -777);
  EXPECT_NE(r.console.find("VM_CL_getstati: index>=MAX_CL_STATS or index<0"), std::string::npos) << r.console;
  cl.stats[5] = 0;
}

TEST_F(ClientBuiltins, CommandsStayTheEnginesAndQueuedTextHasServerRights) {
  CallResult r = Call(352, {"quit"});
  EXPECT_NE(r.console.find("stays the engine's command"), std::string::npos) << r.console;
  Call(352, {"csb_own_command"});
  // Both flags start at the wrong answer, so a command missing from the list fails the test too.
  bool quit_taken = true, own_taken = false;
  for (const ConsoleCommand* c = cmd_functions; c; c = c->next) {
    if (!strcmp(c->name, "quit")) quit_taken = c->csqcfunc;
    if (!strcmp(c->name, "csb_own_command")) own_taken = c->csqcfunc && !c->consolefunction;
  }
  EXPECT_FALSE(quit_taken);
  EXPECT_TRUE(own_taken);

  // The builtin only queues the text; it is executed and refused when the buffer runs on the next
  // line.
  Call(46, {"bind x quit\n"});
  std::string out = CsTest_Run([] { Cbuf_RunBuffer(); });
  EXPECT_NE(out.find("Refused server command \"bind\""), std::string::npos) << out;
}

}  // namespace

namespace {

// A new program entity through the spawn builtin.
int NewEntity() {
  static int number;
  CsTest_Run([] {
    CsmcEntry entry;
    prvm_current->argc = 0;
    CL_BuiltinTable()[14]();
    number = prvm_current->globals[OFS_RETURN].i;
    entry.End();
  });
  return number;
}

// An entity argument is its number in the first parameter word.
Arg Entity(int number) {
  Arg a(0.0f);
  std::memcpy(&a.v[0], &number, sizeof(number));
  return a;
}

// Goes through the client instance itself, so it works outside a CsmcEntry. Vector fields take
// three words, and adding 2 to the first reaches z.
float Field(int number, int word) {
  VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  return prog->edicts[number].fields[word].f;
}

TEST_F(ClientBuiltins, EntityGuardsModelsAndSizes) {
  const int e = NewEntity();
  ASSERT_GT(e, 0);
  Call(4, {Entity(e), Arg(-16, -16, -24), Arg(16, 16, 32)});
  // The size is derived from the box: 32 - (-24) = 56.
  EXPECT_EQ(Field(e, CSF_SIZE + 2), 56);
  // An unknown model zeroes the box and warns.
  CallResult r = Call(3, {Entity(e), "progs/none.mdl"});
  EXPECT_NE(r.console.find("setmodel: model 'progs/none.mdl' not precached"), std::string::npos) << r.console;
  EXPECT_EQ(Field(e, CSF_MAXS + 2), 0);
  EXPECT_EQ(Field(e, CSF_MODELINDEX), 0);
  // Backwards boxes are the program's error.
  r = Call(4, {Entity(e), Arg(0, 0, 10), Arg(0, 0, 0)});
  EXPECT_NE(r.console.find("SetMinMaxSize: backwards mins/maxs"), std::string::npos) << r.console;
  // The report stops the program; the box is left as it was.
  EXPECT_FALSE(CL_VM_Loaded());
  // The 0 comes from the box cleared by the unknown model; had the refused call been stored, it
  // would be 10.
  EXPECT_EQ(Field(e, CSF_MINS + 2), 0);
}

TEST_F(ClientBuiltins, WorldAndFreeEntitiesAreRefused) {
  // Entity 0 is the world.
  EXPECT_NE(Call(2, {Entity(0), Arg(1, 2, 3)}).console.find("setorigin: can not modify world entity"),
            std::string::npos);
  EXPECT_NE(Call(4, {Entity(0), Arg(0, 0, 0), Arg(1, 1, 1)}).console.find("setsize: can not modify world entity"),
            std::string::npos);
  EXPECT_NE(Call(69, {Entity(0)}).console.find("makestatic: can not modify world entity"), std::string::npos);
  const int e = NewEntity();
  // The entry is open because the next line uses prvm_current directly, outside of Call.
  CsmcEntry entry;
  PRVM_ED_Release(&prvm_current->edicts[e]);
  entry.End();
  CallResult r = Call(240, {Arg(0, 0, 0), Entity(e)});
  // A free entity gives a warning and the value 4, not an untouched return word.
  EXPECT_EQ(r.f[0], 4);
  EXPECT_NE(r.console.find("checkpvs: can not check free entity"), std::string::npos) << r.console;
  r = Call(2, {Entity(e), Arg(1, 2, 3)});
  EXPECT_NE(r.console.find("setorigin: can not modify free entity"), std::string::npos) << r.console;

  // walkmove needs one of the flying, swimming or on-ground flags.
  const int mover = NewEntity();
  // walkmove moves the entity in the self global and takes only yaw and distance as parameters.
  // The new entity has none of the needed flags, so it stays at its origin.
  prvm_instances[PRVM_CLIENTPROG].globals[CSG_SELF].i = mover;
  r = Call(32, {0.0f, 10.0f});
  EXPECT_EQ(r.f[0], 0);
  EXPECT_EQ(Field(mover, CSF_ORIGIN), 0);
}

TEST_F(ClientBuiltins, SoundRangesAndFilesStayInTheDataDirectory) {
  // Channel 8 is the first value above the range; the volume of 2 below is likewise above its
  // limit of 1.
  CallResult r = Call(8, {Entity(0), 8.0f, "misc/none.wav", 1.0f, 1.0f});
  EXPECT_NE(r.console.find("VM_CL_sound: channel must be in range 0-7"), std::string::npos) << r.console;
  r = Call(483, {Arg(0, 0, 0), "misc/none.wav", 2.0f, 1.0f});
  EXPECT_NE(r.console.find("VM_CL_pointsound: volume must be in range 0-1"), std::string::npos) << r.console;
  // The file builtins open below data/ only, with the file layer's checks.
  EXPECT_EQ(Call(110, {"../escape.txt", 2.0f}).f[0], -1);
  EXPECT_EQ(Call(110, {"../../csprogs.dat", 0.0f}).f[0], -1);
}

}  // namespace

namespace {

TEST_F(ClientBuiltins, PlayerKeysByRankAndInputStateBySequence) {
  // Slot 1 keeps an empty name and is not ranked, which leaves two players.
  static ScoreRecord board[3] = {};
  ScoreRecord* saved = cl.scoreboard;
  const int saved_max = cl.maxclients;
  cl.scoreboard = board;
  cl.maxclients = 3;
  strcpy(board[0].name, "low");
  board[0].frags = 1;
  strcpy(board[2].name, "leader");
  board[2].frags = 9;
  board[2].colors = 0x4C;
  // Negative numbers select by rank in frags, -1 being the leader; numbers from 0 select the slot
  // itself.
  EXPECT_EQ(Call(348, {-1.0f, "name"}).text, "leader");
  EXPECT_EQ(Call(348, {-2.0f, "name"}).text, "low");
  EXPECT_EQ(Call(348, {-3.0f, "name"}).text, "");  // no third ranked player
  // 0x4C holds both colours: the upper half 4 gives 4 * 16 = 64, the lower half 12 gives 192. The
  // key is matched regardless of case.
  EXPECT_EQ(Call(348, {2.0f, "TOPCOLOR"}).text, "64");
  EXPECT_EQ(Call(348, {2.0f, "bottomcolor"}).text, "192");
  // The view entity is the slot number plus one.
  EXPECT_EQ(Call(348, {2.0f, "viewentity"}).text, "3");
  // Slot 3 equals maxclients and is out of range, so the text is empty.
  EXPECT_EQ(Call(348, {3.0f, "name"}).text, "");
  EXPECT_EQ(Call(348, {2.0f, "nosuchkey"}).text, "");
  cl.scoreboard = saved;
  cl.maxclients = saved_max;

  // The move sits in slot 7 with an unrelated sequence number, so it has to be found by its
  // sequence and not by its index.
  MoveCommand& m = cl.recent_moves[7];
  m = MoveCommand{};
  m.sequence = 4242;
  m.angles[1] = 90;
  m.move_forward = 320;
  m.buttons = 5;
  m.crouch = true;
  cl.player_crouch_maxs[2] = 12;
  VmWord* g = prvm_instances[PRVM_CLIENTPROG].globals;
  // A marker that shows whether a failed lookup still writes the input globals.
  g[CSG_INPUT_BUTTONS].f = -1;
  EXPECT_EQ(Call(345, {4243.0f}).f[0], 0);
  EXPECT_EQ(g[CSG_INPUT_BUTTONS].f, -1);  // left alone
  EXPECT_EQ(Call(345, {4242.0f}).f[0], 1);
  EXPECT_EQ(g[CSG_INPUT_ANGLES + 1].f, 90);
  EXPECT_EQ(g[CSG_INPUT_MOVEVALUES].f, 320);
  EXPECT_EQ(g[CSG_INPUT_BUTTONS].f, 5);
  // The move is crouched, so the box height comes from player_crouch_maxs.
  EXPECT_EQ(g[CSG_PMOVE_MAXS + 2].f, 12);
  m = MoveCommand{};
}

}  // namespace

namespace {

// Items the program's queued triangles add to the renderer's transparent queue.
int QueuedTriangles() {
  MeshQueue_StartFrame();
  CsmcEntry entry;
  CL_DrawVMPolygons();
  entry.End();
  return r_meshqueue.count;
}

// `count` polygons of `vertices` vertices each, outside the 2D pass.
void QueuePolygons(int count, int vertices) {
  static int s_count, s_vertices;
  s_count = count;
  s_vertices = vertices;
  CsTest_Run([] {
    CsmcEntry entry;
    VmWord* g = prvm_current->globals;
    for (int p = 0; p < s_count; p++) {
      g[OFS_PARM0].i = PRVM_SetTempString("");
      g[OFS_PARM1].f = 0;
      prvm_current->argc = 2;
      CL_BuiltinTable()[306]();
      for (int v = 0; v < s_vertices; v++) {
        // Four parameters of three words each are cleared, so nothing from the vertex before
        // remains.
        for (int k = 0; k < 12; k++) g[OFS_PARM0 + k].f = 0;
        g[OFS_PARM0].f = static_cast<float>(v);
        g[OFS_PARM3].f = 1;
        prvm_current->argc = 4;
        CL_BuiltinTable()[307]();
      }
      prvm_current->argc = 0;
      CL_BuiltinTable()[308]();
    }
    entry.End();
  });
}

TEST_F(ClientBuiltins, PolygonQueueFillsToItsVertexLimitAndEmptiesWithTheScene) {
  Draw_Invalidate2D();
  QueuePolygons(1, 4);
  // A polygon of n vertices becomes n - 2 triangles: 4 give 2, and 64 give 62.
  EXPECT_EQ(QueuedTriangles(), 2);
  // 65536 vertices fit; the next polygon is dropped.
  QueuePolygons(1023, 64);
  EXPECT_EQ(QueuedTriangles(), 2 + 1023 * 62);
  // So far 4 + 1023 * 64 = 65476 vertices are queued. Another 64 would pass 65536, so the polygon
  // is dropped whole and the count stays the same.
  QueuePolygons(1, 64);
  EXPECT_EQ(QueuedTriangles(), 2 + 1023 * 62);

  // A reloaded program starts with an empty queue.
  TearDown();
  SetUp();
  EXPECT_EQ(QueuedTriangles(), 0);
  QueuePolygons(1, 3);
  EXPECT_EQ(QueuedTriangles(), 1);
}

}  // namespace
