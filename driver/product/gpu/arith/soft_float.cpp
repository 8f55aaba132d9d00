/*
 * Finite operands are split into a sign, a 128-bit integer significand and a power of two,
 * combined as integers, and rounded to the result's format by one shared packing step. Addition
 * and division may drop low bits on the way, but they record the loss in the lowest bit, so the
 * final rounding still sees on which side of a tie the value lies. NaNs and infinities are sorted
 * out before an unpacked value is used, since unpacking reads their fields as an ordinary number.
 * The functions share no state.
 */
#include "gpu/arith/soft_float.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "cutils/bits.h"

namespace quor::gpu {
namespace {

using Wide = unsigned __int128;

// Far beyond every format's range, and small enough that sums of exponents cannot overflow.
constexpr int kScaleLimit = 1 << 20;
// Addition aligns its larger operand here, which leaves a bit for the carry and 20 below a double-precision product.
constexpr int kAlignedWidth = 126;

// The finite number significand * 2^exponent.
struct Exact {
  bool negative;
  Wide significand;
  int exponent;
};

int bit_width(Wide value) {
  auto high = static_cast<uint64_t>(value >> 64);
  return high ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(value));
}

// A subnormal has no implicit one but shares the exponent of the smallest normals, hence the max
// with 1. In half precision 0x3c00 gives 1024 * 2^-10 = 1, and 0x0001 gives 1 * 2^(1 - 15 - 10) =
// 2^-24.
Exact unpack(FloatFormat format, uint64_t x) {
  int biased = format.biased_exponent(x);
  uint64_t implicit_one = uint64_t{biased != 0} << format.fraction_bits;
  int exponent = std::max(biased, 1) - format.bias() - static_cast<int>(format.fraction_bits);
  return {format.is_negative(x), (x & format.fraction_mask()) | implicit_one, exponent};
}

uint64_t with_sign(FloatFormat format, bool negative, uint64_t magnitude) {
  return magnitude | (negative ? format.sign_bit() : 0);
}

// Up and Down are directions on the number line, so the sign decides which of them enlarges the
// magnitude. The other modes give false.
bool rounds_away(Rounding mode, bool negative) { return mode == (negative ? Rounding::Down : Rounding::Up); }

// The significand of `value` in units of 2^unit.
Wide round_to_unit(const Exact& value, int unit, Rounding mode) {
  // Nothing is dropped here; the caller must choose a unit that keeps the shifted significand
  // within 128 bits.
  if (unit <= value.exponent) return value.significand << (value.exponent - unit);
  int dropped = unit - value.exponent;
  // The value is then below half a unit: 3 has two bits, and with three dropped a half is 4. Both
  // nearest modes therefore give 0.
  if (dropped > bit_width(value.significand)) {
    return value.significand != 0 && (rounds_away(mode, value.negative) || mode == Rounding::Odd);
  }
  Wide kept = value.significand >> dropped;
  Wide rest = value.significand - (kept << dropped);
  Wide half = Wide{1} << (dropped - 1);
  // With two bits dropped, 6 is 1 and a rest of exactly half: both nearest modes give 2 and Odd
  // gives 1. For 10, NearestEven stays at 2 while NearestAway and Odd give 3.
  switch (mode) {
    case Rounding::NearestEven: return kept + (rest > half || (rest == half && (kept & 1)));
    case Rounding::NearestAway: return kept + (rest >= half);
    case Rounding::Odd: return kept | (rest != 0);
    default: return kept + (rest != 0 && rounds_away(mode, value.negative));
  }
}

uint64_t overflow(SoftResult to, bool negative) {
  bool nearest = to.mode == Rounding::NearestEven || to.mode == Rounding::NearestAway;
  bool infinite = nearest || rounds_away(to.mode, negative);
  // One below infinity is the largest finite pattern, 0x7bff for half precision. TowardZero, Odd
  // and the direction pointing back to zero end there.
  return with_sign(to.format, negative, to.format.infinity() - !infinite);
}

uint64_t pack(Exact value, SoftResult to) {
  const FloatFormat& format = to.format;
  if (value.significand == 0) return with_sign(format, value.negative, 0);
  value.exponent += std::clamp(to.scale, -kScaleLimit, kScaleLimit);
  // The exponent of the leading one, held at the smallest normal exponent so that subnormal
  // results are rounded at the format's fixed lowest unit.
  int leading = std::max(value.exponent + bit_width(value.significand) - 1, 1 - format.bias());
  if (leading > format.bias()) return overflow(to, value.negative);

  // The implicit one, and a carry out of the rounding, each add one to the exponent field.
  auto rounded = static_cast<uint64_t>(round_to_unit(value, leading - format.fraction_bits, to.mode));
  // One in half precision has leading 0 and rounded 1024, so 14 * 1024 + 1024 = 0x3c00. For a
  // subnormal the field is 0 and `rounded` is the whole magnitude.
  uint64_t magnitude = (static_cast<uint64_t>(leading + format.bias() - 1) << format.fraction_bits) + rounded;
  // Rounding can still carry into infinity: 65520 as a half has leading 15 and rounds to 2048
  // under NearestEven, and 29 * 1024 + 2048 = 0x7c00.
  return magnitude >= format.infinity() ? overflow(to, value.negative) : with_sign(format, value.negative, magnitude);
}

Exact aligned(Exact value) {
  int shift = kAlignedWidth - bit_width(value.significand);
  return {value.negative, value.significand << shift, value.exponent - shift};
}

// Exact but for a sticky lowest bit.
Exact add(Exact a, Exact b, Rounding mode) {
  // Zeros of equal sign keep it; an exact cancellation gives -0 under Down and +0 otherwise.
  Exact cancelled{a.negative == b.negative ? a.negative : mode == Rounding::Down, 0, 0};
  if (a.significand == 0) return b.significand == 0 ? cancelled : b;
  if (b.significand == 0) return a;

  a = aligned(a);
  b = aligned(b);
  // Both leading ones now sit at the same bit, so this orders by magnitude: the subtraction below
  // cannot wrap, and the result takes the sign of the larger operand.
  if (std::pair(a.exponent, a.significand) < std::pair(b.exponent, b.significand)) std::swap(a, b);
  // Deep cancellation needs exponents at most one apart, and the alignment leaves at least 20 zero
  // bits at the bottom, so nothing is lost in that case.
  Wide smaller = round_to_unit(b, a.exponent, Rounding::Odd);
  a.significand = a.negative == b.negative ? a.significand + smaller : a.significand - smaller;
  return a.significand == 0 ? cancelled : a;
}

Exact multiply(const Exact& a, const Exact& b) {
  return {a.negative != b.negative, a.significand * b.significand, a.exponent + b.exponent};
}

uint64_t invalid(FloatFormat format, uint64_t word) { return format.quieten(format.infinity() | word); }

bool is_zero_times_infinity(FloatFormat format, uint64_t a, uint64_t b) {
  return (format.is_zero(a) && format.is_infinite(b)) || (format.is_infinite(a) && format.is_zero(b));
}

// The magnitude of `a` rounded to an integer; above 2^64 when it is too large for one.
Wide integer_magnitude(FloatFormat format, uint64_t a, Rounding mode) {
  Exact value = unpack(format, a);
  // Infinity needs its own test because it unpacks as finite: half 0x7c00 would become 1024 * 2^6
  // = 65536. An exponent of at most 64 keeps a 53-bit significand within 117 bits.
  return format.is_infinite(a) || value.exponent > 64 ? Wide{1} << 65 : round_to_unit(value, 0, mode);
}

}  // namespace

uint64_t soft_choose_nan(FloatFormat format, uint64_t a, uint64_t b) {
  if (!format.is_nan(b)) return format.quieten(a);
  if (!format.is_nan(a)) return format.quieten(b);
  // Quietening first keeps a signalling NaN from losing merely because its quiet bit is clear.
  a = format.quieten(a);
  b = format.quieten(b);
  return soft_order_key(format, a) > soft_order_key(format, b) ? a : b;
}

uint64_t soft_convert(FloatFormat from, uint64_t a, SoftResult to) {
  if (from.is_finite(a)) return pack(unpack(from, a), to);
  // The left shift pushes out sign and exponent, the right shift keeps the top of the payload:
  // single 0x7fa00001 gives 0x100 for half, and quietened 0x7f00.
  uint64_t payload = a << (64 - from.fraction_bits) >> (64 - to.format.fraction_bits);
  uint64_t result = with_sign(to.format, from.is_negative(a), to.format.infinity() | payload);
  return from.is_nan(a) ? to.format.quieten(result) : result;
}

uint64_t soft_add(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word) {
  if (from.is_finite(a) && from.is_finite(b)) return pack(add(unpack(from, a), unpack(from, b), to.mode), to);
  if (from.is_nan(a) || from.is_nan(b)) return soft_convert(from, soft_choose_nan(from, a, b), to);
  // No NaN is left and at least one operand is infinite, so patterns differing only in the sign
  // are opposite infinities.
  if ((a ^ b) == from.sign_bit()) return invalid(to.format, word);
  return soft_convert(from, from.is_infinite(a) ? a : b, to);
}

uint64_t soft_mul(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word) {
  if (from.is_finite(a) && from.is_finite(b)) return pack(multiply(unpack(from, a), unpack(from, b)), to);
  if (from.is_nan(a) || from.is_nan(b)) return soft_convert(from, soft_choose_nan(from, a, b), to);
  if (is_zero_times_infinity(from, a, b)) return invalid(to.format, word);
  return with_sign(to.format, from.is_negative(a ^ b), to.format.infinity());
}

uint64_t soft_fma(FloatFormat from, uint64_t a, uint64_t b, uint64_t c, SoftResult to, uint64_t product_word,
                  uint64_t sum_word) {
  // Sending the chosen NaN through the addition lets a NaN in `c` compete with it.
  if (from.is_nan(a) || from.is_nan(b)) return soft_add(from, soft_choose_nan(from, a, b), c, to, sum_word);
  if (from.is_nan(c)) return soft_convert(from, c, to);
  if (is_zero_times_infinity(from, a, b)) return invalid(to.format, product_word);
  if (from.is_infinite(a) || from.is_infinite(b)) {
    // Only the sign of an infinite product matters; the addition then detects an opposite infinity
    // in `c`.
    return soft_add(from, with_sign(from, from.is_negative(a ^ b), from.infinity()), c, to, sum_word);
  }
  if (from.is_infinite(c)) return soft_convert(from, c, to);
  return pack(add(multiply(unpack(from, a), unpack(from, b)), unpack(from, c), to.mode), to);
}

uint64_t soft_div(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word) {
  if (from.is_nan(a) || from.is_nan(b)) return soft_convert(from, soft_choose_nan(from, a, b), to);
  if (from.is_zero(a | b) || (from.is_infinite(a) && from.is_infinite(b))) return invalid(to.format, word);
  bool negative = from.is_negative(a ^ b);
  if (from.is_infinite(a) || from.is_zero(b)) return with_sign(to.format, negative, to.format.infinity());
  if (from.is_zero(a) || from.is_infinite(b)) return with_sign(to.format, negative, 0);

  Exact dividend = aligned(unpack(from, a));
  Exact divisor = unpack(from, b);
  // A 126-bit dividend over at most 53 bits leaves at least 73 quotient bits, more than any format
  // keeps, so the lowest one is free to record a remainder.
  Wide quotient = dividend.significand / divisor.significand;
  bool inexact = quotient * divisor.significand != dividend.significand;
  return pack({negative, quotient | inexact, dividend.exponent - divisor.exponent}, to);
}

uint64_t soft_round_integral(FloatFormat format, uint64_t a, Rounding mode) {
  if (format.is_nan(a)) return format.quieten(a);
  Exact value = unpack(format, a);
  // No bits lie below the units. Infinity leaves here too, as its exponent unpacks to a positive
  // number in all three formats.
  if (value.exponent >= 0) return a;
  // The GPU rounds to odd only below 1, and truncates above.
  if (mode == Rounding::Odd && format.magnitude(a) >= format.one()) mode = Rounding::TowardZero;
  return pack({value.negative, round_to_unit(value, 0, mode), 0}, {format});
}

int64_t soft_to_signed(FloatFormat from, uint64_t a, unsigned width, Rounding mode) {
  if (from.is_nan(a)) return 0;
  // Negative values reach one further: at width 32 the limit is 2^31 instead of 2^31 - 1.
  Wide limit = Wide{low_mask(width - 1)} + from.is_negative(a);
  auto magnitude = static_cast<uint64_t>(std::min(integer_magnitude(from, a, mode), limit));
  return static_cast<int64_t>(from.is_negative(a) ? -magnitude : magnitude);
}

uint64_t soft_to_unsigned(FloatFormat from, uint64_t a, unsigned width, Rounding mode) {
  // Negative values leave before rounding, so -0.25 gives 0 even under Down.
  if (from.is_nan(a) || from.is_negative(a)) return 0;
  return static_cast<uint64_t>(std::min(integer_magnitude(from, a, mode), Wide{low_mask(width)}));
}

uint64_t soft_from_signed(int64_t value, SoftResult to) {
  auto bits = static_cast<uint64_t>(value);
  // Negating the unsigned copy avoids signed overflow for INT64_MIN.
  return pack({value < 0, value < 0 ? -bits : bits, 0}, to);
}

uint64_t soft_from_unsigned(uint64_t value, SoftResult to) { return pack({false, value, 0}, to); }

int soft_frexp_exponent(FloatFormat format, uint64_t a) {
  if (format.is_zero(a) || !format.is_finite(a)) return 0;
  Exact value = unpack(format, a);
  // For single 1.0 this is -23 + 24 = 1, which leaves the mantissa 0.5.
  return value.exponent + bit_width(value.significand);
}

uint64_t soft_frexp_mantissa(FloatFormat format, uint64_t a) {
  return soft_convert(format, a, {.format = format, .scale = -soft_frexp_exponent(format, a)});
}

int64_t soft_order_key(FloatFormat format, uint64_t a) {
  auto magnitude = static_cast<int64_t>(format.magnitude(a));
  // The complement is -magnitude - 1, so -0 gets -1 and +0 gets 0, and larger negative magnitudes
  // sort lower.
  return format.is_negative(a) ? ~magnitude : magnitude;
}

uint64_t soft_min(FloatFormat format, uint64_t a, uint64_t b) {
  if (format.is_nan(a) || format.is_nan(b)) return soft_choose_nan(format, a, b);
  return soft_order_key(format, a) <= soft_order_key(format, b) ? a : b;
}

uint64_t soft_max(FloatFormat format, uint64_t a, uint64_t b) {
  if (format.is_nan(a) || format.is_nan(b)) return soft_choose_nan(format, a, b);
  return soft_order_key(format, a) >= soft_order_key(format, b) ? a : b;
}

uint64_t soft_min_num(FloatFormat format, uint64_t a, uint64_t b) {
  // Two NaNs fall through to soft_min, which chooses between them.
  if (format.is_nan(a) != format.is_nan(b)) return format.is_nan(a) ? b : a;
  return soft_min(format, a, b);
}

uint64_t soft_max_num(FloatFormat format, uint64_t a, uint64_t b) {
  if (format.is_nan(a) != format.is_nan(b)) return format.is_nan(a) ? b : a;
  return soft_max(format, a, b);
}

}  // namespace quor::gpu
