#pragma once

#include <cstdint>

namespace quor {

// significand * 10^exponent.
struct Decimal {
  uint64_t significand;
  int exponent;
};

// The magnitude of a finite double, to about 19 digits, rounded so that the exponent is at least `-fraction_digits`.
Decimal to_decimal(double value, int fraction_digits);

}  // namespace quor
