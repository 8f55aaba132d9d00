/*
 * Measures the GPU's math functions against the host's long double functions and holds each to an
 * error bound over a range of arguments. One table of functions, references, ranges and bounds
 * feeds the shared accuracy check. Special values such as infinities, signed zeros and NaNs are
 * then compared bit for bit, since an error bound says nothing about them. A last table measures
 * single arguments at the ends of the reduced ranges, where sampling a range could miss them.
 */
#include "gpu/arith/math_functions.h"

#include "gpu/arith/estimates.h"
#include "gpu/arith/tests/accuracy.h"

namespace quor::gpu {
namespace {

constexpr long double kPi = 3.14159265358979323846L;
// In units of a float's last place: a float has 23 fraction bits and a half has 10, so one unit of
// a half is 2^13 = 8192 units of a float.
constexpr double kHalfPrecision = 8192;

// The references work in long double so that their own rounding stays small beside the float
// errors being measured.
long double reciprocal(long double x) { return 1 / x; }
long double reciprocal_root(long double x) { return 1 / sqrtl(x); }

// Fixes the second argument at compile time, which turns a function of two arguments into one of a
// single F32 that fits the table. The fixed argument may be a flag or a bit pattern, such as
// 0x41280000 for 10.5.
template <auto kFunction, auto kArgument>
F32 with(F32 x) {
  return kFunction(x, kArgument);
}

TEST(MathFunctions, AreAccurate) {
  // The fixed flag does not mean the same for each function: for gpualu_sinpi_cospi it selects the
  // sine or the cosine, while for gpualu_sin both settings are held to the sine, with different
  // bounds. The power is swept once by base and once by exponent; 1.75^150 is about 2^121, so that
  // sweep stays within the finite floats.
  const AccuracyCase cases[] = {
      {"rcp", with<gpualu_rcp, true>, reciprocal, 1e-30f, 1e30f, 1.25},
      {"rcp_newton", gpualu_rcp_newton, reciprocal, 1e-38f, 3e38f, 1},
      {"rsqrt", with<gpualu_rsqrt, true>, reciprocal_root, 1e-30f, 1e30f, 1.25},
      {"rsqrt_newton", gpualu_rsqrt_newton, reciprocal_root, 1e-44f, 1e10f, 1.5},
      {"rsqrt_fast", gpualu_rsqrt_fast, reciprocal_root, 1e-44f, 1e10f, kHalfPrecision},
      {"sqrt", gpualu_sqrt, sqrtl, 1e-44f, 1e10f, 1.5},
      {"sqrt_fast", gpualu_sqrt_fast, sqrtl, 1e-44f, 1e10f, kHalfPrecision},
      {"cbrt", gpualu_cbrt, cbrtl, -1e10f, 1e10f, 2},
      {"exp", gpualu_exp, expl, -10, 10, 3},
      {"exp_fast", gpualu_exp_fast, expl, -80, 80, kHalfPrecision},
      {"exp2", with<gpualu_exp2, true>, exp2l, -120, 120, 1.5},
      {"exp2_poly", gpualu_exp2_poly, exp2l, -148, 127, 2},
      {"exp2_fast", gpualu_exp2_fast, exp2l, -120, 120, kHalfPrecision},
      {"log2", with<gpualu_log2, true>, log2l, 1e-30f, 4, 3},
      {"log2_poly", with<gpualu_log2, false>, log2l, 1e-44f, 4, 5, 0.25},
      {"log2_fast", gpualu_log2_fast, log2l, 1e-44f, 4, kHalfPrecision},
      {"ln", gpualu_ln, logl, 1e-44f, 4, 3, 0.25},
      {"ln_fast", gpualu_ln_fast, logl, 1e-44f, 4, kHalfPrecision},
      {"pow_of_x", with<gpualu_pow, 0x41280000>, [](long double x) { return powl(x, 10.5); }, 1e-3f, 1e3f, 4},
      {"pow_to_x", [](F32 y) { return gpualu_pow(bits_of(1.75f), y); }, [](long double y) { return powl(1.75, y); },
       -150, 150, 4},
      {"sin", with<gpualu_sin, true>, sinl, -7, 7, 256, 1},
      {"cos", with<gpualu_cos, true>, cosl, -7, 7, 256, 1},
      {"sin_far", with<gpualu_sin, true>, sinl, 39087, 3.4e38f, 4},
      {"cos_far", with<gpualu_cos, true>, cosl, -3.4e38f, -39087, 4},
      {"sin_fast", with<gpualu_sin, false>, sinl, -7, 7, 4096, 1},
      {"cos_fast", with<gpualu_cos, false>, cosl, -7, 7, 4096, 1},
      {"sinpi", with<gpualu_sinpi_cospi, true>, [](long double x) { return sinl(kPi * x); }, -5, 5, 4},
      {"cospi", with<gpualu_sinpi_cospi, false>, [](long double x) { return cosl(kPi * x); }, -5, 5, 4},
      {"atan", gpualu_atan, atanl, -100, 100, 5},
      {"atan2", [](F32 x) { return gpualu_atan2(bits_of(-2), x); }, [](long double x) { return atan2l(-2, x); }, -100,
       100, 6},
      {"asin", gpualu_asin, asinl, -1, 1, 5},
      {"acos", gpualu_acos, acosl, -1, 1, 5},
      {"tanh", [](F32 x) { return cmpbep_ref_tanh(x, {}); }, tanhl, -100, 100, 8, 1},
      {"sinh", cmpbep_ref_sinh, sinhl, -80, 80, 5, 1},
      {"cosh", cmpbep_ref_cosh, coshl, -80, 80, 5},
      {"asinh", cmpbep_ref_asinh, asinhl, -1e4f, 1e4f, 2, 1},
      {"acosh", cmpbep_ref_acosh, acoshl, 1, 1e4f, 2, 1},
      {"atanh", [](F32 x) { return cmpbep_ref_atanh(x, {}); }, atanhl, -0.99f, 0.99f, 2, 1},
  };
  for (const AccuracyCase& each : cases) expect_accuracy(each);
}

TEST(MathFunctions, SpecialValues) {
  const F32 minus_infinity = f32_neg(kF32Infinity);
  // Each pair is a result and its expected pattern. The two estimates expect about twice the true
  // value: 4/3 for the reciprocal of 1.5, and 1.1548 for the reciprocal root of 3, which is
  // 0.5774. A negative base gives a NaN for the power 0.3 but keeps its sign for the odd power 3.
  // pow takes even a NaN to the power 0 as 1, whereas powr makes 0 to the power 0 a NaN.
  const std::pair<F32, F32> cases[] = {
      {gpualu_f32_rcp_table(kF32One), kF32One},
      {gpualu_f32_rsqrt_table(bits_of(4)), bits_of(0.5f)},
      {gpualu_f32_rcp_flushed(1), kF32Infinity},
      {gpualu_f32_rcp_estimate(bits_of(1.5f)), 0x3faaa800},
      {gpualu_f32_rsqrt_estimate(bits_of(3), true), bits_of(1.15478515625f)},
      {gpualu_rcp_newton(kF32SignBit), minus_infinity},
      {gpualu_exp2(bits_of(3), true), bits_of(8)},
      {gpualu_exp2(bits_of(200), true), kF32Infinity},
      {gpualu_exp2(minus_infinity, true), 0},
      {gpualu_exp2(bits_of(-1e9f), false), 0},
      {gpualu_exp(kF32Infinity), kF32Infinity},
      {gpualu_exp(minus_infinity), 0},
      {gpualu_log2(bits_of(8), true), bits_of(3)},
      {gpualu_log2(0, true), minus_infinity},
      {gpualu_ln(kF32One), 0},
      {gpualu_sqrt(kF32SignBit), kF32SignBit},
      {gpualu_sqrt(kF32Infinity), kF32Infinity},
      {gpualu_cbrt(minus_infinity), minus_infinity},
      {gpualu_pow(bits_of(-8), bits_of(0.3f)), kNanInvalidPower},
      {gpualu_pow(bits_of(-2), bits_of(3)), bits_of(-8)},
      {gpualu_pow(kF32SignBit, bits_of(-3)), minus_infinity},
      {gpualu_pow(kNanZeroByZero, 0), kF32One},
      {gpualu_powr(kF32SignBit, bits_of(3)), 0},
      {gpualu_powr(0, 0), kNanInvalidPower},
      {gpualu_atan(kF32Infinity), 0x3fc90fdb},
      {gpualu_atan2(0, kF32MinusOne), 0x40490fdb},
      {gpualu_acos(kF32One), 0},
      {gpualu_f16_rcp(0x4000), 0x3800},
      {gpualu_f16_sqrt(0x4400), 0x4000},
  };
  // The index comes from the element's address, so the loop must bind by reference; a copy would
  // lie outside the array.
  for (const auto& each : cases) EXPECT_EQ(each.first, each.second) << "case " << &each - cases;
}

// Square roots reduce their argument to [0.25, 1) and logarithms to [0.75, 1.5): the ends of those ranges.
TEST(MathFunctions, ArgumentsAtTheEndsOfTheReducedRanges) {
  // The ranges exclude their upper ends, so 1.5 reduces to 0.75 with an exponent of 1: its
  // logarithm is ln(0.75) + ln(2) = -0.288 + 0.693 = 0.405.
  const struct {
    const char* name;
    F32 result;
    long double expected;
    double ulps;
  } cases[] = {
      {"acos(0)", gpualu_acos(0), kPi / 2, 5},
      {"acos(-0)", gpualu_acos(kF32SignBit), kPi / 2, 5},
      {"ln(1.5)", gpualu_ln(bits_of(1.5f)), logl(1.5L), 3},
      {"ln(0.75)", gpualu_ln(bits_of(0.75f)), logl(0.75L), 3},
      {"log2(1.5)", gpualu_log2(bits_of(1.5f), true), log2l(1.5L), 3},
      {"sqrt(0.25)", gpualu_sqrt(bits_of(0.25f)), 0.5L, 1.5},
      {"sqrt(0.5)", gpualu_sqrt(bits_of(0.5f)), sqrtl(0.5L), 1.5},
      {"sqrt(2)", gpualu_sqrt(bits_of(2)), sqrtl(2.0L), 1.5},
  };
  for (const auto& each : cases) {
    // The spacing of floats in the binade of the expected value: for ln(0.75) = -0.288 the
    // exponent is -2 and the unit 2^-25. The expected value must not be zero, which has no such
    // exponent.
    const long double unit = std::ldexp(1.0L, std::ilogb(each.expected) - 23);
    EXPECT_LE(std::abs(std::bit_cast<float>(each.result) - each.expected) / unit, each.ulps) << each.name;
  }
}

}  // namespace
}  // namespace quor::gpu
