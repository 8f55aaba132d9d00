// Whether a rectangle of a copy covers whole blocks of a compressed format, and the rectangle of whole blocks that
// covers it.
#pragma once

#include <bit>
#include <cstdint>

#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {

// Inclusive pixel bounds.
struct pixel_rect {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const pixel_rect&) const = default;
};

// Whether the rectangle starts on a block and ends on one or at the image's edge. Formats of the class `unaligned`
// (the depth or the stencil formats, which a copy in one direction or the other moves another way) never count as
// aligned. When the rectangle is not aligned and `expanded` is given, it receives the rectangle widened to whole
// blocks.
bool block_aligned_rect(format_id format, FormatClass unaligned, uint32_t width, uint32_t height,
                        const pixel_rect& rect, pixel_rect* expanded);

// The views of a view mask, or `fallback` without one.
constexpr unsigned view_count(unsigned fallback, uint32_t view_mask) {
  return view_mask ? unsigned(std::popcount(view_mask)) : fallback;
}

}  // namespace quor::vulkan
