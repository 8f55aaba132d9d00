// The triangles between two rows of a tessellated patch's vertices, for every pair of rows that can occur.
//
// A pattern numbers the inner row from 0 and the outer row from kOuter, and is stored as triangle strips. As built, its
// triangles wind counter-clockwise when the inner row lies to the left of the outer one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quor::tess_patterns {

inline constexpr unsigned kMaxLevel = 64;
inline constexpr uint8_t kOuter = 128;
inline constexpr uint8_t kStripEnd = 255;

// Where each family of patterns begins within a variant.
inline constexpr unsigned kRows = 0;            // Two rows of equal length.
inline constexpr unsigned kRowsWithEnds = 192;  // The outer row has one more vertex at each end.
inline constexpr unsigned kReversedRows = 384;  // The inner row counts down from kOuter - 1.
inline constexpr unsigned kStitches = 576;      // Rows that are divided by different levels.
inline constexpr unsigned kRuns = 4672;         // The vertices 0, 1, 2 and so on, by their number.
inline constexpr unsigned kQuad = 4738;
inline constexpr unsigned kTriangle = 4739;

// The first variant has the opposite winding, the second is as built.
inline constexpr unsigned kVariantSize = 4740;
inline constexpr unsigned kPatternCount = 2 * kVariantSize;

// How the tessellator spaces the segments of an edge, and what it makes of a patch, by the codes that its programs
// take.
enum class Partitioning : uint32_t { Equal = 0, FractionalOdd = 2, FractionalEven = 3 };
enum class OutputPrimitive : uint32_t { Points = 0, Lines = 1, CounterClockwise = 2, Clockwise = 3 };

enum class Diagonals : uint8_t { Parallel, MiddleFlipped, Mirrored };

constexpr unsigned rows_index(unsigned family, Diagonals diagonals, unsigned vertices) {
  return family + kMaxLevel * static_cast<unsigned>(diagonals) + vertices;
}

// For edges of these many segments. The inner row is the next ring of such an edge, and so has two fewer.
constexpr unsigned stitch_index(unsigned inner, unsigned outer) {
  return kStitches + ((outer - 1) / 2 * (kMaxLevel / 2) + (inner - 1) / 2) * 4 + outer % 2 * 2 + inner % 2;
}

struct Slot {
  uint32_t length_minus_1;
  std::array<uint8_t, 252> strips;
};

static_assert(sizeof(Slot) == 256);

// The GPU reads two buffers: the strips of every pattern,
struct StripTable {
  std::array<Slot, kPatternCount> slots;
};
static_assert(sizeof(StripTable) == 2'426'880);

// and the lengths and the triangle counts of all of them.
struct CountTable {
  std::array<uint8_t, kPatternCount> lengths_minus_1;
  std::array<uint8_t, kPatternCount> triangle_counts;
};
static_assert(sizeof(CountTable) == 18'960 && offsetof(CountTable, triangle_counts) == kPatternCount);

struct Tables {
  StripTable& strips;
  CountTable& counts;
};

using Triangle = std::array<uint8_t, 3>;

// Decoding the strips gives the triangles in their order and with their winding.
std::vector<uint8_t> gles_tess_strip_encode(std::span<const Triangle> triangles);

// Slots without a pattern get no triangles.
void build(const Tables& tables);

}  // namespace quor::tess_patterns
