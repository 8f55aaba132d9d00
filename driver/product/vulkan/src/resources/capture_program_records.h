// The GPU records through which a draw captures its last vertex stage's outputs into the bound transform-feedback
// buffers, and the capture tables that follow the record in the draw's memory.
//
//   draw record .capture  =>  capture_record { capture job, strides }
//                             buffers[leading + n]   one attribute buffer per capture buffer, over the room it has
//                             attributes[leading + 64]  the pipeline's capture attributes, offset by each buffer's
//                                                       low address bits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gpu/descriptors/attribute.h"

namespace quor::vulkan {

inline constexpr unsigned kCaptureBuffers = 4;
// The capture attributes of a pipeline's last vertex stage: its 512-byte table.
inline constexpr unsigned kCaptureAttributes = 64;
using capture_attribute_table = std::array<gpu::Attribute, kCaptureAttributes>;
static_assert(sizeof(capture_attribute_table) == 512);

// One for each capturing draw, 64-byte aligned; the draw's capture tables follow it.
struct capture_record {
  static constexpr uint32_t kAlignment = 64;

  uint64_t capture_job = 0;  // The draw's XFB_CAPTURE_* job.
  uint64_t unused_0x08[4] = {};
  std::array<uint32_t, kCaptureBuffers> strides{};  // Of the bound buffers, 0 for none.
  uint8_t unused_0x38[40] = {};
};
static_assert(sizeof(capture_record) == 96 && offsetof(capture_record, strides) == 40);

// The primitive that the capturing stage emits, by the vertices each one takes.
enum class capture_output : uint8_t { points = 1, lines = 2, triangles = 3 };

}  // namespace quor::vulkan
