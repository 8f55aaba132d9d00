// Jobs of the driver's own compute programs: their arguments, which a program reads through the addresses in its
// storage-buffer slots, and the job that runs it over a grid of workgroups.
//
//   arguments { subpass record, draw records, draw slots }   =>   storage buffers 0, 1, 2 of the program
#pragma once

#include <cstdint>
#include <span>

#include "gpu/descriptors/job.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/commands/thread_storage.h"

namespace quor::vulkan {

struct program_record;
struct job_state;

// One argument: the memory in its slot, and the size that the program may reach.
struct program_argument {
  uint64_t address = 0;
  uint32_t size = 0;
};

// The GPU bytes of an argument block of `arguments` slots, with `extra` bytes beside it.
command_memory_request program_arguments_request(unsigned arguments, uint32_t extra = 0);
// Writes the argument block into the allocation and gives the resource table that points the program's storage
// buffers at it.
stage_resource_table program_arguments_init(command_allocation& allocation,
                                            std::span<const program_argument> arguments);

// The GPU bytes of a job of the program's compute entry, with its tables and thread-storage record.
command_memory_request compute_job_request(const program_record& program);
// Builds a job of the program's compute entry over `groups` workgroups, reading the tables of `resources`, with the
// barrier and the may-rewrite flag as given. The job is not linked; its header has no index.
gpu::ComputeJob& compute_job_build(const program_record& program, command_allocation& allocation,
                                   gpu::Invocation::Size groups, stage_resource_table& resources, bool barrier,
                                   bool rewrites_later_jobs);
// Points the thread-storage record of a job that compute_job_build made at the device's stacks of the size that the
// program's compute entry needs, which the command's request holds through program_job_request or
// thread_storage_request. Nothing for a program without a stack.
void compute_job_give_stacks(gpu::ComputeJob& job, const program_record& program, const job_state& state);
// The GPU memory of compute_job_use_registers.
inline constexpr command_memory_request kDescriptorCopyRequest{
    .gpu_bytes = uint32_t(sizeof(gpu::RendererState) + gpu::RendererState::kAlignment),
    .gpu_alignment = uint32_t(gpu::RendererState::kAlignment)};
// Has a job that compute_job_build made run with `registers` registers a thread: its draw reads a copy of the
// program's descriptor with the register allocation that gives that many, placed in the allocation, whose request
// holds kDescriptorCopyRequest for it.
void compute_job_use_registers(gpu::ComputeJob& job, const program_record& program, unsigned registers,
                               command_allocation& allocation);
// The thread storage of an application stage's compute job that keeps `stacks` bytes of state on its stack, which a
// frame's storage lacks: placed in the allocation, whose request holds sizeof(gpu::ThreadStorage) +
// kThreadStorageAlignment for it, over the device's stacks.
uint64_t stage_thread_storage(command_allocation& allocation, uint32_t stacks, const job_state& state);

// What a command keeps of a job of one of the driver's own programs before it writes one: the program, the slots of
// its argument block (0 for a job without one), where the stacks of a job with arguments come from, and how many
// threads of it a core runs at once.
struct program_job {
  const program_record* program = nullptr;
  uint16_t arguments = 0;
  storage_target mode = storage_target::heap;
  uint16_t thread_limit = 64;
  uint32_t extra_storage = 0;  // Stack bytes of each thread that the combined stage adds.
  bool combined = false;       // Runs with another stage, whose register mode its descriptor's copy takes.
};

// What the job needs of a stage that runs with it: that stage's register mode and stack bytes of each thread.
struct program_job_stage {
  gpu::RegisterAllocation registers = gpu::RegisterAllocation::All64;
  uint32_t storage = 0;
};

// A job of the program's compute entry with `arguments` argument slots. With a second stage the thread limit follows
// both stages' register modes: 32 when either runs with half the registers, 64 when both have all of them, 0 for a
// mode of the program that names no thread count.
program_job program_job_init(const program_record& program, uint16_t arguments, storage_target mode,
                             const program_job_stage* second = nullptr);
// Adds what one job of the description writes to `request`: its uniform tables, its argument block, the stacks of a
// job with arguments from the device's job state, the job with its thread-storage record and, for a combined job, its
// descriptor's copy. `state` may be null only for a job without stacks.
void program_job_request(const program_job& job, command_memory_request& request, const job_state* state);

// What every dispatch of a compute pipeline takes of command memory beside the memory of its grid, worked out once when
// the pipeline is made (compute_pipeline_jobs_init).
struct compute_pipeline_jobs {
  const program_record* program = nullptr;  // Null until it is worked out.
  command_memory_request request;           // The job with its parameters record, thread storage and tables.
  program_job indirect_patch;               // Completes an indirect dispatch; no program on a device without it.
  command_memory_request indirect_request;  // That job with its arguments.
};

}  // namespace quor::vulkan
