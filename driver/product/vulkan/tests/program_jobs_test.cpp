/*
 * Checks a program job on the CPU, from its set-up to the command memory it asks for. fake_program
 * supplies a record with one compute entry, program_job_init turns it into a job with an optional
 * combined stage, and program_job_request adds that job's needs to a running request. The expected
 * sizes come from the separate requests for a bare compute job and for arguments, so the tests
 * state how the parts add up and not fixed byte counts.
 */
#include "vulkan/src/commands/program_jobs.h"

#include <gtest/gtest.h>

#include <optional>

#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::RegisterAllocation;

// One of the driver's own programs over a hand-made descriptor, of a register mode and stack size.
struct fake_program {
  gpu::RendererState descriptor;
  stage_program entry;
  program_record record;

  // The entry points at this object's descriptor and the record at its entry, so a copied
  // fake_program would still refer to the original's members. Build it in place and keep it alive
  // as long as its record is used.
  explicit fake_program(RegisterAllocation mode, uint32_t stacks = 0) {
    descriptor.set(gpu::RendererState::kRegisterAllocation, mode);
    entry.descriptor = &descriptor;
    entry.facts.scratch_bytes = stacks;
    record.entries[program_kind::kCompute] = &entry;
    record.local_size = {64, 1, 1};
  }
};

constexpr auto kAll = RegisterAllocation::All64;
constexpr auto kHalf = RegisterAllocation::Half32;
constexpr auto kUnnamed = RegisterAllocation(1);

TEST(ProgramJob, ThreadLimitFollowsBothStagesRegisterModes) {
  struct row {
    RegisterAllocation own;
    std::optional<RegisterAllocation> second;
    uint16_t limit;
  };
  // A combined stage's named mode decides the limit: kAll with kHalf gives 32, kHalf with kAll
  // gives 64. If that stage has kUnnamed, the program's own mode decides instead, and a program
  // whose own mode is kUnnamed gets 0 in both of its rows.
  const row rows[] = {
      {kHalf, std::nullopt, 64},  // Alone, a job keeps the default.
      {kAll, kAll, 64},          {kHalf, kAll, 64},     {kAll, kHalf, 32},    {kHalf, kHalf, 32},
      {kAll, kUnnamed, 64},      {kHalf, kUnnamed, 32}, {kUnnamed, kHalf, 0}, {kUnnamed, kUnnamed, 0},
  };
  for (const row& case_ : rows) {
    const fake_program program(case_.own);
    const program_job_stage stage{.registers = case_.second.value_or(kAll), .storage = 96};
    const program_job job = program_job_init(program.record, 3, storage_target::heap, case_.second ? &stage : nullptr);
    SCOPED_TRACE(testing::Message() << int(case_.own) << " with " << int(case_.second.value_or(kAll)));
    EXPECT_EQ(job.thread_limit, case_.limit);
    EXPECT_EQ(job.combined, case_.second.has_value());
    EXPECT_EQ(job.extra_storage, case_.second ? 96u : 0u);
    // The job points at the caller's record, which must therefore outlive it.
    EXPECT_EQ(job.program, &program.record);
    EXPECT_EQ(job.arguments, 3);
  }
}

TEST(ProgramJob, RequestAddsArgumentsStacksAndTheCombinedDescriptor) {
  const fake_program program(kAll, 200);
  job_state state;
  const command_memory_request job_alone = compute_job_request(program.record);
  const command_memory_request arguments = program_arguments_request(2);

  command_memory_request plain;
  program_job_request(program_job_init(program.record, 0, storage_target::heap), plain, &state);
  // Without arguments the job has no stacks either.
  EXPECT_EQ(plain.gpu_bytes, job_alone.gpu_bytes);
  EXPECT_EQ(plain.size_class_mask, 0u);

  command_memory_request with_arguments;
  program_job_request(program_job_init(program.record, 2, storage_target::heap), with_arguments, &state);
  EXPECT_EQ(with_arguments.gpu_bytes, job_alone.gpu_bytes + arguments.gpu_bytes);
  EXPECT_EQ(with_arguments.size_class_mask, 1u << thread_storage_class(200));

  // The combined stage's stacks join the program's, and its descriptor's copy takes room of its own.
  const program_job_stage stage{.registers = kHalf, .storage = 400};
  command_memory_request combined;
  program_job_request(program_job_init(program.record, 2, storage_target::heap, &stage), combined, &state);
  // The stacks are summed before the class is chosen: 200 + 400 = 600 bytes sets one bit, not one
  // for each stage.
  EXPECT_EQ(combined.size_class_mask, 1u << thread_storage_class(600));
  // A lower bound, since aligning the descriptor's copy may take padding beyond its own size.
  EXPECT_GT(combined.gpu_bytes, with_arguments.gpu_bytes + sizeof(gpu::RendererState) - 1);
  EXPECT_GE(combined.gpu_alignment, 64u);

  // Requests add up, one job after another.
  command_memory_request two;
  const program_job again = program_job_init(program.record, 2, storage_target::heap);
  program_job_request(again, two, &state);
  program_job_request(again, two, &state);
  EXPECT_EQ(two.gpu_bytes, 2 * with_arguments.gpu_bytes);
}

}  // namespace
}  // namespace quor::vulkan
