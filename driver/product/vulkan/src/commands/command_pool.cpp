// Command pools, and the lifecycle of the command buffers that they hold.
#include <algorithm>

#include "cdbg/cdbg.h"
#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/device.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

// Gives the state a back-end when it is built; false when memory ran out.
bool make_backend(command_buffer_state& state, vulkan::device& device, const allocation_callbacks& callbacks) {
  state.operations = &backend_operations_in_use();
  if (!state.operations->create) return true;
  state.backend = state.operations->create(device.backend, callbacks, state.is_protected);
  return state.backend != nullptr;
}

void free_list(command_buffer_state& state) {
  if (!state.list) return;
  command_list_free_chunks(*state.list);
  destroy(*state.callbacks, std::exchange(state.list, nullptr));
}

// Removes the command buffer from its pool's list; false for one that is not there.
bool unlink(command_pool& pool, command_buffer& buffer) {
  for (command_buffer** link = &pool.first; *link; link = &(*link)->next) {
    if (*link != &buffer) continue;
    *link = buffer.next;
    --pool.count;
    return true;
  }
  return false;
}

void free_buffer(command_pool& pool, command_buffer& buffer) {
  command_buffer_term(buffer.state);
  destroy(pool.callbacks, &buffer);
}

// A command buffer of the pool, linked first into the pool. Null when memory ran out.
command_buffer* make_buffer(command_pool& pool, VkCommandBufferLevel level) {
  command_buffer* buffer = create<command_buffer>(pool.callbacks);
  if (!buffer) return nullptr;
  command_buffer_state& state = buffer->state;
  command_buffer_init_transient(state);
  state.is_protected = pool.is_protected;
  state.pool = &pool;
  state.callbacks = &pool.callbacks;
  state.primary = level == VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  if (!make_backend(state, *pool.device, pool.callbacks)) {
    free_buffer(pool, *buffer);
    return nullptr;
  }
  buffer->next = pool.first;
  pool.first = buffer;
  ++pool.count;
  return buffer;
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
  if (!state.backend || !state.operations->record) return keep_not_built(state, what);
  keep_result(state, state.operations->record(*state.backend, command));
}

void command_buffer_init_transient(command_buffer_state& state) {
  state = command_buffer_state{};
  state.operations = &backend_operations_in_use();
}

VkResult command_buffer_instantiate(command_buffer_state& transient, const command_buffer_state& source,
                                    vulkan::device& device) {
  transient.callbacks = &device.default_allocator();
  transient.primary = source.primary;
  if (!make_backend(transient, device, *transient.callbacks)) return VK_ERROR_OUT_OF_HOST_MEMORY;
  if (source.list) command_list_replay(*source.list, transient);
  return VK_SUCCESS;
}

command_buffer_backend* command_buffer_take_backend(command_buffer_state& state) {
  return std::exchange(state.backend, nullptr);
}

void command_buffer_term(command_buffer_state& state) {
  free_list(state);
  if (state.backend) state.operations->destroy(*std::exchange(state.backend, nullptr));
}

void command_buffer_reset(command_buffer_state& state, bool release) {
  state.error = VK_SUCCESS;
  if (state.backend && state.operations->reset) state.operations->reset(*state.backend, release);
  free_list(state);
  clear_recording_state(state);
}

VkResult command_buffer_begin(command_buffer_state& state, const VkCommandBufferBeginInfo& info,
                              const VkCommandBufferInheritanceInfo* inheritance) {
  command_buffer_reset(state, false);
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
  state.recording = false;
  return state.error;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateCommandPool(VkDevice handle, const VkCommandPoolCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkCommandPool* pCommandPool) {
  vulkan::device& device = *from_handle<vulkan::device>(handle);
  const allocation_callbacks callbacks = choose_allocator(device, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  command_pool* pool = create<command_pool>(callbacks);
  if (!pool) return VK_ERROR_OUT_OF_HOST_MEMORY;
  pool->reset_command_buffer = pCreateInfo->flags & VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool->is_protected = pCreateInfo->flags & VK_COMMAND_POOL_CREATE_PROTECTED_BIT;
  pool->device = &device;
  pool->callbacks = callbacks;
  *pCommandPool = to_handle<VkCommandPool>(pool);
  return VK_SUCCESS;
}

// The pool's own callbacks free it and all that it holds, whatever the call is given.
VKAPI_ATTR void VKAPI_CALL vkDestroyCommandPool(VkDevice, VkCommandPool commandPool, const VkAllocationCallbacks*) {
  if (!commandPool) return;
  command_pool* pool = from_handle<command_pool>(commandPool);
  while (command_buffer* buffer = pool->first) {
    pool->first = buffer->next;
    free_buffer(*pool, *buffer);
  }
  const allocation_callbacks callbacks = pool->callbacks;
  destroy(callbacks, pool);
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandPool(VkDevice, VkCommandPool commandPool, VkCommandPoolResetFlags) {
  command_pool& pool = *from_handle<command_pool>(commandPool);
  for (command_buffer* buffer = pool.first; buffer; buffer = buffer->next) command_buffer_reset(buffer->state, true);
  return VK_SUCCESS;
}

// Nothing of a pool is kept for reuse that trimming could give back.
VKAPI_ATTR void VKAPI_CALL vkTrimCommandPool(VkDevice, VkCommandPool, VkCommandPoolTrimFlags) {}

VKAPI_ATTR VkResult VKAPI_CALL vkAllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                        VkCommandBuffer* pCommandBuffers) {
  command_pool& pool = *from_handle<command_pool>(pAllocateInfo->commandPool);
  const uint32_t count = pAllocateInfo->commandBufferCount;
  for (uint32_t index = 0; index < count; ++index) {
    command_buffer* buffer = make_buffer(pool, pAllocateInfo->level);
    if (!buffer) {
      // Nothing of a failed call stays.
      for (uint32_t made = 0; made < index; ++made) {
        command_buffer* earlier = from_handle<command_buffer>(pCommandBuffers[made]);
        unlink(pool, *earlier);
        free_buffer(pool, *earlier);
      }
      std::fill_n(pCommandBuffers, count, VK_NULL_HANDLE);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    pCommandBuffers[index] = to_handle<VkCommandBuffer>(buffer);
  }
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkFreeCommandBuffers(VkDevice, VkCommandPool commandPool, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
  command_pool& pool = *from_handle<command_pool>(commandPool);
  for (uint32_t index = 0; index < commandBufferCount; ++index) {
    if (!pCommandBuffers[index]) continue;
    command_buffer& buffer = *from_handle<command_buffer>(pCommandBuffers[index]);
    // A command buffer of another pool is not this pool's to free.
    if (unlink(pool, buffer)) free_buffer(pool, buffer);
  }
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
