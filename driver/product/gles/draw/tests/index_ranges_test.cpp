#include "gles/draw/vertex/index_ranges.h"

#include <gmock/gmock.h>

namespace quor {
namespace {

using Range = gles_vertex_range;
using testing::ElementsAre;

template <typename Index>
gles_index_list list_of(const std::vector<Index>& indices, bool restart = false) {
  return {indices.data(), static_cast<uint32_t>(indices.size()),
          static_cast<gpu::IndexType>(floor_log2(sizeof(Index)) + 1), restart};
}

template <typename Index>
void expect_extremes_found_anywhere() {
  constexpr Index kRestart = std::numeric_limits<Index>::max();
  constexpr size_t kCount = 150;  // An unaligned head, whole 64-byte steps, groups of four and a tail.
  for (size_t i = 0; i < kCount; ++i) {
    std::vector<Index> indices(kCount, 50);
    indices[i] = 3;
    indices[(i + 1) % kCount] = kRestart - 1;
    indices[(i + 2) % kCount] = kRestart;
    EXPECT_EQ(gles_index_bounds(list_of(indices, true)), (Range{3, kRestart - 1}));
    EXPECT_EQ(gles_index_bounds(list_of(indices)), (Range{3, kRestart}));
  }
  EXPECT_EQ(gles_index_bounds(list_of(std::vector<Index>(kCount, kRestart), true)), std::nullopt);
}

TEST(IndexRanges, BoundsLeaveOutOnlyTheRestartIndex) {
  expect_extremes_found_anywhere<uint8_t>();
  expect_extremes_found_anywhere<uint16_t>();
  expect_extremes_found_anywhere<uint32_t>();
}

TEST(IndexRanges, ABiasWrapsAround) {
  EXPECT_EQ(gles_index_bounds(list_of<uint32_t>({0xFFFFFFF0, 1}), 0x20), (Range{0x10, 0x21}));
}

TEST(IndexRanges, OnlyLargeGapsSplitTheRangeAndOnlySoOften) {
  EXPECT_THAT(gles_index_ranges_scan(list_of<uint16_t>({40002, 0, 16, 40000, 0xFFFF, 33}, true)),
              ElementsAre(Range{0, 16}, Range{33, 33}, Range{40000, 40002}));
  std::vector<uint16_t> scattered;
  for (uint16_t index = 0; index <= 65000; index += 100) scattered.push_back(index);
  const std::vector<Range> ranges = gles_index_ranges_scan(list_of(scattered));
  EXPECT_EQ(ranges.size(), kMaxIndexRanges);
  EXPECT_EQ(ranges.back().last, 65000u);
}

}  // namespace
}  // namespace quor
