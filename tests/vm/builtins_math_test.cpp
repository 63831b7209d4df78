// The math builtins: normalize, vectoyaw and vectoangles against numpy
// over a table of directions, rounding, minimum, maximum and clamping with
// their tie and NaN rules, the random generators against the C library's
// sequence, and results passed on from the C library's domain errors.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include "core/python_oracle.h"
#include "vm/builtins_support.h"

namespace {

// The tests call the builtins directly, so main stays empty; loading it gives prvm_current a
// globals block for arguments and results.
const char* const kProgram = "function main()\n  done\nend\n";

class MathBuiltinTest : public BuiltinFixture {
 protected:
  MathBuiltinTest() : BuiltinFixture("vm_builtins_math") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    Load(kProgram);
  }
  float Call1(VmBuiltin builtin, float x) {
    CallBuiltin(builtin, {F(x)});
    return ResultFloat();
  }
  // A vector result fills three consecutive globals from OFS_RETURN. The copy lets a test go on
  // using the values after it calls another builtin.
  void ResultVector3(float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = prvm_current->globals[OFS_RETURN + i].f;
  }
};

// 0.0f == -0.0f holds, so a plain comparison can't see the sign of a zero. Tests that care about
// it compare these bit patterns.
uint32_t Bits(float f) { return VmTest_Bits(f); }

// A float as Python source that keeps every bit (negative zero included).
std::string Py(float f) {
  char text[64];
  // Widening a float to double is exact and %a prints it in hexadecimal, so no decimal rounding
  // creeps in: 0.5f becomes float.fromhex('0x1p-1').
  snprintf(text, sizeof(text), "float.fromhex('%a')", static_cast<double>(f));
  return text;
}

// Directions with edge cases (zero, axes, negative zeros, tiny, huge) and
// some arbitrary ones.
const float kDirections[][3] = {
    {0, 0, 0},     {3, 0, 4},      {0, 0, 5},       {0, -1, 0},      {-1, -0.0001f, 0}, {-1, 0, 0},
    {-1, -0.0f, 0}, {1, 0, 0},     {0, 0, 1},       {0, 0, -1},      {1, 0, 1},         {1e-15f, 2e-15f, 0},
    {3e15f, -4e15f, 1e15f},        {0.3f, 0.4f, -0.5f}, {-7, 2, 9},  {123.5f, -456.25f, 0.125f},
    {-0.0f, 0, 3}, {2, 2, -2},     {5, -5, 0},      {-3, 4, 12},
};

TEST_F(MathBuiltinTest, DirectionsAgreeWithNumpy) {
  std::ostringstream script;
  script << "import numpy as np\nrows = [";
  for (const auto& d : kDirections) script << "(" << Py(d[0]) << "," << Py(d[1]) << "," << Py(d[2]) << "),";
  // Each printed row holds the unit vector (0 to 2), vectoyaw (3), then pitch, yaw and roll of
  // vectoangles (4 to 6). The two yaws differ: vectoyaw cuts toward zero before it adds 360,
  // vectoangles keeps the fraction. For (-1, -0.0001, 0) the angle is about -179.994, giving 181
  // for the first and about 180.006 for the second. A zero direction takes the else branch of the
  // pitch and gets 270.
  script << R"(]
for x, y, z in rows:
    v = np.array([x, y, z], dtype=np.float64)
    n = np.linalg.norm(v)
    u = v / n if n != 0 else np.zeros(3)
    if v[0] == 0 and v[1] == 0:
        yaw = 0.0
    else:
        yaw = np.trunc(np.degrees(np.arctan2(v[1], v[0])))
        if yaw < 0:
            yaw += 360
    if v[0] == 0 and v[1] == 0:
        pitch = 90.0 if v[2] > 0 else 270.0
        ayaw = 0.0
    else:
        pitch = np.degrees(np.arctan2(v[2], np.hypot(v[0], v[1]))) % 360
        ayaw = np.degrees(np.arctan2(v[1], v[0])) % 360
    print("%.9g %.9g %.9g %.9g %.9g %.9g %.9g" % (u[0], u[1], u[2], yaw, pitch, ayaw, 0.0))
)";
  bool ok;
  std::vector<std::string> lines = SplitLines(RunPython(script.str(), &ok));
  ASSERT_TRUE(ok);
  // Rows are matched to directions by index alone, so a lost or extra line has to stop the test
  // here.
  ASSERT_EQ(lines.size(), std::size(kDirections));
  for (size_t i = 0; i < lines.size(); i++) {
    const float* d = kDirections[i];
    SCOPED_TRACE(std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]));
    std::vector<double> want = ParseNumbers(lines[i]);
    float got[3];
    CallBuiltin(VM_normalize, {V(d[0], d[1], d[2])});
    ResultVector3(got);
    // The tolerance is a little more than one float step at 1.0, which is about 1.19e-7.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 1.5e-7) << k;
    CallBuiltin(VM_vectoyaw, {V(d[0], d[1], d[2])});
    // The yaw is a whole number of degrees, which a float holds exactly, so no tolerance is
    // needed.
    EXPECT_EQ(ResultFloat(), want[3]);
    CallBuiltin(VM_vectoangles, {V(d[0], d[1], d[2])});
    ResultVector3(got);
    for (int k = 0; k < 3; k++) {
      // 360 and 0 are the same angle; float rounding may land on either.
      double diff = std::fmod(std::fabs(got[k] - want[4 + k]), 360.0);
      // Takes the shorter way round the circle: 359.99999 against 0 gives a diff of 359.99999, and
      // 360 minus that is 0.00001. Floats just below 360 are about 3.05e-5 apart, so the limit
      // allows one step but not two.
      EXPECT_LT(std::min(diff, 360.0 - diff), 5e-5) << k << ": " << got[k] << " vs " << want[4 + k];
    }
  }
}

TEST_F(MathBuiltinTest, VectoanglesRollAgreesWithNumpy) {
  // Roll is the angle of up about forward, measured from the roll-free up
  // toward the roll-free left and negated; numpy builds that frame with
  // cross products.
  const float pairs[][6] = {
      {1, 0, 0, 0, 0, 1},    {1, 0, 0, 0, 1, 0},     {1, 0, 0, 0, -1, 0},  {0.5f, 0.5f, 0.7f, -0.3f, 0.2f, 1},
      {-2, 1, -1, 0.1f, 0.9f, 0.4f}, {3, -4, 0.5f, 0, 0, -1}, {0.2f, 0.1f, -5, 1, 1, 0},
  };
  std::ostringstream script;
  script << "import numpy as np\nrows = [";
  for (const auto& p : pairs) {
    script << "(";
    for (float f : p) script << Py(f) << ",";
    script << "),";
  }
  // Each row is forward, then up. For forward (1, 0, 0) and up (0, 1, 0), left0 is (0, 1, 0) and
  // up0 is (0, 0, 1); arctan2(1, 0) is 90, so the roll is -90 % 360 = 270. Up needs neither unit
  // length nor a right angle to forward, because only its parts along left0 and up0 count. A
  // vertical forward must stay out of the table: its left0 has zero length and can't be
  // normalized.
  script << R"(]
for r in rows:
    f = np.array(r[:3], dtype=np.float64)
    u = np.array(r[3:], dtype=np.float64)
    fn = f / np.linalg.norm(f)
    left0 = np.cross([0.0, 0.0, 1.0], fn)
    left0 /= np.linalg.norm(left0)
    up0 = np.cross(fn, left0)
    roll = -np.degrees(np.arctan2(np.dot(u, left0), np.dot(u, up0))) % 360
    pitch = np.degrees(np.arctan2(f[2], np.hypot(f[0], f[1]))) % 360
    yaw = np.degrees(np.arctan2(f[1], f[0])) % 360
    print("%.9g %.9g %.9g" % (pitch, yaw, roll))
)";
  bool ok;
  std::vector<std::string> lines = SplitLines(RunPython(script.str(), &ok));
  ASSERT_TRUE(ok);
  ASSERT_EQ(lines.size(), std::size(pairs));
  for (size_t i = 0; i < lines.size(); i++) {
    const float* p = pairs[i];
    SCOPED_TRACE(lines[i]);
    std::vector<double> want = ParseNumbers(lines[i]);
    CallBuiltin(VM_vectoangles, {V(p[0], p[1], p[2]), V(p[3], p[4], p[5])});
    float got[3];
    ResultVector3(got);
    for (int k = 0; k < 3; k++) {
      double diff = std::fmod(std::fabs(got[k] - want[k]), 360.0);
      EXPECT_LT(std::min(diff, 360.0 - diff), 5e-5) << k << ": " << got[k];
    }
  }
}

TEST_F(MathBuiltinTest, VerticalDirectionsTakeYawFromUp) {
  float got[3];
  // Straight up: pitch 90, yaw from the reversed up vector.
  CallBuiltin(VM_vectoangles, {V(0, 0, 1), V(-1, 0, 0)});
  ResultVector3(got);
  EXPECT_EQ(got[0], 90);
  // Reversing (-1, 0, 0) gives (1, 0, 0), whose yaw is 0; the unreversed vector would give 180.
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(got[2], 0);
  // Straight down: pitch 270, yaw from the up vector itself.
  CallBuiltin(VM_vectoangles, {V(0, 0, -1), V(0, 1, 0)});
  ResultVector3(got);
  EXPECT_EQ(got[0], 270);
  EXPECT_FLOAT_EQ(got[1], 90);
  // One argument: the up slot is not read even when it holds something.
  CallBuiltin(VM_vectoangles, {V(0, 0, 1), V(0, 1, 0)}, 1);
  ResultVector3(got);
  // Had the up vector been read, its reverse (0, -1, 0) would have given a yaw of 270.
  EXPECT_EQ(got[1], 0);
}

TEST_F(MathBuiltinTest, RoundingKeepsHalvesAwayFromZero) {
  // Outputs are bit patterns because zero must come back as negative zero. 0.49999997f catches a
  // sum done in float: adding 0.5 there rounds to 1.0 and would yield 1 instead of 0. -1e30f is
  // far outside the int range, so a detour through an integer would spoil it.
  struct Case {
    float in;
    uint32_t out;
  } cases[] = {
      {2.5f, Bits(3)},  {-2.5f, Bits(-3)}, {0.0f, Bits(-0.0f)}, {0.49999997f, Bits(0)},
      {-0.5f, Bits(-1)}, {1.5f, Bits(2)},  {-1e30f, Bits(-1e30f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Bits(Call1(VM_rint, c.in)), c.out);
  }
}

TEST_F(MathBuiltinTest, MinMaxAndBound) {
  // Eight is the largest count accepted, and here as in the next call the winner sits in the last
  // slot, so a loop that stops early fails.
  CallBuiltin(VM_max, {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8)});
  EXPECT_EQ(ResultFloat(), 8);
  CallBuiltin(VM_min, {F(8), F(7), F(6), F(5), F(4), F(3), F(2), F(-1)});
  EXPECT_EQ(ResultFloat(), -1);
  CallBuiltin(VM_min, {F(2), F(1), F(1)});
  EXPECT_EQ(ResultFloat(), 1);
  // Equal values keep the first: 0 before -0.
  CallBuiltin(VM_min, {F(2), F(0.0f), F(-0.0f)});
  EXPECT_EQ(Bits(ResultFloat()), Bits(0.0f));
  CallBuiltin(VM_max, {F(-0.0f), F(0.0f)});
  EXPECT_EQ(Bits(ResultFloat()), Bits(-0.0f));
  // A miscount is reported and the first two are still compared.
  CallBuiltin(VM_max, {F(3), F(9), F(100)}, 1);
  // The count passed is 1, yet 3 and 9 are compared; 100 stays out, or the result would be 100.
  EXPECT_EQ(ResultFloat(), 9);
  EXPECT_EQ(vmtest_errors, "VM_max wrong parameter count 1 (2 to 8 expected ) !\n");

  // The lower bound is tested first, which shows when the bounds are reversed: with 10 and 0, a
  // value of 5 is below 10 and gives 10, while 15 passes that test and is cut to 0. NaN fails
  // every comparison and ends as the maximum.
  struct Case {
    float minimum, value, maximum, out;
  } cases[] = {{10, 5, 0, 10}, {10, 15, 0, 0}, {0, 5, 10, 5}, {0, -1, 10, 0}, {0, 11, 10, 10}, {0, NAN, 10, 10}};
  for (const Case& c : cases) {
    CallBuiltin(VM_bound, {F(c.minimum), F(c.value), F(c.maximum)});
    EXPECT_EQ(ResultFloat(), c.out) << c.minimum << " " << c.value << " " << c.maximum;
  }
}

TEST_F(MathBuiltinTest, RandomFollowsTheGeneratorAndNeverGivesZero) {
  srand(77);
  int r[6];
  for (int& v : r) v = rand();
  // The same seed replays the numbers just drawn, so each builtin call must use up exactly one
  // rand().
  srand(77);
  for (int i = 0; i < 3; i++) {
    CallBuiltin(VM_random, {});
    EXPECT_EQ(ResultFloat(), static_cast<float>((r[i] + 0.5) / 2147483648.0));
  }
  for (int i = 0; i < 20000; i++) {
    CallBuiltin(VM_random, {});
    // The added half keeps a draw of 0 above zero, at about 2.3e-10. The largest draw, 2147483647,
    // rounds to 1.0 as a float, so the upper bound is inclusive.
    ASSERT_GT(ResultFloat(), 0.0f);
    ASSERT_LE(ResultFloat(), 1.0f);
  }
}

TEST_F(MathBuiltinTest, RandomVectorsLieInsideTheUnitSphere) {
  // Three draws per try, in x, y, z order, redrawn while outside.
  srand(5);
  // The start value has a squared length of 12, which forces a first draw.
  float want[3] = {2, 2, 2};
  while (want[0] * want[0] + want[1] * want[1] + want[2] * want[2] >= 1)
    for (float& c : want) c = static_cast<float>((rand() & 32767) * (2.0 / 32767.0) - 1.0);
  srand(5);
  CallBuiltin(VM_randomvec, {});
  float got[3];
  ResultVector3(got);
  for (int k = 0; k < 3; k++) EXPECT_EQ(got[k], want[k]);
  for (int i = 0; i < 5000; i++) {
    CallBuiltin(VM_randomvec, {});
    ResultVector3(got);
    ASSERT_LT(got[0] * got[0] + got[1] * got[1] + got[2] * got[2], 1.0f);
  }
}

TEST_F(MathBuiltinTest, LibraryResultsPassThrough) {
  EXPECT_TRUE(std::isnan(Call1(VM_sqrt, -1)));
  EXPECT_TRUE(std::isnan(Call1(VM_asin, 2)));
  EXPECT_EQ(Call1(VM_log, 0), -INFINITY);
  EXPECT_EQ(Call1(VM_fabs, -0.0f), 0.0f);
  EXPECT_EQ(Bits(Call1(VM_fabs, -0.0f)), 0u);
  EXPECT_EQ(Call1(VM_floor, -1.5f), -2);
  EXPECT_EQ(Call1(VM_ceil, -1.5f), -1);
  EXPECT_FLOAT_EQ(Call1(VM_vlen, 0), 0);
  CallBuiltin(VM_vlen, {V(2, 3, 6)});
  EXPECT_EQ(ResultFloat(), 7);
  CallBuiltin(VM_atan2, {F(0), F(-1)});
  EXPECT_EQ(ResultFloat(), static_cast<float>(M_PI));
  // The sign of the zero picks the side of the cut: -0 gives -pi where 0 gave pi.
  CallBuiltin(VM_atan2, {F(-0.0f), F(-1)});
  EXPECT_EQ(ResultFloat(), static_cast<float>(-M_PI));
  CallBuiltin(VM_pow, {F(2), F(10)});
  EXPECT_EQ(ResultFloat(), 1024);
  // 1.0f / 3 is not an integer, so a negative base is a domain error and gives NaN, not the real
  // cube root -2.
  CallBuiltin(VM_pow, {F(-8), F(1.0f / 3)});
  EXPECT_TRUE(std::isnan(ResultFloat()));
  EXPECT_FLOAT_EQ(Call1(VM_sin, static_cast<float>(M_PI / 2)), 1);
  EXPECT_FLOAT_EQ(Call1(VM_cos, 0), 1);
  EXPECT_FLOAT_EQ(Call1(VM_tan, static_cast<float>(M_PI / 4)), 1);
  EXPECT_FLOAT_EQ(Call1(VM_acos, -1), static_cast<float>(M_PI));
  EXPECT_FLOAT_EQ(Call1(VM_atan, 1), static_cast<float>(M_PI / 4));
  // The domain errors above must not be reported as program errors either.
  EXPECT_EQ(vmtest_errors, "");
}

}  // namespace
