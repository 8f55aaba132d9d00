// Command pools: the command buffers that they hold, and the spare memory records that recording reuses.
#include <algorithm>

#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/device.h"

namespace quor::vulkan {
namespace {

memory_record* make_memory(command_pool& pool) {
  memory_record* record = create<memory_record>(pool.callbacks);
  if (!record) return nullptr;
  record->memory = pool.operations->memory_create(pool.device->backend, pool.callbacks);
  if (record->memory) return record;
  destroy(pool.callbacks, record);
  return nullptr;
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

void free_unlinked(command_pool& pool, command_buffer& buffer) {
  command_buffer_term(buffer.state);
  destroy(pool.callbacks, &buffer);
}

// A command buffer of the pool, not yet in its list. Null when memory ran out.
command_buffer* make_buffer(command_pool& pool, VkCommandBufferLevel level) {
  command_buffer* buffer = create<command_buffer>(pool.callbacks);
  if (!buffer) return nullptr;
  command_buffer_state& state = buffer->state;
  command_buffer_init_transient(state);
  state.is_protected = pool.is_protected;
  state.pool = &pool;
  state.callbacks = &pool.callbacks;
  state.primary = level == VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  if (make_backend(state, *pool.device, pool.callbacks)) return buffer;
  free_unlinked(pool, *buffer);
  return nullptr;
}

// Destroys the spare records from `first` on.
void destroy_spares(command_pool& pool, memory_record* first) {
  while (first) command_memory_destroy(pool, *std::exchange(first, first->next));
}

}  // namespace

void command_memory_destroy(const command_pool& pool, memory_record& record) {
  pool.operations->memory_destroy(*record.memory);
  destroy(pool.callbacks, &record);
}

bool command_pool_prepare_memory(command_pool& pool) {
  if (!pool.operations->memory_create) return true;
  memory_record* record = make_memory(pool);
  if (!record) return false;
  command_pool_take_back_memory(pool, *record, true);
  return true;
}

memory_record* command_pool_get_memory(command_pool& pool) {
  memory_record* record = pool.free_memory;
  if (!record) return make_memory(pool);
  pool.free_memory = std::exchange(record->next, nullptr);
  return record;
}

bool command_pool_take_back_memory(command_pool& pool, memory_record& record, bool force) {
  if (!force && pool.reset_command_buffer) return false;
  record.next = pool.free_memory;
  pool.free_memory = &record;
  return true;
}

void command_pool_add_buffer(command_pool& pool, command_buffer& buffer) {
  buffer.next = pool.first;
  pool.first = &buffer;
  ++pool.count;
}

void command_pool_free_buffer(command_pool& pool, command_buffer& buffer) {
  if (unlink(pool, buffer)) free_unlinked(pool, buffer);
}

void command_pool_reset(command_pool& pool, bool release) {
  for (command_buffer* buffer = pool.first; buffer; buffer = buffer->next) command_buffer_reset(buffer->state, true);
  if (release && pool.free_memory) destroy_spares(pool, std::exchange(pool.free_memory->next, nullptr));
  for (memory_record* record = pool.free_memory; record; record = record->next) {
    pool.operations->memory_reset(*record->memory, true);
  }
}

void command_pool_term(command_pool& pool) {
  while (command_buffer* buffer = pool.first) {
    pool.first = buffer->next;
    --pool.count;
    free_unlinked(pool, *buffer);
  }
  destroy_spares(pool, std::exchange(pool.free_memory, nullptr));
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
  pool->operations = &backend_operations_in_use();
  pool->callbacks = callbacks;
  if (!command_pool_prepare_memory(*pool)) {
    destroy(callbacks, pool);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  *pCommandPool = to_handle<VkCommandPool>(pool);
  return VK_SUCCESS;
}

// The pool's own callbacks free it and all that it holds, whatever the call is given.
VKAPI_ATTR void VKAPI_CALL vkDestroyCommandPool(VkDevice, VkCommandPool commandPool, const VkAllocationCallbacks*) {
  if (!commandPool) return;
  command_pool* pool = from_handle<command_pool>(commandPool);
  command_pool_term(*pool);
  const allocation_callbacks callbacks = pool->callbacks;
  destroy(callbacks, pool);
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandPool(VkDevice, VkCommandPool commandPool, VkCommandPoolResetFlags flags) {
  command_pool_reset(*from_handle<command_pool>(commandPool), flags & VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
  return VK_SUCCESS;
}

// Nothing of a pool is kept for reuse that trimming could give back.
VKAPI_ATTR void VKAPI_CALL vkTrimCommandPool(VkDevice, VkCommandPool, VkCommandPoolTrimFlags) {}

// Nothing of a failed call stays.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                        VkCommandBuffer* pCommandBuffers) {
  command_pool& pool = *from_handle<command_pool>(pAllocateInfo->commandPool);
  const uint32_t count = pAllocateInfo->commandBufferCount;
  for (uint32_t index = 0; index < count; ++index) {
    command_buffer* buffer = make_buffer(pool, pAllocateInfo->level);
    if (!buffer) {
      for (uint32_t made = 0; made < index; ++made) {
        command_pool_free_buffer(pool, *from_handle<command_buffer>(pCommandBuffers[made]));
      }
      std::fill_n(pCommandBuffers, count, VK_NULL_HANDLE);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    command_pool_add_buffer(pool, *buffer);
    pCommandBuffers[index] = to_handle<VkCommandBuffer>(buffer);
  }
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkFreeCommandBuffers(VkDevice, VkCommandPool commandPool, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
  command_pool& pool = *from_handle<command_pool>(commandPool);
  for (uint32_t index = 0; index < commandBufferCount; ++index) {
    if (pCommandBuffers[index]) command_pool_free_buffer(pool, *from_handle<command_buffer>(pCommandBuffers[index]));
  }
}

}  // namespace quor::vulkan
