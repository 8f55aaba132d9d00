// Four components in registers, and the number formats that pixels are made of.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "gpu/descriptors/common.h"

namespace quor::sim {

using Color = float __attribute__((vector_size(16)));
// Floats or integers, as a ValueType says.
using Texel = uint32_t __attribute__((vector_size(16)));

inline constexpr unsigned kChannelCount = 4;
inline constexpr unsigned kAlphaChannel = 3;

enum class ValueType : uint8_t { Float, Integer };

constexpr ValueType value_type(gpu::RegisterFormat format) {
  using enum gpu::RegisterFormat;
  return format == F16 || format == F32 || format == F64 ? ValueType::Float : ValueType::Integer;
}

constexpr uint32_t one_of(ValueType type) { return type == ValueType::Float ? std::bit_cast<uint32_t>(1.0f) : 1; }

inline Color as_color(Texel texel) { return std::bit_cast<Color>(texel); }
inline Texel as_texel(Color color) { return std::bit_cast<Texel>(color); }

// A NaN becomes `low`.
template <typename T>
constexpr T clamp_number(T value, T low, T high) {
  return value > low ? std::min(value, high) : low;
}

inline Color saturate(Color color) {
  constexpr Color kZero{}, kOne{1, 1, 1, 1};
  color = color > kZero ? color : kZero;
  return color < kOne ? color : kOne;
}

// For values that fit.
inline int floor_to_int(float value) {
  int truncated = static_cast<int>(value);
  return truncated - (value < static_cast<float>(truncated));
}

// ---- Floats with five exponent bits: halves, and the unsigned ones of 10 and 11 bits

inline constexpr unsigned kHalfFractionBits = 10;
inline constexpr unsigned kSmallExponentBits = 5;
inline constexpr uint32_t kHalfSign = 0x8000;
inline constexpr unsigned kFloatFractionBits = 23;

constexpr uint32_t small_infinity(unsigned fraction_bits) { return low_mask(kSmallExponentBits) << fraction_bits; }

inline float widen_magnitude(uint32_t bits, unsigned fraction_bits) {
  constexpr float kBiasDifference = 0x1p112f;
  uint32_t aligned = bits << (kFloatFractionBits - fraction_bits);
  if (bits >= small_infinity(fraction_bits)) return std::bit_cast<float>(aligned | std::bit_cast<uint32_t>(INFINITY));
  return std::bit_cast<float>(aligned) * kBiasDifference;
}

// Rounds to the nearest, ties to even.
inline uint32_t narrow_magnitude(float magnitude, unsigned fraction_bits) {
  constexpr float kSmallestNormal = 0x1p-14f;
  constexpr uint32_t kBiasDifference = 112 << kFloatFractionBits;
  if (std::isnan(magnitude)) return small_infinity(fraction_bits) | 1 << (fraction_bits - 1);
  if (magnitude < kSmallestNormal) return std::lrint(magnitude / kSmallestNormal * (1 << fraction_bits));
  unsigned dropped = kFloatFractionBits - fraction_bits;
  uint32_t bits = std::bit_cast<uint32_t>(magnitude) - kBiasDifference;
  bits += low_mask(dropped - 1) + (bits >> dropped & 1);
  return std::min(bits >> dropped, small_infinity(fraction_bits));
}

inline float half_to_float(uint16_t half) {
  float magnitude = widen_magnitude(half & ~kHalfSign, kHalfFractionBits);
  return half & kHalfSign ? -magnitude : magnitude;
}

inline uint16_t float_to_half(float value) {
  return narrow_magnitude(std::fabs(value), kHalfFractionBits) | (std::signbit(value) ? kHalfSign : 0);
}

// Three mantissas of nine bits from the lowest bit up, then their exponent. Alpha is one.
inline constexpr float kLargestSharedValue = 65408;
Color unpack_shared_exponent(uint32_t word);
uint32_t pack_shared_exponent(Color color);

// ---- sRGB

// Of a value that eight bits can hold.
float srgb_to_linear(float encoded);
float linear_to_srgb(float linear);
// Both leave alpha alone.
Color srgb_to_linear(Color encoded);
Color linear_to_srgb(Color linear);

}  // namespace quor::sim
