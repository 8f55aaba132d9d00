// Thread storage: the stacks of a job's threads. A program that needs s bytes of stack for each thread takes size class
// e = ceil(log2 s), that is 16 << e bytes for each thread that the GPU can run at once. An ordinary job of a class up
// to kLargestSharedClass uses the device's area of its class, which the command's request makes sure of; any other job
// gets an area of its own from the command's GPU heap block, or from its kept pages when it is protected.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/command_memory.h"

namespace quor::vulkan {

struct job_state;

inline constexpr unsigned kLargestSharedClass = 15;
inline constexpr uint64_t kOwnStorageAlignment = 4096;
// Where a job's thread-storage record may be placed in command memory.
inline constexpr uint64_t kThreadStorageAlignment = 64;

// The size class of `bytes` of stack.
uint8_t thread_storage_class(uint32_t bytes);
// The bytes of an area of the class for every thread of the device.
uint64_t thread_storage_bytes(const job_state& state, uint8_t size_class);

// Where a job's stacks come from: the command's heap block or kept pages, and where in them its own area may start
// (after what the command placed there before).
enum class storage_target : uint8_t { heap, sticky };

// What a job with `bytes` of stack for each thread adds to its command's request.
command_memory_request thread_storage_request(storage_target target, uint32_t bytes, const job_state& state,
                                              bool shared_allowed);
// The address of the job's stacks, 0 for none; `used` is how far into the target the command has placed its own
// memory so far, and moves past an own area.
uint64_t thread_storage_alloc(storage_target target, const command_allocation& allocation, uint64_t& used,
                              uint32_t bytes, const job_state& state, bool shared_allowed);

}  // namespace quor::vulkan
