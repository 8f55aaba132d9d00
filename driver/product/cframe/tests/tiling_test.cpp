// The tiler's hierarchy levels and bins, against the rule that picks them.
#include <gmock/gmock.h>

#include "cframe/jobs/tiling.h"

namespace quor {
namespace {

// Checks how many bins a hierarchy mask gives for a frame size, and which mask is chosen from the
// tiler's level limit, the vertex count and the pixel count. Bit 0 of a mask is the finest level,
// with bins of 16 by 16 pixels, and each higher bit doubles the edge.
constexpr uint16_t kAllLevels = 0xff;

gpu::GpuProperties tiler_with_levels(uint32_t levels) {
  gpu::GpuProperties properties{};
  properties.tiler_max_active_levels = levels;
  return properties;
}

TEST(TilingTest, EveryLevelOfAFullHdFrameHasItsBins) {
  // Level 0 has 120 by 68 bins, as 1080 / 16 = 67.5 rounds up; level 3, at 128 pixels, has 15 by
  // 9.
  EXPECT_EQ(cframe_bin_count(kAllLevels, 1920, 1080), 8160u + 2040 + 510 + 135 + 40 + 12 + 4 + 1);
  EXPECT_EQ(cframe_bin_count(kAllLevels, 1920, 1080), 10'902u);
  EXPECT_EQ(cframe_bin_count(kCoarsestHierarchy, 1920, 1080), 1u);
  EXPECT_EQ(cframe_bin_count(0, 1920, 1080), 0u);
  // A partial bin counts whole.
  EXPECT_EQ(cframe_bin_count(1, 17, 16), 2u);
}

TEST(TilingTest, FewVerticesOrManyPixelsMakeTheBinsCoarser) {
  constexpr uint64_t k2048Square = 0x400000;
  // The rows sit on both sides of each threshold. Vertices and pixels each ask for a number of
  // fine levels to drop, and the larger wins rather than the sum: 400 vertices with 0x1000000
  // pixels drop one level, not two.
  const struct {
    uint32_t tiler_levels;
    uint64_t vertices;
    uint64_t pixels;
    uint16_t mask;
  } kCases[] = {
      {8, 5000, k2048Square - 1, 0xff},
      {8, 5000, k2048Square, 0xfe},
      {8, 5000, 0x1000001, 0xfc},
      {8, 4999, 64, 0xfe},
      {8, 400, 0x1000000, 0xfe},
      {8, 399, 64, 0xfc},
      {8, 100, 64, 0xfc},
      {8, 99, 64, 0xf8},
      {8, 10, 64, 0xf8},
      {8, 9, 64, 0xf0},
      {8, 0, 64, 0xf0},
      {2, 5000, 64, 0x0a},
      {2, 9, 64, 0xa0},
      {2, 99, 64, 0x50},
      {4, 5000, 64, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(cframe_frame_select_hierarchy(tiler_with_levels(c.tiler_levels), c.vertices, c.pixels), c.mask)
        << c.tiler_levels << " levels, " << c.vertices << " vertices, " << c.pixels << " pixels";
  }
}

}  // namespace
}  // namespace quor
