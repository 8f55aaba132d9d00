#include "vulkan/src/commands/fragment_job_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/resources/device_backend.h"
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

 protected:
  // Of the fragment pass, then the two pilots.
  std::array<gpu::RendererState, 3> descriptors_{};

 private:
  std::array<stage_program, 3> entries_{};
  std::array<program_record, 3> records_{};
};

// Active with every program, but not for a protected command buffer on a device whose protected command buffers have
// templates of their own.
TEST_F(FragmentJobs, IsActiveWithEveryProgramUnlessProtectedTemplatesServeTheCommandBuffer) {
  constexpr uint32_t kOwnTemplates = static_cast<uint32_t>(device_creation_flag::protected_templates);
  struct Row {
    uint32_t flags;
    bool is_protected;
    bool active;
  };
  const Row rows[] = {
      {kDeviceCreationFlags, false, true},
      {kDeviceCreationFlags, true, true},
      {kDeviceCreationFlags | kOwnTemplates, false, true},
      {kDeviceCreationFlags | kOwnTemplates, true, false},
  };
  for (const Row& row : rows) {
    device.creation_flags = row.flags;
    jobs.init(&device, row.is_protected);
    EXPECT_EQ(jobs.active(), row.active) << row.flags << (row.is_protected ? ", protected" : "");
  }
  jobs.init(&device, false);
  EXPECT_EQ(jobs.keeps_reads.record, 2 * kCode);
  EXPECT_EQ(jobs.no_reads.record, 3 * kCode);
  jobs.init(nullptr, false);
  EXPECT_FALSE(jobs.active());
  device.internal_programs[to_underlying(internal_program::CRC_FLAGS_PILOT_DISABLECRCREAD)] = nullptr;
  jobs.init(&device, false);
  EXPECT_FALSE(jobs.active());
}

// A block takes 63 registrations; the 64th opens another. End writes one job a block, each behind all before it,
// and starts afresh.
TEST_F(FragmentJobs, EachBlockOfRegistrationsBecomesOneJob) {
  jobs.init(&device, false);
  constexpr uint32_t kRegistrations = kFragmentPassBlockEntries + 1;
  EXPECT_EQ(jobs.registration_request(0).gpu_bytes, 0u);
  const command_memory_request one_block = jobs.registration_request(1);
  EXPECT_EQ(jobs.registration_request(kFragmentPassBlockEntries).gpu_bytes, one_block.gpu_bytes);
  const command_memory_request two_blocks = jobs.registration_request(kRegistrations);
  EXPECT_EQ(two_blocks.gpu_bytes, 2 * one_block.gpu_bytes);
  command_allocation first = allocate(two_blocks);
  for (uint32_t n = 0; n < kRegistrations - 1; ++n) jobs.add(0x100000 + 64 * n, 64, kCode, first);
  EXPECT_TRUE(within_request(first));
  // The open block has room for no more, and the last registration takes a new one.
  command_allocation second = allocate(jobs.registration_request(1));
  jobs.add(0x200000, 64, 2 * kCode, second);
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

// A block's job runs with as many registers a thread as the fragment pass or the most demanding program of its
// entries needs; the pilots' needs come from their descriptors.
TEST_F(FragmentJobs, EachBlocksJobTakesTheRegistersThatItsEntriesNeed) {
  using gpu::RegisterAllocation;
  struct Row {
    RegisterAllocation pass;
    std::vector<const fragment_pilot*> entries;
    RegisterAllocation job;
  };
  descriptors_[1].set(gpu::RendererState::kRegisterAllocation, RegisterAllocation::Half32);
  descriptors_[2].set(gpu::RendererState::kRegisterAllocation, RegisterAllocation::All64);
  jobs.init(&device, false);
  EXPECT_EQ(jobs.keeps_reads.thread_limit, 32u);
  EXPECT_EQ(jobs.no_reads.thread_limit, 64u);
  const Row rows[] = {
      {RegisterAllocation::Half32, {&jobs.keeps_reads, &jobs.keeps_reads}, RegisterAllocation::Half32},
      {RegisterAllocation::Half32, {&jobs.keeps_reads, &jobs.no_reads}, RegisterAllocation::All64},
      {RegisterAllocation::All64, {&jobs.keeps_reads}, RegisterAllocation::All64},
  };
  for (const Row& row : rows) {
    descriptors_[0].set(gpu::RendererState::kRegisterAllocation, row.pass);
    jobs.init(&device, false);
    command_allocation registrations = allocate(jobs.registration_request(uint32_t(row.entries.size())));
    for (const fragment_pilot* pilot : row.entries)
      jobs.add(0x100000, pilot->thread_limit, pilot->record, registrations);
    job_batch batch;
    command_allocation end = allocate(jobs.request());
    jobs.emit(batch, end);
    EXPECT_TRUE(within_request(end));
    ASSERT_NE(batch.head, nullptr);
    const auto& job = *reinterpret_cast<const gpu::ComputeJob*>(batch.head);
    const auto& state = *reinterpret_cast<const gpu::RendererState*>(job.draw.get(gpu::DrawDescriptor::kState));
    EXPECT_EQ(state.get(gpu::RendererState::kRegisterAllocation), row.job) << row.entries.size();
    EXPECT_EQ(state.get(gpu::RendererState::kShader), kCode);  // The fragment pass's own code.
  }
}

}  // namespace
}  // namespace quor::vulkan
