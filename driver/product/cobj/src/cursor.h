// Walks a region of a linear or tiled plane element by element: slice by slice, row by row, from left to right.
#pragma once

#include "cobj/convert.h"
#include "cobj/src/tiling.h"

namespace quor {

struct cobj_cursor {
  uint8_t* current;  // Null past the last element.
  uint8_t* row;      // The granule in column 0 that holds the current row.
  cobj_plane_map plane;
  cobj_region region;  // In elements, as is the position.
  cobj_extent position;
  unsigned element_bytes;
  cobj_tile_shift tile_shift;  // Of the width and the height of a tile; 0, 0 for a linear plane.
};

// The region is in elements.
CopyResult cobj_cursor_init(cobj_cursor& cursor, const cobj_plane_map& plane, const cobj_region& region);
void cobj_cursor_next_row(cobj_cursor& cursor);

inline void cobj_cursor_tiled_step(cobj_cursor& cursor) {
  const cobj_tile_shift shift = cursor.tile_shift;
  auto [x, y, z] = cursor.position;
  cursor.current = cursor.row + (x >> shift.x) * (cursor.plane.x_step / 8) +
                   tile_position(x & ((1u << shift.x) - 1), y & ((1u << shift.y) - 1)) * cursor.element_bytes;
}

inline void cobj_cursor_next(cobj_cursor& cursor) {
  if (++cursor.position.width == cursor.region.x + cursor.region.width)
    cobj_cursor_next_row(cursor);
  else if (cursor.tile_shift.x == 0)
    cursor.current += cursor.plane.x_step / 8;
  else
    cobj_cursor_tiled_step(cursor);
}

// From pixels.
cobj_region cobj_region_in_elements(cobj_pixel_format format, const cobj_region& region);

}  // namespace quor
