#pragma once

#include <cmath>

#include "simulator/core/routines/lanewise.h"

// Half precision on the host's single-precision unit, without branches.
namespace quor::sim {

inline constexpr uint32_t kHalfSign = gpu::kF16.sign_bit();
inline constexpr uint32_t kHalfInfinity = gpu::kF16.infinity();
inline constexpr uint32_t kSingleSign = gpu::kF32.sign_bit();
inline constexpr uint32_t kSingleInfinity = gpu::kF32.infinity();
inline constexpr unsigned kExtraFractionBits = gpu::kF32.fraction_bits - gpu::kF16.fraction_bits;
inline constexpr uint32_t kExponentRebias = (gpu::kF32.bias() - gpu::kF16.bias()) << gpu::kF32.fraction_bits;
inline constexpr float kSmallestNormalHalf = 0x1p-14f;

// The low 16 bits of `half`, exactly; a NaN is quietened.
inline uint32_t widen_half(uint32_t half) {
  uint32_t magnitude = half & (kHalfSign - 1);
  uint32_t normal = (magnitude << kExtraFractionBits) + kExponentRebias;
  uint32_t subnormal = to_bits(static_cast<float>(static_cast<int32_t>(magnitude)) * 0x1p-24f);
  uint32_t special = normal | kSingleInfinity | (magnitude > kHalfInfinity ? uint32_t{gpu::kF32.quiet_bit()} : 0);
  uint32_t bits = magnitude >= kHalfInfinity ? special : magnitude > gpu::kF16.fraction_mask() ? normal : subnormal;
  return bits | (half & kHalfSign) << 16;
}

inline float half_value(uint32_t half) { return to_float(widen_half(half)); }

// To nearest even. A NaN becomes an infinity, so results that are not finite need a second look.
inline uint32_t narrow_to_half(float value) {
  uint32_t magnitude = to_bits(value) & ~kSingleSign;
  uint32_t increment = low_mask(kExtraFractionBits - 1) + (magnitude >> kExtraFractionBits & 1);
  uint32_t normal = std::min((magnitude - kExponentRebias + increment) >> kExtraFractionBits, kHalfInfinity);
  // Beside 0.5, a float's last place is that of a subnormal half.
  uint32_t subnormal = to_bits(to_float(magnitude) + 0.5f) - to_bits(0.5f);
  return (magnitude < to_bits(kSmallestNormalHalf) ? subnormal : normal) | (to_bits(value) >> 16 & kHalfSign);
}

inline Attempt narrow_pair(float low, float high) {
  uint32_t low_half = narrow_to_half(low);
  uint32_t high_half = narrow_to_half(high);
  bool finite = ((low_half & kHalfInfinity) != kHalfInfinity) & ((high_half & kHalfInfinity) != kHalfInfinity);
  return {low_half | high_half << 16, finite};
}

}  // namespace quor::sim
