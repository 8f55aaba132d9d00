// How the tile buffer holds a pixel format, and how it is written back.
#pragma once

#include <span>

#include "cframe/buffers.h"
#include "gpu/descriptors/framebuffer.h"

namespace quor {

struct cframe_target_format {
  cobj_pixel_format format;
  gpu::TargetLayout layout = gpu::TargetLayout::Linear;

  // Of a colour target.
  gpu::TileFormat tile_format = gpu::TileFormat::Rgba8;
  gpu::WriteBackFormat write_back = gpu::WriteBackFormat::Rgba8;
  bool is_yuv = false;
  gpu::YuvWriteBackFormat yuv_write_back = {};
  gpu::ChannelSelection storage_order = gpu::kIdentitySelection;

  // Each writes its own aspect and leaves the other alone.
  gpu::DepthFormat depth = gpu::DepthFormat::None;
  gpu::StencilFormat stencil = gpu::StencilFormat::None;
  gpu::DepthPrecision depth_precision = gpu::DepthPrecision::Unorm24;
};

void cframe_target_format_set(cobj_pixel_format format, cframe_target_format& info);
unsigned cframe_target_bytes_per_pixel(const cframe_target_format& info);
// The bytes of a pixel as the write-back stores it. Zero for a YUV target, whose planes differ.
unsigned cframe_target_format_size(const cframe_target_format& info);
// The bytes of the tile buffer that the target takes in a tile of 2^pixels_log2 pixels, each of 2^samples_log2 samples.
unsigned cframe_target_cost(const cframe_target_format& info, unsigned pixels_log2, unsigned samples_log2);
// Such targets cannot be averaged by the write-back: a frame shader resolves them.
bool cframe_format_is_float_target(cobj_pixel_format format);

struct cframe_tile_size {
  unsigned pixels_log2;
  unsigned buffer_bytes;
};
// The largest tile whose samples, of `bytes_per_sample` for all targets together, fit the tile buffer.
cframe_tile_size cframe_tile_budget(unsigned bytes_per_sample, unsigned samples_log2);

// What a cleared sample is in the tile buffer, repeated to fill four words.
cframe_color cframe_pack_clear_colour(const cframe_color& color, cobj_pixel_format format);
// One word of four lanes: each colour value, a float, clamped to [0, 1], scaled to its maximum, rounded to the nearest
// and shifted into its lane. A lane whose maximum is 0 stays 0.
uint32_t cframe_pack_unorm_lanes(const cframe_color& color, std::span<const uint32_t, 4> maxima,
                                 std::span<const uint8_t, 4> shifts);
// The nearest colour that the format can store, if it is one that the tile buffer holds more precisely.
cframe_color cframe_quantize_clear_colour(const cframe_color& color, cobj_pixel_format format);

}  // namespace quor
