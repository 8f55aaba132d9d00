// Where the colour targets of a frame lie in the tile buffer, and how large a tile the frame is rendered in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vulkan/src/limits.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {

// The GPU's tile buffer, in bytes.
inline constexpr unsigned kTileBufferBytes = kTileBudgetBytes;

struct tile_placement {
  uint8_t tile_pixels_log2 = 0;                     // The tile-size code: 256 pixels down to 16.
  uint8_t buffer_kib = 0;                           // What the frame takes of the tile buffer.
  std::array<uint32_t, kMaxColourSlots> offsets{};  // In bytes, of each target's samples, on a 16-byte granule.
};

// The largest tile in which the targets, each of its own format and all of `samples` samples, fit the tile buffer,
// preferring tiles that leave half of it free. Empty when none fits, or for more than kMaxColourSlots targets.
std::optional<tile_placement> tile_buffer_place(std::span<const format_id> formats, unsigned samples);

// Whether colour attachments of these formats can be rendered together at that sample count.
inline bool attachments_fit_tile_buffer(std::span<const format_id> formats, unsigned samples) {
  return tile_buffer_place(formats, samples).has_value();
}

}  // namespace quor::vulkan
