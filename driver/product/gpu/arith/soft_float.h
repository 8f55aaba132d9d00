#pragma once

#include <cstdint>

// IEEE 754 arithmetic on bit patterns, for any of the three formats, with the GPU's choices where the standard leaves
// them open. The host's floating-point unit is never used, and subnormals are never flushed.
//
// A NaN result is always quiet. Of several NaN operands the greatest in total order wins. An invalid operation gives
// the canonical quiet NaN ORed with the caller's code word.
namespace quor::gpu {

enum class Rounding : uint8_t { Up = 0, Down = 1, TowardZero = 2, NearestEven = 3, NearestAway = 4, Odd = 5 };

struct FloatFormat {
  unsigned exponent_bits;
  unsigned fraction_bits;

  constexpr unsigned width() const { return 1 + exponent_bits + fraction_bits; }
  constexpr int bias() const { return (1 << (exponent_bits - 1)) - 1; }
  constexpr uint64_t sign_bit() const { return uint64_t{1} << (width() - 1); }
  constexpr uint64_t fraction_mask() const { return (uint64_t{1} << fraction_bits) - 1; }
  constexpr uint64_t quiet_bit() const { return uint64_t{1} << (fraction_bits - 1); }
  constexpr uint64_t infinity() const { return (sign_bit() - 1) & ~fraction_mask(); }
  constexpr uint64_t one() const { return static_cast<uint64_t>(bias()) << fraction_bits; }

  constexpr uint64_t magnitude(uint64_t x) const { return x & (sign_bit() - 1); }
  constexpr int biased_exponent(uint64_t x) const { return static_cast<int>(magnitude(x) >> fraction_bits); }
  constexpr bool is_negative(uint64_t x) const { return x & sign_bit(); }
  constexpr bool is_zero(uint64_t x) const { return magnitude(x) == 0; }
  constexpr bool is_subnormal(uint64_t x) const { return !is_zero(x) && biased_exponent(x) == 0; }
  constexpr bool is_infinite(uint64_t x) const { return magnitude(x) == infinity(); }
  constexpr bool is_nan(uint64_t x) const { return magnitude(x) > infinity(); }
  constexpr bool is_finite(uint64_t x) const { return magnitude(x) < infinity(); }
  constexpr uint64_t quieten(uint64_t x) const { return x | quiet_bit(); }

  // The code words with which the GPU marks zero times infinity and infinity minus infinity.
  constexpr uint64_t product_word() const { return quiet_bit() | quiet_bit() >> 4; }
  constexpr uint64_t sum_word() const { return quiet_bit() | quiet_bit() >> 3; }

  constexpr bool operator==(const FloatFormat&) const = default;
};

inline constexpr FloatFormat kF16{5, 10};
inline constexpr FloatFormat kF32{8, 23};
inline constexpr FloatFormat kF64{11, 52};

// `width` is 16, 32 or 64.
constexpr FloatFormat float_format(unsigned width) { return width == 16 ? kF16 : width == 32 ? kF32 : kF64; }

// How a result is delivered: multiplied by 2^scale, then rounded once to `format`.
struct SoftResult {
  FloatFormat format;
  Rounding mode = Rounding::NearestEven;
  int scale = 0;
};

// The operands have the format `from`; the code words have the result's format.
uint64_t soft_add(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word);
uint64_t soft_mul(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word);
uint64_t soft_fma(FloatFormat from, uint64_t a, uint64_t b, uint64_t c, SoftResult to, uint64_t product_word,
                  uint64_t sum_word);
uint64_t soft_div(FloatFormat from, uint64_t a, uint64_t b, SoftResult to, uint64_t word);
// Widens, narrows or scales. A NaN keeps its sign and the top of its payload.
uint64_t soft_convert(FloatFormat from, uint64_t a, SoftResult to);

// Keeps the sign of `a`, so -0.3 rounded up is -0.
uint64_t soft_round_integral(FloatFormat format, uint64_t a, Rounding mode);

// Both saturate to `width` bits and give 0 for a NaN.
int64_t soft_to_signed(FloatFormat from, uint64_t a, unsigned width, Rounding mode);
uint64_t soft_to_unsigned(FloatFormat from, uint64_t a, unsigned width, Rounding mode);
uint64_t soft_from_signed(int64_t value, SoftResult to);
uint64_t soft_from_unsigned(uint64_t value, SoftResult to);

// a = mantissa * 2^exponent with the mantissa's magnitude in [0.5, 1). Zero, infinity and NaN have the exponent 0.
uint64_t soft_frexp_mantissa(FloatFormat format, uint64_t a);
int soft_frexp_exponent(FloatFormat format, uint64_t a);

// Orders all bit patterns, NaNs included, with -0 before +0.
int64_t soft_order_key(FloatFormat format, uint64_t a);

// -0 is less than +0. A NaN wins, except in the `_num` forms, where a single NaN yields the other operand.
uint64_t soft_min(FloatFormat format, uint64_t a, uint64_t b);
uint64_t soft_max(FloatFormat format, uint64_t a, uint64_t b);
uint64_t soft_min_num(FloatFormat format, uint64_t a, uint64_t b);
uint64_t soft_max_num(FloatFormat format, uint64_t a, uint64_t b);

// The quiet NaN that an operation on `a` and `b`, of which at least one is a NaN, gives.
uint64_t soft_choose_nan(FloatFormat format, uint64_t a, uint64_t b);

// What an arithmetic instruction delivers in a clause that suppresses infinities, NaNs or both: +0 for a NaN, and the
// largest finite value of the same sign for an infinity.
constexpr uint64_t soft_suppress(FloatFormat format, uint64_t x, bool infinities, bool nans) {
  if (nans && format.is_nan(x)) return 0;
  return x - (infinities && format.is_infinite(x));
}

}  // namespace quor::gpu
