/*
 * Checks the bounds and the split ranges computed for a whole index list of any index size,
 * alignment and length. The bounds are compared with hand-placed extremes and with a plain loop
 * over the same indices, while the range tests use small lists whose gaps are known.
 */
#include "gles/draw/vertex/index_ranges.h"

#include <gmock/gmock.h>

#include <cstring>
#include <random>

namespace quor {
namespace {

using Range = gles_vertex_range;
using testing::ElementsAre;

// The list points into the vector, which must outlive its use. Index sizes of 1, 2 and 4 bytes
// become the type values 1, 2 and 3.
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
    // The positions wrap, so at i = 149 the lowest index is last and the other two values are at 0
    // and 1. The value just below the restart index must still count as a vertex.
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

// The lowest and highest index one at a time, as the standard defines them.
template <typename Index>
std::optional<Range> scalar_bounds(const std::vector<Index>& indices, bool restart) {
  // Stays empty until a first index counts, so that an empty list and one of restarts alone both
  // give no bounds.
  std::optional<Range> bounds;
  for (Index index : indices) {
    if (restart && index == std::numeric_limits<Index>::max()) continue;
    bounds = bounds ? Range{std::min<uint32_t>(bounds->first, index), std::max<uint32_t>(bounds->last, index)}
                    : Range{index, index};
  }
  return bounds;
}

// How the indices of a case are drawn: mostly restart indices, or mostly extremes of the type.
enum class IndexMix { RestartHeavy, Extremes, RestartOnly };

template <typename Index>
std::vector<Index> mixed_indices(std::mt19937& random, size_t count, IndexMix mix) {
  constexpr Index kMax = std::numeric_limits<Index>::max();
  std::vector<Index> indices(count);
  for (Index& index : indices) {
    // Under RestartHeavy the picks 0 to 5 give the restart index, and 6 and 7 a random value.
    // Under Extremes the picks 0 to 3 choose from the table and 4 to 7 are random.
    const uint32_t pick = random() % 8;
    if (mix == IndexMix::RestartOnly || (mix == IndexMix::RestartHeavy && pick < 6)) {
      index = kMax;
    } else {
      const Index kinds[] = {0, 1, kMax, static_cast<Index>(kMax - 1)};
      index = pick < 4 ? kinds[pick] : static_cast<Index>(random());
    }
  }
  return indices;
}

// Every count to 140 at every start within 64 bytes, the data alone in a buffer of its size so that a read past the
// last index is an error of the address checker.
template <typename Index>
void expect_bounds_of_a_scalar_scan() {
  constexpr size_t kLongest = 140, kStarts = 64;
  const auto type = static_cast<gpu::IndexType>(floor_log2(sizeof(Index)) + 1);
  // A fixed seed for each index size makes a failing case come back on the next run.
  std::mt19937 random(sizeof(Index));
  for (IndexMix mix : {IndexMix::RestartHeavy, IndexMix::Extremes, IndexMix::RestartOnly}) {
    for (size_t count = 0; count <= kLongest; ++count) {
      const std::vector<Index> indices = mixed_indices<Index>(random, count, mix);
      for (size_t start = 0; start < kStarts; ++start) {
        std::vector<uint8_t> buffer(start + count * sizeof(Index));
        // The start is in bytes, so wider indices may be misaligned and have to be copied as
        // bytes. An empty vector may have a null data pointer, which memcpy must not be given.
        if (count) std::memcpy(buffer.data() + start, indices.data(), count * sizeof(Index));
        for (bool restart : {false, true}) {
          const gles_index_list list = {buffer.data() + start, static_cast<uint32_t>(count), type, restart};
          ASSERT_EQ(gles_index_bounds(list), scalar_bounds(indices, restart))
              << sizeof(Index) << "-byte indices, count " << count << ", start " << start << ", restart " << restart;
        }
      }
    }
  }
}

TEST(IndexRanges, BoundsEqualAScalarScanAtEveryCountAndStart) {
  expect_bounds_of_a_scalar_scan<uint8_t>();
  expect_bounds_of_a_scalar_scan<uint16_t>();
  expect_bounds_of_a_scalar_scan<uint32_t>();
}

TEST(IndexRanges, ABiasWrapsAround) {
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, while 1 + 0x20 is 0x21. The index that was highest
  // thus becomes the lowest, and biasing the unbiased bounds would give them in the wrong order.
  EXPECT_EQ(gles_index_bounds(list_of<uint32_t>({0xFFFFFFF0, 1}), 0x20), (Range{0x10, 0x21}));
}

TEST(IndexRanges, OnlyLargeGapsSplitTheRangeAndOnlySoOften) {
  // Sorted, the indices are 0, 16, 33, 40000 and 40002. The step of 16 keeps one range and the
  // step of 17 begins another.
  EXPECT_THAT(gles_index_ranges_scan(list_of<uint16_t>({40002, 0, 16, 40000, 0xFFFF, 33}, true)),
              ElementsAre(Range{0, 16}, Range{33, 33}, Range{40000, 40002}));
  std::vector<uint16_t> scattered;
  // Gives 651 indices with gaps of 100, far more than the ranges allowed, so the last range has to
  // reach on to 65000.
  for (uint16_t index = 0; index <= 65000; index += 100) scattered.push_back(index);
  const std::vector<Range> ranges = gles_index_ranges_scan(list_of(scattered));
  EXPECT_EQ(ranges.size(), kMaxIndexRanges);
  EXPECT_EQ(ranges.back().last, 65000u);
}

}  // namespace
}  // namespace quor
