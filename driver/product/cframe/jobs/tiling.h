// How finely the tiler sorts primitives, and how much memory it is given for that.
#pragma once

#include <cstdint>

#include "gpu/kernel/properties.h"

namespace quor {

// A single level of 4096-pixel bins.
inline constexpr uint16_t kCoarsestHierarchy = 0x100;
inline constexpr uint64_t kLargestTilerHeapPages = 32768;

// The bins of all levels of the mask together.
uint32_t cframe_bin_count(uint16_t hierarchy_mask, uint32_t width, uint32_t height);
// The levels for a pass: the fewer vertices and the more pixels, the coarser.
uint16_t cframe_frame_select_hierarchy(const gpu::GpuProperties& properties, uint64_t vertex_count,
                                       uint64_t pixel_count);
// The address space to reserve for a finished pass. Only a GPU with little address space gets less than the largest
// heap.
uint64_t cframe_tiler_heap_pages(const gpu::GpuProperties& properties, uint32_t bin_count, uint64_t vertex_count);
// Whether the largest heap has room to list this many primitives of a draw in one bin.
bool cframe_tiler_heap_holds(uint64_t primitives);

}  // namespace quor
