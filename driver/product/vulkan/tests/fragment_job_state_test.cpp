#include "vulkan/src/commands/fragment_job_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;

// Host memory in place of command memory, and the fragment pass and the two pilots over one hand-made descriptor
// each, whose code address is the program's record.
class FragmentJobs : public ::testing::Test {
 protected:
  FragmentJobs() : memory_(1 << 20) {
    const internal_program ids[] = {internal_program::FRAGMENT_PASS_DEFAULT, internal_program::CRC_FLAGS_PILOT_DEFAULT,
                                    internal_program::CRC_FLAGS_PILOT_DISABLECRCREAD};
    for (unsigned i = 0; i < 3; ++i) {
      descriptors_[i].set(gpu::RendererState::kShader, kCode * (i + 1));
      entries_[i].descriptor = &descriptors_[i];
      records_[i].entries[program_kind::kCompute] = &entries_[i];
      device.internal_programs[to_underlying(ids[i])] = &records_[i];
    }
  }

  // An allocation of the request's size, behind what earlier ones took.
  command_allocation allocate(const command_memory_request& request) {
    const auto align = [](uint8_t* at, uint32_t alignment) {
      const uint64_t step = std::max(alignment, 1u);
      return reinterpret_cast<uint8_t*>((reinterpret_cast<uint64_t>(at) + step - 1) / step * step);
    };
    command_allocation allocation{.host = align(cursor_, request.host_alignment)};
    allocation.gpu = align(allocation.host + request.host_bytes, request.gpu_alignment);
    ends_ = {allocation.host + request.host_bytes, allocation.gpu + request.gpu_bytes};
    cursor_ = ends_.second;
    return allocation;
  }
  // What the allocation placed stays within what its request asked for.
  bool within_request(const command_allocation& allocation) const {
    return allocation.host <= ends_.first && allocation.gpu <= ends_.second;
  }

  static constexpr uint64_t kCode = 0x10000;
  job_state device{};
  fragment_job_state jobs;

 private:
  std::vector<uint8_t> memory_;
  uint8_t* cursor_ = memory_.data();
  std::pair<uint8_t*, uint8_t*> ends_;
  std::array<gpu::RendererState, 3> descriptors_{};
  std::array<stage_program, 3> entries_{};
  std::array<program_record, 3> records_{};
};

TEST_F(FragmentJobs, IsActiveOnlyWithEveryProgramAndUnprotected) {
  jobs.init(device, true);
  EXPECT_FALSE(jobs.active());
  jobs.init(device, false);
  ASSERT_TRUE(jobs.active());
  EXPECT_EQ(jobs.pilots.keeps_reads, 2 * kCode);
  EXPECT_EQ(jobs.pilots.no_reads, 3 * kCode);
  device.internal_programs[to_underlying(internal_program::CRC_FLAGS_PILOT_DISABLECRCREAD)] = nullptr;
  jobs.init(device, false);
  EXPECT_FALSE(jobs.active());
}

// A block takes 63 registrations; the 64th opens another. End writes one job a block, each behind all before it,
// and starts afresh.
TEST_F(FragmentJobs, EachBlockOfRegistrationsBecomesOneJob) {
  jobs.init(device, false);
  constexpr uint32_t kRegistrations = kFragmentPassBlockEntries + 1;
  EXPECT_EQ(jobs.registration_request(0).gpu_bytes, 0u);
  const command_memory_request one_block = jobs.registration_request(1);
  EXPECT_EQ(jobs.registration_request(kFragmentPassBlockEntries).gpu_bytes, one_block.gpu_bytes);
  const command_memory_request two_blocks = jobs.registration_request(kRegistrations);
  EXPECT_EQ(two_blocks.gpu_bytes, 2 * one_block.gpu_bytes);
  command_allocation first = allocate(two_blocks);
  for (uint32_t n = 0; n < kRegistrations - 1; ++n) jobs.add(0x100000 + 64 * n, kCode, first);
  EXPECT_TRUE(within_request(first));
  // The open block has room for no more, and the last registration takes a new one.
  command_allocation second = allocate(jobs.registration_request(1));
  jobs.add(0x200000, 2 * kCode, second);
  EXPECT_TRUE(within_request(second));
  ASSERT_EQ(jobs.block_count, 2u);
  EXPECT_EQ(jobs.first->entries->count, kFragmentPassBlockEntries);
  EXPECT_EQ(jobs.first->entries->entries[5].address, 0x100000u + 64 * 5);
  EXPECT_EQ(jobs.last->entries->count, 1u);
  EXPECT_EQ(jobs.last->entries->entries[0].record, 2 * kCode);

  job_batch batch;
  command_allocation end = allocate(jobs.request());
  jobs.emit(batch, end);
  EXPECT_TRUE(within_request(end));
  unsigned linked = 0;
  for (JobHeader* job = batch.head; job; job = reinterpret_cast<JobHeader*>(job->get(JobHeader::kNext))) {
    ++linked;
    EXPECT_EQ(job->get(JobHeader::kType), gpu::JobType::Compute);
    EXPECT_TRUE(job->get(JobHeader::kBarrier));
    if (job == batch.tail) break;
  }
  EXPECT_EQ(linked, 2u);
  EXPECT_EQ(jobs.block_count, 0u);
  EXPECT_EQ(jobs.request().gpu_bytes, 0u);
}

}  // namespace
}  // namespace quor::vulkan
