/*
 * Describes a copy's output as one linear attribute buffer with four elements over each query's
 * output: the values, and the availability right behind them, in 32-bit and in 64-bit form.
 */
#include "vulkan/src/commands/query_copy_jobs.h"

#include <algorithm>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;

constexpr unsigned kWordBitsLog2 = 5;
constexpr uint32_t kWordBytes = 4;
constexpr unsigned kWordsOfWide = 2;  // A 64-bit value is written as its low and high words.

uint32_t words_format(unsigned words) { return format_raw_int_word(kWordBitsLog2, words, true).word; }

}  // namespace

query_copy_table query_copy_table_of(uint64_t destination, uint64_t stride, uint32_t count, uint64_t query_bytes,
                                     bool two_values) {
  // The buffer starts at the aligned address below the destination, and each element's offset adds
  // this remainder back.
  const uint32_t within_block = static_cast<uint32_t>(destination % AttributeBuffer::kAlignment);
  const unsigned values = two_values ? 2 : 1;
  // Taking the larger keeps a query's whole output in range when the stride is smaller, such as 0
  // for one query.
  const uint64_t covered = within_block + uint64_t{count} * std::max(stride, query_bytes);
  query_copy_table table;
  table.buffer = AttributeBuffer::make(gpu::AttributeBufferType::Linear, destination - within_block,
                                       static_cast<uint32_t>(stride), static_cast<uint32_t>(covered));
  const auto element = [&](unsigned words, uint32_t offset) {
    return Attribute::make(0, words_format(words), static_cast<int32_t>(within_block + offset));
  };
  using enum query_copy_binding;
  table.elements[to_underlying(values_32)] = element(values, 0);
  // Availability follows the values: at byte 4 behind one value, 8 behind two; in the 64-bit form
  // below, at 8 or 16.
  table.elements[to_underlying(availability_32)] = element(1, values * kWordBytes);
  table.elements[to_underlying(values_64)] = element(values * kWordsOfWide, 0);
  table.elements[to_underlying(availability_64)] = element(kWordsOfWide, values * kWordsOfWide * kWordBytes);
  return table;
}

}  // namespace quor::vulkan
