#include "gpu/arith/lookup_unit.h"

#include <cfenv>
#include <random>

#include "gpu/arith/estimates.h"
#include "gpu/arith/lookup/functions.h"
#include "gpu/arith/tables/segments.h"
#include "gpu/arith/tests/accuracy.h"

namespace quor::gpu {
namespace {

using enum LutFunction;

constexpr long double kPi = 3.14159265358979323846L;

template <LutFunction kFunction>
F32 direct(F32 x) {
  return cmpbep_lut_eval(kFunction, {x})->front();
}

F32 two_steps(LutFunction first, F32 a, F32 b = 0, LutFunction second = FinishWithMultiply, Rounding mode = kNearest) {
  return cmpbep_lut_eval(second, *cmpbep_lut_eval(first, {a}, {b}), {}, mode)->front();
}

// The fitted segment table is the implementation's own, but where the hardware's documentation gives a row, the cubic
// of the fitted row must give that row's values to within the last bit that any function keeps of them.
TEST(LookupUnit, TheSegmentTableGivesWhatTheDocumentedRowsGive) {
  constexpr int64_t kLastKeptBit = 16;  // 2^-24, with 28 fraction bits; the functions keep 23 or 24 of them.
  constexpr int64_t kPositions = int64_t{1} << kPositionBits;
  for (const DocumentedRow& documented : kDocumentedRows) {
    const SegmentRow& fitted = kCoefficients[documented.index];
    int64_t largest = 0;
    for (int64_t position = 0; position < kPositions; position += 7)
      largest = std::max(largest, std::abs(int64_t{cmpbep_lut_segment_poly(position, fitted)} -
                                           int64_t{cmpbep_lut_segment_poly(position, documented.row)}));
    EXPECT_LE(largest, kLastKeptBit) << "row " << documented.index;
  }
}

TEST(LookupUnit, IsAccurate) {
  const AccuracyCase cases[] = {
      {"sqrt", direct<Sqrt>, sqrtl, 1e-44f, 1e10f, 1},
      {"rounded_sqrt", [](F32 x) { return two_steps(SqrtBegin, x, 0, Finish); }, sqrtl, 1e-44f, 1e10f, 0.5},
      {"divide", [](F32 x) { return two_steps(DivideBegin, x, bits_of(7)); }, [](long double x) { return x / 7; },
       -1e9f, 1e9f, 0.5},
      {"cbrt", direct<Cbrt>, cbrtl, -1e10f, 1e10f, 1.5},
      {"exp2", direct<Exp2>, exp2l, -160, 127, 1.5},
      {"exp", direct<Exp>, expl, -110, 88, 1.5},
      {"exp10", direct<Exp10>, [](long double x) { return powl(10, x); }, -50, 38, 1.5},
      {"log2", direct<Log2>, log2l, 1e-44f, 4, 0.51},
      {"pow", [](F32 x) { return two_steps(PowBegin, x, bits_of(-10.5f)); },
       [](long double x) { return powl(x, -10.5); }, 1e-3f, 1e3f, 4},
      {"pown", [](F32 x) { return two_steps(PownBegin, x, 7); }, [](long double x) { return powl(x, 7); }, -1e3f, 1e3f,
       4},
      {"sin", [](F32 x) { return two_steps(SinReduce, x, 0, SinPhase); }, sinl, -3e38f, 3e38f, 1},
      {"cos", [](F32 x) { return two_steps(CosReduce, x, 0, CosPhase); }, cosl, -100, 100, 1},
      {"tan", direct<Tan>, tanl, -100, 100, 2},
      {"sinpi", direct<SinPi>, [](long double x) { return sinl(kPi * x); }, -5, 5, 1},
      {"cospi", direct<CosPi>, [](long double x) { return cosl(kPi * x); }, -5, 5, 1},
      // Near ±1 the rounded square before the root costs a few units.
      {"asin", direct<Asin>, asinl, -1, 1, 7},
      {"acospi", direct<AcosPi>, [](long double x) { return acosl(x) / kPi; }, -1, 1, 4},
      {"atan2", [](F32 x) { return two_steps(Atan2Begin, bits_of(-2), x); },
       [](long double x) { return atan2l(-2, x); }, -100, 100, 3},
  };
  for (const AccuracyCase& each : cases) expect_accuracy(each);
}

TEST(LookupUnit, RecordsAndSpecialValues) {
  EXPECT_EQ(cmpbep_lut_eval(PowBegin, {bits_of(0.5f)}, {bits_of(3)}),
            (LutLanes{33, 0x40400000, 0xc0000000, 0x01ffffff}));
  EXPECT_EQ(cmpbep_lut_eval(PowBegin, {bits_of(2)}, {bits_of(0.25f)}),
            (LutLanes{32, 0x3e800000, 0x80000000, 0x00400000}));
  EXPECT_EQ(cmpbep_lut_eval(DivideBegin, {0}, {0}), (LutLanes{0, kNanZeroByZero}));
  EXPECT_EQ(cmpbep_lut_eval(RcpClamped, {bits_of(0.001f)}, {bits_of(-50)})->back(), bits_of(50));
  EXPECT_EQ(two_steps(PowBegin, bits_of(-2), bits_of(3)), bits_of(-8));
  EXPECT_EQ(two_steps(PowBegin, bits_of(0x1p100f), bits_of(0x1p31f)), kF32Infinity);
  EXPECT_EQ(two_steps(SqrtBegin, bits_of(2), 0, Finish, Rounding::Up), 0x3fb504f4u);
  EXPECT_EQ(direct<Exp2>(bits_of(-140)), bits_of(0x1p-140f));
  // The single-step exponential cuts its argument to 26 fraction bits toward zero, which a negative argument feels:
  // rounding it at 32 bits would give 0x3f7e9cbc.
  EXPECT_EQ(direct<Exp2>(bits_of(-0x1.00f778p-7f)), 0x3f7e9cbdu);
  EXPECT_EQ(direct<Exp2>(kF32.sign_bit() | 1), kF32One);
  EXPECT_EQ(direct<CosPi>(bits_of(0x1p24f)), kF32One);
  EXPECT_EQ(cmpbep_lut_f64_rsqrt(std::bit_cast<F64>(0x1p600)), std::bit_cast<F64>(0x1p-300));
}

// The double forms read the table at the top of the fraction and keep the single forms' special values.
TEST(LookupUnit, DoubleEstimatesOfSpecialValues) {
  constexpr F64 kInfinity = 0x7ff0000000000000, kSign = 0x8000000000000000, kSmallest = 1;
  constexpr F64 kNanRsqrtOfNegative = 0x7ffa000000000000, kNan = 0x7ff0000000000001;
  // 2^1022, the largest magnitude whose reciprocal is normal, and that reciprocal.
  constexpr F64 kTwoTo1022 = 0x7fd0000000000000, kSmallestNormal = 0x0010000000000000, kOne = 0x3ff0000000000000;
  struct Row {
    F64 (*estimate)(F64);
    F64 x, expected;
  };
  const Row rows[] = {
      {cmpbep_lut_f64_rcp, kInfinity, 0},
      {cmpbep_lut_f64_rcp, kSign | kInfinity, kSign},
      {cmpbep_lut_f64_rcp, 0, kInfinity},
      {cmpbep_lut_f64_rcp, kSign, kSign | kInfinity},
      {cmpbep_lut_f64_rcp, kSmallest, kInfinity},
      {cmpbep_lut_f64_rcp, kSign | kSmallest, kSign | kInfinity},
      {cmpbep_lut_f64_rcp, kTwoTo1022, kSmallestNormal},
      {cmpbep_lut_f64_rcp, kTwoTo1022 + 1, 0},
      {cmpbep_lut_f64_rcp, kSign | (kTwoTo1022 + 1), kSign},
      {cmpbep_lut_f64_rcp, kNan, 0x7ff8000000000001},
      {cmpbep_lut_f64_rsqrt, kInfinity, 0},
      {cmpbep_lut_f64_rsqrt, kSign | kInfinity, kNanRsqrtOfNegative},
      {cmpbep_lut_f64_rsqrt, kSign | kOne, kNanRsqrtOfNegative},
      {cmpbep_lut_f64_rsqrt, 0, kInfinity},
      {cmpbep_lut_f64_rsqrt, kSign, kSign | kInfinity},
      {cmpbep_lut_f64_rsqrt, kSmallest, kInfinity},
  };
  for (const Row& row : rows) EXPECT_EQ(row.estimate(row.x), row.expected) << std::hex << row.x;
}

// The codes come from the compiler's own expansions, so an unknown one stops the process with its name.
TEST(LookupUnitDeathTest, UnknownCodesAreTheCompilersFault) {
  EXPECT_DEATH(cmpbep_lut_eval(LutFunction(99), {}), "Unknown VLUT function code \"63\" \\(99\\)");
  EXPECT_DEATH(cmpbep_lut_eval(Finish, {99}), "Unknown FLUT_IT2 secondary function code \"63\"");
  EXPECT_DEATH(cmpbep_lut_eval(FinishWithMultiply, {3}),
               "Unknown FLUT_IT2 secondary function code \\(with mul\\) \"03\"");
}

// The arc sines and cosines are the arctangent of (x, sqrt(1 - x^2)), with 1 - x^2 rounded at each step as the
// instructions before it form it: from the rounded square in radians, as (1 - |x|) + |x| (1 - |x|) in half turns.
TEST(LookupUnit, ArcSinesTakeTheArctangentOfTheirRoundedComplement) {
  for (float x : {-0.99982196f, 0.75f, 0.3f, -0.0625f, 0.9999f}) {
    volatile float value = x;
    volatile float magnitude = std::abs(x);
    volatile float rest = 1.0f - magnitude;
    const float by_square = 1.0f - value * value;
    const float by_parts = rest + magnitude * rest;
    struct Case {
      LutFunction function, begin;
      float complement;
      bool cosine;
    };
    const Case cases[] = {
        {Asin, Atan2Begin, by_square, false},
        {Acos, Atan2Begin, by_square, true},
        {AsinPi, Atan2PiBegin, by_parts, false},
        {AcosPi, Atan2PiBegin, by_parts, true},
    };
    for (const Case& c : cases) {
      const F32 root = direct<Sqrt>(bits_of(c.complement));
      const F32 y = c.cosine ? root : bits_of(x);
      const F32 other = c.cosine ? bits_of(x) : root;
      EXPECT_EQ(cmpbep_lut_eval(c.function, {bits_of(x)})->front(), two_steps(c.begin, y, other))
          << x << " by function " << int(c.function);
    }
  }
}

// Mostly operands of few bits at extreme or nearby exponents: quotients that overflow, underflow, come out subnormal
// or tie.
F32 division_operand(std::mt19937& random) {
  constexpr int kCentres[] = {1, 30, 127, 127, 220, 254};
  uint32_t fraction = random() & kF32.fraction_mask();
  if (random() % 2) fraction &= ~0u << random() % (kF32.fraction_bits + 1);
  const int field = std::clamp(kCentres[random() % std::size(kCentres)] + static_cast<int>(random() % 41) - 20, 0, 254);
  const F32 bits = (random() & kF32SignBit) | static_cast<uint32_t>(field) << kF32.fraction_bits | fraction;
  return kF32.is_zero(bits) ? bits | 1 : bits;
}

// Both forms of the second step, the one that forms the estimate itself and the one given the product of the
// dividend and the reciprocal, against the host's division in each rounding mode. Any estimate within three units of
// the result gives it too, also one in the neighbouring binade.
TEST(LookupUnit, DivisionRoundsOnceInEachMode) {
  constexpr int kEstimateSpread = 3;
  constexpr std::pair<Rounding, int> kModes[] = {{Rounding::Up, FE_UPWARD},
                                                 {Rounding::Down, FE_DOWNWARD},
                                                 {Rounding::TowardZero, FE_TOWARDZERO},
                                                 {kNearest, FE_TONEAREST}};
  std::mt19937 random;
  for (auto [mode, host_mode] : kModes) {
    for (unsigned round = 0; round < 40000; ++round) {
      const F32 a = division_operand(random);
      const F32 b = division_operand(random);
      std::fesetround(host_mode);
      volatile float x = std::bit_cast<float>(a), y = std::bit_cast<float>(b);
      const F32 expected = std::bit_cast<F32>(static_cast<float>(x / y));
      std::fesetround(FE_TONEAREST);

      const LutLanes record = *cmpbep_lut_eval(DivideBegin, {a}, {b});
      const LutLanes estimate = *cmpbep_lut_eval(Multiply, {record[1]}, {record[3]});
      ASSERT_EQ(cmpbep_lut_eval(FinishWithMultiply, record, {}, mode)->front(), expected)
          << std::hex << a << " / " << b << " in mode " << int(mode);
      ASSERT_EQ(cmpbep_lut_eval(Finish, record, estimate, mode)->front(), expected)
          << std::hex << a << " / " << b << " in mode " << int(mode);

      const F32 magnitude = cmpbep_f32_abs(expected);
      if (magnitude <= kEstimateSpread || magnitude >= kF32Infinity - kEstimateSpread) continue;
      for (int error = -kEstimateSpread; error <= kEstimateSpread; ++error) {
        ASSERT_EQ(cmpbep_lut_eval(Finish, record, {expected + error}, mode)->front(), expected)
            << std::hex << a << " / " << b << " in mode " << int(mode) << " from " << expected + error;
      }
    }
  }
}

TEST(LookupUnit, DivisionMovesOperandsIntoTheReciprocalsRange) {
  struct Case {
    F32 a, b;
    LutLanes record;
  };
  const Case cases[] = {
      // A subnormal operand becomes normal at exponent field 18, and the other moves with it.
      {bits_of(1), 0x00400000, {kDivide, 0x48800000, 0x09000000, gpualu_f32_rcp_table(0x09000000)}},
      {0x00000003, bits_of(1), {kDivide, 0x09400000, 0x53000000, gpualu_f32_rcp_table(0x53000000)}},
      // Unless the quotient overflows in any case.
      {bits_of(1), 0x00000002, {kDivide, bits_of(1), 0x00000002, kF32Infinity}},
      // The larger raise of two small operands applies to both.
      {0x00800000, 0x01000000, {kDivide, 0x08800000, 0x09000000, gpualu_f32_rcp_table(0x09000000)}},
      // The larger lowering of two large operands brings both down.
      {bits_of(0x1p120f), bits_of(0x1p110f), {kDivide, 0x6f800000, 0x6a800000, gpualu_f32_rcp_table(0x6a800000)}},
      // An operand within range stays.
      {bits_of(6), bits_of(3), {kDivide, bits_of(6), bits_of(3), gpualu_f32_rcp_table(bits_of(3))}},
      {bits_of(1), 0, {0, kF32Infinity}},
      {0, bits_of(-2), {0, kF32SignBit}},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpbep_lut_eval(DivideBegin, {c.a}, {c.b}), c.record) << std::hex << c.a;
}

}  // namespace
}  // namespace quor::gpu
