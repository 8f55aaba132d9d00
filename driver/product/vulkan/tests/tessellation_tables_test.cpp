#include "vulkan/src/resources/tessellation_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(std::vector<triangle> triangles) {
  Bytes out(triangles.size() * 4);
  out.resize(strip_compress(out.data(), triangles.front().data(), triangles.size() * 3));
  return out;
}

// Every three vertices in a row of a strip, as a set.
std::multiset<std::set<uint8_t>> decoded(const Bytes& strips) {
  std::multiset<std::set<uint8_t>> out;
  size_t start = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (strips[i] != kStripEnd) continue;
    for (size_t v = start; v + 2 < i; ++v) out.insert({strips[v], strips[v + 1], strips[v + 2]});
    start = i + 1;
  }
  return out;
}

std::multiset<std::set<uint8_t>> as_sets(const std::vector<triangle>& triangles) {
  std::multiset<std::set<uint8_t>> out;
  for (const triangle& t : triangles) out.insert({t[0], t[1], t[2]});
  return out;
}

// Triangles that share an edge with the last two vertices written continue the strip, one byte each.
TEST(StripCompress, JoinsTrianglesThatShareAnEdge) {
  EXPECT_EQ(compress({{0, 128, 129}, {0, 129, 1}, {1, 129, 130}}), (Bytes{128, 0, 129, 1, 130, kStripEnd}));
  EXPECT_EQ(compress({{0, 1, 2}, {5, 6, 7}}), (Bytes{0, 1, 2, kStripEnd, 5, 6, 7, kStripEnd}));
  EXPECT_EQ(compress({{3, 4, 5}}), (Bytes{3, 4, 5, kStripEnd}));
}

// Every pattern's strips hold exactly its triangles, and fit an entry.
TEST(StripCompress, EveryPatternRoundTripsAndFits) {
  std::vector<std::vector<triangle>> patterns;
  for (unsigned mode = 0; mode < 3; ++mode) {
    for (unsigned segments = 1; segments <= 63; ++segments) {
      patterns.push_back(tess_row_pattern(segments, false, mode));
      patterns.push_back(tess_row_pattern(segments, true, mode));
      patterns.push_back(tess_mode_pattern(mode, segments - 1));
    }
  }
  for (unsigned n = 1; n <= 32; ++n) {
    for (unsigned m = 1; m <= 32; ++m) {
      for (unsigned v : {0u, 1u}) {
        patterns.push_back(tess_stitch_symmetric(n, m, v));
        patterns.push_back(tess_stitch_centred(n, m, v));
      }
    }
  }
  for (const std::vector<triangle>& pattern : patterns) {
    if (pattern.empty()) continue;
    const Bytes strips = compress(pattern);
    ASSERT_LE(strips.size(), kTessellationEntryBytes - 4);
    ASSERT_EQ(decoded(strips), as_sets(pattern));
  }
}

TEST(TessellationPatterns, RowsAndStitches) {
  EXPECT_EQ(tess_row_pattern(3, false, 0),
            (std::vector<triangle>{{0, 128, 129}, {0, 129, 1}, {1, 129, 130}, {1, 130, 2}}));
  // With the outer corner the row starts behind a corner triangle and ends with a closing one.
  const std::vector<triangle> cornered = tess_row_pattern(2, true, 0);
  ASSERT_EQ(cornered.size(), 4u);
  EXPECT_EQ(cornered.front(), (triangle{128, 129, 0}));
  EXPECT_EQ(cornered.back(), (triangle{130, 131, 1}));
  // Mode 1 with fewer than four segments splits its first quad the other way.
  EXPECT_EQ(tess_row_pattern(1, false, 1), (std::vector<triangle>{{128, 1, 0}, {128, 129, 1}}));
  // The inner row of the direct patterns is numbered backwards.
  EXPECT_EQ(tess_mode_pattern(1, 0), (std::vector<triangle>{{128, 126, 127}, {128, 129, 126}}));
  EXPECT_TRUE(tess_mode_pattern(0, 0).empty());

  const std::vector<triangle> stitch = tess_stitch_symmetric(1, 1, 0);
  ASSERT_GE(stitch.size(), 2u);
  EXPECT_EQ(stitch.front(), (triangle{128, 129, 0}));
  EXPECT_EQ(stitch.back(), (triangle{129, 130, 0}));
  // An inner row of two segments has its two steps, one on each walk.
  const std::vector<triangle> two = tess_stitch_symmetric(2, 1, 1);
  EXPECT_EQ(two, (std::vector<triangle>{{0, 128, 1}, {1, 128, 129}, {1, 129, 2}}));
}

class TessellationTables : public ::testing::Test {
 protected:
  tessellation_tables& tables() { return *device->tessellation; }

  Bytes entry(unsigned index) {
    cmem_mapping mapping;
    EXPECT_EQ(cmem_gpu_map(tables().patterns, mapping), Result::Ok);
    const uint8_t* at = mapping.data + size_t{index} * kTessellationEntryBytes;
    uint32_t header;
    std::memcpy(&header, at, sizeof(header));
    return Bytes(at + sizeof(header), at + sizeof(header) + header + 1);
  }
  std::pair<uint8_t, uint8_t> counts(unsigned index) {
    cmem_mapping mapping;
    EXPECT_EQ(cmem_gpu_map(tables().counts, mapping), Result::Ok);
    return {mapping.data[index], mapping.data[kTessellationEntries + index]};
  }

  test::OpenDevice device;
};

TEST_F(TessellationTables, AreBuiltOnceWithBothWindings) {
  ASSERT_EQ(tessellation_tables_get(tables(), device->gpu_heap_internal), Result::Ok);
  const uint64_t patterns = tables().patterns.address;
  ASSERT_EQ(tessellation_tables_get(tables(), device->gpu_heap_internal), Result::Ok);
  EXPECT_EQ(tables().patterns.address, patterns);
  EXPECT_EQ(tables().descriptor_address % 32, 0u);

  EXPECT_EQ(entry(sequence_entry(0)), Bytes{kStripEnd});
  EXPECT_EQ(counts(sequence_entry(0)), std::make_pair(uint8_t{0}, uint8_t{0}));
  EXPECT_EQ(entry(sequence_entry(3)), (Bytes{0, 1, 2, kStripEnd}));
  EXPECT_EQ(entry(kQuadEntry), (Bytes{0, 3, 1, 2, kStripEnd}));
  EXPECT_EQ(entry(kTessellationHalfEntries + kQuadEntry), (Bytes{0, 1, 3, 2, kStripEnd}));
  EXPECT_EQ(counts(kQuadEntry).second, 2);
  EXPECT_EQ(entry(kTessellationHalfEntries + kTriangleEntry), (Bytes{0, 1, 2, kStripEnd}));

  // The second half keeps the winding that the patterns are made with; the first reverses each triangle.
  const Bytes row = entry(kTessellationHalfEntries + row_entry(0, 3, false));
  EXPECT_EQ(row, compress(tess_row_pattern(3, false, 0)));
  EXPECT_EQ(counts(kTessellationHalfEntries + row_entry(0, 3, false)).second, 4);
  std::vector<triangle> reversed = tess_row_pattern(3, false, 0);
  for (triangle& t : reversed) std::swap(t[1], t[2]);
  EXPECT_EQ(entry(row_entry(0, 3, false)), compress(reversed));
  const unsigned stitch = stitch_entry(32, 32, true, true);
  EXPECT_EQ(counts(stitch).second, tess_stitch_centred(32, 32, 1).size());
}

}  // namespace
}  // namespace quor::vulkan
