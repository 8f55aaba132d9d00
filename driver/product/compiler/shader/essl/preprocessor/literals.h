// Reads the values of integer and floating-point literals, exactly.
//
// One scanner reads a literal's digits into an integer mantissa and a decimal exponent. Integers are then checked
// against 32 bits; floats are converted to the nearest double by exact integer arithmetic, or by one operation of the
// host's where its operands are exact and it rounds to nearest, and that to the nearest float, so that a literal means
// the same on every host. A literal of few digits is read into one word at once, as the scanner would read it.
#pragma once

#include <optional>

#include "compiler/shader/essl/preprocessor/token.h"
#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// A signed integer of any size in two's complement: 32-bit limbs, the least significant first. Every operation leaves
// it trimmed: no top limb only repeats the sign of the limb below it, so a positive number whose top bit is set keeps
// a zero limb above it. The limbs live in the arena of the number's allocator.
struct essl_bigint {
  explicit essl_bigint(essl_mempool& arena) : limbs(2, 0, arena) {}

  ArenaVector<uint32_t> limbs;
};

// To `count` limbs, extending the sign or dropping the top limbs. Not trimmed.
void _essl_bigint_resize(essl_bigint& number, size_t count);
void _essl_bigint_set_i64(essl_bigint& number, int64_t value);
void _essl_bigint_trim(essl_bigint& number);
// The product, in a new number in the arena of `a`.
essl_bigint _essl_bigint_mul(const essl_bigint& a, const essl_bigint& b);
// a += b
void _essl_bigint_add(essl_bigint& a, const essl_bigint& b);
// a |= value, for a value below 2^31: appends a digit after a shift.
void _essl_bigint_or_small(essl_bigint& a, uint32_t value);
void _essl_bigint_shift_left(essl_bigint& a, uint32_t bits);
// Arithmetic: the sign is kept.
void _essl_bigint_shift_right(essl_bigint& a, uint32_t bits);
// a >> bits in a new number; `sticky` is set when a 1 bit was shifted out, and left alone otherwise.
essl_bigint _essl_bigint_shift_right_sticky(const essl_bigint& a, uint32_t bits, bool& sticky);
// Whether `b` is smaller than `a`: the sign of b - a.
bool _essl_bigint_less(const essl_bigint& a, const essl_bigint& b);

// A literal's digits, the point ignored, as one integer; its value is mantissa * 10^exponent, negated if negative.
struct ScannedNumber {
  explicit ScannedNumber(essl_mempool& arena) : mantissa(arena) {}

  bool negative = false;
  essl_bigint mantissa;
  int64_t exponent = 0;
};

enum class NumberMode : uint8_t {
  Integer,  // Also reads hexadecimal and octal, and a `u` suffix on them.
  Float,
};

// False when `text` forms no number. Characters after a decimal number are ignored, so a suffix is no error.
bool _essl_scan_number(std::string_view text, NumberMode mode, ScannedNumber& number);

// Nothing when `text` forms no number. Rounded to nearest, ties to even; beyond the range of double it is infinite.
std::optional<double> _essl_decimal_to_double(essl_mempool& arena, std::string_view text);

// Nothing after an error, which has the given code unless the value is too large for 32 bits (an error from 3.00 on;
// in 1.00 such a value has all 32 bits set).
std::optional<uint32_t> _essl_parse_int_literal(const Compilation& compilation, ErrorCode code, const Token& token);

// Rounded to the nearest double, and that to the nearest float. Beyond the range of float it is infinite.
std::optional<float> _essl_parse_float_literal(const Compilation& compilation, ErrorCode code, const Token& token);

}  // namespace quor::essl
