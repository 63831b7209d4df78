// The framework's matrices against numpy, the CPU report, the stub entries,
// text files and program files, the key table, the joystick poll and
// raw-key conversion.
#include <cstdio>
#include <sstream>
#include "core/python_oracle.h"
#include "ostrel/app/app_test_support.h"

using namespace ostrel;

namespace {

// Reading stops at the first word that is no number, so an error text from Python gives a short or
// empty vector, which the caller's size check catches.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

void Identity(float* m) { matrixLoadIdentity(m); }

// A start matrix that is not symmetric, so that the order of products shows.
void Start(float* m) {
  // Row 0 comes out as -3, 4, 0, 7, and m[1] = 4 differs from m[4] = 3. The values are whole
  // numbers from -3 to 7, so they print exactly into the Python script.
  for (int i = 0; i < 16; i++) m[i] = static_cast<float>((i * 7) % 11) - 3.0f;
}

// Each operation of the matrix table, applied to the start matrix, against
// the same operation written in numpy from the row-major definitions.
TEST(OstrelMatrices, MatchNumpy) {
  struct Case {
    const char* name;
    void (*apply)(float* m);
    const char* numpy;  // sets R, the expected 4 x 4 array, from M
  };
  // An expression such as T@M puts the new operation on the left: translating by (1,-2,5) adds 1 x
  // row 0, -2 x row 1 and 5 x row 2 to row 3. The lookAt expression has no M, so that call must
  // overwrite the matrix; transpose writes onto its own source.
  const Case cases[] = {
      {"rotate 90 about z on identity",
       [](float* m) {
         // From identity the bare rotation is left in m, so a wrong sign of the angle shows
         // directly: m[1] has to be -1 and m[4] has to be 1.
         Identity(m);
         matrixRotate(m, 90, 0, 0, 1);
       },
       "R=np.array([[0,-1,0,0],[1,0,0,0],[0,0,1,0],[0,0,0,1]])"},
      {"rotate 30 about (1,2,3)", [](float* m) { matrixRotate(m, 30, 1, 2, 3); },
       "a=np.radians(30);u=np.array([1,2,3.])/np.sqrt(14);K=np.array([[0,-u[2],u[1]],[u[2],0,-u[0]],[-u[1],u[0],0]])\n"
       "R3=np.eye(3)+np.sin(a)*K+(1-np.cos(a))*K@K;Q=np.eye(4);Q[:3,:3]=R3;R=Q@M"},
      {"scale", [](float* m) { matrixScale(m, 2, 3, 4); }, "R=np.diag([2,3,4,1.])@M"},
      {"translate", [](float* m) { matrixTranslate(m, 1, -2, 5); }, "T=np.eye(4);T[3,:3]=[1,-2,5];R=T@M"},
      {"frustum", [](float* m) { matrixFrustum(m, -1, 2, -3, 1, 1, 10); },
       "l,r,b,t,n,f=-1,2,-3,1,1,10.\n"
       "F=np.array([[2*n/(r-l),0,0,0],[0,2*n/(t-b),0,0],[(r+l)/(r-l),(t+b)/(t-b),-(f+n)/(f-n),-1],"
       "[0,0,-2*n*f/(f-n),0]]);R=F@M"},
      {"perspective", [](float* m) { matrixPerspective(m, 60, 1.5f, 0.5f, 100); },
       "h=np.tan(np.radians(60)/2)*0.5;w=h*1.5;n,f=0.5,100.\n"
       "P=np.array([[n/w,0,0,0],[0,n/h,0,0],[0,0,-(n+f)/(f-n),-1],[0,0,-2*n*f/(f-n),0]]);R=P@M"},
      {"ortho", [](float* m) { matrixOrtho(m, 0, 640, 480, 0, -1, 1); },
       "l,r,b,t,n,f=0,640,480,0,-1,1.\n"
       "O=np.diag([2/(r-l),2/(t-b),-2/(f-n),1.]);O[3,:3]=[-(r+l)/(r-l),-(t+b)/(t-b),-(f+n)/(f-n)];R=O@M"},
      {"lookAt", [](float* m) { matrixLookAt(m, 1, 2, 3, 0, 0, 0, 0, 1, 0); },
       "e=np.array([1,2,3.]);d=-e/np.linalg.norm(e);s=np.cross([0,1,0],d);s/=np.linalg.norm(s)\n"
       "v=np.cross(d,s);v/=np.linalg.norm(v)\n"
       "R=np.array([[-s[0],v[0],-d[0],0],[-s[1],v[1],-d[1],0],[-s[2],v[2],-d[2],0],[s@e,-(v@e),d@e,1]])"},
      {"transpose", [](float* m) { matrixTranspose(m, m); }, "R=M.T"},
      {"inverse 3x3",
       [](float* m) {
         // m still holds the start values here. The expected R is identity outside the 3 x 3
         // block, so the function has to write the fourth row and column too.
         float source[16];
         Start(source);
         // Index 10 is row 2, column 2, which the script changes alike through S[2,2]. The
         // determinant is then -3*(-9-30) - 4*(27+12) = -39.
         source[10] = 9;  // a block with a determinant far from 0
         matrixInverse3x3(m, source);
       },
       "S=M.copy();S[2,2]=9;R=np.eye(4);R[:3,:3]=np.linalg.inv(S[:3,:3])"},
      {"multiply",
       [](float* m) {
         float b[16];
         Identity(b);
         matrixRotate(b, 45, 1, 0, 0);
         // The destination is also the left operand, so the product must not read entries of m
         // that it has already overwritten.
         matrixMultiply(m, m, b);
       },
       "a=np.radians(45);B=np.eye(4);B[1:3,1:3]=[[np.cos(a),-np.sin(a)],[np.sin(a),np.cos(a)]];R=M@B"},
  };
  for (const Case& c : cases) {
    float m[16];
    Start(m);
    std::ostringstream script;
    // M is written out before apply runs, because apply overwrites the values it is made from.
    script << "import numpy as np\nM=np.array([";
    for (float v : m) script << v << ",";
    // ravel() walks the array row by row, so printed number i belongs to m[i].
    script << "]).reshape(4,4)\n" << c.numpy << "\nprint(' '.join(repr(float(x)) for x in np.asarray(R).ravel()))\n";
    c.apply(m);
    bool ok = false;
    std::vector<double> want = Numbers(RunPython(script.str(), &ok));
    ASSERT_TRUE(ok) << c.name;
    // Ends the test on a short answer, since the loop below indexes want up to 15.
    ASSERT_EQ(want.size(), 16u) << c.name;
    // The tolerance grows with the value but keeps a floor: 2e-4 around 0, 2e-3 around 9.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(m[i], want[i], 2e-4 * (1 + std::abs(want[i]))) << c.name << " " << i;
  }
}

TEST(OstrelMatrices, DegenerateInputsLeaveTheMatrix) {
  // The frustum has right - left = 0, the ortho far - near = 0 and the rotation an axis of length
  // 0, each a divisor in the usual formula.
  const struct {
    const char* name;
    void (*apply)(float* m);
  } cases[] = {
      {"perspective near 0", [](float* m) { matrixPerspective(m, 60, 1, 0, 10); }},
      {"perspective far before near", [](float* m) { matrixPerspective(m, 60, 1, 10, 1); }},
      {"frustum empty width", [](float* m) { matrixFrustum(m, 1, 1, 0, 1, 1, 2); }},
      {"ortho empty depth", [](float* m) { matrixOrtho(m, 0, 1, 0, 1, 3, 3); }},
      {"rotate about no axis", [](float* m) { matrixRotate(m, 45, 0, 0, 0); }},
  };
  for (const auto& c : cases) {
    float m[16], before[16];
    Start(m);
    Start(before);
    c.apply(m);
    // Compared exactly, without a tolerance: the calls must not write at all, not even a product
    // with identity that rounds.
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], before[i]) << c.name;
  }
  // A singular block stays undivided: the adjugate itself.
  float singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0, 0, 0, 0, 1}, result[16];
  // Row 1 is twice row 0, so the determinant is 0 and dividing by it would give no finite numbers.
  // The first cofactor is 4*1 - 6*1 = -2.
  matrixInverse3x3(result, singular);
  EXPECT_FLOAT_EQ(result[0], 4 * 1 - 6 * 1);
  EXPECT_FLOAT_EQ(result[15], 1);
}

TEST(OstrelCpuReport, NamesFamilyModelUnitSpeedAndCaches) {
  apptest::AppState state;
  // Family 3 and model 6 select the printed names, while the two strings are printed as they are.
  // Cache sizes are in bytes and reported divided by 1024: 32768 gives 32, 1048576 gives 1024.
  platform_cpu = {3, 6, 1, 1000, 32768, 1048576, 0, "7447A", "1.2"};
  EXPECT_STREQ(printCPUFamily(), "7447A");
  // The literals are split after \xA0 because a hex escape takes in every hex digit that follows,
  // and 3, 1 and the C of CPU are such digits.
  EXPECT_EQ(ostrel_test_printed,
            "CPU Family: G4 PowerPC 74xx\nCPU Model: PPC 7410\nCPU Vector Unit: AltiVec\nCPU Speed: 1000 Mhz\n"
            "L1CacheSize:\xA0"
            "32 kBytes\nL2CacheSize:\xA0"
            "1024 kBytes\nCPU:\xA0"
            "7447A V1.2\n");
  const struct {
    uint32_t family, model;
    const char* family_line;
    const char* model_line;
  } names[] = {{9, 22, "CPU Family: unknown\n", "CPU Model: unknown\n"},
               {0, 0, "CPU Family: unknown\n", "CPU Model: unknown\n"},
               {1, 1, "CPU Family: PowerPC 60x\n", "CPU Model: PPC 603 E\n"},
               {7, 21, "CPU Family: E5500 PowerPC\n", "CPU Model: PPC P50XX\n"},
               {5, 18, "CPU Family: Semi PowerPC\n", "CPU Model: PPC PA6T\n"}};
  for (const auto& n : names) {
    // Without clearing, the previous report would still stand first and the check for the family
    // line at position 0 would look at the wrong one.
    ostrel_test_printed.clear();
    // Zeros for the vector unit and the cache sizes have to give "none" and no cache lines at all.
    platform_cpu = {n.family, n.model, 0, 0, 0, 0, 0, "x", "y"};
    printCPUFamily();
    EXPECT_EQ(ostrel_test_printed.find(n.family_line), 0u) << n.family;
    EXPECT_NE(ostrel_test_printed.find(n.model_line), std::string::npos) << n.model;
    EXPECT_NE(ostrel_test_printed.find("CPU Vector Unit: none\n"), std::string::npos);
    EXPECT_EQ(ostrel_test_printed.find("CacheSize"), std::string::npos);
  }
}

TEST(OstrelStubs, PrintTheirNameOnlyWithEglDebugAndReturn0) {
  apptest::AppState state;
  EXPECT_EQ(glVertexPointer(3, 0x1406, 0, nullptr), 0);
  EXPECT_EQ(ostrel_test_printed, "");
  egl_debug = 1;
  EXPECT_EQ(ANativeWindow_setFrameRateWithChangeStrategy(), 0);
  EXPECT_EQ(bcm_host_init(), 0);
  // Compared as a whole, so each of the two calls made with egl_debug set adds exactly one line.
  EXPECT_EQ(ostrel_test_printed,
            "W/ANativeWindow_setFrameRateWithChangeStrategy not implemented on Ostrel library !\n"
            "W/bcm_host_init not implemented on Ostrel library !\n");
}

TEST(OstrelFiles, TextFilesAndMissingProgramFiles) {
  apptest::AppState state;
  std::string path = state.Root() + "/shader.vert";
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The 16 bytes are 14 of text, a zero byte and an x. The embedded zero shows whether the file is
  // read by its length or as a C string.
  fwrite("void main(){}\n\0x", 1, 16, file);
  fclose(file);
  char* text = readTextFile(path.c_str());
  ASSERT_NE(text, nullptr);
  // Seventeen bytes: the file's 16 and the terminator the reader adds. memcmp is needed because a
  // string comparison would end at the embedded zero.
  EXPECT_EQ(memcmp(text, "void main(){}\n\0x\0", 17), 0);
  free(text);
  EXPECT_EQ(readTextFile((state.Root() + "/none").c_str()), nullptr);

  testing::internal::CaptureStderr();
  // Both names are missing and both are reported, so a failed first read must not keep the second
  // file from being tried.
  EXPECT_EQ(loadProgramFiles("/nonexistent/a.vert", "/nonexistent/b.frag"), 0u);
  EXPECT_EQ(loadProgramFilesAlt(path.c_str(), "/nonexistent/b.frag"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to read /nonexistent/a.vert from disk.\nFailed to read /nonexistent/b.frag from disk.\n"
            "Failed to read /nonexistent/b.frag from disk.\n");
}

TEST(OstrelKeys, TableFollowsTheHandlers) {
  // The table outlives a single test, so it is cleared before use.
  initKeyTable();
  keyTableDown(nullptr, 'a', 0, 0);
  keyTableDown(nullptr, 255, 0, 0);
  keyTableDown(nullptr, 300, 0, 0);  // out of the table: ignored
  EXPECT_EQ(getKeyState('a'), 1);
  EXPECT_EQ(getKeyState(255), 1);
  // The lookup has to check its range as well, not just the handler that stores.
  EXPECT_EQ(getKeyState(300), 0);
  keyTableUp(nullptr, 'a', 0, 0);
  EXPECT_EQ(getKeyState('a'), 0);
  // Key 255 was never released, so only the new initialisation can bring it back to 0.
  initKeyTable();
  EXPECT_EQ(getKeyState(255), 0);
}

TEST(OstrelInput, RawKeysConvertThroughTheConsole) {
  apptest::AppState state;
  EXPECT_EQ(rawKeyToChar(0x20), 0);  // no console device yet
  openLibraries();
  // Neighbouring codes are swapped in pairs: 0x12F gives 2 and 0x130 gives 1. The last two rows, 1
  // and 0x135, lie outside the range 0x12F to 0x134 and give 0.
  const struct {
    int result;
    int special;
  } specials[] = {{0x130, 1}, {0x12F, 2}, {0x132, 3}, {0x131, 4}, {0x134, 5}, {0x133, 6}, {1, 0}, {0x135, 0}};
  for (const auto& s : specials) {
    // The text is the same in every row, so the special number can come only from the conversion's
    // result. The literal is split because A would otherwise be read as part of the hex escape.
    platform_rawkeys = {{0x4C, s.result,
                         "\x9b"
                         "A"}};
    EXPECT_EQ(rawKeyToSpecial(0x4C), s.special) << s.result;
  }
  // The same raw key gave 0 before openLibraries; now a result of 1 with the text "a" gives that
  // character.
  platform_rawkeys = {{0x20, 1, "a"}};
  EXPECT_EQ(rawKeyToChar(0x20), 'a');
}

// Joystick ports: a mouse in port 0 does not count, the joystick in port 1
// is reported with its flags and handler call.
TEST(OstrelInput, JoystickPollReportsTheFirstController) {
  apptest::AppState state;
  openLibraries();
  // Static, because a lambda that becomes a plain function pointer cannot capture locals. They are
  // reset below so that a repeated run starts from 0.
  static int calls, last;
  calls = last = 0;
  RenderContext ctx{};
  ctx.onJoystick = [](RenderContext*, int state, int, int) {
    calls++;
    last = state;
  };
  keys_debug = 1;
  // Direction bits are set on the mouse as well: if its type were ignored, the handler would get 3
  // and not 9.
  platform_joyports[0] = JP_TYPE_MOUSE | 0x3;
  platform_joyports[1] = JP_TYPE_JOYSTK | (1u << 3) | (1u << 0) | (1u << 22) | (1u << 17);
  platform_joyports[2] = JP_TYPE_GAMECTLR | 1;
  listControllers(&ctx);
  EXPECT_EQ(calls, 1);
  // The handler gets the direction bits 3 and 0, 8 + 1 = 9, without the button bits 22 and 17,
  // which show up only in joystick_state.
  EXPECT_EQ(last, 0x09);
  EXPECT_EQ(joystick_state.up, 1);
  EXPECT_EQ(joystick_state.right, 1);
  EXPECT_EQ(joystick_state.red, 1);
  EXPECT_EQ(joystick_state.play, 1);
  EXPECT_EQ(joystick_state.left, 0);
  // The closing lines deny a game controller and a mouse although ports 2 and 0 hold them: the
  // report covers just the controller that was picked.
  EXPECT_EQ(ostrel_test_printed,
            "UNIT1: 00110000010000100000000000001001 - JOYSTICK - [UP][RIGHT][PLAY][RED]\n"
            "No game controller connected\nNo mouse controller connected\n\n");

  // The GLUT layer's special handler, once selected, takes the call.
  static int glut_calls;
  glut_calls = 0;
  ctx.onGlutSpecialJoystick = [](RenderContext*, int, int, int) { glut_calls++; };
  // onJoystick stays installed, so the unchanged count in calls shows that the flag redirects the
  // call and does not add a second one.
  glut_special_joystick = 1;
  keys_debug = 0;
  // With port 1 empty the search has to go on to port 2.
  platform_joyports[1] = 0;
  listControllers(&ctx);
  EXPECT_EQ(glut_calls, 1);  // port 2's game controller
  EXPECT_EQ(calls, 1);
  // Now ports 0 and 2 hold mice and port 1 is empty, so neither handler may run.
  platform_joyports[2] = JP_TYPE_MOUSE | 1;
  listControllers(&ctx);
  EXPECT_EQ(glut_calls, 1);
}

}  // namespace
