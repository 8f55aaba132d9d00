// Jobs of the driver's own compute programs: their arguments, which a program reads through the addresses in its
// storage-buffer slots, and the job that runs it over a grid of workgroups.
//
//   arguments { subpass record, draw records, draw slots }   =>   storage buffers 0, 1, 2 of the program
#pragma once

#include <cstdint>
#include <span>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/stage_resources.h"

namespace quor::vulkan {

struct program_record;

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

}  // namespace quor::vulkan
