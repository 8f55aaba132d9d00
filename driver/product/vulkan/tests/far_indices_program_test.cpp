// Indexed draws whose first index lies more than 32 bits of bytes into a large index buffer: the record counts what
// the buffer holds in 32 bits, and the programs that read the draw's indices find them where they are, run on the
// simulator over a hand-made record whose index buffer begins that far below indices that exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kGibibyte = uint64_t{1} << 30;

TEST(FarIndices, TheRecordCountsWhatTheBufferHoldsAsFarAsThirtyTwoBitsReach) {
  struct Case {
    uint64_t bytes;
    uint32_t index_size;
    uint32_t held;
  };
  const Case cases[] = {
      {12, 4, 3},
      {13, 2, 6},
      {4 * kGibibyte + 100, 1, UINT32_MAX},
      {16 * kGibibyte, 4, UINT32_MAX},
      {16 * kGibibyte - 4, 4, UINT32_MAX},
      {100, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(indices_held(c.bytes, c.index_size), c.held) << c.bytes << " / " << c.index_size;
}

// The index-scan pass reads each draw's indices from its first, however far into its buffer that lies.
TEST(FarIndices, ThePassScansIndicesBeyondThirtyTwoBitsOfTheirBuffer) {
  struct Case {
    uint32_t index_size;
    uint32_t first;
  };
  const Case cases[] = {{4, 1u << 31}, {2, (1u << 31) + 5}, {4, 3}, {1, 7}};
  const std::vector<uint32_t> indices = {9, 4, 12, 7, 30, 5};
  test::InternalProgramMachine machine;
  std::span<draw_record> records = machine.allocate<draw_record>(std::size(cases));
  auto* scans = new (&machine.allocate<index_scan_record>(1)[0]) index_scan_record{};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::span<uint8_t> bytes = machine.allocate<uint8_t>(indices.size() * c.index_size);
    for (size_t k = 0; k < indices.size(); ++k) std::memcpy(&bytes[k * c.index_size], &indices[k], c.index_size);
    const uint64_t skipped = uint64_t{c.first} * c.index_size;
    const uint32_t parameters[5] = {uint32_t(indices.size()), 1, c.first, 0, 0};
    records[i] = {.index_data = test::InternalProgramMachine::address_of(bytes) - skipped,
                  .parameters = machine.upload(std::span(parameters)),
                  .index_size = c.index_size,
                  .index_count = indices_held(skipped + bytes.size(), c.index_size),
                  .index_mode = index_mode_selector(c.index_size, false, false)};
    scans->by_pass[i / 32] |= 1u << (i % 32);
  }
  std::vector<uint64_t> arguments(4);
  arguments[uint8_t(draw_group_binding::draws)] = test::InternalProgramMachine::address_of(records);
  arguments[uint8_t(draw_group_binding::scans)] = gpu_address_of(scans);
  ASSERT_EQ(machine.run(internal_program::INDEX_SCAN_DEFAULT, {uint32_t(records.size()), kIndexScanSlices, 1},
                        {.arguments = arguments}),
            "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(scans->ranges[i].lowest, *std::ranges::min_element(indices)) << i;
    EXPECT_EQ(~scans->ranges[i].not_highest, *std::ranges::max_element(indices)) << i;
  }
}

// The program that removes the neighbours of a topology with adjacency reads the draw's indices from its first,
// however far into its buffer that lies.
TEST(FarIndices, TheAdjacencyRemovalReadsIndicesBeyondThirtyTwoBitsOfTheirBuffer) {
  struct Case {
    uint32_t index_size;
    uint32_t first;
  };
  const Case cases[] = {{4, 1u << 31}, {2, (1u << 31) + 5}, {1, 0xfffffff0}, {4, 3}};
  // Two triangles with adjacency: each triangle's own vertices are its even positions.
  const std::vector<uint32_t> indices = {9, 1, 4, 2, 12, 3, 7, 5, 30, 6, 8, 0};
  const std::vector<uint32_t> expected = {9, 4, 12, 7, 30, 8};
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    constexpr uint32_t kMemoryBytes = 256;
    std::span<uint8_t> memory = machine.allocate<uint8_t>(kMemoryBytes);
    auto& subpass = machine.allocate<varying_memory_record>(1)[0];
    subpass = {test::InternalProgramMachine::address_of(memory), kMemoryBytes, 0};
    std::span<uint8_t> bytes = machine.allocate<uint8_t>(indices.size() * c.index_size);
    for (size_t k = 0; k < indices.size(); ++k) std::memcpy(&bytes[k * c.index_size], &indices[k], c.index_size);
    const uint64_t skipped = uint64_t{c.first} * c.index_size;
    const uint32_t parameters[5] = {uint32_t(indices.size()), 1, c.first, 0, 0};
    gpu::TilerJob& job = machine.allocate<gpu::TilerJob>(1)[0];
    job = {gpu::JobHeader::make(gpu::JobType::Tiler)};
    const remove_adjacency_arguments arguments{.topology = adjacency_topology::triangles,
                                               .index_size = c.index_size,
                                               .indices = test::InternalProgramMachine::address_of(bytes) - skipped};
    std::vector<uint64_t> slots(3);
    slots[uint8_t(remove_adjacency_binding::subpass)] = gpu_address_of(&subpass);
    slots[uint8_t(remove_adjacency_binding::parameters)] = machine.upload(std::span(parameters));
    slots[uint8_t(remove_adjacency_binding::tiler_job)] = gpu_address_of(&job);
    ASSERT_EQ(machine.run(internal_program::REMOVE_ADJACENCY_DEFAULT, {1, 1, 1},
                          {.arguments = slots,
                           .uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}}}),
              "");
    ASSERT_EQ(job.header.get(gpu::JobHeader::kType), gpu::JobType::Tiler);
    ASSERT_EQ(job.primitive.get(gpu::Primitive::kCountMinus1), expected.size() - 1);
    const auto* list = reinterpret_cast<const uint32_t*>(job.primitive.get(gpu::Primitive::kIndices));
    EXPECT_EQ(std::vector<uint32_t>(list, list + expected.size()), expected);
  }
}

}  // namespace
}  // namespace quor::vulkan
