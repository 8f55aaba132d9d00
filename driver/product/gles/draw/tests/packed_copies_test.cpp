#include "gles/draw/vertex/packed_copies.h"

#include <gmock/gmock.h>

#include <cstring>

namespace quor {
namespace {

using testing::ElementsAreArray;

// Stands for the largest value of the index type.
constexpr uint32_t kLargest = UINT32_MAX;

struct Case {
  const char* name;
  std::vector<uint32_t> indices;
  bool restart;
  int32_t base_vertex;
  uint32_t base_index, index_span;
  std::vector<uint32_t> written;  // The new indices,
  std::vector<uint32_t> copied;   // and the vertices copied, in the order of their numbers.
};

const Case kCases[] = {
    {"FirstUseOrder", {7, 3, 7, 9}, false, 0, 3, 7, {0, 1, 0, 2}, {7, 3, 9}},
    {"RestartsKept", {5, kLargest, 4, 5}, true, 0, 4, 2, {0, kLargest, 1, 0}, {5, 4}},
    // Without restarts the largest value is a vertex like any other, here beyond the range.
    {"LargestValueWithoutRestart", {4, kLargest}, false, 0, 4, 2, {0, 0}, {4}},
    {"BeyondTheRangeBecomesZero", {2, 9, 3, 1}, false, 0, 2, 2, {0, 0, 1, 0}, {2, 3}},
    {"BaseVertexMovesTheIndices", {0, 2, 0}, false, 10, 10, 3, {0, 1, 0}, {10, 12}},
};

template <typename Index>
std::vector<Index> of_type(const std::vector<uint32_t>& values) {
  std::vector<Index> result;
  for (uint32_t value : values) result.push_back(static_cast<Index>(value));
  return result;
}

template <typename Index>
void expect_renumbered(const Case& test) {
  const std::vector<Index> source = of_type<Index>(test.indices);
  std::vector<Index> destination(source.size(), 0x5A);
  // Larger than the range, with garbage that the job must not read.
  std::vector<uint32_t> remap(test.index_span + 1, 0x12345678), copied;
  const gles_vertex_pack_indices indices = {
      {reinterpret_cast<const uint8_t*>(source.data()), source.size() * sizeof(Index)},
      {reinterpret_cast<uint8_t*>(destination.data()), destination.size() * sizeof(Index)},
      sizeof(Index),
      test.restart,
      test.base_vertex,
      test.base_index,
      test.index_span};
  uint32_t next_number = 0;
  const uint32_t count = gles_vertex_pack_renumber(indices, remap, [&](uint32_t vertex, uint32_t number) {
    copied.push_back(vertex);
    EXPECT_EQ(number, next_number++);
  });
  EXPECT_EQ(count, test.copied.size());
  EXPECT_THAT(copied, ElementsAreArray(test.copied));
  EXPECT_THAT(destination, ElementsAreArray(of_type<Index>(test.written)));
}

TEST(PackedCopies, TheJobNumbersVerticesInTheOrderOfTheirFirstUse) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    expect_renumbered<uint16_t>(test);
    expect_renumbered<uint32_t>(test);
  }
}

}  // namespace
}  // namespace quor
