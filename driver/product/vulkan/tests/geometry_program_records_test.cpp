#include "vulkan/src/resources/geometry_program_records.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::AttributeBufferType;

// The input reads from the 64-byte block that holds the first index, through an attribute of the index size; the
// place within the block is the draw record's.
TEST(IndexBufferInput, CoversTheIndicesFromTheBlockOfTheFirst) {
  struct Case {
    uint64_t bind_address;
    uint32_t index_size;
    uint64_t remaining;
    uint64_t base;
    uint32_t size;
    unsigned bits_log2;
  };
  const Case cases[] = {
      {0x10000 + 0x2c, 2, 1000, 0x10000, 1044, 4},
      {0x123440, 1, 7, 0x123440, 7, 3},
      {0x1'0000'0000 + 0x3c, 4, 64, 0x1'0000'0000, 124, 5},
      // More than 32 bits of size reach as far as the field does.
      {0x40 + 4, 4, uint64_t{1} << 33, 0x40, 0xffffffff, 5},
  };
  for (const Case& c : cases) {
    const index_buffer_input input = index_buffer_input_make(c.bind_address, c.index_size, c.remaining);
    EXPECT_EQ(input.buffer.get(gpu::AttributeBuffer::kType), AttributeBufferType::Linear);
    EXPECT_EQ(input.buffer.address(), c.base);
    EXPECT_EQ(input.buffer.get(gpu::AttributeBuffer::kStride), c.index_size);
    EXPECT_EQ(input.buffer.get(gpu::AttributeBuffer::kSize), c.size);
    EXPECT_EQ(input.attribute.get(gpu::Attribute::kBuffer), 0u);
    EXPECT_EQ(input.attribute.get(gpu::Attribute::kOffset), 0);
    EXPECT_EQ(input.attribute.get(gpu::Attribute::kFormat), format_raw_int_word(c.bits_log2, 1, true).word);
  }
}

TEST(IndexBufferInput, AStreamOfTheChainHasWordsAndNoMemoryYet) {
  const index_buffer_input input = index_stream_input();
  EXPECT_EQ(input.buffer.get(gpu::AttributeBuffer::kType), AttributeBufferType::Linear);
  EXPECT_EQ(input.buffer.address(), 0u);
  EXPECT_EQ(input.buffer.get(gpu::AttributeBuffer::kStride), 4u);
  EXPECT_EQ(input.attribute.get(gpu::Attribute::kFormat), format_raw_int_word(5, 1, true).word);
}

}  // namespace
}  // namespace quor::vulkan
