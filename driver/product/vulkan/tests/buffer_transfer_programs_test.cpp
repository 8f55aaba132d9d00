// The fill and copy programs, run on the simulator over the descriptors and arguments that the commands write for
// them, against what a fill and a copy do to the bytes: the destination's range takes the data, and nothing around it
// changes.
#include <gtest/gtest.h>

#include <numeric>

#include "vulkan/src/commands/buffer_transfer_jobs.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using enum internal_program;

// Around every range that a program writes.
constexpr size_t kGuardBytes = 128;
constexpr uint8_t kGuard = 0xA5;

class BufferTransferPrograms : public ::testing::Test {
 protected:
  template <size_t N, typename Arguments>
  std::string run(internal_program program, const transfer_descriptors<N>& descriptors, const Arguments& arguments,
                  uint32_t workgroups) {
    const uint64_t tables = machine.upload_one(descriptors);
    const uint64_t argument_record = machine.upload_one(arguments);
    return machine.run(program, {workgroups, 1, 1},
                       {.arguments = {argument_record},
                        .attribute_buffers = tables + offsetof(transfer_descriptors<N>, buffers),
                        .attributes = tables + offsetof(transfer_descriptors<N>, attributes)});
  }

  // `bytes` bytes at `offset` from a 64-byte boundary, with guards around them.
  std::span<uint8_t> guarded(size_t offset, size_t bytes) {
    std::span<uint8_t> memory = machine.allocate<uint8_t>(kGuardBytes + offset + bytes + kGuardBytes);
    std::ranges::fill(memory, kGuard);
    return memory.subspan(kGuardBytes + offset, bytes);
  }

  static bool guards_hold(std::span<const uint8_t> range) {
    const uint8_t* before = range.data() - kGuardBytes;
    const uint8_t* after = range.data() + range.size();
    return std::all_of(before, range.data(), [](uint8_t b) { return b == kGuard; }) &&
           std::all_of(after, after + kGuardBytes, [](uint8_t b) { return b == kGuard; });
  }

  static uint64_t address_of(std::span<uint8_t> range) { return reinterpret_cast<uint64_t>(range.data()); }

  test::InternalProgramMachine machine;
};

TEST_F(BufferTransferPrograms, AFillWritesEveryWordOfItsRangeAndNothingElse) {
  struct Case {
    size_t offset;  // From a 64-byte boundary.
    uint64_t words;
  };
  const Case cases[] = {
      {0, 5},               // One 16-byte element and a word.
      {0, 2},               // No 16-byte part: only words.
      {4, 1},               // A single word within a block.
      {36, 67},             // Across blocks, from within one.
      {16, 4 * 70000 + 3},  // Elements beyond the first 2^16.
  };
  constexpr uint32_t kData = 0x89ABCDEF;
  for (const Case& c : cases) {
    std::span<uint8_t> range = guarded(c.offset, c.words * 4);
    const fill_job_layout layout = fill_job_layout_of(address_of(range), c.words, kData);
    ASSERT_EQ(run(FILL_BUFFER_DEFAULT, layout.descriptors, layout.arguments, layout.workgroups), "")
        << c.words << " words";
    std::vector<uint32_t> written(c.words);
    std::memcpy(written.data(), range.data(), range.size());
    EXPECT_EQ(std::ranges::count(written, kData), static_cast<ptrdiff_t>(c.words)) << c.words << " words";
    EXPECT_TRUE(guards_hold(range)) << c.words << " words at " << c.offset;
  }
}

TEST_F(BufferTransferPrograms, ACopyMovesEveryByteOfItsRangeAndNothingElse) {
  struct Case {
    size_t source_offset, destination_offset;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 0, 100},                // 16-byte elements and four bytes.
      {4, 8, 61},                 // 4-byte elements.
      {8, 24, 50},                // 8-byte elements of 16-bit components.
      {2, 6, 13},                 // 2-byte elements.
      {1, 6, 33},                 // Single bytes.
      {3, 3, 1},                  // One byte.
      {32, 48, 16 * 66000 + 21},  // Elements beyond the first 2^16.
  };
  for (const Case& c : cases) {
    std::span<uint8_t> source = guarded(c.source_offset, c.bytes);
    std::iota(source.begin(), source.end(), uint8_t{7});
    std::span<uint8_t> destination = guarded(c.destination_offset, c.bytes);
    const copy_job_layout layout = copy_job_layout_of(address_of(source), address_of(destination), c.bytes);
    ASSERT_EQ(run(COPY_BUFFER_DEFAULT, layout.descriptors, layout.arguments, layout.workgroups), "")
        << c.bytes << " bytes";
    EXPECT_TRUE(std::ranges::equal(source, destination)) << c.bytes << " bytes from " << c.source_offset;
    EXPECT_TRUE(guards_hold(destination)) << c.bytes << " bytes to " << c.destination_offset;
  }
}

}  // namespace
}  // namespace quor::vulkan
