// What several descriptors share. docs/gpu/descriptors.md tells how the descriptors work together.
#pragma once

#include <cstdint>

#include "cutils/bit_field.h"

namespace quor::gpu {

using Address = uint64_t;

// The field of a 64-bit GPU address at a byte offset of a record.
constexpr BitField<Address> address_at(unsigned byte) { return {at_byte(byte), 64}; }

inline constexpr unsigned kMaxRenderTargets = 8;
inline constexpr unsigned kMaxSamples = 16;
inline constexpr unsigned kTileSize = 16;  // In pixels: the unit of a fragment job's bounds.

enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };

// The function that gives the same answer with its operands exchanged.
constexpr CompareFunction mirrored(CompareFunction function) {
  using enum CompareFunction;
  constexpr CompareFunction kMirrors[] = {Never, Greater, Equal, GreaterEqual, Less, NotEqual, LessEqual, Always};
  return kMirrors[to_underlying(function)];
}

enum class SamplePattern : uint8_t { Single, Ordered4, Rotated4, Eight, Sixteen };
inline constexpr unsigned kSamplePatternCount = 5;

constexpr unsigned sample_count_log2(SamplePattern pattern) {
  return pattern == SamplePattern::Ordered4 ? 2 : to_underlying(pattern);
}

// A count of the form (2 * odd + 1) << shift. Instances lie this many vertices, or primitives, apart.
struct PaddedCount : BitWord<PaddedCount, uint8_t> {
  static constexpr BitField<uint8_t> kShift{0, 5};
  static constexpr BitField<uint8_t> kOdd{5, 3};
  static constexpr uint8_t kLargestOdd = 4;

  // For a draw without instances.
  static constexpr PaddedCount none() { return PaddedCount().set(kOdd, kLargestOdd).set(kShift, kShift.max()); }

  // The smallest such count that is not below `count`.
  static constexpr PaddedCount at_least(uint64_t count) {
    PaddedCount best = none();
    for (uint8_t odd = 0; odd <= kLargestOdd; ++odd) {
      unsigned shift = ceil_log2(div_round_up<uint64_t>(count, 2 * odd + 1));
      PaddedCount candidate = PaddedCount().set(kOdd, odd).set(kShift, shift);
      if (shift <= kShift.max() && candidate.count() < best.count()) best = candidate;
    }
    return best;
  }

  constexpr uint64_t count() const { return (uint64_t{2} * get(kOdd) + 1) << get(kShift); }
};

// How a shader holds a value that a message converts.
enum class RegisterFormat : uint8_t { F16, F32, I32, U32, I16, U16, F64, I64 };

}  // namespace quor::gpu
