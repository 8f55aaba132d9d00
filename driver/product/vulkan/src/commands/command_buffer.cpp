// The lifecycle of a command buffer's state: begin, end, reset and teardown, and the transient states that a
// submission replays a deferred list onto.
#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/device.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

void free_list(command_buffer_state& state) {
  if (!state.list) return;
  command_list_free_chunks(*state.list);
  destroy(*state.callbacks, std::exchange(state.list, nullptr));
}

// Where the back-end writes from now on.
void attach_memory(command_buffer_state& state, command_memory* memory, bool owns) {
  if (state.backend && state.operations->attach_memory) state.operations->attach_memory(*state.backend, memory, owns);
}

// A command buffer of a pool writes into a record of the pool's while it records.
bool take_memory(command_buffer_state& state) {
  if (state.memory || !state.pool || !state.pool->operations->memory_create) return true;
  state.memory = command_pool_get_memory(*state.pool);
  if (!state.memory) return false;
  attach_memory(state, state.memory->memory, false);
  return true;
}

// Offers the state's record to its pool, which keeps it when `force` says so or it takes records back at end.
bool give_back_memory(command_buffer_state& state, bool force) {
  if (!state.memory || !command_pool_take_back_memory(*state.pool, *state.memory, force)) return false;
  state.memory = nullptr;
  return true;
}

void clear_recording_state(command_buffer_state& state) {
  state.pass_skipped = false;
  state.recording = false;
  state.render_pass = VK_NULL_HANDLE;
  state.framebuffer = VK_NULL_HANDLE;
  state.subpass = 0;
  state.render_area = {};
  state.bound_pipelines = {};
  state.transform_feedback_active = false;
  state.transform_feedback = {};
}

VkResult begin_deferred(command_buffer_state& state, const VkCommandBufferBeginInfo& info,
                        const VkCommandBufferInheritanceInfo* inheritance) {
  state.list = create<command_list>(*state.callbacks);
  if (!state.list) return VK_ERROR_OUT_OF_HOST_MEMORY;
  command_list_init(*state.list, *state.callbacks);
  if (!state.primary) return VK_SUCCESS;
  // A replay begins its target as a command buffer that is submitted once.
  VkCommandBufferBeginInfo replayed = info;
  replayed.pNext = nullptr;
  replayed.flags =
      (info.flags & ~VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT) | VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  bool failed = false;
  const bool continues = info.flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
  const VkCommandBufferInheritanceInfo* kept =
      continues ? command_list_copy(*state.list, inheritance, inheritance ? 1 : 0, failed) : nullptr;
  // The record names only what it holds itself.
  replayed.pInheritanceInfo = kept;
  if (!failed && command_list_record(*state.list, [replayed, kept](command_buffer_state& target) {
        command_buffer_begin(target, replayed, kept);
      })) {
    return VK_SUCCESS;
  }
  free_list(state);
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult begin_inherited_pass(command_buffer_state& state, const VkCommandBufferInheritanceInfo& inheritance) {
  state.render_pass = inheritance.renderPass;
  state.subpass = inheritance.subpass;
  state.framebuffer = inheritance.framebuffer;
  state.inherited_pass = true;
  if (!state.backend || !state.operations->continue_render_pass) {
    keep_not_built(state, "Continuing a render pass");
    return state.error;
  }
  return result_to_vkresult(state.operations->continue_render_pass(*state.backend, inheritance));
}

}  // namespace

void keep_result(command_buffer_state& state, Result result) {
  if (failed(result)) keep_error(state, result_to_vkresult(result));
}

void keep_not_built(command_buffer_state& state, const char* what) {
  if (state.error == VK_SUCCESS) state.error = report_not_built(what);
}

void call_backend(command_buffer_state& state, const backend_command& command, const char* what) {
  const backend_operations& operations = *state.operations;
  if (!state.backend || !operations.record || (operations.records && !operations.records(command)))
    return keep_not_built(state, what);
  keep_result(state, operations.record(*state.backend, command));
}

bool make_backend(command_buffer_state& state, vulkan::device& device, const allocation_callbacks& callbacks) {
  state.operations = &backend_operations_in_use();
  if (!state.operations->create) return true;
  state.backend = state.operations->create(device.backend, callbacks, state.is_protected);
  return state.backend != nullptr;
}

void command_buffer_init_transient(command_buffer_state& state) {
  state = command_buffer_state{};
  state.operations = &backend_operations_in_use();
}

VkResult command_buffer_instantiate(command_buffer_state& transient, const command_buffer_state& source,
                                    vulkan::device& device) {
  // The back-end is released once the submission's work has completed, on a thread of the driver's: what it takes
  // comes from the driver's own heap, never from the application's callbacks.
  transient.callbacks = &device.backend.internal_callbacks;
  transient.primary = source.primary;
  if (!make_backend(transient, device, *transient.callbacks)) return VK_ERROR_OUT_OF_HOST_MEMORY;
  const backend_operations& operations = *transient.operations;
  command_memory* memory = nullptr;
  if (transient.backend && operations.memory_create) {
    // The back-end owns this memory: it goes with the back-end, wherever the submission takes that.
    memory = operations.memory_create(device.backend, *transient.callbacks);
    if (!memory) return VK_ERROR_OUT_OF_HOST_MEMORY;
    attach_memory(transient, memory, true);
  }
  if (source.list) command_list_replay(*source.list, transient);
  // What the replay wrote is for the GPU, as what a recording writes is at its end.
  if (memory && operations.memory_finish) operations.memory_finish(*memory);
  return VK_SUCCESS;
}

command_buffer_backend* command_buffer_take_backend(command_buffer_state& state) {
  return std::exchange(state.backend, nullptr);
}

void command_buffer_term(command_buffer_state& state) {
  free_list(state);
  if (state.backend) state.operations->destroy(*std::exchange(state.backend, nullptr));
  if (state.memory && !give_back_memory(state, false)) {
    command_memory_destroy(*state.pool, *std::exchange(state.memory, nullptr));
  }
}

void command_buffer_reset(command_buffer_state& state, bool release) {
  state.error = VK_SUCCESS;
  if (state.backend && state.operations->reset) state.operations->reset(*state.backend, release);
  // A transient state's back-end keeps the memory that it owns.
  if (state.pool) {
    if (state.memory) state.pool->operations->memory_reset(*state.memory->memory, release);
    if (!state.memory || give_back_memory(state, release)) attach_memory(state, nullptr, false);
  }
  free_list(state);
  clear_recording_state(state);
}

VkResult command_buffer_begin(command_buffer_state& state, const VkCommandBufferBeginInfo& info,
                              const VkCommandBufferInheritanceInfo* inheritance) {
  command_buffer_reset(state, false);
  if (!take_memory(state)) return VK_ERROR_OUT_OF_HOST_MEMORY;
  state.inherited_pass = false;
  VkResult result = VK_SUCCESS;
  if (info.flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT) {
    result = begin_deferred(state, info, inheritance);
  } else if ((info.flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) && !state.primary && inheritance) {
    result = begin_inherited_pass(state, *inheritance);
  }
  state.recording = result == VK_SUCCESS;
  return result;
}

VkResult command_buffer_end(command_buffer_state& state) {
  if (state.error != VK_SUCCESS) return state.error;
  if (state.list) {
    if (state.primary &&
        !command_list_record(*state.list, [](command_buffer_state& target) { command_buffer_end(target); })) {
      keep_error(state, VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    state.recording = false;
    return state.error;
  }
  const backend_operations& operations = *state.operations;
  if (!state.backend || !operations.end || (state.inherited_pass && !operations.finish_inherited_pass)) {
    keep_not_built(state, "Recording into the back-end command buffer");
  } else {
    if (!state.primary && state.inherited_pass) keep_result(state, operations.finish_inherited_pass(*state.backend));
    keep_result(state, operations.end(*state.backend));
  }
  if (state.memory) {
    state.pool->operations->memory_finish(*state.memory->memory);
    // The back-end still names the record until the next begin or reset.
    give_back_memory(state, false);
  }
  state.recording = false;
  return state.error;
}

VKAPI_ATTR VkResult VKAPI_CALL vkBeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                    const VkCommandBufferBeginInfo* pBeginInfo) {
  return command_buffer_begin(state_of(commandBuffer), *pBeginInfo, pBeginInfo->pInheritanceInfo);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEndCommandBuffer(VkCommandBuffer commandBuffer) {
  return command_buffer_end(state_of(commandBuffer));
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
  command_buffer_reset(state_of(commandBuffer), flags & VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
