/*
 * Prepares the operands of atan2 for a reduction against a nearby reference ratio whose arc
 * tangent is tabulated. One segment number selects both the ratio in gpualu_atan2_reduce and the
 * angle in gpualu_atan2_offset, so the two agree for the same operands. The reduction also packs a
 * scale into its low half, chosen by the larger magnitude. Both ldexp functions must get that
 * scale, sign-extended, because two of its values are marks for zeros and infinities rather than
 * powers of two.
 */
#include "gpu/arith/estimates.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

// The reference ratios are 1/32, 3/64, 1/16, 3/32 and so on up to 8; after them comes 0.
constexpr unsigned kRatioOne = 10;
constexpr unsigned kRatioEight = 16;
constexpr unsigned kRatioZero = 17;
// Half-precision patterns: 0x2800 is 1/32, and 0x0200 is half a binade, so entry 10 is 0x3c00,
// which is 1.
constexpr F16 kFirstRatio = 0x2800;
constexpr F16 kRatioStep = 0x0200;
constexpr F32 kArcTangents[] = {0x3cffeaae, 0x3d3fdc0c, 0x3d7faade, 0x3dbf70c1, 0x3dfeadd5, 0x3e3dcbda,
                                0x3e7adbb0, 0x3eb7b0ca, 0x3eed6338, 0x3f24bc7d, 0x3f490fdb, 0x3f7b985f,
                                0x3f8db70d, 0x3f9fe0bb, 0x3fa9b465, 0x3fb3ec43, 0x3fb924fe, 0};

// The scales: two that keep sums of squares in range, and two marks.
constexpr int16_t kScaleStep = 32;
constexpr int16_t kBothZero = 0x4000;
constexpr int16_t kSomeInfinite = INT16_MIN;
// These are 2^97 and 2^-95.
constexpr F32 kSmallestLarge = 0x70000000;
constexpr F32 kSmallestMedium = 0x10000000;

unsigned gpualu_atan2_segment(F32 y, F32 x) {
  // A zero y is caught before a zero x, so 0 / 0 takes ratio 0 and not 8.
  if (cmpbep_f32_is_nan(x) || cmpbep_f32_is_nan(y) || kF32.is_zero(y)) return kRatioZero;
  if (cmpbep_f32_is_inf(x)) return cmpbep_f32_is_inf(y) ? kRatioOne : kRatioZero;
  if (cmpbep_f32_is_inf(y) || kF32.is_zero(x)) return kRatioEight;

  Normalised a(y), b(x);
  auto leading = [](Normalised value) { return 16 + (value.fraction >> (kF32.fraction_bits - 4)); };
  int segment = kRatioOne - 2 + 2 * (a.exponent - b.exponent);
  // Each threshold passed, in eighths of the mantissas' quotient, moves one ratio up. For y = 3
  // and x = 2 the exponents are equal and the leading parts 24 and 16: 192 reaches 80, 112 and 160
  // but not 224, so 8 + 3 gives entry 11, the ratio 1.5.
  for (unsigned eighths : {5, 7, 10, 14}) segment += 8 * leading(a) >= eighths * leading(b);
  // The sign is tested first, as the unsigned minimum would turn -1 into 16.
  return segment < 0 ? kRatioZero : std::min<unsigned>(segment, kRatioEight);
}

int16_t scale_for(F32 larger) {
  if (cmpbep_f32_is_nan(larger)) return 0;
  if (larger == kF32Infinity) return kSomeInfinite;
  if (larger == 0) return kBothZero;
  return larger >= kSmallestLarge ? -kScaleStep : larger < kSmallestMedium ? kScaleStep : 0;
}

}  // namespace

uint32_t gpualu_atan2_reduce(F32 y, F32 x) {
  unsigned segment = gpualu_atan2_segment(y, x);
  uint32_t ratio = segment == kRatioZero ? 0 : kFirstRatio + segment * kRatioStep;
  // Magnitudes compare as integers, with NaN above infinity, so a NaN in either operand wins and
  // gives scale 0.
  return ratio << 16 | static_cast<uint16_t>(scale_for(std::max(cmpbep_f32_abs(x), cmpbep_f32_abs(y))));
}

F32 gpualu_atan2_offset(F32 y, F32 x) { return kArcTangents[gpualu_atan2_segment(y, x)]; }

// Under the infinity mark an infinite operand becomes 1 and a finite one 0, signs kept, so that
// infinity over infinity turns into 1 over 1.
F32 gpualu_ldexp_atan_y(F32 y, int32_t scale, Rounding mode) {
  if (scale >= -kBothZero || cmpbep_f32_is_nan(y)) return gpualu_f32_ldexp(y, scale, mode);
  return gpualu_f32_copysign(cmpbep_f32_is_inf(y) ? kF32One : 0, y);
}

// When both operands are zero, x becomes 1 with its own sign while y stays zero. The quotient is
// then defined, and the sign of x still tells the half-plane.
F32 gpualu_ldexp_atan_x(F32 x, int32_t scale, Rounding mode) {
  if (scale < kBothZero || cmpbep_f32_is_nan(x)) return gpualu_ldexp_atan_y(x, scale, mode);
  return gpualu_f32_copysign(kF32.is_zero(x) ? kF32One : kF32Infinity, x);
}

}  // namespace quor::gpu
