/*
 * Tests each edge of a rectangle against the format's block grid and rounds it outwards where
 * needed.
 */
#include "vulkan/src/commands/block_rect.h"

#include "cutils/bits.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
bool block_aligned_rect(format_id format, FormatClass unaligned, uint32_t width, uint32_t height,
                        const pixel_rect& rect, pixel_rect* expanded) {
  const block_extent block = format_block_extent(format);
  // A zero block extent becomes 1, which avoids a division by zero.
  const uint32_t bw = block.width ? block.width : 1, bh = block.height ? block.height : 1;
  // With 4-wide blocks and a width of 10, columns 4..9 count as aligned, while 5..9 widen to
  // 4..11, past the edge.
  const bool aligned = !format_has_class(format, unaligned) && rect.x0 % bw == 0 && rect.y0 % bh == 0 &&
                       ((rect.x1 + 1) % bw == 0 || rect.x1 + 1 >= width) &&
                       ((rect.y1 + 1) % bh == 0 || rect.y1 + 1 >= height);
  if (aligned || !expanded) return aligned;
  *expanded = {rect.x0 / bw * bw, rect.y0 / bh * bh, align_up(rect.x1 + 1, bw) - 1, align_up(rect.y1 + 1, bh) - 1};
  return false;
}

}  // namespace quor::vulkan
