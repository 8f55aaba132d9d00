/*
 * Chooses the tiler's bin levels from a pass's vertex and pixel counts, and sizes its heap for the
 * worst case, in which every vertex is listed in every bin.
 */
#include "cframe/jobs/tiling.h"

#include "gpu/descriptors/common.h"
#include "gpu/kernel/memory_flags.h"

namespace quor {
namespace {

// The first row whose two conditions hold gives the finest level.
constexpr struct {
  uint64_t pixels_below;
  uint64_t min_vertices;
} kFinestLevels[] = {{0x400000, 5000}, {0x1000001, 400}, {UINT64_MAX, 100}, {UINT64_MAX, 10}, {UINT64_MAX, 0}};

constexpr uint16_t kEightLevels = 0xff;
constexpr uint16_t kTwoLevels = 0x0a;

constexpr unsigned kSmallAddressSpaceBits = 35;
constexpr uint64_t kEntriesInBlock = 18;
constexpr uint64_t kBlockSize = 512;
constexpr uint64_t kSparePages = 32;
constexpr uint64_t kHeapPageChoices[] = {256, 2048, 8192, 16384};

}  // namespace

// Partial bins at the edges count whole. Mask 0x0a at 1920x1080 gives 60 * 34 bins of 32 pixels
// and 15 * 9 of 128, together 2175.
uint32_t cframe_bin_count(uint16_t hierarchy_mask, uint32_t width, uint32_t height) {
  uint32_t count = 0;
  for (unsigned level : set_bits(hierarchy_mask)) {
    count += div_round_up(width, gpu::kTileSize << level) * div_round_up(height, gpu::kTileSize << level);
  }
  return count;
}

// At 1920x1080, 1000 vertices miss the first row and meet the second, so the masks move up by one:
// 0xff becomes 0xfe, and 0x0a becomes 0x14. A GPU with neither 8 nor 2 active levels gets 0.
uint16_t cframe_frame_select_hierarchy(const gpu::GpuProperties& properties, uint64_t vertex_count,
                                       uint64_t pixel_count) {
  unsigned finest = 0;
  while (pixel_count >= kFinestLevels[finest].pixels_below || vertex_count < kFinestLevels[finest].min_vertices)
    ++finest;
  for (uint16_t levels : {kEightLevels, kTwoLevels}) {
    if (properties.tiler_max_active_levels == unsigned(std::popcount(levels))) return levels << finest & kEightLevels;
  }
  return 0;
}

uint64_t cframe_tiler_heap_pages(const gpu::GpuProperties& properties, uint32_t bin_count, uint64_t vertex_count) {
  if (properties.virtual_address_bits() > kSmallAddressSpaceBits) return kLargestTilerHeapPages;
  uint64_t needed = pages_of(div_round_up(bin_count * vertex_count, kEntriesInBlock) * kBlockSize) + kSparePages;
  for (uint64_t pages : kHeapPageChoices) {
    // The choice must exceed the rounded need: 200 pages round to 256 and so take 2048.
    if (std::bit_ceil(needed) < pages) return pages;
  }
  return kLargestTilerHeapPages;
}

// Blocks count whole, so 19 primitives take 1024 bytes; the spare pages are not available to the
// list.
bool cframe_tiler_heap_holds(uint64_t primitives) {
  return div_round_up(primitives, kEntriesInBlock) * kBlockSize <= (kLargestTilerHeapPages - kSparePages) * kPageSize;
}

}  // namespace quor
