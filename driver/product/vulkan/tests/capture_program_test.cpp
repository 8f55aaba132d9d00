// The program that writes a draw's captured vertices into its transform-feedback buffers, run on the simulator over
// the tables that a draw's recording writes, against a model of where each component lands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/commands/capture_tables.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::VectorType;

// The highest source offset that a row uses is 96, so the seventh output, bytes 96 to 111, is the
// last one read.
constexpr uint32_t kSourceStride = 112;  // Seven 16-byte outputs a vertex.
constexpr uint32_t kBufferBytes = 4096;
constexpr uint8_t kUntouched = 0xAB;

// A capture attribute and the output of the last stage that it takes.
struct Row {
  // The slot in the pipeline's table and in the source table alike. The buffer and offset say
  // where a vertex's components land, while source_offset counts from the start of the vertex in
  // the last stage's output.
  unsigned index;
  unsigned buffer;
  int32_t offset;
  VectorType type;
  unsigned components;
  uint32_t source_offset;
};

// Rows of every capturable kind, two buffers, one attribute disabled, and one of 16-bit floats, which captures nothing.
const Row kRows[] = {
    {0, 0, 0, VectorType::Float32, 4, 0},   {1, 0, 16, VectorType::Uint32, 2, 16},
    {2, 1, 4, VectorType::Sint32, 3, 32},   {5, 1, 0, VectorType::Uint32, 1, 80},
    {6, 1, 16, VectorType::Float16, 2, 96}, {9, 0, 24, VectorType::Float32, 1, 64},
};

struct Case {
  const char* name;
  uint32_t vertices;
  std::array<uint32_t, kCaptureBuffers> strides = {28, 20, 0, 0};
  std::array<uint32_t, kCaptureBuffers> start_bytes = {};
  std::array<uint32_t, 2> low_bits = {8, 0};  // Of each buffer's address within its 64-byte block.
  // The 64 bytes kept back leave room for the low address bits, so a bound range that starts
  // inside the first block still ends within the allocation.
  uint64_t bound_bytes = kBufferBytes - 64;
  bool leading = false;
};

// Gives each source word a value that names its own place: vertex 2, byte 20 is 0x00020014. A
// component copied from the wrong vertex or output therefore shows in the comparison.
uint32_t source_word(uint32_t vertex, uint32_t byte) { return vertex << 16 | byte; }

bool is_captured(const Row& row) { return row.type != VectorType::Float16; }

// The bytes of each buffer from its allocation's start, as the program must leave them.
std::vector<std::vector<uint8_t>> model(const Case& c, uint32_t vertex_limit) {
  // Bytes that no row reaches keep the fill value, so the final comparison also catches stray
  // writes.
  std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(kBufferBytes, kUntouched));
  for (uint32_t n = 0; n < c.vertices; ++n) {
    for (const Row& row : kRows) {
      if (!is_captured(row)) continue;
      // Both the size and the place count from the start of the 64-byte block, so both include the
      // low bits. With 252 bytes bound, 252 / 28 = 9 and 252 / 20 = 12 give a limit of 9 vertices,
      // and buffer 0 ends at 9 * 28 + 8 = 260.
      const uint64_t size = vertex_limit * c.strides[row.buffer] + c.low_bits[row.buffer];
      // The sum must be made in 64 bits. A start of 0xfffffff4 plus offset 16 and low bits 8 is
      // 0x10000000C, which is past the end; cut to 32 bits it would be 12 and look like a valid
      // place.
      const uint64_t at =
          uint64_t{c.start_bytes[row.buffer]} + n * c.strides[row.buffer] + row.offset + c.low_bits[row.buffer];
      for (uint32_t component = 0; component < row.components; ++component) {
        // Components are tested one by one, and one that would end past the size is left out. From
        // start 28 in a buffer that ends at 260, vertex 8 begins at 28 + 224 + 8 = 260, so
        // vertices 0 to 7 land.
        if (at + 4 * (component + 1) > size) continue;
        const uint32_t value = source_word(n, row.source_offset + 4 * component);
        std::memcpy(&buffers[row.buffer][at + 4 * component], &value, sizeof value);
      }
    }
  }
  return buffers;
}

TEST(CaptureProgram, WritesEachCapturedComponentWhereItsBufferTakesIt) {
  const Case cases[] = {
      {"two buffers from their starts", 6},
      {"resumed where an earlier draw ended", 5, {28, 20, 0, 0}, {56, 40, 0, 0}},
      {"behind a leading entry", 3, {28, 20, 0, 0}, {}, {8, 0}, kBufferBytes - 64, true},
      {"more workgroups' worth of vertices", 130, {28, 20, 0, 0}, {}, {0, 24}},
      {"more vertices than the buffers hold", 12, {28, 20, 0, 0}, {28, 0, 0, 0}, {8, 0}, 28 * 9},
      {"no vertices", 0},
      // Places that 32 bits would wrap into the buffer's first bytes.
      {"resumed within 16 bytes of 2^32", 2, {28, 20, 0, 0}, {0xfffffff4, 0xfffffff0, 0, 0}},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::span<uint8_t>, 2> memory;
    std::vector<capture_buffer> bound;
    for (unsigned b = 0; b < 2; ++b) {
      memory[b] = machine.allocate<uint8_t>(kBufferBytes);
      std::memset(memory[b].data(), kUntouched, kBufferBytes);
      bound.push_back(
          {test::InternalProgramMachine::address_of(memory[b]) + c.low_bits[b], c.bound_bytes, c.strides[b]});
    }
    capture_attribute_table pipeline;
    pipeline.fill(Attribute::disabled());
    std::span<Attribute> sources = machine.allocate<Attribute>(kCaptureAttributes);
    std::ranges::fill(sources, Attribute::disabled());
    for (const Row& row : kRows) {
      // The 16-bit float row is enabled here and in the source table, so the program itself has to
      // leave it out; slots without a row stay disabled.
      pipeline[row.index] =
          Attribute::make(row.buffer, gpu::format_code(gpu::vector_format(row.type, row.components)), row.offset);
      sources[row.index] = Attribute::make(0, pipeline[row.index].get(Attribute::kFormat), int32_t(row.source_offset));
    }
    // With no vertices there is still one vertex's worth of output, 28 words, so the source buffer
    // is not empty.
    std::span<uint32_t> outputs = machine.allocate<uint32_t>(std::max(c.vertices, 1u) * kSourceStride / 4);
    // Word 33 lies at byte 132, which is byte 20 of vertex 1, and so holds 0x00010014, the same
    // value that the model expects from there.
    for (uint32_t word = 0; word < outputs.size(); ++word)
      outputs[word] = source_word(word * 4 / kSourceStride, word * 4 % kSourceStride);
    const gpu::AttributeBuffer source_buffer =
        gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, test::InternalProgramMachine::address_of(outputs),
                                   kSourceStride, uint32_t(outputs.size() * 4));

    // A leading entry takes the first place in both tables and moves the capture entries up by
    // one.
    std::span<gpu::AttributeBuffer> buffers = machine.allocate<gpu::AttributeBuffer>(c.leading + bound.size());
    std::span<Attribute> attributes = machine.allocate<Attribute>(c.leading + kCaptureAttributes);
    draw_capture_tables(bound, capture_output::points, pipeline, {buffers.data(), attributes.data(), c.leading});
    capture_record& record = machine.allocate<capture_record>(1)[0];
    record.buffers = test::InternalProgramMachine::address_of(buffers);
    record.attributes = test::InternalProgramMachine::address_of(attributes);
    record.sources = test::InternalProgramMachine::address_of(sources);
    record.source_buffers = machine.upload_one(source_buffer);
    record.strides = c.strides;
    record.start_bytes = c.start_bytes;
    record.vertices = c.vertices;
    record.leading = c.leading;

    const test::InternalProgramMachine::resources resources{.arguments = {gpu_address_of(&record)}};
    ASSERT_EQ(machine.run(internal_program::XFB_CAPTURE_FAST_DEFAULT, {1, 1, 1}, resources), "");

    const std::vector<std::vector<uint8_t>> expected = model(c, capture_vertex_limit(bound, capture_output::points));
    for (unsigned b = 0; b < 2; ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(std::vector<uint8_t>(memory[b].begin(), memory[b].end()), expected[b]);
    }
    // The end counts the vertices that did not fit as well: 12 vertices from byte 28 end at 28 +
    // 12 * 28 = 364, though 252 bytes are bound. The expected sum wraps at 32 bits, so 0xfffffff4
    // + 56 gives 44. Buffers 2 and 3 have neither start nor stride and stay at zero.
    for (unsigned b = 0; b < kCaptureBuffers; ++b)
      EXPECT_EQ(record.end_bytes[b], c.start_bytes[b] + c.vertices * c.strides[b]) << b;
  }
}

}  // namespace
}  // namespace quor::vulkan
