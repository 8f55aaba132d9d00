/*
 * Converts between 32-bit floats and the formats of 16, 11 and 10 bits by taking their bits apart.
 * One widening and one narrowing routine serve all three, told apart by mantissa width, and the
 * half functions add the sign around them. The exported functions first round in the current mode
 * to a value that a half can hold, so the narrowing that follows no longer rounds a value in
 * range.
 */
#include "cutils/small_float.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cutils/bit_field.h"

namespace quor {
namespace {

constexpr BitField<uint32_t> kFloatMantissa{0, 23};
constexpr BitField<unsigned> kFloatExponent{23, 8};
constexpr int kFloatBias = 127;

// All three small formats have five bits of exponent above their mantissa.
constexpr int kSmallBias = 15;
constexpr unsigned kSpecialExponent = 31;
constexpr unsigned kHalfMantissaBits = 10;
constexpr unsigned kFloat11MantissaBits = 6;
constexpr unsigned kFloat10MantissaBits = 5;
constexpr uint16_t kHalfSign = 0x8000;
constexpr float kLargestHalf = 65504;

// Masking the exponent to five bits also drops a half's sign bit, which the caller puts back.
float widen(unsigned bits, unsigned mantissa_bits) {
  unsigned exponent = bits >> mantissa_bits & kSpecialExponent;
  unsigned mantissa = bits & low_mask(mantissa_bits);
  if (exponent == kSpecialExponent) {
    return mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  }
  // Zero and subnormals have no hidden bit: the half 0x0001 gives 1 * 2^-24.
  if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), 1 - kSmallBias - static_cast<int>(mantissa_bits));
  return std::bit_cast<float>(static_cast<uint32_t>(kFloatExponent.encode(exponent + kFloatBias - kSmallBias) |
                                                    mantissa << (kFloatMantissa.width - mantissa_bits)));
}

// Ignores the sign.
uint16_t narrow(float value, unsigned mantissa_bits) {
  uint32_t infinity = kSpecialExponent << mantissa_bits;
  if (std::isnan(value)) return infinity | 1 << (mantissa_bits - 1);
  if (std::isinf(value)) return infinity;

  auto bits = std::bit_cast<uint32_t>(value);
  int exponent = static_cast<int>(kFloatExponent.decode(bits)) - kFloatBias + kSmallBias;
  // A normal half drops 13 bits. Each step of the exponent below 1 drops one more, which shifts
  // the significand into subnormal position.
  unsigned dropped = kFloatMantissa.width - mantissa_bits + std::max(1 - exponent, 0);
  // Beyond 24 the value is under half of the smallest subnormal, so it rounds to zero. Float zeros
  // and subnormals leave here too, and the shifts below stay under 32.
  if (dropped > kFloatMantissa.width + 1) return 0;

  // The hidden bit, and a carry out of the rounding, add to the exponent.
  uint32_t significand = kFloatMantissa.decode(bits) | (kFloatMantissa.max() + 1);
  uint32_t rounded = (significand + (1u << (dropped - 1))) >> dropped;
  // For 1.0 as a half, 14 << 10 plus the rounded 0x400 gives 0x3C00. 65520 carries up to 0x7C00,
  // the pattern of infinity, and is capped to 0x7BFF.
  return std::min((std::max(exponent - 1, 0) << mantissa_bits) + rounded, infinity - 1);
}

// NaN fails the comparison and stays NaN, while negative infinity becomes 0.
uint16_t narrow_unsigned(float value, unsigned mantissa_bits) { return value < 0 ? 0 : narrow(value, mantissa_bits); }

// Rounds in the current mode, which also decides whether a value that is too large becomes infinite.
float round_to_half(float value) {
  if (value == 0 || !std::isfinite(value)) return value;
  // The exponent of a half's last mantissa bit at this magnitude: -10 for 1.0, and never below
  // -24, where the subnormals end.
  int last_place = std::max(std::ilogb(value), 1 - kSmallBias) - static_cast<int>(kHalfMantissaBits);
  float rounded = std::ldexp(std::nearbyint(std::ldexp(value, -last_place)), last_place);
  // The product overflows, so the rounding mode picks infinity or the largest float, which
  // narrowing then caps to the largest half.
  return std::abs(rounded) > kLargestHalf ? value * std::numeric_limits<float>::max() : rounded;
}

}  // namespace

bool cutils_float_is_nan(float value) { return std::isnan(value); }

float cutils_f16_to_f32(uint16_t bits) {
  // Setting the sign last also gives 0x8000 its negative zero.
  return std::copysign(widen(bits, kHalfMantissaBits), bits & kHalfSign ? -1.0f : 1.0f);
}
float cutils_f11_to_f32(uint16_t bits) { return widen(bits, kFloat11MantissaBits); }
float cutils_f10_to_f32(uint16_t bits) { return widen(bits, kFloat10MantissaBits); }

uint16_t cutils_f32_to_f16(float value) {
  return (std::signbit(value) ? kHalfSign : 0) | narrow(value, kHalfMantissaBits);
}
uint16_t cutils_f32_to_uf11(float value) { return narrow_unsigned(value, kFloat11MantissaBits); }
uint16_t cutils_f32_to_uf10(float value) { return narrow_unsigned(value, kFloat10MantissaBits); }

}  // namespace quor

uint16_t stdlibp_vexa_hard_f32_to_f16(float value) { return quor::cutils_f32_to_f16(quor::round_to_half(value)); }
uint16_t stdlibp_vexa_soft_f32_to_f16(float value) { return stdlibp_vexa_hard_f32_to_f16(value); }

void stdlibp_vexa_f32x4_to_f16x4(uint16_t* destination, const float* source) {
  std::transform(source, source + 4, destination, stdlibp_vexa_hard_f32_to_f16);
}

void stdlibp_vexa_f32x16_to_f16x16(uint16_t* destination, const float* source) {
  std::transform(source, source + 16, destination, stdlibp_vexa_hard_f32_to_f16);
}
