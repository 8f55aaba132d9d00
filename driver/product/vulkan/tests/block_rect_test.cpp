/*
 * Checks which pixel rectangles can stand as they are on an 18 by 10 image and which must grow to
 * whole blocks, and how views are counted. Corners are inclusive, so an end is aligned when the
 * pixel after it starts a block or lies on the image's edge.
 */
#include "vulkan/src/commands/block_rect.h"

#include <gtest/gtest.h>

namespace quor::vulkan {
namespace {

TEST(BlockRect, CopiesOfCompressedImagesCoverWholeBlocksOrReachTheEdge) {
  const format_id etc2 = format_id_of(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK);  // 4 x 4 blocks.
  const format_id depth = format_id_of(VK_FORMAT_D32_SFLOAT);
  const format_id stencil = format_id_of(VK_FORMAT_S8_UINT);
  struct Case {
    const char* name;
    format_id format;
    FormatClass unaligned;
    pixel_rect rect;
    bool aligned;
    pixel_rect expanded;
  };
  const Case cases[] = {
      {"whole blocks", etc2, FormatClass::Depth, {4, 8, 11, 15}, true, {}},
      {"to the image's edge", etc2, FormatClass::Depth, {0, 0, 17, 9}, true, {}},
      {"inside blocks", etc2, FormatClass::Depth, {5, 1, 6, 2}, false, {4, 0, 7, 3}},
      {"a depth format kept apart", depth, FormatClass::Depth, {0, 0, 3, 3}, false, {0, 0, 3, 3}},
      {"a depth format", depth, FormatClass::Stencil, {0, 0, 3, 3}, true, {}},
      {"a stencil format kept apart", stencil, FormatClass::Stencil, {1, 1, 2, 2}, false, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pixel_rect expanded;
    EXPECT_EQ(block_aligned_rect(c.format, c.unaligned, 18, 10, c.rect, &expanded), c.aligned);
    // The rectangle is compared only when the call reports false. {5, 1, 6, 2} grows outwards to
    // {4, 0, 7, 3}.
    if (!c.aligned) {
      EXPECT_EQ(expanded, c.expanded);
    }
  }
  // A zero mask leaves the first argument as the count. 0b1011 counts its three set bits, not four
  // up to the highest.
  EXPECT_EQ(view_count(3, 0), 3u);
  EXPECT_EQ(view_count(3, 0b1011), 3u);
  EXPECT_EQ(view_count(1, 0b10), 1u);
}

}  // namespace
}  // namespace quor::vulkan
