#pragma once

#include <bit>

#include "gpu/arith/math_functions.h"
#include "gpu/arith/primitives.h"

// The tables and the cubic that the estimates and the lookup unit share.
namespace quor::gpu {

struct SegmentRow {
  int64_t c0, c1, c2, c3;  // From the cubic term down to the constant, which has 28 fraction bits.
};

// A row of the segment table as the hardware's documentation gives it, which the fitted table may miss by a little.
struct DocumentedRow {
  unsigned index;
  SegmentRow row;
};

struct LogarithmRow {
  F32 whole, high, low;
};

#include "gpu/arith/tables.inc"

// The first row of each function.
enum SegmentGroup : unsigned {
  kRcpRows = 0,
  kRsqrtRows = 64,
  kExp2Rows = 128,
  kSqrtRows = 192,
  kCbrtRows = 256,
  kLog2RatioRows = 304
};

inline constexpr unsigned kPositionBits = 20;

// The cubic of one row at a position of kPositionBits bits within its segment. The result has 28 fraction bits.
constexpr uint32_t cmpbep_lut_segment_poly(int64_t position, const SegmentRow& row) {
  int64_t square = (position >> 5) * (position >> 5) >> 12;
  int64_t curvature = ((position >> 10) * row.c0 >> 5) + 16 * row.c1;
  return (2 * row.c2 * position + square * curvature + (row.c3 << 18)) >> 18;
}

// Evaluates a function whose rows divide `argument`, of `width` bits, into 2^row_bits segments.
constexpr uint32_t segment_polynomial(unsigned first_row, unsigned row_bits, uint64_t argument, unsigned width) {
  uint64_t aligned = argument << (64 - width);
  const SegmentRow& row = kCoefficients[first_row + (aligned >> (64 - row_bits))];
  return cmpbep_lut_segment_poly(static_cast<int64_t>(aligned << row_bits >> (64 - kPositionBits)), row);
}

// A finite non-zero magnitude with its leading one at bit 23; the biased exponent of a subnormal is 0 or less.
struct Normalised {
  int exponent;
  uint32_t fraction;

  constexpr explicit Normalised(F32 a) : exponent(kF32.biased_exponent(a)), fraction(a & kF32.fraction_mask()) {
    if (exponent != 0) return;
    int shift = std::countl_zero(fraction) - static_cast<int>(kF32.exponent_bits);
    exponent = 1 - shift;
    fraction = fraction << shift & kF32.fraction_mask();
  }

  // The argument of the square-root tables.
  constexpr uint32_t parity_and_fraction() const { return (exponent & 1) << kF32.fraction_bits | fraction; }
};

// Adds an exponent field to a significand whose leading one counts towards it.
constexpr F32 assemble(int exponent_field, uint32_t significand) {
  return (static_cast<uint32_t>(exponent_field) << kF32.fraction_bits) + significand;
}

}  // namespace quor::gpu
