#pragma once

#include <vector>

#include "gpu/descriptors/framebuffer.h"
#include "gpu/descriptors/job.h"
#include "simulator/graphics/formats/pixel_box.h"
#include "simulator/graphics/formats/texel.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// One bit for each sample of a pixel.
using Coverage = uint32_t;

struct ColorTarget {
  gpu::RenderTarget descriptor;
  gpu::FormatIndex tile_row;  // None for a raw tile format.
  // How a tile format that is not raw is read: channels that never get to memory are constants.
  gpu::ChannelSelection channels;
};

// The descriptors of a fragment job, read and checked.
struct Framebuffer {
  static constexpr uint32_t kFloatSign = 1u << 31;

  Framebuffer(GpuMemory& memory, gpu::FramebufferPointer pointer);

  Coverage all_samples() const { return low_mask(sample_count); }
  // The last of the table's entries is the pixel's centre.
  gpu::SamplePosition sample_position(unsigned entry) const {
    return sample_positions.positions[std::min(entry, gpu::SamplePositionTable::kCenter)];
  }

  // The tile buffer holds a depth as a number that grows with it: its UNORM value, clamped to [0, 1] first, or its
  // float's bits with the sign bit flipped, and all of them flipped for a negative float, so that an unsigned
  // comparison orders floats of either sign.
  uint32_t encode_depth(double depth) const {
    if (depth_steps) return static_cast<uint32_t>(clamp_number(depth, 0.0, 1.0) * depth_steps + 0.5);
    uint32_t bits = std::bit_cast<uint32_t>(float(depth) + 0.0f);
    return bits & kFloatSign ? ~bits : bits | kFloatSign;
  }
  float decode_depth(uint32_t held) const {
    if (depth_steps) return float(held / depth_steps);
    return std::bit_cast<float>(held & kFloatSign ? held & ~kFloatSign : ~held);
  }

  gpu::FramebufferDescriptor descriptor;
  gpu::FramebufferExtension extension;
  std::vector<ColorTarget> targets;
  gpu::SamplePositionTable sample_positions;
  PixelBox frame;
  PixelBox area;
  unsigned sample_count;
  double depth_steps;  // The UNORM value of the depth one; 0 for float depths.
};

}  // namespace quor::sim
