/*
 * Works out how much of a draw fits in the bound capture buffers and writes the descriptors that
 * hold the capture to it. The primitive limit comes from the tightest buffer, the vertex limit
 * from the primitive limit, and the buffer sizes from the vertex limit, so no buffer takes part of
 * a primitive.
 */
#include "vulkan/src/commands/capture_tables.h"

#include <algorithm>
#include <limits>

namespace quor::vulkan {
namespace {

constexpr uint64_t kLowAddressMask = gpu::AttributeBuffer::kAlignment - 1;

// The enumerator's value is the number of vertices.
uint32_t vertices_per_primitive(capture_output output) { return to_underlying(output); }

}  // namespace

uint32_t capture_primitive_limit(std::span<const capture_buffer> buffers, capture_output output) {
  // Left at the maximum when no buffer has a stride, which means no limit. With 1000 bytes at
  // stride 12 and 600 at stride 16, the minimum of 83 and 37 vertices gives 12 triangles.
  uint64_t vertices = std::numeric_limits<uint64_t>::max();
  for (const capture_buffer& buffer : buffers)
    if (buffer.stride != 0) vertices = std::min(vertices, buffer.remaining / buffer.stride);
  if (vertices == std::numeric_limits<uint64_t>::max()) return kUnlimitedCapture;
  // One below kUnlimitedCapture, so that a large finite limit is not read as none.
  return uint32_t(std::min<uint64_t>(vertices / vertices_per_primitive(output), kUnlimitedCapture - 1));
}

uint32_t capture_vertex_limit(std::span<const capture_buffer> buffers, capture_output output) {
  const uint32_t primitives = capture_primitive_limit(buffers, output);
  if (primitives == kUnlimitedCapture) return kUnlimitedCapture;
  // Twelve triangles give 36 vertices, not the 37 that would fit.
  return uint32_t(std::min<uint64_t>(uint64_t{primitives} * vertices_per_primitive(output), kUnlimitedCapture - 1));
}

void draw_capture_tables(std::span<const capture_buffer> buffers, capture_output output,
                         const capture_attribute_table& pipeline_attributes, const capture_tables& out) {
  const uint32_t vertices = capture_vertex_limit(buffers, output);
  std::array<uint32_t, kCaptureBuffers> low_bits{};
  for (size_t index = 0; index < buffers.size() && index < kCaptureBuffers; ++index) {
    const capture_buffer& buffer = buffers[index];
    // Bits that an aligned base cannot hold move into the size here and into the attributes'
    // offsets below.
    low_bits[index] = uint32_t(buffer.address & kLowAddressMask);
    // A buffer without a stride takes nothing, whatever the others leave room for.
    const uint64_t bytes = buffer.stride == 0 ? 0 : uint64_t{vertices} * buffer.stride;
    const auto size = uint32_t(std::min<uint64_t>(bytes + low_bits[index], std::numeric_limits<uint32_t>::max()));
    out.buffers[out.leading + index] = gpu::AttributeBuffer::make(
        gpu::AttributeBufferType::Linear, buffer.address & ~kLowAddressMask, buffer.stride, size);
  }
  for (unsigned index = 0; index < kCaptureAttributes; ++index) {
    // A copy, so the pipeline's table stays fit for other draws.
    gpu::Attribute attribute = pipeline_attributes[index];
    if (!attribute.is_disabled()) {
      const uint16_t buffer = attribute.get(gpu::Attribute::kBuffer);
      const uint32_t low = buffer < kCaptureBuffers ? low_bits[buffer] : 0;
      attribute.set(gpu::Attribute::kBuffer, uint16_t(buffer + out.leading))
          .set(gpu::Attribute::kOffset, int32_t(attribute.get(gpu::Attribute::kOffset) + low));
    }
    out.attributes[out.leading + index] = attribute;
  }
}

}  // namespace quor::vulkan
