// Turns a double into a decimal with 64-bit arithmetic alone, one binary digit of the exponent at a time.

#include "cutils/cstr/decimal.h"

#include "cutils/bit_field.h"

namespace quor {
namespace {

constexpr BitField<uint64_t> kMantissa{0, 52};
constexpr BitField<unsigned> kStoredExponent{52, 11};
constexpr int kExponentOfLowestBit = -1075;
constexpr int kMostDigits = 19;

// A decimal on its way, with a rough sum of what has been rounded away.
struct Approximation : Decimal {
  uint32_t residue = 0;

  void double_it() {
    if (significand >> 63) {
      uint32_t remainder = significand % 10;
      bool round_up = remainder >= 5;
      significand = significand / 10 + round_up;
      residue += round_up ? remainder - 10 : remainder;
      ++exponent;
    }
    significand *= 2;
  }

  void halve_it() {
    if (significand % 2 && significand <= UINT64_MAX / 10) {
      significand *= 10;
      --exponent;
    }
    if (significand % 2) residue += 1u << std::countl_zero(significand) % 32;
    significand /= 2;
  }

  void add_residue() {
    constexpr BitField<uint32_t> kCorrection{17, 15};
    constexpr unsigned kScaleShift = 48;
    significand += kCorrection.decode(3 * residue * static_cast<uint32_t>(significand >> kScaleShift));
  }
};

// To nearest, ties to even.
uint64_t drop_digits(uint64_t significand, int count) {
  if (count > kMostDigits) return 0;
  uint64_t unit = 1;
  while (count--) unit *= 10;
  uint64_t quotient = significand / unit;
  return quotient + (significand % unit + quotient % 2 > unit / 2);
}

}  // namespace

Decimal to_decimal(double value, int fraction_digits) {
  auto bits = std::bit_cast<uint64_t>(value);
  int stored_exponent = kStoredExponent.decode(bits);
  uint64_t hidden_bit = stored_exponent ? kMantissa.max() + 1 : 0;
  int binary_exponent = kExponentOfLowestBit + (stored_exponent ? stored_exponent : 1);

  Approximation decimal{{kMantissa.decode(bits) | hidden_bit, 0}};
  for (; binary_exponent > 0; --binary_exponent) decimal.double_it();
  for (; binary_exponent < 0; ++binary_exponent) decimal.halve_it();
  decimal.add_residue();

  if (decimal.exponent >= -fraction_digits) return decimal;
  return {drop_digits(decimal.significand, -fraction_digits - decimal.exponent), -fraction_digits};
}

}  // namespace quor
