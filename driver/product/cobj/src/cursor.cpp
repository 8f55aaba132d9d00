#include "cobj/src/cursor.h"

namespace quor {
namespace {

constexpr unsigned kByteBits = 8;

// Whether a span of elements reaches past the first granule (tile, or element of a linear plane) along its axis, so
// that the walk takes the axis's step.
bool leaves_first_granule(uint32_t start, uint32_t length, unsigned shift) {
  return length != 0 && (start + length - 1) >> shift != 0;
}

void start_row(cobj_cursor& cursor) {
  cursor.position.width = cursor.region.x;
  cursor.row = cursor.plane.data + (cursor.position.height >> cursor.tile_shift.y) * (cursor.plane.y_step / 8) +
               cursor.position.depth * cursor.plane.slice_step;
  cobj_cursor_tiled_step(cursor);
}

}  // namespace

CopyResult cobj_cursor_init(cobj_cursor& cursor, const cobj_plane_map& plane, const cobj_region& region) {
  unsigned bits = cobj_format_get_plane_bits(plane.format, 0);
  gpu::LayoutKind layout = plane.format.layout();
  if (bits < kByteBits || bits % kByteBits != 0) return CopyResult::Unsupported;
  if (layout != gpu::LayoutKind::Linear && layout != gpu::LayoutKind::Tiled) return CopyResult::Unsupported;
  const cobj_tile_shift shift = cobj_format_get_tile_shift(plane.format, 0);
  // A step that the walk never takes may be of any size.
  if (leaves_first_granule(region.x, region.width, shift.x) && plane.x_step % kByteBits != 0)
    return CopyResult::Unsupported;
  if (leaves_first_granule(region.y, region.height, shift.y) && plane.y_step % kByteBits != 0)
    return CopyResult::Unsupported;

  cursor = {nullptr, nullptr, plane, region, region.origin(), bits / kByteBits, shift};
  if (region.width && region.height && region.depth) start_row(cursor);
  return CopyResult::Ok;
}

void cobj_cursor_next_row(cobj_cursor& cursor) {
  const cobj_region& region = cursor.region;
  if (++cursor.position.height == region.y + region.height) {
    cursor.position.height = region.y;
    ++cursor.position.depth;
  }
  if (cursor.position.depth == region.z + region.depth)
    cursor.current = nullptr;
  else
    start_row(cursor);
}

cobj_region cobj_region_in_elements(cobj_pixel_format format, const cobj_region& region) {
  cobj_extent block = cobj_format_get_part_block(format, 0);
  return cobj_region::at(cobj_extent_div_block_round_up(region.origin(), block),
                         cobj_extent_div_block_round_up(region.size(), block));
}

}  // namespace quor
