/*
 * Checks the four low-level scanners that find the lowest and highest index of a draw, for 16 and
 * 32 bits, with and without primitive restart. Each test passes its indices through a helper that
 * copies them to aligned storage, runs one scanner and returns both results as a comparable pair.
 */
#include "gles/draw/vertex/index_bounds.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

namespace quor {
namespace {

constexpr uint32_t kUntouchedLowest = 0xFFFFFFFF;

struct Bounds {
  uint32_t lowest = kUntouchedLowest;
  uint32_t highest = 0;
  bool operator==(const Bounds&) const = default;
};

template <typename Index>
using Scanner = void (*)(const Index*, uint32_t, uint32_t*, uint32_t*);

template <typename Index>
Bounds scan(Scanner<Index> scanner, const std::vector<Index>& indices, uint32_t count) {
  // A vector promises no 64-byte alignment, so the scanner gets a copy. The space after the
  // indices is zero, so a scan that ran too far would show up as a lowest index of 0.
  alignas(64) Index aligned[256] = {};
  std::ranges::copy(indices, aligned);
  Bounds bounds;
  scanner(aligned, count, &bounds.lowest, &bounds.highest);
  return bounds;
}

TEST(IndexBounds, TheRestartFormsLeaveTheRestartIndexOutOfTheHighestOnly) {
  const std::vector<uint16_t> short_indices = {3, 0xFFFF, 7, 1};
  EXPECT_EQ(scan(gles_index_bounds_u16_restart, short_indices, 4), (Bounds{1, 7}));
  EXPECT_EQ(scan(gles_index_bounds_u16, short_indices, 4), (Bounds{1, 0xFFFF}));
  const std::vector<uint32_t> long_indices = {3, 0xFFFFFFFF, 7, 1};
  EXPECT_EQ(scan(gles_index_bounds_u32_restart, long_indices, 4), (Bounds{1, 7}));
  EXPECT_EQ(scan(gles_index_bounds_u32, long_indices, 4), (Bounds{1, 0xFFFFFFFF}));
  // With nothing but restart indices the lowest stays above the highest, which is how an empty
  // result can be told from a real one.
  EXPECT_EQ(scan(gles_index_bounds_u16_restart, std::vector<uint16_t>(8, 0xFFFF), 8), (Bounds{0xFFFF, 0}));
}

// Every count up to 200, with the extremes in the last index scanned and just past it.
template <typename Index>
void expect_whole_groups_of_four_scanned(Scanner<Index> scanner) {
  for (uint32_t count = 4; count < 200; ++count) {
    std::vector<Index> indices(count + 1, 100);
    // For a count of 7 this is 3, so the 1000 at position 4 lies within the count but in the
    // unfinished group. For 8 it is 7, and the 1000 lies past the count, hence the extra element.
    const uint32_t last = count / 4 * 4 - 1;
    indices[last] = 200;
    indices[last - 1] = 5;
    indices[last + 1] = 1000;
    EXPECT_EQ(scan(scanner, indices, count), (Bounds{5, 200})) << count;
  }
}

TEST(IndexBounds, OnlyWholeGroupsOfFourAreScanned) {
  expect_whole_groups_of_four_scanned<uint16_t>(gles_index_bounds_u16);
  expect_whole_groups_of_four_scanned<uint16_t>(gles_index_bounds_u16_restart);
  expect_whole_groups_of_four_scanned<uint32_t>(gles_index_bounds_u32);
  expect_whole_groups_of_four_scanned<uint32_t>(gles_index_bounds_u32_restart);
}

TEST(IndexBounds, FewerThanFourIndicesAreNotRead) {
  const std::vector<uint16_t> short_indices = {1, 2, 3};
  EXPECT_EQ(scan(gles_index_bounds_u16, short_indices, 3), (Bounds{0xFFFF, 0}));
  const std::vector<uint32_t> long_indices = {1, 2, 3};
  EXPECT_EQ(scan(gles_index_bounds_u32_restart, long_indices, 3), Bounds{});
}

}  // namespace
}  // namespace quor
