#include "vulkan/src/resources/geometry_program_records.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

constexpr unsigned kByteBitsLog2 = 3;
constexpr uint32_t kStreamIndexBytes = 4;

uint32_t index_format(uint32_t index_size) {
  const unsigned bits_log2 = kByteBitsLog2 + std::countr_zero(index_size);
  return format_raw_int_word(bits_log2, 1, true).word;
}

}  // namespace

index_buffer_input index_buffer_input_make(uint64_t bind_address, uint32_t index_size, uint64_t remaining_bytes) {
  const uint64_t within_block = bind_address % AttributeBuffer::kAlignment;
  const uint64_t bytes = std::min<uint64_t>(remaining_bytes + within_block, std::numeric_limits<uint32_t>::max());
  index_buffer_input input;
  input.buffer = AttributeBuffer::make(AttributeBufferType::Linear, bind_address - within_block, index_size,
                                       static_cast<uint32_t>(bytes));
  input.attribute = Attribute::make(0, index_format(index_size), 0);
  return input;
}

index_buffer_input index_stream_input() {
  index_buffer_input input;
  input.buffer = AttributeBuffer::make(AttributeBufferType::Linear, 0, kStreamIndexBytes, 0);
  input.attribute = Attribute::make(0, index_format(kStreamIndexBytes), 0);
  return input;
}

}  // namespace quor::vulkan
