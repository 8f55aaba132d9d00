/*
 * Checks the built tables from three sides: the exact bytes of small patterns, the largest length
 * and triangle count, and the geometry of the stitches. All tests read one shared set of tables,
 * which built_tables() fills on first use.
 */
#include "gpu/programs/tess_patterns.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>

namespace quor::tess_patterns {
namespace {

using testing::ElementsAre;

// Tables holds only references, so the heap objects are static as well and outlive it. make_unique
// zeroes them before build() runs.
const Tables& built_tables() {
  static const std::unique_ptr<StripTable> strips = std::make_unique<StripTable>();
  static const std::unique_ptr<CountTable> counts = std::make_unique<CountTable>();
  static const Tables tables = [] {
    const Tables built = {*strips, *counts};
    build(built);
    return built;
  }();
  return tables;
}

std::span<const uint8_t> strips_of(unsigned index) {
  // The stored length is one less than the real one, so even a slot without a pattern reads as one
  // byte.
  return std::span(built_tables().strips.slots[index].strips).first(built_tables().counts.lengths_minus_1[index] + 1);
}

std::vector<uint8_t> bytes_of(unsigned index) { return {strips_of(index).begin(), strips_of(index).end()}; }

TEST(TessPatterns, TrianglesAreJoinedIntoStrips) {
  EXPECT_THAT(bytes_of(rows_index(kRows, Diagonals::Parallel, 2)), ElementsAre(128, 0, 129, 1, 255));
  EXPECT_THAT(bytes_of(kVariantSize + rows_index(kRowsWithEnds, Diagonals::Parallel, 2)),
              ElementsAre(128, 129, 0, 130, 1, 131, 255));
  EXPECT_THAT(bytes_of(kVariantSize + stitch_index(4, 4)),
              ElementsAre(128, 129, 0, 255, 0, 129, 1, 255, 129, 130, 1, 131, 2, 132, 255));
  EXPECT_THAT(bytes_of(kTriangle), ElementsAre(0, 2, 1, 255));
  EXPECT_THAT(bytes_of(kVariantSize + kTriangle), ElementsAre(0, 1, 2, 255));
  EXPECT_THAT(bytes_of(kQuad), ElementsAre(0, 3, 1, 2, 255));
  EXPECT_THAT(bytes_of(kVariantSize + kQuad), ElementsAre(0, 1, 3, 2, 255));
  // These are the triangles of the first check with the opposite winding.
  EXPECT_THAT(bytes_of(kVariantSize + rows_index(kRows, Diagonals::Parallel, 2)), ElementsAre(128, 129, 0, 1, 255));
  EXPECT_THAT(bytes_of(kRuns + 3), ElementsAre(0, 1, 2, 255));
}

// The longest encoding leaves room in its slot, and no pattern has more triangles than two rows of 63 vertices with
// their end triangles.
TEST(TessPatterns, TheLongestPatternIsTheStitchOfTheWidestInnerRowToTheShortestOuterOne) {
  const Tables& tables = built_tables();
  const auto longest = std::ranges::max_element(tables.counts.lengths_minus_1);
  EXPECT_EQ(*longest + 1, 250);
  EXPECT_EQ(longest - tables.counts.lengths_minus_1.begin(), stitch_index(kMaxLevel, 2));
  EXPECT_EQ(*std::ranges::max_element(tables.counts.triangle_counts), 126);
  // This covers the slots without a pattern too, whose length is 0 in both tables because the
  // memory started zeroed.
  for (unsigned index = 0; index < kPatternCount; ++index)
    ASSERT_EQ(tables.strips.slots[index].length_minus_1, tables.counts.lengths_minus_1[index]) << index;
}

// With the rows one unit apart, twice a triangle's area is 1 when it spans one segment of a row.
TEST(TessPatterns, EveryStitchUsesEachSegmentOnceAndWindsOneWay) {
  // Both rows count x from 0. Sliding one row along itself does not change the area of a triangle
  // between them, so the real offset of the inner row is not needed.
  auto x = [](uint8_t vertex) { return vertex % kOuter; };
  auto y = [](uint8_t vertex) { return vertex < kOuter ? 1 : 0; };
  // The inner row has two segments fewer than its edge, so 2 is the least level that the count
  // below can describe.
  for (unsigned inner = 2; inner <= kMaxLevel; ++inner) {
    for (unsigned outer = 1; outer <= kMaxLevel; ++outer) {
      for (int winding : {-1, 1}) {
        const std::span<const uint8_t> strips =
            strips_of((winding > 0 ? kVariantSize : 0) + stitch_index(inner, outer));
        ASSERT_LE(strips.size(), Slot().strips.size());
        unsigned triangles = 0;
        for (size_t i = 0, in_strip = 0; i < strips.size(); ++i) {
          // The end marker restarts the count, and the third vertex of a strip completes its first
          // triangle.
          in_strip = strips[i] == kStripEnd ? 0 : in_strip + 1;
          if (in_strip < 3) continue;
          const uint8_t a = strips[i - 2], b = strips[i - 1], c = strips[i];
          // The winding read from three successive vertices alternates within a strip: in 128,
          // 129, 0, 1 the triple 128, 129, 0 gives 1 and 129, 0, 1 gives -1.
          ASSERT_EQ((x(b) - x(a)) * (y(c) - y(a)) - (x(c) - x(a)) * (y(b) - y(a)), in_strip % 2 ? winding : -winding);
          ++triangles;
        }
        ASSERT_EQ(triangles, inner - 2 + outer);
      }
    }
  }
}

}  // namespace
}  // namespace quor::tess_patterns
