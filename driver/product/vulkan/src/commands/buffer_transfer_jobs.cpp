/*
 * Turns the addresses and length of a fill or copy into the descriptors, arguments and workgroup
 * count of one job. The two layout functions only compute values: they touch no GPU memory and
 * record nothing. Each splits its range into large elements and a short remainder, and describe
 * gives each part a buffer with a block-aligned base.
 */
#include "vulkan/src/commands/buffer_transfer_jobs.h"

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

constexpr uint64_t kBlockBytes = AttributeBuffer::kAlignment;
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kFillElementBytes = 16;
constexpr unsigned kWordBitsLog2 = 5, kHalfBitsLog2 = 4, kByteBitsLog2 = 3;

// The unsigned integer format of `components` components of 2^bits_log2 bits.
uint32_t unsigned_format(unsigned bits_log2, unsigned components) {
  return format_raw_int_word(bits_log2, components, true).word;
}

// A buffer over `bytes` bytes from `address`, which starts the block that holds it; its attribute gives the address's
// place within that block.
void describe(AttributeBuffer& buffer, Attribute& attribute, unsigned index, uint64_t address, uint32_t stride,
              uint64_t bytes, uint32_t format) {
  // For an address 20 bytes into its block, the base drops by 20, the size grows by 20 and the
  // attribute's offset is 20, so element 0 still falls on the address. The grown size fits 32 bits
  // for pieces of at most kLargestTransferBytes.
  const uint32_t within_block = static_cast<uint32_t>(address % kBlockBytes);
  buffer = AttributeBuffer::make(AttributeBufferType::Linear, address - within_block, stride,
                                 static_cast<uint32_t>(bytes + within_block));
  attribute = Attribute::make(index, format, static_cast<int32_t>(within_block));
}

// The elements of a copy between the two addresses: their bytes, their components and the bits of one component.
struct copy_element {
  uint32_t bytes;
  unsigned components;
  unsigned bits_log2;
};

copy_element copy_element_of(uint64_t source, uint64_t destination) {
  constexpr unsigned kComponents = 4;
  // Both addresses must be multiples of the size: 0x1008 and 0x2004 fail at 16 and at 8, and
  // settle on 4.
  if (source % 16 == 0 && destination % 16 == 0) return {16, kComponents, kWordBitsLog2};
  for (uint32_t bytes : {8u, 4u, 2u}) {
    if (source % bytes != 0 || destination % bytes != 0) continue;
    if (bytes == 8) return {bytes, kComponents, kHalfBitsLog2};
    // At 4 and 2 bytes the components are single bytes, so the element's size is also its
    // component count.
    return {bytes, bytes, kByteBitsLog2};
  }
  return {1, 1, kByteBitsLog2};
}

}  // namespace

fill_job_layout fill_job_layout_of(uint64_t destination, uint64_t words, uint32_t data) {
  const uint64_t bytes = words * kWordBytes;
  // Nine words are 36 bytes: 32 in two elements, then a tail of one word.
  const uint64_t blocks = bytes / kFillElementBytes * kFillElementBytes;
  const uint64_t tail = bytes - blocks;
  fill_job_layout layout;
  auto& [buffers, attributes] = layout.descriptors;
  describe(buffers[0], attributes[0], 0, destination, kFillElementBytes, blocks, unsigned_format(kWordBitsLog2, 4));
  describe(buffers[1], attributes[1], 1, destination + blocks, kWordBytes, tail, unsigned_format(kWordBitsLog2, 1));
  layout.arguments = {data, static_cast<uint32_t>(tail / kWordBytes)};
  // One workgroup per 16-byte element, but a fill of one to three words has none and still needs a
  // workgroup to write its tail.
  layout.workgroups = blocks >= kFillElementBytes ? static_cast<uint32_t>(bytes / kFillElementBytes) : 1;
  return layout;
}

copy_job_layout copy_job_layout_of(uint64_t source, uint64_t destination, uint64_t bytes) {
  const copy_element element = copy_element_of(source, destination);
  const uint64_t elements = bytes / element.bytes;
  const uint32_t element_format = unsigned_format(element.bits_log2, element.components);
  const uint32_t byte_format = unsigned_format(kByteBitsLog2, 1);
  copy_job_layout layout;
  auto& [buffers, attributes] = layout.descriptors;
  describe(buffers[0], attributes[0], 0, source, element.bytes, bytes, element_format);
  describe(buffers[1], attributes[1], 1, destination, element.bytes, bytes, element_format);
  // The byte views start where the element views do and span the whole range, not just the
  // remainder.
  describe(buffers[2], attributes[2], 2, source, 1, bytes, byte_format);
  describe(buffers[3], attributes[3], 3, destination, 1, bytes, byte_format);
  layout.arguments = {element.bytes, static_cast<uint32_t>(elements),
                      static_cast<uint32_t>(bytes - elements * element.bytes)};
  // Ten bytes between 16-byte aligned addresses make no element, yet one workgroup must run for
  // the remainder.
  layout.workgroups = elements == 0 ? 1 : static_cast<uint32_t>(div_round_up(elements, kCopyWorkgroupSize));
  return layout;
}

}  // namespace quor::vulkan
