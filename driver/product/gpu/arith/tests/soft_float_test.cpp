/*
 * Checks the software floating point against the host's own arithmetic, bit for bit except that
 * any NaN matches any other. Each comparison sets the host's rounding mode and passes the matching
 * mode to the software routine, with host operands read through volatiles so that the work happens
 * at run time in that mode. Single and double precision use generated operands, while half
 * precision runs through all 65536 values of one operand. The remaining tests cover ties, rounding
 * modes the host lacks, and results that are the GPU's own choice.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "gpu/arith/primitives.h"
#include "gpu/arith/tests/host_half.h"

namespace quor::gpu {
namespace {

// Nearest comes last, so a loop that runs to its end leaves the host in its default mode.
// NearestAway and Odd have no host counterpart here and are checked on the midpoints instead.
constexpr std::pair<Rounding, int> kHostModes[] = {{Rounding::Up, FE_UPWARD},
                                                   {Rounding::Down, FE_DOWNWARD},
                                                   {Rounding::TowardZero, FE_TOWARDZERO},
                                                   {kNearest, FE_TONEAREST}};

// Mostly numbers of few bits and nearby or extreme exponents, which cancel, tie, overflow and underflow.
uint64_t interesting(FloatFormat format, std::mt19937_64& random) {
  uint64_t fraction = random() & format.fraction_mask();
  // Half of the time this clears between none and all of the fraction bits from the bottom;
  // clearing all of them gives powers of two, zeros and infinities.
  if (random() % 2) fraction &= ~uint64_t{0} << random() % (format.fraction_bits + 1);
  // The fields sit near zero, near 1.0 (listed twice, so that operands often lie close), where a
  // product of two starts to underflow, and near overflow.
  const int centres[] = {0, format.bias(), format.bias(), format.bias() / 2, 2 * format.bias()};
  // The cast comes before the subtraction because an unsigned remainder would wrap below 30. The
  // upper limit is the field of all ones, 255 for single precision, so infinities and NaNs occur
  // too.
  int exponent = std::clamp(centres[random() % 5] + static_cast<int>(random() % 61) - 30, 0, 2 * format.bias() + 1);
  return (random() & format.sign_bit()) | uint64_t(exponent) << format.fraction_bits | fraction;
}

template <typename Float, typename Bits>
void expect_agreement_with_host(FloatFormat format) {
  // The default seed makes a failure repeatable. The generator runs on from mode to mode, so each
  // mode sees other operands.
  std::mt19937_64 random;
  for (auto [mode, host_mode] : kHostModes) {
    std::fesetround(host_mode);
    SoftResult to{format, mode};
    for (unsigned round = 0; round < 40000; ++round) {
      Bits a = interesting(format, random), b = interesting(format, random), c = interesting(format, random);
      // Without volatile the compiler could evaluate the host operations in advance, in its own
      // rounding mode.
      volatile Float x = std::bit_cast<Float>(a), y = std::bit_cast<Float>(b), z = std::bit_cast<Float>(c);
      // The signed shift by 0 to 63 spreads the integers over all magnitudes: a shift by 63 leaves
      // 0 or -1.
      volatile auto integer = static_cast<int64_t>(random()) >> random() % 64;
      const std::pair<uint64_t, Float> results[] = {
          {soft_add(format, a, b, to, 0), x + y},
          {soft_mul(format, a, b, to, 0), x * y},
          {soft_div(format, a, b, to, 0), x / y},
          {soft_fma(format, a, b, c, to, 0, 0), std::fma(x, y, z)},
          {soft_round_integral(format, a, mode), std::nearbyint(x)},
          {soft_from_signed(integer, to), static_cast<Float>(integer)},
          {soft_convert(kF32, soft_convert(format, a, {kF32, mode}), to), static_cast<float>(x)},
      };
      for (const auto& result : results) {
        // A NaN's sign and payload may differ from the host's; otherwise the patterns must match,
        // so -0 is not +0.
        bool agrees = std::isnan(result.second) ? format.is_nan(result.first)
                                                : result.first == std::bit_cast<Bits>(result.second);
        ASSERT_TRUE(agrees) << "operation " << &result - results << " mode " << int(mode) << std::hex << " of " << a
                            << " " << b << " " << c;
      }
      // The negated test lets NaNs pass as well as magnitudes from 2^62 up, keeping llrint within
      // the range of its result.
      ASSERT_TRUE(!(std::abs(x) < 0x1p62) || soft_to_signed(format, a, 64, mode) == std::llrint(x));
    }
  }
}

TEST(SoftFloat, SinglePrecisionAgreesWithTheHost) { expect_agreement_with_host<float, F32>(kF32); }

// Here the conversion to single precision and back really rounds; for single precision it changes
// no finite value.
TEST(SoftFloat, DoublePrecisionAgreesWithTheHost) { expect_agreement_with_host<double, F64>(kF64); }

// A double rounded to half precision in the mode of the host's rounding, through float. Directed roundings compose;
// to nearest, the float is exact or is the rounded sum or product of halves, which float is wide enough to round
// only once.
uint16_t host_half_of(double value, Rounding mode) {
  volatile double exact = value;
  const volatile float single = static_cast<float>(exact);
  return host_half(single, mode);
}

// Every half as one operand, against a spread of others, in every mode the host has.
TEST(SoftFloat, EveryHalfAgreesWithTheHost) {
  std::mt19937_64 random;
  std::vector<F16> others;
  for (unsigned i = 0; i < 12; ++i) others.push_back(interesting(kF16, random));
  for (F16 special : {0x0000, 0x8000, 0x0001, 0x3c00, 0xbc00, 0x7bff, 0x7c00, 0xfc00, 0x7e00})
    others.push_back(special);
  for (auto [mode, host_mode] : kHostModes) {
    std::fesetround(host_mode);
    // The counter is wider than a half: a 16-bit one would wrap after 0xffff and never leave the
    // loop.
    for (uint32_t a = 0; a <= UINT16_MAX; ++a) {
      const double x = host_float(a);
      for (size_t i = 0; i < others.size(); ++i) {
        const F16 b = others[i];
        // Shifting the index by `a` varies the addend along with the first operand, without a
        // third loop.
        const F16 c = others[(i + a) % others.size()];
        const double y = host_float(b), z = host_float(c);
        // A float that narrows to this half or the next, with some of the bits that narrowing drops.
        const F32 near = std::bit_cast<F32>(static_cast<float>(x)) + static_cast<F32>(i * 0x2f1 % 0x2000);
        // Sums and products of halves are exact in double precision.
        const std::pair<F16, uint16_t> results[] = {
            {gpualu_f16_add(a, b, mode), host_half_of(x + y, mode)},
            {gpualu_f16_mul(a, b, mode), host_half_of(x * y, mode)},
            {gpualu_f32_to_f16(near, mode), host_half(std::bit_cast<float>(near), mode)},
        };
        for (size_t k = 0; k < std::size(results); ++k) {
          const auto [ours, host] = results[k];
          ASSERT_TRUE(kF16.is_nan(host) ? kF16.is_nan(ours) : ours == host)
              << "operation " << k << " mode " << int(mode) << std::hex << " of " << a << " " << b << " gives " << ours
              << " not " << host;
        }
        // Directed roundings compose. To nearest, the host's fused result must be exact in float: the halves' product
        // and the addend then lie close enough for double precision to hold their sum.
        const double fused = std::fma(x, y, z);
        // Zeros and non-finite values are sorted out first, as ilogb gives no usable exponent for
        // them. A product has at most 22 significant bits and an addend 11, so with exponents at
        // most 20 apart the sum fits in the 53 bits of a double.
        const bool close = x * y == 0 || z == 0 || !std::isfinite(x * y) || !std::isfinite(z) ||
                           std::abs(std::ilogb(x * y) - std::ilogb(z)) <= 20;
        // A NaN is unequal to itself, so to nearest it is skipped here; the directed modes compare
        // it.
        const bool rounds_once = mode != kNearest || (close && static_cast<double>(static_cast<float>(fused)) == fused);
        if (rounds_once) {
          const F16 ours = gpualu_f16_fma(a, b, c, mode);
          const uint16_t host = host_half_of(fused, mode);
          ASSERT_TRUE(kF16.is_nan(host) ? kF16.is_nan(ours) : ours == host)
              << "fma mode " << int(mode) << std::hex << " of " << a << " " << b << " " << c;
        }
      }
    }
  }
  std::fesetround(FE_TONEAREST);
}

TEST(SoftFloat, EveryHalfAndEveryMidpointConverts) {
  for (uint32_t half = 0; half < kF16.infinity(); ++half) {
    int exponent = kF16.biased_exponent(half);
    // Normal halves gain the hidden bit 1024, and subnormals share the exponent of field 1: 0x3c00
    // gives 1024 * 2^(15 - 25) = 1, and 0x0001 gives 2^-24.
    float value = std::ldexp(static_cast<float>((half & kF16.fraction_mask()) + (exponent ? 1024 : 0)),
                             std::max(exponent, 1) - 25);
    ASSERT_EQ(gpualu_f16_to_f32(half), std::bit_cast<F32>(value));
    // Half a step above the value, exact in a float: 1 + 2^-11 for 0x3c00. Above the largest half,
    // 65504, it is 65520, which rounds to infinity.
    F32 midpoint = std::bit_cast<F32>(value + std::ldexp(1.0f, std::max(exponent, 1) - 26));
    // A tie goes to the even neighbour, so an odd pattern moves up by one and an even one stays.
    ASSERT_EQ(gpualu_f32_to_f16(midpoint), half + (half & 1));
    ASSERT_EQ(gpualu_f32_to_f16(midpoint - 1), half);
    ASSERT_EQ(gpualu_f32_to_f16(midpoint, Rounding::NearestAway), half + 1);
    // Rounding to odd sets the last bit of an inexact result: both 0x3c00 and 0x3c01 give 0x3c01.
    ASSERT_EQ(gpualu_f32_to_f16(midpoint, Rounding::Odd), half | 1);
    ASSERT_EQ(gpualu_f32_to_f16(f32_neg(midpoint), Rounding::Up), half | kF16.sign_bit());
  }
}

TEST(SoftFloat, MakesTheGpusOwnChoices) {
  // The NaN tells its cause: infinity minus infinity and zero times infinity give different
  // payloads. 2^-150 is half the smallest subnormal and rounds up to it, while an overflow toward
  // zero stops at the largest finite value. Conversions to integers saturate. The smallest
  // subnormal is 0.5 * 2^-148, and its exponent is negated to fit the unsigned pair.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {gpualu_f32_add(kF32Infinity, f32_neg(kF32Infinity)), 0x7fc80000},
      {gpualu_f32_fma(0, kF32Infinity, kF32One), 0x7fc40000},
      {gpualu_f32_add(0x7f800001, 0xffc00000), 0x7fc00001},
      {gpualu_f32_to_f16(0x7fa00001), 0x7f00},
      {gpualu_f32_fma_scale_zero(0, 0x7fc00000, kF32One, 0), kF32One},
      {gpualu_f32_mul_scale_zero_inf(kF32Infinity, 0, 0), kF32Infinity},
      {gpualu_f32_ldexp(kF32One, -150, Rounding::Up), 1},
      {gpualu_f32_ldexp(kF32One, INT32_MAX, Rounding::TowardZero), 0x7f7fffff},
      {gpualu_f32_to_u32(kF32MinusOne, kNearest), 0},
      {gpualu_f32_to_s32(kF32Infinity, kNearest), INT32_MAX},
      {gpualu_f32_max_num(0x7fc00000, kF32One), kF32One},
      {gpualu_f32_max(kF32SignBit, 0), 0},
      {gpualu_f32_mantissa_centred(0x40400000), 0x3f400000},
      {-gpualu_f32_frexp_exponent(1), 148},
  };
  for (const auto& each : cases) EXPECT_EQ(each.first, each.second) << "case " << &each - cases;
}

}  // namespace
}  // namespace quor::gpu
