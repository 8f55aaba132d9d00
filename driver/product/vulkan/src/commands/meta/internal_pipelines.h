// The pipelines of the back-end's own draws, by what an operation needs: each selector turns an operation's formats,
// samples and clears into a shader kind and a key record, whose 64-bit key finds the pipeline in the device's cache of
// its own programs or, on the first request, generates, compiles and keeps it. Pipelines are shared by every command
// buffer of the device and live as long as it; a failed request keeps nothing, so the next one tries again.
//
//   key = ((kind << 3 | sample code) << 48 | slot 0 << 42 | ... | slot 7) + 125, each slot (selector << 2 | region)
//   keys 0 to 124 are the device's prebuilt programs, which no generated key reaches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vulkan/src/commands/meta/internal_shaders.h"

namespace quor::vulkan {

struct device_backend;
struct program_record;

// What one internal pipeline is made from.
struct internal_pipeline_request {
  internal_shader_kind kind = internal_shader_kind::clear_colors;
  uint8_t sample_code = 0;  // 0 to 7.
  std::optional<internal_shader_key> key;
  bool operator==(const internal_pipeline_request&) const = default;
};

inline constexpr uint64_t kFirstGeneratedPipelineKey = 125;
uint64_t internal_pipeline_key(internal_shader_kind kind, uint8_t sample_code, const internal_shader_key* key);
uint64_t internal_pipeline_key(const internal_pipeline_request& request);

// The pipeline of the request, made on first use: null when its source is too long, the compile fails or memory runs
// out. Any thread: two threads that miss on one key may both compile, and both get the pipeline that was kept first.
const program_record* get_internal_pipeline(device_backend& device, internal_shader_kind kind,
                                            const internal_shader_key* key, uint8_t sample_code);
const program_record* get_internal_pipeline_by_kind(device_backend& device, internal_shader_kind kind,
                                                    uint8_t sample_code);
const program_record* get_internal_pipeline(device_backend& device, const internal_pipeline_request& request);

using colour_formats = std::array<format_id, kInternalShaderSlots>;
using colour_flags = std::array<uint8_t, kInternalShaderSlots>;  // Non-zero: cleared inside the render area.

// Bit 0 of the load selectors' flags: read sample 0 through a plain lookup, even from a multisampled source.
inline constexpr uint8_t kLoadSingleSample = 0x1;

// ---- Requests: what each selector asks for. Null where no internal shader does the operation.

internal_pipeline_request color_load_request(const colour_formats& formats, uint8_t sample_code, uint8_t mask,
                                             uint8_t flags, const colour_flags& cleared_inside);
internal_pipeline_request tile_resolve_request(const colour_formats& formats, uint8_t mask, uint8_t sample_code);
internal_pipeline_request depth_load_request(uint8_t sample_code, uint8_t flags, uint8_t region);
internal_pipeline_request stencil_load_request(uint8_t sample_code, uint8_t flags, bool stencil_cleared);
internal_pipeline_request depth_stencil_load_request(format_id format, uint8_t sample_code, uint8_t flags,
                                                     bool depth_cleared, bool stencil_cleared);
internal_pipeline_request clear_colors_request(const colour_formats& formats, uint8_t mask);
internal_pipeline_request color_copy_ms_request(format_id format, uint8_t sample_code);
// `aspect` is one VkImageAspectFlagBits value.
std::optional<internal_pipeline_request> copy_request(format_id format, uint32_t aspect, bool from_storage_image);
internal_pipeline_request convert_copy_request();
internal_pipeline_request depth_copy_ms_request(uint8_t sample_code);
internal_pipeline_request stencil_copy_ms_request(uint8_t sample_code);
internal_pipeline_request depth_stencil_copy_ms_request(format_id format, uint8_t sample_code);

// ---- Selectors: the pipeline of each request, or null.

const program_record* internal_pipeline_color_load(device_backend& device, const colour_formats& formats,
                                                   uint8_t sample_code, uint8_t mask, uint8_t flags,
                                                   const colour_flags& cleared_inside);
const program_record* internal_pipeline_tile_resolve(device_backend& device, const colour_formats& formats,
                                                     uint8_t mask, uint8_t sample_code);
const program_record* internal_pipeline_depth_load(device_backend& device, uint8_t sample_code, uint8_t flags,
                                                   uint8_t region);
const program_record* internal_pipeline_stencil_load(device_backend& device, uint8_t sample_code, uint8_t flags,
                                                     bool stencil_cleared);
const program_record* internal_pipeline_depth_stencil_load(device_backend& device, format_id format,
                                                           uint8_t sample_code, uint8_t flags, bool depth_cleared,
                                                           bool stencil_cleared);
const program_record* internal_pipeline_clear_colors(device_backend& device, const colour_formats& formats,
                                                     uint8_t mask);
const program_record* internal_pipeline_color_copy_ms(device_backend& device, format_id format, uint8_t sample_code);
const program_record* internal_pipeline_copy(device_backend& device, format_id format, uint32_t aspect,
                                             bool from_storage_image);
const program_record* internal_pipeline_convert_copy(device_backend& device);
const program_record* internal_pipeline_depth_copy_ms(device_backend& device, uint8_t sample_code);
const program_record* internal_pipeline_stencil_copy_ms(device_backend& device, uint8_t sample_code);
const program_record* internal_pipeline_depth_stencil_copy_ms(device_backend& device, format_id format,
                                                              uint8_t sample_code);

}  // namespace quor::vulkan
