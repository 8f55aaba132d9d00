/*
 * Checks, without running a job, how fills and copies are laid out as attribute buffers,
 * attributes, arguments and a workgroup count. An attribute buffer starts on a 64-byte boundary,
 * so the address is rounded down and the remainder moves into the attribute's offset, which the
 * buffer's size has to include. The last test checks how a long transfer is cut before such
 * layouts are made.
 */
#include "vulkan/src/commands/buffer_transfer_jobs.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;

// The word is masked to the width of the format field, so that it compares equal to what the
// field's getter returns. The first argument is a logarithm: 5 and 4 mean four 32-bit components,
// 16 bytes.
uint32_t unsigned_format(unsigned bits_log2, unsigned components) {
  return format_raw_int_word(bits_log2, components, true).word & Attribute::kFormat.max();
}

TEST(BufferTransferJobs, AFillSplitsIntoSixteenByteElementsAndWords) {
  struct Case {
    uint64_t destination, words;
    uint32_t blocks_size, tail_size, tail_words, workgroups;
  };
  // In the last row 0x1024 lies 36 bytes into its block, so the elements' buffer takes 48 + 36
  // bytes. The tail would start at 0x1054, 20 bytes into the next block, which leaves a size of 20
  // for no words. Each 16-byte element takes a workgroup, and a fill without elements still takes
  // one for its words.
  const Case cases[] = {
      {0x1000, 5, 16, 4 + 16, 1, 1},    // 20 bytes: one element and a word.
      {0x1000, 2, 0, 8, 2, 1},          // 8 bytes: no element, two words, still one workgroup.
      {0x1024, 12, 48 + 36, 20, 0, 3},  // No tail: its buffer holds only the place of its start.
  };
  for (const Case& c : cases) {
    const fill_job_layout layout = fill_job_layout_of(c.destination, c.words, 7);
    const auto& [buffers, attributes] = layout.descriptors;
    const uint64_t tail_start = c.destination + c.words * 4 - c.tail_words * 4;
    EXPECT_EQ(buffers[0].address(), c.destination & ~uint64_t{63});
    EXPECT_EQ(buffers[0].get(AttributeBuffer::kStride), 16u);
    EXPECT_EQ(buffers[0].get(AttributeBuffer::kSize), c.blocks_size) << c.words << " words";
    EXPECT_EQ(buffers[1].address(), tail_start & ~uint64_t{63});
    EXPECT_EQ(buffers[1].get(AttributeBuffer::kStride), 4u);
    EXPECT_EQ(buffers[1].get(AttributeBuffer::kSize), c.tail_size) << c.words << " words";
    EXPECT_EQ(attributes[0].get(Attribute::kOffset), static_cast<int32_t>(c.destination % 64));
    EXPECT_EQ(attributes[1].get(Attribute::kOffset), static_cast<int32_t>(tail_start % 64));
    EXPECT_EQ(attributes[0].get(Attribute::kFormat), unsigned_format(5, 4));
    EXPECT_EQ(attributes[1].get(Attribute::kFormat), unsigned_format(5, 1));
    EXPECT_EQ(attributes[1].get(Attribute::kBuffer), 1u);
    EXPECT_EQ(layout.arguments.data, 7u);
    EXPECT_EQ(layout.arguments.tail_words, c.tail_words) << c.words << " words";
    EXPECT_EQ(layout.workgroups, c.workgroups) << c.words << " words";
  }
}

// The element is the largest power of two, up to 16 bytes, that divides both addresses: 0x1008 and
// 0x2018 share 8. Then 523 bytes make 65 elements and 3 tail bytes, and at 64 elements to a
// workgroup that takes two.
TEST(BufferTransferJobs, ACopyTakesTheLargestElementThatBothAddressesAllow) {
  struct Case {
    uint64_t source, destination, bytes;
    uint32_t element_size, format, elements, tail_bytes, workgroups;
  };
  const Case cases[] = {
      {0x1004, 0x2008, 64, 4, unsigned_format(3, 4), 16, 0, 1},
      {0x1000, 0x2000, 100, 16, unsigned_format(5, 4), 6, 4, 1},
      {0x1008, 0x2018, 8 * 65 + 3, 8, unsigned_format(4, 4), 65, 3, 2},
      {0x1002, 0x2006, 9, 2, unsigned_format(3, 2), 4, 1, 1},
      {0x1001, 0x2000, 3, 1, unsigned_format(3, 1), 3, 0, 1},
  };
  for (const Case& c : cases) {
    const copy_job_layout layout = copy_job_layout_of(c.source, c.destination, c.bytes);
    const auto& [buffers, attributes] = layout.descriptors;
    EXPECT_EQ(layout.arguments.element_size, c.element_size) << c.source;
    EXPECT_EQ(layout.arguments.elements, c.elements) << c.source;
    EXPECT_EQ(layout.arguments.tail_bytes, c.tail_bytes) << c.source;
    EXPECT_EQ(layout.workgroups, c.workgroups) << c.source;
    // Slots 0 and 1 view the source and the destination by element, slots 2 and 3 view the same
    // ranges by single bytes for the tail. All four cover the whole range, so they differ only in
    // stride and format.
    const uint64_t addresses[] = {c.source, c.destination, c.source, c.destination};
    for (unsigned slot = 0; slot < 4; ++slot) {
      const bool elements = slot < 2;
      EXPECT_EQ(buffers[slot].address(), addresses[slot] & ~uint64_t{63});
      EXPECT_EQ(buffers[slot].get(AttributeBuffer::kStride), elements ? c.element_size : 1u);
      EXPECT_EQ(buffers[slot].get(AttributeBuffer::kSize), c.bytes + addresses[slot] % 64);
      EXPECT_EQ(attributes[slot].get(Attribute::kBuffer), slot);
      EXPECT_EQ(attributes[slot].get(Attribute::kOffset), static_cast<int32_t>(addresses[slot] % 64));
      EXPECT_EQ(attributes[slot].get(Attribute::kFormat), elements ? c.format : unsigned_format(3, 1));
    }
  }
}

// The descriptors' 32-bit sizes would cut a transfer of 4 GiB or more short: it is made of pieces that fit them.
TEST(BufferTransferJobs, ALongTransferIsMadeOfPiecesThatTheDescriptorsHold) {
  for (const uint64_t bytes : {uint64_t{100}, kLargestTransferBytes, kLargestTransferBytes + 4,
                               5 * kLargestTransferBytes + 12, uint64_t{1} << 40}) {
    uint64_t done = 0;
    unsigned pieces = 0;
    for (; done < bytes; done += transfer_piece(bytes, done), ++pieces) {
      const uint64_t piece = transfer_piece(bytes, done);
      // The size field holds the piece and the start's offset within its block, so a piece has to
      // leave room for both in 32 bits.
      EXPECT_LE(piece + AttributeBuffer::kAlignment, uint64_t{UINT32_MAX}) << bytes;
      if (done + piece < bytes) {
        // Every piece but the last is a multiple of the alignment, so later pieces start at the
        // same offset within a block as the first and the element size that suits the addresses
        // does not change.
        EXPECT_EQ(piece % AttributeBuffer::kAlignment, 0u) << bytes;
      }
    }
    EXPECT_EQ(done, bytes);
    EXPECT_EQ(pieces, div_round_up(bytes, kLargestTransferBytes)) << bytes;
  }
}

}  // namespace
}  // namespace quor::vulkan
