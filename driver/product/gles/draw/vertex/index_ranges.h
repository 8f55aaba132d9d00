// Which vertices a list of indices uses.
#pragma once

#include <vector>

#include "cpom/draw_params.h"

namespace quor {

struct gles_index_list {
  const void* data;  // Need not be aligned.
  uint32_t count;
  gpu::IndexType type;
  bool restart;  // The largest value of the type is no vertex.
};

// Empty when the list names no vertex. `bias` is added to every index, modulo 2^32.
std::optional<gles_vertex_range> gles_index_bounds(const gles_index_list& list, uint32_t bias = 0);

inline constexpr size_t kMaxIndexRanges = 128;

// In ascending order. Only 16-bit indices that leave large gaps give more than one.
std::vector<gles_vertex_range> gles_index_ranges_scan(const gles_index_list& list);

}  // namespace quor
