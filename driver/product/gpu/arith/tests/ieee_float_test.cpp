/*
 * Hand-picked bit patterns pin down narrowing, sums, products, integer conversions, comparisons,
 * minima and scaling at the points where rounding modes, signed zeros, saturation and NaN payloads
 * make a difference. Most tests are a table or a list of independent expectations with no shared
 * state beyond the constants. The last test instead sweeps inputs, checking widening against both
 * soft_convert and a value computed with host floating point. Results are mostly compared as
 * integers, since floating-point equality would merge the two zeros and reject a NaN that matches
 * itself.
 */
#include "gpu/arith/ieee_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace quor::gpu {
namespace {

using enum Rounding;

constexpr uint32_t kOne = 0x3f800000;
constexpr uint32_t kMinusOne = 0xbf800000;
constexpr uint32_t kMinusZero = 0x80000000;
constexpr uint32_t kInfinity = 0x7f800000;
constexpr uint32_t kMinusInfinity = 0xff800000;
constexpr uint32_t kQuietNan = 0x7fc00000;
constexpr uint32_t kTwoToThe31 = 0x4f000000;
constexpr uint32_t kTwoToThe32 = 0x4f800000;

// Narrowing: overflow by mode, gradual underflow, and NaN payloads that keep their top bits.
TEST(IeeeFloat, NarrowingRoundsOverflowsAndUnderflowsByMode) {
  // 65520 lies midway between 65504, the largest half, and 65536, so NearestEven overflows. 2^-25
  // is half the smallest subnormal half, a tie that goes to 0. 0x322bcc77 is about 0.17 of that
  // subnormal, so of the modes tried only Up lifts it off zero.
  constexpr uint32_t k65520 = 0x477ff000, kTwoToTheMinus25 = 0x33000000, kOneTenMillionth = 0x322bcc77;
  // The last three rows are NaNs. 0x7f800001 loses its only payload bit in the narrowing, and the
  // quiet bit is what keeps the result 0x7e00 from being the infinity 0x7c00.
  const struct {
    uint32_t value;
    Rounding mode;
    uint16_t half;
  } cases[] = {
      {k65520, Up, 0x7c00},
      {k65520, NearestEven, 0x7c00},
      {k65520, Down, 0x7bff},
      {k65520, TowardZero, 0x7bff},
      {kTwoToTheMinus25, Up, 0x0001},
      {kTwoToTheMinus25, NearestEven, 0},
      {kOneTenMillionth, Up, 0x0001},
      {kOneTenMillionth, Down, 0},
      {kOneTenMillionth, TowardZero, 0},
      {kOneTenMillionth, NearestEven, 0},
      {0x7fa00001, NearestEven, 0x7f00},
      {0x7f800001, NearestEven, 0x7e00},
      {0xffc00123, NearestEven, 0xfe00},
  };
  for (const auto& [value, mode, half] : cases) {
    EXPECT_EQ(cmpbep_sf_f32_to_f16(value, mode), half) << std::hex << value << " mode " << int(mode);
  }
  EXPECT_EQ(cmpbep_sf_f64_to_f16(0x40effe0000000000, Down), 0x7bff);  // 65520
  // The double is 1 + 2^-24, midway between 1 and the next single, and the tie goes to the even
  // pattern.
  EXPECT_EQ(cmpbep_sf_f64_to_f32(0x3ff0000010000000, NearestEven), kOne);
}

TEST(IeeeFloat, SumsRoundOnceUnderEveryMode) {
  // The unit of singles just above 1 is 2^-23, so 2^-24 is an exact tie there, and one bit more is
  // enough to make NearestEven round up.
  constexpr uint32_t kHalfUnit = 0x33800000, kHalfUnitAndABit = 0x33800001, kNextAfterOne = 0x3f800001;
  // Odd gives the next single after 1 because the sum is inexact and the truncated pattern is
  // even. The rows that cancel check the sign of zero: negative under Down, positive under the
  // other modes tried, and kept when both operands are -0.
  const struct {
    uint32_t a, b;
    Rounding mode;
    uint32_t sum;
  } cases[] = {
      {kOne, kHalfUnit, Down, kOne},
      {kOne, kHalfUnit, TowardZero, kOne},
      {kOne, kHalfUnit, NearestEven, kOne},
      {kOne, kHalfUnit, Up, kNextAfterOne},
      {kOne, kHalfUnit, Odd, kNextAfterOne},
      {kOne, kHalfUnitAndABit, NearestEven, kNextAfterOne},
      {kOne, kMinusOne, Down, kMinusZero},
      {kOne, kMinusOne, NearestEven, 0},
      {kOne, kMinusOne, Up, 0},
      {kMinusZero, kMinusZero, NearestEven, kMinusZero},
  };
  for (const auto& [a, b, mode, sum] : cases) {
    EXPECT_EQ(cmpbep_sf_f32_add(a, b, mode, 0), sum) << std::hex << a << " + " << b << " mode " << int(mode);
  }
  // The code word lands in the low bits of the quiet NaN.
  EXPECT_EQ(cmpbep_sf_f32_add(kInfinity, kMinusInfinity, NearestEven, 0x123), 0x7fc00123u);
  EXPECT_EQ(cmpbep_sf_f16_add(0x3c00, 0x3c00, NearestEven, 0), 0x4000);
  EXPECT_EQ(cmpbep_sf_f64_add(0x3ff0000000000000, 0xbff0000000000000, Down, 0), 0x8000000000000000);
  // The sum of two singles, rounded once to half: 1 + 2^-11 is a tie that goes to even.
  EXPECT_EQ(cmpbep_sf_f32_add_to_f16(kOne, 0x3a000000, NearestEven, 0), 0x3c00);
  // The second operand is 2^-24, which a single at 1 cannot hold, so Up moves to the next pattern.
  EXPECT_EQ(cmpbep_sf_f64_add_to_f32(0x3ff0000000000000, 0x3e70000000000000, Up, 0), kNextAfterOne);
}

TEST(IeeeFloat, ProductsAreExactOrRoundedOnceAndMarkZeroTimesInfinity) {
  // (1 + 2^-23)^2 is 1 + 2^-22 + 2^-46, whose last two terms are bits 30 and 6 of a double's
  // fraction.
  EXPECT_EQ(cmpbep_sf_f32_mul_wide(0x3f800001, 0x3f800001, 0), 0x3ff0000040000040u);
  EXPECT_EQ(cmpbep_sf_f16_mul_wide(0x3c01, 0x3c01, 0), 0x3f804008u);
  // The word is given in the operands' format and widened with the NaN, so it moves up by the
  // difference in fraction bits: 23 - 10 = 13 here and 52 - 23 = 29 below.
  EXPECT_EQ(cmpbep_sf_f16_mul_wide(0, 0x7c00, 0x5), 0x7fc00000u | 0x5 << 13);
  EXPECT_EQ(cmpbep_sf_f32_mul_wide(0, kInfinity, 0x5), 0x7ff8000000000000u | uint64_t{0x5} << 29);
  // The exact product is 1 + 2^-9 + 2^-20; the last term is far below half a unit and vanishes.
  EXPECT_EQ(cmpbep_sf_f16_mul(0x3c01, 0x3c01, NearestEven, 0), 0x3c02);
  // Half the smallest subnormal is a tie, rounded once; the half product's default NaN carries its payload.
  EXPECT_EQ(cmpbep_sf_f16_mul(0x0001, 0x3800, NearestEven, 0), 0);
  EXPECT_EQ(cmpbep_sf_f16_mul(0x0001, 0x3800, Up, 0), 0x0001);
  EXPECT_EQ(cmpbep_sf_f16_mul(0, 0x7c00, NearestEven, 0x5), 0x7e05);
  // The double product's NaN of zero times infinity takes the product's sign.
  EXPECT_EQ(cmpbep_sf_f64_mul(0x8000000000000000, 0x7ff0000000000000, NearestEven, 0x7), 0xfff8000000000007u);
  EXPECT_EQ(cmpbep_sf_f64_mul(0, 0x7ff0000000000000, NearestEven, 0x7), 0x7ff8000000000007u);
  // A product that is zero still takes the sign of its operands, here -2 * +0.
  EXPECT_EQ(cmpbep_sf_f64_mul(0xc000000000000000, 0, NearestEven, 0), 0x8000000000000000u);
  // 1.5 * (1 + 2^-52) + -1.5 is exact only when the product is not rounded first.
  EXPECT_EQ(cmpbep_sf_f64_fma(0x3ff8000000000000, 0x3ff0000000000001, 0xbff8000000000000, NearestEven, 0, 0),
            0x3cb8000000000000u);
  // The two words differ so that the result shows which rule applied: zero times infinity takes
  // the first, and an infinite product meeting the opposite infinity takes the second.
  EXPECT_EQ(cmpbep_sf_f32_fma(0, kInfinity, kOne, NearestEven, 0x11, 0x22), 0x7fc00011u);
  EXPECT_EQ(cmpbep_sf_f16_fma(0x3c00, 0x7c00, 0xfc00, NearestEven, 0x11, 0x22), 0x7e22);
}

TEST(IeeeFloat, IntegerConversionsRoundAndSaturate) {
  constexpr uint32_t kTwoAndAHalf = 0x40200000, kMinusTwoAndAHalf = 0xc0200000;
  const struct {
    uint32_t value;
    Rounding mode;
    int32_t result;
  } signed_cases[] = {
      {kTwoAndAHalf, Up, 3},
      {kTwoAndAHalf, Down, 2},
      {kTwoAndAHalf, TowardZero, 2},
      {kTwoAndAHalf, NearestEven, 2},
      {kMinusTwoAndAHalf, Up, -2},
      {kMinusTwoAndAHalf, TowardZero, -2},
      {kMinusTwoAndAHalf, NearestEven, -2},
      {kMinusTwoAndAHalf, Down, -3},
      {kInfinity, NearestEven, INT32_MAX},
      {kTwoToThe31, NearestEven, INT32_MAX},
      {kMinusInfinity, NearestEven, INT32_MIN},
      {0xcf000000, NearestEven, INT32_MIN},
      {kQuietNan, NearestEven, 0},
  };
  // 2^31 is one past the largest value and saturates, whereas 0xcf000000, which is -2^31, fits
  // exactly.
  for (const auto& [value, mode, result] : signed_cases) {
    EXPECT_EQ(cmpbep_sf_f32_to_s32(value, mode), result) << std::hex << value << " mode " << int(mode);
  }
  // 0xbe800000 is -0.25. 2^31 still fits in 32 unsigned bits, while 2^32 is the first power of two
  // that saturates.
  const struct {
    uint32_t value;
    uint32_t result;
  } unsigned_cases[] = {{kMinusOne, 0},         {0xbe800000, 0},           {kMinusInfinity, 0},
                        {kQuietNan, 0},         {kTwoToThe31, 0x80000000}, {kTwoToThe32, 0xffffffff},
                        {kInfinity, 0xffffffff}};
  for (const auto& [value, result] : unsigned_cases) {
    EXPECT_EQ(cmpbep_sf_f32_to_u32(value, TowardZero), result) << std::hex << value;
  }
  // The largest half exceeds 32767 and saturates, but it fits the unsigned type on the next line
  // unchanged.
  EXPECT_EQ(cmpbep_sf_f16_to_s16(0x7bff, NearestEven), INT16_MAX);  // 65504
  EXPECT_EQ(cmpbep_sf_f16_to_u16(0x7bff, NearestEven), 65504);
  // -2^63 is exactly the lower limit, and 2^64 on the next line is one past the upper.
  EXPECT_EQ(cmpbep_sf_f64_to_s64(0xc3e0000000000000, NearestEven), INT64_MIN);
  EXPECT_EQ(cmpbep_sf_f64_to_u64(0x43f0000000000000, NearestEven), UINT64_MAX);

  // The value has 32 significant bits and a single holds 24, so truncation stops just below 2^32
  // and rounding to nearest reaches it.
  EXPECT_EQ(cmpbep_sf_u32_to_f32(0xffffffff, TowardZero), 0x4f7fffffu);
  EXPECT_EQ(cmpbep_sf_u32_to_f32(0xffffffff, NearestEven), kTwoToThe32);
  // An integer zero has no sign to pass on, so Down must not turn it into -0.
  EXPECT_EQ(cmpbep_sf_s32_to_f32(0, Down), 0u);
  EXPECT_EQ(cmpbep_sf_s64_to_f64(-1, NearestEven), 0xbff0000000000000u);
  EXPECT_EQ(cmpbep_sf_u64_to_f64(UINT64_MAX, TowardZero), 0x43efffffffffffffu);
  EXPECT_EQ(cmpbep_sf_s16_to_f16(-2048, NearestEven), 0xe800);
  // Halves are 2 apart from 2048 on, so 2049 is a tie and Up takes it to 2050.
  EXPECT_EQ(cmpbep_sf_u16_to_f16(2049, Up), 0x6801);
}

TEST(IeeeFloat, RoundingToIntegralKeepsTheSign) {
  constexpr uint32_t kMinusThreeTenths = 0xbe99999a, kHalf = 0x3f000000, kOneAndAHalf = 0x3fc00000;
  EXPECT_EQ(cmpbep_sf_f32_round_integral(kMinusThreeTenths, Up), kMinusZero);
  EXPECT_EQ(cmpbep_sf_f32_round_integral(kMinusThreeTenths, Down), kMinusOne);
  // The tie at 0.5 separates the two nearest modes: the even neighbour is 0, the one further from
  // zero is 1.
  EXPECT_EQ(cmpbep_sf_f32_round_integral(kHalf, NearestEven), 0u);
  EXPECT_EQ(cmpbep_sf_f32_round_integral(kHalf, NearestAway), kOne);
  EXPECT_EQ(cmpbep_sf_f32_round_integral(kOneAndAHalf, NearestEven), 0x40000000u);
  // A signalling NaN comes back quiet with its payload kept.
  EXPECT_EQ(cmpbep_sf_f32_round_integral(0x7fa00000, NearestEven), 0x7fe00000u);
  EXPECT_EQ(cmpbep_sf_f16_round_integral(0x3e00, TowardZero), 0x3c00);  // 1.5
  // One bit above 0.5 is no longer a tie, so the result is 1.
  EXPECT_EQ(cmpbep_sf_f64_round_integral(0x3fe0000000000001, NearestEven), 0x3ff0000000000000u);
}

// The ordered comparisons are false on a NaN; the total order is not.
TEST(IeeeFloat, ComparisonsSetNaNsApartAndTheZerosEqual) {
  EXPECT_TRUE(cmpbep_sf_f32_eq(0, kMinusZero));
  EXPECT_FALSE(cmpbep_sf_f32_lt(kMinusZero, 0));
  EXPECT_TRUE(cmpbep_sf_f32_le(kMinusZero, 0));
  EXPECT_TRUE(cmpbep_sf_f32_lt(kMinusOne, kOne));
  EXPECT_TRUE(cmpbep_sf_f32_lt(kMinusInfinity, kMinusOne));
  // A quiet, a signalling and a negative NaN; none may equal even itself.
  for (uint32_t nan : {kQuietNan, 0x7f800001u, 0xffc00000u}) {
    EXPECT_FALSE(cmpbep_sf_f32_eq(nan, nan));
    EXPECT_FALSE(cmpbep_sf_f32_lt(nan, kOne));
    EXPECT_FALSE(cmpbep_sf_f32_le(kOne, nan));
  }
  EXPECT_FALSE(cmpbep_sf_f16_eq(0x7e00, 0x7e00));
  // Compared as raw integers 0xbc00 would exceed 0x0001, so -1 below the smallest subnormal shows
  // that the sign is honoured.
  EXPECT_TRUE(cmpbep_sf_f16_lt(0xbc00, 0x0001));
  EXPECT_TRUE(cmpbep_sf_f16_le(0x8000, 0x0000));
  EXPECT_FALSE(cmpbep_sf_f64_lt(0x7ff8000000000000, 0));
  EXPECT_TRUE(cmpbep_sf_f64_le(0xfff0000000000000, 0x7ff0000000000000));
  EXPECT_TRUE(cmpbep_sf_f64_eq(0x8000000000000000, 0));

  // The order checked here runs from negative NaNs through -infinity, and from -0 through +0, up
  // to +infinity and positive NaNs.
  EXPECT_TRUE(cmpbep_sf_f32_total_le(kMinusZero, 0));
  EXPECT_FALSE(cmpbep_sf_f32_total_le(0, kMinusZero));
  EXPECT_TRUE(cmpbep_sf_f32_total_le(kInfinity, kQuietNan));
  EXPECT_TRUE(cmpbep_sf_f32_total_le(0xffc00000, kMinusInfinity));
}

TEST(IeeeFloat, MinimumAndMaximumOrderTheZerosAndLetNaNsWin) {
  // Each pair of zeros is tried in both orders, so an implementation that treats them as equal and
  // returns a fixed operand fails.
  EXPECT_EQ(cmpbep_sf_f32_min(kMinusZero, 0), kMinusZero);
  EXPECT_EQ(cmpbep_sf_f32_min(0, kMinusZero), kMinusZero);
  EXPECT_EQ(cmpbep_sf_f32_max(kMinusZero, 0), 0u);
  EXPECT_EQ(cmpbep_sf_f32_max(0, kMinusZero), 0u);
  EXPECT_EQ(cmpbep_sf_f32_min(0x7fa00000, kOne), 0x7fe00000u);
  // Between two NaNs the positive one ranks higher, and it wins even in a minimum.
  EXPECT_EQ(cmpbep_sf_f32_min(0x7fa00000, 0xffc00001), 0x7fe00000u);
  EXPECT_EQ(cmpbep_sf_f16_max(0x3c00, 0x4000), 0x4000);
  EXPECT_EQ(cmpbep_sf_f16_min(0x7d00, 0x4000), 0x7f00);
  EXPECT_EQ(cmpbep_sf_f64_min(0x8000000000000000, 0), 0x8000000000000000u);
  EXPECT_EQ(cmpbep_sf_f64_max(0x7ff4000000000000, 0), 0x7ffc000000000000u);
  // The `_num` forms drop a single NaN, whichever operand it is and whatever its sign.
  EXPECT_EQ(cmpbep_sf_f64_min_num(0x7ff8000000000000, 0x4000000000000000), 0x4000000000000000u);
  EXPECT_EQ(cmpbep_sf_f64_max_num(0x4000000000000000, 0xfff8000000000000), 0x4000000000000000u);
}

TEST(IeeeFloat, ScalingByAPowerOfTwoRoundsOnce) {
  EXPECT_EQ(cmpbep_sf_f32_ldexp(kOne, 3, NearestEven), 0x41000000u);
  // 2^-150 is half the smallest subnormal single, a tie that goes to 0.
  EXPECT_EQ(cmpbep_sf_f32_ldexp(kOne, -150, NearestEven), 0u);
  // 1.5 * 2^-149 is one and a half of the smallest units: the tie goes to the even 2, and
  // truncation gives 1.
  EXPECT_EQ(cmpbep_sf_f32_ldexp(0x3fc00000, -149, NearestEven), 0x00000002u);
  EXPECT_EQ(cmpbep_sf_f32_ldexp(0x3fc00000, -149, TowardZero), 0x00000001u);
  EXPECT_EQ(cmpbep_sf_f16_ldexp(0x3c00, -1, NearestEven), 0x3800);
  // The count has to saturate instead of wrapping: its low 32 bits alone are -1, which would give
  // 0.5 in place of the largest finite double.
  EXPECT_EQ(cmpbep_sf_f64_ldexp(0x3ff0000000000000, INT64_MAX, TowardZero), 0x7fefffffffffffffu);
  // The smallest subnormal half, 2^-24, is a normal single, so widening has to renormalise it.
  EXPECT_EQ(cmpbep_sf_f16_to_f32(0x0001), 0x33800000u);
  EXPECT_EQ(cmpbep_sf_f32_to_f64(0x7f800001), 0x7ff8000020000000u);
}

// Against the host's widening of single to double precision and a half's value written out, for every half and a
// sweep of singles; NaNs, whose payloads are the model's own, are tested above. And against the model's general
// conversion, NaNs with their payloads among them, for every half and the same sweep.
TEST(IeeeFloat, WideningIsExact) {
  // The counter is wider than 16 bits because a uint16_t would wrap at 0xffff and the loop would
  // not end.
  for (uint32_t half = 0; half <= 0xffff; ++half) {
    ASSERT_EQ(cmpbep_sf_f16_to_f32(static_cast<uint16_t>(half)), soft_convert(kF16, half, {kF32})) << std::hex << half;
    if (kF16.is_nan(half)) continue;
    const int exponent = kF16.biased_exponent(half);
    // A non-zero exponent field adds the implicit one, 1024. 0x3c00 then becomes 1024 * 2^(15 - 15
    // - 10) = 1.
    const uint64_t significand = (half & kF16.fraction_mask()) + (exponent ? kF16.fraction_mask() + 1 : 0);
    // Infinity is set apart because the formula would read 0x7c00 as 1024 * 2^6 = 65536.
    float value = kF16.is_infinite(half) ? INFINITY
                                         : std::ldexp(static_cast<float>(significand),
                                                      std::max(exponent, 1) - kF16.bias() - int(kF16.fraction_bits));
    // Negating last also turns the zero of 0x8000 into -0, which the comparison of bits requires.
    if (kF16.is_negative(half)) value = -value;
    ASSERT_EQ(cmpbep_sf_f16_to_f32(static_cast<uint16_t>(half)), std::bit_cast<uint32_t>(value)) << std::hex << half;
  }
  constexpr uint64_t kStride = 65521;  // A prime, so that the sweep meets every exponent and many fractions.
  // A 64-bit counter can pass UINT32_MAX and stop; a 32-bit one would wrap around. The stride
  // leaves about 65,500 singles to check.
  for (uint64_t single = 0; single <= UINT32_MAX; single += kStride) {
    ASSERT_EQ(cmpbep_sf_f32_to_f64(static_cast<uint32_t>(single)), soft_convert(kF32, single, {kF64}))
        << std::hex << single;
    if (kF32.is_nan(single)) continue;
    // Every finite single is exactly representable as a double, so this conversion does not depend
    // on the host's rounding mode.
    const double host = std::bit_cast<float>(static_cast<uint32_t>(single));
    ASSERT_EQ(cmpbep_sf_f32_to_f64(static_cast<uint32_t>(single)), std::bit_cast<uint64_t>(host)) << std::hex << single;
  }
}

}  // namespace
}  // namespace quor::gpu
