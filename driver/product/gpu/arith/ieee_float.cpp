/*
 * Binds the format-generic soft-float routines to half, single and double precision, one thin
 * function per format and operation. A call passes its bit patterns with a format descriptor to a
 * small helper or straight to a `soft_*` routine, and the 64-bit result is cast back to the
 * format's width. Conversions, integral rounding and scaling check the rounding mode on the way;
 * sums, the double product and fused multiply-adds hand it on as it is. Nothing is stored between
 * calls, so they may come in any order.
 */
#include "gpu/arith/ieee_float.h"

#include <algorithm>

#include "cutils/assert.h"

namespace quor::gpu {
namespace {

// The last mode that each kind of operation accepts.
constexpr Rounding kLastFloatConversionMode = Rounding::NearestAway;
// The checks compare modes with `<=`, so they depend on the order of the enumerators: a mode
// placed before this one would be accepted for integers as well.
constexpr Rounding kLastIntegerConversionMode = Rounding::NearestEven;

// Returns the mode it checked, so that the check can stand inside the argument list of the
// conversion.
Rounding float_conversion_mode(Rounding mode) {
  QUOR_ASSERT(mode <= kLastFloatConversionMode);
  return mode;
}
Rounding integer_conversion_mode(Rounding mode) {
  QUOR_ASSERT(mode <= kLastIntegerConversionMode);
  return mode;
}

// The ordered comparisons: the NaN test first, then the two zeros, then the patterns' signed keys.
bool ordered_le(FloatFormat format, uint64_t a, uint64_t b) {
  // A NaN pattern has an order key like any other, so without this test it would compare as a very
  // large or very small number.
  if (format.is_nan(a) || format.is_nan(b)) return false;
  // The OR of two patterns is a zero only when both are, whatever their signs. The keys put -0
  // before +0, so +0 <= -0 would fail on the keys alone.
  return format.is_zero(a | b) || soft_order_key(format, a) <= soft_order_key(format, b);
}
bool ordered_lt(FloatFormat format, uint64_t a, uint64_t b) {
  if (format.is_nan(a) || format.is_nan(b)) return false;
  // Two zeros are ruled out first, since the key of -0 is below that of +0 and would make -0 < +0
  // true.
  return !format.is_zero(a | b) && soft_order_key(format, a) < soft_order_key(format, b);
}
bool ordered_eq(FloatFormat format, uint64_t a, uint64_t b) {
  if (format.is_nan(a) || format.is_nan(b)) return false;
  // Apart from the zeros, each number has a single pattern, so comparing the bits is enough.
  return a == b || format.is_zero(a | b);
}

template <typename Bits>
Bits convert(FloatFormat from, uint64_t a, FloatFormat to, Rounding mode) {
  return static_cast<Bits>(soft_convert(from, a, {to, float_conversion_mode(mode)}));
}

template <typename Integer>
Integer to_signed(FloatFormat from, uint64_t a, Rounding mode) {
  // The width in bits, 16 for `int16_t`, goes to the routine so that it saturates at the limits of
  // the final type. The cast then drops no significant bits.
  return static_cast<Integer>(soft_to_signed(from, a, 8 * sizeof(Integer), integer_conversion_mode(mode)));
}
template <typename Integer>
Integer to_unsigned(FloatFormat from, uint64_t a, Rounding mode) {
  return static_cast<Integer>(soft_to_unsigned(from, a, 8 * sizeof(Integer), integer_conversion_mode(mode)));
}

template <typename Bits>
Bits from_signed(int64_t value, FloatFormat to, Rounding mode) {
  // The source is an integer, so the narrower set of modes applies although the result is a float.
  return static_cast<Bits>(soft_from_signed(value, {to, integer_conversion_mode(mode)}));
}
template <typename Bits>
Bits from_unsigned(uint64_t value, FloatFormat to, Rounding mode) {
  return static_cast<Bits>(soft_from_unsigned(value, {to, integer_conversion_mode(mode)}));
}

// An exact widening: a zero or a normal number moves its fields to the wider format, which the compilers ask for with
// every constant that they compare; a subnormal number, an infinity and a NaN take the general conversion.
template <typename Bits>
Bits widen(FloatFormat from, uint64_t a, FloatFormat to) {
  const uint64_t sign = from.is_negative(a) ? to.sign_bit() : 0;
  // The sign has already moved to the wider format's top bit, so a zero needs nothing else and -0
  // stays -0.
  if (from.is_zero(a)) return static_cast<Bits>(sign);
  const int exponent = from.biased_exponent(a);
  // A subnormal has no implicit leading one and must be normalised; the all-ones exponent of an
  // infinity or a NaN would turn into an ordinary one if rebiased. The mode has no effect, as the
  // wider format holds the value exactly.
  if (exponent == 0 || !from.is_finite(a)) return convert<Bits>(from, a, to, Rounding::NearestEven);
  // Half 1.5 is 0x3e00: its exponent 15 becomes 15 - 15 + 127 = 127, its fraction 0x200 moves up
  // by 13 bits to 0x400000, and the result is 0x3fc00000.
  const auto biased = static_cast<uint64_t>(exponent - from.bias() + to.bias());
  const uint64_t fraction = (a & from.fraction_mask()) << (to.fraction_bits - from.fraction_bits);
  return static_cast<Bits>(sign | biased << to.fraction_bits | fraction);
}

// The payload of a narrower format, moved to the top of a wider format's fraction, as a widening moves it.
uint64_t widened_payload(FloatFormat from, uint64_t payload, FloatFormat to) {
  // From half to single the shift is 23 - 10 = 13, so payload 1 becomes 0x2000; from single to
  // double it is 52 - 23 = 29.
  return payload << (to.fraction_bits - from.fraction_bits);
}

}  // namespace

bool cmpbep_sf_f16_eq(uint16_t a, uint16_t b) { return ordered_eq(kF16, a, b); }
bool cmpbep_sf_f32_eq(uint32_t a, uint32_t b) { return ordered_eq(kF32, a, b); }
bool cmpbep_sf_f64_eq(uint64_t a, uint64_t b) { return ordered_eq(kF64, a, b); }
bool cmpbep_sf_f16_lt(uint16_t a, uint16_t b) { return ordered_lt(kF16, a, b); }
bool cmpbep_sf_f32_lt(uint32_t a, uint32_t b) { return ordered_lt(kF32, a, b); }
bool cmpbep_sf_f64_lt(uint64_t a, uint64_t b) { return ordered_lt(kF64, a, b); }
bool cmpbep_sf_f16_le(uint16_t a, uint16_t b) { return ordered_le(kF16, a, b); }
bool cmpbep_sf_f32_le(uint32_t a, uint32_t b) { return ordered_le(kF32, a, b); }
bool cmpbep_sf_f64_le(uint64_t a, uint64_t b) { return ordered_le(kF64, a, b); }
// Compares the keys without the NaN and zero tests of `ordered_le`, so -0 <= +0 holds, +0 <= -0
// does not, and a NaN has its own place.
bool cmpbep_sf_f32_total_le(uint32_t a, uint32_t b) { return soft_order_key(kF32, a) <= soft_order_key(kF32, b); }

uint32_t cmpbep_sf_f16_to_f32(uint16_t a) { return widen<uint32_t>(kF16, a, kF32); }
uint64_t cmpbep_sf_f32_to_f64(uint32_t a) { return widen<uint64_t>(kF32, a, kF64); }
// Narrowing can lose bits, so these take a mode, and `convert` checks it before any work is done.
uint16_t cmpbep_sf_f32_to_f16(uint32_t a, Rounding mode) { return convert<uint16_t>(kF32, a, kF16, mode); }
uint32_t cmpbep_sf_f64_to_f32(uint64_t a, Rounding mode) { return convert<uint32_t>(kF64, a, kF32, mode); }
uint16_t cmpbep_sf_f64_to_f16(uint64_t a, Rounding mode) { return convert<uint16_t>(kF64, a, kF16, mode); }

uint16_t cmpbep_sf_f16_round_integral(uint16_t a, Rounding mode) {
  return static_cast<uint16_t>(soft_round_integral(kF16, a, float_conversion_mode(mode)));
}
uint32_t cmpbep_sf_f32_round_integral(uint32_t a, Rounding mode) {
  return static_cast<uint32_t>(soft_round_integral(kF32, a, float_conversion_mode(mode)));
}
uint64_t cmpbep_sf_f64_round_integral(uint64_t a, Rounding mode) {
  return soft_round_integral(kF64, a, float_conversion_mode(mode));
}

// The largest finite half is 65504, so the signed form saturates at 32767 for many finite inputs,
// while the unsigned form reaches its upper limit of 65535 only for infinity.
int16_t cmpbep_sf_f16_to_s16(uint16_t a, Rounding mode) { return to_signed<int16_t>(kF16, a, mode); }
int32_t cmpbep_sf_f32_to_s32(uint32_t a, Rounding mode) { return to_signed<int32_t>(kF32, a, mode); }
int64_t cmpbep_sf_f64_to_s64(uint64_t a, Rounding mode) { return to_signed<int64_t>(kF64, a, mode); }
uint16_t cmpbep_sf_f16_to_u16(uint16_t a, Rounding mode) { return to_unsigned<uint16_t>(kF16, a, mode); }
uint32_t cmpbep_sf_f32_to_u32(uint32_t a, Rounding mode) { return to_unsigned<uint32_t>(kF32, a, mode); }
uint64_t cmpbep_sf_f64_to_u64(uint64_t a, Rounding mode) { return to_unsigned<uint64_t>(kF64, a, mode); }

// Even an integer of the same width can overflow: 65535 lies above the largest half, 65504, and
// gives infinity to nearest but 65504 toward zero.
uint16_t cmpbep_sf_u16_to_f16(uint16_t value, Rounding mode) { return from_unsigned<uint16_t>(value, kF16, mode); }
uint32_t cmpbep_sf_u32_to_f32(uint32_t value, Rounding mode) { return from_unsigned<uint32_t>(value, kF32, mode); }
uint64_t cmpbep_sf_u64_to_f64(uint64_t value, Rounding mode) { return from_unsigned<uint64_t>(value, kF64, mode); }
// The argument is sign-extended to 64 bits on the way into `from_signed`, so one routine serves
// the three widths.
uint16_t cmpbep_sf_s16_to_f16(int16_t value, Rounding mode) { return from_signed<uint16_t>(value, kF16, mode); }
uint32_t cmpbep_sf_s32_to_f32(int32_t value, Rounding mode) { return from_signed<uint32_t>(value, kF32, mode); }
uint64_t cmpbep_sf_s64_to_f64(int64_t value, Rounding mode) { return from_signed<uint64_t>(value, kF64, mode); }

// Takes no mode because nothing is rounded: two 11-bit significands give at most 22 bits, which
// fit the 24 of a single, and the exponents stay in its normal range.
uint32_t cmpbep_sf_f16_mul_wide(uint16_t a, uint16_t b, uint16_t payload) {
  return static_cast<uint32_t>(soft_mul(kF16, a, b, {kF32}, widened_payload(kF16, payload, kF32)));
}
// Exact for the same reason: 24 + 24 = 48 bits fit the 53 of a double.
uint64_t cmpbep_sf_f32_mul_wide(uint32_t a, uint32_t b, uint32_t payload) {
  return soft_mul(kF32, a, b, {kF64}, widened_payload(kF32, payload, kF64));
}
// The narrowing keeps the top of the widened payload, which is the payload itself.
uint16_t cmpbep_sf_f16_mul(uint16_t a, uint16_t b, Rounding mode, uint16_t payload) {
  // The wide product is exact, so the narrowing is the only rounding. It also checks the mode,
  // which limits this function to the modes of a float conversion.
  return cmpbep_sf_f32_to_f16(cmpbep_sf_f16_mul_wide(a, b, payload), mode);
}
// No wider format is at hand for an exact product, so the rounding takes place inside `soft_mul`.
// The XOR leaves the sign bit set when just one operand is negative.
uint64_t cmpbep_sf_f64_mul(uint64_t a, uint64_t b, Rounding mode, uint64_t payload) {
  // The sign of the product goes into the default NaN with the payload.
  return soft_mul(kF64, a, b, {kF64, mode}, payload | ((a ^ b) & kF64.sign_bit()));
}

uint16_t cmpbep_sf_f16_add(uint16_t a, uint16_t b, Rounding mode, uint16_t payload) {
  return static_cast<uint16_t>(soft_add(kF16, a, b, {kF16, mode}, payload));
}
uint32_t cmpbep_sf_f32_add(uint32_t a, uint32_t b, Rounding mode, uint32_t payload) {
  return static_cast<uint32_t>(soft_add(kF32, a, b, {kF32, mode}, payload));
}
uint64_t cmpbep_sf_f64_add(uint64_t a, uint64_t b, Rounding mode, uint64_t payload) {
  return soft_add(kF64, a, b, {kF64, mode}, payload);
}
// The target format goes into the addition itself. Adding in single and narrowing afterwards would
// round twice, and the first rounding can create a tie that the exact sum does not have. The
// payload is already a half's and is not widened.
uint16_t cmpbep_sf_f32_add_to_f16(uint32_t a, uint32_t b, Rounding mode, uint16_t payload) {
  return static_cast<uint16_t>(soft_add(kF32, a, b, {kF16, mode}, payload));
}
uint32_t cmpbep_sf_f64_add_to_f32(uint64_t a, uint64_t b, Rounding mode, uint32_t payload) {
  return static_cast<uint32_t>(soft_add(kF64, a, b, {kF32, mode}, payload));
}

// The two payloads keep their order down to `soft_fma`: the product's first, then the sum's.
// Swapping them would still compile, as they have the same type.
uint16_t cmpbep_sf_f16_fma(uint16_t a, uint16_t b, uint16_t c, Rounding mode, uint16_t product_payload,
                           uint16_t sum_payload) {
  return static_cast<uint16_t>(soft_fma(kF16, a, b, c, {kF16, mode}, product_payload, sum_payload));
}
uint32_t cmpbep_sf_f32_fma(uint32_t a, uint32_t b, uint32_t c, Rounding mode, uint32_t product_payload,
                           uint32_t sum_payload) {
  return static_cast<uint32_t>(soft_fma(kF32, a, b, c, {kF32, mode}, product_payload, sum_payload));
}
uint64_t cmpbep_sf_f64_fma(uint64_t a, uint64_t b, uint64_t c, Rounding mode, uint64_t product_payload,
                           uint64_t sum_payload) {
  return soft_fma(kF64, a, b, c, {kF64, mode}, product_payload, sum_payload);
}

// A conversion of the format to itself with a scale, so that a result that becomes subnormal is
// still rounded only once.
uint16_t cmpbep_sf_f16_ldexp(uint16_t a, int16_t n, Rounding mode) {
  return static_cast<uint16_t>(soft_convert(kF16, a, {kF16, float_conversion_mode(mode), n}));
}
uint32_t cmpbep_sf_f32_ldexp(uint32_t a, int32_t n, Rounding mode) {
  return static_cast<uint32_t>(soft_convert(kF32, a, {kF32, float_conversion_mode(mode), n}));
}

uint64_t cmpbep_sf_f64_ldexp(uint64_t a, int64_t n, Rounding mode) {
  // Scaling by more than this takes any finite value out of range.
  constexpr int64_t kMaxScale = 1 << 12;
  // The clamp comes before the cast: n = 2^32 cast first would become 0 and leave `a` unscaled.
  // The limit of 4096 exceeds the 2098 powers of two between the smallest subnormal, 2^-1074, and
  // the overflow bound 2^1024.
  const int scale = static_cast<int>(std::clamp(n, -kMaxScale, kMaxScale));
  return soft_convert(kF64, a, {kF64, float_conversion_mode(mode), scale});
}

uint16_t cmpbep_sf_f16_min(uint16_t a, uint16_t b) { return static_cast<uint16_t>(soft_min(kF16, a, b)); }
uint32_t cmpbep_sf_f32_min(uint32_t a, uint32_t b) { return static_cast<uint32_t>(soft_min(kF32, a, b)); }
uint64_t cmpbep_sf_f64_min(uint64_t a, uint64_t b) { return soft_min(kF64, a, b); }
uint16_t cmpbep_sf_f16_max(uint16_t a, uint16_t b) { return static_cast<uint16_t>(soft_max(kF16, a, b)); }
uint32_t cmpbep_sf_f32_max(uint32_t a, uint32_t b) { return static_cast<uint32_t>(soft_max(kF32, a, b)); }
uint64_t cmpbep_sf_f64_max(uint64_t a, uint64_t b) { return soft_max(kF64, a, b); }
// These differ from the plain forms just for NaN operands, so the two pairs are not
// interchangeable where a NaN must propagate.
uint64_t cmpbep_sf_f64_min_num(uint64_t a, uint64_t b) { return soft_min_num(kF64, a, b); }
uint64_t cmpbep_sf_f64_max_num(uint64_t a, uint64_t b) { return soft_max_num(kF64, a, b); }

}  // namespace quor::gpu
