// Vector scans of the lowest and highest index in the aligned body of an index list.
#pragma once

#include <cstdint>

namespace quor {

// Each scanner reads count rounded down to a multiple of 4 indices from `indices`, which must be 16-byte aligned, and
// lowers *lowest and raises *highest to the values it sees; the caller scans the other 0-3. The restart forms count
// the restart index (the largest value of the type) as 0 towards the highest, so that it can lower the lowest only when
// every index is a restart index. The 16-bit forms start their lanes at 0xFFFF, so with fewer than 4 indices they still
// lower *lowest to at most 0xFFFF.
void gles_index_bounds_u16_restart(const uint16_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest);
void gles_index_bounds_u16(const uint16_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest);
void gles_index_bounds_u32_restart(const uint32_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest);
void gles_index_bounds_u32(const uint32_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest);

}  // namespace quor
