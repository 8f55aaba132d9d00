// The library's math functions run on the simulator as a kernel calls them, measured in ulps against MPFR at 128 bits:
// float on the edges and a bounded sample, half on every value. The limits are OpenCL's full profile.
//
// QUOR_MATH_SAMPLES=N draws N random arguments a function in place of the bounded sample.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// The inputs are floats of 24 significant bits and halves of 11, so 128 bits hold them exactly and
// leave about 100 bits beyond a float result. MPFR's own rounding is therefore negligible beside
// the ulps being counted.
constexpr mpfr_prec_t kPrecision = 128;
// Seven groups of 64, so a test that adds only samples needs no padding at this default.
constexpr size_t kDefaultSamples = 448;
// Work-items in a group. The global size of a launch that uses it must be a multiple of 64, which
// is why argument lists are padded or sized to fit.
constexpr uint64_t kGroup = 64;
constexpr float kInfinity = INFINITY;

// A number of MPFR's for as long as it is in scope.
class Big {
 public:
  // mpfr_init2 leaves the number a NaN at the given precision. Results are declared this way and
  // then filled in by an MPFR call.
  Big() { mpfr_init2(value_, kPrecision); }
  // A NaN keeps its sign, which copysign passes on.
  explicit Big(float x) : Big() {
    // The delegated constructor has already initialised value_, which mpfr_set_flt requires. The
    // conversion is exact, since a float's 24 bits fit in 128.
    mpfr_set_flt(value_, x, MPFR_RNDN);
    mpfr_setsign(value_, value_, std::signbit(x), MPFR_RNDN);
  }
  ~Big() { mpfr_clear(value_); }
  // mpfr_t holds a pointer to its digits. A member-wise copy would share them, and both
  // destructors would then clear the same memory.
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  mpfr_ptr get() { return value_; }

 private:
  mpfr_t value_;
};

using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// 1 / sqrt(x), whose zero keeps its sign as the quotient does.
int reciprocal_sqrt(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t mode) {
  // mpfr_rec_sqrt gives +infinity for both zeros, so -0 has to be caught first to give -infinity.
  // mpfr_set_inf returns nothing, and the comma supplies the int that the Unary signature wants;
  // measure ignores it.
  if (mpfr_zero_p(x)) return mpfr_set_inf(r, mpfr_signbit(x) ? -1 : 1), 0;
  return mpfr_rec_sqrt(r, x, mode);
}
// The exponent of x as a number. MPFR's range is far wider than a float's, so a denormal needs no
// special care: 0x1p-149f gives -149.
int logb(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t mode) {
  // mpfr_get_exp is defined only for nonzero finite numbers, so zero, infinity and NaN must leave
  // before the last line.
  if (mpfr_zero_p(x)) return mpfr_set_inf(r, -1), 0;
  if (mpfr_inf_p(x)) return mpfr_set_inf(r, 1), 0;
  if (mpfr_nan_p(x)) return mpfr_set_nan(r), 0;
  // MPFR keeps its significand in [0.5, 1), one power of two below the [1, 2) of logb. For 8 = 0.5
  // * 2^4, mpfr_get_exp gives 4 and logb is 3.
  return mpfr_set_si(r, mpfr_get_exp(x) - 1, mode);
}
// These wrappers give MPFR's integer roundings, which take no rounding mode, the signature of
// Unary. This one and round_even differ on ties: the edge -2.5 goes to -3 here and to -2 there.
int round_half_away(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t) { return mpfr_round(r, x); }
int round_even(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t) { return mpfr_rint(r, x, MPFR_RNDN); }
int floor_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t) { return mpfr_floor(r, x); }
int ceil_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t) { return mpfr_ceil(r, x); }
int trunc_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t) { return mpfr_trunc(r, x); }
int magnitude(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t mode) { return mpfr_abs(r, x, mode); }
int fdim(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t mode) { return mpfr_dim(r, x, y, mode); }
int copysign_of(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t mode) { return mpfr_copysign(r, x, y, mode); }
// OpenCL's powr: x^y for x >= 0, NaN where the limit is not defined.
int powr(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t mode) {
  // These are the cases where pow would still answer: pow(0, 0), pow(infinity, 0) and pow(1,
  // infinity) are 1, but powr makes them NaN. mpfr_sgn is 0 for -0, so -0 counts as zero here and
  // not as a negative base.
  bool undefined = mpfr_sgn(x) < 0 || (mpfr_zero_p(x) && mpfr_zero_p(y)) || (mpfr_inf_p(x) && mpfr_zero_p(y)) ||
                   (mpfr_cmp_ui(x, 1) == 0 && mpfr_inf_p(y));
  // NaN arguments are tested explicitly because mpfr_pow gives 1 for pow(1, NaN) and for pow(NaN,
  // 0).
  if (undefined || mpfr_nan_p(x) || mpfr_nan_p(y)) return mpfr_set_nan(r), 0;
  // The zero's sign is dropped: powr(-0, 3) is +0 where pow would give -0. y cannot be zero here,
  // since that pair was undefined above.
  if (mpfr_zero_p(x)) return mpfr_sgn(y) > 0 ? mpfr_set_zero(r, 1) : mpfr_set_inf(r, 1), 0;
  return mpfr_pow(r, x, y, mode);
}
// The argument of larger magnitude with its sign kept: maxmag(-2, 1) is -2. When the magnitudes
// are equal the larger value wins, so maxmag(-2, 2) is 2.
int maxmag(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t mode) {
  int order = mpfr_cmpabs(x, y);
  // mpfr_cmpabs cannot order a NaN, so such pairs go to mpfr_max, which returns the other argument
  // when just one is a NaN.
  if (mpfr_nan_p(x) || mpfr_nan_p(y) || order == 0) return mpfr_max(r, x, y, mode);
  return mpfr_set(r, order > 0 ? x : y, mode);
}
// The mirror of maxmag: minmag(-1, 2) is -1, and a tie takes the smaller value, so minmag(-2, 2)
// is -2.
int minmag(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t mode) {
  int order = mpfr_cmpabs(x, y);
  if (mpfr_nan_p(x) || mpfr_nan_p(y) || order == 0) return mpfr_min(r, x, y, mode);
  return mpfr_set(r, order < 0 ? x : y, mode);
}

// A closed interval for the random arguments. Its default admits both infinities, while a NaN
// fails the comparisons in draw. It does not restrict kEdges, which go to every function whatever
// its domain.
struct Domain {
  float low = -kInfinity, high = kInfinity;
};

// One function under test. Exactly one of unary and binary is set, and that choice decides both
// the kernel's call and the MPFR call that checks it. The name serves as the OpenCL function, as
// the kernel's suffix and as the test's name, so it must be a unique identifier.
struct MathCase {
  const char* name;
  Unary unary = nullptr;
  Binary binary = nullptr;
  double limit = 0;  // In ulps; 0 only for a correctly rounded result.
  Domain a = {}, b = {};
};

// kExponents keeps the second argument of pow and powr small. Most random bit patterns would
// otherwise send the power straight to zero or infinity and test little.
constexpr Domain kUnit{-1, 1}, kPositive{0, kInfinity}, kModest{-100, 100}, kExponents{-64, 64};

// A row without a limit has 0 and must be correctly rounded. Domains such as that of exp reach
// just past the useful range at both ends: e^89 is above FLT_MAX, and e^-104 is below half the
// least denormal, so overflow and underflow are sampled without filling the sample with them.
const MathCase kCases[] = {
    {"sin", mpfr_sin, nullptr, 4},
    {"cos", mpfr_cos, nullptr, 4},
    {"tan", mpfr_tan, nullptr, 5},
    {"sinpi", mpfr_sinpi, nullptr, 4},
    {"cospi", mpfr_cospi, nullptr, 4},
    {"tanpi", mpfr_tanpi, nullptr, 6},
    {"asin", mpfr_asin, nullptr, 4, kUnit},
    {"acos", mpfr_acos, nullptr, 4, kUnit},
    {"atan", mpfr_atan, nullptr, 5},
    {"asinpi", mpfr_asinpi, nullptr, 5, kUnit},
    {"acospi", mpfr_acospi, nullptr, 5, kUnit},
    {"atanpi", mpfr_atanpi, nullptr, 5},
    {"atan2", nullptr, mpfr_atan2, 6},
    {"atan2pi", nullptr, mpfr_atan2pi, 6},
    {"sinh", mpfr_sinh, nullptr, 4, {-90, 90}},
    {"cosh", mpfr_cosh, nullptr, 4, {-90, 90}},
    {"tanh", mpfr_tanh, nullptr, 5},
    {"asinh", mpfr_asinh, nullptr, 4},
    {"acosh", mpfr_acosh, nullptr, 4, {1, kInfinity}},
    {"atanh", mpfr_atanh, nullptr, 5, kUnit},
    {"exp", mpfr_exp, nullptr, 3, {-104, 89}},
    {"exp2", mpfr_exp2, nullptr, 3, {-150, 128}},
    {"exp10", mpfr_exp10, nullptr, 3, {-46, 39}},
    {"expm1", mpfr_expm1, nullptr, 3, {-20, 89}},
    {"log", mpfr_log, nullptr, 3, kPositive},
    {"log2", mpfr_log2, nullptr, 3, kPositive},
    {"log10", mpfr_log10, nullptr, 3, kPositive},
    {"log1p", mpfr_log1p, nullptr, 2, {-1, kInfinity}},
    {"sqrt", mpfr_sqrt, nullptr, 3, kPositive},
    {"rsqrt", reciprocal_sqrt, nullptr, 2, kPositive},
    {"cbrt", mpfr_cbrt, nullptr, 2},
    {"erf", mpfr_erf, nullptr, 16},
    {"erfc", mpfr_erfc, nullptr, 16},
    {"tgamma", mpfr_gamma, nullptr, 16, {-50, 40}},
    {"logb", logb},
    {"fabs", magnitude},
    {"floor", floor_of},
    {"ceil", ceil_of},
    {"trunc", trunc_of},
    {"round", round_half_away},
    {"rint", round_even},
    {"pow", nullptr, mpfr_pow, 16, {}, kExponents},
    {"powr", nullptr, powr, 16, kPositive, kExponents},
    {"fmod", nullptr, mpfr_fmod},
    {"remainder", nullptr, mpfr_remainder},
    {"hypot", nullptr, mpfr_hypot, 4},
    {"fdim", nullptr, fdim},
    {"fmin", nullptr, mpfr_min},
    {"fmax", nullptr, mpfr_max},
    {"maxmag", nullptr, maxmag},
    {"minmag", nullptr, minmag},
    {"copysign", nullptr, copysign_of},
};

// Zeros, denormals, the ends of the range, infinities, a NaN, and arguments that are hard for some reduction.
constexpr float kEdges[] = {
    0,       -0.0f,    0x1p-149f,  -0x1p-149f,     0x1.8p-140f, -0x1p-127f, FLT_MIN, -FLT_MIN,
    FLT_MAX, -FLT_MAX, kInfinity,  -kInfinity,     NAN,         1,          -1,      0.5f,
    2,       -2,       3,          0x1.fffffep-1f, 1e-20f,      39086,      0x1p64f, 0x1.f3acb4p95f,
    88.72f,  -103.9f,  1.5707964f, 3.1415927f,     0.75f,       -2.5f,      1e30f,   -7.25f};

// Text that does not start with a number reads as 0, which leaves the edges and the padding as the
// only float arguments.
size_t sample_count() {
  const char* setting = std::getenv("QUOR_MATH_SAMPLES");
  return setting ? std::strtoull(setting, nullptr, 10) : kDefaultSamples;
}

// A random argument inside the domain, infinities included where it reaches them. The domain must
// hold at least one float, with low no greater than high: std::clamp requires that order, and the
// loop below would not end on an empty interval.
float draw(std::mt19937& random, const Domain& domain) {
  switch (random() % 3) {
    // A third of the draws are ordinary magnitudes. Those outside the domain land on its ends, so
    // for kUnit many of them become exactly -1 or 1.
    case 0: return std::clamp(std::uniform_real_distribution<float>(-16, 16)(random), domain.low, domain.high);
    default:
      for (;;) {
        // The rest are random bit patterns, which spread evenly over the exponents and so reach
        // tiny and huge values that a uniform draw would practically miss. A pattern outside the
        // domain, or a NaN, is drawn again.
        float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (value >= domain.low && value <= domain.high) return value;
      }
  }
}

// The error of `actual` in ulps of `exact` (at 128 bits), in a format of `fraction` bits and the given range of
// exponents. A result that the exact one rounds to has none; an infinite result stands for the first value past
// the format's largest, and a NaN must meet a NaN.
double ulp_error(float actual, float rounded, mpfr_ptr exact, int min_exponent, int fraction, int max_exponent) {
  // A NaN on one side only is an infinite error, above every limit. This must come first, as the
  // comparisons below mean nothing for a NaN.
  if (mpfr_nan_p(exact) || std::isnan(actual)) return mpfr_nan_p(exact) == std::isnan(actual) ? 0 : INFINITY;
  // `rounded` is the exact value rounded to the tested format. Without this exit a perfect result
  // would still show up to half an ulp and fail a limit of 0.
  if (rounded == actual && std::signbit(rounded) == std::signbit(actual)) return 0;
  // An infinity of the right sign has already left above, so whatever arrives here is wrong by an
  // unbounded amount.
  if (mpfr_inf_p(exact)) return INFINITY;
  Big difference;
  if (std::isinf(actual)) {
    mpfr_set_si_2exp(difference.get(), actual < 0 ? -1 : 1, max_exponent + 1, MPFR_RNDN);
  } else {
    mpfr_set_flt(difference.get(), actual, MPFR_RNDN);
  }
  mpfr_sub(difference.get(), difference.get(), exact, MPFR_RNDN);
  mpfr_abs(difference.get(), difference.get(), MPFR_RNDN);
  // The power of two at or below the exact value, one less than MPFR's exponent. A zero has no
  // exponent, so it takes the smallest one.
  long exponent = mpfr_zero_p(exact) ? min_exponent : mpfr_get_exp(exact) - 1;
  // Below the normal range the spacing stops shrinking. An exact value of 2^-140 is measured as if
  // its exponent were -126, in steps of 2^-149, the float denormals' spacing.
  exponent = std::clamp<long>(exponent, min_exponent, max_exponent);
  // One ulp is 2^(exponent - fraction), so this shift divides by it. For an exact value of 1 in
  // float the factor is 2^23, and a result of 1 + 2^-23 comes out as 1 ulp.
  mpfr_mul_2si(difference.get(), difference.get(), fraction - exponent, MPFR_RNDN);
  return mpfr_get_d(difference.get(), MPFR_RNDN);
}

// The exponents are those of normal numbers with a significand in [1, 2), and the fraction
// excludes the leading bit. Least denormals follow from them: 2^(-126 - 23) = 2^-149 for float and
// 2^(-14 - 10) = 2^-24 for half.
constexpr int kFloatMinExponent = -126, kFloatFraction = 23, kFloatMaxExponent = 127;
constexpr int kHalfMinExponent = -14, kHalfFraction = 10, kHalfMaxExponent = 15;

// One program with a kernel for each row of kCases, named k_ and the function, which is the name
// measure launches. Every kernel takes b, used or not, so the same argument list fits unary and
// binary functions.
std::string program_of(const char* type, bool half) {
  std::string text = half ? "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n" : "";
  for (const MathCase& row : kCases) {
    std::string call = row.unary ? std::string(row.name) + "(a[i])" : std::string(row.name) + "(a[i], b[i])";
    text += std::string("kernel void k_") + row.name + "(global " + type + "* out, global const " + type +
            "* a, global const " + type + "* b) { size_t i = get_global_id(0); out[i] = " + call + "; }\n";
  }
  return text;
}

// Runs one row of kCases per test. The test body must build the program before it calls measure,
// which only launches a kernel from it.
class MathTest : public LaunchFixture, public testing::WithParamInterface<MathCase> {
 protected:
  // The worst error over `a` and `b`, with the arguments that gave it.
  template <typename T>
  std::string measure(const MathCase& row, const std::vector<T>& a, const std::vector<T>& b, float (*widen)(T),
                      float (*round)(mpfr_ptr), double limit, int min_exponent, int fraction, int max_exponent) {
    // `a` and `b` must be equally long, as both are copied into buffers of a's size, and that size
    // must be a multiple of kGroup. T is the type in the kernel's memory; widen and round bring
    // the device's and MPFR's results to float, where they are compared.
    size_t count = a.size();
    std::span<T> out = machine.allocate<T>(count);
    std::span<T> in_a = machine.allocate<T>(count);
    std::span<T> in_b = machine.allocate<T>(count);
    std::copy(a.begin(), a.end(), in_a.begin());
    std::copy(b.begin(), b.end(), in_b.begin());
    std::string name = std::string("k_") + row.name;
    NdRange range{1, {count, 1, 1}, {kGroup, 1, 1}, {0, 0, 0}};
    std::string fault = launch(
        name.c_str(),
        {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in_a)), bytes_of(machine.address_of(in_b))},
        range);
    // A fault in the launch is returned as the report, so it fails the caller's comparison with ""
    // just as a wrong result does.
    if (!fault.empty()) return fault;
    double worst = 0;
    std::string report;
    for (size_t i = 0; i < count; ++i) {
      Big x(widen(a[i])), y(widen(b[i])), exact;
      if (row.unary) {
        row.unary(exact.get(), x.get(), MPFR_RNDN);
      } else {
        row.binary(exact.get(), x.get(), y.get(), MPFR_RNDN);
      }
      double error = ulp_error(widen(out[i]), round(exact.get()), exact.get(), min_exponent, fraction, max_exponent);
      // Errors within the limit leave the report empty, which means success. Beyond it only a
      // strictly worse error replaces the report, so the first of equally bad arguments is shown.
      if (error <= limit || error <= worst) continue;
      worst = error;
      report = std::string(row.name) + "(" + std::to_string(widen(a[i])) + ", " + std::to_string(widen(b[i])) +
               ") gives " + std::to_string(widen(out[i])) + ", " + std::to_string(error) + " ulps from " +
               std::to_string(mpfr_get_d(exact.get(), MPFR_RNDN));
    }
    return report;
  }
};

// The widen arguments of measure. Each half is exactly a float, so widening adds no error of its
// own.
float same(float x) { return x; }
float widen_half(_Float16 x) { return static_cast<float>(x); }
float round_to_float(mpfr_ptr x) { return mpfr_get_flt(x, MPFR_RNDN); }
// Values from 65520 up become infinity, as half's largest is 65504. ulp_error relies on that to
// accept an overflow that is correct.
float round_to_half(mpfr_ptr x) { return static_cast<float>(static_cast<_Float16>(mpfr_get_d(x, MPFR_RNDN))); }

TEST_P(MathTest, FloatIsWithinTheFullProfilesLimit) {
  const MathCase& row = GetParam();
  build(program_of("float", false).c_str());
  // The fixed seed gives the same arguments on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<float> a, b;
  for (float edge : kEdges) {
    // A binary function gets each edge with four second arguments; a unary one takes the first
    // pass only, with 0 for the unused b. The 32 edges thus give 128 pairs or 32 arguments.
    for (float other : {1.0f, -0.0f, 2.5f, kInfinity}) {
      a.push_back(edge);
      b.push_back(row.binary ? other : 0.0f);
      if (!row.binary) break;
    }
  }
  for (size_t i = 0; i < sample_count(); ++i) {
    a.push_back(draw(random, row.a));
    b.push_back(draw(random, row.b));
  }
  // Fills the last group with harmless ones. By default a unary function has 32 + 448 = 480
  // arguments and grows to 512, while a binary one has 128 + 448 = 576, already nine groups. With
  // a sample count from the environment, either may need it.
  while (a.size() % kGroup) {
    a.push_back(1);
    b.push_back(1);
  }
  EXPECT_EQ(
      measure<float>(row, a, b, same, round_to_float, row.limit, kFloatMinExponent, kFloatFraction, kFloatMaxExponent),
      "");
}

// Every half value, computed in float and rounded once: never more than one ulp off. A second argument takes every
// half value too, each once, in an order that an odd multiplier gives.
TEST_P(MathTest, HalfIsWithinAnUlpOnEveryValue) {
  const MathCase& row = GetParam();
  build(program_of("half", true).c_str());
  constexpr uint32_t kHalfValues = 0x10000;
  // An odd number has an inverse modulo 2^16, so multiplying by it permutes the 65536 patterns; an
  // even one would repeat some and miss others. The pattern 2 is paired with 81006 % 65536 =
  // 15470. The largest product is below 2^32, so uint32_t does not wrap.
  constexpr uint32_t kShuffle = 40503;
  std::vector<_Float16> a, b;
  for (uint32_t bits = 0; bits < kHalfValues; ++bits) {
    a.push_back(std::bit_cast<_Float16>(static_cast<uint16_t>(bits)));
    b.push_back(std::bit_cast<_Float16>(static_cast<uint16_t>(row.binary ? bits * kShuffle % kHalfValues : 0)));
  }
  // Functions that must be correctly rounded stay so in half; the others get one ulp whatever
  // their float limit.
  double limit = row.limit == 0 ? 0 : 1;
  EXPECT_EQ(
      measure<_Float16>(row, a, b, widen_half, round_to_half, limit, kHalfMinExponent, kHalfFraction, kHalfMaxExponent),
      "");
}

// The standard sets no bound on lgamma's error: it must be close to the exact value, and lgamma_r's sign right.
TEST_F(LaunchFixture, LogGammaIsCloseAndItsSignRight) {
  // The kernel writes lgamma's results 64 places after those of lgamma_r. That 64 is kCount
  // written out in the source, and the two must change together.
  build(R"(
kernel void k(global float* out, global int* sign, global const float* in) {
  size_t i = get_global_id(0);
  int s;
  out[i] = lgamma_r(in[i], &s);
  sign[i] = s;
  out[64 + i] = lgamma(in[i]);
})");
  constexpr uint64_t kCount = 64;
  std::span<float> in = machine.allocate<float>(kCount), out = machine.allocate<float>(2 * kCount);
  std::span<int32_t> sign = machine.allocate<int32_t>(kCount);
  std::mt19937 random(29);
  for (uint64_t i = 0; i < kCount; ++i)
    in[i] = i < 4 ? float(i + 1) : std::uniform_real_distribution<float>(-30, 60)(random);
  ASSERT_EQ(
      launch("k",
             {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(sign)), bytes_of(machine.address_of(in))},
             NdRange{1, {kCount, 1, 1}, {kCount, 1, 1}, {0, 0, 0}}),
      "");
  for (uint64_t i = 0; i < kCount; ++i) {
    Big x(in[i]), exact;
    int exact_sign = 0;
    mpfr_lgamma(exact.get(), &exact_sign, x.get(), MPFR_RNDN);
    double value = mpfr_get_d(exact.get(), MPFR_RNDN);
    // The tolerance is relative for large values and absolute for small ones: 2e-4 for a value of
    // 100, but 2e-6 near the zeros at 1 and 2, where a relative bound would ask for the
    // impossible.
    EXPECT_NEAR(out[i], value, 2e-6 * std::max(1.0, std::fabs(value))) << "lgamma_r(" << in[i] << ")";
    // Both forms must agree exactly, not just within the tolerance.
    EXPECT_EQ(out[kCount + i], out[i]) << in[i];
    EXPECT_EQ(sign[i], exact_sign) << "lgamma_r(" << in[i] << ")";
  }
}

// The functions whose results are exact, on every pair of edges, bit for bit against the host's: the sign of a zero
// counts. OpenCL gives ilogb INT_MIN for a zero and INT_MAX for a NaN, and frexp an exponent of 0 past the finite.
TEST_F(LaunchFixture, ExactFunctionsEqualTheHostsOnTheEdges) {
  // Ten words per work-item, floats as their bits and integers as they are. The order is shared by
  // kNames and `expected` below, and the places 6, 7 and 9 are the integers.
  build(R"(
kernel void k(global uint* out, global const float* a, global const float* b) {
  size_t i = get_global_id(0);
  global uint* o = out + 10 * i;
  float whole, integral;
  int exponent, quotient;
  o[0] = as_uint(nextafter(a[i], b[i]));
  o[1] = as_uint(fract(a[i], &whole));
  o[2] = as_uint(whole);
  o[3] = as_uint(modf(a[i], &integral));
  o[4] = as_uint(integral);
  o[5] = as_uint(frexp(a[i], &exponent));
  o[6] = exponent;
  o[7] = ilogb(a[i]);
  o[8] = as_uint(remquo(a[i], b[i], &quotient));
  o[9] = quotient;
})");
  constexpr size_t kResults = 10;
  const char* const kNames[kResults] = {
      "nextafter", "fract",  "fract's whole",    "modf", "modf's whole", "frexp", "frexp's exponent",
      "ilogb",     "remquo", "remquo's quotient"};
  std::vector<float> as, bs;
  // All pairs of the 32 edges make 1024 items, sixteen groups. Nothing pads this list, so the
  // number of edges must stay a multiple of 8 for its square to divide by 64.
  for (float a : kEdges) {
    for (float b : kEdges) {
      as.push_back(a);
      bs.push_back(b);
    }
  }
  std::span<float> a = machine.allocate<float>(as.size()), b = machine.allocate<float>(bs.size());
  std::span<uint32_t> out = machine.allocate<uint32_t>(kResults * as.size());
  std::copy(as.begin(), as.end(), a.begin());
  std::copy(bs.begin(), bs.end(), b.begin());
  ASSERT_EQ(
      launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)), bytes_of(machine.address_of(b))},
             NdRange{1, {as.size(), 1, 1}, {kGroup, 1, 1}, {0, 0, 0}}),
      "");
  for (size_t i = 0; i < as.size(); ++i) {
    const float x = a[i];
    float whole = std::floor(x), integral;
    int exponent = 0;
    // For a tiny negative x such as -0x1p-149f the floor is -1 and x + 1 rounds to 1, which fract
    // must not return, so the largest float below 1 is taken. Infinity minus its floor would be a
    // NaN, hence the separate zero with x's sign.
    const float fraction = std::isinf(x) ? std::copysign(0.0f, x) : std::fmin(x - whole, 0x1.fffffep-1f);
    // C leaves frexp's exponent unspecified for an infinity or a NaN, so the host's function is
    // not called and the exponent stays at its initial 0.
    const float mantissa = std::isfinite(x) ? std::frexp(x, &exponent) : x;
    // The special values are written out because C lets each host choose what ilogb returns for a
    // zero and for a NaN.
    const int logarithm = x == 0 ? INT32_MIN : std::isnan(x) ? INT32_MAX : std::isinf(x) ? INT32_MAX : std::ilogb(x);
    // -0 minus its floor is +0, so a zero argument is passed through to keep its sign.
    const float kept_sign = x == 0 ? x : fraction;
    // The quotient's sign and its 7 low bits, of MPFR's 63.
    Big dividend(x), divisor(b[i]), rest;
    long quotient = 0;
    mpfr_remquo(rest.get(), &quotient, dividend.get(), divisor.get(), MPFR_RNDN);
    constexpr long kQuotientBits = 0x7f;
    // The bits are taken from the magnitude and the sign put back: -130 gives -(130 & 127) = -2.
    // Masking the negative number itself would give 126.
    const long low_bits = quotient < 0 ? -(-quotient & kQuotientBits) : quotient & kQuotientBits;
    const bool undefined = mpfr_nan_p(rest.get());
    const uint32_t expected[kResults] = {std::bit_cast<uint32_t>(std::nextafter(x, b[i])),
                                         std::bit_cast<uint32_t>(std::isnan(x) ? x : kept_sign),
                                         std::bit_cast<uint32_t>(whole),
                                         std::bit_cast<uint32_t>(std::modf(x, &integral)),
                                         std::bit_cast<uint32_t>(integral),
                                         std::bit_cast<uint32_t>(mantissa),
                                         static_cast<uint32_t>(exponent),
                                         static_cast<uint32_t>(logarithm),
                                         std::bit_cast<uint32_t>(std::remainder(x, b[i])),
                                         static_cast<uint32_t>(low_bits)};
    for (size_t r = 0; r < kResults; ++r) {
      const uint32_t actual = out[kResults * i + r];
      // A NaN's payload is free.
      if (r == 9 && undefined) continue;
      // The integer results are left out, since their bits can look like a NaN: ilogb's INT32_MAX
      // is 0x7fffffff, and a wrong integer of that kind must not be excused.
      const bool both_nan = r != 6 && r != 7 && r != 9 && std::isnan(std::bit_cast<float>(actual)) &&
                            std::isnan(std::bit_cast<float>(expected[r]));
      EXPECT_TRUE(actual == expected[r] || both_nan)
          << kNames[r] << "(" << x << ", " << b[i] << ") gives " << std::hex << actual << ", not " << expected[r];
    }
  }
}

// nextafter and fract of half on every half value, bit for bit: the step is one of half's ulps, and the fraction stays
// below 1 where rounding x - floor(x) to half would reach it.
uint16_t next_half_after(uint16_t x, uint16_t y) {
  const auto value = [](uint16_t bits) { return static_cast<float>(std::bit_cast<_Float16>(bits)); };
  constexpr uint16_t kSign = 0x8000, kLeastMagnitude = 1;
  if (std::isnan(value(x)) || std::isnan(value(y))) return std::isnan(value(x)) ? x : y;
  // Equal values return y, which matters for zeros: from -0 towards +0 the answer is +0.
  if (value(x) == value(y)) return y;
  // Zero has no pattern of its own sign to step back to. The general rule would take -0, 0x8000,
  // upwards to 0x7fff, a NaN; the answer is 0x0001 or 0x8001, by the sign of y.
  if (value(x) == 0) return (y & kSign) | kLeastMagnitude;
  // Adding 1 moves away from zero, which is right when x moves up and is positive or moves down
  // and is negative. From infinity, 0x7c00, towards a finite y this gives 0x7bff, which is 65504.
  return (value(x) < value(y)) == (value(x) > 0) ? x + 1 : x - 1;
}

// The expected fract of a half and, through `whole`, its floor, which is stored before the early
// returns so that it is set for every input.
uint16_t half_fraction(uint16_t bits, uint16_t* whole) {
  const float x = static_cast<float>(std::bit_cast<_Float16>(bits));
  constexpr float kLargestBelowOne = 0x1.ffcp-1f;
  *whole = std::bit_cast<uint16_t>(static_cast<_Float16>(std::floor(x)));
  if (std::isnan(x)) return bits;
  if (std::isinf(x) || x == 0) return std::bit_cast<uint16_t>(static_cast<_Float16>(std::copysign(0.0f, x)));
  // The subtraction is exact in float: the fraction's lowest bit is at least 2^-24, so it fits in
  // 24 bits, and only the conversion to half rounds. For x = -2^-24 it gives 1 - 2^-24, which
  // rounds to 1, and the next line lowers that to 1 - 2^-11.
  const float fraction = static_cast<float>(static_cast<_Float16>(x - std::floor(x)));
  return std::bit_cast<uint16_t>(static_cast<_Float16>(std::fmin(fraction, kLargestBelowOne)));
}

TEST_F(LaunchFixture, HalfStepsAndFractionsEqualTheHostsOnEveryValue) {
  // The fourth word compares the half2 form of fract with the scalar one on the device. x sits in
  // the second lane, beside a constant 0.5, so a mix-up of lanes would show.
  build(R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
kernel void k(global ushort* out, global const half* x, global const half* y) {
  size_t i = get_global_id(0);
  half whole;
  half2 wholes;
  out[4 * i] = as_ushort(nextafter(x[i], y[i]));
  out[4 * i + 1] = as_ushort(fract(x[i], &whole));
  out[4 * i + 2] = as_ushort(whole);
  out[4 * i + 3] = as_ushort(fract((half2)(0.5f, x[i]), &wholes).y) == as_ushort(fract(x[i], &whole)) &&
                   as_ushort(wholes.y) == as_ushort(whole);
})");
  constexpr uint32_t kHalfValues = 0x10000, kShuffle = 40503;
  std::span<uint16_t> x = machine.allocate<uint16_t>(kHalfValues), y = machine.allocate<uint16_t>(kHalfValues);
  std::span<uint16_t> out = machine.allocate<uint16_t>(4 * kHalfValues);
  for (uint32_t bits = 0; bits < kHalfValues; ++bits) {
    x[bits] = static_cast<uint16_t>(bits);
    y[bits] = static_cast<uint16_t>(bits * kShuffle % kHalfValues);
  }
  ASSERT_EQ(
      launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(x)), bytes_of(machine.address_of(y))},
             NdRange{1, {kHalfValues, 1, 1}, {kGroup, 1, 1}, {0, 0, 0}}),
      "");
  const auto is_nan = [](uint16_t bits) { return std::isnan(static_cast<float>(std::bit_cast<_Float16>(bits))); };
  const auto same = [&](uint16_t a, uint16_t b) { return a == b || (is_nan(a) && is_nan(b)); };
  size_t wrong_steps = 0, wrong_fractions = 0;
  for (uint32_t i = 0; i < kHalfValues; ++i) {
    uint16_t whole;
    const uint16_t step = next_half_after(x[i], y[i]), fraction = half_fraction(x[i], &whole);
    // Counts every mismatch but prints only the first, as a broken function could otherwise print
    // tens of thousands of lines. The order of the && matters: the counter moves only on a
    // mismatch.
    if (!same(out[4 * i], step) && !wrong_steps++)
      ADD_FAILURE() << std::hex << "nextafter(" << x[i] << ", " << y[i] << ") gives " << out[4 * i] << ", not " << step;
    // A vector's lane is the scalar's, but for a NaN's payload.
    const bool lane_same = out[4 * i + 3] || is_nan(fraction);
    if ((!same(out[4 * i + 1], fraction) || !same(out[4 * i + 2], whole) || !lane_same) && !wrong_fractions++)
      ADD_FAILURE() << std::hex << "fract(" << x[i] << ") gives " << out[4 * i + 1] << " and " << out[4 * i + 2]
                    << ", not " << fraction << " and " << whole << (lane_same ? "" : ", in a vector another");
  }
  EXPECT_EQ(wrong_steps, 0u);
  EXPECT_EQ(wrong_fractions, 0u);
}

// fma of half rounds once, as exact as the float one: over random halves of every magnitude, against MPFR's exact
// value rounded to half through a double that is rounded to odd, which rounds on to half as the exact value would.
TEST_F(LaunchFixture, HalfFusedMultiplyAddRoundsOnce) {
  build(R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
kernel void k(global half* out, global const half* a, global const half* b, global const half* c) {
  size_t i = get_global_id(0);
  out[i] = fma(a[i], b[i], c[i]);
})");
  constexpr size_t kTriples = 0x10000;
  std::span<uint16_t> a = machine.allocate<uint16_t>(kTriples), b = machine.allocate<uint16_t>(kTriples),
                      c = machine.allocate<uint16_t>(kTriples), out = machine.allocate<uint16_t>(kTriples);
  // Sums that a float rounds to halfway between two halves, which a second rounding then takes the wrong way.
  constexpr float kTwiceRounded[][3] = {{0x1.7c4p-1f, 0x1.798p+15f, 0x1.e7cp+0f},
                                        {0x1.378p-14f, 0x1.a4cp+2f, 0x1.5d4p+0f},
                                        {0x1.c1cp-12f, 0x1.fep+2f, 0x1.18p+0f}};
  std::mt19937 random(41);
  for (size_t i = 0; i < kTriples; ++i) {
    a[i] = static_cast<uint16_t>(random());
    b[i] = static_cast<uint16_t>(random());
    c[i] = static_cast<uint16_t>(random());
    // The random values are drawn even for the places that the table then overwrites, so the
    // table's length does not shift the arguments of later triples.
    if (i >= std::size(kTwiceRounded)) continue;
    a[i] = std::bit_cast<uint16_t>(static_cast<_Float16>(kTwiceRounded[i][0]));
    b[i] = std::bit_cast<uint16_t>(static_cast<_Float16>(kTwiceRounded[i][1]));
    c[i] = std::bit_cast<uint16_t>(static_cast<_Float16>(kTwiceRounded[i][2]));
  }
  ASSERT_EQ(launch("k",
                   {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)), bytes_of(machine.address_of(b)),
                    bytes_of(machine.address_of(c))},
                   NdRange{1, {kTriples, 1, 1}, {kGroup, 1, 1}, {0, 0, 0}}),
            "");
  const auto value = [](uint16_t bits) { return static_cast<float>(std::bit_cast<_Float16>(bits)); };
  size_t wrong = 0;
  for (size_t i = 0; i < kTriples; ++i) {
    Big x(value(a[i])), y(value(b[i])), z(value(c[i])), exact;
    // The sum is exact here. A product of halves lies below 2^32 and has no bit under 2^-48, and c
    // fits inside that span, so some 80 bits are enough and 128 lose nothing.
    mpfr_fma(exact.get(), x.get(), y.get(), z.get(), MPFR_RNDN);
    double toward_zero = mpfr_get_d(exact.get(), MPFR_RNDZ);
    // If truncation dropped anything, the last bit is set to record it, so a sum just above the
    // midpoint of two halves cannot pass for a tie. Infinities are left alone, since setting that
    // bit would turn one into a NaN.
    if (std::isfinite(toward_zero) && mpfr_cmp_d(exact.get(), toward_zero) != 0)
      toward_zero = std::bit_cast<double>(std::bit_cast<uint64_t>(toward_zero) | 1);
    const auto expected = static_cast<_Float16>(toward_zero);
    const bool same = std::bit_cast<uint16_t>(expected) == out[i] ||
                      (std::isnan(static_cast<float>(expected)) && std::isnan(value(out[i])));
    if (!same && !wrong++)
      ADD_FAILURE() << "fma(" << value(a[i]) << ", " << value(b[i]) << ", " << value(c[i]) << ") gives "
                    << value(out[i]) << ", not " << static_cast<float>(expected);
  }
  EXPECT_EQ(wrong, 0u);
}

// pown and rootn on every edge with exponents small, even, odd and past a float's integers, and on a sample: within
// 16 ulps of MPFR, a zero or an infinity of the exact sign.
TEST_F(LaunchFixture, IntegerPowersAndRootsAreWithinTheirLimit) {
  build(R"(
kernel void k(global float* out, global const float* x, global const int* n) {
  size_t i = get_global_id(0);
  out[2 * i] = pown(x[i], n[i]);
  out[2 * i + 1] = rootn(x[i], n[i]);
})");
  // None of these but INT32_MIN is exactly a float. (1 << 29) + 31 rounds to 1 << 29, and losing
  // 31 factors of 1 + 2^-23 costs at least 31 ulps, beyond the limit of 16. INT32_MIN has no
  // positive counterpart in an int, which a negation would need.
  constexpr int32_t kExponentsPastFloats[] = {(1 << 24) + 1,  (1 << 29) + 31, -(1 << 29) - 31,
                                              (1 << 30) + 63, INT32_MAX,      INT32_MIN};
  std::vector<float> xs;
  std::vector<int32_t> ns;
  for (float edge : kEdges) {
    for (int32_t n : {-3, -2, -1, 0, 1, 2, 3, 4, 7}) {
      xs.push_back(edge);
      ns.push_back(n);
    }
  }
  // Near 1, a large exponent gives a finite power, whose error grows with that of the exponent as a float.
  for (float near_one : {0x1.000002p0f, 0x1.fffffep-1f, -0x1.000002p0f, 2.0f, 0.5f}) {
    for (int32_t n : kExponentsPastFloats) {
      xs.push_back(near_one);
      ns.push_back(n);
    }
  }
  std::mt19937 random(37);
  // Samples fill up both to a whole number of groups and to at least 896 pairs. The exponents
  // drawn lie in [-64, 64].
  while (xs.size() % kGroup || xs.size() < 2 * kDefaultSamples) {
    xs.push_back(draw(random, {}));
    ns.push_back(static_cast<int32_t>(random() % 129) - 64);
  }
  std::span<float> x = machine.allocate<float>(xs.size()), out = machine.allocate<float>(2 * xs.size());
  std::span<int32_t> n = machine.allocate<int32_t>(ns.size());
  std::copy(xs.begin(), xs.end(), x.begin());
  std::copy(ns.begin(), ns.end(), n.begin());
  ASSERT_EQ(
      launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(x)), bytes_of(machine.address_of(n))},
             NdRange{1, {xs.size(), 1, 1}, {kGroup, 1, 1}, {0, 0, 0}}),
      "");
  for (size_t i = 0; i < xs.size(); ++i) {
    Big base(x[i]), power, root;
    mpfr_pow_si(power.get(), base.get(), n[i], MPFR_RNDN);
    mpfr_rootn_si(root.get(), base.get(), n[i], MPFR_RNDN);
    for (auto [name, actual, exact] :
         {std::tuple{"pown", out[2 * i], power.get()}, {"rootn", out[2 * i + 1], root.get()}}) {
      float rounded = round_to_float(exact);
      double error = ulp_error(actual, rounded, exact, kFloatMinExponent, kFloatFraction, kFloatMaxExponent);
      EXPECT_LE(error, 16) << name << "(" << x[i] << ", " << n[i] << ") gives " << actual << " for " << rounded;
      // The sign of a zero needs its own check, because the distance between -0 and +0 is 0 ulps.
      // The test applies only when both are zeros; a denormal result is judged by its ulps alone.
      if (rounded == 0 && actual == 0) {
        EXPECT_EQ(std::signbit(actual), std::signbit(rounded)) << name << "(" << x[i] << ", " << n[i] << ")";
      }
    }
  }
}

// The runtime's own name of native_powr gives what native_powr gives, in both of its forms.
TEST_F(LaunchFixture, TheRuntimesNativePowrIsNativePowr) {
  // The kernel outputs differences, so zero means agreement. The first 64 results are the scalar
  // form and the next 64 the float4 form, an offset that must match kCount.
  build(R"(
kernel void k(global float* out, global const float4* x, global const float4* y) {
  size_t i = get_global_id(0);
  out[i] = __rs_native_powr(x[i].x, y[i].y) - native_powr(x[i].x, y[i].y);
  float4 difference = __rs_native_powr(x[i], y[i]) - native_powr(x[i], y[i]);
  out[64 + i] = difference.x + difference.y + difference.z + difference.w;
})");
  constexpr uint64_t kCount = 64;
  std::span<float> x = machine.allocate<float>(4 * kCount), y = machine.allocate<float>(4 * kCount);
  std::span<float> out = machine.allocate<float>(2 * kCount);
  std::mt19937 random(30);
  for (uint64_t i = 0; i < 4 * kCount; ++i) {
    // Positive bases and modest exponents keep the powers between about 1e-16 and 1e16. An
    // overflow would make infinity minus infinity, a NaN, and fail even if the two functions
    // agreed.
    x[i] = std::uniform_real_distribution<float>(0.01f, 100)(random);
    y[i] = std::uniform_real_distribution<float>(-8, 8)(random);
  }
  ASSERT_EQ(
      launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(x)), bytes_of(machine.address_of(y))},
             NdRange{1, {kCount, 1, 1}, {kCount, 1, 1}, {0, 0, 0}}),
      "");
  for (uint64_t i = 0; i < 2 * kCount; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

// With -cl-fast-relaxed-math, within the relaxed limits: an absolute error for sin and cos on [-pi, pi] and for the
// logarithms on [0.5, 2], 3 + floor(|2x|) ulps for the exponentials, 3 ulps for the logarithms elsewhere.
struct FastCase {
  const char* name;
  Unary exact;
  Domain domain;
  double absolute;           // The bound of the absolute error, where one applies.
  Domain absolute_domain;    // Where it does; elsewhere the error in ulps.
  double ulps;               // The bound in ulps,
  double ulps_per_argument;  // and its growth with |2x|.
};

// {1, 0} is an empty interval, so the exponentials are judged in ulps throughout. For sin and cos,
// [-4, 4] covers the whole domain and the ulp fields play no part. The logarithms change over at
// 0.5 and 2, as their value goes to 0 at 1 and its ulps shrink with it.
const FastCase kFastCases[] = {
    {"sin", mpfr_sin, {-3.1415926f, 3.1415926f}, 0x1p-11, {-4, 4}, 0, 0},
    {"cos", mpfr_cos, {-3.1415926f, 3.1415926f}, 0x1p-11, {-4, 4}, 0, 0},
    {"exp", mpfr_exp, {-87, 88}, 0, {1, 0}, 3, 1},
    {"exp2", mpfr_exp2, {-126, 127}, 0, {1, 0}, 3, 1},
    {"exp10", mpfr_exp10, {-37, 38}, 0, {1, 0}, 3, 1},
    {"log", mpfr_log, {0x1p-126f, FLT_MAX}, 0x1p-21, {0.5f, 2}, 3, 0},
    {"log2", mpfr_log2, {0x1p-126f, FLT_MAX}, 0x1p-21, {0.5f, 2}, 3, 0},
};

TEST_F(LaunchFixture, FastRelaxedMathIsWithinItsLimits) {
  std::string source;
  for (const FastCase& row : kFastCases) {
    source += std::string("kernel void k_") + row.name +
              "(global float* out, global const float* a) { size_t i = get_global_id(0); out[i] = " + row.name +
              "(a[i]); }\n";
  }
  build(source.c_str(), "-cl-std=CL2.0 -cl-fast-relaxed-math");
  std::mt19937 random(31);
  for (const FastCase& row : kFastCases) {
    std::vector<float> arguments = {row.domain.low, row.domain.high, 1, -1, 0.5f, 2, 0.75f, 1.5f};
    // The fixed arguments are shared by all rows, so those outside a row's domain go: the
    // logarithms lose -1, for example.
    std::erase_if(arguments, [&](float x) { return x < row.domain.low || x > row.domain.high; });
    while (arguments.size() % kGroup || arguments.size() < kDefaultSamples)
      arguments.push_back(draw(random, row.domain));
    std::span<float> in = machine.allocate<float>(arguments.size()), out = machine.allocate<float>(arguments.size());
    std::copy(arguments.begin(), arguments.end(), in.begin());
    const std::string name = std::string("k_") + row.name;
    ASSERT_EQ(launch(name.c_str(), {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))},
                     NdRange{1, {arguments.size(), 1, 1}, {kGroup, 1, 1}, {0, 0, 0}}),
              "");
    for (size_t i = 0; i < arguments.size(); ++i) {
      Big x(in[i]), exact;
      row.exact(exact.get(), x.get(), MPFR_RNDN);
      const bool absolute = in[i] >= row.absolute_domain.low && in[i] <= row.absolute_domain.high;
      if (absolute) {
        EXPECT_LE(std::fabs(out[i] - mpfr_get_d(exact.get(), MPFR_RNDN)), row.absolute)
            << row.name << "(" << in[i] << ") gives " << out[i];
        continue;
      }
      // For exp at -10.3, |2x| is 20.6 and the limit 3 + 20 = 23 ulps. The growth follows the
      // argument because a relative error in x turns into one in the exponential that is x times
      // larger.
      const double limit = row.ulps + row.ulps_per_argument * std::floor(std::fabs(2.0 * in[i]));
      EXPECT_LE(ulp_error(out[i], round_to_float(exact.get()), exact.get(), kFloatMinExponent, kFloatFraction,
                          kFloatMaxExponent),
                limit)
          << row.name << "(" << in[i] << ") gives " << out[i];
    }
  }
}

// Makes both MathTest tests for each row of kCases and names them by function, so one function can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Functions, MathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
