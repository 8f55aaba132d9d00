// Fills and copies as recording writes them: jobs of the fill and copy programs over the ranges of the command.
#include "vulkan/src/commands/buffer_transfer_command.h"

#include <gtest/gtest.h>

#include "vulkan/src/commands/buffer_transfer_jobs.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;

class BufferTransferCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(backend.memory, nullptr);
    backend.device = &*device;
  }
  void TearDown() override { free_command_memory(*backend.memory); }

  // The compute jobs of every batch, in order.
  std::vector<const gpu::ComputeJob*> compute_jobs() const {
    std::vector<const gpu::ComputeJob*> jobs;
    for (const job_batch* batch = backend.list.first; batch; batch = batch->next) {
      for (const JobHeader* job = batch->head; job;
           job = reinterpret_cast<const JobHeader*>(job->get(JobHeader::kNext))) {
        if (job->get(JobHeader::kType) == gpu::JobType::Compute)
          jobs.push_back(reinterpret_cast<const gpu::ComputeJob*>(job));
      }
    }
    return jobs;
  }

  test::OpenDevice device;
  command_buffer_backend backend;
};

// Recording touches no buffer memory: the buffers only say where they lie.
TEST_F(BufferTransferCommand, ACopyOfFourGibibytesOrMoreIsMadeOfPiecesThatTheDescriptorsHold) {
  const uint64_t bytes = 2 * kLargestTransferBytes + 100;
  buffer source, destination;
  source.address = uint64_t{1} << 40;
  destination.address = uint64_t{2} << 40;
  source.size = destination.size = bytes;
  const VkBufferCopy region{0, 0, bytes};
  const copy_buffer_desc desc{.source = to_handle<VkBuffer>(&source),
                              .destination = to_handle<VkBuffer>(&destination),
                              .regions = {&region, 1}};
  ASSERT_EQ(command_buffer_copy_buffer(backend, desc), Result::Ok);
  EXPECT_EQ(compute_jobs().size(), 3u);
}

}  // namespace
}  // namespace quor::vulkan
