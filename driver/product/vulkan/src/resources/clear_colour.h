// How a colour attachment is kept in the tile buffer and written back, and the clear pattern that fills its tiles.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {

// The render-target formats of a format id: the tile buffer's code and the write-back code, and whether the
// descriptor's extended format word describes the format. All zero for an id that cannot be rendered to.
struct rt_formats {
  bool extended = false;
  uint32_t tile = 0;
  uint32_t write_back = 0;
};
rt_formats format_rt_formats(format_id id);

// The conversion that an extended (YCbCr) render target writes with.
struct rt_conversion {
  uint8_t model = 0;   // A VkSamplerYcbcrModelConversion.
  uint8_t range = 0;   // A VkSamplerYcbcrRange.
  uint8_t chroma = 0;  // The chroma siting code of the conversion.
};

inline constexpr size_t kRtDescriptorBytes = 64;
using rt_descriptor = std::array<uint8_t, kRtDescriptorBytes>;
// Writes the format fields of a render-target descriptor; the other bits stay as the caller left them.
rt_descriptor& rt_descriptor_set_format(rt_descriptor& descriptor, format_id id, const rt_conversion* conversion);

// Whether the clear value of the id is packed as the components' own integers or floats.
bool format_clear_is_raw(format_id id);

// Four words, in the order that the GPU loads them into the tile buffer.
using clear_pattern = std::array<uint32_t, 4>;
// Packs the clear value of the id, rounding to nearest with ties to even whatever the thread's rounding mode, which
// it leaves as it found it. Depth, stencil, compressed and unsupported ids pack as zero.
clear_pattern clear_colour_pack(format_id id, const VkClearColorValue& value);

}  // namespace quor::vulkan
