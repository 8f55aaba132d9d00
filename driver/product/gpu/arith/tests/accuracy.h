#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "gpu/arith/primitives.h"

namespace quor::gpu {

inline F32 bits_of(float value) { return std::bit_cast<F32>(value); }

struct AccuracyCase {
  const char* name;
  std::function<F32(F32)> function;
  std::function<long double(long double)> reference;
  float low, high;  // Half of the arguments are spread evenly between these, and half over the magnitudes.
  double ulps;
  double smallest_result = 0x1p-126;  // Smaller results are measured in this one's units.
};

// Also records the worst error as a property of the test.
inline void expect_accuracy(const AccuracyCase& test) {
  std::mt19937 random;
  double worst = 0;
  float worst_at = 0;
  for (unsigned round = 0; round < 20000; ++round) {
    float x = std::lerp(double{test.low}, double{test.high}, random() * 0x1p-32);
    if (float small = std::ldexp(x, -static_cast<int>(random() % 200)); round % 2 && small >= test.low) x = small;
    long double expected = test.reference(x);
    long double unit =
        std::ldexp(1.0L, std::ilogb(std::max<long double>(std::abs(expected), test.smallest_result)) - 23);
    double error = std::abs(std::bit_cast<float>(test.function(bits_of(x))) - expected) / unit;
    if (!(error <= worst) && !std::isnan(worst)) std::tie(worst, worst_at) = std::pair(error, x);
  }
  testing::Test::RecordProperty(test.name, std::to_string(worst));
  EXPECT_LE(worst, test.ulps) << test.name << " at " << worst_at;
}

}  // namespace quor::gpu
