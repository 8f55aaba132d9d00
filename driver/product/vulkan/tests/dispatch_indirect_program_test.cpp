// The program that completes an indirect dispatch, run on the simulator over a dispatch job as the command writes it:
// the job's invocation afterwards is the one that the CPU would have written for the same counts, or the job is empty
// when no invocation holds them.
#include <gtest/gtest.h>

#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::Invocation;
using gpu::JobHeader;
using gpu::JobType;

TEST(DispatchIndirectProgram, CountsThatNoInvocationHoldsMakeTheDispatchEmpty) {
  struct Case {
    Invocation::Size local_size, groups;
  };
  const Case cases[] = {
      {{64, 1, 1}, {3, 5, 7}},        {{8, 8, 1}, {1, 1, 1}},
      {{1, 1, 1}, {65536, 65536, 1}}, {{1, 1, 1}, {65536, 65536, 2}},  // 33 bits.
      {{3, 1, 1}, {5, 65536, 4096}},  // Each count less one takes its own field: 2 + 2 + 16 + 12 bits.
      {{3, 1, 1}, {5, 65536, 2048}},  {{16, 1, 1}, {0, 4, 4}},  // Nothing to run.
      {{16, 1, 1}, {4, 4, 0}},        {{1024, 1, 1}, {4194304, 1, 1}},
  };
  constexpr uint64_t kScratch = 0x0123456789ABCDEF;
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    const bool whole_groups = c.local_size[0] % 2 == 0;
    gpu::ComputeJob& job = machine.allocate<gpu::ComputeJob>(1)[0];
    job = {JobHeader::make(JobType::Compute), *Invocation::for_compute(c.local_size, {1, 1, 1}, whole_groups)};
    dispatch_parameters_record& parameters = machine.allocate<dispatch_parameters_record>(1)[0];
    uint64_t& scratch = machine.allocate<uint64_t>(1)[0];
    scratch = kScratch;
    std::vector<uint64_t> arguments(4);
    arguments[uint8_t(dispatch_indirect_binding::command)] = machine.upload(std::span<const uint32_t>(c.groups));
    arguments[uint8_t(dispatch_indirect_binding::job)] = gpu_address_of(&job);
    arguments[uint8_t(dispatch_indirect_binding::parameters)] = gpu_address_of(&parameters);
    arguments[uint8_t(dispatch_indirect_binding::scratch)] = gpu_address_of(&scratch);
    ASSERT_EQ(machine.run(internal_program::DISPATCH_INDIRECT_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");

    const std::optional<Invocation> expected = Invocation::for_compute(c.local_size, c.groups, whole_groups);
    const bool runs = expected && std::ranges::find(c.groups, 0u) == c.groups.end();
    EXPECT_EQ(job.header.get(JobHeader::kType), runs ? JobType::Compute : JobType::Empty)
        << c.groups[0] << " x " << c.groups[1] << " x " << c.groups[2];
    if (runs) {
      EXPECT_EQ(std::memcmp(&job.invocation, &*expected, sizeof(Invocation)), 0) << c.groups[0];
    }
    const Invocation::Size counts = runs ? c.groups : Invocation::Size{};
    EXPECT_EQ(parameters.groups, counts) << c.groups[0];
    EXPECT_EQ(scratch, kScratch);
  }
}

// A command buffer submitted again runs the patch again over the job as the last run left it, while the command may
// have changed: each run gives the job the counts of the command as it is then, also after a run that emptied it.
TEST(DispatchIndirectProgram, ARunAgainTakesTheCountsThatTheCommandHoldsThen) {
  const Invocation::Size local_size = {4, 2, 1};
  const Invocation::Size runs[] = {{0, 4, 4}, {2, 5, 3}, {3, 1, 1}, {65536, 65536, 2}, {1, 1, 1}, {7, 9, 2}};
  test::InternalProgramMachine machine;
  gpu::ComputeJob& job = machine.allocate<gpu::ComputeJob>(1)[0];
  job = {JobHeader::make(JobType::Compute), *Invocation::for_compute(local_size, {1, 1, 1}, true)};
  dispatch_parameters_record& parameters = machine.allocate<dispatch_parameters_record>(1)[0];
  std::span<uint32_t> command = machine.allocate<uint32_t>(3);
  std::vector<uint64_t> arguments(4);
  arguments[uint8_t(dispatch_indirect_binding::command)] = machine.address_of(command);
  arguments[uint8_t(dispatch_indirect_binding::job)] = gpu_address_of(&job);
  arguments[uint8_t(dispatch_indirect_binding::parameters)] = gpu_address_of(&parameters);
  arguments[uint8_t(dispatch_indirect_binding::scratch)] = machine.upload_one(uint64_t{0});
  for (const Invocation::Size& groups : runs) {
    std::ranges::copy(groups, command.begin());
    ASSERT_EQ(machine.run(internal_program::DISPATCH_INDIRECT_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");
    const std::optional<Invocation> expected = Invocation::for_compute(local_size, groups, true);
    const bool dispatches = expected && std::ranges::find(groups, 0u) == groups.end();
    EXPECT_EQ(job.header.get(JobHeader::kType), dispatches ? JobType::Compute : JobType::Empty) << groups[0];
    if (dispatches) {
      EXPECT_EQ(std::memcmp(&job.invocation, &*expected, sizeof(Invocation)), 0) << groups[0];
    }
  }
}

}  // namespace
}  // namespace quor::vulkan
