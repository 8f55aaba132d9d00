/*
 * Checks how many vertices and whole primitives fit into a set of capture buffers, and what a
 * draw's tables hold as a result. The first test runs the two limit functions over the same rows,
 * one counting in vertices and the other in primitives. The second has a draw's tables written
 * into vectors and compares descriptors and attributes with values worked out by hand. It does so
 * with and without a leading entry, which moves the places in both tables, and the buffer numbers
 * in the attributes, up by one.
 */
#include "vulkan/src/commands/capture_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::vulkan {
namespace {

struct LimitCase {
  std::vector<capture_buffer> buffers;
  capture_output output;
  uint32_t vertices;
  uint32_t primitives;
};

// The tightest buffer with a stride sets the limit, in whole primitives; a buffer without a stride sets none.
TEST(CaptureTables, TheLimitIsTheTightestBufferInWholePrimitives) {
  // For 1000 bytes at 12 and 600 at 8, 83 and 75 vertices fit, so the limit is 75: 25 triangles,
  // or 37 lines, which use 74. A bound limit stays below kUnlimitedCapture even for 2^40 bytes, so
  // it cannot be taken for the value that means no limit.
  const LimitCase cases[] = {
      {{{0, 1000, 12}, {0, 600, 8}}, capture_output::points, 75, 75},
      {{{0, 1000, 12}, {0, 600, 8}}, capture_output::triangles, 75, 25},
      {{{0, 1000, 12}, {0, 600, 8}}, capture_output::lines, 74, 37},
      {{{0, 100 * 16, 16}}, capture_output::triangles, 99, 33},
      {{{0, 5, 8}}, capture_output::points, 0, 0},
      {{{0, 4096, 0}, {0, 96, 16}}, capture_output::lines, 6, 3},
      {{{0, 4096, 0}}, capture_output::triangles, kUnlimitedCapture, kUnlimitedCapture},
      {{}, capture_output::points, kUnlimitedCapture, kUnlimitedCapture},
      {{{0, uint64_t{1} << 40, 4}}, capture_output::points, kUnlimitedCapture - 1, kUnlimitedCapture - 1},
  };
  for (const LimitCase& test : cases) {
    SCOPED_TRACE(testing::Message() << "buffers " << test.buffers.size() << ", output " << int(test.output)
                                    << ", vertices " << test.vertices);
    EXPECT_EQ(capture_vertex_limit(test.buffers, test.output), test.vertices);
    EXPECT_EQ(capture_primitive_limit(test.buffers, test.output), test.primitives);
  }
}

// Storage for both tables, with one more entry in each when there is a leading one. The size of
// the buffer vector is what out() reads the flag back from.
struct Tables {
  explicit Tables(bool leading) : buffers(kCaptureBuffers + leading), attributes(kCaptureAttributes + leading) {}
  capture_tables out() { return {buffers.data(), attributes.data(), buffers.size() > kCaptureBuffers}; }

  std::vector<gpu::AttributeBuffer> buffers;
  std::vector<gpu::Attribute> attributes;
};

capture_attribute_table pipeline_attributes() {
  capture_attribute_table table;
  table.fill(gpu::Attribute::disabled());
  const uint32_t vec3 = gpu::format_code(gpu::vector_format(gpu::VectorType::Float32, 3));
  const uint32_t vec2 = gpu::format_code(gpu::vector_format(gpu::VectorType::Float32, 2));
  table[0] = gpu::Attribute::make(0, vec3, 0);
  table[1] = gpu::Attribute::make(1, vec2, 0);
  // Shares buffer 1 with the attribute before it, eight bytes further into the 16-byte vertex.
  table[2] = gpu::Attribute::make(1, vec2, 8);
  return table;
}

// Each buffer's descriptor starts at the 64-byte block of its next vertex and spans the limit's vertices from there;
// the attributes that write into it gain the bytes before that vertex in the block.
TEST(CaptureTables, DescriptorsSpanTheLimitAndAttributesTakeTheLowAddressBits) {
  // The first two addresses lie 8 and 0x30 bytes into their 64-byte blocks. The third buffer has
  // no stride, so it must not tighten the limit.
  const std::vector<capture_buffer> buffers = {{0x10008, 1000, 12}, {0x20030, 600, 16}, {0x30000, 64, 0}};
  const capture_attribute_table pipeline = pipeline_attributes();
  for (const bool leading : {false, true}) {
    SCOPED_TRACE(leading ? "with a leading entry" : "without a leading entry");
    Tables tables(leading);
    const gpu::AttributeBuffer untouched = tables.buffers[0];
    draw_capture_tables(buffers, capture_output::triangles, pipeline, tables.out());
    const uint32_t vertices = 36;  // 600 / 16 in triangles.
    const gpu::AttributeBuffer* written = tables.buffers.data() + leading;
    // The size counts from the block's start, so it includes the low bits: 36 * 12 + 8 = 440 bytes
    // here and 36 * 16 + 48 = 624 for the next.
    EXPECT_EQ(written[0], gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0x10000, 12, vertices * 12 + 8));
    EXPECT_EQ(written[1],
              gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0x20000, 16, vertices * 16 + 0x30));
    // Without a stride the descriptor spans no bytes, whatever the size bound.
    EXPECT_EQ(written[2], gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0x30000, 0, 0));
    // The leading entry belongs to the caller, and writing the tables must leave it as it was.
    if (leading) {
      EXPECT_EQ(tables.buffers[0], untouched);
    }
    const gpu::Attribute* attributes = tables.attributes.data() + leading;
    const auto expect = [&](unsigned index, unsigned buffer, int32_t offset) {
      EXPECT_EQ(attributes[index].get(gpu::Attribute::kBuffer), buffer + leading) << index;
      EXPECT_EQ(attributes[index].get(gpu::Attribute::kOffset), offset) << index;
      EXPECT_EQ(attributes[index].get(gpu::Attribute::kFormat), pipeline[index].get(gpu::Attribute::kFormat)) << index;
    };
    expect(0, 0, 8);
    expect(1, 1, 0x30);
    // The attribute's own offset and the low bits add up: 8 + 0x30 = 0x38.
    expect(2, 1, 0x38);
    // Disabled attributes are copied as they are, without a leading entry's shift or low bits.
    for (unsigned index = 3; index < kCaptureAttributes; ++index) EXPECT_EQ(attributes[index], pipeline[index]);
  }
  // Three buffers and a leading entry take four descriptors of 16 bytes; the attribute table grows
  // by 8 bytes for its leading entry.
  EXPECT_EQ(capture_buffer_table_bytes(3, true), 64u);
  EXPECT_EQ(capture_attribute_table_bytes(true), 520u);
  EXPECT_EQ(capture_attribute_table_bytes(false), 512u);
}

}  // namespace
}  // namespace quor::vulkan
