// The integer sequences of ASTC: numbers of a range that need not be a power of two, packed as bits with trits or
// quints.
#pragma once

#include <cstdint>
#include <span>

namespace quor::sim::astc {

using Bits = unsigned __int128;

// The numbers from 0 to base * 2^bits - 1.
struct Range {
  uint8_t base;  // 1, 3 or 5.
  uint8_t bits;

  unsigned sequence_bits(unsigned count) const;
};

// clang-format off
inline constexpr Range kRanges[] = {{1, 1}, {3, 0}, {1, 2}, {5, 0}, {3, 1}, {1, 3}, {5, 1}, {3, 2}, {1, 4}, {5, 2}, {3, 3},
                                    {1, 5}, {5, 3}, {3, 4}, {1, 6}, {5, 4}, {3, 5}, {1, 7}, {5, 5}, {3, 6}, {1, 8}};
// clang-format on

// Both read a sequence from the lowest bit of `stream` up. Weights come out from 0 to 64, colours from 0 to 255.
void read_weights(Bits stream, Range range, std::span<uint8_t> weights);
void read_colors(Bits stream, Range range, std::span<uint8_t> colors);

}  // namespace quor::sim::astc
