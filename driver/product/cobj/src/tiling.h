// The order of the elements in a tile. Bit 2k of a position is x_k XOR y_k and bit 2k + 1 is y_k, so every square of
// 2, 4 or 8 elements is contiguous and its quarters follow each other as a U:
//
//    0  1  4  5
//    3  2  7  6
//   12 13  8  9
//   15 14 11 10
#pragma once

#include <array>
#include <cstdint>

namespace quor {

inline constexpr unsigned kTileEdge = 16;

inline constexpr auto kTilePositions = [] {
  std::array<std::array<uint8_t, kTileEdge>, kTileEdge> positions{};
  for (unsigned y = 0; y < kTileEdge; ++y) {
    for (unsigned x = 0; x < kTileEdge; ++x) {
      for (unsigned bit = 0; 1u << bit < kTileEdge; ++bit) {
        positions[y][x] |= ((x ^ y) >> bit & 1) << 2 * bit | (y >> bit & 1) << (2 * bit + 1);
      }
    }
  }
  return positions;
}();

// Also for tiles of 4x4.
constexpr unsigned tile_position(unsigned x, unsigned y) { return kTilePositions[y][x]; }

// A span along one axis: the elements before its first tile boundary, the whole tiles, and the rest.
struct cobj_tile_split {
  uint32_t head;
  uint32_t whole_tiles;
  uint32_t tail;

  bool operator==(const cobj_tile_split&) const = default;
};

constexpr cobj_tile_split cobj_split_tiles(uint32_t start, uint32_t length, unsigned edge_log2) {
  uint32_t mask = (1u << edge_log2) - 1;
  uint32_t head = -start & mask;
  if (head >= length) return {length, 0, 0};
  return {head, (length - head) >> edge_log2, (start + length) & mask};
}

}  // namespace quor
