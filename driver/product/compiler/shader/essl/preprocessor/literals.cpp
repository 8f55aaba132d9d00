// Reads the values of integer and floating-point literals, exactly.
#include "compiler/shader/essl/preprocessor/literals.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quor::essl {
namespace {

constexpr uint32_t kLimbBits = 32;
constexpr uint32_t kAllOnes = UINT32_MAX;
constexpr uint32_t kSignBit = 1u << (kLimbBits - 1);
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kHexadecimalDigitBits = 4;
constexpr uint32_t kOctalDigitBits = 3;

// A decimal literal keeps this many significant digits; each later one only moves the exponent, and one that is not
// zero stands as a last digit 1. A number halfway between two doubles has at most 768 significant digits, so the kept
// digits round as the whole literal does, and a literal of a million digits reads in linear time.
constexpr int64_t kKeptDecimalDigits = 800;
// A hexadecimal or octal literal stops growing at this many limbs, far beyond any integer type.
constexpr size_t kKeptIntegerLimbs = 4;
// A decimal digit carries a little less than this many bits, 3.32.
constexpr int64_t kBitsPerDecimalDigit = 3;
// Beyond these powers of ten a literal is out of the range of double, whatever its digits: it is at most 10^-325 or at
// least 10^309.
constexpr int64_t kSmallestDecimalExponent = -325;
constexpr int64_t kLargestDecimalExponent = 309;
// Exponents are read until they pass this beyond the power of ten that the digits themselves carry, which already takes
// any literal out of the range of double: the kept digits and the last one that stands for the rest are at least 1 and
// below 10^(kKeptDecimalDigits + 1).
constexpr int64_t kExponentSaturation = kKeptDecimalDigits + 1 - kSmallestDecimalExponent;

// The shape of a double.
constexpr int64_t kSignificandBits = 53;                // With the hidden bit.
constexpr int64_t kWorkingBits = kSignificandBits + 2;  // And the round bit and one more.
constexpr int64_t kExponentBias = 1023;
constexpr int64_t kLargestBiasedExponent = 2046;  // 2047 is infinity.
constexpr uint32_t kFractionBits = kSignificandBits - 1;
constexpr uint32_t kBitsBelowSignificand = kWorkingBits - kSignificandBits;
constexpr uint64_t kHiddenBit = uint64_t{1} << kFractionBits;

// Halfway between the largest float and 2^128, where rounding to nearest even reaches infinity.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kFloatOverflow = 0x1.ffffffp127;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_exponent_mark(char c) { return c == 'e' || c == 'E'; }
bool is_unsigned_suffix(char c) { return c == 'u' || c == 'U'; }

// The value of a hexadecimal digit, or nothing.
std::optional<uint32_t> hexadecimal_digit(char c) {
  constexpr uint32_t kFirstLetterValue = 10;
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + kFirstLetterValue;
  if (c >= 'A' && c <= 'F') return c - 'A' + kFirstLetterValue;
  return std::nullopt;
}

uint32_t sign_fill(const essl_bigint& number) { return number.limbs.back() & kSignBit ? kAllOnes : 0; }

// The limb at `index`, which may lie above the top one.
uint32_t limb(const essl_bigint& number, size_t index) {
  return index < number.limbs.size() ? number.limbs[index] : sign_fill(number);
}

bool is_zero(const essl_bigint& number) {
  return std::ranges::all_of(number.limbs, [](uint32_t limb) { return limb == 0; });
}

// Of a number that is not negative.
uint64_t bit_length(const essl_bigint& number) {
  for (size_t index = number.limbs.size(); index-- > 0;) {
    if (number.limbs[index]) return index * kLimbBits + std::bit_width(number.limbs[index]);
  }
  return 0;
}

bool bit(const essl_bigint& number, uint64_t index) { return limb(number, index / kLimbBits) >> index % kLimbBits & 1; }

essl_bigint from_i64(essl_mempool& arena, int64_t value) {
  essl_bigint number(arena);
  _essl_bigint_set_i64(number, value);
  return number;
}

essl_bigint negated(const essl_bigint& number) {
  essl_bigint result = number;
  _essl_bigint_resize(result, number.limbs.size() + 1);
  uint64_t carry = 1;
  for (uint32_t& limb : result.limbs) {
    carry += static_cast<uint32_t>(~limb);
    limb = static_cast<uint32_t>(carry);
    carry >>= kLimbBits;
  }
  _essl_bigint_trim(result);
  return result;
}

// Whether a >= b, both not negative.
bool at_least(const essl_bigint& a, const essl_bigint& b) {
  for (size_t index = std::max(a.limbs.size(), b.limbs.size()); index-- > 0;) {
    if (limb(a, index) != limb(b, index)) return limb(a, index) > limb(b, index);
  }
  return true;
}

// number = number * factor + addend, in place, for a number that is not negative.
void multiply_add(essl_bigint& number, uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (uint32_t& limb : number.limbs) {
    carry += uint64_t{limb} * factor;
    limb = static_cast<uint32_t>(carry);
    carry >>= kLimbBits;
  }
  if (carry) number.limbs.push_back(static_cast<uint32_t>(carry));
  if (number.limbs.back() & kSignBit) number.limbs.push_back(0);  // Stays positive.
  _essl_bigint_trim(number);
}

// 10^exponent, by squaring a running power of ten for each bit of the exponent.
essl_bigint power_of_ten(essl_mempool& arena, uint64_t exponent) {
  essl_bigint power = from_i64(arena, 1);
  essl_bigint base = from_i64(arena, kDecimalBase);
  for (; exponent; exponent >>= 1) {
    if (exponent & 1) power = _essl_bigint_mul(power, base);
    if (exponent > 1) base = _essl_bigint_mul(base, base);
  }
  return power;
}

// numerator / divisor, both positive; `inexact` is set when a remainder is left.
essl_bigint divide(const essl_bigint& numerator, const essl_bigint& divisor, bool& inexact) {
  essl_mempool& arena = *numerator.limbs.get_allocator().pool;
  essl_bigint quotient(arena);
  _essl_bigint_resize(quotient, numerator.limbs.size());
  if (divisor.limbs.size() == 1) {
    uint64_t remainder = 0;
    for (size_t index = numerator.limbs.size(); index-- > 0;) {
      uint64_t part = remainder << kLimbBits | numerator.limbs[index];
      quotient.limbs[index] = static_cast<uint32_t>(part / divisor.limbs[0]);
      remainder = part % divisor.limbs[0];
    }
    inexact |= remainder != 0;
    _essl_bigint_trim(quotient);
    return quotient;
  }
  // The bits above the quotient's top one are below the divisor, so they start the remainder at once. The steps
  // after that work in place: a literal's digits may make thousands of them.
  const uint64_t numerator_bits = bit_length(numerator);
  const uint64_t divisor_bits = bit_length(divisor);
  const uint64_t quotient_bits = numerator_bits >= divisor_bits ? numerator_bits - divisor_bits + 1 : 0;
  essl_bigint remainder = numerator;
  _essl_bigint_shift_right(remainder, static_cast<uint32_t>(quotient_bits));
  essl_bigint minus_divisor = negated(divisor);
  for (uint64_t index = quotient_bits; index-- > 0;) {
    _essl_bigint_shift_left(remainder, 1);
    _essl_bigint_or_small(remainder, bit(numerator, index));
    if (!at_least(remainder, divisor)) continue;
    _essl_bigint_add(remainder, minus_divisor);
    quotient.limbs[index / kLimbBits] |= 1u << index % kLimbBits;
  }
  inexact |= !is_zero(remainder);
  _essl_bigint_trim(quotient);
  return quotient;
}

// The nearest double to ±significand * 2^-shift, for a significand above zero.
double round_to_double(essl_bigint significand, int64_t shift, bool sticky, bool negative) {
  auto length = static_cast<int64_t>(bit_length(significand));
  int64_t biased = length - 1 - shift + kExponentBias;
  if (biased <= -kWorkingBits) return 0.0;  // Below even the round bit of the smallest subnormal.
  if (length > kWorkingBits) {
    significand = _essl_bigint_shift_right_sticky(significand, static_cast<uint32_t>(length - kWorkingBits), sticky);
  } else {
    _essl_bigint_shift_left(significand, static_cast<uint32_t>(kWorkingBits - length));
  }
  uint64_t bits = significand.limbs[0] | uint64_t{limb(significand, 1)} << kLimbBits;
  if (biased <= 0) {
    // Gradual underflow: the bits are placed as for the smallest normal exponent, whose field a subnormal shares.
    int64_t lost = 1 - biased;
    sticky |= (bits & ((uint64_t{1} << lost) - 1)) != 0;
    bits >>= lost;
    biased = 0;
  }
  constexpr uint64_t kRoundBit = 2;
  constexpr uint64_t kLowestBit = 1;
  uint64_t result = bits >> kBitsBelowSignificand;
  bool above_half = (bits & kLowestBit) || sticky;
  if ((bits & kRoundBit) && (above_half || (result & 1))) ++result;
  if (biased > 0) {
    if (result >> kSignificandBits) {
      result >>= 1;
      ++biased;
    }
    if (biased > kLargestBiasedExponent) return negative ? -kInfinity : kInfinity;
    result = static_cast<uint64_t>(biased) << kFractionBits | (result & (kHiddenBit - 1));
  }
  double magnitude = std::bit_cast<double>(result);
  return negative ? -magnitude : magnitude;
}

// A significand of this many bits and a power of ten up to 10^22 are exact doubles, so that one rounded multiplication
// or division of them gives the nearest double to their exact product or quotient.
static_assert(FLT_EVAL_METHOD == 0, "the quick conversion needs double arithmetic in double width");
constexpr std::array<double, 23> kExactPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t kLargestExactPowerOfTen = static_cast<int64_t>(kExactPowersOfTen.size()) - 1;

// The nearest double to ±digits * 10^exponent where both the digits and the power of ten are exact doubles, as most
// literals are; else nothing, and the exact arithmetic decides. The host's operation rounds so only in its default
// mode, which the application may have changed; its operands and result are normal, so flushing subnormals to zero
// changes nothing.
std::optional<double> exact_quotient_or_product(uint64_t digits, int64_t exponent, bool negative) {
  if (std::bit_width(digits) > kSignificandBits || std::abs(exponent) > kLargestExactPowerOfTen) return std::nullopt;
  if (std::fegetround() != FE_TONEAREST) return std::nullopt;
  const auto significand = static_cast<double>(digits);
  const double power = kExactPowersOfTen[std::abs(exponent)];
  const double magnitude = exponent < 0 ? significand / power : significand * power;
  return negative ? -magnitude : magnitude;
}

// Literals of the usual form, digits with a point among them, an exponent of a few digits and maybe the suffix f, hold
// few enough digits to read into one word, without an arena for the exact arithmetic.
constexpr unsigned kShortSignificantDigits = 19;
constexpr unsigned kShortExponentDigits = 3;
constexpr unsigned kShortIntegerDigits = 9;  // Below 2^32 whatever they are.

struct ShortDecimal {
  uint64_t digits = 0;
  int64_t exponent = 0;
};

// The digits and the power of ten of a literal of that form, which the full scan would read alike; nothing for any
// other, which is left to it.
std::optional<ShortDecimal> scan_short_decimal(std::string_view text) {
  ShortDecimal number;
  size_t offset = 0;
  bool has_digits = false;
  bool has_point = false;
  unsigned significant = 0;
  for (; offset < text.size(); ++offset) {
    const char c = text[offset];
    if (c == '.' && !has_point) {
      has_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    has_digits = true;
    if (number.digits || c != '0') {
      if (++significant > kShortSignificantDigits) return std::nullopt;
      number.digits = number.digits * kDecimalBase + (c - '0');
    }
    if (has_point) --number.exponent;
  }
  if (!has_digits) return std::nullopt;
  if (offset < text.size() && is_exponent_mark(text[offset])) {
    ++offset;
    const bool negative = offset < text.size() && text[offset] == '-';
    if (offset < text.size() && (text[offset] == '+' || text[offset] == '-')) ++offset;
    int64_t exponent = 0;
    unsigned count = 0;
    for (; offset < text.size() && is_digit(text[offset]); ++offset) {
      if (++count > kShortExponentDigits) return std::nullopt;
      exponent = exponent * kDecimalBase + (text[offset] - '0');
    }
    if (count == 0) return std::nullopt;
    number.exponent += negative ? -exponent : exponent;
  }
  if (offset < text.size() && (text[offset] == 'f' || text[offset] == 'F')) ++offset;
  if (offset != text.size()) return std::nullopt;
  return number;
}

// The nearest double to a literal of the short form that one operation rounds exactly; else nothing.
std::optional<double> short_decimal_to_double(std::string_view text) {
  const std::optional<ShortDecimal> number = scan_short_decimal(text);
  if (!number) return std::nullopt;
  if (number->digits == 0) return 0.0;
  return exact_quotient_or_product(number->digits, number->exponent, false);
}

// The value of a decimal integer literal of a few digits, which the full scan would read alike; else nothing.
std::optional<uint32_t> short_decimal_integer(std::string_view text) {
  if (text.ends_with('u') || text.ends_with('U')) text.remove_suffix(1);
  if (text == "0") return 0;
  if (text.empty() || text.size() > kShortIntegerDigits || text.front() == '0') return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * kDecimalBase + (c - '0');
  }
  return value;
}

// A temporary arena for the numbers of one literal, on the compile's allocator.
struct LiteralArena {
  explicit LiteralArena(const Compilation& compilation)
      : ready(_essl_mempool_init(arena, 0, *compilation.scratch.tracker)) {}

  essl_mempool arena;
  bool ready;
};

}  // namespace

void _essl_bigint_resize(essl_bigint& number, size_t count) { number.limbs.resize(count, sign_fill(number)); }

void _essl_bigint_set_i64(essl_bigint& number, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  number.limbs.assign({static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> kLimbBits)});
  _essl_bigint_trim(number);
}

void _essl_bigint_trim(essl_bigint& number) {
  ArenaVector<uint32_t>& limbs = number.limbs;
  while (limbs.size() > 1 && limbs.back() == (limbs[limbs.size() - 2] & kSignBit ? kAllOnes : 0)) limbs.pop_back();
}

essl_bigint _essl_bigint_mul(const essl_bigint& a, const essl_bigint& b) {
  // Modulo 2^(32 * count) with both sign-extended to `count` limbs, the product is exact in two's complement.
  size_t count = a.limbs.size() + b.limbs.size();
  essl_bigint product(*a.limbs.get_allocator().pool);
  product.limbs.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    uint64_t carry = 0;
    uint64_t left = limb(a, i);
    for (size_t j = 0; i + j < count; ++j) {
      carry += left * limb(b, j) + product.limbs[i + j];
      product.limbs[i + j] = static_cast<uint32_t>(carry);
      carry >>= kLimbBits;
    }
  }
  _essl_bigint_trim(product);
  return product;
}

void _essl_bigint_add(essl_bigint& a, const essl_bigint& b) {
  size_t count = std::max(a.limbs.size(), b.limbs.size()) + 1;
  _essl_bigint_resize(a, count);
  uint64_t carry = 0;
  for (size_t index = 0; index < count; ++index) {
    carry += uint64_t{a.limbs[index]} + limb(b, index);
    a.limbs[index] = static_cast<uint32_t>(carry);
    carry >>= kLimbBits;
  }
  _essl_bigint_trim(a);
}

void _essl_bigint_or_small(essl_bigint& a, uint32_t value) {
  a.limbs[0] |= value;
  _essl_bigint_trim(a);
}

void _essl_bigint_shift_left(essl_bigint& a, uint32_t bits) {
  size_t whole = bits / kLimbBits;
  uint32_t part = bits % kLimbBits;
  size_t count = a.limbs.size();
  _essl_bigint_resize(a, count + whole + 1);
  for (size_t index = a.limbs.size(); index-- > 0;) {
    uint32_t high = index >= whole ? a.limbs[index - whole] : 0;
    uint32_t low = index > whole ? a.limbs[index - whole - 1] : 0;
    a.limbs[index] = part ? high << part | low >> (kLimbBits - part) : high;
  }
  _essl_bigint_trim(a);
}

void _essl_bigint_shift_right(essl_bigint& a, uint32_t bits) {
  size_t whole = bits / kLimbBits;
  uint32_t part = bits % kLimbBits;
  for (size_t index = 0; index < a.limbs.size(); ++index) {
    uint32_t low = limb(a, index + whole);
    uint32_t high = limb(a, index + whole + 1);
    a.limbs[index] = part ? low >> part | high << (kLimbBits - part) : low;
  }
  _essl_bigint_trim(a);
}

essl_bigint _essl_bigint_shift_right_sticky(const essl_bigint& a, uint32_t bits, bool& sticky) {
  size_t whole = std::min<size_t>(bits / kLimbBits, a.limbs.size());
  uint32_t part = bits % kLimbBits;
  bool lost = std::any_of(a.limbs.begin(), a.limbs.begin() + whole, [](uint32_t limb) { return limb != 0; });
  if (part && whole < a.limbs.size()) lost |= (a.limbs[whole] & ((1u << part) - 1)) != 0;
  sticky |= lost;
  essl_bigint result = a;
  _essl_bigint_shift_right(result, bits);
  return result;
}

bool _essl_bigint_less(const essl_bigint& a, const essl_bigint& b) {
  essl_bigint difference = negated(a);
  _essl_bigint_add(difference, b);
  return sign_fill(difference) != 0;
}

bool _essl_scan_number(std::string_view text, NumberMode mode, ScannedNumber& number) {
  size_t offset = 0;
  auto at = [&](size_t ahead = 0) { return offset + ahead < text.size() ? text[offset + ahead] : '\0'; };
  auto ends_after_suffix = [&] {
    if (is_unsigned_suffix(at())) ++offset;
    return offset == text.size();
  };
  while (is_space(at())) ++offset;
  if (at() == '+' || at() == '-') number.negative = text[offset++] == '-';

  essl_bigint& mantissa = number.mantissa;
  if (mode == NumberMode::Integer && at() == '0') {
    if (at(1) == 'x' || at(1) == 'X') {
      for (offset += 2; std::optional<uint32_t> digit = hexadecimal_digit(at()); ++offset) {
        if (mantissa.limbs.size() > kKeptIntegerLimbs) continue;
        _essl_bigint_shift_left(mantissa, kHexadecimalDigitBits);
        _essl_bigint_or_small(mantissa, *digit);
      }
      return ends_after_suffix();
    }
    for (++offset; is_octal_digit(at()); ++offset) {
      if (mantissa.limbs.size() > kKeptIntegerLimbs) continue;
      _essl_bigint_shift_left(mantissa, kOctalDigitBits);
      _essl_bigint_or_small(mantissa, at() - '0');
    }
    return ends_after_suffix();
  }

  bool has_digits = false;
  bool has_point = false;
  int64_t kept_digits = 0;
  bool dropped_digits = false;
  for (;; ++offset) {
    if (is_digit(at())) {
      const uint32_t digit = at() - '0';
      if (kept_digits < kKeptDecimalDigits) {
        multiply_add(mantissa, kDecimalBase, digit);
        if (has_point) --number.exponent;
        if (digit || kept_digits) ++kept_digits;
      } else {
        if (!has_point) ++number.exponent;
        dropped_digits |= digit != 0;
      }
      has_digits = true;
    } else if (at() == '.' && !has_point) {
      if (!has_digits && !is_digit(at(1)) && !is_exponent_mark(at(1))) return false;
      has_point = true;
    } else {
      break;
    }
  }
  if (!has_digits && !has_point) return false;
  if (dropped_digits) {
    multiply_add(mantissa, kDecimalBase, 1);
    --number.exponent;
  }
  if (!is_exponent_mark(at())) return true;
  ++offset;
  bool negative_exponent = at() == '-';
  if (at() == '+' || at() == '-') {
    ++offset;
    if (!is_digit(at())) return true;
  } else if (!is_digit(at())) {
    return false;
  }
  // The digits may have moved the point by as many places as the literal is long, which the exponent can undo.
  const int64_t saturation = kExponentSaturation + std::abs(number.exponent);
  int64_t exponent = 0;
  for (; is_digit(at()); ++offset) {
    if (exponent <= saturation) exponent = exponent * kDecimalBase + (at() - '0');
  }
  number.exponent += negative_exponent ? -exponent : exponent;
  return true;
}

std::optional<double> _essl_decimal_to_double(essl_mempool& arena, std::string_view text) {
  if (const std::optional<double> quick = short_decimal_to_double(text)) return quick;
  ScannedNumber number(arena);
  if (!_essl_scan_number(text, NumberMode::Float, number)) return std::nullopt;
  if (is_zero(number.mantissa)) return number.negative ? -0.0 : 0.0;
  if (bit_length(number.mantissa) <= kSignificandBits) {
    const uint64_t digits = number.mantissa.limbs[0] | uint64_t{limb(number.mantissa, 1)} << kLimbBits;
    if (const std::optional<double> quick = exact_quotient_or_product(digits, number.exponent, number.negative))
      return quick;
  }
  // Below 2^bits * 10^exponent, and at least 10^exponent.
  const auto bits = static_cast<int64_t>(bit_length(number.mantissa));
  if (number.exponent + bits / kBitsPerDecimalDigit + 1 < kSmallestDecimalExponent) return number.negative ? -0.0 : 0.0;
  if (number.exponent >= kLargestDecimalExponent) return number.negative ? -kInfinity : kInfinity;
  if (number.exponent >= 0) {
    essl_bigint value = _essl_bigint_mul(number.mantissa, power_of_ten(arena, number.exponent));
    return round_to_double(value, 0, false, number.negative);
  }
  // Enough bits are shifted in ahead of the division for its quotient to hold the whole significand and the round bit.
  essl_bigint divisor = power_of_ten(arena, -number.exponent);
  int64_t shift = std::max<int64_t>(0, static_cast<int64_t>(bit_length(divisor)) -
                                           static_cast<int64_t>(bit_length(number.mantissa)) + kWorkingBits - 1);
  essl_bigint& numerator = number.mantissa;
  _essl_bigint_shift_left(numerator, static_cast<uint32_t>(shift));
  bool inexact = false;
  essl_bigint quotient = divide(numerator, divisor, inexact);
  return round_to_double(quotient, shift, inexact, number.negative);
}

std::optional<uint32_t> _essl_parse_int_literal(const Compilation& compilation, ErrorCode code, const Token& token) {
  if (const std::optional<uint32_t> value = short_decimal_integer(token.text)) return value;
  LiteralArena temporary(compilation);
  if (!temporary.ready) {
    _essl_error_out_of_memory(&compilation.report.log);
    return std::nullopt;
  }
  try {
    ScannedNumber number(temporary.arena);
    if (!_essl_scan_number(token.text, NumberMode::Integer, number)) {
      compilation.report.error(code, token.position, "Error while parsing integer literal '%s'", token.text);
      return std::nullopt;
    }
    if (_essl_bigint_less(number.mantissa, from_i64(temporary.arena, UINT32_MAX))) {
      if (compilation.language.is_es100()) return UINT32_MAX;
      compilation.report.error(ErrorCode::L0005, token.position, "Integer literal '%s' is too long", token.text);
      return std::nullopt;
    }
    uint32_t value = number.mantissa.limbs[0];
    return number.negative ? 0 - value : value;
  } catch (const std::bad_alloc&) {
    compilation.report.error(code, token.position, "Error while parsing integer literal '%s'", token.text);
    return std::nullopt;
  }
}

std::optional<float> _essl_parse_float_literal(const Compilation& compilation, ErrorCode code, const Token& token) {
  std::optional<double> value = short_decimal_to_double(token.text);
  if (!value) {
    LiteralArena temporary(compilation);
    if (!temporary.ready) {
      _essl_error_out_of_memory(&compilation.report.log);
      return std::nullopt;
    }
    try {
      value = _essl_decimal_to_double(temporary.arena, token.text);
    } catch (const std::bad_alloc&) {
      value.reset();
    }
  }
  if (!value) {
    compilation.report.error(code, token.position, "Error while parsing floating point literal '%s'", token.text);
    return std::nullopt;
  }
  if (std::fabs(*value) >= kFloatOverflow) return std::copysign(std::numeric_limits<float>::infinity(), *value);
  return static_cast<float>(*value);
}

}  // namespace quor::essl
