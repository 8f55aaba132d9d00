/*
 * Picks a frame's tile size by trying 256 pixels first and halving down to 16, laying the targets
 * one after another at each size until their total fits the budget.
 */
#include "vulkan/src/commands/tile_buffer.h"

#include "cutils/bits.h"
#include "gpu/descriptors/framebuffer.h"
#include "vulkan/src/resources/clear_colour.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kLargestTileLog2 = 8;
constexpr unsigned kSmallestTileLog2 = 4;
constexpr unsigned kMaxTileSamples = 1024;  // Of all pixels of a tile together.
constexpr unsigned kTargetGranule = 16;
constexpr unsigned kKiB = 1024;

// What one sample of the format takes: the raw tile formats their own size, the blendable ones a word.
unsigned bytes_per_sample(format_id id) {
  constexpr unsigned kRawBytes[] = {1, 2, 4, 8, 16};
  const auto tile = static_cast<gpu::TileFormat>(format_rt_formats(id).tile);
  if (!gpu::is_raw(tile)) return 4;
  const unsigned index = to_underlying(tile) - to_underlying(gpu::TileFormat::Raw8);
  return index < std::size(kRawBytes) ? kRawBytes[index] : 4;
}

}  // namespace

std::optional<tile_placement> tile_buffer_place(std::span<const format_id> formats, unsigned samples) {
  if (formats.size() > kMaxColourSlots) return std::nullopt;
  samples = samples == 0 ? 1 : samples;
  for (unsigned pixels_log2 = kLargestTileLog2; pixels_log2 >= kSmallestTileLog2; --pixels_log2) {
    const unsigned tile_samples = samples << pixels_log2;
    // Eight samples skip the 256-pixel tile, as 8 << 8 is 2048, and start at 128 pixels, which
    // make exactly 1024.
    if (tile_samples > kMaxTileSamples) continue;
    tile_placement placement{.tile_pixels_log2 = uint8_t(pixels_log2)};
    unsigned total = 0;
    // Stopping once the total passes the whole buffer is enough to reject this size, since the
    // total never shrinks and the budget is no larger.
    for (size_t target = 0; target < formats.size() && total <= kTileBufferBytes; ++target) {
      placement.offsets[target] = total;
      total += align_up(bytes_per_sample(formats[target]) * tile_samples, kTargetGranule);
    }
    total = align_up(total, kKiB);
    // The last size has nothing smaller to fall back on, so it alone may use the whole buffer.
    const unsigned budget = pixels_log2 == kSmallestTileLog2 ? kTileBufferBytes : kTileBufferBytes / 2;
    if (total > budget) continue;
    placement.buffer_kib = uint8_t(total / kKiB);
    return placement;
  }
  return std::nullopt;
}

}  // namespace quor::vulkan
