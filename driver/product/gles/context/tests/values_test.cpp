// How an integer that the context keeps reaches a query of another integer type.

#include <gtest/gtest.h>

#include "gles/context/state/values.h"

namespace quor {
namespace {

using enum gles_value_type;

struct IntegerCase {
  const char* what;
  gles_value_type from;
  uint64_t bits;  // Of the kept value, widened to 64 bits.
  gles_value_type to;
  uint64_t expected;  // The bits that the query writes, widened to 64 bits.
};

// A 32-bit value lies in the low half of the little-endian word.
uint64_t convert(const IntegerCase& row) {
  uint64_t result = 0;
  gles_convert_values(&result, row.to, &row.bits, row.from, 1);
  return result;
}

constexpr uint64_t kTwoGib = uint64_t{1} << 31;

TEST(IntegerQueryTest, WhatDoesNotFitSaturatesAndMasksKeepTheirBits) {
  const IntegerCase rows[] = {
      {"the longest wait, which is unsigned", Uint64, UINT64_MAX, Int64, uint64_t{INT64_MAX}},
      {"a size past 2 GiB", Int64, kTwoGib + 16, Int, uint64_t{INT32_MAX}},
      {"an unsigned count past 2 GiB", Uint64, kTwoGib, Int, uint64_t{INT32_MAX}},
      {"an unsigned count past 4 GiB", Uint64, kTwoGib << 2, Uint, uint64_t{UINT32_MAX}},
      {"a small negative value", Int64, uint64_t(int64_t{-5}), Int, uint32_t(-5)},
      {"a large negative value", Int64, uint64_t(int64_t{-1} << 40), Int, uint32_t(INT32_MIN)},
      {"a negative value for an unsigned query", Int64, uint64_t(int64_t{-5}), Uint, 0},
      {"a mask of all ones", Uint, UINT32_MAX, Int, UINT32_MAX},
      {"a negative value widened", Int, UINT32_MAX, Int64, UINT64_MAX},
      {"an unsigned value widened", Uint, UINT32_MAX, Int64, uint64_t{UINT32_MAX}},
  };
  for (const IntegerCase& row : rows) EXPECT_EQ(convert(row), row.expected) << row.what;
}

}  // namespace
}  // namespace quor
