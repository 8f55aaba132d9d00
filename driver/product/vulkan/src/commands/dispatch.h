// Dispatches: the size of a grid and of its workgroup memory, the record through which a compute shader reads its
// group counts and base, and the compute batch that a dispatch outside a render pass goes into.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/stage_resources.h"

namespace quor::vulkan {

struct buffer;
struct job_state;

// What vkCmdDispatch, vkCmdDispatchBase and vkCmdDispatchIndirect ask for.
// Of the heap block that a job's workgroup memory begins.
inline constexpr uint32_t kWorkgroupMemoryAlignment = 4096;

struct dispatch_params {
  std::array<uint32_t, 3> groups{};  // Direct dispatches.
  std::array<uint32_t, 3> base{};
  uint64_t indirect_address = 0;  // Of the buffer.
  uint64_t indirect_offset = 0;
  bool indirect = false;
};

// The parameters of vkCmdDispatchIndirect: its VkDispatchIndirectCommand at `offset` in `source`. BadInput, with
// `params` untouched, when the buffer is missing or unbound, or does not hold the whole command at a 4-byte boundary.
Result dispatch_indirect_params(const buffer* source, uint64_t offset, dispatch_params& params);

// The record that a compute shader reads its group counts and base through. An indirect dispatch's counts are written
// by the job that reads its parameters on the GPU.
struct dispatch_parameters_record {
  uint8_t unused_front[32];
  std::array<uint32_t, 3> groups;
  uint8_t unused_middle[56];
  std::array<uint32_t, 3> base;
};
static_assert(sizeof(dispatch_parameters_record) == 112);
static_assert(offsetof(dispatch_parameters_record, groups) == 32 && offsetof(dispatch_parameters_record, base) == 100);
inline constexpr uint32_t kDispatchParametersAlignment = 16;

// Whether the grid of a direct dispatch fits the invocation fields of a compute job; an indirect one is not known on
// the CPU. A grid with a count of 0 fits: it dispatches nothing. Out of memory when it does not fit.
Result dispatch_size_check(const gpu::Invocation::Size& local_size, const dispatch_params& params);

// The workgroup memory of a dispatch: `shift` is the log2 of the number of workgroups that hold memory at once, as
// many as the budget allows (at least one), and no more than a direct dispatch has; `size` is the bytes of all of
// them on every core. The thread storage record describes a workgroup's memory as a power of two: `workgroup_bytes`
// is that. Both are 0 for a program without workgroup memory, and for a direct dispatch of no workgroups.
struct local_memory {
  uint64_t size = 0;
  uint64_t workgroup_bytes = 0;
  uint8_t shift = 0;
};
local_memory dispatch_local_memory(uint32_t local_bytes, uint32_t budget, uint32_t core_count,
                                   const dispatch_params& params);

// Whether a dispatch of `jobs` jobs can join the current batch: one that does not wait for the first job, has room for
// them, and computes already or is not sealed.
bool dispatch_joins_current_batch(const backend_command_list& list, uint32_t jobs = 1);
// The host part of a dispatch's request: room for a batch when it starts one.
command_memory_request dispatch_batch_request(const backend_command_list& list, uint32_t jobs = 1);
// The current batch, which then computes, when the dispatch joins it; else a new compute batch, from the allocation's
// host bytes, that becomes current. The allocation holds what dispatch_batch_request asked for, with as many jobs.
job_batch& dispatch_batch(backend_command_list& list, command_allocation& allocation, uint32_t jobs = 1);

// What a dispatch needs of the bound compute pipeline's program.
struct dispatch_program {
  uint64_t state = 0;  // GPU address of its renderer state.
  gpu::Invocation::Size local_size{1, 1, 1};
  uint32_t local_bytes = 0;              // Workgroup memory of one workgroup.
  uint32_t scratch_bytes = 0;            // Per thread.
  bool whole_groups = false;             // It has barriers or workgroup memory: a workgroup stays on one core.
  const stage_program* stage = nullptr;  // Its tables; null for a job that reads none.
};

// The dispatch program of a compute program record, null when it has no compute entry.
std::optional<dispatch_program> dispatch_program_of(const program_record& record);

// What the recording state lends a dispatch: the compute stage's tables, the current push-constant block, and where
// the job's stacks come from.
struct dispatch_context {
  stage_resource_table* resources = nullptr;  // Null: the job reads no tables.
  const uint8_t* push_block = nullptr;
  const job_state* jobs = nullptr;  // Needed for a program with stacks.
  bool is_protected = false;        // Stacks then never come from the device's shared areas.
  // Of an indirect dispatch: the program that completes its job from the parameters, and where they lie.
  const program_record* indirect_patch = nullptr;
  uint64_t indirect_command = 0;  // The VkDispatchIndirectCommand's address.
};

// Completes an indirect dispatch's job from its parameters on the GPU: a job of the patch program, appended to the
// batch, that reads the VkDispatchIndirectCommand and rewrites the dispatch job's grid and parameters record. The
// dispatch job must follow it; the patch job keeps the GPU from reading ahead.
gpu::JobHeader& dispatch_indirect_patch(command_allocation& allocation, job_batch& batch,
                                        const dispatch_context& context, const gpu::ComputeJob& dispatch_job,
                                        const dispatch_parameters_record& parameters);

// A job of one of the driver's own compute programs, over `groups` workgroups, reading the tables of `resources`,
// appended to the batch without a dependency; what dispatch_internal_request asked for.
gpu::ComputeJob& dispatch_internal_job(command_allocation& allocation, job_batch& batch, const program_record& record,
                                       stage_resource_table& resources, gpu::Invocation::Size groups);
command_memory_request dispatch_internal_request(const program_record& record);

// What a compute pipeline's dispatches take of command memory whatever their grid: the job of its program with its
// parameters record, thread storage and tables, and the job of the device's program that completes an indirect
// dispatch (none when the device lacks it).
void compute_pipeline_jobs_init(compute_pipeline_jobs& jobs, const program_record& program, const job_state& state);

// The bytes that a dispatch of the pipeline writes: what `jobs` holds (the patch job only for an indirect dispatch of
// the context), its workgroup memory and stacks, and a batch when it starts one.
command_memory_request dispatch_request_add(const compute_pipeline_jobs& jobs, const backend_command_list& list,
                                            const local_memory& memory, const dispatch_program& program,
                                            const dispatch_context& context);

// The same for a program without a pipeline; its tables only with the context's resources.
command_memory_request dispatch_request(const backend_command_list& list, const local_memory& memory,
                                        const dispatch_program& program = {}, const dispatch_context& context = {});

// Writes a dispatch into the allocation that dispatch_request asked for and appends its job to the batch that it goes
// into; a direct dispatch of no workgroups is an empty job. An indirect dispatch's job is completed on the GPU by a
// job of the context's patch program, which runs first and which the dispatch job depends on. Out of memory for a
// grid that does not fit the job. Refused with BadInput: an indirect dispatch without the patch program, and a program
// with stacks without the job state.
Result dispatch_build(const dispatch_program& program, command_allocation& allocation, backend_command_list& list,
                      const dispatch_params& params, const local_memory& memory, const dispatch_context& context = {});

}  // namespace quor::vulkan
