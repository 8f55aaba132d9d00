// The capture tables of a draw: the attribute buffers over the room left in each bound transform-feedback buffer, and
// the pipeline's capture attributes moved onto them.
//
//   buffers { 0x1008 +0 left 1000 stride 12 ; 0x2000 +0 left 600 stride 8 }, triangles
//   =>  75 vertices, 25 primitives;  buffers { 0x1000 stride 12 size 75*12+8 ; 0x2000 stride 8 size 75*8 }
//       attribute of buffer 0 at offset o  =>  offset o + 8
#pragma once

#include <cstdint>
#include <span>

#include "vulkan/src/resources/capture_program_records.h"

namespace quor::vulkan {

// A bound capture buffer, from where the next vertex goes.
struct capture_buffer {
  uint64_t address = 0;    // GPU address of the next byte to write.
  uint64_t remaining = 0;  // Bytes from there to the binding's end.
  uint32_t stride = 0;     // Of the pipeline's captures into it; 0 when nothing goes there.
};

inline constexpr uint32_t kUnlimitedCapture = 0xFFFFFFFF;

// The whole primitives for which every buffer with a stride has room: kUnlimitedCapture when none has one.
uint32_t capture_primitive_limit(std::span<const capture_buffer> buffers, capture_output output);
// The vertices of those primitives.
uint32_t capture_vertex_limit(std::span<const capture_buffer> buffers, capture_output output);

// Where the tables go, in the draw's memory: `buffers` (32-byte aligned) holds leading + buffers.size() entries and
// `attributes` (8-byte aligned) leading + kCaptureAttributes. The leading entry of each, when asked for, is left for
// the input stream, which the capture's setup job describes.
struct capture_tables {
  gpu::AttributeBuffer* buffers = nullptr;
  gpu::Attribute* attributes = nullptr;
  bool leading = false;
};
inline constexpr uint32_t kCaptureBufferTableAlignment = 32;
inline constexpr uint32_t kCaptureAttributeTableAlignment = 8;

// The bytes of the two tables for `buffer_count` buffers.
constexpr uint64_t capture_buffer_table_bytes(unsigned buffer_count, bool leading) {
  return (buffer_count + leading) * sizeof(gpu::AttributeBuffer);
}
constexpr uint64_t capture_attribute_table_bytes(bool leading) {
  return (kCaptureAttributes + leading) * sizeof(gpu::Attribute);
}

// Writes the tables for the bound buffers. A pipeline attribute names its buffer by its index in `buffers`; the
// written one names that buffer's descriptor, one further on behind a leading entry, and its offset gains the low
// address bits that the descriptor drops. Disabled attributes stay as they are.
void draw_capture_tables(std::span<const capture_buffer> buffers, capture_output output,
                         const capture_attribute_table& pipeline_attributes, const capture_tables& out);

}  // namespace quor::vulkan
