#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <random>

#include "gpu/arith/primitives.h"

namespace quor::gpu {
namespace {

constexpr std::pair<Rounding, int> kHostModes[] = {{Rounding::Up, FE_UPWARD},
                                                   {Rounding::Down, FE_DOWNWARD},
                                                   {Rounding::TowardZero, FE_TOWARDZERO},
                                                   {kNearest, FE_TONEAREST}};

// Mostly numbers of few bits and nearby or extreme exponents, which cancel, tie, overflow and underflow.
uint64_t interesting(FloatFormat format, std::mt19937_64& random) {
  uint64_t fraction = random() & format.fraction_mask();
  if (random() % 2) fraction &= ~uint64_t{0} << random() % (format.fraction_bits + 1);
  const int centres[] = {0, format.bias(), format.bias(), format.bias() / 2, 2 * format.bias()};
  int exponent = std::clamp(centres[random() % 5] + static_cast<int>(random() % 61) - 30, 0, 2 * format.bias() + 1);
  return (random() & format.sign_bit()) | uint64_t(exponent) << format.fraction_bits | fraction;
}

template <typename Float, typename Bits>
void expect_agreement_with_host(FloatFormat format) {
  std::mt19937_64 random;
  for (auto [mode, host_mode] : kHostModes) {
    std::fesetround(host_mode);
    SoftResult to{format, mode};
    for (unsigned round = 0; round < 40000; ++round) {
      Bits a = interesting(format, random), b = interesting(format, random), c = interesting(format, random);
      volatile Float x = std::bit_cast<Float>(a), y = std::bit_cast<Float>(b), z = std::bit_cast<Float>(c);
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
        bool agrees = std::isnan(result.second) ? format.is_nan(result.first)
                                                : result.first == std::bit_cast<Bits>(result.second);
        ASSERT_TRUE(agrees) << "operation " << &result - results << " mode " << int(mode) << std::hex << " of " << a
                            << " " << b << " " << c;
      }
      ASSERT_TRUE(!(std::abs(x) < 0x1p62) || soft_to_signed(format, a, 64, mode) == std::llrint(x));
    }
  }
}

TEST(SoftFloat, SinglePrecisionAgreesWithTheHost) { expect_agreement_with_host<float, F32>(kF32); }

TEST(SoftFloat, DoublePrecisionAgreesWithTheHost) { expect_agreement_with_host<double, F64>(kF64); }

TEST(SoftFloat, EveryHalfAndEveryMidpointConverts) {
  for (uint32_t half = 0; half < kF16.infinity(); ++half) {
    int exponent = kF16.biased_exponent(half);
    float value = std::ldexp(static_cast<float>((half & kF16.fraction_mask()) + (exponent ? 1024 : 0)),
                             std::max(exponent, 1) - 25);
    ASSERT_EQ(gpualu_f16_to_f32(half), std::bit_cast<F32>(value));
    F32 midpoint = std::bit_cast<F32>(value + std::ldexp(1.0f, std::max(exponent, 1) - 26));
    ASSERT_EQ(gpualu_f32_to_f16(midpoint), half + (half & 1));
    ASSERT_EQ(gpualu_f32_to_f16(midpoint - 1), half);
    ASSERT_EQ(gpualu_f32_to_f16(midpoint, Rounding::NearestAway), half + 1);
    ASSERT_EQ(gpualu_f32_to_f16(midpoint, Rounding::Odd), half | 1);
    ASSERT_EQ(gpualu_f32_to_f16(f32_neg(midpoint), Rounding::Up), half | kF16.sign_bit());
  }
}

TEST(SoftFloat, MakesTheGpusOwnChoices) {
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
