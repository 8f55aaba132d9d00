/*
 * Sends small LLVM IR modules with OpenCL built-in calls through the fixture's rewriting and looks
 * in the resulting text for the instructions that should stand there. Table rows give a mangled
 * name, a return type, parameters and the expected fragments; other tests match the text that
 * intrinsics or rewrite returns. The fixture holds the shared state: options are set before a run,
 * and changed is read after it. Numbered values such as %1 in the fragments also fix the order of
 * the emitted instructions.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

using IntrinsicReplacementTest = BuiltinPassFixture;

// Nothing calls the declared function and the body only returns its argument, so the run has to
// report through changed that it did nothing.
TEST_F(IntrinsicReplacementTest, ModuleWithoutTableEntriesStaysAsItIs) {
  intrinsics("declare float @_Z3foof(float)\ndefine float @f(float %x) {\n  ret float %x\n}\n");
  EXPECT_FALSE(changed);
}

TEST_F(IntrinsicReplacementTest, RulesPickTheIntrinsicByTypes) {
  // The mangled name decides where IR types cannot: uchar and char are both i8, so only hh or cc
  // selects uadd or sadd. A scalar beside a vector is spread over the lanes first, which takes %0
  // and %1, hence the %1 in the fmax call. For vector isnan the low bit of each lane is cut out
  // and sign-extended, so that 1 becomes -1; the scalar forms have no such step.
  expect_rewrites(
      replacement(),
      {
          {"_Z4fmaxDv4_ff",
           "<4 x float>",
           "<4 x float> %x, float %y",
           {"insertelement <4 x float> undef, float %y, i32 0",
            "call <4 x float> @llvm.maxnum.v4f32(<4 x float> %x, <4 x float> %1)"}},
          {"_Z4fmaxDhDh", "half", "half %x, half %y", {"call half @llvm.maxnum.f16(half %x, half %y)"}},
          {"_Z4sqrtDh", "half", "half %x", {}},
          {"_Z4sqrtd", "double", "double %x", {"call double @llvm.vestrel.1636.f64(double %x)"}},
          {"_Z4acosd", "double", "double %x", {}},
          {"_Z3clzj", "i32", "i32 %x", {"call i32 @llvm.ctlz.i32(i32 %x, i1 false)"}},
          {"_Z8popcountj", "i32", "i32 %x", {"call i32 @llvm.ctpop.i32(i32 %x)\n"}},
          {"_Z7add_sathh", "i8", "i8 %x, i8 %y", {"call i8 @llvm.uadd.sat.i8(i8 %x, i8 %y)"}},
          {"_Z7add_satcc", "i8", "i8 %x, i8 %y", {"call i8 @llvm.sadd.sat.i8(i8 %x, i8 %y)"}},
          {"_Z8abs_diffjj", "i32", "i32 %x, i32 %y", {"@llvm.vestrel.1381.i32(i32 %x, i32 %y)"}},
          {"_Z5ilogbf", "i32", "float %x", {"call i32 @llvm.vestrel.1501.i32.f32(float %x)"}},
          {"_Z5ldexpDv2_fi",
           "<2 x float>",
           "<2 x float> %x, i32 %n",
           {"call <2 x float> @llvm.vestrel.1529.v2f32.v2i32(<2 x float> %x, <2 x i32> %1)"}},
          {"__vestrel_get_global_id", "i32", "i32 %d", {"call i32 @llvm.vestrel.1464(i32 %d)"}},
          {"_Z5isnanDv4_f",
           "<4 x i32>",
           "<4 x float> %x",
           {"@llvm.vestrel.1502.v4i32.v4f32(<4 x float> %x)", "trunc <4 x i32> %0 to <4 x i1>",
            "sext <4 x i1> %1 to <4 x i32>"}},
          {"_Z5isnanf", "i32", "float %x", {"call i32 @llvm.vestrel.1502.i32.f32(float %x)"}},
          {"_Z5isnanDh", "i32", "half %x", {"call i16 @llvm.vestrel.1502.i16.f16(half %x)", "zext i16 %0 to i32"}},
          {"_Z5isnand", "i32", "double %x", {}},
      });
}

TEST_F(IntrinsicReplacementTest, FastMathChoosesAmongTheExpAndPowerForms) {
  struct Mode {
    bool fast;
    bool flushed;
    const char* exp;
    const char* exp2;
    const char* powr;
    bool cosReplaced;
  };
  // From row to row one option changes: fast math moves exp from 1419 to 1420, flushing moves exp2
  // from 1422 to 1423, and powr follows both. Flushing without fast math is not among the modes.
  const Mode modes[] = {
      {false, false, "@llvm.vestrel.1419.f32", "@llvm.vestrel.1422.f32", "@llvm.vestrel.1563.f32", false},
      {true, false, "@llvm.vestrel.1420.f32", "@llvm.vestrel.1422.f32", "@_Z11__powr_fastff", true},
      {true, true, "@llvm.vestrel.1420.f32", "@llvm.vestrel.1423.f32", "@_Z15__powr_fast_ftzff", true},
  };
  for (const Mode& mode : modes) {
    options->fast_relaxed_math = mode.fast;
    options->denorms_are_zero = mode.flushed;
    EXPECT_THAT(intrinsics(one_call("float", "_Z3expf", "float %x")), HasSubstr(mode.exp));
    EXPECT_THAT(intrinsics(one_call("float", "_Z4exp2f", "float %x")), HasSubstr(mode.exp2));
    EXPECT_THAT(intrinsics(one_call("float", "_Z4powrff", "float %x, float %y")), HasSubstr(mode.powr));
    std::string cos = intrinsics(one_call("float", "_Z3cosf", "float %x"));
    // Both sides are truth values. The search text includes the word call, because the declaration
    // of _Z3cosf may stay in the module and would match the bare name.
    EXPECT_EQ(cos.find("call float @_Z3cosf") == std::string::npos, mode.cosReplaced);
    std::string pown = intrinsics(one_call("float", "_Z4pownfi", "float %x, i32 %y"));
    EXPECT_THAT(pown, HasSubstr(mode.fast ? (mode.flushed ? "@_Z15__pown_fast_ftzfi" : "@_Z11__pown_fastfi")
                                          : "call float @_Z4pownfi"));
    EXPECT_THAT(intrinsics(one_call("double", "_Z4powrdd", "double %x, double %y")),
                HasSubstr("call double @_Z4powrdd"));
  }
}

// Integer clamp becomes comparisons with selects, signed for the mangled i and unsigned for j;
// float clamp applies the low bound with maxnum, then the high one with minnum. The exponent of
// frexp arrives as wide as the float, i64 for double and i16 for half, so it is truncated or
// sign-extended to i32 before the store.
TEST_F(IntrinsicReplacementTest, ClampAndFrexpBecomeSequences) {
  expect_rewrites(
      replacement(),
      {
          {"_Z5clampDv4_iii",
           "<4 x i32>",
           "<4 x i32> %x, i32 %lo, i32 %hi",
           {"icmp sgt <4 x i32> %x", "icmp slt <4 x i32>", "%r = select <4 x i1>"}},
          {"_Z5clampjjj", "i32", "i32 %x, i32 %lo, i32 %hi", {"icmp ugt i32 %x, %lo", "icmp ult i32 %1, %hi"}},
          {"_Z5clampfff",
           "float",
           "float %x, float %lo, float %hi",
           {"call float @llvm.maxnum.f32(float %x, float %lo)",
            "%r = call float @llvm.minnum.f32(float %0, float %hi)"}},
          {"_Z5frexpdPi",
           "double",
           "double %x, i32* %e",
           {"call double @llvm.vestrel.1457.f64(double %x)", "call i64 @llvm.vestrel.1456.i64.f64(double %x)",
            "trunc i64 %1 to i32", "store i32 %2, i32* %e, align 4"}},
          {"_Z5frexpDv4_DhPDv4_i",
           "<4 x half>",
           "<4 x half> %x, <4 x i32>* %e",
           {"call <4 x i16> @llvm.vestrel.1456.v4i16.v4f16(<4 x half> %x)", "sext <4 x i16> %1 to <4 x i32>",
            "store <4 x i32> %2, <4 x i32>* %e, align 4"}},
      });
}

// A selection bit by bit does not depend on how the bits are grouped, so operands can be recast to
// a width the intrinsic takes. Three bytes are widened to four and viewed as two i16; at two
// instructions for each of three operands the call becomes %6, and the shuffle with 0, 1, 2 drops
// the fourth byte. Sixteen bytes fill four i32.
TEST_F(IntrinsicReplacementTest, BitselectPacksBytesAndFloats) {
  expect_rewrites(replacement(),
                  {
                      {"_Z9bitselectDv4_iS_S_",
                       "<4 x i32>",
                       "<4 x i32> %a, <4 x i32> %b, <4 x i32> %c",
                       {"call <4 x i32> @llvm.vestrel.1394.v4i32(<4 x i32> %a, <4 x i32> %b, <4 x i32> %c)"}},
                      {"_Z9bitselectfff",
                       "float",
                       "float %a, float %b, float %c",
                       {"bitcast float %a to i32", "call i32 @llvm.vestrel.1394.i32(i32 %0, i32 %1, i32 %2)",
                        "bitcast i32 %3 to float"}},
                      {"_Z9bitselectccc",
                       "i8",
                       "i8 %a, i8 %b, i8 %c",
                       {"zext i8 %a to i16", "call i16 @llvm.vestrel.1394.i16", "trunc i16 %3 to i8"}},
                      {"_Z9bitselectDv3_hS_S_",
                       "<3 x i8>",
                       "<3 x i8> %a, <3 x i8> %b, <3 x i8> %c",
                       {"bitcast <4 x i8> %0 to <2 x i16>", "call <2 x i16> @llvm.vestrel.1394.v2i16",
                        "bitcast <2 x i16> %6 to <4 x i8>", "<3 x i32> <i32 0, i32 1, i32 2>"}},
                      {"_Z9bitselectDv16_cS_S_",
                       "<16 x i8>",
                       "<16 x i8> %a, <16 x i8> %b, <16 x i8> %c",
                       {"call <4 x i32> @llvm.vestrel.1394.v4i32"}},
                  });
}

TEST_F(IntrinsicReplacementTest, OnlyDirectCallsAreReplacedAndDeclarationsStay) {
  std::string result = intrinsics(R"(
declare float @_Z4fabsf(float)
define float @f(float %x, float (float)** %slot) {
  store float (float)* @_Z4fabsf, float (float)** %slot
  %r = call float @_Z4fabsf(float %x)
  ret float %r
}
)");
  // Storing the function's address is not a call, so this use keeps the original function, and the
  // declaration must stay for it.
  EXPECT_THAT(result, HasSubstr("store float (float)* @_Z4fabsf"));
  EXPECT_THAT(result, HasSubstr("call float @llvm.fabs.f32(float %x)"));
  EXPECT_THAT(result, HasSubstr("declare float @_Z4fabsf(float)"));
}

using LaneBuiltinTest = BuiltinPassFixture;

TEST_F(LaneBuiltinTest, SubGroupBuiltinsFollowTheLaneCount) {
  ASSERT_EQ(target.warp_width, 8u);
  std::string result = rewrite(R"(
declare i32 @_Z22get_max_sub_group_sizev()
declare i32 @_Z20sub_group_reduce_addi(i32)
define i32 @f(i32 %x) {
  %n = call i32 @_Z22get_max_sub_group_sizev()
  %a = call i32 @_Z20sub_group_reduce_addi(i32 %x)
  %b = call i32 @_Z20sub_group_reduce_addi(i32 %a)
  %c = call i32 @_Z20sub_group_reduce_addi(i32 %b)
  %r = add i32 %c, %n
  ret i32 %r
}
)",
                               true);
  EXPECT_THAT(result, HasSubstr("%r = add i32 %c, 8"));
  // The name gains a prefix and the lane count, and the length in the mangling grows with it: 20 +
  // 10 + 7 = 37.
  EXPECT_THAT(result, HasSubstr("declare i32 @_Z37__vestrel_sub_group_reduce_add_8lanesi(i32)"));
  EXPECT_THAT(result, HasSubstr("%c = call i32 @_Z37__vestrel_sub_group_reduce_add_8lanesi(i32 %b)"));
  // The three calls reach the same function, so a name that already carries the lane count must
  // not get it a second time.
  EXPECT_THAT(result, Not(HasSubstr("_8lanes_8lanes")));
  // The sequence leaves them.
  std::string sequence = rewrite(R"(
declare i32 @_Z22get_max_sub_group_sizev()
define i32 @f() {
  %n = call i32 @_Z22get_max_sub_group_sizev()
  ret i32 %n
}
)");
  EXPECT_THAT(sequence, HasSubstr("call i32 @_Z22get_max_sub_group_sizev()"));
}

TEST_F(LaneBuiltinTest, LaneFunctionsCarryTheLaneClass) {
  ASSERT_EQ(target.warp_width_class, 2u);
  std::string result = rewrite(R"(
declare i32 @__vestrel_wmask(i32, i32)
declare i32 @__vestrel_clper(i32, i32, i32, i32)
declare i32 @__vestrel_wmaskx(i32, i32)
define i32 @f(i32 %x, i32 %lane) {
  %a = call i32 @__vestrel_wmask(i32 %x, i32 1)
  %b = call i32 @__vestrel_wmask(i32 %x, i32 0)
  %c = call i32 @__vestrel_clper(i32 %x, i32 %lane, i32 3, i32 0)
  %d = call i32 @__vestrel_wmaskx(i32 %x, i32 1)
  %s = add i32 %a, %b
  %t = add i32 %c, %d
  %r = add i32 %s, %t
  ret i32 %r
}
)",
                               true);
  // The lane class 2 is in both constants and a flag of 1 adds 4, which gives 6 here and 2 for the
  // flag 0.
  EXPECT_THAT(result, HasSubstr("call i32 @llvm.vestrel.1659(i32 %x, i32 6)"));
  EXPECT_THAT(result, HasSubstr("call i32 @llvm.vestrel.1659(i32 %x, i32 2)"));
  // The intrinsic is called in its f32 form, so the integer is recast to float and back with its
  // bits unchanged.
  EXPECT_THAT(result, HasSubstr("bitcast i32 %x to float"));
  EXPECT_THAT(result, HasSubstr("call float @llvm.vestrel.1398.f32(float %3, i32 %lane, i32 208)"));
  EXPECT_THAT(result, HasSubstr("bitcast float %4 to i32"));
  // This name only begins like __vestrel_wmask; names must match whole, or this call would be
  // replaced too.
  EXPECT_THAT(result, HasSubstr("call i32 @__vestrel_wmaskx"));
}

TEST_F(LaneBuiltinTest, ShufflesPickLanesByTheMaskedIndices) {
  std::string result = rewrite(one_call("<4 x float>", "_Z7shuffleDv4_fDv4_j", "<4 x float> %x, <4 x i32> %m"));
  EXPECT_THAT(result, HasSubstr("and <4 x i32> %m, <i32 3, i32 3, i32 3, i32 3>"));
  std::string constant = rewrite(R"(
declare <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float>, <4 x i32>)
define <4 x float> @f() {
  %r = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> <float 1.0, float 2.0, float 3.0, float 4.0>, <4 x i32> <i32 7, i32 0, i32 5, i32 2>)
  ret <4 x float> %r
}
)");
  // The indices 7, 0, 5, 2 masked with 3 are 3, 0, 1, 2, which pick 4, 1, 2, 3. With constant
  // operands no instruction but the return is left to do.
  EXPECT_THAT(constant, HasSubstr("ret <4 x float> <float 4.000000e+00, float 1.000000e+00, float 2.000000e+00, "
                                  "float 3.000000e+00>"));
  std::string two = rewrite(R"(
declare <2 x i32> @_Z8shuffle2Dv3_iS_Dv2_j(<3 x i32>, <3 x i32>, <2 x i32>)
define <2 x i32> @f() {
  %r = call <2 x i32> @_Z8shuffle2Dv3_iS_Dv2_j(<3 x i32> <i32 1, i32 2, i32 3>, <3 x i32> <i32 4, i32 5, i32 6>, <2 x i32> <i32 13, i32 3>)
  ret <2 x i32> %r
}
)");
  // The lanes of both vectors are numbered 0 to 5 without a gap for the missing fourth lane.
  // Masked with 7, 13 becomes 5, the last lane of the second vector, and 3 is its first.
  EXPECT_THAT(two, HasSubstr("ret <2 x i32> <i32 6, i32 4>"));
}

}  // namespace
}  // namespace quor
