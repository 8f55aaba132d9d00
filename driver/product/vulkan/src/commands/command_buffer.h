// Command pools and the API side of command buffers: the sticky error, the deferred list of a simultaneous-use command
// buffer, and what recording keeps between commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_list.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

struct device;
struct command_buffer;

// The back-end's memory of one recording, as a pool keeps it for the next.
struct memory_record {
  command_memory* memory = nullptr;
  memory_record* next = nullptr;  // On the pool's free list.
};

struct command_pool {
  object_header header{object_type::command_pool};
  bool reset_command_buffer = false;  // Command buffers may be reset one by one.
  bool is_protected = false;
  vulkan::device* device = nullptr;
  const backend_operations* operations = nullptr;
  allocation_callbacks callbacks;   // Of the pool and all that it holds, with the object scope.
  command_buffer* first = nullptr;  // The pool's command buffers, linked through their `next`.
  uint32_t count = 0;
  memory_record* free_memory = nullptr;  // Spare records, newest first.
};

// The graphics and compute bind points, as indices of the bound pipelines.
inline constexpr uint32_t kPipelineBindPoints = 2;

struct command_buffer_state {
  object_header header{object_type::command_buffer};
  bool primary = true;
  bool inherited_pass = false;  // A secondary that goes on with its primary's render pass.
  bool pass_skipped = false;    // The current render pass is empty: what it would draw is dropped.
  bool recording = false;
  bool is_protected = false;
  // The operations that made the back-end, and that release it.
  const backend_operations* operations = nullptr;
  command_buffer_backend* backend = nullptr;  // Null while the back-end is not built.
  // The pool's record that the back-end writes into, while the state holds one. A transient state holds none: its
  // back-end owns its memory.
  memory_record* memory = nullptr;
  const allocation_callbacks* callbacks = nullptr;
  VkResult error = VK_SUCCESS;  // The first failure since the last begin or reset.
  uint32_t subpass = 0;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  vulkan::render_area render_area;
  command_list* list = nullptr;  // Non-null exactly while the command buffer records deferred.
  command_pool* pool = nullptr;
  std::array<VkPipeline, kPipelineBindPoints> bound_pipelines{};
  bool transform_feedback_active = false;
  std::array<transform_feedback_binding, kTransformFeedbackBindings> transform_feedback{};
};

struct command_buffer {
  uint64_t loader_word = kLoaderMagic;
  command_buffer_state state;
  command_buffer* next = nullptr;  // In the pool's list.
};
static_assert(offsetof(command_buffer, loader_word) == 0);
static_assert(offsetof(command_buffer, state) == sizeof(uint64_t));

inline command_buffer_state& state_of(VkCommandBuffer handle) { return from_handle<command_buffer>(handle)->state; }

// Keeps the first failure.
inline void keep_error(command_buffer_state& state, VkResult result) {
  if (state.error == VK_SUCCESS) state.error = result;
}
// Keeps a back-end failure.
void keep_result(command_buffer_state& state, Result result);
// Keeps kNotBuilt, saying once per command buffer what was missing.
void keep_not_built(command_buffer_state& state, const char* what);
// Hands a command to the back-end, or keeps kNotBuilt when it is not built. `what` names the command for that message.
void call_backend(command_buffer_state& state, const backend_command& command, const char* what);

// For a command buffer that records deferred: replaces `array` with its copy in the list. False, with out of host
// memory kept, when the copy cannot be had; an empty array stays null.
template <typename T>
bool keep_copy(command_buffer_state& state, const T*& array, size_t count) {
  bool failed = false;
  array = command_list_copy(*state.list, array, count, failed);
  if (failed) keep_error(state, VK_ERROR_OUT_OF_HOST_MEMORY);
  return !failed;
}

// For a command buffer that records deferred: appends a record that calls `replay(target)`, or keeps out of host
// memory.
template <typename Replay>
void record(command_buffer_state& state, Replay&& replay) {
  if (!command_list_record(*state.list, std::forward<Replay>(replay))) keep_error(state, VK_ERROR_OUT_OF_HOST_MEMORY);
}

// An array of `count` entries, on the stack for a few, else from the command buffer's callbacks; out of host memory is
// kept when they cannot be had.
template <typename T>
class scratch_array {
 public:
  scratch_array(command_buffer_state& state, uint32_t count) : array_(*state.callbacks, count) {
    if (!array_.data()) keep_error(state, VK_ERROR_OUT_OF_HOST_MEMORY);
  }

  // Null when memory ran out.
  T* data() const { return array_.data(); }

 private:
  small_array<T> array_;
};

// Gives the state a back-end, with the operations in use, when one is built; false when memory ran out.
bool make_backend(command_buffer_state& state, vulkan::device& device, const allocation_callbacks& callbacks);

// A state of its own for a submission, with a fresh back-end onto which `source`'s list is replayed, in memory of the
// device's internal callbacks.
void command_buffer_init_transient(command_buffer_state& state);
// Out of host memory when the back-end cannot be made; the replay's own failures land in `transient.error`.
VkResult command_buffer_instantiate(command_buffer_state& transient, const command_buffer_state& source,
                                    vulkan::device& device);
// Gives the caller the back-end, which the state no longer releases.
command_buffer_backend* command_buffer_take_backend(command_buffer_state& state);
// Releases what the state holds, but not the state itself.
void command_buffer_term(command_buffer_state& state);

// The pool's side of command buffers and their memory. A pool whose command buffers may be reset one by one lets each
// keep its memory record from begin to reset; any other takes the record back at every end.
// Makes the pool's first spare record; false when memory ran out.
bool command_pool_prepare_memory(command_pool& pool);
// A spare record, or a new one; null when memory ran out.
memory_record* command_pool_get_memory(command_pool& pool);
// Keeps the record as a spare and gives true, when `force` says so or the pool takes records back at end.
bool command_pool_take_back_memory(command_pool& pool, memory_record& record, bool force);
void command_pool_add_buffer(command_pool& pool, command_buffer& buffer);
// Frees a command buffer of the pool; one that is not the pool's is left alone.
void command_pool_free_buffer(command_pool& pool, command_buffer& buffer);
// Resets every command buffer, their records going back to the pool; with `release`, keeps one spare record only.
void command_pool_reset(command_pool& pool, bool release);
// Frees every command buffer and record of the pool, but not the pool itself.
void command_pool_term(command_pool& pool);
// Destroys a record that no pool keeps.
void command_memory_destroy(const command_pool& pool, memory_record& record);

VkResult command_buffer_begin(command_buffer_state& state, const VkCommandBufferBeginInfo& info,
                              const VkCommandBufferInheritanceInfo* inheritance);
VkResult command_buffer_end(command_buffer_state& state);
void command_buffer_reset(command_buffer_state& state, bool release);

}  // namespace quor::vulkan
