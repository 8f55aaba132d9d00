// What the first draw of a subpass sets up for all of them, each time the chain runs: the memory that the draws take
// their varyings from, a tiler heap for each view, and the jobs ahead of the draw groups that make both empty again.
//
//   list 0 of the draw-job lists:  write-value job (varyings used = 0), start job of view 0
//   view k's main batch:           start job of view k
//   main batches:                  memory requests, which the kernel fills in before the chain runs
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

struct program_record;

// What the set-up takes of the first draw's allocation; nothing once the subpass has it.
command_memory_request subpass_draws_request(const command_buffer_backend& backend, const program_record& start);
// Sets the subpass up for draws, with the start program `start` (BEGIN_SUBPASS_DEFAULT), once.
void subpass_draws_begin(command_buffer_backend& backend, command_allocation& allocation, const program_record& start);

}  // namespace quor::vulkan
